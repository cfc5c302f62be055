#pragma once

#include "tasks_tags.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QWidget;
class TtasksStore;
class TtasksVirtualList;

// Bulk entry: every line of the text becomes an open, unplanned task that carries the
// ticked tags. Nothing is stored while the dialog is open.
class TfrmTasksPool : public QDialog {
    Q_OBJECT
public:
    // Stores the tasks in aStore.
    explicit TfrmTasksPool(TtasksStore &aStore, QWidget *aParent = nullptr);
    ~TfrmTasksPool() override;

    // Stores one task per non-blank line, with a link to every ticked tag; answers how
    // many tasks it stored. All of it is one transaction, so that the tasks are either
    // all on disk or none of them; a failure raises with the engine's message.
    int CreateTasks();
    // "Create the tasks!": stores the batch and closes; on failure shows the error and
    // stays open.
    void accept() override;
    // Ticks the tag aId in the tag list, leaving the other ticks as they are.
    void TickTag(const QString &aId);

    // The summaries the text gives: the lines as typed (not as wrapped on screen),
    // trimmed of characters below 33 at both ends, blank ones left out.
    static QStringList TaskLines(const QString &aText);

protected:
    void keyPressEvent(QKeyEvent *aEvent) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void LoadTags();

    TtasksStore &FStore;
    ItasksTagsControlerRef FTags;

    QWidget *pnlPool = nullptr;
    QLabel *lblTasksPool = nullptr;
    QPlainTextEdit *memPool = nullptr;
    QSplitter *splitterTags = nullptr;
    TtasksVirtualList *vtTags = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
};

// Shows the tasks pool modally, the tag aTickedTagId (when given) ticked; it stores the
// tasks when "Create the tasks!" is pressed. Answers true exactly when the tasks were
// stored (also when no line gave a task): the caller reloads its task list.
bool ShowTasksPool(TtasksStore &aStore, const QString &aTickedTagId = QString());
