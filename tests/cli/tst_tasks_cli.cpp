/*
 * Runs the kelo program as a separate process, the way a shell would, and checks its exit code,
 * its two output streams and the rows it leaves in the SQLite file. A case starts from an emptied
 * settings folder, runs short client processes through run(), and reads the result over a database
 * connection of its own. Data rows repeat many cases with a running kelo. The running flag then
 * gives the clients a different settings folder, so they reach the tasks only over the command
 * channel. cleanup() stops kelo and drops the connection before the next case deletes the folder.
 */
#include "kelo_full_disk.h"
#include "kelo_test_core.h"
#include "nuv_services.h"
#include "tasks_duedate.h"
#include "tasks_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

// kelo with arguments, as a separate process: on the database itself when no kelo runs,
// and through the running kelo's command channel when one does. The same requests must
// give the same answers, store the same rows, and refuse bad input without storing
// anything.
class TestTasksCli : public QObject {
    Q_OBJECT

private:
    // What one client process left behind. A code of 0 or more is the program's own exit code, -1
    // means it did not start or did not finish in time, and -2 means it crashed. A comparison with
    // an expected 0, 1 or 2 therefore also fails for a hang or a crash.
    struct TRun {
        int code = -1;
        QString out;
        QString err;
    };

    // Shared by startKelo(), stopKelo() and the cases that check it is still alive. It is a member
    // and not a local, so that cleanup() can still end the process after a check has returned
    // early from a case.
    QProcess kelo; // the running program, in the cases that have one
    // Tells clientEnv() which settings folder to give the clients. It becomes true only once kelo
    // has answered on its channel, and it must be false while a client is meant to work on the
    // database file itself.
    bool running = false;

    static QString keloPath() { return KeloTestEnv::binDir() + QStringLiteral("/kelo"); }
    // Follows the test process's own XDG_CONFIG_HOME. That variable has to name a scratch folder,
    // because prepare() deletes this folder with everything in it.
    static QString folder() { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kelo"; }
    static QString dbFile() { return folder() + "/tasks.db"; }
    // The client's own settings folder while a kelo runs: a client that wrongly worked on
    // a database of its own would store its tasks there, not in the running kelo's.
    static QString elsewhere() { return qEnvironmentVariable("TMPDIR") + "/client-config"; }

    // Builds the environment anew for each client, so the value of running at that moment counts.
    // Without a kelo the client inherits the test's folder and opens the same tasks.db that rows()
    // reads. With one, its folder is elsewhere(), and a tasks.db appearing there shows that the
    // client bypassed the channel.
    QProcessEnvironment clientEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (running)
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), elsewhere());
        return env;
    }

    // The usual way to start a client: kelo with the arguments passed as a list, with no shell
    // between, so blanks, quotes and line breaks in an argument arrive unchanged.
    TRun run(const QStringList &aArgs) const { return runProgram(keloPath(), aArgs); }

    // Starts a program with the client environment and blocks until it ends.
    // invalidUtf8IsRefused() uses it directly to put a shell in front of kelo, and everything else
    // comes through run().
    TRun runProgram(const QString &aProgram, const QStringList &aArgs) const {
        QProcess client;
        client.setProcessEnvironment(clientEnv());
        client.start(aProgram, aArgs);
        TRun result;
        // False after 30 seconds, and also when the program could not be started. The result then
        // keeps the code -1 and empty texts, and the QProcess destructor kills a client that still
        // runs.
        if (!client.waitForFinished(30000))
            return result;
        // exitCode() has no meaning after a crash, so a crash gets a value of its own that no
        // expected code equals.
        result.code = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -2;
        // The two streams are kept apart, because the cases check that a refusal writes nothing to
        // standard output and that a successful command writes nothing to standard error.
        result.out = QString::fromUtf8(client.readAllStandardOutput());
        result.err = QString::fromUtf8(client.readAllStandardError());
        return result;
    }

    // Opens the connection at the first call and hands out the same one until cleanup() removes
    // it. The first call has to come after kelo has created the file: SQLite would otherwise
    // create an empty database without tables. A connection kept past the deletion of the folder
    // would go on reading the deleted file.
    static QSqlDatabase db() {
        const QString name = QStringLiteral("check");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile());
        db.open();
        return db;
    }

    // Turns a select into one string per row, with the fields joined by "|". A null becomes the
    // word NULL while an empty text stays empty, so "Buy oat milk||NULL|NULL" is a task with an
    // empty note, no due time and no finish time. The query is local, so its statement is released
    // on return and does not stand in the way of the next client's write.
    static QStringList rows(const QString &aSelect) {
        QSqlQuery query(db());
        QStringList result;
        // A failing select gives one row that holds the select itself. It cannot equal an expected
        // row, and the test log then shows which statement failed.
        if (!query.exec(aSelect))
            return {QStringLiteral("failed: ") + aSelect};
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.record().count(); ++i)
                fields << (query.value(i).isNull() ? QStringLiteral("NULL")
                                                   : query.value(i).toString());
            result << fields.join('|');
        }
        return result;
    }

    // A snapshot for the cases that must change nothing: take it before and after, then compare.
    // It covers the tasks with all their columns and the links to tags. The order is fixed by task
    // id, so that equal contents compare equal.
    static QStringList allRows() {
        return rows("select * from tasks order by taskid") +
               rows("select tagid, taskid from tags_tasks order by taskid");
    }

    // Starts kelo on the test's own folder and returns once it answers. aSeam names an environment
    // variable that is set to 1 for this process alone, which turns on a test hook such as
    // KELO_TEST_HOLD_COMMAND. Rows that the test writes to the database itself are stored before
    // this call.
    void startKelo(const QString &aSeam = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window program run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!aSeam.isEmpty())
            env.insert(aSeam, QStringLiteral("1"));
        kelo.setProcessEnvironment(env);
        // What kelo writes to standard error goes straight into the test's own log, so its
        // messages are visible when a case fails.
        kelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kelo.start(keloPath(), QStringList());
        QVERIFY(kelo.waitForStarted());
        TnuvServices client(QStringLiteral("tst_tasks_cli"), QStringLiteral("1.0.0.0"));
        // A started process is not yet a listening one. A client run too early would find no kelo
        // and work on a database itself, so the version request is repeated for up to 20 seconds
        // until it gets an answer.
        QTRY_VERIFY_WITH_TIMEOUT(
            !client.sendApplicationGetVersion(QStringLiteral("nuv_kelo")).isEmpty(), 20000);
        // Set last on purpose: a failed check above returns from this function first, and the flag
        // stays false for a kelo that never answered.
        running = true;
    }

    // Asks kelo over the channel to end, as another program would, and kills it only when it is
    // still there after 20 seconds.
    void stopKelo() {
        // Looks at the process and not at the running flag, so a kelo that started but never
        // answered on its channel is ended as well.
        if (kelo.state() == QProcess::NotRunning)
            return;
        TnuvServices client(QStringLiteral("tst_tasks_cli"), QStringLiteral("1.0.0.0"));
        client.sendApplicationTerminate(QStringLiteral("nuv_kelo"));
        if (!kelo.waitForFinished(20000)) {
            kelo.kill();
            kelo.waitForFinished();
        }
    }

    // The database with its schema and one tag, "Home".
    void prepare(bool aRunning) {
        // Both folders go, because a tasks.db left in elsewhere() by an earlier case would make
        // the later check for that file fail.
        QDir(folder()).removeRecursively();
        QDir(elsewhere()).removeRecursively();
        // Has to come before the next line. With the flag still set, the client would create its
        // database in elsewhere(), and the inserts below would find no tags table.
        running = false;
        QCOMPARE(run({"list"}).code, 0); // creates the file and its tables
        // The tags are written directly, with fixed ids of 16 letters, so the cases can compare
        // link rows such as HomeHomeHomeHome literally. Two are stored, Home and Work, which lets
        // an edit swap one for the other. It happens before startKelo(), so a running kelo finds
        // them at its start.
        QSqlQuery query(db());
        QVERIFY(query.exec("insert into tags (tagid, title, color, image, createddt) values "
                           "('HomeHomeHomeHome', 'Home', 255, 0, '2026-01-01 10:00:00')"));
        QVERIFY(query.exec("insert into tags (tagid, title, color, image, createddt) values "
                           "('WorkWorkWorkWork', 'Work', 65280, 0, '2026-01-01 10:00:01')"));
        if (aRunning)
            startKelo();
    }

private slots:
    // Qt Test calls this after every test function and, for one with data, after every row, also
    // when a check has failed. Kelo is stopped first, then the connection goes, so the next
    // prepare() can delete the folder and db() opens the new file.
    void cleanup() {
        stopKelo();
        running = false;
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // The two rows that the other _data functions reuse by calling this one. A case that uses them
    // needs the bool column under the name withKelo.
    void withAndWithoutARunningKelo_data() {
        QTest::addColumn<bool>("withKelo");
        QTest::newRow("no kelo running") << false;
        QTest::newRow("kelo running") << true;
    }

    // add, list (text and JSON), done and undone store and show the same.
    void withAndWithoutARunningKelo() {
        QFETCH(bool, withKelo);
        prepare(withKelo);

        const TRun added = run({"add", "Buy milk", "--due", "2030-01-02 09:30", "--tag", "Home"});
        // The error text is compared before the exit code, so a failure shows kelo's own message
        // and not just a wrong number.
        QCOMPARE(added.err, QString());
        QCOMPARE(added.code, 0);
        const QString id = added.out.trimmed();
        // add prints the new task's id and nothing else. Its 16 characters are what the later
        // commands and the selects use to find the task.
        QCOMPARE(id.size(), 16);
        QCOMPARE(rows("select summary, duedt, finisheddt from tasks where taskid='" + id + "'"),
                 QStringList({"Buy milk|2030-01-02 09:30:00|NULL"}));
        QCOMPARE(rows("select tagid from tags_tasks where taskid='" + id + "'"),
                 QStringList({"HomeHomeHomeHome"}));
        QCOMPARE(run({"add", "Call Bob", "--in", "4h"}).code, 0);
        // The time depends on the clock, so only its presence is checked here. dueInPlainWords()
        // checks the value.
        QCOMPARE(rows("select count(*) from tasks where summary='Call Bob' and duedt notnull"),
                 QStringList({"1"}));

        const TRun listed = run({"list", "--tag", "Home"});
        QCOMPARE(listed.code, 0);
        const QStringList fields = listed.out.trimmed().split('\t');
        // One line has four tabs and so five fields. If the untagged "Call Bob" came through the
        // filter too, its line would add four more tabs and the split would give nine. The count
        // therefore also proves that --tag left one task.
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields.at(0), id);
        // The third field is empty while the task is open. The second is left unchecked here.
        QCOMPARE(fields.at(2), QString());
        QCOMPARE(fields.at(3), QStringLiteral("Buy milk"));
        QCOMPARE(fields.at(4), QStringLiteral("Home"));

        QCOMPARE(run({"done", id}).code, 0);
        QCOMPARE(rows("select finisheddt notnull from tasks where taskid='" + id + "'"),
                 QStringList({"1"}));
        const TRun json = run({"list", "--json"});
        QCOMPARE(json.code, 0);
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        // Both tasks are expected although one is finished by now: list without a filter does not
        // leave out finished tasks.
        QCOMPARE(array.size(), 2);
        QJsonObject milk;
        for (const QJsonValue &task : array)
            if (task.toObject().value("id").toString() == id)
                milk = task.toObject();
        QCOMPARE(milk.value("summary").toString(), QStringLiteral("Buy milk"));
        QCOMPARE(milk.value("due").toString(), QStringLiteral("2030-01-02 09:30:00"));
        QCOMPARE(milk.value("finished").toBool(), true);
        QCOMPARE(milk.value("tags").toArray(), QJsonArray({"Home"}));

        QCOMPARE(run({"undone", id}).code, 0);
        QCOMPARE(rows("select finisheddt from tasks where taskid='" + id + "'"),
                 QStringList({"NULL"}));
        if (withKelo) {
            // The requests must not have brought kelo down, and the client must not have made a
            // database of its own. Without the second check a client that ignored the channel
            // could look as if it had worked.
            QCOMPARE(kelo.state(), QProcess::Running);
            QVERIFY(!QFile::exists(elsewhere() + "/Kelo/tasks.db"));
        }
    }

    // show, edit and delete of one task by its id, the same with and without a running Kelo:
    // every field shown, each change stored as asked and nothing else touched.
    void showEditDelete_data() { withAndWithoutARunningKelo_data(); }
    // Keeps a second task with the same tag beside the edited one. An update or delete that
    // matched too many rows would change it, and the comparison at the end would show that.
    void showEditDelete() {
        QFETCH(bool, withKelo);
        prepare(withKelo);
        const TRun added = run({"add", "Buy milk", "--due", "2030-01-02 09:30", "--tag", "Home"});
        QCOMPARE(added.code, 0);
        const QString id = added.out.trimmed();
        const QString other = run({"add", "Other", "--tag", "Home"}).out.trimmed();
        const QStringList otherRows =
            rows("select * from tasks where taskid='" + other + "'") +
            rows("select tagid from tags_tasks where taskid='" + other + "'");
        // The edited task as the database holds it now: first its row, then one entry per tag id
        // in sorted order. Being a lambda, it reads anew at every call.
        const auto task = [&id] {
            return rows("select summary, note, duedt, finisheddt from tasks where taskid='" + id +
                        "'") +
                   rows("select tagid from tags_tasks where taskid='" + id + "' order by tagid");
        };

        // Every change at once.
        TRun edited =
            run({"edit", id, "--summary", "Buy oat milk", "--note", "2 litres\nthe cheap one",
                 "--due", "2030-03-04 08:15", "--tag", "Work", "--untag", "Home"});
        QCOMPARE(edited.err, QString());
        QCOMPARE(edited.code, 0);
        QCOMPARE(edited.out, QString());
        // The note was given with a plain line feed and is stored with a carriage return before
        // it. show and its JSON below give the plain line feed back, so the conversion has to
        // happen in both directions.
        QCOMPARE(task(), QStringList({"Buy oat milk|2 litres\r\nthe cheap one|2030-03-04 "
                                      "08:15:00|NULL",
                                      "WorkWorkWorkWork"}));

        const TRun shown = run({"show", id});
        QCOMPARE(shown.code, 0);
        const QStringList lines = shown.out.split('\n');
        for (const QString &line : {QString("id: " + id), QStringLiteral("summary: Buy oat milk"),
                                    QStringLiteral("finished: no"), QStringLiteral("tags: Work"),
                                    QStringLiteral("note:")})
            QVERIFY2(lines.contains(line), qPrintable(line + " in\n" + shown.out));
        // The note stands last in the text form, because it may run over several lines. Checking
        // the end of the output proves that nothing follows it.
        QVERIFY2(shown.out.endsWith("note:\n2 litres\nthe cheap one\n"), qPrintable(shown.out));
        QVERIFY2(!shown.out.contains("unplanned"), qPrintable(shown.out));

        const TRun json = run({"show", id, "--json"});
        QCOMPARE(json.code, 0);
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(object.value("id").toString(), id);
        QCOMPARE(object.value("summary").toString(), QStringLiteral("Buy oat milk"));
        QCOMPARE(object.value("note").toString(), QStringLiteral("2 litres\nthe cheap one"));
        QCOMPARE(object.value("due").toString(), QStringLiteral("2030-03-04 08:15:00"));
        QCOMPARE(object.value("finished").toBool(), false);
        // QJsonValue::isNull is false for a key that is absent, so this also checks that
        // finished_at is present in the object of an open task.
        QVERIFY(object.value("finished_at").isNull());
        QCOMPARE(object.value("tags").toArray(), QJsonArray({"Work"}));
        QVERIFY2(QDateTime::fromString(object.value("created").toString(), "yyyy-MM-dd HH:mm:ss")
                     .isValid(),
                 qPrintable(json.out));

        // One field alone: the others stay as they are.
        QCOMPARE(run({"edit", id, "--unplanned"}).code, 0);
        QCOMPARE(task(), QStringList({"Buy oat milk|2 litres\r\nthe cheap one|NULL|NULL",
                                      "WorkWorkWorkWork"}));
        QVERIFY(run({"show", id}).out.contains("due: unplanned\n"));
        QCOMPARE(run({"edit", id, "--note", "", "--tag", "Home"}).code, 0);
        // An empty --note clears the text to an empty string and not to a null, hence the two bars
        // in a row. --tag adds to the tags already there, so Work stays and Home sorts before it.
        QCOMPARE(task(),
                 QStringList({"Buy oat milk||NULL|NULL", "HomeHomeHomeHome", "WorkWorkWorkWork"}));
        QCOMPARE(run({"edit", id, "--in", "3d"}).code, 0);
        const QString due = rows("select duedt from tasks where taskid='" + id + "'").value(0);
        // The client reads the clock a little earlier than this line does, and the stored time may
        // have lost its seconds. Two minutes of tolerance cover both.
        const QDateTime inThreeDays = QDateTime::currentDateTime().addDays(3);
        QVERIFY2(qAbs(QDateTime::fromString(due, "yyyy-MM-dd HH:mm:ss").secsTo(inThreeDays)) < 120,
                 qPrintable(due));

        QCOMPARE(run({"delete", id}).code, 0);
        QCOMPARE(rows("select count(*) from tasks where taskid='" + id + "'"), QStringList({"0"}));
        // Exit code 1 is that of an id with no task behind it, so the deleted task is gone for the
        // client as well as in the table.
        QCOMPARE(run({"show", id}).code, 1);
        QCOMPARE(rows("select * from tasks where taskid='" + other + "'") +
                     rows("select tagid from tags_tasks where taskid='" + other + "'"),
                 otherRows);
        if (withKelo) {
            QCOMPARE(kelo.state(), QProcess::Running);
            QVERIFY(!QFile::exists(elsewhere() + "/Kelo/tasks.db"));
        }
    }

    // Every change of the client is in the history, named as the shell's, with the task before
    // and after; restore puts a task back as it was before an entry, a delete's entry brings
    // it back; the same with and without a running Kelo.
    void historyAndRestore_data() { withAndWithoutARunningKelo_data(); }
    // The five changes below become entries 1 to 5: add, edit, tick, rule, delete. An edit that
    // sets a summary and a rule together is one entry named edit, while one that sets the rule
    // alone is named rule. The numbers given to restore further down depend on this order, so a
    // command added here shifts them.
    void historyAndRestore() {
        QFETCH(bool, withKelo);
        prepare(withKelo);
        const QString id = run({"add", "Buy milk", "--tag", "Home"}).out.trimmed();
        QCOMPARE(run({"edit", id, "--summary", "Buy oat milk", "--every", "week"}).code, 0);
        QCOMPARE(run({"done", id}).code, 0);
        QCOMPARE(run({"edit", id, "--every", "day"}).code, 0);
        QCOMPARE(run({"delete", id}).code, 0);
        // The changes so far came from the shell, so there is no sync to take back. The count of
        // five lines below also shows that this request adds no entry of its own.
        QCOMPARE(run({"sync", "--undo-last"}).out, QStringLiteral("no sync has changed tasks here\n"));

        const TRun text = run({"history"});
        QCOMPARE(text.code, 0);
        const QStringList lines = text.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        // The newest entry comes first. Its six fields are the number, the time, who made the
        // change, the kind of change, the task id and the summary. The time is taken out because
        // it cannot be known in advance.
        QStringList first = lines.first().split('\t');
        QCOMPARE(first.size(), 6);
        first.removeAt(1); // the time
        QCOMPARE(first, QStringList({"5", "shell", "delete", id, "Buy oat milk"}));

        const TRun json = run({"history", id, "--json"});
        QCOMPARE(json.code, 0);
        const QJsonArray entries = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QStringList changes;
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            changes << entry.value("change").toString();
            QCOMPARE(entry.value("by").toString(), QStringLiteral("shell"));
            QVERIFY(entry.value("server").isNull());
            QCOMPARE(entry.value("task").toString(), id);
            QVERIFY(QDateTime::fromString(entry.value("when").toString(), Qt::ISODate).isValid());
        }
        // The same five entries, newest first, so index 0 is the delete and index 4 is the add.
        // The checks below use these positions.
        QCOMPARE(changes, QStringList({"delete", "rule", "tick", "edit", "add"}));
        const QJsonObject deleted = entries.at(0).toObject();
        // A delete has no state after it and an add has none before it. Both sides are null in the
        // JSON and not left out, as isNull requires.
        QVERIFY(deleted.value("after").isNull());
        const QJsonObject last = deleted.value("before").toObject();
        QCOMPARE(last.value("summary").toString(), QStringLiteral("Buy oat milk"));
        QCOMPARE(last.value("tags").toArray().at(0).toObject().value("title").toString(),
                 QStringLiteral("Home"));
        QCOMPARE(last.value("repeat").toObject().value("rule").toString(),
                 QStringLiteral("FREQ=DAILY"));
        QVERIFY(entries.at(4).toObject().value("before").isNull());
        // Index 2 is the tick. Its finish time is a string, so the tick closed the task: it has a
        // weekly rule but was never given a due time.
        QVERIFY(entries.at(2).toObject().value("after").toObject().value("finished").isString());

        // The delete's entry brings the task back, tags and rule and all.
        const TRun restored = run({"restore", "5"});
        QCOMPARE(restored.err, QString());
        QCOMPARE(restored.out, QStringLiteral("put back \"Buy oat milk\" as it was before entry 5\n"));
        QCOMPARE(rows("select summary from tasks where taskid='" + id + "'"),
                 QStringList({"Buy oat milk"}));
        QCOMPARE(rows("select tagid from tags_tasks where taskid='" + id + "'"),
                 QStringList({"HomeHomeHomeHome"}));
        QCOMPARE(rows("select rule from kelo_repeats where taskid='" + id + "'"),
                 QStringList({"FREQ=DAILY"}));
        // Back before the first edit: the first summary, no rule.
        QCOMPARE(run({"restore", "2"}).out,
                 QStringLiteral("put back \"Buy milk\" as it was before entry 2\n"));
        QCOMPARE(rows("select summary, finisheddt from tasks where taskid='" + id + "'"),
                 QStringList({"Buy milk|NULL"}));
        QCOMPARE(rows("select count(*) from kelo_repeats"), QStringList({"0"}));
        // A restore is recorded as a change of its own and removes no entry: the two above became
        // 6 and 7.
        QCOMPARE(rows("select entry, by, change from kelo_history where entry > 5"),
                 QStringList({"6|shell|restore", "7|shell|restore"}));
        if (withKelo)
            QVERIFY(!QFile::exists(elsewhere() + "/Kelo/tasks.db"));
    }

    // list --search finds tasks by summary and note as the window's search box does.
    void listSearch_data() { withAndWithoutARunningKelo_data(); }
    // "Buy milk" carries the word only in its note and without the accent, while "Café au lait"
    // carries it in the summary with the accent. Finding both for either spelling shows that both
    // fields are searched and that case and accents do not count.
    void listSearch() {
        QFETCH(bool, withKelo);
        prepare(withKelo);
        QCOMPARE(run({"add", "Café au lait", "--tag", "Home"}).code, 0);
        const QString milk = run({"add", "Buy milk"}).out.trimmed();
        QCOMPARE(run({"edit", milk, "--note", "for the CAFE\non the corner"}).code, 0);
        QCOMPARE(run({"add", "Call Bob"}).code, 0);
        // Runs list with extra arguments and returns the summaries found. They are sorted, because
        // this case is about which tasks are found and not about their order.
        const auto summaries = [this](const QStringList &aArgs) {
            const TRun listed = run(QStringList({"list", "--json"}) + aArgs);
            QStringList found;
            for (const QJsonValue &task : QJsonDocument::fromJson(listed.out.toUtf8()).array())
                found << task.toObject().value("summary").toString();
            found.sort();
            return found;
        };
        QCOMPARE(summaries({"--search", "cafe"}), QStringList({"Buy milk", "Café au lait"}));
        QCOMPARE(summaries({"--search", "CAFÉ"}), QStringList({"Buy milk", "Café au lait"}));
        // The words are looked for separately and in any order: "corner" stands in the note and
        // "buy" in the summary of the same task.
        QCOMPARE(summaries({"--search", "corner buy"}), QStringList({"Buy milk"}));
        // The filters narrow each other. "Buy milk" matches the search but has no tag, so only the
        // tagged task is left.
        QCOMPARE(summaries({"--search", "cafe", "--tag", "Home"}), QStringList({"Café au lait"}));
        QCOMPARE(summaries({"--search", "nowhere"}), QStringList());
        // An empty search text filters nothing, and all three tasks come back.
        QCOMPARE(summaries({"--search", ""}).size(), 3);
        const TRun text = run({"list", "--search", "bob"});
        QCOMPARE(text.code, 0);
        QCOMPARE(text.out.count('\n'), 1);
        QVERIFY(text.out.contains("\tCall Bob\t"));
    }

    // A note of many pages and a list of many tasks, the same with and without a running
    // Kelo: the command channel carries what the database holds.
    void longNoteAndManyTasks_data() { withAndWithoutARunningKelo_data(); }
    // Stores 2000 tasks with one statement before kelo starts, which is why prepare() is called
    // with false and startKelo() separately. The ids are "Task" plus 12 digits, so they have the
    // usual 16 characters and task 7 is Task000000000007.
    void longNoteAndManyTasks() {
        QFETCH(bool, withKelo);
        prepare(false);
        QSqlQuery query(db());
        QVERIFY(query.exec("with recursive n(i) as (select 1 union all select i + 1 from n "
                           "where i < 2000) insert into tasks (taskid, summary, createddt) "
                           "select printf('Task%012d', i), 'Task number ' || i, "
                           "'2026-01-01 10:00:00' from n"));
        if (withKelo)
            startKelo();
        // Umlauts, quotes, a backslash and a check mark stand in every line, so a mistake in
        // escaping or in counting bytes against characters shows in the comparison. A line has 43
        // to 46 bytes without its line feed.
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines << QStringLiteral("line %1: Grüße, ünïcödé \"quoted\" \\ ✓").arg(i);
        const QString note = lines.join('\n');
        // The note comes to about 93,000 bytes, well above 65,536. It travels as one command-line
        // argument, and Linux with 4 KiB pages limits a single argument to 131,072 bytes. A much
        // longer note would keep the client from starting at all.
        QVERIFY(note.toUtf8().size() > 64 * 1024);

        const TRun edited = run({"edit", "Task000000000007", "--note", note});
        QCOMPARE(edited.err, QString());
        QCOMPARE(edited.code, 0);
        QCOMPARE(rows("select note from tasks where taskid='Task000000000007'"),
                 QStringList{lines.join("\r\n")});
        const TRun shown = run({"show", "Task000000000007", "--json"});
        QCOMPARE(shown.code, 0);
        QCOMPARE(QJsonDocument::fromJson(shown.out.toUtf8()).object().value("note").toString(),
                 note);

        const TRun listed = run({"list", "--json"});
        QCOMPARE(listed.err, QString());
        QCOMPARE(listed.code, 0);
        QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 2000);
        const TRun found = run({"list", "--search", "ünïcödé"});
        QCOMPARE(found.code, 0);
        // Only task 7 holds the word, in the note it was given above. The message is cut to 200
        // characters, because a wrong result could list thousands of lines.
        QVERIFY2(found.out.startsWith("Task000000000007\t"), qPrintable(found.out.left(200)));
    }

    // While the running Kelo's window thread is busy, a client's change that Kelo cannot
    // start in time is refused while the client waits, and never carried out later: what a
    // user is told failed did not happen, so trying again makes no duplicate.
    void busyKeloCarriesOutNothingItsClientsGaveUp() {
        // The tasks are stored first, while no kelo runs. After that kelo is started with the hook
        // that lets the test block its window thread.
        prepare(false);
        const QString kept = run({"add", "kept", "--tag", "Home"}).out.trimmed();
        const QString other = run({"add", "other"}).out.trimmed();
        QCOMPARE(other.size(), 16);
        startKelo(QStringLiteral("KELO_TEST_HOLD_COMMAND"));
        const QStringList before = allRows();

        // The window thread is held while this file exists.
        const QString hold = qEnvironmentVariable("TMPDIR") + "/hold";
        KeloTestEnv::writeBytes(hold, "hold");
        // A thread of its own, because the hold request may stay unanswered as long as the file
        // exists, and the test has to go on meanwhile.
        std::thread holder([&hold] {
            QStringList answer;
            TnuvServices::sendApplicationCommand(QStringLiteral("nuv_kelo"),
                                                 QStringLiteral("kelo_test_hold"), {hold}, answer,
                                                 20000);
        });
        // Runs on every way out, also when a failed check returns early. The file has to go before
        // the join, since the thread's request may wait for just that. Leaving the scope with the
        // thread still joinable would end the whole test program through std::terminate.
        const auto joined = qScopeGuard([&] {
            QFile::remove(hold);
            holder.join();
        });
        // The clients may start only when the window thread is really held. Kelo shows this by
        // creating the file with ".held" added to its name. Without the wait, a first client could
        // still be served normally.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hold + ".held"), 10000);
        QStringList ignored;
        const QList<QStringList> changes{{"add", "while busy"},
                                         {"edit", kept, "--summary", "changed while busy"},
                                         {"delete", other},
                                         {"done", kept}};
        // The four clients run at the same time and wait together. They are held by pointer
        // because a QProcess can be neither copied nor moved.
        std::vector<std::unique_ptr<QProcess>> clients;
        for (const QStringList &args : changes) {
            clients.push_back(std::make_unique<QProcess>());
            clients.back()->setProcessEnvironment(clientEnv());
            clients.back()->start(keloPath(), args);
        }
        // Collects exit code and error text as one string per client, for example "1 kelo: ...",
        // so a single comparison below covers both for all four.
        QStringList told;
        for (const auto &client : clients) {
            QVERIFY(client->waitForFinished(30000));
            told << QString::number(client->exitCode()) + ' ' +
                        QString::fromUtf8(client->readAllStandardError()).trimmed();
        }
        // The channel's own threads answer meanwhile.
        QVERIFY(TnuvServices::sendApplicationCommand(
            QStringLiteral("nuv_kelo"), QStringLiteral("nuv_command_getversion"), {}, ignored));
        // The file is still there, so all four clients were answered while the window thread was
        // blocked and not after it was let go.
        QVERIFY(QFile::exists(hold));

        // The window thread is back; the requests it comes to now are past their time.
        QVERIFY(QFile::remove(hold));
        // This needs an answer from the released kelo. Only after that are the rows compared, so
        // that a refused change carried out late would have had its chance to show.
        QCOMPARE(run({"list"}).code, 0);
        QCOMPARE(allRows(), before);
        const QString busy = QStringLiteral(
            "1 kelo: the running Kelo was busy and did not do this (nothing was changed); try "
            "again");
        QCOMPARE(told, QStringList(changes.size(), busy));
        QCOMPARE(run({"add", "after"}).code, 0);
        // The three are "kept", "other" and "after". "while busy" was not added late, and "other"
        // was not deleted late.
        QCOMPARE(rows("select count(*) from tasks"), QStringList({"3"}));
        QCOMPARE(kelo.state(), QProcess::Running);
    }

    // --every stores the rule beside the task database, list --json gives it as "repeat"
    // (null without), and done moves a repeating task to its next date, open, the same with
    // and without a running Kelo.
    void every_repeatInJson_doneMovesIt_data() { withAndWithoutARunningKelo_data(); }
    // The numbers behind the tick below: due three days ago plus one week gives four days from
    // now, which is already in the future, so a single step is enough.
    void every_repeatInJson_doneMovesIt() {
        QFETCH(bool, withKelo);
        prepare(withKelo);
        // Due three days ago: ticked now, it goes on to four days ahead, not to a date past.
        const QDate due = QDate::currentDate().addDays(-3);
        const TRun added =
            run({"add", "Take out the bins", "--due",
                 due.toString(QStringLiteral("yyyy-MM-dd 07:00")), "--every", "week"});
        QCOMPARE(added.err, QString());
        QCOMPARE(added.code, 0);
        const QString bins = added.out.trimmed();
        const TRun fortnight = run({"add", "Clean windows", "--every", "2 weeks"});
        QCOMPARE(fortnight.code, 0);
        QCOMPARE(run({"add", "Once"}).code, 0);
        QVERIFY(!QFile::exists(folder() + "/repeats.db")); // in tasks.db itself

        // Maps each summary to the repeat value from the JSON. The summaries in this case are all
        // different, so no entry overwrites another.
        QHash<QString, QJsonValue> repeats;
        for (const QJsonValue &task :
             QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8()).array())
            repeats.insert(task.toObject().value("summary").toString(),
                           task.toObject().value("repeat"));
        QCOMPARE(repeats.value("Take out the bins"), QJsonValue("FREQ=WEEKLY"));
        QCOMPARE(repeats.value("Clean windows"), QJsonValue("FREQ=WEEKLY;INTERVAL=2"));
        // Checked before the null, because QHash returns a null value for a key it does not have.
        // A task missing from the list would otherwise pass as one without a rule.
        QVERIFY(repeats.contains("Once"));
        QVERIFY(repeats.value("Once").isNull());

        const TRun done = run({"done", bins});
        QVERIFY2(done.code == 0, qPrintable(done.err));
        // The due date moved on by seven days at the same time of day, and the finish time is
        // still null. The digits, the bar and the word NULL pass through the date format
        // unchanged, as none of them is a pattern letter for a date.
        QCOMPARE(rows("select duedt, finisheddt from tasks where taskid='" + bins + "'"),
                 QStringList{due.addDays(7).toString(QStringLiteral("yyyy-MM-dd 07:00:00|NULL"))});
        // The moved task keeps its rule and there is still only one such task. The closing quote
        // in the search text matters: without it "FREQ=WEEKLY;INTERVAL=2" of the other task would
        // be counted too.
        QCOMPARE(run({"list", "--json"}).out.count(QLatin1String("\"repeat\":\"FREQ=WEEKLY\"")), 1);

        // The word is not understood, and the message has to name a form that is, "2 weeks". Exit
        // code 2 stands for a command line that is refused.
        const TRun wrong = run({"add", "x", "--every", "fortnight"});
        QCOMPARE(wrong.code, 2);
        QVERIFY2(wrong.err.contains("\"2 weeks\""), qPrintable(wrong.err));
        QCOMPARE(run({"list", "--every", "week"}).code, 2);

        // edit: --every gives a rule, --no-repeat takes it away; both at once are refused.
        QCOMPARE(run({"edit", bins, "--every", "month"}).code, 0);
        QCOMPARE(
            run({"show", bins, "--json"}).out.count(QLatin1String("\"repeat\":\"FREQ=MONTHLY\"")),
            1);
        QVERIFY(run({"show", bins}).out.contains("repeat: every month"));
        QCOMPARE(run({"edit", bins, "--every", "week", "--no-repeat"}).code, 2);
        QCOMPARE(run({"edit", bins, "--no-repeat"}).code, 0);
        QVERIFY(QJsonDocument::fromJson(run({"show", bins, "--json"}).out.toUtf8())
                    .object()
                    .value("repeat")
                    .isNull());
        QCOMPARE(run({"add", "x", "--no-repeat"}).code, 2);
    }

    // A repeating task another device wrote, imported: its recurrence lines stay exactly as
    // written through an edit, an export and a tick, also where Kelo cannot follow them; a
    // tick ends at once, moves the task, finishes it where the series has no further date,
    // or refuses and changes nothing. The same with and without a running Kelo.
    void importedRule_keptAsWritten_tickEndsAtOnce_data() {
        // The columns have to be filled in this order by each row. For "finished" and "refused"
        // the number of days is not looked at and is given as 0.
        QTest::addColumn<bool>("withKelo");
        QTest::addColumn<QByteArray>("lines");   // the VTODO's recurrence lines
        QTest::addColumn<QString>("outcome");    // "moved", "finished" or "refused"
        QTest::addColumn<int>("nextDays");       // after "moved": days after the old due
        const QList<std::pair<const char *, bool>> modes = {{"no kelo", false},
                                                            {"kelo running", true}};
        // Each rule runs in both modes. For the rows that move, the old due is three days ago.
        // With steps of 7 and 5 days the next dates are in 4 and in 2 days, so the sooner one is 5
        // days after the old due. The daily rule has today and tomorrow excluded, 3 and 4 days
        // after the old due, so it also lands on 5.
        for (const auto &[mode, withKelo] : modes) {
            // Starts a row named like "no kelo, two rules" and fills the first column. The caller
            // streams the other three into it. Returning a pointer is sound because Qt Test owns
            // the row, and newRow copies the name.
            auto row = [&](const char *aName) {
                return &(QTest::newRow(qPrintable(QString("%1, %2").arg(mode, aName))) << withKelo);
            };
            *row("never, every minute") << QByteArray("RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=31\r\n")
                                        << "finished" << 0;
            *row("never, every second") << QByteArray("RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n")
                                        << "finished" << 0;
            *row("never, yearly") << QByteArray("RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\r\n")
                                  << "finished" << 0;
            *row("interval 0") << QByteArray("RRULE:FREQ=DAILY;INTERVAL=0\r\n") << "refused" << 0;
            *row("count -5") << QByteArray("RRULE:FREQ=DAILY;COUNT=-5\r\n") << "refused" << 0;
            *row("BYSETPOS -400") << QByteArray("RRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-400\r\n")
                                  << "refused" << 0;
            // The sooner of two rules; excluded days passed over (TODAY and TOMORROW stand
            // for those days at the due's time).
            *row("two rules") << QByteArray("RRULE:FREQ=DAILY;INTERVAL=7\r\n"
                                            "RRULE:FREQ=DAILY;INTERVAL=5\r\n")
                              << "moved" << 5;
            *row("excluded days")
                << QByteArray("RRULE:FREQ=DAILY;COUNT=50\r\nEXDATE:TODAY,TOMORROW\r\n")
                << "moved" << 5;
        }
    }
    void importedRule_keptAsWritten_tickEndsAtOnce() {
        QFETCH(bool, withKelo);
        QFETCH(QByteArray, lines);
        QFETCH(QString, outcome);
        QFETCH(int, nextDays);
        prepare(withKelo);
        const QString file = qEnvironmentVariable("TMPDIR") + "/peer.ics";
        // The time is given in UTC, because the calendar file writes it with a trailing Z. The
        // database holds local time, so the expected value further down is converted with
        // toLocalTime.
        const QDateTime dueTime(QDate::currentDate().addDays(-3), QTime(7, 0), QTimeZone::utc());
        const auto ical = [](const QDateTime &aTime) {
            return aTime.toString("yyyyMMdd'T'HHmmss'Z'").toUtf8();
        };
        const QString due = QString::fromUtf8(ical(dueTime));
        // Puts real times in place of the two words in the EXDATE line, three and four days after
        // the due. Rows without these words stay as they are. From here on lines is exactly what
        // the file contains, and it serves as the expected text.
        lines.replace("TODAY", ical(dueTime.addDays(3))).replace("TOMORROW", ical(dueTime.addDays(4)));
        QFile ics(file);
        QVERIFY(ics.open(QIODevice::WriteOnly));
        ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\nBEGIN:VTODO\r\n"
                  "UID:peer-rule-1\r\nDTSTAMP:20270101T000000Z\r\nSUMMARY:Peer's series\r\n"
                  "DTSTART:" + due.toUtf8() + "\r\nDUE:" + due.toUtf8() + "\r\n" + lines +
                  "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
        ics.close();
        const TRun imported = run({"import", file});
        QVERIFY2(imported.code == 0, qPrintable(imported.err));
        const QJsonArray listed = QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8()).array();
        // prepare() stores tags but no tasks, so the imported one is alone. That is also why later
        // selects need no task id.
        QCOMPARE(listed.size(), 1);
        const QString id = listed.first().toObject().value("id").toString();
        // Cuts off "RRULE:", which is 6 characters, and stops at the first line end:
        // "RRULE:FREQ=DAILY;INTERVAL=0" gives "FREQ=DAILY;INTERVAL=0". With two rules, the first
        // is the one the JSON shows.
        const QString firstRule =
            QString::fromUtf8(lines.mid(6, lines.indexOf("\r\n") - 6));
        QCOMPARE(listed.first().toObject().value("repeat").toString(), firstRule);

        // Edited here and written out: every line as it came.
        QCOMPARE(run({"edit", id, "--summary", "Renamed"}).code, 0);
        const QString out = qEnvironmentVariable("TMPDIR") + "/out.ics";
        QCOMPARE(run({"export", out}).code, 0);
        QFile exported(out);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QByteArray text = exported.readAll();
        // iCalendar breaks long lines with a line end followed by a blank. Joining them again lets
        // the recurrence lines be compared as one block, in their order and without a foreign line
        // between.
        text.replace("\r\n ", "");
        QVERIFY2(text.contains(lines), text.constData());

        const QStringList before = allRows();
        // Measures the whole client run, including the start of the process. The rules that never
        // match, such as 31 February every minute, are the ones where a search without a limit
        // would go on and on.
        QElapsedTimer clock;
        clock.start();
        const TRun done = run({"done", id});
        // A hang guard: the walk's own budget is far below it.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const QStringList after = rows("select duedt, finisheddt from tasks");
        // Three outcomes are possible. A refusal has to say so and leave every row alone, a series
        // without a further date closes the task, and otherwise the task stays open with its new
        // due time.
        if (outcome == "refused") {
            QCOMPARE(done.code, 1);
            QVERIFY2(done.err.contains("left as it is"), qPrintable(done.err));
            QCOMPARE(allRows(), before);
        } else if (outcome == "finished") {
            QVERIFY2(done.code == 0, qPrintable(done.err));
            QVERIFY2(!after.first().endsWith("|NULL"), qPrintable(after.join(',')));
        } else {
            QVERIFY2(done.code == 0, qPrintable(done.err));
            QCOMPARE(after, QStringList{dueTime.addDays(nextDays).toLocalTime().toString(
                                            "yyyy-MM-dd HH:mm:ss") +
                                        "|NULL"});
        }
        QCOMPARE(run({"export", out}).code, 0);
        // The export writes a new file in its place: read that one.
        exported.close();
        QVERIFY(exported.open(QIODevice::ReadOnly));
        text = exported.readAll();
        text.replace("\r\n ", "");
        // Whatever the tick did, the rule is still the peer's: never dropped, never ended by
        // a lost line.
        const QByteArray freq = "RRULE:" + firstRule.toUtf8().left(firstRule.indexOf(';'));
        // Only the part up to the first semicolon is compared, such as "RRULE:FREQ=DAILY", because
        // this check holds for all three outcomes. The lines are compared in full just below, but
        // only where the tick was refused.
        QVERIFY2(text.contains(freq), text.constData());
        if (outcome == "refused")
            QVERIFY2(text.contains(lines), text.constData());
    }

    // The files the previous release wrote (its repeat rules and sync state beside the task
    // database) move into the task database at the first start: every rule is there, the
    // imported tasks are known by their UIDs (importing the file again adds nothing), and
    // the old files are renamed.
    void previousRelease_filesMovedIntoTheTaskDatabase_data() { withAndWithoutARunningKelo_data(); }
    // Does not use prepare(), which would create a new database. It clears both folders itself and
    // copies the old files in before any kelo has seen the folder.
    void previousRelease_filesMovedIntoTheTaskDatabase() {
        QFETCH(bool, withKelo);
        QDir(folder()).removeRecursively();
        QDir(elsewhere()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
        const QString data = KeloTestEnv::sourceDir() + "/tests/data/previous-release/";
        for (const char *name : {"tasks.db", "repeats.db", "sync.db"})
            QVERIFY(QFile::copy(data + name, folder() + "/" + name));
        // The move takes place at the first start, whichever kind that is: the window program
        // here, or else the list command below. The old files therefore have to be complete in the
        // folder by now.
        if (withKelo)
            startKelo();
        QHash<QString, QJsonValue> repeats;
        for (const QJsonValue &task :
             QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8()).array())
            repeats.insert(task.toObject().value("summary").toString(),
                           task.toObject().value("repeat"));
        QCOMPARE(repeats.size(), 3);
        QCOMPARE(repeats.value("Take out the bins"), QJsonValue("FREQ=WEEKLY;BYDAY=MO"));
        QCOMPARE(repeats.value("Water the plants"), QJsonValue("FREQ=DAILY;INTERVAL=3"));
        QVERIFY(repeats.value("Call the plumber").isNull());
        const TRun again = run({"import", data + "peer.ics"});
        QVERIFY2(again.code == 0, qPrintable(again.err));
        // The two tasks of the file are recognised by their UIDs. If the sync state had been lost
        // in the move, they would be added a second time.
        QCOMPARE(again.out.trimmed(), QStringLiteral("Imported: 0 added, 0 updated, 2 unchanged"));
        for (const char *name : {"repeats.db", "sync.db"}) {
            QVERIFY2(!QFile::exists(folder() + "/" + name), name);
            QVERIFY2(QFile::exists(folder() + "/" + name + ".moved"), name);
        }
        QCOMPARE(rows("select count(*) from kelo_repeats"), QStringList{"2"});
        QCOMPARE(rows("select count(*) from kelo_sync_items"), QStringList{"2"});
    }

    // Due times in plain words, the same with and without a running Kelo.
    void dueInPlainWords_data() { withAndWithoutARunningKelo_data(); }
    // The clock runs on while the client works, so the expected time is calculated from a moment
    // before and a moment after the command, and either result is accepted.
    void dueInPlainWords() {
        QFETCH(bool, withKelo);
        prepare(withKelo);
        const QDateTime before = QDateTime::currentDateTime();
        const TRun later = run({"add", "Later", "--in", "1h30m"});
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(later.code, 0);
        const QStringList due = rows("select duedt from tasks where summary='Later'");
        // Adds 90 minutes and sets the seconds to 00. From 10:15:42 this gives 11:45:00. The two
        // moments differ only when a minute ends between them.
        const auto minute = [](const QDateTime &aAt) {
            return aAt.addSecs(90 * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:00"));
        };
        QVERIFY2(due == QStringList{minute(before)} || due == QStringList{minute(after)},
                 qPrintable(due.join(',')));

        QCOMPARE(run({"add", "Tomorrow", "--due", "tomorrow 17:00"}).code, 0);
        QCOMPARE(rows("select duedt from tasks where summary='Tomorrow'"),
                 QStringList{QDate::currentDate().addDays(1).toString(
                     QStringLiteral("yyyy-MM-dd 17:00:00"))});
    }

    // Without a running Kelo the client reads the same settings as the window: a general
    // choice is rounded to the file's time granularity and night, not the defaults.
    void generalChoiceAlone_followsTheSettingsFile() {
        prepare(false);
        // A granularity for which the file's rounding and the default one differ now.
        const auto expected = [](int aGranularity) {
            const int saved = time_granularity;
            time_granularity = aGranularity;
            const QString text = DateTimeToDbText(CalcDueDate(1));
            time_granularity = saved;
            return text;
        };
        // Depending on the time of day, two granularities can round to the same result, and the
        // test could not tell which one the client had used. The loop tries 60, 67, 74 and so on
        // until the result differs from the default one, and ends at 606 at the latest.
        int granularity = 60;
        while (expected(granularity) == expected(time_granularity) && granularity < 600)
            granularity += 7;
        // Written after prepare(), which deletes the folder, and closed before the client starts,
        // so the text is on disk when the client reads it.
        QFile file(folder() + "/config.ini");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[main]\ntime_granularity=%1\n").arg(granularity).toUtf8());
        file.close();

        // Calculated once before and once after the command, because the rounding may step on to
        // the next value in between.
        const QString first = expected(granularity);
        QCOMPARE(run({"add", "Soon", "--in", "1h"}).code, 0);
        const QString last = expected(granularity);
        const QStringList due = rows("select duedt from tasks where summary='Soon'");
        QVERIFY2(due == QStringList{first} || due == QStringList{last},
                 qPrintable(due.join(',') + " expected " + first));
    }

    // Every row runs with and without a kelo. The expected exit code is 1 where the task id or the
    // history entry does not exist, and 2 for the other refusals. An unknown tag counts among the
    // latter.
    void badInputIsRefusedAndStoresNothing_data() {
        QTest::addColumn<bool>("withKelo");
        // An argument that is exactly "ID" is replaced by the id of a stored task before the run.
        // That way a row can be refused for its own reason and not for an unknown id.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // a part of the message on stderr
        const QList<std::pair<const char *, bool>> modes = {{"no kelo", false},
                                                            {"kelo running", true}};
        for (const auto &[mode, withKelo] : modes) {
            auto row = [&](const char *aName) {
                return &(QTest::newRow(qPrintable(QString("%1, %2").arg(mode, aName))) << withKelo);
            };
            *row("unknown tag") << QStringList({"add", "x", "--tag", "Home", "--tag", "Nope"}) << 2
                                << "\"Nope\"";
            *row("unknown tag of list")
                << QStringList({"list", "--tag", "Nope"}) << 2 << "\"Nope\"";
            *row("long summary") << QStringList({"add", QString(100000, 'a')}) << 2
                                 << "longer than";
            *row("control characters")
                << QStringList({"add", QString("a\x01z")}) << 2 << "control characters";
            *row("blank summary") << QStringList({"add", "   "}) << 2 << "empty";
            *row("unknown option") << QStringList({"add", "x", "--bogus"}) << 2 << "bogus";
            *row("unparsable due") << QStringList({"add", "x", "--due", "2030-02-30 10:00"}) << 2
                                   << "2030-02-30 10:00";
            *row("unknown --in") << QStringList({"add", "x", "--in", "soon"}) << 2 << "soon";
            // Only dues that an export, an import and a sync give back unchanged.
            *row("due in 3001") << QStringList({"add", "x", "--due", "3001-06-01 10:00"}) << 2
                                << "from 1 Jan 1900 to 31 Dec 2999";
            *row("due in year 1") << QStringList({"add", "x", "--due", "0001-01-01 10:00"}) << 2
                                  << "from 1 Jan 1900 to 31 Dec 2999";
            *row("due on the zero day") << QStringList({"add", "x", "--due", "1899-12-30 00:00"})
                                        << 2 << "from 1 Jan 1900 to 31 Dec 2999";
            *row("edit, due in 3001")
                << QStringList({"edit", "ID", "--due", "3001-06-01 10:00"}) << 2
                << "from 1 Jan 1900 to 31 Dec 2999";
            *row("due read two ways")
                << QStringList({"add", "x", "--due", "5/6"}) << 2 << "\"5.6.\" or \"6.5.\"";
            *row("unknown command") << QStringList({"remove", "x"}) << 2 << "remove";
            *row("done, unknown id")
                << QStringList({"done", "NoSuchTaskAAAAAA"}) << 1 << "NoSuchTaskAAAAAA";
            *row("undone, unknown id")
                << QStringList({"undone", "NoSuchTaskAAAAAA"}) << 1 << "NoSuchTaskAAAAAA";
            // show, edit and delete; ID stands for the id of a stored task.
            *row("show, unknown id")
                << QStringList({"show", "NoSuchTaskAAAAAA"}) << 1 << "NoSuchTaskAAAAAA";
            *row("edit, unknown id") << QStringList({"edit", "NoSuchTaskAAAAAA", "--summary", "y"})
                                     << 1 << "NoSuchTaskAAAAAA";
            *row("delete, unknown id")
                << QStringList({"delete", "NoSuchTaskAAAAAA"}) << 1 << "NoSuchTaskAAAAAA";
            *row("show without id") << QStringList({"show"}) << 2 << "one task id";
            *row("delete, two ids") << QStringList({"delete", "ID", "ID"}) << 2 << "one task id";
            *row("edit without a change") << QStringList({"edit", "ID"}) << 2 << "at least one";
            *row("edit, due read two ways")
                << QStringList({"edit", "ID", "--due", "5/6"}) << 2 << "\"5.6.\" or \"6.5.\"";
            *row("edit, unparsable due") << QStringList({"edit", "ID", "--due", "2030-02-30 10:00"})
                                         << 2 << "2030-02-30 10:00";
            *row("edit, --in and --unplanned")
                << QStringList({"edit", "ID", "--in", "2h", "--unplanned"}) << 2
                << "do not go together";
            *row("edit, blank summary")
                << QStringList({"edit", "ID", "--summary", " "}) << 2 << "empty";
            *row("edit, control characters in the note")
                << QStringList({"edit", "ID", "--note", QString("a\x01z")}) << 2
                << "control characters";
            *row("edit, unknown tag")
                << QStringList({"edit", "ID", "--tag", "Home", "--tag", "Nope"}) << 2 << "\"Nope\"";
            *row("edit, unknown tag to remove")
                << QStringList({"edit", "ID", "--untag", "Nope"}) << 2 << "\"Nope\"";
            *row("edit, a tag added and removed")
                << QStringList({"edit", "ID", "--tag", "Home", "--untag", "Home"}) << 2
                << "same tag";
            *row("--summary with add")
                << QStringList({"add", "x", "--summary", "y"}) << 2 << "--summary";
            *row("--search with edit")
                << QStringList({"edit", "ID", "--search", "y"}) << 2 << "--search";
            *row("--json with edit") << QStringList({"edit", "ID", "--json"}) << 2 << "--json";
            // The history.
            *row("restore without entry") << QStringList({"restore"}) << 2 << "one history entry";
            *row("restore, not a number")
                << QStringList({"restore", "x"}) << 2 << "one history entry";
            *row("restore, zero") << QStringList({"restore", "0"}) << 2 << "one history entry";
            *row("restore, beyond any number")
                << QStringList({"restore", "99999999999999999999"}) << 2 << "one history entry";
            *row("restore, two entries")
                << QStringList({"restore", "1", "1"}) << 2 << "one history entry";
            *row("restore, unknown entry")
                << QStringList({"restore", "999"}) << 1 << "no history entry 999";
            *row("--json with restore") << QStringList({"restore", "1", "--json"}) << 2 << "--json";
            *row("history, two ids") << QStringList({"history", "ID", "ID"}) << 2 << "at most one";
            *row("history, control characters")
                << QStringList({"history", QString("a\x01z")}) << 2 << "at most one";
            *row("history, unknown id")
                << QStringList({"history", "NoSuchTaskAAAAAA"}) << 1 << "NoSuchTaskAAAAAA";
            *row("--undo-last with list") << QStringList({"list", "--undo-last"}) << 2
                                          << "--undo-last";
            *row("--undo-last and --accept-server-deletes")
                << QStringList({"sync", "--undo-last", "--accept-server-deletes"}) << 2
                << "does not go with";
        }
    }

    void badInputIsRefusedAndStoresNothing() {
        QFETCH(bool, withKelo);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        prepare(withKelo);
        const TRun kept = run({"add", "kept", "--tag", "Home"});
        QCOMPARE(kept.code, 0);
        // The pattern covers the whole argument, so only a bare "ID" is replaced, and other texts
        // that contain these letters stay as they are.
        args.replaceInStrings(QRegularExpression("^ID$"), kept.out.trimmed());
        // Taken after the task has been added. The rows that aim at this task therefore have
        // something to damage, and a change made before the refusal would show.
        const QStringList before = allRows();
        const TRun refused = run(args);
        QCOMPARE(refused.code, code);
        QVERIFY2(refused.err.contains(message), qPrintable(refused.err));
        // A refused command leaves standard output empty, so a script that reads an id from it
        // gets nothing.
        QCOMPARE(refused.out, QString());
        QCOMPARE(allRows(), before);
    }

    // kelo export over an earlier export on a full disk: exit code 1, the system's reason,
    // the earlier file byte for byte and nothing beside it; with room again it goes through.
    void exportOnAFullDisk_data() {
        // The fault column says how the disk runs full. "seam N" and "fsync" use the test hook,
        // and "tmpfs" really fills a small file system. Only the last is also tried with a running
        // kelo.
        QTest::addColumn<bool>("withKelo");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        // The system's own text for the error number is used, so the expectation agrees with the
        // message in any language.
        const QString noSpace = qt_error_string(ENOSPC);
        QTest::newRow("no byte free") << false << "seam 0" << noSpace;
        QTest::newRow("room for part of the file") << false << "seam 100" << noSpace;
        QTest::newRow("the flush fails") << false << "fsync" << qt_error_string(EIO);
        QTest::newRow("real full disk") << false << "tmpfs" << noSpace;
        QTest::newRow("real full disk, kelo running") << true << "tmpfs" << noSpace;
    }

    void exportOnAFullDisk() {
        QFETCH(bool, withKelo);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        std::unique_ptr<KeloFullDisk::TSmallDisk> disk;
        QString folder = qEnvironmentVariable("TMPDIR") + "/exports";
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        if (fault == "tmpfs") {
            // Before kelo starts, so that it sees the small disk too.
            disk = std::make_unique<KeloFullDisk::TSmallDisk>();
            // The small file system may not be available to the test, and the row is then skipped
            // with the reason instead of failing.
            if (!disk->IsMounted())
                QSKIP(qPrintable(disk->WhyNot()));
            folder = disk->Path();
        }
        prepare(withKelo);
        const QString file = folder + "/tasks.ics";
        QCOMPARE(run({"add", "Pay the rent"}).code, 0);
        // This first export has to succeed, as its bytes are what the failing one must preserve.
        // The task added after it makes the next export differ, so a file that was replaced after
        // all would be noticed.
        QCOMPARE(run({"export", file}).code, 0);
        const QByteArray before = KeloTestEnv::readBytes(file);
        QCOMPARE(run({"add", "Call the bank", "--tag", "Home"}).code, 0);
        const QStringList rowsBefore = allRows();
        // Hidden files are included, so that a temporary file left beside the export shows up
        // whatever its name.
        const QStringList beside = QDir(folder).entryList(QDir::Files | QDir::Hidden);

        TRun refused;
        if (fault == "tmpfs") {
            QVERIFY2(disk->FillLeaving(0), qPrintable(disk->WhyNot()));
            refused = run({"export", file});
            // Removing the filler does two things: it is gone before the folder is compared with
            // the earlier listing, and there is room again for the export that has to succeed at
            // the end.
            QVERIFY(QFile::remove(folder + "/zz-filler"));
        } else {
            // The number follows the five characters of "seam ", so "seam 100" gives 100. For
            // "fsync" it is -1 and the second argument is true. The object lives only in this
            // block, around the one run that has to fail.
            const KeloFullDisk::TSeam seam(fault == "fsync" ? -1 : fault.mid(5).toLongLong(),
                                           fault == "fsync");
            refused = run({"export", file});
        }
        QCOMPARE(refused.code, 1);
        QCOMPARE(refused.out, QString());
        QVERIFY2(refused.err.contains(file) && refused.err.contains(reason),
                 qPrintable(refused.err));
        QCOMPARE(KeloTestEnv::readBytes(file), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), beside);
        QCOMPARE(allRows(), rowsBefore);

        const TRun exported = run({"export", file});
        QVERIFY2(exported.code == 0, qPrintable(exported.err));
        QVERIFY(KeloTestEnv::readBytes(file).contains("SUMMARY:Call the bank"));
        // A successful export replaces the file under its name and leaves nothing beside it
        // either.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), beside);
    }

    // Bytes that are no UTF-8 cannot come through QProcess's text arguments: a shell
    // passes them.
    void invalidUtf8IsRefused() {
        prepare(false);
        const QStringList before = allRows();
        // printf turns the octal codes into the bytes 0xFF and 0xFE, which never occur in UTF-8.
        // The shell gets kelo's path as $0, and exec replaces the shell with it, so the exit code
        // and the error text are kelo's own. The quotes keep the text one argument.
        const TRun refused =
            runProgram(QStringLiteral("/bin/sh"),
                       {"-c", "exec \"$0\" add \"$(printf 'milk \\377\\376')\"", keloPath()});
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains("UTF-8"), qPrintable(refused.err));
        QCOMPARE(allRows(), before);
    }

    void helpAndVersion() {
        prepare(false);
        const TRun help = run({"--help"});
        QCOMPARE(help.code, 0);
        // A list to extend when a command or option is added. It only checks that the words appear
        // in the help, not what is said about them.
        for (const char *word : {"add", "list", "show", "edit", "delete", "done", "undone", "--in",
                                 "--due", "--tag", "--json", "--search", "--summary", "--note",
                                 "--unplanned", "--untag", "--every", "--no-repeat", "repeat"})
            QVERIFY2(help.out.contains(QLatin1String(word)), word);
        const TRun version = run({"--version"});
        QCOMPARE(version.code, 0);
        QVERIFY(version.out.startsWith(QStringLiteral("Kelo ")));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included after the class, as the next line does.
KELO_CORE_TEST_MAIN(TestTasksCli)
#include "tst_tasks_cli.moc"
