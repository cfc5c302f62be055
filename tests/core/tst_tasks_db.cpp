/*
 * Runs a task database and the store built on it against real files in a temporary folder, and
 * compares results with what a separate connection reads from the same file. A test sets the
 * global db_file, works through one shared fixture whose database opens at its first query, and
 * releases that fixture to force a reopening. Init and cleanup surround each test and data row, so
 * path, clock and log start fresh. Most tests end by comparing the log text, because an unexpected
 * log line counts as a failure too. Two tests also start a helper process that writes to the same
 * file.
 */
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_errors.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_store_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <csignal>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// The whole process runs in a zone east of Greenwich with summer time, so that local and
// UTC dates differ around midnight and one hour a year does not exist.
static const bool kZoneSet = [] {
    // Standard time is one hour ahead of UTC. Summer time starts on the last Sunday of March at
    // 02:00 and ends on the last Sunday of October at 03:00. In 2024 the first of these is 31
    // March, so 02:30 on that day does not exist. The lambda runs during static initialisation,
    // before main, and tzset makes the C library take up the new value.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

namespace {

// One line of the task list, reduced to what the tests compare. The tags are the ids of the linked
// tags, sorted and joined with commas, and finished says whether the finish date is set.
struct Row {
    QString id;
    QString summary;
    QString tags;
    bool finished;
};

// Pads a short name on the right with x to 16 characters, so "Keep" becomes "Keep" followed by
// twelve x. A longer name would not be cut. Because the name stays in front, ids sort as their
// short names do when these differ in an early letter.
QString Id(const char *aShortName) {
    return QString::fromLatin1(aShortName).leftJustified(16, QLatin1Char('x'));
}

// A date and a time of day add up to one value, with the time as the fraction. No zone is
// involved, so a wall-clock time that summer time skips can be built as well.
TDateTime At(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond = 0,
             int aMSec = 0) {
    return EncodeDate(aYear, aMonth, aDay) + EncodeTime(aHour, aMinute, aSecond, aMSec);
}

} // namespace

// Groups its tests by subject: the file itself, the files of an earlier release, statements, the
// task list, stores, transactions and other programs. Private slots are what Qt Test runs; a slot
// whose name ends in _data supplies the rows for the test of the same name, and the private static
// helpers above the slots are not run as tests.
class TestTasksDB : public QObject {
    Q_OBJECT

private:
    // Owned here: created in init and deleted in cleanup, which also removes the folder with its
    // content. It is null between tests.
    QTemporaryDir *FDir = nullptr;
    // Lies two folders deep in the temporary folder, and neither of the two exists at first. Tests
    // that put a file there beforehand must create the folders themselves.
    QString FPath;

    // The database and store under test, on the file db_file names.
    static TtasksStoreFixture &Fixture() {
        // Built at the first call and kept for the whole run, so state would carry over from test
        // to test if cleanup did not release it.
        static TtasksStoreFixture fixture;
        return fixture;
    }
    static TtasksDB &Db() { return Fixture().Db(); }

    // A log that does not exist reads as empty text, just like an empty one. Comparing with
    // QString() therefore means that nothing was logged since init removed the file.
    static QString logText() {
        QFile file(DefaultLogFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The helper program that the tests start as a second process on the same file, with the
    // command "hold" or "insert".
    static QString writer() { return KeloTestEnv::binDir() + QStringLiteral("/tasks_db_writer"); }

    // Reads the file through a connection of its own, as another program would.
    static QList<QVariantList> inspect(const QString &aPath, const QString &aSQL) {
        return KeloTestEnv::readRows(aPath, aSQL);
    }

    // Takes the first column of the first row. A statement without rows gives an invalid QVariant,
    // which differs from a NULL value in a row.
    static QVariant inspectValue(const QString &aPath, const QString &aSQL) {
        const QList<QVariantList> rows = inspect(aPath, aSQL);
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }

    // An error leaves this helper as an exception, so a test that calls it without a try block
    // fails at that statement.
    static void run(TtasksQuery &aQuery, const QString &aSQL) { Db().ExecQuery(aSQL, &aQuery); }

    // Runs a statement that must fail; answers the message it raised.
    static QString runFailing(TtasksQuery &aQuery, const QString &aSQL) {
        // Only ESQLiteError is caught; any other exception passes through and fails the test. The
        // text for the case without an error differs from the expected messages, so a comparison
        // shows at once that nothing was raised.
        try {
            Db().ExecQuery(aSQL, &aQuery);
        } catch (const ESQLiteError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    // Stores a task through the same statements the program uses. The tests pass 0 for a task
    // without a due date. Tags are written as links alone: no row is added to the tags table, so a
    // linked tag id need not belong to an existing tag.
    static void insertTask(const QString &aId, const QString &aSummary, TDateTime aDue = 0,
                           const QStringList &aTags = {}) {
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
        query->ParamByName(QStringLiteral("summary")).SetAsString(aSummary);
        query->ParamByName(QStringLiteral("note"))
            .SetAsString(QStringLiteral("note of ") + aSummary);
        query->ParamByName(QStringLiteral("duedt")).SetAsDateTime(aDue);
        run(*query, SqlTaskInsert);
        // Parameters keep their values from one statement to the next. After clearing them the
        // task id is set once, and in the loop only the tag id changes.
        query->Params().Clear();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
        for (const QString &tag : aTags) {
            query->ParamByName(QStringLiteral("tagid")).SetAsString(tag);
            run(*query, SqlTaskLinkInsert);
        }
    }

    // Overwrites one date of a stored task. Tests need it for the creation date above all, because
    // the insert statement fills that in by itself and takes no value for it from insertTask.
    static void setColumn(const QString &aId, const char *aColumn, TDateTime aValue) {
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
        query->ParamByName(QStringLiteral("value")).SetAsDateTime(aValue);
        // A column name cannot be a bound parameter, so it is put into the text, while the value
        // and the id are bound. Callers pass fixed column names.
        run(*query, QStringLiteral("update tasks set %1=:value where taskid=:taskid")
                        .arg(QString::fromLatin1(aColumn)));
    }

    // Reads the list through the catalogue statement and keeps its row order, which the order
    // tests rely on.
    static QList<Row> taskList() {
        QList<Row> rows;
        auto query = Db().NewQuery();
        run(*query, SqlTaskList);
        for (query->First(); !query->Eof(); query->Next()) {
            // A task without links gives no parts here, not one empty part. Sorting makes the
            // comparison independent of the order in which the statement joins the ids; that order
            // is checked separately, where the store's list is compared with the statement.
            QStringList tags = query->FieldByName(QStringLiteral("tagsids"))
                                   .AsString()
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
            tags.sort();
            rows.append({query->FieldByName(QStringLiteral("taskid")).AsString(),
                         query->FieldByName(QStringLiteral("summary")).AsString(),
                         tags.join(QLatin1Char(',')),
                         !query->FieldByName(QStringLiteral("finisheddt")).IsNull()});
        }
        return rows;
    }

    static QStringList listedIds() {
        QStringList ids;
        for (const Row &row : taskList())
            ids.append(row.id);
        return ids;
    }

    // The statement must name its result n. No First() is needed, since a query stands on the
    // first row as soon as the statement has run.
    static int count(const QString &aSQL) {
        auto query = Db().NewQuery();
        run(*query, aSQL);
        return int(query->FieldByName(QStringLiteral("n")).AsInteger());
    }

private slots:
    // Reading the flag here ties the run to the zone setting made before main.
    void initTestCase() { QVERIFY(kZoneSet); }

    // Called by Qt Test before each test function and again before each data row, so rows of one
    // test do not share a file. Only the path is set; the database is opened by the first query of
    // the test.
    void init() {
        FDir = new QTemporaryDir();
        FPath = FDir->filePath(QStringLiteral("data/more/tasks.db"));
        db_file = FPath;
        NuvClock::reset();
        // The log lies outside the temporary folder, so it has to be removed by hand or lines of
        // the test before would show up in logText().
        QFile::remove(DefaultLogFileName());
    }

    // Runs after a failed test as well. The database and the log are released first and the folder
    // is deleted last, so that no connection is still open on a file in it. The clock is reset
    // because a fixed time would otherwise reach the next test.
    void cleanup() {
        Fixture().Release();
        ReleaseTasksLog();
        NuvClock::reset();
        delete FDir;
        FDir = nullptr;
    }

    // ---- the file ---------------------------------------------------------------------

    void firstRun_createsFolderFileAndSchema() {
        QVERIFY(!QFileInfo::exists(QFileInfo(FPath).absolutePath()));
        // Getting the object and opening the file are two steps. Neither the folder nor the file
        // may appear before NewQuery asks for a connection.
        TtasksDB &db = Db();
        QVERIFY(!db.IsConnected()); // creation opens nothing
        QVERIFY(!QFileInfo::exists(FPath));
        auto query = db.NewQuery();
        QVERIFY(db.IsConnected());
        QVERIFY(QFileInfo::exists(FPath));
        QCOMPARE(db.DatabasePath(), FPath);

        // The names are read by another connection, so they show what is really in the file. Names
        // starting with sqlite_ are the engine's own, such as automatic indexes. Sorting on the
        // joined text puts "index ..." before "table ...", which is the order of the expected
        // list.
        QStringList objects;
        for (const QVariantList &row :
             inspect(FPath, QStringLiteral("select type || ' ' || name from sqlite_master "
                                           "where name not like 'sqlite_%' order by 1")))
            objects.append(row.value(0).toString());
        // The five specified objects, and Kelo's own tables beside them.
        QCOMPARE(objects,
                 QStringList({QStringLiteral("index i_kelo_history_pass"),
                              QStringLiteral("index i_kelo_history_task"),
                              QStringLiteral("index i_tasks_duedt"),
                              QStringLiteral("index i_tasks_id"),
                              QStringLiteral("table kelo_history"), QStringLiteral("table kelo_meta"),
                              QStringLiteral("table kelo_repeats"), QStringLiteral("table tags"),
                              QStringLiteral("table tags_tasks"), QStringLiteral("table tasks")}));
        // Write-ahead logging is recorded in the file itself, so a connection that did not set it
        // still reports it.
        QCOMPARE(inspectValue(FPath, QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        QCOMPARE(logText(), QString());
    }

    void pathMacros_areExpanded() {
        // The setting is written in Windows style. The variable must turn into the configuration
        // folder and the backslashes into slashes, and the folder KeloMacro must be created on the
        // way.
        db_file = QStringLiteral("%APPDATA%\\KeloMacro\\tasks.db");
        auto query = Db().NewQuery();
        const QString expected =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/KeloMacro/tasks.db");
        QCOMPARE(Db().DatabasePath(), expected);
        QVERIFY(QFileInfo::exists(expected));
        // The query goes before the connection it was made on. The folder is then removed here
        // because it lies outside the temporary folder and cleanup would leave it behind.
        query.reset();
        Fixture().Release();
        QVERIFY(QDir(QFileInfo(expected).absolutePath()).removeRecursively());
    }

    // After the release, the next query opens the existing file and goes through the schema step
    // again. One task with one link must remain, neither lost nor stored twice.
    void secondRun_keepsRows() {
        insertTask(Id("Keep"), QStringLiteral("kept"), 0, {Id("TagA")});
        Fixture().Release();
        QCOMPARE(taskList().size(), 1);
        QCOMPARE(taskList().first().tags, Id("TagA"));
        QCOMPARE(count(QStringLiteral("select count(*) as n from tags_tasks")), 1);
        QCOMPARE(logText(), QString());
    }

    // The first row puts a plain file where a folder is needed; the second names no file at all.
    void openFailure_namesExpandedPathAndIsRetried_data() {
        QTest::addColumn<QString>("setting");
        QTest::newRow("folder blocked by a file") << QStringLiteral("%APPDATA%\\Blocked\\tasks.db");
        QTest::newRow("no file name") << QString();
    }

    void openFailure_namesExpandedPathAndIsRetried() {
        QFETCH(QString, setting);
        // This file takes the name of the folder that the setting asks for, so the folder cannot
        // be created. It is closed at the end of the block, before the database tries the path.
        const QString blocker =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Blocked");
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        db_file = setting;
        const QString expanded = setting.isEmpty() ? QString()
                                                   : qEnvironmentVariable("XDG_CONFIG_HOME") +
                                                         QStringLiteral("/Blocked/tasks.db");
        // The message must show the path after expansion, with the real folder in place of
        // %APPDATA%.
        const QString prefix =
            QStringLiteral("Cannot connect to database file \"%1\"").arg(expanded);
        // The second round shows that a failure is not remembered as a state of its own: it tries
        // again and fails with the same message, and the database still counts as not connected.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                Db().NewQuery();
                QFAIL("opening did not fail");
            } catch (const ENuvError &e) {
                QVERIFY2(e.message().startsWith(prefix), qPrintable(e.message()));
            }
            QVERIFY(!Db().IsConnected());
            // Execute logs a failing statement without raising, but a database that cannot be
            // opened is raised even here.
            QVERIFY_THROWS_EXCEPTION(ENuvError, Db().Execute(SqlSchema[0]));
        }
        QVERIFY(QFile::remove(blocker));

        // The next operation tries again, and the schema comes with the first success.
        db_file = FPath;
        // The same object recovers without a release once the setting names a usable path. Listing
        // the tags proves that the tables exist, and the empty log that failed openings are raised
        // but not logged.
        auto query = Db().NewQuery();
        QVERIFY(Db().IsConnected());
        run(*query, SqlTagList);
        QVERIFY(query->Active());
        QCOMPARE(logText(), QString());
    }

    // The contents cover several ways of not being a database: plain text, a file shorter than the
    // 16-byte SQLite header, binary data, and a correct header followed by junk. The last one
    // shows that comparing the header alone is not enough.
    void foreignFile_isRefusedAndLeftUntouched_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("Shopping\r\nmilk\r\nbread\r\n");
        QTest::newRow("two bytes") << QByteArray("hi");
        QTest::newRow("binary") << QByteArray(8192, '\x7f');
        // The length is given because the header ends in a zero byte, at which the constructor
        // would otherwise stop. The row is 16 + 4000 = 4016 bytes long.
        QTest::newRow("header and junk")
            << QByteArray("SQLite format 3\0", 16) + QByteArray(4000, 'j');
    }

    void foreignFile_isRefusedAndLeftUntouched() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(FPath).absolutePath()));
        {
            QFile file(FPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // A second attempt must refuse the file again, which also shows that the first one did not
        // turn it into something acceptable.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                Db().NewQuery();
                QFAIL("a foreign file was accepted");
            } catch (const ENuvError &e) {
                QVERIFY2(e.message().startsWith(
                             QStringLiteral("Cannot connect to database file \"%1\"").arg(FPath)),
                         qPrintable(e.message()));
                QVERIFY2(e.message().contains(QLatin1String("not an SQLite database")),
                         qPrintable(e.message()));
            }
            QVERIFY(!Db().IsConnected());
        }
        QFile file(FPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        // An opened SQLite database can leave a log, an index or a journal beside it. The folder
        // must hold nothing but the file that was there before.
        const QStringList beside = QDir(QFileInfo(FPath).absolutePath()).entryList(QDir::Files);
        QCOMPARE(beside, QStringList({QStringLiteral("tasks.db")}));
    }

    // Another program's SQLite database named by mistake: refused before any setting or
    // table is written, byte for byte as it was, no journal files beside it.
    void otherProgramsDatabase_isRefusedAndLeftUntouched() {
        QVERIFY(QDir().mkpath(QFileInfo(FPath).absolutePath()));
        {
            // The database handle and the query live in this block so that both are gone before
            // removeDatabase; Qt warns about a connection still in use otherwise. The connection
            // has a name of its own and so leaves the default connection alone.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                           QStringLiteral("other-program"));
            other.setDatabaseName(FPath);
            QVERIFY(other.open());
            QSqlQuery query(other);
            QVERIFY(query.exec(QStringLiteral("create table recipes(name text, minutes int)")));
            QVERIFY(query.exec(QStringLiteral("insert into recipes values ('soup', 40)")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other-program"));
        // Read after the other connection is closed, so the bytes are the finished file.
        const QByteArray before = KeloTestEnv::readBytes(FPath);
        try {
            Db().NewQuery();
            QFAIL("another program's database was accepted");
        } catch (const ENuvError &e) {
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("Cannot connect to database file \"%1\"").arg(FPath)),
                     qPrintable(e.message()));
            // This file is sound SQLite, so the reason given differs from the one for a file that
            // is no database. Here the foreign tables are what rules it out.
            QVERIFY2(e.message().contains(QLatin1String("another program's database")),
                     qPrintable(e.message()));
        }
        QVERIFY(!Db().IsConnected());
        QCOMPARE(KeloTestEnv::readBytes(FPath), before);
        const QStringList beside = QDir(QFileInfo(FPath).absolutePath()).entryList(QDir::Files);
        QCOMPARE(beside, QStringList({QStringLiteral("tasks.db")}));
    }

    // A file of zero bytes is an empty database to SQLite. It holds nothing that could belong to
    // another program, so it gets the schema and takes rows like a new file.
    void emptyFile_becomesTheDatabase() {
        QVERIFY(QDir().mkpath(QFileInfo(FPath).absolutePath()));
        {
            QFile file(FPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        insertTask(Id("InEmpty"), QStringLiteral("fits"));
        QCOMPARE(listedIds(), QStringList({Id("InEmpty")}));
    }

    // ---- an earlier release's files beside the database ----------------------------------

    static QString folder() { return QFileInfo(db_file).absolutePath(); }
    // The bytes of a repeats.db kept as test data. It holds two rules, which is why the tests
    // below expect a count of 2 after it was moved in.
    static QByteArray formerRepeats() {
        return KeloTestEnv::readBytes(KeloTestEnv::sourceDir() +
                                      QStringLiteral("/tests/data/previous-release/repeats.db"));
    }
    // An SQLite file of the given statements, made by another connection.
    static void makeDatabase(const QString &aPath, const QStringList &aStatements) {
        {
            // The block ends the handle and the query before the connection is removed, which
            // frees the name "maker" for the next call.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
            db.setDatabaseName(aPath);
            QVERIFY(db.open());
            QSqlQuery query(db);
            for (const QString &statement : aStatements)
                QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("maker"));
    }
    // The names in the folder that start with aPrefix, pipes included.
    static QStringList beside(const QString &aPrefix) {
        // The star after the prefix also finds moved copies and any log, index or journal of the
        // file. Pipes are listed only with the System filter. The result is sorted by name, so
        // expected lists must be sorted too.
        return QDir(folder()).entryList({aPrefix + QLatin1Char('*')},
                                        QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
    }

    // A repeats.db that cannot be read as the earlier release's own is logged and left as it
    // is, byte for byte and under its name; the task database opens and works without it,
    // and once the file can be read, a later start moves it in.
    void formerFile_unreadable_loggedLeftAsItIsAndMovedOnceReadable_data() {
        // Each kind is built in the test from its name. They range from wrong content through
        // entries that are no plain file to a good file that may not be read.
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"zero bytes", "truncated", "damaged after page 1", "not SQLite",
                                 "other columns", "a folder", "a pipe", "no permission"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void formerFile_unreadable_loggedLeftAsItIsAndMovedOnceReadable() {
        QFETCH(QString, kind);
        // Root can read a file whatever its permission bits say, so the case could not arise.
        if (kind == QLatin1String("no permission") && ::geteuid() == 0)
            QSKIP("permissions do not hold for root");
        QVERIFY(QDir().mkpath(folder()));
        const QString former = folder() + QStringLiteral("/repeats.db");
        const QByteArray good = formerRepeats();
        // The cases below keep 4096 or 5000 bytes of the good file. It must be longer than both,
        // or they would leave it complete.
        QVERIFY(good.size() > 8192);
        if (kind == QLatin1String("zero bytes")) {
            KeloTestEnv::writeBytes(former, QByteArray());
        } else if (kind == QLatin1String("truncated")) {
            // Keeps the header and the first 4096 bytes but stops in the middle of the second
            // block of that size.
            KeloTestEnv::writeBytes(former, good.left(5000));
        } else if (kind == QLatin1String("damaged after page 1")) {
            // The fixed seed gives the same damage in every run. The start of the file is intact
            // and the length is right, so the fault shows only when the later pages are read.
            QRandomGenerator random(28);
            QByteArray bytes = good.left(4096);
            while (bytes.size() < good.size())
                bytes.append(char(random.bounded(256)));
            KeloTestEnv::writeBytes(former, bytes);
        } else if (kind == QLatin1String("not SQLite")) {
            KeloTestEnv::writeBytes(former, "taskid;rule\r\nTaskAAAAAAAAAAAA;FREQ=DAILY\r\n");
        } else if (kind == QLatin1String("other columns")) {
            // The table has the expected name, rules, but not the expected columns, so looking for
            // the name alone does not settle whose file it is.
            makeDatabase(former, {QStringLiteral("create table rules(name text, minutes int)"),
                                  QStringLiteral("insert into rules values ('soup', 40)")});
        } else if (kind == QLatin1String("a folder")) {
            QVERIFY(QDir().mkpath(former));
        } else if (kind == QLatin1String("a pipe")) {
            // Opening a pipe for reading blocks until someone writes to it. Code that opened the
            // path without looking at its type first would hang here.
            QCOMPARE(::mkfifo(QFile::encodeName(former).constData(), 0644), 0);
        } else {
            // The content is good in this case; only the missing permissions stop it from being
            // read.
            KeloTestEnv::writeBytes(former, good);
            QVERIFY(QFile::setPermissions(former, QFileDevice::Permissions()));
        }
        // Only a readable plain file is read for the later comparison. A pipe would block the test
        // itself, and a folder has no bytes to compare.
        const bool plain = QFileInfo(former).isFile();
        const QByteArray before =
            plain && QFileInfo(former).isReadable() ? KeloTestEnv::readBytes(former) : QByteArray();

        // The first query opens the task database and with it tries to move the old file in. The
        // task must be stored although that attempt fails.
        insertTask(Id("Works"), QStringLiteral("still works"));
        QCOMPARE(listedIds(), QStringList({Id("Works")}));
        QCOMPARE(count(QStringLiteral("select count(*) as n from kelo_repeats")), 0);
        Fixture().Release();
        QCOMPARE(beside(QStringLiteral("repeats.db")), QStringList({QStringLiteral("repeats.db")}));
        // An empty before also stands for a folder, a pipe or an unreadable file, which cannot be
        // compared. The zero-byte file is named separately because its content really is empty and
        // must stay so.
        if (!before.isEmpty() || kind == QLatin1String("zero bytes"))
            QCOMPARE(KeloTestEnv::readBytes(former), before);
        const QString log = logText();
        QVERIFY2(
            log.contains(QStringLiteral("Cannot move \"%1\" into the task database: ").arg(former)),
            qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("; the file was left as it is")), qPrintable(log));

        // Readable now: moved at the next start.
        QFile::setPermissions(former, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Whatever stands at the path is cleared away so that the good file can be written there.
        // A folder needs another call than a file or a pipe.
        QVERIFY(QFileInfo(former).isDir() ? QDir(former).removeRecursively()
                                          : QFile::remove(former));
        KeloTestEnv::writeBytes(former, good);
        // The fixture was released above, so this count opens the database anew and the move is
        // tried again. Both rules arrive and the task stored in the meantime is still there.
        QCOMPARE(count(QStringLiteral("select count(*) as n from kelo_repeats")), 2);
        QCOMPARE(listedIds(), QStringList({Id("Works")}));
        QVERIFY(!QFileInfo::exists(former));
        QVERIFY(QFileInfo::exists(former + QStringLiteral(".moved")));
    }

    // Rows of a repeats.db that are no rule (no task, no rule) stay behind and the others
    // move; of two rows for one task the first is taken.
    void formerFile_rowsWithoutTaskOrRuleStayBehind() {
        QVERIFY(QDir().mkpath(folder()));
        const QString former = folder() + QStringLiteral("/repeats.db");
        // Five rows of which two can move. TaskA comes twice and keeps FREQ=DAILY from the first
        // row, the row without a task and TaskB without a rule are left out, and TaskC moves with
        // its empty zone.
        makeDatabase(former,
                     {QStringLiteral("create table rules(taskid text, rule text, zone text)"),
                      QStringLiteral("insert into rules values ('TaskAAAAAAAAAAAA', 'FREQ=DAILY', "
                                     "'Europe/Berlin'), (NULL, 'FREQ=WEEKLY', NULL), "
                                     "('TaskBBBBBBBBBBBB', NULL, 'UTC'), "
                                     "('TaskAAAAAAAAAAAA', 'FREQ=MONTHLY', NULL), "
                                     "('TaskCCCCCCCCCCCC', 'FREQ=YEARLY', '')")});
        // Any query would do to open the database and start the move. The result of 0 also shows
        // that rules move even if no task with their id exists.
        QCOMPARE(count(QStringLiteral("select count(*) as n from tasks")), 0);
        Fixture().Release();
        QCOMPARE(
            inspect(FPath, QStringLiteral("select taskid, rule, zone from kelo_repeats "
                                          "order by taskid")),
            QList<QVariantList>({{QStringLiteral("TaskAAAAAAAAAAAA"), QStringLiteral("FREQ=DAILY"),
                                  QStringLiteral("Europe/Berlin")},
                                 {QStringLiteral("TaskCCCCCCCCCCCC"), QStringLiteral("FREQ=YEARLY"),
                                  QStringLiteral("")}}));
        QVERIFY(!QFileInfo::exists(former));
        // The old file keeps its content under the new name, so the rows that did not move are not
        // lost. Leaving them behind is not logged.
        QVERIFY(QFileInfo::exists(former + QStringLiteral(".moved")));
        QCOMPARE(logText(), QString());
    }

    // The moved file takes the first free name: files of the names before it (the user's,
    // an earlier move's) stay as they are, and no empty log or index is left behind.
    void formerFile_movedToTheFirstFreeName_data() {
        // The names are tried in order: .moved, then .moved.2, then .moved.3. With .moved and
        // .moved.3 taken, the gap at .moved.2 is used.
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << QStringList() << "repeats.db.moved";
        QTest::newRow("one moved before")
            << QStringList({"repeats.db.moved"}) << "repeats.db.moved.2";
        QTest::newRow("two") << QStringList({"repeats.db.moved", "repeats.db.moved.2"})
                             << "repeats.db.moved.3";
        QTest::newRow("a gap") << QStringList({"repeats.db.moved", "repeats.db.moved.3"})
                               << "repeats.db.moved.2";
        // A file ending in -wal would be taken for the log of the database with the name before
        // it. The name .moved therefore counts as taken although no such file exists.
        QTest::newRow("only a log of that name")
            << QStringList({"repeats.db.moved-wal"}) << "repeats.db.moved.2";
    }
    void formerFile_movedToTheFirstFreeName() {
        QFETCH(QStringList, there);
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(folder()));
        // Each file holds its own name as content, so one that was overwritten or swapped with
        // another shows up in the comparison.
        for (const QString &file : std::as_const(there))
            KeloTestEnv::writeBytes(folder() + QLatin1Char('/') + file, "mine: " + file.toUtf8());
        KeloTestEnv::writeBytes(folder() + QStringLiteral("/repeats.db"), formerRepeats());
        QCOMPARE(count(QStringLiteral("select count(*) as n from kelo_repeats")), 2);
        Fixture().Release();
        for (const QString &file : std::as_const(there))
            QCOMPARE(KeloTestEnv::readBytes(folder() + QLatin1Char('/') + file),
                     "mine: " + file.toUtf8());
        // The folder must hold exactly the files from before and the moved one. The list is sorted
        // because beside() returns names in sorted order.
        QStringList expected = there;
        expected << name;
        expected.sort();
        QCOMPARE(beside(QStringLiteral("repeats.db")), expected);
        // The moved file must still open as a database with both rules. Its name alone would not
        // show that the content came along complete.
        QCOMPARE(inspectValue(folder() + QLatin1Char('/') + name,
                              QStringLiteral("select count(*) from rules")),
                 QVariant(2));
    }

    // A task database opened while it was read-only leaves its log and index read-only;
    // once the file is writable again they take its permissions, when they are its owner's
    // and not writable. Others stay as they are.
    void readOnlyCompanions_takeTheFilePermissions_data() {
        // Modes are octal. The database file itself has 0644, so the first two rows expect the
        // companions to take that. The third is left alone because of its owner, the fourth
        // because its owner can already write it.
        QTest::addColumn<int>("mode"); // of the companions before
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("expected");
        QTest::newRow("read-only") << 0444 << false << 0644;
        QTest::newRow("no permission") << 0000 << false << 0644;
        QTest::newRow("another owner's") << 0444 << true << 0444;
        QTest::newRow("writable, narrower") << 0600 << false << 0600;
    }
    void readOnlyCompanions_takeTheFilePermissions() {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(int, expected);
        // Without root the process cannot give a file to another owner, so such rows are skipped
        // and the others still run.
        if (::geteuid() != 0 && (otherOwner || mode == 0000))
            QSKIP("needs root to make the companions");
        insertTask(Id("Before"), QStringLiteral("before"));
        // Closing the last connection makes SQLite delete the log and the index. The loop below
        // checks that before it puts companions of its own in their place.
        Fixture().Release();
        QCOMPARE(::chmod(QFile::encodeName(FPath).constData(), 0644), 0);
        for (const char *suffix : {"-wal", "-shm"}) {
            const QByteArray companion = QByteArray(QFile::encodeName(FPath) + suffix);
            QVERIFY(!QFileInfo::exists(QFile::decodeName(companion)));
            // Not empty: the engine itself gives an empty one the file's mode.
            KeloTestEnv::writeBytes(QFile::decodeName(companion), QByteArray(32768, '\0'));
            QCOMPARE(::chmod(companion.constData(), mode_t(mode)), 0);
            if (otherOwner)
                QCOMPARE(::chown(companion.constData(), 65534, 65534), 0);
        }
        // This reopens the file, and the permissions have to be put right before the write can go
        // into the log.
        insertTask(Id("After"), QStringLiteral("after"));
        for (const char *suffix : {"-wal", "-shm"}) {
            // Checked while the connection is still open, since closing would delete both
            // companions. The mask drops the file type and leaves the permission bits.
            struct stat status {};
            QCOMPARE(::stat(QByteArray(QFile::encodeName(FPath) + suffix).constData(), &status), 0);
            QCOMPARE(int(status.st_mode & 07777), expected);
        }
        QCOMPARE(listedIds().size(), 2);
    }

    // ---- running statements -----------------------------------------------------------

    void returnsRows_data() {
        // The rows fix how a statement is judged by its text. Leading blanks and control
        // characters are skipped and capitals do not matter. The word outfile anywhere, even
        // inside a quoted text, makes a select count as one without rows.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("rows");
        QTest::newRow("select") << QStringLiteral("select * from tags") << true;
        QTest::newRow("blank then capitals") << QStringLiteral(" SELECT 1") << true;
        QTest::newRow("control characters") << QStringLiteral("\r\n\tSelect 1") << true;
        QTest::newRow("outfile") << QStringLiteral("select * from t into outfile 'x'") << false;
        QTest::newRow("outfile anywhere") << QStringLiteral("select 'OutFile'") << false;
        QTest::newRow("show") << QStringLiteral("SHOW tables") << true;
        QTest::newRow("describe") << QStringLiteral("describe tasks") << true;
        QTest::newRow("explain") << QStringLiteral("  explain select 1") << true;
        QTest::newRow("insert") << SqlTaskInsert << false;
        QTest::newRow("update") << SqlDueDateMove << false;
        QTest::newRow("pragma") << QStringLiteral("PRAGMA journal_mode") << false;
    }

    void returnsRows() {
        QFETCH(QString, sql);
        QFETCH(bool, rows);
        // Only the text is looked at: no database is opened, and tables such as t need not exist.
        QCOMPARE(TtasksDB::ReturnsRows(sql), rows);
    }

    // Statements judged to return rows are opened and can be read afterwards; all others are
    // executed and leave the query inactive.
    void rowStatement_opensRowSet_otherIsExecuted() {
        insertTask(Id("One"), QStringLiteral("one"));
        auto query = Db().NewQuery();
        run(*query, QStringLiteral(" SELECT count(*) AS n FROM tasks"));
        QVERIFY(query->Active());
        // The column is named n in the statement, so column names are found without regard to
        // case.
        QCOMPARE(query->FieldByName(QStringLiteral("N")).AsInteger(), 1);

        // Executed, not opened: it runs (the update happens) and leaves no rows.
        run(*query,
            QStringLiteral("update tasks set summary='outfile' where taskid='%1'").arg(Id("One")));
        QVERIFY(!query->Active());
        // A select that would find a row, but the word outfile in it makes ExecQuery run it
        // without opening a row set. Reading then raises, as on a query that was never opened.
        run(*query, QStringLiteral("select summary as s from tasks where 'outfile'<>''"));
        QVERIFY(!query->Active());
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, query->First());
        QCOMPARE(taskList().first().summary, QStringLiteral("outfile"));
        QCOMPARE(logText(), QString());
    }

    // Three ways to give ExecQuery nothing to do: no text, text of blanks and control characters
    // only, and no query object.
    void blankStatementOrNoQuery_doesNothing_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("withQuery");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blanks and controls") << QStringLiteral(" \t\r\n ") << true;
        QTest::newRow("no query") << SqlTagList << false;
    }

    void blankStatementOrNoQuery_doesNothing() {
        QFETCH(QString, sql);
        QFETCH(bool, withQuery);
        insertTask(Id("Only"), QStringLiteral("only"));
        auto query = Db().NewQuery();
        run(*query, SqlTaskList);
        // The query already holds an open result. That makes a difference visible between doing
        // nothing and closing or replacing what was there.
        Db().ExecQuery(sql, withQuery ? query.get() : nullptr);
        // The rows of the previous statement are still there; nothing was logged.
        QVERIFY(query->Active());
        QCOMPARE(query->FieldByName(QStringLiteral("taskid")).AsString(), Id("Only"));
        QCOMPARE(query->SQL(), SqlTaskList);
        QVERIFY(!Db().InTransaction());
        QCOMPARE(logText(), QString());
    }

    void failedRowStatement_raisesIsLoggedAndReadingFails() {
        auto query = Db().NewQuery();
        // The query starts with an open result so that the test can show the failing statement
        // closes it. The old rows must not be taken for the result of the new statement.
        run(*query, SqlTagList);
        QVERIFY(query->Active());
        QCOMPARE(runFailing(*query, QStringLiteral("select * from no_such_table")),
                 QStringLiteral("no such table: no_such_table"));
        QVERIFY(!query->Active());
        QVERIFY(!Db().InTransaction());
        const QString closed = QStringLiteral("Cannot perform this operation on a closed dataset");
        // Each way of reading is called by itself, because the first exception would end a common
        // block. First, Next, Eof and FieldByName must all raise the same message.
        for (const std::function<void()> &read : std::initializer_list<std::function<void()>>{
                 [&] { query->First(); }, [&] { query->Next(); }, [&] { query->Eof(); },
                 [&] { query->FieldByName(QStringLiteral("title")); }}) {
            try {
                read();
                QFAIL("reading a closed dataset did not fail");
            } catch (const EDatabaseError &e) {
                QCOMPARE(e.message(), closed);
            }
        }
        const QString log = logText();
        // Log lines end in CR LF, so the count is the number of entries. There is one, for the
        // failed statement; the four failed reads add none.
        QCOMPARE(log.count(QStringLiteral("\r\n")), 1);
        QVERIFY2(
            log.contains(QLatin1String("] (X) ESQLiteError: no such table: no_such_table\r\n")),
            qPrintable(log));
    }

    void rows_navigateAndReadByName() {
        insertTask(Id("A"), QStringLiteral("a"));
        insertTask(Id("B"), QStringLiteral("b"));
        auto query = Db().NewQuery();
        run(*query,
            QStringLiteral("select taskid, summary, null as missing from tasks order by taskid"));
        // Right after the statement the query stands on the first row.
        QCOMPARE(query->RecordCount(), 2);
        QCOMPARE(query->FieldByName(QStringLiteral("TaskId")).AsString(), Id("A"));
        query->Next();
        QCOMPARE(query->FieldByName(QStringLiteral("summary")).AsString(), QStringLiteral("b"));
        // Eof is still false on the last row and turns true with the Next after it. The usual loop
        // depends on this to visit the last row.
        QVERIFY(!query->Eof());
        query->Next();
        QVERIFY(query->Eof());
        query->First();
        QCOMPARE(query->FieldByName(QStringLiteral("summary")).AsString(), QStringLiteral("a"));
        // A NULL column can be read as any type and gives the empty value of that type. Only
        // IsNull tells it from a stored 0 or empty text.
        const TtasksField nothing = query->FieldByName(QStringLiteral("missing"));
        QVERIFY(nothing.IsNull());
        QCOMPARE(nothing.AsString(), QString());
        QCOMPARE(nothing.AsInteger(), 0);
        QCOMPARE(nothing.AsDateTime(), 0.0);
        try {
            // In contrast to a NULL, a column that the result does not have is an error, so a
            // misspelt name does not pass as an empty value.
            query->FieldByName(QStringLiteral("nosuch"));
            QFAIL("an unknown column was read");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.message(), QStringLiteral("Field 'nosuch' not found"));
        }
    }

    void parameters_areBoundAsValuesByName() {
        auto query = Db().NewQuery();
        // The text would end the insert and delete the tasks if it were pasted into the statement.
        // Bound as a value it is stored as it stands, and both rows are still there afterwards.
        const QString hostile = QStringLiteral("x'); delete from tasks; --");
        query->ParamByName(QStringLiteral("TASKID")).SetAsString(Id("First")); // any case
        query->ParamByName(QStringLiteral("summary")).SetAsString(hostile);
        query->ParamByName(QStringLiteral("notInTheStatement")).SetAsInteger(7); // ignored
        // note and duedt are never set: they are written as NULL.
        run(*query, SqlTaskInsert);
        // The same statement again keeps the values; only the id changes.
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Second"));
        run(*query, SqlTaskInsert);
        QCOMPARE(logText(), QString());

        const QList<Row> rows = taskList();
        QCOMPARE(rows.size(), 2);
        for (const Row &row : rows)
            QCOMPARE(row.summary, hostile);
        query->Params().Clear();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Second"));
        // Clearing the parameters first leaves the id as the only value. The creation date is set
        // although no parameter gave one, so the insert statement supplies it.
        run(*query, SqlTaskFetch);
        QVERIFY(query->FieldByName(QStringLiteral("note")).IsNull());
        QVERIFY(query->FieldByName(QStringLiteral("duedt")).IsNull());
        QVERIFY(!query->FieldByName(QStringLiteral("createddt")).IsNull());

        // An empty text is text, not NULL.
        query->ParamByName(QStringLiteral("summary")).SetAsString(QString());
        query->ParamByName(QStringLiteral("note")).SetAsString(QString());
        run(*query, SqlTaskUpdate);
        // The id is still bound from the fetch before, so the update and the second fetch reach
        // the same row.
        run(*query, SqlTaskFetch);
        QVERIFY(!query->FieldByName(QStringLiteral("note")).IsNull());
        QCOMPARE(query->FieldByName(QStringLiteral("summary")).AsString(), QString());
    }

    void duplicateLink_raisesIsLoggedAndTheNextStatementWorks() {
        // Stores the pair of task and tag once; the statement below tries to store it again and
        // breaks the rule that a pair is unique.
        insertTask(Id("Task"), QStringLiteral("task"), 0, {Id("Tag")});
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Task"));
        query->ParamByName(QStringLiteral("tagid")).SetAsString(Id("Tag"));
        QCOMPARE(runFailing(*query, SqlTaskLinkInsert),
                 QStringLiteral("UNIQUE constraint failed: tags_tasks.tagid, tags_tasks.taskid"));
        QVERIFY(!Db().InTransaction());
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("\r\n")), 1);
        // The pattern is anchored at both ends, so the whole log must be one entry: something in
        // square brackets, the (X) mark, the exception's class and the message.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[[^\\]]+\\] \\(X\\) ESQLiteError: UNIQUE "
                                                   "constraint failed: tags_tasks.tagid, "
                                                   "tags_tasks.taskid\\r\\n$"))
                     .match(log)
                     .hasMatch(),
                 qPrintable(log));
        // Nothing is left half open: the next link goes in.
        query->ParamByName(QStringLiteral("tagid")).SetAsString(Id("Other"));
        run(*query, SqlTaskLinkInsert);
        QCOMPARE(taskList().first().tags, Id("Other") + QLatin1Char(',') + Id("Tag"));
    }

    // Links outlive their task, while removing a tag takes a second statement that purges its
    // links. The list must cope with what is left in both cases.
    void deleteTaskKeepsLinks_deleteTagPurgesThem() {
        insertTask(Id("Gone"), QStringLiteral("gone"), 0, {Id("Red"), Id("Blue")});
        insertTask(Id("Stays"), QStringLiteral("stays"), 0, {Id("Red")});
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Gone"));
        run(*query, SqlTaskDelete);
        QCOMPARE(listedIds(), QStringList({Id("Stays")}));
        QCOMPARE(count(QStringLiteral("select count(*) as n from tags_tasks where taskid='%1'")
                           .arg(Id("Gone"))),
                 2);

        query->Params().Clear();
        query->ParamByName(QStringLiteral("tagid")).SetAsString(Id("Red"));
        // Three links exist: Gone with Red and Blue, Stays with Red. Purging Red removes two of
        // them, one of which belongs to the deleted task, so only the link to Blue remains.
        run(*query, SqlTagDelete);
        run(*query, SqlTagLinkPurge);
        QCOMPARE(count(QStringLiteral("select count(*) as n from tags_tasks where tagid='%1'")
                           .arg(Id("Red"))),
                 0);
        QCOMPARE(count(QStringLiteral("select count(*) as n from tags_tasks")), 1); // Blue
        QCOMPARE(taskList().first().tags, QString());
        QCOMPARE(logText(), QString());
    }

    void tags_roundTrip() {
        auto query = Db().NewQuery();
        const struct {
            const char *id;
            const char *title;
            // Colours are read back as signed 32-bit values. 0xFF00000F has its top bit set and
            // becomes -16777201, so the row checks that the sign survives storing and reading.
            qint64 color;
        } tags[] = {
            {"b", "beta", 0x00336699}, {"a", "Zeta", qint32(0xFF00000F)}, {"c", "alpha", 0}};
        for (const auto &tag : tags) {
            query->ParamByName(QStringLiteral("tagid")).SetAsString(Id(tag.id));
            query->ParamByName(QStringLiteral("title")).SetAsString(QString::fromLatin1(tag.title));
            query->ParamByName(QStringLiteral("color")).SetAsInteger(tag.color);
            run(*query, SqlTagInsert);
        }
        // Changes title and colour of the third tag in place. The image parameter is not set, so
        // it stays NULL in the checks below.
        query->ParamByName(QStringLiteral("tagid")).SetAsString(Id("c"));
        query->ParamByName(QStringLiteral("title")).SetAsString(QStringLiteral("gamma"));
        query->ParamByName(QStringLiteral("color")).SetAsInteger(255);
        run(*query, SqlTagUpdate);

        run(*query, SqlTagList);
        QStringList titles;
        for (; !query->Eof(); query->Next()) {
            titles.append(query->FieldByName(QStringLiteral("title")).AsString());
            // A tag never edited has no image: it reads 0.
            QVERIFY(query->FieldByName(QStringLiteral("image")).IsNull());
            QCOMPARE(query->FieldByName(QStringLiteral("image")).AsInteger(), 0);
            QVERIFY(query->FieldByName(QStringLiteral("createddt")).AsDateTime() > 45000);
        }
        // Byte order: upper case before lower case.
        QCOMPARE(titles, QStringList({QStringLiteral("Zeta"), QStringLiteral("beta"),
                                      QStringLiteral("gamma")}));
        // The rows are in title order, so the first is Zeta with the negative colour. Two steps on
        // stands gamma with the colour from the update.
        query->First();
        QCOMPARE(query->FieldByName(QStringLiteral("color")).AsInteger(), qint32(0xFF00000F));
        query->Next();
        query->Next();
        QCOMPARE(query->FieldByName(QStringLiteral("color")).AsInteger(), 255);
        QCOMPARE(logText(), QString());
    }

    void texts_roundTripBeyondAscii() {
        const QString summary = QStringLiteral("Überweisung prüfen – 日本語 ✓ 😀");
        const QString note = QStringLiteral("Zeile eins\nΓραμμή δύο\r\n\tédition «spéciale»");
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Utf"));
        query->ParamByName(QStringLiteral("summary")).SetAsString(summary);
        query->ParamByName(QStringLiteral("note")).SetAsString(note);
        // A cleared parameter is written as NULL.
        query->ParamByName(QStringLiteral("duedt")).Clear();
        run(*query, SqlTaskInsert);
        Fixture().Release(); // read back from the file, not from anything kept in memory
        // The old query belonged to the released connection, so a new one is made on the reopened
        // file.
        query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Utf"));
        run(*query, SqlTaskFetch);
        QCOMPARE(query->FieldByName(QStringLiteral("summary")).AsString(), summary);
        QCOMPARE(query->FieldByName(QStringLiteral("note")).AsString(), note);
        // Compares the stored bytes themselves. SQLite's hex writes capitals, and so the expected
        // UTF-8 bytes are turned to capitals as well.
        QCOMPARE(inspectValue(FPath, QStringLiteral("select hex(summary) from tasks")).toString(),
                 QString::fromLatin1(summary.toUtf8().toHex().toUpper()));
    }

    void dateTimes_storedToTheSecond_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("readBack");
        // The 600 milliseconds are cut off and not rounded up, so 12:30:45.600 is stored as
        // 12:30:45 and not as 12:30:46.
        QTest::newRow("fraction dropped")
            << At(2024, 5, 10, 12, 30, 45, 600) << QStringLiteral("2024-05-10 12:30:45")
            << At(2024, 5, 10, 12, 30, 45);
        // The time is written out even when it is zero, so the stored text has the same length for
        // all values.
        QTest::newRow("midnight") << At(2024, 1, 1, 0, 0) << QStringLiteral("2024-01-01 00:00:00")
                                  << At(2024, 1, 1, 0, 0);
        // This hour does not exist in the zone: the wall-clock value is still stored.
        QTest::newRow("hour skipped by summer time")
            << At(2024, 3, 31, 2, 30) << QStringLiteral("2024-03-31 02:30:00")
            << At(2024, 3, 31, 2, 30);
    }

    void dateTimes_storedToTheSecond() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(double, readBack);
        insertTask(Id("Due"), QStringLiteral("due"), value);
        // The text is checked in the file through a second connection first. A matching fault in
        // writing and reading would otherwise cancel itself out.
        QCOMPARE(inspectValue(FPath, QStringLiteral("select duedt from tasks")).toString(), text);
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Due"));
        run(*query, SqlTaskFetch);
        QCOMPARE(DateTimeToDbText(query->FieldByName(QStringLiteral("duedt")).AsDateTime()), text);
        // QCOMPARE takes doubles as equal when they differ by about one part in 10^12, which
        // allows for rounding in the fraction of a day but not for a lost second.
        QCOMPARE(query->FieldByName(QStringLiteral("duedt")).AsDateTime(), readBack);
    }

    // No row is not an error. The query is active and at its end at once, and its columns can
    // still be read: they are NULL and give empty values.
    void fetchWithoutMatch_readsEmpty() {
        auto query = Db().NewQuery();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Nobody"));
        run(*query, SqlTaskFetch);
        QVERIFY(query->Active());
        QVERIFY(query->Eof());
        QCOMPARE(query->FieldByName(QStringLiteral("summary")).AsString(), QString());
        QCOMPARE(query->FieldByName(QStringLiteral("duedt")).AsDateTime(), 0.0);
        QVERIFY(query->FieldByName(QStringLiteral("duedt")).IsNull());
    }

    // ---- the task list ----------------------------------------------------------------

    void taskList_finishedTodayByLocalDate() {
        // 00:30 on 10 May in the local zone is still 9 May in UTC.
        NuvClock::setFixed(QDateTime(QDate(2024, 5, 10), QTime(0, 30)));
        QCOMPARE(NuvClock::currentDateTime().toUTC().date(), QDate(2024, 5, 9));
        insertTask(Id("Open"), QStringLiteral("open"));
        insertTask(Id("Yesterday"), QStringLiteral("finished late yesterday"));
        insertTask(Id("Today"), QStringLiteral("finished just now"));
        auto query = Db().NewQuery();
        // In the zone of this test, two hours ahead of UTC in May, the times are 21:50 and 22:20
        // UTC on 9 May. They fall on the same UTC date, so only a comparison by local date keeps
        // Today and drops Yesterday.
        for (const auto &[id, finished] : {std::pair{Id("Yesterday"), At(2024, 5, 9, 23, 50)},
                                           std::pair{Id("Today"), At(2024, 5, 10, 0, 20)}}) {
            query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
            query->ParamByName(QStringLiteral("finisheddt")).SetAsDateTime(finished);
            run(*query, SqlFinishToggle);
        }
        QCOMPARE(listedIds(), QStringList({Id("Open"), Id("Today")}));

        // The day ends at local midnight: a day later only the open task is left.
        NuvClock::advance(24 * 3600 * 1000);
        QCOMPARE(listedIds(), QStringList({Id("Open")}));

        // Reopening a task lists it again.
        query->ParamByName(QStringLiteral("taskid")).SetAsString(Id("Yesterday"));
        // Clearing the finish date writes NULL, which is what marks a task as open again.
        query->ParamByName(QStringLiteral("finisheddt")).Clear();
        run(*query, SqlFinishToggle);
        const QList<Row> rows = taskList();
        QCOMPARE(rows.size(), 2);
        QVERIFY(!rows.at(0).finished && !rows.at(1).finished);
        QCOMPARE(logText(), QString());
    }

    // Eight tasks, entered out of order, pin down the sorting. Open tasks come before finished
    // ones and tasks without a due date before planned ones. Planned tasks go by due date, and
    // equal ones by creation with the newest first. Finished tasks go by finish time.
    void taskList_order() {
        NuvClock::setFixed(QDateTime(QDate(2024, 5, 10), QTime(18, 0)));
        struct Task {
            const char *id;
            TDateTime due;
            TDateTime created;
            TDateTime finished;
        };
        // PlannedOld and PlannedNew share a due date of 9:00 and differ only in creation.
        // FinishedEarly and FinishedLate oppose finish time to the other dates. FinishedOld was
        // finished two days before and must not be listed at all.
        const Task tasks[] = {
            {"FinishedLate", 0, At(2024, 5, 1, 8, 0), At(2024, 5, 10, 17, 0)},
            {"PlannedOld", At(2024, 5, 10, 9, 0), At(2024, 5, 1, 9, 0), 0},
            {"UnplannedOld", 0, At(2024, 5, 1, 10, 0), 0},
            {"FinishedEarly", At(2024, 5, 9, 9, 0), At(2024, 5, 1, 8, 0), At(2024, 5, 10, 5, 0)},
            {"PlannedEarly", At(2024, 5, 10, 8, 0), At(2024, 5, 1, 1, 0), 0},
            {"UnplannedNew", 0, At(2024, 5, 1, 11, 0), 0},
            {"PlannedNew", At(2024, 5, 10, 9, 0), At(2024, 5, 1, 12, 0), 0},
            {"FinishedOld", 0, At(2024, 5, 1, 8, 0), At(2024, 5, 8, 5, 0)},
        };
        for (const Task &task : tasks) {
            insertTask(Id(task.id), QString::fromLatin1(task.id), task.due,
                       {Id("Home"), Id("Work")});
            setColumn(Id(task.id), "createddt", task.created);
            // A finish date of 0 means not finished here, and the column is then left as the
            // insert wrote it.
            if (task.finished != 0)
                setColumn(Id(task.id), "finisheddt", task.finished);
        }
        const QList<Row> rows = taskList();
        QStringList ids;
        for (const Row &row : rows) {
            ids.append(row.id);
            // Two links for each task show that the join with the links does not list a task
            // twice.
            QCOMPARE(row.tags, Id("Home") + QLatin1Char(',') + Id("Work"));
        }
        QCOMPARE(ids, QStringList({Id("UnplannedNew"), Id("UnplannedOld"), Id("PlannedEarly"),
                                   Id("PlannedNew"), Id("PlannedOld"), Id("FinishedEarly"),
                                   Id("FinishedLate")}));
        QVERIFY(rows.last().finished);
        QVERIFY(!rows.first().finished);
    }

    // Tasks of one second (a batch) list in the order they were stored, whatever their
    // ids; the order before that tie stays newest first.
    void taskList_sameSecondInStoredOrder() {
        const TDateTime second = At(2024, 5, 1, 8, 0);
        // The names are deliberately not in alphabetical order, so sorting the tie by id would
        // give another result than the order of storing.
        for (const char *id : {"Zulu", "Alpha", "Mike", "Bravo"}) {
            insertTask(Id(id), QString::fromLatin1(id));
            setColumn(Id(id), "createddt", second);
        }
        insertTask(Id("Newer"), QStringLiteral("newer"));
        // Stored last but created a minute later, so it has to come first. Stored order counts
        // only between equal creation times.
        setColumn(Id("Newer"), "createddt", At(2024, 5, 1, 8, 1));
        QCOMPARE(listedIds(),
                 QStringList({Id("Newer"), Id("Zulu"), Id("Alpha"), Id("Mike"), Id("Bravo")}));
    }

    // The list the window loads (two reads joined by the program) gives exactly the rows of
    // the catalogue's task list statement, in its order, with the tag ids in its order:
    // over tasks of every kind, ties of creation time, links stored out of order, links to
    // tags that are gone and links without a tag or a task.
    void storeTaskList_isTheTaskListStatement() {
        NuvClock::setFixed(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        // With a fixed seed and a fixed clock the same tasks are made in every run, so a
        // difference between the two lists can be reproduced.
        QRandomGenerator random(7);
        const QStringList tags = {"TagF", "TagA", "TagC", "TagE", "TagB", "Gone"};
        // One transaction around all inserts spares a commit for each statement.
        Db().StartTransaction();
        for (int i = 0; i < 400; ++i) {
            // The random digits make the order of ids differ from the order of storing, and the
            // running number keeps ids unique. With 42 drawn for task 7 the id is T0000427.
            const QString id =
                QStringLiteral("T%1").arg(random.bounded(100000), 6, 10, QLatin1Char('0')) +
                QString::number(i);
            // One of four values means no due date; the others give 5, 10 or 15 o'clock on a day
            // from 10 to 19 June.
            const int due = random.bounded(4);
            insertTask(id, QStringLiteral("task %1").arg(i),
                       due == 0 ? 0 : At(2025, 6, 10 + random.bounded(10), due * 5, 0));
            // There are 20 possible creation times for 400 tasks, so many tasks share one.
            setColumn(id, "createddt", At(2025, 6, 1, 8, random.bounded(20)));
            const int finished = random.bounded(5);
            // A value of 1 finishes the task today, at 11:30 at the latest and so before the fixed
            // noon. A value of 2 finishes it yesterday, which keeps it off the list. The other
            // three leave it open.
            if (finished == 1)
                setColumn(id, "finisheddt", At(2025, 6, 15, random.bounded(12), 30));
            else if (finished == 2)
                setColumn(id, "finisheddt", At(2025, 6, 14, 9, 0));
            QStringList chosen;
            for (int t = 0, n = random.bounded(4); t < n; ++t)
                chosen << tags.at(random.bounded(int(tags.size())));
            // A tag may be drawn twice, but a pair of task and tag can be stored only once.
            chosen.removeDuplicates();
            auto link = Db().NewQuery();
            link->ParamByName(QStringLiteral("taskid")).SetAsString(id);
            for (const QString &tag : chosen) {
                link->ParamByName(QStringLiteral("tagid")).SetAsString(tag);
                run(*link, SqlTaskLinkInsert);
            }
        }
        auto odd = Db().NewQuery();
        // One link has a task but no tag, the other a tag but no task. Neither may add a row or an
        // empty tag id that the statement does not give.
        run(*odd, QStringLiteral("insert into tags_tasks (tagid, taskid) values (NULL, "
                                 "(select taskid from tasks limit 1)), ('TagA', NULL)"));
        Db().Commit();

        auto query = Db().NewQuery();
        run(*query, SqlTaskList);
        const std::vector<TtasksTaskRow> rows = Fixture().Store().TaskList();
        QCOMPARE(int(rows.size()), query->RecordCount());
        // About a fifth of the 400 tasks were finished yesterday and drop out. The limit guards
        // against a comparison of two lists that are equal only because they are nearly empty.
        QVERIFY(rows.size() > 250);
        size_t i = 0;
        int withTags = 0;
        // Both lists are walked in step, so a difference in order fails as surely as a difference
        // in content. The tag ids are compared as joined text, unsorted, to cover their order too.
        for (query->First(); !query->Eof(); query->Next(), ++i) {
            const TtasksTaskRow &row = rows.at(i);
            QCOMPARE(row.Id, query->FieldByName(QStringLiteral("taskid")).AsString());
            QCOMPARE(row.Summary, query->FieldByName(QStringLiteral("summary")).AsString());
            QCOMPARE(row.TagIds, query->FieldByName(QStringLiteral("tagsids")).AsString());
            QCOMPARE(row.DueDate, query->FieldByName(QStringLiteral("duedt")).AsDateTime());
            QCOMPARE(row.Finished, !query->FieldByName(QStringLiteral("finisheddt")).IsNull());
            withTags += row.TagIds.contains(QLatin1Char(',')) ? 1 : 0;
        }
        // A comma means at least two tag ids. Without enough such rows the order of ids within a
        // row would not really be tested.
        QVERIFY(withTags > 50);

        // The first rows alone, as a first screen reads them: the same rows, cut short.
        for (const int count : {0, 1, 37, int(rows.size()), int(rows.size()) + 5}) {
            const std::vector<TtasksTaskRow> head = Fixture().Store().TaskListHead(count);
            QCOMPARE(int(head.size()), std::min(count, int(rows.size())));
            for (size_t k = 0; k < head.size(); ++k) {
                QCOMPARE(head[k].Id, rows[k].Id);
                QCOMPARE(head[k].Summary, rows[k].Summary);
                QCOMPARE(head[k].TagIds, rows[k].TagIds);
                QCOMPARE(head[k].DueDate, rows[k].DueDate);
                QCOMPARE(head[k].Finished, rows[k].Finished);
            }
        }
    }

    // ---- stores --------------------------------------------------------------------------

    // A note is stored with CR LF line ends whatever it came with, by a save and an edit
    // alike (the window's note box speaks LF, a shell LF, a paste any of them), and reads
    // back as the note box shows it.
    void note_storedWithCrLf_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("LF") << "a\nb" << "a\r\nb";
        QTest::newRow("CR LF") << "a\r\nb" << "a\r\nb";
        QTest::newRow("CR") << "a\rb" << "a\r\nb";
        QTest::newRow("paragraph and line separators")
            << QStringLiteral("a\u2029b\u2028c") << "a\r\nb\r\nc";
        // Read from the left, the line ends are LF, CR LF, CR and, after the b, LF. A CR followed
        // by LF counts as one end, so three ends come before the b and one after it.
        QTest::newRow("mixed, empty lines") << "a\n\r\n\rb\n" << "a\r\n\r\n\r\nb\r\n";
        QTest::newRow("none") << "plain" << "plain";
    }
    void note_storedWithCrLf() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        TtasksStore &store = Fixture().Store();
        TtasksTaskRow row;
        row.Id = RandomId();
        row.Summary = QStringLiteral("note");
        row.Note = typed;
        // Checks the way through a save first; the edits below check the other way into the
        // database.
        store.SaveTask(row, true, {});
        QCOMPARE(store.FetchTask(row.Id).Note, stored);
        // The note is changed to something else in between. Otherwise the second edit would write
        // what is already stored and could not show that it converts the line ends.
        row.Note = QStringLiteral("x");
        store.EditTask(row, {}, {});
        row.Note = typed;
        store.EditTask(row, {}, {});
        QCOMPARE(store.FetchTask(row.Id).Note, stored);
        // The shown form must be the same whether it starts from the expected text or from the
        // converted input, and it has no CR left in it.
        QCOMPARE(TtasksStore::ShownNote(stored), TtasksStore::ShownNote(TtasksStore::StoredNote(typed)));
        QVERIFY(!TtasksStore::ShownNote(stored).contains(QLatin1Char('\r')));
    }

    // Two stores on two files in one process: each writes its own file only, and tells its
    // own listeners only, with the tasks before and after the change.
    void twoStores_keepTheirFilesAndSignalsApart() {
        // Collects what one store signals. The kinds of change add up in a list, while before and
        // after hold the last change only.
        struct TSeen {
            QStringList whats;
            int written = 0;
            TtasksSnapshot before, after;
        };
        const QString firstPath = FDir->filePath(QStringLiteral("first.db"));
        const QString secondPath = FDir->filePath(QStringLiteral("second.db"));
        // These fixtures are given their paths directly and so do not depend on db_file or on the
        // shared fixture.
        TtasksStoreFixture first(firstPath), second(secondPath);
        TSeen seenFirst, seenSecond;
        for (auto [store, seen] :
             {std::pair{&first.Store(), &seenFirst}, std::pair{&second.Store(), &seenSecond}}) {
            // Sender and receiver live in one thread, so the handlers run within the store call
            // and the counts can be compared right after it.
            connect(store, &TtasksStore::written, this, [seen] { ++seen->written; });
            connect(store, &TtasksStore::tasksChanged, this,
                    [seen](const QString &aWhat, const TtasksSnapshot &aBefore,
                           const TtasksSnapshot &aAfter) {
                        seen->whats << aWhat;
                        seen->before = aBefore;
                        seen->after = aAfter;
                    });
        }

        TtasksTaskRow task;
        task.Id = Id("Only");
        task.Summary = QStringLiteral("in the first");
        // Two changes of tasks go to the first store and one change of tags to the second, so
        // mixed-up listeners or files would show in either direction.
        first.Store().SaveTask(task, true, {});
        first.Store().SetFinished(task.Id, At(2024, 5, 1, 8, 0));
        second.Store().InsertTag(Id("Tag"), QStringLiteral("in the second"), 0);

        QCOMPARE(seenFirst.whats, QStringList({"save", "finish"}));
        QCOMPARE(seenFirst.written, 2);
        // The last change was the finishing, so both snapshots hold the one task. Its finish date
        // is empty before and stands as database text after.
        QCOMPARE(seenFirst.before.Tasks.size(), size_t(1));
        QCOMPARE(seenFirst.before.Tasks[0].Finished, QString());
        QCOMPARE(seenFirst.after.Tasks.size(), size_t(1));
        QCOMPARE(seenFirst.after.Tasks[0].Finished, QStringLiteral("2024-05-01 08:00:00"));
        QCOMPARE(seenSecond.whats, QStringList()); // a tag is no change of tasks
        QCOMPARE(seenSecond.written, 1);

        // Other connections read both files while the stores are still open, so the writes must
        // have been committed by the calls above.
        QCOMPARE(inspectValue(firstPath, QStringLiteral("select count(*) from tasks")).toInt(), 1);
        QCOMPARE(inspectValue(firstPath, QStringLiteral("select count(*) from tags")).toInt(), 0);
        QCOMPARE(inspectValue(secondPath, QStringLiteral("select count(*) from tasks")).toInt(), 0);
        QCOMPARE(inspectValue(secondPath, QStringLiteral("select title from tags")).toString(),
                 QStringLiteral("in the second"));
        QVERIFY(!QFileInfo::exists(FPath)); // db_file names neither
    }

    // ---- transactions -----------------------------------------------------------------

    void callersTransaction_isNotEndedByExecQuery() {
        TtasksDB &db = Db();
        db.StartTransaction();
        // ExecQuery runs several statements here inside a transaction it did not start. It must
        // neither commit nor end it, or the rollback would come too late to undo the insert.
        insertTask(Id("RolledBack"), QStringLiteral("rolled back"));
        QVERIFY(db.InTransaction());
        db.Rollback();
        QVERIFY(!db.InTransaction());
        db.StartTransaction();
        insertTask(Id("Committed"), QStringLiteral("committed"));
        db.Commit();
        QCOMPARE(listedIds(), QStringList({Id("Committed")}));
        QCOMPARE(logText(), QString());
    }

    void execute_triesThreeTimesAndLogsEach() {
        // Unlike ExecQuery, Execute does not raise here. It tries the statement three times, logs
        // each failure and returns, so its callers learn of it from the log alone.
        Db().Execute(QStringLiteral("insert into no_such_table values (1)"));
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("(X) ESQLiteError: no such table: no_such_table\r\n")),
                 3);
        // Blank text is no statement: it is neither tried nor logged.
        Db().Execute(QStringLiteral("  "));
        QCOMPARE(logText(), log);
    }

    // ---- other programs on the same file ------------------------------------------------

    void otherProgramsWrite_isWaitedFor_data() {
        // How long the other program holds its write: a time well inside our time-out, or
        // until we tell it to commit (after we gave up), so that a slow machine cannot
        // change the outcome.
        QTest::addColumn<QString>("hold");
        QTest::addColumn<bool>("ours");
        QTest::newRow("shorter than the time-out") << QStringLiteral("1000") << true;
        QTest::newRow("longer than the time-out") << QStringLiteral("input") << false;
    }

    void otherProgramsWrite_isWaitedFor() {
        QFETCH(QString, hold);
        QFETCH(bool, ours);
        // Opening first means that the schema step is over before the other process takes its
        // lock, and that the table exists for it.
        Db().NewQuery(); // the file and its schema exist
        QProcess other;
        other.start(writer(), {QStringLiteral("hold"), FPath, hold});
        QVERIFY(other.waitForStarted());
        QVERIFY(other.waitForReadyRead(30000));
        // The line says that the other process now holds its write. Going on earlier could let our
        // insert in before the lock and make the result a matter of luck.
        QCOMPARE(other.readLine().trimmed(), QByteArray("locked"));

        // Reading does not wait for the other program, and does not see its open write.
        QElapsedTimer timer;
        timer.start();
        // With write-ahead logging a reader sees the last committed state, so the held row is not
        // listed and the read returns without waiting.
        QCOMPARE(listedIds(), QStringList());
        QString raised;
        try {
            // Blocks until the other process commits or the time-out has passed. The error is kept
            // and not checked at once, because the other process has to be ended properly first.
            insertTask(Id("Mine"), QStringLiteral("mine"));
        } catch (const ESQLiteError &e) {
            raised = e.message();
        }
        const qint64 waited = timer.elapsed();
        // Our write could only go in after the other program's commit.
        const QStringList afterOurWrite = listedIds();
        if (!ours) {
            // The other program still holds its write: we gave up before it ended.
            QCOMPARE(other.state(), QProcess::Running);
            QCOMPARE(afterOurWrite, QStringList());
            // Sent only after our insert has given up and the list was read. The process commits
            // on this line and then ends.
            other.write("commit\n");
            other.closeWriteChannel();
        }
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
        // Whether the insert went in or failed, it must not leave a transaction open on our
        // connection.
        QVERIFY(!Db().InTransaction());

        if (ours) {
            QCOMPARE(raised, QString());
            QCOMPARE(logText(), QString());
            QCOMPARE(afterOurWrite, QStringList({Id("Mine"), Id("HeldByOther")}));
        } else {
            // Waited for the whole time-out, then gave up cleanly: raised and logged.
            QCOMPARE(raised, QStringLiteral("database is locked"));
            // The half second allows for the engine's waiting steps not adding up exactly to the
            // time-out.
            QVERIFY2(waited >= TtasksDB::BusyTimeoutMSecs - 500,
                     qPrintable(QString::number(waited)));
            QVERIFY2(logText().contains(QLatin1String("(X) ESQLiteError: database is locked")),
                     qPrintable(logText()));
            // After the other process has committed, its row is visible and ours is not: the
            // failed insert is not repeated later.
            QCOMPARE(listedIds(), QStringList({Id("HeldByOther")}));
        }
    }

    // Kills a process in the middle of its inserts three times on the same file, then checks that
    // each row it reported is stored and that the file is still consistent.
    void killedWriter_leavesSoundFileWithEveryReportedRow() {
        QStringList reported;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            // The round is part of the ids, as R0n, R1n and R2n, so the rows of later rounds do
            // not clash with those of earlier ones. The database is not opened here first, so the
            // process has to create the file itself.
            child.start(writer(),
                        {QStringLiteral("insert"), FPath, QStringLiteral("R%1n").arg(round)});
            QVERIFY(child.waitForStarted());
            // Between 20 and 139 rows, drawn anew each time, so that the kill comes at different
            // points of the work.
            const int target = 20 + int(QRandomGenerator::global()->bounded(120));
            QByteArray pending;
            auto collect = [&] {
                // Output arrives in pieces that may end within a line. What follows the last line
                // end stays in pending until the rest comes, and half an id is never counted.
                pending += child.readAllStandardOutput();
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    reported.append(QString::fromLatin1(pending.left(end)));
                    pending.remove(0, end + 1);
                }
            };
            const int before = int(reported.size());
            while (reported.size() - before < target && child.waitForReadyRead(30000))
                collect();
            QVERIFY(reported.size() - before >= target);
            ::kill(pid_t(child.processId()), SIGKILL);
            // SIGKILL gives the process no chance to close the database, so the file is left as it
            // was at that moment. After the end is confirmed, output still in the pipe is
            // collected too.
            QVERIFY(child.waitForFinished(30000));
            collect(); // every complete line was reported before the kill
        }
        // The next connection on the file recovers the log left by the killed process before it
        // reads. The check then goes through the whole database.
        QCOMPARE(inspectValue(FPath, QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        QSet<QString> stored;
        for (const QVariantList &row : inspect(FPath, QStringLiteral("select taskid from tasks")))
            stored.insert(row.value(0).toString());
        // The comparison goes one way only. A row may have been committed without its line getting
        // out before the kill, so there may be more rows than reports.
        for (const QString &id : reported)
            QVERIFY2(stored.contains(id), qPrintable(id));
        QCOMPARE(logText(), QString());
        // And the file opens for us as usual.
        QVERIFY(listedIds().size() >= reported.size());
    }

    // ---- a transaction the engine ended by itself ------------------------------------

    // Some failures make the engine roll the whole transaction back by itself (a full disk,
    // an I/O error; here a trigger's RAISE(ROLLBACK)). A caller that goes on after the
    // failed step and commits must hear that nothing was stored, not find its earlier
    // writes silently gone.
    void transactionEndedByTheEngine_commitRaisesAndNothingIsStored() {
        auto query = Db().NewQuery();
        // A temporary trigger belongs to this connection and is not written to the file. It acts
        // only on the summary "refused", so the other inserts go through.
        run(*query, QStringLiteral("create temp trigger refuse before insert on tasks when "
                                   "new.summary = 'refused' begin select raise(rollback, "
                                   "'refused by the test'); end"));
        QString failed;
        QString raised;
        {
            TtasksTransaction transaction(Db());
            insertTask(Id("WrittenFirst"), QStringLiteral("written first"));
            // Plays a caller that notices the failure but goes on. The engine has by now rolled
            // back the first insert together with the refused one.
            try {
                insertTask(Id("Refused"), QStringLiteral("refused"));
            } catch (const ESQLiteError &e) {
                failed = e.message();
            }
            try {
                // There is no transaction left to commit. It must raise here, since returning
                // normally would tell the caller that the first task was stored.
                transaction.Commit();
            } catch (const ESQLiteError &e) {
                raised = e.message();
            }
        }
        QCOMPARE(failed, QStringLiteral("refused by the test"));
        QCOMPARE(raised, QStringLiteral("The database ended the transaction by itself; "
                                        "nothing was stored"));
        QVERIFY(!Db().InTransaction());
        QCOMPARE(listedIds(), QStringList());
        // The next transaction works as usual.
        {
            // Shows that the state of the lost transaction does not stick to the database object.
            TtasksTransaction transaction(Db());
            insertTask(Id("Later"), QStringLiteral("later"));
            transaction.Commit();
        }
        QCOMPARE(listedIds(), QStringList({Id("Later")}));
    }
};

// Q_OBJECT is used in a .cpp here, so the generated moc code has to be included after the class
// for its slots to be found.
KELO_TEST_MAIN(TestTasksDB)
#include "tst_tasks_db.moc"
