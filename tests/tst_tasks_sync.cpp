// Two-way sync against a real server on 127.0.0.1 (Radicale, or Xandikos in the build
// tst_tasks_sync_xandikos): this machine's task database on one side, a second device (its
// own tasks in memory, its own sync state) or Python's CalDAV library on the other.

#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "radicale_fixture.h"
#include "tasks_caldav.h"
#include "tasks_db.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_sync.h"
#include "tasks_sync_store.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

#ifdef KELO_SYNC_SERVER_XANDIKOS
#include "xandikos_fixture.h"
using TsyncServer = TxandikosFixture;
#else
using TsyncServer = TradicaleFixture;
#endif

// Tests that talk to no real server run in the Radicale build only.
#define KELO_ONCE_ONLY()                                                                           \
    if (!std::is_same_v<TsyncServer, TradicaleFixture>)                                            \
    QSKIP("needs no real server: runs in tst_tasks_sync")

// Runs during static initialisation, before main, so time conversions find this zone from the
// start, whatever the machine is set to. Local time is one hour ahead of UTC in winter and two in
// summer, from the last Sunday of March to the last Sunday of October. The due times expected
// below depend on it: 14:15 on 1 July is 12:15 UTC.
static const bool kZoneSet = [] {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

namespace {

// Another device: its tasks in memory.
class TMemoryLocal : public ItasksSyncLocal {
public:
    // Hands out copies in the hash's unspecified order, so tests look tasks up by summary and not
    // by position.
    QList<TtasksLocalTask> ReadAll() override { return FTasks.values(); }
    // Keeps the id it is given when that id is free, which is how a task arriving from the server
    // keeps its UID as its id here. The caller must go on with the returned id, as it can differ
    // from the one passed in.
    QString Insert(const TtasksLocalTask &aTask) override {
        TtasksLocalTask task = aTask;
        // Covers a new task without an id as well as a duplicate one: without this a second insert
        // under the same id would overwrite the first task.
        if (task.Id.isEmpty() || FTasks.contains(task.Id))
            task.Id = QStringLiteral("mem%1").arg(++FNext);
        // Tag lists are compared as plain lists, so they are stored in the normal form; otherwise
        // the same tags in another order would count as a difference.
        task.Fields.NormalizeTags();
        FTasks.insert(task.Id, task);
        return task.Id;
    }
    // Replaces the whole task stored under its id. QHash::insert also adds a missing key, so an
    // update of an unknown id creates the task instead of failing.
    void Update(const TtasksLocalTask &aTask) override {
        TtasksLocalTask task = aTask;
        task.Fields.NormalizeTags();
        FTasks.insert(task.Id, task);
    }
    // An id that is not there is ignored.
    void Remove(const QString &aId) override { FTasks.remove(aId); }
    // This side has no table of tags: the title itself serves as the tag's id, so there is nothing
    // to look up or create.
    QString FindOrCreateTag(const QString &aTitle) override { return aTitle; }

    // Searches by summary and gives a pointer into FTasks, or null if no task matches. Writing
    // through it changes the stored task directly, without the normalising that Update does.
    // Inserting or removing tasks can move the entries, so the pointer must not be used after
    // that.
    TtasksLocalTask *BySummary(const QString &aSummary) {
        for (TtasksLocalTask &task : FTasks)
            if (task.Fields.Summary == aSummary)
                return &task;
        return nullptr;
    }
    // Keyed by task id; each value's Id is kept equal to its key by Insert and Update.
    QHash<QString, TtasksLocalTask> FTasks;
    // Only ever counts up, so an id made for a removed task is not made again by the same object.
    int FNext = 0;
};

// Like TMemoryLocal::BySummary, but for a list the caller owns: the pointer leads into that list
// and dies when the list is assigned anew. Changes made through it stay in the list until they are
// passed to FLocal->Update.
TtasksLocalTask *Find(QList<TtasksLocalTask> &aTasks, const QString &aSummary) {
    for (TtasksLocalTask &task : aTasks)
        if (task.Fields.Summary == aSummary)
            return &task;
    return nullptr;
}

} // namespace

// Runs two sync engines against one collection: device A keeps its tasks in the SQLite task
// database, device B in memory. They share nothing but the server, so a change made on one side
// reaches the other only after the first has synced and then the second, and the order of the
// RunSync calls is part of each scenario. The server lives for the whole run, while init gives
// every test, and every data row, its own collection, directory, database and sync states, which
// cleanup takes down again.
class TestTasksSync : public QObject {
    Q_OBJECT

    TsyncServer FServer;
    // Holds every file of one test: both sync states and the task database. Destroying it deletes
    // them.
    std::unique_ptr<QTemporaryDir> FDir;
    // Also the base for the path of A's sync state, which some tests open by themselves to read or
    // alter it.
    QString FDbPath;
    // Declared before FSyncA, which keeps a plain pointer to it: members are destroyed in reverse
    // order, so the engine goes first.
    std::unique_ptr<TtasksStoreSyncLocal> FLocal;
    std::unique_ptr<TtasksSync> FSyncA;
    // A member and not a pointer, because FSyncB holds its address; init empties it by assignment
    // and the address stays the same.
    TMemoryLocal FDeviceB;
    std::unique_ptr<TtasksSync> FSyncB;
    // The log lines of A's engine since init, for tests that expect a certain message exactly
    // once.
    QStringList FLogA;
    QUrl FCollection;
    // Numbers the collections over the whole run and is not reset between tests, so no test meets
    // the tasks of an earlier one on the shared server.
    int FCollections = 0;

    // Fills in only the address and the user; the interval keeps its default. The password is no
    // part of the settings and goes to Configure as a separate argument.
    TtasksSyncSettings Settings(const QUrl &aUrl, const QString &aUser = TsyncServer::User) const {
        TtasksSyncSettings settings;
        settings.Url = aUrl;
        settings.User = aUser;
        return settings;
    }

    // Runs one sync to its end; the state text, with "FAILED: " in front of an error.
    static QString RunSync(TtasksSync &aSync) {
        // Both spies are connected before Start, so an outcome signalled while Start is still
        // running is counted too.
        QSignalSpy finished(&aSync, &TtasksSync::Finished);
        QSignalSpy failed(&aSync, &TtasksSync::Failed);
        aSync.Start();
        // Waiting runs the event loop, which the network replies need. If neither signal comes
        // within 60 seconds the result still begins with "FAILED: ", so callers need no separate
        // check for a hang.
        if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 60000))
            return QStringLiteral("FAILED: no end");
        // The text is the first argument of the first signal. A failure takes precedence should
        // both signals have come.
        return failed.count() ? QStringLiteral("FAILED: ") + failed.first().first().toString()
                              : finished.first().first().toString();
    }

    // The list is a copy: changing it leaves the database alone until the task is given to
    // FLocal->Update.
    QList<TtasksLocalTask> LocalTasks() { return FLocal->ReadAll(); }

    // Stores a task as if the user had entered it here. The Id is left empty, so the store picks
    // one and returns it. The due time is local time in the form "2026-03-10 09:30:00", and an
    // empty text means none.
    QString AddLocal(const QString &aSummary, const QString &aDue = {},
                     const QStringList &aTags = {}) {
        TtasksLocalTask task;
        task.Fields.Summary = aSummary;
        task.Fields.Due = aDue;
        task.Fields.Tags = aTags;
        return FLocal->Insert(task);
    }

private slots:
    // If a check fails here, Qt Test runs none of the tests, so a server that does not start gives
    // one error and not one for each test.
    void initTestCase() {
        QVERIFY(kZoneSet);
        QVERIFY(FServer.Start());
    }

    // Builds both devices from nothing before each test and each data row. The order matters: the
    // directory gives the paths, db_file must name the database before the store is made, and each
    // engine needs its task side to exist.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FDbPath = FDir->filePath(QStringLiteral("tasks.db"));
        // TtasksStoreSyncLocal takes no path, so this global is what points it at the test's own
        // database.
        db_file = FDbPath;
        NuvClock::reset();
        // Counts c1, c2 and so on; each is a new, empty collection on the same server.
        FCollection = FServer.NewCollection(QStringLiteral("c%1").arg(++FCollections));
        QVERIFY(FCollection.isValid());
        FLocal = std::make_unique<TtasksStoreSyncLocal>();
        // The state lies in a file of its own, derived from the database's path, so a second
        // TtasksSync or TtasksSyncState made with the same path works on A's state.
        FSyncA = std::make_unique<TtasksSync>(FLocal.get(), TtasksSyncState::PathBeside(FDbPath));
        FSyncA->Configure(Settings(FCollection), TsyncServer::Password);
        FLogA.clear();
        FSyncA->SetLogger([this](const QString &aLine) { FLogA.append(aLine); });
        // Assigning a fresh object drops the tasks of the test before and starts the id counter
        // again.
        FDeviceB = TMemoryLocal();
        FSyncB = std::make_unique<TtasksSync>(&FDeviceB, FDir->filePath(QStringLiteral("b.db")));
        FSyncB->Configure(Settings(FCollection), TsyncServer::Password);
        // B's log lines are dropped; only A's are checked.
        FSyncB->SetLogger([](const QString &) {});
    }

    // Takes things down in the reverse order of use: the engines hold pointers to their task sides
    // and go first, then the store, then the open database and log. The directory comes last, as
    // it deletes the files the others had open.
    void cleanup() {
        FSyncA.reset();
        FSyncB.reset();
        FLocal.reset();
        ReleaseTasksDB();
        ReleaseTasksLog();
        FDir.reset();
    }

    void cleanupTestCase() { FServer.Stop(); }

    // ---- each side's changes reach the other ---------------------------------------------

    void createChangeFinishDelete_bothWays() {
        // The id is kept to show below that B receives the task under the same one.
        const QString id =
            AddLocal(QStringLiteral("Buy milk"), QStringLiteral("2026-03-10 09:30:00"),
                     {QStringLiteral("home")});
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced ")));
        // B can see the task only because A synced first; the same pairing of writer, then reader,
        // is used throughout.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced ")));
        TtasksLocalTask *onB = FDeviceB.BySummary(QStringLiteral("Buy milk"));
        QVERIFY(onB);
        QCOMPARE(onB->Id, id); // the UID is the task id
        QCOMPARE(onB->Fields.Due, QStringLiteral("2026-03-10 09:30:00"));
        QCOMPARE(onB->Fields.Tags, QStringList{QStringLiteral("home")});

        // Changed and a new tag on B: A gets both, and the tag is created.
        onB->Fields.Summary = QStringLiteral("Buy oat milk");
        // onB points into B's hash, so this edits the stored task without passing through Update;
        // that is why the tags are normalised by hand in the next step. The pointer is not used
        // again after the Insert below, which may move the entries.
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
        // Reads the database directly: the tag "shop" came from B and had to be created here, and
        // it starts with colour 0.
        QCOMPARE(KeloTestEnv::readRows(FDbPath,
                                       QStringLiteral("select color from tags where title='shop'")),
                 (QList<QVariantList>{{0}}));

        // Finished here: finished there.
        TtasksLocalTask milk = *Find(tasks, QStringLiteral("Buy oat milk"));
        // milk is a copy, so it outlives the next assignment to tasks, and its Id still serves for
        // the deletion further down.
        milk.Fields.Finished = QStringLiteral("2026-03-10 10:00:00");
        FLocal->Update(milk);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("Buy oat milk"))->Fields.Finished,
                 QStringLiteral("2026-03-10 10:00:00"));

        // Deleted on B: gone here; deleted here: gone on B.
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("Call Bob"))->Id);
        // B's deletion reaches the server here; A then finds the task gone there and removes its
        // own copy.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        tasks = LocalTasks();
        QCOMPARE(tasks.size(), 1);
        FLocal->Remove(milk.Id);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        // Both tasks are gone: "Call Bob" was deleted on B itself, the milk task by the sync just
        // now.
        QVERIFY(FDeviceB.FTasks.isEmpty());
        // Nothing left over in the task database: links go with the task.
        QCOMPARE(KeloTestEnv::readRows(FDbPath, QStringLiteral("select count(*) from tags_tasks")),
                 (QList<QVariantList>{{0}}));
    }

    // Counts the requests of three syncs in a row, first with 30 tasks and then with 90. The last
    // sync of each series must need a single request, which shows that the cost of an idle sync
    // does not grow with the number of tasks.
    void nothingChanged_makesAConstantNumberOfRequests() {
        for (int i = 0; i < 30; ++i)
            AddLocal(QStringLiteral("task %1").arg(i));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // Thirty new tasks take thirty writes, and at least one more request is needed to learn
        // the collection's state.
        QVERIFY(FSyncA->LastRequestCount() >= 31);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        const int settle = FSyncA->LastRequestCount(); // picks up the token after our writes
        QVERIFY(settle <= 2);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // The stored token now equals the server's, so asking for the collection's state is enough
        // and no listing follows.
        QCOMPARE(FSyncA->LastRequestCount(), 1);
        for (int i = 30; i < 90; ++i)
            AddLocal(QStringLiteral("task %1").arg(i));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // The first sync after the 60 new tasks writes them, this one takes up the new token, and
        // only the third is measured.
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);
    }

    // A first sync lists the server's tasks with their data: one request after the
    // collection's state, however many tasks there are. Then a no-change sync is 1 request,
    // and many tasks changed elsewhere still arrive in a constant number of requests.
    void firstSync_fetchesEverythingWithTheListing() {
        // More tasks than one multiget asks for: with batches of 100 this makes 120, so fetching
        // them by multiget would take two requests more and fail the count below.
        const int count = TtasksSync::MultigetBatch + 20;
        for (int i = 0; i < count; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("from B %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().size(), count);
        // One request for the collection's state and one listing that carries the data of all
        // tasks.
        QCOMPARE(FSyncA->LastRequestCount(), 2);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 1);

        // B's sync moved past its own many writes with one listing.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncB->LastRequestCount(), 2);
        // Iterating by reference changes B's stored tasks in place, so every one of them is sent
        // at the next sync.
        for (TtasksLocalTask &task : FDeviceB.FTasks)
            task.Fields.Note = QStringLiteral("changed on B");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // State, a listing and two multigets would already make four, so the changed data has to
        // arrive in fewer requests than that.
        QVERIFY(FSyncA->LastRequestCount() <= 3);
        const QList<TtasksLocalTask> tasks = LocalTasks();
        QCOMPARE(tasks.size(), count);
        for (const TtasksLocalTask &task : tasks)
            QCOMPARE(task.Fields.Note, QStringLiteral("changed on B"));
    }

    // A collection whose data is more than one answer may hold: the listing alone, then the
    // data in multigets of a bounded size; nothing is missed.
    void firstSync_tooLargeForOneAnswer_fetchesInParts() {
        // Exactly two full batches, 200 tasks, which gives the two multigets counted below.
        const int count = 2 * TtasksSync::MultigetBatch;
        for (int i = 0; i < count; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("part %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        TtasksDavLimits limits;
        // 56 * 1024 is 57344 bytes: about 573 for each of 100 tasks, but only about 286 for each
        // of 200. The test holds as long as a task's share of the answer lies between the two, so
        // a clear change in the size of a stored task calls for another limit.
        limits.MaxHeldBytes = 56 * 1024; // a multiget of 100 fits, all 200 do not
        FSyncA->Client().SetLimits(limits);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // No task is lost or doubled although the first attempt to fetch the data was given up
        // midway.
        QCOMPARE(LocalTasks().size(), count);
        QCOMPARE(FSyncA->LastRequestCount(), 5); // state, listing with data, listing, 2 multigets
        // The change to fetching in parts is logged once for the sync, not once for each batch.
        QCOMPARE(FLogA.filter(QStringLiteral("fetching them in parts")).size(), 1);
    }

    // ---- conflicts ----------------------------------------------------------------------

    void bothSidesChanged_mergeFieldByField() {
        // A task first gets the same contents on both devices, then each device changes it. The
        // shared starting point is what tells a changed field from an untouched one.
        const QString id = AddLocal(QStringLiteral("Report"), QStringLiteral("2026-03-10 09:00:00"),
                                    {QStringLiteral("work")});
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // Summary on both sides (server wins, local value logged); note only here; due only
        // there; a tag added on each side.
        TtasksLocalTask *onB = FDeviceB.BySummary(QStringLiteral("Report"));
        onB->Fields.Summary = QStringLiteral("Report (B)");
        onB->Fields.Due = QStringLiteral("2026-03-11 09:00:00");
        onB->Fields.Tags.append(QStringLiteral("b-tag"));
        onB->Fields.NormalizeTags();
        // B syncs first, so its version is the server's when A comes to merge.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // A copy of A's task as last synced: A has not yet seen what B wrote.
        TtasksLocalTask mine = LocalTasks().first();
        mine.Fields.Summary = QStringLiteral("Report (A)");
        mine.Fields.Note = QStringLiteral("draft in the share");
        mine.Fields.Tags.append(QStringLiteral("a-tag"));
        FLocal->Update(mine);
        // A finds its own change and the server's in the same sync, merges them and writes the
        // result back.
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));

        const TtasksLocalTask merged = LocalTasks().first();
        // The merge changes the task in place and does not create a second one.
        QCOMPARE(merged.Id, id);
        QCOMPARE(merged.Fields.Summary, QStringLiteral("Report (B)"));
        QCOMPARE(merged.Fields.Note, QStringLiteral("draft in the share"));
        QCOMPARE(merged.Fields.Due, QStringLiteral("2026-03-11 09:00:00"));
        // Tags merge as a set: "work" was there before, and one tag was added on each side, so
        // three remain, in sorted order.
        QCOMPARE(merged.Fields.Tags, (QStringList{QStringLiteral("a-tag"), QStringLiteral("b-tag"),
                                                  QStringLiteral("work")}));
        // The summary that lost is not dropped silently: it appears in exactly one log line.
        QCOMPARE(FLogA.filter(QStringLiteral("Report (A)")).size(), 1);

        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        // Compares all fields at once: after B has read A's merged version, both devices hold the
        // same task.
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("Report (B)"))->Fields, merged.Fields);
    }

    // Covers both directions with two tasks, since each takes a different path: one has to be
    // restored here, the other has to be created again on the server.
    void deletedOnOneSide_changedOnTheOther_theChangeWins() {
        AddLocal(QStringLiteral("keep me"));
        AddLocal(QStringLiteral("keep me too"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // Deleted here, changed on B.
        QList<TtasksLocalTask> tasks = LocalTasks();
        // tasks was read before the removal and still holds its copies, so "keep me too" can be
        // looked up in it afterwards.
        FLocal->Remove(Find(tasks, QStringLiteral("keep me"))->Id);
        FDeviceB.BySummary(QStringLiteral("keep me"))->Fields.Note = QStringLiteral("changed on B");
        // Deleted on B, changed here.
        FDeviceB.Remove(FDeviceB.BySummary(QStringLiteral("keep me too"))->Id);
        TtasksLocalTask too = *Find(tasks, QStringLiteral("keep me too"));
        too.Fields.Note = QStringLiteral("changed here");
        FLocal->Update(too);

        // Three syncs are needed. B uploads its change and its deletion; A brings back "keep me"
        // and writes "keep me too" to the server again; only B's second sync can then fetch that
        // one.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        tasks = LocalTasks();
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(Find(tasks, QStringLiteral("keep me"))->Fields.Note,
                 QStringLiteral("changed on B"));
        QCOMPARE(Find(tasks, QStringLiteral("keep me too"))->Fields.Note,
                 QStringLiteral("changed here"));
        // Neither deletion survived on B, and no task was doubled by being created again.
        QCOMPARE(FDeviceB.FTasks.size(), 2);
        QCOMPARE(FDeviceB.BySummary(QStringLiteral("keep me too"))->Fields.Note,
                 QStringLiteral("changed here"));
    }

    void staleETag_412_fetchesMergesAndRetries() {
        AddLocal(QStringLiteral("race"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // The second sync takes up the token that A's own write has changed, so A starts from a
        // settled state.
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("race"))->Fields.Due =
            QStringLiteral("2026-05-01 08:00:00");
        // The server now holds a newer version, with another ETag, than the one A remembers.
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));

        // A believes the server unchanged (as if B wrote between A's listing and A's PUT).
        QString token;
        {
            // A separate client asks for the collection's current token, so A's engine does not
            // learn of B's change.
            TtasksCalDav probe;
            probe.SetCollection(FCollection);
            probe.SetCredentials(TsyncServer::User, TsyncServer::Password);
            bool done = false;
            probe.PropfindCollection([&](const TtasksDavReply &aReply) {
                TtasksDavMultistatus status;
                QString error;
                // A failed check leaves only this lambda: done stays false, and the wait below
                // then fails the test.
                QVERIFY(TtasksCalDav::ReadMultistatus(aReply, status, error));
                // value(0) gives an empty resource when the list is empty, so the token stays
                // empty too and is caught by the check that follows.
                token = status.Resources.value(0).SyncToken;
                done = true;
            });
            QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        }
        QVERIFY(!token.isEmpty());
        {
            // Only the token is moved forward; the ETag stored for the task stays the old one. The
            // next sync therefore sees no change on the server and sends its write with an ETag
            // that no longer matches. The block closes this second handle on the state before the
            // engine is made again.
            TtasksSyncState state(TtasksSyncState::PathBeside(FDbPath));
            state.SetMeta(QStringLiteral("token"), token);
        }
        // A new engine on the same state file; it knows neither collection nor logger, so both are
        // set again.
        FSyncA = std::make_unique<TtasksSync>(FLocal.get(), TtasksSyncState::PathBeside(FDbPath));
        FSyncA->Configure(Settings(FCollection), TsyncServer::Password);
        FSyncA->SetLogger([](const QString &) {});
        TtasksLocalTask mine = LocalTasks().first();
        mine.Fields.Note = QStringLiteral("note from A");
        FLocal->Update(mine);

        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(FSyncA->LastRequestCount(), 4); // PROPFIND, PUT (412), GET, PUT
        // The two sides changed different fields, so the retried write carries A's note together
        // with B's due time.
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
        // Five tasks on the server, so that a failure at the third falls in the middle.
        for (int i = 0; i < 5; ++i) {
            TtasksLocalTask task;
            task.Fields.Summary = QStringLiteral("Remote %1").arg(i);
            FDeviceB.Insert(task);
        }
        QVERIFY(!RunSync(*FSyncB).startsWith(QStringLiteral("FAILED")));

        // The real store with a fault built in: the first two inserts reach the database and the
        // third throws. Finding no tasks afterwards thus shows that the two were taken back, not
        // that nothing had been tried.
        class TFailing : public TtasksStoreSyncLocal {
        public:
            QString Insert(const TtasksLocalTask &aTask) override {
                if (++Inserts == 3)
                    throw ESyncError(QStringLiteral("disk full"));
                return TtasksStoreSyncLocal::Insert(aTask);
            }
            int Inserts = 0;
        } failing;
        {
            // Uses the same database and the same state file as FSyncA, which has not synced yet
            // in this test. The block ends this engine before the files are looked at.
            TtasksSync sync(&failing, TtasksSyncState::PathBeside(FDbPath));
            sync.Configure(Settings(FCollection), TsyncServer::Password);
            sync.SetLogger([](const QString &) {});
            // The text of the exception arrives unchanged as the text of the failed sync.
            QCOMPARE(RunSync(sync), QStringLiteral("FAILED: disk full"));
        }
        QCOMPARE(LocalTasks().size(), 0);
        // The state must be empty as well: an entry without its task would look like a task
        // deleted here, and the next sync would delete it on the server.
        QCOMPARE(TtasksSyncState(TtasksSyncState::PathBeside(FDbPath)).LoadAll().size(), 0);

        QVERIFY(!RunSync(*FSyncA).startsWith(QStringLiteral("FAILED")));
        // All five arrive, including the two that had been stored before the failure, and none
        // twice.
        QCOMPARE(LocalTasks().size(), 5);
        QCOMPARE(TtasksSyncState(TtasksSyncState::PathBeside(FDbPath)).LoadAll().size(), 5);
    }

    // Replaces A's stored token with one the server never gave out, after B has changed a task,
    // and expects the sync to succeed all the same.
    void unknownSyncToken_fallsBackToTheListing() {
        AddLocal(QStringLiteral("listed"));
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        FDeviceB.BySummary(QStringLiteral("listed"))->Fields.Note = QStringLiteral("from B");
        QVERIFY(RunSync(*FSyncB).startsWith(QLatin1String("synced")));
        {
            TtasksSyncState state(TtasksSyncState::PathBeside(FDbPath));
            state.SetMeta(QStringLiteral("token"),
                          QStringLiteral("http://radicale.org/ns/sync/unknown"));
        }
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTasks().first().Fields.Note, QStringLiteral("from B"));
        // The listing is matched with the tasks already here, so the known task is updated and not
        // added a second time.
        QCOMPARE(LocalTasks().size(), 1);
    }

    // ---- failures -----------------------------------------------------------------------

    void failures_endWithAnErrorAndChangeNothing_data() {
        // An empty url stands for the test's own collection. Qt Test calls this function before
        // init, so that collection does not exist yet and its address cannot be put in a row.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("server down")
            << QStringLiteral("http://127.0.0.1:%1/alice/x/").arg(TradicaleFixture::FreePort())
            << TsyncServer::Password << QStringLiteral("refused");
        // Only a server that asks for a login can refuse a wrong password, so the row is left out
        // for one that does not.
        if (TsyncServer::HasLogin)
            QTest::newRow("wrong password")
                << QString() << QStringLiteral("guess") << QStringLiteral("Login refused");
        // The reserved name cannot be resolved, so this message can only come from a check of the
        // address, not from an attempt to connect. The tests' own plain http is accepted because
        // it goes to 127.0.0.1.
        QTest::newRow("plain http to another host")
            << QStringLiteral("http://caldav.example.invalid/alice/tasks/") << TsyncServer::Password
            << QStringLiteral("Unencrypted connection");
        // Xandikos answers no 404 there; the check of the collection refuses it instead.
        QTest::newRow("missing collection")
            << FServer.UrlOf(QStringLiteral("nothing-here")).toString() << TsyncServer::Password
            << (std::is_same_v<TsyncServer, TradicaleFixture> ? QStringLiteral("404")
                                                              : QStringLiteral("not a task list"));
    }

    void failures_endWithAnErrorAndChangeNothing() {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(QString, error);
        AddLocal(QStringLiteral("stays"));
        // Replaces the settings made in init; the engine and its state stay the same.
        FSyncA->Configure(Settings(url.isEmpty() ? FCollection : QUrl(url)), password);
        const QString state = RunSync(*FSyncA);
        // Compared without regard to case, as part of the text comes from Qt or the server. The
        // actual text is printed when the check fails.
        QVERIFY2(state.startsWith(QLatin1String("FAILED: ")) &&
                     state.contains(error, Qt::CaseInsensitive),
                 qPrintable(state));
        // "FAILED: ", which RunSync puts in front, is 8 characters long; the rest must equal the
        // state the engine itself shows.
        QCOMPARE(FSyncA->StateText(), state.mid(8));
        QVERIFY(!state.contains(TsyncServer::Password));
        // The unsynced local task outlives the failure and can be sent by a later sync.
        QCOMPARE(LocalTasks().size(), 1);
        QVERIFY(FLogA.filter(QStringLiteral("Sync failed")).size() == 1);
        QVERIFY(FLogA.filter(TsyncServer::Password).isEmpty());
    }

    // A server that answers garbage, an enormous body or a redirect elsewhere: an error,
    // never a crash.
    void hostileServer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        // The declared 8 bytes match the body, six brackets and two control characters, so the
        // answer is complete and it is the parser that has to refuse it.
        QTest::newRow("garbage") << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: 8\r\n"
                                               "\r\n<<<>>>\x01\x02")
                                 << QStringLiteral("not a WebDAV multistatus");
        // The opening tag is 13 bytes long, so 13 + 2999987 makes exactly the declared 3000000,
        // well above the limit of 1048576 that the test sets.
        QTest::newRow("enormous") << QByteArray("HTTP/1.1 207 Multi-Status\r\nContent-Length: "
                                                "3000000\r\n\r\n<multistatus>") +
                                         QByteArray(3000000 - 13, 'x')
                                  << QStringLiteral("too large");
        // With no length declared the size shows only while reading, so the limit has to act on
        // the bytes received and not on the header.
        QTest::newRow("enormous, no length")
            << QByteArray("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n"
                          "<multistatus xmlns=\"DAV:\">") +
                   QByteArray(3000000, 'x')
            << QStringLiteral("too large");
        QTest::newRow("redirect elsewhere")
            << QByteArray("HTTP/1.1 301 Moved\r\nLocation: http://elsewhere.invalid/x/\r\n"
                          "Content-Length: 0\r\n\r\n")
            << QStringLiteral("another server");
    }

    void hostileServer() {
        KELO_ONCE_ONLY();
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // One handler serves every connection, so any request the client makes, a repeated one
        // included, gets the same answer.
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    socket->readAll();
                    socket->write(answer);
                    // Closes only after the answer has been written out, so even the large bodies
                    // are not cut short by this side.
                    socket->disconnectFromHost();
                });
            }
        });
        FSyncA->Client().SetMaxBodyBytes(1024 * 1024);
        // Each answer is complete or refused at once: a time-out here would be a fault.
        FSyncA->Client().SetTimeout(20000);
        // The limit of 15 seconds checked at the end lies below the 20 seconds of the time-out, so
        // a test that passes did not owe its error to the time-out.
        QElapsedTimer clock;
        clock.start();
        FSyncA->Configure(
            Settings(QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort()))),
            TsyncServer::Password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.startsWith(QLatin1String("FAILED: ")) &&
                     state.contains(error, Qt::CaseInsensitive),
                 qPrintable(state));
        QVERIFY(clock.elapsed() < 15000);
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
        // Keeps every request as received, so the number of attempts and the last login header can
        // be checked afterwards.
        QList<QByteArray> requests;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests, accept] {
                    QByteArray request = socket->readAll();
                    requests.append(request);
                    // Looks only at the scheme and the user's name; the digest itself is not
                    // computed here, so the accept flag alone decides the outcome.
                    const bool signedIn = request.contains("Authorization: Digest ") &&
                                          request.contains("username=\"alice\"");
                    if (signedIn && accept) {
                        const QByteArray body = "<multistatus xmlns=\"DAV:\"/>";
                        socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: " +
                                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    } else {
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
            // Copied out of the callback for the checks after the wait.
            reply = aReply;
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        // In both rows the third request ends the exchange: it gets the 207, or a last 401 after
        // which the client must not try again.
        QCOMPARE(reply.Status, accept ? 207 : 401);
        // The first challenge goes unanswered to learn the scheme; the second is answered.
        QCOMPARE(requests.size(), 3);
        // Digest sends a hash in place of the password, so neither the password itself nor a Basic
        // header may appear.
        QVERIFY(!requests.last().contains("pass"));
        QVERIFY(!requests.last().contains("Basic"));
    }

    // Basic login: once a challenge was answered, every later request carries the
    // credentials at once, so parallel writes on new connections collect no 401 each.
    void basicLogin_credentialsSentAtOnceAfterTheFirstChallenge() {
        KELO_ONCE_ONLY();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // The exact header for this user and password; anything else, a request without a login
        // included, counts as a challenge.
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
        // Sent alone and awaited: the first attempt gets a 401 and is repeated with the
        // credentials, which makes two requests and one challenge.
        client.Put(client.HrefFor(QStringLiteral("first.ics")), "x", {}, collect);
        QVERIFY(QTest::qWaitFor([&] { return done == 1; }, 10000));
        // Started without waiting in between, so they run side by side and may open connections
        // that have carried no login before.
        for (int i = 0; i < 4; ++i)
            client.Put(client.HrefFor(QStringLiteral("%1.ics").arg(i)), "x", {}, collect);
        QVERIFY(QTest::qWaitFor([&] { return done == 5; }, 10000));
        // Five times 201: the challenge of the first write was settled inside the client and never
        // reached the callback.
        QCOMPARE(statuses, QList<int>(5, 201));
        QCOMPARE(challenges, 1);
        // Two requests for the first write and one for each of the other four. If each new
        // connection were challenged again, there would be up to ten.
        QCOMPARE(requests, 6);
    }

    // A server that accepts the connection and never answers: the time-out ends the sync.
    void silentServer_timesOut() {
        KELO_ONCE_ONLY();
        // Has no handler for connections: the client can connect and send, but nothing is ever
        // written back.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Far below the 60 seconds RunSync waits, so the engine's own time-out ends the sync and
        // not the test's.
        FSyncA->Client().SetTimeout(1500);
        FSyncA->Configure(
            Settings(QUrl(QStringLiteral("http://127.0.0.1:%1/c/").arg(server.serverPort()))),
            TsyncServer::Password);
        const QString state = RunSync(*FSyncA);
        QVERIFY2(state.contains(QLatin1String("did not answer in time")), qPrintable(state));
    }

    // ---- an independent client ----------------------------------------------------------

    void pythonCaldav_seesWhatKeloStored_andKeloReadsWhatItStores() {
        // Has a second, unrelated client read what was written here and write a task of its own,
        // so a mistake made alike in reading and writing cannot hide.
        AddLocal(QStringLiteral("Kelo's task"), QStringLiteral("2026-07-01 14:15:00"),
                 {QStringLiteral("alpha"), QStringLiteral("beta")});
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // Starts as a failure, so a run that never sets it does not pass for a success.
        int code = -1;
        const QByteArray out = TradicaleFixture::RunPython(
            QStringLiteral("caldav_client.py"),
            {FCollection.toString(), TsyncServer::User, TsyncServer::Password}, &code);
        QCOMPARE(code, 0);
        // The script lists what it sees, then adds a task of its own.
        const TtasksLocalTask mine = LocalTasks().first();
        // One line for each task, its columns parted by tabs: id, summary, due time in UTC, status
        // and tags. The local 14:15 in July is 12:15 UTC.
        const QString expected =
            QStringLiteral("%1\tKelo's task\t2026-07-01T12:15:00Z\tNEEDS-ACTION\talpha,beta")
                .arg(mine.Id);
        QVERIFY2(QString::fromUtf8(out).split(QLatin1Char('\n')).contains(expected),
                 out.constData());

        // Fetches the task the script has just added.
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        QList<TtasksLocalTask> tasks = LocalTasks();
        TtasksLocalTask *fromPython = Find(tasks, QStringLiteral("From Python"));
        QVERIFY(fromPython);
        QCOMPARE(fromPython->Fields.Due, QStringLiteral("2026-08-02 10:00:00")); // 08:00 UTC
        QCOMPARE(fromPython->Fields.Tags, QStringList{QStringLiteral("py")});
        QCOMPARE(fromPython->Fields.Finished, QStringLiteral("2026-08-01 11:00:00"));

        // Kelo changes the summary; the foreign properties stay as the other client wrote them.
        fromPython->Fields.Summary = QStringLiteral("From Python, renamed");
        // Find pointed into the local list, so the new summary reaches the database only here.
        FLocal->Update(*fromPython);
        QVERIFY(RunSync(*FSyncA).startsWith(QLatin1String("synced")));
        // Asks the script for the stored text of this one task, since the properties checked below
        // have no field in a local task to compare with.
        const QByteArray after = TradicaleFixture::RunPython(
            QStringLiteral("caldav_client.py"),
            {FCollection.toString(), TsyncServer::User, TsyncServer::Password,
             QStringLiteral("--show"), QStringLiteral("python-task-1@example.org")},
            &code);
        QCOMPARE(code, 0);
        // iCalendar text puts a backslash before a comma, so the summary is stored as "renamed"
        // after an escaped comma.
        QVERIFY2(after.contains("SUMMARY:From Python\\, renamed"), after.constData());
        QVERIFY2(after.contains("PRIORITY:2"), after.constData());
        QVERIFY2(after.contains("X-PYTHON-CLIENT:kept"), after.constData());
        QVERIFY2(after.contains("RRULE:FREQ=WEEKLY"), after.constData());
        QVERIFY2(after.contains("BEGIN:VALARM"), after.constData());
    }

    // ---- settings -----------------------------------------------------------------------

    void settings_readAndWrittenInTheirOwnSection() {
        KELO_ONCE_ONLY();
        const QString ini = FDir->filePath(QStringLiteral("config.ini"));
        // A file with a comment and a foreign section, to show that neither is touched.
        KeloTestEnv::writeBytes(ini, "; mine\n[main]\ntheme=Windows\n");
        QVERIFY(!TtasksSyncSettings::Load(ini).IsSetUp());
        // The default, used as the file has no value for it.
        QCOMPARE(TtasksSyncSettings::Load(ini).IntervalMinutes, 15);
        // Loading must not write defaults into the file.
        QCOMPARE(KeloTestEnv::readBytes(ini), QByteArray("; mine\n[main]\ntheme=Windows\n"));
        TtasksSyncSettings settings = Settings(FCollection);
        // Differs from the default of 15, so reading back 5 proves that the value was saved.
        settings.IntervalMinutes = 5;
        settings.Save(ini);
        const TtasksSyncSettings back = TtasksSyncSettings::Load(ini);
        QCOMPARE(back.Url, FCollection);
        QCOMPARE(back.User, TsyncServer::User);
        QCOMPARE(back.IntervalMinutes, 5);
        // The old contents stay byte for byte at the front, so the new section can only follow
        // them.
        QVERIFY(KeloTestEnv::readBytes(ini).startsWith("; mine\n[main]\ntheme=Windows\n"));
        // The settings hold no password, so none can end up in the file.
        QVERIFY(!KeloTestEnv::readBytes(ini).contains(TsyncServer::Password.toUtf8()));
    }
};

KELO_TEST_MAIN(TestTasksSync)
#include "tst_tasks_sync.moc"
