// Kelo and a real peer client on one Radicale collection: todoman reading and writing a
// local folder that vdirsyncer keeps in step with the server, this machine's task database
// on Kelo's side.

#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "radicale_fixture.h"
#include "tasks_db.h"
#include "tasks_ical.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_sync.h"
#include "tasks_sync_store.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

// The zone is set while statics are built, before main runs, and tzset makes the C library take it
// up. The rule gives UTC+1 in winter and UTC+2 from the last Sunday of March to the last Sunday of
// October, so the wall-clock times expected below do not depend on the machine. The peer programs
// inherit it through PeerEnv.
static const bool kZoneSet = [] {
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

namespace {

// A task written by another client, as it sits in vdirsyncer's folder.
QByteArray PeerTask(const QByteArray &aUid, const QByteArray &aSummary, const QByteArray &aLines) {
    // aLines must end in CRLF, or be empty, because END:VTODO is appended straight after it.
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n";
    // iCalendar wants a VTIMEZONE for a TZID that a property refers to, so the New York definition
    // goes in only when aLines names that zone. Another zone passed in aLines would go out without
    // a definition.
    if (aLines.contains("TZID=America/New_York"))
        text += "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\n"
                "DTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
                "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nEND:STANDARD\r\n"
                "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\n"
                "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nTZOFFSETFROM:-0500\r\n"
                "TZOFFSETTO:-0400\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    text += "BEGIN:VTODO\r\nUID:" + aUid + "\r\nDTSTAMP:20261201T080000Z\r\nSUMMARY:" + aSummary +
            "\r\n" + aLines + "END:VTODO\r\nEND:VCALENDAR\r\n";
    return text;
}

} // namespace

class TestTasksSyncPeer : public QObject {
    Q_OBJECT

    TradicaleFixture FServer;
    // Holds the database, both peer configurations, vdirsyncer's status and the list folder;
    // resetting it deletes them together.
    std::unique_ptr<QTemporaryDir> FDir;
    QString FDbPath;
    QString FFolder; // vdirsyncer's copy of the collection, todoman's list "tasks"
    std::unique_ptr<TtasksStoreFixture> FStore;
    std::unique_ptr<TtasksStoreSyncLocal> FLocal;
    std::unique_ptr<TtasksSync> FSync;
    // Numbers the collections peer1, peer2 and so on. The server outlives the single rows, so a
    // reused name could meet what an earlier row left there.
    int FCollections = 0;

    // Points both peer programs at the configurations init wrote, in place of the user's own. It
    // reads FDir, so it works only between init and cleanup.
    QProcessEnvironment PeerEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VDIRSYNCER_CONFIG"),
                   FDir->filePath(QStringLiteral("vdirsyncer.conf")));
        env.insert(QStringLiteral("TODOMAN_CONFIG"), FDir->filePath(QStringLiteral("todoman.py")));
        return env;
    }

    // Runs a peer program; its standard output, or a failed check with its errors.
    QByteArray RunPeer(const QString &aProgram, const QStringList &aArgs, bool *aOk) {
        QProcess process;
        process.setProcessEnvironment(PeerEnv());
        // A program that cannot be started makes waitForFinished return false, so that case, a
        // timeout after two minutes, a crash and a non-zero exit code all end up as *aOk false.
        // After a timeout the QProcess destructor kills the child.
        process.start(aProgram, aArgs);
        *aOk = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
        if (!*aOk)
            qWarning("%s %s failed: %s", qPrintable(aProgram), qPrintable(aArgs.join(' ')),
                     process.readAllStandardError().constData());
        return process.readAllStandardOutput();
    }

    // A sync carries changes both ways between FFolder and the server, so the same call serves to
    // send a peer's file up and to fetch what Kelo wrote.
    bool Vdirsyncer(const QString &aCommand) {
        bool ok = false;
        RunPeer(QStringLiteral("/usr/bin/vdirsyncer"), {aCommand}, &ok);
        return ok;
    }

    // todoman's list of every task, by summary.
    QHash<QString, QJsonObject> TodomanTasks() {
        bool ok = false;
        const QByteArray out = RunPeer(QStringLiteral("/usr/bin/todoman"),
                                       {QStringLiteral("--porcelain"), QStringLiteral("list"),
                                        QStringLiteral("--status"), QStringLiteral("ANY")},
                                       &ok);
        QHash<QString, QJsonObject> result;
        if (!ok)
            return result;
        for (const QJsonValue &task : QJsonDocument::fromJson(out).array())
            result.insert(task.toObject().value(QStringLiteral("summary")).toString(),
                          task.toObject());
        return result;
    }

    // For commands that change tasks: they touch the files in FFolder alone, and Kelo sees nothing
    // of them until Vdirsyncer and then RunSync have run.
    bool Todoman(const QStringList &aArgs) {
        bool ok = false;
        RunPeer(QStringLiteral("/usr/bin/todoman"), aArgs, &ok);
        return ok;
    }

    // The unfolded content lines of the file in vdirsyncer's folder that holds aUid.
    QStringList PeerLines(const QString &aUid) {
        // The file is found by its UID line and not by its name, since the names of files that
        // vdirsyncer brings down are not chosen here. The result covers the whole file, so the
        // lines of a VTIMEZONE and of overridden instances are in it too. It is empty when no file
        // matches.
        const QDir folder(FFolder);
        for (const QString &name : folder.entryList({QStringLiteral("*.ics")}, QDir::Files)) {
            QString text = QString::fromUtf8(KeloTestEnv::readBytes(folder.filePath(name)));
            // Folds have to go first: a long line is split by CRLF and a space, and once the CRLFs
            // were turned into plain newlines the first replacement would find nothing.
            // "SUMMARY:Se\r\n ries" becomes "SUMMARY:Series".
            text.replace(QLatin1String("\r\n "), QString()).replace(QLatin1String("\r\n"), "\n");
            const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.contains(QStringLiteral("UID:") + aUid))
                return lines;
        }
        return {};
    }

    QString RunSync() {
        // Both spies are in place before Start, so a signal sent during Start itself is counted.
        // The wait runs the event loop for up to a minute. The text returned is the first argument
        // of the signal; callers accept it only if it starts with "synced", which the FAILED
        // prefix never does.
        QSignalSpy finished(FSync.get(), &TtasksSync::Finished);
        QSignalSpy failed(FSync.get(), &TtasksSync::Failed);
        FSync->Start();
        if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 60000))
            return QStringLiteral("FAILED: no end");
        return failed.count() ? QStringLiteral("FAILED: ") + failed.first().first().toString()
                              : finished.first().first().toString();
    }

    // The first task with that summary, or a default-built one if there is none, which callers
    // recognise by its empty Id. It is a copy: a change to it reaches the database only through
    // FLocal->Update.
    TtasksLocalTask LocalTask(const QString &aSummary) {
        for (const TtasksLocalTask &task : FLocal->ReadAll())
            if (task.Fields.Summary == aSummary)
                return task;
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(kZoneSet);
        QVERIFY(FServer.Start());
    }

    void init() {
        // The folder comes first because the database and the configurations are placed in it.
        // This runs anew for each data row, not just once for each test function.
        FDir = std::make_unique<QTemporaryDir>();
        FDbPath = FDir->filePath(QStringLiteral("tasks.db"));
        FStore = std::make_unique<TtasksStoreFixture>(FDbPath);
        NuvClock::reset();
        const QUrl collection = FServer.NewCollection(QStringLiteral("peer%1").arg(++FCollections));
        QVERIFY(collection.isValid());
        // FLocal works on the store and FSync is handed a bare pointer to FLocal, so each must
        // outlive the one built on it.
        FLocal = std::make_unique<TtasksStoreSyncLocal>(FStore->Store());
        FSync = std::make_unique<TtasksSync>(FLocal.get(), FStore->Db());
        TtasksSyncSettings settings;
        settings.Url = collection;
        settings.User = TradicaleFixture::User;
        FSync->Configure(settings, TradicaleFixture::Password);
        FSync->SetLogger([](const QString &) {});

        FFolder = FDir->filePath(QStringLiteral("lists/tasks"));
        QVERIFY(QDir().mkpath(FFolder));
        // With collections = null the pair joins this one URL to this one folder instead of
        // looking for collections below them. No conflict resolution is named, so an item changed
        // on both sides between two syncs makes vdirsyncer report an error rather than pick a
        // side. The five values go into a single arg call, so a percent sign in one of them is not
        // taken for a place marker.
        KeloTestEnv::writeBytes(
            FDir->filePath(QStringLiteral("vdirsyncer.conf")),
            QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n"
                           "[pair kelo]\na = \"server\"\nb = \"folder\"\ncollections = null\n"
                           "[storage server]\ntype = \"caldav\"\nurl = \"%2\"\n"
                           "username = \"%3\"\npassword = \"%4\"\n"
                           "[storage folder]\ntype = \"filesystem\"\npath = \"%5/\"\n"
                           "fileext = \".ics\"\n")
                .arg(FDir->path(), collection.toString(), TradicaleFixture::User,
                     TradicaleFixture::Password, FFolder)
                .toUtf8());
        KeloTestEnv::writeBytes(
            FDir->filePath(QStringLiteral("todoman.py")),
            QStringLiteral("path = \"%1/lists/*\"\ndate_format = \"%Y-%m-%d\"\n"
                           "time_format = \"%H:%M\"\ndefault_list = \"tasks\"\n")
                .arg(FDir->path())
                .toUtf8());
        // vdirsyncer refuses to sync a pair it has not discovered, so this has to run once for
        // each new configuration.
        QVERIFY(Vdirsyncer(QStringLiteral("discover")));
    }

    void cleanup() {
        // The reverse of the order in init: the sync goes before the local side it points to, that
        // before the store, and the folder last, when the database in it is no longer in use.
        FSync.reset();
        FLocal.reset();
        FStore.reset();
        ReleaseTasksLog();
        FDir.reset();
    }

    void cleanupTestCase() { FServer.Stop(); }

    // What Kelo writes reaches todoman through vdirsyncer: its own tasks, and tasks of a
    // peer that Kelo changed (the due's form kept) or left alone. Each row: a peer's file
    // (if any) goes up, Kelo syncs, makes its change, syncs, and the file comes down again.
    void keloWrites_todomanReads_data() {
        QTest::addColumn<QByteArray>("peerFile");
        QTest::addColumn<QString>("shownAs"); // the summary todoman lists
        QTest::addColumn<QString>("line");    // a content line of the file that came down
        QTest::addColumn<qint64>("due");      // as todoman reads it (UTC seconds), 0: not checked
        QTest::addColumn<bool>("completed");
        // The first two rows have no peer file: the task starts in Kelo, and its UID is known only
        // once Insert has returned it.
        QTest::newRow("two tags") << QByteArray() << QStringLiteral("Two tags")
                                  << QStringLiteral("CATEGORIES:alpha,beta") << qint64(0) << false;
        QTest::newRow("finished") << QByteArray() << QStringLiteral("Finished here")
                                  << QStringLiteral("STATUS:COMPLETED") << qint64(0) << true;
        // The due must come back as a bare date; a DATE-TIME at midnight would not match the
        // expected line.
        QTest::newRow("all-day due moved")
            << PeerTask("peer-allday", "All day", "DUE;VALUE=DATE:20261224\r\n")
            << QStringLiteral("All day, moved") << QStringLiteral("DUE;VALUE=DATE:20261225")
            << qint64(0) << false;
        // 10:00 in New York is 15:00 UTC.
        QTest::newRow("zoned due moved")
            << PeerTask("peer-zoned", "Zoned", "DUE;TZID=America/New_York:20261224T090000\r\n")
            << QStringLiteral("Zoned")
            << QStringLiteral("DUE;TZID=America/New_York:20261224T100000")
            << QDateTime(QDate(2026, 12, 24), QTime(15, 0), Qt::UTC).toSecsSinceEpoch() << false;
        // Nothing is changed in Kelo here, so the second sync has nothing to send and the file
        // must stay as the peer wrote it.
        QTest::newRow("recurring, left alone")
            << PeerTask("peer-weekly", "Weekly", "DUE:20261207T090000Z\r\nRRULE:FREQ=WEEKLY\r\n")
            << QStringLiteral("Weekly") << QStringLiteral("RRULE:FREQ=WEEKLY") << qint64(0)
            << false;
    }

    void keloWrites_todomanReads() {
        QFETCH(QByteArray, peerFile);
        QFETCH(QString, shownAs);
        QFETCH(QString, line);
        QFETCH(qint64, due);
        QFETCH(bool, completed);
        // The row's name chooses the change made below. A renamed or added row without its own
        // branch falls into the last one, which expects the weekly task.
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        const QString peerPath = FFolder + QStringLiteral("/peer.ics");
        // The file has to be on the server before the first RunSync, as that is the run that
        // brings the task into Kelo's database.
        if (!peerFile.isEmpty()) {
            KeloTestEnv::writeBytes(peerPath, peerFile);
            QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        }
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));

        QString uid;
        if (row == QLatin1String("two tags")) {
            TtasksLocalTask task;
            task.Fields.Summary = shownAs;
            task.Fields.Tags = {QStringLiteral("alpha"), QStringLiteral("beta")};
            uid = FLocal->Insert(task);
        } else if (row == QLatin1String("finished")) {
            TtasksLocalTask task;
            task.Fields.Summary = shownAs;
            task.Fields.Due = QStringLiteral("2026-12-10 09:00:00");
            task.Fields.Finished = QStringLiteral("2026-12-10 10:30:00");
            uid = FLocal->Insert(task);
        } else if (row == QLatin1String("all-day due moved")) {
            TtasksLocalTask task = LocalTask(QStringLiteral("All day"));
            // A date without a time is read as midnight. Moving it to another midnight is what
            // lets it go back out as a date.
            QCOMPARE(task.Fields.Due, QStringLiteral("2026-12-24 00:00:00"));
            task.Fields.Due = QStringLiteral("2026-12-25 00:00:00");
            task.Fields.Summary = shownAs;
            FLocal->Update(task);
            uid = QStringLiteral("peer-allday");
        } else if (row == QLatin1String("zoned due moved")) {
            TtasksLocalTask task = LocalTask(shownAs);
            // 09:00 in New York is 14:00 UTC in December, so 15:00 here. One hour later is 16:00
            // here, 15:00 UTC and 10:00 in New York, which is what the row expects in the line and
            // in the due.
            QCOMPARE(task.Fields.Due, QStringLiteral("2026-12-24 15:00:00"));
            task.Fields.Due = QStringLiteral("2026-12-24 16:00:00");
            FLocal->Update(task);
            uid = QStringLiteral("peer-zoned");
        } else {
            // Only checks that the task arrived, so that the later comparison is not about a task
            // Kelo never read.
            QVERIFY(!LocalTask(shownAs).Id.isEmpty());
            uid = QStringLiteral("peer-weekly");
        }
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));

        const QHash<QString, QJsonObject> seen = TodomanTasks();
        QVERIFY2(seen.contains(shownAs), qPrintable(QStringList(seen.keys()).join(", ")));
        QCOMPARE(seen.value(shownAs).value("completed").toBool(), completed);
        if (due)
            QCOMPARE(seen.value(shownAs).value("due").toInteger(), due);
        const QStringList lines = PeerLines(uid);
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
        // Compared byte by byte, because a file that Kelo had written anew could still contain the
        // expected RRULE line while differing elsewhere.
        if (row == QLatin1String("recurring, left alone"))
            QCOMPARE(KeloTestEnv::readBytes(peerPath), peerFile);
    }

    // A weekly task of another client, due Monday 4 January 2027 17:00 in Berlin, ticked
    // here: the server's copy keeps its rule, its zone and every other property (and an
    // overridden instance), is not completed, and is due a week later; todoman reads it
    // open at that date, and Kelo lists it there.
    void weeklyTickedHere_peerReadsItOpenAtTheNextDate_data() {
        QTest::addColumn<bool>("withOverride");
        QTest::newRow("series") << false;
        QTest::newRow("series with an overridden instance") << true;
    }
    void weeklyTickedHere_peerReadsItOpenAtTheNextDate() {
        QFETCH(bool, withOverride);
        // Berlin has the same offsets as the zone set for this process, so 17:00 in the file is
        // also 17:00 in Kelo's fields.
        const QByteArray berlin =
            "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\n"
            "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
            "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\n"
            "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
            "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\n"
            "TZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
        // Priority, the X- property and the status are there to show that properties around the
        // due survive when Kelo rewrites the task.
        QByteArray file = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n" + berlin +
                          "BEGIN:VTODO\r\nUID:peer-bins\r\nDTSTAMP:20261201T080000Z\r\n"
                          "SUMMARY:Bins\r\nDUE;TZID=Europe/Berlin:20270104T170000\r\n"
                          "RRULE:FREQ=WEEKLY\r\nPRIORITY:1\r\nX-PEER-NOTE:keep me\r\n"
                          "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\n";
        // An overridden instance is a second VTODO with the same UID. It moves the third date of
        // the series (4, 11, 18 January) from Monday the 18th at 17:00 to Tuesday the 19th at
        // 09:00, and still lies ahead after the tick.
        if (withOverride)
            file += "BEGIN:VTODO\r\nUID:peer-bins\r\nDTSTAMP:20261201T080000Z\r\n"
                    "SUMMARY:Bins (holiday)\r\nRECURRENCE-ID;TZID=Europe/Berlin:20270118T170000\r\n"
                    "DUE;TZID=Europe/Berlin:20270119T090000\r\nEND:VTODO\r\n";
        file += "END:VCALENDAR\r\n";
        KeloTestEnv::writeBytes(FFolder + QStringLiteral("/bins.ics"), file);
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        const TtasksLocalTask bins = LocalTask(QStringLiteral("Bins"));
        QCOMPARE(bins.Fields.Due, QStringLiteral("2027-01-04 17:00:00"));
        QCOMPARE(bins.Fields.Repeat, QStringLiteral("FREQ=WEEKLY"));
        // One task in both rows: the overridden instance must not show up as a task of its own.
        QCOMPARE(FLocal->ReadAll().size(), 1);

        // Given to the store before the tick, since the tick of a repeating task has to find the
        // next date.
        TasksIcal::TtasksIcalRecurrence recurrence;
        FStore->Store().SetRecurrence(&recurrence);
        // Ticked an hour after the due. The false result stands for a task that moved on to its
        // next date instead of being finished, which the checks on the 11th confirm.
        QVERIFY(!FStore->Store().SetFinished(
            bins.Id, DateTimeFromQDateTime(QDateTime(QDate(2027, 1, 4), QTime(18, 0)))));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));

        const QStringList lines = PeerLines(QStringLiteral("peer-bins"));
        // Whole lines are compared, so "SUMMARY:Bins" is not satisfied by the holiday instance,
        // nor the weekly rule by the yearly ones of the time zone. The order of the lines and the
        // component they belong to are not checked.
        QStringList wanted = {"DUE;TZID=Europe/Berlin:20270111T170000",
                              "RRULE:FREQ=WEEKLY",
                              "PRIORITY:1",
                              "X-PEER-NOTE:keep me",
                              "STATUS:NEEDS-ACTION",
                              "SUMMARY:Bins",
                              "TZID:Europe/Berlin"};
        if (withOverride)
            wanted +=
                QStringList{"RECURRENCE-ID;TZID=Europe/Berlin:20270118T170000",
                            "SUMMARY:Bins (holiday)", "DUE;TZID=Europe/Berlin:20270119T090000"};
        for (const QString &line : wanted)
            QVERIFY2(lines.contains(line), qPrintable(line + "\n" + lines.join('\n')));
        // A search in the joined text catches both a COMPLETED property and STATUS:COMPLETED, in
        // the series as well as in its instance.
        QVERIFY2(!lines.join('\n').contains(QLatin1String("COMPLETED")),
                 qPrintable(lines.join('\n')));

        // One more sync after the upload must not bring back the old due or a finish time.
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTask(QStringLiteral("Bins")).Fields.Due,
                 QStringLiteral("2027-01-11 17:00:00"));
        QVERIFY(LocalTask(QStringLiteral("Bins")).Fields.Finished.isEmpty());
        if (withOverride)
            return; // todoman lists a series with its instances only in part
        // A missing task gives an empty object, which would pass as not completed; the due check
        // then fails, since it would read 0. The expected value is 17:00 in Berlin, 16:00 UTC in
        // January.
        const QJsonObject seen = TodomanTasks().value(QStringLiteral("Bins"));
        QCOMPARE(seen.value("completed").toBool(), false);
        QCOMPARE(seen.value("due").toInteger(),
                 QDateTime(QDate(2027, 1, 11), QTime(16, 0), Qt::UTC).toSecsSinceEpoch());
    }

    // A peer's series whose rule Kelo cannot follow, or counted from its start alone, synced
    // down from the server: an edit here and a tick go back up with the peer's recurrence
    // lines exactly as written; a tick Kelo refuses sends nothing, and no series is ended.
    void peersSeries_editedAndTickedHere_linesStayAsWritten_data() {
        QTest::addColumn<QByteArray>("lines"); // the VTODO's DUE or DTSTART and rule lines
        QTest::addColumn<QString>("tick");     // "refused" or "moved"
        QTest::addColumn<QString>("after");    // a line the peer reads after the tick
        // In the refused rows the due expected afterwards is the one the peer wrote.
        QTest::newRow("interval 0")
            << QByteArray("DUE:20270104T090000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n") << "refused"
            << "DUE:20270104T090000Z";
        QTest::newRow("count -5")
            << QByteArray("DUE:20270104T090000Z\r\nRRULE:FREQ=DAILY;COUNT=-5\r\n") << "refused"
            << "DUE:20270104T090000Z";
        // After Monday the 4th the second rule gives Friday the 8th, which EXDATE takes out, so
        // the next date is Monday the 11th. A tick that followed the first rule alone would land
        // there too, so the lines themselves are checked as well.
        QTest::newRow("two rules and an excluded day")
            << QByteArray("DUE:20270104T090000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                          "RRULE:FREQ=WEEKLY;BYDAY=FR\r\nEXDATE:20270108T090000Z\r\n")
            << "moved" << "DUE:20270111T090000Z";
        // Without a DUE it is the start that moves, by one day.
        QTest::newRow("counted from its start, no due")
            << QByteArray("DTSTART:20270104T090000Z\r\nRRULE:FREQ=DAILY\r\n") << "moved"
            << "DTSTART:20270105T090000Z";
    }
    void peersSeries_editedAndTickedHere_linesStayAsWritten() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, tick);
        QFETCH(QString, after);
        KeloTestEnv::writeBytes(FFolder + QStringLiteral("/series.ics"),
                                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n"
                                "BEGIN:VTODO\r\nUID:peer-series\r\nDTSTAMP:20261201T080000Z\r\n"
                                "SUMMARY:Series\r\n" + lines +
                                    "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        TtasksLocalTask series = LocalTask(QStringLiteral("Series"));
        QVERIFY(!series.Id.isEmpty());
        // The text after the first "RRULE:" (six characters) up to the line end. With two rules
        // this is "FREQ=WEEKLY;BYDAY=MO": Repeat shows the first one only, while the others must
        // still survive in the file.
        const QString rule = QString::fromUtf8(lines.mid(lines.indexOf("RRULE:") + 6))
                                 .section(QLatin1String("\r\n"), 0, 0);
        QCOMPARE(series.Fields.Repeat, rule);

        // The rename gives Kelo something to send in the refused rows too. Without it the file
        // there would stay untouched, and finding the recurrence lines in it would prove nothing.
        TtasksTaskRow row = FStore->Store().FetchTask(series.Id);
        row.Summary = QStringLiteral("Series renamed");
        FStore->Store().SaveTask(row, false, {});
        TasksIcal::TtasksIcalRecurrence recurrence;
        FStore->Store().SetRecurrence(&recurrence);
        // 10:00 here is 09:00 UTC, the very moment of the first date.
        const TDateTime ticked = DateTimeFromQDateTime(QDateTime(QDate(2027, 1, 4), QTime(10, 0)));
        if (tick == QLatin1String("refused"))
            QVERIFY_THROWS_EXCEPTION(ERepeatError, FStore->Store().SetFinished(series.Id, ticked));
        else
            QVERIFY(!FStore->Store().SetFinished(series.Id, ticked));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));

        const QStringList seen = PeerLines(QStringLiteral("peer-series"));
        QVERIFY2(seen.contains(QStringLiteral("SUMMARY:Series renamed")), qPrintable(seen.join('\n')));
        // The due and start lines are left out because a tick may move them; "after" covers them.
        // Each remaining line, such as both rules and the EXDATE, must be found unaltered.
        for (const QString &line : QString::fromUtf8(lines).split(QLatin1String("\r\n"),
                                                                  Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("DUE")) && !line.startsWith(QLatin1String("DTSTART")))
                QVERIFY2(seen.contains(line), qPrintable(line + "\n" + seen.join('\n')));
        QVERIFY2(seen.contains(after), qPrintable(after + "\n" + seen.join('\n')));
        QVERIFY2(!seen.join('\n').contains(QLatin1String("COMPLETED")), qPrintable(seen.join('\n')));
    }

    // todoman ticks a repeating task by finishing it and starting a new one under a new UID:
    // Kelo reads both, the old one finished without a rule, the new one open at the next
    // date with the rule.
    void todomanTicksARepeatingTask_keloReadsTheSplit() {
        TtasksLocalTask task;
        task.Fields.Summary = QStringLiteral("Plants");
        task.Fields.Due = QStringLiteral("2026-12-21 09:00:00");
        task.Fields.Repeat = QStringLiteral("FREQ=WEEKLY");
        task.Fields.RepeatZone = QStringLiteral("Europe/Berlin");
        FLocal->Insert(task);
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        const QString id =
            QString::number(TodomanTasks().value(QStringLiteral("Plants")).value("id").toInteger());
        // Changes the folder only. The vdirsyncer run after it takes both the finished task and
        // the new one up, before Kelo syncs.
        QVERIFY(Todoman({QStringLiteral("done"), id}));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));

        QList<TtasksLocalTask> plants;
        for (const TtasksLocalTask &each : FLocal->ReadAll())
            if (each.Fields.Summary == QLatin1String("Plants"))
                plants << each;
        QCOMPARE(plants.size(), 2);
        // Due is text with the year first and fixed widths, so sorting it as text sorts by time:
        // the finished task of the 21st comes first, the new one a week later, on the 28th,
        // second. The size check above keeps at(1) within the list.
        std::sort(plants.begin(), plants.end(),
                  [](const auto &a, const auto &b) { return a.Fields.Due < b.Fields.Due; });
        QVERIFY(!plants.at(0).Fields.Finished.isEmpty());
        QCOMPARE(plants.at(0).Fields.Repeat, QString());
        QCOMPARE(plants.at(1).Fields.Due, QStringLiteral("2026-12-28 09:00:00"));
        QVERIFY(plants.at(1).Fields.Finished.isEmpty());
        QCOMPARE(plants.at(1).Fields.Repeat, QStringLiteral("FREQ=WEEKLY"));
    }

    // What todoman writes (a new task, then its due edited and the task done) reaches Kelo
    // after vdirsyncer brings it up.
    void todomanWrites_keloReads() {
        QVERIFY(Todoman({QStringLiteral("new"), QStringLiteral("--list"), QStringLiteral("tasks"),
                         QStringLiteral("--due"), QStringLiteral("2026-12-20 10:00"),
                         QStringLiteral("From todoman")}));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        QCOMPARE(LocalTask(QStringLiteral("From todoman")).Fields.Due,
                 QStringLiteral("2026-12-20 10:00:00"));
        QVERIFY(LocalTask(QStringLiteral("From todoman")).Fields.Finished.isEmpty());

        const QString id = QString::number(
            TodomanTasks().value(QStringLiteral("From todoman")).value("id").toInteger());
        // Both the edit and the tick are made before the next sync, so they reach Kelo together as
        // one changed file.
        QVERIFY(Todoman({QStringLiteral("edit"), id, QStringLiteral("--due"),
                         QStringLiteral("2026-12-21 11:30")}));
        QVERIFY(Todoman({QStringLiteral("done"), id}));
        QVERIFY(Vdirsyncer(QStringLiteral("sync")));
        QVERIFY(RunSync().startsWith(QLatin1String("synced")));
        const TtasksLocalTask task = LocalTask(QStringLiteral("From todoman"));
        QCOMPARE(task.Fields.Due, QStringLiteral("2026-12-21 11:30:00"));
        QVERIFY(!task.Fields.Finished.isEmpty());
        // Still one task: the edit and the tick changed the one already read and did not add a
        // second.
        QCOMPARE(FLocal->ReadAll().size(), 1);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
KELO_TEST_MAIN(TestTasksSyncPeer)
#include "tst_tasks_sync_peer.moc"
