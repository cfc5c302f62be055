/*
 * Builds the installable package once and then checks the result rather than the build tree.
 * initTestCase does the long work: it reads the install paths from the CMake cache, runs cpack,
 * and unpacks the archive into a temporary folder. It leaves four strings behind, which the later
 * tests only read, so those tests don't depend on each other's order. If it skips or fails, Qt
 * Test runs none of them. Some tests query the archive itself through dpkg-deb, others look at the
 * unpacked tree, and all external tools go through one helper.
 */
#include "kelo_test_core.h"
#include "nuv_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

// The Debian package as `cpack -G DEB` builds it from this build folder, unpacked into a
// scratch root: the programs and the sync module, the link to kelo, the desktop entry,
// the icons, the polkit action and the metainfo, owned by root, and the dependencies
// dpkg-shlibdeps found next to those named by hand.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir FWork;
    QString FDeb;
    QString FRoot;
    QString FPrefix;
    QString FPolkitDir;

    // Both channels are merged so that a failed check can print the tool's own explanation. The
    // wait is four minutes instead of QProcess's default 30 seconds, because cpack runs through
    // here too. A program that crashes gives -1, which no caller takes for success.
    static QString run(const QString &aProgram, const QStringList &aArgs, int *aExitCode) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(aProgram, aArgs);
        if (!p.waitForFinished(240000))
            p.kill();
        *aExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromLocal8Bit(p.readAll());
    }

    // Asked for a single field, dpkg-deb prints the bare value and a newline, hence the trimming.
    // A failing call gives an empty string, so comparisons and the isEmpty checks fail on it.
    QString field(const char *aName) const {
        int code = 0;
        const QString value = run(QStringLiteral("dpkg-deb"),
                                  {QStringLiteral("-f"), FDeb, QLatin1String(aName)}, &code);
        return code == 0 ? value.trimmed() : QString();
    }

    // Plain concatenation: aPath must be an absolute installed path with its leading slash, so
    // "/usr/bin/kelo" lands below FRoot.
    QString unpacked(const QString &aPath) const { return FRoot + aPath; }

    static bool tool(const char *aName) {
        return !QStandardPaths::findExecutable(QLatin1String(aName)).isEmpty();
    }

private slots:
    void initTestCase() {
        for (const char *name : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
            if (!tool(name))
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(name))));
        // The build folder is taken to be the parent of the binary folder: "/b/bin" gives "/b".
        const QString buildDir = QFileInfo(KeloTestEnv::binDir()).path();
        int code = 0;
        // With -N cmake only reads the cache and doesn't configure again, so the build folder
        // under test stays as it is.
        const QString cache = run(QStringLiteral("cmake"),
                                  {QStringLiteral("-L"), QStringLiteral("-N"), buildDir}, &code);
        QCOMPARE(code, 0);
        for (const QString &line : cache.split(QLatin1Char('\n'))) {
            // Cache lines read NAME:TYPE=VALUE. Taking everything after the first '=' turns
            // "CMAKE_INSTALL_PREFIX:PATH=/usr" into "/usr" and keeps any later '=' in the value.
            if (line.startsWith(QStringLiteral("CMAKE_INSTALL_PREFIX:")))
                FPrefix = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QStringLiteral("KELO_POLKIT_ACTION_DIR:")))
                FPolkitDir = line.section(QLatin1Char('='), 1);
        }
        QVERIFY(!FPrefix.isEmpty());
        QVERIFY(!FPolkitDir.isEmpty());

        // -B sends the package into the temporary folder, so a package left in the build folder by
        // an earlier run can't be picked up.
        const QString out =
            run(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                 buildDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"),
                 FWork.filePath(QStringLiteral("out"))},
                &code);
        QVERIFY2(code == 0, qPrintable(out));
        const QStringList debs = QDir(FWork.filePath(QStringLiteral("out")))
                                     .entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Must come before debs.first(), which is not allowed on an empty list.
        QCOMPARE(debs.size(), 1);
        FDeb = FWork.filePath(QStringLiteral("out/") + debs.first());
        QVERIFY2(QRegularExpression(QStringLiteral("^kelo_0\\.9\\.1\\.0_[a-z0-9]+\\.deb$"))
                     .match(debs.first())
                     .hasMatch(),
                 qPrintable(debs.first()));

        FRoot = FWork.filePath(QStringLiteral("root"));
        // -x extracts the files only; the package is not installed and its maintainer scripts
        // don't run.
        const QString x =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), FDeb, FRoot}, &code);
        QVERIFY2(code == 0, qPrintable(x));
    }

    void controlFields() {
        QCOMPARE(field("Package"), QStringLiteral("kelo"));
        QCOMPARE(field("Version"), QStringLiteral("0.9.1.0"));
        int code = 0;
        QCOMPARE(
            field("Architecture"),
            run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}, &code).trimmed());
        QVERIFY(!field("Maintainer").isEmpty());
        QVERIFY(!field("Description").isEmpty());
    }

    // The libraries the programs link, as dpkg-shlibdeps names their packages, and the
    // plugins they load by name.
    void dependsOnTheLibrariesAndPlugins_data() {
        QTest::addColumn<QString>("package");
        for (const char *name : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                                 "libqt6sql6", "libqt6keychain1", "libsodium23", "libical3",
                                 "libc6", "libstdc++6", "libqt6sql6-sqlite", "qt6-qpa-plugins"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void dependsOnTheLibrariesAndPlugins() {
        QFETCH(QString, package);
        // An entry such as "libqt6core6 (>= 6.4)" is cut at its first space and the name compared
        // whole, so "libqt6sql6-sqlite" doesn't count as "libqt6sql6". Of alternatives written "a
        // | b", only the first is seen.
        const QStringList depends = field("Depends").split(QStringLiteral(", "));
        bool found = false;
        for (const QString &entry : depends)
            found = found || entry.section(QLatin1Char(' '), 0, 0) == package;
        QVERIFY2(found, qPrintable(depends.join(QStringLiteral(", "))));
    }

    void filesInPlace_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        // Paths are relative to the install prefix, which the test puts in front, and also serve
        // as row names.
        const auto add = [](const QString &aPath, bool aExecutable) {
            QTest::newRow(qPrintable(aPath)) << aPath << aExecutable;
        };
        add(QStringLiteral("/libexec/kelo/kelo"), true);
        add(QStringLiteral("/libexec/kelo/updater"), true);
        add(QStringLiteral("/libexec/kelo/kelo-sync.so"), false);
        add(QStringLiteral("/share/applications/kelo.desktop"), false);
        add(QStringLiteral("/share/metainfo/org.kelo.kelo.metainfo.xml"), false);
        add(QStringLiteral("/share/icons/hicolor/scalable/apps/kelo.svg"), false);
        // arg() replaces both %1 marks, so 16 gives "16x16".
        for (int size : {16, 22, 24, 32, 48, 64})
            add(QStringLiteral("/share/icons/hicolor/%1x%1/apps/kelo.png").arg(size), false);
    }

    void filesInPlace() {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(unpacked(FPrefix + path));
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(file.filePath()));
        QCOMPARE(file.isExecutable(), executable);
    }

    void programsRunFromTheirFolder() {
        const QString folder = unpacked(FPrefix + QStringLiteral("/libexec/kelo"));
        // Stripped, the programs keep their version.
        QCOMPARE(GetFileVersionString(folder + QStringLiteral("/kelo")), QStringLiteral("0.9.1.0"));
        // The updater is expected to carry a version of its own, apart from the package's.
        QCOMPARE(GetFileVersionString(folder + QStringLiteral("/updater")),
                 QStringLiteral("1.0.0.0"));
        // The link in the binary folder leads to kelo inside the unpacked tree, not to a
        // kelo installed on this machine.
        const QFileInfo link(unpacked(FPrefix + QStringLiteral("/bin/kelo")));
        // Both sides are made canonical because the temporary folder may itself be reached through
        // a link. A dangling link has an empty canonical path and fails the comparison.
        QVERIFY(link.isSymLink());
        QCOMPARE(link.canonicalFilePath(),
                 QFileInfo(folder + QStringLiteral("/kelo")).canonicalFilePath());
        // polkitd reads its actions from one system folder, whatever the prefix; the
        // action names the updater where the package puts it.
        const QByteArray policy = KeloTestEnv::readBytes(
            unpacked(FPolkitDir + QStringLiteral("/org.kelo.updater.policy")));
        // The angle brackets pin the whole element text: with prefix "/usr", a longer path that
        // merely contains "/usr/libexec/kelo/updater" doesn't match.
        QVERIFY2(policy.contains(QStringLiteral(">%1/libexec/kelo/updater<").arg(FPrefix).toUtf8()),
                 policy.constData());
    }

    // Every file belongs to root, as installed files must.
    void ownedByRoot() {
        // Ownership is read from the archive, since files unpacked by an ordinary user belong to
        // that user.
        int code = 0;
        const QString listing =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), FDeb}, &code);
        QCOMPARE(code, 0);
        const QStringList lines = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Without this an empty listing would pass, as the loop would check nothing.
        QVERIFY(!lines.isEmpty());
        // The second column is owner/group, as in "-rw-r--r-- root/root 1234 ...". Skipping empty
        // sections keeps the count right when columns are padded with several spaces.
        for (const QString &line : lines)
            QVERIFY2(line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty) ==
                         QStringLiteral("root/root"),
                     qPrintable(line));
    }

    // The metainfo, the desktop entry and the icon together as a software centre reads
    // them from the installed tree.
    void metainfoAndDesktopEntryValidate() {
        if (!tool("appstreamcli"))
            QSKIP("appstreamcli is not installed (package appstream)");
        int code = 0;
        QString out =
            run(QStringLiteral("appstreamcli"),
                {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), unpacked(FPrefix)},
                &code);
        QVERIFY2(code == 0, qPrintable(out));
        out =
            run(QStringLiteral("appstreamcli"),
                {QStringLiteral("validate"), QStringLiteral("--no-net"),
                 unpacked(FPrefix + QStringLiteral("/share/metainfo/org.kelo.kelo.metainfo.xml"))},
                &code);
        QVERIFY2(code == 0, qPrintable(out));
        // By now the appstreamcli checks have run, so a skip here gives up only the desktop
        // entry's check.
        if (!tool("desktop-file-validate"))
            QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
        out = run(QStringLiteral("desktop-file-validate"),
                  {unpacked(FPrefix + QStringLiteral("/share/applications/kelo.desktop"))}, &code);
        // desktop-file-validate can print warnings and still exit with 0, so silence is required
        // as well.
        QVERIFY2(code == 0 && out.trimmed().isEmpty(), qPrintable(out));
    }
};

// The class is declared in a .cpp with Q_OBJECT, so its moc output has to be included after it.
KELO_CORE_TEST_MAIN(TestPackage)
#include "tst_package.moc"
