// The CalDAV transport against servers that misbehave (a QTcpServer on 127.0.0.1 that
// drips, never ends, answers for something that is no task list, or at its root answers
// anything but a multistatus) and against two real servers, Radicale and Xandikos, for
// finding the account's task lists.

#include "tasks_memory_local.h"
#include "kelo_test_env.h"
#include "radicale_fixture.h"
#include "tasks_caldav.h"
#include "tasks_sync.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// This machine's tasks, in memory.


// A server on 127.0.0.1 that answers every request the way its mode says, and keeps the
// request lines and how many bytes it sent.
class THostileServer : public QObject {
public:
    // The first four modes test the client's limits with answers that are slow, endless or huge;
    // PlainCollection and the modes after it send short, complete answers that lead to no task
    // list or to one found elsewhere.
    enum class TMode {
        Drip,
        EndlessListing,
        EndlessText,
        HugeListing,
        PlainCollection,
        // A server whose root refuses PROPFIND (405), answers it with a web page (200), or
        // whose well-known address fails (500); its task lists are found through the
        // well-known address or the root, the principal and the calendar home.
        RootRefuses,
        RootPage,
        WellKnownFails,
        // As RootPage, with more task lists than a line of 200 characters names.
        ManyLists
    };

    // Port 0 lets the system choose the port, which Url reads back. One newConnection signal can
    // stand for several waiting connections, hence the loop. The socket is the context object of
    // its own readyRead connection, so that connection ends with the socket.
    explicit THostileServer(TMode aMode)
        : FMode(aMode) {
        FServer.listen(QHostAddress::LocalHost, 0);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = FServer.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        });
    }
    QUrl Url(const QString &aPath = QStringLiteral("/c/")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(aPath));
    }

    QStringList Requests;
    // Counts the bytes handed to the sockets, including those still waiting in their buffers, so
    // it is an upper bound for what the client has received.
    qint64 Sent = 0;

private:
    void Read(QTcpSocket *aSocket) {
        // A request can arrive in several pieces, so they are gathered per socket. Until the blank
        // line after the headers and the announced body are both there, Read returns and waits for
        // the next readyRead.
        QByteArray &buffer = FBuffers[aSocket];
        buffer += aSocket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return at the end, which trimmed() drops.
        // The header name with its colon has 15 characters, so "Content-Length: 42" gives 42.
        // Without that header the length stays 0 and the request ends at the blank line.
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        Requests << QString::fromLatin1(head.left(head.indexOf('\r')));
        // The 4 is the blank line's "\r\n\r\n". The handled request is cut off before it is
        // answered, so a second request on the same connection starts at the front of the buffer.
        buffer.remove(0, end + 4 + length);
        Answer(aSocket, Requests.last());
    }

    // The answers all go through here, which is what keeps Sent complete; a direct aSocket->write
    // would escape the test's check on the amount sent.
    void Write(QTcpSocket *aSocket, const QByteArray &aBytes) {
        Sent += aBytes.size();
        aSocket->write(aBytes);
    }

    // Writes aPiece again and again, as fast as the peer takes it, until it goes.
    void WriteForever(QTcpSocket *aSocket, const QByteArray &aPiece) {
        // Fills the socket's buffer up to about 1 MiB and returns, so the event loop gets its turn
        // and memory stays bounded; bytesWritten calls it again when the peer has taken some. The
        // piece is captured by value because the lambda runs long after WriteForever has returned.
        const auto more = [this, aSocket, aPiece] {
            while (aSocket->state() == QAbstractSocket::ConnectedState &&
                   aSocket->bytesToWrite() < 1024 * 1024)
                Write(aSocket, aPiece);
        };
        connect(aSocket, &QTcpSocket::bytesWritten, aSocket, more);
        // The first call has to be made by hand, since bytesWritten comes only after something was
        // written.
        more();
    }

    void Answer(QTcpSocket *aSocket, const QString &aRequest) {
        // No Content-Length here: with "Connection: close" the body lasts until the connection
        // ends, so the client cannot tell beforehand how much will come.
        const QByteArray open = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                                "Connection: close\r\n\r\n<d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray response = "<d:response><d:href>/c/item.ics</d:href><d:propstat><d:prop>"
                                    "<d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 "
                                    "200 OK</d:status></d:propstat></d:response>\n";
        switch (FMode) {
        case TMode::Drip: {
            // Announces 100000 bytes and then sends one space a second, which would take more than
            // 27 hours. The bytes come more often than the 2000 ms the test gives to SetTimeout,
            // so it is a deadline that has to end this. The timer is a child of the socket and
            // goes with it.
            Write(aSocket, "HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n");
            auto *timer = new QTimer(aSocket);
            connect(timer, &QTimer::timeout, aSocket, [this, aSocket] { Write(aSocket, " "); });
            timer->start(1000);
            return;
        }
        // Complete, well-formed responses without end: the number of resources grows, while each
        // one stays small.
        case TMode::EndlessListing:
            Write(aSocket, open);
            return WriteForever(aSocket, response.repeated(100));
        case TMode::EndlessText:
            // The href element is opened and never closed, so a single text grows without end and
            // no resource is ever completed. A limit on the number of resources would not catch
            // this one.
            Write(aSocket, open + "<d:response><d:href>");
            return WriteForever(aSocket, QByteArray(64 * 1024, 'a'));
        case TMode::HugeListing: {
            // One response is 158 bytes long, so count is 209715200 / 158 = 1327311. Unlike
            // EndlessListing, this answer states its size of about 200 MB in the header, and the
            // client could refuse or stop at any point.
            const qint64 count = 200ll * 1024 * 1024 / response.size();
            Write(aSocket, "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                           "Content-Length: " +
                               QByteArray::number(count * response.size() + 64) +
                               "\r\n\r\n<d:multistatus xmlns:d=\"DAV:\">");
            return WriteForever(aSocket, response.repeated(100));
        }
        case TMode::RootRefuses:
        case TMode::RootPage:
        case TMode::WellKnownFails:
        case TMode::ManyLists:
            return Write(aSocket, Discovery(aRequest));
        case TMode::PlainCollection: {
            // The account's home: a collection, not a calendar, and nothing else to find.
            QByteArray body;
            // The space after the path makes the match exact: "/c/" gets the collection, while
            // "/c/x" or the well-known address gets a 404 with an empty body.
            if (aRequest.startsWith(QLatin1String("PROPFIND /c/ ")))
                body = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/c/</d:href>"
                       "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                       "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                       "</d:multistatus>";
            Write(aSocket, (body.isEmpty() ? QByteArray("HTTP/1.1 404 Not Found\r\n")
                                           : QByteArray("HTTP/1.1 207 Multi-Status\r\n")) +
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                               body);
            return;
        }
        }
    }

    // Content-Length is taken from the body, so the client knows where the answer ends although
    // the connection stays open. Whatever is passed as aHeaders must end with its own line break,
    // because the next header follows directly.
    static QByteArray Http(const QByteArray &aStatus, const QByteArray &aBody,
                           const QByteArray &aHeaders = "Content-Type: application/xml\r\n") {
        return "HTTP/1.1 " + aStatus + "\r\n" + aHeaders +
               "Content-Length: " + QByteArray::number(aBody.size()) + "\r\n\r\n" + aBody;
    }
    // One response element with its properties under a 200 status. Both arguments go into the XML
    // as they are, so they must already be valid markup.
    static QByteArray Found(const QByteArray &aHref, const QByteArray &aProps) {
        return "<d:response><d:href>" + aHref + "</d:href><d:propstat><d:prop>" + aProps +
               "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    static QByteArray Multistatus(const QByteArray &aResponses) {
        return Http("207 Multi-Status",
                    "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
                        aResponses + "</d:multistatus>");
    }

    // A server found the way DAViCal and SOGo are: the root, the well-known address, the
    // principal, the calendar home and its task lists.
    QByteArray Discovery(const QString &aRequest) const {
        // The second word of the request line is the path: "PROPFIND /dav/ HTTP/1.1" gives
        // "/dav/". The method is not looked at, so a path has the same answer for whatever is
        // asked of it.
        QByteArray path = aRequest.section(QLatin1Char(' '), 1, 1).toUtf8();
        // The well-known address is accepted with and without a slash at its end; the row that
        // starts there expects the slash in the URL of the error text.
        if (path == "/.well-known/caldav/")
            path.chop(1);
        const QByteArray principal =
            "<d:current-user-principal><d:href>/dav/principals/alice/</d:href>"
            "</d:current-user-principal>";
        // In WellKnownFails the root names the principal, as the well-known address is no help
        // there. In the other modes the root is the dead end, with a 405 or a web page, and the
        // well-known address leads on.
        if (path == "/")
            return FMode == TMode::RootRefuses ? Http("405 Method Not Allowed", {})
                   : FMode == TMode::WellKnownFails
                       ? Multistatus(Found("/", principal))
                       : Http("200 OK", "<html><body>Welcome</body></html>",
                              "Content-Type: text/html\r\n");
        // The redirect goes to /dav/, which names the principal, so a client has to follow it to
        // get any further.
        if (path == "/.well-known/caldav")
            return FMode == TMode::WellKnownFails
                       ? Http("500 Internal Server Error", {})
                       : Http("301 Moved Permanently", {}, "Location: /dav/\r\n");
        if (path == "/dav/")
            return Multistatus(Found("/dav/", principal));
        if (path == "/dav/principals/alice/")
            return Multistatus(Found(path, "<c:calendar-home-set><d:href>/dav/cal/alice/"
                                           "</d:href></c:calendar-home-set>"));
        if (path == "/dav/cal/alice/") {
            // The home lists itself first, as a plain collection without the calendar type, so a
            // client that takes each entry for a task list would find one too many.
            QByteArray lists = Found(path, "<d:resourcetype><d:collection/></d:resourcetype>");
            // Eight names of 30 characters make 240 characters even before their URLs, which is
            // more than a line of 200 can hold.
            const int count = FMode == TMode::ManyLists ? 8 : 1;
            for (int i = 1; i <= count; ++i) {
                const QByteArray name =
                    count == 1 ? QByteArray("Tasks")
                               : "List " + QByteArray::number(i) + " with a rather long name";
                lists += Found("/dav/cal/alice/list" + QByteArray::number(i) + "/",
                               "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                               "<d:displayname>" +
                                   name +
                                   "</d:displayname><c:supported-calendar-component-set>"
                                   "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set>");
            }
            return Multistatus(lists);
        }
        return Http("404 Not Found", {});
    }

    TMode FMode;
    QTcpServer FServer;
    QHash<QTcpSocket *, QByteArray> FBuffers;
};

// A real Xandikos on 127.0.0.1, with its default calendar and address book.
class TXandikos {
public:
    // Returns true once the port accepts a connection, which can be later than the start of the
    // process. The port is tried for up to 15 seconds with a new socket each time; error output
    // goes straight to the test's own.
    bool Start() {
        FPort = TradicaleFixture::FreePort();
        FServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FServer.start(QStringLiteral("/usr/bin/xandikos"),
                      {QStringLiteral("--defaults"), QStringLiteral("-d"), FDir.path(),
                       QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(FPort)});
        if (!FServer.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
            [this] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, FPort);
                return socket.waitForConnected(100);
            },
            15000);
    }
    // Asks the process to end and kills it if it has not done so within 5 seconds. FDir is
    // declared before FServer and so is destroyed after it: the storage folder outlives the
    // process that writes to it.
    ~TXandikos() {
        FServer.terminate();
        if (!FServer.waitForFinished(5000))
            FServer.kill();
    }
    QUrl Url(const QString &aPath) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(aPath));
    }

private:
    QTemporaryDir FDir;
    QProcess FServer;
    quint16 FPort = 0;
};

// Runs one sync to its end; the state text, with "FAILED: " in front of an error.
QString RunSync(TtasksSync &aSync, int aWaitMSecs = 60000) {
    // The spies are set up before Start, so a signal sent from within Start is counted too. Both
    // signals carry their text as the first argument, and a failure takes precedence if both have
    // come.
    QSignalSpy finished(&aSync, &TtasksSync::Finished);
    QSignalSpy failed(&aSync, &TtasksSync::Failed);
    aSync.Start();
    // Running out of time gives the same prefix as a reported error, so callers that look for
    // "synced" or for a certain error text fail on a sync that hangs.
    if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, aWaitMSecs))
        return QStringLiteral("FAILED: no end");
    return failed.count() ? QStringLiteral("FAILED: ") + failed.first().first().toString()
                          : finished.first().first().toString();
}

// Turns the callback into a return value by running the event loop until it comes, for at most 30
// seconds. The error, or "no end" after that time, is passed on only if the caller gave aError.
QList<TtasksDavTaskList> FindTaskLists(TtasksCalDav &aClient, const QUrl &aStart,
                                       QString *aError = nullptr) {
    QList<TtasksDavTaskList> found;
    bool done = false;
    aClient.FindTaskLists(aStart,
                          [&](const QList<TtasksDavTaskList> &aLists, const QString &aError2) {
                              found = aLists;
                              if (aError)
                                  *aError = aError2;
                              done = true;
                          });
    if (!QTest::qWaitFor([&] { return done; }, 30000) && aError)
        *aError = QStringLiteral("no end");
    return found;
}

// One request to its answer.
TtasksDavReply Ask(TtasksCalDav &aClient, const QByteArray &aMethod, const QUrl &aUrl,
                   const QByteArray &aBody = {}, const QByteArray &aDepth = {}) {
    QHash<QByteArray, QByteArray> headers;
    headers.insert("Content-Type", "application/xml; charset=utf-8");
    // Depth is left out unless given: the PROPFIND calls here pass "1" for a collection and its
    // direct members, while MKCALENDAR has no use for it.
    if (!aDepth.isEmpty())
        headers.insert("Depth", aDepth);
    TtasksDavReply reply;
    bool done = false;
    aClient.Send(aMethod, aUrl, headers, aBody, [&](const TtasksDavReply &aReply) {
        reply = aReply;
        done = true;
    });
    // Without an answer in 30 seconds the reply keeps its default values and only gets an error
    // text, so a check of its Status or its hrefs is what fails in the test.
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        reply.Error = QStringLiteral("no answer");
    return reply;
}

// Sorted, so that two listings of the same collection compare equal in whatever order the server
// names its members. An answer that cannot be read gives an empty list, which is why a caller that
// compares two listings must first check that one is not empty.
QStringList Hrefs(const TtasksDavReply &aReply) {
    TtasksDavMultistatus status;
    QString error;
    QStringList hrefs;
    if (TtasksCalDav::ReadMultistatus(aReply, status, error))
        for (const TtasksDavResource &resource : std::as_const(status.Resources))
            hrefs << resource.Href;
    hrefs.sort();
    return hrefs;
}

const QByteArray kPropfindAll =
    "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>";

// The component decides what the calendar is for: "VEVENT" makes one for events, "VTODO" one for
// tasks. The name goes into the XML unescaped, so it must not hold characters such as & or <.
QByteArray Mkcalendar(const QString &aName, const QByteArray &aComponent) {
    return "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
           aName.toUtf8() + "</D:displayname><C:supported-calendar-component-set><C:comp name=\"" +
           aComponent + "\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>";
}

} // namespace

// One Radicale serves all the tests, from initTestCase to cleanupTestCase, while the folder for
// the sync databases is new for each of them. A test must therefore leave the server as it found
// it: findTaskLists_radicale counts on exactly one task list being there.
class TestTasksCalDav : public QObject {
    Q_OBJECT

    TradicaleFixture FRadicale;
    std::unique_ptr<QTemporaryDir> FDir;

    // Returns a sync that is configured but not started, so a test can still set deadlines and
    // limits. The counter gives each sync a database file of its own (sync1.db, sync2.db), so two
    // syncs in one test share no stored state. The sync holds a pointer to aLocal, which has to
    // outlive it.
    std::unique_ptr<TtasksSync> NewSync(TMemoryLocal &aLocal, const QUrl &aUrl,
                                        const QString &aUser = TradicaleFixture::User) {
        auto sync = std::make_unique<TtasksSync>(
            &aLocal, FDir->filePath(QStringLiteral("sync%1.db").arg(++FSyncs)));
        TtasksSyncSettings settings;
        settings.Url = aUrl;
        settings.User = aUser;
        sync->Configure(settings, TradicaleFixture::Password);
        // An empty logger keeps the sync's messages out of the test output.
        sync->SetLogger([](const QString &) {});
        return sync;
    }
    int FSyncs = 0;

    static void AddTask(TMemoryLocal &aLocal, const QString &aSummary) {
        TtasksLocalTask task;
        task.Fields.Summary = aSummary;
        aLocal.Insert(task);
    }

    // One client is made at the first call and shared by the tests that follow; the login is set
    // again on each call.
    TtasksCalDav &RadicaleClient() {
        static TtasksCalDav client;
        client.SetCredentials(TradicaleFixture::User, TradicaleFixture::Password);
        return client;
    }

private slots:
    void initTestCase() {
        // 201 is HTTP's "Created". The calendar has to be there before the tests run, since one
        // row of findTaskLists_radicale starts from its address.
        QVERIFY(FRadicale.Start());
        // An event calendar beside the task list: found, but never offered for tasks.
        QCOMPARE(
            Ask(RadicaleClient(), "MKCALENDAR",
                QUrl(QStringLiteral("http://127.0.0.1:%1/alice/events/").arg(FRadicale.Port())),
                Mkcalendar(QStringLiteral("Events"), "VEVENT"))
                .Status,
            201);
    }
    // QtTest calls init before each test function and again for each data row, so no row sees the
    // database files of an earlier one.
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    void cleanupTestCase() { FRadicale.Stop(); }

    // A server that trickles, never ends or answers with more than any task list holds:
    // the sync ends with an error in bounded time, having read a bounded part of the
    // answer, and nothing here or there is changed.
    //
    // A server's root or its well-known address as the URL: whatever it answers (405, a web
    // page, 500), the task lists are sought as "Find Task Lists" seeks them, and the error
    // names all of them, however long the line.
    void hostileServer_data() {
        // Both deadlines are in milliseconds. A row that tests one of them sets it to 3000 and the
        // other to 600000, ten minutes, which lies far beyond the 20 seconds the test waits. So
        // only the short one can end the run in time.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requestDeadline");
        QTest::addColumn<int>("runDeadline");
        QTest::addColumn<QString>("error");
        using M = THostileServer::TMode;
        const QString c = QStringLiteral("/c/");
        // The 1000 in this text is the MaxResources that hostileServer sets; the two must be
        // changed together.
        const QString many = QStringLiteral("more than 1000 resources, more than Kelo syncs in one "
                                            "task list: delete finished tasks on the server, or "
                                            "move some of them to another task list");
        QTest::newRow("drip") << int(M::Drip) << c << 3000 << 600000
                              << QStringLiteral("did not answer in time");
        QTest::newRow("drip, the whole run")
            << int(M::Drip) << c << 600000 << 3000 << QStringLiteral("did not answer in time");
        QTest::newRow("endless listing") << int(M::EndlessListing) << c << 600000 << 600000 << many;
        QTest::newRow("endless text")
            << int(M::EndlessText) << c << 600000 << 600000 << QStringLiteral("too large");
        QTest::newRow("200 MB listing") << int(M::HugeListing) << c << 600000 << 600000 << many;
        QTest::newRow("not a task list") << int(M::PlainCollection) << c << 600000 << 600000
                                         << QStringLiteral("is not a task list");
        // The %1 in this and the next rows stands for the server's port, which is known only once
        // the test has made its server.
        QTest::newRow("root refuses PROPFIND (405)")
            << int(M::RootRefuses) << QStringLiteral("/") << 600000 << 600000
            << QStringLiteral("/ is not a task list (the server answered HTTP 405); task lists "
                              "found: Tasks (http://127.0.0.1:%1/dav/cal/alice/list1/)");
        QTest::newRow("root answers with a web page (200)")
            << int(M::RootPage) << QStringLiteral("/") << 600000 << 600000
            << QStringLiteral("/ is not a task list (the server answered HTTP 200); task lists "
                              "found: Tasks (http://127.0.0.1:%1/dav/cal/alice/list1/)");
        QTest::newRow("well-known address fails (500)")
            << int(M::WellKnownFails) << QStringLiteral("/.well-known/caldav") << 600000 << 600000
            << QStringLiteral("caldav/ is not a task list (the server answered HTTP 500); task "
                              "lists found: Tasks (http://127.0.0.1:%1/dav/cal/alice/list1/)");
        // Only the last of the eight lists is checked: if it is there with its full URL, the line
        // was not cut short.
        QTest::newRow("more task lists than a tooltip's line")
            << int(M::ManyLists) << QStringLiteral("/") << 600000 << 600000
            << QStringLiteral(", List 8 with a rather long name "
                              "(http://127.0.0.1:%1/dav/cal/alice/list8/)");
    }
    void hostileServer() {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(int, requestDeadline);
        QFETCH(int, runDeadline);
        QFETCH(QString, error);
        THostileServer server{THostileServer::TMode(mode)};
        // Rows without a place for the port are left alone, because QString::arg warns when it
        // finds no marker to replace.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(server.Url().port());
        TMemoryLocal local;
        AddTask(local, QStringLiteral("stays"));
        const auto sync = NewSync(local, server.Url(path));
        // The drip sends a byte each second, so this timeout of two seconds is not meant to be
        // what ends it; the deadlines in the next two lines are.
        sync->Client().SetTimeout(2000);
        sync->Client().SetRequestDeadline(requestDeadline);
        sync->SetRunDeadline(runDeadline);
        TtasksDavLimits limits;
        // Keeps the listing rows short: at 158 bytes a response, the 1001st is complete after
        // about 158 KB, a tiny part of what the server is ready to send.
        limits.MaxResources = 1000;
        sync->Client().SetLimits(limits);

        const QString state = RunSync(*sync, 20000);
        // The prefix alone would not do, since "FAILED: no end" has it as well; the expected text
        // shows that the sync stopped by itself and for the right reason.
        QVERIFY2(state.startsWith(QLatin1String("FAILED: ")) &&
                     state.contains(error, Qt::CaseInsensitive),
                 qPrintable(state));
        // The 8 is the length of "FAILED: ", which RunSync put in front; the rest must be the same
        // text that the sync shows as its state.
        QCOMPARE(sync->StateText(), state.mid(8));
        // The limit of 64 MiB is less than a third of the 200 MB listing, yet leaves ample room
        // for the 1 MiB or so that waits in a socket's buffer when the client hangs up.
        QVERIFY2(server.Sent < 64 * 1024 * 1024, qPrintable(QString::number(server.Sent)));
        QCOMPARE(local.Tasks.size(), 1);
        // The recorded lines start with the method, so the anchored pattern finds any attempt to
        // upload or delete a task, even one that the server answered with an error.
        QCOMPARE(server.Requests.filter(QRegularExpression(QStringLiteral("^(PUT|DELETE) "))),
                 QStringList());
    }

    // The parser reads an answer cut anywhere the same as the whole, and refuses one that
    // holds more than its limits.
    void multistatusParser_piecewiseAndLimits_data() {
        // A piece of 1 means the whole body at once and -1 means single bytes; other values are
        // the size in bytes. A limit of 0 leaves the parser's default in place, so each error row
        // tightens just one limit.
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("maxResources");
        QTest::addColumn<int>("maxItemBytes");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<int>("maxHeldBytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("whole") << 1 << 0 << 0 << 0 << 0 << QString();
        QTest::newRow("byte by byte") << -1 << 0 << 0 << 0 << 0 << QString();
        QTest::newRow("pieces of 7 bytes") << 7 << 0 << 0 << 0 << 0 << QString();
        QTest::newRow("too many resources")
            << 5 << 1 << 0 << 0 << 0 << QStringLiteral("more than 1 ");
        // The calendar data in the body comes to 46 bytes once decoded, over the 40 allowed here,
        // while the other texts are all shorter than 30.
        QTest::newRow("one task too large")
            << 5 << 0 << 40 << 0 << 0 << QStringLiteral("too large");
        // The path multistatus, response, propstat, prop, resourcetype is already five elements
        // deep, and collection inside it is the sixth.
        QTest::newRow("nested too deep") << 5 << 0 << 0 << 4 << 0 << QStringLiteral("too deep");
        QTest::newRow("more kept than allowed")
            << 5 << 0 << 0 << 0 << 1000 << QStringLiteral("holds more than");
    }
    void multistatusParser_piecewiseAndLimits() {
        QFETCH(int, piece);
        QFETCH(int, maxResources);
        QFETCH(int, maxItemBytes);
        QFETCH(int, maxDepth);
        QFETCH(int, maxHeldBytes);
        QFETCH(QString, error);
        // Brings together what a parser can trip over when the text is cut anywhere: a default and
        // a prefixed namespace, entities, a CDATA section with markup inside, a percent-encoded
        // href, and a status given once within propstat and once directly under response.
        const QByteArray body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
            "<response><href>/alice/tasks/</href><propstat><prop><resourcetype><collection/>"
            "<C:calendar/></resourcetype><displayname>Tasks &amp; more</displayname>"
            "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
            "</C:supported-calendar-component-set></prop><status>HTTP/1.1 200 OK</status>"
            "</propstat></response>"
            "<response><href>/alice/tasks/a%20b.ics</href><propstat><prop><getetag>\"e1\""
            "</getetag><C:calendar-data>BEGIN:VCALENDAR\r\nSUMMARY:x &lt;y&gt;\r\n"
            "<![CDATA[END:<VCALENDAR>]]>\r\n</C:calendar-data></prop><status>HTTP/1.1 200 OK"
            "</status></propstat></response>"
            "<response><href>/alice/tasks/gone.ics</href><status>HTTP/1.1 404 Not Found</status>"
            "</response><sync-token>http://radicale/sync/1</sync-token></multistatus>";
        TtasksDavLimits limits;
        if (maxResources)
            limits.MaxResources = maxResources;
        if (maxItemBytes)
            limits.MaxItemBytes = maxItemBytes;
        if (maxDepth)
            limits.MaxDepth = maxDepth;
        if (maxHeldBytes)
            limits.MaxHeldBytes = maxHeldBytes;
        TtasksDavMultistatusParser parser(limits);
        // Turns the row's code into a step: -1 becomes 1, 1 becomes the size of the body so that
        // the loop runs once, and 7 stays 7.
        const int size = piece < 0 ? 1 : piece == 1 ? int(body.size()) : piece;
        bool ok = true;
        // Stops at the first piece that is refused. The last piece may be shorter than the rest,
        // since mid() ends with the body.
        for (qsizetype at = 0; ok && at < body.size(); at += size)
            ok = parser.Feed(body.mid(at, size));
        ok = ok && parser.Finish();
        // Whether Feed or Finish refused does not matter here, only that one did and that the
        // parser's error names the limit that was passed.
        if (!error.isEmpty()) {
            QVERIFY(!ok);
            QVERIFY2(parser.Error().contains(error), qPrintable(parser.Error()));
            return;
        }
        QVERIFY2(ok, qPrintable(parser.Error()));
        const TtasksDavMultistatus &result = parser.Result();
        QCOMPARE(result.SyncToken, QStringLiteral("http://radicale/sync/1"));
        QCOMPARE(result.Resources.size(), 3);
        const TtasksDavResource &list = result.Resources.at(0);
        QVERIFY(list.IsCollection && list.HoldsTasks());
        QCOMPARE(list.DisplayName, QStringLiteral("Tasks & more"));
        const TtasksDavResource &item = result.Resources.at(1);
        // The href stays percent-encoded, as the server sent it, so "%20" must not have become a
        // space.
        QCOMPARE(item.Href, QStringLiteral("/alice/tasks/a%20b.ics"));
        QCOMPARE(item.ETag, QByteArray("\"e1\""));
        QCOMPARE(item.Status, 200);
        // XML turns "\r\n" into a single "\n", decodes &lt; and &gt;, and takes the CDATA text
        // literally, so its angle brackets are content and not an element.
        QCOMPARE(item.CalendarData,
                 QByteArray("BEGIN:VCALENDAR\nSUMMARY:x <y>\nEND:<VCALENDAR>\n"));
        QVERIFY(!item.IsCollection && !item.HoldsTasks());
        // This resource has no propstat, so its 404 comes from the status directly under response.
        QCOMPARE(result.Resources.at(2).Status, 404);
    }

    // Finding the task lists from wherever the user starts: the server's address, the
    // account's home, a task list or an event calendar.
    void findTaskLists_radicale_data() {
        QTest::addColumn<QString>("start");
        QTest::newRow("server") << QStringLiteral("/");
        QTest::newRow("home") << QStringLiteral("/alice/");
        QTest::newRow("a task list") << QStringLiteral("/alice/tasks/");
        QTest::newRow("an event calendar") << QStringLiteral("/alice/events/");
    }
    void findTaskLists_radicale() {
        QFETCH(QString, start);
        QString error;
        const QList<TtasksDavTaskList> lists = FindTaskLists(
            RadicaleClient(),
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(FRadicale.Port()).arg(start)), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The account also holds the event calendar made in initTestCase; a count of one shows
        // that it was left out, even in the row that starts from its own address.
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.first().Url, FRadicale.Collection());
        QVERIFY(!lists.first().Name.isEmpty());
    }

    // The account's home as the URL: the sync refuses before writing anything and names
    // the task lists to use instead.
    void homeAsUrl_refusedBeforeAnyWrite_namesTheTaskLists() {
        const QUrl home(QStringLiteral("http://127.0.0.1:%1/alice/").arg(FRadicale.Port()));
        // Depth 1 lists the home and its direct members, so a collection or file added there by
        // the sync would show in the second listing.
        const QStringList before =
            Hrefs(Ask(RadicaleClient(), "PROPFIND", home, kPropfindAll, "1"));
        // Without this, two failed listings would both be empty and the comparison at the end
        // would pass without having shown anything.
        QVERIFY(!before.isEmpty());
        TMemoryLocal local;
        AddTask(local, QStringLiteral("stays here"));
        const auto sync = NewSync(local, home);
        const QString state = RunSync(*sync);
        const QString refusal = QStringLiteral("FAILED: %1 is not a task list; task lists found: ")
                                    .arg(home.toString());
        // Start and end are checked apart because the list's name stands between them and is not
        // fixed here. As the text ends with the address of the fixture's collection, no other list
        // can follow it.
        QVERIFY2(state.startsWith(refusal) &&
                     state.endsWith(QStringLiteral(" (%1)").arg(FRadicale.Collection().toString())),
                 qPrintable(state));
        QCOMPARE(Hrefs(Ask(RadicaleClient(), "PROPFIND", home, kPropfindAll, "1")), before);
        QCOMPARE(local.Tasks.size(), 1);
    }

    // Xandikos: from the server's address through /.well-known/caldav and the principal to
    // its task list; the sync with the address refuses, with the list found it syncs.
    void xandikos_serverAddressFindsTheTaskList_thatOneSyncs() {
        TXandikos server;
        QVERIFY(server.Start());
        // No login is set, here or in the two syncs below, which pass {} to replace NewSync's
        // default user.
        TtasksCalDav client;
        QString error;
        const QList<TtasksDavTaskList> lists =
            FindTaskLists(client, server.Url(QStringLiteral("/")), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lists.size(), 1);
        // This calendar was not made by the test: it comes from the --defaults option that
        // TXandikos starts the server with.
        QCOMPARE(lists.first().Url.path(), QStringLiteral("/user/calendars/calendar/"));

        TMemoryLocal local;
        AddTask(local, QStringLiteral("to Xandikos"));
        // The folder above the calendar is a collection but no task list. This sync and the one
        // that follows work on the same local task with separate databases, so the refusal leaves
        // nothing behind that the second could build on.
        const auto refused = NewSync(local, server.Url(QStringLiteral("/user/calendars/")), {});
        const QString state = RunSync(*refused);
        QVERIFY2(state.contains(QLatin1String("is not a task list; task lists found: ")) &&
                     state.contains(lists.first().Url.toString()),
                 qPrintable(state));
        const auto sync = NewSync(local, lists.first().Url, {});
        QVERIFY(RunSync(*sync).startsWith(QLatin1String("synced")));
        // The listing holds two entries, the collection itself and the one task that the sync has
        // uploaded.
        QCOMPARE(Hrefs(Ask(client, "PROPFIND", lists.first().Url, kPropfindAll, "1")).size(), 2);
    }
};

KELO_CORE_TEST_MAIN(TestTasksCalDav)
#include "tst_tasks_caldav.moc"
