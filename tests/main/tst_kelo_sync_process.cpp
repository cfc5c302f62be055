// kelo export, import and sync as separate processes: alone on the database, and through a
// running kelo. The password lives in a real Secret Service (gnome-keyring on a session bus
// of the test's own), the server is a real Radicale on 127.0.0.1.

#include "kelo_secret_service.h"
#include "kelo_test_core.h"
#include "nuv_ipc.h"
#include "nuv_services.h"
#include "radicale_fixture.h"
#include "tasks_caldav.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <atomic>
#include <vector>
#include <thread>
#include <unistd.h>

// Stands between clients and the running kelo's channel, counting the connections: one
// request each, so what the running kelo was asked.
class TChannelRelay : public QObject {
public:
    // Counted when a client is accepted, before the target is tried, so a client that finds no
    // running kelo behind the relay is counted too.
    int Requests = 0;

    // Takes the place of the running kelo's endpoint at aPath. The target is only remembered here;
    // each accepted client gets its own connection to it later. A socket file left at aPath would
    // make listen fail, so it is removed first.
    bool Listen(const QString &aPath, const QString &aTarget) {
        FTarget = aTarget;
        QLocalServer::removeServer(aPath);
        connect(&FServer, &QLocalServer::newConnection, this, [this] { Accept(); });
        return FServer.listen(aPath);
    }

private:
    // Pairs each waiting client with a fresh connection to the target and copies bytes both ways
    // until either end closes. It needs a running event loop in the test, so a client that goes
    // through the relay must not be waited for with a blocking call.
    void Accept() {
        while (QLocalSocket *in = FServer.nextPendingConnection()) {
            ++Requests;
            // The outgoing socket is a child of the incoming one, so deleting the incoming one
            // when it disconnects frees the pair.
            auto *out = new QLocalSocket(in);
            // Bytes that arrive before the outgoing side is connected stay in the incoming
            // socket's buffer. That is why this runs on connected as well as on readyRead:
            // otherwise a request sent early would never be passed on.
            const auto pass = [in, out] {
                if (out->state() == QLocalSocket::ConnectedState)
                    out->write(in->readAll());
            };
            connect(in, &QLocalSocket::readyRead, out, pass);
            connect(out, &QLocalSocket::connected, out, pass);
            connect(out, &QLocalSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            // The running kelo closed the connection, or there is none to reach.
            const auto close = [in, out] {
                // Takes over what the target wrote just before closing; without it the end of an
                // answer could be lost. The socket is not open when the connection was never made,
                // and then there is nothing to read.
                if (out->isOpen())
                    in->write(out->readAll());
                in->disconnectFromServer();
            };
            connect(out, &QLocalSocket::disconnected, in, close);
            // A connection attempt that fails gives an error and no disconnect, so both signals
            // must end the client's side. With disconnected alone the client would wait for an
            // answer that cannot come.
            connect(out, &QLocalSocket::errorOccurred, in, close);
            connect(in, &QLocalSocket::disconnected, in, [in] { in->deleteLater(); });
            // Comes after all the signals are connected, because a local socket can connect or
            // fail within this very call.
            out->connectToServer(FTarget);
        }
    }

    QLocalServer FServer;
    QString FTarget;
};

// Stands between kelo and the CalDAV server on loopback, counting the HTTP requests that
// pass (each head read to its end, then its body by its length), as the server sees them.
// It runs in a thread of its own: the test waits for its clients without an event loop.
class THttpRelay : public QTcpServer {
public:
    THttpRelay(quint16 aTarget, std::atomic<int> &aRequests)
        : FRequests(aRequests)
        , FTarget(aTarget) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = nextPendingConnection())
                Relay(in);
        });
    }

private:
    void Relay(QTcpSocket *aIn) {
        auto *out = new QTcpSocket(aIn);
        auto pending = std::make_shared<QByteArray>();
        auto head = std::make_shared<QByteArray>();
        auto bodyLeft = std::make_shared<qint64>(0);
        const auto count = [this, head, bodyLeft](const QByteArray &aBytes) {
            for (qsizetype at = 0; at < aBytes.size();) {
                if (*bodyLeft > 0) {
                    const qint64 take = qMin<qint64>(*bodyLeft, aBytes.size() - at);
                    *bodyLeft -= take;
                    at += take;
                    continue;
                }
                *head += aBytes.at(at++);
                if (!head->endsWith("\r\n\r\n"))
                    continue;
                ++FRequests;
                static const QRegularExpression length(
                    QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                    QRegularExpression::CaseInsensitiveOption);
                const QRegularExpressionMatch found = length.match(QString::fromLatin1(*head));
                *bodyLeft = found.hasMatch() ? found.captured(1).toLongLong() : 0;
                head->clear();
            }
        };
        connect(aIn, &QTcpSocket::readyRead, out, [aIn, out, pending, count] {
            const QByteArray bytes = aIn->readAll();
            count(bytes);
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(bytes);
            else
                *pending += bytes;
        });
        connect(out, &QTcpSocket::connected, out,
                [out, pending] { out->write(std::exchange(*pending, {})); });
        connect(out, &QTcpSocket::readyRead, aIn, [aIn, out] { aIn->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, aIn, [aIn] { aIn->disconnectFromHost(); });
        connect(aIn, &QTcpSocket::disconnected, aIn, [aIn] { aIn->deleteLater(); });
        out->connectToHost(QHostAddress::LocalHost, FTarget);
    }

    std::atomic<int> &FRequests;
    quint16 FTarget;
};

class TRelayThread : public QThread {
public:
    explicit TRelayThread(quint16 aTarget)
        : FTarget(aTarget) {}
    ~TRelayThread() override {
        quit();
        wait();
    }
    // The relay's port, once it listens.
    quint16 Start() {
        start();
        FReady.acquire();
        return FPort;
    }
    std::atomic<int> Requests{0};

private:
    void run() override {
        THttpRelay relay(FTarget, Requests);
        FPort = relay.serverPort();
        FReady.release();
        exec();
    }
    quint16 FTarget;
    quint16 FPort = 0;
    QSemaphore FReady;
};

// A CalDAV server that answers each request only after a while, refusing the login: every
// sync run against it lasts that long and fails.
class TSlowRefusal : public QTcpServer {
public:
    // Port 0 lets the system pick a free port; the test reads it back with serverPort() and writes
    // it into the settings.
    explicit TSlowRefusal(int aDelayMs)
        : FDelayMs(aDelayMs) {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        });
    }

private:
    // Does not parse the request: the first bytes start the delay, whatever they hold. readyRead
    // may come several times for one request, and the property makes sure that a connection gets
    // one answer, not one for each piece.
    void Answer(QTcpSocket *aSocket) {
        aSocket->readAll();
        if (aSocket->property("answering").toBool())
            return;
        aSocket->setProperty("answering", true);
        // The socket is the timer's context, so the answer is dropped if the socket is destroyed
        // first. This lets a test end long before a delay of 60000 ms is over.
        QTimer::singleShot(FDelayMs, aSocket, [aSocket] {
            // The empty body and the close make the reply complete at once, so the length of a run
            // comes from the delay. disconnectFromHost still sends what is waiting to be written.
            aSocket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
            aSocket->disconnectFromHost();
        });
    }

    const int FDelayMs;
};

class TestKeloSyncProcess : public QObject {
    Q_OBJECT

    struct TRun {
        // -1 means that the client did not start or did not finish in time, -2 that it crashed or
        // was killed; anything else is its own exit code.
        int code = -1;
        QString out;
        QString err;
    };

    TradicaleFixture FServer;
    TkeloSecretService FSecrets;
    // One process object for all tests, so at most one kelo runs at a time and it must have ended
    // before the next startKelo.
    QProcess FKelo;
    // Fresh for each test and each data row, set in init; setUpSync writes it into the settings.
    QUrl FCollection;

    static QString keloPath() { return KeloTestEnv::binDir() + QStringLiteral("/kelo"); }
    // The tasks the sync state of a device holds (in its task database); -1 without a state.
    static int syncItems(const QString &aDevice) {
        const QString name = QStringLiteral("state-") + aDevice;
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(homeOf(aDevice) + QStringLiteral("/Kelo/tasks.db"));
            if (QFile::exists(db.databaseName()) && db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("select count(*) from kelo_sync_items")) &&
                    query.next())
                    count = query.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return count;
    }

    static QString homeOf(const QString &aDevice) {
        return KeloTestEnv::home() + QStringLiteral("/devices/") + aDevice;
    }
    static QString account() { return TradicaleFixture::User + QStringLiteral("@127.0.0.1"); }

    // Copies the environment as it is at the time of the call, so the bus address set in
    // initTestCase and a TZ set by a test reach the child. Only the settings folder differs
    // between devices; the runtime folder stays the same, which is how the client of one device
    // reaches the kelo of another.
    static QProcessEnvironment envOf(const QString &aDevice, bool aWithSecrets = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeOf(aDevice));
        // Without the address the process is not pointed at the bus with the keyring, so a sync
        // that still succeeds must have got the password elsewhere.
        if (!aWithSecrets)
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // Runs one kelo command to its end and collects the exit code and both outputs. It blocks the
    // test's event loop meanwhile, so servers that live in the test process, such as TSlowRefusal
    // and TChannelRelay, cannot answer a client started this way.
    static TRun run(const QString &aDevice, const QStringList &aArgs, bool aWithSecrets = true,
                    const QString &aFolder = QString()) {
        QProcess client;
        client.setProcessEnvironment(envOf(aDevice, aWithSecrets));
        if (!aFolder.isEmpty())
            client.setWorkingDirectory(aFolder);
        client.start(keloPath(), aArgs);
        TRun result;
        // On a timeout the code stays -1 and both texts stay empty; the client is killed when its
        // QProcess goes out of scope.
        if (!client.waitForFinished(120000))
            return result;
        // A crash gets a code of its own, as exitCode() means nothing after one.
        result.code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -2;
        result.out = QString::fromUtf8(client.readAllStandardOutput());
        result.err = QString::fromUtf8(client.readAllStandardError());
        return result;
    }

    // Asks kelo itself, so with a kelo running the answer is that kelo's tasks, whatever the
    // device. The list is sorted to make comparisons independent of kelo's order. Output that is
    // not JSON gives an empty list.
    static QStringList summaries(const QString &aDevice) {
        const TRun listed = run(aDevice, {"list", "--json"});
        QStringList result;
        for (const QJsonValue &task : QJsonDocument::fromJson(listed.out.toUtf8()).array())
            result << task.toObject().value(QStringLiteral("summary")).toString();
        result.sort();
        return result;
    }

    void setUpSync(const QString &aDevice, const QUrl &aUrl = QUrl()) {
        QDir().mkpath(homeOf(aDevice) + QStringLiteral("/Kelo"));
        KeloTestEnv::writeBytes(
            homeOf(aDevice) + QStringLiteral("/Kelo/config.ini"),
            QStringLiteral("[main]\ntheme=Turquoise Gray\n[caldav]\nurl=%1\n"
                           "user=%2\ninterval=15\n")
                .arg((aUrl.isEmpty() ? FCollection : aUrl).toString(), TradicaleFixture::User)
                .toUtf8());
    }

    // Stores the password in the Secret Service, as the settings dialog does.
    static bool storePassword(const QString &aPassword) {
        return TkeloSecretService::StorePassword(account(), aPassword);
    }

    // Starts the program without arguments on the device's settings and returns when it answers
    // requests, not merely when the process exists.
    void startKelo(const QString &aDevice) {
        QProcessEnvironment env = envOf(aDevice);
        // Lets the program run where there is no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        FKelo.setProcessEnvironment(env);
        FKelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FKelo.start(keloPath(), QStringList());
        QVERIFY(FKelo.waitForStarted());
        TnuvServices client(QStringLiteral("tst_kelo_sync_process"), QStringLiteral("1.0.0.0"));
        // A client started before the channel is up would find no running kelo and work alone on
        // its own database, so the version is asked for until an answer comes.
        QTRY_VERIFY_WITH_TIMEOUT(
            !client.sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty(), 20000);
    }

    // Asks for an orderly end and kills only after 20 seconds without one. Once it returns, the
    // process is gone, and its database can be read and FKelo started again. It does nothing when
    // no kelo runs, so cleanup may call it after a test that has already stopped its own.
    void stopKelo() {
        if (FKelo.state() == QProcess::NotRunning)
            return;
        TnuvServices client(QStringLiteral("tst_kelo_sync_process"), QStringLiteral("1.0.0.0"));
        client.sendApplicationTerminate(QStringLiteral("nuv_kelo"));
        if (!FKelo.waitForFinished(20000)) {
            FKelo.kill();
            FKelo.waitForFinished();
        }
    }

private slots:
    void initTestCase() {
        // A session bus of our own, and the Secret Service on it with an unlocked keyring
        // in the test's home.
        QVERIFY(FSecrets.Start());
        QTRY_VERIFY_WITH_TIMEOUT(storePassword(TradicaleFixture::Password), 20000);
        QVERIFY(FServer.Start());
    }

    // Gives every test and data row empty devices and a new collection, so no task or sync state
    // carries over. The password is stored again because one test leaves a wrong one behind.
    void init() {
        QDir(KeloTestEnv::home() + QStringLiteral("/devices")).removeRecursively();
        // Static, so the names go on as p1, p2, p3 over all tests; the server itself runs through
        // the whole test case.
        static int collections = 0;
        FCollection = FServer.NewCollection(QStringLiteral("p%1").arg(++collections));
        QVERIFY(FCollection.isValid());
        QVERIFY(storePassword(TradicaleFixture::Password));
    }

    // Runs after a failed check too, when the test returned before its own stopKelo; otherwise
    // that kelo would answer the next test's clients.
    void cleanup() { stopKelo(); }

    void cleanupTestCase() {
        FServer.Stop();
        FSecrets.Stop();
    }

    void exportImport_roundTrip_importTwiceAddsNothing_data() {
        QTest::addColumn<bool>("withKelo");
        QTest::newRow("no kelo running") << false;
        QTest::newRow("kelo running") << true;
    }

    void exportImport_roundTrip_importTwiceAddsNothing() {
        QFETCH(bool, withKelo);
        QCOMPARE(run("a", {"add", "Water plants"}).code, 0);
        QCOMPARE(run("a", {"add", "Pay rent", "--due", "2026-12-24 18:00"}).code, 0);
        const QString folder = KeloTestEnv::home() + QStringLiteral("/devices/files");
        QDir().mkpath(folder);
        // A name relative to the client's folder, whoever writes the file.
        const TRun exported = run("a", {"export", "tasks.ics"}, true, folder);
        QCOMPARE(exported.code, 0);
        // The message names the full path although the client was given a bare name: the name is
        // resolved against the client's working folder.
        QCOMPARE(exported.out, QStringLiteral("Exported 2 tasks to %1/tasks.ics\n").arg(folder));
        QVERIFY(KeloTestEnv::readBytes(folder + "/tasks.ics").contains("SUMMARY:Pay rent"));

        // Device b imports, alone or through its running kelo; its client then works in a
        // settings folder of its own, which a wrong path would fill instead.
        const QString client = withKelo ? QStringLiteral("b-client") : QStringLiteral("b");
        if (withKelo)
            startKelo("b");
        const TRun first = run(client, {"import", "tasks.ics"}, true, folder);
        QVERIFY2(first.code == 0, qPrintable(first.err));
        QCOMPARE(first.out, QStringLiteral("Imported: 2 added, 0 updated, 0 unchanged\n"));
        // The same file again, this time by its absolute path: both tasks are recognised, so 2
        // come out unchanged and none is added.
        const TRun again = run(client, {"import", folder + "/tasks.ics"});
        QCOMPARE(again.out, QStringLiteral("Imported: 0 added, 0 updated, 2 unchanged\n"));
        const TRun back = run(client, {"export", "back.ics"}, true, folder);
        QCOMPARE(back.out, QStringLiteral("Exported 2 tasks to %1/back.ics\n").arg(folder));
        QVERIFY(KeloTestEnv::readBytes(folder + "/back.ics").contains("SUMMARY:Water plants"));
        stopKelo();
        // The kelo is stopped by now, so this reads what was really written to b's database, in
        // both data rows.
        QCOMPARE(summaries("b"), QStringList({"Pay rent", "Water plants"}));
        // With a kelo running, the client's own folder must have stayed without a database, which
        // shows that the work was done on b's side.
        QVERIFY(!QFile::exists(homeOf("b-client") + "/Kelo/tasks.db"));
        const TRun listed = run("b", {"list", "--json"});
        QVERIFY2(listed.out.contains("\"due\":\"2026-12-24 18:00:00\""), qPrintable(listed.out));

        const TRun missing = run("b", {"import", folder + "/none.ics"});
        QCOMPARE(missing.code, 1);
        QVERIFY2(missing.err.startsWith("kelo: Cannot read"), qPrintable(missing.err));
        // Exit code 2 stands for a command line that kelo does not accept, here a missing file
        // name; 1 is for a command that was understood but failed, like the unreadable file above.
        QCOMPARE(run("b", {"import"}).code, 2);
    }

    void sync_aloneAndThroughTheRunningKelo() {
        const QRegularExpression synced(QStringLiteral("^synced \\d\\d:\\d\\d\n$"));
        setUpSync("a");
        setUpSync("b");
        QCOMPARE(run("a", {"add", "From A"}).code, 0);
        const TRun alone = run("a", {"sync"});
        QCOMPARE(alone.code, 0);
        QVERIFY2(synced.match(alone.out).hasMatch(), qPrintable(alone.out + alone.err));
        QVERIFY(syncItems("a") > 0);
        QVERIFY(!QFile::exists(homeOf("a") + "/Kelo/sync.db")); // in tasks.db itself

        QCOMPARE(run("a", {"add", "Then from A"}).code, 0);
        const TRun second = run("a", {"sync"});
        QVERIFY2(second.code == 0, qPrintable(second.err));

        // From here on every client talks to b's running kelo.
        startKelo("b");
        // The client has neither settings nor the secret store: only the running kelo can
        // have synced.
        const TRun through = run("b-client", {"sync"}, false);
        QCOMPARE(through.code, 0);
        QVERIFY2(synced.match(through.out).hasMatch(), qPrintable(through.out + through.err));
        QCOMPARE(summaries("b-client"), QStringList({"From A", "Then from A"}));
        stopKelo();

        // Wrong password: the running kelo answers the failure, exit code 1.
        QVERIFY(storePassword(QStringLiteral("wrong")));
        startKelo("b");
        const TRun refused = run("b-client", {"sync"}, false);
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.out, QString());
        QCOMPARE(refused.err, QStringLiteral("kelo: sync failed: Login refused: wrong user name or "
                                             "password\n"));
        stopKelo();
        const TRun refusedAlone = run("a", {"sync"});
        QCOMPARE(refusedAlone.code, 1);
        QVERIFY(refusedAlone.err.contains("Login refused"));
    }

    // A sync that finds nothing changed is one request as the server counts them: alone
    // (a process of its own, which has learnt nothing of the server's login) and through
    // the running kelo, run after run.
    void sync_noChange_oneRequest_aloneAndThroughTheRunningKelo() {
        TRelayThread relay(FServer.Port());
        QUrl url = FCollection;
        url.setPort(relay.Start());
        setUpSync("a", url);
        QCOMPARE(run("a", {"add", "Counted"}).code, 0);
        for (int i = 0; i < 2; ++i) { // the second takes the collection's state after the upload
            const TRun settle = run("a", {"sync"});
            QVERIFY2(settle.code == 0, qPrintable(settle.err));
        }
        int before = relay.Requests;
        const TRun alone = run("a", {"sync"});
        QVERIFY2(alone.code == 0, qPrintable(alone.err));
        QCOMPARE(relay.Requests - before, 1);

        startKelo("a");
        QCOMPARE(run("a-client", {"sync"}, false).code, 0); // after the start's own run
        for (int i = 0; i < 2; ++i) {
            before = relay.Requests;
            const TRun through = run("a-client", {"sync"}, false);
            QVERIFY2(through.code == 0, qPrintable(through.err));
            QCOMPARE(relay.Requests - before, 1);
        }
    }

    // kelo done on a weekly task due Monday 4 January 2027, 17:00 in Berlin, that came from
    // another client with an overridden instance: after a sync the server's copy still has
    // its rule and every other property, is not completed, and is due a week later at
    // 17:00 Berlin; kelo lists it there.
    void doneOnAWeeklyTask_theServerKeepsTheSeries() {
        // A null value means TZ was not set, an empty one that it was set to nothing; the guard
        // below restores these differently.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // A failing check returns from the test at once, so the zone is restored by a guard and
        // not by a last statement; otherwise later tests would run in Berlin time.
        const auto restore = qScopeGuard([&zone] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
        });
        setUpSync("a");
        const QString file = KeloTestEnv::home() + QStringLiteral("/weekly.ics");
        KeloTestEnv::writeBytes(
            file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n"
                  "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\n"
                  "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
                  "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\n"
                  "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
                  "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\n"
                  "TZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
                  "BEGIN:VTODO\r\nUID:weekly-bins@peer\r\nDTSTAMP:20261201T080000Z\r\n"
                  "SUMMARY:Bins\r\nDUE;TZID=Europe/Berlin:20270104T170000\r\nRRULE:FREQ=WEEKLY\r\n"
                  "PRIORITY:1\r\nX-PEER-NOTE:keep me\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"
                  "BEGIN:VTODO\r\nUID:weekly-bins@peer\r\nDTSTAMP:20261201T080000Z\r\n"
                  "SUMMARY:Bins (holiday)\r\nRECURRENCE-ID;TZID=Europe/Berlin:20270118T170000\r\n"
                  "DUE;TZID=Europe/Berlin:20270119T090000\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
        QCOMPARE(run("a", {"import", file}).code, 0);
        QCOMPARE(run("a", {"sync"}).code, 0);
        // Runs a new list on each call, so it shows the state at that moment. The name must match
        // exactly, which leaves out the instance called "Bins (holiday)". If the task is missing
        // the object is empty and the comparisons below fail.
        const auto bins = [] {
            for (const QJsonValue &task :
                 QJsonDocument::fromJson(run("a", {"list", "--json"}).out.toUtf8()).array())
                if (task.toObject().value("summary").toString() == QLatin1String("Bins"))
                    return task.toObject();
            return QJsonObject();
        };
        QCOMPARE(bins().value("repeat").toString(), QStringLiteral("FREQ=WEEKLY"));
        const TRun done = run("a", {"done", bins().value("id").toString()});
        QVERIFY2(done.code == 0, qPrintable(done.err));
        const TRun synced = run("a", {"sync"});
        QVERIFY2(synced.code == 0, qPrintable(synced.err));

        // The first Monday 17:00 after both the due and now: 11 January while that is ahead.
        const QTimeZone berlin("Europe/Berlin");
        QDateTime next(QDate(2027, 1, 11), QTime(17, 0), berlin);
        // Run on 20 January 2027, this goes from the 11th to the 18th and on to the 25th. Adding
        // days in the Berlin zone keeps 17:00 on the clock when summer time begins or ends, which
        // adding seconds would not.
        while (next <= QDateTime::currentDateTime())
            next = next.addDays(7);
        int code = -1;
        // Fetches the stored copy with a separate client, so the check does not rest on how kelo
        // reads its own data.
        const QByteArray shown = TradicaleFixture::RunPython(
            QStringLiteral("caldav_client.py"),
            {FCollection.toString(), TradicaleFixture::User, TradicaleFixture::Password,
             QStringLiteral("--show"), QStringLiteral("weekly-bins@peer")},
            &code);
        QCOMPARE(code, 0);
        QString text = QString::fromUtf8(shown);
        // iCalendar folds long lines by a line break and a leading space. They are joined here,
        // for both kinds of line ending, because the checks below look for whole lines.
        text.replace(QLatin1String("\r\n "), QString()).replace(QLatin1String("\r\n"), "\n");
        text.replace(QLatin1String("\n "), QString());
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : QStringList{
                 QStringLiteral("DUE;TZID=Europe/Berlin:") +
                     next.toString(QStringLiteral("yyyyMMdd'T'HHmmss")),
                 QStringLiteral("RRULE:FREQ=WEEKLY"), QStringLiteral("PRIORITY:1"),
                 QStringLiteral("X-PEER-NOTE:keep me"), QStringLiteral("STATUS:NEEDS-ACTION"),
                 QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20270118T170000"),
                 QStringLiteral("SUMMARY:Bins (holiday)")})
            QVERIFY2(lines.contains(line), qPrintable(line + "\n" + lines.join('\n')));
        // Searches the whole text, so it catches the COMPLETED property as well as
        // STATUS:COMPLETED, in the series and in its overridden instance.
        QVERIFY2(!text.contains(QLatin1String("COMPLETED")), qPrintable(text));
        // kelo prints the due time without a zone; it can be compared with Berlin time because TZ
        // was set for the clients too.
        QCOMPARE(bins().value("due").toString(),
                 next.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(bins().value("finished").toBool(), false);
    }

    // kelo sync through the running kelo hears the outcome when the run ends, without
    // asking again and again meanwhile: the running kelo is asked twice (the sync, then its
    // outcome), however long the run takes. A kelo that ends meanwhile ends the wait.
    void sync_throughTheRunningKelo_answeredWhenTheRunEnds_data() {
        QTest::addColumn<bool>("keloEnds");
        QTest::addColumn<QString>("error");
        QTest::newRow("the run ends")
            << false << "kelo: sync failed: Login refused: wrong user name or password\n";
        QTest::newRow("kelo ends meanwhile")
            << true << "kelo: the running Kelo ended before the sync finished\n";
    }

    void sync_throughTheRunningKelo_answeredWhenTheRunEnds() {
        QFETCH(bool, keloEnds);
        QFETCH(QString, error);
        // With 1500 ms the run lasts long enough for repeated asking to show up as extra requests.
        // With 60000 ms the run is still going when kelo is told to end.
        TSlowRefusal server(keloEnds ? 60000 : 1500);
        QVERIFY(server.isListening());
        QDir().mkpath(homeOf("w") + QStringLiteral("/Kelo"));
        KeloTestEnv::writeBytes(homeOf("w") + QStringLiteral("/Kelo/config.ini"),
                                QStringLiteral("[caldav]\nurl=http://127.0.0.1:%1/dav/tasks/\n"
                                               "user=%2\ninterval=15\n")
                                    .arg(server.serverPort())
                                    .arg(TradicaleFixture::User)
                                    .toUtf8());
        startKelo("w");
        // The client reaches the running kelo only through the relay.
        const QString runtime = KeloTestEnv::home() + QStringLiteral("/relay-runtime");
        QVERIFY(QDir().mkpath(runtime + QStringLiteral("/kelo")));
        TChannelRelay relay;
        // The relay listens where a client with the changed runtime folder looks for kelo, and
        // passes on to the real endpoint of this user. startKelo and stopKelo use the test's own
        // environment and go there directly, so their requests are not counted.
        QVERIFY(relay.Listen(runtime + QStringLiteral("/kelo/nuv_kelo"),
                             ChannelEndpointPath(QStringLiteral("nuv_kelo"), uint(::getuid()))));
        // Started by hand and not through run(): the relay and the slow server need the test's
        // event loop while the client waits.
        QProcess client;
        QProcessEnvironment env = envOf("w-client", false);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        client.setProcessEnvironment(env);
        client.start(keloPath(), {"sync"});
        QVERIFY(client.waitForStarted());
        if (keloEnds) {
            // The client waits for the outcome (its second request) when kelo ends.
            QTRY_COMPARE_WITH_TIMEOUT(relay.Requests, 2, 20000);
            // A client that gave up right after its second request would have ended by now, so
            // finding it still running means that it really waits.
            QTest::qWait(300);
            QCOMPARE(client.state(), QProcess::Running);
            stopKelo();
            // The end was orderly although a sync was under way: kelo was not killed by stopKelo
            // after its time limit.
            QCOMPARE(FKelo.exitCode(), 0);
        }
        // Waits with the event loop running, so the relay can pass the answer, or the closed
        // connection, on to the client.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 60000);
        QCOMPARE(client.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(client.readAllStandardError()), error);
        // Checked again at the end, as further requests could have come at any time during the
        // run.
        if (!keloEnds)
            QCOMPARE(relay.Requests, 2);
    }

    // kelo import and kelo sync killed at varied moments: run again to the end, every task is
    // there once, here and on the server.
    void killedImportAndSync_runAgain_noTaskDoubledOrLost() {
        setUpSync("k");
        setUpSync("k2");
        constexpr int Count = 300;
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
        for (int i = 0; i < Count; ++i)
            text += "BEGIN:VTODO\r\nUID:kill-" + QByteArray::number(i) +
                    "@example.org\r\nDTSTAMP:20260310T080000Z\r\nSUMMARY:Imported " +
                    QByteArray::number(i) + "\r\nEND:VTODO\r\n";
        text += "END:VCALENDAR\r\n";
        const QString file = KeloTestEnv::home() + QStringLiteral("/devices/kill.ics");
        KeloTestEnv::writeBytes(file, text);
        QCOMPARE(run("k", {"add", "Mine"}).code, 0);

        // Answers whether the run was killed before it ended.
        const auto killAfter = [&](const QStringList &aArgs, int aMSecs) {
            QProcess client;
            client.setProcessEnvironment(envOf("k"));
            client.start(keloPath(), aArgs);
            if (!client.waitForStarted() || client.waitForFinished(aMSecs))
                return false;
            client.kill(); // SIGKILL: no clean-up of any kind
            client.waitForFinished();
            return true;
        };
        // Kills at random moments, on a machine kept busy: the moments a fixed list of delays
        // never hits are where a run doubled tasks once in a while. The seed is printed, so
        // that a failure can be run again as it was.
        const quint32 seed = qEnvironmentVariableIsSet("KELO_KILL_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("KELO_KILL_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("kill loop seed %u (KELO_KILL_SEED)", seed);
        QRandomGenerator random(seed);
        std::atomic<bool> busy{true};
        std::vector<std::thread> load;
        for (int i = 0; i < 2; ++i)
            load.emplace_back([&busy] {
                volatile quint64 spin = 0;
                while (busy.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        const auto stopLoad = qScopeGuard([&] {
            busy = false;
            for (std::thread &thread : load)
                thread.join();
        });
        int importsKilled = 0;
        int syncsKilled = 0;
        // Each kind's delays reach a little past how long a whole run of it took last.
        int importTook = 300;
        int syncTook = 1000;
        for (int round = 0; importsKilled + syncsKilled < 100 && round < 1000; ++round) {
            const bool import = random.bounded(2) == 0;
            int &took = import ? importTook : syncTook;
            const int delay = int(random.bounded(5, std::max(10, took * 6 / 5)));
            QElapsedTimer clock;
            clock.start();
            if (killAfter(import ? QStringList{"import", file} : QStringList{"sync"}, delay))
                ++(import ? importsKilled : syncsKilled);
            else
                took = int(clock.elapsed());
        }
        // The loop is worth something only when it cut runs short.
        QVERIFY(importsKilled > 0);
        QVERIFY(syncsKilled > 0);
        QVERIFY2(importsKilled + syncsKilled >= 100,
                 qPrintable(QStringLiteral("%1 kills").arg(importsKilled + syncsKilled)));
        const TRun imported = run("k", {"import", file});
        QVERIFY2(imported.code == 0, qPrintable(imported.err));
        for (int i = 0; i < 2; ++i) {
            const TRun synced = run("k", {"sync"});
            QVERIFY2(synced.code == 0 && synced.out.startsWith("synced"),
                     qPrintable(synced.out + synced.err));
        }
        const QString db = homeOf("k") + QStringLiteral("/Kelo/tasks.db");
        const QList<QVariantList> expected{{Count + 1, Count + 1}};
        QCOMPARE(KeloTestEnv::readRows(db, "select count(*), count(distinct summary) from tasks"),
                 expected);
        // The server holds each once: a device that had nothing gets them all, once.
        const TRun other = run("k2", {"sync"});
        QVERIFY2(other.code == 0, qPrintable(other.err));
        QCOMPARE(KeloTestEnv::readRows(homeOf("k2") + QStringLiteral("/Kelo/tasks.db"),
                                       "select count(*), count(distinct summary) from tasks"),
                 expected);
    }

    // The rules and the sync state of an earlier release, once moved into the task database,
    // are no longer read from their files: deleting them, or the copies their move left, or
    // a copy put back, changes nothing. A tick of the weekly series and a sync then send it
    // on with its rule: no conflict, and one series on the server and on another device.
    void previousReleaseFiles_deletedAfterTheMove_changeNothing() {
        setUpSync("r");
        const QString folder = homeOf("r") + QStringLiteral("/Kelo");
        const QString data =
            KeloTestEnv::sourceDir() + QStringLiteral("/tests/data/previous-release/");
        for (const char *name : {"tasks.db", "repeats.db", "sync.db"})
            QVERIFY(QFile::copy(data + QLatin1String(name),
                                folder + QLatin1Char('/') + QLatin1String(name)));
        TRun synced = run("r", {"sync"}); // both moved: the rules at the open, the state now
        QVERIFY2(synced.code == 0 && synced.out.startsWith("synced"),
                 qPrintable(synced.out + synced.err));
        const QString listed = run("r", {"list", "--json"}).out;
        QVERIFY2(listed.contains("\"repeat\":\"FREQ=WEEKLY;BYDAY=MO\""), qPrintable(listed));
        for (const char *name : {"repeats.db", "sync.db"}) {
            QVERIFY2(!QFile::exists(folder + QLatin1Char('/') + QLatin1String(name)), name);
            QVERIFY(QFile::remove(folder + QLatin1Char('/') + QLatin1String(name) + ".moved"));
        }
        QCOMPARE(run("r", {"list", "--json"}).out, listed);
        // A backup's copy put back is moved no more.
        QVERIFY(QFile::copy(data + "sync.db", folder + "/sync.db"));
        QCOMPARE(run("r", {"list", "--json"}).out, listed);

        const QString bins = QStringLiteral("PGnxyeDaoEszYjvt");
        QCOMPARE(run("r", {"done", bins}).code, 0);
        synced = run("r", {"sync"});
        QVERIFY2(synced.code == 0 && synced.out.startsWith("synced") &&
                     !synced.out.contains("conflict"),
                 qPrintable(synced.out + synced.err));
        QVERIFY(!QFile::exists(folder + "/sync.db"));
        const QString ticked = run("r", {"list", "--json"}).out;
        QVERIFY2(ticked.contains("\"repeat\":\"FREQ=WEEKLY;BYDAY=MO\""), qPrintable(ticked));
        setUpSync("r2");
        QCOMPARE(run("r2", {"sync"}).code, 0);
        const QJsonArray there =
            QJsonDocument::fromJson(run("r2", {"list", "--json"}).out.toUtf8()).array();
        QCOMPARE(there.size(), 3);
        int series = 0;
        for (const QJsonValue &task : there)
            if (task.toObject().value("summary").toString() == QLatin1String("Take out the bins")) {
                ++series;
                QCOMPARE(task.toObject().value("repeat").toString(),
                         QStringLiteral("FREQ=WEEKLY;BYDAY=MO"));
                QVERIFY2(ticked.contains(task.toObject().value("due").toString()),
                         qPrintable(ticked));
            }
        QCOMPARE(series, 1);
    }

    // Every task synced here gone from the server: kelo sync keeps them and says so (exit 1),
    // alone and through the running kelo, until --accept-server-deletes.
    void serverEmptied_keptUntilAccepted() {
        setUpSync("e");
        const TRun added = run("e", {"add", "Keep me"});
        QCOMPARE(added.code, 0);
        QCOMPARE(run("e", {"sync"}).code, 0);
        TtasksCalDav client;
        client.SetCollection(FCollection);
        client.SetCredentials(TradicaleFixture::User, TradicaleFixture::Password);
        int status = 0;
        // Deletes on the server behind kelo's back. kelo add printed the new task's id, and the
        // task is stored on the server under that id with .ics added.
        client.Delete(client.HrefFor(added.out.trimmed() + QStringLiteral(".ics")), QByteArray(),
                      [&](const TtasksDavReply &aReply) { status = aReply.Status; });
        // Status 0 means that no answer has come yet; the event loop has to run for the reply to
        // arrive.
        QTRY_VERIFY_WITH_TIMEOUT(status != 0, 20000);
        QCOMPARE(status / 100, 2);

        const QString db = homeOf("e") + QStringLiteral("/Kelo/tasks.db");
        const QString kept =
            QStringLiteral("kelo: the server's task list came back empty; Kelo kept its 1 task\n");
        const TRun alone = run("e", {"sync"});
        QCOMPARE(alone.code, 1);
        QCOMPARE(alone.err, kept);
        // The refusal left the local task in place, not only the message.
        QCOMPARE(KeloTestEnv::readRows(db, "select count(*) from tasks"), QList<QVariantList>{{1}});
        startKelo("e");
        // Refusing once does not count as accepting: the next plain sync, now through the running
        // kelo, is refused in the same way.
        const TRun through = run("e", {"sync"});
        QCOMPARE(through.code, 1);
        QCOMPARE(through.err, kept);
        const TRun accepted = run("e", {"sync", "--accept-server-deletes"});
        QVERIFY2(accepted.code == 0 && accepted.out.startsWith("synced"),
                 qPrintable(accepted.out + accepted.err));
        // Stopped first, so the count below is read from a database that no process is working on.
        stopKelo();
        QCOMPARE(KeloTestEnv::readRows(db, "select count(*) from tasks"), QList<QVariantList>{{0}});
        // The option belongs to sync; given with add it makes the command line invalid, so the
        // code is 2.
        QCOMPARE(run("e", {"add", "x", "--accept-server-deletes"}).code, 2);
    }

    // Another client deletes five tasks and edits three; device a syncs them in, then puts
    // them back with "kelo sync --undo-last" (alone, and through its running kelo), the next
    // sync sends them, and device b, which synced before the peer, sees them back.
    void undoLastSync_aSecondDeviceSeesThemBack_data() {
        QTest::addColumn<bool>("withKelo");
        QTest::newRow("alone") << false;
        QTest::newRow("through the running kelo") << true;
    }
    void undoLastSync_aSecondDeviceSeesThemBack() {
        QFETCH(bool, withKelo);
        setUpSync("a");
        setUpSync("b");
        QStringList all;
        for (int i = 1; i <= 10; ++i) {
            all << QStringLiteral("Task %1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(run("a", {"add", all.last()}).code, 0);
        }
        QCOMPARE(run("a", {"sync"}).code, 0);
        QCOMPARE(run("b", {"sync"}).code, 0);
        QCOMPARE(summaries("b"), all);

        QStringList peer{FCollection.toString(), TradicaleFixture::User, TradicaleFixture::Password};
        for (int i = 0; i < 5; ++i)
            peer << QStringLiteral("delete=") + all.at(i);
        for (int i = 5; i < 8; ++i)
            peer << QStringLiteral("edit=%1=%1 by the peer").arg(all.at(i));
        int code = -1;
        TradicaleFixture::RunPython(QStringLiteral("caldav_peer.py"), peer, &code);
        QCOMPARE(code, 0);
        const TRun synced = run("a", {"sync"});
        QVERIFY2(synced.code == 0, qPrintable(synced.err));
        QCOMPARE(summaries("a").size(), 5);

        // The history names the server each of those changes came from.
        const QJsonArray history =
            QJsonDocument::fromJson(run("a", {"history", "--json"}).out.toUtf8()).array();
        QStringList fromServer;
        for (const QJsonValue &value : history) {
            const QJsonObject entry = value.toObject();
            if (entry.value("by").toString() == QLatin1String("sync")) {
                QCOMPARE(entry.value("server").toString(), FCollection.toString());
                fromServer << entry.value("change").toString();
            }
        }
        fromServer.sort();
        QCOMPARE(fromServer, QStringList({"delete", "delete", "delete", "delete", "delete", "edit",
                                          "edit", "edit"}));

        // Put back, by a client that has neither settings nor secrets when kelo runs.
        const QString client = withKelo ? QStringLiteral("a-client") : QStringLiteral("a");
        if (withKelo)
            startKelo("a");
        const TRun undone = run(client, {"sync", "--undo-last"}, !withKelo);
        QVERIFY2(undone.code == 0, qPrintable(undone.err));
        QCOMPARE(undone.out,
                 QStringLiteral("put back 3 tasks the last sync changed and 5 it deleted\n"));
        QCOMPARE(summaries(client), all);
        const TRun sent = run(client, {"sync"}, !withKelo);
        QVERIFY2(sent.code == 0, qPrintable(sent.err));
        stopKelo();

        QCOMPARE(run("b", {"sync"}).code, 0);
        QCOMPARE(summaries("b"), all);
        const QByteArray listed = TradicaleFixture::RunPython(QStringLiteral("caldav_peer.py"),
                                                              peer.mid(0, 3), &code);
        QCOMPARE(QString::fromUtf8(listed).trimmed().split('\n'), all);
    }

    // Alone, the client works on the database the settings name, as the program does.
    void alone_theClientUsesTheDatabaseOfTheSettings() {
        // The test does not create this folder: kelo has to make it along with the database.
        const QString other = KeloTestEnv::home() + QStringLiteral("/devices/elsewhere/my.db");
        QDir().mkpath(homeOf("d") + QStringLiteral("/Kelo"));
        KeloTestEnv::writeBytes(homeOf("d") + QStringLiteral("/Kelo/config.ini"),
                                QStringLiteral("[main]\ndb_file=%1\n").arg(other).toUtf8());
        QCOMPARE(run("d", {"add", "Into my.db"}).code, 0);
        QVERIFY(QFile::exists(other));
        QVERIFY(!QFile::exists(homeOf("d") + QStringLiteral("/Kelo/tasks.db")));
        QCOMPARE(summaries("d"), QStringList({"Into my.db"}));
        const QString file = KeloTestEnv::home() + QStringLiteral("/devices/d.ics");
        QCOMPARE(run("d", {"export", file}).code, 0);
        QVERIFY(KeloTestEnv::readBytes(file).contains("SUMMARY:Into my.db"));
    }

    // libical and QtKeychain live in a module beside the program: a start loads neither,
    // the first export does.
    void syncModule_loadedOnFirstUse() {
        QCOMPARE(run("m", {"add", "Water plants"}).code, 0);
        startKelo("m");
        // On Linux this lists every file mapped into the process, shared libraries included, so it
        // shows what has really been loaded.
        const QString maps = QStringLiteral("/proc/%1/maps").arg(FKelo.processId());
        // The channel already answers, but start-up may still be going on; the pause lets a
        // library loaded late in the start show up.
        QTest::qWait(500);
        const QByteArray atStart = KeloTestEnv::readBytes(maps);
        // An unreadable map would be empty, and every "not loaded" check below would then pass
        // without having looked at anything.
        QVERIFY(!atStart.isEmpty());
        for (const char *library : {"kelo-sync.so", "libical", "qt6keychain"})
            QVERIFY2(!atStart.contains(library), library);
        const QString file = KeloTestEnv::home() + QStringLiteral("/devices/m.ics");
        // The client hands the export to the running kelo, so the module is loaded into the
        // process whose map is read.
        QCOMPARE(run("m", {"export", file}).code, 0);
        QVERIFY(KeloTestEnv::readBytes(file).contains("SUMMARY:Water plants"));
        const QByteArray after = KeloTestEnv::readBytes(maps);
        for (const char *library : {"kelo-sync.so", "libical"})
            QVERIFY2(after.contains(library), library);
    }

    // A program without its module says so for each thing that needs it, and writes nothing.
    void syncModule_missing_eachUseSaysWhy() {
        const QString folder = KeloTestEnv::home() + QStringLiteral("/devices/alone");
        QDir().mkpath(folder);
        const QString lone = folder + QStringLiteral("/kelo");
        QVERIFY(QFile::copy(keloPath(), lone));
        const auto runLone = [&](const QStringList &aArgs) {
            QProcess client;
            client.setProcessEnvironment(envOf("n"));
            client.start(lone, aArgs);
            TRun result;
            if (client.waitForFinished(60000))
                result.code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -2;
            result.err = QString::fromUtf8(client.readAllStandardError());
            return result;
        };
        const QString why = QStringLiteral("The sync module cannot be loaded: ");
        QCOMPARE(runLone({"add", "Water plants"}).code, 0);
        const QString file = folder + QStringLiteral("/n.ics");
        const TRun exported = runLone({"export", file});
        QCOMPARE(exported.code, 1);
        QVERIFY2(exported.err.contains(why + folder + QStringLiteral("/kelo-sync.so")),
                 qPrintable(exported.err));
        QVERIFY(!QFile::exists(file));
        setUpSync("n");
        const TRun synced = runLone({"sync"});
        QCOMPARE(synced.code, 1);
        QVERIFY2(synced.err.startsWith(QStringLiteral("kelo: sync failed: ")) &&
                     synced.err.contains(why),
                 qPrintable(synced.err));
        QVERIFY(syncItems("n") <= 0);
        KeloTestEnv::writeBytes(file, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
        const TRun imported = runLone({"import", file});
        QCOMPARE(imported.code, 1);
        QVERIFY2(imported.err.contains(why), qPrintable(imported.err));
    }

    void sync_notSetUp_saysSo() {
        const TRun alone = run("c", {"sync"});
        QCOMPARE(alone.code, 1);
        QVERIFY2(alone.err.contains("sync is not set up"), qPrintable(alone.err));
        QVERIFY(syncItems("c") <= 0);
        startKelo("c");
        const TRun through = run("c", {"sync"});
        QCOMPARE(through.code, 1);
        QVERIFY2(through.err.contains("sync is not set up"), qPrintable(through.err));
        QVERIFY(syncItems("c") <= 0);
        QCOMPARE(run("c", {"sync", "now"}).code, 2);
    }
};

KELO_CORE_TEST_MAIN(TestKeloSyncProcess)
#include "tst_kelo_sync_process.moc"
