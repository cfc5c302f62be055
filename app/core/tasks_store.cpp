/*
 * Stores tasks, tags, the links between them and the repeat rules in the SQLite database, and
 * hands them out as plain rows. A change to tasks runs inside a TChange, which reads the state
 * before, lets the statements run, then records the history and emits the state after.
 * Transactions may nest: the one opened first commits or rolls back for those inside it. Finishing
 * a task goes through PlanTick, WalkTick and ApplyTick in that order, so that the search for the
 * next date can run on another thread without touching the database. Snapshots hold rows as text,
 * and PutBack writes them again to undo a change.
 */
#include "tasks_store.h"

#include "nuv_errors.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_history.h"
#include "tasks_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QPointer>
#include <QSet>
#include <optional>

namespace {

// A due of 0 stands for "no date" and is stored as NULL; StoredDue turns the NULL back into 0.
void SetDue(TtasksQuery &aQuery, TDateTime aDue) {
    if (aDue == 0)
        aQuery.ParamByName(QStringLiteral("duedt")).Clear();
    else
        aQuery.ParamByName(QStringLiteral("duedt")).SetAsDateTime(aDue);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Transaction

TtasksTransaction::TtasksTransaction(TtasksDB &aDatabase)
    : FDatabase(aDatabase)
    , FLocker(&aDatabase.Lock()) {
    // The lock is already held here, and it is released only after the destructor's body, so a
    // rollback runs under it too. As transactions nest within one thread, the lock must be one
    // that the same thread can take again.
    TtasksDB &db = FDatabase;
    if (!db.IsConnected())
        db.Connect();
    // A transaction is already open: this object joins it and leaves FOwn false, so its Commit and
    // its destructor do nothing. A failure in the inner part reaches the outer owner as an
    // exception, and the owner rolls back everything.
    if (db.InTransaction())
        return;
    db.StartTransaction();
    // Set after StartTransaction has succeeded, so FOwn means there is a transaction of our own to
    // end.
    FOwn = true;
}

// Leaving the scope without Commit, by an exception or an early return, rolls back what this
// object began.
TtasksTransaction::~TtasksTransaction() {
    if (!FOwn || FEnded)
        return;
    // A destructor must not throw, least of all while another exception unwinds the stack, so a
    // failed rollback is logged and goes no further.
    try {
        FDatabase.Rollback();
    } catch (const std::exception &e) {
        TasksLog().LogException(e);
    }
}

// Ends the transaction for the owner alone; for a joined one nothing is stored yet when this
// returns, and the outer Commit decides.
void TtasksTransaction::Commit() {
    if (!FOwn || FEnded)
        return;
    TtasksDB &db = FDatabase;
    // The engine ends a transaction by itself on some failures (a full disk, an I/O
    // error): what ran before is gone then and must not be reported as stored.
    if (!db.InTransaction())
        throw ESQLiteError(QStringLiteral("The database ended the transaction by itself; "
                                          "nothing was stored"));
    db.Commit();
    // Reached after a commit that succeeded. When the commit throws, FEnded stays false and the
    // destructor still rolls back.
    FEnded = true;
}

// Blank means no character above U+0020: an empty text, spaces, tabs and line ends are blank,
// while a no-break space (U+00A0) counts as text.
bool IsBlank(const QString &aText) {
    for (const QChar c : aText)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------
// Store

// Records one change: for the signal, the state before, taken at once, and after; for the
// history, the entries of the change, written in its transaction (which it holds from the
// start, or joins, and commits in Done). Reads nothing while no one listens and no history
// is kept. aWhat: what the signal tells; a change the signal does not tell has none.
class TtasksStore::TChange {
public:
    // aIds are the tasks as known before the change; Done gets the ids after it, which differ for
    // tasks being created. Whether anyone listens is settled here once, since a state before that
    // was not read cannot be supplied later.
    TChange(TtasksStore &aStore, const QString &aWhat, const QStringList &aIds)
        : FStore(aStore)
        , FWhat(aWhat)
        , FListened(!aWhat.isEmpty() &&
                    aStore.isSignalConnected(QMetaMethod::fromSignal(&TtasksStore::tasksChanged))) {
        if (TasksHistory::Recording()) {
            // Opened before the state is read and before the caller's statements, so the caller's
            // own transaction joins this one, and the change and its history entries are stored
            // together or not at all.
            FTransaction.emplace(FStore.FDatabase);
            FHistory.emplace(FStore.FDatabase, *FStore.FHistoryQueries, aIds);
        }
        if (FListened)
            FBefore = FStore.Snapshot(aIds);
    }
    // Must be called after the last statement of the change. Without it an owned transaction rolls
    // back in the destructor, and neither history nor signal is produced.
    void Done(const QStringList &aIds) {
        if (FHistory) {
            FHistory->Record(FStore.FSource, FWhat, aIds);
            // Commits if this object opened the transaction. If it joined the caller's, as in
            // DeleteTag, this does nothing and the caller commits afterwards.
            FTransaction->Commit();
        }
        if (!FListened)
            return;
        const TtasksSnapshot after = FStore.Snapshot(aIds);
        // The state before takes the final ids, so that putting it back also covers tasks that did
        // not exist then. After CreateTasks, FBefore has the new ids but no task rows, and PutBack
        // on it deletes those tasks.
        FBefore.Ids = aIds;
        emit FStore.tasksChanged(FWhat, FBefore, after);
    }

private:
    TtasksStore &FStore;
    QString FWhat;
    bool FListened;
    // Declared before FHistory, so it is destroyed after it: the recorder is gone by the time an
    // unfinished transaction rolls back.
    std::optional<TtasksTransaction> FTransaction;
    std::optional<TtasksHistoryRecorder> FHistory;
    TtasksSnapshot FBefore;
};

TtasksStore::TtasksStore(TtasksDB &aDatabase, QObject *aParent)
    : QObject(aParent)
    , FDatabase(aDatabase)
    , FHistoryQueries(std::make_unique<TtasksHistoryQueries>()) {
    // Walks are rare: one at a time.
    FWalks.setMaxThreadCount(1);
}

// Defined here, where tasks_history.h is included, because a unique_ptr needs the complete type to
// destroy it. The thread pool waits in its destructor for a walk still running, and the QObject
// part, destroyed last, drops the queued results.
TtasksStore::~TtasksStore() = default;

// ---------------------------------------------------------------------------------------
// Tags

std::vector<TtasksTagRow> TtasksStore::Tags() {
    auto query = FDatabase.NewQuery();
    FDatabase.ExecQuery(SqlTagList, query.get());
    std::vector<TtasksTagRow> rows;
    rows.reserve(size_t(query->RecordCount()));
    for (query->First(); !query->Eof(); query->Next()) {
        TtasksTagRow row;
        row.Id = query->FieldByName(QStringLiteral("tagid")).AsString();
        row.Title = query->FieldByName(QStringLiteral("title")).AsString();
        row.Color = TColor(query->FieldByName(QStringLiteral("color")).AsInteger());
        row.Image = qint32(query->FieldByName(QStringLiteral("image")).AsInteger());
        row.Created = query->FieldByName(QStringLiteral("createddt")).AsDateTime();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Shared by insert and update, whose statements take the same three parameters. It runs a single
// statement outside any TChange, so neither the history nor tasksChanged hears of it; the callers
// emit written.
void TtasksStore::WriteTag(const QString &aSQL, const QString &aId, const QString &aTitle,
                           TColor aColor) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aId);
    query->ParamByName(QStringLiteral("title")).SetAsString(aTitle);
    query->ParamByName(QStringLiteral("color")).SetAsInteger(aColor);
    FDatabase.ExecQuery(aSQL, query.get());
}

void TtasksStore::InsertTag(const QString &aId, const QString &aTitle, TColor aColor) {
    WriteTag(SqlTagInsert, aId, aTitle, aColor);
    emit written();
}

void TtasksStore::UpdateTag(const QString &aId, const QString &aTitle, TColor aColor) {
    WriteTag(SqlTagUpdate, aId, aTitle, aColor);
    emit written();
}

// Deletes the tag and its links as one step. The transaction is opened before the TChange, the
// reverse of the task methods, because the snapshot and the list of affected tasks have to be read
// inside it first.
void TtasksStore::DeleteTag(const QString &aId) {
    const bool listened = isSignalConnected(QMetaMethod::fromSignal(&TtasksStore::tagDeleted));
    TtasksTransaction transaction(FDatabase);
    // Read in the same transaction, so that it is exactly what the delete takes away.
    const TtasksTagSnapshot before = listened ? TagSnapshot(aId) : TtasksTagSnapshot();
    // Has to be read before the links are purged: afterwards nothing would tell which tasks
    // carried the tag.
    const QStringList tasks = TasksHistory::TasksOfTag(FDatabase, aId);
    // With an empty name the TChange writes history but emits no tasksChanged; listeners learn of
    // the deletion through tagDeleted.
    TChange change(*this, QString(), tasks);
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTagDelete, query.get());
    // The query keeps its parameters when it runs another statement, so tagid is still set here.
    FDatabase.ExecQuery(SqlTagLinkPurge, query.get());
    // Done comes before Commit, as the TChange has joined the outer transaction and its history
    // entries must be written while that is still open.
    change.Done(tasks);
    transaction.Commit();
    // Emitted after the commit, so a listener that reads the database finds the tag gone, and a
    // failed commit announces nothing.
    if (listened)
        emit tagDeleted(before);
    emit written();
}

// ---------------------------------------------------------------------------------------
// Tasks

std::vector<TtasksTaskRow> TtasksStore::TaskList() {
    // Read row by row: the list is read whole at every reload and at start, so no copy of
    // the result is kept beside the rows made from it. Notes are left out (the list shows
    // none; see FetchTask). Tasks and their tag links are read apart and joined here, which
    // takes the engine half the time of joining them itself; both reads see one state.
    TtasksTransaction transaction(FDatabase);
    QSet<QString> tagSets; // most tasks share one of a few sets of tags: each is kept once
    QHash<QString, QString> tagIdsByTask;
    {
        auto links = FDatabase.NewQuery();
        QString taskId, tagIds;
        bool started = false;
        // Files the collected ids under the task just completed. The links must arrive grouped by
        // task: if a task came back later, its second group would replace the first in the hash.
        auto flush = [&] {
            if (started)
                tagIdsByTask.insert(taskId, *tagSets.insert(tagIds));
        };
        FDatabase.ExecQueryEach(SqlTaskListTagLinks, links.get(), [&](const TtasksRow &aRow) {
            const QString task = aRow.Text(0);
            // The started flag marks the first row; comparing ids alone would miss the start if
            // the first id were empty, since taskId begins empty too. Rows (A, 1), (A, 2), (B, 3)
            // store "1,2" for A when B appears.
            if (!started || task != taskId) {
                flush();
                started = true;
                taskId = task;
                tagIds.clear();
            } else {
                tagIds += QLatin1Char(',');
            }
            tagIds += aRow.Text(1);
        });
        // The last task has no following row to close it, so it is filed here; in the example
        // above this stores "3" for B. With no links at all, started is false and nothing is
        // filed.
        flush();
    }

    const QHash<QString, TtasksRepeat> repeats = Repeats();
    auto query = FDatabase.NewQuery();
    std::vector<TtasksTaskRow> rows;
    FDatabase.ExecQueryEach(SqlTaskListTasks, query.get(), [&](const TtasksRow &aRow) {
        TtasksTaskRow row;
        row.Id = aRow.Text(0);
        row.Summary = aRow.Text(1);
        row.DueDate = DateTimeFromDbText(aRow.Text(2));
        // The list needs to know whether the task is finished, not when: any value in that column
        // counts.
        row.Finished = !aRow.IsNull(3);
        row.TagIds = tagIdsByTask.value(row.Id);
        // Without any repeat rule in the database, the lookup for each row is spared.
        if (!repeats.isEmpty())
            row.Repeat = repeats.value(row.Id).Rule;
        rows.push_back(std::move(row));
    });
    // Nothing was written; this just ends the read without a rollback.
    transaction.Commit();
    return rows;
}

// Reads what an editor of the task needs, note included; TagIds and Finished are not filled in.
// aUnplanned, when given, reports a NULL due, which the date value by itself does not show.
// Whether the task exists is not reported here; HasTask answers that.
TtasksTaskRow TtasksStore::FetchTask(const QString &aId, bool *aUnplanned) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskFetch, query.get());
    TtasksTaskRow row;
    row.Id = aId;
    row.Summary = query->FieldByName(QStringLiteral("summary")).AsString();
    row.Note = query->FieldByName(QStringLiteral("note")).AsString();
    const TtasksField due = query->FieldByName(QStringLiteral("duedt"));
    row.DueDate = due.AsDateTime();
    if (aUnplanned)
        *aUnplanned = due.IsNull();
    row.Repeat = Repeat(aId).Rule;
    return row;
}

// The notes that TaskList leaves out, by task id, so that they can be loaded apart from the list.
QHash<QString, QString> TtasksStore::TaskListNotes() {
    auto query = FDatabase.NewQuery();
    QHash<QString, QString> notes;
    FDatabase.ExecQueryEach(SqlTaskListNotes, query.get(), [&notes](const TtasksRow &aRow) {
        notes.insert(aRow.Text(0), aRow.Text(1));
    });
    return notes;
}

// The repeat of one task. A task without a stored row gives an empty TtasksRepeat, which is how
// the other methods recognise a task that does not repeat.
TtasksRepeat TtasksStore::Repeat(const QString &aId) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlRepeatGet, query.get());
    TtasksRepeat repeat;
    if (!query->Eof()) {
        repeat.Rule = query->FieldByName(QStringLiteral("rule")).AsString();
        repeat.Zone = query->FieldByName(QStringLiteral("zone")).AsString();
        repeat.Extra = query->FieldByName(QStringLiteral("extra")).AsString();
        repeat.Start = query->FieldByName(QStringLiteral("start")).AsString();
    }
    return repeat;
}

QHash<QString, TtasksRepeat> TtasksStore::Repeats() {
    QHash<QString, TtasksRepeat> result;
    auto query = FDatabase.NewQuery();
    FDatabase.ExecQueryEach(SqlRepeatList, query.get(), [&](const TtasksRow &aRow) {
        // Filled by position: columns 1 to 4 of SqlRepeatList must come in the order in which
        // TtasksRepeat takes its values.
        result.insert(aRow.Text(0), {aRow.Text(1), aRow.Text(2), aRow.Text(3), aRow.Text(4)});
    });
    return result;
}

// Makes the stored repeat equal to aRepeat. An empty one removes the row instead of storing
// blanks, so a row in the table means a task that repeats. It opens no transaction; the callers
// hold one.
void TtasksStore::WriteRepeat(const QString &aTaskId, const TtasksRepeat &aRepeat) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
    if (aRepeat.IsEmpty()) {
        FDatabase.ExecQuery(SqlRepeatDelete, query.get());
        return;
    }
    query->ParamByName(QStringLiteral("rule")).SetAsString(aRepeat.Rule);
    query->ParamByName(QStringLiteral("zone")).SetAsString(aRepeat.Zone);
    query->ParamByName(QStringLiteral("extra")).SetAsString(aRepeat.Extra);
    query->ParamByName(QStringLiteral("start")).SetAsString(aRepeat.Start);
    FDatabase.ExecQuery(SqlRepeatPut, query.get());
}

void TtasksStore::WriteChosenRepeat(const QString &aTaskId, const TtasksRepeat &aChosen) {
    // A rule chosen in Kelo names neither another client's exceptions and extra dates nor
    // where the series starts: those stay as they were. No rule at all ends them too.
    TtasksRepeat repeat = aChosen;
    // A chosen repeat that brings its own extra or start is written as it is; the stored values
    // fill in when both are missing.
    if (!repeat.IsEmpty() && repeat.Extra.isEmpty() && repeat.Start.isEmpty()) {
        // Its further rules and exception rules go with the rule it replaces: they would
        // steer or stop the one chosen.
        const TtasksRepeat stored = Repeat(aTaskId);
        // Choosing the same rule again keeps the whole extra part, while a different rule keeps
        // just the dates from it.
        repeat.Extra = stored.Rule == repeat.Rule ? stored.Extra
                                                   : TasksRepeat::DatesOfExtra(stored.Extra);
        repeat.Start = stored.Start;
    }
    WriteRepeat(aTaskId, repeat);
}

// The due as it is compared and moved elsewhere, with 0 for a task that has none. Must be called
// before a write that changes the due.
TDateTime TtasksStore::StoredDue(const QString &aId) {
    bool unplanned = true;
    const TDateTime due = FetchTask(aId, &unplanned).DueDate;
    return unplanned ? 0 : due;
}

// Shifts the stored start by the distance between the two dues. Nothing moves when either due is
// missing, as there is no distance then, or when both are equal. Call it after the new rule has
// been written, since it reads the repeat afresh.
void TtasksStore::MoveStartWithDue(const QString &aTaskId, TDateTime aOldDue, TDateTime aNewDue) {
    // A series counted from its start moves along with its due, which keeps its distance.
    if (aOldDue == 0 || aNewDue == 0 || aOldDue == aNewDue)
        return;
    TtasksRepeat repeat = Repeat(aTaskId);
    if (repeat.IsEmpty() || repeat.Start.isEmpty())
        return;
    // A start in any other form does not parse and is left untouched rather than replaced by a
    // guess.
    const QDateTime start = QDateTime::fromString(repeat.Start, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!start.isValid())
        return;
    // For example, a due moved from 10 June 09:00 to 12 June 10:00 is 176400 seconds later, so a
    // start of 1 June 09:00 becomes 3 June 10:00.
    repeat.Start = start.addSecs(DateTimeToQDateTime(aOldDue).secsTo(DateTimeToQDateTime(aNewDue)))
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    WriteRepeat(aTaskId, repeat);
}

bool TtasksStore::HasTask(const QString &aId) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskFetch, query.get());
    return !query->Eof();
}

// The one place that writes a task row, then its links, then its repeat, as aWrite asks. Insert
// and Update take the due as a TDateTime; the Full kinds take due and finish as database text.
// Several statements may run, so the caller must hold a transaction, and the caller also reports
// the change.
void TtasksStore::WriteTask(const TTaskWrite &aWrite) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aWrite.Id);
    query->ParamByName(QStringLiteral("summary")).SetAsString(aWrite.Summary);
    const bool full = aWrite.Row == TTaskWrite::TRow::InsertFull ||
                      aWrite.Row == TTaskWrite::TRow::UpdateFull;
    // A new full row stores a missing note as NULL; the other kinds write the text as given, so an
    // empty note replaces an old one with empty text.
    if (aWrite.Row == TTaskWrite::TRow::InsertFull && aWrite.Note.isEmpty())
        query->ParamByName(QStringLiteral("note")).Clear();
    else
        query->ParamByName(QStringLiteral("note")).SetAsString(aWrite.Note);
    if (full) {
        // The texts go to the database without conversion, and an empty one becomes NULL: no due,
        // or not finished.
        for (const auto &[name, value] :
             {std::pair{QStringLiteral("duedt"), aWrite.DueText},
              std::pair{QStringLiteral("finisheddt"), aWrite.Finished}})
            if (value.isEmpty())
                query->ParamByName(name).Clear();
            else
                query->ParamByName(name).SetAsString(value);
        // The creation date is written with a new row alone; for UpdateFull, aWrite.Created is
        // ignored and the stored date is not touched.
        if (aWrite.Row == TTaskWrite::TRow::InsertFull) {
            if (aWrite.Created.isEmpty())
                query->ParamByName(QStringLiteral("createddt")).Clear();
            else
                query->ParamByName(QStringLiteral("createddt")).SetAsString(aWrite.Created);
        }
    } else {
        // The finish date is not part of these two kinds; it changes through ApplyTick.
        SetDue(*query, aWrite.Due);
    }
    switch (aWrite.Row) {
    case TTaskWrite::TRow::Insert:
        FDatabase.ExecQuery(SqlTaskInsert, query.get());
        break;
    case TTaskWrite::TRow::Update:
        FDatabase.ExecQuery(SqlTaskUpdate, query.get());
        break;
    case TTaskWrite::TRow::InsertFull:
        FDatabase.ExecQuery(SqlTaskInsertFull, query.get());
        break;
    case TTaskWrite::TRow::UpdateFull:
        FDatabase.ExecQuery(SqlTaskUpdateFull, query.get());
        break;
    }

    switch (aWrite.Links) {
    case TTaskWrite::TLinks::Keep:
        break;
    case TTaskWrite::TLinks::Replace:
        WriteLinks(aWrite.Id, aWrite.TagIds);
        break;
    // Touches just the links named in the two lists, so tags that the caller does not know of stay
    // on the task. Removals run before additions.
    case TTaskWrite::TLinks::AddRemove: {
        auto links = FDatabase.NewQuery();
        links->ParamByName(QStringLiteral("taskid")).SetAsString(aWrite.Id);
        for (const QString &tagId : aWrite.RemoveTagIds) {
            links->ParamByName(QStringLiteral("tagid")).SetAsString(tagId);
            FDatabase.ExecQuery(SqlTaskLinkRemove, links.get());
        }
        for (const QString &tagId : aWrite.AddTagIds) {
            links->ParamByName(QStringLiteral("tagid")).SetAsString(tagId);
            FDatabase.ExecQuery(SqlTaskLinkAdd, links.get());
        }
        break;
    }
    }

    // Chosen keeps what the user's choice does not mention, by way of WriteChosenRepeat; Exact
    // writes the repeat as it stands, for rows that carry all of it.
    switch (aWrite.Rule) {
    case TTaskWrite::TRule::Keep:
        break;
    case TTaskWrite::TRule::Chosen:
        WriteChosenRepeat(aWrite.Id, aWrite.Repeat);
        break;
    case TTaskWrite::TRule::Exact:
        WriteRepeat(aWrite.Id, aWrite.Repeat);
        break;
    }
}

QString TtasksStore::StoredNote(const QString &aText) {
    // Stored notes keep CR LF line ends, whatever the line ends of the text that comes in
    // (a note box speaks LF, a shell LF, a pasted text any of them).
    QString text = aText;
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // CR LF must be reduced before a lone CR: the other way round, one line end would turn into
    // two. "a CR LF b CR c" becomes "a LF b LF c" here and in the next step.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // By now LF is the one line end left, so this cannot double a CR. A note that is already in
    // stored form comes out unchanged.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

// The reverse of StoredNote for a text box: every line end becomes a single LF.
QString TtasksStore::ShownNote(const QString &aStored) {
    QString text = aStored;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Creates or overwrites a task as edited. aTagIds is the complete set of tags afterwards. A null
// aRepeat gives no instruction about the rule, while an empty one ends the repeating.
void TtasksStore::SaveTask(const TtasksTaskRow &aTask, bool aCreate, const QStringList &aTagIds,
                           const TtasksRepeat *aRepeat) {
    // Declared before the transaction on purpose. With history on, the TChange owns the outer
    // transaction: the Commit below does nothing and Done commits. With history off, the
    // transaction below is the owner and has committed by the time Done emits the signal.
    TChange change(*this, QStringLiteral("save"), {aTask.Id});
    TtasksTransaction transaction(FDatabase);
    // Read before WriteTask overwrites it. A new task has no old due, and the 0 makes
    // MoveStartWithDue return at once.
    const TDateTime oldDue = aCreate ? 0 : StoredDue(aTask.Id);
    TTaskWrite write;
    write.Row = aCreate ? TTaskWrite::TRow::Insert : TTaskWrite::TRow::Update;
    write.Id = aTask.Id;
    write.Summary = aTask.Summary;
    write.Note = StoredNote(aTask.Note);
    write.Due = aTask.DueDate;
    write.Links = TTaskWrite::TLinks::Replace;
    write.TagIds = aTagIds;
    if (aRepeat) {
        write.Rule = TTaskWrite::TRule::Chosen;
        write.Repeat = *aRepeat;
    }
    WriteTask(write);
    // Runs after WriteTask, so it is the start belonging to the rule just written that moves.
    MoveStartWithDue(aTask.Id, oldDue, aTask.DueDate);
    transaction.Commit();
    change.Done({aTask.Id});
    emit written();
}

// Like SaveTask for an existing task, but with tags given as differences: links in neither list
// stay as they are. Listeners see it as "save" too.
void TtasksStore::EditTask(const TtasksTaskRow &aTask, const QStringList &aAddTagIds,
                           const QStringList &aRemoveTagIds, const TtasksRepeat *aRepeat) {
    TChange change(*this, QStringLiteral("save"), {aTask.Id});
    TtasksTransaction transaction(FDatabase);
    const TDateTime oldDue = StoredDue(aTask.Id);
    TTaskWrite write;
    write.Row = TTaskWrite::TRow::Update;
    write.Id = aTask.Id;
    write.Summary = aTask.Summary;
    write.Note = StoredNote(aTask.Note);
    write.Due = aTask.DueDate;
    write.Links = TTaskWrite::TLinks::AddRemove;
    write.AddTagIds = aAddTagIds;
    write.RemoveTagIds = aRemoveTagIds;
    if (aRepeat) {
        write.Rule = TTaskWrite::TRule::Chosen;
        write.Repeat = *aRepeat;
    }
    WriteTask(write);
    MoveStartWithDue(aTask.Id, oldDue, aTask.DueDate);
    transaction.Commit();
    change.Done({aTask.Id});
    emit written();
}

// First step of a tick: gathers what the walk needs and writes nothing. The due and repeat noted
// here are also what ApplyTick later compares with the database.
TtasksTick TtasksStore::PlanTick(const QString &aId, TDateTime aFinished) {
    TtasksTick tick;
    tick.Id = aId;
    tick.Finished = aFinished;
    // Reopening a task needs no next date, whatever its rule says, so Repeats is left as it is and
    // the walk is skipped.
    if (aFinished == 0)
        return tick;
    tick.Repeat = Repeat(aId);
    if (tick.Repeat.IsEmpty())
        return tick;
    bool unplanned = true;
    tick.Due = FetchTask(aId, &unplanned).DueDate;
    if (unplanned)
        tick.Due = 0;
    // A series needs a date to count from: its start, else the due. One whose start Kelo
    // cannot keep is walked too, and refused, rather than finished.
    tick.Repeats = tick.Due != 0 || !tick.Repeat.Start.isEmpty();
    return tick;
}

// Second step: works on aTick alone and reads no database, which is what allows it to run on the
// pool's thread. It leaves one of three results: a next occurrence (Next.Found), none, or a text
// in Error.
void TtasksStore::WalkTick(ItasksRecurrence *aRecurrence, TtasksTick &aTick) {
    if (!aTick.Repeats)
        return;
    if (!aRecurrence) {
        aTick.Error = QStringLiteral("The repeat rules cannot be followed here: the sync module "
                                     "is missing");
        return;
    }
    try {
        // A task without a due hands over an invalid QDateTime; the series then counts from its
        // start.
        aTick.Next = aRecurrence->Next(aTick.Repeat,
                                       aTick.Due == 0 ? QDateTime()
                                                      : DateTimeToQDateTime(aTick.Due),
                                       DateTimeToQDateTime(aTick.Finished));
    } catch (const std::exception &e) {
        // Kept as text rather than thrown, because an exception could not cross from the pool's
        // thread to the caller. ApplyTick throws it again as an ERepeatError.
        aTick.Error = QString::fromUtf8(e.what());
    }
}

// Last step: writes the result. Returns true if the task is finished now, false if it was reopened
// or moved on to its next occurrence. Throws ERepeatError, with nothing written, when the walk
// failed or the task has changed since PlanTick.
bool TtasksStore::ApplyTick(const TtasksTick &aTick) {
    const QString &id = aTick.Id;
    if (aTick.Repeats) {
        // Where the next date could not be found, the series stays exactly as it is.
        if (!aTick.Error.isEmpty())
            throw ERepeatError(aTick.Error);
        if (aTick.Next.Found) {
            // The same task, open, at its next occurrence: one change, one undo step. The
            // walk may have run elsewhere meanwhile: it holds only for the task it read.
            TChange change(*this, QStringLiteral("finish"), {id});
            TtasksTransaction transaction(FDatabase);
            bool unplanned = true;
            const TDateTime due = FetchTask(id, &unplanned).DueDate;
            // Both the due and the whole repeat must still be what PlanTick read; otherwise the
            // next date was worked out from old data. The throw unwinds both transaction objects,
            // so nothing of the tick is stored.
            if ((unplanned ? 0 : due) != aTick.Due || Repeat(id) != aTick.Repeat)
                throw ERepeatError(QStringLiteral(
                    "The task changed while its next date was worked out; it was left as it "
                    "is"));
            // Without a valid next date the due stays as it was. The start is not shifted along
            // here, as it would be for a due moved by hand: a changed start comes in Next.Repeat.
            if (aTick.Next.Due.isValid()) {
                auto query = FDatabase.NewQuery();
                query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
                SetDue(*query, DateTimeFromQDateTime(aTick.Next.Due));
                FDatabase.ExecQuery(SqlDueDateMove, query.get());
            }
            // Written when the walk has changed the repeat; an unchanged one needs no statement.
            if (aTick.Next.Repeat != aTick.Repeat)
                WriteRepeat(id, aTick.Next.Repeat);
            transaction.Commit();
            change.Done({id});
            emit written();
            // The task stays open, so the caller must not show it as finished.
            return false;
        }
    }
    // Reached by reopening, by a task that does not repeat, and by a series with no further
    // occurrence, which is finished like any other task. The repeat row stays, so the rule is
    // still there if the task is reopened.
    TChange change(*this, aTick.Finished == 0 ? QStringLiteral("unfinish") : QStringLiteral("finish"),
                   {id});
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
    if (aTick.Finished == 0)
        query->ParamByName(QStringLiteral("finisheddt")).Clear();
    else
        query->ParamByName(QStringLiteral("finisheddt")).SetAsDateTime(aTick.Finished);
    FDatabase.ExecQuery(SqlFinishToggle, query.get());
    change.Done({id});
    emit written();
    return aTick.Finished != 0;
}

// Runs the walk on the pool's thread and hands the result to aDone; applying it is left to aDone.
// The tick is copied, so the caller's may go away meanwhile.
void TtasksStore::WalkTickAsync(const TtasksTick &aTick, QObject *aContext,
                                std::function<void(const TtasksTick &)> aDone) {
    QPointer<QObject> context(aContext);
    // The pool runs one walk at a time, so later ones wait their turn and finish in the order they
    // were started.
    FWalks.start([this, aTick, context, aDone = std::move(aDone)] {
        TtasksTick tick = aTick;
        WalkTick(FRecurrence, tick);
        // Queued to the store's own thread, which needs a running event loop. The context is
        // looked at there and not on the pool's thread; if it has been destroyed, the result is
        // dropped without a word.
        QMetaObject::invokeMethod(
            this,
            [tick, context, aDone] {
                if (context)
                    aDone(tick);
            },
            Qt::QueuedConnection);
    });
}

// The three steps in one go, on the calling thread, which waits for the walk. Errors come out as
// ApplyTick throws them, and its result is returned.
bool TtasksStore::SetFinished(const QString &aId, TDateTime aFinished) {
    TtasksTick tick = PlanTick(aId, aFinished);
    WalkTick(FRecurrence, tick);
    return ApplyTick(tick);
}

// Removes the task and its repeat. Unlike DeleteTaskAndLinks it runs no purge of the links. The
// snapshot taken by the TChange holds task, repeat and links, so the deletion can be undone.
void TtasksStore::DeleteTask(const QString &aId) {
    TChange change(*this, QStringLiteral("delete"), {aId});
    TtasksTransaction transaction(FDatabase);
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskDelete, query.get());
    FDatabase.ExecQuery(SqlRepeatDelete, query.get());
    transaction.Commit();
    change.Done({aId});
    emit written();
}

// Gives all the tasks one due, or none if aDueDate is 0, as a single change: one signal and one
// step to undo for the whole selection.
void TtasksStore::MoveDueDates(const QStringList &aIds, TDateTime aDueDate) {
    TChange change(*this, QStringLiteral("move"), aIds);
    TtasksTransaction transaction(FDatabase);
    // One query for the whole selection: only the parameter values change.
    auto query = FDatabase.NewQuery();
    // The due is the same for every task, so it is set once and the loop changes just taskid.
    SetDue(*query, aDueDate);
    for (const QString &id : aIds) {
        // Each task has its own old due, and with it its own distance for the start to move; it
        // must be read before the update.
        const TDateTime oldDue = StoredDue(id);
        query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        FDatabase.ExecQuery(SqlDueDateMove, query.get());
        MoveStartWithDue(id, oldDue, aDueDate);
    }
    transaction.Commit();
    change.Done(aIds);
    emit written();
}

// Adds one task for each summary, each with all the tags, and returns how many. An empty list
// returns before a TChange exists, so nothing is recorded or emitted.
int TtasksStore::CreateTasks(const QStringList &aSummaries, const QStringList &aTagIds) {
    if (aSummaries.isEmpty())
        return 0;
    // The ids are made in the loop, so there is nothing to read yet; Done receives them.
    TChange change(*this, QStringLiteral("create"), {});
    QStringList ids;
    TtasksTransaction transaction(FDatabase);
    auto taskQuery = FDatabase.NewQuery();
    auto linkQuery = FDatabase.NewQuery();
    // The references are used throughout the loop, so the parameters must not be cleared or
    // created anew before it ends.
    TtasksParam &taskId = taskQuery->Params().CreateParam(QStringLiteral("taskid"));
    TtasksParam &summary = taskQuery->Params().CreateParam(QStringLiteral("summary"));
    // Note and due are NULL for every new task, so they are set once, before the loop.
    taskQuery->Params().CreateParam(QStringLiteral("note")).Clear();
    taskQuery->Params().CreateParam(QStringLiteral("duedt")).Clear();
    TtasksParam &linkTaskId = linkQuery->Params().CreateParam(QStringLiteral("taskid"));
    TtasksParam &linkTagId = linkQuery->Params().CreateParam(QStringLiteral("tagid"));
    for (const QString &line : aSummaries) {
        const QString id = RandomId();
        ids << id;
        taskId.SetAsString(id);
        summary.SetAsString(line);
        FDatabase.ExecQuery(SqlTaskInsert, taskQuery.get());
        for (const QString &tagId : aTagIds) {
            linkTaskId.SetAsString(id);
            linkTagId.SetAsString(tagId);
            FDatabase.ExecQuery(SqlTaskLinkInsert, linkQuery.get());
        }
    }
    transaction.Commit();
    change.Done(ids);
    emit written();
    return int(aSummaries.size());
}

namespace {
// Keeps NULL apart from empty text: a null QString is written as NULL, an empty one as text.
// Together with TextOf this brings a snapshot's values back as they were read.
void SetText(TtasksParam &aParam, const QString &aValue) {
    if (aValue.isNull())
        aParam.Clear();
    else
        aParam.SetAsString(aValue);
}

// A NULL field comes back as a null QString, which SetText turns into NULL again.
QString TextOf(TtasksQuery &aQuery, const QString &aName) {
    const auto &field = aQuery.FieldByName(aName);
    return field.IsNull() ? QString() : field.AsString();
}

// Links put back as a snapshot holds them.
void RestoreLinks(TtasksDB &aDatabase, TtasksQuery &aQuery,
                  const std::vector<TtasksSnapshot::TLink> &aLinks) {
    for (const TtasksSnapshot::TLink &link : aLinks) {
        // The query arrives with the parameters of the caller's last statement, and they must not
        // carry over into this one.
        aQuery.Params().Clear();
        SetText(aQuery.ParamByName(QStringLiteral("tagid")), link.TagId);
        SetText(aQuery.ParamByName(QStringLiteral("taskid")), link.TaskId);
        SetText(aQuery.ParamByName(QStringLiteral("createddt")), link.Created);
        aDatabase.ExecQuery(SqlTaskLinkRestore, &aQuery);
    }
}
} // namespace

// Reads the tasks, their repeats and their links as text, creation dates and row ids included. An
// id without a stored task stays in Ids but adds no row, which tells PutBack to delete it.
TtasksSnapshot TtasksStore::Snapshot(const QStringList &aIds) {
    TtasksSnapshot snapshot;
    snapshot.Ids = aIds;
    auto query = FDatabase.NewQuery();
    for (const QString &id : aIds) {
        query->Params().Clear();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        FDatabase.ExecQuery(SqlTaskSnapshot, query.get());
        for (query->First(); !query->Eof(); query->Next())
            snapshot.Tasks.push_back({TextOf(*query, QStringLiteral("rid")).toLongLong(),
                                      TextOf(*query, QStringLiteral("taskid")),
                                      TextOf(*query, QStringLiteral("summary")),
                                      TextOf(*query, QStringLiteral("note")),
                                      TextOf(*query, QStringLiteral("createddt")),
                                      TextOf(*query, QStringLiteral("duedt")),
                                      TextOf(*query, QStringLiteral("finisheddt"))});
        // Guards against a missing task: for ids A and B with B not stored, the last row is still
        // A's, and without the check it would be given the repeat of B.
        if (!snapshot.Tasks.empty() && snapshot.Tasks.back().Id == id)
            snapshot.Tasks.back().Repeat = Repeat(id);
        FDatabase.ExecQuery(SqlTaskLinkSnapshot, query.get());
        for (query->First(); !query->Eof(); query->Next())
            snapshot.Links.push_back({TextOf(*query, QStringLiteral("tagid")),
                                      TextOf(*query, QStringLiteral("taskid")),
                                      TextOf(*query, QStringLiteral("createddt"))});
    }
    return snapshot;
}

// Puts the state back without emitting tasksChanged, so that an undo is not itself taken for a new
// change. The history still records it.
void TtasksStore::Restore(const TtasksSnapshot &aSnapshot) {
    PutBack(aSnapshot, QString());
}

// Puts the state back as a change of its own, named "restore", which listeners are told of like
// any other.
void TtasksStore::RestoreAsChange(const TtasksSnapshot &aSnapshot) {
    PutBack(aSnapshot, QStringLiteral("restore"));
}

// Makes the tasks in aSnapshot.Ids what the snapshot says: everything about them is deleted, then
// its rows are written. An id with no row in the snapshot therefore ends up deleted, which undoes
// a creation.
void TtasksStore::PutBack(const TtasksSnapshot &aSnapshot, const QString &aWhat) {
    TChange change(*this, aWhat, aSnapshot.Ids);
    TtasksTransaction transaction(FDatabase);
    auto query = FDatabase.NewQuery();
    for (const QString &id : aSnapshot.Ids) {
        query->Params().Clear();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        FDatabase.ExecQuery(SqlTaskDelete, query.get());
        FDatabase.ExecQuery(SqlTaskLinkPurge, query.get());
        FDatabase.ExecQuery(SqlRepeatDelete, query.get());
    }
    for (const TtasksSnapshot::TTask &task : aSnapshot.Tasks) {
        // WriteRepeat uses a query of its own, so this one's parameters are not disturbed. An
        // empty repeat needs no call, as the old row was deleted above.
        if (!task.Repeat.IsEmpty())
            WriteRepeat(task.Id, task.Repeat);
        // The previous statement's parameters go first; each task sets the full list again.
        query->Params().Clear();
        // Without a place of its own the task gets a new one.
        if (task.RowId > 0)
            query->ParamByName(QStringLiteral("rid")).SetAsInteger(task.RowId);
        else
            query->ParamByName(QStringLiteral("rid")).Clear();
        SetText(query->ParamByName(QStringLiteral("taskid")), task.Id);
        SetText(query->ParamByName(QStringLiteral("summary")), task.Summary);
        SetText(query->ParamByName(QStringLiteral("note")), task.Note);
        SetText(query->ParamByName(QStringLiteral("createddt")), task.Created);
        SetText(query->ParamByName(QStringLiteral("duedt")), task.Due);
        SetText(query->ParamByName(QStringLiteral("finisheddt")), task.Finished);
        FDatabase.ExecQuery(SqlTaskRestore, query.get());
    }
    RestoreLinks(FDatabase, *query, aSnapshot.Links);
    transaction.Commit();
    change.Done(aSnapshot.Ids);
    emit written();
}

// Reads the tag and its links in one transaction, joining the one of DeleteTag when called from
// there. If the tag is not stored, Stored keeps its default, and any links found are collected all
// the same.
TtasksTagSnapshot TtasksStore::TagSnapshot(const QString &aId) {
    TtasksTransaction transaction(FDatabase);
    TtasksTagSnapshot snapshot;
    snapshot.Id = aId;
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTagSnapshot, query.get());
    query->First();
    if (!query->Eof()) {
        snapshot.Stored = true;
        snapshot.Title = TextOf(*query, QStringLiteral("title"));
        snapshot.Color = TextOf(*query, QStringLiteral("color"));
        snapshot.Image = TextOf(*query, QStringLiteral("image"));
        snapshot.Created = TextOf(*query, QStringLiteral("createddt"));
    }
    FDatabase.ExecQuery(SqlTagLinkSnapshot, query.get());
    for (query->First(); !query->Eof(); query->Next()) {
        snapshot.Links.push_back({TextOf(*query, QStringLiteral("tagid")),
                                  TextOf(*query, QStringLiteral("taskid")),
                                  TextOf(*query, QStringLiteral("createddt"))});
        // Every link is kept for putting back, but TaskCount includes just those whose stored
        // column is not 0.
        if (query->FieldByName(QStringLiteral("stored")).AsInteger() != 0)
            ++snapshot.TaskCount;
    }
    transaction.Commit();
    return snapshot;
}

// Replaces the tag and its links with those of the snapshot. The outer transaction comes first, as
// in DeleteTag, because the affected tasks are read inside it.
void TtasksStore::RestoreTag(const TtasksTagSnapshot &aSnapshot) {
    TtasksTransaction transaction(FDatabase);
    // Both sides are affected: tasks that carry the tag now and may lose it, and tasks that get it
    // back from the snapshot. A task in both is listed once after removeDuplicates.
    QStringList tasks = TasksHistory::TasksOfTag(FDatabase, aSnapshot.Id);
    for (const TtasksSnapshot::TLink &link : aSnapshot.Links)
        tasks << link.TaskId;
    tasks.removeDuplicates();
    TChange change(*this, QString(), tasks);
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("tagid")).SetAsString(aSnapshot.Id);
    FDatabase.ExecQuery(SqlTagDelete, query.get());
    FDatabase.ExecQuery(SqlTagLinkPurge, query.get());
    // If the snapshot holds no tag row, the tag remains deleted and just the links are put back.
    if (aSnapshot.Stored) {
        SetText(query->ParamByName(QStringLiteral("title")), aSnapshot.Title);
        SetText(query->ParamByName(QStringLiteral("color")), aSnapshot.Color);
        SetText(query->ParamByName(QStringLiteral("image")), aSnapshot.Image);
        SetText(query->ParamByName(QStringLiteral("createddt")), aSnapshot.Created);
        FDatabase.ExecQuery(SqlTagRestore, query.get());
    }
    RestoreLinks(FDatabase, *query, aSnapshot.Links);
    // Before the commit, so that the history entries go into the same transaction.
    change.Done(tasks);
    transaction.Commit();
    emit written();
}

// ---------------------------------------------------------------------------------------
// Import and sync

namespace {
// Reads the field as a date and writes it in the database's own text form, so dates stored in
// other forms come out alike. NULL gives an empty text, which WriteTask stores as NULL again.
QString DateText(const TtasksField &aField) {
    return aField.IsNull() ? QString() : DateTimeToDbText(aField.AsDateTime());
}

void SetTextOrNull(TtasksQuery &aQuery, const QString &aName, const QString &aValue) {
    if (aValue.isEmpty())
        aQuery.ParamByName(aName).Clear();
    else
        aQuery.ParamByName(aName).SetAsString(aValue);
}
} // namespace

// Makes aTagIds the task's whole set of links by purging the old ones and inserting anew. The
// caller must hold a transaction, or a failure in between would leave the task without its tags.
void TtasksStore::WriteLinks(const QString &aTaskId, const QStringList &aTagIds) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aTaskId);
    FDatabase.ExecQuery(SqlTaskLinkPurge, query.get());
    QStringList linked;
    for (const QString &tagId : aTagIds) {
        // A tag named twice is linked once; the first mention counts.
        if (linked.contains(tagId))
            continue;
        linked << tagId;
        query->ParamByName(QStringLiteral("tagid")).SetAsString(tagId);
        FDatabase.ExecQuery(SqlTaskLinkInsert, query.get());
    }
}

std::vector<TtasksStore::TtasksFullTaskRow> TtasksStore::AllTasks() {
    TtasksTransaction transaction(FDatabase); // one consistent read of tasks and links
    // Collected in a hash of lists, so the links may come in any order, unlike in TaskList.
    QHash<QString, QStringList> tagsOfTask;
    auto query = FDatabase.NewQuery();
    FDatabase.ExecQuery(SqlTaskLinkListAll, query.get());
    for (query->First(); !query->Eof(); query->Next())
        tagsOfTask[query->FieldByName(QStringLiteral("taskid")).AsString()].append(
            query->FieldByName(QStringLiteral("tagid")).AsString());
    const QHash<QString, TtasksRepeat> repeats = Repeats();
    std::vector<TtasksFullTaskRow> rows;
    FDatabase.ExecQuery(SqlTaskListAll, query.get());
    rows.reserve(size_t(query->RecordCount()));
    for (query->First(); !query->Eof(); query->Next()) {
        TtasksFullTaskRow row;
        row.Id = query->FieldByName(QStringLiteral("taskid")).AsString();
        row.Summary = query->FieldByName(QStringLiteral("summary")).AsString();
        row.Note = query->FieldByName(QStringLiteral("note")).AsString();
        row.Created = DateText(query->FieldByName(QStringLiteral("createddt")));
        row.Due = DateText(query->FieldByName(QStringLiteral("duedt")));
        row.Finished = DateText(query->FieldByName(QStringLiteral("finisheddt")));
        row.TagIds = tagsOfTask.value(row.Id);
        row.Repeat = repeats.value(row.Id);
        rows.push_back(std::move(row));
    }
    transaction.Commit();
    return rows;
}

// Returns false for an unknown task and leaves aRow as it was. The transaction then ends by
// rollback, which loses nothing, as there were only reads.
bool TtasksStore::FetchFullTask(const QString &aId, TtasksFullTaskRow &aRow) {
    TtasksTransaction transaction(FDatabase); // the task and its links in one state
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskSnapshot, query.get());
    if (query->Eof())
        return false;
    // Starts from a fresh row, since the tags are appended below and those of an earlier task
    // would remain.
    aRow = TtasksFullTaskRow();
    aRow.Id = query->FieldByName(QStringLiteral("taskid")).AsString();
    aRow.Summary = query->FieldByName(QStringLiteral("summary")).AsString();
    aRow.Note = query->FieldByName(QStringLiteral("note")).AsString();
    aRow.Created = DateText(query->FieldByName(QStringLiteral("createddt")));
    aRow.Due = DateText(query->FieldByName(QStringLiteral("duedt")));
    aRow.Finished = DateText(query->FieldByName(QStringLiteral("finisheddt")));
    FDatabase.ExecQuery(SqlTaskLinkSnapshot, query.get());
    for (query->First(); !query->Eof(); query->Next())
        aRow.TagIds << query->FieldByName(QStringLiteral("tagid")).AsString();
    aRow.Repeat = Repeat(aId);
    transaction.Commit();
    return true;
}

QStringList TtasksStore::TagTitlesOf(const QString &aId) {
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskTagTitles, query.get());
    QStringList titles;
    for (query->First(); !query->Eof(); query->Next())
        titles << query->FieldByName(QStringLiteral("title")).AsString();
    return titles;
}

// Adds a task that arrives complete, with its own id and dates. The history records it and written
// is emitted, but the empty name keeps tasksChanged silent. The note is stored as given, without
// passing through StoredNote.
void TtasksStore::InsertFullTask(const TtasksFullTaskRow &aTask, const QStringList &aTagIds) {
    TChange change(*this, QString(), {aTask.Id});
    TtasksTransaction transaction(FDatabase);
    WriteTask(FullWrite(TTaskWrite::TRow::InsertFull, aTask, &aTagIds));
    transaction.Commit();
    change.Done({aTask.Id});
    emit written();
}

// Overwrites a task with a complete row. A null aTagIds asks for no change of the links, while an
// empty list removes them all. The start is not moved along with the due, as the row brings its
// own repeat.
void TtasksStore::UpdateFullTask(const TtasksFullTaskRow &aTask, const QStringList *aTagIds) {
    TChange change(*this, QString(), {aTask.Id});
    TtasksTransaction transaction(FDatabase);
    WriteTask(FullWrite(TTaskWrite::TRow::UpdateFull, aTask, aTagIds));
    transaction.Commit();
    change.Done({aTask.Id});
    emit written();
}

TtasksStore::TTaskWrite TtasksStore::FullWrite(TTaskWrite::TRow aRow, const TtasksFullTaskRow &aTask,
                                               const QStringList *aTagIds) {
    TTaskWrite write;
    write.Row = aRow;
    write.Id = aTask.Id;
    write.Summary = aTask.Summary;
    write.Note = aTask.Note;
    write.Created = aTask.Created;
    write.DueText = aTask.Due;
    write.Finished = aTask.Finished;
    if (aTagIds) {
        write.Links = TTaskWrite::TLinks::Replace;
        write.TagIds = *aTagIds;
    }
    // The row carries the entire repeat, so it is written as it stands; an empty one removes the
    // rule stored before.
    write.Rule = TTaskWrite::TRule::Exact;
    write.Repeat = aTask.Repeat;
    return write;
}

// Deletes the task with its links and its repeat. Like the other full-row writes it goes into the
// history without a tasksChanged.
void TtasksStore::DeleteTaskAndLinks(const QString &aId) {
    TChange change(*this, QString(), {aId});
    TtasksTransaction transaction(FDatabase);
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("taskid")).SetAsString(aId);
    FDatabase.ExecQuery(SqlTaskDelete, query.get());
    FDatabase.ExecQuery(SqlTaskLinkPurge, query.get());
    FDatabase.ExecQuery(SqlRepeatDelete, query.get());
    transaction.Commit();
    change.Done({aId});
    emit written();
}

std::vector<TtasksTaskRow> TtasksStore::TaskListHead(int aCount) {
    // As TaskList(), limited: the engine keeps only the first rows of its sort, and the
    // links of just those tasks are read after them, in the same state.
    TtasksTransaction transaction(FDatabase);
    auto query = FDatabase.NewQuery();
    query->ParamByName(QStringLiteral("count")).SetAsInteger(aCount);
    std::vector<TtasksTaskRow> rows;
    // A negative count must not reach the cast: as a size_t it would be enormous, and reserve
    // would throw.
    rows.reserve(size_t(qMax(0, aCount)));
    // The ids travel to the next statement as one JSON text, such as ["a","b"], so a single
    // parameter serves for any number of tasks.
    QJsonArray ids;
    FDatabase.ExecQueryEach(SqlTaskListTasksHead, query.get(), [&](const TtasksRow &aRow) {
        TtasksTaskRow row;
        row.Id = aRow.Text(0);
        row.Summary = aRow.Text(1);
        row.DueDate = DateTimeFromDbText(aRow.Text(2));
        row.Finished = !aRow.IsNull(3);
        ids.append(row.Id);
        rows.push_back(std::move(row));
    });

    QHash<QString, QString> tagIdsByTask;
    auto links = FDatabase.NewQuery();
    links->ParamByName(QStringLiteral("ids"))
        .SetAsString(QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact)));
    FDatabase.ExecQueryEach(SqlTaskListTagLinksOf, links.get(), [&](const TtasksRow &aRow) {
        const QString task = aRow.Text(0);
        const auto found = tagIdsByTask.find(task);
        // The first tag of a task starts its text and later ones are added after a comma: tags 1
        // and 2 give "1,2", the same form as in TaskList.
        if (found == tagIdsByTask.end())
            tagIdsByTask.insert(task, aRow.Text(1));
        else
            *found += QLatin1Char(',') + aRow.Text(1);
    });
    const QHash<QString, TtasksRepeat> repeats = Repeats();
    transaction.Commit();
    // Done after the commit, as it works on memory alone and the lock on reading is no longer of
    // use to it.
    for (TtasksTaskRow &row : rows) {
        row.TagIds = tagIdsByTask.value(row.Id);
        row.Repeat = repeats.value(row.Id).Rule;
    }
    return rows;
}
