/*
 * Runs the main window: a task list filtered by tag tabs, an editing panel under it, a tray icon
 * with its menu, and a minute timer that raises reminders. Rows read from TtasksStore become
 * TTaskRecord objects keyed by list node, and the list's text, paint and hint callbacks look them
 * up through GetTaskRecord. Changes go the other way: a handler writes to the store first and then
 * reloads the list or updates the record, so a failed write leaves the screen as it was. FEditing,
 * FCreating and FEditTaskId describe the editor's state, and UpdateControls derives the enabled
 * buttons from it and from the selection. Widgets, menus and handlers must be in place before
 * FormCreate loads the first data.
 */
#include "tasks_form_main.h"

#include "nuv_application.h"
#include "nuv_clock.h"
#include "nuv_errors.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_colors.h"
#include "tasks_duedate.h"
#include "tasks_form_pool.h"
#include "tasks_form_settings.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_themes.h"
#include "tasks_tray.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QString AppId = QStringLiteral("nuv_kelo");

// Column of the task list.
enum { colCheckbox = 0, colSummary = 1, colDueDate = 2 };

// Text colours of list rows. treeTaskListPaintText tests for them in this order: finished,
// unplanned, overdue.
const QColor ColorFinished(192, 192, 192);
const QColor ColorUnplanned(128, 128, 128);
const QColor ColorOverdue(255, 0, 0);

// Empty once blanks and control characters are trimmed from both ends.
bool IsBlank(const QString &aText) {
    // Only characters above U+0020 count as text, so an empty string is blank, while a no-break
    // space (U+00A0) is not.
    for (const QChar c : aText)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

QStringList SplitIds(const QString &aText) {
    // Splitting an empty string would give a list with one empty id, not an empty list. Callers
    // rely on no tags meaning no ids: the row painter divides the cell height by the count.
    return aText.isEmpty() ? QStringList() : aText.split(QLatin1Char(','));
}

// The user's short date format with four-digit years: a two-digit year could not show
// the unplanned date (30 December 1899) nor tell centuries apart.
QString PickerDateFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A run of y's of another length is widened to four: "dd.MM.yy" becomes "dd.MM.yyyy". A format
    // that already has four is left alone.
    if (!format.contains(QLatin1String("yyyy"))) {
        static const QRegularExpression years(QStringLiteral("y+"));
        format.replace(years, QStringLiteral("yyyy"));
    }
    // A format with no year in it cannot be repaired by widening, so the ISO order takes its
    // place.
    if (!format.contains(QLatin1Char('y')))
        format = QStringLiteral("yyyy-MM-dd");
    return format;
}

// The user's long time format without the time zone, which a time of day does not have;
// with seconds in any case.
QString PickerTimeFormat() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    // Letters between apostrophes are literal text, so a t is dropped only outside them: "HH:mm:ss
    // t" becomes "HH:mm:ss" after trimming. A doubled apostrophe flips the flag twice and changes
    // nothing.
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    result = result.trimmed();
    if (!result.contains(QLatin1Char('s')) || !result.contains(QLatin1Char('m')))
        result = QStringLiteral("HH:mm:ss");
    return result;
}

// The note box speaks LF; stored notes keep CR LF line ends.
QString NoteToStored(const QString &aText) {
    QString text = aText;
    // Raw document text separates paragraphs with U+2029 and soft line breaks with U+2028. Both
    // become LF first, so that the steps below have one kind of line end to deal with.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // CR LF pairs go before lone CRs: the other way round, one line end would turn into two. Only
    // when LF alone is left is it widened, so text that already has CR LF comes out unchanged.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

QString NoteFromStored(const QString &aText) {
    QString text = aText;
    // The reverse of NoteToStored, again with pairs before lone CRs, so "a\r\nb" opens as two
    // lines and not three.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A handler as Qt calls it: what it raises is shown here, so that no error unwinds
// through Qt's event handling.
template <class F> auto Guarded(F aHandler) {
    // The returned function takes no arguments, which lets it serve signals that carry some, such
    // as clicked(bool): Qt drops what a slot does not accept. The handler is copied into it and so
    // outlives the call to Guarded.
    return [aHandler] { RunShowingErrors(aHandler); };
}

// Repainting of a list is suspended while it lives; also when a step fails.
class TListUpdate {
public:
    explicit TListUpdate(TtasksVirtualList *aList)
        : FList(aList) {
        FList->BeginUpdate();
    }
    ~TListUpdate() { FList->EndUpdate(); }
    // A copy would call EndUpdate a second time for a single BeginUpdate.
    TListUpdate(const TListUpdate &) = delete;
    TListUpdate &operator=(const TListUpdate &) = delete;

private:
    TtasksVirtualList *FList;
};

} // namespace

// TTaskRecord

void TTaskRecord::SetFinished(bool aValue) {
    // Keeps the record and its check box in step. The field is set even when the record has no
    // row.
    Finished = aValue;
    if (Node)
        Node->Owner()->SetChecked(Node, aValue);
}

void TTaskRecord::SetVisible(bool aValue) {
    // Visibility is held by the list alone; the record has no field for it, and without a row the
    // call does nothing.
    if (Node)
        Node->Owner()->SetVisible(Node, aValue);
}

// TfrmTaskList

TfrmTaskList::TfrmTaskList(QWidget *aParent)
    : QWidget(aParent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , FTasksByNode(std::make_unique<TTasksByNode>()) {
    setObjectName(QStringLiteral("frmTaskList"));
    setWindowTitle(QStringLiteral("Task List"));
    setWindowIcon(AppIcon());
    // Set before any child is built, so that the children inherit this font and the bold copies
    // and width measurements start from it.
    QFont windowFont = font();
    windowFont.setPixelSize(13);
    setFont(windowFont);
    // The order counts: BuildMenus attaches its popup to the list that BuildControls makes,
    // ConnectHandlers needs the widgets and actions of both, and FormCreate fills the list through
    // the handlers just connected.
    BuildControls();
    BuildMenus();
    ConnectHandlers();
    resize(525, 551);
    // Watching the application object shows this window the events of every object in the program:
    // the quit event, the calendar popup and key presses in other windows.
    qApp->installEventFilter(this);
    FormCreate();
}

TfrmTaskList::~TfrmTaskList() {
    // The filter goes first, so that no event reaches the window while it is being taken apart.
    // FormDestroy still finds the child widgets alive, since the QWidget base class deletes them
    // later.
    qApp->removeEventFilter(this);
    FormDestroy();
}

QToolButton *TfrmTaskList::AddButton(const QString &aName, const QString &aCaption,
                                     const QString &aImage) {
    auto *button = new QToolButton(pnlButtons);
    button->setObjectName(aName);
    button->setText(aCaption);
    button->setIcon(images.Icon(aImage));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFixedSize(70, 58);
    // The panel's layout must exist by now; BuildControls sets it before the first call. The panel
    // owns the button, and the order of the calls is the order on screen.
    pnlButtons->layout()->addWidget(button);
    return button;
}

QAction *TfrmTaskList::AddItem(QMenu *aMenu, const QString &aName, const QString &aCaption,
                               const QString &aImage) {
    QAction *item = aMenu->addAction(images.Icon(aImage), aCaption);
    item->setObjectName(aName);
    return item;
}

void TfrmTaskList::BuildControls() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    splitterEditTask = new QSplitter(Qt::Vertical, this);
    splitterEditTask->setObjectName(QStringLiteral("splitterEditTask"));
    splitterEditTask->setHandleWidth(5);
    // Dragging the handle can shrink either half to its minimum size but not fold it away.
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
    lblTaskListTitle = new QLabel(QStringLiteral("Task List"), pnlTaskListTitle);
    lblTaskListTitle->setObjectName(QStringLiteral("lblTaskListTitle"));
    // This bold copy is used again below for the editor's status line.
    QFont bold = lblTaskListTitle->font();
    bold.setBold(true);
    lblTaskListTitle->setFont(bold);
    titleLayout->addWidget(lblTaskListTitle);
    titleLayout->addStretch(1);
    btnMarkAsRead = new QPushButton(images.Icon(QStringLiteral("cancel_24")),
                                    QStringLiteral("Mark as Read"), pnlTaskListTitle);
    btnMarkAsRead->setObjectName(QStringLiteral("btnMarkAsRead"));
    btnMarkAsRead->setFixedSize(140, 24);
    btnMarkAsRead->setIconSize(QSize(16, 16));
    // Stays hidden until a reminder puts an id into FUnreadIds; UpdateControls shows it then.
    btnMarkAsRead->hide();
    titleLayout->addWidget(btnMarkAsRead);
    listLayout->addWidget(pnlTaskListTitle);

    treeTaskList = new TtasksVirtualList(pnlTaskList);
    treeTaskList->setObjectName(QStringLiteral("treeTaskList"));
    treeTaskList->setAccessibleName(QStringLiteral("Task List"));
    lblTaskListTitle->setBuddy(treeTaskList);
    // Columns are added in the order of colCheckbox, colSummary and colDueDate, as the paint and
    // text handlers tell them apart by index.
    treeTaskList->AddColumn(30, Qt::AlignLeft | Qt::AlignVCenter, true);
    treeTaskList->AddColumn(355);
    // The due column is 130 pixels, or as wide as a long due text in the bold font of
    // an unread row needs, so that the time is never cut off with a wider font or a
    // longer regional format.
    QFont boldListFont = treeTaskList->font();
    boldListFont.setBold(true);
    // 28 December 2000, 23:58:58 has two digits in day, month, hour, minute and second, which
    // makes it a long text in a numeric format. Date and time are added because a TDateTime counts
    // days, with the time as a fraction.
    const QString longDue =
        DateTimeToRegionalText(EncodeDate(2000, 12, 28) + EncodeTime(23, 58, 58, 0));
    treeTaskList->AddColumn(qMax(130, QFontMetrics(boldListFont).horizontalAdvance(longDue) + 12),
                            Qt::AlignRight | Qt::AlignVCenter);
    treeTaskList->SetAutoSizeColumn(colSummary);
    treeTaskList->SetRowHeight(26);
    treeTaskList->SetShowHint(true);
    treeTaskList->SetBackgroundPicture(ListBackgroundPicture());
    listLayout->addWidget(treeTaskList, 1);

    tabsGroups = new QTabBar(pnlTaskList);
    tabsGroups->setObjectName(QStringLiteral("tabsGroups"));
    tabsGroups->setAccessibleName(QStringLiteral("Groups"));
    tabsGroups->setShape(QTabBar::RoundedSouth);
    tabsGroups->setExpanding(false);
    tabsGroups->setUsesScrollButtons(true);
    tabsGroups->setDrawBase(true);
    // Holds the place until LoadTags replaces it. It carries no tag, so should that load fail,
    // GetGroupTag returns null for it.
    tabsGroups->addTab(QStringLiteral("General"));
    listLayout->addWidget(tabsGroups);

    // The editing panel. Its controls come from the editor; the tag check list is here.
    // The panel takes any height the splitter gives it: below what its controls need,
    // they scroll.
    pnlEditTask = new QWidget(splitterEditTask);
    pnlEditTask->setObjectName(QStringLiteral("pnlEditTask"));
    auto *panelLayout = new QVBoxLayout(pnlEditTask);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto *editScroller = new QScrollArea(pnlEditTask);
    editScroller->setObjectName(QStringLiteral("pnlEditTaskScroller"));
    editScroller->setFrameShape(QFrame::NoFrame);
    // The content follows the size of the scroll area, which is how the note can grow with the
    // panel; scrolling starts when the content's minimum height no longer fits.
    editScroller->setWidgetResizable(true);
    editScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelLayout->addWidget(editScroller);
    auto *editContent = new QWidget(editScroller);
    editContent->setObjectName(QStringLiteral("pnlEditTaskContent"));
    pnlEditTaskLayout = new QVBoxLayout(editContent);
    pnlEditTaskLayout->setContentsMargins(6, 4, 6, 4);
    pnlEditTaskLayout->setSpacing(3);
    // Adding a widget to the layout moves it under the content widget, so naming pnlEditTask as
    // the parent here is only a first step.
    lblEditStatus = new QLabel(pnlEditTask);
    lblEditStatus->setObjectName(QStringLiteral("lblEditStatus"));
    lblEditStatus->setFont(bold);
    pnlEditTaskLayout->addWidget(lblEditStatus);
    lblTags = new QLabel(QStringLiteral("Tags"), pnlEditTask);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    pnlEditTaskLayout->addWidget(lblTags);
    vtTags = new TtasksVirtualList(pnlEditTask);
    vtTags->setObjectName(QStringLiteral("vtTags"));
    vtTags->setAccessibleName(QStringLiteral("Tags"));
    vtTags->setFixedHeight(90);
    lblTags->setBuddy(vtTags);
    pnlEditTaskLayout->addWidget(vtTags);
    // Must follow the tag label, whose place in the layout tells BuildEditor where to insert its
    // fields. The scroll area is given its widget afterwards, once the layout is filled.
    BuildEditor();
    editScroller->setWidget(editContent);

    // When the window grows, the list takes the extra height and the editor keeps its own.
    splitterEditTask->setStretchFactor(0, 1);
    splitterEditTask->setStretchFactor(1, 0);
    pnlEditTask->hide();

    // The row of buttons.
    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(60);
    auto *buttonLayout = new QHBoxLayout(pnlButtons);
    buttonLayout->setContentsMargins(1, 1, 1, 1);
    buttonLayout->setSpacing(2);
    btnNewTask =
        AddButton(QStringLiteral("btnNewTask"), QStringLiteral("New"), QStringLiteral("new_24"));
    btnEdit =
        AddButton(QStringLiteral("btnEdit"), QStringLiteral("Edit"), QStringLiteral("edit_24"));
    btnSaveTask =
        AddButton(QStringLiteral("btnSaveTask"), QStringLiteral("Save"), QStringLiteral("save_24"));
    btnCancelEdit = AddButton(QStringLiteral("btnCancelEdit"), QStringLiteral("Cancel"),
                              QStringLiteral("cancel_24"));
    btnDeleteTask = AddButton(QStringLiteral("btnDeleteTask"), QStringLiteral("Delete"),
                              QStringLiteral("delete_24"));
    btnSettings = AddButton(QStringLiteral("btnSettings"), QStringLiteral("Settings"),
                            QStringLiteral("settings_24"));
    btnTasksPool = AddButton(QStringLiteral("btnTasksPool"), QStringLiteral("Multi"),
                             QStringLiteral("checklist_24"));
    btnTasksPool->setToolTip(
        QStringLiteral("Quickly create large number of tasks. Also good for importing tasks."));
    buttonLayout->addStretch(1);
    root->addWidget(pnlButtons);

    notifications = new QTimer(this);
    notifications->setObjectName(QStringLiteral("notifications"));
    // One tick a minute. CheckReminders accepts tasks up to 60 whole seconds from now, a width
    // matched to this interval, so the two must be changed together.
    notifications->setInterval(60000);
    // Every due moment must have its tick within a minute: no coalescing.
    notifications->setTimerType(Qt::PreciseTimer);
}

void TfrmTaskList::BuildEditor() {
    // The summary and the note go between the status and the tags, the due date-time
    // below the tags. Only the note grows and shrinks with the panel.
    lblTaskSummary = new QLabel(QStringLiteral("Summary"), pnlEditTask);
    lblTaskSummary->setObjectName(QStringLiteral("lblTaskSummary"));
    edTaskSummary = new QLineEdit(pnlEditTask);
    edTaskSummary->setObjectName(QStringLiteral("edTaskSummary"));
    edTaskSummary->setAccessibleName(QStringLiteral("Summary"));
    lblTaskSummary->setBuddy(edTaskSummary);
    lblTaskNotes = new QLabel(QStringLiteral("Note"), pnlEditTask);
    lblTaskNotes->setObjectName(QStringLiteral("lblTaskNotes"));
    edTaskNote = new QPlainTextEdit(pnlEditTask);
    edTaskNote->setObjectName(QStringLiteral("edTaskNote"));
    edTaskNote->setAccessibleName(QStringLiteral("Note"));
    // Tab moves on to the next field, as in every other box of the window.
    edTaskNote->setTabChangesFocus(true);
    // Room for two lines plus 8 pixels of border; below that the panel scrolls instead of
    // squeezing the note further.
    edTaskNote->setMinimumHeight(edTaskNote->fontMetrics().lineSpacing() * 2 + 8);
    lblTaskNotes->setBuddy(edTaskNote);
    // The status label is at 0 and the tag label at 1, so the four widgets go in at 1 to 4 and
    // push the tag label to 5 and its list to 6. The stretch of 1 on the note gives it the spare
    // height.
    const int tagsAt = pnlEditTaskLayout->indexOf(lblTags);
    pnlEditTaskLayout->insertWidget(tagsAt, lblTaskSummary);
    pnlEditTaskLayout->insertWidget(tagsAt + 1, edTaskSummary);
    pnlEditTaskLayout->insertWidget(tagsAt + 2, lblTaskNotes);
    pnlEditTaskLayout->insertWidget(tagsAt + 3, edTaskNote, 1);

    lblTaskDueDatetime = new QLabel(QStringLiteral("Due Date Time"), pnlEditTask);
    lblTaskDueDatetime->setObjectName(QStringLiteral("lblTaskDueDatetime"));
    pnlEditTaskLayout->addWidget(lblTaskDueDatetime);
    pnlDateTime = new QWidget(pnlEditTask);
    pnlDateTime->setObjectName(QStringLiteral("pnlDateTime"));
    pnlDateTime->setFixedHeight(34);
    auto *dateTimeLayout = new QGridLayout(pnlDateTime);
    dateTimeLayout->setContentsMargins(0, 0, 0, 0);
    pnlEditTaskLayout->addWidget(pnlDateTime);

    // The exact pickers. The date shows four-digit years, so that the unplanned value
    // (30 December 1899) reads as what it is; the time shows seconds.
    pnlExactDateTime = new QWidget(pnlDateTime);
    pnlExactDateTime->setObjectName(QStringLiteral("pnlExactDateTime"));
    auto *exactLayout = new QHBoxLayout(pnlExactDateTime);
    exactLayout->setContentsMargins(0, 0, 0, 0);
    exactLayout->setSpacing(6);
    edTaskDueDate = new QDateEdit(pnlExactDateTime);
    edTaskDueDate->setObjectName(QStringLiteral("edTaskDueDate"));
    edTaskDueDate->setAccessibleName(QStringLiteral("Due date"));
    edTaskDueDate->setDisplayFormat(PickerDateFormat());
    // By default QDateEdit starts at 14 September 1752 and would change an earlier stored date to
    // that limit; the range is widened so that such a date is shown as it is.
    edTaskDueDate->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    // Must be on before calendarWidget() is called, which returns null for an editor without a
    // popup.
    edTaskDueDate->setCalendarPopup(true);
    edTaskDueDate->setFixedWidth(qMax(119, edTaskDueDate->sizeHint().width()));
    // The calendar drops down aligned with the picker's right edge (eventFilter).
    FCalendarPopup = edTaskDueDate->calendarWidget()->window();
    exactLayout->addWidget(edTaskDueDate);
    edTaskDueTime = new QTimeEdit(pnlExactDateTime);
    edTaskDueTime->setObjectName(QStringLiteral("edTaskDueTime"));
    edTaskDueTime->setAccessibleName(QStringLiteral("Due time"));
    edTaskDueTime->setDisplayFormat(PickerTimeFormat());
    edTaskDueTime->setFixedWidth(qMax(98, edTaskDueTime->sizeHint().width()));
    exactLayout->addWidget(edTaskDueTime);
    cbxGeneralDatetime = new QCheckBox(QStringLiteral("General Date"), pnlExactDateTime);
    cbxGeneralDatetime->setObjectName(QStringLiteral("cbxGeneralDatetime"));
    exactLayout->addWidget(cbxGeneralDatetime);
    exactLayout->addStretch(1);
    // Both panels share cell (0, 0) of the grid, so one takes the place of the other.
    // ShowDueDateChoice shows one and hides the other.
    dateTimeLayout->addWidget(pnlExactDateTime, 0, 0);
    lblTaskDueDatetime->setBuddy(edTaskDueDate);

    // The general choices; exactly one is ticked.
    pnlGeneralDateTime = new QWidget(pnlDateTime);
    pnlGeneralDateTime->setObjectName(QStringLiteral("pnlGeneralDateTime"));
    pnlGeneralDateTime->setAccessibleName(QStringLiteral("Due Date Time"));
    auto *generalLayout = new QHBoxLayout(pnlGeneralDateTime);
    generalLayout->setContentsMargins(0, 0, 0, 0);
    generalLayout->setSpacing(12);
    // The buttons share a parent, and Qt makes radio buttons of one parent exclusive, so ticking
    // one releases the rest with no button group needed.
    auto addChoice = [&](const QString &aName, const QString &aCaption) {
        auto *choice = new QRadioButton(aCaption, pnlGeneralDateTime);
        choice->setObjectName(aName);
        generalLayout->addWidget(choice);
        return choice;
    };
    rbGeneralUnplanned =
        addChoice(QStringLiteral("rbGeneralUnplanned"), QStringLiteral("Unplanned"));
    rbGeneralHour = addChoice(QStringLiteral("rbGeneralHour"), QStringLiteral("Hour"));
    rbGeneral4Hours = addChoice(QStringLiteral("rbGeneral4Hours"), QStringLiteral("4 Hours"));
    rbGeneralTomorrow = addChoice(QStringLiteral("rbGeneralTomorrow"), QStringLiteral("Tomorrow"));
    rbGeneralExact = addChoice(QStringLiteral("rbGeneralExact"), QStringLiteral("Exact"));
    generalLayout->addStretch(1);
    // Ticked before ConnectHandlers runs, so no handler sees it.
    rbGeneralUnplanned->setChecked(true);
    dateTimeLayout->addWidget(pnlGeneralDateTime, 0, 0);
    pnlExactDateTime->hide();

    // Tab goes through the editor from top to bottom.
    QWidget::setTabOrder(edTaskSummary, edTaskNote);
    QWidget::setTabOrder(edTaskNote, vtTags);
    QWidget::setTabOrder(vtTags, edTaskDueDate);
    QWidget::setTabOrder(edTaskDueDate, edTaskDueTime);
    QWidget::setTabOrder(edTaskDueTime, cbxGeneralDatetime);
    QWidget::setTabOrder(cbxGeneralDatetime, rbGeneralUnplanned);
}

void TfrmTaskList::BuildMenus() {
    tray_popup = new QMenu(this);
    tray_popup->setObjectName(QStringLiteral("tray_popup"));
    itTrayNewTask = AddItem(tray_popup, QStringLiteral("itTrayNewTask"), QStringLiteral("New Task"),
                            QStringLiteral("new_24"));
    itTrayTasksPool = AddItem(tray_popup, QStringLiteral("itTrayTasksPool"),
                              QStringLiteral("New Tasks..."), QStringLiteral("checklist_24"));
    itTrayShowList = AddItem(tray_popup, QStringLiteral("itTrayShowList"),
                             QStringLiteral("Show List"), QStringLiteral("list_24"));
    itTraySettings = AddItem(tray_popup, QStringLiteral("itTraySettings"),
                             QStringLiteral("Settings"), QStringLiteral("settings_24"));
    N1 = tray_popup->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    itExit = AddItem(tray_popup, QStringLiteral("itExit"), QStringLiteral("Exit"),
                     QStringLiteral("exit_24"));

    tasklist_popup = new QMenu(this);
    tasklist_popup->setObjectName(QStringLiteral("tasklist_popup"));
    itTreeNewTask = AddItem(tasklist_popup, QStringLiteral("itTreeNewTask"),
                            QStringLiteral("New Task"), QStringLiteral("new_24"));
    itTreeEditTask = AddItem(tasklist_popup, QStringLiteral("itTreeEditTask"),
                             QStringLiteral("Edit Task"), QStringLiteral("edit_24"));
    itTreeDeleteTask = AddItem(tasklist_popup, QStringLiteral("itTreeDeleteTask"),
                               QStringLiteral("Delete Task"), QStringLiteral("delete_24"));
    N4 = tasklist_popup->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    itDatemoveImmediately = AddItem(tasklist_popup, QStringLiteral("itDatemoveImmediately"),
                                    QStringLiteral("Immediately"), QStringLiteral("1hour_24"));
    itDatemoveToday = AddItem(tasklist_popup, QStringLiteral("itDatemoveToday"),
                              QStringLiteral("Today"), QStringLiteral("4hour_24"));
    itDatemoveTomorrow = AddItem(tasklist_popup, QStringLiteral("itDatemoveTomorrow"),
                                 QStringLiteral("Tomorrow"), QStringLiteral("24hour_24"));
    N3 = tasklist_popup->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    itDatemoveUnplanned = AddItem(tasklist_popup, QStringLiteral("itDatemoveUnplanned"),
                                  QStringLiteral("Unplanned"), QStringLiteral("unplanned_hour_24"));
    const QList<QAction *> moves = {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow,
                                    itDatemoveUnplanned};
    // itDuedateMoveClick reads this number to choose the move: 1, 2 and 3 stand for
    // CalcDueDate(1), CalcDueDate(4) and CalcDueDate(24), and 4 for unplanned. Reordering the list
    // above would change what the items do.
    for (int i = 0; i < moves.size(); ++i) {
        moves[i]->setData(i + 1);
        moves[i]->setProperty("Tag", i + 1);
    }
    treeTaskList->SetPopupMenu(tasklist_popup);

    tray = new TtasksTrayIcon(this);
    tray->setObjectName(QStringLiteral("tray"));
    tray->SetIcon(AppIcon());
    tray->SetMenu(tray_popup);
}

void TfrmTaskList::ConnectHandlers() {
    // Handlers that write to the store or open a dialog run inside Guarded or RunShowingErrors.
    // The list's paint and text callbacks read records already in memory and are called directly.
    connect(btnMarkAsRead, &QPushButton::clicked, this, Guarded([this] { btnMarkAsReadClick(); }));
    connect(tabsGroups, &QTabBar::currentChanged, this, [this] {
        // LoadTags takes tabs away and adds them again; loading tasks for each tab that becomes
        // current on the way would use tags that are being replaced.
        if (!FRebuildingTabs)
            RunShowingErrors([this] { tabsGroupsClick(); });
    });
    connect(splitterEditTask, &QSplitter::splitterMoved, this, [this] {
        // Remembers the height the user drags to, so that ShowEditPanel opens the editor at the
        // same height next time. While the panel is hidden its height means nothing.
        if (!pnlEditTask->isHidden())
            FEditPanelHeight = pnlEditTask->height();
    });

    treeTaskList->OnGetText = [this](PVirtualNode aNode, int aColumn) {
        return treeTaskListGetText(aNode, aColumn);
    };
    treeTaskList->OnPaintText = [this](PVirtualNode aNode, int aColumn, QFont &aFont,
                                       QColor &aColor) {
        treeTaskListPaintText(aNode, aColumn, aFont, aColor);
    };
    treeTaskList->OnBeforeCellPaint = [this](QPainter *aPainter, PVirtualNode aNode, int aColumn,
                                             const QRect &aRect) {
        treeTaskListBeforeCellPaint(aPainter, aNode, aColumn, aRect);
    };
    treeTaskList->OnAfterItemPaint = [this](QPainter *aPainter, PVirtualNode aNode,
                                            const QRect &aRect) {
        treeTaskListAfterItemPaint(aPainter, aNode, aRect);
    };
    treeTaskList->OnGetHint = [this](PVirtualNode aNode, int aColumn) {
        return treeTaskListGetHint(aNode, aColumn);
    };
    treeTaskList->OnAddToSelection = [this](PVirtualNode aNode) {
        treeTaskListAddToSelection(aNode);
    };
    treeTaskList->OnRemoveFromSelection = [this](PVirtualNode aNode) {
        treeTaskListRemoveFromSelection(aNode);
    };
    treeTaskList->OnChecked = [this](PVirtualNode aNode) {
        RunShowingErrors([&] { treeTaskListChecked(aNode); });
    };
    treeTaskList->OnClick = Guarded([this] { treeTaskListClick(); });
    treeTaskList->OnDblClick = Guarded([this] { treeTaskListDblClick(); });
    treeTaskList->OnFocusChanged = [this](PVirtualNode aNode, int aColumn) {
        treeTaskListFocusChanged(aNode, aColumn);
    };
    treeTaskList->OnResize = [this] { treeTaskListResize(); };

    connect(btnNewTask, &QToolButton::clicked, this, Guarded([this] { btnNewTaskClick(); }));
    connect(itTreeNewTask, &QAction::triggered, this, Guarded([this] { btnNewTaskClick(); }));
    connect(itTrayNewTask, &QAction::triggered, this, Guarded([this] { btnNewTaskClick(); }));
    connect(btnEdit, &QToolButton::clicked, this, Guarded([this] { btnEditClick(); }));
    connect(itTreeEditTask, &QAction::triggered, this, Guarded([this] { btnEditClick(); }));
    connect(btnSaveTask, &QToolButton::clicked, this, Guarded([this] { btnSaveTaskClick(); }));
    connect(btnCancelEdit, &QToolButton::clicked, this, Guarded([this] { btnCancelEditClick(); }));
    // clicked answers to the user alone, so the setChecked(false) in ShowDueDateChoice does not
    // come back here.
    connect(cbxGeneralDatetime, &QCheckBox::clicked, this, [this](bool aChecked) {
        if (aChecked)
            cbxGeneralDatetimeClick();
    });
    // Also when the arrow keys move the tick onto it.
    connect(rbGeneralExact, &QRadioButton::toggled, this, [this](bool aChecked) {
        // toggled also fires when another choice takes the tick away; that must not bring up the
        // exact pickers.
        if (aChecked)
            rbGeneralExactClick();
    });
    // The pointer is captured by value, so each connection keeps its own action after the loop
    // variable is gone.
    for (QAction *move :
         {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow, itDatemoveUnplanned})
        connect(move, &QAction::triggered, this,
                Guarded([this, move] { itDuedateMoveClick(move); }));
    connect(notifications, &QTimer::timeout, this, Guarded([this] { notificationsTimer(); }));
    connect(btnDeleteTask, &QToolButton::clicked, this, Guarded([this] { btnDeleteTaskClick(); }));
    connect(itTreeDeleteTask, &QAction::triggered, this, Guarded([this] { btnDeleteTaskClick(); }));
    connect(btnSettings, &QToolButton::clicked, this, Guarded([this] { btnSettingsClick(); }));
    connect(itTraySettings, &QAction::triggered, this, Guarded([this] { btnSettingsClick(); }));
    connect(btnTasksPool, &QToolButton::clicked, this, Guarded([this] { itTrayTasksPoolClick(); }));
    connect(itTrayTasksPool, &QAction::triggered, this,
            Guarded([this] { itTrayTasksPoolClick(); }));
    connect(itTrayShowList, &QAction::triggered, this, Guarded([this] { itTrayShowListClick(); }));
    connect(itExit, &QAction::triggered, this, Guarded([this] { itExitClick(); }));
    connect(tray_popup, &QMenu::aboutToShow, this, Guarded([this] { tray_popupPopup(); }));
    connect(tasklist_popup, &QMenu::aboutToShow, this, Guarded([this] { tasklist_popupPopup(); }));
    connect(tray, &TtasksTrayIcon::DoubleClicked, this, Guarded([this] { trayDblClick(); }));
    connect(tray, &TtasksTrayIcon::MessageClicked, this, Guarded([this] { trayBalloonClick(); }));
}

// --- Life cycle ---------------------------------------------------------------------------

void TfrmTaskList::FormCreate() {
    // The settings come first so that every later step sees them; when the file cannot
    // be written the error is shown and creation goes on with the values in effect.
    RunShowingErrors([] { Settings(); });

    // LoadTags, CheckTaskTags and SaveTask work on this object, so it has to exist before the
    // first load. The paint handler tests for it instead.
    FTags = TtasksTagsChecklist::Create(vtTags);
    notifications->start();
    tray->Show();

    // Any other failure ends creation at its step; the window is shown all the same.
    RunShowingErrors([this] {
        CreateServices(AppId, GetAppVersion());
        setWindowTitle(QApplication::applicationDisplayName());
        ApplyTheme(theme);
        // The editor is reset directly, because SetEditing(false) returns at once while FEditing
        // is already false.
        ClearEditor();
        ShowEditPanel(false);
        LoadTags();
        LoadTasks(GetGroupTag());
        UpdateControls();
    });
}

void TfrmTaskList::FormShow() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        // The corner takes the outer size, frame and title bar included, as far as the
        // desktop has told them.
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QRect area = screen->geometry();
        // Puts the window in the bottom right corner. On a 1920 by 1080 screen with a 40 pixel
        // taskbar, a window of 525 by 551 with frame margins of 1, 30, 1 and 1 (left, top, right,
        // bottom) measures 527 by 582 outside and lands at (1393, 458).
        move(area.left() + area.width() - (width() + frame.left() + frame.right()),
             area.top() + area.height() - (height() + frame.top() + frame.bottom()) -
                 GetTaskbarHeight());
    }
    TtasksSettings *settings = Settings();
    // Each value falls back to what the window has now, so a missing one keeps the corner position
    // or present size. With only window_left stored as 100, x becomes 100 and y stays as computed
    // above.
    move(settings->ReadInteger(QStringLiteral("window_left"), x()), y());
    move(x(), settings->ReadInteger(QStringLiteral("window_top"), y()));
    resize(settings->ReadInteger(QStringLiteral("window_width"), width()), height());
    resize(width(), settings->ReadInteger(QStringLiteral("window_height"), height()));
    SetEditPanelHeight(settings->ReadInteger(QStringLiteral("edittask_height"), EditPanelHeight()));
}

// True lets the close go ahead and end the program. False means the window has been put away
// instead, and an open edit is dropped without saving.
bool TfrmTaskList::FormCloseQuery() {
    if (!close_minimizes)
        return true;
    SetEditing(false);
    // Where the desktop has no tray nothing could bring a hidden window back.
    if (TtasksTrayIcon::HasTray())
        hide();
    else
        showMinimized();
    return false;
}

void TfrmTaskList::FormDestroy() {
    // Called from the destructor, where an exception that got out would terminate the program.
    RunShowingErrors([this] {
        TtasksSettings *settings = Settings();
        settings->WriteInteger(QStringLiteral("window_left"), x());
        settings->WriteInteger(QStringLiteral("window_top"), y());
        settings->WriteInteger(QStringLiteral("window_width"), width());
        settings->WriteInteger(QStringLiteral("window_height"), height());
        settings->WriteInteger(QStringLiteral("edittask_height"), EditPanelHeight());
    });
    FTags.reset();
    // With the map gone GetTaskRecord returns null, so list callbacks that still arrive while the
    // widgets are deleted find nothing to work on.
    FTasksByNode.reset();
    FUnreadIds.clear();
    FSelectedIds.clear();
}

void TfrmTaskList::showEvent(QShowEvent *aEvent) {
    // Placed whenever the program shows it; not when the desktop restores it.
    if (!aEvent->spontaneous())
        FormShow();
    QWidget::showEvent(aEvent);
}

void TfrmTaskList::closeEvent(QCloseEvent *aEvent) {
    // The program is ending (the application is closing its windows): let it.
    if (FProgramEnding) {
        aEvent->accept();
        return;
    }
    if (FormCloseQuery()) {
        aEvent->accept();
        emit programEndRequested();
    } else {
        // FormCloseQuery has already hidden or minimized the window; ignoring the event keeps Qt
        // from closing it as well.
        aEvent->ignore();
    }
}

bool TfrmTaskList::eventFilter(QObject *aWatched, QEvent *aEvent) {
    // The application receives the quit event before its windows are asked to close, so closeEvent
    // finds the flag set.
    if (aEvent->type() == QEvent::Quit && aWatched == qApp) {
        FProgramEnding = true;
    } else if (aEvent->type() == QEvent::Show && aWatched == FCalendarPopup) {
        auto *popup = static_cast<QWidget *>(aWatched);
        // With the picker's right edge at 900, a popup 250 wide starts at 650. With the edge at
        // 200 it would start at -50, so on a screen whose usable area begins at 0 it is moved to
        // 0. The height Qt chose is kept.
        const QPoint corner = edTaskDueDate->mapToGlobal(QPoint(edTaskDueDate->width(), 0));
        int left = corner.x() - popup->width();
        if (const QScreen *screen = edTaskDueDate->screen())
            left = qMax(left, screen->availableGeometry().left());
        popup->move(left, popup->y());
    } else if (aEvent->type() == QEvent::KeyPress && aWatched->isWindowType()) {
        // Keys reach a window first, then its widgets: watching windows sees each once.
        eventsShortCut(static_cast<QKeyEvent *>(aEvent));
    }
    // The result is that of the base class, which filters nothing: the events looked at above
    // still reach their targets.
    return QWidget::eventFilter(aWatched, aEvent);
}

void TfrmTaskList::eventsShortCut(QKeyEvent *aKey) {
    // Other modifier bits, such as the keypad one, are masked out so that the comparison can be
    // exact: Ctrl+Shift+Q matches, Ctrl+Shift+Alt+Q does not. The test of btnNewTask keeps the
    // shortcut from disturbing an edit in progress.
    const Qt::KeyboardModifiers modifiers =
        aKey->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (aKey->key() == Qt::Key_Q && modifiers == (Qt::ControlModifier | Qt::ShiftModifier) &&
        btnNewTask->isEnabled())
        btnNewTaskClick();
}

void TfrmTaskList::ApplyTheme(const QString &aName) {
    TtasksThemes::TrySetStyle(aName, true);
}

void TfrmTaskList::UpdateControls() {
    // Works everything out afresh from FEditing, the selection and FUnreadIds, so it may be called
    // at any time and must be called after any of them changes.
    const bool selected = GetSelectedTask() != nullptr;
    btnSaveTask->setEnabled(FEditing);
    btnEdit->setEnabled(!FEditing && selected);
    itTreeEditTask->setEnabled(!FEditing && selected);
    btnDeleteTask->setEnabled(!FEditing && selected);
    itTreeDeleteTask->setEnabled(!FEditing && selected);
    btnCancelEdit->setEnabled(FEditing);
    btnNewTask->setEnabled(!FEditing);
    itTreeNewTask->setEnabled(!FEditing);
    itTrayNewTask->setEnabled(!FEditing);
    btnMarkAsRead->setVisible(!FUnreadIds.isEmpty());
    // These need a selection but, unlike Edit and Delete, stay available during an edit, as
    // MoveDueDates leaves the open editor alone.
    for (QAction *move :
         {itDatemoveImmediately, itDatemoveToday, itDatemoveTomorrow, itDatemoveUnplanned})
        move->setEnabled(selected);
    if (FEditing)
        lblEditStatus->setText(FCreating ? QStringLiteral("Creating Task")
                                         : QStringLiteral("Editing Task"));
    // Bold and colour are decided while painting, so a change in the unread ids or in the time
    // shows only after a repaint.
    treeTaskList->InvalidateList();
}

void TfrmTaskList::ShowWindow(bool aBringToFront) {
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (aBringToFront) {
        raise();
        activateWindow();
    }
}

void TfrmTaskList::trayDblClick() {
    ShowWindow(true);
}

void TfrmTaskList::trayBalloonClick() {
    ShowWindow(false);
}

void TfrmTaskList::tray_popupPopup() {
    UpdateControls();
}

void TfrmTaskList::tasklist_popupPopup() {
    UpdateControls();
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
    // The theme changes only when the dialog was accepted. LoadTags below also reloads the tasks,
    // through tabsGroupsClick.
    if (ShowSettings(settings))
        ApplyTheme(theme);
    // The dialog may have changed tags, whatever its answer.
    LoadTags();
}

void TfrmTaskList::itTrayTasksPoolClick() {
    if (ShowTasksPool())
        LoadTasks(GetGroupTag());
}

// --- Task list ----------------------------------------------------------------------------

void TfrmTaskList::LoadTags() {
    // Read before anything changes: a failed read keeps the tags and tabs as they were.
    const std::vector<TtasksTagRow> rows = TtasksStore::Tags();
    // The tabs hold plain pointers to these tags, so both have to be rebuilt together, with the
    // tab signals held back until it is done.
    FTags->Clear();

    // Kept as a position, not as a tag. With tab 3 selected and only three tabs left afterwards (0
    // to 2), the selection falls back to 0, the ALL tab.
    const int selectedIndex = tabsGroups->currentIndex();
    FRebuildingTabs = true;
    {
        const QSignalBlocker blocker(tabsGroups);
        while (tabsGroups->count() > 0)
            tabsGroups->removeTab(0);
        // Has no tag data, which GetGroupTag reports as null and LoadTasks takes as no filter.
        tabsGroups->addTab(QStringLiteral("ALL"));
        for (const TtasksTagRow &row : rows) {
            // A repeated id gets neither a second tag nor a second tab.
            if (FTags->FindTag(row.Id))
                continue;
            TtasksTag *tag = FTags->AddTag(row.Id);
            tag->Title = row.Title;
            tag->Color = row.Color;
            tag->Image = row.Image;
            tag->Created = row.Created;
            const int index = tabsGroups->addTab(tag->Title);
            tabsGroups->setTabData(index, QVariant::fromValue(static_cast<void *>(tag)));
        }
        // The same position again. The tabs were rebuilt, so this selection is a change
        // of the selected tab, which reloads the list for the tag now there.
        tabsGroups->setCurrentIndex(
            selectedIndex >= 0 && selectedIndex < tabsGroups->count() ? selectedIndex : 0);
    }
    FRebuildingTabs = false;
    // The blocker swallowed the change of tab, so the reload is started by hand.
    tabsGroupsClick();
    UpdateControls();
}

// Null stands for every task: no tab is selected, or the tab has no data, as with ALL. The pointer
// belongs to FTags and is good until the next LoadTags.
TtasksTag *TfrmTaskList::GetGroupTag() const {
    const int index = tabsGroups->currentIndex();
    if (index < 0)
        return nullptr;
    return static_cast<TtasksTag *>(tabsGroups->tabData(index).value<void *>());
}

void TfrmTaskList::tabsGroupsClick() {
    LoadTasks(GetGroupTag());
}

void TfrmTaskList::LoadTasks(TtasksTag *aGroupTag) {
    // Read before the list is cleared: a failed read leaves the list as it was.
    const std::vector<TtasksTaskRow> rows = TtasksStore::TaskList();
    {
        const TListUpdate update(treeTaskList);
        // The old records end here, and the selection with them: after a reload no task is
        // selected until the user picks one. Every record pointer taken earlier is invalid.
        ClearTaskList();
        const QString groupId = aGroupTag ? aGroupTag->Id : QString();
        for (const TtasksTaskRow &row : rows) {
            TTaskRecord *record = AddTaskNode(row.Id);
            record->Summary = row.Summary;
            record->Note = row.Note;
            record->TagIds = row.TagIds;
            record->DueDate = row.DueDate;
            record->SetFinished(row.Finished);
            // Tasks outside the group get a row as well, only a hidden one, because CheckReminders
            // goes through the rows and must find them too.
            record->SetVisible(!aGroupTag ||
                               SplitIds(row.TagIds).contains(groupId, Qt::CaseInsensitive));
        }
    }
    UpdateControls();
}

void TfrmTaskList::ClearTaskList() {
    // Removing the rows deselects them first, which empties FSelectedIds.
    treeTaskList->Clear();
    // The records go after the rows: treeTaskListRemoveFromSelection looks each one up to learn
    // which id to take out of FSelectedIds.
    if (FTasksByNode)
        FTasksByNode->clear();
}

TTaskRecord *TfrmTaskList::AddTaskNode(const QString &aTaskId) {
    auto record = std::make_unique<TTaskRecord>();
    record->Id = aTaskId;
    const PVirtualNode node = treeTaskList->AddChild();
    record->Node = node;
    // Taken before the move, which leaves record empty. The map owns the object on the heap, so
    // the pointer stays good while further rows are added and until ClearTaskList.
    TTaskRecord *result = record.get();
    FTasksByNode->emplace(node, std::move(record));
    treeTaskList->SetCheckBox(node, true);
    return result;
}

TTaskRecord *TfrmTaskList::GetTaskRecord(PVirtualNode aNode) const {
    // Null covers a missing node, a node with no record and the time after FormDestroy, so callers
    // need a single test.
    if (!FTasksByNode || !aNode)
        return nullptr;
    const auto found = FTasksByNode->find(aNode);
    return found == FTasksByNode->end() ? nullptr : found->second.get();
}

TTaskRecord *TfrmTaskList::GetSelectedTask() const {
    return GetTaskRecord(treeTaskList->GetFirstSelected());
}

QString TfrmTaskList::GetDueText(const TTaskRecord *aRecord) const {
    if (!aRecord)
        return QString();
    // 0 is the stored mark of an unplanned task; as a date it would read 30 December 1899, 00:00.
    if (aRecord->DueDate != 0)
        return DateTimeToRegionalText(aRecord->DueDate);
    return QStringLiteral("unplanned");
}

QString TfrmTaskList::GetTaskHint(const TTaskRecord *aRecord) const {
    if (!aRecord)
        return QString();
    const QString undefined = QStringLiteral("undefined");
    // The three texts go in with one call to arg. Chained calls would also replace a "%2" that the
    // user typed in the summary.
    return QStringLiteral("%1\r\n---\r\nNOTE:\r\n%2\r\n\r\nDUE DATETIME:\r\n%3")
        .arg(IsBlank(aRecord->Summary) ? undefined : aRecord->Summary,
             IsBlank(aRecord->Note) ? undefined : aRecord->Note, GetDueText(aRecord));
}

bool TfrmTaskList::IsUnread(const QString &aTaskId) const {
    // Unread marks are kept by id and not in the record, so they survive the reloads that replace
    // all records.
    return FUnreadIds.contains(aTaskId, Qt::CaseInsensitive);
}

void TfrmTaskList::AddUnread(const QString &aTaskId) {
    if (!IsUnread(aTaskId))
        FUnreadIds.append(aTaskId);
}

void TfrmTaskList::btnMarkAsReadClick() {
    FUnreadIds.clear();
    UpdateControls();
}

void TfrmTaskList::ToggleFinished(TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    // Finishing stores the present time, reopening stores 0. The store comes first: if it raises,
    // the record keeps its old state.
    TtasksStore::SetFinished(aRecord->Id, aRecord->Finished ? 0 : NuvClock::Now());
    aRecord->SetFinished(!aRecord->Finished);
    treeTaskList->InvalidateList();
}

QString TfrmTaskList::treeTaskListGetText(PVirtualNode aNode, int aColumn) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return QString();
    if (aColumn == colSummary)
        return record->Summary;
    if (aColumn == colDueDate)
        return GetDueText(record);
    return QString();
}

void TfrmTaskList::treeTaskListPaintText(PVirtualNode aNode, int, QFont &aFont,
                                         QColor &aColor) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return;
    // Bold comes first so that the finished branch can undo it: a finished task looks the same
    // whether it is unread or not.
    if (IsUnread(record->Id))
        aFont.setBold(true);
    if (record->Finished) {
        // Weight, italics and underline go back to those of the window font, leaving the
        // strike-out as the mark. The return keeps a finished task from turning red once its due
        // time has passed.
        aFont.setWeight(font().weight());
        aFont.setItalic(font().italic());
        aFont.setUnderline(font().underline());
        aFont.setStrikeOut(true);
        aColor = ColorFinished;
        return;
    }
    // Tested before the overdue case, because 0 lies before any present time and would otherwise
    // count as overdue.
    if (record->DueDate == 0)
        aColor = ColorUnplanned;
    else if (NuvClock::Now() > record->DueDate)
        aColor = ColorOverdue;
    else
        aColor = palette().color(QPalette::Text);
}

void TfrmTaskList::treeTaskListBeforeCellPaint(QPainter *aPainter, PVirtualNode aNode, int aColumn,
                                               const QRect &aCellRect) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record || !FTags)
        return;
    const QStringList ids = SplitIds(record->TagIds);
    // Also protects the division below from a count of zero.
    if (ids.isEmpty())
        return;
    // One band per tag, top to bottom; the remainder of the division stays untinted at
    // the bottom, and a tag that is not known leaves its band empty.
    const int bandHeight = aCellRect.height() / int(ids.size());
    // On a dark list a near-white band would take the light text's contrast away: there
    // the tag colour is mixed into the list's own background instead.
    const QColor base = treeTaskList->palette().color(QPalette::Base);
    // QColor lightness runs from 0 to 255, so this takes the darker half as a dark list.
    const bool darkList = base.lightness() < 128;
    // Moves each channel from the background towards the tag colour by the given share: 0 gives
    // the background, 1 the tag colour. With a background red of 0.10, a tag red of 1.0 and a
    // share of 0.22, the result is 0.10 + 0.90 * 0.22 = 0.298.
    auto mixed = [&base](const QColor &aColor, float aShare) {
        return QColor::fromRgbF(base.redF() + (aColor.redF() - base.redF()) * aShare,
                                base.greenF() + (aColor.greenF() - base.greenF()) * aShare,
                                base.blueF() + (aColor.blueF() - base.blueF()) * aShare);
    };
    for (int i = 0; i < ids.size(); ++i) {
        const TtasksTag *tag = FTags->FindTag(ids[i]);
        if (!tag)
            continue;
        // A cell 26 high with three tags gives bands of 8 at offsets 0, 8 and 16, with 2 pixels
        // left over. With more tags than pixels the height is 0 and nothing is drawn.
        const QRect band(aCellRect.left(), aCellRect.top() + i * bandHeight, aCellRect.width(),
                         bandHeight);
        // System colours are resolved first, so that they tint like any other colour.
        const TColor color = ColorToRGB(tag->Color);
        const QColor fill =
            darkList ? mixed(ColorToQColor(color), 0.22f) : ColorToQColor(LightenColor(color, 240));
        aPainter->fillRect(band, fill);
        // The stronger edge, one pixel wide, is drawn in the first column only, so it marks the
        // left end of the row and not every cell.
        if (aColumn == colCheckbox) {
            const QColor edge = darkList ? mixed(ColorToQColor(color), 0.75f)
                                         : ColorToQColor(LightenColor(color, 100));
            aPainter->fillRect(QRect(band.left(), band.top(), 1, bandHeight), edge);
        }
    }
}

void TfrmTaskList::treeTaskListAfterItemPaint(QPainter *, PVirtualNode, const QRect &) {}

QString TfrmTaskList::treeTaskListGetHint(PVirtualNode aNode, int) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    return record ? GetTaskHint(record) : QString();
}

void TfrmTaskList::treeTaskListAddToSelection(PVirtualNode aNode) {
    // Ids are collected, not records, so MoveDueDates can still use its list after a reload has
    // destroyed the records.
    if (const TTaskRecord *record = GetTaskRecord(aNode))
        FSelectedIds.append(record->Id);
}

void TfrmTaskList::treeTaskListRemoveFromSelection(PVirtualNode aNode) {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return;
    for (int i = 0; i < FSelectedIds.size(); ++i) {
        if (FSelectedIds[i].compare(record->Id, Qt::CaseInsensitive) == 0) {
            FSelectedIds.removeAt(i);
            return;
        }
    }
}

void TfrmTaskList::treeTaskListChecked(PVirtualNode aNode) {
    TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return;
    // The user's click has flipped the check box already. Should the toggle fail before
    // it is stored (the database cannot be opened), the box goes back to what the record
    // says, so that it never shows a state nobody wrote.
    struct TResync {
        TTaskRecord *record;
        // Runs whether ToggleFinished returns or raises. Say an open task is clicked: the box is
        // ticked while Finished is still false. On success Finished is true and the tick stays; on
        // failure it is still false and the tick is removed.
        ~TResync() { record->SetFinished(record->Finished); }
    } resync{record};
    ToggleFinished(record);
}

void TfrmTaskList::treeTaskListClick() {
    // A click in the list closes an open editor, and what was typed in it is not saved.
    SetEditing(false);
    UpdateControls();
}

void TfrmTaskList::treeTaskListDblClick() {
    btnEditClick();
}

void TfrmTaskList::treeTaskListFocusChanged(PVirtualNode, int) {
    UpdateControls();
}

void TfrmTaskList::treeTaskListResize() {
    const QPixmap picture = treeTaskList->BackgroundPicture();
    const QSize area = treeTaskList->viewport()->size();
    // Keeps the picture in the bottom right corner: in an area of 500 by 400, a picture of 200 by
    // 150 starts at (300, 250). A picture larger than the area gets a negative offset and loses
    // its left and top parts.
    treeTaskList->SetBackgroundOffset(
        QPoint(area.width() - picture.width(), area.height() - picture.height()));
}

// --- Task editor --------------------------------------------------------------------------

void TfrmTaskList::SetEditing(bool aEditing) {
    // Asking for the present state changes nothing, so an open editor is not emptied by a second
    // SetEditing(true).
    if (aEditing == FEditing)
        return;
    // Reset only on leaving. On entering, the caller sets FCreating beforehand, because
    // UpdateControls below chooses the status text by it.
    if (!aEditing)
        FCreating = false;
    FEditing = aEditing;
    // An empty id makes SaveTask create one. EditTask must therefore set its id after this call,
    // not before.
    FEditTaskId.clear();
    ClearEditor();
    ShowEditPanel(aEditing);
    UpdateControls();
}

void TfrmTaskList::ShowEditPanel(bool aVisible) {
    // The splitter's handle comes and goes with the panel, directly above it.
    pnlEditTask->setVisible(aVisible);
    if (aVisible) {
        // Comes after the panel is made visible, since SetEditPanelHeight only remembers the
        // height of a hidden one.
        SetEditPanelHeight(FEditPanelHeight);
        edTaskSummary->setFocus();
    }
}

void TfrmTaskList::SetEditPanelHeight(int aHeight) {
    FEditPanelHeight = qMax(0, aHeight);
    // The height is kept for the next opening, so FormShow can pass on the stored value while the
    // editor is closed. isHidden() tells the panel's own state, even when the whole window is not
    // on screen.
    if (pnlEditTask->isHidden())
        return;
    // With a splitter 460 high and a handle of 5, a panel of 200 leaves 255 for the list. A height
    // above the total would make the list's share negative, so it stops at 0.
    const int total = splitterEditTask->height() - splitterEditTask->handleWidth();
    splitterEditTask->setSizes({qMax(0, total - FEditPanelHeight), FEditPanelHeight});
}

void TfrmTaskList::SetPickers(TDateTime aValue) {
    QDate date;
    QTime time;
    SplitDateTime(aValue, date, time);
    edTaskDueDate->setDate(date);
    edTaskDueTime->setTime(time);
}

void TfrmTaskList::ClearEditor() {
    edTaskSummary->clear();
    edTaskNote->clear();
    // Rounding needs a step of at least one minute. The preset is only a starting point,
    // so a granularity that cannot round leaves it to the minute rather than keep the
    // editor from opening; choosing a general due time reports the setting.
    SetPickers(RoundDateTime(TRoundUnit::ruMinute, qMax(1, time_granularity), NuvClock::Now()));
}

void TfrmTaskList::ShowDueDateChoice(bool aGeneral, bool aResetExact) {
    if (aGeneral) {
        pnlExactDateTime->hide();
        pnlGeneralDateTime->show();
        // Preselects the user's default. Other values, including the 4 that btnNewTaskClick takes
        // as exact, tick Unplanned. Ticking one of these also releases Exact, so that choosing
        // Exact again toggles it and is noticed.
        switch (default_duedatetime) {
        case 1:
            rbGeneralHour->setChecked(true);
            break;
        case 2:
            rbGeneral4Hours->setChecked(true);
            break;
        case 3:
            rbGeneralTomorrow->setChecked(true);
            break;
        default:
            rbGeneralUnplanned->setChecked(true);
            break;
        }
        // aResetExact has no effect on this side; the pickers keep their values for a later switch
        // to exact.
        return;
    }
    cbxGeneralDatetime->setChecked(false);
    pnlGeneralDateTime->hide();
    pnlExactDateTime->show();
    // Without the reset the pickers keep what SetPickers gave them: the rounded present time from
    // ClearEditor or the task's stored date.
    if (aResetExact) {
        // Now to the second, not rounded.
        const QDateTime now = NuvClock::currentDateTime();
        edTaskDueDate->setDate(now.date());
        edTaskDueTime->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    }
}

TDateTime TfrmTaskList::GetEditorDueDate() const {
    // isHidden() looks at the panel's own flag, so the answer is the same while the window itself
    // is hidden. The general times are worked out at this moment, on saving, not when the choice
    // was ticked.
    if (!pnlGeneralDateTime->isHidden()) {
        if (rbGeneralHour->isChecked())
            return CalcDueDate(1);
        if (rbGeneral4Hours->isChecked())
            return CalcDueDate(4);
        if (rbGeneralTomorrow->isChecked())
            return CalcDueDate(24);
        // Unplanned. Exact cannot be the choice here, because ticking it swaps this panel for the
        // pickers.
        return 0;
    }
    return ComposeDateTime(edTaskDueDate->date(), edTaskDueTime->time());
}

void TfrmTaskList::EditTask(TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    // Read first: when the task cannot be read, the editor does not open on empty fields
    // that a Save would then write over the stored task.
    const QString id = aRecord->Id;
    bool unplanned = true;
    const TtasksTaskRow task = TtasksStore::FetchTask(id, &unplanned);
    // Set before SetEditing so that the status line says the task is being edited. If the editor
    // is open already, SetEditing returns early and the lines below replace its contents.
    FCreating = false;
    SetEditing(true);
    edTaskSummary->setText(task.Summary);
    edTaskNote->setPlainText(NoteFromStored(task.Note));
    // An unplanned task sets the pickers to 30 December 1899, 00:00.
    SetPickers(task.DueDate);
    // The ticks come from the tag ids in the list's record, not from the row just fetched.
    CheckTaskTags(aRecord);
    ShowDueDateChoice(unplanned, false);
    FEditTaskId = id;
    UpdateControls();
}

void TfrmTaskList::CheckTaskTags(const TTaskRecord *aRecord) {
    if (!aRecord || !FTags)
        return;
    const QStringList ids = SplitIds(aRecord->TagIds);
    for (int i = 0; i < FTags->Count(); ++i) {
        TtasksTag *tag = FTags->TagByIndex(i);
        // Tags are unticked as well as ticked, so nothing remains from the task edited before.
        tag->SetChecked(ids.contains(tag->Id, Qt::CaseInsensitive));
    }
    vtTags->InvalidateList();
}

void TfrmTaskList::SaveTask() {
    if (!FEditing)
        return;
    // A new task gets its id here. If the save fails the id stays in FEditTaskId, so the next
    // attempt uses the same one.
    if (FEditTaskId.isEmpty())
        FEditTaskId = RandomId();
    // The due date-time first: when a setting makes it fail, nothing is stored and the
    // editor stays open with what the user typed.
    TtasksTaskRow task;
    task.DueDate = GetEditorDueDate();
    task.Id = FEditTaskId;
    task.Summary = edTaskSummary->text();
    // The raw text keeps no-break spaces, which the plain text of a document turns into ordinary
    // ones; its special separators are what NoteToStored converts first.
    task.Note = NoteToStored(edTaskNote->document()->toRawText());
    QStringList tagIds;
    for (int i = 0; i < FTags->Count(); ++i)
        if (const TtasksTag *tag = FTags->TagByIndex(i); tag->Checked())
            tagIds.append(tag->Id);
    // One transaction: on failure nothing is stored and the editor keeps everything.
    TtasksStore::SaveTask(task, FCreating, tagIds);
    // Stored: should anything after this fail, a second Save updates the same task.
    FCreating = false;
    LoadTasks(GetGroupTag());
    UpdateControls();
}

void TfrmTaskList::DeleteTask(TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    // The id is read from the record before LoadTasks destroys it; aRecord must not be touched
    // after that.
    TtasksStore::DeleteTask(aRecord->Id);
    LoadTasks(GetGroupTag());
    UpdateControls();
}

void TfrmTaskList::btnNewTaskClick() {
    ShowWindow(false);
    // Set ahead of SetEditing, which keeps the flag on entering and shows the status text that
    // goes with it.
    FCreating = true;
    SetEditing(true);
    // A default of 4 opens the pickers, set to the present time. Any other opens the general
    // choices, so 2 comes up with 4 Hours ticked.
    ShowDueDateChoice(default_duedatetime != 4, true);
    UpdateControls();
}

void TfrmTaskList::btnEditClick() {
    EditTask(GetSelectedTask());
}

void TfrmTaskList::btnSaveTaskClick() {
    // If this raises, the next line is not reached and the editor stays open with its contents.
    SaveTask();
    SetEditing(false);
    UpdateControls();
}

void TfrmTaskList::btnCancelEditClick() {
    SetEditing(false);
}

void TfrmTaskList::btnDeleteTaskClick() {
    DeleteTask(GetSelectedTask());
}

void TfrmTaskList::cbxGeneralDatetimeClick() {
    ShowDueDateChoice(true, true);
    // The check box just clicked has disappeared with its panel, so the keyboard focus moves to
    // the choice that is ticked.
    for (QRadioButton *choice :
         {rbGeneralUnplanned, rbGeneralHour, rbGeneral4Hours, rbGeneralTomorrow})
        if (choice->isChecked())
            choice->setFocus();
}

void TfrmTaskList::rbGeneralExactClick() {
    // Without a reset, so the date and time already in the pickers come back.
    ShowDueDateChoice(false, false);
    edTaskDueDate->setFocus();
}

// --- Due-date moves and reminders -----------------------------------------------------------

void TfrmTaskList::itDuedateMoveClick(QAction *aSender) {
    if (!aSender)
        return;
    // Computed once for all selected tasks.
    TDateTime due = 0;
    // The numbers are those BuildMenus gave the actions. 4, the Unplanned item, matches no case
    // and leaves the due date at 0.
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
    // The list is handed over by value: the reload inside MoveDueDates empties FSelectedIds while
    // the call is still running.
    MoveDueDates(FSelectedIds, due);
}

void TfrmTaskList::MoveDueDates(QStringList aTaskIds, TDateTime aDueDate) {
    // All selected tasks move, or none does.
    TtasksStore::MoveDueDates(aTaskIds, aDueDate);
    // An open editor keeps what it shows.
    LoadTasks(GetGroupTag());
    UpdateControls();
}

void TfrmTaskList::notificationsTimer() {
    CheckReminders();
}

void TfrmTaskList::CheckReminders() {
    if (!FTasksByNode)
        return;
    // Read once, so that every task of this pass is measured against the same moment.
    const TDateTime now = NuvClock::Now();
    // Every record, hidden rows included, in list order.
    for (int i = 0; i < treeTaskList->NodeCount(); ++i) {
        TTaskRecord *record = GetTaskRecord(treeTaskList->NodeAt(i));
        if (!record || record->Finished)
            continue;
        // An unplanned task, with a due date of 0, is more than a century away and drops out by
        // this measure without a test of its own. The division discards the fraction: 60,999 ms
        // counts as 60 seconds and still passes, 61,000 ms does not.
        const qint64 seconds = MilliSecondsBetween(record->DueDate, now) / 1000;
        if (seconds > 60 || record->Notified)
            continue;
        ShowReminder(record);
        // Neighbouring ticks can both fall within the 60 seconds, so the mark keeps the same
        // record from being announced twice.
        record->Notified = true;
        AddUnread(record->Id);
    }
    // Runs on each tick, reminder or not. The repaint it asks for is also what turns a task red
    // soon after its due time has passed.
    UpdateControls();
}

void TfrmTaskList::ShowReminder(const TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    const QString undefined = QStringLiteral("undefined");
    const QString due = GetDueText(aRecord);
    const QString note = IsBlank(aRecord->Note) ? undefined : aRecord->Note;
    const QString summary = IsBlank(aRecord->Summary) ? undefined : aRecord->Summary;
    tray->Beep();
    // Both texts go in with one call to arg, so a "%2" typed in the note is left as it is. The
    // message is asked to stay for 60,000 ms, one timer interval; clicking it leads to
    // trayBalloonClick.
    tray->ShowMessage(
        summary, QStringLiteral("NOTE:\r\n%1\r\n\r\nDUE DATETIME:\r\n%2").arg(note, due), 60000);
}
