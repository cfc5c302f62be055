#pragma once

#include "tasks_history.h"

#include <QDialog>
#include <QSet>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TtasksStore;

// The history of changes: every change to a task, newest first, found by the words of its
// task's summary, or only the deleted tasks. "Restore" puts the chosen change's task back as
// it was before that change, as a new change (one undo step of the window, synced like any
// other); the dialog stays open and shows it on top.
class TfrmHistory : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHistory(TtasksStore &aStore, QWidget *aParent = nullptr);

    // Reads the entries again and shows those that match.
    void LoadEntries();
    // Whether a Restore changed tasks: the caller reloads its list.
    bool Restored() const { return FRestored; }

    // The most entries the list shows; a search finds older ones.
    static constexpr int MaxShown = 5000;

private:
    void CreateControls();
    void ShowEntries();
    void ShowDetails();
    void btnRestoreClick();
    // The selected entry; null when none is.
    const TtasksHistoryEntry *Selected() const;

    TtasksStore &FStore;
    std::vector<TtasksHistoryEntry> FEntries; // without versions
    QSet<QString> FStoredTasks;
    std::vector<int> FShown; // entries of the list, by row
    bool FRestored = false;

    QLineEdit *edHistorySearch = nullptr;
    QCheckBox *cbxDeletedOnly = nullptr;
    QTreeWidget *lvHistory = nullptr;
    QPlainTextEdit *memHistoryDetails = nullptr;
    QLabel *lblHistoryState = nullptr;
    QPushButton *btnRestore = nullptr;
    QPushButton *btnClose = nullptr;
};

// Shows the history modally; answers whether a Restore changed tasks.
bool ShowHistory(TtasksStore &aStore, QWidget *aParent = nullptr);
