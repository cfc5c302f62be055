#include "kelo_test_core.h"
#include "nuv_services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

    static void start(QProcess &aKelo) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        aKelo.setProcessEnvironment(env);
        aKelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        aKelo.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(aKelo.waitForStarted());
    }

    // Waits until the process sleeps and uses no processor time for a while: a program
    // that waits in an event loop for the user. A program still starting is running or
    // waiting for the processor, however loaded the machine is.
    static bool waitUntilIdle(qint64 aPid, int aTimeoutMs) {
        auto sample = [aPid](char *aState) -> qint64 {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
            if (!stat.open(QIODevice::ReadOnly))
                return -1;
            const QByteArray text = stat.readAll();
            // After the command name in parentheses: state, then fields 4 to 15 (utime and
            // stime the last two).
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 13)
                return -1;
            *aState = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
            return fields.at(11).toLongLong() + fields.at(12).toLongLong();
        };
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < aTimeoutMs) {
            char before = '?';
            char after = '?';
            const qint64 ticks = sample(&before);
            QTest::qWait(300);
            if (ticks >= 0 && sample(&after) == ticks && before == 'S' && after == 'S')
                return true;
        }
        return false;
    }

    static bool answers() {
        TnuvServices client(QStringLiteral("tst_kelo_process"), QStringLiteral("1.0.0.0"));
        return !client.sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty();
    }

    static void terminate(QProcess &aKelo) {
        if (aKelo.state() == QProcess::NotRunning)
            return;
        QStringList response;
        TnuvServices::sendApplicationCommand(QStringLiteral("nuv_kelo"),
                                             QStringLiteral("nuv_command_terminate"), {}, response);
        if (!aKelo.waitForFinished(20000)) {
            aKelo.kill();
            aKelo.waitForFinished();
        }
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
        // kelo reports "painted" once its shown window painted the list, and stays.
        env.insert(QStringLiteral("KELO_BENCH_FIRST_PAINT"), QStringLiteral("1"));
        env.insert(QStringLiteral("KELO_BENCH_STAY"), QStringLiteral("1"));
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
            // Wait until the window is shown: a shown window that only hides on close must
            // not keep the program from ending.
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT((output += kelo.readAllStandardOutput()).contains("painted"),
                                     20000);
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

    // A second start shows the running kelo's window and ends at once with code 0; the first
    // goes on serving.
    void secondStartHandsOverToTheFirst() {
        QProcess first;
        start(first);
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);

        QProcess second;
        QElapsedTimer elapsed;
        elapsed.start();
        start(second);
        QVERIFY(second.waitForFinished(10000));
        qInfo("second start ended after %lld ms", elapsed.elapsed());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(answers());

        // The command itself, as the second start sends it.
        QStringList response;
        QVERIFY(TnuvServices::sendApplicationCommand(
            QStringLiteral("nuv_kelo"), QStringLiteral("nuv_command_show"), {}, response));
        QCOMPARE(response, QStringList({"shown"}));
        terminate(first);
        QCOMPARE(first.exitCode(), 0);
    }

    // An endpoint left behind by a kelo that died answers nobody: the new start takes over.
    void staleEndpointIsTakenOver() {
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kelo");
        QVERIFY(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/nuv_kelo"));
        QFile::remove(QString::fromLocal8Bit(path));
        // Bound and closed without listening: the file stays, connecting is refused.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(!answers());

        QProcess kelo;
        start(kelo);
        QTRY_VERIFY_WITH_TIMEOUT(answers(), 20000);
        QCOMPARE(kelo.state(), QProcess::Running);
        terminate(kelo);
        QCOMPARE(kelo.exitCode(), 0);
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
        // The settings are written right before the database is opened; the box follows,
        // and kelo then sleeps in the box's loop until someone answers it.
        QTRY_VERIFY_WITH_TIMEOUT(readConfig().contains(QStringLiteral("close_minimizes")), 20000);
        QVERIFY(waitUntilIdle(kelo.processId(), 20000));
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
