// The sync as the user meets it in the running window: the Sync page of the settings, the
// runs at start, after a change and on "Sync Now" against a real Radicale on 127.0.0.1,
// their state in the tray's tip, and export and import from the tray menu.

#include "tasks_memory_local.h"
#include "kelo_dialog_driver.h"
#include "kelo_memory_secrets.h"
#include "kelo_test_env.h"
#include "nuv_dialogs.h"
#include "radicale_fixture.h"
#include "tasks_db.h"
#include "tasks_keychain.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_sync.h"
#include "tasks_sync_runner.h"
#include "tasks_window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

using KeloDialogDriver::find;

namespace {

// Another device on the same collection: its tasks in memory.


QString Account() {
    return TradicaleFixture::User + QStringLiteral("@127.0.0.1");
}

} // namespace

// One server serves the whole class, while each test gets a fresh window, a new collection and an
// empty second device. A test first lays down what must exist beforehand (ConfigureSync, addTask,
// tasks of the other device), then calls createWindow and showWindow, and waits on the runner's
// run numbers or on the task list. What the window sent is checked through the other device, so it
// has really passed through the server.
class TestTasksSyncUi : public QObject, public TtasksWindowFixture {
    Q_OBJECT

    TradicaleFixture FServer;
    // Counts the tests that have run init. The number goes into the names of collections and
    // device databases, so what an earlier test left on the shared server can't show up in a later
    // one.
    int FCollections = 0;
    QUrl FCollection;
    TMemoryLocal FDevice;
    // Works on FDevice through a plain pointer. It is declared after FDevice and so destroyed
    // before it, and cleanup drops it before the next init replaces the device's contents.
    std::unique_ptr<TtasksSync> FDeviceSync;

    // One sync of the other device; its state text.
    QString SyncDevice() {
        // Both spies exist before Start, so a signal sent during that call is caught as well. The
        // wait ends on whichever comes first, or after 30 seconds with a text that matches no
        // expected state.
        QSignalSpy finished(FDeviceSync.get(), &TtasksSync::Finished);
        QSignalSpy failed(FDeviceSync.get(), &TtasksSync::Failed);
        FDeviceSync->Start();
        if (!QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 30000))
            return QStringLiteral("no end");
        // A failure's text is returned in place of the success text. Callers compare the result
        // with "synced 12:00", so a failed sync shows its reason in the test output. The time is
        // compared as a constant: these tests count on a clock that stands at noon.
        return failed.count() ? failed.first().first().toString()
                              : finished.first().first().toString();
    }

    // Touches only the device's memory. The task reaches the server with the next SyncDevice, and
    // the window with its own next run after that.
    void AddOnDevice(const QString &aSummary) {
        TtasksLocalTask task;
        task.Fields.Summary = aSummary;
        FDevice.Insert(task);
    }

    // Sets sync up without the dialog, for tests that are about the runs. The tests call it before
    // createWindow, so the program starts with a configured account. The URL is read from
    // FCollection at the time of the call, so a test that wants another address must assign that
    // first.
    void ConfigureSync(const QString &aPassword, const QString &aExtra = QString()) {
        TMemorySecrets::Passwords.insert(Account(), aPassword);
        writeConfig(QStringLiteral("[caldav]\nurl=%1\nuser=%2\n%3")
                        .arg(FCollection.toString(), TradicaleFixture::User, aExtra));
    }

    TtasksSyncRunner *Runner() const { return program.SyncRunner(); }
    // Whether the task database holds any sync state (what a sync or an import keeps).
    bool HasState() const {
        // Stays false when the file is missing, can't be opened, or has no such tables, since the
        // query then fails. All of these count as "no state". One row in either table is enough
        // for true.
        bool any = false;
        {
            // A connection under its own name leaves the program's connections alone. The inner
            // block ends the lives of db and query before the name is removed below; Qt warns that
            // a connection is still in use if either one outlives that.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                        QStringLiteral("state-check"));
            db.setDatabaseName(dbFile());
            QSqlQuery query(db);
            // The existence check has to come before open, because opening a missing SQLite file
            // would create it and the check would change what it looks at.
            any = QFile::exists(dbFile()) && db.open() &&
                  query.exec(QStringLiteral("select (select count(*) from kelo_sync_items) + "
                                            "(select count(*) from kelo_sync_meta)")) &&
                  query.next() && query.value(0).toInt() > 0;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("state-check"));
        return any;
    }
    QString TrayTip() const { return window->TrayToolTip(); }

    // Opens the settings on the Sync page, hands the dialog to aDrive.
    void DriveSettings(std::function<void(QDialog *)> aDrive) { driveSettings("pgSync", aDrive); }

    // Sends key events instead of calling setText, so the field also emits textEdited, which
    // setText does not. The old text is selected and deleted first, and an empty aText leaves the
    // field cleared.
    static void SetText(QDialog *aDialog, const char *aName, const QString &aText) {
        auto *edit = find<QLineEdit>(aDialog, aName);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        if (!aText.isEmpty())
            QTest::keyClicks(edit, aText);
    }

    // Answers the next file dialog with aFile.
    static void ChooseFile(const QString &aFile) {
        // The hook runs later, when the triggered action opens its dialog, so aFile is captured by
        // value. A dialog that is no file dialog is rejected, which keeps an unexpected one from
        // being accepted by mistake.
        NuvDialogs::setModalHook([aFile](QDialog *aDialog) {
            auto *dialog = qobject_cast<QFileDialog *>(aDialog);
            if (!dialog)
                return int(QDialog::Rejected);
            dialog->selectFile(aFile);
            return int(QDialog::Accepted);
        });
    }

    // The texts in the order they were shown. Tests compare the whole list, so one box too many
    // fails them just like a wrong text; clearShownMessages must be called between steps that are
    // judged separately.
    static QStringList Messages() {
        QStringList texts;
        for (const NuvDialogs::Message &message : NuvDialogs::shownMessages())
            texts << message.text;
        return texts;
    }

private slots:
    void initTestCase() {
        // Has to be in place before the first window exists, so that passwords go to the map in
        // TMemorySecrets, which the tests fill and read directly, and not to the keychain of the
        // machine.
        SetSecretStore(std::make_unique<TMemorySecrets>());
        NuvDialogs::setMessageHook([](const NuvDialogs::Message &) { return QMessageBox::Ok; });
        // When this fails, Qt Test runs none of the test functions, so they don't each wait for a
        // server that isn't there.
        QVERIFY(FServer.Start());
    }

    void init() {
        initWindowTest();
        NuvDialogs::setMessageHook([](const NuvDialogs::Message &) { return QMessageBox::Ok; });
        TMemorySecrets::Passwords.clear();
        // These delays are shared by the whole process and outlast a test. Setting them here also
        // undoes a test's own value, such as the ten minutes used below. The tests that expect no
        // run build their waits on these numbers.
        TtasksSyncRunner::timing().startDelayMs = 50;
        TtasksSyncRunner::timing().changeDelayMs = 300;
        FCollection = FServer.NewCollection(QStringLiteral("ui%1").arg(++FCollections));
        QVERIFY(FCollection.isValid());
        FDevice = TMemoryLocal();
        // The other device keeps its sync state in a database file of its own, apart from the
        // window's, so the two sides meet only on the server. The number in the name gives each
        // test an empty state to start from.
        FDeviceSync = std::make_unique<TtasksSync>(
            &FDevice, KeloTestEnv::home() + QStringLiteral("/device%1.db").arg(FCollections));
        TtasksSyncSettings settings;
        settings.Url = FCollection;
        settings.User = TradicaleFixture::User;
        FDeviceSync->Configure(settings, TradicaleFixture::Password);
        // An empty logger drops the other device's lines.
        FDeviceSync->SetLogger([](const QString &) {});
    }

    void cleanup() {
        KeloDialogDriver::stop();
        FDeviceSync.reset();
        cleanupWindowTest();
        ReleaseTasksLog();
    }

    void cleanupTestCase() { FServer.Stop(); }

    // ---- the Sync page ------------------------------------------------------------------

    void syncPage_writesTheSectionAndThePasswordOnlyToTheStore_anEmptyUrlTurnsSyncOff() {
        // An unrelated setting that must still be there after the dialog has written its section.
        writeConfig(QStringLiteral("theme=Turquoise Gray\n"));
        createWindow();
        showWindow();

        // OK without a URL writes no [caldav] section.
        DriveSettings([](QDialog *aDialog) { find<QPushButton>(aDialog, "btnOK")->click(); });
        QVERIFY(!configText().contains(QStringLiteral("[caldav]")));

        const QString url = FCollection.toString();
        DriveSettings([url](QDialog *aDialog) {
            QCOMPARE(find<QSpinBox>(aDialog, "edSyncInterval")->value(), 15);
            QCOMPARE(find<QLineEdit>(aDialog, "edSyncPassword")->echoMode(), QLineEdit::Password);
            SetText(aDialog, "edSyncUrl", url);
            SetText(aDialog, "edSyncUser", TradicaleFixture::User);
            SetText(aDialog, "edSyncPassword", QStringLiteral("s3cret-pw"));
            auto *interval = find<QSpinBox>(aDialog, "edSyncInterval");
            // Without the selection the typed digits would be put next to the 15 already in the
            // box instead of replacing it.
            interval->selectAll();
            QTest::keyClicks(interval, QStringLiteral("30"));
            find<QCheckBox>(aDialog, "cbxAllowUnencrypted")->click();
            find<QPushButton>(aDialog, "btnOK")->click();
        });
        // A failed QVERIFY or QCOMPARE inside the lambda returns only from the lambda. This check
        // ends the test itself, and the same line follows the other driven dialogs that verify
        // something.
        QVERIFY(!QTest::currentTestFailed());
        // Polled, not compared at once, because the store may get the password only after the
        // dialog has closed.
        QTRY_COMPARE(TMemorySecrets::Passwords.value(Account()), QStringLiteral("s3cret-pw"));
        const QString text = configText();
        QVERIFY2(text.contains(QStringLiteral("[caldav]\nurl=") + url), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("user=alice")));
        QVERIFY(text.contains(QStringLiteral("interval=30")));
        QVERIFY(text.contains(QStringLiteral("allow_unencrypted=1")));
        QVERIFY(text.contains(QStringLiteral("theme=Turquoise Gray")));
        // Looks for the beginning of the password anywhere in the file, so a copy under some other
        // key would be found too.
        QVERIFY(!text.contains(QStringLiteral("s3cret")));
        QVERIFY(Runner()->IsSetUp());
        QCOMPARE(Runner()->SyncSettings().IntervalMinutes, 30);

        // Opened again: the fields show what is stored, the password from the store.
        DriveSettings([url](QDialog *aDialog) {
            QCOMPARE(find<QLineEdit>(aDialog, "edSyncUrl")->text(), url);
            QCOMPARE(find<QLineEdit>(aDialog, "edSyncUser")->text(), TradicaleFixture::User);
            QCOMPARE(find<QSpinBox>(aDialog, "edSyncInterval")->value(), 30);
            QVERIFY(find<QCheckBox>(aDialog, "cbxAllowUnencrypted")->isChecked());
            // The field may fill after the dialog has opened, so it is polled while the
            // neighbouring fields are compared directly.
            QTRY_COMPARE(find<QLineEdit>(aDialog, "edSyncPassword")->text(),
                         QStringLiteral("s3cret-pw"));
            find<QPushButton>(aDialog, "btnCancel")->click();
        });
        QVERIFY(!QTest::currentTestFailed());

        // A URL that is no http(s) address is refused and the dialog stays open.
        DriveSettings([](QDialog *aDialog) {
            SetText(aDialog, "edSyncUrl", QStringLiteral("ftp://example.org/tasks/"));
            find<QPushButton>(aDialog, "btnOK")->click();
            // Rejected is also the result of a dialog that nobody has answered yet, so the
            // visibility is what shows that OK did not close it.
            QVERIFY(aDialog->isVisible());
            QCOMPARE(aDialog->result(), int(QDialog::Rejected));
            find<QPushButton>(aDialog, "btnCancel")->click();
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(errors().size(), 1);
        // The refused address must not have replaced the stored one.
        QVERIFY(configText().contains(QStringLiteral("url=") + url));

        // An emptied URL turns sync off: the section is emptied, the password removed.
        DriveSettings([](QDialog *aDialog) {
            SetText(aDialog, "edSyncUrl", QString());
            find<QPushButton>(aDialog, "btnOK")->click();
        });
        QTRY_VERIFY(!TMemorySecrets::Passwords.contains(Account()));
        QVERIFY(!TtasksSyncSettings::Load(configFile()).IsSetUp());
        QVERIFY(!configText().contains(QStringLiteral("alice")));
        QVERIFY(!Runner()->IsSetUp());
    }

    // The user types only the server's address: "Find Task Lists" offers the account's task
    // lists, and picking one fills in the collection URL that OK stores.
    void syncPage_findTaskListsFromTheServersAddress_pickingOneFillsTheUrl() {
        createWindow();
        showWindow();
        const QString collection = FCollection.toString();
        const QString server = QStringLiteral("http://127.0.0.1:%1/").arg(FServer.Port());
        DriveSettings([&](QDialog *aDialog) {
            SetText(aDialog, "edSyncUrl", server);
            SetText(aDialog, "edSyncUser", TradicaleFixture::User);
            SetText(aDialog, "edSyncPassword", TradicaleFixture::Password);
            auto *lists = find<QComboBox>(aDialog, "cbxSyncTaskLists");
            // The list can be chosen from only after a search has found something, so its becoming
            // enabled serves below as the sign that the search is done.
            QVERIFY(!lists->isEnabled());
            find<QPushButton>(aDialog, "btnFindTaskLists")->click();
            QTRY_VERIFY_WITH_TIMEOUT(lists->isEnabled(), 20000);
            const int index = lists->findData(collection);
            QVERIFY(index >= 0);
            QVERIFY2(lists->itemText(index).endsWith(QStringLiteral(" (%1)").arg(collection)),
                     qPrintable(lists->itemText(index)));
            QVERIFY(find<QLabel>(aDialog, "lblTaskListsFound")
                        ->text()
                        .contains(QLatin1String("found")));
            // Finding the lists alone leaves the typed address as it was; only a choice in the box
            // changes it.
            QCOMPARE(find<QLineEdit>(aDialog, "edSyncUrl")->text(), server);
            lists->setFocus();
            // Steps down as a user would until the wanted list is current. The count limits the
            // steps, so the loop ends even if that list is never reached, and the comparison below
            // then fails.
            for (int i = 0; i < lists->count() && lists->currentData().toString() != collection;
                 ++i)
                QTest::keyClick(lists, Qt::Key_Down);
            QCOMPARE(find<QLineEdit>(aDialog, "edSyncUrl")->text(), collection);
            find<QPushButton>(aDialog, "btnOK")->click();
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(TtasksSyncSettings::Load(configFile()).Url, FCollection);
    }

    void syncPage_anotherUrlMakesTheStateForgetTheServer() {
        ConfigureSync(TradicaleFixture::Password);
        {
            // Plays the part of an earlier sync: one record with an address and tag on the server,
            // and a sync token. The block closes this database before the window opens the same
            // file.
            TtasksDB db(dbFile());
            TtasksSyncState state(db);
            TtasksSyncRecord record;
            record.TaskId = QStringLiteral("AAAAAAAAAAAAAAAA");
            record.Uid = QStringLiteral("AAAAAAAAAAAAAAAA");
            record.Href = QStringLiteral("/alice/old/AAAAAAAAAAAAAAAA.ics");
            record.ETag = "\"1\"";
            state.Put(record);
            state.SetMeta(QStringLiteral("token"), QStringLiteral("old-token"));
        }
        // Ten minutes, far longer than the test, so that the run at start can't change the
        // prepared state before it is checked. The next init sets the short delay again.
        TtasksSyncRunner::timing().startDelayMs = 600000; // no sync in this test
        createWindow();
        showWindow();
        const QString other =
            FServer.NewCollection(QStringLiteral("other%1").arg(FCollections)).toString();
        DriveSettings([other](QDialog *aDialog) {
            SetText(aDialog, "edSyncUrl", other);
            find<QPushButton>(aDialog, "btnOK")->click();
        });
        TtasksDB db(dbFile());
        TtasksSyncState state(db);
        const auto records = state.LoadAll();
        QCOMPARE(records.size(), 1);
        // Href and token belong to the old collection and mean nothing on the new one, so they go.
        // The record itself stays with its Uid, so the task keeps its identity for the new server.
        QVERIFY(records.cbegin()->Href.isEmpty());
        QCOMPARE(records.cbegin()->Uid, QStringLiteral("AAAAAAAAAAAAAAAA"));
        QVERIFY(state.Meta(QStringLiteral("token")).isEmpty());
        // The password went along to the same account.
        QCOMPARE(TMemorySecrets::Passwords.value(Account()), TradicaleFixture::Password);

        // A user name and password typed into the URL go to their own places.
        QString withLogin = other;
        withLogin.replace(QStringLiteral("http://"), QStringLiteral("http://bob:hunter2@"));
        DriveSettings([withLogin](QDialog *aDialog) {
            SetText(aDialog, "edSyncUrl", withLogin);
            SetText(aDialog, "edSyncUser", QString());
            find<QPushButton>(aDialog, "btnOK")->click();
        });
        QVERIFY(!configText().contains(QStringLiteral("hunter2")));
        QVERIFY(configText().contains(QStringLiteral("url=") + other));
        QVERIFY(configText().contains(QStringLiteral("user=bob")));
        QTRY_COMPARE(TMemorySecrets::Passwords.value(QStringLiteral("bob@127.0.0.1")),
                     QStringLiteral("hunter2"));
        // The account has changed from one user to another, so the old user's password must not
        // stay behind in the store.
        QVERIFY(!TMemorySecrets::Passwords.contains(Account()));
    }

    // ---- the runs -------------------------------------------------------------------------

    void startUp_bringsServerTasks_aLocalChangeSyncsAfterTheDelay_requestsQueue() {
        AddOnDevice(QStringLiteral("From the phone"));
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        ConfigureSync(TradicaleFixture::Password);
        // Stored before the window exists, so the first run has something to carry in each
        // direction: this task up and the phone's task down. The tip then counts 2 open tasks.
        addTask(QStringLiteral("LocalLocalLocalA"), QStringLiteral("Made before"), QString());
        createWindow();
        QVERIFY(!HasState()); // nothing before the first paint
        showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(column(1).contains(QStringLiteral("From the phone")), 20000);
        QTRY_COMPARE(TrayTip(), QStringLiteral("Kelo: 2 open, 0 overdue\nsynced 12:00"));
        // The device syncs again to fetch what the window uploaded. Its exact list of two also
        // shows that its own task did not come back doubled.
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        QCOMPARE(FDevice.Summaries(), QStringList({"From the phone", "Made before"}));

        // A save in the editor: a sync follows by itself after the delay.
        const int before = Runner()->LastFinishedRun();
        // The run number is taken before the save, so any higher number belongs to a run that
        // ended after it. Nothing here calls RequestSync; the change delay of 300 ms must start
        // the run.
        child<QToolButton>("btnNewTask")->click();
        QTest::keyClicks(child<QLineEdit>("edTaskSummary"), QStringLiteral("Typed here"));
        child<QToolButton>("btnSaveTask")->click();
        QCOMPARE(value("select count(*) from tasks where summary='Typed here'").toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(Runner()->LastFinishedRun() > before, 20000);
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        QVERIFY(FDevice.Summaries().contains(QStringLiteral("Typed here")));

        // Requests while a run goes make one more run, not one each.
        const int first = Runner()->RequestSync();
        // RequestSync returns the number of the run that will serve the request. If run 2 was the
        // last, the first call starts run 3, and both calls made while it goes get 4, because a
        // run already under way may have missed the newest change.
        QVERIFY(Runner()->IsRunning());
        QCOMPARE(Runner()->RequestSync(), first + 1);
        QCOMPARE(Runner()->RequestSync(), first + 1);
        QTRY_COMPARE_WITH_TIMEOUT(Runner()->LastFinishedRun(), first + 1, 20000);
        // Leaves time for a surplus run to finish, which would push the number past first + 1.
        QTest::qWait(200);
        QCOMPARE(Runner()->LastFinishedRun(), first + 1);
        bool ok = false;
        QString text;
        // Asks for the earlier of the two runs: its outcome must still be there after a later one
        // has ended, for a caller that waits on its own number.
        QVERIFY(Runner()->Outcome(first, ok, text));
        QVERIFY(ok);
        QCOMPARE(text, QStringLiteral("synced 12:00"));
    }

    void syncNow_fromTheSettings_showsTheStateAndReloadsTheList() {
        ConfigureSync(TradicaleFixture::Password);
        createWindow();
        showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(Runner()->LastFinishedRun() == 1, 20000);
        AddOnDevice(QStringLiteral("Later on the phone"));
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        // The window learns of the new task only through a run of its own, so at this point the
        // list must still lack it.
        QVERIFY(!column(1).contains(QStringLiteral("Later on the phone")));

        DriveSettings([](QDialog *aDialog) {
            find<QPushButton>(aDialog, "btnSyncNow")->click();
            QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>(aDialog, "lblSyncState")->text(),
                                      QStringLiteral("synced 12:00"), 20000);
            find<QPushButton>(aDialog, "btnCancel")->click();
        });
        QVERIFY(!QTest::currentTestFailed());
        // Run 1 came from the start and run 2 from the button. Both end with the same state text,
        // so the number is what proves that the button caused exactly one run.
        QCOMPARE(Runner()->LastFinishedRun(), 2);
        QVERIFY(column(1).contains(QStringLiteral("Later on the phone")));
    }

    // The server lost every task synced here: the window keeps them, the tip and the log say
    // so, and the Sync page's button deletes them on the user's word.
    void serverEmptied_tasksKept_untilAcceptedOnTheSyncPage() {
        AddOnDevice(QStringLiteral("On both"));
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        ConfigureSync(TradicaleFixture::Password);
        createWindow();
        showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(column(1).contains(QStringLiteral("On both")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(Runner()->LastFinishedRun(), 1, 20000);

        // Emptying the device and syncing it deletes the task on the server, which leaves the
        // collection itself in place but empty.
        FDevice.Tasks.clear();
        QCOMPARE(SyncDevice(), QStringLiteral("synced 12:00"));
        const int run = Runner()->RequestSync();
        QTRY_COMPARE_WITH_TIMEOUT(Runner()->LastFinishedRun(), run, 20000);
        const QString kept =
            QStringLiteral("the server's task list came back empty; Kelo kept its 1 task");
        QCOMPARE(TrayTip(), QStringLiteral("Kelo: 1 open, 0 overdue\n") + kept);
        QVERIFY(column(1).contains(QStringLiteral("On both")));
        QCOMPARE(value("select count(*) from tasks").toInt(), 1);
        // Read from the file on disk, so the text must have been written out by now and not just
        // be held in memory.
        const QString log = QString::fromUtf8(KeloTestEnv::readBytes(TasksLog().FileName()));
        QVERIFY2(log.contains(kept), qPrintable(log));

        DriveSettings([&](QDialog *aDialog) {
            QCOMPARE(find<QLabel>(aDialog, "lblSyncState")->text(), kept);
            // The button is offered while deletions wait for an answer. Once accepted, the run
            // goes through, the state returns to normal and the button hides again.
            auto *accept = find<QPushButton>(aDialog, "btnAcceptServerDeletes");
            QVERIFY(accept->isVisible());
            accept->click();
            QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>(aDialog, "lblSyncState")->text(),
                                      QStringLiteral("synced 12:00"), 20000);
            QVERIFY(!accept->isVisible());
            find<QPushButton>(aDialog, "btnCancel")->click();
        });
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(value("select count(*) from tasks").toInt(), 0);
        // The row is already gone from the database here; the wait is for the list in the window
        // to catch up.
        QTRY_VERIFY(!column(1).contains(QStringLiteral("On both")));
        QCOMPARE(TrayTip(), QStringLiteral("Kelo: 0 open, 0 overdue\nsynced 12:00"));
    }

    void wrongPassword_showsInTheTipAndTheLog_withoutABox() {
        ConfigureSync(QStringLiteral("not the password"));
        createWindow();
        showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(Runner()->LastFinishedRun() == 1, 20000);
        // The tip has the task counts on its first line and the sync state after the line break.
        QCOMPARE(TrayTip(), QStringLiteral("Kelo: 0 open, 0 overdue\nsync failed: Login refused: "
                                           "wrong user name or password"));
        QVERIFY(NuvDialogs::shownMessages().isEmpty());
        const QString log = QString::fromUtf8(KeloTestEnv::readBytes(TasksLog().FileName()));
        QVERIFY2(log.contains(QStringLiteral("Sync failed: Login refused")), qPrintable(log));
        // The typed password must not get into the log along with the refusal.
        QVERIFY(!log.contains(QStringLiteral("not the password")));

        // A password missing from the store is an error of its own, with no network.
        TMemorySecrets::Passwords.clear();
        // A failed run counts as finished too, so waiting for its number works the same way as for
        // a successful one. The default timeout is enough, as no server is asked.
        const int run = Runner()->RequestSync();
        QTRY_COMPARE(Runner()->LastFinishedRun(), run);
        QVERIFY2(TrayTip().endsWith(QStringLiteral(
                     "sync failed: the password could not be read from the secret store: "
                     "Entry not found")),
                 qPrintable(TrayTip()));
        QVERIFY(NuvDialogs::shownMessages().isEmpty());
    }

    // A state text longer than a tooltip's line (here: the task lists found at the account's
    // home): the tip shows its first 200 characters, the runner (and so "kelo sync" and the
    // Sync page) all of it.
    void longState_cutInTheTipOnly() {
        // Three long names, so that the addresses listed in the message together exceed the tip's
        // 200 characters.
        QStringList urls;
        for (int i = 1; i <= 3; ++i)
            urls << FServer
                        .NewCollection(QStringLiteral("a-task-list-with-a-rather-long-name-%1-%2")
                                           .arg(FCollections)
                                           .arg(i))
                        .toString();
        // Points the account at the user's home, one level above the collections. That is no task
        // list itself, so the run fails and names the lists it found there, among them the three
        // made above.
        FCollection = QUrl(QStringLiteral("http://127.0.0.1:%1/%2/")
                               .arg(FServer.Port())
                               .arg(TradicaleFixture::User));
        ConfigureSync(TradicaleFixture::Password);
        createWindow();
        showWindow();
        QTRY_VERIFY_WITH_TIMEOUT(Runner()->LastFinishedRun() == 1, 20000);
        const QString state = Runner()->StateText();
        QVERIFY2(state.startsWith(QStringLiteral("sync failed: %1 is not a task list; task lists "
                                                 "found: ")
                                      .arg(FCollection.toString())),
                 qPrintable(state));
        for (const QString &url : std::as_const(urls))
            QVERIFY2(state.contains(url), qPrintable(state));
        QVERIFY(state.size() > 200);
        // Cuts off the line with the counts and leaves just the state.
        const QString tip = TrayTip().section(QLatin1Char('\n'), 1);
        // 199 characters of the state plus the ellipsis make the 200 that the tip may show.
        QCOMPARE(tip, state.left(199) + QChar(0x2026));
    }

    void notSetUp_nothingRuns_andTheTipIsAsBefore() {
        writeConfig(QStringLiteral("theme=Turquoise Gray\n"));
        createWindow();
        showWindow();
        // With the delays set in init this waits 250 ms here and 600 ms after the save, in both
        // cases longer than the delay after which a run would have started.
        QTest::qWait(TtasksSyncRunner::timing().startDelayMs + 200);
        child<QToolButton>("btnNewTask")->click();
        QTest::keyClicks(child<QLineEdit>("edTaskSummary"), QStringLiteral("Alone"));
        child<QToolButton>("btnSaveTask")->click();
        QTest::qWait(TtasksSyncRunner::timing().changeDelayMs + 300);
        QVERIFY(!Runner()->IsSetUp());
        QCOMPARE(Runner()->LastFinishedRun(), 0);
        // Zero stands for "no run was queued", as real runs count from 1.
        QCOMPARE(Runner()->RequestSync(), 0);
        QVERIFY(!Runner()->IsRunning());
        QVERIFY(!HasState());
        QVERIFY(!configText().contains(QStringLiteral("[caldav]")));
        QCOMPARE(TrayTip(), QStringLiteral("Kelo: 1 open, 0 overdue"));
    }

    // ---- export and import from the tray menu ------------------------------------------

    void trayExportAndImport_roundTrip_importTwiceAddsNothing() {
        // The ids given here come back as UIDs in the exported file, which lets the later import
        // recognise both tasks.
        addTask(QStringLiteral("AaaaaaaaaaaaaaaA"), QStringLiteral("Water plants"), QString());
        addTask(QStringLiteral("BbbbbbbbbbbbbbbB"), QStringLiteral("Pay rent"), at(60));
        createWindow();
        showWindow();
        const QString file = KeloTestEnv::home() + QStringLiteral("/out.ics");
        ChooseFile(file);
        child<QAction>("itTrayExport")->trigger();
        QCOMPARE(Messages(), QStringList({QStringLiteral("Exported 2 tasks to ") + file}));
        const QByteArray exported = KeloTestEnv::readBytes(file);
        QVERIFY(exported.contains("SUMMARY:Water plants"));
        QVERIFY(exported.contains("UID:BbbbbbbbbbbbbbbB"));
        QVERIFY(!HasState()); // export keeps no state

        // A file of another program's tasks.
        const QString foreign = KeloTestEnv::home() + QStringLiteral("/foreign.ics");
        // The UID has another form than the program's own ids, and the category names a tab that
        // does not exist yet, so the import has to take in both.
        KeloTestEnv::writeBytes(foreign, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
                                         "BEGIN:VTODO\r\nUID:7d1f-other-app@example.org\r\n"
                                         "DTSTAMP:20260301T100000Z\r\nSUMMARY:From elsewhere\r\n"
                                         "CATEGORIES:Errands\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
        // The first pass adds the task and the second must recognise it by its UID. The table
        // therefore holds 2 + 1 = 3 tasks after either pass.
        for (int pass = 0; pass < 2; ++pass) {
            NuvDialogs::clearShownMessages();
            ChooseFile(foreign);
            child<QAction>("itTrayImport")->trigger();
            QCOMPARE(Messages(),
                     QStringList({pass == 0 ? "Imported: 1 added, 0 updated, 0 unchanged"
                                            : "Imported: 0 added, 0 updated, 1 unchanged"}));
            QVERIFY(column(1).contains(QStringLiteral("From elsewhere")));
            QCOMPARE(value("select count(*) from tasks").toInt(), 3);
            QVERIFY(tabTitles().contains(QStringLiteral("Errands")));
        }
        // Our own export read back changes nothing.
        NuvDialogs::clearShownMessages();
        // Both tasks are found by their ids and are equal to what is stored, so they count as
        // unchanged, not as updated.
        ChooseFile(file);
        child<QAction>("itTrayImport")->trigger();
        QCOMPARE(Messages(), QStringList({"Imported: 0 added, 0 updated, 2 unchanged"}));

        // A file that is no calendar: an error box, nothing stored.
        const QString broken = KeloTestEnv::home() + QStringLiteral("/broken.ics");
        KeloTestEnv::writeBytes(broken, "this is not a calendar\n");
        NuvDialogs::clearShownMessages();
        ChooseFile(broken);
        child<QAction>("itTrayImport")->trigger();
        QCOMPARE(errors().size(), 1);
        // Still the two own tasks and the imported one.
        QCOMPARE(value("select count(*) from tasks").toInt(), 3);
    }
};

// The class is declared in this source file, so the output of moc for Q_OBJECT has to be included
// below it.
KELO_TEST_MAIN(TestTasksSyncUi)
#include "tst_tasks_sync_ui.moc"
