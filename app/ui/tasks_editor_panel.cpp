#include "tasks_editor_panel.h"

#include "nuv_clock.h"
#include "nuv_utils.h"
#include "tasks_duedate.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_task_list.h"
#include "tasks_vlist.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// The user's short date format with four-digit years: a two-digit year could not show
// the unplanned date (30 December 1899) nor tell centuries apart.
QString PickerDateFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy"))) {
        // Every run of 'y' becomes "yyyy".
        QString widened;
        for (qsizetype i = 0; i < format.size(); ++i) {
            if (format.at(i) != QLatin1Char('y'))
                widened += format.at(i);
            else if (i == 0 || format.at(i - 1) != QLatin1Char('y'))
                widened += QLatin1String("yyyy");
        }
        format = widened;
    }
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

} // namespace

TtasksEditorPanel::TtasksEditorPanel(TtasksStore &aStore, TtasksTaskList *aList, QWidget *aParent)
    : QWidget(aParent)
    , FStore(aStore)
    , FList(aList) {
    setObjectName(QStringLiteral("pnlEditTask"));
    BuildControls();
    FTags = TtasksTagsChecklist::Create(vtTags);
    // The calendar drops down aligned with the picker's right edge. The picker makes its
    // drop-down on first use (making it costs the start); it is watched from then on.
    edTaskDueDate->installEventFilter(this);
    connect(cbxGeneralDatetime, &QCheckBox::clicked, this, [this](bool aChecked) {
        if (aChecked)
            cbxGeneralDatetimeClick();
    });
    // Also when the arrow keys move the tick onto it.
    connect(rbGeneralExact, &QRadioButton::toggled, this, [this](bool aChecked) {
        if (aChecked)
            rbGeneralExactClick();
    });
}

TtasksEditorPanel::~TtasksEditorPanel() {
    if (FCalendarPopup)
        FCalendarPopup->removeEventFilter(this);
    edTaskDueDate->removeEventFilter(this);
}

void TtasksEditorPanel::ReleaseTags() {
    FTags.reset();
}

void TtasksEditorPanel::BuildControls() {
    QFont bold = font();
    bold.setBold(true);
    // The editing panel. Its controls come from the editor; the tag check list is here.
    // The panel takes any height the splitter gives it: below what its controls need,
    // they scroll.
    auto *panelLayout = new QVBoxLayout(this);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto *editScroller = new QScrollArea(this);
    editScroller->setObjectName(QStringLiteral("pnlEditTaskScroller"));
    editScroller->setFrameShape(QFrame::NoFrame);
    editScroller->setWidgetResizable(true);
    editScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelLayout->addWidget(editScroller);
    auto *editContent = new QWidget(editScroller);
    editContent->setObjectName(QStringLiteral("pnlEditTaskContent"));
    pnlEditTaskLayout = new QVBoxLayout(editContent);
    pnlEditTaskLayout->setContentsMargins(6, 4, 6, 4);
    pnlEditTaskLayout->setSpacing(3);
    lblEditStatus = new QLabel(this);
    lblEditStatus->setObjectName(QStringLiteral("lblEditStatus"));
    lblEditStatus->setFont(bold);
    pnlEditTaskLayout->addWidget(lblEditStatus);
    lblTags = new QLabel(tr("Tags"), this);
    lblTags->setObjectName(QStringLiteral("lblTags"));
    pnlEditTaskLayout->addWidget(lblTags);
    vtTags = new TtasksVirtualList(this);
    vtTags->setObjectName(QStringLiteral("vtTags"));
    vtTags->setAccessibleName(tr("Tags"));
    vtTags->setFixedHeight(90);
    lblTags->setBuddy(vtTags);
    pnlEditTaskLayout->addWidget(vtTags);
    editScroller->setWidget(editContent);

    // The summary and the note go between the status and the tags, the due date-time
    // below the tags. Only the note grows and shrinks with the panel.
    lblTaskSummary = new QLabel(tr("Summary"), this);
    lblTaskSummary->setObjectName(QStringLiteral("lblTaskSummary"));
    edTaskSummary = new QLineEdit(this);
    edTaskSummary->setObjectName(QStringLiteral("edTaskSummary"));
    edTaskSummary->setAccessibleName(tr("Summary"));
    lblTaskSummary->setBuddy(edTaskSummary);
    lblTaskNotes = new QLabel(tr("Note"), this);
    lblTaskNotes->setObjectName(QStringLiteral("lblTaskNotes"));
    edTaskNote = new QPlainTextEdit(this);
    edTaskNote->setObjectName(QStringLiteral("edTaskNote"));
    edTaskNote->setAccessibleName(tr("Note"));
    // Tab moves on to the next field, as in every other box of the window.
    edTaskNote->setTabChangesFocus(true);
    edTaskNote->setMinimumHeight(edTaskNote->fontMetrics().lineSpacing() * 2 + 8);
    lblTaskNotes->setBuddy(edTaskNote);
    const int tagsAt = pnlEditTaskLayout->indexOf(lblTags);
    pnlEditTaskLayout->insertWidget(tagsAt, lblTaskSummary);
    pnlEditTaskLayout->insertWidget(tagsAt + 1, edTaskSummary);
    pnlEditTaskLayout->insertWidget(tagsAt + 2, lblTaskNotes);
    pnlEditTaskLayout->insertWidget(tagsAt + 3, edTaskNote, 1);

    lblTaskDueDatetime = new QLabel(tr("Due Date Time"), this);
    lblTaskDueDatetime->setObjectName(QStringLiteral("lblTaskDueDatetime"));
    pnlEditTaskLayout->addWidget(lblTaskDueDatetime);
    pnlDateTime = new QWidget(this);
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
    edTaskDueDate->setAccessibleName(tr("Due date"));
    edTaskDueDate->setDisplayFormat(PickerDateFormat());
    edTaskDueDate->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
    edTaskDueDate->setCalendarPopup(true);
    edTaskDueDate->setFixedWidth(qMax(119, edTaskDueDate->sizeHint().width()));
    exactLayout->addWidget(edTaskDueDate);
    edTaskDueTime = new QTimeEdit(pnlExactDateTime);
    edTaskDueTime->setObjectName(QStringLiteral("edTaskDueTime"));
    edTaskDueTime->setAccessibleName(tr("Due time"));
    edTaskDueTime->setDisplayFormat(PickerTimeFormat());
    edTaskDueTime->setFixedWidth(qMax(98, edTaskDueTime->sizeHint().width()));
    exactLayout->addWidget(edTaskDueTime);
    cbxGeneralDatetime = new QCheckBox(tr("&General Date"), pnlExactDateTime);
    cbxGeneralDatetime->setObjectName(QStringLiteral("cbxGeneralDatetime"));
    cbxGeneralDatetime->setAccessibleDescription(tr("Back to the general choices (Alt+G)"));
    cbxGeneralDatetime->setToolTip(tr("Back to the general choices (Alt+G)"));
    exactLayout->addWidget(cbxGeneralDatetime);
    exactLayout->addStretch(1);
    dateTimeLayout->addWidget(pnlExactDateTime, 0, 0);
    lblTaskDueDatetime->setBuddy(edTaskDueDate);

    // The general choices; exactly one is ticked.
    pnlGeneralDateTime = new QWidget(pnlDateTime);
    pnlGeneralDateTime->setObjectName(QStringLiteral("pnlGeneralDateTime"));
    pnlGeneralDateTime->setAccessibleName(tr("Due Date Time"));
    auto *generalLayout = new QHBoxLayout(pnlGeneralDateTime);
    generalLayout->setContentsMargins(0, 0, 0, 0);
    generalLayout->setSpacing(12);
    auto addChoice = [&](const QString &aName, const QString &aCaption) {
        auto *choice = new QRadioButton(aCaption, pnlGeneralDateTime);
        choice->setObjectName(aName);
        generalLayout->addWidget(choice);
        return choice;
    };
    rbGeneralUnplanned = addChoice(QStringLiteral("rbGeneralUnplanned"), tr("Unplanned"));
    rbGeneralHour = addChoice(QStringLiteral("rbGeneralHour"), tr("Hour"));
    rbGeneral4Hours = addChoice(QStringLiteral("rbGeneral4Hours"), QStringLiteral("4 Hours"));
    rbGeneralTomorrow = addChoice(QStringLiteral("rbGeneralTomorrow"), tr("Tomorrow"));
    rbGeneralExact = addChoice(QStringLiteral("rbGeneralExact"), tr("Exact"));
    generalLayout->addStretch(1);
    // One group for the keyboard: Tab stops on the ticked choice only, the arrow keys move
    // the tick (eventFilter).
    for (QRadioButton *choice : GeneralChoices()) {
        choice->installEventFilter(this);
        connect(choice, &QRadioButton::toggled, this, [this] { UpdateChoiceTabStop(); });
    }
    rbGeneralUnplanned->setChecked(true);
    dateTimeLayout->addWidget(pnlGeneralDateTime, 0, 0);
    pnlExactDateTime->hide();

    // The repeat rule with the due date: its kind on the due date's own line (the panel's
    // design height has no room for a line more), and, while the task repeats, its
    // interval and end on a line under the due date.
    auto *dueHeader = new QWidget(this);
    dueHeader->setObjectName(QStringLiteral("pnlDueHeader"));
    auto *headerLayout = new QHBoxLayout(dueHeader);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    pnlEditTaskLayout->insertWidget(pnlEditTaskLayout->indexOf(lblTaskDueDatetime), dueHeader);
    pnlEditTaskLayout->removeWidget(lblTaskDueDatetime);
    lblTaskDueDatetime->setParent(dueHeader);
    headerLayout->addWidget(lblTaskDueDatetime);
    headerLayout->addStretch(1);
    auto *repeatRow = new QWidget(this);
    repeatRow->setObjectName(QStringLiteral("pnlRepeat"));
    auto *repeatLayout = new QHBoxLayout(repeatRow);
    repeatLayout->setContentsMargins(0, 0, 0, 0);
    repeatLayout->setSpacing(6);
    lblRepeat = new QLabel(tr("&Repeat"), dueHeader);
    lblRepeat->setObjectName(QStringLiteral("lblRepeat"));
    headerLayout->addWidget(lblRepeat);
    cbRepeat = new QComboBox(dueHeader);
    cbRepeat->setObjectName(QStringLiteral("cbRepeat"));
    cbRepeat->setAccessibleName(tr("Repeat"));
    using TKind = TasksRepeat::TKind;
    const std::pair<TKind, QString> kinds[] = {
        {TKind::None, tr("None")},
        {TKind::Daily, tr("Daily")},
        {TKind::Weekdays, tr("On weekdays")},
        {TKind::Weekly, tr("Weekly")},
        {TKind::Monthly, tr("Monthly")},
        {TKind::Yearly, tr("Yearly")},
        {TKind::EveryDays, tr("Every N days")},
        {TKind::EveryWeeks, tr("Every N weeks")},
        {TKind::EveryMonths, tr("Every N months")},
    };
    for (const auto &[kind, caption] : kinds)
        cbRepeat->addItem(caption, int(kind));
    lblRepeat->setBuddy(cbRepeat);
    // Hardly taller than the line's label, so that the panel's design height still shows
    // every control without scrolling.
    cbRepeat->setFixedHeight(lblRepeat->sizeHint().height() + 3);
    dueHeader->setFixedHeight(cbRepeat->height());
    headerLayout->addWidget(cbRepeat);
    spRepeatInterval = new QSpinBox(repeatRow);
    spRepeatInterval->setObjectName(QStringLiteral("spRepeatInterval"));
    spRepeatInterval->setAccessibleName(tr("Repeat every"));
    spRepeatInterval->setRange(2, 999);
    repeatLayout->addWidget(spRepeatInterval);
    cbRepeatEnd = new QComboBox(repeatRow);
    cbRepeatEnd->setObjectName(QStringLiteral("cbRepeatEnd"));
    cbRepeatEnd->setAccessibleName(tr("Repeat end"));
    cbRepeatEnd->addItems({tr("No end"), tr("Ends after"), tr("Ends on")});
    repeatLayout->addWidget(cbRepeatEnd);
    spRepeatCount = new QSpinBox(repeatRow);
    spRepeatCount->setObjectName(QStringLiteral("spRepeatCount"));
    spRepeatCount->setAccessibleName(tr("Repeat times"));
    spRepeatCount->setRange(1, 9999);
    spRepeatCount->setSuffix(QStringLiteral(" times"));
    spRepeatCount->setValue(10);
    repeatLayout->addWidget(spRepeatCount);
    edRepeatUntil = new QDateEdit(repeatRow);
    edRepeatUntil->setObjectName(QStringLiteral("edRepeatUntil"));
    edRepeatUntil->setAccessibleName(tr("Repeat until"));
    edRepeatUntil->setDisplayFormat(PickerDateFormat());
    edRepeatUntil->setCalendarPopup(true);
    repeatLayout->addWidget(edRepeatUntil);
    repeatLayout->addStretch(1);
    pnlEditTaskLayout->addWidget(repeatRow);
    connect(cbRepeat, &QComboBox::currentIndexChanged, this, [this] { UpdateRepeatControls(); });
    connect(cbRepeatEnd, &QComboBox::currentIndexChanged, this, [this] { UpdateRepeatControls(); });
    UpdateRepeatControls();

    // Tab goes through the editor from top to bottom.
    QWidget::setTabOrder(edTaskSummary, edTaskNote);
    QWidget::setTabOrder(edTaskNote, vtTags);
    QWidget::setTabOrder(vtTags, edTaskDueDate);
    QWidget::setTabOrder(edTaskDueDate, edTaskDueTime);
    QWidget::setTabOrder(edTaskDueTime, cbxGeneralDatetime);
    QWidget::setTabOrder(cbxGeneralDatetime, rbGeneralUnplanned);
    QWidget::setTabOrder(rbGeneralExact, cbRepeat);
    QWidget::setTabOrder(cbRepeat, spRepeatInterval);
    QWidget::setTabOrder(spRepeatInterval, cbRepeatEnd);
    QWidget::setTabOrder(cbRepeatEnd, spRepeatCount);
    QWidget::setTabOrder(spRepeatCount, edRepeatUntil);
}

void TtasksEditorPanel::UpdateRepeatControls() {
    using TKind = TasksRepeat::TKind;
    const auto kind = TKind(cbRepeat->currentData().toInt());
    const bool repeats = kind != TKind::None && kind != TKind::Custom;
    // Hidden, the line takes no room; setVisible on the line's own children keeps them
    // hidden while it is.
    spRepeatInterval->parentWidget()->setVisible(repeats);
    spRepeatInterval->setVisible(kind == TKind::EveryDays || kind == TKind::EveryWeeks ||
                                 kind == TKind::EveryMonths);
    spRepeatInterval->setPrefix(QStringLiteral("every "));
    spRepeatInterval->setSuffix(kind == TKind::EveryDays    ? QStringLiteral(" days")
                                : kind == TKind::EveryWeeks ? QStringLiteral(" weeks")
                                                            : QStringLiteral(" months"));
    cbRepeatEnd->setVisible(repeats);
    spRepeatCount->setVisible(repeats && cbRepeatEnd->currentIndex() == 1);
    edRepeatUntil->setVisible(repeats && cbRepeatEnd->currentIndex() == 2);
    cbRepeat->setToolTip(kind == TKind::Custom ? TasksRepeat::Describe(FRepeat.Rule) : QString());
}

void TtasksEditorPanel::ShowRepeat(const TtasksRepeat &aRepeat) {
    using TKind = TasksRepeat::TKind;
    FRepeat = aRepeat;
    const TasksRepeat::TShape shape = TasksRepeat::ShapeOf(aRepeat.Rule);
    // "Custom" is a choice only while the task's own rule is one the editor cannot show.
    const int custom = cbRepeat->findData(int(TKind::Custom));
    if (shape.Kind == TKind::Custom && custom < 0)
        cbRepeat->addItem(tr("Custom"), int(TKind::Custom));
    else if (shape.Kind != TKind::Custom && custom >= 0)
        cbRepeat->removeItem(custom);
    cbRepeat->setCurrentIndex(cbRepeat->findData(int(shape.Kind)));
    spRepeatInterval->setValue(qMax(2, shape.Interval));
    cbRepeatEnd->setCurrentIndex(shape.Count > 0 ? 1 : shape.Until.isValid() ? 2 : 0);
    if (shape.Count > 0)
        spRepeatCount->setValue(shape.Count);
    edRepeatUntil->setDate(shape.Until.isValid() ? shape.Until
                                                 : NuvClock::currentDateTime().date().addMonths(1));
    UpdateRepeatControls();
}

TasksRepeat::TShape TtasksEditorPanel::RepeatShape() const {
    TasksRepeat::TShape shape;
    shape.Kind = TasksRepeat::TKind(cbRepeat->currentData().toInt());
    shape.Interval = spRepeatInterval->isHidden() ? 1 : spRepeatInterval->value();
    if (cbRepeatEnd->currentIndex() == 1)
        shape.Count = spRepeatCount->value();
    else if (cbRepeatEnd->currentIndex() == 2)
        shape.Until = edRepeatUntil->date();
    return shape;
}

TtasksRepeat TtasksEditorPanel::GetEditorRepeat() const {
    const TasksRepeat::TShape shape = RepeatShape();
    if (shape.Kind == TasksRepeat::TKind::Custom)
        return FRepeat;
    // Unchanged choices keep the rule as it was written.
    const TasksRepeat::TShape own = TasksRepeat::ShapeOf(FRepeat.Rule);
    if (own.Kind == shape.Kind && own.Interval == shape.Interval && own.Count == shape.Count &&
        own.Until == shape.Until)
        return FRepeat;
    TtasksRepeat repeat;
    repeat.Rule = TasksRepeat::RuleOf(shape);
    if (!repeat.Rule.isEmpty())
        repeat.Zone = FRepeat.Zone.isEmpty() ? QString::fromUtf8(QTimeZone::systemTimeZoneId())
                                             : FRepeat.Zone;
    return repeat;
}

QList<QRadioButton *> TtasksEditorPanel::GeneralChoices() const {
    return {rbGeneralUnplanned, rbGeneralHour, rbGeneral4Hours, rbGeneralTomorrow, rbGeneralExact};
}

void TtasksEditorPanel::UpdateChoiceTabStop() {
    for (QRadioButton *choice : GeneralChoices())
        choice->setFocusPolicy(choice->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TtasksEditorPanel::eventFilter(QObject *aWatched, QEvent *aEvent) {
    if (aEvent->type() == QEvent::KeyPress) {
        const QList<QRadioButton *> choices = GeneralChoices();
        const qsizetype at = choices.indexOf(qobject_cast<QRadioButton *>(aWatched));
        const auto *key = static_cast<QKeyEvent *>(aEvent);
        int step = 0;
        if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Up)
            step = -1;
        else if (key->key() == Qt::Key_Right || key->key() == Qt::Key_Down)
            step = 1;
        if (at >= 0 && step != 0 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The arrows move the tick with the focus, wrapping round at the ends.
            QRadioButton *next = choices[(at + step + choices.size()) % choices.size()];
            next->setFocus(Qt::OtherFocusReason);
            next->click();
            return true;
        }
    }
    if (aEvent->type() == QEvent::ChildPolished && aWatched == edTaskDueDate) {
        // The drop-down is a window of its own, child of the picker, polished before it shows.
        auto *child = static_cast<QChildEvent *>(aEvent)->child();
        if (child->isWidgetType() && static_cast<QWidget *>(child)->isWindow() &&
            child != FCalendarPopup) {
            if (FCalendarPopup)
                FCalendarPopup->removeEventFilter(this);
            FCalendarPopup = static_cast<QWidget *>(child);
            FCalendarPopup->installEventFilter(this);
        }
    }
    if (aEvent->type() == QEvent::Show && aWatched == FCalendarPopup) {
        auto *popup = static_cast<QWidget *>(aWatched);
        const QPoint corner = edTaskDueDate->mapToGlobal(QPoint(edTaskDueDate->width(), 0));
        int left = corner.x() - popup->width();
        if (const QScreen *screen = edTaskDueDate->screen())
            left = qMax(left, screen->availableGeometry().left());
        popup->move(left, popup->y());
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

void TtasksEditorPanel::Notify(const std::function<void()> &aHandler) {
    if (aHandler)
        aHandler();
}

void TtasksEditorPanel::SetEditing(bool aEditing) {
    if (aEditing == FEditing)
        return;
    if (!aEditing)
        FCreating = false;
    FEditing = aEditing;
    FEditTaskId.clear();
    ClearEditor();
    ShowEditPanel(aEditing);
    Notify(OnStateChanged);
}

void TtasksEditorPanel::ShowEditPanel(bool aVisible) {
    // The splitter's handle comes and goes with the panel, directly above it.
    setVisible(aVisible);
    if (aVisible) {
        Notify(OnShown);
        edTaskSummary->setFocus();
    }
}

void TtasksEditorPanel::SetPickers(TDateTime aValue) {
    QDate date;
    QTime time;
    SplitDateTime(aValue, date, time);
    edTaskDueDate->setDate(date);
    edTaskDueTime->setTime(time);
}

void TtasksEditorPanel::ClearEditor() {
    edTaskSummary->clear();
    edTaskNote->clear();
    ShowRepeat({});
    // Rounding needs a step of at least one minute. The preset is only a starting point,
    // so a granularity that cannot round leaves it to the minute rather than keep the
    // editor from opening; choosing a general due time reports the setting.
    SetPickers(RoundDateTime(TRoundUnit::ruMinute, qMax(1, time_granularity), NuvClock::Now()));
}

void TtasksEditorPanel::ShowDueDateChoice(bool aGeneral, bool aResetExact) {
    if (aGeneral) {
        pnlExactDateTime->hide();
        pnlGeneralDateTime->show();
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
        return;
    }
    cbxGeneralDatetime->setChecked(false);
    pnlGeneralDateTime->hide();
    pnlExactDateTime->show();
    if (aResetExact) {
        // Now to the second, not rounded.
        const QDateTime now = NuvClock::currentDateTime();
        edTaskDueDate->setDate(now.date());
        edTaskDueTime->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    }
}

TDateTime TtasksEditorPanel::GetEditorDueDate() const {
    if (!pnlGeneralDateTime->isHidden()) {
        if (rbGeneralHour->isChecked())
            return CalcDueDate(1);
        if (rbGeneral4Hours->isChecked())
            return CalcDueDate(4);
        if (rbGeneralTomorrow->isChecked())
            return CalcDueDate(24);
        return 0;
    }
    return ComposeDateTime(edTaskDueDate->date(), edTaskDueTime->time());
}

void TtasksEditorPanel::NewTask() {
    FCreating = true;
    SetEditing(true);
    ShowDueDateChoice(default_duedatetime != 4, true);
    Notify(OnStateChanged);
}

void TtasksEditorPanel::EditTask(TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    // Read first: when the task cannot be read, the editor does not open on empty fields
    // that a Save would then write over the stored task.
    const QString id = aRecord->Id;
    bool unplanned = true;
    const TtasksTaskRow task = FStore.FetchTask(id, &unplanned);
    FCreating = false;
    SetEditing(true);
    edTaskSummary->setText(task.Summary);
    edTaskNote->setPlainText(TtasksStore::ShownNote(task.Note));
    // An unplanned task sets the pickers to 30 December 1899, 00:00.
    SetPickers(task.DueDate);
    CheckTaskTags(aRecord);
    ShowDueDateChoice(unplanned, false);
    ShowRepeat(FStore.Repeat(id));
    FEditTaskId = id;
    Notify(OnStateChanged);
}

void TtasksEditorPanel::CheckTaskTags(const TTaskRecord *aRecord) {
    if (!aRecord || !FTags)
        return;
    const QStringList ids = SplitIds(aRecord->TagIds);
    for (int i = 0; i < FTags->Count(); ++i) {
        TtasksTag *tag = FTags->TagByIndex(i);
        tag->SetChecked(ids.contains(tag->Id, Qt::CaseInsensitive));
    }
    vtTags->InvalidateList();
}

void TtasksEditorPanel::TickTag(const QString &aId) {
    if (!FTags)
        return;
    if (TtasksTag *tag = FTags->FindTag(aId)) {
        tag->SetChecked(true);
        vtTags->InvalidateList();
    }
}

void TtasksEditorPanel::SaveTask() {
    if (!FEditing)
        return;
    if (FEditTaskId.isEmpty())
        FEditTaskId = RandomId();
    // The due date-time first: when a setting makes it fail, nothing is stored and the
    // editor stays open with what the user typed.
    TtasksTaskRow task;
    task.DueDate = GetEditorDueDate();
    // Only a due that an export, an import and a sync give back unchanged.
    if (task.DueDate != 0 && !IsDueInRange(DateTimeToQDateTime(task.DueDate)))
        throw EArgumentError(DueRangeError() + QLatin1Char('.'));
    task.Id = FEditTaskId;
    task.Summary = edTaskSummary->text();
    task.Note = edTaskNote->document()->toRawText(); // the store keeps its line ends
    QStringList tagIds;
    for (int i = 0; i < FTags->Count(); ++i)
        if (const TtasksTag *tag = FTags->TagByIndex(i); tag->Checked())
            tagIds.append(tag->Id);
    const TtasksRepeat repeat = GetEditorRepeat();
    // One transaction: on failure nothing is stored and the editor keeps everything.
    FStore.SaveTask(task, FCreating, tagIds, &repeat);
    FRepeat = repeat;
    // Stored: should anything after this fail, a second Save updates the same task.
    FCreating = false;
    Notify(OnTasksChanged);
}

void TtasksEditorPanel::DeleteTask(TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    FStore.DeleteTask(aRecord->Id);
    Notify(OnTasksChanged);
}

void TtasksEditorPanel::cbxGeneralDatetimeClick() {
    ShowDueDateChoice(true, true);
    for (QRadioButton *choice :
         {rbGeneralUnplanned, rbGeneralHour, rbGeneral4Hours, rbGeneralTomorrow})
        if (choice->isChecked())
            choice->setFocus();
}

void TtasksEditorPanel::rbGeneralExactClick() {
    ShowDueDateChoice(false, false);
    edTaskDueDate->setFocus();
}

void TtasksEditorPanel::UpdateStatus() {
    if (FEditing)
        lblEditStatus->setText(FCreating ? tr("Creating Task") : tr("Editing Task"));
}
