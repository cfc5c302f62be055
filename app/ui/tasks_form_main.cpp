#include "tasks_form_main.h"

#include "nuv_application.h"
#include "nuv_clock.h"
#include "nuv_dialogs.h"
#include "nuv_screen.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_duedate.h"
#include "tasks_form_history.h"
#include "tasks_form_pool.h"
#include "tasks_form_settings.h"
#include "tasks_global_shortcut.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"
#include "tasks_sync_store.h"
#include "tasks_themes.h"
#include "tasks_tray.h"
#include "tasks_undo.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <climits>

namespace {

qint64 Bound(qint64 aMin, qint64 aValue, qint64 aMax) {
    return std::max(aMin, std::min(aValue, aMax));
}

// The outer place of the window (frame included) moved and shrunk so that it lies on a
// screen that exists: the one under its centre, else the primary one. Works in 64 bits so
// that any stored number comes back within the screen, never wrapped round.
QRect ClampToScreens(qint64 aLeft, qint64 aTop, qint64 aWidth, qint64 aHeight,
                     const QSize &aMinimum, const QMargins &aFrame) {
    const qint64 outerWidth = aWidth + aFrame.left() + aFrame.right();
    const qint64 outerHeight = aHeight + aFrame.top() + aFrame.bottom();
    const qint64 centreX = aLeft + outerWidth / 2;
    const qint64 centreY = aTop + outerHeight / 2;
    const QScreen *screen = nullptr;
    if (centreX >= INT_MIN && centreX <= INT_MAX && centreY >= INT_MIN && centreY <= INT_MAX)
        screen = QGuiApplication::screenAt(QPoint(int(centreX), int(centreY)));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(int(Bound(INT_MIN / 2, aLeft, INT_MAX / 2)),
                     int(Bound(INT_MIN / 2, aTop, INT_MAX / 2)),
                     int(Bound(aMinimum.width(), aWidth, 10000)),
                     int(Bound(aMinimum.height(), aHeight, 10000)));
    const QRect area = screen->availableGeometry();
    const qint64 maxWidth =
        std::max<qint64>(aMinimum.width(), area.width() - aFrame.left() - aFrame.right());
    const qint64 maxHeight =
        std::max<qint64>(aMinimum.height(), area.height() - aFrame.top() - aFrame.bottom());
    const qint64 width = Bound(aMinimum.width(), aWidth, maxWidth);
    const qint64 height = Bound(aMinimum.height(), aHeight, maxHeight);
    const qint64 maxLeft =
        qint64(area.left()) + area.width() - (width + aFrame.left() + aFrame.right());
    const qint64 maxTop =
        qint64(area.top()) + area.height() - (height + aFrame.top() + aFrame.bottom());
    const qint64 left = std::max<qint64>(area.left(), std::min(aLeft, maxLeft));
    const qint64 top = std::max<qint64>(area.top(), std::min(aTop, maxTop));
    return QRect(int(left), int(top), int(width), int(height));
}

} // namespace

// --- Life cycle ---------------------------------------------------------------------------

void TfrmTaskList::FormCreate() {
    // The program has made the settings store before the window (or shown why it could
    // not): every step here sees the settings.
    if (!FStartPending)
        tray->Show();
    else
        // Should no paint come (a window system that never exposes the window), the start
        // completes all the same.
        QTimer::singleShot(5000, this, [this] { FinishStart(); });

    // The sync runner only read its settings so far; it starts after the first paint.
    if (FSyncRunner) {
        connect(FSyncRunner, &TtasksSyncRunner::StateChanged, this, [this] { UpdateControls(); });
        connect(FSyncRunner, &TtasksSyncRunner::LocalTasksChanged, this,
                Guarded([this] { ReloadAll(); }));
    }
    // Any failure ends creation at its step; the window is shown all the same.
    RunShowingErrors([this] {
        // "Kelo": the application's name (the display name when one is set).
        setWindowTitle(QApplication::applicationDisplayName());
        ApplyTheme(theme);
        pnlEditTask->ClearEditor();
        pnlEditTask->ShowEditPanel(false);
        // Rebuilding the tabs selects one, which loads the list; loading it again right
        // after would read the same rows.
        FFirstScreenOnly = FStartPending;
        const auto whole = qScopeGuard([this] { FFirstScreenOnly = false; });
        LoadTags();
        UpdateControls();
    });
}

int TfrmTaskList::FirstScreenRows() const {
    int height = 0;
    for (const QScreen *screen : QGuiApplication::screens())
        height = std::max(height, screen->geometry().height());
    return height / std::max(1, treeTaskList->RowHeight()) + 1;
}

void TfrmTaskList::FinishStart() {
    if (!FStartPending)
        return;
    FStartPending = false;
    // A failed read keeps the rows shown, as any failed reload does.
    RunShowingErrors([this] {
        FList->LoadRemainingTasks(GetGroupTag());
        FStore.Database().ReleaseMemory();
        UpdateControls();
    });
    tray->Show();
    // Only here, in the program's own start: asking the desktop for a key may show the
    // user a question.
    globalShortcut->Start();
}

void TfrmTaskList::FormShow() {
    // Position and size are the outer ones, frame included, as the user sees the window.
    // Without stored ones: the outer size it had when last shown; at first the size it was
    // made with (525 by 551), taken as the outer one. Read before the moves below.
    const QSize outer = FShownPlace.isValid() ? FShownPlace.size() : size();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen && CanPlaceWindows()) {
        // The corner takes the outer size, frame and title bar included.
        const QRect area = screen->geometry();
        move(area.left() + area.width() - outer.width(),
             area.top() + area.height() - outer.height() - GetTaskbarHeight());
    }
    TtasksSettings *settings = Settings();
    const qint64 left = settings->ReadInteger(QStringLiteral("window_left"), x());
    const qint64 top = settings->ReadInteger(QStringLiteral("window_top"), y());
    const qint64 width = settings->ReadInteger(QStringLiteral("window_width"), outer.width());
    const qint64 height = settings->ReadInteger(QStringLiteral("window_height"), outer.height());
    FWantedPlace = {left, top, width, height, QMargins(), true};
    PlaceWindow();
    SetEditPanelHeight(settings->ReadInteger(QStringLiteral("edittask_height"), EditPanelHeight()));
}

QMargins TfrmTaskList::CurrentFrame() const {
    // The frame as the desktop tells it; while a newly shown window is not framed yet, the
    // frame it had before (the same desktop draws the same frame).
    const QMargins told = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    return told.isNull() ? FKnownFrame : told;
}

void TfrmTaskList::PlaceWindow() {
    FWantedPlace.frame = CurrentFrame();
    const QMargins &frame = FWantedPlace.frame;
    // The stored size is the outer one: the window's own area is what the frame leaves.
    const qint64 width = FWantedPlace.width - frame.left() - frame.right();
    const qint64 height = FWantedPlace.height - frame.top() - frame.bottom();
    const QRect place =
        ClampToScreens(FWantedPlace.left, FWantedPlace.top, width, height, minimumSize(), frame);
    if (!CanPlaceWindows()) {
        resize(place.size());
        return;
    }
    // The window's own area inside the frame, so that the frame's corner is the stored
    // point whatever the window system makes of a position with or without the frame.
    setGeometry(QRect(place.topLeft() + QPoint(frame.left(), frame.top()), place.size()));
}

void TfrmTaskList::PlaceWindowOnceFramed() {
    if (!FWantedPlace.pending || !isVisible() || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull())
        return;
    FKnownFrame = frame;
    FWantedPlace.pending = false;
    if (frame != FWantedPlace.frame)
        PlaceWindow();
}

bool TfrmTaskList::FormCloseQuery() {
    if (!close_minimizes)
        return true;
    // The editor stays as it is: showing the window again goes on with the draft.
    // Where the desktop has no tray nothing could bring a hidden window back.
    if (TtasksTrayIcon::HasTray())
        hide();
    else
        showMinimized();
    return false;
}

void TfrmTaskList::FormDestroy() {
    RememberPlace();
    RunShowingErrors([this] {
        TtasksSettings *settings = Settings();
        // Corner and size of the frame, as they are read back at the next show.
        const QRect place =
            FShownPlace.isValid() ? FShownPlace : QRect(pos(), size().grownBy(FKnownFrame));
        settings->WriteInteger(QStringLiteral("window_left"), place.x());
        settings->WriteInteger(QStringLiteral("window_top"), place.y());
        settings->WriteInteger(QStringLiteral("window_width"), place.width());
        settings->WriteInteger(QStringLiteral("window_height"), place.height());
        settings->WriteInteger(QStringLiteral("edittask_height"), EditPanelHeight());
    });
    FList->SetTags(nullptr);
    pnlEditTask->ReleaseTags();
    FList->ReleaseRecords();
}

void TfrmTaskList::showEvent(QShowEvent *aEvent) {
    // Placed whenever the program shows it; not when the desktop restores it.
    if (!aEvent->spontaneous())
        RunShowingErrors([this] { FormShow(); });
    QWidget::showEvent(aEvent);
}

void TfrmTaskList::RememberPlace() {
    if (!isVisible() || isMinimized())
        return;
    // The frame's corner and outer size from the window's own area and the frame the
    // desktop reports now: the widget's own idea of its frame may still be the one from
    // before it was framed.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect outer = geometry().marginsAdded(frame);
    // Where the compositor places the window its corner is unknown: the stored one stays.
    FShownPlace = CanPlaceWindows()
                      ? outer
                      : QRect(QPoint(int(FWantedPlace.left), int(FWantedPlace.top)), outer.size());
}

void TfrmTaskList::moveEvent(QMoveEvent *aEvent) {
    QWidget::moveEvent(aEvent);
    RememberPlace();
}

void TfrmTaskList::resizeEvent(QResizeEvent *aEvent) {
    QWidget::resizeEvent(aEvent);
    RememberPlace();
}

void TfrmTaskList::closeEvent(QCloseEvent *aEvent) {
    RememberPlace();
    // The program is ending (the application is closing its windows): let it.
    if (FProgramEnding) {
        aEvent->accept();
        return;
    }
    if (FormCloseQuery()) {
        aEvent->accept();
        emit programEndRequested();
    } else {
        aEvent->ignore();
    }
}

bool TfrmTaskList::eventFilter(QObject *aWatched, QEvent *aEvent) {
    if (aEvent->type() == QEvent::Quit && aWatched == qApp) {
        FProgramEnding = true;
    } else if (aEvent->type() == QEvent::Paint &&
               ((FStartPending && !FStartQueued) || (!FSyncScheduled && FSyncRunner) ||
                !FPruneScheduled) &&
               aWatched->isWidgetType() && static_cast<QWidget *>(aWatched)->window() == this) {
        // The rest of the start once the first picture is on the screen: after the
        // events that painted it and what they queued in turn.
        if (FStartPending && !FStartQueued) {
            FStartQueued = true;
            QTimer::singleShot(0, this,
                               [this] { QTimer::singleShot(0, this, [this] { FinishStart(); }); });
        }
        // The first sync waits for the window's first paint, and a moment more.
        if (!FSyncScheduled && FSyncRunner) {
            FSyncScheduled = true;
            QTimer::singleShot(TtasksSyncRunner::timing().startDelayMs, FSyncRunner,
                               [runner = FSyncRunner] { runner->Start(); });
        }
        // The history's old entries go away from the window, once it is on the screen.
        if (!FPruneScheduled) {
            FPruneScheduled = true;
            QTimer::singleShot(0, this, [this] {
                FHistoryPruner = new TtasksHistoryPruner(this);
                RunShowingErrors([this] { FHistoryPruner->Start(FStore.Database()); });
            });
        }
    } else if (aEvent->type() == QEvent::KeyPress && aWatched->isWindowType()) {
        // Keys reach a window first, then its widgets: watching windows sees each once.
        eventsShortCut(static_cast<QKeyEvent *>(aEvent));
    } else if (aEvent->type() == QEvent::Expose && aWatched == windowHandle()) {
        // Drawn on the screen: the desktop has framed the window by now.
        PlaceWindowOnceFramed();
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

void TfrmTaskList::eventsShortCut(QKeyEvent *aKey) {
    const Qt::KeyboardModifiers modifiers =
        aKey->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (aKey->key() == Qt::Key_Q && modifiers == (Qt::ControlModifier | Qt::ShiftModifier) &&
        itTrayNewTask->isEnabled())
        RunShowingErrors([this] { btnNewTaskClick(); });
}

void TfrmTaskList::ApplyTheme(const QString &aName) {
    TtasksThemes::TrySetStyle(aName, true);
}

void TfrmTaskList::UpdateControls() {
    const bool editing = pnlEditTask->Editing();
    const bool selected = FList->GetSelectedTask() != nullptr;
    itSaveTask->setEnabled(editing);
    itCancelEdit->setEnabled(editing);
    itTreeEditTask->setEnabled(!editing && selected);
    itTreeDeleteTask->setEnabled(!editing && selected);
    itTrayNewTask->setEnabled(!editing);
    btnMarkAsRead->setVisible(!FList->UnreadIds().isEmpty());
    for (QAction *move : {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow,
                          itDatemoveUnplanned, itRemindAgain})
        move->setEnabled(selected);
    pnlEditTask->UpdateStatus();
    treeTaskList->InvalidateList();
    // Called on every reload, change, reminder check and reminder.
    tray->SetToolTip(TrayToolTip());
}

void TfrmTaskList::SetEditPanelHeight(int aHeight) {
    FEditPanelHeight = qMax(0, aHeight);
    if (pnlEditTask->isHidden())
        return;
    const int total = splitterEditTask->height() - splitterEditTask->handleWidth();
    splitterEditTask->setSizes({qMax(0, total - FEditPanelHeight), FEditPanelHeight});
}

void TfrmTaskList::ShowWindow(bool aBringToFront) {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (aBringToFront) {
        raise();
        activateWindow();
    }
}

QString TfrmTaskList::TrayToolTip() const {
    int open = 0;
    int overdue = 0;
    if (const TTasksByNode *tasks = FList->TasksByNode()) {
        const TDateTime now = NuvClock::Now();
        for (const auto &entry : *tasks) {
            const TTaskRecord *task = entry.second.get();
            if (!task || task->Finished)
                continue;
            ++open;
            if (task->DueDate != 0 && task->DueDate < now)
                ++overdue;
        }
    }
    QString tip = tr("Kelo: %1 open, %2 overdue").arg(open).arg(overdue);
    if (FSyncRunner && FSyncRunner->IsSetUp() && !FSyncRunner->StateText().isEmpty()) {
        // One short line in the tip; the settings' sync page and "kelo sync" show it whole.
        QString state = FSyncRunner->StateText();
        if (state.size() > 200)
            state = state.left(199) + QChar(0x2026);
        tip += QLatin1Char('\n') + state;
    }
    return tip;
}

void TfrmTaskList::trayClick() {
    if (isVisible() && !isMinimized() && isActiveWindow()) {
        RememberPlace();
        hide();
    } else
        ShowWindow(true);
}

void TfrmTaskList::trayDblClick() {
    ShowWindow(true);
}

void TfrmTaskList::trayBalloonClick() {
    ShowWindow(false);
}

void TfrmTaskList::itTrayShowListClick() {
    ShowWindow(false);
}

void TfrmTaskList::itExitClick() {
    FProgramEnding = true;
    emit programEndRequested();
}

void TfrmTaskList::btnSettingsClick() {
    TtasksSettings *settings = Settings();
    const bool confirmed = ShowSettings(FStore, settings, FSyncRunner);
    if (FSyncRunner)
        FSyncRunner->Reconfigure();
    if (confirmed)
        ApplyTheme(theme);
    // A tag deleted in the dialog can be undone from here on, whatever its answer.
    FUndo->ShowPendingNotice();
    // The dialog may have changed tags, whatever its answer.
    LoadTags();
}

void TfrmTaskList::itTrayTasksPoolClick() {
    // Tasks made on a tag's tab belong on that tab, as with New.
    const TtasksTag *group = GetGroupTag();
    if (ShowTasksPool(FStore, group ? group->Id : QString()))
        LoadTasks();
}

void TfrmTaskList::ShowOutsideChanges() {
    // After the current event: an error box of the reload cannot hold whoever changed.
    QTimer::singleShot(0, this, Guarded([this] { ReloadAll(); }));
}

void TfrmTaskList::ReloadAll() {
    // Rebuilding the tabs reloads the list as well.
    LoadTags();
    UpdateControls();
}

void TfrmTaskList::OpenSearch() {
    // The notes are read now, so that the first key filters as fast as any other.
    RunShowingErrors([this] { FList->PrepareSearch(); });
    edSearch->show();
    edSearch->setFocus(Qt::ShortcutFocusReason);
    edSearch->selectAll();
}

void TfrmTaskList::CloseSearch() {
    // Emptied first: the list shows every task of its group again.
    edSearch->clear();
    edSearch->hide();
    RunShowingErrors([this] {
        FList->EndSearch();
        UpdateControls();
    });
    treeTaskList->setFocus(Qt::ShortcutFocusReason);
}

void TfrmTaskList::edSearchChange() {
    FList->SetSearch(edSearch->text());
    UpdateControls();
}

void TfrmTaskList::edSearchToList() {
    if (!FList->GetSelectedTask() && treeTaskList->VisibleCount() > 0) {
        const PVirtualNode first = treeTaskList->NodeAtRow(0);
        treeTaskList->SelectNode(first, true);
        treeTaskList->SetFocusedNode(first);
    }
    treeTaskList->setFocus(Qt::ShortcutFocusReason);
    UpdateControls();
}

void TfrmTaskList::itTrayExportClick() {
    QFileDialog dialog(this, tr("Export Tasks"),
                       QDir::home().filePath(QStringLiteral("kelo-tasks.ics")),
                       tr("iCalendar files (*.ics)"));
    dialog.setObjectName(QStringLiteral("dlgExportTasks"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("ics"));
    if (NuvDialogs::ExecModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    const int count = TasksStoreFiles::Export(FStore, file);
    NuvDialogs::ShowMessage(TasksStoreFiles::ExportText(count, QDir::toNativeSeparators(file)),
                            this);
}

void TfrmTaskList::itTrayImportClick() {
    QFileDialog dialog(this, tr("Import Tasks"), QDir::homePath(), tr("iCalendar files (*.ics)"));
    dialog.setObjectName(QStringLiteral("dlgImportTasks"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (NuvDialogs::ExecModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const TasksSyncFiles::TImportResult result =
        TasksStoreFiles::Import(FStore, dialog.selectedFiles().first());
    ReloadAll();
    NuvDialogs::ShowMessage(TasksStoreFiles::ImportText(result), this);
}

void TfrmTaskList::itHistoryClick() {
    if (ShowHistory(FStore, this))
        ReloadAll();
}

void TfrmTaskList::tray_popupPopup() {
    UpdateControls();
}

void TfrmTaskList::tasklist_popupPopup() {
    UpdateControls();
}

void TfrmTaskList::treeTaskListClick() {
    pnlEditTask->SetEditing(false);
    UpdateControls();
}

void TfrmTaskList::treeTaskListDblClick() {
    btnEditClick();
}

// --- Commands of the editor ---------------------------------------------------------------

void TfrmTaskList::btnNewTaskClick() {
    ShowWindow(false);
    pnlEditTask->NewTask();
    // A task made on a tag's tab belongs on that tab.
    if (const TtasksTag *group = GetGroupTag())
        pnlEditTask->TickTag(group->Id);
}

void TfrmTaskList::btnEditClick() {
    pnlEditTask->EditTask(FList->GetSelectedTask());
}

void TfrmTaskList::btnSaveTaskClick() {
    // On failure the panel stays open with everything typed.
    pnlEditTask->SaveTask();
    const QString saved = pnlEditTask->EditTaskId();
    pnlEditTask->SetEditing(false);
    // The user goes on from the task just saved: selected, in view, the list focused.
    FList->SelectTask(saved);
    treeTaskList->setFocus();
    UpdateControls();
}

void TfrmTaskList::btnCancelEditClick() {
    pnlEditTask->SetEditing(false);
}

void TfrmTaskList::btnDeleteTaskClick() {
    pnlEditTask->DeleteTask(FList->GetSelectedTask());
}

void TfrmTaskList::btnMarkAsReadClick() {
    FList->MarkAllAsRead();
}

// --- Groups -------------------------------------------------------------------------------

void TfrmTaskList::LoadTags() {
    // A failed read raises before anything changed: tags and tabs stay as they were.
    const std::vector<TtasksTag *> tags = LoadStoredTags(FStore, *pnlEditTask->Tags());

    const int selectedIndex = tabsGroups->currentIndex();
    FRebuildingTabs = true;
    {
        const QSignalBlocker blocker(tabsGroups);
        while (tabsGroups->count() > 0)
            tabsGroups->removeTab(0);
        tabsGroups->addTab(QStringLiteral("ALL"));
        for (TtasksTag *tag : tags) {
            const int index = tabsGroups->addTab(tag->Title);
            tabsGroups->setTabData(index, QVariant::fromValue(static_cast<void *>(tag)));
        }
        // The same position again. The tabs were rebuilt, so this selection is a change
        // of the selected tab, which reloads the list for the tag now there.
        tabsGroups->setCurrentIndex(
            selectedIndex >= 0 && selectedIndex < tabsGroups->count() ? selectedIndex : 0);
    }
    FRebuildingTabs = false;
    tabsGroupsClick();
    UpdateControls();
}

TtasksTag *TfrmTaskList::GetGroupTag() const {
    const int index = tabsGroups->currentIndex();
    if (index < 0)
        return nullptr;
    return static_cast<TtasksTag *>(tabsGroups->tabData(index).value<void *>());
}

void TfrmTaskList::tabsGroupsClick() {
    LoadTasks();
}

void TfrmTaskList::LoadTasks() {
    if (FFirstScreenOnly)
        FList->LoadFirstTasks(GetGroupTag(), FirstScreenRows());
    else
        FList->LoadTasks(GetGroupTag());
    // The rows read are gone by now: what they took goes back to the system.
    FStore.Database().ReleaseMemory();
}

// --- Due-date moves -------------------------------------------------------------------------

void TfrmTaskList::itDuedateMoveClick(QAction *aSender) {
    if (!aSender)
        return;
    // Computed once for all selected tasks.
    TDateTime due = 0;
    switch (aSender->property("Tag").toInt()) {
    case 1:
        due = CalcDueDate(1);
        break;
    case 2:
        due = CalcDueDate(4);
        break;
    case 3:
        due = CalcDueDate(24);
        break;
    default:
        break;
    }
    MoveDueDates(FList->SelectedIds(), due);
}

void TfrmTaskList::MoveDueDates(QStringList aTaskIds, TDateTime aDueDate) {
    // All selected tasks move, or none does.
    FStore.MoveDueDates(aTaskIds, aDueDate);
    // An open editor keeps what it shows.
    LoadTasks();
    UpdateControls();
}

void TfrmTaskList::SnoozeTasks(QStringList aTaskIds) {
    // A copy: the reload below clears the selection it may come from.
    if (aTaskIds.isEmpty())
        return;
    MoveDueDates(aTaskIds, TtasksReminders::SnoozeDue());
    FList->MarkAsRead(aTaskIds);
}
