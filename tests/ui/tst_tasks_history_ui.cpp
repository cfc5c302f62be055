// The history as the user meets it: the entry each source leaves for each change (the window,
// the shell client through the running window, an import, a sync with a real Radicale on
// 127.0.0.1 and another client on it), the History dialog with its search, its filter and
// Restore as one undo step, "Undo the Last Sync" on the Sync page, and the pruning after the
// first paint.

#include "kelo_dialog_driver.h"
#include "kelo_memory_secrets.h"
#include "kelo_test_env.h"
#include "nuv_dialogs.h"
#include "radicale_fixture.h"
#include "tasks_history.h"
#include "tasks_history_statements.h"
#include "tasks_log.h"
#include "tasks_sync_runner.h"
#include "tasks_sync_store.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

using KeloDialogDriver::find;

namespace {

// The ids are 16 characters long, the name repeated and cut off: "Water" three times is 15, plus
// one W. Several queries below spell the task ids out in their SQL, so a change here must be made
// there too.
const QString Home = QStringLiteral("HomeHomeHomeHome");
const QString Errands = QStringLiteral("ErrandsErrandsEr");
const QString Water = QStringLiteral("WaterWaterWaterW");
const QString Other = QStringLiteral("OtherOtherOtherO");

// The key under which ConfigureSync files the password: the user, an @ and the host, without the
// port or the path of the server's address.
QString Account() {
    return TradicaleFixture::User + QStringLiteral("@127.0.0.1");
}

// The titles of a version's tags, in the order of their names.
QStringList TagTitles(const QJsonValue &aVersion) {
    QStringList titles = TasksHistory::TagTitlesOf(aVersion);
    // Sorted so that the comparisons do not depend on the order in which the version stored its
    // tags: Home with Errands added reads {"Errands", "Home"}.
    titles.sort();
    return titles;
}

} // namespace

// One server runs for the whole class, while each case and each data row gets its own collection,
// database and window. Cases note the newest entry with Last, make a change and read what Since
// returns.
class TestTasksHistoryUi : public QObject, public TtasksWindowFixture {
    Q_OBJECT

    TradicaleFixture FServer;
    // Counts on across the cases and is not reset, so the collections are named h1, h2 and so on,
    // and no case finds the tasks that an earlier one sent to the server.
    int FCollections = 0;
    QUrl FCollection;

    TtasksSyncRunner *Runner() const { return program.SyncRunner(); }
    QAction *action(const char *aName) const { return child<QAction>(aName); }

    // Reads the history afresh from the store's database at each call. The entries come newest
    // first, which Last relies on when it takes the front one.
    std::vector<TtasksHistoryEntry> Entries() const {
        return TasksHistory::Entries(program.Store()->Database());
    }
    qint64 Last() const {
        const auto entries = Entries();
        // With no history yet the mark is 0, which Since treats as a position before the first
        // entry.
        return entries.empty() ? 0 : entries.front().Entry;
    }
    // The entries of a task made since the entry aAfter.
    std::vector<TtasksHistoryEntry> Since(qint64 aAfter, const QString &aTask) const {
        // The order of Entries is kept, so with several matches the front one is the newest.
        std::vector<TtasksHistoryEntry> result;
        for (const TtasksHistoryEntry &entry : Entries())
            if (entry.Entry > aAfter && entry.TaskId == aTask)
                result.push_back(entry);
        return result;
    }

    // Call it before createWindow, as both sync cases do, so that the window starts with its
    // account in place. The password goes to the secret store in memory; the configuration file
    // gets the address and the user.
    void ConfigureSync() {
        TMemorySecrets::Passwords.insert(Account(), TradicaleFixture::Password);
        writeConfig(QStringLiteral("[caldav]\nurl=%1\nuser=%2\n")
                        .arg(FCollection.toString(), TradicaleFixture::User));
    }
    // Waits for the window's sync run aRun to end; its outcome.
    QString AwaitRun(int aRun) {
        // Callers judge the run by its text: they compare the first seven characters with "synced
        // ", so both an error text and "no end" fail the comparison. The wait of up to 60 seconds
        // keeps processing events, which the window needs to do its work.
        bool ok = false;
        QString text;
        if (!QTest::qWaitFor([&] { return Runner()->Outcome(aRun, ok, text); }, 60000))
            return QStringLiteral("no end");
        return text;
    }
    // RequestSync returns the number of the run it asked for, so the wait cannot end on the
    // outcome of an earlier run. The run that the window starts by itself has the number 1.
    QString SyncNow() { return AwaitRun(Runner()->RequestSync()); }
    // Another client on the collection (python3-caldav).
    QByteArray Peer(const QStringList &aActions) {
        // Starts as a failure, so the output is handed back just when the script is reported to
        // have ended with 0.
        int code = -1;
        const QByteArray out = TradicaleFixture::RunPython(
            QStringLiteral("caldav_peer.py"),
            QStringList{FCollection.toString(), TradicaleFixture::User, TradicaleFixture::Password} +
                aActions,
            &code);
        if (code != 0)
            qWarning("the peer failed: %s", out.constData());
        // The word "failed" stands for a script that went wrong, and callers compare against it.
        // With no actions the output lists the summaries on the server, one to a line, which the
        // Sync page case uses.
        return code == 0 ? out : QByteArray("failed");
    }
    // The shell client against the running window, which serves it meanwhile.
    int Shell(const QStringList &aArgs) {
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), aArgs);
        // A blocking waitForFinished would stop the event loop that has to answer the client, and
        // both would wait for each other. The result is -1 for a client still running after 30
        // seconds and -2 for one that crashed, which keeps both apart from the client's own exit
        // codes.
        if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 30000))
            return -1;
        return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -2;
    }
    void OpenEditor(const QString &aSummary) {
        clickRow(aSummary);
        action("itTreeEditTask")->trigger();
    }
    // The VTODO of the task of that summary in an iCalendar text, changed by aChange.
    static QByteArray ChangeTodo(QByteArray aText, const QByteArray &aSummary,
                                 const std::function<void(QByteArray &)> &aChange) {
        // The line end is part of the search, so "Water plants" does not match a longer summary
        // that begins the same way. From the summary the search goes back to the nearest
        // BEGIN:VTODO and forward to the next END:VTODO, which bounds the one task.
        const qsizetype summary = aText.indexOf(QByteArray("SUMMARY:" + aSummary + "\r\n"));
        const qsizetype begin = aText.lastIndexOf("BEGIN:VTODO", summary);
        const qsizetype end = aText.indexOf("END:VTODO", summary);
        // The summary needs its own check: lastIndexOf takes a start of -1 as the end of the text,
        // so it can find some BEGIN:VTODO even when the summary is missing. The empty result tells
        // the caller that nothing was changed.
        if (summary < 0 || begin < 0 || end < 0)
            return {};
        // The slice stops just before END:VTODO. A line that aChange appends, such as the RRULE,
        // therefore lands inside the component.
        QByteArray todo = aText.mid(begin, end - begin);
        aChange(todo);
        return aText.replace(begin, end - begin, todo);
    }
    static QStringList Rows(QTreeWidget *aList, int aColumn) {
        QStringList texts;
        for (int i = 0; i < aList->topLevelItemCount(); ++i)
            texts << aList->topLevelItem(i)->text(aColumn);
        return texts;
    }

private slots:
    void initTestCase() {
        // Replaces the secret store before a window exists, so the sync reads the password that
        // ConfigureSync puts in memory and not one from the desktop's keyring.
        SetSecretStore(std::make_unique<TMemorySecrets>());
        QVERIFY(FServer.Start());
    }

    void init() {
        initWindowTest();
        // Answers each message with OK, so that a message box cannot hold up a case with nobody
        // there to close it.
        NuvDialogs::setMessageHook([](const NuvDialogs::Message &) { return QMessageBox::Ok; });
        TMemorySecrets::Passwords.clear();
        // Milliseconds, set before the case creates its window: the first sync starts soon after
        // the window does, and a change is sent shortly after it was made. The sync cases wait for
        // that first run before they make their change.
        TtasksSyncRunner::timing().startDelayMs = 50;
        TtasksSyncRunner::timing().changeDelayMs = 300;
        FCollection = FServer.NewCollection(QStringLiteral("h%1").arg(++FCollections));
        QVERIFY(FCollection.isValid());
        addTag(Home, "Home", 255);
        addTag(Errands, "Errands", 65280);
        // Both tasks start open and without a repeat rule, and just this one has a tag. The checks
        // of an entry's earlier version rest on that.
        addTask(Water, "Water plants", "2026-03-12 09:00:00", QString(), at(-600), {Home});
        addTask(Other, "Other", "2026-03-13 09:00:00", QString(), at(-600));
    }

    void cleanup() {
        // A failed check leaves its case early, possibly with the driver still waiting for a
        // dialog. It is stopped here before the window goes.
        KeloDialogDriver::stop();
        cleanupWindowTest();
        ReleaseTasksLog();
    }

    void cleanupTestCase() { FServer.Stop(); }

    // Each source leaves one entry for each change it makes, naming itself (a sync with its
    // server), telling what changed, with the task before and after.
    void sourceAndChange_leaveTheirEntry_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("change");
        for (const char *source : {"window", "shell", "import", "sync"})
            for (const char *change : {"edit", "tick", "tag", "rule", "delete"}) {
                // An import adds and updates; it never deletes.
                if (QByteArray(source) == "import" && QByteArray(change) == "delete")
                    continue;
                // Four sources with five changes each, less the import's delete, make 19 rows. The
                // two words do double duty: they choose the steps and are also the values expected
                // in the entry's By and Change, so they must match what the history stores.
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(source, change)))
                    << source << change;
            }
    }
    void sourceAndChange_leaveTheirEntry() {
        QFETCH(QString, source);
        QFETCH(QString, change);
        if (source == "sync")
            ConfigureSync();
        createWindow();
        showWindow();
        if (source == "sync")
            QCOMPARE(AwaitRun(1).left(7), QStringLiteral("synced "));
        const QString file = KeloTestEnv::home() + QStringLiteral("/tasks.ics");
        if (source == "import")
            TasksStoreFiles::Export(*program.Store(), file);
        // Taken after the first sync and the export, so that whatever entries the preparation left
        // do not count towards the one expected from the change.
        const qint64 mark = Last();

        if (source == "window") {
            if (change == "edit") {
                OpenEditor("Water plants");
                child<QLineEdit>("edTaskSummary")->setText(QStringLiteral("Water the plants"));
                action("itSaveTask")->trigger();
            } else if (change == "tick") {
                clickCheckBox("Water plants");
            } else if (change == "tag") {
                OpenEditor("Water plants");
                clickTag("Errands");
                action("itSaveTask")->trigger();
            } else if (change == "rule") {
                OpenEditor("Water plants");
                auto *repeat = child<QComboBox>("cbRepeat");
                repeat->setFocus();
                // Goes down the list by key, as a user would. The second condition ends the loop
                // at the last choice, so a missing "Weekly" leads to a failed check later and not
                // to an endless loop.
                while (repeat->currentText() != QLatin1String("Weekly") &&
                       repeat->currentIndex() < repeat->count() - 1)
                    QTest::keyClick(repeat, Qt::Key_Down);
                action("itSaveTask")->trigger();
            } else {
                clickRow("Water plants");
                QTest::keyClick(list(), Qt::Key_Delete);
            }
        } else if (source == "shell") {
            // The client gets the task by its id but the tag by its name. The tag is added to
            // those the task has, and "--every week" has to be stored as FREQ=WEEKLY, the same
            // rule the other sources produce.
            const QHash<QString, QStringList> args = {
                {"edit", {"edit", Water, "--summary", "Water the plants"}},
                {"tick", {"done", Water}},
                {"tag", {"edit", Water, "--tag", "Errands"}},
                {"rule", {"edit", Water, "--every", "week"}},
                {"delete", {"delete", Water}}};
            QCOMPARE(Shell(args.value(change)), 0);
        } else if (source == "import") {
            const QHash<QString, std::function<void(QByteArray &)>> edits = {
                {"edit", [](QByteArray &aTodo) {
                     aTodo.replace("SUMMARY:Water plants", "SUMMARY:Water the plants");
                 }},
                {"tick", [](QByteArray &aTodo) {
                     // iCalendar allows one STATUS in a component, so the old line has to go
                     // before the completed one is appended.
                     aTodo.replace("STATUS:NEEDS-ACTION\r\n", "");
                     aTodo += "STATUS:COMPLETED\r\nCOMPLETED:20260310T100000Z\r\n";
                 }},
                {"tag", [](QByteArray &aTodo) {
                     aTodo.replace("CATEGORIES:Home", "CATEGORIES:Home,Errands");
                 }},
                {"rule", [](QByteArray &aTodo) { aTodo += "RRULE:FREQ=WEEKLY\r\n"; }}};
            // Just the one VTODO is altered; the rest of the exported file goes back as it was.
            // The import therefore meets the other task unchanged, and the last check of the case
            // expects no entry for it.
            const QByteArray changed =
                ChangeTodo(KeloTestEnv::readBytes(file), "Water plants", edits.value(change));
            QVERIFY(!changed.isEmpty());
            KeloTestEnv::writeBytes(file, changed);
            // Stands in for the user at the file dialog: it picks the prepared file and accepts.
            // Any other dialog is rejected. The int casts give the lambda's returns one common
            // type, which its deduced return type requires.
            NuvDialogs::setModalHook([file](QDialog *aDialog) {
                auto *dialog = qobject_cast<QFileDialog *>(aDialog);
                if (!dialog)
                    return int(QDialog::Rejected);
                dialog->selectFile(file);
                return int(QDialog::Accepted);
            });
            action("itTrayImport")->trigger();
            // Taken out again at once, so that later dialogs are not answered by it.
            NuvDialogs::setModalHook(nullptr);
        } else {
            // An action is written name=summary=value. In the rule the value holds an equals sign
            // of its own, so just the first two separate the parts.
            const QHash<QString, QString> actions = {
                {"edit", "edit=Water plants=Water the plants"},
                {"tick", "tick=Water plants"},
                {"tag", "tag=Water plants=Errands"},
                {"rule", "rule=Water plants=FREQ=WEEKLY"},
                {"delete", "delete=Water plants"}};
            QVERIFY(Peer({actions.value(change)}) != "failed");
            QCOMPARE(SyncNow().left(7), QStringLiteral("synced "));
        }
        QCOMPARE(errors(), QStringList());

        QTRY_VERIFY(!Since(mark, Water).empty());
        const std::vector<TtasksHistoryEntry> made = Since(mark, Water);
        // Exactly one: a change that was recorded twice, for example once by the window and once
        // by the sync, fails here.
        QCOMPARE(int(made.size()), 1);
        const TtasksHistoryEntry &entry = made.front();
        QCOMPARE(entry.Change, change);
        QCOMPARE(entry.By, source);
        QCOMPARE(entry.Server, source == "sync" ? FCollection.toString() : QString());
        QCOMPARE(entry.Before.toObject().value("summary").toString(), QStringLiteral("Water plants"));
        QCOMPARE(TagTitles(entry.Before), QStringList{"Home"});
        // The key has to be present with a JSON null. A missing key would read as undefined, for
        // which isNull is false.
        QVERIFY(entry.Before.toObject().value("finished").isNull());
        QVERIFY(entry.Before.toObject().value("repeat").isNull());
        // A delete has a null version after it, which toObject turns into an empty object, so this
        // can stand before the branches.
        const QJsonObject after = entry.After.toObject();
        if (change == "edit")
            QCOMPARE(after.value("summary").toString(), QStringLiteral("Water the plants"));
        else if (change == "tick")
            QVERIFY(after.value("finished").isString());
        else if (change == "tag")
            QCOMPARE(TagTitles(entry.After), QStringList({"Errands", "Home"}));
        else if (change == "rule")
            QCOMPARE(after.value("repeat").toObject().value("rule").toString(),
                     QStringLiteral("FREQ=WEEKLY"));
        else
            QVERIFY(entry.After.isNull());
        // The other task was left alone, and so is its history.
        QVERIFY(Since(mark, Other).empty());
    }

    // The dialog from the list's menu: the changes newest first, found by words, the deleted
    // tasks alone; Restore brings the chosen one back, shows the restore on top and is one
    // step of the window's undo.
    void historyDialog_findsRestoresAndIsOneUndoStep() {
        createWindow();
        showWindow();
        OpenEditor("Water plants");
        child<QLineEdit>("edTaskSummary")->setText(QStringLiteral("Water the roses"));
        action("itSaveTask")->trigger();
        clickRow("Other");
        QTest::keyClick(list(), Qt::Key_Delete);
        QCOMPARE(errors(), QStringList());
        QVERIFY(child<QMenu>("tasklist_popup")->actions().contains(action("itHistory")));
        QVERIFY(child<QMenu>("tray_popup")->actions().contains(action("itHistory")));

        // Set up before the action is triggered, because the dialog runs inside that call: the
        // lines after the trigger see the state the closed dialog left.
        KeloDialogDriver::driveNext([](QDialog *aDialog) {
            QCOMPARE(aDialog->objectName(), QStringLiteral("frmHistory"));
            auto *changes = find<QTreeWidget>(aDialog, "lvHistory");
            auto *search = find<QLineEdit>(aDialog, "edHistorySearch");
            auto *deleted = find<QCheckBox>(aDialog, "cbxDeletedOnly");
            auto *details = find<QPlainTextEdit>(aDialog, "memHistoryDetails");
            auto *state = find<QLabel>(aDialog, "lblHistoryState");
            // Named for screen readers.
            QCOMPARE(find<QLabel>(aDialog, "lblHistorySearch")->buddy(), search);
            QCOMPARE(changes->accessibleName(), QStringLiteral("Changes"));
            QCOMPARE(details->accessibleName(), QStringLiteral("Details"));
            // Looks at the dialog's own controls and those placed in its splitter. Inner parts
            // such as a list's viewport have the list as their parent and need no name; the
            // splitter's handles are left out as well.
            for (QWidget *control : aDialog->findChildren<QWidget *>())
                if ((control->parentWidget() == aDialog ||
                     control->parentWidget()->inherits("QSplitter")) &&
                    !control->inherits("QSplitterHandle"))
                    QVERIFY2(!control->objectName().isEmpty(), control->metaObject()->className());

            QCOMPARE(Rows(changes, 1), QStringList({"Deleted", "Edited"}));
            // An edit is listed under its new summary, while its details also show the old one.
            // That is why the search for "ROSES" below leaves the row "Water the roses", whose
            // details contain "Summary: Water plants".
            QCOMPARE(Rows(changes, 2), QStringList({"Other", "Water the roses"}));
            QCOMPARE(Rows(changes, 3), QStringList({"Window", "Window"}));
            QVERIFY2(details->toPlainText().contains("Summary: Other"),
                     qPrintable(details->toPlainText()));

            // Typed in capitals to show that the search ignores case.
            QTest::keyClicks(search, QStringLiteral("ROSES"));
            QCOMPARE(Rows(changes, 2), QStringList({"Water the roses"}));
            QVERIFY(details->toPlainText().contains("Summary: Water plants"));
            // Emptied first, so that the next check tests the filter for deleted tasks alone.
            search->clear();
            deleted->click();
            QCOMPARE(Rows(changes, 2), QStringList({"Other"}));

            changes->setCurrentItem(changes->topLevelItem(0));
            find<QPushButton>(aDialog, "btnRestore")->click();
            QVERIFY2(state->text().startsWith("put back \"Other\" as it was before entry"),
                     qPrintable(state->text()));
            // Restore switches the filter off by itself. With it on, the new entry "Restored"
            // would not be among the rows, as it is not a deletion.
            QVERIFY(!deleted->isChecked());
            QCOMPARE(Rows(changes, 1), QStringList({"Restored", "Deleted", "Edited"}));
            find<QPushButton>(aDialog, "btnClose")->click();
        });
        action("itHistory")->trigger();
        KeloDialogDriver::stop();
        // A failed check inside the driver's function leaves just that function, so the failure
        // has to be asked for here to end the case.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(errors(), QStringList());

        // Back in the list and the database.
        QVERIFY(rowOf("Other") >= 0);
        QCOMPARE(value("select summary from tasks where taskid='OtherOtherOtherO'").toString(),
                 QStringLiteral("Other"));
        // One step of the undo: it takes the restore back, and redo brings it again.
        QCOMPARE(window->findChild<QUndoStack *>("undoStack")->undoText(), QStringLiteral("Restore"));
        action("itUndo")->trigger();
        QCOMPARE(value("select count(*) from tasks where taskid='OtherOtherOtherO'").toInt(), 0);
        // The database is checked at once, but the list is given time to catch up.
        QTRY_COMPARE(rowOf("Other"), -1);
        action("itRedo")->trigger();
        QCOMPARE(value("select count(*) from tasks where taskid='OtherOtherOtherO'").toInt(), 1);
        // The undo and the redo are changes too.
        QCOMPARE(Entries().at(0).Change, QStringLiteral("add"));
        // Newest first: the redo put the task in again and is entry 0, an "add"; the undo before
        // it took the task out and is entry 1, a "delete".
        QCOMPARE(Entries().at(1).Change, QStringLiteral("delete"));
    }

    // A peer deletes one task and edits another; after the window's sync, "Undo the Last
    // Sync" puts both back, says so, and the next sync sends them to the server.
    void syncPage_undoTheLastSync() {
        // The peer leaves this third task alone. It has to be on the server at the end beside the
        // two that were put back.
        addTask(QStringLiteral("ThirdThirdThirdT"), "Third", "2026-03-14 09:00:00", QString(),
                at(-600));
        ConfigureSync();
        createWindow();
        showWindow();
        QCOMPARE(AwaitRun(1).left(7), QStringLiteral("synced "));
        // Both changes reach the window in one sync, so a single click has to put back a deleted
        // task and an edited one.
        QVERIFY(Peer({"delete=Water plants", "edit=Other=Other, edited"}) != "failed");
        QCOMPARE(SyncNow().left(7), QStringLiteral("synced "));
        QCOMPARE(value("select count(*) from tasks where taskid='WaterWaterWaterW'").toInt(), 0);
        QCOMPARE(value("select summary from tasks where taskid='OtherOtherOtherO'").toString(),
                 QStringLiteral("Other, edited"));

        driveSettings("pgSync", [](QDialog *aDialog) {
            find<QPushButton>(aDialog, "btnUndoLastSync")->click();
            QCOMPARE(find<QLabel>(aDialog, "lblUndoLastSync")->text(),
                     QStringLiteral("put back 1 task the last sync changed and 1 it deleted"));
            // The second click finds nothing left to put back and says so, and does not restore
            // the tasks once more.
            find<QPushButton>(aDialog, "btnUndoLastSync")->click();
            QCOMPARE(find<QLabel>(aDialog, "lblUndoLastSync")->text(),
                     QStringLiteral("the last sync's changes were put back already"));
            // Closing with Cancel does not take the restore back, as the checks after the dialog
            // show.
            find<QPushButton>(aDialog, "btnCancel")->click();
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(errors(), QStringList());
        QVERIFY(rowOf("Water plants") >= 0);
        QVERIFY(rowOf("Other") >= 0);
        // The link to the tag comes back with the deleted task, not just the task's own row.
        QCOMPARE(value("select count(*) from tags_tasks where taskid='WaterWaterWaterW'").toInt(), 1);
        QCOMPARE(window->findChild<QUndoStack *>("undoStack")->undoText(), QStringLiteral("Restore"));
        // The next sync (a few moments after the change) sends them.
        QTRY_COMPARE_WITH_TIMEOUT(Peer({}), QByteArray("Other\nThird\nWater plants\n"), 30000);
    }

    // The old entries go once the window has been painted, not before; the recent stay.
    void prune_afterTheFirstPaint() {
        // No window has been created yet, so the case creates the history's tables itself before
        // it fills them.
        for (const QString &statement : SqlHistorySchema)
            sql(statement);
        // The age limit has to fall between the two dates: the entry of November 2025 goes and
        // that of March 2026 stays.
        sql("insert into kelo_history (taskid, at, by, change, summary, size) values "
            "('OldOldOldOldOldO', '2025-11-01T10:00:00Z', 'window', 'edit', 'old', 100)");
        sql("insert into kelo_history (taskid, at, by, change, summary, size) values "
            "('NewNewNewNewNewN', '2026-03-01T10:00:00Z', 'window', 'edit', 'recent', 100)");
        createWindow();
        // Gives a window that exists but is not shown 200 ms of event processing, enough for a
        // pruning tied to its creation to show up. Both entries must still be there, and no
        // pruner.
        QTest::qWait(200);
        QCOMPARE(value("select count(*) from kelo_history").toInt(), 2);
        QVERIFY(!window->HistoryPruner());
        showWindow();
        QTRY_VERIFY(window->HistoryPruner());
        // Joins the summaries left into one text, so "recent" alone proves both that the old entry
        // went and that the new one stayed.
        QTRY_COMPARE(value("select group_concat(summary) from kelo_history").toString(),
                     QStringLiteral("recent"));
    }
};

KELO_TEST_MAIN(TestTasksHistoryUi)
#include "tst_tasks_history_ui.moc"
