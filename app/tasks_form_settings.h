#pragma once

#include "tasks_tags.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class TtasksColorBox;
class TtasksSettings;
class TtasksVirtualList;

// The preferences and the tags. Preference changes reach the settings variables only
// when the dialog is confirmed; every tag change is stored at once, whatever button
// closes the dialog later.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget *aParent = nullptr);
    ~TfrmSettings() override;

    // Shows the settings variables in the controls.
    void FillControls();
    // Moves the controls' values into the settings variables (db_file excepted).
    void ApplyValues();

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

    ItasksTagsControlerRef FTags;
    bool FNewTag = false;
    bool FEditing = false;
    QString FTagId;
    bool FShown = false;
    bool FIgnoreClick = false;

    QLabel *lblApplicationUpdates = nullptr;
    QPushButton *btnApplicationUpdates = nullptr;
    QLabel *lblUIBehaviour = nullptr;
    QCheckBox *cbxCloseMinimizes = nullptr;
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
// variables and are saved through aSettings (when given). Answers whether it was
// confirmed; the caller applies the theme then, and reloads its tags in either case.
bool ShowSettings(TtasksSettings *aSettings);
