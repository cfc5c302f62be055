/*
 * Builds the main window in a fixed order: the shared actions first, then the controls that show
 * them, then the menus, and last the signal and key connections. A command is one QAction that its
 * button, menu items and shortcuts all lead to, so enabling it or changing its caption takes
 * effect in all of these places. The list controller, the editor, the reminders and the undo
 * notice report back through callbacks and signals, and most of those paths end in UpdateControls,
 * often after a reload. The constructor runs FormCreate only once all of this stands, and the
 * destructor detaches the event filter before FormDestroy.
 */
#include "tasks_form_main.h"

#include "nuv_application.h"
#include "tasks_editor_panel.h"
#include "tasks_global_shortcut.h"
#include "tasks_images.h"
#include "tasks_task_list.h"
#include "tasks_tray.h"
#include "tasks_undo.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The main window's making: its commands, controls, menus, handlers and keys. What the
// window does with them is in tasks_form_main.cpp.

namespace {

// Screen readers announce a window only when its role is a frame: the main window is a
// plain widget, which would be exposed as a filler.
QAccessibleInterface *MainWindowAccessible(const QString &aClassName, QObject *aObject) {
    // Qt asks an accessibility factory once for the object's own class name and then for those of
    // its base classes, so the exact name picks out this window alone. The isWidgetType test is
    // what makes the static_cast valid.
    if (aClassName == QLatin1String("TfrmTaskList") && aObject && aObject->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(aObject), QAccessible::Window);
    // Null means "not mine": Qt goes on to the other factories and the base class names, so other
    // widgets keep their usual roles.
    return nullptr;
}

} // namespace

// FStartPending is set in the initializer list because FormCreate, called at the end of the body,
// already depends on the way of starting. The flags name the title bar's parts one by one, and a
// maximize button is not among them. The store is kept as a reference and the runner as a plain
// pointer; the window owns neither.
TfrmTaskList::TfrmTaskList(TtasksStore &aStore, TtasksSyncRunner *aSyncRunner, TStart aStart,
                           QWidget *aParent)
    : QWidget(aParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , FStore(aStore)
    , FSyncRunner(aSyncRunner)
    , FStartPending(aStart == TStart::FirstPaintFirst) {
    setObjectName(QStringLiteral("frmTaskList"));
    // The initializer of a local static runs once in the process, so further windows do not
    // install the factory again. The variable exists only for that effect.
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(MainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    setWindowTitle(tr("Task List"));
    setWindowIcon(AppIcon());
    // Child widgets without a font of their own inherit this one, and the bold title font in
    // BuildControls is copied from it.
    QFont windowFont = font();
    windowFont.setPixelSize(13);
    setFont(windowFont);
    // The order of these five calls matters. AddButton needs the actions; BuildMenus needs the
    // list and the undo action, which BuildControls makes; ConnectHandlers needs the tray and the
    // global shortcut from BuildMenus; ConnectKeys looks up a control inside the finished editor
    // panel.
    BuildActions();
    BuildControls();
    BuildMenus();
    ConnectHandlers();
    ConnectKeys();
    resize(525, 551);
    // A filter on the application object sees the events of other widgets and windows too, not
    // just this one's. It goes in after the build, so eventFilter never meets control pointers
    // that are still null.
    qApp->installEventFilter(this);
    FormCreate();
}

TfrmTaskList::~TfrmTaskList() {
    // Taken off first, so that events raised while FormDestroy works no longer reach eventFilter.
    // The child widgets still exist at this point; QWidget's own destructor deletes them after
    // this body has ended.
    qApp->removeEventFilter(this);
    FormDestroy();
}

// The window is the action's parent and deletes it. The new action does nothing yet: its handler
// comes in ConnectHandlers, its place in AddButton or BuildMenus.
QAction *TfrmTaskList::AddAction(const QString &aName, const QString &aCaption,
                                 const QString &aImage) {
    auto *action = new QAction(images.Icon(aImage), aCaption, this);
    action->setObjectName(aName);
    return action;
}

// Needs pnlButtons with its layout already set. The buttons stand from left to right in the order
// of the calls.
QToolButton *TfrmTaskList::AddButton(const QString &aName, QAction *aAction) {
    auto *button = new QToolButton(pnlButtons);
    button->setObjectName(aName);
    // Caption, picture, tip and enabling come from the command's action.
    button->setDefaultAction(aAction);
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // 58 is the row's 60 less its margin of 1 above and below. Seven buttons take 7 x 70 + 6 x 2
    // for the gaps + 2 for the side margins = 504, which fits the starting width of 525; a wider
    // or an eighth button has to be checked against that.
    button->setFixedSize(70, 58);
    pnlButtons->layout()->addWidget(button);
    return button;
}

// Runs before any control exists, so it may use only the images and the window itself. An action
// that gets a button also gets an icon text; those found in menus alone keep just their text.
void TfrmTaskList::BuildActions() {
    // The menus show the text, the buttons the short icon text.
    itTrayNewTask =
        AddAction(QStringLiteral("itTrayNewTask"), tr("New Task"), QStringLiteral("new_24"));
    itTrayNewTask->setIconText(tr("&New"));
    itTreeEditTask =
        AddAction(QStringLiteral("itTreeEditTask"), tr("Edit Task"), QStringLiteral("edit_24"));
    itTreeEditTask->setIconText(tr("&Edit"));
    itTreeDeleteTask = AddAction(QStringLiteral("itTreeDeleteTask"), tr("Delete Task"),
                                 QStringLiteral("delete_24"));
    itTreeDeleteTask->setIconText(tr("&Delete"));
    itSaveTask = AddAction(QStringLiteral("itSaveTask"), tr("Save"), QStringLiteral("save_24"));
    itCancelEdit =
        AddAction(QStringLiteral("itCancelEdit"), tr("Cancel"), QStringLiteral("cancel_24"));
    itTraySettings =
        AddAction(QStringLiteral("itTraySettings"), tr("Settings"), QStringLiteral("settings_24"));
    // The buttons' mnemonics: Alt and the underlined letter.
    itSaveTask->setIconText(tr("&Save"));
    itCancelEdit->setIconText(tr("&Cancel"));
    // The mnemonic is the t because Save already has the S. The seven buttons use N, E, D, S, C, T
    // and M, and a letter used twice would make Alt plus that letter ambiguous.
    itTraySettings->setIconText(tr("Se&ttings"));
    itTrayTasksPool = AddAction(QStringLiteral("itTrayTasksPool"), tr("New Tasks..."),
                                QStringLiteral("checklist_24"));
    itTrayTasksPool->setIconText(tr("&Multi"));
    // Without a tip of its own an action offers its text as the tip, which would tell no more than
    // the caption does.
    itTrayTasksPool->setToolTip(
        tr("Quickly create large number of tasks. Also good for importing tasks."));
    itTrayShowList =
        AddAction(QStringLiteral("itTrayShowList"), tr("Show List"), QStringLiteral("list_24"));
    itExit = AddAction(QStringLiteral("itExit"), tr("Exit"), QStringLiteral("exit_24"));
    itTrayExport = AddAction(QStringLiteral("itTrayExport"), tr("Export tasks…"), QString());
    itTrayImport = AddAction(QStringLiteral("itTrayImport"), tr("Import tasks…"), QString());
    itDatemoveImmediately = AddAction(QStringLiteral("itDatemoveImmediately"), tr("Immediately"),
                                      QStringLiteral("1hour_24"));
    itDatemoveToday =
        AddAction(QStringLiteral("itDatemoveToday"), tr("Today"), QStringLiteral("4hour_24"));
    itDatemoveTomorrow = AddAction(QStringLiteral("itDatemoveTomorrow"), tr("Tomorrow"),
                                   QStringLiteral("24hour_24"));
    itDatemoveUnplanned = AddAction(QStringLiteral("itDatemoveUnplanned"), tr("Unplanned"),
                                    QStringLiteral("unplanned_hour_24"));
    itRemindAgain =
        AddAction(QStringLiteral("itRemindAgain"), tr("Remind again in 10 minutes"), QString());
    itHistory = AddAction(QStringLiteral("itHistory"), tr("History..."), QString());
    const QList<QAction *> moves = {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow,
                                    itDatemoveUnplanned};
    // The position in the list gives the number: Immediately 1, Today 2, Tomorrow 3, Unplanned 4.
    // Changing the order here changes what the items do, since itDuedateMoveClick goes by the
    // number. Counting from 1 keeps 0 free, which is what a missing property reads as.
    for (int i = 0; i < moves.size(); ++i) {
        moves[i]->setData(i + 1);
        moves[i]->setProperty("Tag", i + 1);
    }
}

void TfrmTaskList::BuildControls() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    splitterEditTask = new QSplitter(Qt::Vertical, this);
    splitterEditTask->setObjectName(QStringLiteral("splitterEditTask"));
    splitterEditTask->setHandleWidth(5);
    // Dragging the handle stops at a panel's minimum size and cannot fold the list or the editor
    // away.
    splitterEditTask->setChildrenCollapsible(false);
    splitterEditTask->setOpaqueResize(true);
    root->addWidget(splitterEditTask, 1);

    // The list, its title row and the group tabs.
    pnlTaskList = new QWidget(splitterEditTask);
    pnlTaskList->setObjectName(QStringLiteral("pnlTaskList"));
    auto *listLayout = new QVBoxLayout(pnlTaskList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);

    pnlTaskListTitle = new QWidget(pnlTaskList);
    pnlTaskListTitle->setObjectName(QStringLiteral("pnlTaskListTitle"));
    pnlTaskListTitle->setFixedHeight(24);
    auto *titleLayout = new QHBoxLayout(pnlTaskListTitle);
    titleLayout->setContentsMargins(4, 0, 0, 0);
    titleLayout->setSpacing(0);
    lblTaskListTitle = new QLabel(tr("Task List"), pnlTaskListTitle);
    lblTaskListTitle->setObjectName(QStringLiteral("lblTaskListTitle"));
    QFont bold = lblTaskListTitle->font();
    bold.setBold(true);
    lblTaskListTitle->setFont(bold);
    titleLayout->addWidget(lblTaskListTitle);
    titleLayout->addStretch(1);
    btnMarkAsRead = new QPushButton(images.Icon(QStringLiteral("cancel_24")), tr("Mark as Read"),
                                    pnlTaskListTitle);
    btnMarkAsRead->setObjectName(QStringLiteral("btnMarkAsRead"));
    btnMarkAsRead->setFixedSize(140, 24);
    btnMarkAsRead->setIconSize(QSize(16, 16));
    btnMarkAsRead->hide();
    titleLayout->addWidget(btnMarkAsRead);
    listLayout->addWidget(pnlTaskListTitle);

    edSearch = new QLineEdit(pnlTaskList);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setAccessibleName(tr("Search"));
    edSearch->setPlaceholderText(tr("Search"));
    // A hidden widget takes no room in the layout, so the list reaches up to the title row until
    // the search box is opened.
    edSearch->hide();
    listLayout->addWidget(edSearch);

    treeTaskList = new TtasksVirtualList(pnlTaskList);
    treeTaskList->setObjectName(QStringLiteral("treeTaskList"));
    treeTaskList->setAccessibleName(tr("Task List"));
    // The caption has no mnemonic, so the buddy serves to tie the label to the list for assistive
    // tools.
    lblTaskListTitle->setBuddy(treeTaskList);
    listLayout->addWidget(treeTaskList, 1);

    tabsGroups = new QTabBar(pnlTaskList);
    tabsGroups->setObjectName(QStringLiteral("tabsGroups"));
    tabsGroups->setAccessibleName(tr("Groups"));
    // The tabs hang below the list, with their rounded side down.
    tabsGroups->setShape(QTabBar::RoundedSouth);
    tabsGroups->setExpanding(false);
    tabsGroups->setUsesScrollButtons(true);
    tabsGroups->setDrawBase(true);
    // The first tab added to an empty bar becomes current and emits currentChanged. The handler is
    // not connected yet, so no group is loaded at this point.
    tabsGroups->addTab(tr("General"));
    listLayout->addWidget(tabsGroups);

    // The list controller sets up the list; the editing panel builds its own controls.
    FList = new TtasksTaskList(FStore, treeTaskList, this);
    // The editor needs the list controller, and the controller needs the tags that the editor
    // holds. Hence the three steps: make the list, make the editor with it, then hand the editor's
    // tags back to the list.
    pnlEditTask = new TtasksEditorPanel(FStore, FList, splitterEditTask);
    FList->SetTags(pnlEditTask->Tags());

    // A splitter takes in children in the order they are made, so 0 is the list and 1 the editor.
    // When the window grows or shrinks, the list takes up the difference and the editor keeps its
    // height as far as it can.
    splitterEditTask->setStretchFactor(0, 1);
    splitterEditTask->setStretchFactor(1, 0);
    pnlEditTask->hide();

    // The row of buttons.
    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(60);
    // The layout has to be there before the first AddButton, which adds to it through
    // pnlButtons->layout().
    auto *buttonLayout = new QHBoxLayout(pnlButtons);
    buttonLayout->setContentsMargins(1, 1, 1, 1);
    buttonLayout->setSpacing(2);
    btnNewTask = AddButton(QStringLiteral("btnNewTask"), itTrayNewTask);
    btnEdit = AddButton(QStringLiteral("btnEdit"), itTreeEditTask);
    btnSaveTask = AddButton(QStringLiteral("btnSaveTask"), itSaveTask);
    btnCancelEdit = AddButton(QStringLiteral("btnCancelEdit"), itCancelEdit);
    btnDeleteTask = AddButton(QStringLiteral("btnDeleteTask"), itTreeDeleteTask);
    btnSettings = AddButton(QStringLiteral("btnSettings"), itTraySettings);
    btnTasksPool = AddButton(QStringLiteral("btnTasksPool"), itTrayTasksPool);
    // Takes the spare width at the right, so the buttons stay together at the left.
    buttonLayout->addStretch(1);
    root->addWidget(pnlButtons);

    FReminders = new TtasksReminders(FList, this);
    // The notice after a delete lies over the bottom of the list.
    FUndo = new TtasksUndo(
        FStore, this, treeTaskList,
        [this] {
            // Here only tasks have changed, so the tabs can stay. The commands are updated after
            // the reload because they depend on the selection in the list.
            LoadTasks();
            UpdateControls();
        },
        [this] {
            // A tag came back or went again: its tab and its ticks in the editor too.
            LoadTags();
            // LoadTags reloads the list as well, so no LoadTasks is needed here.
            UpdateControls();
        });
}

// The same action objects go into both menus, so New and History are enabled or disabled in both
// at once. A menu does not own the actions added to it; they remain with their parent.
void TfrmTaskList::BuildMenus() {
    tray_popup = new QMenu(this);
    tray_popup->setObjectName(QStringLiteral("tray_popup"));
    tray_popup->addActions({itTrayNewTask, itTrayTasksPool, itTrayShowList, itTraySettings});
    tray_popup->addSeparator()->setObjectName(QStringLiteral("N1"));
    tray_popup->addActions({itTrayExport, itTrayImport, itHistory});
    tray_popup->addSeparator()->setObjectName(QStringLiteral("N2"));
    tray_popup->addAction(itExit);

    tasklist_popup = new QMenu(this);
    tasklist_popup->setObjectName(QStringLiteral("tasklist_popup"));
    tasklist_popup->addActions({itTrayNewTask, itTreeEditTask, itTreeDeleteTask});
    tasklist_popup->addSeparator()->setObjectName(QStringLiteral("N4"));
    tasklist_popup->addActions({itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow});
    tasklist_popup->addSeparator()->setObjectName(QStringLiteral("N3"));
    tasklist_popup->addAction(itDatemoveUnplanned);
    tasklist_popup->addAction(itRemindAgain);
    tasklist_popup->addSeparator();
    tasklist_popup->addAction(FUndo->UndoAction());
    tasklist_popup->addAction(itHistory);
    treeTaskList->SetPopupMenu(tasklist_popup);

    tray = new TtasksTrayIcon(this);
    tray->setObjectName(QStringLiteral("tray"));
    tray->SetIcon(AppIcon());
    tray->SetMenu(tray_popup);
    globalShortcut = new TtasksGlobalShortcut(this);
    globalShortcut->setObjectName(QStringLiteral("globalShortcut"));
}

void TfrmTaskList::ConnectHandlers() {
    connect(btnMarkAsRead, &QPushButton::clicked, this, Guarded([this] { btnMarkAsReadClick(); }));
    // Adding and removing tabs moves the current index and emits this signal too. FRebuildingTabs
    // holds the handler back meanwhile, or the rebuilding would count as the user choosing a
    // group.
    connect(tabsGroups, &QTabBar::currentChanged, this, [this] {
        if (!FRebuildingTabs)
            RunShowingErrors([this] { tabsGroupsClick(); });
    });
    connect(edSearch, &QLineEdit::textChanged, this, Guarded([this] { edSearchChange(); }));
    connect(edSearch, &QLineEdit::returnPressed, this, [this] { edSearchToList(); });
    // Keeps the height the user drags to, which OnShown below applies again: an editor dragged to
    // 360 and closed is given 360 the next time it is shown. While the panel is hidden its height
    // says nothing about the user's choice, so it is not taken over.
    connect(splitterEditTask, &QSplitter::splitterMoved, this, [this] {
        if (!pnlEditTask->isHidden())
            FEditPanelHeight = pnlEditTask->height();
    });

    FList->OnChanged = [this] { UpdateControls(); };
    FList->OnClick = [this] { treeTaskListClick(); };
    FList->OnDblClick = [this] { treeTaskListDblClick(); };
    pnlEditTask->OnStateChanged = [this] { UpdateControls(); };
    pnlEditTask->OnShown = [this] { SetEditPanelHeight(FEditPanelHeight); };
    // Reload first, then update: the other way round the commands would be set for the rows and
    // selection from before the change.
    pnlEditTask->OnTasksChanged = [this] {
        LoadTasks();
        UpdateControls();
    };
    connect(
        FReminders, &TtasksReminders::reminded, this,
        [this](const QString &aTitle, const QString &aText, const QString &aTaskId, bool aAgain) {
            // Only a first reminder makes a sound; a repeated one comes silently.
            if (!aAgain)
                tray->Beep();
            // The strings are pairs of key and caption. The key comes back through ActionInvoked
            // and must stay untranslated, and the task's id travels along as the tag. A false
            // result is reported as failed at once; a message that was accepted can still fail
            // later, which MessageFailed passes to the same ReminderFailed.
            if (!tray->ShowMessage(aTitle, aText, 60000,
                                   {QStringLiteral("snooze"), tr("Snooze 10 min"),
                                    QStringLiteral("read"), tr("Mark as Read")},
                                   aTaskId))
                FReminders->ReminderFailed(
                    aTaskId, QStringLiteral("no notification server runs and no tray shows "
                                            "messages"));
        });
    // Only reminders carry a tag: their task's id.
    connect(tray, &TtasksTrayIcon::MessageFailed, FReminders, &TtasksReminders::ReminderFailed);
    // The actions of a reminder's notification act on that reminder's task.
    connect(tray, &TtasksTrayIcon::ActionInvoked, this,
            [this](const QString &aKey, const QString &aTaskId) {
                // An empty id means the message was not a reminder, so there is no task to act on.
                if (aTaskId.isEmpty())
                    return;
                // These keys must match the ones given to ShowMessage above; any other key is
                // ignored.
                if (aKey == QLatin1String("snooze"))
                    RunShowingErrors([this, aTaskId] { SnoozeTasks({aTaskId}); });
                else if (aKey == QLatin1String("read"))
                    FList->MarkAsRead({aTaskId});
            });
    connect(itRemindAgain, &QAction::triggered, this,
            Guarded([this] { SnoozeTasks(FList->SelectedIds()); }));
    connect(FReminders, &TtasksReminders::unreadChanged, this, [this] { UpdateControls(); });

    connect(itTrayNewTask, &QAction::triggered, this, Guarded([this] { btnNewTaskClick(); }));
    // The desktop's key does what Ctrl+Shift+Q does inside the window; while a task is
    // being edited it brings that editor to the front.
    connect(globalShortcut, &TtasksGlobalShortcut::Activated, this, Guarded([this] {
                if (itTrayNewTask->isEnabled())
                    btnNewTaskClick();
                else
                    ShowWindow(true);
            }));
    connect(itTreeEditTask, &QAction::triggered, this, Guarded([this] { btnEditClick(); }));
    connect(itSaveTask, &QAction::triggered, this, Guarded([this] { btnSaveTaskClick(); }));
    connect(itCancelEdit, &QAction::triggered, this, Guarded([this] { btnCancelEditClick(); }));
    connect(itTreeDeleteTask, &QAction::triggered, this, Guarded([this] { btnDeleteTaskClick(); }));
    connect(itTraySettings, &QAction::triggered, this, Guarded([this] { btnSettingsClick(); }));
    connect(itTrayTasksPool, &QAction::triggered, this,
            Guarded([this] { itTrayTasksPoolClick(); }));
    connect(itTrayShowList, &QAction::triggered, this, Guarded([this] { itTrayShowListClick(); }));
    connect(itExit, &QAction::triggered, this, Guarded([this] { itExitClick(); }));
    connect(itTrayExport, &QAction::triggered, this, Guarded([this] { itTrayExportClick(); }));
    connect(itTrayImport, &QAction::triggered, this, Guarded([this] { itTrayImportClick(); }));
    connect(itHistory, &QAction::triggered, this, Guarded([this] { itHistoryClick(); }));
    // The lambda captures the pointer by value, so each item passes itself on; a reference to the
    // loop variable would no longer be valid when the item is clicked.
    for (QAction *move :
         {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow, itDatemoveUnplanned})
        connect(move, &QAction::triggered, this,
                Guarded([this, move] { itDuedateMoveClick(move); }));
    // The menus show what is possible right now.
    connect(tray_popup, &QMenu::aboutToShow, this, [this] { tray_popupPopup(); });
    connect(tasklist_popup, &QMenu::aboutToShow, this, [this] { tasklist_popupPopup(); });
    connect(tray, &TtasksTrayIcon::Clicked, this, Guarded([this] { trayClick(); }));
    connect(tray, &TtasksTrayIcon::DoubleClicked, this, Guarded([this] { trayDblClick(); }));
    connect(tray, &TtasksTrayIcon::MessageClicked, this, Guarded([this] { trayBalloonClick(); }));
}

// The keys are QShortcut objects and not the actions' own shortcuts, because the same key means
// different things by focus: Enter saves in the summary but edits in the list. An action has a
// single shortcut context, while here each binding brings its own widget and context.
void TfrmTaskList::ConnectKeys() {
    // A key runs its command only while the command is enabled, as its button would.
    auto bind = [this](QWidget *aWidget, const QList<QKeySequence> &aKeys, QAction *aAction,
                       Qt::ShortcutContext aContext) {
        for (const QKeySequence &key : aKeys) {
            // The widget is both the shortcut's owner and the place its context refers to. The
            // action is the receiver of the connection below, so the connection ends with the
            // action and the lambda never holds a dead pointer.
            auto *shortcut = new QShortcut(key, aWidget);
            shortcut->setContext(aContext);
            connect(shortcut, &QShortcut::activated, aAction, [aAction] {
                if (aAction->isEnabled())
                    aAction->trigger();
            });
        }
    };
    // The editor: Enter in the summary and Ctrl+Enter anywhere in it save; Escape cancels.
    auto *summary = pnlEditTask->findChild<QLineEdit *>(QStringLiteral("edTaskSummary"));
    // Return is the key of the main block, Enter that of the keypad, so both are bound. The box is
    // found by its object name, which must stay the same in the editor panel. WidgetShortcut
    // limits plain Enter to the summary itself; elsewhere in the panel the key is left to the
    // control that has the focus.
    bind(summary, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}, itSaveTask,
         Qt::WidgetShortcut);
    bind(pnlEditTask,
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
         itSaveTask, Qt::WidgetWithChildrenShortcut);
    // Escape is bound again for the search box below. The two never compete, because that box lies
    // outside the editor panel.
    bind(pnlEditTask, {QKeySequence(Qt::Key_Escape)}, itCancelEdit, Qt::WidgetWithChildrenShortcut);
    // The list: Enter or F2 edits the selected task, Delete deletes it.
    bind(treeTaskList,
         {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_F2)},
         itTreeEditTask, Qt::WidgetWithChildrenShortcut);
    // The search box is a sibling of the list and not its child, so Delete pressed there erases
    // text and no task. Enter there likewise does not edit, but arrives as returnPressed.
    bind(treeTaskList, {QKeySequence(Qt::Key_Delete)}, itTreeDeleteTask,
         Qt::WidgetWithChildrenShortcut);
    // Search: Ctrl+F anywhere in the window; in the box Escape closes it, Down goes on to
    // the list (as Enter does).
    auto *find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] { OpenSearch(); });
    auto *closeSearch = new QShortcut(QKeySequence(Qt::Key_Escape), edSearch);
    closeSearch->setContext(Qt::WidgetShortcut);
    connect(closeSearch, &QShortcut::activated, this, [this] { CloseSearch(); });
    auto *toList = new QShortcut(QKeySequence(Qt::Key_Down), edSearch);
    // Works only while the search box itself has the focus, so Down keeps its usual meaning in the
    // list and the editor.
    toList->setContext(Qt::WidgetShortcut);
    connect(toList, &QShortcut::activated, this, [this] { edSearchToList(); });
}
