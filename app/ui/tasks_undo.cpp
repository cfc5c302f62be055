#include "tasks_undo.h"

#include "nuv_application.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWidget>

namespace {

// One stored change: undo puts the tasks back as they were before it, redo as after.
class TSnapshotCommand : public QUndoCommand {
public:
    TSnapshotCommand(TtasksStore &aStore, const QString &aText, TtasksSnapshot aBefore,
                     TtasksSnapshot aAfter, std::function<void()> aChanged)
        : QUndoCommand(aText)
        , FStore(aStore)
        , FBefore(std::move(aBefore))
        , FAfter(std::move(aAfter))
        , FChanged(std::move(aChanged)) {
        // Both cover the same tasks, so that each replaces what the other put there.
        FBefore.Ids = FAfter.Ids = FBefore.Ids + FAfter.Ids;
        FBefore.Ids.removeDuplicates();
        FAfter.Ids = FBefore.Ids;
    }

    void undo() override { Apply(FBefore); }
    void redo() override {
        // The change itself is stored already when it is pushed.
        if (FFirst) {
            FFirst = false;
            return;
        }
        Apply(FAfter);
    }

private:
    void Apply(const TtasksSnapshot &aSnapshot) {
        FStore.Restore(aSnapshot);
        if (FChanged)
            FChanged();
    }

    TtasksStore &FStore;
    TtasksSnapshot FBefore;
    TtasksSnapshot FAfter;
    std::function<void()> FChanged;
    bool FFirst = true;
};

QString TextOf(const QString &aWhat) {
    if (aWhat == QLatin1String("finish"))
        return QStringLiteral("Finish");
    if (aWhat == QLatin1String("unfinish"))
        return QStringLiteral("Unfinish");
    if (aWhat == QLatin1String("delete"))
        return QStringLiteral("Delete");
    if (aWhat == QLatin1String("move"))
        return QStringLiteral("Move Due Date");
    if (aWhat == QLatin1String("create"))
        return QStringLiteral("New Tasks");
    return QStringLiteral("Save");
}

} // namespace

TtasksUndo::TtasksUndo(TtasksStore &aStore, QWidget *aWindow, QBoxLayout *aLayout,
                       std::function<void()> aChanged)
    : QObject(aWindow)
    , FStore(aStore)
    , FStack(new QUndoStack(this))
    , FUndo(new QAction(QStringLiteral("Undo"), aWindow))
    , FRedo(new QAction(QStringLiteral("Redo"), aWindow))
    , FNotice(new QFrame(aWindow))
    , FNoticeText(new QLabel(FNotice))
    , FNoticeTimer(new QTimer(this))
    , FChanged(std::move(aChanged)) {
    FStack->setObjectName(QStringLiteral("undoStack"));
    FUndo->setObjectName(QStringLiteral("itUndo"));
    FRedo->setObjectName(QStringLiteral("itRedo"));
    FUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    FRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    FUndo->setEnabled(false);
    FRedo->setEnabled(false);
    aWindow->addAction(FUndo);
    aWindow->addAction(FRedo);
    connect(FStack, &QUndoStack::canUndoChanged, FUndo, &QAction::setEnabled);
    connect(FStack, &QUndoStack::canRedoChanged, FRedo, &QAction::setEnabled);
    // A failed undo leaves the history where it was (its transaction rolled back).
    connect(FUndo, &QAction::triggered, this, [this] {
        FNotice->hide();
        RunShowingErrors([this] { FStack->undo(); });
    });
    connect(FRedo, &QAction::triggered, this,
            [this] { RunShowingErrors([this] { FStack->redo(); }); });

    FNotice->setObjectName(QStringLiteral("pnlUndoNotice"));
    FNotice->setFrameShape(QFrame::StyledPanel);
    FNoticeText->setObjectName(QStringLiteral("lblUndoNotice"));
    auto *undoButton = new QPushButton(QStringLiteral("Undo"), FNotice);
    undoButton->setObjectName(QStringLiteral("btnUndoNotice"));
    auto *layout = new QHBoxLayout(FNotice);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(FNoticeText, 1);
    layout->addWidget(undoButton);
    connect(undoButton, &QPushButton::clicked, FUndo, &QAction::trigger);
    FNotice->hide();
    if (aLayout)
        aLayout->addWidget(FNotice);
    FNoticeTimer->setSingleShot(true);
    FNoticeTimer->setInterval(NoticeMSecs);
    connect(FNoticeTimer, &QTimer::timeout, FNotice, &QWidget::hide);

    connect(&FStore, &TtasksStore::tasksChanged, this, &TtasksUndo::Changed);
}

TtasksUndo::~TtasksUndo() {
    disconnect(&FStore, nullptr, this, nullptr);
}

void TtasksUndo::Changed(const QString &aWhat, const TtasksSnapshot &aBefore,
                         const TtasksSnapshot &aAfter) {
    FStack->push(new TSnapshotCommand(FStore, TextOf(aWhat), aBefore, aAfter, FChanged));
    if (aWhat == QLatin1String("delete") && !aBefore.Tasks.empty()) {
        FNoticeText->setText(QStringLiteral("Deleted '%1'").arg(aBefore.Tasks.front().Summary));
        FNotice->show();
        FNoticeTimer->start();
    }
}
