/*
 * Turns the store's change signals into steps on an undo stack and offers the latest delete for
 * undo in a floating notice. Each step holds a snapshot from before and one from after the change,
 * and undo or redo hands one of them back to the store and then calls the owner's refresh
 * callback. The store has made the change before the step is pushed, so the first redo does
 * nothing. A task delete shows its notice at once, while a tag delete leaves a text that waits
 * until the owner asks for it.
 */
#include "tasks_undo.h"

#include "nuv_application.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWidget>
#include <algorithm>

namespace {

// One stored change: undo puts back the snapshot from before it, redo the one from after.
// The change itself is stored already when it is pushed.
template <typename TSnapshot, void (TtasksStore::*Restore)(const TSnapshot &)>
class TRestoreCommand : public QUndoCommand {
public:
    // The store is held by reference and must outlive the stack that owns this command. The
    // snapshots are taken by value and moved in.
    TRestoreCommand(TtasksStore &aStore, const QString &aText, TSnapshot aBefore, TSnapshot aAfter,
                    std::function<void()> aChanged)
        : QUndoCommand(aText)
        , FStore(aStore)
        , FBefore(std::move(aBefore))
        , FAfter(std::move(aAfter))
        , FChanged(std::move(aChanged)) {}

    void undo() override { Apply(FBefore); }
    void redo() override {
        // QUndoStack::push calls redo at once. That first call is skipped, because the rows
        // already hold the new state; later calls restore FAfter.
        if (FFirst) {
            FFirst = false;
            return;
        }
        Apply(FAfter);
    }

private:
    void Apply(const TSnapshot &aSnapshot) {
        (FStore.*Restore)(aSnapshot);
        // Runs only after the restore has returned, so the owner reads the restored rows. It may
        // be empty.
        if (FChanged)
            FChanged();
    }

    TtasksStore &FStore;
    TSnapshot FBefore;
    TSnapshot FAfter;
    std::function<void()> FChanged;
    bool FFirst = true;
};

using TSnapshotCommand = TRestoreCommand<TtasksSnapshot, &TtasksStore::Restore>;
// A tag delete: undo puts the tag back with every link it had, redo takes them away again.
using TTagDeleteCommand = TRestoreCommand<TtasksTagSnapshot, &TtasksStore::RestoreTag>;

// Maps the store's word for a change to the step's text; an unknown word is called "Save". Each
// literal stands in its own translate call, where Qt's translation tools can find it.
QString TextOf(const QString &aWhat) {
    if (aWhat == QLatin1String("finish"))
        return QCoreApplication::translate("TtasksUndo", "Finish");
    if (aWhat == QLatin1String("unfinish"))
        return QCoreApplication::translate("TtasksUndo", "Unfinish");
    if (aWhat == QLatin1String("delete"))
        return QCoreApplication::translate("TtasksUndo", "Delete");
    if (aWhat == QLatin1String("move"))
        return QCoreApplication::translate("TtasksUndo", "Move Due Date");
    if (aWhat == QLatin1String("create"))
        return QCoreApplication::translate("TtasksUndo", "New Tasks");
    if (aWhat == QLatin1String("restore"))
        return QCoreApplication::translate("TtasksUndo", "Restore");
    return QCoreApplication::translate("TtasksUndo", "Save");
}

} // namespace

// The window is the parent of this object, of both actions and of the notice, so it must not be
// null and ends them all with itself.
TtasksUndo::TtasksUndo(TtasksStore &aStore, QWidget *aWindow, QWidget *aOver,
                       std::function<void()> aChanged, std::function<void()> aTagsChanged)
    : QObject(aWindow)
    , FStore(aStore)
    , FWindow(aWindow)
    , FOver(aOver)
    , FStack(new QUndoStack(this))
    , FUndo(new QAction(tr("Undo"), aWindow))
    , FRedo(new QAction(tr("Redo"), aWindow))
    , FNotice(new QFrame(aWindow))
    , FNoticeText(new QLabel(FNotice))
    , FNoticeTimer(new QTimer(this))
    , FChanged(std::move(aChanged))
    , FTagsChanged(std::move(aTagsChanged)) {
    FStack->setObjectName(QStringLiteral("undoStack"));
    FUndo->setObjectName(QStringLiteral("itUndo"));
    FRedo->setObjectName(QStringLiteral("itRedo"));
    FUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    FRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // The stack reports only changes of its state, so the actions must start out disabled to match
    // an empty history.
    FUndo->setEnabled(false);
    FRedo->setEnabled(false);
    aWindow->addAction(FUndo);
    aWindow->addAction(FRedo);
    connect(FStack, &QUndoStack::canUndoChanged, FUndo, &QAction::setEnabled);
    connect(FStack, &QUndoStack::canRedoChanged, FRedo, &QAction::setEnabled);
    // A failed undo leaves the history where it was (its transaction rolled back).
    connect(FUndo, &QAction::triggered, this, [this] {
        // The undo may take back the very change that the notice offers, so the shown notice and
        // the waiting text both go first.
        FNotice->hide();
        FPendingNotice.clear();
        RunShowingErrors([this] { FStack->undo(); });
    });
    connect(FRedo, &QAction::triggered, this,
            [this] { RunShowingErrors([this] { FStack->redo(); }); });

    // The notice floats over the bottom of FOver, out of every layout: coming and going it
    // moves no control, so a click meant for one never lands on another.
    FNotice->setObjectName(QStringLiteral("pnlUndoNotice"));
    FNotice->setFrameShape(QFrame::StyledPanel);
    FNotice->setAutoFillBackground(true);
    FNoticeText->setObjectName(QStringLiteral("lblUndoNotice"));
    auto *undoButton = new QPushButton(tr("Undo"), FNotice);
    undoButton->setObjectName(QStringLiteral("btnUndoNotice"));
    auto *layout = new QHBoxLayout(FNotice);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(FNoticeText, 1);
    layout->addWidget(undoButton);
    // The button goes through the action, so it hides the notice and handles errors just as the
    // shortcut does.
    connect(undoButton, &QPushButton::clicked, FUndo, &QAction::trigger);
    FNotice->hide();
    // Lets the notice follow when FOver is moved or resized.
    if (FOver)
        FOver->installEventFilter(this);
    FNoticeTimer->setSingleShot(true);
    FNoticeTimer->setInterval(NoticeMSecs);
    connect(FNoticeTimer, &QTimer::timeout, FNotice, &QWidget::hide);

    connect(&FStore, &TtasksStore::tasksChanged, this, &TtasksUndo::Changed);
    connect(&FStore, &TtasksStore::tagDeleted, this, &TtasksUndo::TagDeleted);
}

TtasksUndo::~TtasksUndo() {
    // The members are destroyed before the QObject base would drop its connections, so the store
    // is cut off first.
    disconnect(&FStore, nullptr, this, nullptr);
}

// A hidden notice needs no care here, as ShowNotice places it anew. The event itself is passed on
// to FOver.
bool TtasksUndo::eventFilter(QObject *aWatched, QEvent *aEvent) {
    if (FOver && aWatched == FOver && FNotice->isVisible() &&
        (aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::Move))
        PlaceNotice();
    return QObject::eventFilter(aWatched, aEvent);
}

void TtasksUndo::PlaceNotice() {
    if (!FOver)
        return;
    constexpr int Margin = 4;
    // FOver must lie inside FWindow, since the notice is a child of the window and needs its
    // coordinates.
    const QPoint corner = FOver->mapTo(FWindow, QPoint(0, 0));
    const int height = FNotice->sizeHint().height();
    // With FOver at (0, 100), 300 wide and 200 high, and a notice 30 high, this gives x 4, y 266
    // and width 292. A very narrow FOver gives width 0, never a negative one.
    FNotice->setGeometry(corner.x() + Margin, corner.y() + FOver->height() - height - Margin,
                         std::max(0, FOver->width() - 2 * Margin), height);
    FNotice->raise();
}

void TtasksUndo::ShowNotice(const QString &aText) {
    FNoticeText->setText(aText);
    // Placed after the text is set, because the height comes from the size hint.
    PlaceNotice();
    FNotice->show();
    // Starting a running timer begins its time anew, so a second delete gets the full six seconds.
    FNoticeTimer->start();
}

void TtasksUndo::Changed(const QString &aWhat, const TtasksSnapshot &aBefore,
                         const TtasksSnapshot &aAfter) {
    // Both cover the same tasks, so that each replaces what the other put there.
    TtasksSnapshot before = aBefore, after = aAfter;
    // Ids {3, 5} before and {5, 9} after become {3, 5, 9} in both; the task rows of each snapshot
    // stay as they were.
    before.Ids = before.Ids + after.Ids;
    before.Ids.removeDuplicates();
    after.Ids = before.Ids;
    // The push also drops any steps that were undone and not redone.
    FStack->push(
        new TSnapshotCommand(FStore, TextOf(aWhat), std::move(before), std::move(after), FChanged));
    // The check for rows guards the call of front(). When several tasks are deleted, the notice
    // names only the first, though one undo restores them all.
    if (aWhat == QLatin1String("delete") && !aBefore.Tasks.empty())
        ShowNotice(tr("Deleted '%1'").arg(aBefore.Tasks.front().Summary));
}

void TtasksUndo::TagDeleted(const TtasksTagSnapshot &aBefore) {
    // Without a stored tag in the snapshot there is nothing to bring back, so no step is made.
    if (!aBefore.Stored)
        return;
    TtasksTagSnapshot after; // no tag, no links
    after.Id = aBefore.Id;
    FStack->push(
        new TTagDeleteCommand(FStore, tr("Delete Tag"), aBefore, std::move(after), FTagsChanged));
    // Tags are deleted in the settings dialog: the notice waits until it is closed.
    FPendingNotice =
        aBefore.TaskCount == 1
            ? tr("Tag \"%1\" deleted from 1 task:").arg(aBefore.Title)
            : tr("Tag \"%1\" deleted from %2 tasks:").arg(aBefore.Title).arg(aBefore.TaskCount);
}

// The text is cleared once shown, so a second call does nothing. Of several tags deleted before
// this call, only the last is named, yet each has its own step.
void TtasksUndo::ShowPendingNotice() {
    if (FPendingNotice.isEmpty())
        return;
    ShowNotice(FPendingNotice);
    FPendingNotice.clear();
}
