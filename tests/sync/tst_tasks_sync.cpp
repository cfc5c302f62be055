// Two-way sync against a real server on 127.0.0.1 (Radicale; Xandikos in the build
// tst_tasks_sync_xandikos, Cyrus in tst_tasks_sync_cyrus): this machine's task database on
// one side, a second device (its own tasks in memory, its own sync state) or Python's CalDAV
// library on the other.

#include "tasks_memory_local.h"
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "radicale_fixture.h"
#include "tasks_caldav.h"
#include "tasks_db.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_sync.h"
#include "tasks_sync_merge.h"
#include "tasks_sync_store.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

#if defined(KELO_SYNC_SERVER_XANDIKOS)
#include "xandikos_fixture.h"
using TsyncServer = TxandikosFixture;
#elif defined(KELO_SYNC_SERVER_CYRUS)
#include "cyrus_fixture.h"
using TsyncServer = TcyrusFixture;
#else
using TsyncServer = TradicaleFixture;
#endif

// Tests that talk to no real server run in the Radicale build only.
#define KELO_ONCE_ONLY()                                                                           \
    if (!std::is_same_v<TsyncServer, TradicaleFixture>)                                            \
    QSKIP("needs no real server: runs in tst_tasks_sync")

static const bool kZoneSet = [] {
    // A POSIX rule that spells the zone out in full: CET is one hour ahead of UTC and CEST two,
    // with the changes on the last Sundays of March and October. Noon is therefore 11:00 UTC in
    // January and 10:00 UTC in July, which matters wherever a local text is compared with the
    // server's UTC.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

namespace {

// Another device: its tasks in memory.


// A CalDAV server of the test's own on loopback, for answers Radicale never gives. Each
// request (method, headers, body) goes to FAnswer, which returns the whole HTTP answer.
class TFakeDav : public QTcpServer {
public:
    struct TRequest {
        QByteArray Method;
        QByteArray Path;
        QByteArray Headers;
        QByteArray Body;
        // Finds a header by name in any letter case and returns its value without the surrounding
        // spaces and the carriage return the split leaves: the line "Depth: 0" gives "0". A
        // missing header gives an empty array.
        QByteArray Header(const QByteArray &aName) const {
            for (const QByteArray &line : Headers.split('\n'))
                if (line.toLower().startsWith(QByteArray(aName.toLower() + ':')))
                    return line.mid(aName.size() + 1).trimmed();
            return {};
        }
    };
    // Set this before the first request arrives; while it is empty, each request is answered with
    // 404. It is called from Read, inside the test's own event loop, so it may use the test's
    // local variables without locking as long as they are still alive.
    std::function<QByteArray(const TRequest &)> FAnswer;
    QList<TRequest> FRequests;

    // Port 0 lets the system pick a free port, which Url then reads from serverPort. One
    // newConnection signal may stand for several waiting connections, hence the loop, and each
    // socket is the context of its own handler, so the handler ends with it.
    TFakeDav() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
        });
    }
    QUrl Url(const QString &aPath) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(aPath));
    }

    // Builds a complete answer. Content-Length is taken from the body, so the client knows where
    // it ends and the connection can stay open for the next request. Each line in aExtra must
    // bring its own CRLF, as the blank line follows at once.
    static QByteArray Answer(int aStatus, const QByteArray &aBody,
                             const QByteArray &aExtra = QByteArray()) {
        return "HTTP/1.1 " + QByteArray::number(aStatus) +
               " X\r\nContent-Length: " + QByteArray::number(aBody.size()) +
               "\r\nContent-Type: application/xml; charset=utf-8\r\n" + aExtra + "\r\n" + aBody;
    }
    // A multistatus of <response> elements.
    static QByteArray Multistatus(const QByteArray &aResponses) {
        // Declares the prefixes d, c and cs; the fragments made by Response and Collection use
        // them undeclared and are well-formed only inside this element.
        return Answer(207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                           "xmlns:cs=\"http://calendarserver.org/ns/\">" +
                               aResponses + "</d:multistatus>");
    }
    // Puts the properties under a propstat of status 200, so they count as found. aHref and aProps
    // go in as they are: text with < or & in it must be escaped by the caller.
    static QByteArray Response(const QByteArray &aHref, const QByteArray &aProps) {
        return "<d:response><d:href>" + aHref + "</d:href><d:propstat><d:prop>" + aProps +
               "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    // The collection itself, as a task list.
    static QByteArray Collection(const QByteArray &aPath, const QByteArray &aCTag,
                                 const QByteArray &aToken = QByteArray()) {
        // The resource type and the VTODO component mark the collection as one that takes tasks.
        // With an empty aToken the sync-token element is left out, as from a server without sync
        // tokens, and the client has only the ctag and a listing to go by.
        return Response(
            aPath,
            "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
            "<c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
            "</c:supported-calendar-component-set><cs:getctag>" +
                aCTag + "</cs:getctag>" +
                (aToken.isEmpty() ? QByteArray() : "<d:sync-token>" + aToken + "</d:sync-token>"));
    }

private:
    // Takes what has arrived on one connection and answers each complete request in it. TCP may
    // deliver a request in pieces or several at once, so the bytes gather in a buffer per socket
    // and the loop runs until no whole request is left.
    void Read(QTcpSocket *aSocket) {
        QByteArray &buffer = FBuffers[aSocket];
        buffer += aSocket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            TRequest request;
            request.Headers = buffer.left(end);
            const QList<QByteArray> first =
                request.Headers.left(request.Headers.indexOf('\r')).split(' ');
            request.Method = first.value(0);
            request.Path = first.value(1);
            // A request without Content-Length gives 0 here, so its body is empty and it is
            // complete once its head has arrived.
            const qsizetype length = request.Header("Content-Length").toLongLong();
            // The 4 is the length of the "\r\n\r\n" that ends the head. If the body is still on
            // its way, nothing has been taken from the buffer, and the next readyRead parses the
            // same head again with more bytes behind it.
            if (buffer.size() < end + 4 + length)
                return;
            request.Body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            FRequests.append(request);
            aSocket->write(FAnswer ? FAnswer(request) : Answer(404, QByteArray()));
        }
    }
    QHash<QTcpSocket *, QByteArray> FBuffers;
};

// A task list of the test's own on a TFakeDav, as a real server keeps one: what is PUT is
// stored and listed, multigets and GETs answer it. The test chooses how the server spells
// its hrefs, which uploads it refuses and with what answer, and which items outside the
// list it names in its listings; every request stays in FRequests.
class TFakeCollection {
public:
    struct TItem {
        QByteArray ETag;
        QByteArray Data;
    };
    // How the server writes an href in its answers: as Kelo sent it, with every octet that
    // a path may hold plainly decoded ("@" for "%40"), with lower-case hex digits, or with
    // every letter percent-encoded.
    enum class TSpelling { AsSent, Plain, LowerHex, EncodeLetters };

    TFakeCollection(TFakeDav &aServer, const QByteArray &aPath)
        : FPath(aPath) {
        aServer.FAnswer = [this](const TFakeDav::TRequest &aRequest) { return Answer(aRequest); };
    }

    TSpelling Spelling = TSpelling::AsSent;
    // When set and non-empty for a PUT or a DELETE, the server's whole answer to it.
    std::function<QByteArray(const TFakeDav::TRequest &)> Refuse;
    // Listed with their data, though they lie outside the list.
    QList<QByteArray> Outside;
    QMap<QByteArray, TItem> Items; // by the path as the server stores it (decoded)
    QList<TFakeDav::TRequest> Requests;

    // The requests since aFrom of that method.
    int Count(const QByteArray &aMethod, qsizetype aFrom = 0) const {
        int count = 0;
        for (qsizetype i = aFrom; i < Requests.size(); ++i)
            count += Requests.at(i).Method == aMethod;
        return count;
    }
    static QByteArray Todo(const QByteArray &aUid, const QByteArray &aSummary) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:" +
               aUid + "\r\nDTSTAMP:20260310T080000Z\r\nSUMMARY:" + aSummary +
               "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    }

private:
    QByteArray Spell(const QByteArray &aStored) const {
        const QString text = QString::fromUtf8(aStored);
        if (Spelling == TSpelling::Plain)
            return QUrl::toPercentEncoding(text, "/@!$&'()*+,;=:");
        const QByteArray encoded = QUrl::toPercentEncoding(text, "/");
        QByteArray out;
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            const char c = encoded.at(i);
            if (c == '%') { // an escape: its two hex digits
                const QByteArray hex = encoded.mid(i + 1, 2);
                out += '%' + (Spelling == TSpelling::LowerHex ? hex.toLower() : hex);
                i += 2;
            } else if (Spelling == TSpelling::EncodeLetters && QChar::isLetter(char32_t(c))) {
                out += '%' + QByteArray::number(uchar(c), 16).toUpper();
            } else {
                out += c;
            }
        }
        return out;
    }
    QByteArray Listed(const QByteArray &aStored) const {
        return Spelling == TSpelling::AsSent ? FSent.value(aStored, aStored) : Spell(aStored);
    }
    static QByteArray Stored(const QByteArray &aHref) {
        return QByteArray::fromPercentEncoding(aHref);
    }
    QByteArray Entry(const QByteArray &aHref, const TItem &aItem, bool aData) const {
        return TFakeDav::Response(
            aHref, "<d:getetag>" + aItem.ETag + "</d:getetag>" +
                       (aData ? "<c:calendar-data>" +
                                    QString::fromUtf8(aItem.Data).toHtmlEscaped().toUtf8() +
                                    "</c:calendar-data>"
                              : QByteArray()));
    }

    QByteArray Answer(const TFakeDav::TRequest &aRequest) {
        Requests.append(aRequest);
        const QByteArray path = Stored(aRequest.Path);
        const bool data = aRequest.Body.contains("calendar-data");
        if (aRequest.Method == "PROPFIND")
            return TFakeDav::Multistatus(
                TFakeDav::Collection(FPath, "ctag" + QByteArray::number(FCTag)));
        if (aRequest.Method == "REPORT" && aRequest.Body.contains("calendar-multiget")) {
            QByteArray responses;
            static const QRegularExpression href(QStringLiteral("href>([^<]+)<"));
            auto it = href.globalMatch(QString::fromUtf8(aRequest.Body));
            while (it.hasNext()) {
                const QByteArray stored = Stored(it.next().captured(1).toUtf8());
                if (Items.contains(stored))
                    responses += Entry(Listed(stored), Items.value(stored), true);
            }
            return TFakeDav::Multistatus(responses);
        }
        if (aRequest.Method == "REPORT") {
            QByteArray responses;
            for (auto it = Items.cbegin(); it != Items.cend(); ++it)
                responses += Entry(Listed(it.key()), *it, data);
            for (const QByteArray &href : Outside)
                responses +=
                    Entry(href, {"\"o1\"", Todo("outside-" + href.toHex(), "Foreign")}, data);
            return TFakeDav::Multistatus(responses);
        }
        if (!path.startsWith(FPath))
            return TFakeDav::Answer(404, {});
        if (aRequest.Method == "GET") {
            const auto item = Items.constFind(path);
            return item == Items.cend()
                       ? TFakeDav::Answer(404, {})
                       : TFakeDav::Answer(200, item->Data, "ETag: " + item->ETag + "\r\n");
        }
        if (aRequest.Method == "DELETE") {
            if (Refuse) {
                const QByteArray refusal = Refuse(aRequest);
                if (!refusal.isEmpty())
                    return refusal;
            }
            Items.remove(path);
            ++FCTag;
            return TFakeDav::Answer(204, {});
        }
        if (aRequest.Method == "PUT") {
            if (Refuse) {
                const QByteArray refusal = Refuse(aRequest);
                if (!refusal.isEmpty())
                    return refusal;
            }
            if (aRequest.Header("If-None-Match") == "*" && Items.contains(path))
                return TFakeDav::Answer(412, {});
            const QByteArray etag = "\"e" + QByteArray::number(++FETags) + '"';
            Items.insert(path, {etag, aRequest.Body});
            FSent.insert(path, aRequest.Path);
            ++FCTag;
            return TFakeDav::Answer(201, {}, "ETag: " + etag + "\r\n");
        }
        return TFakeDav::Answer(405, {});
    }

    QByteArray FPath;
    QHash<QByteArray, QByteArray> FSent; // stored path -> the href Kelo sent
    int FCTag = 1;
    int FETags = 0;
};

// Fails the Nth write of a run on purpose (Countdown reaching 0); 0: no failure.
struct TFaults {
    // The number of the write that is to fail: with 3, two calls of Tick pass and the third
    // throws. It then stands at 0, so later writes go through and a run has one fault at most. One
    // TFaults is shared by the task database and the sync state, so the count runs across both in
    // the order of the writes.
    int Countdown = 0;
    bool Hit = false;
    void Tick(const char *aWhere) {
        if (Countdown <= 0 || --Countdown > 0)
            return;
        Hit = true;
        throw ESyncError(QStringLiteral("injected fault at %1").arg(QLatin1String(aWhere)));
    }
};

// The task database with failing writes. Its commit fails after it is done: the state of a
// kill between the task database's commit and the sync state's.
class TFaultyLocal : public TtasksStoreSyncLocal {
public:
    // Keeps a reference to aFaults, which must outlive this object; the tests declare it outside
    // the block that holds the local side and the sync.
    TFaultyLocal(TtasksStore &aStore, TFaults &aFaults)
        : TtasksStoreSyncLocal(aStore)
        , FFaults(aFaults) {}
    QString Insert(const TtasksLocalTask &aTask) override {
        // The tick comes before the real write, so a failing insert, like a failing update or
        // remove, leaves this task untouched while the earlier writes of the batch have been made.
        FFaults.Tick("insert");
        return TtasksStoreSyncLocal::Insert(aTask);
    }
    void Update(const TtasksLocalTask &aTask) override {
        FFaults.Tick("update");
        TtasksStoreSyncLocal::Update(aTask);
    }
    void Remove(const QString &aId) override {
        FFaults.Tick("remove");
        TtasksStoreSyncLocal::Remove(aId);
    }
    void CommitBatch() override {
        // The real commit first and the fault after it: the tasks are stored for good, yet the
        // sync sees a failure before its own state is committed. The next run may therefore find
        // tasks that the state has no record of.
        TtasksStoreSyncLocal::CommitBatch();
        FFaults.Tick("the task database's commit");
    }

private:
    TFaults &FFaults;
};

// The sync state with failing writes; its commit fails before it is done.
class TFaultyState : public TtasksSyncState {
public:
    TFaultyState(TtasksDB &aDatabase, TFaults &aFaults)
        : TtasksSyncState(aDatabase)
        , FFaults(aFaults) {}
    void Put(const TtasksSyncRecord &aRecord) override {
        FFaults.Tick("state put");
        TtasksSyncState::Put(aRecord);
    }
    void Remove(const QString &aTaskId) override {
        FFaults.Tick("state remove");
        TtasksSyncState::Remove(aTaskId);
    }
    void SetMeta(const QString &aKey, const QString &aValue) override {
        FFaults.Tick("state meta");
        TtasksSyncState::SetMeta(aKey, aValue);
    }
    void Commit() override {
        FFaults.Tick("the state's commit");
        TtasksSyncState::Commit();
    }

private:
    TFaults &FFaults;
};

// The sync state whose record of an item fails: the state of a run that ended right after
// the server took an upload.
class TUnrecordingState : public TtasksSyncState {
public:
    using TtasksSyncState::TtasksSyncState;
    void Put(const TtasksSyncRecord &) override {
        throw ESyncError(QStringLiteral("injected fault at state put"));
    }
};

// The pointer leads into the caller's list and holds as long as that list lives and is not
// changed. An edit through it alters only that copy: FLocal->Update is what writes it to the
// database. It is nullptr if no task has the summary, so tests that dereference it at once rely on
// the task being there.
TtasksLocalTask *Find(QList<TtasksLocalTask> &aTasks, const QString &aSummary) {
    for (TtasksLocalTask &task : aTasks)
        if (task.Fields.Summary == aSummary)
            return &task;
    return nullptr;
}

// A sync.db of an older version, made of the given statements.
void makeOldState(const QString &aPath, std::initializer_list<const char *> aStatements) {
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old-state"));
        db.setDatabaseName(aPath);
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const char *statement : aStatements)
            QVERIFY2(query.exec(QLatin1String(statement)), qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-state"));
}

} // namespace

class TestTasksSync : public QObject {
    Q_OBJECT

    TsyncServer FServer;
    // The task database, its sync state and device B's state all lie in this directory, new for
    // each test, so no test sees another's tasks or tokens.
    std::unique_ptr<QTemporaryDir> FDir;
    QString FDbPath;
    std::unique_ptr<TtasksStoreFixture> FStore;
    // The chain behind A: FSyncA holds a pointer to FLocal, which works on FStore's store. They
    // are made in that order in init() and taken down in reverse in cleanup().
    std::unique_ptr<TtasksStoreSyncLocal> FLocal;
    std::unique_ptr<TtasksSync> FSyncA;
    TMemoryLocal FDeviceB;
    std::unique_ptr<TtasksSync> FSyncB;
    QStringList FLogA;
    QUrl FCollection;
    int FCollections = 0;

    TtasksSyncSettings Settings(const QUrl &aUrl, const QString &aUser = TsyncServer::User) const {
        TtasksSyncSettings settings;
        settings.Url = aUrl;
        settings.User = aUser;
        return settings;
    }

    // Runs one sync to its end; the state text, with "FAILED: " in front of an error.
    static QString RunSync(TtasksSync &aSync, bool aAcceptServerDeletes = false) {
        // Both spies are set up before Start, so an end that is signalled from within Start is not
        // missed.
        QSignalSpy finished(&aSync, &TtasksSync::Finished);
        QSignalSpy failed(&aSync, &TtasksSync::Failed);
        aSync.Start(aAcceptServerDeletes);
        // Either signal ends the wait; a run that gives neither within 60 seconds counts as
        // failed, so a caller testing for "synced" or "FAILED" need not deal with a third case.
        if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 60000))
            return QStringLiteral("FAILED: no end");
        return failed.count() ? QStringLiteral("FAILED: ") + failed.first().first().toString()
                              : finished.first().first().toString();
    }

    QList<TtasksLocalTask> LocalTasks() { return FLocal->ReadAll(); }

    // Imports VTODOs of these UIDs and summaries, as a file from another program would.
    void ImportTodos(const QList<std::pair<QByteArray, QByteArray>> &aTodos) {
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
        for (const auto &[uid, summary] : aTodos)
            text += "BEGIN:VTODO\r\nUID:" + uid +
                    "\r\nDTSTAMP:20260310T080000Z\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\n";
        const QString file = FDir->filePath(QStringLiteral("import.ics"));
        KeloTestEnv::writeBytes(file, text + "END:VCALENDAR\r\n");
        QCOMPARE(TasksStoreFiles::Import(FStore->Store(), file).Added, int(aTodos.size()));
    }

    // Adds a task as the user would, straight into the database and past the sync, which meets it
    // as a new local task at its next run. Returns the id the store gave.
    QString AddLocal(const QString &aSummary, const QString &aDue = {},
                     const QStringList &aTags = {}) {
        TtasksLocalTask task;
        task.Fields.Summary = aSummary;
        task.Fields.Due = aDue;
        task.Fields.Tags = aTags;
        return FLocal->Insert(task);
    }

private slots:
    void initTestCase() {
        QVERIFY(kZoneSet);
        QVERIFY(FServer.Start());
    }

    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FDbPath = FDir->filePath(QStringLiteral("tasks.db"));
        FStore = std::make_unique<TtasksStoreFixture>(FDbPath);
        NuvClock::reset();
        FCollection = FServer.NewCollection(QStringLiteral("c%1").arg(++FCollections));
        QVERIFY(FCollection.isValid());
        FLocal = std::make_unique<TtasksStoreSyncLocal>(FStore->Store());
        FSyncA = std::make_unique<TtasksSync>(FLocal.get(), FStore->Db());
        FSyncA->Configure(Settings(FCollection), TsyncServer::Password);
        FLogA.clear();
        FSyncA->SetLogger([this](const QString &aLine) { FLogA.append(aLine); });
        FDeviceB = TMemoryLocal();
        FSyncB = std::make_unique<TtasksSync>(&FDeviceB, FDir->filePath(QStringLiteral("b.db")));
        FSyncB->Configure(Settings(FCollection), TsyncServer::Password);
        FSyncB->SetLogger([](const QString &) {});
    }

    void cleanup() {
        // Users go before what they use: the syncs before the local side, FLocal before the store
        // it refers to, and the directory last, once the database and the log have been let go.
        FSyncA.reset();
        FSyncB.reset();
        FLocal.reset();
        FStore.reset();
        ReleaseTasksLog();
        FDir.reset();
    }

    void cleanupTestCase() { FServer.Stop(); }

    // ---- each side's changes reach the other ---------------------------------------------

    void createChangeFinishDelete_bothWays() {
        const QString id =
            AddLocal(QStringLiteral("Buy milk"), QStringLiteral("2026-03-10 09:30:00"),
                     {QStringLiteral("home")});
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced ")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced ")));
        TtasksLocalTask *onB = FDeviceB.BySummary(QStringLiteral("Buy milk"));
        QVERIFY(onB);
        QCOMPARE(onB->Id, id); // the UID is the task id
        QCOMPARE(onB->Fields.Due, QStringLiteral("2026-03-10 09:30:00"));
        QCOMPARE(onB->Fields.Tags, QStringList{QStringLiteral("home")});

        // Changed and a new tag on B: A gets both, and the tag is created.
        onB->Fields.Summary = QStringLiteral("Buy oat milk");
        onB->Fields.Tags.append(QStringLiteral("shop"));
        onB->Fields.NormalizeTags();
        TtasksLocalTask fromB;
        fromB.Fields.Summary = QStringLiteral("Call Bob");
        fromB.Fields.Note = QStringLiteral("about the\ncar");
        FDeviceB.Insert(fromB);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QList<TtasksLocalTask> tasks = LocalTasks();
        QCOMPARE(tasks.size(), 2);
        QVERIFY(Find(tasks, QStringLiteral("Buy oat milk")));
        QCOMPARE(Find(tasks, QStringLiteral("Buy oat milk"))->Fields.Tags,
                 (QStringList{QStringLiteral("home"), QStringLiteral("shop")}));
        QVERIFY(Find(tasks, QStringLiteral("Call Bob")));
        QCOMPARE(Find(tasks, QStringLiteral("Call Bob"))->Fields.Note,
                 QStringLiteral("about the\ncar"));
        QCOMPARE(KeloTestEnv::readRows(FDbPath,
                                       QStringLiteral("select color from tags where title='shop'")),
                 (QList<QVariantList>{{0}}));

        // Finished here: finished there.
        TtasksLocalTask milk = *Find(tasks, QStringLiteral("Buy oat milk"));
        milk.Fields.Finished = QStringLiteral("2026-03-10 10:00:00");
        FLocal->Update(milk);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("Buy oat milk"))->Fields.Finished,
                 QStringLiteral("2026-03-10 10:00:00"));

        // Deleted on B: gone here; deleted here: gone on B.
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("Call Bob"))->Id);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        tasks = LocalTasks();
        QCOMPARE(tasks.size(), 1);
        FLocal->Remove(milk.Id);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // The last task gone from the server: B deletes it only when told to.
        QCOMPARE(RunSync(*FSyncB),
                 QStringLiteral("the server's task list came back empty; Kelo kept its 1 task"));
        QCOMPARE(FDeviceB.Tasks.size(), 1);
        QVERIFY(RunSync(*FSyncB, true).startsWith(QLatin1String("synced")));
        QVERIFY(FDeviceB.Tasks.isEmpty());
        // Nothing left over in the task database: links go with the task.
        QCOMPARE(KeloTestEnv::readRows(FDbPath, QStringLiteral("select count(*) from tags_tasks")),
                 (QList<QVariantList>{{0}}));
    }

    void nothingChanged_makesAConstantNumberOfRequests() {
        for (int i = 0; i < 30; ++i)
            AddLocal(QStringLiteral("task %1").arg(i));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(FSyncA->LastRequestCount() >= 31);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        const int settle = FSyncA->LastRequestCount(); // picks up the token after our writes
        QVERIFY(settle <= 2);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);
        for (int i = 30; i < 90; ++i)
            AddLocal(QStringLiteral("task %1").arg(i));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);
        // The running program sets the login before every run: still one request (the
        // count is every request the server sees, a refused first try included).
        FSyncA->Configure(Settings(FCollection), TsyncServer::Password);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);
    }

    // A UID that holds "@" (as most that other programs make do): however the server
    // spells the task's address in its listing (Cyrus writes "@" where Kelo sent "%40"),
    // the next syncs find it there, and a no-change sync is one request.
    void uidWithAt_foundHoweverTheServerSpellsItsAddress() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QByteArray row = QByteArray::number(FCollections);
        ImportTodos({{"milk-" + row + "@example.org", "Buy milk"},
                     {"call-" + row + "@example.org", "Call Bob"}});
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QVERIFY(FSyncA->LastRequestCount() <= 2);
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QCOMPARE(FSyncA->LastRequestCount(), 1);
        QCOMPARE(LocalTasks().size(), 2);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 2);
        QVERIFY(FDeviceB.BySummary(QStringLiteral("Buy milk")));
        // Deleted elsewhere: deleted here, by its address as the server spells it.
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("Buy milk"))->Id);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QList<TtasksLocalTask> tasks = LocalTasks();
        QCOMPARE(tasks.size(), 1);
        QVERIFY(Find(tasks, QStringLiteral("Call Bob")));
    }

    // A task whose UID another list of the account holds (a user who points Kelo at another
    // list): Cyrus refuses it, naming why; the task is set aside with that reason, every
    // other task is sent, the next syncs do not send it again, and it is tried again once it
    // changes. Servers that allow it take it.
    void uidHeldByAnotherList_setAsideWithTheReason_theRestSent_triedAgainWhenChanged() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QString uid = QStringLiteral("milk-%1@example.org").arg(FCollections);
        {
            TMemoryLocal elsewhere;
            TtasksLocalTask task;
            task.Id = uid;
            task.Fields.Summary = QStringLiteral("Buy milk");
            elsewhere.Insert(task);
            TtasksSync other(&elsewhere, FDir->filePath(QStringLiteral("other.db")));
            other.Configure(
                Settings(FServer.NewCollection(QStringLiteral("other%1").arg(FCollections))),
                TsyncServer::Password);
            other.SetLogger([](const QString &) {});
            QCOMPARE(RunSync(other), QStringLiteral("synced 21:49"));
        }
        ImportTodos({{uid.toUtf8(), "Buy milk"}});
        AddLocal(QStringLiteral("Call Bob"));
        AddLocal(QStringLiteral("Pay rent"));

        const bool refuses = TsyncServer::Name == QLatin1String("Cyrus");
        const QString setAside =
            QStringLiteral(", 1 task could not be sent: \"%1\": a task with the same UID is in "
                           "another list");
        const QString expected = QStringLiteral("synced 21:49") +
                                 (refuses ? setAside.arg(QStringLiteral("Buy milk")) : QString());
        QCOMPARE(RunSync(*FSyncA), expected);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), refuses ? 2 : 3);
        QVERIFY(FDeviceB.BySummary(QStringLiteral("Call Bob")));
        QVERIFY(FDeviceB.BySummary(QStringLiteral("Pay rent")));
        if (refuses)
            QVERIFY(FLogA.filter(QStringLiteral("held by ")).size() == 1);

        // Not sent again while it stays as it is; still named.
        QCOMPARE(RunSync(*FSyncA), expected);
        QCOMPARE(RunSync(*FSyncA), expected);
        QCOMPARE(FSyncA->LastRequestCount(), 1);

        // Changed here: tried again.
        QList<TtasksLocalTask> tasks = LocalTasks();
        TtasksLocalTask milk = *Find(tasks, QStringLiteral("Buy milk"));
        milk.Fields.Summary = QStringLiteral("Buy oat milk");
        FLocal->Update(milk);
        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49") +
                     (refuses ? setAside.arg(QStringLiteral("Buy oat milk")) : QString()));
        QCOMPARE(FSyncA->LastRequestCount(), 2); // the collection's state, the PUT
        // Deleted here: no longer named.
        FLocal->Remove(milk.Id);
        QCOMPARE(RunSync(*FSyncA).left(12), QStringLiteral("synced 21:49"));
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
    }

    // UIDs that make no resource name to trust ("a/b/c", "../../etc/passwd", 5,000
    // characters: servers refuse them or read them as a path): the task goes up under its
    // task id, its UID kept as it is, and every other device reads it by that UID.
    void uidsThatMakeNoName_sentUnderTheTaskId_theUidKept() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QByteArray row = QByteArray::number(FCollections);
        const QList<QByteArray> uids = {"a/b/c-" + row, "../../etc/passwd-" + row,
                                        QByteArray(5000, 'x') + row, ".hidden-" + row};
        QList<std::pair<QByteArray, QByteArray>> todos;
        for (const QByteArray &uid : uids)
            todos.append({uid, "Odd " + QByteArray::number(todos.size())});
        ImportTodos(todos);
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        const QHash<QString, TtasksSyncRecord> records =
            TtasksSyncState(FStore->Db()).LoadAll();
        QCOMPARE(records.size(), uids.size());
        for (const TtasksSyncRecord &record : records)
            QCOMPARE(record.Href, FCollection.path() + record.TaskId + QStringLiteral(".ics"));
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), uids.size());
        QSet<QString> seen;
        for (const TtasksSyncRecord &record :
             TtasksSyncState(FDir->filePath(QStringLiteral("b.db"))).LoadAll())
            seen.insert(record.Uid);
        QSet<QString> sent;
        for (const QByteArray &uid : uids)
            sent.insert(QString::fromUtf8(uid));
        QCOMPARE(seen, sent);
    }

    // The limit on the resources of one answer guards memory: a list as long as the tasks
    // synced here is what a sync holds anyway. Right after a first sync of exactly the limit,
    // Kelo's own upload does not trip it; a list far longer than the tasks here does, and
    // the error says what the user can do.
    void resourceLimit_countsTheTasksHeldHere_saysWhatToDo() {
        for (int i = 0; i < 10; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("from B %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        TtasksDavLimits limits;
        limits.MaxResources = 10;
        FSyncA->Client().SetLimits(limits);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().size(), 10);
        AddLocal(QStringLiteral("mine"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        for (int i = 0; i < 3; ++i) {
            const QString state = RunSync(*FSyncA);
            QVERIFY2(state.startsWith(QLatin1String("synced")), qPrintable(state));
        }
        QCOMPARE(LocalTasks().size(), 11);

        // Far more than the 11 known here: refused, and the user is told what to do.
        for (int i = 10; i < 35; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("from B %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("FAILED: The server's answer lists more than 21 resources, more "
                                "than Kelo syncs in one task list: delete finished tasks on the "
                                "server, or move some of them to another task list"));
        QCOMPARE(LocalTasks().size(), 11);
    }

    // A first sync lists the server's tasks with their data: one request after the
    // collection's state, however many tasks there are. Then a no-change sync is 1 request,
    // and many tasks changed elsewhere still arrive in a constant number of requests.
    void firstSync_fetchesEverythingWithTheListing() {
        const int count = TtasksSync::MultigetBatch + 20;
        for (int i = 0; i < count; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("from B %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().size(), count);
        QCOMPARE(FSyncA->LastRequestCount(), 2);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);

        // B's sync moved past its own many writes with one listing.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncB->LastRequestCount(), 2);
        for (TtasksLocalTask &task : FDeviceB.Tasks)
            task.Fields.Note = QStringLiteral("changed on B");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(FSyncA->LastRequestCount() <= 3);
        const QList<TtasksLocalTask> tasks = LocalTasks();
        QCOMPARE(tasks.size(), count);
        for (const TtasksLocalTask &task : tasks)
            QCOMPARE(task.Fields.Note, QStringLiteral("changed on B"));
    }

    // A collection whose data is more than one answer may hold: the listing alone, then the
    // data in multigets of a bounded size; nothing is missed.
    void firstSync_tooLargeForOneAnswer_fetchesInParts() {
        const int count = 2 * TtasksSync::MultigetBatch;
        for (int i = 0; i < count; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("part %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        TtasksDavLimits limits;
        limits.MaxHeldBytes = 110 * 1024; // the listing and a multiget of 100 fit, all 200 do not
        // The limit belongs to the client inside FSyncA and has to be set before the run. The
        // attempt to list with data breaks it, and the sync falls back by itself instead of ending
        // in an error.
        FSyncA->Client().SetLimits(limits);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("synced")), qPrintable(state));
        QCOMPARE(LocalTasks().size(), count);
        QCOMPARE(FSyncA->LastRequestCount(), 5); // state, listing with data, listing, 2 multigets
        QCOMPARE(FLogA.filter(QStringLiteral("fetching them in parts")).size(), 1);
    }

    // ---- conflicts ----------------------------------------------------------------------

    // Fields merge one by one; a field changed on both sides takes the server's value, and
    // the local values are kept in a copy of the task that syncs up like any new task.
    void bothSidesChanged_mergeFieldByField_aConflictKeepsALocalCopy() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QString id = AddLocal(QStringLiteral("Report"), QStringLiteral("2026-03-10 09:00:00"),
                                    {QStringLiteral("work")});
        AddLocal(QStringLiteral("Plan"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // Summary on both sides; note only here; due only there; a tag added on each side.
        // The other task is finished on both sides at different times.
        TtasksLocalTask *onB = FDeviceB.BySummary(QStringLiteral("Report"));
        onB->Fields.Summary = QStringLiteral("Report (B)");
        onB->Fields.Due = QStringLiteral("2026-03-11 09:00:00");
        onB->Fields.Tags.append(QStringLiteral("b-tag"));
        onB->Fields.NormalizeTags();
        FDeviceB.BySummary(QStringLiteral("Plan"))->Fields.Finished =
            QStringLiteral("2026-03-10 12:00:00");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        QList<TtasksLocalTask> tasks = LocalTasks();
        TtasksLocalTask mine = *Find(tasks, QStringLiteral("Report"));
        mine.Fields.Summary = QStringLiteral("Report (A)");
        mine.Fields.Note = QStringLiteral("draft in the share");
        mine.Fields.Tags.append(QStringLiteral("a-tag"));
        FLocal->Update(mine);
        TtasksLocalTask plan = *Find(tasks, QStringLiteral("Plan"));
        plan.Fields.Finished = QStringLiteral("2026-03-10 11:00:00");
        FLocal->Update(plan);
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49, 2 conflicts kept as copies"));
        QVERIFY(FLogA.contains(QStringLiteral("synced 21:49, 2 conflicts kept as copies")));

        tasks = LocalTasks();
        QCOMPARE(tasks.size(), 4);
        const TtasksLocalTask merged = *Find(tasks, QStringLiteral("Report (B)"));
        QCOMPARE(merged.Id, id);
        QCOMPARE(merged.Fields.Note, QStringLiteral("draft in the share"));
        QCOMPARE(merged.Fields.Due, QStringLiteral("2026-03-11 09:00:00"));
        QCOMPARE(merged.Fields.Tags, (QStringList{QStringLiteral("a-tag"), QStringLiteral("b-tag"),
                                                  QStringLiteral("work")}));
        // The copies hold what was typed here, every field of it.
        const TtasksLocalTask *copy = Find(tasks, QStringLiteral("Report (A) (conflict 21:49)"));
        QVERIFY(copy);
        QCOMPARE(copy->Fields.Note, QStringLiteral("draft in the share"));
        QCOMPARE(copy->Fields.Due, QStringLiteral("2026-03-10 09:00:00"));
        QCOMPARE(copy->Fields.Tags, (QStringList{QStringLiteral("a-tag"), QStringLiteral("work")}));
        QCOMPARE(Find(tasks, QStringLiteral("Plan"))->Fields.Finished,
                 QStringLiteral("2026-03-10 12:00:00"));
        QVERIFY(Find(tasks, QStringLiteral("Plan (conflict 21:49)")));
        QCOMPARE(Find(tasks, QStringLiteral("Plan (conflict 21:49)"))->Fields.Finished,
                 QStringLiteral("2026-03-10 11:00:00"));

        // The copies reach the server in the same run; nothing is copied twice.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 4);
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("Report (B)"))->Fields, merged.Fields);
        QVERIFY(FDeviceB.BySummary(QStringLiteral("Report (A) (conflict 21:49)")));
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QCOMPARE(LocalTasks().size(), 4);
    }

    // One conflict: the singular text.
    void oneConflict_singularText() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(8, 5)));
        AddLocal(QStringLiteral("Call"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("Call"))->Fields.Note = QStringLiteral("B's number");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        TtasksLocalTask mine = LocalTasks().first();
        mine.Fields.Note = QStringLiteral("A's number");
        FLocal->Update(mine);
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 08:05, 1 conflict kept as a copy"));
        QList<TtasksLocalTask> tasks = LocalTasks();
        QCOMPARE(Find(tasks, QStringLiteral("Call"))->Fields.Note, QStringLiteral("B's number"));
        QCOMPARE(Find(tasks, QStringLiteral("Call (conflict 08:05)"))->Fields.Note,
                 QStringLiteral("A's number"));
    }

    void deletedOnOneSide_changedOnTheOther_theChangeWins() {
        AddLocal(QStringLiteral("keep me"));
        AddLocal(QStringLiteral("keep me too"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // Deleted here, changed on B.
        QList<TtasksLocalTask> tasks = LocalTasks();
        FLocal->Remove(Find(tasks, QStringLiteral("keep me"))->Id);
        FDeviceB.BySummary(QStringLiteral("keep me"))->Fields.Note = QStringLiteral("changed on B");
        // Deleted on B, changed here.
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("keep me too"))->Id);
        TtasksLocalTask too = *Find(tasks, QStringLiteral("keep me too"));
        too.Fields.Note = QStringLiteral("changed here");
        FLocal->Update(too);

        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        tasks = LocalTasks();
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(Find(tasks, QStringLiteral("keep me"))->Fields.Note,
                 QStringLiteral("changed on B"));
        QCOMPARE(Find(tasks, QStringLiteral("keep me too"))->Fields.Note,
                 QStringLiteral("changed here"));
        QCOMPARE(FDeviceB.Tasks.size(), 2);
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("keep me too"))->Fields.Note,
                 QStringLiteral("changed here"));
    }

    // A 412 on the PUT: the server's copy is fetched and merged; a conflict there keeps
    // the local value in a copy too.
    void staleETag_412_fetchesMergesAndRetries_data() {
        // With false, A changes the note and B the due, which merge; with true, B also changes the
        // note, which makes it a conflict.
        QTest::addColumn<bool>("conflict");
        QTest::newRow("different fields") << false;
        QTest::newRow("the same field") << true;
    }

    void staleETag_412_fetchesMergesAndRetries() {
        QFETCH(bool, conflict);
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        AddLocal(QStringLiteral("race"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("race"))->Fields.Due =
            QStringLiteral("2026-05-01 08:00:00");
        if (conflict)
            FDeviceB.BySummary(QStringLiteral("race"))->Fields.Note = QStringLiteral("note from B");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // A believes the server unchanged (as if B wrote between A's listing and A's PUT).
        QString token;
        {
            TtasksCalDav probe;
            probe.SetCollection(FCollection);
            probe.SetCredentials(TsyncServer::User, TsyncServer::Password);
            bool done = false;
            probe.PropfindCollection([&](const TtasksDavReply &aReply) {
                TtasksDavMultistatus status;
                QString error;
                QVERIFY(TtasksCalDav::ReadMultistatus(aReply, status, error));
                token = status.Resources.value(0).SyncToken;
                done = true;
            });
            QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        }
        QVERIFY(!token.isEmpty());
        {
            TtasksSyncState state(FStore->Db());
            state.SetMeta(QStringLiteral("token"), token);
        }
        FSyncA = std::make_unique<TtasksSync>(FLocal.get(), FStore->Db());
        FSyncA->Configure(Settings(FCollection), TsyncServer::Password);
        FSyncA->SetLogger([](const QString &) {});
        TtasksLocalTask mine = LocalTasks().first();
        mine.Fields.Note = QStringLiteral("note from A");
        FLocal->Update(mine);

        if (conflict) {
            QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49, 1 conflict kept as a copy"));
            QList<TtasksLocalTask> tasks = LocalTasks();
            QCOMPARE(tasks.size(), 2);
            QCOMPARE(Find(tasks, QStringLiteral("race"))->Fields.Note,
                     QStringLiteral("note from B"));
            QCOMPARE(Find(tasks, QStringLiteral("race (conflict 21:49)"))->Fields.Note,
                     QStringLiteral("note from A"));
            QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
            QCOMPARE(FDeviceB.Tasks.size(), 2);
            QVERIFY(FDeviceB.BySummary(QStringLiteral("race (conflict 21:49)")));
            return;
        }
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 4); // PROPFIND, PUT (412), GET, PUT
        const TtasksLocalTask merged = LocalTasks().first();
        QCOMPARE(merged.Fields.Note, QStringLiteral("note from A"));
        QCOMPARE(merged.Fields.Due, QStringLiteral("2026-05-01 08:00:00"));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("race"))->Fields.Note,
                 QStringLiteral("note from A"));
    }

    // A sync token the server no longer knows: the whole listing is compared instead, and
    // what changed meanwhile still arrives.
    // A failure while the server's tasks are stored here stores none of them and no state:
    // the next sync brings them all.
    void failureWhileStoringHere_keepsNothing_theNextSyncBringsAll() {
        for (int i = 0; i < 5; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("Remote %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(!RunSync(*FSyncB).startsWith(QStringLiteral("FAILED")));

        class TFailing : public TtasksStoreSyncLocal {
        public:
            using TtasksStoreSyncLocal::TtasksStoreSyncLocal;
            QString Insert(const TtasksLocalTask &aTask) override {
                if (++Inserts == 3)
                    throw ESyncError(QStringLiteral("disk full"));
                return TtasksStoreSyncLocal::Insert(aTask);
            }
            int Inserts = 0;
        } failing(FStore->Store());
        {
            TtasksSync sync(&failing, FStore->Db());
            sync.Configure(Settings(FCollection), TsyncServer::Password);
            sync.SetLogger([](const QString &) {});
            QCOMPARE(RunSync(sync), QStringLiteral("FAILED: disk full"));
        }
        QCOMPARE(LocalTasks().size(), 0);
        QCOMPARE(TtasksSyncState(FStore->Db()).LoadAll().size(), 0);

        QVERIFY(!RunSync(*FSyncA).startsWith(QStringLiteral("FAILED")));
        QCOMPARE(LocalTasks().size(), 5);
        QCOMPARE(TtasksSyncState(FStore->Db()).LoadAll().size(), 5);
    }

    // A failure at any write of a sync (to the task database or the sync state, or at either
    // commit; the task database's commit fails after it is done, as a kill right after it
    // would) leaves nothing doubled or lost: the next runs settle both sides.
    void failureAtAnyWrite_theNextRunSettles_data() {
        // Each row is a run of its own with a new database and collection, since QTest calls
        // init() and cleanup() around each row.
        QTest::addColumn<int>("failAt");
        // The last row fails no write: the rows cover every write of the run.
        for (int n = 1; n <= 20; ++n)
            QTest::newRow(qPrintable(QStringLiteral("write %1").arg(n))) << n;
    }

    void failureAtAnyWrite_theNextRunSettles() {
        QFETCH(int, failAt);
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        for (const QString &summary : {QStringLiteral("keep"), QStringLiteral("edit here"),
                                       QStringLiteral("edit there"), QStringLiteral("delete here"),
                                       QStringLiteral("delete there"), QStringLiteral("both")})
            AddLocal(summary);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("edit there"))->Fields.Note = QStringLiteral("from B");
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("delete there"))->Id);
        FDeviceB.BySummary(QStringLiteral("both"))->Fields.Note = QStringLiteral("B's note");
        TtasksLocalTask fresh;
        fresh.Fields.Summary = QStringLiteral("new there");
        FDeviceB.Insert(fresh);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QList<TtasksLocalTask> tasks = LocalTasks();
        for (const auto &[summary, note] :
             {std::pair{QStringLiteral("edit here"), QStringLiteral("from A")},
              std::pair{QStringLiteral("both"), QStringLiteral("A's note")}}) {
            TtasksLocalTask task = *Find(tasks, summary);
            task.Fields.Note = note;
            FLocal->Update(task);
        }
        FLocal->Remove(Find(tasks, QStringLiteral("delete here"))->Id);
        AddLocal(QStringLiteral("new here"));

        TFaults faults;
        faults.Countdown = failAt;
        {
            TFaultyLocal local(FStore->Store(), faults);
            TtasksSync sync(&local, FStore->Db());
            sync.SetStateFactory([this, &faults](const QString &) {
                return std::make_unique<TFaultyState>(FStore->Db(), faults);
            });
            sync.Configure(Settings(FCollection), TradicaleFixture::Password);
            sync.SetLogger([](const QString &) {});
            const QString state = RunSync(sync);
            QVERIFY2(state.startsWith(faults.Hit ? QLatin1String("FAILED: injected fault")
                                                 : QLatin1String("synced")),
                     qPrintable(state));
            QVERIFY2(failAt < 20 || !faults.Hit, "more writes than rows");
        }
        faults.Countdown = 0;

        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        const QStringList expected{
            "both",     "both (conflict 21:49)", "edit here", "edit there", "keep", "new here",
            "new there"};
        tasks = LocalTasks();
        QStringList here;
        for (const TtasksLocalTask &task : std::as_const(tasks))
            here << task.Fields.Summary;
        here.sort();
        QCOMPARE(here, expected);
        QStringList there;
        for (const TtasksLocalTask &task : std::as_const(FDeviceB.Tasks))
            there << task.Fields.Summary;
        there.sort();
        QCOMPARE(there, expected);
        QCOMPARE(Find(tasks, QStringLiteral("edit there"))->Fields.Note, QStringLiteral("from B"));
        QCOMPARE(Find(tasks, QStringLiteral("both"))->Fields.Note, QStringLiteral("B's note"));
        QCOMPARE(Find(tasks, QStringLiteral("both (conflict 21:49)"))->Fields.Note,
                 QStringLiteral("A's note"));
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("edit here"))->Fields.Note,
                 QStringLiteral("from A"));
        // Each task here has exactly one record of where it lives on the server.
        const QHash<QString, TtasksSyncRecord> records =
            TtasksSyncState(FStore->Db()).LoadAll();
        QCOMPARE(records.size(), expected.size());
        for (const TtasksLocalTask &task : std::as_const(tasks))
            QVERIFY(!records.value(task.Id).Href.isEmpty());
    }

    // The server took an upload, and the run ended before the state recorded it (its record
    // fails, as a kill there would); then the task changes here. The server's copy is this
    // device's own upload, so the next run sends the change: no conflict, no copy, and a
    // ticked series stays one series.
    void uploadNotRecorded_changedHere_noConflictCopy_data() {
        QTest::addColumn<bool>("synced"); // the task was on the server before
        QTest::newRow("new task") << false;
        QTest::newRow("changed task") << true;
    }

    void uploadNotRecorded_changedHere_noConflictCopy() {
        QFETCH(bool, synced);
        const QString id = AddLocal(QStringLiteral("Water the plants"), "2030-01-07 07:00:00");
        // A due moved on, as by a tick of a series: uploaded, not recorded, moved again.
        const auto moveDue = [this](const char *aDue) {
            TtasksLocalTask task = LocalTasks().first();
            task.Fields.Due = QLatin1String(aDue);
            FLocal->Update(task);
        };
        if (synced) {
            QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
            moveDue("2030-01-14 07:00:00");
        }
        {
            TtasksSync sync(FLocal.get(), FStore->Db());
            sync.SetStateFactory([this](const QString &) {
                return std::make_unique<TUnrecordingState>(FStore->Db());
            });
            sync.Configure(Settings(FCollection), TradicaleFixture::Password);
            sync.SetLogger([](const QString &) {});
            const QString state = RunSync(sync);
            QVERIFY2(state.contains(QLatin1String("injected fault at state put")),
                     qPrintable(state));
        }
        const QString due =
            synced ? QStringLiteral("2030-01-21 07:00:00") : QStringLiteral("2030-01-14 07:00:00");
        moveDue(qPrintable(due));

        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("synced")) &&
                     !state.contains(QLatin1String("conflict")),
                 qPrintable(state));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        for (const QList<TtasksLocalTask> &tasks : {LocalTasks(), FDeviceB.ReadAll()}) {
            QCOMPARE(tasks.size(), 1);
            QCOMPARE(tasks.first().Fields.Summary, QStringLiteral("Water the plants"));
            QCOMPARE(tasks.first().Fields.Due, due);
        }
        QCOMPARE(LocalTasks().first().Id, id);
    }

    // Another program imports a file while a sync is about to read the tasks (right as the
    // sync opens its transaction): the sync reads the imported tasks with the UIDs the import
    // recorded, sends them under those, and importing the file again adds nothing.
    void importByAnotherProgramAsTheSyncReads_keepsTheUids() {
        KELO_ONCE_ONLY();
        const QString file = FDir->filePath(QStringLiteral("other.ics"));
        KeloTestEnv::writeBytes(file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                      "BEGIN:VTODO\r\nUID:other-1@example.org\r\nDTSTAMP:"
                                      "20260310T080000Z\r\nSUMMARY:From the other program\r\n"
                                      "END:VTODO\r\nEND:VCALENDAR\r\n");
        AddLocal(QStringLiteral("mine"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        class TImportMeanwhile : public TtasksStoreSyncLocal {
        public:
            using TtasksStoreSyncLocal::TtasksStoreSyncLocal;
            std::function<void()> Before;
            void BeginBatch() override {
                if (Before)
                    std::exchange(Before, {})();
                TtasksStoreSyncLocal::BeginBatch();
            }
        };
        TImportMeanwhile local(FStore->Store());
        local.Before = [&file, this] {
            TtasksStoreFixture other(FDbPath); // a connection of its own, as another program's
            QCOMPARE(TasksStoreFiles::Import(other.Store(), file).Added, 1);
        };
        {
            TtasksSync sync(&local, FStore->Db());
            sync.Configure(Settings(FCollection), TsyncServer::Password);
            sync.SetLogger([](const QString &) {});
            QVERIFY(RunSync(sync).startsWith(QLatin1String("synced")));
        }
        QVERIFY(!local.Before);
        const QString imported =
            TasksSyncMerge::TaskIdForUid(QStringLiteral("other-1@example.org"));
        const TtasksSyncRecord record = TtasksSyncState(FStore->Db()).LoadAll().value(imported);
        QCOMPARE(record.Uid, QStringLiteral("other-1@example.org"));
        QVERIFY(!record.Href.isEmpty());
        QCOMPARE(TasksStoreFiles::Import(FStore->Store(), file).Added, 0);
        QCOMPARE(LocalTasks().size(), 2);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 2);
    }

    // The same for an import: whatever write fails, importing the file again adds nothing
    // twice, and the server gets each task once.
    void importFailureAtAnyWrite_importingAgainAddsNothingTwice_data() {
        QTest::addColumn<int>("failAt");
        // The last row fails no write: the rows cover every write of the import.
        for (int n = 1; n <= 14; ++n)
            QTest::newRow(qPrintable(QStringLiteral("write %1").arg(n))) << n;
    }

    void importFailureAtAnyWrite_importingAgainAddsNothingTwice() {
        QFETCH(int, failAt);
        // The UIDs (and the text a UID-less task's UID is made from) differ in each row's
        // list: Cyrus keeps a UID once in all the lists of an account.
        const QByteArray row = QByteArray::number(FCollections);
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
        for (int i = 0; i < 5; ++i)
            text +=
                "BEGIN:VTODO\r\n" +
                (i == 4 ? QByteArray()
                        : "UID:item-" + QByteArray::number(i) + '-' + row + "@example.org\r\n") +
                "DTSTAMP:20260310T080000Z\r\nSUMMARY:Imported " + QByteArray::number(i) +
                " in list " + row + "\r\nEND:VTODO\r\n";
        text += "END:VCALENDAR\r\n";
        const QString file = FDir->filePath(QStringLiteral("in.ics"));
        KeloTestEnv::writeBytes(file, text);
        AddLocal(QStringLiteral("mine"));

        TFaults faults;
        faults.Countdown = failAt;
        {
            TFaultyLocal local(FStore->Store(), faults);
            TFaultyState state(FStore->Db(), faults);
            try {
                TasksSyncFiles::Import(local, state, file);
                QVERIFY(!faults.Hit);
            } catch (const std::exception &e) {
                QVERIFY2(faults.Hit, e.what());
            }
            QVERIFY2(failAt < 14 || !faults.Hit, "more writes than rows");
        }
        faults.Countdown = 0;

        const TasksSyncFiles::TImportResult again = TasksStoreFiles::Import(FStore->Store(), file);
        QCOMPARE(again.Added + again.Updated + again.Unchanged, 5);
        QCOMPARE(LocalTasks().size(), 6);
        const TasksSyncFiles::TImportResult third = TasksStoreFiles::Import(FStore->Store(), file);
        QCOMPARE(third.Unchanged, 5);
        QCOMPARE(LocalTasks().size(), 6);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("synced")), qPrintable(state));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 6);
        QCOMPARE(LocalTasks().size(), 6);
    }

    // A task stored under the id its UID gives while the state still maps the UID to an
    // older id (the task database committed, the state did not): importing again finds the
    // task, and the state follows it.
    void import_stateNamingAnotherId_followsTheTask() {
        const QString uid = QStringLiteral("moved@example.org");
        {
            TtasksSyncState state(FStore->Db());
            TtasksSyncRecord record;
            record.TaskId = QStringLiteral("OlderOlderOlderO");
            record.Uid = uid;
            record.Base.Summary = QStringLiteral("Moved");
            state.Put(record);
        }
        TtasksLocalTask task;
        task.Id = TasksSyncMerge::TaskIdForUid(uid);
        task.Fields.Summary = QStringLiteral("Moved");
        QCOMPARE(FLocal->Insert(task), task.Id);
        const QString file = FDir->filePath(QStringLiteral("moved.ics"));
        KeloTestEnv::writeBytes(file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                      "BEGIN:VTODO\r\nUID:moved@example.org\r\nDTSTAMP:"
                                      "20260310T080000Z\r\nSUMMARY:Moved\r\nEND:VTODO\r\n"
                                      "END:VCALENDAR\r\n");
        QCOMPARE(TasksStoreFiles::Import(FStore->Store(), file).Unchanged, 1);
        QCOMPARE(LocalTasks().size(), 1);
        const QHash<QString, TtasksSyncRecord> records =
            TtasksSyncState(FStore->Db()).LoadAll();
        QCOMPARE(records.keys(), QList<QString>{task.Id});
        QCOMPARE(records.value(task.Id).Uid, uid);
    }

    void unknownSyncToken_fallsBackToTheListing() {
        AddLocal(QStringLiteral("listed"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("listed"))->Fields.Note = QStringLiteral("from B");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        {
            TtasksSyncState state(FStore->Db());
            state.SetMeta(QStringLiteral("token"),
                          QStringLiteral("http://radicale.org/ns/sync/unknown"));
        }
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().first().Fields.Note, QStringLiteral("from B"));
        QCOMPARE(LocalTasks().size(), 1);
    }

    // ---- a server that lists too little ---------------------------------------------------

    // After refusing the sync token, the server lists only the collection (or its members
    // without ETags): nothing is deleted here, the run says so, and neither that server's
    // ctag nor its token is kept, so an honest server later is listed in full again. Only
    // an explicit choice deletes.
    void emptyListing_deletesNothing_untilAccepted_data() {
        QTest::addColumn<bool>("withMembers");
        QTest::newRow("only the collection") << false;
        QTest::newRow("members without ETags") << true;
    }

    void emptyListing_deletesNothing_untilAccepted() {
        QFETCH(bool, withMembers);
        for (const QString &summary :
             {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
            AddLocal(summary);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QStringList hrefs;
        for (const TtasksSyncRecord &record : TtasksSyncState(FStore->Db()).LoadAll())
            hrefs << record.Href;
        QCOMPARE(hrefs.size(), 3);

        const QByteArray path = FCollection.path().toUtf8();
        TFakeDav fake;
        fake.FAnswer = [&](const TFakeDav::TRequest &aRequest) {
            if (aRequest.Method == "PROPFIND" && aRequest.Header("Depth") == "0")
                return TFakeDav::Multistatus(
                    TFakeDav::Collection(path, "fake-ctag", "http://fake/sync/2"));
            if (aRequest.Method == "REPORT" && aRequest.Body.contains("sync-collection"))
                return TFakeDav::Answer(403, "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\">"
                                             "<d:valid-sync-token/></d:error>");
            if (aRequest.Method == "PROPFIND" || aRequest.Body.contains("calendar-query")) {
                QByteArray members;
                if (withMembers)
                    for (const QString &href : std::as_const(hrefs))
                        members += TFakeDav::Response(href.toUtf8(), "<d:resourcetype/>");
                return TFakeDav::Multistatus(TFakeDav::Collection(path, "fake-ctag") + members);
            }
            return TFakeDav::Answer(500, QByteArray());
        };
        const auto pointAt = [&](const QUrl &aUrl) {
            TtasksSyncState(FStore->Db()).SetMeta(QStringLiteral("url"), aUrl.toString());
            FSyncA->Configure(Settings(aUrl), TradicaleFixture::Password);
        };
        pointAt(fake.Url(FCollection.path()));
        const QString state = RunSync(*FSyncA);
        if (withMembers)
            QVERIFY2(state.startsWith(QLatin1String("synced")), qPrintable(state));
        else
            QCOMPARE(state, QStringLiteral(
                                "the server's task list came back empty; Kelo kept its 3 tasks"));
        QCOMPARE(LocalTasks().size(), 3);
        {
            TtasksSyncState check(FStore->Db());
            QCOMPARE(check.LoadAll().size(), 3);
            QVERIFY(check.Meta(QStringLiteral("ctag")) != QLatin1String("fake-ctag"));
            QVERIFY(check.Meta(QStringLiteral("token")) != QLatin1String("http://fake/sync/2"));
        }

        // The real server again: everything is where it was, on both sides.
        pointAt(FCollection);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().size(), 3);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 3);
        if (withMembers)
            return;

        // The user accepts the server's deletions: now they are made.
        pointAt(fake.Url(FCollection.path()));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("the server's task list")));
        QVERIFY(RunSync(*FSyncA, true).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().size(), 0);
        QCOMPARE(TtasksSyncState(FStore->Db()).LoadAll().size(), 0);
        QCOMPARE(TtasksSyncState(FStore->Db()).Meta(QStringLiteral("ctag")),
                 QStringLiteral("fake-ctag"));
    }

    // Items the server holds that cannot be read (not iCalendar, or too large to read) are
    // counted in the state text and not fetched again until their ETag changes.
    void unreadableItems_reported_andFetchedAgainOnlyWhenChanged() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        // Builds a calendar with one task. The description is cut into pieces of 60 bytes, and
        // each further piece goes on a line that begins with a space, the way iCalendar folds long
        // lines; an empty description adds no line.
        const auto calendar = [](const QByteArray &aUid, const QByteArray &aSummary,
                                 const QByteArray &aDescription = QByteArray()) -> QByteArray {
            QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                              "BEGIN:VTODO\r\nUID:" +
                              aUid + "\r\nDTSTAMP:20260310T080000Z\r\nSUMMARY:" + aSummary + "\r\n";
            for (qsizetype i = 0; i < aDescription.size(); i += 60)
                text += (i == 0 ? "DESCRIPTION:" : " ") + aDescription.mid(i, 60) + "\r\n";
            return text + "END:VTODO\r\nEND:VCALENDAR\r\n";
        };
        struct TItem {
            QByteArray ETag;
            QByteArray Data;
        };
        const QByteArray path = "/alice/u/";
        QMap<QByteArray, TItem> items;
        items.insert(path + "good.ics", {"\"g1\"", calendar("good", "Good")});
        items.insert(path + "bad.ics", {"\"b1\"", "this is not a calendar"});
        // The description alone is 1200 * 1024 = 1228800 bytes, and the item is refused for its
        // size although its calendar is well formed.
        items.insert(path + "huge.ics",
                     {"\"h1\"", calendar("huge", "Huge", QByteArray(1200 * 1024, 'x'))});
        // Raised with each question, so that no run can end early because nothing seems to have
        // changed; that a later run fetches nothing is then due to the ETags alone.
        int ctag = 0;
        QList<QByteArray> fetched;
        TFakeDav fake;
        fake.FAnswer = [&](const TFakeDav::TRequest &aRequest) {
            if (aRequest.Method == "PROPFIND" && aRequest.Header("Depth") == "0")
                return TFakeDav::Multistatus(
                    TFakeDav::Collection(path, "ctag" + QByteArray::number(++ctag)));
            if (aRequest.Method == "REPORT" && aRequest.Body.contains("calendar-multiget")) {
                QByteArray responses;
                // Takes the hrefs out of the body whatever namespace prefix the client uses. The
                // text must have at least one character, so a closing tag followed directly by
                // another tag does not match.
                static const QRegularExpression href(QStringLiteral("href>([^<]+)<"));
                auto it = href.globalMatch(QString::fromUtf8(aRequest.Body));
                while (it.hasNext()) {
                    const QByteArray wanted = it.next().captured(1).toUtf8();
                    fetched << wanted;
                    const TItem item = items.value(wanted);
                    // The data goes inside an XML element, so it is escaped; each member comes
                    // with the ETag it has at this moment.
                    responses += TFakeDav::Response(
                        wanted, "<d:getetag>" + item.ETag + "</d:getetag><c:calendar-data>" +
                                    QString::fromUtf8(item.Data).toHtmlEscaped().toUtf8() +
                                    "</c:calendar-data>");
                }
                return TFakeDav::Multistatus(responses);
            }
            // Also answers a query that asks for the data, with ETags only, so the data has to be
            // fetched by multiget, where fetched records it.
            if (aRequest.Method == "PROPFIND" || aRequest.Body.contains("calendar-query")) {
                QByteArray responses = TFakeDav::Collection(path, "ctag");
                for (auto it = items.cbegin(); it != items.cend(); ++it)
                    responses += TFakeDav::Response(it.key(), "<d:resourcetype/><d:getetag>" +
                                                                  it->ETag + "</d:getetag>");
                return TFakeDav::Multistatus(responses);
            }
            return TFakeDav::Answer(500, QByteArray());
        };
        FSyncA->Configure(Settings(fake.Url(QString::fromUtf8(path))), TradicaleFixture::Password);

        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49, 2 tasks on the server could not be read"));
        // The order in a multiget is up to the client, so the list is sorted; the comparison also
        // shows that each item was fetched just once.
        std::sort(fetched.begin(), fetched.end());
        QCOMPARE(fetched,
                 (QList<QByteArray>{path + "bad.ics", path + "good.ics", path + "huge.ics"}));
        QCOMPARE(LocalTasks().size(), 1);
        QVERIFY(FLogA.filter(QStringLiteral("huge.ics")).size() >= 1);

        fetched.clear();
        // The count comes from what was remembered about the two items, as no multiget was sent.
        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49, 2 tasks on the server could not be read"));
        QCOMPARE(fetched, QList<QByteArray>());

        // Repaired on the server: fetched again, and read.
        items[path + "bad.ics"] = {"\"b2\"", calendar("bad", "Repaired")};
        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49, 1 task on the server could not be read"));
        // Only the item with the new ETag "b2" is asked for; the huge one still has "h1" and stays
        // skipped.
        QCOMPARE(fetched, QList<QByteArray>{path + "bad.ics"});
        QList<TtasksLocalTask> tasks = LocalTasks();
        QVERIFY(Find(tasks, QStringLiteral("Repaired")));

        // Gone from the server: no longer counted.
        items.remove(path + "huge.ics");
        // bad.ics can be read by now and huge.ics is not listed, so the text has no count left.
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
    }

    // A task too large for any answer (5 MB of text) spoils the multiget it is in: the
    // others are read, and that one is skipped until its version changes.
    void taskTooLargeForAnAnswer_othersRead_itIsSkipped() {
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        // Like the builder in the test above, with a note of a given size: 5 * 1024 * 1024 bytes
        // make 87382 folded pieces of 60, and 0 makes none at all.
        const auto calendar = [](const QByteArray &aUid, qsizetype aNoteBytes) -> QByteArray {
            QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                              "BEGIN:VTODO\r\nUID:" +
                              aUid + "\r\nDTSTAMP:20260310T080000Z\r\nSUMMARY:" + aUid + "\r\n";
            for (qsizetype i = 0; i < aNoteBytes; i += 60)
                text += (i == 0 ? "DESCRIPTION:" : " ") + QByteArray(60, 'x') + "\r\n";
            return text + "END:VTODO\r\nEND:VCALENDAR\r\n";
        };
        const QByteArray path = "/alice/g/";
        QMap<QByteArray, QByteArray> items;
        for (const char *name : {"a", "b", "c"})
            items.insert(path + name + ".ics", calendar(name, 0));
        items.insert(path + "giant.ics", calendar("giant", 5 * 1024 * 1024));
        QList<QByteArray> fetched;
        TFakeDav fake;
        fake.FAnswer = [&](const TFakeDav::TRequest &aRequest) {
            // The ctag and the ETags never change here, so the second run has no reason to fetch
            // anything, the giant included.
            if (aRequest.Method == "PROPFIND" && aRequest.Header("Depth") == "0")
                return TFakeDav::Multistatus(TFakeDav::Collection(path, "ctag1"));
            if (aRequest.Method == "REPORT" && aRequest.Body.contains("calendar-multiget")) {
                QByteArray responses;
                static const QRegularExpression href(QStringLiteral("href>([^<]+)<"));
                auto it = href.globalMatch(QString::fromUtf8(aRequest.Body));
                while (it.hasNext()) {
                    const QByteArray wanted = it.next().captured(1).toUtf8();
                    // May name an item more than once: after an answer that was too large, the
                    // client has to ask again to get the others. The first run's list is therefore
                    // not compared.
                    fetched << wanted;
                    responses +=
                        TFakeDav::Response(wanted, "<d:getetag>\"1\"</d:getetag><c:calendar-data>" +
                                                       items.value(wanted) + "</c:calendar-data>");
                }
                return TFakeDav::Multistatus(responses);
            }
            if (aRequest.Method == "PROPFIND" || aRequest.Body.contains("calendar-query")) {
                QByteArray responses = TFakeDav::Collection(path, "ctag1");
                for (auto it = items.cbegin(); it != items.cend(); ++it)
                    responses += TFakeDav::Response(
                        it.key(), "<d:resourcetype/><d:getetag>\"1\"</d:getetag>");
                return TFakeDav::Multistatus(responses);
            }
            return TFakeDav::Answer(500, QByteArray());
        };
        FSyncA->Configure(Settings(fake.Url(QString::fromUtf8(path))), TradicaleFixture::Password);

        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49, 1 task on the server could not be read"));
        QCOMPARE(LocalTasks().size(), 3);
        QVERIFY(!FLogA.filter(QStringLiteral("giant.ics")).isEmpty());

        fetched.clear();
        QCOMPARE(RunSync(*FSyncA),
                 QStringLiteral("synced 21:49, 1 task on the server could not be read"));
        QCOMPARE(fetched, QList<QByteArray>());
    }

    // ---- failures -----------------------------------------------------------------------

    void failures_endWithAnErrorAndChangeNothing_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("server down")
            << QStringLiteral("http://127.0.0.1:%1/alice/x/").arg(TradicaleFixture::FreePort())
            << TsyncServer::Password << QStringLiteral("refused");
        if (TsyncServer::HasLogin)
            QTest::newRow("wrong password")
                << QString() << QStringLiteral("guess") << QStringLiteral("Login refused");
        QTest::newRow("plain http to another host")
            << QStringLiteral("http://caldav.example.invalid/alice/tasks/") << TsyncServer::Password
            << QStringLiteral("Unencrypted connection");
        // Xandikos answers no 404 there; the check of the collection refuses it instead.
        QTest::newRow("missing collection")
            << FServer.UrlOf(QStringLiteral("nothing-here")).toString() << TsyncServer::Password
            << (TsyncServer::Name == QLatin1String("Xandikos") ? QStringLiteral("not a task list")
                                                               : QStringLiteral("404"));
    }

    void failures_endWithAnErrorAndChangeNothing() {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(QString, error);
        AddLocal(QStringLiteral("stays"));
        FSyncA->Configure(Settings(url.isEmpty() ? FCollection : QUrl(url)), password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("FAILED: ")) &&
                     state.contains(error, Qt::CaseInsensitive),
                 qPrintable(state));
        QCOMPARE(FSyncA->StateText(), state.mid(8));
        QVERIFY(!state.contains(TsyncServer::Password));
        QCOMPARE(LocalTasks().size(), 1);
        QVERIFY(FLogA.filter(QStringLiteral("Sync failed")).size() == 1);
        QVERIFY(FLogA.filter(TsyncServer::Password).isEmpty());
    }

    // The server's address as the URL: refused before anything is written, naming the task
    // lists the account has (as Find Task Lists finds them), the one of this test with them.
    void serverAddressAsUrl_namesTheTaskLists() {
        AddLocal(QStringLiteral("stays here"));
        QUrl root = FCollection;
        root.setPath(QStringLiteral("/"));
        FSyncA->Configure(Settings(root), TsyncServer::Password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(
                     QStringLiteral("FAILED: %1 is not a task list").arg(root.toString())) &&
                     state.contains(QLatin1String("; task lists found: ")) &&
                     state.contains(QStringLiteral(" (%1)").arg(FCollection.toString())),
                 qPrintable(state));
        QCOMPARE(LocalTasks().size(), 1);
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.Tasks.size(), 0);
    }

    // A server that answers garbage, an enormous body or a redirect elsewhere: an error,
    // never a crash.
    void hostileServer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        // The length of 8 matches the body, six brackets and two control bytes, so the answer is
        // complete and fails for its content only.
        QTest::newRow("garbage") << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 8\r\n"
                                               "\r\n<<<>>>\x01\x02")
                                 << QStringLiteral("not a WebDAV multistatus");
        // "<multistatus>" has 13 characters, so the body is exactly the 3000000 bytes announced;
        // the header alone already tells that it is too large.
        QTest::newRow("enormous") << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: "
                                                "3000000\r\n\r\n<multistatus>") +
                                         QByteArray(3000000 - 13, 'x')
                                  << QStringLiteral("too large");
        // Here only the closing of the connection ends the body, so the client has to count the
        // bytes as they arrive.
        QTest::newRow("enormous, no length")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n"
                          "<multistatus xmlns=\"DAV:\">") +
                   QByteArray(3000000, 'x')
            << QStringLiteral("too large");
        // Followed blindly, this would take the login to a server the user never named.
        QTest::newRow("redirect elsewhere")
            << QByteArray("HTTP/1.1 301 Moved\r\nLocation: http://elsewhere.invalid/x/\r\n"
                          "Content-Length: 0\r\n\r\n")
            << QStringLiteral("another server");
    }

    void hostileServer() {
        // Expands to a QSKIP that leaves the test at once in the other build, so it stands before
        // anything is set up here.
        KELO_ONCE_ONLY();
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Sends the whole answer at the first bytes of a request, without parsing it.
                // disconnectFromHost waits until the answer has been written, so the large ones
                // are not cut off by the close.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    socket->readAll();
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
        // 1 MiB, well below the 3000000 bytes of the two enormous rows and far above the small
        // answers.
        FSyncA->Client().SetMaxBodyBytes(1024 * 1024);
        // Each answer is complete or refused at once: a time-out here would be a fault.
        FSyncA->Client().SetTimeout(20000);
        QElapsedTimer clock;
        clock.start();
        FSyncA->Configure(
            Settings(QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort()))),
            TsyncServer::Password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("FAILED: ")) &&
                     state.contains(error, Qt::CaseInsensitive),
                 qPrintable(state));
        // Below the time-out of 20 seconds, so a run that merely timed out cannot pass.
        QVERIFY(clock.elapsed() < 15000);
    }

    // A server that spells the addresses Kelo wrote its own way, refuses an upload (with or
    // without a reason), or lists items outside the task list. Each sync after the first
    // says the same and sends nothing again; no task is written or deleted outside the
    // list; a refused task is named with the server's reason and tried again once it
    // changes; "Buy milk" is the one the server refuses, "Call Bob" and "Mine" always go up.
    void fakeServer_spellingsRefusalsAndOutsideAddresses_data() {
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<int>("spelling");
        QTest::addColumn<int>("refuse");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("outside");
        QTest::addColumn<QString>("expected");
        using S = TFakeCollection::TSpelling;
        const QByteArray at = "milk@example.org";
        const QString user = TsyncServer::User;
        const QByteArray unique =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\" "
            "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><C:unique-scheduling-object-resource>"
            "<D:href>/dav/calendars/user/alice/other/milk@example.org.ics</D:href>"
            "</C:unique-scheduling-object-resource></D:error>";
        const QString refused = QStringLiteral(", 1 task could not be sent: \"Buy milk\": ");
        QTest::newRow("\"@\" listed plainly")
            << at << int(S::Plain) << 0 << QByteArray() << user << false << QString();
        QTest::newRow("hex digits in lower case")
            << QByteArray("caf\xc3\xa9 au lait@example.org") << int(S::LowerHex) << 0
            << QByteArray() << user << false << QString();
        QTest::newRow("every letter percent-encoded")
            << at << int(S::EncodeLetters) << 0 << QByteArray() << user << false << QString();
        QTest::newRow("UID held by another list (403, a precondition)")
            << at << int(S::Plain) << 403 << unique << user << false
            << refused + QStringLiteral("a task with the same UID is in another list");
        QTest::newRow("UID held in this list (403, the same precondition)")
            << at << int(S::Plain) << 403
            << QByteArray(unique).replace("/dav/calendars/user/alice/other/", "/alice/f/") << user
            << false
            << refused + QStringLiteral("a task with the same UID is in this list already");
        QTest::newRow("a description given (403)")
            << at << int(S::AsSent) << 403
            << QByteArray("<D:error xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                          "<C:valid-calendar-data/><D:responsedescription>DTEND must occur\n"
                          "after DTSTART</D:responsedescription></D:error>")
            << user << false
            << refused + QStringLiteral("the server cannot read the task (DTEND must occur after "
                                        "DTSTART)");
        QTest::newRow("UID in this list already (409)")
            << at << int(S::AsSent) << 409
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                          "<c:no-uid-conflict><d:href>/alice/f/x.ics</d:href></c:no-uid-conflict>"
                          "</d:error>")
            << user << false
            << refused + QStringLiteral("a task with the same UID is in this list already");
        QTest::newRow("a precondition of its own (403)")
            << at << int(S::AsSent) << 403
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:x=\"urn:x\"><x:too-many-cats/>"
                          "</d:error>")
            << user << false
            << refused + QStringLiteral("the server refused it (too-many-cats, "
                                        "HTTP 403)");
        QTest::newRow("plain text (403)")
            << at << int(S::AsSent) << 403
            << QByteArray("Access to the requested resource forbidden.\n\x01more") << user << false
            << refused + QStringLiteral("the server answered HTTP 403: Access to the requested "
                                        "resource forbidden.");
        QTest::newRow("a megabyte of reason with control characters (403)")
            << at << int(S::AsSent) << 403 << QByteArray("\x1b[31m" + QByteArray(1 << 20, 'x'))
            << user << false
            << refused + QStringLiteral("the server answered HTTP 403: [31m") +
                   QString(115, QLatin1Char('x')) + QChar(0x2026);
        QTest::newRow("a web page (400)")
            << at << int(S::AsSent) << 400
            << QByteArray("<html><body><h1>Bad Request</h1></body></html>") << user << false
            << refused + QStringLiteral("the server answered HTTP 400");
        QTest::newRow("no reason (400)")
            << at << int(S::AsSent) << 400 << QByteArray() << user << false
            << refused + QStringLiteral("the server answered HTTP 400");
        QTest::newRow("again and again changed (412)")
            << at << int(S::AsSent) << 412 << QByteArray() << user << false
            << refused + QStringLiteral("the server answered HTTP 412");
        QTest::newRow("401 with no user set")
            << at << int(S::AsSent) << 401 << QByteArray() << QString() << false
            << refused + QStringLiteral("the server asks for a login to write it (HTTP 401)");
        QTest::newRow("401 with the login that read the list")
            << at << int(S::AsSent) << 401 << QByteArray() << user << false
            << refused + QStringLiteral("the server does not let this account write it (HTTP 401)");
        QTest::newRow("items listed outside the list")
            << at << int(S::AsSent) << 0 << QByteArray() << user << true
            << QStringLiteral(", 4 items listed outside the task list were ignored");
    }

    // A delete the server refuses (it keeps that task) stops nothing else: the run ends,
    // names the task and the server's reason, and the next run asks again. A server error
    // on an upload names the task it was sending.
    void fakeServer_refusedDelete_namedTheRestGoesOn() {
        KELO_ONCE_ONLY();
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QByteArray path = "/alice/d/";
        TFakeDav server;
        TFakeCollection list(server, path);
        AddLocal(QStringLiteral("Keep on the server"));
        AddLocal(QStringLiteral("Changed here"));
        FSyncA->Configure(Settings(server.Url(QString::fromUtf8(path))), TsyncServer::Password);
        QCOMPARE(RunSync(*FSyncA), QStringLiteral("synced 21:49"));
        QList<TtasksLocalTask> tasks = LocalTasks();
        FLocal->Remove(Find(tasks, QStringLiteral("Keep on the server"))->Id);
        TtasksLocalTask changed = *Find(tasks, QStringLiteral("Changed here"));
        changed.Fields.Note = QStringLiteral("a note");
        FLocal->Update(changed);
        list.Refuse = [](const TFakeDav::TRequest &aRequest) {
            return aRequest.Method == "DELETE"
                       ? TFakeDav::Answer(403, "Deleting is not allowed here",
                                          "Content-Type: text/plain\r\n")
                       : QByteArray();
        };
        const QString refused = QStringLiteral("synced 21:49, 1 task could not be deleted on the "
                                               "server: \"Keep on the server\": ");
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(refused), qPrintable(state));
        QCOMPARE(list.Items.size(), 2);
        bool noteSent = false;
        for (const TFakeCollection::TItem &item : std::as_const(list.Items))
            noteSent = noteSent || item.Data.contains("DESCRIPTION:a note");
        QVERIFY(noteSent);
        const qsizetype from = list.Requests.size();
        QVERIFY(RunSync(*FSyncA).startsWith(refused));
        QCOMPARE(list.Count("DELETE", from), 1);

        changed.Fields.Note = QStringLiteral("another note");
        FLocal->Update(changed);
        list.Refuse = [](const TFakeDav::TRequest &aRequest) {
            return aRequest.Method == "PUT" ? TFakeDav::Answer(500, "") : QByteArray();
        };
        const QString failed = RunSync(*FSyncA);
        QVERIFY2(failed.contains(QLatin1String("Sending the task \"Changed here\": the server "
                                               "answered HTTP 500")),
                 qPrintable(failed));
    }

    void fakeServer_spellingsRefusalsAndOutsideAddresses() {
        KELO_ONCE_ONLY();
        QFETCH(QByteArray, uid);
        QFETCH(int, spelling);
        QFETCH(int, refuse);
        QFETCH(QByteArray, body);
        QFETCH(QString, user);
        QFETCH(bool, outside);
        QFETCH(QString, expected);
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(21, 49)));
        const QByteArray path = "/alice/f/";
        TFakeDav server;
        TFakeCollection list(server, path);
        list.Spelling = TFakeCollection::TSpelling(spelling);
        if (refuse)
            list.Refuse = [&](const TFakeDav::TRequest &aRequest) {
                if (!aRequest.Body.contains(QByteArray("UID:" + uid + "\r\n")))
                    return QByteArray();
                return TFakeDav::Answer(refuse, body,
                                        refuse == 401
                                            ? QByteArray("WWW-Authenticate: Basic realm=\"x\"\r\n")
                                            : QByteArray());
            };
        if (outside)
            // The last reads as a member only where the encoded slashes stay encoded;
            // servers that decode them put it in another collection.
            list.Outside = {"../other/x.ics", "/elsewhere/y.ics",
                            "http://127.0.0.2:" + QByteArray::number(server.serverPort()) +
                                "/alice/f/z.ics",
                            "/alice/f/..%2F..%2Fother%2Fw.ics"};
        ImportTodos({{uid, "Buy milk"}, {"call@example.org", "Call Bob"}});
        AddLocal(QStringLiteral("Mine"));
        if (outside) {
            // A task that an older version stored at an address outside the list.
            TtasksLocalTask task;
            task.Id = QStringLiteral("OutsideOutsideOu");
            task.Fields.Summary = QStringLiteral("Stored outside");
            FLocal->Insert(task);
            TtasksSyncState state(FStore->Db());
            state.SetMeta(QStringLiteral("url"), server.Url(QString::fromUtf8(path)).toString());
            state.Put({task.Id,
                       task.Id,
                       QStringLiteral("/elsewhere/old.ics"),
                       "\"o1\"",
                       {},
                       task.Fields});
        }
        FSyncA->Configure(Settings(server.Url(QString::fromUtf8(path)), user),
                          TsyncServer::Password);

        const QString first = RunSync(*FSyncA);
        QCOMPARE(first, QStringLiteral("synced 21:49") + expected);
        QCOMPARE(list.Items.size(), (refuse ? 2 : 3) + (outside ? 1 : 0));
        // The next syncs: the same words, nothing sent again, and then one request.
        qsizetype from = list.Requests.size();
        QCOMPARE(RunSync(*FSyncA), first);
        QCOMPARE(list.Count("PUT", from), 0);
        for (qsizetype i = from; i < list.Requests.size(); ++i)
            QVERIFY2(!list.Requests.at(i).Body.contains("calendar-multiget"),
                     list.Requests.at(i).Body.constData()); // nothing fetched again
        from = list.Requests.size();
        QVERIFY(RunSync(*FSyncA).startsWith(QStringLiteral("synced 21:49") +
                                            (refuse ? expected : QString())));
        QCOMPARE(list.Requests.size() - from, 1);
        QCOMPARE(LocalTasks().size(), 3 + (outside ? 1 : 0));

        // Changed here: sent again (and named by its new summary while still refused).
        QList<TtasksLocalTask> tasks = LocalTasks();
        TtasksLocalTask milk = *Find(tasks, QStringLiteral("Buy milk"));
        milk.Fields.Summary = QStringLiteral("Buy more milk");
        FLocal->Update(milk);
        from = list.Requests.size();
        const QString again = RunSync(*FSyncA);
        QVERIFY(list.Count("PUT", from) >= 1);
        QVERIFY2(again.startsWith(QStringLiteral("synced 21:49")), qPrintable(again));
        QCOMPARE(again.contains(QLatin1String("\"Buy more milk\": ")), refuse != 0);
        // An edit and a delete of every task here, none of them outside the list.
        tasks = LocalTasks();
        for (TtasksLocalTask &task : tasks) {
            task.Fields.Note = QStringLiteral("edited");
            FLocal->Update(task);
        }
        FLocal->Remove(Find(tasks, QStringLiteral("Call Bob"))->Id);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced 21:49")));
        for (const TFakeDav::TRequest &request : std::as_const(list.Requests)) {
            QVERIFY2(request.Path.startsWith(path),
                     QByteArray(request.Method + ' ' + request.Path).constData());
            QVERIFY(!request.Headers.contains("127.0.0.2"));
        }
        QVERIFY(!Find(tasks, QStringLiteral("Foreign")));
        QVERIFY(!FLogA.filter(QStringLiteral("Login refused")).size());
    }

    // The running program sets the login before every run, as a "kelo sync" of its own
    // does once: no run starts with a request the server refuses for want of credentials
    // (Basic goes with the first request to a server on this machine or over TLS; a Digest
    // login learnt stays learnt), and a no-change sync is one request as the server counts.
    void login_noRequestWithoutCredentials_inAnyRun_data() {
        QTest::addColumn<bool>("digest");
        QTest::newRow("Basic") << false;
        QTest::newRow("Digest") << true;
    }
    void login_noRequestWithoutCredentials_inAnyRun() {
        KELO_ONCE_ONLY();
        QFETCH(bool, digest);
        const QByteArray path = "/alice/l/";
        TFakeDav server;
        TFakeCollection list(server, path);
        int challenges = 0;
        int received = 0;
        const auto inner = server.FAnswer;
        server.FAnswer = [&](const TFakeDav::TRequest &aRequest) {
            ++received;
            const QByteArray login = aRequest.Header("Authorization");
            const bool signedIn =
                digest ? login.startsWith("Digest ") && login.contains("username=\"alice\"")
                       : login == "Basic " + QByteArray("alice:wonderland").toBase64();
            if (signedIn)
                return inner(aRequest);
            ++challenges;
            return TFakeDav::Answer(
                401, {},
                digest ? "WWW-Authenticate: Digest realm=\"kelo\", nonce=\"0123456789abcdef\", "
                         "qop=\"auth\", algorithm=MD5\r\n"
                       : "WWW-Authenticate: Basic realm=\"kelo\"\r\n");
        };
        AddLocal(QStringLiteral("one"));
        AddLocal(QStringLiteral("two"));
        QList<int> challengesOfRun;
        QList<int> requestsOfRun;
        for (int run = 0; run < 4; ++run) {
            FSyncA->Configure(Settings(server.Url(QString::fromUtf8(path))),
                              QStringLiteral("wonderland"));
            const int before = challenges;
            const int sent = received;
            const QString state = RunSync(*FSyncA);
            QVERIFY2(state.startsWith(QLatin1String("synced")), qPrintable(state));
            challengesOfRun << challenges - before;
            requestsOfRun << received - sent;
            // The network manager answers a Digest challenge on a second connection of the
            // first run by itself, unseen: counted from the second run on.
            if (!digest || run > 0)
                QCOMPARE(FSyncA->LastRequestCount(), received - sent);
        }
        QCOMPARE(list.Items.size(), 2);
        // Digest is learnt from the first run's challenges; Basic needs none.
        QVERIFY(digest ? challengesOfRun.first() > 0 : challengesOfRun.first() == 0);
        QCOMPARE(challengesOfRun.mid(1), (QList<int>{0, 0, 0}));
        QCOMPARE(requestsOfRun.last(), 1);
    }

    // Digest login (Radicale speaks Basic only): the client answers the challenge with the
    // user's name, once; a refused answer ends in 401, not in a loop.
    void digestLogin_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void digestLogin() {
        KELO_ONCE_ONLY();
        QFETCH(bool, accept);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QByteArray> requests;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests, accept] {
                    QByteArray request = socket->readAll();
                    requests.append(request);
                    // The digest itself is not computed here: a Digest header with the right name
                    // counts as signed in.
                    const bool signedIn = request.contains("Authorization: Digest ") &&
                                          request.contains("username=\"alice\"");
                    if (signedIn && accept) {
                        const QByteArray body = "<multistatus xmlns=\"DAV:\"/>";
                        socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    } else {
                        // A first request and a refused login get the same challenge with the same
                        // nonce, so nothing from the server tells the client to stop; it has to
                        // give up by itself.
                        socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
                                      "realm=\"kelo\", nonce=\"0123456789abcdef\", qop=\"auth\", "
                                      "algorithm=MD5\r\nContent-Length: 0\r\n\r\n");
                    }
                });
            }
        });
        TtasksCalDav client;
        client.SetCollection(
            QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort())));
        client.SetCredentials(QStringLiteral("alice"), QStringLiteral("pass"));
        TtasksDavReply reply;
        bool done = false;
        client.PropfindCollection([&](const TtasksDavReply &aReply) {
            reply = aReply;
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        // The count of three below holds for both rows: also when the third request is refused, no
        // fourth follows.
        QCOMPARE(reply.Status, accept ? 207 : 401);
        // The first challenge goes unanswered to learn the scheme; the second is answered.
        QCOMPARE(requests.size(), 3);
        QVERIFY(!requests.last().contains("pass"));
        QVERIFY(!requests.last().contains("Basic"));
    }

    // Basic login to a server on this machine: every request carries the credentials from
    // the first on, so parallel writes on new connections collect no 401 each.
    void basicLogin_credentialsSentWithEveryRequest() {
        KELO_ONCE_ONLY();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QByteArray good = "Authorization: Basic " + QByteArray("alice:pass").toBase64();
        int requests = 0;
        int challenges = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                    // Each request here is small enough to arrive in one piece.
                    const QByteArray request = socket->readAll();
                    ++requests;
                    if (request.contains(good)) {
                        socket->write("HTTP/1.1 201 Created\r\nETag: \"1\"\r\nContent-Length: "
                                      "0\r\n\r\n");
                    } else {
                        ++challenges;
                        socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
                                      "realm=\"kelo\"\r\nContent-Length: 0\r\n\r\n");
                    }
                });
            }
        });
        TtasksCalDav client;
        client.SetCollection(
            QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort())));
        client.SetCredentials(QStringLiteral("alice"), QStringLiteral("pass"));
        int done = 0;
        QList<int> statuses;
        const auto collect = [&](const TtasksDavReply &aReply) {
            statuses.append(aReply.Status);
            ++done;
        };
        client.Put(client.HrefFor(QStringLiteral("first.ics")), "x", {}, collect);
        QVERIFY(QTest::qWaitFor([&] { return done == 1; }, 10000));
        for (int i = 0; i < 4; ++i)
            client.Put(client.HrefFor(QStringLiteral("%1.ics").arg(i)), "x", {}, collect);
        QVERIFY(QTest::qWaitFor([&] { return done == 5; }, 10000));
        QCOMPARE(statuses, QList<int>(5, 201));
        QCOMPARE(challenges, 0);
        QCOMPARE(requests, 5);
    }

    // A server that accepts the connection and never answers: the time-out ends the sync.
    void silentServer_timesOut() {
        KELO_ONCE_ONLY();
        QTcpServer server;
        // Nothing handles newConnection, so the connection is accepted and the request is left
        // unanswered.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // 1500 ms keeps the test short; RunSync would wait 60 seconds, so it is the client that
        // has to give up first.
        FSyncA->Client().SetTimeout(1500);
        FSyncA->Configure(
            Settings(QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort()))),
            TsyncServer::Password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.contains(QLatin1String("did not answer in time")), qPrintable(state));
    }

    // ---- an independent client ----------------------------------------------------------

    void pythonCaldav_seesWhatKeloStored_andKeloReadsWhatItStores() {
        AddLocal(QStringLiteral("Kelo's task"), QStringLiteral("2026-07-01 14:15:00"),
                 {QStringLiteral("alpha"), QStringLiteral("beta")});
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        int code = -1;
        // The script works as another CalDAV client on the same collection. Its exit code is
        // checked before its output, since a script that failed may have printed nothing of use.
        const QByteArray out = TradicaleFixture::RunPython(
            QStringLiteral("caldav_client.py"),
            {FCollection.toString(), TsyncServer::User, TsyncServer::Password}, &code);
        QCOMPARE(code, 0);
        // The script lists what it sees, then adds a task of its own.
        const TtasksLocalTask mine = LocalTasks().first();
        // Fields separated by tabs: the UID, which is the local id, the summary, the due in UTC
        // (14:15 CEST is 12:15Z), the status and the tags.
        const QString expected =
            QStringLiteral("%1\tKelo's task\t2026-07-01T12:15:00Z\tNEEDS-ACTION\talpha,beta")
                .arg(mine.Id);
        QVERIFY2(QString::fromUtf8(out).split(QLatin1Char('\n')).contains(expected),
                 out.constData());

        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QList<TtasksLocalTask> tasks = LocalTasks();
        TtasksLocalTask *fromPython = Find(tasks, QStringLiteral("From Python"));
        QVERIFY(fromPython);
        QCOMPARE(fromPython->Fields.Due, QStringLiteral("2026-08-02 10:00:00")); // 08:00 UTC
        QCOMPARE(fromPython->Fields.Tags, QStringList{QStringLiteral("py")});
        QCOMPARE(fromPython->Fields.Finished, QStringLiteral("2026-08-01 11:00:00"));

        // Kelo changes the summary; the foreign properties stay as the other client wrote them.
        fromPython->Fields.Summary = QStringLiteral("From Python, renamed");
        // fromPython points into tasks, which must stay unchanged up to here. The run that follows
        // uploads the new summary within the object that Python wrote.
        FLocal->Update(*fromPython);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        const QByteArray after = TradicaleFixture::RunPython(
            QStringLiteral("caldav_client.py"),
            {FCollection.toString(), TsyncServer::User, TsyncServer::Password,
             QStringLiteral("--show"), QStringLiteral("python-task-1@example.org")},
            &code);
        QCOMPARE(code, 0);
        // iCalendar text escapes a comma with a backslash, hence the doubled backslash in the
        // literal.
        QVERIFY2(after.contains("SUMMARY:From Python\\, renamed"), after.constData());
        QVERIFY2(after.contains("PRIORITY:2"), after.constData());
        QVERIFY2(after.contains("X-PYTHON-CLIENT:kept"), after.constData());
        QVERIFY2(after.contains("RRULE:FREQ=WEEKLY"), after.constData());
        QVERIFY2(after.contains("BEGIN:VALARM"), after.constData());
    }

    // The sync.db an older version kept beside the task database (no repeat columns, no
    // table of refused uploads): it moves into the task database's own tables when that is
    // first opened, keeps what it holds and gains what it lacks; the file is renamed after
    // the move commits, and a copy of it put back later is not read again.
    void syncState_ofAnOlderVersion_movedInAndGainsWhatItLacks() {
        KELO_ONCE_ONLY();
        QVERIFY(QDir(FDir->path()).mkpath(QStringLiteral("older")));
        const QString dbPath = FDir->filePath(QStringLiteral("older/tasks.db"));
        const QString path = TtasksSyncState::PathBeside(dbPath);
        makeOldState(path,
                     {"CREATE TABLE items( taskid TEXT PRIMARY KEY, uid TEXT NOT NULL, href TEXT, "
                      "etag BLOB, object BLOB, summary TEXT, note TEXT, due TEXT, finished TEXT, "
                      "tags TEXT)",
                      "CREATE TABLE meta( key TEXT PRIMARY KEY, value TEXT)",
                      "CREATE TABLE skipped( href TEXT PRIMARY KEY, etag BLOB, reason TEXT)",
                      "insert into items values ('AAAAAAAAAAAAAAAA', 'a@example.org', "
                      "'/alice/t/a%40example.org.ics', '\"1\"', '', 'Old', '', '', '', 'home')"});
        TtasksDB taskDb(dbPath);
        TtasksSyncState state(taskDb);
        const QHash<QString, TtasksSyncRecord> records = state.LoadAll();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".moved")));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.value(QStringLiteral("AAAAAAAAAAAAAAAA")).Href,
                 QStringLiteral("/alice/t/a%40example.org.ics"));
        QCOMPARE(records.value(QStringLiteral("AAAAAAAAAAAAAAAA")).Base.Summary,
                 QStringLiteral("Old"));
        QVERIFY(state.Refused().isEmpty());
        TtasksSyncFields fields;
        fields.Summary = QStringLiteral("Old");
        state.PutRefused({QStringLiteral("AAAAAAAAAAAAAAAA"), TtasksSyncState::DigestOf(fields),
                          fields.Summary, QStringLiteral("a reason")});
        QCOMPARE(state.Refused().value(QStringLiteral("AAAAAAAAAAAAAAAA")).Reason,
                 QStringLiteral("a reason"));
        fields.Note = QStringLiteral("changed");
        QVERIFY(state.Refused().value(QStringLiteral("AAAAAAAAAAAAAAAA")).Digest !=
                TtasksSyncState::DigestOf(fields));

        // Put back: moved once, never again (what was removed since stays removed).
        state.Remove(QStringLiteral("AAAAAAAAAAAAAAAA"));
        QVERIFY(QFile::copy(path + QStringLiteral(".moved"), path));
        TtasksDB reopened(dbPath);
        QVERIFY(TtasksSyncState(reopened).LoadAll().isEmpty());
        QVERIFY(!QFileInfo::exists(path));
    }

    // Rows of an older sync.db without their key (a task, a key, an address) or without a
    // value the state requires stay behind, and the others move; of two rows for one task
    // the first is taken.
    void syncState_ofAnOlderVersion_rowsWithoutAKeyStayBehind() {
        KELO_ONCE_ONLY();
        QVERIFY(QDir(FDir->path()).mkpath(QStringLiteral("keyless")));
        const QString dbPath = FDir->filePath(QStringLiteral("keyless/tasks.db"));
        const QString path = TtasksSyncState::PathBeside(dbPath);
        makeOldState(path,
                     {"CREATE TABLE items(taskid TEXT, uid TEXT, href TEXT)",
                      "CREATE TABLE meta(key TEXT, value TEXT)",
                      "insert into items values ('AAAAAAAAAAAAAAAA', 'a@example.org', '/a.ics'), "
                      "(NULL, 'n@example.org', '/n.ics'), ('BBBBBBBBBBBBBBBB', NULL, '/b.ics'), "
                      "('AAAAAAAAAAAAAAAA', 'again@example.org', '/again.ics'), "
                      "('CCCCCCCCCCCCCCCC', 'c@example.org', '/c.ics')",
                      "insert into meta values (NULL, 'lost'), ('ctag', '7')"});
        TtasksDB taskDb(dbPath);
        TtasksSyncState state(taskDb);
        const QHash<QString, TtasksSyncRecord> records = state.LoadAll();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.value(QStringLiteral("AAAAAAAAAAAAAAAA")).Href, QStringLiteral("/a.ics"));
        QCOMPARE(records.value(QStringLiteral("CCCCCCCCCCCCCCCC")).Href, QStringLiteral("/c.ics"));
        QCOMPARE(KeloTestEnv::readRows(dbPath, QStringLiteral("select key, value from "
                                                              "kelo_sync_meta")),
                 QList<QVariantList>({{QStringLiteral("ctag"), QStringLiteral("7")}}));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".moved")));
    }

    // ---- settings -----------------------------------------------------------------------

    void settings_readAndWrittenInTheirOwnSection() {
        KELO_ONCE_ONLY();
        const QString ini = FDir->filePath(QStringLiteral("config.ini"));
        KeloTestEnv::writeBytes(ini, "; mine\n[main]\ntheme=Windows\n");
        QVERIFY(!TtasksSyncSettings::Load(ini).IsSetUp());
        QCOMPARE(TtasksSyncSettings::Load(ini).IntervalMinutes, 15);
        QCOMPARE(KeloTestEnv::readBytes(ini), QByteArray("; mine\n[main]\ntheme=Windows\n"));
        TtasksSyncSettings settings = Settings(FCollection);
        settings.IntervalMinutes = 5;
        settings.Save(ini);
        const TtasksSyncSettings back = TtasksSyncSettings::Load(ini);
        QCOMPARE(back.Url, FCollection);
        QCOMPARE(back.User, TsyncServer::User);
        QCOMPARE(back.IntervalMinutes, 5);
        // Comparing with the whole old content shows that Save only added its section after it and
        // left the rest byte for byte.
        QVERIFY(KeloTestEnv::readBytes(ini).startsWith("; mine\n[main]\ntheme=Windows\n"));
        QVERIFY(!KeloTestEnv::readBytes(ini).contains(TsyncServer::Password.toUtf8()));
    }
};

KELO_TEST_MAIN(TestTasksSync)
#include "tst_tasks_sync.moc"
