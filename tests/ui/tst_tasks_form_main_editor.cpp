/*
 * Sends real mouse and key events to a task window and then checks three things against each
 * other: the state of the editor, what the widgets show and what the SQLite-style tables tasks and
 * tags_tasks hold. The order in a test matters: settings, tags and tasks are written first, then
 * createWindow() builds the window on them, and showWindow() follows unless the New button is left
 * to show it. The clock stands still at one moment, so the dues that the window derives from it
 * can be compared as fixed text. The private helpers find widgets by object name and read rows
 * back by id or by summary; the slots build on them, many with a _data slot that supplies their
 * rows.
 */
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "tasks_form_main.h"
#include "tasks_settings.h"
#include "tasks_tags.h"
#include "tasks_window_fixture.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTimeEdit>
#include <QToolButton>

// The task editor of the main window, driven through its controls, and what the database
// holds afterwards; the due-date moves of the list's context menu.
class TestTasksFormMainEditor : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    // 12:03:40 on the fixture's day: "Hour" gives 13:00, "4 Hours" 16:00, "Tomorrow"
    // 12:00 the next day (rounded to 10 minutes, outside the night).
    const QDateTime Now = Noon.addSecs(220);

    // These accessors look the widget up by object name at each call and keep no pointer, so they
    // belong after createWindow(). Renaming a control in the window means changing the name here
    // as well.
    QLineEdit *summary() const { return child<QLineEdit>("edTaskSummary"); }
    QPlainTextEdit *note() const { return child<QPlainTextEdit>("edTaskNote"); }
    QDateEdit *dueDate() const { return child<QDateEdit>("edTaskDueDate"); }
    QTimeEdit *dueTime() const { return child<QTimeEdit>("edTaskDueTime"); }
    QWidget *general() const { return child<QWidget>("pnlGeneralDateTime"); }
    QWidget *exact() const { return child<QWidget>("pnlExactDateTime"); }
    QWidget *panel() const { return child<QWidget>("pnlEditTask"); }

    // A click without a position lands on the centre of the button and passes through normal event
    // handling, so the button reacts with whatever its signal is connected to, as it would for a
    // user.
    void click(const char *aButton) {
        QTest::mouseClick(child<QToolButton>(aButton), Qt::LeftButton);
    }

    // A radio button takes clicks only on its indicator and label, and the widget may be wider
    // than both. The centre could then miss, so the click goes 8 pixels from the left edge, at
    // half height. The "General Date" check box is clicked the same way further down.
    void clickChoice(const char *aRadio) {
        auto *choice = child<QRadioButton>(aRadio);
        QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(8, choice->height() / 2));
    }

    // The radio button ticked among the general choices.
    QString tickedChoice() const {
        // Only children of the general panel are searched and the first ticked one wins. The
        // object name is returned rather than the caption, so a changed caption does not disturb
        // the due tests.
        for (QRadioButton *choice : general()->findChildren<QRadioButton *>())
            if (choice->isChecked())
                return choice->objectName();
        // No tick gives an empty name, which differs from each radio button's name and so fails a
        // comparison instead of passing by chance.
        return QString();
    }

    // What the pickers show, as stored text.
    QString pickers() const {
        // Date and time come from two widgets and are joined in the format of the duedt column, so
        // the result can be compared directly with stored(). The widgets are read even while their
        // panel is hidden, which is how the tests see the preset behind the general choices.
        return QDateTime(dueDate()->date(), dueTime()->time())
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

    // A column of a stored task as text; "NULL" for none.
    QString stored(const QString &aTaskId, const QString &aColumn) {
        // Column and id are pasted into the statement as they are, so pass plain names and ids
        // without an apostrophe.
        const QVariant v =
            value(QStringLiteral("select %1 from tasks where taskid='%2'").arg(aColumn, aTaskId));
        // The marker keeps an SQL NULL apart from an empty string, which toString() alone would
        // turn into the same text. An unplanned task is recognised by it.
        return v.isNull() ? QStringLiteral("NULL") : v.toString();
    }

    // The ids come back sorted, so the expected list does not depend on the order in which the
    // links were written.
    QStringList linksOf(const QString &aTaskId) {
        QStringList tags;
        QSqlQuery query(seedDb());
        query.exec(QStringLiteral("select tagid from tags_tasks where taskid='%1' order by tagid")
                       .arg(aTaskId));
        while (query.next())
            tags << query.value(0).toString();
        return tags;
    }

    // A task saved through the editor gets its id from the program, so a test can find it again
    // only by what it typed. The summary must be unique within the test and must not contain an
    // apostrophe, which would end the SQL literal early.
    QString idOfSummary(const QString &aSummary) {
        return value(QStringLiteral("select taskid from tasks where summary='%1'").arg(aSummary))
            .toString();
    }

    // Reads the ticks from the tag objects behind the window, not from the drawn check boxes, and
    // sorts by title so that the order of the tags does not matter to the comparison.
    QStringList tickedTags() const {
        QStringList titles;
        for (int i = 0; i < window->Tags()->Count(); ++i)
            if (window->Tags()->TagByIndex(i)->Checked())
                titles << window->Tags()->TagByIndex(i)->Title;
        titles.sort();
        return titles;
    }

    // The cell's rectangle is in viewport coordinates, so the event has to go to the viewport and
    // not to the list itself. This does only the selecting half of a right click; choose() opens
    // the menu as a step of its own. The row must be in view, as nothing here scrolls to it.
    void rightClickRow(const QString &aSummary) {
        const QRect rect = list()->visualRect(cell(aSummary, 1));
        QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, rect.center());
    }

    // findChild() searches the whole window by object name and gives null for a name it does not
    // find, so an item renamed in the window must be renamed in the tests too.
    QAction *menuItem(const char *aName) const {
        return window->findChild<QAction *>(QString::fromLatin1(aName));
    }

    // Chooses an item of the list's context menu as the user does: the menu open, the
    // item highlighted, Return.
    void choose(const char *aName) {
        // popup() returns at once and lets the test go on, where exec() would block until the menu
        // closes. The checks below return from this helper only: a failed one is recorded, but the
        // calling test carries on with its next line.
        auto *menu = child<QMenu>("tasklist_popup");
        menu->popup(list()->viewport()->mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(menu->isVisible());
        QAction *item = menuItem(aName);
        QVERIFY(item->isEnabled());
        menu->setActiveAction(item);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
    }

    // Stores three tags without linking them to a task. The tests call it before createWindow(),
    // so the window finds the tags when it is built.
    void seedTags() {
        addTag("WorkWorkWorkWork", "Work", 0xFF0000);
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTag("ShopShopShopShop", "Shop", 0x00FF00);
    }

private slots:
    // QtTest runs this before each test function and again for each data row, so no row sees the
    // tasks or settings of the one before. The clock is set here once, before a window exists, and
    // all expected dues follow from 12:03:40.
    void init() {
        initWindowTest();
        NuvClock::setFixed(Now);
    }

    // QtTest calls this after a failed test as well, so the window and its data are cleared away
    // even when a check returned early.
    void cleanup() { cleanupWindowTest(); }

    // --- Creating ----------------------------------------------------------------------

    void newWithEachDefaultDueChoice_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("showsGeneral");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("pickersShow");
        QTest::addColumn<QString>("expected");
        // The pickers are preset from the clock even while the general choices are shown: 12:03:40
        // rounded to 10 minutes is 12:00:00. In the "exact" row the same moment stays unrounded.
        const QString rounded = QStringLiteral("2026-03-10 12:00:00");
        QTest::newRow("0 unplanned") << 0 << true << "rbGeneralUnplanned" << rounded << "NULL";
        QTest::newRow("1 hour") << 1 << true << "rbGeneralHour" << rounded << "2026-03-10 13:00:00";
        QTest::newRow("2 four hours")
            << 2 << true << "rbGeneral4Hours" << rounded << "2026-03-10 16:00:00";
        QTest::newRow("3 tomorrow")
            << 3 << true << "rbGeneralTomorrow" << rounded << "2026-03-11 12:00:00";
        // The pickers at now to the second, stored as they are.
        QTest::newRow("4 exact") << 4 << false << ""
                                 << "2026-03-10 12:03:40"
                                 << "2026-03-10 12:03:40";
        // A number beyond the choices 0 to 4 behaves like 0, so a damaged setting leads to an
        // unplanned task and not to an invented due.
        QTest::newRow("7 outside the list")
            << 7 << true << "rbGeneralUnplanned" << rounded << "NULL";
    }

    // Follows one new task from the button to the database for each default. The first half checks
    // what the editor offers before anything is typed, the second what Save makes of it without a
    // due choice being touched.
    void newWithEachDefaultDueChoice() {
        QFETCH(int, choice);
        QFETCH(bool, showsGeneral);
        QFETCH(QString, ticked);
        QFETCH(QString, pickersShow);
        QFETCH(QString, expected);
        // The setting has to be in the file before the window is built on it.
        writeConfig(QStringLiteral("default_duedatetime=%1\n").arg(choice));
        createWindow();
        // createWindow() alone leaves the window hidden. Without this check, the visible window
        // after New would not prove that New showed it.
        QVERIFY(window->isHidden());

        click("btnNewTask");
        QVERIFY(window->isVisible()); // New shows the window
        QVERIFY(window->Editor()->Editing());
        QVERIFY(window->Editor()->Creating());
        QCOMPARE(child<QLabel>("lblEditStatus")->text(), QStringLiteral("Creating Task"));
        QVERIFY(!panel()->isHidden());
        QCOMPARE(window->focusWidget(), summary());
        // The two due panels are alternatives: one is hidden whenever the other is shown.
        // isHidden() asks for the panel's own flag, so the answer does not depend on whether its
        // parents are visible.
        QCOMPARE(!general()->isHidden(), showsGeneral);
        QCOMPARE(exact()->isHidden(), showsGeneral);
        if (showsGeneral)
            QCOMPARE(tickedChoice(), ticked);
        else
            QVERIFY(!child<QCheckBox>("cbxGeneralDatetime")->isChecked());
        QCOMPARE(pickers(), pickersShow);

        QTest::keyClicks(summary(), QStringLiteral("Call Anna"));
        QTest::keyClicks(note(), QStringLiteral("first line"));
        // The line break is sent as a key of its own, which also shows that Return inside the note
        // adds a line and leaves the editor open for the second one.
        QTest::keyClick(note(), Qt::Key_Return);
        QTest::keyClicks(note(), QStringLiteral("second line"));
        click("btnSaveTask");

        QVERIFY(!window->Editor()->Editing());
        QVERIFY(panel()->isHidden());
        const QString id = idOfSummary(QStringLiteral("Call Anna"));
        // Generated ids have 16 characters, like the seeded ones. An empty result, for a task that
        // was not stored, fails here before the columns are read.
        QCOMPARE(id.size(), 16);
        QCOMPARE(stored(id, "duedt"), expected);
        // Lines end with CR LF in the database.
        QCOMPARE(stored(id, "note"), QStringLiteral("first line\r\nsecond line"));
        QVERIFY(stored(id, "createddt") != QStringLiteral("NULL"));
        QCOMPARE(stored(id, "finisheddt"), QStringLiteral("NULL"));
        QCOMPARE(column(1), QStringList({"Call Anna"})); // reloaded
    }

    // Save asks for no content: a task without summary and note becomes an ordinary row.
    void emptyTaskIsStoredAsItIs() {
        createWindow();
        click("btnNewTask");
        click("btnSaveTask");
        // A comparison with '' is not true for NULL in SQL, so the count of 1 also proves that
        // both columns hold empty text rather than NULL.
        QCOMPARE(value("select count(*) from tasks where summary='' and note=''").toInt(), 1);
        QCOMPARE(column(1), QStringList({""}));
    }

    // --- Editing -----------------------------------------------------------------------

    void editUnplannedTaskOpensTheGeneralChoicesWithTheDefault() {
        // The default is set to "4 Hours" because an unplanned task has no due of its own to show.
        // The editor falls back to the default choice, so saving without touching anything plans
        // the task: NULL becomes 16:00 on the fixture's day.
        writeConfig(QStringLiteral("default_duedatetime=2\n"));
        addTask("TaskAAAAAAAAAAAA", "unplanned one", QString());
        // The note is set by a statement of its own. C++ turns the escapes into a real CR and LF
        // before SQLite sees the text, which is the form the editor stores.
        sql("update tasks set note='line one\r\nline two' where taskid='TaskAAAAAAAAAAAA'");
        createWindow();
        showWindow();
        // The point is taken before the double click, because the editor that opens may change the
        // layout of the list. Press and release must hit the same spot.
        const QPoint row = list()->visualRect(cell("unplanned one", 1)).center();
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, row);
        // The button's release after the double click does not close the editor again.
        QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, row);
        QVERIFY(window->Editor()->Editing());
        QVERIFY(!window->Editor()->Creating());
        QCOMPARE(child<QLabel>("lblEditStatus")->text(), QStringLiteral("Editing Task"));
        QCOMPARE(window->Editor()->EditTaskId(), QStringLiteral("TaskAAAAAAAAAAAA"));
        QCOMPARE(summary()->text(), QStringLiteral("unplanned one"));
        // The stored CR LF shows as two lines.
        QCOMPARE(note()->document()->blockCount(), 2);
        QCOMPARE(note()->toPlainText(), QStringLiteral("line one\nline two"));
        QVERIFY(!general()->isHidden());
        QCOMPARE(tickedChoice(), QStringLiteral("rbGeneral4Hours"));

        click("btnSaveTask");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("2026-03-10 16:00:00"));
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "note"), QStringLiteral("line one\r\nline two"));
        QCOMPARE(value("select count(*) from tasks").toInt(), 1); // updated, not inserted
    }

    // The counterpart to the test above: going to "Exact" and saving at once keeps NULL, where the
    // ticked general choice would have given the task a due.
    void exactOnAnUnplannedTaskKeepsItUnplanned() {
        addTask("TaskAAAAAAAAAAAA", "unplanned one", QString());
        createWindow();
        showWindow();
        clickRow("unplanned one");
        click("btnEdit");
        clickChoice("rbGeneralExact");
        QVERIFY(general()->isHidden());
        QVERIFY(!exact()->isHidden());
        QCOMPARE(window->focusWidget(), dueDate());
        // With no due, the pickers stand on 30 Dec 1899 at 00:00, and this pair is stored as NULL
        // again. The time counts too: the same day at 10:00 is refused, as the rows of the next
        // test show.
        QCOMPARE(dueDate()->date(), QDate(1899, 12, 30));
        QCOMPARE(dueTime()->time(), QTime(0, 0));
        // The displayed text is checked besides the value, so the year must be visible in full and
        // a user can tell this date from a real one.
        QVERIFY(dueDate()->text().contains(QLatin1String("1899")));
        click("btnSaveTask");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("NULL"));
        QCOMPARE(column(2), QStringList({"unplanned"}));
    }

    // Only a due that an export, an import and a sync give back unchanged is stored; any
    // other is refused with a message, and the editor stays open with what was typed.
    void exactDueOutsideWhatIsKept_isRefused_data() {
        QTest::addColumn<QDateTime>("due");
        QTest::addColumn<bool>("kept");
        // The range is closed at both ends: 1 Jan 1900 00:00 and 31 Dec 2999 23:59 are stored,
        // while the refused rows lie before or after it.
        QTest::newRow("year 3001") << QDateTime(QDate(3001, 6, 1), QTime(10, 0)) << false;
        QTest::newRow("the picker's zero day at 10:00")
            << QDateTime(QDate(1899, 12, 30), QTime(10, 0)) << false;
        QTest::newRow("year 1") << QDateTime(QDate(1, 1, 1), QTime(10, 0)) << false;
        QTest::newRow("the first kept") << QDateTime(QDate(1900, 1, 1), QTime(0, 0)) << true;
        QTest::newRow("the last kept") << QDateTime(QDate(2999, 12, 31), QTime(23, 59)) << true;
    }
    // Runs both outcomes through the same steps. A kept due must raise no message and be stored to
    // the second; a refused one must give exactly one message and leave the table empty.
    void exactDueOutsideWhatIsKept_isRefused() {
        QFETCH(QDateTime, due);
        QFETCH(bool, kept);
        createWindow();
        showWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("far"));
        clickChoice("rbGeneralExact");
        // The values are set directly instead of typed, so the rows do not depend on the display
        // format or on how the picker handles half-typed years.
        dueDate()->setDate(due.date());
        dueTime()->setTime(due.time());
        click("btnSaveTask");
        if (kept) {
            QCOMPARE(errors(), QStringList());
            QCOMPARE(stored(idOfSummary("far"), "duedt"),
                     due.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            return;
        }
        QCOMPARE(errors().size(), 1);
        // Only the part that names the range is compared, so the rest of the message can be
        // reworded without touching this test.
        QVERIFY2(errors().first().contains("from 1 Jan 1900 to 31 Dec 2999"),
                 qPrintable(errors().first()));
        QCOMPARE(value("select count(*) from tasks").toInt(), 0);
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(summary()->text(), QStringLiteral("far"));
    }

    // The due 14:37:12 lies neither on a 10-minute step nor on a full minute, so rounding or
    // dropping the seconds anywhere between loading and saving would show in the result.
    void storedTimeSurvivesAnUnchangedSave() {
        addTask("TaskAAAAAAAAAAAA", "afternoon", "2026-03-12 14:37:12");
        createWindow();
        showWindow();
        clickRow("afternoon");
        click("btnEdit");
        QVERIFY(general()->isHidden());
        QCOMPARE(pickers(), QStringLiteral("2026-03-12 14:37:12"));
        // Only minutes and seconds are looked for in the text, as the hour may be written as 14 or
        // as 2 depending on the display format.
        QVERIFY(dueTime()->text().contains(QLatin1String("37:12")));
        click("btnSaveTask");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("2026-03-12 14:37:12"));
    }

    // Switches exact, general, exact, general, then saves. The panel shown at the moment of saving
    // decides which due is stored; the other one keeps its values but has no effect.
    void generalDateSwitchesBackAndExactKeepsThePickers() {
        writeConfig(QStringLiteral("default_duedatetime=1\n"));
        addTask("TaskAAAAAAAAAAAA", "afternoon", "2026-03-12 14:37:12");
        createWindow();
        showWindow();
        clickRow("afternoon");
        click("btnEdit");
        auto *switchBack = child<QCheckBox>("cbxGeneralDatetime");
        QTest::mouseClick(switchBack, Qt::LeftButton, {}, QPoint(8, switchBack->height() / 2));
        QVERIFY(!general()->isHidden());
        QVERIFY(exact()->isHidden());
        // The tick comes from the default setting, not from the task's own due, which fits none of
        // the general choices.
        QCOMPARE(tickedChoice(), QStringLiteral("rbGeneralHour"));
        // "Exact" shows the pickers as they were, and unticks the switch.
        clickChoice("rbGeneralExact");
        QCOMPARE(pickers(), QStringLiteral("2026-03-12 14:37:12"));
        QVERIFY(!switchBack->isChecked());
        // Back to the general choices once more, and "Hour" is what is stored.
        QTest::mouseClick(switchBack, Qt::LeftButton, {}, QPoint(8, switchBack->height() / 2));
        // "Hour" counts from the clock and not from the old due: the result is 13:00 on 10 March,
        // although the pickers still hold 14:37:12 on the 12th.
        click("btnSaveTask");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("2026-03-10 13:00:00"));
    }

    // Each round opens the calendar, moves one day to the right and confirms, so the date goes
    // from the 12th to the 13th and then to the 14th. An end on the 13th would mean that one of
    // the rounds picked nothing.
    void calendarDropsDownAtThePickersRightEdgeAndPicks() {
        createWindow();
        showWindow();
        click("btnNewTask");
        clickChoice("rbGeneralExact");
        dueDate()->setDate(QDate(2026, 3, 12));
        // Opened with its arrow, twice: the second time the drop-down exists already.
        for (int round = 0; round < 2; ++round) {
            // Six pixels in from the right edge is on the drop-down arrow; a click further left
            // would only place the cursor in the text.
            QTest::mouseClick(dueDate(), Qt::LeftButton, {},
                              QPoint(dueDate()->width() - 6, dueDate()->height() / 2));
            // The calendar sits inside a separate top-level popup. Its window() is what becomes
            // visible, and its x() is a screen coordinate, so the picker's edge has to be mapped
            // to the screen before the two are compared.
            QWidget *popup = dueDate()->calendarWidget()->window();
            QTRY_VERIFY(popup->isVisible());
            const int pickerRight = dueDate()->mapToGlobal(QPoint(dueDate()->width(), 0)).x();
            QTRY_COMPARE(popup->x() + popup->width(), pickerRight);
            // The keys must go to the view with the day grid inside the calendar, since that is
            // the part that handles arrows and Return.
            auto *days = dueDate()->calendarWidget()->findChild<QAbstractItemView *>();
            QTest::keyClick(days, Qt::Key_Right);
            QTest::keyClick(days, Qt::Key_Return);
            QTRY_VERIFY(!popup->isVisible());
        }
        QCOMPARE(dueDate()->date(), QDate(2026, 3, 14));
    }

    // Starts from the unrounded preset 2026-03-10 12:03:40. Up on the day gives the 11th and Down
    // on the hour gives 11, so 2026-03-11 11:03:40 is stored with minutes and seconds untouched.
    void typedExactDateAndTimeAreStored() {
        writeConfig(QStringLiteral("default_duedatetime=4\n"));
        createWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("typed"));
        dueDate()->setFocus();
        // Up and Down step whichever section is selected, so the section must be chosen first;
        // otherwise the key could change the month or the year.
        dueDate()->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClick(dueDate(), Qt::Key_Up); // a day later
        dueTime()->setFocus();
        dueTime()->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClick(dueTime(), Qt::Key_Down); // an hour earlier
        click("btnSaveTask");
        QCOMPARE(stored(idOfSummary("typed"), "duedt"), QStringLiteral("2026-03-11 11:03:40"));
    }

    // The ticks live in the window's tags and not in the editor, so they outlast Cancel and Save
    // until another task is opened for editing or the user changes them.
    void tagTicksCarryOverToTheNextNew() {
        seedTags();
        // The link's id differs in letter case from the tag's: still ticked.
        addTask("TaskAAAAAAAAAAAA", "tagged", QString(), QString(), QString(),
                {"workworkworkwork", "HomeHomeHomeHome"});
        createWindow();
        showWindow();
        clickRow("tagged");
        click("btnEdit");
        QCOMPARE(tickedTags(), QStringList({"Home", "Work"}));
        click("btnCancelEdit");
        QCOMPARE(tickedTags(), QStringList({"Home", "Work"}));

        click("btnNewTask");
        QCOMPARE(tickedTags(), QStringList({"Home", "Work"}));
        QTest::keyClicks(summary(), QStringLiteral("next one"));
        // A click on a tag toggles it: from Home and Work, Shop is added and Home removed, which
        // leaves Shop and Work.
        clickTag("Shop");
        clickTag("Home");
        QCOMPARE(tickedTags(), QStringList({"Shop", "Work"}));
        click("btnSaveTask");
        QCOMPARE(linksOf(idOfSummary("next one")),
                 QStringList({"ShopShopShopShop", "WorkWorkWorkWork"}));
        // Saving an edit replaces the task's links with the ticked ones.
        clickRow("tagged");
        // Opening the task loads its own links, Home and Work, in place of the Shop and Work left
        // from the previous save. Unticking Work then leaves Home alone; a tick left over from
        // before would show up as a Shop link.
        click("btnEdit");
        clickTag("Work");
        click("btnSaveTask");
        QCOMPARE(linksOf("TaskAAAAAAAAAAAA"), QStringList({"HomeHomeHomeHome"}));
    }

    // New on a tag's tab ticks that tag as well, so the task stays on the tab it was made on;
    // on "ALL" only the ticks that stay.
    void newOnATagsTabTicksThatTag() {
        seedTags();
        addTask("TaskAAAAAAAAAAAA", "tagged", QString(), QString(), QString(),
                {"WorkWorkWorkWork"});
        createWindow();
        showWindow();
        // Opening and cancelling this task is only a way to leave Work ticked for the New that
        // follows.
        clickRow("tagged");
        click("btnEdit");
        click("btnCancelEdit");

        click("btnNewTask");
        QCOMPARE(tickedTags(), QStringList({"Work"}));
        click("btnCancelEdit");

        // The tab is found by its title, so the test does not rely on the order of the tabs. The
        // cast is there because indexOf() may return a wider type than int.
        clickTab(int(tabTitles().indexOf(QStringLiteral("Shop"))));
        click("btnNewTask");
        QCOMPARE(tickedTags(), QStringList({"Shop", "Work"}));
        QTest::keyClicks(summary(), QStringLiteral("made on Shop"));
        click("btnSaveTask");
        QCOMPARE(linksOf(idOfSummary("made on Shop")),
                 QStringList({"ShopShopShopShop", "WorkWorkWorkWork"}));
        // The list still shows the Shop tab here, so finding the summary proves that the new task
        // is visible where it was made.
        QVERIFY(column(1).contains(QStringLiteral("made on Shop")));
    }

    // After Save the saved task is the one selected row, current and in view, and the list
    // has the focus, whether it was new or edited and however Save was given.
    void saveSelectsTheTaskAndFocusesTheList_data() {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("new, Save button") << true << false;
        QTest::newRow("new, Enter in the summary") << true << true;
        QTest::newRow("edited, Save button") << false << false;
        QTest::newRow("edited, Enter in the summary") << false << true;
    }

    // The 60 seeded dues rise with the row number, so "row 02" stays near the top while a new task
    // for tomorrow lands at the bottom. The rows with create set are therefore the ones where Save
    // has to scroll.
    void saveSelectsTheTaskAndFocusesTheList() {
        QFETCH(bool, create);
        QFETCH(bool, byKey);
        // Enough rows that the saved one is not in the first screen.
        for (int i = 0; i < 60; ++i)
            addTask(QStringLiteral("Task%1").arg(i, 12, 10, QLatin1Char('0')),
                    QStringLiteral("row %1").arg(i, 2, 10, QLatin1Char('0')), at(60 + i));
        createWindow();
        showWindow();
        QString saved = QStringLiteral("saved task");
        if (create) {
            click("btnNewTask");
            clickChoice("rbGeneralTomorrow"); // the bottom of the list
        } else {
            clickRow("row 02");
            click("btnEdit");
            saved = QStringLiteral("row 02, edited");
            // With the old text selected, typing replaces it instead of adding to it.
            summary()->selectAll();
        }
        // The focus is put into the summary on purpose, so that finding it on the list after Save
        // shows that Save moved it there.
        summary()->setFocus();
        QTest::keyClicks(summary(), saved);
        if (byKey)
            QTest::keyClick(summary(), Qt::Key_Return);
        else
            click("btnSaveTask");
        QVERIFY(!window->Editor()->Editing());
        QCOMPARE(errors(), QStringList());
        QCOMPARE(value("select count(*) from tasks where summary='" + saved + "'").toInt(), 1);
        QVERIFY(window->TaskList()->GetSelectedTask());
        QCOMPARE(window->TaskList()->GetSelectedTask()->Summary, saved);
        QCOMPARE(window->TaskList()->SelectedIds().size(), 1);
        QCOMPARE(list()->currentIndex().row(), rowOf(saved));
        // The centre of the row must lie inside the viewport; a row cut off slightly at the edge
        // still counts as in view.
        QVERIFY(list()->viewport()->rect().contains(list()->visualRect(cell(saved, 1)).center()));
        QCOMPARE(window->focusWidget(), list());
        // The keys of the list act on it at once.
        QVERIFY(child<QToolButton>("btnEdit")->isEnabled());
        // F2 opens the editor on the current row, so the summary it shows confirms that the
        // selection, the current row and the saved task are the same.
        QTest::keyClick(list(), Qt::Key_F2);
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(summary()->text(), saved);
    }

    // Covers both ways into the editor: cancelling a new task must leave no row, and cancelling an
    // edit must leave the old text.
    void cancelStoresNothing() {
        seedTags();
        addTask("TaskAAAAAAAAAAAA", "kept", "2026-03-12 09:00:00");
        createWindow();
        showWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("never stored"));
        clickTag("Shop");
        click("btnCancelEdit");
        QVERIFY(!window->Editor()->Editing());
        QVERIFY(panel()->isHidden());
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
        // A tick on an unsaved task is only a state of the window; link rows are written together
        // with the task.
        QCOMPARE(value("select count(*) from tags_tasks").toInt(), 0);
        QCOMPARE(tickedTags(), QStringList({"Shop"})); // the ticks stay

        clickRow("kept");
        click("btnEdit");
        summary()->selectAll();
        QTest::keyClicks(summary(), QStringLiteral("changed"));
        click("btnCancelEdit");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "summary"), QStringLiteral("kept"));

        // The editor opens empty again.
        click("btnNewTask");
        QCOMPARE(summary()->text(), QString());
        QCOMPARE(note()->toPlainText(), QString());
    }

    // --- Keys ----------------------------------------------------------------------------

    void keysOfTheEditor_data() {
        // Key and modifiers travel as plain int columns and are cast back to their Qt types just
        // before the key is sent.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Enter in the summary") << "summary" << int(Qt::Key_Return) << 0 << true;
        // Qt has two codes for Enter: Key_Return for the main key and Key_Enter for the keypad.
        // Both have a row because code that handles one does not cover the other.
        QTest::newRow("keypad Enter in the summary")
            << "summary" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
        QTest::newRow("Ctrl+Enter in the note")
            << "note" << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
        QTest::newRow("Escape in the summary") << "summary" << int(Qt::Key_Escape) << 0 << false;
        QTest::newRow("Escape in the note") << "note" << int(Qt::Key_Escape) << 0 << false;
    }

    void keysOfTheEditor() {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, saved);
        createWindow();
        showWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("by keys"));
        // Both branches are cast to QWidget because the conditional operator needs a common type,
        // which two unrelated widget pointers do not offer.
        QWidget *target = field == QLatin1String("note") ? static_cast<QWidget *>(note())
                                                         : static_cast<QWidget *>(summary());
        target->setFocus();
        if (target == note())
            QTest::keyClicks(note(), QStringLiteral("line"));
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!window->Editor()->Editing());
        // The table starts empty, so the count alone tells saving from cancelling: 1 after a
        // saving key, 0 after Escape.
        QCOMPARE(value("select count(*) from tasks").toInt(), saved ? 1 : 0);
        if (saved)
            QCOMPARE(column(1), QStringList({"by keys"}));
        // Enter alone in the note is a new line, not a save.
        click("btnNewTask");
        note()->setFocus();
        QTest::keyClick(note(), Qt::Key_Return);
        QVERIFY(window->Editor()->Editing());
    }

    // The general due choices are one group: Tab enters it on the ticked choice, the arrows
    // move the tick, and what the tick shows is what is stored.
    void dueChoicesByKeyboard() {
        writeConfig(QStringLiteral("default_duedatetime=3\n"));
        createWindow();
        showWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("four hours"));
        // From the tag list, Tab lands on the ticked "Tomorrow", not on "Unplanned".
        child<QWidget>("vtTags")->setFocus();
        QTest::keyClick(child<QWidget>("vtTags"), Qt::Key_Tab);
        QCOMPARE(window->focusWidget(), child<QWidget>("rbGeneralTomorrow"));
        // Left moves focus and tick together, one step from "Tomorrow" to "4 Hours", which is why
        // 16:00 is stored below although the default was "Tomorrow".
        QTest::keyClick(window->focusWidget(), Qt::Key_Left);
        QCOMPARE(window->focusWidget(), child<QWidget>("rbGeneral4Hours"));
        QCOMPARE(tickedChoice(), QStringLiteral("rbGeneral4Hours"));
        // Tab leaves the group at once: the other choices are no stops.
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        QVERIFY(!qobject_cast<QRadioButton *>(window->focusWidget()));
        summary()->setFocus();
        QTest::keyClick(summary(), Qt::Key_Return);
        QCOMPARE(stored(idOfSummary("four hours"), "duedt"), QStringLiteral("2026-03-10 16:00:00"));

        // Right from "Tomorrow" to "Exact" opens the pickers; Alt+G goes back by keyboard.
        click("btnNewTask");
        child<QWidget>("rbGeneralTomorrow")->setFocus();
        // After this key the focus is no longer on the radio button that received it, so the next
        // line asks for focusWidget() again and sends Alt+G to wherever the user would be.
        QTest::keyClick(window->focusWidget(), Qt::Key_Right);
        QVERIFY(!exact()->isHidden());
        QTest::keyClick(window->focusWidget(), Qt::Key_G, Qt::AltModifier);
        QTRY_VERIFY(!general()->isHidden()); // a mnemonic clicks after a short delay
        QVERIFY(exact()->isHidden());
        // The focus is compared with whichever choice is ticked, so the test demands that the two
        // agree without fixing which choice it is.
        QCOMPARE(window->focusWidget(), child<QWidget>(qPrintable(tickedChoice())));
    }

    // In the list: Enter and F2 edit the selected task, Delete deletes it as the button does.
    void keysOfTheList() {
        addTask("TaskAAAAAAAAAAAA", "first", QString());
        addTask("TaskBBBBBBBBBBBB", "second", QString());
        createWindow();
        showWindow();
        // Escape closes the editor at the end of each round, so the next key starts from the list
        // again. The second row is used so that an editor opened on the first row by mistake is
        // noticed.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
            clickRow("second");
            list()->setFocus();
            QTest::keyClick(list(), key);
            QVERIFY(window->Editor()->Editing());
            QCOMPARE(window->Editor()->EditTaskId(), QStringLiteral("TaskBBBBBBBBBBBB"));
            QTest::keyClick(summary(), Qt::Key_Escape);
            QVERIFY(!window->Editor()->Editing());
        }
        clickRow("first");
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Delete);
        QCOMPARE(column(1), QStringList({"second"}));
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
        // While editing, Delete in the list deletes nothing (the button is disabled then).
        clickRow("second");
        // F2 opens the editor first, and the focus is then moved back to the list, the one place
        // where Delete would otherwise remove the row.
        QTest::keyClick(list(), Qt::Key_F2);
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Delete);
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
    }

    // A left click on a row gives up the edit without asking, so the typed text is neither stored
    // nor offered by the next New. A right click leaves the editor open;
    // movesWorkWhileTheEditorIsOpen() covers that.
    void clickInTheListDiscardsTheEditor() {
        addTask("TaskAAAAAAAAAAAA", "listed", QString());
        createWindow();
        showWindow();
        click("btnNewTask");
        QTest::keyClicks(summary(), QStringLiteral("typed, then discarded"));
        clickRow("listed");
        QVERIFY(!window->Editor()->Editing());
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
        click("btnNewTask");
        QCOMPARE(summary()->text(), QString());
    }

    // The rows are clicked in the order fourth, second, third. Topmost means the position in the
    // list, so "second" goes, although it was neither the first nor the last one clicked.
    void deleteWithThreeRowsSelectedDeletesTheTopmostOnly() {
        addTask("TaskAAAAAAAAAAAA", "first", "2026-03-10 13:00:00");
        addTask("TaskBBBBBBBBBBBB", "second", "2026-03-10 14:00:00");
        addTask("TaskCCCCCCCCCCCC", "third", "2026-03-10 15:00:00");
        addTask("TaskDDDDDDDDDDDD", "fourth", "2026-03-10 16:00:00");
        createWindow();
        showWindow();
        clickRow("fourth");
        clickRow("second", Qt::ControlModifier);
        clickRow("third", Qt::ControlModifier);
        QCOMPARE(window->TaskList()->SelectedIds().size(), 3);
        click("btnDeleteTask");
        QCOMPARE(column(1), QStringList({"first", "third", "fourth"}));
        QCOMPARE(value("select count(*) from tasks").toInt(), 3);
        QVERIFY(NuvDialogs::shownMessages().isEmpty()); // no question
    }

    // --- Due-date moves ----------------------------------------------------------------

    void contextMenuMovesEverySelectedTask_data() {
        // The moves use the same rule as the editor's choices: "Immediately" gives what "Hour"
        // gives, 13:00, and "Today" what "4 Hours" gives, 16:00.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Immediately") << "itDatemoveImmediately"
                                     << "2026-03-10 13:00:00";
        QTest::newRow("Today") << "itDatemoveToday"
                               << "2026-03-10 16:00:00";
        QTest::newRow("Tomorrow") << "itDatemoveTomorrow"
                                  << "2026-03-11 12:00:00";
        QTest::newRow("Unplanned") << "itDatemoveUnplanned"
                                   << "NULL";
    }

    // The selected tasks start unplanned, overdue and planned for later, and all must end with the
    // same due: the move counts from the clock, not from what a task had before. The fourth task
    // guards against moving rows outside the selection.
    void contextMenuMovesEverySelectedTask() {
        QFETCH(QString, item);
        QFETCH(QString, expected);
        addTask("TaskAAAAAAAAAAAA", "unplanned", QString());
        addTask("TaskBBBBBBBBBBBB", "overdue", at(-90));
        addTask("TaskCCCCCCCCCCCC", "later", "2026-03-20 08:00:00");
        addTask("TaskDDDDDDDDDDDD", "not selected", "2026-03-21 08:00:00");
        createWindow();
        showWindow();
        clickRow("later");
        clickRow("unplanned", Qt::ControlModifier);
        clickRow("overdue", Qt::ControlModifier);
        rightClickRow("overdue"); // part of the selection: the selection stays
        // The ids come in the order of the clicks, not in the order of the list: "later" is first
        // although its due comes after the overdue one.
        QCOMPARE(window->TaskList()->SelectedIds(),
                 QStringList({"TaskCCCCCCCCCCCC", "TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB"}));
        choose(qPrintable(item));
        for (const QString &id :
             QStringList({"TaskAAAAAAAAAAAA", "TaskBBBBBBBBBBBB", "TaskCCCCCCCCCCCC"}))
            QCOMPARE(stored(id, "duedt"), expected);
        QCOMPARE(stored("TaskDDDDDDDDDDDD", "duedt"), QStringLiteral("2026-03-21 08:00:00"));
        QVERIFY(window->TaskList()->SelectedIds().isEmpty()); // reloaded
        // The reload leaves nothing selected, and without a selection the move has nothing to act
        // on, so its item is disabled.
        QVERIFY(!menuItem(qPrintable(item))->isEnabled());
    }

    // The task being edited and the task being moved are different rows here. The move must reach
    // only the selected one, and the reload it causes must not replace the text or the task id
    // held by the editor.
    void movesWorkWhileTheEditorIsOpen() {
        addTask("TaskAAAAAAAAAAAA", "edited", "2026-03-12 14:37:12");
        addTask("TaskBBBBBBBBBBBB", "moved", QString());
        createWindow();
        showWindow();
        clickRow("edited");
        click("btnEdit");
        summary()->selectAll();
        QTest::keyClicks(summary(), QStringLiteral("edited and saved"));
        // A right click selects without closing the editor.
        rightClickRow("moved");
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        choose("itDatemoveTomorrow");
        QCOMPARE(stored("TaskBBBBBBBBBBBB", "duedt"), QStringLiteral("2026-03-11 12:00:00"));
        // The editor keeps what it shows, and saving writes it.
        QVERIFY(window->Editor()->Editing());
        QCOMPARE(summary()->text(), QStringLiteral("edited and saved"));
        QCOMPARE(window->Editor()->EditTaskId(), QStringLiteral("TaskAAAAAAAAAAAA"));
        click("btnSaveTask");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "summary"), QStringLiteral("edited and saved"));
        // The edited task keeps its own due of 14:37:12, so neither the move nor the reload has
        // leaked into the pickers.
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("2026-03-12 14:37:12"));
    }

    // --- Settings the due rule cannot use ------------------------------------------------

    void unusableSettingStoresAndMovesNothing_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("preset"); // the pickers' preset: now, rounded if it can be
        // Hours run from 0 to 23, so 24 and -1 cannot be made into a time, but rounding to 10
        // minutes still works and the preset is 12:00:00. With a granularity of 0 nothing can be
        // rounded, so the preset keeps the minute and drops only the seconds: 12:03:00.
        QTest::newRow("night from 24") << "night_hours_from=24\n"
                                       << "Invalid argument to time encode"
                                       << "2026-03-10 12:00:00";
        QTest::newRow("night to -1") << "night_hours_to=-1\n"
                                     << "Invalid argument to time encode"
                                     << "2026-03-10 12:00:00";
        QTest::newRow("granularity 0") << "time_granularity=0\n"
                                       << "The time granularity is 0 minutes, but due times can "
                                          "only be rounded to a step of at least 1 minute. "
                                          "Change it in the settings."
                                       << "2026-03-10 12:03:00";
    }

    // A setting that cannot be used must not stop the window from starting. It shows up as one
    // message at the moment a due is calculated, and what the user typed or had stored stays as it
    // was.
    void unusableSettingStoresAndMovesNothing() {
        QFETCH(QString, setting);
        QFETCH(QString, error);
        QFETCH(QString, preset);
        // The default "Hour" is needed so that Save has to calculate a due; "Unplanned" would not
        // reach the rule at all.
        writeConfig(QStringLiteral("default_duedatetime=1\n") + setting);
        addTask("TaskAAAAAAAAAAAA", "listed", "2026-03-12 14:37:12");
        createWindow();
        showWindow();
        QCOMPARE(errors(), QStringList()); // the window starts all the same

        click("btnNewTask");
        QVERIFY(window->Editor()->Editing());
        QTest::keyClicks(summary(), QStringLiteral("not stored"));
        click("btnSaveTask");
        QCOMPARE(errors(), QStringList({error}));
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
        QVERIFY(window->Editor()->Editing()); // still open, with what was typed
        QCOMPARE(summary()->text(), QStringLiteral("not stored"));
        // The user can still choose an exact time and save.
        clickChoice("rbGeneralExact");
        click("btnSaveTask");
        QVERIFY(!window->Editor()->Editing());
        // An exact time is taken from the pickers without the rule, so the untouched preset is
        // what gets stored.
        QCOMPARE(stored(idOfSummary("not stored"), "duedt"), preset);

        // The message from the failed save is cleared, so the comparison after the move sees only
        // what the move itself reported.
        NuvDialogs::clearShownMessages();
        clickRow("listed");
        choose("itDatemoveImmediately");
        // The failed move must leave the row selected, because the next choose() acts on the same
        // selection and requires its item to be enabled.
        QCOMPARE(errors(), QStringList({error}));
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("2026-03-12 14:37:12"));
        // "Unplanned" needs no rule.
        choose("itDatemoveUnplanned");
        QCOMPARE(stored("TaskAAAAAAAAAAAA", "duedt"), QStringLiteral("NULL"));
    }

    // --- The panel -----------------------------------------------------------------------

    void controlsOfTheEditor() {
        createWindow();
        click("btnNewTask");
        const QList<QPair<const char *, const char *>> labels = {
            {"lblTaskSummary", "edTaskSummary"},
            {"lblTaskNotes", "edTaskNote"},
            {"lblTags", "vtTags"},
            {"lblTaskDueDatetime", "edTaskDueDate"}};
        // Matched to the label pairs above by position, so a new pair needs its caption at the
        // same index.
        const QStringList captions = {"Summary", "Note", "Tags", "Due Date Time"};
        for (int i = 0; i < labels.size(); ++i) {
            QCOMPARE(child<QLabel>(labels[i].first)->text(), captions[i]);
            // The buddy ties the label to its field for keyboard and accessibility use; a label
            // pointing to another control would look right and still lead to the wrong place.
            QCOMPARE(child<QLabel>(labels[i].first)->buddy(), child<QWidget>(labels[i].second));
            QVERIFY(!child<QWidget>(labels[i].second)->accessibleName().isEmpty());
        }
        QStringList choices;
        // Starts below zero so that a first choice at x = 0 still passes. Each later one must lie
        // further right than the one before, which fixes the visual order that the arrow keys
        // follow.
        int left = -1;
        for (const char *name : {"rbGeneralUnplanned", "rbGeneralHour", "rbGeneral4Hours",
                                 "rbGeneralTomorrow", "rbGeneralExact"}) {
            choices << child<QRadioButton>(name)->text();
            QVERIFY(child<QRadioButton>(name)->x() > left);
            left = child<QRadioButton>(name)->x();
        }
        QCOMPARE(choices, QStringList({"Unplanned", "Hour", "4 Hours", "Tomorrow", "Exact"}));
        // Alt+G goes back to the general choices.
        QCOMPARE(child<QCheckBox>("cbxGeneralDatetime")->text(), QStringLiteral("&General Date"));
        QCOMPARE(child<QWidget>("pnlDateTime")->height(), 34);
        QCOMPARE(child<QWidget>("vtTags")->height(), 90);
        QVERIFY(dueDate()->width() >= 119);
        QVERIFY(dueTime()->width() >= 98);
        QVERIFY(dueDate()->calendarPopup());
        // QDateEdit does not hold a date before its minimum, so the minimum must admit 30 Dec
        // 1899; otherwise an unplanned task could not show its date in the pickers and be saved as
        // unplanned again.
        QVERIFY(dueDate()->minimumDate() <= QDate(1899, 12, 30));
        QVERIFY(dueDate()->displayFormat().contains(QLatin1String("yyyy")));
        QVERIFY(dueTime()->displayFormat().contains(QLatin1String("ss")));
        // From top to bottom.
        int top = -1;
        for (const char *name :
             {"lblEditStatus", "edTaskSummary", "edTaskNote", "vtTags", "pnlDateTime"}) {
            // The controls need not share a parent, so their own y() values could not be compared.
            // Mapping each to the panel gives one common scale.
            const int y = child<QWidget>(name)->mapTo(panel(), QPoint(0, 0)).y();
            QVERIFY2(y > top, name);
            top = y;
        }
    }

    // Layout changes may arrive only after events are processed, so the sizes are awaited with
    // QTRY checks before others are read from them.
    void onlyTheNoteGrowsWithThePanel() {
        createWindow();
        showWindow();
        click("btnNewTask");
        auto *scroller = child<QScrollArea>("pnlEditTaskScroller");
        window->SetEditPanelHeight(300);
        QTRY_COMPARE(panel()->height(), 300);
        // At the design height every control fits without scrolling.
        QTRY_VERIFY(!scroller->verticalScrollBar()->isVisible());
        // Read once the panel has settled at 300. The step to 360 adds 60 pixels, and the note
        // must take all of them while the tags stay at 90 and the date row at 34.
        const int noteHeight = note()->height();
        window->SetEditPanelHeight(360);
        QTRY_COMPARE(panel()->height(), 360);
        QTRY_COMPARE(note()->height(), noteHeight + 60);
        QCOMPARE(child<QWidget>("vtTags")->height(), 90);
        QCOMPARE(child<QWidget>("pnlDateTime")->height(), 34);
        // Shorter than its controls need, the panel scrolls and keeps every control whole.
        window->SetEditPanelHeight(120);
        QTRY_COMPARE(panel()->height(), 120);
        QTRY_VERIFY(scroller->verticalScrollBar()->isVisible());
        QCOMPARE(child<QWidget>("pnlDateTime")->height(), 34);
        // The height reported by the window must be the one that was set, even though the content
        // needs more room than that.
        QVERIFY(window->EditPanelHeight() == 120);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included at the
// end; without it the slots have no meta-object code and linking fails.
KELO_TEST_MAIN(TestTasksFormMainEditor)
#include "tst_tasks_form_main_editor.moc"
