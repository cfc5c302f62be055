/*
 * Installs the already built tree into a temporary folder and inspects what arrives there.
 * initTestCase has to succeed first: it asks CMake's cache for the install prefix and the polkit
 * folder, keeps both in fields, then installs with DESTDIR set to the temporary folder. The test
 * slots share those two paths and read the result through staged(), which maps a configured path
 * to its place in that folder. External tools go through run(), whose output serves both as data
 * and as the failure message.
 */
#include "kelo_test_core.h"
#include "nuv_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

// The install rules, run into a staging folder: both programs side by side, the link to
// kelo, the desktop entry, the icon and the polkit action that lets pkexec start the
// updater with its window.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir FStage;
    QString FPrefix;
    QString FPolkitDir;

    // Plain concatenation, so aPath must be absolute: stage /tmp/x and /usr/bin/kelo give
    // /tmp/x/usr/bin/kelo.
    QString staged(const QString &aPath) const { return FStage.path() + aPath; }

    // Blocks for up to two minutes. A crashed program yields -1 in aExitCode, so callers need only
    // compare with 0.
    static QString run(const QString &aProgram, const QStringList &aArgs, int *aExitCode,
                       const QProcessEnvironment &aEnv = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(aEnv);
        // Error text joins the normal output, so a failed check can print the tool's own
        // complaint.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(aProgram, aArgs);
        p.waitForFinished(120000);
        *aExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromLocal8Bit(p.readAll());
    }

private slots:
    void initTestCase() {
        const QString buildDir = QFileInfo(KeloTestEnv::binDir()).path();
        int code = 0;
        // -N only loads the cache without configuring again, and -L lists its entries as
        // NAME:TYPE=VALUE.
        const QString cache = run(QStringLiteral("cmake"),
                                  {QStringLiteral("-L"), QStringLiteral("-N"), buildDir}, &code);
        QCOMPARE(code, 0);
        for (const QString &line : cache.split(QLatin1Char('\n'))) {
            // The colon keeps longer names with the same beginning from matching. Section 1 onward
            // is all that follows the first '=', so a value such as /opt/a=b stays whole.
            if (line.startsWith(QStringLiteral("CMAKE_INSTALL_PREFIX:")))
                FPrefix = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QStringLiteral("KELO_POLKIT_ACTION_DIR:")))
                FPolkitDir = line.section(QLatin1Char('='), 1);
        }
        QVERIFY(!FPrefix.isEmpty());
        QVERIFY(!FPolkitDir.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of absolute install paths. It is set for the child process
        // alone.
        env.insert(QStringLiteral("DESTDIR"), FStage.path());
        const QString out =
            run(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir}, &code, env);
        QVERIFY2(code == 0, qPrintable(out));
    }

    void programsSideBySide() {
        const QString folder = staged(FPrefix + QStringLiteral("/libexec/kelo"));
        QCOMPARE(GetFileVersionString(folder + QStringLiteral("/kelo")), QStringLiteral("0.9.1.0"));
        QCOMPARE(GetFileVersionString(folder + QStringLiteral("/updater")),
                 QStringLiteral("1.0.0.0"));
        QVERIFY(QFileInfo(folder + QStringLiteral("/updater")).isExecutable());
        // kelo loads its sync module from beside itself.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/kelo-sync.so")));
        // kelo looks for the updater beside its real path, which the link leads to.
        const QFileInfo link(staged(FPrefix + QStringLiteral("/bin/kelo")));
        QVERIFY(link.isSymLink());
        // Both sides are resolved inside the stage, so a link holding the absolute final path
        // would lead out of it and fail here.
        QCOMPARE(link.canonicalFilePath(),
                 QFileInfo(folder + QStringLiteral("/kelo")).canonicalFilePath());
        // canonicalFilePath() is empty for a missing file, and two empty paths would compare
        // equal.
        QVERIFY(QFileInfo(link.symLinkTarget()).exists());
    }

    void desktopEntryAndIcon() {
        const QString entry = staged(FPrefix + QStringLiteral("/share/applications/kelo.desktop"));
        QVERIFY(QFileInfo::exists(entry));
        QVERIFY(QFileInfo::exists(
            staged(FPrefix + QStringLiteral("/share/icons/hicolor/scalable/apps/kelo.svg"))));
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
        int code = 0;
        const QString out = run(QStringLiteral("desktop-file-validate"), {entry}, &code);
        // Output must be empty too, so a mere warning with exit code 0 fails.
        QVERIFY2(code == 0 && out.trimmed().isEmpty(), qPrintable(out));
    }

    void polkitActionNamesTheInstalledUpdater() {
        const QString policy = staged(FPolkitDir + QStringLiteral("/org.kelo.updater.policy"));
        QFile file(policy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QMap<QString, QString> annotations;
        QString actionId;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("action"))
                actionId = xml.attributes().value(QStringLiteral("id")).toString();
            if (xml.name() == QLatin1String("annotate")) {
                // The key is read first because readElementText() moves the reader on to the end
                // tag, where these attributes are gone.
                const QString key = xml.attributes().value(QStringLiteral("key")).toString();
                annotations.insert(key, xml.readElementText());
            }
        }
        // atEnd() is also true after a parse error, so the loop alone does not prove the file was
        // read whole.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(actionId, QStringLiteral("org.kelo.updater"));
        // Compared without the stage: the policy must name the final path, by which pkexec finds
        // the action.
        QCOMPARE(annotations.value(QStringLiteral("org.freedesktop.policykit.exec.path")),
                 FPrefix + QStringLiteral("/libexec/kelo/updater"));
        QCOMPARE(annotations.value(QStringLiteral("org.freedesktop.policykit.exec.allow_gui")),
                 QStringLiteral("true"));
        // A missing xmllint only drops this extra check; the test still counts as passed.
        if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
            int code = 0;
            const QString out =
                run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), policy}, &code);
            QVERIFY2(code == 0, qPrintable(out));
        }
    }
};

KELO_CORE_TEST_MAIN(TestInstall)
#include "tst_install.moc"
