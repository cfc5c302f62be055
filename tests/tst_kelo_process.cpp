#include "kelo_test_core.h"
#include "nuv_services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

// The real kelo executable as a process of its own, in the test's temporary home: it
// creates its files, and every way of ending it from outside goes through its orderly
// end, which writes the window keys.
class TestKeloProcess : public QObject {
    Q_OBJECT

private:
    static QString configFile() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo/config.ini");
    }

    static QString readConfig() {
        QFile file(configFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void cleanup() {
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo")).removeRecursively();
    }

    void endedFromOutsideWritesTheWindowKeys_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << "term";
        QTest::newRow("SIGINT") << "int";
        QTest::newRow("terminate command") << "command";
    }

    void endedFromOutsideWritesTheWindowKeys() {
        QFETCH(QString, how);
        QProcess kelo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kelo.setProcessEnvironment(env);
        kelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kelo.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(kelo.waitForStarted());
        // The settings file is written while the window is created: the program is up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configFile()), 20000);
        QVERIFY(!readConfig().contains(QStringLiteral("window_left")));

        if (how == QLatin1String("term")) {
            kelo.terminate();
        } else if (how == QLatin1String("int")) {
            ::kill(pid_t(kelo.processId()), SIGINT);
        } else {
            TnuvServices client(QStringLiteral("tst_kelo_process"), QStringLiteral("1.0.0.0"));
            // The channel listens once the window exists; ask until it answers.
            QTRY_VERIFY_WITH_TIMEOUT(
                !client.sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty(), 20000);
            // Let the window show: a shown window that only hides on close must not keep
            // the program from ending.
            QTest::qWait(1500);
            QVERIFY(client.sendApplicationTerminate(QStringLiteral("nuv_kelo")));
        }
        QVERIFY(kelo.waitForFinished(20000));
        QCOMPARE(kelo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelo.exitCode(), 0);

        const QString config = readConfig();
        for (const char *key : {"window_left=", "window_top=", "window_width=525",
                                "window_height=551", "edittask_height=300"})
            QVERIFY2(config.contains(QLatin1String(key)),
                     qPrintable(key + QStringLiteral(" in ") + config));
        QVERIFY(config.contains(QStringLiteral("close_minimizes=1")));
    }

    // A database that cannot be used shows an error box while the window is still being
    // created. A quit signal then closes the box and ends the program the orderly way.
    void quitSignalWhileTheStartErrorBoxIsOpen_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void quitSignalWhileTheStartErrorBoxIsOpen() {
        QFETCH(int, signal);
        const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo");
        // A folder where the database file should be.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/tasks.db")));
        QProcess kelo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kelo.setProcessEnvironment(env);
        kelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kelo.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(kelo.waitForStarted());
        // The settings are written right before the database is opened; the box follows.
        QTRY_VERIFY_WITH_TIMEOUT(readConfig().contains(QStringLiteral("close_minimizes")), 20000);
        QTest::qWait(1000);
        QCOMPARE(kelo.state(), QProcess::Running); // waiting in the box

        ::kill(pid_t(kelo.processId()), signal);
        QElapsedTimer ending;
        ending.start();
        // Without the signal the box would wait for ever; a second on an idle machine.
        QVERIFY(kelo.waitForFinished(10000));
        qInfo("ended %lld ms after the signal", ending.elapsed());
        QCOMPARE(kelo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelo.exitCode(), 0);
        const QString config = readConfig();
        for (const char *key : {"window_left=", "window_top=", "window_width=525"})
            QVERIFY2(config.contains(QLatin1String(key)),
                     qPrintable(key + QStringLiteral(" in ") + config));
        QVERIFY(QFileInfo(folder + QStringLiteral("/tasks.db")).isDir());
    }
};

KELO_CORE_TEST_MAIN(TestKeloProcess)
#include "tst_kelo_process.moc"
