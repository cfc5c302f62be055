/*
 * Opens the tasks pool dialog, works it with simulated keys and clicks, and then reads the
 * database file to see what was stored. A case hands a lambda to the dialog driver, usually
 * through Run, and ShowTasksPool opens the dialog on the fixture's store; the lambda types lines,
 * ticks tags and closes the dialog or leaves it open. The answer of ShowTasksPool, the rows found
 * by Inspect and the messages recorded by NuvDialogs are then compared with what is expected. The
 * cases share one fixture, one database file and the global db_file, so init empties the tables
 * before each case, and a case that alters the schema or db_file puts it back itself.
 */
#include "kelo_test_env.h"

#include "kelo_dialog_driver.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_pool.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"
#include "tasks_vlist.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyleOptionViewItem>
#include <QTextBlock>
#include <QTextLayout>

using KeloDialogDriver::find;

namespace {

// The database the dialog works on and its store, on the file db_file names.
TtasksStoreFixture &Fixture() {
    // Built on the first call and shared by the cases from then on, so a dropped table or an added
    // trigger outlives the case that made it unless that case undoes it.
    static TtasksStoreFixture fixture;
    return fixture;
}

TtasksDB &Db() {
    return Fixture().Db();
}

// Reads the window's database file as another program would: what is there is committed.
QList<QVariantList> Inspect(const QString &aSQL) {
    // The path is worked out anew on each call, so the rows come from whichever file db_file names
    // at that moment. A case that points db_file elsewhere has to restore it before it counts
    // rows.
    return KeloTestEnv::readRows(ExpandPathMacros(db_file), aSQL);
}

int Count(const QString &aSQL) {
    // A result without rows gives -1, a value count(*) cannot have, so it is never taken for an
    // expected 0.
    const auto rows = Inspect(aSQL);
    return rows.isEmpty() ? -1 : rows.first().first().toInt();
}

QStringList Summaries() {
    QStringList summaries;
    // SQLite gives a new row a higher rowid than those present, so this is the order of insertion,
    // and comparing the list also checks that tasks are stored in the order of their lines.
    for (const QVariantList &row :
         Inspect(QStringLiteral("select summary from tasks order by rowid")))
        summaries << row[0].toString();
    return summaries;
}

QString Id(const char *aName) {
    // Pads a short name to 16 characters: "home" becomes "home" and twelve x. A name longer than
    // 16 would be kept whole, since leftJustified does not cut by default.
    return QString::fromLatin1(aName).leftJustified(16, QLatin1Char('x'));
}

void InsertTag(const QString &aId, const QString &aTitle) {
    auto query = Db().NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aId);
    query->ParamByName(QStringLiteral("title")).SetAsString(aTitle);
    query->ParamByName(QStringLiteral("color")).SetAsInteger(0);
    Db().ExecQuery(SqlTagInsert, query.get());
}

QPoint CheckBoxCenter(TtasksVirtualList *aList, int aRow) {
    // Asks the widget's style where it would draw the check box of the row, so the click hits it
    // under any style or font. HasCheckIndicator must be set, because the style reserves no place
    // for the box without it. The rectangle comes from visualRect, so the point is in viewport
    // coordinates and the click has to go to the viewport, as TickRows does.
    QStyleOptionViewItem option;
    option.initFrom(aList);
    option.rect = aList->visualRect(aList->model()->index(aRow, 0));
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    return aList->style()
        ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, aList)
        .center();
}

// Types aLines into the text box, each ended with the Enter key but the last.
void TypeLines(QPlainTextEdit *aEdit, const QStringList &aLines) {
    QTest::mouseClick(aEdit->viewport(), Qt::LeftButton);
    for (qsizetype i = 0; i < aLines.size(); ++i) {
        // Return comes before each line except the first, so "a", "b", "c" take two presses and
        // give "a\nb\nc" with no final line end.
        if (i > 0)
            QTest::keyClick(aEdit, Qt::Key_Return);
        QTest::keyClicks(aEdit, aLines[i]);
    }
}

// Each entry is one click and so one toggle: a row listed twice ends as it began. The rows are
// positions in the tag list, not tag ids.
void TickRows(QDialog *aDialog, const QList<int> &aRows) {
    auto *list = find<TtasksVirtualList>(aDialog, "vtTags");
    for (int row : aRows)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxCenter(list, row));
}

} // namespace

// The tasks pool, driven through its controls: what it stores from the typed lines and the
// ticked tags, and what it leaves alone.
class TestTasksFormPool : public QObject {
    Q_OBJECT

private:
    // The driver must be armed before ShowTasksPool, which returns only once the dialog is done
    // with; what the lambda wants to know about the open dialog it has to record while it runs.
    // The answer is true after a successful create and false otherwise, also when the lambda
    // returns with the dialog still open.
    bool Run(const std::function<void(QDialog *)> &aDrive) {
        KeloDialogDriver::driveNext(aDrive);
        const bool result = ShowTasksPool(Fixture().Store());
        KeloDialogDriver::stop();
        return result;
    }

    // The click is handled before mouseClick returns, so a caller can look at once whether the
    // dialog closed or stayed open.
    static void ClickCreate(QDialog *aDialog) {
        QTest::mouseClick(find<QPushButton>(aDialog, "btnOK"), Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        // Has to be set before the first use of Db(), which would otherwise work on whatever file
        // db_file named until then.
        db_file = QDir(KeloTestEnv::home()).filePath(QStringLiteral("pool.db"));
        Db().NewQuery();
    }

    void init() {
        for (const char *table : {"tags", "tasks", "tags_tasks"})
            Db().Execute(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        // The cases rely on these tags being rows 0, 1 and 2 of the dialog's list, in this order:
        // ticking {0, 2} means Home and Zoo.
        InsertTag(Id("home"), QStringLiteral("Home"));
        InsertTag(Id("work"), QStringLiteral("Work"));
        InsertTag(Id("zoo"), QStringLiteral("Zoo"));
        // Cases compare the exact number of messages shown, so those of earlier cases must not be
        // left over.
        NuvDialogs::clearShownMessages();
    }

    // Qt Test runs this after a failed case too. After a case that went through Run it is the
    // second stop, and after taskLines there was nothing to stop.
    void cleanup() { KeloDialogDriver::stop(); }

    void cleanupTestCase() { Fixture().Release(); }

    void taskLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList();
        // The text splits into nine pieces, of which seven are empty or hold just blanks and tabs;
        // "one" and "two" remain.
        QTest::newRow("blank and whitespace lines") << "\n  \n\t\t\none\n \t \n\ntwo\n\n"
                                                    << QStringList({"one", "two"});
        QTest::newRow("trimmed, inner blanks kept")
            << "  \t buy  milk\tand bread \t " << QStringList({"buy  milk\tand bread"});
        // The literal is split before "call" because a \x escape takes in every hex digit that
        // follows, and c and a are hex digits. The control characters at both ends go, while the
        // \x07 inside the text stays.
        QTest::newRow("control characters trimmed") << QStringLiteral("\x01\x1f"
                                                                      "call\x07 mum\x0b\x1f")
                                                    << QStringList({"call\x07 mum"});
        // The trimming stops at code 32, the blank: "!" is 33 and stays, and so does the no-break
        // space at the end. QString::trimmed() would not do here, as it strips the no-break space
        // and leaves characters such as \x01.
        QTest::newRow("characters from 33 stay")
            << QStringLiteral("!x~ \u00a0y\u00a0") << QStringList({"!x~ \u00a0y\u00a0"});
        QTest::newRow("CR LF, CR and line separators")
            << QStringLiteral("a\r\nb\rc\u2028d\u2029e") << QStringList({"a", "b", "c", "d", "e"});
        QTest::newRow("final line end adds nothing") << "a\nb\n" << QStringList({"a", "b"});
        QTest::newRow("identical lines stay two") << "same\nsame" << QStringList({"same", "same"});
    }

    void taskLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // Called on the class itself, so the splitting is tested without a dialog or the database.
        QCOMPARE(TfrmTasksPool::TaskLines(text), lines);
    }

    void opensEmptyWithTheTagsUnticked() {
        const bool result = Run([](QDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("New Tasks..."));
            QVERIFY(find<QPlainTextEdit>(d, "memPool")->toPlainText().isEmpty());
            auto *list = find<TtasksVirtualList>(d, "vtTags");
            QCOMPARE(list->model()->rowCount(), 3);
            for (int row = 0; row < 3; ++row)
                QCOMPARE(list->model()->index(row, 0).data(Qt::CheckStateRole).toInt(),
                         int(Qt::Unchecked));
            // Column 0 carries the check state and column 1 the title.
            QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("Work"));
            auto *ok = find<QPushButton>(d, "btnOK");
            QCOMPARE(ok->text(), QStringLiteral("&Create the tasks!")); // Alt+C
            QVERIFY(!ok->icon().isNull());
            QVERIFY(!find<QPushButton>(d, "btnCancel")->icon().isNull());
            QCOMPARE(find<QLabel>(d, "lblTasksPool")->buddy(), find<QWidget>(d, "memPool"));
            // Focus starts in the text box; Tab goes on to the tag list, Cancel and OK.
            QWidget *focus = d->focusWidget();
            QCOMPARE(focus, find<QWidget>(d, "memPool"));
            // Each Tab is sent to the widget that has the focus, and the fourth returns to the
            // text box. The first step also shows that Tab leaves the text box instead of typing a
            // tab character into it.
            for (const char *next : {"vtTags", "btnCancel", "btnOK", "memPool"}) {
                QTest::keyClick(focus, Qt::Key_Tab);
                focus = d->focusWidget();
                QCOMPARE(focus, find<QWidget>(d, next));
                // Away from the buttons, "Create the tasks!" is the default button again.
                if (focus == find<QWidget>(d, "memPool"))
                    QVERIFY(ok->isDefault());
            }
        });
        // A failed QVERIFY or QCOMPARE inside the lambda returns from the lambda alone. Without
        // this check the case would run on and report a later, misleading failure.
        QVERIFY(!QTest::currentTestFailed());
        // The lambda never pressed Create, so the answer must be false.
        QVERIFY(!result);
    }

    // Every non-blank line gives an open, unplanned task with a link per ticked tag.
    void createsATaskPerLineWithTheTickedTags_data() {
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QStringList>("tagIds");
        QTest::newRow("no tag") << QList<int>() << QStringList();
        QTest::newRow("two tags") << QList<int>({0, 2}) << QStringList({Id("home"), Id("zoo")});
        // Two clicks on row 1 tick Work and untick it again, and one click on row 2 ticks Zoo, so
        // Zoo alone is linked.
        QTest::newRow("ticked twice is unticked")
            << QList<int>({1, 1, 2}) << QStringList({Id("zoo")});
    }

    void createsATaskPerLineWithTheTickedTags() {
        QFETCH(QList<int>, ticked);
        QFETCH(QStringList, tagIds);
        const bool result = Run([&](QDialog *d) {
            // Five lines are typed and two are blank, which leaves three tasks. The outer blanks
            // go, the double blank inside "second  task" stays, and "first task" is stored twice
            // as two separate tasks.
            TypeLines(find<QPlainTextEdit>(d, "memPool"),
                      {"  first task  ", "", "second  task", "   ", "first task"});
            TickRows(d, ticked);
            ClickCreate(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        QCOMPARE(Summaries(), QStringList({"first task", "second  task", "first task"}));
        const QList<QVariantList> tasks =
            Inspect(QStringLiteral("select taskid, note, createddt, duedt, finisheddt from tasks"));
        QSet<QString> ids;
        for (const QVariantList &task : tasks) {
            // A task id is 16 letters from A to Y in either case. The pattern holds for the ids
            // made for tasks, not for those of Id(): the one for Zoo begins with a z.
            QVERIFY(QRegularExpression(QStringLiteral("^[A-Ya-y]{16}$"))
                        .match(task[0].toString())
                        .hasMatch());
            ids.insert(task[0].toString());
            // Note, due date and finish date must be NULL, not an empty string; the creation time
            // alone is filled in.
            QVERIFY(task[1].isNull());
            QVERIFY(!task[2].isNull());
            QVERIFY(task[3].isNull());
            QVERIFY(task[4].isNull());
        }
        QCOMPARE(ids.size(), 3);
        // Three tasks times the ticked tags: 0, 6 and 3 links for the three data rows. Together
        // with the loop below, which finds each ticked tag on three different stored tasks, this
        // total leaves no room for a doubled link, a link to an unticked tag or one to a task that
        // does not exist.
        QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")),
                 int(ids.size() * tagIds.size()));
        for (const QString &tagId : tagIds)
            QCOMPARE(Count(QStringLiteral("select count(distinct taskid) from tags_tasks where "
                                          "tagid='%1' and taskid in (select taskid from tasks)")
                               .arg(tagId)),
                     3);
    }

    // A line wider than the box wraps on screen and is still one task.
    void wrappedLineIsOneTask() {
        // Sixty times five characters is 300, and trimming the last blank leaves 299.
        const QString words = QStringLiteral("word ").repeated(60).trimmed();
        QCOMPARE(words.size(), 299);
        Run([&](QDialog *d) {
            d->resize(320, 300);
            auto *memo = find<QPlainTextEdit>(d, "memPool");
            TypeLines(memo, {words, QStringLiteral("short one")});
            // Counts the screen lines of the first paragraph, waiting for the new width to be laid
            // out. Without it the case could pass with a line that never wrapped.
            QTRY_VERIFY(memo->document()->firstBlock().layout()->lineCount() > 3);
            ClickCreate(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(Summaries(), QStringList({words, QStringLiteral("short one")}));
    }

    void nothingStoredWithoutCreate_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("close box") << "close";
        QTest::newRow("Enter right after opening") << "enter";
    }

    void nothingStoredWithoutCreate() {
        QFETCH(QString, how);
        const bool result = Run([&](QDialog *d) {
            if (how == QLatin1String("enter")) {
                // The focus is in the text box: Enter starts a new line, nothing else.
                QTest::keyClick(d->focusWidget(), Qt::Key_Return);
                QVERIFY(d->isVisible());
                QCOMPARE(find<QPlainTextEdit>(d, "memPool")->toPlainText(), QStringLiteral("\n"));
                d->close();
                QVERIFY(!d->isVisible());
                return;
            }
            // Created, this would make two tasks and four links, so the zero counts at the end
            // show that leaving the dialog discards real input.
            TypeLines(find<QPlainTextEdit>(d, "memPool"), {"one", "two"});
            TickRows(d, {0, 1});
            if (how == QLatin1String("Cancel"))
                QTest::mouseClick(find<QPushButton>(d, "btnCancel"), Qt::LeftButton);
            else
                d->close();
            QVERIFY(!d->isVisible());
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!result);
        QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 0);
        QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")), 0);
    }

    void enterAddsALineAndEscapeDoesNothing() {
        const bool result = Run([](QDialog *d) {
            auto *memo = find<QPlainTextEdit>(d, "memPool");
            TypeLines(memo, {"one"});
            // Return and the keypad's Enter are different key codes, and both must add a line. The
            // blank line between them gives no task.
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClick(memo, Qt::Key_Enter);
            QTest::keyClicks(memo, QStringLiteral("two"));
            // QDialog closes on Escape by default; here the dialog must stay open and keep the
            // typed text.
            QTest::keyClick(memo, Qt::Key_Escape);
            QVERIFY(d->isVisible());
            QCOMPARE(memo->toPlainText(), QStringLiteral("one\n\ntwo"));
            ClickCreate(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        QCOMPARE(Summaries(), QStringList({"one", "two"}));
    }

    // Keys typed as soon as the dialog opens go into the text box: a leading space neither
    // presses a button nor closes the dialog.
    void typingAtOnceGoesIntoTheTextBox() {
        const bool result = Run([](QDialog *d) {
            QTest::keyClicks(d->focusWidget(), QStringLiteral(" buy milk"));
            QVERIFY(d->isVisible());
            QCOMPARE(find<QPlainTextEdit>(d, "memPool")->toPlainText(),
                     QStringLiteral(" buy milk"));
            ClickCreate(d);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        // The leading blank stays in the text box and is trimmed when the task is made.
        QCOMPARE(Summaries(), QStringList({"buy milk"}));
    }

    // The caller reloads after "Create the tasks!" even when no line gave a task.
    void emptyTextStillAnswersTrue() {
        const bool result = Run([](QDialog *d) {
            TypeLines(find<QPlainTextEdit>(d, "memPool"), {" ", "\t"});
            ClickCreate(d);
        });
        QVERIFY(result);
        QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 0);
    }

    void unreadableTagsAreReportedAndTasksCarryNone() {
        Db().Execute(QStringLiteral("drop table tags"));
        const bool result = Run([](QDialog *d) {
            QCOMPARE(find<TtasksVirtualList>(d, "vtTags")->model()->rowCount(), 0);
            TypeLines(find<QPlainTextEdit>(d, "memPool"), {"untagged"});
            ClickCreate(d);
        });
        // Creates the tags table again, so this index must keep pointing at its statement in
        // SqlSchema. It runs before the checks because a failing check leaves the function, and
        // the next init needs the table.
        Db().Execute(SqlSchema[3]);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(result);
        // The one message comes from reading the tags as the dialog opens; creating the untagged
        // task adds none.
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
        QCOMPARE(NuvDialogs::shownMessages().first().kind, NuvDialogs::Kind::Error);
        QCOMPARE(Summaries(), QStringList({"untagged"}));
        QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")), 0);
    }

    // A link that the database refuses refuses the whole batch: nothing is stored, the
    // error is shown and the dialog stays open with the text, to try again.
    void refusedLinkStoresNothingAndKeepsTheDialogOpen() {
        // The trigger lets the first link to Zoo in, when the count is still 0, and aborts the
        // second, when it is 1. The batch therefore fails after some rows have been written, and
        // the empty tables below show that these are taken back as well.
        Db().Execute(
            QStringLiteral(
                "create trigger refuse_zoo before insert on tags_tasks when new.tagid='%1' "
                "and (select count(*) from tags_tasks where tagid=new.tagid) >= 1 begin "
                "select raise(abort, 'refused'); end")
                .arg(Id("zoo")));
        bool stayedOpen = false;
        const bool result = Run([&](QDialog *d) {
            TypeLines(find<QPlainTextEdit>(d, "memPool"), {"a", "b", "c"});
            TickRows(d, {0, 2});
            ClickCreate(d);
            // Noted while the lambda runs, because the dialog no longer exists once Run has
            // returned.
            stayedOpen = d->isVisible() && find<QPlainTextEdit>(d, "memPool")->toPlainText() ==
                                               QLatin1String("a\nb\nc");
        });
        // Dropped before the checks, so that a failed one does not leave the trigger in the shared
        // database for later cases.
        Db().Execute(QStringLiteral("drop trigger refuse_zoo"));
        QVERIFY(!result);
        QVERIFY(stayedOpen);
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
        QCOMPARE(NuvDialogs::shownMessages().first().text, QStringLiteral("refused"));
        QCOMPARE(Summaries(), QStringList());
        QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")), 0);
    }

    // Another program holds the database's write lock. Released in time, the batch waits
    // and is stored; held too long, nothing is stored and the caller hears of it at once
    // instead of after a wait for every line.
    void databaseLockedByAnotherProgram_data() {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("stored");
        QTest::newRow("released in time") << 1500 << true;
        // Derived from the store's own timeout so that it stays longer than the wait. The extra
        // 3000 ms cover the time the dialog takes to open and be filled while the lock is already
        // held.
        QTest::newRow("held too long") << TtasksDB::BusyTimeoutMSecs + 3000 << false;
    }

    void databaseLockedByAnotherProgram() {
        QFETCH(int, holdMs);
        QFETCH(bool, stored);
        QProcess writer;
        writer.start(KeloTestEnv::binDir() + QStringLiteral("/tasks_db_writer"),
                     {QStringLiteral("hold"), ExpandPathMacros(db_file), QString::number(holdMs)});
        // The other process prints "locked" once it holds the lock. Opening the dialog before that
        // line could let the batch through without any wait.
        QVERIFY(writer.waitForReadyRead(10000));
        QCOMPARE(writer.readLine().trimmed(), QByteArray("locked"));

        QStringList lines;
        for (int i = 0; i < 50; ++i)
            lines << QStringLiteral("line %1").arg(i);
        bool stayedOpen = false;
        QElapsedTimer timer;
        KeloDialogDriver::driveNext([&](QDialog *d) {
            // Set in one call, since time spent typing fifty lines would come off the time the
            // lock is still held.
            find<QPlainTextEdit>(d, "memPool")->setPlainText(lines.join(QLatin1Char('\n')));
            TickRows(d, {1});
            timer.start();
            ClickCreate(d);
            stayedOpen = d->isVisible();
        });
        const bool result = ShowTasksPool(Fixture().Store());
        KeloDialogDriver::stop();
        // Read before waiting for the other process, whose remaining run time must not count
        // towards the batch.
        const qint64 elapsed = timer.elapsed();
        QVERIFY(writer.waitForFinished(20000));

        QCOMPARE(result, stored);
        QCOMPARE(stayedOpen, !stored);
        if (stored) {
            // Fifty tasks from the lines and one written by the other program. That one has no
            // tag, so the links number fifty, one per line for the single ticked tag.
            QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 51);
            QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")), 50);
        } else {
            QCOMPARE(NuvDialogs::shownMessages().size(), 1);
            QCOMPARE(NuvDialogs::shownMessages().first().text,
                     QStringLiteral("database is locked"));
            // Only the other program's task.
            QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 1);
            QCOMPARE(Count(QStringLiteral("select count(*) from tags_tasks")), 0);
            // One wait, not one per line (50 lines would take minutes).
            QVERIFY2(elapsed < 4 * TtasksDB::BusyTimeoutMSecs,
                     qPrintable(QString::number(elapsed)));
        }
    }

    // No database to reach: the tag list and then the batch report it, the dialog stays
    // open, and nothing is stored.
    void unreachableDatabaseIsShownAndTheDialogStaysOpen() {
        const QString saved = db_file;
        const QString notADatabase = QDir(KeloTestEnv::home()).filePath(QStringLiteral("text.db"));
        {
            // The inner block closes the file, which flushes the text to disk before SQLite opens
            // it.
            QFile file(notADatabase);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("this is not a database file, it is text\n").repeated(100));
        }
        // The connection to the real database has to go before db_file changes, so that the next
        // use of the store opens the text file.
        Fixture().Release();
        db_file = notADatabase;
        bool stayedOpen = false;
        KeloDialogDriver::driveNext([&](QDialog *d) {
            TypeLines(find<QPlainTextEdit>(d, "memPool"), {"lost"});
            ClickCreate(d);
            stayedOpen = d->isVisible();
        });
        const bool result = ShowTasksPool(Fixture().Store());
        KeloDialogDriver::stop();
        // The same two steps back, and ahead of the checks: the Count at the end must read the
        // real database, and later cases need it even if a check here fails.
        Fixture().Release();
        db_file = saved;
        QVERIFY(!result);
        QVERIFY(stayedOpen);
        QCOMPARE(NuvDialogs::shownMessages().size(), 2);
        for (const NuvDialogs::Message &message : NuvDialogs::shownMessages())
            QVERIFY(message.text.contains(QLatin1String("not an SQLite database")));
        QCOMPARE(Count(QStringLiteral("select count(*) from tasks")), 0);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so moc's output has to be included here, after
// the class it refers to.
KELO_TEST_MAIN(TestTasksFormPool)
#include "tst_tasks_form_pool.moc"
