#pragma once

#include "tasks_tags.h"

#include "tasks_sync.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QTabWidget;
class TtasksSyncRunner;
class TtasksCalDav;
class QComboBox;
class TtasksColorBox;
class TtasksSettings;
class TtasksStore;
class TtasksVirtualList;

// The preferences and the tags. Preference changes reach the settings variables only
// when the dialog is confirmed; every tag change is stored at once, whatever button
// closes the dialog later.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    // The tags are read and stored in aStore.
    explicit TfrmSettings(TtasksStore &aStore, QWidget *aParent = nullptr);
    ~TfrmSettings() override;

    // Shows the settings variables in the controls.
    void FillControls();
    // Moves the controls' values into the settings variables (db_file excepted).
    void ApplyValues();
    // Writes or removes the autostart entry when the box was ticked or unticked.
    void ApplyStartAtLogin();

    // The Sync page works on the [caldav] section of aIniFile and the password in the
    // secret store; "Sync Now" asks aRunner (none: the button is disabled).
    void SetSync(const QString &aIniFile, TtasksSyncRunner *aRunner);
    // Shows the section's values; the stored password follows when the store answers.
    void FillSyncControls();
    // Writes the Sync page: the section when a URL is given (an empty URL turns sync off),
    // the password to the secret store. A changed URL makes the sync state forget the old
    // server. Raises on a URL that is no http(s) address.
    void ApplySync();
    // Whether the Sync page can be applied; otherwise it says why in an error box.
    bool CheckSync();

protected:
    void showEvent(QShowEvent *aEvent) override;
    void keyPressEvent(QKeyEvent *aEvent) override;
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void FormShow();

    void btnApplicationUpdatesClick();
    void btnSyncNowClick();
    // Looks for the task lists of the account behind the typed address and offers them.
    void FindTaskLists();
    void btnOKClick();
    QWidget *CreateSyncPage();
    void btnNewTagClick();
    void btnSaveTagClick();
    void btnDeleteTagClick();
    void btnCancelTagClick();
    void vtTagsListClick();
    void vtTagsListDblClick();

    void LoadTags();
    void ResetTagEdit();
    void ShowTagEditor(bool aVisible);
    void UpdateTagButtons();
    void NewTag();
    void EditTag();
    void SaveTag();
    void DeleteTag();

    TtasksStore &FStore;
    ItasksTagsControlerRef FTags;
    bool FNewTag = false;
    bool FEditing = false;
    QString FTagId;
    bool FShown = false;
    bool FIgnoreClick = false;

    QString FIniFile;
    QPointer<TtasksSyncRunner> FSyncRunner;
    TtasksSyncSettings FLoadedSync;
    QString FLoadedPassword;
    bool FPasswordLoaded = false;

    QTabWidget *tabsSettings = nullptr;
    QLineEdit *edSyncUrl = nullptr;
    QLineEdit *edSyncUser = nullptr;
    QLineEdit *edSyncPassword = nullptr;
    QSpinBox *edSyncInterval = nullptr;
    QCheckBox *cbxAllowUnencrypted = nullptr;
    QPushButton *btnSyncNow = nullptr;
    QPushButton *btnAcceptServerDeletes = nullptr;
    QLabel *lblSyncState = nullptr;
    // Puts back what the last sync changed or deleted here; says what it did beside it.
    QPushButton *btnUndoLastSync = nullptr;
    QLabel *lblUndoLastSync = nullptr;
    QPushButton *btnFindTaskLists = nullptr;
    QComboBox *cbxSyncTaskLists = nullptr;
    QLabel *lblTaskListsFound = nullptr;
    TtasksCalDav *FFinder = nullptr; // the search under way

    QLabel *lblApplicationUpdates = nullptr;
    QPushButton *btnApplicationUpdates = nullptr;
    QLabel *lblUIBehaviour = nullptr;
    QCheckBox *cbxCloseMinimizes = nullptr;
    QCheckBox *cbxStartAtLogin = nullptr;
    QWidget *pnlPreferences = nullptr;
    QLabel *lblDueDateSettings = nullptr;
    QSpinBox *edNightHoursFrom = nullptr;
    QSpinBox *edNightHoursTo = nullptr;
    QSpinBox *edTimeGranularity = nullptr;
    QComboBox *cbDefaultDueDateTime = nullptr;
    QLabel *lblTheme = nullptr;
    QComboBox *cbApplicationTheme = nullptr;
    QLabel *lblFiles = nullptr;
    QLabel *lblConfigFile = nullptr;
    QLabel *lblDBFile = nullptr;
    QLabel *lblTags = nullptr;
    QPushButton *btnNewTag = nullptr;
    QPushButton *btnSaveTag = nullptr;
    QPushButton *btnDeleteTag = nullptr;
    QPushButton *btnCancelTag = nullptr;
    QFrame *pnlTagsEdit = nullptr;
    QLabel *lblEditTag = nullptr;
    QLineEdit *edTagTitle = nullptr;
    TtasksColorBox *edTagColor = nullptr;
    TtasksVirtualList *vtTagsList = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
};

// Shows the settings dialog modally. When it is confirmed, its values become the settings
// variables and are saved through aSettings (when given), the Sync page into the same file
// and the secret store; tag changes go to aStore at once. Answers whether it was
// confirmed; the caller applies the theme then, and reloads its tags and the sync settings
// in either case.
bool ShowSettings(TtasksStore &aStore, TtasksSettings *aSettings,
                  TtasksSyncRunner *aSyncRunner = nullptr);
