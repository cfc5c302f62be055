// The history of changes in the store: one entry for every change of a task, written in the
// change's own transaction, with who made it and the task before and after; versions put
// back; the last sync undone; the history pruned by age and size.
#include "kelo_test_core.h"
#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "tasks_db.h"
#include "tasks_history.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <thread>

namespace {

const QString Home = QStringLiteral("HomeHomeHomeHome");
const QString Work = QStringLiteral("WorkWorkWorkWork");
const QString Milk = QStringLiteral("MilkMilkMilkMilk");

// Answers every rule's next date a week on.
class TWeekLater : public ItasksRecurrence {
public:
    TtasksNextOccurrence Next(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                              const QDateTime &) override {
        return {true, aDue.addDays(7), aRepeat};
    }
};

QJsonObject Object(const QJsonValue &aValue) {
    return aValue.toObject();
}

// The titles of a version's tags, in the order of their names.
QStringList TagTitles(const QJsonValue &aVersion) {
    QStringList titles = TasksHistory::TagTitlesOf(aVersion);
    titles.sort();
    return titles;
}

} // namespace

class TestTasksHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TtasksStoreFixture> FFixture;
    TWeekLater FRecurrence;

    QString Path() const { return FDir->filePath(QStringLiteral("tasks.db")); }
    TtasksStore &Store() { return FFixture->Store(); }
    TtasksDB &Db() { return FFixture->Db(); }

    void Sql(const QString &aStatement) {
        auto query = Db().NewQuery();
        Db().ExecQuery(aStatement, query.get());
    }
    QList<QVariantList> Rows(const QString &aSelect) { return KeloTestEnv::readRows(Path(), aSelect); }
    std::vector<TtasksHistoryEntry> Entries() { return TasksHistory::Entries(Db()); }
    // The entries made since the entry aAfter, oldest first.
    std::vector<TtasksHistoryEntry> Since(qint64 aAfter) {
        std::vector<TtasksHistoryEntry> result;
        for (const TtasksHistoryEntry &entry : Entries())
            if (entry.Entry > aAfter)
                result.insert(result.begin(), entry);
        return result;
    }
    qint64 Last() {
        const auto entries = Entries();
        return entries.empty() ? 0 : entries.front().Entry;
    }
    // The task as the history holds its versions; null when it is not stored.
    QJsonValue VersionNow(const QString &aId) {
        const auto versions = TasksHistory::VersionsOf(Db(), {aId});
        return versions.contains(aId) ? QJsonValue(versions.value(aId).Object) : QJsonValue();
    }
    // Compares versions as a restore promises them: every field, the tags by title, the rule.
    static QJsonObject Comparable(const QJsonValue &aVersion) {
        QJsonObject object = aVersion.toObject();
        object.insert("tags", QJsonArray::fromStringList(TagTitles(aVersion)));
        return object;
    }

    // Milk: a note of two lines, due, tagged Home, repeating weekly with a start and an
    // excluded date.
    void Seed() {
        Store().InsertTag(Home, QStringLiteral("Home"), 255);
        Store().InsertTag(Work, QStringLiteral("Work"), 65280);
        TtasksTaskRow row;
        row.Id = Milk;
        row.Summary = QStringLiteral("Buy milk");
        row.Note = QStringLiteral("2 litres\r\nthe cheap one");
        row.DueDate = DateTimeFromDbText(QStringLiteral("2026-03-12 09:00:00"));
        const TtasksRepeat weekly{QStringLiteral("FREQ=WEEKLY"), QStringLiteral("Europe/Berlin"),
                                  QStringLiteral("EXDATE:20260319T090000\r\n"),
                                  QStringLiteral("2026-03-05 09:00:00")};
        Store().SaveTask(row, true, {Home}, &weekly);
    }

    // One change of Milk by name.
    void Apply(const QString &aChange) {
        TtasksTaskRow row = Store().FetchTask(Milk);
        if (aChange == "edit summary") {
            row.Summary = QStringLiteral("Buy oat milk");
            Store().EditTask(row, {}, {});
        } else if (aChange == "edit note") {
            row.Note = QStringLiteral("one litre");
            Store().SaveTask(row, false, {Home});
        } else if (aChange == "move the due") {
            Store().MoveDueDates({Milk}, 0);
        } else if (aChange == "tick") {
            Store().SetRecurrence(&FRecurrence);
            Store().SetFinished(Milk, NuvClock::Now());
        } else if (aChange == "tick a task without rule") {
            const TtasksRepeat none;
            Store().EditTask(row, {}, {}, &none);
            Store().SetFinished(Milk, NuvClock::Now());
        } else if (aChange == "tag added") {
            Store().EditTask(row, {Work}, {});
        } else if (aChange == "tag removed") {
            Store().EditTask(row, {}, {Home});
        } else if (aChange == "tag deleted in the settings") {
            Store().DeleteTag(Home);
        } else if (aChange == "rule changed") {
            const TtasksRepeat daily{QStringLiteral("FREQ=DAILY"), QString()};
            Store().EditTask(row, {}, {}, &daily);
        } else if (aChange == "rule removed") {
            const TtasksRepeat none;
            Store().EditTask(row, {}, {}, &none);
        } else if (aChange == "tags and rule") {
            const TtasksRepeat daily{QStringLiteral("FREQ=DAILY"), QString()};
            Store().EditTask(row, {Work}, {}, &daily);
        } else if (aChange == "delete") {
            Store().DeleteTask(Milk);
        } else if (aChange == "delete with links") {
            Store().DeleteTaskAndLinks(Milk);
        } else if (aChange == "full update") {
            TtasksStore::TtasksFullTaskRow full;
            QVERIFY(Store().FetchFullTask(Milk, full));
            full.Finished = QStringLiteral("2026-03-10 12:00:00");
            Store().UpdateFullTask(full, nullptr);
        } else if (aChange == "undo of a save") {
            const TtasksSnapshot before = Store().Snapshot({Milk});
            row.Summary = QStringLiteral("Buy oat milk");
            const qint64 save = (Store().EditTask(row, {}, {}), Last());
            Store().Restore(before);
            QVERIFY(Last() > save);
            Sql(QStringLiteral("delete from kelo_history where entry=%1").arg(save));
        } else {
            QFAIL(qPrintable("no change " + aChange));
        }
    }

private slots:
    void init() {
        RestoreDefaultSettings();
        NuvClock::setFixed(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        FDir = std::make_unique<QTemporaryDir>();
        FFixture = std::make_unique<TtasksStoreFixture>(Path());
        Seed();
    }
    void cleanup() {
        FFixture.reset();
        FDir.reset();
        NuvClock::reset();
        RestoreDefaultSettings();
    }

    // Every way the store changes a task leaves one entry, told by what changed, with the
    // whole task before and after, and putting back the version before brings the task back
    // exactly, tags and rule included (a tag deleted since is found again by its title).
    void change_leavesOneEntry_restoreBringsItBack_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("entry");
        // The summary of the version before; "Buy milk" where it is the task as seeded.
        QTest::addColumn<QString>("was");
        QTest::newRow("edit summary") << "edit summary" << "edit" << "Buy milk";
        QTest::newRow("edit note") << "edit note" << "edit" << "Buy milk";
        QTest::newRow("move the due") << "move the due" << "edit" << "Buy milk";
        QTest::newRow("tick of a repeating task") << "tick" << "tick" << "Buy milk";
        QTest::newRow("tick a task without rule") << "tick a task without rule" << "tick" << "";
        QTest::newRow("tag added") << "tag added" << "tag" << "Buy milk";
        QTest::newRow("tag removed") << "tag removed" << "tag" << "Buy milk";
        QTest::newRow("tag deleted in the settings") << "tag deleted in the settings" << "tag"
                                                     << "Buy milk";
        QTest::newRow("rule changed") << "rule changed" << "rule" << "Buy milk";
        QTest::newRow("rule removed") << "rule removed" << "rule" << "Buy milk";
        QTest::newRow("tags and rule at once") << "tags and rule" << "edit" << "Buy milk";
        QTest::newRow("delete") << "delete" << "delete" << "Buy milk";
        QTest::newRow("delete with links (import, sync)") << "delete with links" << "delete"
                                                          << "Buy milk";
        QTest::newRow("finished by a sync") << "full update" << "tick" << "Buy milk";
        QTest::newRow("undo of a save") << "undo of a save" << "edit" << "Buy oat milk";
    }
    void change_leavesOneEntry_restoreBringsItBack() {
        QFETCH(QString, change);
        QFETCH(QString, entry);
        QFETCH(QString, was);
        const QJsonValue original = VersionNow(Milk);
        const qint64 before = Last();
        Apply(change);
        if (QTest::currentTestFailed())
            return;
        std::vector<TtasksHistoryEntry> made = Since(before);
        if (was.isEmpty()) // two steps: the first only makes the case
            made.erase(made.begin());
        QCOMPARE(int(made.size()), 1);
        const TtasksHistoryEntry recorded = made.front();
        QCOMPARE(recorded.Change, entry);
        QCOMPARE(recorded.TaskId, Milk);
        QCOMPARE(recorded.By, TtasksSource::Window);
        QCOMPARE(recorded.Server, QString());
        QCOMPARE(recorded.When,
                 NuvClock::currentDateTime().toUTC().toString("yyyy-MM-dd'T'HH:mm:ss'Z'"));
        const QJsonValue now = VersionNow(Milk);
        QCOMPARE(recorded.After, now);
        QVERIFY(recorded.Before.isObject());
        if (was == "Buy milk")
            QCOMPARE(Comparable(recorded.Before), Comparable(original));
        QCOMPARE(recorded.Summary, (now.isObject() ? now : recorded.Before)
                                       .toObject()
                                       .value("summary")
                                       .toString());

        // Back as it was before: a change of its own, told once, with one entry.
        QSignalSpy told(&Store(), &TtasksStore::tasksChanged);
        const QString summary = recorded.Before.toObject().value("summary").toString();
        QCOMPARE(TasksHistory::RestoreBefore(Store(), recorded.Entry),
                 QStringLiteral("put back \"%1\" as it was before entry %2")
                     .arg(summary)
                     .arg(recorded.Entry));
        QCOMPARE(Comparable(VersionNow(Milk)), Comparable(recorded.Before));
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().at(0).toString(), QStringLiteral("restore"));
        const std::vector<TtasksHistoryEntry> back = Since(recorded.Entry);
        QCOMPARE(int(back.size()), 1);
        QCOMPARE(back.front().Change, QStringLiteral("restore"));
        QCOMPARE(back.front().Before, now);
        // Nothing left to put back: no change, no entry.
        QVERIFY(TasksHistory::RestoreBefore(Store(), recorded.Entry).endsWith("already"));
        QCOMPARE(int(Since(recorded.Entry).size()), 1);
    }

    // The entry of an add: putting back the version before it removes the task again.
    void restoreOfAnAdd_removesTheTask() {
        const auto entries = Entries();
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries.front().Change, QStringLiteral("add"));
        QVERIFY(entries.front().Before.isNull());
        QCOMPARE(TasksHistory::RestoreBefore(Store(), entries.front().Entry),
                 QStringLiteral("removed \"Buy milk\", which was not there before entry 1"));
        QVERIFY(!Store().HasTask(Milk));
        QCOMPARE(Rows("select count(*) from tags_tasks where taskid='MilkMilkMilkMilk'").value(0),
                 QVariantList{0});
        QCOMPARE(Entries().front().Change, QStringLiteral("restore"));
        QVERIFY(Entries().front().After.isNull());
        // And the entry of that restore brings it back.
        QVERIFY(TasksHistory::RestoreBefore(Store(), Entries().front().Entry).startsWith("put back"));
        QCOMPARE(Store().FetchTask(Milk).Summary, QStringLiteral("Buy milk"));
        QCOMPARE(Store().Repeat(Milk).Extra, QStringLiteral("EXDATE:20260319T090000\r\n"));
    }

    // A deleted task comes back with its place among equals given anew when its old one is
    // taken, and a tag gone since comes back once, by its title.
    void deletedTaskAndTag_comeBack() {
        Store().DeleteTask(Milk);
        Store().DeleteTag(Home);
        TtasksTaskRow other;
        other.Id = QStringLiteral("OtherOtherOtherO");
        other.Summary = QStringLiteral("Other");
        Store().SaveTask(other, true, {});
        const qint64 deleted = Entries().at(1).Entry;
        QCOMPARE(Entries().at(1).Change, QStringLiteral("delete"));
        QVERIFY(TasksHistory::RestoreBefore(Store(), deleted).startsWith("put back"));
        QCOMPARE(Store().TagTitlesOf(Milk), QStringList{"Home"});
        QCOMPARE(Rows("select count(*) from tags where title='Home'").value(0), QVariantList{1});
        QCOMPARE(Rows("select count(*) from tasks").value(0), QVariantList{2});
        QCOMPARE(Store().Repeat(Milk).Rule, QStringLiteral("FREQ=WEEKLY"));
    }

    void unknownEntry_raisesAndChangesNothing_data() {
        QTest::addColumn<qint64>("entry");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("past the last") << qint64(1000);
        QTest::newRow("huge") << std::numeric_limits<qint64>::max();
    }
    void unknownEntry_raisesAndChangesNothing() {
        QFETCH(qint64, entry);
        const qint64 last = Last();
        QVERIFY_THROWS_EXCEPTION(EHistoryError, TasksHistory::RestoreBefore(Store(), entry));
        QCOMPARE(Last(), last);
    }

    // A version that another program changed into something the history did not write is
    // listed as it is, but never put back: nothing is written, not even a tag.
    void hostileVersion_isListedButNotPutBack_data() {
        QTest::addColumn<QString>("before");
        const QString tags = QStringLiteral("\"tags\":[{\"id\":\"NewTagNewTagNewT\",\"title\":\"New\","
                                            "\"linked\":null}]");
        const QString fields = QStringLiteral("\"summary\":\"x\",\"note\":null,\"created\":null,"
                                              "\"due\":null,\"finished\":null,");
        QTest::newRow("not JSON") << "{not json";
        QTest::newRow("empty text") << "";
        QTest::newRow("an array") << "[]";
        QTest::newRow("a number") << "5";
        QTest::newRow("an empty object") << "{}";
        QTest::newRow("summary a number")
            << "{\"summary\":5,\"note\":null,\"created\":null,\"due\":null,\"finished\":null," + tags +
                   ",\"repeat\":null}";
        QTest::newRow("tags an object") << "{" + fields + "\"tags\":{},\"repeat\":null}";
        QTest::newRow("a tag a text") << "{" + fields + "\"tags\":[\"Home\"],\"repeat\":null}";
        QTest::newRow("a tag's title a number")
            << "{" + fields + "\"tags\":[{\"id\":\"a\",\"title\":7}],\"repeat\":null}";
        QTest::newRow("rule empty") << "{" + fields + tags +
                                           ",\"repeat\":{\"rule\":\"\",\"zone\":\"\",\"extra\":\"\",\"start\":\"\"}}";
        QTest::newRow("rule a number")
            << "{" + fields + tags + ",\"repeat\":{\"rule\":1,\"zone\":\"\",\"extra\":\"\",\"start\":\"\"}}";
        QTest::newRow("repeat a text") << "{" + fields + tags + ",\"repeat\":\"FREQ=DAILY\"}";
        QTest::newRow("nested beyond any depth")
            << QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    }
    void hostileVersion_isListedButNotPutBack() {
        QFETCH(QString, before);
        Store().DeleteTask(Milk);
        auto query = Db().NewQuery();
        query->ParamByName("before").SetAsString(before);
        Db().ExecQuery("update kelo_history set before=:before where change='delete'", query.get());
        const std::vector<TtasksHistoryEntry> entries = Entries();
        QCOMPARE(int(entries.size()), 2);
        QCOMPARE(entries.front().Change, QStringLiteral("delete"));
        const QJsonObject json = TasksHistory::ToJson(entries.front());
        QCOMPARE(json.value("entry").toInteger(), entries.front().Entry);
        QVERIFY_THROWS_EXCEPTION(EHistoryError,
                                 TasksHistory::RestoreBefore(Store(), entries.front().Entry));
        QVERIFY(!Store().HasTask(Milk));
        QCOMPARE(Rows("select count(*) from tags").value(0), QVariantList{2});
        QCOMPARE(int(Entries().size()), 2);
    }

    // A change that stores nothing new leaves no entry.
    void sameValuesAgain_noEntry() {
        const qint64 last = Last();
        TtasksTaskRow row = Store().FetchTask(Milk);
        Store().EditTask(row, {Home}, {});
        Store().SaveTask(row, false, {Home});
        Store().MoveDueDates({Milk}, row.DueDate);
        Store().SetFinished(QStringLiteral("NoSuchTaskAAAAAA"), NuvClock::Now());
        QCOMPARE(Last(), last);
    }

    // The change and its entry commit together: when either cannot be written, neither is.
    void changeAndEntry_oneTransaction_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("the entry fails")
            << "create trigger t before insert on kelo_history begin select raise(abort, "
               "'no room'); end";
        QTest::newRow("the change fails")
            << "create trigger t before update on tasks begin select raise(abort, 'no room'); "
               "end";
    }
    void changeAndEntry_oneTransaction() {
        QFETCH(QString, trigger);
        Sql(trigger);
        const qint64 last = Last();
        TtasksTaskRow row = Store().FetchTask(Milk);
        row.Summary = QStringLiteral("Buy oat milk");
        QVERIFY_THROWS_EXCEPTION(ESQLiteError, Store().EditTask(row, {Work}, {}));
        QVERIFY(!Db().InTransaction());
        QCOMPARE(Store().FetchTask(Milk).Summary, QStringLiteral("Buy milk"));
        QCOMPARE(Store().TagTitlesOf(Milk), QStringList{"Home"});
        QCOMPARE(Last(), last);
        // Nothing is left half open: the next change goes through whole.
        Sql("drop trigger t");
        Store().EditTask(row, {Work}, {});
        QCOMPARE(int(Since(last).size()), 1);
        QCOMPARE(Since(last).front().Change, QStringLiteral("edit"));
    }

    // The writer is the store's own unless a scope names another for a while; scopes nest.
    void sourceScope_namesTheWriter() {
        Store().SetSource(TtasksSource::Of(TtasksSource::Shell));
        TtasksTaskRow row = Store().FetchTask(Milk);
        row.Summary = QStringLiteral("one");
        Store().EditTask(row, {}, {});
        {
            const TtasksSourceScope sync(Store(), {TtasksSource::Sync,
                                                   QStringLiteral("https://dav.example.org/t/"),
                                                   QStringLiteral("pass1")});
            row.Summary = QStringLiteral("two");
            Store().EditTask(row, {}, {});
            {
                const TtasksSourceScope same(Store(), TtasksSource());
                const TtasksSourceScope import(Store(), TtasksSource::Of(TtasksSource::Import));
                row.Summary = QStringLiteral("three");
                Store().EditTask(row, {}, {});
            }
            row.Summary = QStringLiteral("four");
            Store().EditTask(row, {}, {});
        }
        row.Summary = QStringLiteral("five");
        Store().EditTask(row, {}, {});
        QStringList by;
        for (const TtasksHistoryEntry &entry : Since(1))
            by << QStringList{entry.Summary, entry.By, entry.Server, entry.Pass}.join('|');
        QCOMPARE(by, QStringList({"one|shell||", "two|sync|https://dav.example.org/t/|pass1",
                                  "three|import||", "four|sync|https://dav.example.org/t/|pass1",
                                  "five|shell||"}));
        const QJsonObject json = TasksHistory::ToJson(Since(1).at(1));
        QCOMPARE(json.value("by").toString(), QStringLiteral("sync"));
        QCOMPARE(json.value("server").toString(), QStringLiteral("https://dav.example.org/t/"));
        QVERIFY(TasksHistory::ToJson(Since(1).at(0)).value("server").isNull());
        QCOMPARE(QStringList(json.keys()),
                 QStringList({"after", "before", "by", "change", "entry", "server", "task", "when"}));
    }

    // history_days=0 keeps no history: nothing is recorded.
    void noDays_recordsNothing() {
        history_days = 0;
        const qint64 last = Last();
        Store().DeleteTask(Milk);
        QCOMPARE(Last(), last);
        QVERIFY(!Store().HasTask(Milk));
    }

    // A sync pass that changed two tasks (one twice), deleted one and added one: undoing it
    // puts the changed and the deleted back as they were before the pass, leaves the added
    // one, says so, and is not done twice. Its changes name who undid it and the pass.
    void undoLastSync() {
        QCOMPARE(TasksHistory::UndoLastSync(Store()), QStringLiteral("no sync has changed tasks here"));
        for (const QString &id : {QStringLiteral("AAAAAAAAAAAAAAAA"), QStringLiteral("BBBBBBBBBBBBBBBB")}) {
            TtasksTaskRow row;
            row.Id = id;
            row.Summary = id.left(1);
            Store().SaveTask(row, true, {Work});
        }
        const auto before = [&](const QString &aId) { return Comparable(VersionNow(aId)); };
        const QJsonObject milk = before(Milk), a = before("AAAAAAAAAAAAAAAA"),
                          b = before("BBBBBBBBBBBBBBBB");
        {
            const TtasksSourceScope sync(Store(), {TtasksSource::Sync,
                                                   QStringLiteral("https://dav.example.org/t/"),
                                                   QStringLiteral("P1")});
            TtasksStore::TtasksFullTaskRow full;
            QVERIFY(Store().FetchFullTask("AAAAAAAAAAAAAAAA", full));
            full.Summary = QStringLiteral("A from the server");
            Store().UpdateFullTask(full, nullptr);
            full.Summary = QStringLiteral("A again");
            const QStringList none;
            Store().UpdateFullTask(full, &none);
            QVERIFY(Store().FetchFullTask(Milk, full));
            full.Due.clear();
            full.Repeat = TtasksRepeat();
            Store().UpdateFullTask(full, nullptr);
            Store().DeleteTaskAndLinks("BBBBBBBBBBBBBBBB");
            full = TtasksStore::TtasksFullTaskRow();
            full.Id = QStringLiteral("NewNewNewNewNewN");
            full.Summary = QStringLiteral("New from the server");
            Store().InsertFullTask(full, {});
        }
        const qint64 mark = Last();
        QSignalSpy told(&Store(), &TtasksStore::tasksChanged);
        QCOMPARE(TasksHistory::UndoLastSync(Store()),
                 QStringLiteral("put back 2 tasks the last sync changed and 1 it deleted"));
        QCOMPARE(told.count(), 1); // one step of the window's undo
        QCOMPARE(before(Milk), milk);
        QCOMPARE(before("AAAAAAAAAAAAAAAA"), a);
        QCOMPARE(before("BBBBBBBBBBBBBBBB"), b);
        QVERIFY(Store().HasTask("NewNewNewNewNewN"));
        const std::vector<TtasksHistoryEntry> undo = Since(mark);
        QCOMPARE(int(undo.size()), 3);
        for (const TtasksHistoryEntry &entry : undo) {
            QCOMPARE(entry.Change, QStringLiteral("restore"));
            QCOMPARE(entry.By, QStringLiteral("window"));
            QCOMPARE(entry.Pass, QStringLiteral("undo:P1"));
        }
        QCOMPARE(TasksHistory::UndoLastSync(Store()),
                 QStringLiteral("the last sync's changes were put back already"));
        QCOMPARE(told.count(), 1);

        // One changed task alone reads in the singular.
        {
            const TtasksSourceScope sync(Store(), {TtasksSource::Sync, QString(), QStringLiteral("P2")});
            TtasksStore::TtasksFullTaskRow full;
            QVERIFY(Store().FetchFullTask(Milk, full));
            full.Summary = QStringLiteral("Milk from the server");
            Store().UpdateFullTask(full, nullptr);
        }
        QCOMPARE(TasksHistory::UndoLastSync(Store()),
                 QStringLiteral("put back 1 task the last sync changed and 0 it deleted"));
        QCOMPARE(Store().FetchTask(Milk).Summary, QStringLiteral("Buy milk"));
    }

    // Old entries go, then the oldest beyond the bound of size: the allowance, or a fifth of
    // the tasks' own size where that is more. The newest stay.
    void prune_byAgeThenBySize() {
        TtasksTaskRow row = Store().FetchTask(Milk);
        const QDateTime now = NuvClock::currentDateTime();
        const auto change = [&](const QString &aSummary, const QDateTime &aWhen) {
            NuvClock::setFixed(aWhen);
            row.Summary = aSummary;
            Store().EditTask(row, {}, {});
            NuvClock::setFixed(now);
        };
        const auto kept = [&] {
            QStringList summaries;
            for (const TtasksHistoryEntry &entry : Entries())
                summaries << entry.Summary;
            return summaries;
        };
        // One change a day 91 and 92 days ago, and 89 and 1 days ago.
        for (int day : {92, 91, 89, 1})
            change(QStringLiteral("day %1").arg(day), now.addDays(-day));
        QCOMPARE(TasksHistory::Prune(Path(), 90, now.toUTC()), 2);
        QCOMPARE(kept(), QStringList({"day 1", "day 89", "Buy milk"}));
        QCOMPARE(TasksHistory::Prune(Path(), 90, now.toUTC()), 0);

        // Beyond the bound, the oldest go first.
        Sql("delete from kelo_history");
        for (int i = 0; i < 10; ++i)
            change(QStringLiteral("change %1").arg(i), now);
        const qint64 entrySize =
            Rows("select max(size) from kelo_history").value(0).value(0).toLongLong();
        QVERIFY(entrySize > 100);
        QCOMPARE(TasksHistory::Prune(Path(), 90, now.toUTC(), nullptr, 3 * entrySize + 10), 7);
        QCOMPARE(kept(), QStringList({"change 9", "change 8", "change 7"}));

        // A fifth of the tasks' own size bounds it instead where that is more.
        auto big = Db().NewQuery();
        big->ParamByName("note").SetAsString(QString(int(50 * entrySize), QLatin1Char('n')));
        Db().ExecQuery("insert into tasks (taskid, summary, note) values ('BigBigBigBigBigB', "
                       "'big', :note)",
                       big.get());
        QCOMPARE(TasksHistory::Prune(Path(), 90, now.toUTC(), nullptr, 1), 0);
        Sql("delete from tasks where taskid='BigBigBigBigBigB'");
        QCOMPARE(TasksHistory::Prune(Path(), 90, now.toUTC(), nullptr, 1), 3);

        // 0 days keeps nothing; a cancelled prune stops before it removes any.
        for (int i = 0; i < 3; ++i)
            change(QStringLiteral("again %1").arg(i), now);
        const std::atomic<bool> cancel{true};
        QCOMPARE(TasksHistory::Prune(Path(), 0, now.toUTC(), &cancel), 0);
        QCOMPARE(TasksHistory::Prune(Path(), 0, now.toUTC()), 3);
        QVERIFY(Entries().empty());
    }

    // A file without a history (an older release's) or no file at all: nothing to prune, and
    // nothing is written into it.
    void prune_noHistoryOrNoFile() {
        const QString older = FDir->filePath(QStringLiteral("older.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "older");
            db.setDatabaseName(older);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("create table tasks(taskid varchar(16))"));
        }
        QSqlDatabase::removeDatabase("older");
        const QByteArray bytes = KeloTestEnv::readBytes(older);
        QCOMPARE(TasksHistory::Prune(older, 90, QDateTime::currentDateTimeUtc()), 0);
        QCOMPARE(KeloTestEnv::readBytes(older), bytes);
        QCOMPARE(TasksHistory::Prune(FDir->filePath("none.db"), 90, QDateTime::currentDateTimeUtc()), 0);
        QVERIFY(!QFileInfo::exists(FDir->filePath("none.db")));
    }

    // The prune removes entries from a thread of its own while the program changes tasks: no
    // change may find the file changed under its transaction (a deferred transaction that
    // read first then fails to write, "database is locked").
    void prune_whileTasksChange_noChangeFails() {
        Sql("with recursive n(i) as (select 1 union all select i+1 from n where i < 60000) "
            "insert into kelo_history (taskid, at, by, change, summary, size) select "
            "'OldOldOldOldOldO', '2025-01-01T00:00:00Z', 'window', 'edit', 'old', 80 from n");
        std::atomic<bool> done{false};
        int removed = 0;
        std::thread prune([&] {
            removed = TasksHistory::Prune(Path(), 90, NuvClock::currentDateTime().toUTC(), nullptr,
                                          TasksHistory::MinBoundBytes, &Db().Lock());
            done = true;
        });
        TtasksTaskRow row = Store().FetchTask(Milk);
        QStringList failures;
        for (int i = 0; !done || i < 50; ++i) {
            row.Summary = QStringLiteral("change %1").arg(i);
            try {
                Store().EditTask(row, {}, {});
            } catch (const std::exception &e) {
                failures << QString::fromUtf8(e.what());
            }
        }
        prune.join();
        QCOMPARE(failures, QStringList());
        QCOMPARE(removed, 60000);
    }

    // The pruner works on a thread of its own and tells when it is done.
    void pruner_runsAwayAndTells() {
        NuvClock::setFixed(NuvClock::currentDateTime().addDays(91));
        TtasksHistoryPruner pruner;
        QSignalSpy pruned(&pruner, &TtasksHistoryPruner::Pruned);
        pruner.Start(Db());
        QVERIFY(pruned.wait(10000));
        QCOMPARE(pruned.first().first().toInt(), 1);
        QVERIFY(Entries().empty());
    }
};

KELO_CORE_TEST_MAIN(TestTasksHistory)
#include "tst_tasks_history.moc"
