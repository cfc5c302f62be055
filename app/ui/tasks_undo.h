#pragma once

#include "tasks_store.h"

#include <QObject>
#include <functional>

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QTimer;
class QUndoStack;
class QWidget;

// The undo history of the task list: every change the store makes for this program
// (finishing, unfinishing, delete, due-date moves and snoozes, saves, the tasks pool
// batch) becomes a step that puts the tasks back exactly, each undo and redo one
// transaction. After a delete a short notice offers the undo at once.
class TtasksUndo : public QObject {
    Q_OBJECT
public:
    // Records the changes aStore tells of and puts them back there. The actions go to
    // aWindow (Ctrl+Z, Ctrl+Shift+Z), the notice into aLayout; aChanged shows the
    // database's state after an undo or redo.
    TtasksUndo(TtasksStore &aStore, QWidget *aWindow, QBoxLayout *aLayout,
               std::function<void()> aChanged);
    ~TtasksUndo() override;

    QUndoStack *Stack() const { return FStack; }
    QAction *UndoAction() const { return FUndo; }
    QAction *RedoAction() const { return FRedo; }
    QFrame *Notice() const { return FNotice; }

    // How long the notice after a delete stays.
    static constexpr int NoticeMSecs = 6000;

private:
    void Changed(const QString &aWhat, const TtasksSnapshot &aBefore, const TtasksSnapshot &aAfter);

    TtasksStore &FStore;
    QUndoStack *FStack;
    QAction *FUndo;
    QAction *FRedo;
    QFrame *FNotice;
    QLabel *FNoticeText;
    QTimer *FNoticeTimer;
    std::function<void()> FChanged;
};
