/*
 * Builds the settings dialog's Sync page and moves its values between the controls, the ini file
 * and the secret store. SetSync needs the controls made by CreateSyncPage and must come before
 * FillSyncControls, which does nothing without a file name. FLoadedSync, FLoadedPassword and
 * FPasswordLoaded hold what was last loaded or applied; ApplySync compares the controls with them
 * to decide whether to forget the server and to delete, move or rewrite the password. The password
 * store and the task list search answer through callbacks, which may find the dialog or the search
 * gone.
 */
#include "tasks_form_settings.h"

#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_utils.h"
#include "tasks_caldav.h"
#include "tasks_form_settings_parts.h"
#include "tasks_history.h"
#include "tasks_keychain.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"
#include "tasks_sync_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// The settings dialog's Sync page: the server, the login, the task list, and the runs.

using namespace TasksSettingsParts;

// Creates the controls with neutral values and wires the buttons; the stored settings arrive later
// through FillSyncControls. Handlers that may raise are wrapped in RunShowingErrors, so that an
// error ends in a message box and not in Qt's event loop.
QWidget *TfrmSettings::CreateSyncPage() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("pgSync"));
    auto *form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *heading = Heading(QStringLiteral("lblSync"), tr("CalDAV Sync"), page);
    form->addRow(heading);
    edSyncUrl = new QLineEdit(page);
    edSyncUrl->setObjectName(QStringLiteral("edSyncUrl"));
    edSyncUrl->setPlaceholderText(QStringLiteral("https://server/calendars/me/tasks/"));
    edSyncUser = new QLineEdit(page);
    edSyncUser->setObjectName(QStringLiteral("edSyncUser"));
    edSyncPassword = new QLineEdit(page);
    edSyncPassword->setObjectName(QStringLiteral("edSyncPassword"));
    edSyncPassword->setEchoMode(QLineEdit::Password);
    edSyncInterval = new QSpinBox(page);
    edSyncInterval->setObjectName(QStringLiteral("edSyncInterval"));
    // The spin box clamps whatever setValue gets, so an interval of 0 read from the file would
    // show, and be saved again, as 1.
    edSyncInterval->setRange(1, 35000);
    edSyncInterval->setValue(TtasksSyncSettings::DefaultIntervalMinutes);
    edSyncInterval->setMaximumWidth(120);
    const auto field = [form](const char *aLabelName, const QString &aCaption, QWidget *aField) {
        form->addRow(FieldLabel(QLatin1String(aLabelName), aCaption, aField), aField);
    };
    field("lblSyncUrl", tr("Collection URL:"), edSyncUrl);
    field("lblSyncUser", tr("User Name:"), edSyncUser);
    field("lblSyncPassword", tr("Password:"), edSyncPassword);
    field("lblSyncInterval", tr("Interval (minutes):"), edSyncInterval);
    cbxAllowUnencrypted = new QCheckBox(tr("Allow unencrypted connections"), page);
    cbxAllowUnencrypted->setObjectName(QStringLiteral("cbxAllowUnencrypted"));
    form->addRow(cbxAllowUnencrypted);
    // The task lists of the account behind the typed address (the server's address will
    // do): picking one fills in the collection URL.
    btnFindTaskLists = Button(QStringLiteral("btnFindTaskLists"), tr("&Find Task Lists"), page);
    cbxSyncTaskLists = new QComboBox(page);
    cbxSyncTaskLists->setObjectName(QStringLiteral("cbxSyncTaskLists"));
    cbxSyncTaskLists->setEnabled(false);
    // Entries hold a name and a whole URL; with this policy their length does not set the width of
    // the box.
    cbxSyncTaskLists->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lblTaskListsFound = new QLabel(page);
    lblTaskListsFound->setObjectName(QStringLiteral("lblTaskListsFound"));
    lblTaskListsFound->setWordWrap(true);
    lblTaskListsFound->setTextFormat(Qt::PlainText);
    auto *finding = new QHBoxLayout();
    finding->addWidget(btnFindTaskLists);
    finding->addWidget(cbxSyncTaskLists, 1);
    form->addRow(
        FieldLabel(QStringLiteral("lblSyncTaskLists"), tr("Task Lists:"), cbxSyncTaskLists),
        finding);
    form->addRow(lblTaskListsFound);
    connect(btnFindTaskLists, &QPushButton::clicked, this, [this] { FindTaskLists(); });
    // The signal activated comes from a choice by the user, not from setCurrentIndex or addItem,
    // so filling the list in FindTaskLists leaves the typed URL alone.
    connect(cbxSyncTaskLists, &QComboBox::activated, this, [this](int aIndex) {
        const QString url = cbxSyncTaskLists->itemData(aIndex).toString();
        if (!url.isEmpty())
            edSyncUrl->setText(url);
    });
    btnSyncNow = Button(QStringLiteral("btnSyncNow"), tr("S&ync Now"), page);
    lblSyncState = new QLabel(page);
    lblSyncState->setObjectName(QStringLiteral("lblSyncState"));
    lblSyncState->setWordWrap(true);
    lblSyncState->setTextFormat(Qt::PlainText);
    auto *row = new QHBoxLayout();
    row->addWidget(btnSyncNow);
    row->addWidget(lblSyncState, 1);
    form->addRow(row);
    // Shown when a run kept the tasks the server no longer lists: the user's explicit choice
    // to delete them here.
    btnAcceptServerDeletes = Button(QStringLiteral("btnAcceptServerDeletes"),
                                    tr("&Accept the server's deletions"), page);
    btnAcceptServerDeletes->setVisible(false);
    form->addRow(btnAcceptServerDeletes);
    connect(btnAcceptServerDeletes, &QPushButton::clicked, this, [this] {
        // FSyncRunner is a QPointer and turns null when the runner is destroyed, which may happen
        // while the dialog is open.
        if (!FSyncRunner)
            return;
        // Hidden at once so that the choice is not sent twice; the StateChanged handler in SetSync
        // shows the button again if the runner still reports kept tasks.
        btnAcceptServerDeletes->setVisible(false);
        FSyncRunner->RequestSync(true);
    });
    // Every task the last sync changed or deleted here goes back as it was before it, as
    // changes of this machine that the next sync sends.
    btnUndoLastSync = Button(QStringLiteral("btnUndoLastSync"), tr("&Undo the Last Sync"), page);
    lblUndoLastSync = new QLabel(page);
    lblUndoLastSync->setObjectName(QStringLiteral("lblUndoLastSync"));
    lblUndoLastSync->setWordWrap(true);
    lblUndoLastSync->setTextFormat(Qt::PlainText);
    auto *undoRow = new QHBoxLayout();
    undoRow->addWidget(btnUndoLastSync);
    undoRow->addWidget(lblUndoLastSync, 1);
    form->addRow(undoRow);
    connect(btnUndoLastSync, &QPushButton::clicked, this, [this] {
        // The text that UndoLastSync returns becomes the label; when it raises, the error is shown
        // and the label keeps its former text.
        RunShowingErrors([this] { lblUndoLastSync->setText(TasksHistory::UndoLastSync(FStore)); });
    });
    auto *note = new QLabel(tr("The password is kept in the desktop's secret store. "
                               "An empty URL turns sync off."),
                            page);
    note->setObjectName(QStringLiteral("lblSyncNote"));
    note->setWordWrap(true);
    form->addRow(note);
    connect(btnSyncNow, &QPushButton::clicked, this,
            [this] { RunShowingErrors([this] { btnSyncNowClick(); }); });
    // Stays disabled until SetSync is given a runner.
    btnSyncNow->setEnabled(false);
    return page;
}

// Takes the runner's present state first and then follows StateChanged, since a signal sent before
// the connection would be missed. Without a runner the page can still be filled and applied.
void TfrmSettings::SetSync(const QString &aIniFile, TtasksSyncRunner *aRunner) {
    FIniFile = aIniFile;
    FSyncRunner = aRunner;
    btnSyncNow->setEnabled(aRunner != nullptr);
    if (aRunner) {
        lblSyncState->setText(aRunner->StateText());
        // The label, and below it the button, is the receiver of its connection, so Qt drops the
        // connection when that control is destroyed, even if the runner lives on.
        connect(aRunner, &TtasksSyncRunner::StateChanged, lblSyncState, &QLabel::setText);
        btnAcceptServerDeletes->setVisible(aRunner->KeptTasks() > 0);
        connect(aRunner, &TtasksSyncRunner::StateChanged, btnAcceptServerDeletes, [this] {
            btnAcceptServerDeletes->setVisible(FSyncRunner && FSyncRunner->KeptTasks() > 0);
        });
    }
}

// Resets the remembered password before anything else, so that no value of an earlier load is
// taken for the current one. If sync is not set up, the controls keep what they show.
void TfrmSettings::FillSyncControls() {
    if (FIniFile.isEmpty())
        return;
    FLoadedSync = TtasksSyncSettings::Load(FIniFile);
    FLoadedPassword.clear();
    FPasswordLoaded = false;
    if (!FLoadedSync.IsSetUp())
        return;
    edSyncUrl->setText(FLoadedSync.Url.toString());
    edSyncUser->setText(FLoadedSync.User);
    edSyncInterval->setValue(FLoadedSync.IntervalMinutes);
    cbxAllowUnencrypted->setChecked(FLoadedSync.AllowUnencrypted);
    // ApplySync stores no password without a user name, so there is none to ask for.
    if (FLoadedSync.User.isEmpty())
        return;
    // The store may answer after the dialog has been closed and destroyed; the QPointer is null
    // then and the answer is dropped.
    QPointer<TfrmSettings> self(this);
    SecretStore().ReadPassword(FLoadedSync.Account(),
                               [self](const QString &aPassword, const QString &aError) {
                                   // After a failed read FPasswordLoaded stays false, and
                                   // ApplySync will not carry an unknown password over to another
                                   // account.
                                   if (!self || !aError.isEmpty())
                                       return;
                                   self->FLoadedPassword = aPassword;
                                   self->FPasswordLoaded = true;
                                   // What the user typed meanwhile stays.
                                   if (!self->edSyncPassword->isModified())
                                       self->edSyncPassword->setText(aPassword);
                               });
}

bool TfrmSettings::CheckSync() {
    const QString text = edSyncUrl->text().trimmed();
    if (text.isEmpty())
        return true;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        return true;
    // The parent of the URL field is the page itself, so this brings the Sync tab to the front
    // before the error refers to it.
    tabsSettings->setCurrentWidget(edSyncUrl->parentWidget());
    NuvDialogs::ShowError(tr("The collection URL must be an address starting with https:// "
                             "(or http://), not \"%1\".")
                              .arg(text),
                          this);
    edSyncUrl->setFocus();
    return false;
}

namespace {
// Reports a failed store operation. It does not use the dialog, so it works even when the answer
// comes after closing. aWhat begins the sentence: "Storing the password in" gives "Storing the
// password in the secret store failed: ...".
void PasswordDone(const QString &aWhat, const QString &aError) {
    if (aError.isEmpty())
        return;
    const QString text = QStringLiteral("%1 the secret store failed: %2").arg(aWhat, aError);
    TasksLog().WriteLine(QStringLiteral("Sync: ") + text);
    NuvDialogs::ShowError(text);
}
} // namespace

void TfrmSettings::ApplySync() {
    if (FIniFile.isEmpty())
        return;
    // What was last loaded or applied. FLoadedSync itself is replaced further down, so a second
    // call, such as OK after "Sync Now", compares with the result of the first.
    const TtasksSyncSettings before = FLoadedSync;
    TtasksSyncSettings wanted;
    const QString text = edSyncUrl->text().trimmed();
    ItasksSecretStore &store = SecretStore();
    if (text.isEmpty()) {
        TtasksSyncSettings::Clear(FIniFile);
        if (before.IsSetUp() && !before.User.isEmpty())
            store.DeletePassword(before.Account(), [](const QString &aError) {
                PasswordDone(QStringLiteral("Removing the password from"), aError);
            });
        // At this point wanted is still default constructed, so the next ApplySync starts from a
        // state without sync.
        FLoadedSync = wanted;
        FLoadedPassword.clear();
        FPasswordLoaded = false;
        edSyncPassword->clear();
        return;
    }
    wanted.Url = QUrl(text, QUrl::StrictMode);
    const QString scheme = wanted.Url.scheme().toLower();
    // The same test as in CheckSync, for callers that did not ask it first. It raises before the
    // file, the secret store or the controls have been touched.
    if (!wanted.Url.isValid() || wanted.Url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw ESyncError(
            QStringLiteral("The collection URL \"%1\" is no http(s) address").arg(text));
    wanted.User = edSyncUser->text().trimmed();
    // A user name and password typed into the URL would end up in the settings file in
    // clear: they go to their own fields, the password to the secret store.
    QString urlPassword;
    if (!wanted.Url.userInfo().isEmpty()) {
        if (wanted.User.isEmpty())
            wanted.User = wanted.Url.userName();
        urlPassword = wanted.Url.password();
        wanted.Url.setUserInfo(QString());
        edSyncUrl->setText(wanted.Url.toString());
        edSyncUser->setText(wanted.User);
        if (!urlPassword.isEmpty()) {
            edSyncPassword->setText(urlPassword);
            // setText clears the modified flag; without setting it again the password from the URL
            // would not count as typed and would not be stored.
            edSyncPassword->setModified(true);
        }
    }
    wanted.IntervalMinutes = edSyncInterval->value();
    wanted.AllowUnencrypted = cbxAllowUnencrypted->isChecked();
    wanted.Save(FIniFile);

    // Another server: what the state knows about the old one no longer holds.
    if (before.IsSetUp() && before.Url != wanted.Url) {
        // The login was cut from the URL above, so adding one to an otherwise unchanged address
        // does not count as another server.
        TasksStoreFiles::StateOf(FStore)->ForgetServer();
    }

    // The password: what was typed, else the stored one under a new account name.
    const bool accountChanged = !before.IsSetUp() || before.Account() != wanted.Account();
    // If only the user name changes and the old password has been read, that password is written
    // under the new account and the old entry is deleted. If neither the account nor the password
    // field changed, the store is left alone.
    QString password;
    bool write = false;
    if (edSyncPassword->isModified()) {
        password = edSyncPassword->text();
        write = true;
    } else if (accountChanged && FPasswordLoaded) {
        password = FLoadedPassword;
        write = true;
    }
    if (accountChanged && before.IsSetUp() && !before.User.isEmpty())
        store.DeletePassword(before.Account(), [](const QString &aError) {
            PasswordDone(QStringLiteral("Removing the old password from"), aError);
        });
    // A password field that was emptied by hand deletes the entry instead of storing an empty
    // password.
    if (write && !wanted.User.isEmpty()) {
        if (password.isEmpty())
            store.DeletePassword(wanted.Account(), [](const QString &aError) {
                PasswordDone(QStringLiteral("Removing the password from"), aError);
            });
        else
            store.WritePassword(wanted.Account(), password, [](const QString &aError) {
                PasswordDone(QStringLiteral("Storing the password in"), aError);
            });
    }
    // From here on the applied values are the ones to compare with; together with the cleared
    // modified flag this keeps a second call from writing the same password again.
    FLoadedSync = wanted;
    if (write) {
        FLoadedPassword = password;
        FPasswordLoaded = true;
    }
    edSyncPassword->setModified(false);
}

void TfrmSettings::FindTaskLists() {
    QString text = edSyncUrl->text().trimmed();
    if (!text.isEmpty() && !text.contains(QLatin1String("://")))
        text.prepend(QStringLiteral("https://"));
    const QUrl start(text, QUrl::StrictMode);
    cbxSyncTaskLists->clear();
    cbxSyncTaskLists->setEnabled(false);
    if (text.isEmpty() || !start.isValid() || start.host().isEmpty()) {
        lblTaskListsFound->setText(tr("Type the server's address into Collection URL first."));
        return;
    }
    // A new search replaces one under way.
    delete FFinder;
    FFinder = new TtasksCalDav(this);
    FFinder->SetAllowUnencrypted(cbxAllowUnencrypted->isChecked());
    FFinder->SetCredentials(edSyncUser->text().trimmed(), edSyncPassword->text());
    lblTaskListsFound->setText(tr("Looking for task lists\u2026"));
    btnFindTaskLists->setEnabled(false);
    QPointer<TtasksCalDav> finder(FFinder);
    // The search is told apart by its finder: once that is deleted or replaced, the answer is
    // ignored and the controls stay with the newer search.
    FFinder->FindTaskLists(start, [this, finder](const QList<TtasksDavTaskList> &aLists,
                                                 const QString &aError) {
        if (!finder || finder != FFinder)
            return;
        btnFindTaskLists->setEnabled(true);
        // This runs inside a call made by the finder, so it must not be deleted directly;
        // deleteLater waits until control is back in the event loop.
        FFinder->deleteLater();
        FFinder = nullptr;
        if (aLists.isEmpty()) {
            lblTaskListsFound->setText(aError.isEmpty()
                                           ? tr("No task lists found.")
                                           : tr("No task lists found: %1").arg(aError));
            return;
        }
        const QString current = edSyncUrl->text().trimmed();
        for (const TtasksDavTaskList &list : aLists) {
            cbxSyncTaskLists->addItem(QStringLiteral("%1 (%2)").arg(list.Name, list.Url.toString()),
                                      list.Url.toString());
            if (list.Url.toString() == current)
                cbxSyncTaskLists->setCurrentIndex(cbxSyncTaskLists->count() - 1);
        }
        // A combo box selects the first item added to it. If no list has the typed URL, the
        // selection is removed, or the first list would look chosen while the URL field says
        // something else.
        if (cbxSyncTaskLists->itemData(cbxSyncTaskLists->currentIndex()).toString() != current)
            cbxSyncTaskLists->setCurrentIndex(-1);
        cbxSyncTaskLists->setEnabled(true);
        lblTaskListsFound->setText(
            aLists.size() == 1
                ? QStringLiteral("1 task list found: pick it to use it.")
                : QStringLiteral("%1 task lists found: pick one to use it.").arg(aLists.size()));
    });
}

// Stores the page before syncing, so the run uses what is typed now; cancelling the dialog
// afterwards does not take these settings back.
void TfrmSettings::btnSyncNowClick() {
    if (!FSyncRunner || !CheckSync())
        return;
    ApplySync();
    // Has to follow ApplySync, so that the runner takes up the settings just saved; IsSetUp is
    // asked after it for the same reason. An empty URL passes CheckSync and ends in the message
    // below.
    FSyncRunner->Reconfigure();
    if (!FSyncRunner->IsSetUp()) {
        lblSyncState->setText(tr("Sync is off: no collection URL."));
        return;
    }
    // While a run is under way no further one is requested.
    if (!FSyncRunner->IsRunning())
        FSyncRunner->RequestSync();
    lblSyncState->setText(QStringLiteral("syncing\u2026"));
}
