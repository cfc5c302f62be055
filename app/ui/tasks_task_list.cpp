/*
 * Fills a virtual list widget with the tasks read from the store and keeps a TTaskRecord for each
 * row, found through a map keyed by the row's node. The widget asks for texts, colours, tag bands
 * and hints through callbacks that the constructor installs and the destructor takes back. Loading
 * reads the store first, then rebuilds or extends the rows and reports through OnChanged; group
 * and search only hide rows. ClearTaskList destroys the records, so selection, unread marks and
 * running ticks are held as ids. A finish tick is planned, then applied at once or, for a
 * repeating task, after an asynchronous walk to its next date.
 */
#include "tasks_task_list.h"

#include "nuv_application.h"
#include "nuv_clock.h"
#include "nuv_utils.h"
#include "tasks_colors.h"
#include "tasks_images.h"
#include "tasks_store.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QSet>

namespace {

// Repainting of a list is suspended while it lives; also when a step fails.
class TListUpdate {
public:
    explicit TListUpdate(TtasksVirtualList *aList)
        : FList(aList) {
        FList->BeginUpdate();
    }
    ~TListUpdate() { FList->EndUpdate(); }
    // A copy would call EndUpdate a second time for a single BeginUpdate, so copying is ruled out.
    TListUpdate(const TListUpdate &) = delete;
    TListUpdate &operator=(const TListUpdate &) = delete;

private:
    TtasksVirtualList *FList;
};

// Calling an empty std::function throws std::bad_function_call; the test makes every handler of
// the window optional.
void Changed(const std::function<void()> &aHandler) {
    if (aHandler)
        aHandler();
}

// Whether the comma-separated list aIds holds aId (any case).
bool HasId(const QString &aIds, const QString &aId) {
    // An empty id would be found at position 0 of an empty list and pass both border tests, so a
    // task without tags would seem to hold it.
    if (aId.isEmpty())
        return false;
    // A hit counts only when it fills the whole space between commas or the ends of the text.
    // Looking for "2" in "12,2", the hit at 1 follows a "1" and is passed over; the search goes on
    // at 2 and accepts the hit at 3, which follows a comma and ends the text.
    for (qsizetype at = 0; (at = aIds.indexOf(aId, at, Qt::CaseInsensitive)) >= 0; ++at) {
        const qsizetype end = at + aId.size();
        if ((at == 0 || aIds.at(at - 1) == QLatin1Char(',')) &&
            (end == aIds.size() || aIds.at(end) == QLatin1Char(',')))
            return true;
    }
    return false;
}

} // namespace

const QString TtasksTaskList::RepeatMark = QStringLiteral(" \u21BB");

// Splitting an empty QString gives a list with one empty string, not an empty list. The test keeps
// a task without tags from counting as one with a single nameless tag when the bands are painted.
QStringList SplitIds(const QString &aText) {
    return aText.isEmpty() ? QStringList() : aText.split(QLatin1Char(','));
}

// TTaskRecord

void TTaskRecord::SetFinished(bool aValue) {
    // The field is set even for a record that has no row yet; the check box follows only when Node
    // is there.
    Finished = aValue;
    if (Node)
        Node->Owner()->SetChecked(Node, aValue);
}

void TTaskRecord::SetVisible(bool aValue) {
    if (Node)
        Node->Owner()->SetVisible(Node, aValue);
}

// TtasksTaskList

TtasksTaskList::TtasksTaskList(TtasksStore &aStore, TtasksVirtualList *aTree, QObject *aParent)
    : QObject(aParent)
    , FStore(aStore)
    , treeTaskList(aTree)
    , FTreeAlive(aTree)
    , FTasksByNode(std::make_unique<TTasksByNode>()) {
    // The columns must be added in the order of the enum in the class: colCheckbox, colSummary and
    // colDueDate are used as their indexes.
    treeTaskList->AddColumn(30, Qt::AlignLeft | Qt::AlignVCenter, true);
    treeTaskList->AddColumn(355);
    // The due column is 130 pixels, or as wide as a long due text in the bold font of
    // an unread row needs, so that the time is never cut off with a wider font or a
    // longer regional format.
    QFont boldListFont = treeTaskList->font();
    boldListFont.setBold(true);
    // Day, month, hour, minute and second all have two digits here, so a regional format without
    // leading zeros is measured at its full length too.
    const QString longDue =
        DateTimeToRegionalText(EncodeDate(2000, 12, 28) + EncodeTime(23, 58, 58, 0));
    treeTaskList->AddColumn(qMax(130, QFontMetrics(boldListFont).horizontalAdvance(longDue) + 12),
                            Qt::AlignRight | Qt::AlignVCenter);
    treeTaskList->SetAutoSizeColumn(colSummary);
    treeTaskList->SetRowHeight(26);
    treeTaskList->SetShowHint(true);
    treeTaskList->SetBackgroundPicture(ListBackgroundPicture());

    // The lambdas hold a plain pointer to this controller, which is why the destructor has to
    // remove them from a list that lives on.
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
    // The list calls these from its event handlers: errors are shown here.
    treeTaskList->OnChecked = [this](PVirtualNode aNode) {
        RunShowingErrors([&] { treeTaskListChecked(aNode); });
    };
    // Inside the lambda OnClick is the controller's own member, not the widget's. It is looked up
    // at each click, so the window may set or replace its handler after construction.
    treeTaskList->OnClick = [this] { RunShowingErrors([this] { Changed(OnClick); }); };
    treeTaskList->OnDblClick = [this] { RunShowingErrors([this] { Changed(OnDblClick); }); };
    treeTaskList->OnFocusChanged = [this](PVirtualNode aNode, int aColumn) {
        treeTaskListFocusChanged(aNode, aColumn);
    };
    treeTaskList->OnResize = [this] { treeTaskListResize(); };
}

TtasksTaskList::~TtasksTaskList() {
    // FTreeAlive is a QPointer and turns null when the widget is destroyed, while treeTaskList
    // would keep its old address. Only a widget that still exists may be touched here.
    if (FTreeAlive) {
        treeTaskList->OnGetText = nullptr;
        treeTaskList->OnPaintText = nullptr;
        treeTaskList->OnBeforeCellPaint = nullptr;
        treeTaskList->OnAfterItemPaint = nullptr;
        treeTaskList->OnGetHint = nullptr;
        treeTaskList->OnAddToSelection = nullptr;
        treeTaskList->OnRemoveFromSelection = nullptr;
        treeTaskList->OnChecked = nullptr;
        treeTaskList->OnClick = nullptr;
        treeTaskList->OnDblClick = nullptr;
        treeTaskList->OnFocusChanged = nullptr;
        treeTaskList->OnResize = nullptr;
    }
}

// From here on GetTaskRecord answers null, so the callbacks the list may still make give empty
// texts and leave colours alone. AddTaskNode uses the map without a test, so no tasks may be
// loaded afterwards.
void TtasksTaskList::ReleaseRecords() {
    FTasksByNode.reset();
    FUnreadIds.clear();
    FSelectedIds.clear();
}

void TtasksTaskList::LoadTasks(TtasksTag *aGroupTag) {
    // Read before the list is cleared: a failed read leaves the list as it was.
    const std::vector<TtasksTaskRow> rows = FStore.TaskList();
    const QHash<QString, QString> notes = NotesForSearch();
    {
        // The block ends before Changed is called, so the window's handler runs when the update is
        // closed and the rows are complete.
        const TListUpdate update(treeTaskList);
        ClearTaskList();
        AddRows(rows, 0, aGroupTag, notes);
    }
    FPartial = false;
    Changed(OnChanged);
}

// With aCount 20 and exactly 20 rows read, the list counts as partial even if the day has no more
// tasks. LoadRemainingTasks then reads again, finds nothing to add and clears the flag.
void TtasksTaskList::LoadFirstTasks(TtasksTag *aGroupTag, int aCount) {
    const std::vector<TtasksTaskRow> rows = FStore.TaskListHead(aCount);
    const QHash<QString, QString> notes = NotesForSearch();
    {
        const TListUpdate update(treeTaskList);
        ClearTaskList();
        AddRows(rows, 0, aGroupTag, notes);
    }
    // Fewer rows than asked for: that was all of them.
    FPartial = int(rows.size()) >= aCount;
    Changed(OnChanged);
}

void TtasksTaskList::LoadRemainingTasks(TtasksTag *aGroupTag) {
    if (!FPartial)
        return;
    const std::vector<TtasksTaskRow> rows = FStore.TaskList();
    const QHash<QString, QString> notes = NotesForSearch();
    // The rows listed must be the first ones read now, unchanged, for the others to go
    // below them.
    const int listed = treeTaskList->NodeCount();
    // With 20 rows listed and only 18 read now, something was removed and the list is rebuilt
    // without comparing. Otherwise the rows are compared by position in the fields that AddRows
    // copies, so a changed order counts as a difference as well.
    bool same = int(rows.size()) >= listed;
    for (int i = 0; same && i < listed; ++i) {
        const TTaskRecord *record = GetTaskRecord(treeTaskList->NodeAt(i));
        const TtasksTaskRow &row = rows[size_t(i)];
        same = record && record->Id == row.Id && record->Summary == row.Summary &&
               record->DueDate == row.DueDate && record->Finished == row.Finished &&
               record->TagIds == row.TagIds && record->Repeat == row.Repeat;
    }
    if (same) {
        // ClearTaskList is not called on this path: nodes, records and FSelectedIds of the listed
        // rows stay valid, and AddRows starts at the first row that is not listed yet.
        treeTaskList->BeginAppend();
        AddRows(rows, size_t(listed), aGroupTag, notes);
        treeTaskList->EndAppend();
    } else {
        const TListUpdate update(treeTaskList);
        ClearTaskList();
        AddRows(rows, 0, aGroupTag, notes);
    }
    FPartial = false;
    Changed(OnChanged);
}

void TtasksTaskList::AddRows(const std::vector<TtasksTaskRow> &aRows, size_t aFrom,
                             TtasksTag *aGroupTag, const QHash<QString, QString> &aNotes) {
    // Kept as an id, not as a pointer to the tag, because IsListed needs the group again whenever
    // the search changes, long after this call.
    FGroupId = aGroupTag ? aGroupTag->Id : QString();
    const bool searching = FSearchReady;
    for (size_t i = aFrom; i < aRows.size(); ++i) {
        const TtasksTaskRow &row = aRows[i];
        // The new record already knows its node, so SetFinished and SetVisible below reach the row
        // directly.
        TTaskRecord *record = AddTaskNode(row.Id);
        record->Summary = row.Summary;
        record->TagIds = row.TagIds;
        record->Repeat = row.Repeat;
        record->DueDate = row.DueDate;
        if (searching)
            record->SearchText = TtasksSearch::TaskText(row.Summary, aNotes.value(row.Id));
        record->SetFinished(row.Finished);
        // IsListed reads TagIds, SearchText and FGroupId, so the visibility can be settled only
        // after these are filled in.
        record->SetVisible(IsListed(record));
    }
}

// FSearchReady decides, not whether FSearch is blank. Once PrepareSearch has run it does not build
// the texts again, so rows loaded before EndSearch must get theirs in AddRows, even while the
// search text is blank.
QHash<QString, QString> TtasksTaskList::NotesForSearch() const {
    return FSearchReady ? FStore.TaskListNotes() : QHash<QString, QString>();
}

// Both conditions must hold. An empty FGroupId lets every group pass; without a search FSearch is
// blank and lists all tasks, so it does not matter that SearchText is empty then.
bool TtasksTaskList::IsListed(const TTaskRecord *aRecord) const {
    if (!FGroupId.isEmpty() && !HasId(aRecord->TagIds, FGroupId))
        return false;
    return FSearch.Matches(aRecord->SearchText);
}

void TtasksTaskList::PrepareSearch() {
    if (FSearchReady || !FTasksByNode)
        return;
    // The rows carry no notes: they are read once, before anything changes.
    const QHash<QString, QString> notes = FStore.TaskListNotes();
    for (const auto &entry : *FTasksByNode) {
        TTaskRecord *record = entry.second.get();
        record->SearchText = TtasksSearch::TaskText(record->Summary, notes.value(record->Id));
    }
    // Set last, so that after a failed read the next call tries again instead of searching in
    // empty texts.
    FSearchReady = true;
}

// An equal search returns early, which spares the pass over the rows. The notes are read before
// FSearch is replaced: if that raises, the old search stays in force and matches the rows shown. A
// blank search needs no texts and so no read.
void TtasksTaskList::SetSearch(const QString &aText) {
    TtasksSearch search(aText);
    if (search == FSearch || !FTasksByNode)
        return;
    if (!search.IsEmpty())
        PrepareSearch();
    FSearch = std::move(search);
    ApplyListed();
}

// The blank search is put in force before the texts are dropped; otherwise the old search would be
// compared with empty texts. When the search is blank already, SetSearch returns early, but texts
// made by a lone PrepareSearch are still released here.
void TtasksTaskList::EndSearch() {
    SetSearch(QString());
    FSearchReady = false;
    if (FTasksByNode)
        for (const auto &entry : *FTasksByNode)
            entry.second->SearchText = QString();
}

// Collects the rows whose visibility differs from IsListed before touching any. If there are none,
// neither the selection nor the painting is disturbed and OnChanged is not called.
void TtasksTaskList::ApplyListed() {
    std::vector<std::pair<PVirtualNode, bool>> changes;
    for (int i = 0; i < treeTaskList->NodeCount(); ++i) {
        const PVirtualNode node = treeTaskList->NodeAt(i);
        const TTaskRecord *record = GetTaskRecord(node);
        const bool listed = record && IsListed(record);
        if (node->IsVisible() != listed)
            changes.emplace_back(node, listed);
    }
    if (changes.empty())
        return;
    // Rows that change take the selection with them; what stays listed is selected again,
    // and the keys go on from the same row where it stays.
    const QSet<QString> selected(FSelectedIds.cbegin(), FSelectedIds.cend());
    // Taken before the rows change, as is the copy of the selected ids, because hiding rows can
    // alter both. If A and B are selected and B gets hidden, only A is selected again.
    const PVirtualNode focused = treeTaskList->FocusedNode();
    {
        const TListUpdate update(treeTaskList);
        for (const auto &[node, listed] : changes)
            treeTaskList->SetVisible(node, listed);
    }
    if (!selected.isEmpty())
        for (int i = 0; i < treeTaskList->NodeCount(); ++i) {
            const PVirtualNode node = treeTaskList->NodeAt(i);
            const TTaskRecord *record = GetTaskRecord(node);
            if (record && node->IsVisible() && selected.contains(record->Id))
                treeTaskList->SelectNode(node, true);
        }
    if (focused && focused->IsVisible())
        treeTaskList->SetFocusedNode(focused);
    Changed(OnChanged);
}

// The rows go before the records: treeTaskListRemoveFromSelection finds the id of a row through
// its record, so with the map emptied first the old ids would stay in FSelectedIds. Pointers to
// records obtained earlier must not be used after this call.
void TtasksTaskList::ClearTaskList() {
    // Removing the rows deselects them first, which empties FSelectedIds.
    treeTaskList->Clear();
    if (FTasksByNode)
        FTasksByNode->clear();
}

TTaskRecord *TtasksTaskList::AddTaskNode(const QString &aTaskId) {
    auto record = std::make_unique<TTaskRecord>();
    record->Id = aTaskId;
    const PVirtualNode node = treeTaskList->AddChild();
    record->Node = node;
    // Taken before the unique_ptr moves into the map. The record itself does not move, even when
    // the map grows, so the pointer holds until the records are cleared or released.
    TTaskRecord *result = record.get();
    FTasksByNode->emplace(node, std::move(record));
    treeTaskList->SetCheckBox(node, true);
    return result;
}

// Null is a normal answer: for no node, for a node whose record is not entered yet, and after
// ReleaseRecords. Callers have to test for it.
TTaskRecord *TtasksTaskList::GetTaskRecord(PVirtualNode aNode) const {
    if (!FTasksByNode || !aNode)
        return nullptr;
    const auto found = FTasksByNode->find(aNode);
    return found == FTasksByNode->end() ? nullptr : found->second.get();
}

TTaskRecord *TtasksTaskList::GetSelectedTask() const {
    return GetTaskRecord(treeTaskList->GetFirstSelected());
}

bool TtasksTaskList::SelectTask(const QString &aId) {
    if (!FTasksByNode)
        return false;
    // The map is keyed by node, so an id is found by walking the records. A task that is loaded
    // but hidden by group or search is passed over and the answer is false.
    for (const auto &entry : *FTasksByNode) {
        const TTaskRecord *record = entry.second.get();
        if (record && record->Node && record->Node->IsVisible() &&
            record->Id.compare(aId, Qt::CaseInsensitive) == 0) {
            treeTaskList->FocusNode(record->Node);
            return true;
        }
    }
    return false;
}

QString TtasksTaskList::GetDueText(const TTaskRecord *aRecord) const {
    if (!aRecord)
        return QString();
    if (aRecord->DueDate != 0)
        return DateTimeToRegionalText(aRecord->DueDate);
    return QStringLiteral("unplanned");
}

QString TtasksTaskList::GetTaskHint(const TTaskRecord *aRecord) const {
    if (!aRecord)
        return QString();
    const QString undefined = QStringLiteral("undefined");
    const QString note = NoteOf(aRecord);
    // The three texts go in with one arg call, which replaces all places in a single pass. With
    // chained calls a summary such as "save %2 more" would have its own "%2" replaced by the note.
    QString hint = QStringLiteral("%1\r\n---\r\nNOTE:\r\n%2\r\n\r\nDUE DATETIME:\r\n%3")
                       .arg(IsBlank(aRecord->Summary) ? undefined : aRecord->Summary,
                            IsBlank(note) ? undefined : note, GetDueText(aRecord));
    // An unplanned task passes a null QDateTime, so that the 0 in DueDate is not converted and
    // described as a real date.
    if (!aRecord->Repeat.isEmpty())
        hint += QStringLiteral("\r\n\r\nREPEATS:\r\n") +
                TasksRepeat::Describe(aRecord->Repeat, aRecord->DueDate == 0
                                                           ? QDateTime()
                                                           : DateTimeToQDateTime(aRecord->DueDate));
    return hint;
}

QString TtasksTaskList::NoteOf(const TTaskRecord *aRecord) const {
    if (!aRecord)
        return QString();
    // The hint callback is not wrapped in RunShowingErrors, so a failed read ends here;
    // GetTaskHint then shows the note as "undefined".
    try {
        return FStore.FetchTask(aRecord->Id).Note;
    } catch (const std::exception &) {
        return QString();
    }
}

bool TtasksTaskList::IsUnread(const QString &aTaskId) const {
    return FUnreadIds.contains(aTaskId, Qt::CaseInsensitive);
}

// Keeps ids that differ only in letter case from being entered twice. Unlike the two methods
// below, it does not call OnChanged.
void TtasksTaskList::AddUnread(const QString &aTaskId) {
    if (!IsUnread(aTaskId))
        FUnreadIds.append(aTaskId);
}

void TtasksTaskList::MarkAllAsRead() {
    FUnreadIds.clear();
    Changed(OnChanged);
}

void TtasksTaskList::MarkAsRead(const QStringList &aTaskIds) {
    for (const QString &id : aTaskIds)
        FUnreadIds.removeAll(id);
    Changed(OnChanged);
}

void TtasksTaskList::ToggleFinished(TTaskRecord *aRecord) {
    // While the next date of a task is being found, a further tick is ignored. After a click,
    // TResync in treeTaskListChecked then sets the flipped box back to the record's state.
    if (!aRecord || FTicking.contains(aRecord->Id))
        return;
    // The second argument is the finish time to store: 0 reopens a finished task, the current time
    // finishes an open one.
    const TtasksTick tick =
        FStore.PlanTick(aRecord->Id, aRecord->Finished ? 0 : NuvClock::Now());
    if (!tick.Repeats) {
        ShowTicked(aRecord, FStore.ApplyTick(tick));
        return;
    }
    // The next date of a rule from another device may take a while to find: it is found
    // away from the window and stored when it is there. The row shows the tick meanwhile.
    FTicking.insert(tick.Id);
    // Sets the field along with the box: TResync in treeTaskListChecked reads Finished on the way
    // out and would otherwise take the tick away again.
    aRecord->SetFinished(true);
    FStore.WalkTickAsync(tick, this, [this](const TtasksTick &aTick) {
        FTicking.remove(aTick.Id);
        // The list may have been reloaded since the click, which destroys the old record, so
        // aRecord is not captured and the row is looked up by id. If it is no longer listed, the
        // tick is still stored and only the display is skipped.
        TTaskRecord *record = nullptr;
        if (FTasksByNode)
            for (const auto &[node, candidate] : *FTasksByNode)
                if (candidate->Id == aTick.Id)
                    record = candidate.get();
        // A refusal shows the row as it is before it says why.
        RunShowingErrors([&] {
            bool finished = false;
            try {
                finished = FStore.ApplyTick(aTick);
            } catch (...) {
                if (record)
                    ShowTicked(record, false);
                throw;
            }
            if (record)
                ShowTicked(record, finished);
        });
    });
}

// For an open task the due date is read before the record is touched, so a failed read leaves the
// row's data unchanged. A weekly task due on Monday that stays open after its tick shows the
// following Monday with an empty box.
void TtasksTaskList::ShowTicked(TTaskRecord *aRecord, bool aFinished) {
    // A repeating task stays open at its next occurrence: its row shows the new due in its
    // place until the list is read again.
    if (!aFinished)
        aRecord->DueDate = FStore.FetchTask(aRecord->Id).DueDate;
    aRecord->SetFinished(aFinished);
    // Due text, colour and strike-out are worked out from the record at painting, so the whole
    // list is painted again to show them.
    treeTaskList->InvalidateList();
}

QString TtasksTaskList::treeTaskListGetText(PVirtualNode aNode, int aColumn) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return QString();
    if (aColumn == colSummary)
        return record->Summary;
    // The mark follows the due text whatever it is: a repeating task without a date reads
    // "unplanned" with the mark behind it.
    if (aColumn == colDueDate)
        return record->Repeat.isEmpty() ? GetDueText(record) : GetDueText(record) + RepeatMark;
    return QString();
}

void TtasksTaskList::treeTaskListPaintText(PVirtualNode aNode, int, QFont &aFont,
                                           QColor &aColor) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return;
    if (IsUnread(record->Id))
        aFont.setBold(true);
    if (record->Finished) {
        // Undoes the bold set just above for an unread task: a finished row has the list's normal
        // font, struck out, whether it was read or not.
        aFont.setWeight(treeTaskList->font().weight());
        aFont.setItalic(treeTaskList->font().italic());
        aFont.setUnderline(treeTaskList->font().underline());
        aFont.setStrikeOut(true);
        aColor = TaskTextColor(TTaskTextKind::Finished, treeTaskList->palette());
        return;
    }
    // The test for 0 must come first, since the current time is greater than 0 and an unplanned
    // task would count as overdue. The clock is read at each painting, so a row turns overdue at
    // its next repaint without a change to its record.
    TTaskTextKind kind = TTaskTextKind::Normal;
    if (record->DueDate == 0)
        kind = TTaskTextKind::Unplanned;
    else if (NuvClock::Now() > record->DueDate)
        kind = TTaskTextKind::Overdue;
    aColor = TaskTextColor(kind, treeTaskList->palette(), aNode->IsSelected());
}

void TtasksTaskList::treeTaskListBeforeCellPaint(QPainter *aPainter, PVirtualNode aNode,
                                                 int aColumn, const QRect &aCellRect) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    if (!record || !FTags)
        return;
    const QStringList ids = SplitIds(record->TagIds);
    if (ids.isEmpty())
        return;
    // One band per tag, top to bottom; the remainder of the division stays untinted at
    // the bottom, and a tag that is not known leaves its band empty.
    const int bandHeight = aCellRect.height() / int(ids.size());
    const QColor base = treeTaskList->palette().color(QPalette::Base);
    const bool darkList = base.lightness() < 128;
    // Moves each channel from the base towards aColor: a share of 0 gives the base, 1 the colour.
    // With a base channel of 0.2, a colour channel of 1.0 and a share of 0.75 the result is 0.2 +
    // 0.8 * 0.75 = 0.8.
    auto mixed = [&base](const QColor &aColor, float aShare) {
        return QColor::fromRgbF(base.redF() + (aColor.redF() - base.redF()) * aShare,
                                base.greenF() + (aColor.greenF() - base.greenF()) * aShare,
                                base.blueF() + (aColor.blueF() - base.blueF()) * aShare);
    };
    for (int i = 0; i < ids.size(); ++i) {
        const TtasksTag *tag = FTags->FindTag(ids[i]);
        if (!tag)
            continue;
        const QRect band(aCellRect.left(), aCellRect.top() + i * bandHeight, aCellRect.width(),
                         bandHeight);
        const TColor color = ColorToRGB(tag->Color);
        const QColor fill = TagBandColor(color, treeTaskList->palette());
        aPainter->fillRect(band, fill);
        // One pixel at the left end of the row, painted after the band because the fill would
        // cover it. The other columns get no edge, so the row is not divided between its cells.
        if (aColumn == colCheckbox) {
            const QColor edge = darkList ? mixed(ColorToQColor(color), 0.75f)
                                         : ColorToQColor(LightenColor(color, 100));
            aPainter->fillRect(QRect(band.left(), band.top(), 1, bandHeight), edge);
        }
    }
}

void TtasksTaskList::treeTaskListAfterItemPaint(QPainter *, PVirtualNode, const QRect &) {}

QString TtasksTaskList::treeTaskListGetHint(PVirtualNode aNode, int) const {
    const TTaskRecord *record = GetTaskRecord(aNode);
    return record ? GetTaskHint(record) : QString();
}

void TtasksTaskList::treeTaskListAddToSelection(PVirtualNode aNode) {
    // Ids are added in the order the rows are selected, so the first one need not belong to the
    // topmost selected row, which is what GetSelectedTask answers.
    if (const TTaskRecord *record = GetTaskRecord(aNode))
        FSelectedIds.append(record->Id);
}

void TtasksTaskList::treeTaskListRemoveFromSelection(PVirtualNode aNode) {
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

void TtasksTaskList::treeTaskListChecked(PVirtualNode aNode) {
    TTaskRecord *record = GetTaskRecord(aNode);
    if (!record)
        return;
    // The user's click has flipped the check box already. Should the toggle fail before
    // it is stored (the database cannot be opened), the box goes back to what the record
    // says, so that it never shows a state nobody wrote.
    struct TResync {
        TTaskRecord *record;
        // Runs on a normal return and also while an exception passes on to RunShowingErrors. It
        // reads Finished at that moment, so a successful toggle keeps its new state. The record
        // must still exist then, so ToggleFinished must not reload the list before it returns.
        ~TResync() { record->SetFinished(record->Finished); }
    } resync{record};
    ToggleFinished(record);
}

void TtasksTaskList::treeTaskListFocusChanged(PVirtualNode, int) {
    Changed(OnChanged);
}

void TtasksTaskList::treeTaskListResize() {
    // In the list's own units: on a screen at device pixel ratio 2 the picture holds twice
    // as many pixels.
    const QSize picture = treeTaskList->BackgroundPicture().deviceIndependentSize().toSize();
    const QSize area = treeTaskList->viewport()->size();
    // Puts the picture into the lower right corner: an area of 600 by 400 and a picture of 200 by
    // 150 give the offset (400, 250). In an area smaller than the picture the offset turns
    // negative, and the left or upper part is cut off.
    treeTaskList->SetBackgroundOffset(
        QPoint(area.width() - picture.width(), area.height() - picture.height()));
}
