#include "kelo_test_env.h"
#include "tasks_form_main.h"
#include "tasks_store.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabBar>

// The search box of the main window, driven by keys: Ctrl+F opens it above the list, each
// key filters the tasks of the day by summary and note (any case, accents ignored), the
// tag tabs still apply, and Escape empties it, hides it and gives the list the keys.
class TestTasksFormMainSearch : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    QLineEdit *search() const { return child<QLineEdit>("edSearch"); }
    QAction *action(const char *aName) const {
        return window->findChild<QAction *>(QString::fromLatin1(aName));
    }
    QStringList listed() const { return column(1); }

    // Four tasks of the day, two with the tag Home; notes tell them apart as well.
    void seed() {
        addTag("HomeHomeHomeHome", "Home", 0x0000FF);
        addTask("TaskAAAAAAAAAAAA", QStringLiteral("Café au lait"), at(10), QString(), at(-40),
                {"HomeHomeHomeHome"});
        addTask("TaskBBBBBBBBBBBB", "Buy milk", at(20), QString(), at(-30), {"HomeHomeHomeHome"});
        addTask("TaskCCCCCCCCCCCC", "Call Bob", at(30), QString(), at(-20));
        addTask("TaskDDDDDDDDDDDD", "Pay rent", at(40), QString(), at(-10));
        sql("update tasks set note='2 litres, for the CAFE' where taskid='TaskBBBBBBBBBBBB'");
        sql("update tasks set note='about the plumber' where taskid='TaskCCCCCCCCCCCC'");
        sql("update tasks set note=NULL where taskid in ('TaskAAAAAAAAAAAA', 'TaskDDDDDDDDDDDD')");
    }

    void start() {
        seed();
        createWindow();
        showWindow();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        list()->setFocus();
        QCOMPARE(listed(), QStringList({"Café au lait", "Buy milk", "Call Bob", "Pay rent"}));
    }

    void openSearch() {
        QVERIFY(!search()->isVisible());
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(search()->isVisible());
        QCOMPARE(QApplication::focusWidget(), search());
    }

private slots:
    void init() { initWindowTest(); }
    void cleanup() { cleanupWindowTest(); }

    // The list follows every key, found by summary or note, any case, with or without
    // accents; a blank search lists all again.
    void filtersAtEveryKey_data() {
        QTest::addColumn<QString>("typed");
        // What the list holds after each key, one entry per key typed.
        QTest::addColumn<QList<QStringList>>("afterEachKey");
        const QStringList all = {"Café au lait", "Buy milk", "Call Bob", "Pay rent"};
        QTest::newRow("cafe: summary with an accent, and a note")
            << QStringLiteral("cafe")
            << QList<QStringList>{{"Café au lait", "Buy milk", "Call Bob"},
                                  {"Café au lait", "Buy milk", "Call Bob"},
                                  {"Café au lait", "Buy milk"},
                                  {"Café au lait", "Buy milk"}};
        QTest::newRow("upper case with an accent")
            << QStringLiteral("CAFÉ")
            << QList<QStringList>{{"Café au lait", "Buy milk", "Call Bob"},
                                  {"Café au lait", "Buy milk", "Call Bob"},
                                  {"Café au lait", "Buy milk"},
                                  {"Café au lait", "Buy milk"}};
        QTest::newRow("by the note alone")
            << QStringLiteral("plu")
            << QList<QStringList>{{"Call Bob", "Pay rent"}, {"Call Bob"}, {"Call Bob"}};
        QTest::newRow("two words, any order")
            << QStringLiteral("rent pay")
            << QList<QStringList>{{"Buy milk", "Call Bob", "Pay rent"},
                                  {"Buy milk", "Pay rent"},
                                  {"Pay rent"},
                                  {"Pay rent"},
                                  {"Pay rent"},
                                  {"Pay rent"},
                                  {"Pay rent"},
                                  {"Pay rent"}};
        QTest::newRow("nothing found") << QStringLiteral("xq") << QList<QStringList>{{}, {}};
        QTest::newRow("blanks list all") << QStringLiteral("  ") << QList<QStringList>{all, all};
    }

    void filtersAtEveryKey() {
        QFETCH(QString, typed);
        QFETCH(QList<QStringList>, afterEachKey);
        QCOMPARE(afterEachKey.size(), typed.size());
        start();
        openSearch();
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(search(), typed.mid(i, 1));
            QVERIFY2(listed() == afterEachKey.at(i),
                     qPrintable(QStringLiteral("after \"%1\": %2")
                                    .arg(typed.left(i + 1), listed().join(QStringLiteral(", ")))));
        }
        QCOMPARE(errors(), QStringList());
    }

    // The tag tab still decides which tasks may be listed; the search narrows that.
    void tagTabsStillApply() {
        start();
        clickTab(1); // Home
        QCOMPARE(listed(), QStringList({"Café au lait", "Buy milk"}));
        openSearch();
        QTest::keyClicks(search(), QStringLiteral("milk"));
        QCOMPARE(listed(), QStringList({"Buy milk"}));
        search()->clear();
        QTest::keyClicks(search(), QStringLiteral("plumber"));
        QCOMPARE(listed(), QStringList());
        clickTab(0); // ALL: the search stays
        QCOMPARE(search()->text(), QStringLiteral("plumber"));
        QCOMPARE(listed(), QStringList({"Call Bob"}));
    }

    // Escape empties and hides the box and the list has the keys again, all tasks listed.
    void escapeClearsAndGivesTheListTheKeys() {
        start();
        openSearch();
        QTest::keyClicks(search(), QStringLiteral("bob"));
        QCOMPARE(listed(), QStringList({"Call Bob"}));
        QTest::keyClick(search(), Qt::Key_Escape);
        QVERIFY(!search()->isVisible());
        QCOMPARE(search()->text(), QString());
        QCOMPARE(listed(), QStringList({"Café au lait", "Buy milk", "Call Bob", "Pay rent"}));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list()));
        // Opened again, it starts empty.
        openSearch();
        QCOMPARE(search()->text(), QString());
    }

    // A selected task stays selected while it is listed; a task the search hides is no
    // longer selected, so that Delete never reaches a task out of sight.
    void selectionFollowsWhatIsListed() {
        start();
        clickRow("Buy milk");
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        openSearch();
        QTest::keyClicks(search(), QStringLiteral("mil"));
        QCOMPARE(listed(), QStringList({"Buy milk"}));
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        QVERIFY(action("itTreeDeleteTask")->isEnabled());
        QTest::keyClicks(search(), QStringLiteral("x"));
        QCOMPARE(listed(), QStringList());
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList());
        QVERIFY(!action("itTreeDeleteTask")->isEnabled());
        // Enter goes on to the list with the first task found selected.
        QTest::keyClick(search(), Qt::Key_Backspace);
        QTest::keyClick(search(), Qt::Key_Backspace);
        QTest::keyClick(search(), Qt::Key_Backspace);
        QCOMPARE(search()->text(), QStringLiteral("m"));
        QCOMPARE(listed(), QStringList({"Buy milk", "Call Bob"}));
        QTest::keyClick(search(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list()));
        QCOMPARE(window->TaskList()->SelectedIds(), QStringList({"TaskBBBBBBBBBBBB"}));
        // Delete acts on that task, and the database holds the rest.
        QTest::keyClick(list(), Qt::Key_Delete);
        QCOMPARE(value("select count(*) from tasks where taskid='TaskBBBBBBBBBBBB'").toInt(), 0);
        QCOMPARE(value("select count(*) from tasks").toInt(), 3);
        QCOMPARE(listed(), QStringList({"Call Bob"}));
        QCOMPARE(errors(), QStringList());
    }

    // The search goes on over a reloaded list: a note changed elsewhere is found by its
    // new words.
    void reloadKeepsSearching() {
        start();
        openSearch();
        QTest::keyClicks(search(), QStringLiteral("receipt"));
        QCOMPARE(listed(), QStringList());
        sql("update tasks set note='keep the receipt' where taskid='TaskDDDDDDDDDDDD'");
        window->ShowOutsideChanges();
        QTRY_COMPARE(listed(), QStringList({"Pay rent"}));
        QCOMPARE(search()->text(), QStringLiteral("receipt"));
        // A task saved in the editor is found by what it says now.
        clickRow("Pay rent");
        action("itTreeEditTask")->trigger();
        auto *summary = child<QLineEdit>("edTaskSummary");
        summary->setText(QStringLiteral("Pay the rent"));
        action("itSaveTask")->trigger();
        QCOMPARE(listed(), QStringList({"Pay the rent"}));
        QCOMPARE(errors(), QStringList());
    }
};

KELO_TEST_MAIN(TestTasksFormMainSearch)
#include "tst_tasks_form_main_search.moc"
