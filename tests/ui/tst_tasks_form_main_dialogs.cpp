/*
 * Answers the settings and pool dialogs of a running main window with simulated mouse and key
 * input, then checks the window's tabs, task list and theme, and the database. A test seeds rows,
 * opens the window, hands KeloDialogDriver a lambda for the next dialog and then clicks the button
 * that opens it. The lambda has to be registered before that click, because the checks right after
 * the click already expect the dialog to be answered. The config folder, the message list and the
 * theme outlive a single test, so init and cleanup reset them around each one.
 */
#include "kelo_test_env.h"

#include "kelo_dialog_driver.h"
#include "nuv_services.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_main.h"
#include "tasks_log.h"
#include "tasks_program.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_themes.h"
#include "tasks_tray.h"
#include "tasks_vlist.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QToolButton>

using KeloDialogDriver::find;

// The main window with the real settings dialog and tasks pool: what it reloads and
// applies after each of them.
class TestTasksFormMainDialogs : public QObject {
    Q_OBJECT

private:
    TtasksProgram program;
    // A reference to the program's own pointer, so it follows the window as tests create and
    // release it. It is bound to a member of program and therefore stays declared below it.
    std::unique_ptr<TfrmTaskList> &window = program.Window;

    // cleanup deletes this folder with everything in it, so XDG_CONFIG_HOME has to name a folder
    // that belongs to the tests.
    static QString configFolder() { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Kelo"; }

    // A connection of the test's own to the database file, as another program would have.
    static TtasksStoreFixture &Seed() {
        // Built on first use and shared by the tests; cleanup calls Release on this same object
        // after each test, and the next statement uses it again.
        static TtasksStoreFixture seed;
        return seed;
    }

    // Binds the values by position to parameters named p0, p1 and so on, so a second value goes to
    // p1.
    static void Sql(const QString &aStatement, const QStringList &aValues = {}) {
        auto query = Seed().Db().NewQuery();
        for (qsizetype i = 0; i < aValues.size(); ++i)
            query->ParamByName(QStringLiteral("p%1").arg(i)).SetAsString(aValues[i]);
        Seed().Db().ExecQuery(aStatement, query.get());
    }

    // Gives null when no child has both this name and this type. The callers use the result
    // unchecked, so a renamed control shows up as a crash here, not as a failed comparison.
    template <class T> T *child(const char *aName) const {
        return window->findChild<T *>(QString::fromLatin1(aName));
    }

    QStringList tabTitles() const {
        auto *tabs = child<QTabBar>("tabsGroups");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        return titles;
    }

    // Reads column 1 of what the list shows at this moment, not the database, which is how a test
    // sees whether a reload took place. Sorting makes the result independent of the row order.
    QStringList summaries() const {
        const QAbstractItemModel *model = child<TtasksVirtualList>("treeTaskList")->model();
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 1).data().toString();
        texts.sort();
        return texts;
    }

    static QStringList errors() {
        QStringList texts;
        for (const NuvDialogs::Message &message : NuvDialogs::shownMessages())
            if (message.kind == NuvDialogs::Kind::Error)
                texts << message.text;
        return texts;
    }

    // Inserts the rows before the window is created, so the first load already finds them. A
    // failed check in here leaves only this helper, and the calling test runs on until it looks at
    // currentTestFailed.
    void openWindow() {
        Sql(QStringLiteral("insert into tags (tagid, title, color, createddt) values "
                           "('HomeHomeHomeHome', 'Home', 255, '2026-01-01 00:00:00')"));
        Sql(QStringLiteral("insert into tasks (taskid, summary, createddt) values "
                           "('TaskAAAAAAAAAAAA', 'existing', '2026-01-01 00:00:00')"));
        program.CreateWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(tabTitles(), QStringList({"ALL", "Home"}));
    }

    void openSettings() { QTest::mouseClick(child<QToolButton>("btnSettings"), Qt::LeftButton); }
    void openPool() { QTest::mouseClick(child<QToolButton>("btnTasksPool"), Qt::LeftButton); }

private slots:
    void initTestCase() {
        QApplication::setApplicationDisplayName(QStringLiteral("Kelo"));
        TtasksTrayIcon::SetTrayAvailableForTesting(1);
    }

    void init() {
        NuvDialogs::clearShownMessages();
        QDir().mkpath(configFolder());
    }

    // The driver stops first, then the window and the test's connection are released, and only
    // then is the folder deleted. The theme is a global that themeAppliedAfterOK changes, even to
    // a name without a style, so it is put back for the next test.
    void cleanup() {
        KeloDialogDriver::stop();
        program.Release();
        Seed().Release();
        QDir(configFolder()).removeRecursively();
        theme = QStringLiteral("Turquoise Gray");
        TtasksThemes::TrySetStyle(theme, false);
    }

    // Tags created in the dialog show as group tabs after it, also when it was cancelled.
    void tagChangesReachTheWindowWhateverTheAnswer_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Cancel") << false;
        QTest::newRow("OK") << true;
    }

    void tagChangesReachTheWindowWhateverTheAnswer() {
        QFETCH(bool, confirm);
        openWindow();
        // The tag is saved with its own button before the dialog is answered, which is why Cancel
        // and OK expect the same tabs.
        KeloDialogDriver::driveNext([confirm](QDialog *d) {
            QTest::mouseClick(find<QPushButton>(d, "btnNewTag"), Qt::LeftButton);
            QTest::keyClicks(find<QLineEdit>(d, "edTagTitle"), QStringLiteral("Errands"));
            QTest::mouseClick(find<QPushButton>(d, "btnSaveTag"), Qt::LeftButton);
            QTest::mouseClick(find<QPushButton>(d, confirm ? "btnOK" : "btnCancel"),
                              Qt::LeftButton);
        });
        openSettings();
        // A failed check inside openWindow or the lambda returns from that function alone; this
        // line ends the test itself.
        QVERIFY(!QTest::currentTestFailed());
        // "Errands" is expected before "Home" although "Home" was there first, so the tabs do not
        // simply follow the order of creation.
        QCOMPARE(tabTitles(), QStringList({"ALL", "Errands", "Home"}));
        QVERIFY(errors().isEmpty());
    }

    // The window applies the theme typed in the dialog; one it does not know is kept as
    // typed and reported, and the look stays as it was.
    void themeAppliedAfterOK_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("known") << "Metro Black"
                               << "Metro Black" << QStringList();
        QTest::newRow("unknown") << "Neon Pink"
                                 << "Turquoise Gray"
                                 << QStringList({"Style \"Neon Pink\" not found"});
    }

    void themeAppliedAfterOK() {
        QFETCH(QString, typed);
        QFETCH(QString, active);
        QFETCH(QStringList, reported);
        openWindow();
        // Fixes the starting point: the "unknown" row expects this same style afterwards, which
        // means something only if it was active before.
        QCOMPARE(TtasksThemes::ActiveStyleName(), QStringLiteral("Turquoise Gray"));
        KeloDialogDriver::driveNext([typed](QDialog *d) {
            auto *themes = find<QComboBox>(d, "cbApplicationTheme");
            themes->setFocus();
            // Selects the present text, so that the typed name replaces it and is not added to it.
            QTest::keyClick(themes->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(themes->lineEdit(), typed);
            QTest::mouseClick(find<QPushButton>(d, "btnOK"), Qt::LeftButton);
        });
        openSettings();
        QVERIFY(!QTest::currentTestFailed());
        // The setting and the active style are checked apart because they can differ: "Neon Pink"
        // ends up in theme, while the active style is still "Turquoise Gray" and one error is
        // shown.
        QCOMPARE(theme, typed);
        QCOMPARE(TtasksThemes::ActiveStyleName(), active);
        QCOMPARE(errors(), reported);
    }

    // "New Tasks..." opened on a tag's tab ticks that tag, as New does, and the tasks made
    // carry it; on "ALL" nothing is ticked.
    void poolOnATagsTabTicksThatTag_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QStringList>("ticked");
        QTest::newRow("on Home") << "Home" << QStringList({"Home"});
        QTest::newRow("on Work") << "Work" << QStringList({"Work"});
        QTest::newRow("on ALL") << "ALL" << QStringList();
    }

    void poolOnATagsTabTicksThatTag() {
        QFETCH(QString, tab);
        QFETCH(QStringList, ticked);
        openWindow();
        Sql(QStringLiteral("insert into tags (tagid, title, color, createddt) values "
                           "('WorkWorkWorkWork', 'Work', 0, '2026-01-02 00:00:00')"));
        // "Work" is inserted behind the window's back, after openWindow has checked for exactly
        // "ALL" and "Home", so the tabs have to be loaded again by hand.
        window->LoadTags();
        QCOMPARE(tabTitles(), QStringList({"ALL", "Home", "Work"}));
        auto *tabs = child<QTabBar>("tabsGroups");
        const int index = int(tabTitles().indexOf(tab));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        QCOMPARE(tabs->currentIndex(), index);
        // Capturing by reference works because the lambda runs during openPool, while the locals
        // of this test still exist.
        KeloDialogDriver::driveNext([&](QDialog *d) {
            auto *tags = find<TtasksVirtualList>(d, "vtTags");
            QStringList shown;
            for (int row = 0; row < tags->model()->rowCount(); ++row)
                if (tags->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked)
                    shown << tags->model()->index(row, 1).data().toString();
            QCOMPARE(shown, ticked);
            auto *memo = find<QPlainTextEdit>(d, "memPool");
            QTest::keyClicks(memo, QStringLiteral("pooled"));
            QTest::mouseClick(find<QPushButton>(d, "btnOK"), Qt::LeftButton);
        });
        openPool();
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(errors(), QStringList());
        // Reads the links back from the database, one row for each tag of the task. On "ALL" the
        // join finds no row, and linked stays as empty as ticked.
        auto query = Seed().Db().NewQuery();
        Seed().Db().ExecQuery(QStringLiteral("select tg.title from tasks ts join tags_tasks tt on "
                                             "tt.taskid=ts.taskid join tags tg on "
                                             "tg.tagid=tt.tagid where ts.summary='pooled'"),
                              query.get());
        QStringList linked;
        for (query->First(); !query->Eof(); query->Next())
            linked << query->FieldByName(QStringLiteral("title")).AsString();
        QCOMPARE(linked, ticked);
        // Needed for the "ALL" row above all: there the empty join would look the same if no task
        // had been stored.
        QVERIFY(summaries().contains(QStringLiteral("pooled")));
    }

    // The list is reloaded after "Create the tasks!" only: a task stored while the dialog
    // was open shows then, and not after Cancel.
    void poolReloadsTheListOnlyAfterCreate_data() {
        QTest::addColumn<bool>("create");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Create the tasks!") << true;
    }

    void poolReloadsTheListOnlyAfterCreate() {
        QFETCH(bool, create);
        openWindow();
        KeloDialogDriver::driveNext([create](QDialog *d) {
            // Runs while the dialog is open and goes through the test's own connection, so the
            // window learns of this task only by loading the list again.
            Sql(QStringLiteral("insert into tasks (taskid, summary, createddt) values "
                               "('TaskBBBBBBBBBBBB', 'from elsewhere', datetime('now'))"));
            auto *memo = find<QPlainTextEdit>(d, "memPool");
            QTest::mouseClick(memo->viewport(), Qt::LeftButton);
            QTest::keyClicks(memo, QStringLiteral("pooled one"));
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, QStringLiteral("pooled two"));
            QTest::mouseClick(find<QPushButton>(d, create ? "btnOK" : "btnCancel"), Qt::LeftButton);
        });
        openPool();
        QVERIFY(!QTest::currentTestFailed());
        // With Create the list holds the seeded task, the one from outside and one for each of the
        // two typed lines, four in all. After Cancel it still shows one, although the database
        // holds two.
        if (create)
            QCOMPARE(summaries(),
                     QStringList({"existing", "from elsewhere", "pooled one", "pooled two"}));
        else
            QCOMPARE(summaries(), QStringList({"existing"}));
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
KELO_TEST_MAIN(TestTasksFormMainDialogs)
#include "tst_tasks_form_main_dialogs.moc"
