#pragma once

#include "tasks_store.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QFrame;
class QLabel;
class QTimer;
class QUndoStack;
class QWidget;

// The undo history of the task list: every change the store makes for this program
// (finishing, unfinishing, delete, due-date moves and snoozes, saves, the tasks pool
// batch, a tag delete) becomes a step that puts the rows back exactly, each undo and redo
// one transaction. After a delete a short notice offers the undo at once.
class TtasksUndo : public QObject {
    Q_OBJECT
public:
    // Records the changes aStore tells of and puts them back there. The actions go to
    // aWindow (Ctrl+Z, Ctrl+Shift+Z); the notice lies over the bottom edge of aOver (a
    // control of aWindow), so that nothing moves when it comes or goes. aChanged shows
    // the database's tasks after an undo or redo, aTagsChanged its tags and tasks.
    TtasksUndo(TtasksStore &aStore, QWidget *aWindow, QWidget *aOver,
               std::function<void()> aChanged, std::function<void()> aTagsChanged);
    ~TtasksUndo() override;

    QUndoStack *Stack() const { return FStack; }
    QAction *UndoAction() const { return FUndo; }
    QAction *RedoAction() const { return FRedo; }
    QFrame *Notice() const { return FNotice; }

    // Shows the notice that waits for the dialog in which the change was made to close
    // (a tag delete in the settings); nothing when none waits.
    void ShowPendingNotice();

    // How long the notice after a delete stays.
    static constexpr int NoticeMSecs = 6000;

protected:
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
    void Changed(const QString &aWhat, const TtasksSnapshot &aBefore, const TtasksSnapshot &aAfter);
    void TagDeleted(const TtasksTagSnapshot &aBefore);
    void ShowNotice(const QString &aText);
    // Lays the notice over the bottom edge of FOver.
    void PlaceNotice();

    TtasksStore &FStore;
    QWidget *FWindow;
    QPointer<QWidget> FOver; // the window may end it first
    QUndoStack *FStack;
    QAction *FUndo;
    QAction *FRedo;
    QFrame *FNotice;
    QLabel *FNoticeText;
    QTimer *FNoticeTimer;
    QString FPendingNotice;
    std::function<void()> FChanged;
    std::function<void()> FTagsChanged;
};
