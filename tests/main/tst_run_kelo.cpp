#include "kelo_test_core.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// The start script run as a user runs it, in a copy of the scripts folder: it says what it
// does before each long step (the packages, the configuring, the build, the start), and
// still starts kelo with the arguments given. cmake, dpkg-query and kelo are stand-ins that
// note their calls, so the steps are seen in order without a real build.
class TestRunKelo : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FTree;

    QString path(const QString &aRelative) const { return FTree.filePath(aRelative); }

    void writeScript(const QString &aRelative, const QByteArray &aText) {
        KeloTestEnv::writeBytes(path(aRelative), aText);
        QFile file(path(aRelative));
        QVERIFY(
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    }

    // Runs the script; answers its exit code and all it printed, both channels as they came.
    int run(const QStringList &aArguments, QString &aOutput) {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   path(QStringLiteral("stand-ins")) + QLatin1Char(':') + env.value("PATH"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(path(QStringLiteral("scripts/run-kelo.sh")), aArguments);
        if (!script.waitForFinished(60000)) {
            script.kill();
            script.waitForFinished();
        }
        aOutput = QString::fromLocal8Bit(script.readAll());
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(FTree.isValid());
        for (const char *name : {"run-kelo.sh", "setup.sh", "packages.txt"}) {
            const QString file = QStringLiteral("scripts/") + QLatin1String(name);
            QVERIFY(QDir().mkpath(QFileInfo(path(file)).path()));
            QVERIFY(QFile::copy(KeloTestEnv::sourceDir() + QLatin1Char('/') + file, path(file)));
        }
        QVERIFY(QDir().mkpath(path(QStringLiteral("build/default/bin"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("stand-ins"))));
        // Every package reads as installed; cmake and kelo say they ran.
        writeScript(QStringLiteral("stand-ins/dpkg-query"), "#!/bin/sh\n"
                                                            "printf 'install ok installed'\n");
        writeScript(QStringLiteral("stand-ins/cmake"), "#!/bin/sh\n"
                                                       "echo \"[cmake $*]\" >&2\n");
        writeScript(QStringLiteral("build/default/bin/kelo"), "#!/bin/sh\n"
                                                              "echo \"[kelo $*]\"\n");
    }

    void saysWhatItDoesAndStartsKelo() {
        QString output;
        QCOMPARE(run({QStringLiteral("--version")}, output), 0);
        qInfo("%s", qPrintable(output));
        // Each step announced before it runs, in the order they run.
        const char *const steps[] = {
            "checking (the )?packages",
            "\\[cmake --preset default\\]",
            "configuring",
            "\\[cmake --build --preset default --target kelo updater\\]",
            "starting kelo",
            "\\[kelo --version\\]",
        };
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QList<int> found;
        for (const char *step : steps) {
            const QRegularExpression pattern(QLatin1String(step),
                                             QRegularExpression::CaseInsensitiveOption);
            int at = -1;
            for (int i = 0; i < lines.size() && at < 0; ++i)
                if (pattern.match(lines[i]).hasMatch())
                    at = i;
            QVERIFY2(at >= 0, step);
            found << at;
        }
        // Packages checked first; the announcements come before the steps they announce.
        QVERIFY(found[0] < found[2]);
        QVERIFY2(found[2] < found[1], "configuring is said before cmake configures");
        const QRegularExpression building(QStringLiteral("building"),
                                          QRegularExpression::CaseInsensitiveOption);
        int buildSaid = -1;
        for (int i = found[1] + 1; i < found[3] && buildSaid < 0; ++i)
            if (building.match(lines[i]).hasMatch())
                buildSaid = i;
        QVERIFY2(buildSaid >= 0, "building is said between configuring and the build");
        QVERIFY(found[3] < found[4]);
        QVERIFY(found[4] < found[5]);
        // Short lines, each telling its program.
        for (int i : {found[0], found[2], buildSaid, found[4]}) {
            QVERIFY2(lines[i].size() <= 100, qPrintable(lines[i]));
            QVERIFY2(lines[i].startsWith(QStringLiteral("setup: ")) ||
                         lines[i].startsWith(QStringLiteral("run-kelo: ")),
                     qPrintable(lines[i]));
        }
    }
};

KELO_CORE_TEST_MAIN(TestRunKelo)
#include "tst_run_kelo.moc"
