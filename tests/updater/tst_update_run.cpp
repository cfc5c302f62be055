#include "kelo_test_core.h"
#include "nuv_ipc.h"
#include "nuv_services.h"
#include "update_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/resource.h>
#include <unistd.h>

using UpdateFixture::TMinisignKey;
using UpdateFixture::TProgramFolder;
using UpdateFixture::TUpdateServer;

// The update path across real processes on loopback: a running kelo, the updater
// executable, PHP's SoapServer as the update service and package files signed with the
// minisign tool. Both programs run from a folder of their own with their own updater.ini.
class TestUpdateRun : public QObject {
    Q_OBJECT

    TUpdateServer FServer;
    // Signs the package files in the server's folder; its public half goes into updater.ini, so
    // the updater and the signed packages have to come from this one key.
    TMinisignKey FKey;
    TProgramFolder FPrograms;
    QTemporaryDir FDir;
    // Path handed to the marker package when it is built. The file existing means the package was
    // executed, so it has to be gone before each updater row.
    QString FMarker;
    // Null while no kelo belongs to the test; stopKelo() and keloRunning() both accept that state.
    std::unique_ptr<QProcess> FKelo;

    // Read from the environment at each call, so it names the same file as the started kelo, which
    // inherits this process's environment.
    QString keloConfig() const {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo/config.ini");
    }

    // Truncate lets a later data row replace the same name, as hostile.xml is rewritten for each
    // hostile answer. A failed QVERIFY here leaves only this helper; the test is marked as failed,
    // but its caller goes on.
    void writeDoc(const QString &aName, const QByteArray &aBody) {
        QFile file(FServer.docRoot() + QLatin1Char('/') + aName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aBody);
    }

    // Starts kelo and waits until it answers on the channel; aMaxFiles > 0 lowers its
    // limit of open descriptors.
    void startKelo(int aMaxFiles = 0) {
        FKelo = std::make_unique<QProcess>();
        FKelo->setProcessChannelMode(QProcess::ForwardedChannels);
        if (aMaxFiles > 0)
            FKelo->setChildProcessModifier([aMaxFiles] {
                // This runs in the child between fork and exec, so it may only make calls that are
                // allowed there, such as setrlimit. Soft and hard limit are both set: with 200,
                // kelo can later be lowered and raised again up to 200, but not beyond it.
                const rlimit limit{rlim_t(aMaxFiles), rlim_t(aMaxFiles)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        FKelo->start(FPrograms.program(QStringLiteral("kelo")), {});
        QVERIFY(FKelo->waitForStarted(5000));
        QElapsedTimer clock;
        clock.start();
        // An empty version means nobody answered yet. Asking again every 100 ms, for up to 15
        // seconds, replaces a fixed delay, and the state check ends the wait early when kelo has
        // already exited.
        while (Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty()) {
            QVERIFY2(FKelo->state() == QProcess::Running, "kelo ended while starting");
            QVERIFY2(clock.elapsed() < 15000, "kelo does not answer on the channel");
            QTest::qWait(100);
        }
        // The start goes on after the channel answers: the first paint (whose painter
        // starts helper threads) and the system bus two seconds later. A kelo that is to
        // be run out of descriptors gets them taken only once it has settled, so that
        // the test is about the channel and not about a start without descriptors (a
        // thread started then aborts inside GLib, and a sanitizer build cannot check
        // types without a pipe).
        if (aMaxFiles > 0)
            QTest::qWait(3000);
    }

    bool keloRunning() const { return FKelo && FKelo->state() == QProcess::Running; }

    void stopKelo() {
        if (!FKelo)
            return;
        // terminate() asks for a normal end first; kill() follows only after five seconds without
        // one. The second wait collects the killed process, so the QProcess is not destroyed while
        // its child still runs.
        if (FKelo->state() != QProcess::NotRunning) {
            FKelo->terminate();
            if (!FKelo->waitForFinished(5000))
                FKelo->kill();
            FKelo->waitForFinished(5000);
        }
        FKelo.reset();
    }

    // The updater's output sorted by form: messages holds the text behind the time stamp, in the
    // order logged, and badLines holds whole lines without a proper stamp. Both stay empty when
    // the updater could not be started, which then fails the caller's comparison with its expected
    // log.
    struct UpdaterRun {
        QStringList messages;
        QStringList badLines;
    };

    // Runs the updater until it has logged aLastMessage (and nothing follows within a
    // moment), then closes it. Every line must carry the time stamp and a tab.
    UpdaterRun runUpdater(const QStringList &aArgs, const QString &aLastMessage) {
        UpdaterRun run;
        QProcess updater;
        updater.setProcessChannelMode(QProcess::SeparateChannels);
        updater.start(FPrograms.program(QStringLiteral("updater")), aArgs);
        if (!updater.waitForStarted(5000))
            return run;
        // Captures what follows the bracketed stamp and its tab, so "[stamp]\tdone" gives "done".
        // The stamp must not be empty and may contain neither a closing bracket nor a tab.
        static const QRegularExpression line(QStringLiteral("^\\[[^\\]\\t]+\\]\\t(.*)$"));
        QByteArray pending;
        QElapsedTimer clock;
        clock.start();
        // Time of the latest sighting of the awaited message, or -1 before the first one. Seen
        // again, the message starts the quiet period anew.
        qint64 lastSeenAt = -1;
        while (clock.elapsed() < 40000) {
            updater.waitForReadyRead(100);
            pending += updater.readAllStandardOutput();
            qsizetype end;
            // Output arrives in arbitrary pieces, so only text up to a newline is taken and the
            // rest waits in pending for the next read. Decoding whole lines also keeps a
            // multi-byte UTF-8 character from being split.
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString text = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                const QRegularExpressionMatch m = line.match(text);
                if (m.hasMatch())
                    run.messages.append(m.captured(1));
                else
                    run.badLines.append(text);
                if (m.hasMatch() && m.captured(1) == aLastMessage)
                    lastSeenAt = clock.elapsed();
            }
            // Reading goes on for 700 ms after the awaited message: seen at 2100 ms, the loop ends
            // once the clock passes 2800 ms. A line logged in that time is still collected, so an
            // updater that carries on after its expected last message fails the comparison.
            if (lastSeenAt >= 0 && clock.elapsed() - lastSeenAt > 700)
                break;
            // Checked after the output has been parsed, so lines that arrived together with the
            // end of the process are kept.
            if (updater.state() == QProcess::NotRunning)
                break;
        }
        updater.terminate();
        if (!updater.waitForFinished(5000)) {
            updater.kill();
            updater.waitForFinished(5000);
        }
        return run;
    }

private slots:
    void initTestCase() {
        QString error;
        // The order matters: updater.ini needs the server's address, the public key and the
        // program folder, so all three exist before it is written, and the packages can be signed
        // only once the server's folder and the key are there.
        QVERIFY2(FServer.start(&error), qPrintable(error));
        QVERIFY2(FKey.generate(&error), qPrintable(error));
        QVERIFY2(FPrograms.create(&error), qPrintable(error));
        FPrograms.writeUpdaterIni(FServer.endpointUrl(), FKey.publicKey());
        FMarker = FDir.filePath(QStringLiteral("installed"));

        const QByteArray package = UpdateFixture::markerPackage(FMarker);
        writeDoc(QStringLiteral("pkg"), package);
        QVERIFY(FKey.sign(FServer.docRoot() + QStringLiteral("/pkg")));
        // "bad" is the good package, but its signature is made for a file with one extra line and
        // then renamed to fit. The signature is therefore well formed and from the right key, and
        // only the content it covers differs, which is what the "wrong signature" row is about.
        writeDoc(QStringLiteral("bad"), package);
        writeDoc(QStringLiteral("bad-content"), package + "# other\n");
        QVERIFY(FKey.sign(FServer.docRoot() + QStringLiteral("/bad-content")));
        QVERIFY(QFile::rename(FServer.docRoot() + QStringLiteral("/bad-content.minisig"),
                              FServer.docRoot() + QStringLiteral("/bad.minisig")));
        // No signature is made for this one, so the request for it ends in the 404 that the
        // "missing signature" row expects.
        writeDoc(QStringLiteral("nosig"), package);

        // This process talks to the programs under an id of its own.
        CreateServices(QStringLiteral("nuv_test_client"), QStringLiteral("1.0.0.0"));
    }

    void cleanup() {
        // kelo goes first, so it is no longer running while the files are reset. updater.ini is
        // written again because some rows point it at a closed port or a hostile path.
        stopKelo();
        QFile::remove(FMarker);
        FPrograms.writeUpdaterIni(FServer.endpointUrl(), FKey.publicKey());
        FServer.clearCalls();
    }

    void cleanupTestCase() { ReleaseServices(); }

    // --- The command channel between the programs -----------------------------------

    void channel_versionOfRunningKelo() {
        startKelo();
        // Its file version, whatever it was created with.
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")),
                 QStringLiteral("0.9.1.0"));
        QVERIFY(Services()->sendApplicationUpdate(QStringLiteral("nuv_kelo")));
        QVERIFY(keloRunning());
    }

    void channel_capitalsDoNothing() {
        startKelo();
        // Filled beforehand so that the check below can tell an emptied response from one that was
        // never touched.
        QStringList response{QStringLiteral("untouched")};
        QVERIFY(Services()->sendApplicationCommand(
            QStringLiteral("nuv_kelo"), QStringLiteral("NUV_COMMAND_TERMINATE"), {}, response));
        QCOMPARE(response, QStringList());
        // False means kelo was still running after 1.5 seconds: the command was delivered, but its
        // name in capitals did not end the program.
        QVERIFY(!FKelo->waitForFinished(1500));
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")),
                 QStringLiteral("0.9.1.0"));
    }

    void channel_hostileFramesLeaveKeloAnswering() {
        startKelo();
        const QString endpoint = ChannelEndpointPath(QStringLiteral("nuv_kelo"), uint(::getuid()));
        // A frame starts with its length as four bytes, most significant first. This one announces
        // one byte more than the allowed maximum.
        char oversized[4];
        qToBigEndian(quint32(NuvIPC::kMaxFrameSize + 1), oversized);
        // Four ways to be wrong: a length over the limit, a complete frame of 16 bytes (0x10) with
        // meaningless content, a frame that announces 64 bytes (0x40) but carries only 4, and a
        // stream of 0xff whose first four bytes read as a length of 4294967295.
        const QList<QByteArray> frames{
            QByteArray(oversized, 4) + QByteArray(1000, 'x'),
            QByteArray::fromHex("0000001000112233445566778899aabbccddeeff"),
            QByteArray("\x00\x00\x00\x40NUVC", 8), // cut short
            QByteArray(200000, '\xff'),
        };
        for (const QByteArray &frame : frames) {
            QLocalSocket socket;
            socket.connectToServer(endpoint);
            QVERIFY(socket.waitForConnected(2000));
            socket.write(frame);
            socket.waitForBytesWritten(2000);
            // Gives kelo up to 300 ms to react before the connection is dropped. The result is
            // ignored, because a reply and silence are both accepted; what counts is that the next
            // proper request is answered.
            socket.waitForReadyRead(300);
            socket.abort();
            QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")),
                     QStringLiteral("0.9.1.0"));
        }
        QVERIFY(keloRunning());
    }

    // Resident memory of a process in KiB.
    static qint64 residentKiB(qint64 aPid) {
        // Picks the VmRSS line of the status file, where "VmRSS:   12345 kB" gives 12345, and
        // returns -1 when the file or the line is missing. QtTest does not run this as a test
        // although it stands among the slots, because it takes an argument and returns a value.
        QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    // Peers that hold connections open (idle, with half-sent frames, dripping bytes)
    // against a kelo with few descriptors: it stays bounded in memory while they are
    // held and answers again once they are gone.
    void channel_underPressure() {
        startKelo(200);
        const QString endpoint = ChannelEndpointPath(QStringLiteral("nuv_kelo"), uint(::getuid()));
        const qint64 before = residentKiB(FKelo->processId());
        QVERIFY(before > 0);
        const auto connectMany = [&endpoint](int aCount) {
            std::vector<std::unique_ptr<QLocalSocket>> sockets;
            for (int i = 0; i < aCount; ++i) {
                sockets.push_back(std::make_unique<QLocalSocket>());
                sockets.back()->connectToServer(endpoint);
                sockets.back()->waitForConnected(1000);
            }
            return sockets;
        };
        const auto answers = [this] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 8000) {
                if (Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")) ==
                    QLatin1String("0.9.1.0"))
                    return true;
                QTest::qWait(100);
            }
            return false;
        };

        // More idle connections than kelo has descriptors left: its limit lowered to a few
        // above what it uses, so that accepting fails.
        const auto setLimit = [this](rlim_t aFiles) {
            const rlimit limit{aFiles, 200};
            return ::prlimit(pid_t(FKelo->processId()), RLIMIT_NOFILE, &limit, nullptr) == 0;
        };
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(FKelo->processId()))
                                   .entryList(QDir::System)
                                   .size();
        QVERIFY(open > 0);
        QVERIFY(setLimit(rlim_t(open + 8)));
        connectMany(250).clear();
        QVERIFY(setLimit(200));
        QVERIFY2(answers(), "no answer after the idle connections closed");

        // Half-sent frames of the largest size.
        {
            char size[4];
            qToBigEndian(quint32(NuvIPC::kMaxFrameSize), size);
            const QByteArray half =
                QByteArray(size, 4) + QByteArray(NuvIPC::kMaxFrameSize - 1, 'x');
            auto sockets = connectMany(500);
            for (const auto &socket : sockets)
                if (socket->state() == QLocalSocket::ConnectedState)
                    socket->write(half);
            for (const auto &socket : sockets)
                if (socket->state() == QLocalSocket::ConnectedState)
                    socket->waitForBytesWritten(20);
            QTest::qWait(300);
            const qint64 held = residentKiB(FKelo->processId());
            qInfo("kelo resident memory: %lld KiB before, %lld KiB while 500 half frames are held",
                  before, held);
            // Under AddressSanitizer the frames kelo refused and freed stay in the
            // sanitizer's quarantine for a while: it counts them, kelo does not keep them.
#if defined(__SANITIZE_ADDRESS__)
            const qint64 bound = 64 * 1024;
#else
            const qint64 bound = 16 * 1024;
#endif
            QVERIFY2(held - before < bound, "kelo keeps what its peers send");
        }
        QVERIFY2(answers(), "no answer after the half-sent frames closed");

        // A slow drip: a byte at a time on a few connections; others are served meanwhile.
        {
            auto sockets = connectMany(4);
            for (int i = 0; i < 10; ++i) {
                for (const auto &socket : sockets) {
                    socket->write("\0", 1);
                    socket->flush();
                }
                QTest::qWait(30);
            }
            QVERIFY2(answers(), "no answer while bytes drip in");
        }
        QVERIFY(keloRunning());
    }

    // Relies on cleanup() having stopped the kelo of the test before. With no peer, both calls
    // have to report failure, and do so within five seconds together instead of hanging.
    void channel_nobodyServes() {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")), QString());
        QVERIFY(!Services()->sendApplicationTerminate(QStringLiteral("nuv_kelo")));
        QVERIFY(clock.elapsed() < 5000);
    }

    void channel_terminateEndsKeloThroughItsNormalExit() {
        // Removed before the start, so the keys found below can only have been written during this
        // run.
        QFile::remove(keloConfig());
        startKelo();
        QVERIFY(Services()->sendApplicationTerminate(QStringLiteral("nuv_kelo")));
        QVERIFY(FKelo->waitForFinished(10000));
        QCOMPARE(FKelo->exitStatus(), QProcess::NormalExit);
        QCOMPARE(FKelo->exitCode(), 0);
        // Its window wrote its keys on the way out, and its endpoint is gone.
        QFile config(keloConfig());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(config.readAll());
        for (const char *key :
             {"window_left=", "window_top=", "window_width=", "window_height=", "edittask_height="})
            QVERIFY2(text.contains(QLatin1String(key)), key);
        QVERIFY(!QFile::exists(ChannelEndpointPath(QStringLiteral("nuv_kelo"), uint(::getuid()))));
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")), QString());
    }

    void channel_elevatedReachesTheUsersProgram() {
        // An updater started through pkexec runs as root and must reach the programs of
        // the user who started it, named by PKEXEC_UID. Here that user is "nobody",
        // whose program is an updater window (it serves under "nuv_updater").
        if (::getuid() != 0)
            QSKIP("needs root to start a program as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed (package util-linux)");
        const uint nobody = 65534;
        // The test needs the endpoint to land under TMPDIR, as checked further down, so a runtime
        // folder for this user would lead elsewhere.
        if (QFileInfo::exists(QStringLiteral("/run/user/%1").arg(nobody)))
            QSKIP("this machine has a runtime folder for nobody");
        QTemporaryDir shared(QStringLiteral("/tmp/kelo-elevated-XXXXXX"));
        QVERIFY(shared.isValid());
        // QTemporaryDir makes a folder only its owner can enter. Qt writes permissions as hex
        // digits for owner, user, group and others, so 0x7755 lets other users enter and read, and
        // 0x7777 below lets them write as well.
        QFile::setPermissions(shared.path(), QFile::Permissions(0x7755));
        const QString tmp = shared.filePath(QStringLiteral("tmp"));
        const QString home = shared.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(home));
        QFile::setPermissions(tmp, QFile::Permissions(0x7777));
        QFile::setPermissions(home, QFile::Permissions(0x7777));
        const QString program = shared.filePath(QStringLiteral("updater"));
        QVERIFY(QFile::copy(FPrograms.program(QStringLiteral("updater")), program));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables point into folders of the root test process. Without them, and with HOME
        // and TMPDIR set to the shared folders, the other user's program works only with paths it
        // can reach.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        for (const char *name :
             {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        QProcess user;
        user.setProcessEnvironment(env);
        user.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        user.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), program});
        QVERIFY(user.waitForStarted(5000));
        // Declared after the process and the temporary folder, so it runs before both are
        // destroyed: the program is gone before its folder is removed, even when a check returns
        // early.
        const auto stopUser = qScopeGuard([&] {
            user.kill();
            user.waitForFinished(5000);
        });

        // This process plays the elevated updater: root, started by user 65534.
        const QByteArray ownTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toLocal8Bit());
        qputenv("PKEXEC_UID", QByteArray::number(nobody));
        // The environment belongs to the whole test process. If PKEXEC_UID stayed set after an
        // early return, later tests would look for kelo under user 65534.
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", ownTmp);
            qunsetenv("PKEXEC_UID");
        });
        QCOMPARE(ChannelTargetUser(), nobody);
        QString version;
        QElapsedTimer clock;
        clock.start();
        while ((version = Services()->sendApplicationGetVersion(QStringLiteral("nuv_updater")))
                   .isEmpty() &&
               clock.elapsed() < 15000 && user.state() == QProcess::Running)
            QTest::qWait(100);
        QCOMPARE(version, QStringLiteral("1.0.0.0"));
        // The endpoint is the user's own, in a folder only that user can enter.
        const QFileInfo folder(tmp + QStringLiteral("/kelo-65534"));
        QCOMPARE(folder.ownerId(), nobody);
        // The mask covers the rights of group and others, all of which have to be off.
        QCOMPARE(int(folder.permissions() & QFile::Permissions(0x0077)), 0);
        // Without PKEXEC_UID, root speaks for itself and does not find it.
        qunsetenv("PKEXEC_UID");
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_updater")), QString());
        qputenv("PKEXEC_UID", QByteArray::number(nobody));
        // The terminate command ends the user's program through its normal exit.
        QVERIFY(Services()->sendApplicationTerminate(QStringLiteral("nuv_updater")));
        QVERIFY(user.waitForFinished(10000));
        QCOMPARE(user.exitCode(), 0);
    }

    // --- The whole run of the updater -----------------------------------------------

    void updater_data() {
        // "answer" is the service's reply in the form OK;version;package address. "log" is the
        // complete expected list of messages, and its last entry is also what runUpdater() waits
        // for, so it must not be empty. "installs" tells whether the package is expected to be
        // run.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("keloRuns");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("serviceDown");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("installs");

        const QStringList appid{QStringLiteral("appid=nuv_kelo")};
        const QString url = FServer.baseUrl();
        const QStringList query{QStringLiteral("getting version of nuv_kelo"),
                                QStringLiteral("initializing communication with 127.0.0.1 servers"),
                                QStringLiteral("getting version information from server")};
        const QStringList download =
            query + QStringList{QStringLiteral("new version available 0.9.1.0 => 2.0.0.0"),
                                QStringLiteral("downloading new version")};

        QTest::newRow("update installed")
            << appid << true << "OK;2.0.0.0;" + url + "/pkg" << false
            << download + QStringList{QStringLiteral("terminating nuv_kelo"),
                                      QStringLiteral("unpacking update package"),
                                      QStringLiteral("deleting update package"),
                                      QStringLiteral("done")}
            << true;
        // Nobody answers the version request, so the old version in the message is blank and the
        // update goes ahead. The terminate step is logged all the same.
        QTest::newRow("kelo not running")
            << appid << false << "OK;2.0.0.0;" + url + "/pkg" << false
            << query + QStringList{QStringLiteral("new version available  => 2.0.0.0"),
                                   QStringLiteral("downloading new version"),
                                   QStringLiteral("terminating nuv_kelo"),
                                   QStringLiteral("unpacking update package"),
                                   QStringLiteral("deleting update package"),
                                   QStringLiteral("done")}
            << true;
        QTest::newRow("up to date")
            << appid << true << "OK;0.9.1.0;" + url + "/pkg" << false
            << query + QStringList{QStringLiteral("application is up to date!")} << false;
        QTest::newRow("wrong signature")
            << appid << true << "OK;2.0.0.0;" + url + "/bad" << false
            << download +
                   QStringList{QStringLiteral(
                       "package failed verification: the signature does not match the package")}
            << false;
        QTest::newRow("missing signature")
            << appid << true << "OK;2.0.0.0;" + url + "/nosig" << false
            << download + QStringList{QStringLiteral(
                              "package failed verification: its signature could not be "
                              "downloaded; ResultCode = 404")}
            << false;
        QTest::newRow("404") << appid << true << "OK;2.0.0.0;" + url + "/missing" << false
                             << download + QStringList{QStringLiteral(
                                               "error downloading update; ResultCode = 404")}
                             << false;
        // The path after /redirect/302/ names the good, signed package, so the row shows that the
        // updater reports the redirect instead of following it.
        QTest::newRow("302") << appid << true << "OK;2.0.0.0;" + url + "/redirect/302/pkg" << false
                             << download + QStringList{QStringLiteral(
                                               "error downloading update; ResultCode = 302")}
                             << false;
        QTest::newRow("no appid") << QStringList() << true << "OK;2.0.0.0;" + url + "/pkg" << false
                                  << QStringList{QStringLiteral("appid parameter not defined")}
                                  << false;
        QTest::newRow("service down")
            << appid << true << "" << true
            << query + QStringList{QStringLiteral("error connecting update server")} << false;
    }

    // Hostile answers of the update service: the updater logs the failed query and
    // ends its run; it does not crash.
    void updater_hostileAnswers_data() {
        QTest::addColumn<QString>("path"); // of the update service on the server
        QTest::addColumn<QByteArray>("body");
        // Wraps a body in a proper SOAP envelope, so that each row is unusual only in the part it
        // is meant to test.
        const auto soap = [](const QByteArray &aBody) -> QByteArray {
            return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                   "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<SOAP-ENV:Body>" +
                   aBody + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        };
        const int deep = 100000;
        const QByteArray open = QByteArray("<a>").repeated(deep);
        const QByteArray close = QByteArray("</a>").repeated(deep);
        QTest::newRow("deep result")
            << "/hostile.xml" << soap("<m><r>" + open + "OK" + close + "</r></m>");
        QTest::newRow("deep fault string")
            << "/hostile.xml"
            << soap("<SOAP-ENV:Fault><faultcode>Server</faultcode><faultstring>" + open + "x" +
                    close + "</faultstring></SOAP-ENV:Fault>");
        QTest::newRow("element inside the result")
            << "/hostile.xml" << soap("<m><r>OK;9.0.0.0;<i>u</i></r></m>");
        QTest::newRow("document type")
            << "/hostile.xml"
            << "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"OK;9.0.0.0;u\">]>" +
                   soap("<m><r>&a;</r></m>");
        // Padded with trailing spaces to 1048577 bytes. The XML itself is an ordinary good answer,
        // so only its size can be the reason for refusing it.
        QTest::newRow("1 MiB and 1 byte")
            << "/hostile.xml"
            << soap("<m><r>OK;9.0.0.0;u</r></m>").leftJustified(1024 * 1024 + 1, ' ');
        QTest::newRow("redirect") << "/redirect/301/scripts/nuv_services.php" << QByteArray();
    }

    void updater_hostileAnswers() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        writeDoc(QStringLiteral("hostile.xml"), body);
        // The real service would offer a newer version with a good package. An updater that
        // followed the redirect row to it would log a new version instead of the error.
        FServer.setUpdateAnswer(QStringLiteral("OK;9.0.0.0;") + FServer.baseUrl() +
                                QStringLiteral("/pkg"));
        FPrograms.writeUpdaterIni(FServer.baseUrl() + path, FKey.publicKey());
        startKelo();
        const UpdaterRun run = runUpdater({QStringLiteral("appid=nuv_kelo")},
                                          QStringLiteral("error connecting update server"));
        QCOMPARE(run.badLines, QStringList());
        QCOMPARE(run.messages,
                 (QStringList{QStringLiteral("getting version of nuv_kelo"),
                              QStringLiteral("initializing communication with 127.0.0.1 servers"),
                              QStringLiteral("getting version information from server"),
                              QStringLiteral("error connecting update server")}));
        QVERIFY(keloRunning());
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")),
                 QStringLiteral("0.9.1.0"));
        QVERIFY(!QFile::exists(FMarker));
    }

    void updater() {
        QFETCH(QStringList, args);
        QFETCH(bool, keloRuns);
        QFETCH(QString, answer);
        QFETCH(bool, serviceDown);
        QFETCH(QStringList, log);
        QFETCH(bool, installs);

        FServer.setUpdateAnswer(answer);
        // Port and key are written over the normal updater.ini before the updater starts;
        // cleanup() puts the usual one back.
        if (serviceDown)
            FPrograms.writeUpdaterIni(QStringLiteral("http://127.0.0.1:%1/scripts/nuv_services.php")
                                          .arg(UpdateFixture::closedPort()),
                                      FKey.publicKey());
        if (keloRuns)
            startKelo();

        const UpdaterRun run = runUpdater(args, log.last());
        QCOMPARE(run.badLines, QStringList());
        QCOMPARE(run.messages, log);

        if (installs && keloRuns) {
            // kelo was told to end before the package ran.
            QVERIFY(FKelo->waitForFinished(5000));
            QCOMPARE(FKelo->exitCode(), 0);
        } else if (keloRuns) {
            QVERIFY(keloRunning());
            QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_kelo")),
                     QStringLiteral("0.9.1.0"));
        }
        // The marker is expected only when the test runs as root. It is polled for up to five
        // seconds, as it need not exist the moment the updater has closed. In all other cases a
        // short wait gives an unwanted run the chance to show itself before the marker is checked
        // to be absent.
        if (installs && ::geteuid() == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FMarker), 5000);
        } else {
            QTest::qWait(200);
            QVERIFY(!QFile::exists(FMarker));
        }
        // No package is left beside the programs.
        QCOMPARE(FPrograms.strayFiles(), QStringList());
        // Rows without a reachable service or without an appid are left out, as no recorded calls
        // are expected of them.
        if (!serviceDown && !args.isEmpty()) {
            // The updater reported itself, then asked about the application's version
            // (its own when the application did not answer).
            const QStringList calls = FServer.calls();
            QCOMPARE(calls.size(), 2);
            QVERIFY(calls.at(0).endsWith(QStringLiteral("\tnuv_updater")));
            QVERIFY(calls.at(1).endsWith(keloRuns ? QStringLiteral("\tnuv_kelo\t0.9.1.0")
                                                  : QStringLiteral("\tnuv_kelo\t1.0.0.0")));
        }
    }
};

KELO_CORE_TEST_MAIN(TestUpdateRun)
#include "tst_update_run.moc"
