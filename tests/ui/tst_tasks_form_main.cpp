#include "kelo_full_disk.h"
#include "kelo_locale_run.h"
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_screen.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_colors.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_main.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"
#include "tasks_themes.h"
#include "tasks_tray.h"
#include "tasks_window_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <cerrno>

namespace {

// Sees QEvent::Quit on the application after the window did, and keeps it from ending
// the test's own event loops.
class TQuitSwallower : public QObject {
public:
    bool eventFilter(QObject *, QEvent *aEvent) override { return aEvent->type() == QEvent::Quit; }
};

// Counts the key presses that reach it.
class TKeyCounter : public QWidget {
public:
    int keys = 0; // presses of Q

protected:
    void keyPressEvent(QKeyEvent *aEvent) override {
        if (aEvent->key() == Qt::Key_Q)
            ++keys;
        QWidget::keyPressEvent(aEvent);
    }
};

} // namespace

// The main window on the offscreen platform, over a real settings file and database in
// the test's own home.
class TestTasksFormMain : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    // A small day of tasks: two tags, unplanned, overdue, due later, finished today and
    // finished yesterday.
    void seedDay() {
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTask("TaskAAAAAAAAAAAA", "older unplanned", QString(), QString(), "2026-03-01 08:00:00",
                {"HomeHomeHomeHome"});
        addTask("TaskBBBBBBBBBBBB", "newer unplanned", QString(), QString(), "2026-03-05 08:00:00");
        addTask("TaskCCCCCCCCCCCC", "due tomorrow", "2026-03-11 00:00:00", QString(), QString(),
                {"workworkworkwork"});
        addTask("TaskDDDDDDDDDDDD", "overdue", at(-1), QString(), QString(), {"WorkWorkWorkWork"});
        addTask("TaskEEEEEEEEEEEE", "due soon", at(1));
        addTask("TaskFFFFFFFFFFFF", "finished today", at(-60), at(-30), QString(),
                {"WorkWorkWorkWork", "HomeHomeHomeHome"});
        addTask("TaskGGGGGGGGGGGG", "finished yesterday", at(-2000), at(-1440));
    }

private slots:
    void initTestCase() {
        QApplication::setApplicationDisplayName(QStringLiteral("Kelo"));
        TtasksThemes::TrySetStyle(QStringLiteral("Turquoise Gray"));
    }

    void init() { initWindowTest(); }

    void cleanup() { cleanupWindowTest(); }

    // --- Start, placement, closing -------------------------------------------------------

    void firstStartWritesSettingsAndPlacesTheWindowInTheCorner() {
        QVERIFY(!QFile::exists(configFile()));
        createWindow();
        QVERIFY(configText().startsWith("[main]\ndb_file="));
        QCOMPARE(window->windowTitle(), QStringLiteral("Kelo"));
        QVERIFY(Services());
        QVERIFY(!window->isVisible());
        showWindow();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // 525 by 551 is the outer size, frame included.
        QCOMPARE(window->frameGeometry().size(), QSize(525, 551));
        // Flush in the corner, frame included, above the taskbar.
        QCOMPARE(window->frameGeometry().right(), screen.right());
        QCOMPARE(window->frameGeometry().bottom(), screen.bottom() - GetTaskbarHeight());
        QCOMPARE(tabTitles(), QStringList({"ALL"}));
        QVERIFY(QFile::exists(dbFile()));

        window->move(40, 30);
        window->resize(600, 500);
        // The place is stored as the user sees the window: the frame's corner and its size.
        const QSize outer = window->frameGeometry().size();
        window.reset();
        FreeSettings(); // the store writes its file a last time
        const QString text = configText();
        for (const QString &line :
             {QStringLiteral("window_left=40"), QStringLiteral("window_top=30"),
              QStringLiteral("window_width=%1").arg(outer.width()),
              QStringLiteral("window_height=%1").arg(outer.height()),
              QStringLiteral("edittask_height=300")})
            QVERIFY2(text.contains(line), qPrintable(line));
    }

    // The program ends its parts in the reverse order of their making: the services (whose
    // channel runs requests on the window and the store) first, the window while what it
    // was handed is there, the sync runner before the store it syncs, and the database
    // last.
    void programEndsItsPartsInReverseOrder() {
        createWindow();
        auto left = [this] {
            QStringList parts;
            if (program.Window)
                parts << QStringLiteral("window");
            if (program.SyncRunner())
                parts << QStringLiteral("runner");
            if (Services())
                parts << QStringLiteral("services");
            if (program.Store())
                parts << QStringLiteral("store");
            if (program.Database())
                parts << QStringLiteral("database");
            return parts.join(QLatin1Char(' '));
        };
        QStringList ended;
        const QList<std::pair<QObject *, QString>> watched = {
            {window.get(), QStringLiteral("window")},
            {program.SyncRunner(), QStringLiteral("runner")},
            {program.Store(), QStringLiteral("store")}};
        for (const auto &[part, name] : watched)
            connect(part, &QObject::destroyed, this,
                    [&ended, &left, name] { ended << name + QStringLiteral(": ") + left(); });
        program.Release();
        QCOMPARE(ended, QStringList({"window: runner store database", "runner: store database",
                                     "store: database"}));
        QCOMPARE(left(), QString());
    }

    void storedPlaceIsUsedAtEveryShowing() {
        writeConfig("window_left=10\nwindow_top=20\nwindow_width=600\nwindow_height=480\n"
                    "edittask_height=150\n");
        createWindow();
        showWindow();
        QCOMPARE(window->pos(), QPoint(10, 20));
        QCOMPARE(window->frameGeometry().size(), QSize(600, 480));
        QCOMPARE(window->EditPanelHeight(), 150);
        // Moved by the user, hidden and shown again: back where the file says.
        window->move(200, 100);
        window->resize(500, 400);
        window->hide();
        child<QAction>("itTrayShowList")->trigger();
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), QPoint(10, 20));
        QCOMPARE(window->frameGeometry().size(), QSize(600, 480));
        // The editing panel opens at the stored height.
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        QTRY_COMPARE(child<QWidget>("pnlEditTask")->height(), 150);
    }

    // Stored places that no screen shows come back on the primary screen, whole, and are
    // stored back as such (never wrapped round to a negative number).
    void storedPlaceIsClampedToTheScreens_data() {
        QTest::addColumn<QString>("config");
        QTest::newRow("largest numbers") << "window_left=2147483647\nwindow_top=2147483647\n"
                                            "window_width=2147483647\nwindow_height=2147483647\n";
        QTest::newRow("smallest numbers")
            << "window_left=-2147483648\nwindow_top=-2147483648\n"
               "window_width=-2147483648\nwindow_height=-2147483648\n";
        QTest::newRow("monitor unplugged on the right")
            << "window_left=5000\nwindow_top=300\nwindow_width=600\nwindow_height=480\n";
    }

    void storedPlaceIsClampedToTheScreens() {
        QFETCH(QString, config);
        writeConfig(config);
        createWindow();
        showWindow();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(area.contains(window->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                        .arg(window->x())
                                                                        .arg(window->y())
                                                                        .arg(window->width())
                                                                        .arg(window->height())));
        QVERIFY(window->width() >= window->minimumWidth());
        const QRect shown = window->frameGeometry();
        window.reset();
        FreeSettings();
        const QString text = configText();
        for (const QString &line : {QStringLiteral("window_left=%1").arg(shown.x()),
                                    QStringLiteral("window_top=%1").arg(shown.y()),
                                    QStringLiteral("window_width=%1").arg(shown.width()),
                                    QStringLiteral("window_height=%1").arg(shown.height())})
            QVERIFY2(text.contains(line + QLatin1Char('\n')), qPrintable(line + " in " + text));
    }

    // The place stored at the end is the one the window had when it was last shown, also
    // when it ends hidden in the tray.
    void placeOfTheShownWindowIsStoredWhenItEndsHidden() {
        writeConfig("window_left=10\nwindow_top=20\nwindow_width=600\nwindow_height=480\n");
        createWindow();
        showWindow();
        window->move(70, 50);
        QTRY_COMPARE(window->pos(), QPoint(70, 50));
        QVERIFY(!window->close()); // into the tray
        window.reset();
        FreeSettings();
        const QString text = configText();
        for (const char *line : {"window_left=70", "window_top=50", "window_width=600"})
            QVERIFY2(text.contains(QLatin1String(line)), line);
    }

    // The window, its buttons, tray icon and list background are drawn from PNG files:
    // showing it brings no SVG engine into the process (Qt's SVG icon engine or image
    // plugin, or the SVG library), which would cost start time and memory.
    void shownWindowLoadsNoSvgEngine() {
        createWindow();
        showWindow();
        QVERIFY(!window->grab().isNull()); // everything painted
        QVERIFY(!window->windowIcon().pixmap(QSize(16, 16)).isNull());
        const QIcon newTask = child<QToolButton>("btnNewTask")->icon();
        QCOMPARE(newTask.pixmap(QSize(24, 24), 2.0).size(), QSize(48, 48));
        QCOMPARE(KeloTestEnv::mappedFiles(QStringLiteral("svg")), QStringList());
    }

    // Screen readers announce the main window as a window (a frame), not as a filler.
    void mainWindowIsAccessibleAsAWindow() {
        createWindow();
        showWindow();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window.get());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Window);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Kelo"));
    }

    // --- The tray -------------------------------------------------------------------------

    // Started to be shown at once, the window lists a first screen of rows before it is
    // painted, and its tray icon waits. After the first paint the other rows come below,
    // and the list is the one a whole start shows, row for row; the selection stays and
    // the tray icon shows, its tip counting every task. A row changed from outside in
    // between makes the list read afresh.
    void firstPaintFirst_listsAFirstScreenThenTheRest_data() {
        QTest::addColumn<bool>("changedInBetween");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed in between") << true;
    }
    void firstPaintFirst_listsAFirstScreenThenTheRest() {
        QFETCH(bool, changedInBetween);
        // More tasks than a screen shows, ordered by every key of the list: finished today,
        // unplanned, due times, creation times shared by several tasks.
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        sql(QStringLiteral(
            "with recursive n(i) as (select 0 union all select i + 1 from n where i < 199) "
            "insert into tasks (taskid, summary, createddt, duedt, finisheddt) select "
            "printf('Task%012d', i), 'task ' || i, printf('2026-03-0%d 08:00:00', 1 + i % 5), "
            "case when i % 4 = 0 then null else datetime('2026-03-10 12:00:00', "
            "printf('%+d minutes', i % 37 - 10)) end, case when i % 9 = 0 then "
            "'2026-03-10 11:55:00' end from n"));
        sql(QStringLiteral("insert into tags_tasks (tagid, taskid) select 'WorkWorkWorkWork', "
                           "taskid from tasks where cast(substr(taskid, 5) as int) % 3 = 0"));
        createWindow();
        QStringList summaries = column(1);
        const QStringList dues = column(2);
        const QString tip = window->TrayToolTip();
        QCOMPARE(summaries.size(), 200);
        window.reset();

        // As kelo starts it.
        program.CreateWindow(true);
        auto *tray = window->findChild<TtasksTrayIcon *>(QStringLiteral("tray"));
        const QStringList first = column(1);
        QVERIFY(first.size() >= QGuiApplication::primaryScreen()->geometry().height() / 26);
        QVERIFY(first.size() < 100);
        QCOMPARE(first, summaries.mid(0, first.size()));
        QCOMPARE(column(2), dues.mid(0, first.size()));
        QVERIFY(!window->IsStarted());
        QVERIFY(!tray->IsVisible());
        list()->SelectNode(list()->NodeAtRow(3), true);
        const QString selectedId = window->TaskList()->GetSelectedTask()->Id;
        if (changedInBetween) {
            sql(QStringLiteral("update tasks set summary = 'renamed' where taskid = '%1'")
                    .arg(window->TaskList()->GetTaskRecord(list()->NodeAtRow(0))->Id));
            summaries[0] = QStringLiteral("renamed");
        }

        showWindow();
        QTRY_VERIFY(window->IsStarted());
        QCOMPARE(column(1), summaries);
        QCOMPARE(column(2), dues);
        QVERIFY(tray->IsVisible());
        QCOMPARE(tray->ToolTip(), tip);
        const TTaskRecord *selected = window->TaskList()->GetSelectedTask();
        if (changedInBetween)
            QVERIFY(!selected); // read afresh, as after any change from outside
        else
            QCOMPARE(selected ? selected->Id : QString(), selectedId);
    }

    // "Kelo: N open, M overdue", counted from the loaded list, after a reload, a tick and a
    // reminder check.
    void trayTipCountsOpenAndOverdueTasks() {
        addTask("TaskAAAAAAAAAAAA", "overdue", at(-60));
        addTask("TaskBBBBBBBBBBBB", "later", at(30));
        addTask("TaskCCCCCCCCCCCC", "unplanned", QString());
        addTask("TaskDDDDDDDDDDDD", "finished", at(-90), at(-10));
        createWindow();
        showWindow();
        auto *tray = window->findChild<TtasksTrayIcon *>(QStringLiteral("tray"));
        QCOMPARE(tray->ToolTip(), QStringLiteral("Kelo: 3 open, 1 overdue"));
        clickCheckBox("overdue");
        QCOMPARE(tray->ToolTip(), QStringLiteral("Kelo: 2 open, 0 overdue"));
        // Time passes: at the next check "later" is overdue.
        NuvClock::setFixed(Noon.addSecs(45 * 60));
        window->Reminders()->notificationsTimer();
        QCOMPARE(tray->ToolTip(), QStringLiteral("Kelo: 2 open, 1 overdue"));
        addTask("TaskEEEEEEEEEEEE", "added elsewhere", QString());
        window->LoadTasks();
        QCOMPARE(tray->ToolTip(), QStringLiteral("Kelo: 3 open, 1 overdue"));
    }

    // A single click shows the window, or hides it when it is shown and active; the double
    // click shows and raises it.
    void trayClicks() {
        createWindow();
        auto *tray = window->findChild<TtasksTrayIcon *>(QStringLiteral("tray"));
        QVERIFY(!window->isVisible());
        emit tray->Clicked();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        emit tray->Clicked();
        QVERIFY(!window->isVisible());
        emit tray->DoubleClicked();
        QVERIFY(window->isVisible());
        // Shown but not active (another window has the focus): a click brings it forward.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        emit tray->Clicked();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void closing_data() {
        QTest::addColumn<bool>("closeMinimizes");
        QTest::addColumn<bool>("hasTray");
        QTest::addColumn<bool>("programEnds");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<bool>("minimizedAfter");
        QTest::newRow("close minimizes, into the tray") << true << true << false << false << false;
        QTest::newRow("close minimizes, no tray") << true << false << false << true << true;
        QTest::newRow("close ends the program") << false << true << true << false << false;
    }

    void closing() {
        QFETCH(bool, closeMinimizes);
        QFETCH(bool, hasTray);
        QFETCH(bool, programEnds);
        QFETCH(bool, visibleAfter);
        QFETCH(bool, minimizedAfter);
        writeConfig(QStringLiteral("close_minimizes=%1\n").arg(closeMinimizes ? 1 : 0));
        TtasksTrayIcon::SetTrayAvailableForTesting(hasTray ? 1 : 0);
        createWindow();
        showWindow();
        QSignalSpy ending(window.get(), &TfrmTaskList::programEndRequested);
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        QVERIFY(window->Editor()->Editing());
        QTest::keyClicks(child<QLineEdit>("edTaskSummary"), QStringLiteral("half typed"));

        const bool closed = window->close();
        QCOMPARE(closed, programEnds);
        QCOMPARE(ending.count(), programEnds ? 1 : 0);
        QCOMPARE(window->isVisible(), visibleAfter);
        QCOMPARE(window->isMinimized(), minimizedAfter);
        if (!programEnds) {
            // The draft is kept as it was; "Show List" brings the window back to go on with it.
            QVERIFY(window->Editor()->Editing());
            child<QAction>("itTrayShowList")->trigger();
            QVERIFY(window->isVisible());
            QVERIFY(!window->isMinimized());
            QVERIFY(window->Editor()->Editing());
            QVERIFY(child<QWidget>("pnlEditTask")->isVisible());
            QCOMPARE(child<QLineEdit>("edTaskSummary")->text(), QStringLiteral("half typed"));
            QTest::keyClicks(child<QLineEdit>("edTaskSummary"), QStringLiteral(" and done"));
            QTest::mouseClick(child<QAbstractButton>("btnSaveTask"), Qt::LeftButton);
            QCOMPARE(value(QStringLiteral("select summary from tasks")).toString(),
                     QStringLiteral("half typed and done"));
        }
    }

    void exitEndsAtOnceWithoutAQuestion() {
        createWindow();
        showWindow();
        QSignalSpy ending(window.get(), &TfrmTaskList::programEndRequested);
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        child<QAction>("itExit")->trigger();
        QCOMPARE(ending.count(), 1);
        QVERIFY(window->Editor()->Editing()); // nothing closed, nothing saved
        QVERIFY(NuvDialogs::shownMessages().isEmpty());
        // The loop's end closes the window without hiding it into the tray.
        QVERIFY(window->close());
    }

    void applicationQuitIsNotRefusedByTheWindow() {
        // The command channel's terminate asks the application to quit, which first
        // closes its windows: a window that only hides would cancel the quit.
        TQuitSwallower swallower;
        qApp->installEventFilter(&swallower);
        createWindow(); // installs its own filter later, so it sees the event first
        showWindow();
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        QVERIFY(close_minimizes);
        QVERIFY(window->close());
        qApp->removeEventFilter(&swallower);
    }

    void shortcutOpensTheEditorFromAnyWindow() {
        createWindow();
        TKeyCounter other;
        other.resize(100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        other.setFocus();

        // With Alt as well: nothing.
        QTest::keyClick(other.windowHandle(), Qt::Key_Q,
                        Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        QVERIFY(!window->Editor()->Editing());
        QVERIFY(!window->isVisible());

        QTest::keyClick(other.windowHandle(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(window->isVisible());
        QVERIFY(window->Editor()->Editing());
        QVERIFY(window->Editor()->Creating());
        QCOMPARE(child<QLabel>("lblEditStatus")->text(), QStringLiteral("Creating Task"));
        // The key went on to the window that had it.
        QCOMPARE(other.keys, 2);

        // While a task is being edited: nothing happens.
        window->Editor()->SetEditing(false);
        addTask("TaskAAAAAAAAAAAA", "a task", QString());
        window->TaskList()->LoadTasks(nullptr);
        window->Editor()->EditTask(record("TaskAAAAAAAAAAAA"));
        QTest::keyClick(other.windowHandle(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(window->Editor()->Editing());
        QVERIFY(!window->Editor()->Creating());
        QCOMPARE(window->Editor()->EditTaskId(), QStringLiteral("TaskAAAAAAAAAAAA"));
    }

    void storedThemeAppliesAtStart_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("errorBoxes");
        QTest::newRow("a carried theme") << "Carbon"
                                         << "Carbon" << 0;
        QTest::newRow("the platform's own") << "Windows"
                                            << "Windows" << 0;
        QTest::newRow("no such theme") << "Neon"
                                       << "Turquoise Gray" << 1;
    }

    void storedThemeAppliesAtStart() {
        QFETCH(QString, stored);
        QFETCH(QString, active);
        QFETCH(int, errorBoxes);
        writeConfig("theme=" + stored + "\n");
        createWindow();
        QCOMPARE(TtasksThemes::ActiveStyleName(), active);
        QCOMPARE(errors().size(), errorBoxes);
        // The window goes on: its list is loaded.
        QCOMPARE(tabTitles(), QStringList({"ALL"}));
    }

    // --- The list ------------------------------------------------------------------------

    // The due column and the hint under a few pinned locales: the short date, and the time
    // unless it is midnight.
    void dueTexts_pinnedLocales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("overdue");
        QTest::addColumn<QString>("tomorrow");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("3/10/26 11:59:00 AM")
                               << QStringLiteral("3/11/26");
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("10.03.26 11:59:00")
                               << QStringLiteral("11.03.26");
        QTest::newRow("ja_JP") << QStringLiteral("ja_JP")
                               << QStringLiteral("2026/03/10 11時59分00秒")
                               << QStringLiteral("2026/03/11");
    }

    void dueTexts_pinnedLocales() {
        QFETCH(QString, locale);
        QFETCH(QString, overdue);
        QFETCH(QString, tomorrow);
        KELO_RUN_UNDER_LOCALE(locale);
        seedDay();
        createWindow();
        showWindow();
        QCOMPARE(cell("overdue", 2).data().toString(), overdue);
        QCOMPARE(cell("due tomorrow", 2).data().toString(), tomorrow);
        QVERIFY(window->TaskList()
                    ->GetTaskHint(record("TaskDDDDDDDDDDDD"))
                    .endsWith(QStringLiteral("DUE DATETIME:\r\n") + overdue));
        // The due column is wide enough for the locale's longest due text.
        QFont bold = list()->font();
        bold.setBold(true);
        QVERIFY(list()->ColumnWidth(2) >= QFontMetrics(bold).horizontalAdvance(overdue));
    }

    void listOrderAndTexts() {
        seedDay();
        createWindow();
        showWindow();
        QCOMPARE(column(1), QStringList({"newer unplanned", "older unplanned", "overdue",
                                         "due soon", "due tomorrow", "finished today"}));
        QCOMPARE(cell("newer unplanned", 2).data().toString(), QStringLiteral("unplanned"));
        QCOMPARE(cell("overdue", 2).data().toString(),
                 DateTimeToRegionalText(DateTimeFromDbText(at(-1))));
        // At midnight the time is left out.
        QCOMPARE(cell("due tomorrow", 2).data().toString(),
                 QLocale::system().toString(QDate(2026, 3, 11), QLocale::ShortFormat));
        QCOMPARE(cell("overdue", 0).data().toString(), QString());
        QCOMPARE(cell("finished today", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(cell("overdue", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Three columns, no header: a check box column, the summary, the due text.
        QVERIFY(list()->isHeaderHidden());
        QCOMPARE(list()->ColumnWidth(0), 30);
        QVERIFY(list()->ColumnWidth(2) >= 130);
        QCOMPARE(list()->ColumnWidth(0) + list()->ColumnWidth(1) + list()->ColumnWidth(2),
                 list()->viewport()->width());
        QCOMPARE(Qt::Alignment(cell("overdue", 2).data(Qt::TextAlignmentRole).toInt()),
                 Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(list()->visualRect(cell("overdue", 1)).height(), 26);
        // The hint of a record: summary, note and due text.
        const TTaskRecord *overdue = record("TaskDDDDDDDDDDDD");
        QCOMPARE(window->TaskList()->GetTaskHint(overdue),
                 "overdue\r\n---\r\nNOTE:\r\nnote of TaskDDDDDDDDDDDD\r\n\r\nDUE DATETIME:\r\n" +
                     window->TaskList()->GetDueText(overdue));
        TTaskRecord blank;
        blank.Summary = QStringLiteral(" \t ");
        QVERIFY(window->TaskList()->GetTaskHint(&blank).startsWith(
            "undefined\r\n---\r\nNOTE:\r\nundefined\r\n"));
        QVERIFY(window->TaskList()->GetTaskHint(&blank).endsWith("DUE DATETIME:\r\nunplanned"));
    }

    void colourAndFontOfEachKindOfRow_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("struckOut");
        // The greys and the red, as readable as the list's palette lets them be.
        const QPalette palette = QApplication::palette();
        const QColor text = palette.color(QPalette::Text);
        const QColor unplanned = TaskTextColor(TTaskTextKind::Unplanned, palette);
        const QColor overdue = TaskTextColor(TTaskTextKind::Overdue, palette);
        const QColor finished = TaskTextColor(TTaskTextKind::Finished, palette);
        QTest::newRow("unplanned") << "newer unplanned" << false << unplanned << false << false;
        QTest::newRow("due a minute ago") << "overdue" << false << overdue << false << false;
        QTest::newRow("due in a minute") << "due soon" << false << text << false << false;
        QTest::newRow("unread") << "due soon" << true << text << true << false;
        QTest::newRow("finished") << "finished today" << false << finished << false << true;
        QTest::newRow("finished and unread")
            << "finished today" << true << finished << false << true;
    }

    void colourAndFontOfEachKindOfRow() {
        QFETCH(QString, summary);
        QFETCH(bool, unread);
        QFETCH(QColor, color);
        QFETCH(bool, bold);
        QFETCH(bool, struckOut);
        seedDay();
        createWindow();
        showWindow();
        if (unread) {
            for (const auto &entry : *window->TaskList()->TasksByNode())
                if (entry.second->Summary == summary)
                    window->TaskList()->AddUnread(
                        entry.second->Id.toLower()); // ids match in any case
        }
        for (int columnIndex = 0; columnIndex < 3; ++columnIndex) {
            const QModelIndex index = cell(summary, columnIndex);
            QCOMPARE(index.data(Qt::ForegroundRole).value<QBrush>().color(), color);
            const QFont font = index.data(Qt::FontRole).value<QFont>();
            QCOMPARE(font.bold(), bold);
            QCOMPARE(font.strikeOut(), struckOut);
        }
        // The due colour is decided at every paint: a minute later "due soon" is red.
        NuvClock::advance(2 * 60 * 1000);
        const QColor overdue = TaskTextColor(TTaskTextKind::Overdue, QApplication::palette());
        QCOMPARE(cell("due soon", 1).data(Qt::ForegroundRole).value<QBrush>().color(), overdue);
        // Still a red, and unlike the usual text.
        QVERIFY(overdue.red() > 2 * overdue.green() && overdue.red() > 2 * overdue.blue());
        QVERIFY(overdue != QApplication::palette().color(QPalette::Text));
    }

    void tintBandsOfTagsInTheirOrder_data() {
        QTest::addColumn<QString>("tagIds");
        QTest::addColumn<int>("column");
        // Per pixel row 0..25: the expected fill colour (invalid: untinted).
        QTest::addColumn<QList<QColor>>("rows");
        QTest::addColumn<QList<QColor>>("leftEdge");
        // Pale tints, faded just enough for every kind of task text to read on them.
        const QPalette palette = QApplication::palette();
        const QColor red = TagBandColor(0x0000FF, palette);
        const QColor green = TagBandColor(0x00FF00, palette);
        const QColor blue = TagBandColor(0xFF0000, palette);
        const QColor redEdge = ColorToQColor(LightenColor(0x0000FF, 100));
        const QColor greenEdge = ColorToQColor(LightenColor(0x00FF00, 100));
        const QColor blueEdge = ColorToQColor(LightenColor(0xFF0000, 100));
        const QColor none;
        auto bands = [](const QList<QColor> &aBands, int aHeight) {
            QList<QColor> rows;
            for (const QColor &band : aBands)
                for (int i = 0; i < aHeight; ++i)
                    rows << band;
            while (rows.size() < 26)
                rows << QColor();
            return rows;
        };
        QTest::newRow("three tags, column 0")
            << "RedRedRedRedRedR,GreenGreenGreenG,BlueBlueBlueBlue" << 0
            << bands({red, green, blue}, 8) << bands({redEdge, greenEdge, blueEdge}, 8);
        QTest::newRow("three tags, column 1")
            << "RedRedRedRedRedR,GreenGreenGreenG,BlueBlueBlueBlue" << 1
            << bands({red, green, blue}, 8) << bands({red, green, blue}, 8);
        QTest::newRow("an unknown tag keeps its share")
            << "RedRedRedRedRedR,UnknownUnknownUn,BlueBlueBlueBlue" << 0
            << bands({red, none, blue}, 8) << bands({redEdge, none, blueEdge}, 8);
        QTest::newRow("tints match ids exactly")
            << "redredredredredr" << 0 << bands({none}, 26) << bands({none}, 26);
        QTest::newRow("one tag fills the cell")
            << "GreenGreenGreenG" << 2 << bands({green}, 26) << bands({green}, 26);
        QTest::newRow("no tag") << "" << 0 << bands({}, 0) << bands({}, 0);
    }

    void tintBandsOfTagsInTheirOrder() {
        QFETCH(QString, tagIds);
        QFETCH(int, column);
        QFETCH(QList<QColor>, rows);
        QFETCH(QList<QColor>, leftEdge);
        addTag("RedRedRedRedRedR", "Red", 0x0000FF);
        addTag("GreenGreenGreenG", "Green", 0x00FF00);
        addTag("BlueBlueBlueBlue", "Blue", 0xFF0000);
        addTask("TaskAAAAAAAAAAAA", "tinted", QString());
        createWindow();
        record("TaskAAAAAAAAAAAA")->TagIds = tagIds;

        QImage image(30, 26, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            window->TaskList()->treeTaskListBeforeCellPaint(
                &painter, record("TaskAAAAAAAAAAAA")->Node, column, QRect(0, 0, 30, 26));
        }
        for (int y = 0; y < 26; ++y) {
            const QColor inside = rows[y].isValid() ? rows[y] : QColor(Qt::black);
            const QColor edge = leftEdge[y].isValid() ? leftEdge[y] : QColor(Qt::black);
            QCOMPARE(image.pixelColor(15, y), inside);
            QCOMPARE(image.pixelColor(0, y), edge);
        }
    }

    void tintsOfSystemColoursAndOnDarkThemes() {
        addTag("SystemSystemSyst", "System", TColor(0xFF00000D)); // the highlight colour
        addTag("RedRedRedRedRedR", "Red", 0x0000FF);
        addTask("TaskAAAAAAAAAAAA", "tinted", QString());
        createWindow();
        TTaskRecord *tinted = record("TaskAAAAAAAAAAAA");
        auto band = [&](const QString &aTagId) {
            tinted->TagIds = aTagId;
            QImage image(30, 26, QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter painter(&image);
            window->TaskList()->treeTaskListBeforeCellPaint(&painter, tinted->Node, 1,
                                                            QRect(0, 0, 30, 26));
            painter.end();
            return image.pixelColor(15, 10);
        };
        // A system colour tints as the colour it stands for now, not as its raw bits.
        const TColor highlight = QColorToColor(QApplication::palette().color(QPalette::Highlight));
        QCOMPARE(band("SystemSystemSyst"), TagBandColor(highlight, QApplication::palette()));

        // On a dark list the band stays dark, so that the light text keeps its contrast.
        showWindow();
        TtasksThemes::TrySetStyle(QStringLiteral("Carbon"));
        QTRY_COMPARE(list()->palette().color(QPalette::Base),
                     TtasksThemes::PaletteOf("Carbon").color(QPalette::Base));
        const QColor dark = band("RedRedRedRedRedR");
        const QColor text = list()->palette().color(QPalette::Text);
        QVERIFY2(text.lightness() - dark.lightness() > 120,
                 qPrintable(QStringLiteral("band %1, text %2").arg(dark.name(), text.name())));
        QVERIFY(dark.red() > dark.green()); // still the tag's hue
    }

    void tintsReachTheScreen() {
        addTag("RedRedRedRedRedR", "Red", 0x0000FF);
        addTask("TaskAAAAAAAAAAAA", "tinted", QString(), QString(), QString(),
                {"RedRedRedRedRedR"});
        createWindow();
        showWindow();
        const QRect rect = list()->visualRect(cell("tinted", 1));
        const QImage image = list()->viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(rect.right() - 3, rect.top() + 3),
                 TagBandColor(0x0000FF, list()->palette()));
        const QRect check = list()->visualRect(cell("tinted", 0));
        QCOMPARE(image.pixelColor(check.left(), check.top() + 3), QColor(255, 100, 100));
    }

    void groupTabsFilterTheListAndKeepHiddenRows() {
        seedDay();
        addTag("ZetaZetaZetaZeta", "Zeta", 0);
        addTag("alphaalphaalphaa", "alpha", 0);
        createWindow();
        showWindow();
        // Capital letters sort before small ones; "ALL" comes first.
        QCOMPARE(tabTitles(), QStringList({"ALL", "Home", "Work", "Zeta", "alpha"}));
        QCOMPARE(window->GetGroupTag(), nullptr);

        clickTab(2); // Work, matched without regard to letter case
        QCOMPARE(window->GetGroupTag()->Title, QStringLiteral("Work"));
        QCOMPARE(column(1), QStringList({"overdue", "due tomorrow", "finished today"}));
        // Every task keeps its record; the others are hidden, in place.
        QCOMPARE(int(window->TaskList()->TasksByNode()->size()), 6);
        QVERIFY(!record("TaskEEEEEEEEEEEE")->Node->IsVisible());

        // Pressing the selected tab again does not reload.
        addTask("TaskHHHHHHHHHHHH", "added behind the window''s back", at(30), QString(), QString(),
                {"WorkWorkWorkWork"});
        clickTab(2);
        QCOMPARE(int(window->TaskList()->TasksByNode()->size()), 6);
        clickTab(1);
        clickTab(2);
        QCOMPARE(column(1), QStringList({"overdue", "added behind the window's back",
                                         "due tomorrow", "finished today"}));
        clickTab(0);
        QCOMPARE(column(1).size(), 7);
    }

    void reloadingTagsKeepsTheTabPosition() {
        seedDay();
        createWindow();
        showWindow();
        clickTab(2); // Work
        addTag("AbleAbleAbleAble", "Able", 0);
        window->LoadTags();
        // The same position, which now names another tag, and the list follows it.
        QCOMPARE(tabs()->currentIndex(), 2);
        QCOMPARE(window->GetGroupTag()->Title, QStringLiteral("Home"));
        QCOMPARE(column(1), QStringList({"older unplanned", "finished today"}));
        // A position that is gone selects "ALL".
        sql("delete from tags");
        window->LoadTags();
        QCOMPARE(tabTitles(), QStringList({"ALL"}));
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(column(1).size(), 6);
        // Reloaded tags are all unticked in the editor's list.
        QCOMPARE(window->Tags()->Count(), 0);
    }

    void tickingFinishesAndUntickingReopens() {
        seedDay();
        createWindow();
        showWindow();
        clickCheckBox("due soon");
        QCOMPARE(value("select finisheddt from tasks where taskid='TaskEEEEEEEEEEEE'").toString(),
                 at(0));
        QVERIFY(record("TaskEEEEEEEEEEEE")->Finished);
        QCOMPARE(cell("due soon", 1).data(Qt::ForegroundRole).value<QBrush>().color(),
                 TaskTextColor(TTaskTextKind::Finished, QApplication::palette()));
        QCOMPARE(cell("due soon", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        const int row = rowOf("due soon");

        clickCheckBox("due soon");
        QVERIFY(value("select finisheddt from tasks where taskid='TaskEEEEEEEEEEEE'").isNull());
        QVERIFY(!record("TaskEEEEEEEEEEEE")->Finished);
        QCOMPARE(rowOf("due soon"), row); // not reloaded, not moved
        QCOMPARE(cell("due soon", 1).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QApplication::palette().color(QPalette::Text));
    }

    void tickFailingToReachTheDatabaseLeavesTheBoxAsItWas() {
        seedDay();
        createWindow();
        showWindow();
        // The database goes away (it cannot be opened again): the tick is shown as an
        // error and the box is not left showing what nobody stored.
        program.Database()->Disconnect();
        QFile::remove(dbFile());
        QFile blocker(dbFile());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("this is not a database");
        blocker.close();
        clickCheckBox("due soon");
        QCOMPARE(errors().size(), 1);
        QVERIFY(errors()[0].contains(QStringLiteral("Cannot connect to database file")));
        QVERIFY(!record("TaskEEEEEEEEEEEE")->Finished);
        QCOMPARE(cell("due soon", 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    void twoSelectedRowsActOnTheUpperOne() {
        seedDay();
        createWindow();
        showWindow();
        auto *edit = child<QToolButton>("btnEdit");
        auto *remove = child<QToolButton>("btnDeleteTask");
        QVERIFY(!edit->isEnabled());
        QVERIFY(!remove->isEnabled());
        QVERIFY(!child<QAction>("itDatemoveToday")->isEnabled());

        clickRow("due tomorrow");
        clickRow("older unplanned", Qt::ControlModifier);
        QCOMPARE(window->TaskList()->SelectedIds(),
                 QStringList({"TaskCCCCCCCCCCCC", "TaskAAAAAAAAAAAA"}));
        QCOMPARE(window->TaskList()->GetSelectedTask()->Id, QStringLiteral("TaskAAAAAAAAAAAA"));
        QVERIFY(edit->isEnabled());
        QVERIFY(remove->isEnabled());
        QVERIFY(child<QAction>("itDatemoveToday")->isEnabled());

        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(value("select count(*) from tasks where taskid='TaskAAAAAAAAAAAA'").toInt(), 0);
        QCOMPARE(value("select count(*) from tasks where taskid='TaskCCCCCCCCCCCC'").toInt(), 1);
        // Its tag links stay; the reload emptied the selection.
        QCOMPARE(value("select count(*) from tags_tasks where taskid='TaskAAAAAAAAAAAA'").toInt(),
                 1);
        QVERIFY(window->TaskList()->SelectedIds().isEmpty());
        QVERIFY(!column(1).contains("older unplanned"));
        QVERIFY(!remove->isEnabled());
        QVERIFY(NuvDialogs::shownMessages().isEmpty()); // no question asked

        // Deselecting removes exactly that id.
        clickRow("overdue");
        clickRow("due soon", Qt::ControlModifier);
        clickRow("overdue", Qt::ControlModifier);
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList({"TaskEEEEEEEEEEEE"}));
    }

    void clickInTheListClosesTheEditorAndDoubleClickEdits() {
        seedDay();
        createWindow();
        showWindow();
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        QVERIFY(window->Editor()->Editing());
        QVERIFY(!child<QToolButton>("btnNewTask")->isEnabled());
        QVERIFY(child<QToolButton>("btnSaveTask")->isEnabled());
        clickRow("overdue");
        QVERIFY(!window->Editor()->Editing());
        QVERIFY(child<QWidget>("pnlEditTask")->isHidden());
        QVERIFY(child<QToolButton>("btnNewTask")->isEnabled());

        const QRect rect = list()->visualRect(cell("due soon", 1));
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(window->Editor()->Editing());
        QVERIFY(!window->Editor()->Creating());
        QCOMPARE(window->Editor()->EditTaskId(), QStringLiteral("TaskEEEEEEEEEEEE"));
        QCOMPARE(child<QLabel>("lblEditStatus")->text(), QStringLiteral("Editing Task"));
    }

    void markAsRead() {
        seedDay();
        createWindow();
        showWindow();
        auto *button = child<QPushButton>("btnMarkAsRead");
        QVERIFY(button->isHidden());
        window->TaskList()->AddUnread("TaskEEEEEEEEEEEE");
        window->TaskList()->AddUnread("taskeeeeeeeeeeee");
        QCOMPARE(window->TaskList()->UnreadIds(), QStringList({"TaskEEEEEEEEEEEE"}));
        window->UpdateControls();
        QVERIFY(!button->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Mark as Read"));
        // Unread survives a reload.
        window->TaskList()->LoadTasks(nullptr);
        QVERIFY(cell("due soon", 1).data(Qt::FontRole).value<QFont>().bold());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window->TaskList()->UnreadIds().isEmpty());
        QVERIFY(button->isHidden());
        QVERIFY(!cell("due soon", 1).data(Qt::FontRole).value<QFont>().bold());
    }

    // --- Failures ------------------------------------------------------------------------

    void failingTaskListReadShowsTheEngineErrorAndKeepsTheList() {
        seedDay();
        createWindow();
        showWindow();
        QCOMPARE(column(1).size(), 6);
        sql("drop table tags_tasks");
        clickTab(1);
        QCOMPARE(errors(), QStringList({"no such table: tags_tasks"}));
        QCOMPARE(column(1).size(), 6); // what was listed stays listed
        QVERIFY(list()->updatesEnabled());
        // The program goes on: the next action works again once the table is back.
        sql(SqlSchema[4]);
        clickTab(0);
        QCOMPARE(column(1).size(), 6);
        QCOMPARE(errors().size(), 1);
    }

    void failingTagListReadKeepsTheTagsAndTabs() {
        seedDay();
        createWindow();
        showWindow();
        const QStringList tabsBefore = tabTitles();
        const int tagsBefore = window->Tags()->Count();
        QVERIFY(tabsBefore.size() > 1);
        sql("drop table tags");
        NuvDialogs::setModalHook([](QDialog *) { return int(QDialog::Rejected); });
        QTest::mouseClick(child<QToolButton>("btnSettings"), Qt::LeftButton);
        QCOMPARE(errors(), QStringList({"no such table: tags"}));
        QCOMPARE(tabTitles(), tabsBefore);
        QCOMPARE(window->Tags()->Count(), tagsBefore);
        QCOMPARE(column(1).size(), 6); // not reloaded, still shown
    }

    // A db_file that is not ours: the window starts, shows the cause, and the file stays
    // byte for byte as it was through every later action.
    void databaseThatCannotBeUsedAtStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("plain text") << "text"
                                    << "the file is not an SQLite database";
        QTest::newRow("another program's database") << "other"
                                                    << "the file is another program's database";
        QTest::newRow("a folder") << "folder"
                                  << "unable to open database file";
    }

    void databaseThatCannotBeUsedAtStart() {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QDir().mkpath(configFolder());
        if (kind == QLatin1String("text")) {
            KeloTestEnv::writeBytes(dbFile(), "plain text, not a database");
        } else if (kind == QLatin1String("other")) {
            {
                QSqlDatabase other =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                other.setDatabaseName(dbFile());
                QVERIFY(other.open());
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("create table notes(body text)")));
                QVERIFY(QSqlQuery(other).exec(QStringLiteral("insert into notes values ('x')")));
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        } else {
            QVERIFY(QDir().mkpath(dbFile()));
        }
        const QByteArray before = KeloTestEnv::readBytes(dbFile());
        createWindow();
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors()[0].startsWith(QStringLiteral("Cannot connect to database file")),
                 qPrintable(errors()[0]));
        QVERIFY2(errors()[0].contains(cause), qPrintable(errors()[0]));
        QCOMPARE(tabTitles(), QStringList({"General"}));
        QCOMPARE(column(1).size(), 0);
        showWindow(); // created and shown all the same

        // Every later action reports the same and changes nothing.
        NuvDialogs::setModalHook([](QDialog *) { return int(QDialog::Accepted); });
        QTest::mouseClick(child<QToolButton>("btnSettings"), Qt::LeftButton);
        QCOMPARE(errors().size(), 2);
        QTest::mouseClick(child<QToolButton>("btnNewTask"), Qt::LeftButton);
        QTest::keyClicks(child<QWidget>("edTaskSummary"), QStringLiteral("kept"));
        QTest::mouseClick(child<QToolButton>("btnSaveTask"), Qt::LeftButton);
        QCOMPARE(errors().size(), 3);
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(tabTitles(), QStringList({"General"}));
        QCOMPARE(KeloTestEnv::readBytes(dbFile()), before);
        const QStringList beside =
            QDir(configFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(beside, QStringList({"config.ini", "tasks.db"}));
    }

    // --- Commands that open other dialogs ----------------------------------------------

    void settingsCommandReloadsTagsWhateverTheAnswer_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }

    void settingsCommandReloadsTagsWhateverTheAnswer() {
        QFETCH(bool, confirmed);
        seedDay();
        createWindow();
        showWindow();
        QStringList dialogs;
        NuvDialogs::setModalHook([&](QDialog *aDialog) {
            dialogs << aDialog->windowTitle();
            // What the dialog would do: a tag added, a theme chosen.
            addTag("NewNewNewNewNewN", "Another", 0);
            aDialog->findChild<QComboBox *>(QStringLiteral("cbApplicationTheme"))
                ->setEditText(QStringLiteral("Metro Green"));
            return int(confirmed ? QDialog::Accepted : QDialog::Rejected);
        });
        child<QAction>("itTraySettings")->trigger();
        QCOMPARE(dialogs, QStringList({"Settings"}));
        QCOMPARE(tabTitles(), QStringList({"ALL", "Another", "Home", "Work"}));
        QCOMPARE(TtasksThemes::ActiveStyleName(),
                 confirmed ? QStringLiteral("Metro Green") : QStringLiteral("Turquoise Gray"));
        if (confirmed)
            QVERIFY(configText().contains("theme=Metro Green"));
    }

    // OK in the settings dialog on a full disk: the error box says why, and the settings
    // file keeps every byte.
    void settingsSaveOnAFullDiskShowsTheErrorAndKeepsTheFile() {
        seedDay();
        createWindow();
        showWindow();
        const QByteArray before = KeloTestEnv::readBytes(configFile());
        QVERIFY(before.contains("theme=Turquoise Gray"));
        NuvDialogs::setModalHook([](QDialog *aDialog) {
            aDialog->findChild<QComboBox *>(QStringLiteral("cbApplicationTheme"))
                ->setEditText(QStringLiteral("Metro Green"));
            return int(QDialog::Accepted);
        });
        {
            const KeloFullDisk::TSeam seam(0);
            QTest::mouseClick(child<QToolButton>("btnSettings"), Qt::LeftButton);
        }
        QCOMPARE(errors(), QStringList({QStringLiteral("Unable to write to %1: %2")
                                            .arg(configFile(), qt_error_string(ENOSPC))}));
        QCOMPARE(KeloTestEnv::readBytes(configFile()), before);
        QCOMPARE(QDir(configFolder()).entryList(QDir::Files | QDir::Hidden).filter("config.ini"),
                 QStringList({"config.ini"}));
    }

    void bulkEntryReloadsTheListOnlyWhenItCreatedTasks_data() {
        QTest::addColumn<bool>("created");
        QTest::newRow("cancelled") << false;
        QTest::newRow("created") << true;
    }

    void bulkEntryReloadsTheListOnlyWhenItCreatedTasks() {
        QFETCH(bool, created);
        seedDay();
        createWindow();
        showWindow();
        int pools = 0;
        NuvDialogs::setModalHook([&](QDialog *) {
            ++pools;
            addTask(QStringLiteral("TaskPool%1PPPPPPP").arg(pools),
                    QStringLiteral("pool %1").arg(pools), QString());
            return int(created ? QDialog::Accepted : QDialog::Rejected);
        });
        QTest::mouseClick(child<QToolButton>("btnTasksPool"), Qt::LeftButton);
        QCOMPARE(column(1).contains("pool 1"), created);
        // The same from the tray, while the window is hidden.
        window->hide();
        child<QAction>("itTrayTasksPool")->trigger();
        QCOMPARE(pools, 2);
        QCOMPARE(column(1).contains("pool 2"), created);
    }

    // --- Controls ------------------------------------------------------------------------

    void controlsCarryTheirNamesCaptionsAndPictures() {
        createWindow();
        showWindow();
        const QStringList buttons = {"btnNewTask",    "btnEdit",     "btnSaveTask", "btnCancelEdit",
                                     "btnDeleteTask", "btnSettings", "btnTasksPool"};
        // Each with its mnemonic.
        const QStringList captions = {"&New",    "&Edit",     "&Save", "&Cancel",
                                      "&Delete", "Se&ttings", "&Multi"};
        int left = -1;
        for (int i = 0; i < buttons.size(); ++i) {
            auto *button = child<QToolButton>(qPrintable(buttons[i]));
            QVERIFY(button);
            QCOMPARE(button->text(), captions[i]);
            QCOMPARE(button->size(), QSize(70, 58));
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->x() > left);
            left = button->x();
        }
        QCOMPARE(
            child<QToolButton>("btnTasksPool")->toolTip(),
            QStringLiteral("Quickly create large number of tasks. Also good for importing tasks."));
        QStringList trayItems;
        for (QAction *item : child<QMenu>("tray_popup")->actions())
            trayItems << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(trayItems, QStringList({"New Task", "New Tasks...", "Show List", "Settings", "-",
                                         "Export tasks\u2026", "Import tasks\u2026",
                                         "History...", "-", "Exit"}));
        QStringList listItems;
        QList<int> tags;
        for (QAction *item : child<QMenu>("tasklist_popup")->actions()) {
            listItems << (item->isSeparator() ? QStringLiteral("-") : item->text());
            if (item->data().isValid())
                tags << item->data().toInt();
        }
        QCOMPARE(listItems, QStringList({"New Task", "Edit Task", "Delete Task", "-", "Immediately",
                                         "Today", "Tomorrow", "-", "Unplanned",
                                         "Remind again in 10 minutes", "-", "Undo",
                                         "History..."}));
        QCOMPARE(tags, QList<int>({1, 2, 3, 4}));
        QCOMPARE(child<QLabel>("lblTaskListTitle")->text(), QStringLiteral("Task List"));
        QCOMPARE(child<QWidget>("pnlTaskListTitle")->height(), 24);
        QCOMPARE(child<QWidget>("pnlButtons")->height(), 60);
        QCOMPARE(child<QWidget>("vtTags")->height(), 90);
        QCOMPARE(child<QLabel>("lblTags")->buddy(), child<QWidget>("vtTags"));
        QCOMPARE(child<QTimer>("notifications")->interval(), 60000);
        QVERIFY(child<QTimer>("notifications")->isActive());
        QCOMPARE(child<QTimer>("notifications")->timerType(), Qt::PreciseTimer);
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    }
};

KELO_TEST_MAIN(TestTasksFormMain)
#include "tst_tasks_form_main.moc"
