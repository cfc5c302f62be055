#include "kelo_test_core.h"
#include "nuv_datetime.h"
#include "tasks_repeat.h"
#include "tasks_store_fixture.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers what a test sets, and remembers what it was asked.
class TFixedRecurrence : public ItasksRecurrence {
public:
    bool Found = true;
    QDateTime NextDue;
    QString NextRule;
    TtasksRepeat Asked;

    TtasksNextOccurrence Next(const TtasksRepeat &aRepeat, const QDateTime &,
                              const QDateTime &) override {
        Asked = aRepeat;
        TtasksNextOccurrence next;
        next.Found = Found;
        next.Due = NextDue;
        next.Repeat = aRepeat;
        next.Repeat.Rule = NextRule;
        return next;
    }
};

// Builds the time from local date and time; months count from 1.
TDateTime At(int aYear, int aMonth, int aDay, int aHour, int aMinute = 0) {
    return DateTimeFromQDateTime(QDateTime(QDate(aYear, aMonth, aDay), QTime(aHour, aMinute)));
}

} // namespace

// The rules as the editor and the command line offer them and as the list says them, and
// the store's tick of a repeating task, kept beside the task database.
class TestTasksRepeat : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    // Declared after FDir, so it is also destroyed before it: the database lies inside that
    // folder.
    std::unique_ptr<TtasksStoreFixture> FStore;

    TtasksStore &Store() { return FStore->Store(); }
    // Saves a new row under a random id and returns the id. The rule is passed by address even
    // when it is empty; the tick test shows that such a task gets no entry in Repeats().
    QString AddTask(TDateTime aDue, const TtasksRepeat &aRepeat) {
        TtasksTaskRow row;
        row.Id = RandomId();
        row.Summary = QStringLiteral("Water the plants");
        row.DueDate = aDue;
        Store().SaveTask(row, true, {}, &aRepeat);
        return row.Id;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so no tasks carry
    // over from one run to the next.
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FStore = std::make_unique<TtasksStoreFixture>(FDir->filePath(QStringLiteral("tasks.db")));
    }
    void cleanup() {
        // The store goes first, because its files are in the folder that the next line deletes.
        FStore.reset();
        FDir.reset();
    }

    void words_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("rule"); // empty: refused
        QTest::newRow("day") << "day"
                             << "FREQ=DAILY";
        QTest::newRow("weekday") << "weekday"
                                 << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
        QTest::newRow("week") << "week"
                              << "FREQ=WEEKLY";
        QTest::newRow("month") << "Month"
                               << "FREQ=MONTHLY";
        QTest::newRow("year") << "year"
                              << "FREQ=YEARLY";
        QTest::newRow("2 weeks") << "2 weeks"
                                 << "FREQ=WEEKLY;INTERVAL=2";
        // Blanks around and between the words do not matter.
        QTest::newRow("3 days") << " 3  days "
                                << "FREQ=DAILY;INTERVAL=3";
        QTest::newRow("6 months") << "6 months"
                                  << "FREQ=MONTHLY;INTERVAL=6";
        // An interval of 1 is left out, so this gives the same rule as "week".
        QTest::newRow("1 week") << "1 week"
                                << "FREQ=WEEKLY";
        QTest::newRow("0 days") << "0 days"
                                << "";
        // A number is accepted before days, weeks and months but not before years, although "year"
        // alone is.
        QTest::newRow("2 years") << "2 years"
                                 << "";
        QTest::newRow("fortnight") << "fortnight"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void words() {
        QFETCH(QString, words);
        QFETCH(QString, rule);
        QString error;
        QCOMPARE(TasksRepeat::RuleOfWords(words, &error), rule);
        // Exactly one of the two is filled: a rule without an error, or an error without a rule.
        QCOMPARE(error.isEmpty(), !rule.isEmpty());
        if (!rule.isEmpty())
            return;
        // A refusal has to show the user an accepted form, with its quotation marks.
        QVERIFY2(error.contains(QLatin1String("\"2 weeks\"")), qPrintable(error));
    }

    // What the editor shows of a rule, and the rule it writes back for that shape.
    void shapes_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("written"); // RuleOf(ShapeOf(rule)); empty for custom
        using K = TasksRepeat::TKind;
        // The empty rule has a kind of its own; it writes back as empty just as the custom rows
        // do, so the kind is what tells them apart.
        QTest::newRow("none") << "" << int(K::None) << "";
        QTest::newRow("daily") << "FREQ=DAILY" << int(K::Daily) << "FREQ=DAILY";
        QTest::newRow("weekdays") << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR" << int(K::Weekdays)
                                  << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
        QTest::newRow("every 2 weeks, 5 times")
            << "FREQ=WEEKLY;INTERVAL=2;COUNT=5" << int(K::EveryWeeks)
            << "FREQ=WEEKLY;INTERVAL=2;COUNT=5";
        // The end survives the round trip, but its UTC mark Z does not: writing back is not always
        // byte for byte.
        QTest::newRow("monthly until") << "FREQ=MONTHLY;UNTIL=20271231T235959Z" << int(K::Monthly)
                                       << "FREQ=MONTHLY;UNTIL=20271231T235959";
        QTest::newRow("interval 1 is plain")
            << "FREQ=DAILY;INTERVAL=1" << int(K::Daily) << "FREQ=DAILY";
        QTest::newRow("BYMONTHDAY") << "FREQ=MONTHLY;BYMONTHDAY=31" << int(K::Custom) << "";
        // Weekly with BYDAY has a shape for the full set Monday to Friday; two chosen days fall to
        // Custom.
        QTest::newRow("BYDAY weekly") << "FREQ=WEEKLY;BYDAY=MO,TH" << int(K::Custom) << "";
        QTest::newRow("every 2 years") << "FREQ=YEARLY;INTERVAL=2" << int(K::Custom) << "";
        QTest::newRow("hourly") << "FREQ=HOURLY" << int(K::Custom) << "";
        // Either limit alone fits a shape, as the COUNT=5 and UNTIL rows show; both together do
        // not.
        QTest::newRow("count and until")
            << "FREQ=DAILY;COUNT=2;UNTIL=20270101" << int(K::Custom) << "";
    }
    void shapes() {
        QFETCH(QString, rule);
        QFETCH(int, kind);
        QFETCH(QString, written);
        const TasksRepeat::TShape shape = TasksRepeat::ShapeOf(rule);
        // Compared as int because the table column holds the kind as int.
        QCOMPARE(int(shape.Kind), kind);
        QCOMPARE(TasksRepeat::RuleOf(shape), written);
    }

    void describe_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("words");
        // Monday 4 January 2027.
        QTest::newRow("weekly") << "FREQ=WEEKLY"
                                << "every week on Monday";
        QTest::newRow("weekly BYDAY") << "FREQ=WEEKLY;BYDAY=MO,WE,FR"
                                      << "every week on Monday, Wednesday and Friday";
        QTest::newRow("weekdays") << "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"
                                  << "every weekday";
        QTest::newRow("2 days, count") << "FREQ=DAILY;INTERVAL=2;COUNT=5"
                                       << "every 2 days, 5 times";
        QTest::newRow("month day") << "FREQ=MONTHLY;BYMONTHDAY=31"
                                   << "every month on day 31";
        QTest::newRow("monthly") << "FREQ=MONTHLY"
                                 << "every month on day 4";
        QTest::newRow("yearly until") << "FREQ=YEARLY;UNTIL=20301231T235959Z"
                                      << "every year on 4 January, until 31 Dec 2030";
    }
    // The start date supplies what the rule leaves open: plain FREQ=MONTHLY becomes "on day 4"
    // from 4 January, while BYMONTHDAY=31 overrides it and gives "on day 31".
    void describe() {
        QFETCH(QString, rule);
        QFETCH(QString, words);
        QCOMPARE(TasksRepeat::Describe(rule, QDateTime(QDate(2027, 1, 4), QTime(17, 0))), words);
    }

    // A tick of a repeating task moves the same task to the next occurrence and leaves it
    // open; the step's snapshots carry the rule, so an undo puts due and rule back. Without
    // a further occurrence the tick finishes it; a task without rule is finished as always.
    void tick_movesOrFinishes_undoPutsBack() {
        TFixedRecurrence recurrence;
        Store().SetRecurrence(&recurrence);
        const TtasksRepeat weekly{QStringLiteral("FREQ=WEEKLY;COUNT=3"),
                                  QStringLiteral("Europe/Berlin")};
        const QString id = AddTask(At(2027, 1, 4, 17), weekly);
        const QString plain = AddTask(At(2027, 1, 4, 17), {});
        // In the task database itself: no file of its own.
        QVERIFY(!QFileInfo::exists(FDir->filePath(QStringLiteral("repeats.db"))));
        QCOMPARE(Store().Repeat(id), weekly);
        QCOMPARE(Store().Repeats().size(), 1);

        QStringList changes;
        TtasksSnapshot before;
        connect(&Store(), &TtasksStore::tasksChanged, this,
                [&](const QString &aWhat, const TtasksSnapshot &aBefore, const TtasksSnapshot &) {
                    changes << aWhat;
                    before = aBefore;
                });
        recurrence.NextDue = QDateTime(QDate(2027, 1, 11), QTime(17, 0));
        recurrence.NextRule = QStringLiteral("FREQ=WEEKLY;COUNT=2");
        QCOMPARE(Store().SetFinished(id, At(2027, 1, 4, 18)), false);
        QCOMPARE(recurrence.Asked, weekly);
        bool unplanned = true;
        QCOMPARE(Store().FetchTask(id, &unplanned).DueDate, At(2027, 1, 11, 17));
        QCOMPARE(Store().Repeat(id).Rule, QStringLiteral("FREQ=WEEKLY;COUNT=2"));
        QCOMPARE(Store().Repeat(id).Zone, QStringLiteral("Europe/Berlin"));
        const auto listed = Store().TaskList();
        const auto row = std::find_if(listed.begin(), listed.end(),
                                      [&](const TtasksTaskRow &aRow) { return aRow.Id == id; });
        QVERIFY(row != listed.end());
        QVERIFY(!row->Finished);
        QCOMPARE(row->Repeat, QStringLiteral("FREQ=WEEKLY;COUNT=2"));

        QCOMPARE(changes, QStringList{QStringLiteral("finish")});
        Store().Restore(before);
        QCOMPARE(Store().FetchTask(id).DueDate, At(2027, 1, 4, 17));
        QCOMPARE(Store().Repeat(id), weekly);

        recurrence.Found = false;
        QCOMPARE(Store().SetFinished(id, At(2027, 1, 4, 18)), true);
        QCOMPARE(Store().FetchTask(id).DueDate, At(2027, 1, 4, 17));
        QCOMPARE(Store().SetFinished(plain, At(2027, 1, 4, 18)), true);
        for (const TtasksTaskRow &task : Store().TaskList())
            QVERIFY(task.Finished);

        // A repeating task cannot be ticked where no rule can be followed.
        Store().SetFinished(id, 0);
        Store().SetRecurrence(nullptr);
        QVERIFY_THROWS_EXCEPTION(ERepeatError, Store().SetFinished(id, At(2027, 1, 4, 18)));
        QCOMPARE(Store().FetchTask(id).DueDate, At(2027, 1, 4, 17));

        // The rule goes with its task.
        Store().DeleteTaskAndLinks(id);
        QVERIFY(Store().Repeats().isEmpty());
    }

    // Saving without a rule leaves the task's rule as it is; with one it replaces it, and an
    // empty one removes it.
    void save_keepsOrReplacesTheRule() {
        const QString id = AddTask(At(2027, 1, 4, 17), {QStringLiteral("FREQ=DAILY"), {}});
        TtasksTaskRow row = Store().FetchTask(id);
        row.Summary = QStringLiteral("Renamed");
        // No rule pointer is passed here, which is different from passing the address of an empty
        // rule as done below.
        Store().SaveTask(row, false, {});
        QCOMPARE(Store().Repeat(id).Rule, QStringLiteral("FREQ=DAILY"));
        const TtasksRepeat none;
        Store().SaveTask(row, false, {}, &none);
        QVERIFY(Store().Repeat(id).IsEmpty());
        QCOMPARE(Store().FetchTask(id).Repeat, QString());
    }

    // Another client's lines and the series' start stay through a rule chosen here, and the
    // start moves with the due however the due is moved; no rule takes both away.
    void chosenRuleAndMovedDue_keepLinesAndMoveTheStart() {
        const TtasksRepeat peer{QStringLiteral("FREQ=WEEKLY;BYDAY=MO,TH"), QStringLiteral("UTC"),
                                QStringLiteral("RRULE:FREQ=MONTHLY;BYMONTHDAY=6\r\n"
                                               "EXDATE:20270111T170000Z,\r\n 20270118T170000Z\r\n"
                                               "EXRULE:FREQ=YEARLY\r\nRDATE:20270110T170000Z\r\n"),
                                QStringLiteral("2027-01-04 09:00:00")};
        const QString id = AddTask(At(2027, 1, 4, 17), peer);
        QCOMPARE(Store().Repeat(id), peer);

        TtasksTaskRow row = Store().FetchTask(id);
        row.DueDate = At(2027, 1, 5, 17); // a day later
        const TtasksRepeat weekly{QStringLiteral("FREQ=WEEKLY"), QStringLiteral("UTC")};
        Store().SaveTask(row, false, {}, &weekly);
        TtasksRepeat stored = Store().Repeat(id);
        QCOMPARE(stored.Rule, weekly.Rule);
        // The dates stay as written; the rules that would steer or stop the chosen one go.
        QCOMPARE(stored.Extra, QStringLiteral("EXDATE:20270111T170000Z,\r\n 20270118T170000Z\r\n"
                                              "RDATE:20270110T170000Z\r\n"));
        QCOMPARE(stored.Start, QStringLiteral("2027-01-05 09:00:00"));

        row.DueDate = At(2027, 1, 5, 19);
        Store().EditTask(row, {}, {});
        QCOMPARE(Store().Repeat(id).Start, QStringLiteral("2027-01-05 11:00:00"));
        Store().MoveDueDates({id}, At(2027, 1, 6, 19));
        QCOMPARE(Store().Repeat(id).Start, QStringLiteral("2027-01-06 11:00:00"));
        // Unplanned, the start stays where it was.
        Store().MoveDueDates({id}, 0);
        QCOMPARE(Store().Repeat(id).Start, QStringLiteral("2027-01-06 11:00:00"));

        const TtasksRepeat none;
        Store().SaveTask(row, false, {}, &none);
        QCOMPARE(Store().Repeat(id), TtasksRepeat());
    }

    // The repeats.db of an earlier release beside the task database: its rules move into
    // the task database once, in one transaction, and the file is renamed only after that.
    // A run that ended between the two finishes the rename without copying again (a rule
    // deleted meanwhile stays deleted); an unreadable file is left as it is and the task
    // database opens without it.
    void formerRepeatsFile_movedInOnce_data() {
        QTest::addColumn<QString>("columns"); // of the former table; empty: no table
        QTest::addColumn<bool>("copiedBefore"); // the copy committed, the rename not done
        QTest::addColumn<bool>("readable");
        QTest::newRow("first release, two columns") << "taskid, rule, zone" << false << true;
        QTest::newRow("last release, four") << "taskid, rule, zone, extra, start" << false << true;
        QTest::newRow("no table in it") << "" << false << true;
        QTest::newRow("copied, not renamed") << "taskid, rule, zone, extra, start" << true << true;
        QTest::newRow("not a database") << "" << false << false;
    }
    void formerRepeatsFile_movedInOnce() {
        QFETCH(QString, columns);
        QFETCH(bool, copiedBefore);
        QFETCH(bool, readable);
        const QString task = QStringLiteral("TaskAAAAAAAAAAAA");
        const QString former = FDir->filePath(QStringLiteral("repeats.db"));
        Store().Repeats(); // the task database and its tables
        FStore.reset();
        if (copiedBefore) {
            // The rule reached the task database and was deleted since.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("tasks"));
            db.setDatabaseName(FDir->filePath(QStringLiteral("tasks.db")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral(
                "insert into kelo_meta values ('moved repeats.db', '2027-01-01T00:00:00Z')")));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("tasks"));
        }
        if (readable) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("former"));
            db.setDatabaseName(former);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            if (!columns.isEmpty()) {
                QVERIFY(query.exec(
                    QStringLiteral("CREATE TABLE rules(%1)").arg(columns).replace("rule,", "rule TEXT NOT NULL,")));
                QVERIFY(query.exec(QStringLiteral("insert into rules (taskid, rule, zone) values "
                                                  "('%1', 'FREQ=DAILY', 'Europe/Berlin')")
                                       .arg(task)));
            }
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("former"));
        } else {
            QFile file(former);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a database, but Kelo's own file");
        }
        FStore = std::make_unique<TtasksStoreFixture>(FDir->filePath(QStringLiteral("tasks.db")));
        if (!readable) {
            QVERIFY(Store().Repeats().isEmpty());
            QVERIFY(QFileInfo::exists(former));
            QVERIFY(!QFileInfo::exists(former + QStringLiteral(".moved")));
            return;
        }
        const TtasksRepeat expected =
            columns.isEmpty() || copiedBefore
                ? TtasksRepeat()
                : TtasksRepeat{QStringLiteral("FREQ=DAILY"), QStringLiteral("Europe/Berlin")};
        QCOMPARE(Store().Repeat(task), expected);
        QVERIFY(!QFileInfo::exists(former));
        QVERIFY(QFileInfo::exists(former + QStringLiteral(".moved")));
        // Once moved, never again: a rule deleted since does not come back from the file.
        Store().DeleteTaskAndLinks(task);
        FStore.reset();
        QVERIFY(QFile::copy(former + QStringLiteral(".moved"), former));
        FStore = std::make_unique<TtasksStoreFixture>(FDir->filePath(QStringLiteral("tasks.db")));
        QCOMPARE(Store().Repeat(task), TtasksRepeat());
        QVERIFY(!QFileInfo::exists(former));
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not in a header.
KELO_CORE_TEST_MAIN(TestTasksRepeat)
#include "tst_tasks_repeat.moc"
