#include "kelo_test_env.h"
#include "tasks_form_main.h"
#include "tasks_store.h"
#include "tasks_task_list.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeZone>

// Repeating tasks in the window: the editor's "Repeat" choice by keyboard, the list's mark
// and hint, a tick that moves the task to its next occurrence, and its undo.
// The program clock is Tuesday 10 March 2026, noon.
class TestTasksFormMainRepeat : public QObject, public TtasksWindowFixture {
    Q_OBJECT

    QAction *action(const char *aName) const {
        return window->findChild<QAction *>(QString::fromLatin1(aName));
    }
    static QString due(const QString &aId) {
        return value(QStringLiteral("select duedt from tasks where taskid='%1'").arg(aId))
            .toString();
    }
    // A task that is not finished has NULL here, which the query turns into "open" so that it
    // cannot be confused with a stored time.
    static QString finished(const QString &aId) {
        return value(QStringLiteral("select ifnull(finisheddt, 'open') from tasks where "
                                    "taskid='%1'")
                         .arg(aId))
            .toString();
    }
    // The edit action works on the selected row, hence the click first. The row is found by its
    // current summary, so a renamed task needs its new one.
    void openEditor(const QString &aSummary) {
        clickRow(aSummary);
        action("itTreeEditTask")->trigger();
    }

private slots:
    void init() { initWindowTest(); }
    void cleanup() { cleanupWindowTest(); }

    // Weekly, chosen with the keyboard on an overdue Monday task; ticked on Tuesday it goes
    // to next Monday, stays open and keeps its rule; Ctrl+Z puts the old due back.
    void chooseWeekly_tickMovesToNextMonday_undoPutsItBack() {
        const QString id = QStringLiteral("BinsBinsBinsBins");
        addTask(id, "Bins", "2026-03-02 17:00:00", QString(), at(-6000));
        createWindow();
        showWindow();
        QVERIFY(!column(TtasksTaskList::colDueDate).join(' ').contains(TtasksTaskList::RepeatMark));

        openEditor("Bins");
        auto *repeat = child<QComboBox>("cbRepeat");
        QCOMPARE(repeat->currentText(), QStringLiteral("None"));
        // Alt+R goes to the choice; the arrows move it.
        QTest::keyClick(child<QLineEdit>("edTaskSummary"), Qt::Key_R, Qt::AltModifier);
        QTRY_VERIFY(repeat->hasFocus());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(repeat, Qt::Key_Down);
        QCOMPARE(repeat->currentText(), QStringLiteral("Weekly"));
        QVERIFY(child<QComboBox>("cbRepeatEnd")->isVisible());
        QVERIFY(!child<QSpinBox>("spRepeatInterval")->isVisible());
        action("itSaveTask")->trigger();
        QCOMPARE(errors(), QStringList());
        const TtasksRepeat stored = program.Store()->Repeat(id);
        QCOMPARE(stored.Rule, QStringLiteral("FREQ=WEEKLY"));
        QCOMPARE(stored.Zone, QString::fromUtf8(QTimeZone::systemTimeZoneId()));

        QVERIFY(cell("Bins", TtasksTaskList::colDueDate)
                    .data()
                    .toString()
                    .endsWith(TtasksTaskList::RepeatMark));
        QVERIFY2(window->TaskList()
                     ->GetTaskHint(record(id))
                     .endsWith("REPEATS:\r\nevery week on Monday"),
                 qPrintable(window->TaskList()->GetTaskHint(record(id))));

        clickCheckBox("Bins");
        // Not Monday 9 March, already past.
        QTRY_COMPARE(due(id), QStringLiteral("2026-03-16 17:00:00"));
        QCOMPARE(errors(), QStringList());
        QCOMPARE(finished(id), QStringLiteral("open"));
        QVERIFY(!record(id)->Finished);
        QCOMPARE(cell("Bins", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(cell("Bins", TtasksTaskList::colDueDate)
                    .data()
                    .toString()
                    .startsWith(DateTimeToRegionalText(
                        DateTimeFromDbText(QStringLiteral("2026-03-16 17:00:00")))));
        QCOMPARE(program.Store()->Repeat(id).Rule, QStringLiteral("FREQ=WEEKLY"));

        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(due(id), QStringLiteral("2026-03-02 17:00:00"));
        QCOMPARE(finished(id), QStringLiteral("open"));
        QCOMPARE(program.Store()->Repeat(id).Rule, QStringLiteral("FREQ=WEEKLY"));
    }

    // The last occurrence of a counted rule finishes the task for real.
    void lastOccurrence_finishesForReal() {
        const QString id = QStringLiteral("RentRentRentRent");
        addTask(id, "Rent", "2026-03-01 09:00:00", QString(), at(-6000));
        const TtasksRepeat once{QStringLiteral("FREQ=MONTHLY;COUNT=1"), QString()};
        createWindow();
        TtasksTaskRow row = program.Store()->FetchTask(id);
        program.Store()->SaveTask(row, false, {}, &once);
        showWindow();
        clickCheckBox("Rent");
        QTRY_VERIFY(finished(id) != QLatin1String("open"));
        QCOMPARE(errors(), QStringList());
        QCOMPARE(due(id), QStringLiteral("2026-03-01 09:00:00"));
        QVERIFY(record(id)->Finished);
    }

    // A rule from another device whose next date takes long to find: the tick returns to
    // the window at once, the row shows the tick meanwhile, and when the walk gives up the
    // message says so and the series is left exactly as it was.
    void slowRule_tickLeavesTheWindowFree_refusalChangesNothing() {
        const QString id = QStringLiteral("LeapLeapLeapLeap");
        addTask(id, "Leap", "2026-03-01 09:00:00", QString(), at(-6000));
        const TtasksRepeat leap{QStringLiteral("FREQ=MINUTELY;COUNT=5;BYMONTH=2;BYMONTHDAY=29"),
                                QString()};
        createWindow();
        TtasksTaskRow row = program.Store()->FetchTask(id);
        program.Store()->SaveTask(row, false, {}, &leap);
        showWindow();
        clickCheckBox("Leap");
        // Back in the window before the walk is done: nothing is stored yet.
        QVERIFY(window->TaskList()->IsTicking(id));
        QCOMPARE(cell("Leap", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(finished(id), QStringLiteral("open"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->TaskList()->IsTicking(id), 10000);
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors().first().contains("left as it is"), qPrintable(errors().first()));
        QCOMPARE(due(id), QStringLiteral("2026-03-01 09:00:00"));
        QCOMPARE(finished(id), QStringLiteral("open"));
        QCOMPARE(program.Store()->Repeat(id), leap);
        QCOMPARE(cell("Leap", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    // A rule the editor cannot show reads "Custom" and stays as it was through a save; a
    // choice the editor can show writes its interval and end.
    void customRuleKept_everyNWeeksWithCount() {
        const QString id = QStringLiteral("GymGymGymGymGymG");
        addTask(id, "Gym", "2026-03-12 18:00:00", QString(), at(-6000));
        // Two weekdays in one rule have no counterpart among the editor's choices. The zone is
        // named explicitly so that its survival can be checked too.
        const TtasksRepeat custom{QStringLiteral("FREQ=WEEKLY;BYDAY=TU,TH;WKST=MO"),
                                  QStringLiteral("Europe/Berlin")};
        createWindow();
        TtasksTaskRow row = program.Store()->FetchTask(id);
        program.Store()->SaveTask(row, false, {}, &custom);
        showWindow();

        openEditor("Gym");
        auto *repeat = child<QComboBox>("cbRepeat");
        QCOMPARE(repeat->currentText(), QStringLiteral("Custom"));
        // Only the summary changes, so the save must hand back the rule as loaded; the comparison
        // below covers the zone as well as the text.
        child<QLineEdit>("edTaskSummary")->setText(QStringLiteral("Gym, edited"));
        action("itSaveTask")->trigger();
        QCOMPARE(errors(), QStringList());
        QCOMPARE(program.Store()->Repeat(id), custom);
        QVERIFY2(window->TaskList()
                     ->GetTaskHint(record(id))
                     .endsWith("every week on Tuesday and Thursday"),
                 qPrintable(window->TaskList()->GetTaskHint(record(id))));

        openEditor("Gym, edited");
        // Entries are looked up by text because "Custom" is in the box only for a task that has
        // such a rule, which can shift positions.
        repeat->setCurrentIndex(repeat->findText(QStringLiteral("Every N weeks")));
        QVERIFY(child<QSpinBox>("spRepeatInterval")->isVisible());
        child<QSpinBox>("spRepeatInterval")->setValue(3);
        // Entry 1 ends the rule after a number of times, which is why the count field appears.
        child<QComboBox>("cbRepeatEnd")->setCurrentIndex(1);
        QVERIFY(child<QSpinBox>("spRepeatCount")->isVisible());
        child<QSpinBox>("spRepeatCount")->setValue(4);
        action("itSaveTask")->trigger();
        // The new choice replaces the whole rule: the weekdays and week start of the old one are
        // gone. The zone is carried over and not reset to that of the system.
        QCOMPARE(program.Store()->Repeat(id).Rule,
                 QStringLiteral("FREQ=WEEKLY;INTERVAL=3;COUNT=4"));
        QCOMPARE(program.Store()->Repeat(id).Zone, QStringLiteral("Europe/Berlin"));
        openEditor("Gym, edited");
        // Once the stored rule is one the editor can show, "Custom" is no longer offered.
        QCOMPARE(repeat->findText(QStringLiteral("Custom")), -1);
        QCOMPARE(repeat->currentText(), QStringLiteral("Every N weeks"));
        // Saving "None" removes the repeat altogether, leaving the store with an empty one.
        repeat->setCurrentIndex(repeat->findText(QStringLiteral("None")));
        action("itSaveTask")->trigger();
        QVERIFY(program.Store()->Repeat(id).IsEmpty());
    }
};

KELO_TEST_MAIN(TestTasksFormMainRepeat)
#include "tst_tasks_form_main_repeat.moc"
