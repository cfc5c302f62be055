#include "tasks_sync.h"

#include "nuv_clock.h"
#include "tasks_caldav.h"
#include "tasks_log.h"
#include "tasks_sync_merge.h"

#include <QSet>
#include <QTimer>

namespace {

QString ShortState(const QString &aText) {
    // One line for a tooltip.
    QString line = aText.simplified();
    if (line.size() > 200)
        line = line.left(199) + QChar(0x2026);
    return line;
}

} // namespace

TtasksSync::TtasksSync(ItasksSyncLocal *aLocal, const QString &aStatePath, QObject *aParent)
    : QObject(aParent)
    , FLocal(aLocal)
    , FStatePath(aStatePath)
    , FClient(new TtasksCalDav(this))
    , FRunTimer(new QTimer(this)) {
    FLogger = [](const QString &aText) { TasksLog().WriteLine(aText); };
    // However slowly the server answers, a run ends: what it stored so far stays.
    FRunTimer->setSingleShot(true);
    connect(FRunTimer, &QTimer::timeout, this, [this] {
        if (!FRunning)
            return;
        FClient->AbortAll();
        FWritesRunning = 0;
        Fail(QStringLiteral("The server did not answer in time: the sync did not end within %1")
                 .arg(TtasksCalDav::DurationText(FRunDeadlineMSecs)));
    });
}

TtasksSync::~TtasksSync() = default;

void TtasksSync::Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) {
    FClient->SetCollection(aSettings.Url);
    FClient->SetCredentials(aSettings.User, aPassword);
    FClient->SetAllowUnencrypted(aSettings.AllowUnencrypted);
}

void TtasksSync::Log(const QString &aText) {
    if (FLogger)
        FLogger(aText);
}

void TtasksSync::Start(bool aAcceptServerDeletes) {
    if (FRunning)
        return;
    FRunning = true;
    FAcceptServerDeletes = aAcceptServerDeletes;
    ++FGeneration;
    FRunTimer->start(FRunDeadlineMSecs);
    FClient->ResetRequestCount();
    FRecords.clear();
    FChanged.clear();
    FRemoved.clear();
    FToFetch.clear();
    FListedData.clear();
    FListedETags.clear();
    FQueriedData = false;
    FDataRefused = false;
    FFetchBatch = MultigetBatch;
    FWantedETags.clear();
    FWritesMade = 0;
    FCreated = false;
    FFetched.clear();
    FWrites.clear();
    FWritesRunning = 0;
    FWriteFailed = false;
    FWriteError.clear();
    FServerToken.clear();
    FServerCTag.clear();
    FSkipped.clear();
    FUnlisted = false;
    FKept = 0;
    FConflicts = 0;
    try {
        const QString refused = FClient->CheckUrl(FClient->Collection());
        if (!refused.isEmpty())
            throw ESyncError(refused);
        if (!FState)
            FState = FStateFactory ? FStateFactory(FStatePath)
                                   : std::make_unique<TtasksSyncState>(FStatePath);
        const QString url = FClient->Collection().toString();
        if (FState->Meta(QStringLiteral("url")) != url) {
            FState->ForgetServer();
            FState->SetMeta(QStringLiteral("url"), url);
        }
        FRecords = FState->LoadAll();
        FSkipped = FState->Skipped();
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        QMetaObject::invokeMethod(
            this, [this, error] { Fail(error); }, Qt::QueuedConnection);
        return;
    }
    FClient->PropfindCollection([this](const TtasksDavReply &aReply) { OnCollection(aReply); });
}

void TtasksSync::Fail(const QString &aError) {
    FRunning = false;
    FRunTimer->stop();
    FLastRequests = FClient->RequestCount();
    FStateText = ShortState(aError);
    Log(QStringLiteral("Sync failed: %1").arg(aError));
    emit Failed(FStateText);
}

namespace {
QString HttpError(const TtasksDavReply &aReply, const QString &aWhat) {
    if (!aReply.Error.isEmpty())
        return aReply.Error;
    if (aReply.Status == 404)
        return QStringLiteral("%1: the collection does not exist (HTTP 404)").arg(aWhat);
    return QStringLiteral("%1: the server answered HTTP %2").arg(aWhat).arg(aReply.Status);
}
} // namespace

void TtasksSync::OnCollection(const TtasksDavReply &aReply) {
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ReadMultistatus(aReply, status, error))
        return Fail(error);
    if (!IsTaskList(status))
        return RefuseCollection();
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        if (!resource.SyncToken.isEmpty())
            FServerToken = resource.SyncToken;
        if (!resource.CTag.isEmpty())
            FServerCTag = resource.CTag;
    }
    const QString storedToken = FState->Meta(QStringLiteral("token"));
    const QString storedCTag = FState->Meta(QStringLiteral("ctag"));
    if (!FServerToken.isEmpty() && !storedToken.isEmpty()) {
        if (FServerToken == storedToken)
            return Reconcile();
        FClient->SyncCollection(storedToken,
                                [this](const TtasksDavReply &aReply) { OnSyncReport(aReply); });
        return;
    }
    if (FServerToken.isEmpty() && !FServerCTag.isEmpty() &&
        QString::fromUtf8(FServerCTag) == storedCTag)
        return Reconcile();
    FullListing();
}

bool TtasksSync::IsTaskList(const TtasksDavMultistatus &aStatus) const {
    const auto key = [](QString aPath) {
        while (aPath.endsWith(QLatin1Char('/')))
            aPath.chop(1);
        return aPath;
    };
    const QString collection = key(FClient->Collection().path(QUrl::FullyEncoded));
    for (const TtasksDavResource &resource : aStatus.Resources)
        if (key(FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded)) == collection ||
            aStatus.Resources.size() == 1)
            return resource.HoldsTasks();
    return false;
}

void TtasksSync::RefuseCollection() {
    // Before anything is written: tasks put beside the calendars of an account's home would
    // each become a calendar of their own. The error names the task lists to use instead.
    const quint64 generation = FGeneration;
    FClient->FindTaskLists(
        FClient->Collection(),
        [this, generation](const QList<TtasksDavTaskList> &aLists, const QString &) {
            if (!FRunning || generation != FGeneration)
                return;
            const QString url = FClient->Collection().toString();
            Fail(aLists.isEmpty() ? QStringLiteral("%1 is not a task list; no task lists "
                                                   "were found on the server")
                                        .arg(url)
                                  : QStringLiteral("%1 is not a task list; task lists "
                                                   "found: %2")
                                        .arg(url, TtasksCalDav::TaskListsText(aLists)));
        });
}

void TtasksSync::FullListing() {
    // Nothing known about the server's tasks yet: every one will be fetched, so the listing
    // brings their data along (one request instead of a listing and multigets).
    bool knowsItems = FDataRefused;
    for (const TtasksSyncRecord &record : std::as_const(FRecords))
        knowsItems = knowsItems || !record.Href.isEmpty();
    const bool withData = !knowsItems;
    FClient->ListETags(
        [this, withData](const TtasksDavReply &aReply) {
            if (withData && DataRefused(aReply))
                return FullListing();
            OnListing(aReply);
        },
        withData);
}

bool TtasksSync::DataRefused(const TtasksDavReply &aReply) {
    // A whole collection's data beyond what one answer may hold: the listing alone, and the
    // data in multigets of a bounded size.
    if (aReply.Status != 207 || aReply.Error.isEmpty())
        return false;
    Log(QStringLiteral("Sync: the tasks' data in one answer was refused (%1); fetching them in "
                       "parts")
            .arg(aReply.Error));
    FDataRefused = true;
    return true;
}

void TtasksSync::OnListing(const TtasksDavReply &aReply) {
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ReadMultistatus(aReply, status, error))
        return Fail(error);
    const QString collectionPath = FClient->Collection().path(QUrl::FullyEncoded);
    QSet<QString> present;
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
        if (resource.IsCollection || href == collectionPath)
            continue;
        // Without an ETag an item is unknown, not gone: it stays as it is here.
        present.insert(href);
        if (resource.ETag.isEmpty())
            FUnlisted = true;
        else
            FChanged.insert(href, resource.ETag);
    }
    for (const TtasksSyncRecord &record : std::as_const(FRecords))
        if (!record.Href.isEmpty() && !present.contains(record.Href))
            FRemoved.insert(record.Href);
    KeepListedData(status);
    for (auto it = FSkipped.cbegin(); it != FSkipped.cend(); ++it)
        if (!present.contains(it.key()))
            FRemoved.insert(it.key());
    if (FUnlisted)
        Log(QStringLiteral("Sync: the server listed tasks without their version (ETag); they "
                           "stay as they are here"));
    FetchNext();
}

void TtasksSync::OnSyncReport(const TtasksDavReply &aReply) {
    if (aReply.Error.isEmpty() &&
        (aReply.Status == 403 || aReply.Status == 409 || aReply.Status == 400 ||
         aReply.Status == 412 || aReply.Status == 500)) {
        // The server no longer knows our token: compare the whole listing instead (Xandikos
        // answers an unknown token with 500).
        FState->SetMeta(QStringLiteral("token"), QString());
        return FullListing();
    }
    if (!aReply.Ok() || aReply.Status != 207)
        return Fail(HttpError(aReply, QStringLiteral("Sync")));
    TtasksDavMultistatus status;
    QString error;
    if (!TtasksCalDav::ReadMultistatus(aReply, status, error))
        return Fail(error);
    const QString collectionPath = FClient->Collection().path(QUrl::FullyEncoded);
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
        if (href == collectionPath)
            continue;
        if (resource.Status == 404)
            FRemoved.insert(href);
        else if (!resource.ETag.isEmpty())
            FChanged.insert(href, resource.ETag);
        else
            FUnlisted = true; // changed, but unknown how: the token stays, to ask again
    }
    if (!status.SyncToken.isEmpty())
        FServerToken = status.SyncToken;
    FetchNext();
}

void TtasksSync::KeepListedData(TtasksDavMultistatus &aStatus) {
    for (TtasksDavResource &resource : aStatus.Resources) {
        if (resource.Status != 200 || resource.CalendarData.isEmpty())
            continue;
        const QString href = FClient->UrlOf(resource.Href).path(QUrl::FullyEncoded);
        FListedData.insert(href, std::move(resource.CalendarData));
        FListedETags.insert(href, resource.ETag);
    }
}

void TtasksSync::TakeFetched(const TtasksDavResource &aResource) {
    if (aResource.Status != 200 || aResource.CalendarData.isEmpty())
        return;
    ReadFetched(FClient->UrlOf(aResource.Href).path(QUrl::FullyEncoded), aResource.ETag,
                aResource.CalendarData);
}

void TtasksSync::OnMultigetRefused(const QStringList &aBatch, const QString &aError) {
    // One task too large for an answer spoils the answer of all: halve the batch until it is
    // alone, then skip that one until its version changes.
    if (aBatch.size() > 1) {
        FFetchBatch = int(aBatch.size() / 2);
        FToFetch = aBatch + FToFetch;
        return FetchNext();
    }
    const QString href = aBatch.first();
    Log(QStringLiteral("Sync: %1 could not be read: %2").arg(href, aError));
    try {
        const QByteArray etag = FWantedETags.value(href);
        if (!etag.isEmpty())
            FState->PutSkipped(href, etag, aError);
    } catch (const std::exception &e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    FFetchBatch = MultigetBatch;
    FetchNext();
}

void TtasksSync::FetchNext() {
    if (FToFetch.isEmpty() && !FChanged.isEmpty()) {
        // What we wrote ourselves comes back with the ETag we know: nothing to fetch.
        QHash<QString, QByteArray> known;
        for (const TtasksSyncRecord &record : std::as_const(FRecords))
            if (!record.Href.isEmpty())
                known.insert(record.Href, record.ETag);
        for (auto it = FChanged.cbegin(); it != FChanged.cend(); ++it) {
            const auto skipped = FSkipped.constFind(it.key());
            if (skipped != FSkipped.cend() && *skipped == it.value())
                continue; // unreadable or not a task, and unchanged since
            if (known.value(it.key()) != it.value() || !known.contains(it.key())) {
                FToFetch.append(it.key());
                FWantedETags.insert(it.key(), it.value());
            }
        }
        FChanged.clear();
        FToFetch.sort();
    }
    if (!FListedData.isEmpty()) {
        // Data that came with the listing needs no request.
        QStringList rest;
        try {
            for (const QString &href : std::as_const(FToFetch)) {
                const auto data = FListedData.constFind(href);
                if (data == FListedData.cend()) {
                    rest.append(href);
                    continue;
                }
                TtasksDavResource resource;
                resource.Href = href;
                resource.Status = 200;
                resource.ETag = FListedETags.value(href);
                resource.CalendarData = *data;
                TakeFetched(resource);
            }
        } catch (const std::exception &e) {
            return Fail(QString::fromUtf8(e.what()));
        }
        FListedData.clear();
        FListedETags.clear();
        FToFetch = rest;
    }
    if (FToFetch.isEmpty())
        return Reconcile();
    if (FToFetch.size() > MultigetBatch && !FQueriedData && !FDataRefused) {
        FQueriedData = true;
        FClient->ListETags(
            [this](const TtasksDavReply &aReply) {
                if (DataRefused(aReply))
                    return FetchNext();
                if (!aReply.Ok() || aReply.Status != 207)
                    return Fail(HttpError(aReply, QStringLiteral("Fetching tasks")));
                TtasksDavMultistatus status;
                QString error;
                if (!TtasksCalDav::ReadMultistatus(aReply, status, error))
                    return Fail(error);
                KeepListedData(status);
                FetchNext();
            },
            true);
        return;
    }
    // The few left, what a query of the data did not bring, or all of them in parts where
    // the server's whole answer is too large.
    const QStringList batch = FToFetch.mid(0, FFetchBatch);
    FToFetch = FToFetch.mid(batch.size());
    FClient->Multiget(batch, [this, batch](const TtasksDavReply &aReply) {
        if (aReply.Status == 207 && !aReply.Error.isEmpty())
            return OnMultigetRefused(batch, aReply.Error);
        if (!aReply.Ok() || aReply.Status != 207)
            return Fail(HttpError(aReply, QStringLiteral("Fetching tasks")));
        TtasksDavMultistatus status;
        QString error;
        if (!TtasksCalDav::ReadMultistatus(aReply, status, error))
            return Fail(error);
        try {
            for (const TtasksDavResource &resource : std::as_const(status.Resources))
                TakeFetched(resource);
        } catch (const std::exception &e) {
            return Fail(QString::fromUtf8(e.what()));
        }
        FetchNext();
    });
}

void TtasksSync::ReadFetched(const QString &aHref, const QByteArray &aETag,
                             const QByteArray &aData) {
    QString reason;
    QList<TtasksIcalTodo> todos;
    if (aData.size() > MaxItemBytes) {
        reason = QStringLiteral("it is larger than %1 MiB").arg(MaxItemBytes / (1024 * 1024));
    } else {
        try {
            todos = TasksIcal::ReadCalendar(aData);
        } catch (const std::exception &e) {
            reason = QString::fromUtf8(e.what());
        }
    }
    if (!reason.isEmpty() || todos.isEmpty()) {
        // Not fetched again until its ETag changes; an event or a journal entry is not a task
        // and is skipped without a word.
        if (!reason.isEmpty())
            Log(QStringLiteral("Sync: %1 could not be read: %2").arg(aHref, reason));
        if (!aETag.isEmpty())
            FState->PutSkipped(aHref, aETag, reason);
        return;
    }
    if (FSkipped.contains(aHref)) {
        FState->RemoveSkipped(aHref);
        FSkipped.remove(aHref);
    }
    TRemote remote{aHref, aETag, todos.first()};
    if (remote.Todo.Uid.isEmpty())
        remote.Todo.Uid = aHref;
    FFetched.append(remote);
}

void TtasksSync::Reconcile() {
    // What this step changes here is stored at once, with its state: many tasks from the
    // server cost one commit, not one each, and a failure leaves both as they were.
    bool batch = false;
    try {
        // An import may have run since the start: it maps UIDs to tasks in the state too.
        FRecords = FState->LoadAll();
        FState->Begin();
        FLocal->BeginBatch();
        batch = true;
        QHash<QString, TtasksLocalTask> localById;
        const QList<TtasksLocalTask> locals = FLocal->ReadAll();
        for (const TtasksLocalTask &task : locals)
            localById.insert(task.Id, task);
        QHash<QString, QString> taskByHref;
        QHash<QString, QString> taskByUid;
        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (!record.Href.isEmpty())
                taskByHref.insert(record.Href, record.TaskId);
            taskByUid.insert(record.Uid, record.TaskId);
        }
        QSet<QString> handled;

        for (const QString &href : std::as_const(FRemoved))
            if (FSkipped.contains(href)) {
                FState->RemoveSkipped(href);
                FSkipped.remove(href);
            }
        if (!FAcceptServerDeletes && !FRemoved.isEmpty()) {
            // The server no longer lists any task synced here: a server that lost or hides
            // its data, more likely than a user who deleted everything. Nothing is deleted
            // here until the user accepts it.
            bool all = true;
            QSet<QString> kept;
            for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
                if (record.Href.isEmpty())
                    continue;
                if (!FRemoved.contains(record.Href)) {
                    all = false;
                    break;
                }
                if (localById.contains(record.TaskId))
                    kept.insert(record.Href);
            }
            if (all && !kept.isEmpty()) {
                FKept = int(kept.size());
                FRemoved.subtract(kept);
                for (const QString &href : std::as_const(kept))
                    handled.insert(taskByHref.value(href));
            }
        }

        for (const TRemote &remote : std::as_const(FFetched)) {
            QString taskId = taskByHref.value(remote.Href);
            if (taskId.isEmpty())
                taskId = taskByUid.value(remote.Todo.Uid);
            const QString derived = TasksSyncMerge::TaskIdForUid(remote.Todo.Uid);
            if (!localById.contains(taskId) && localById.contains(derived) &&
                !FRecords.contains(derived)) {
                // Stored here under the id its UID gives, while the state (if any) still
                // names another: the task database committed, the state did not.
                if (FRecords.contains(taskId)) {
                    TtasksSyncRecord record = FRecords.take(taskId);
                    FState->Remove(taskId);
                    record.TaskId = derived;
                    FState->Put(record);
                    FRecords.insert(derived, record);
                }
                taskId = derived;
            }
            if (taskId.isEmpty()) {
                // New on the server.
                TtasksLocalTask task;
                task.Id = TasksSyncMerge::TaskIdForUid(remote.Todo.Uid);
                task.Created = remote.Todo.Created;
                task.Fields = remote.Todo.Fields;
                task.Id = FLocal->Insert(task);
                localById.insert(task.Id, task);
                TtasksSyncRecord record{task.Id,     remote.Todo.Uid,    remote.Href,
                                        remote.ETag, remote.Todo.Object, remote.Todo.Fields};
                FState->Put(record);
                FRecords.insert(task.Id, record);
                handled.insert(task.Id);
                continue;
            }
            handled.insert(taskId);
            const auto local = localById.constFind(taskId);
            TtasksSyncRecord record = FRecords.value(taskId);
            record.TaskId = taskId;
            MergeInto(record, local != localById.cend() ? &*local : nullptr, remote);
        }

        for (const QString &href : std::as_const(FRemoved)) {
            const QString taskId = taskByHref.value(href);
            if (taskId.isEmpty() || handled.contains(taskId))
                continue;
            handled.insert(taskId);
            const TtasksSyncRecord record = FRecords.value(taskId);
            const auto local = localById.constFind(taskId);
            if (local != localById.cend() && local->Fields != record.Base) {
                // Deleted on the server, changed here: the change wins, as a new resource.
                TWrite write;
                write.Record = record;
                write.Record.ETag.clear();
                write.Fields = local->Fields;
                write.Created = local->Created;
                FWrites.append(write);
                continue;
            }
            if (local != localById.cend())
                FLocal->Remove(taskId);
            FState->Remove(taskId);
            FRecords.remove(taskId);
        }

        for (const TtasksSyncRecord &record : std::as_const(FRecords)) {
            if (handled.contains(record.TaskId))
                continue;
            handled.insert(record.TaskId);
            const auto local = localById.constFind(record.TaskId);
            if (local == localById.cend()) {
                if (record.Href.isEmpty()) {
                    FState->Remove(record.TaskId);
                    continue;
                }
                TWrite write;
                write.Kind = TWrite::TKind::Delete;
                write.Record = record;
                FWrites.append(write);
                continue;
            }
            if (!record.Href.isEmpty() && local->Fields == record.Base)
                continue;
            TWrite write;
            write.Record = record;
            if (write.Record.Href.isEmpty()) {
                write.Record.Href = FClient->HrefFor(record.Uid + QStringLiteral(".ics"));
                write.Record.ETag.clear();
            }
            write.Fields = local->Fields;
            write.Created = local->Created;
            FWrites.append(write);
        }

        for (const TtasksLocalTask &task : locals) {
            if (handled.contains(task.Id) || FRecords.contains(task.Id))
                continue;
            TWrite write;
            write.Record.TaskId = task.Id;
            write.Record.Uid = task.Id;
            write.Record.Href = FClient->HrefFor(task.Id + QStringLiteral(".ics"));
            write.Fields = task.Fields;
            write.Created = task.Created;
            FWrites.append(write);
        }
        FLocal->CommitBatch();
        batch = false;
        FState->Commit();
    } catch (const std::exception &e) {
        if (batch) {
            try {
                FLocal->RollbackBatch();
            } catch (const std::exception &) {
            }
        }
        FState->Rollback();
        return Fail(QString::fromUtf8(e.what()));
    }
    WriteNext();
}

void TtasksSync::MergeInto(TtasksSyncRecord &aRecord, const TtasksLocalTask *aLocal,
                           const TRemote &aRemote) {
    const bool known = FRecords.contains(aRecord.TaskId);
    const TtasksSyncFields base = aRecord.Base;
    aRecord.Uid = aRemote.Todo.Uid;
    aRecord.Href = aRemote.Href;
    aRecord.ETag = aRemote.ETag;
    aRecord.Object = aRemote.Todo.Object;
    if (!aLocal) {
        if (known && aRemote.Todo.Fields == base) {
            // Deleted here, unchanged there.
            TWrite write;
            write.Kind = TWrite::TKind::Delete;
            write.Record = aRecord;
            FWrites.append(write);
            return;
        }
        // Deleted here, changed there: the change wins.
        TtasksLocalTask task;
        task.Id = aRecord.TaskId;
        task.Created = aRemote.Todo.Created;
        task.Fields = aRemote.Todo.Fields;
        aRecord.TaskId = FLocal->Insert(task);
        aRecord.Base = aRemote.Todo.Fields;
        FState->Put(aRecord);
        FRecords.insert(aRecord.TaskId, aRecord);
        return;
    }
    const QString taskId = aRecord.TaskId;
    const TtasksSyncFields result = Resolve(*aLocal, known ? &base : nullptr, aRemote.Todo.Fields);
    if (result != aLocal->Fields) {
        TtasksLocalTask task = *aLocal;
        task.Fields = result;
        FLocal->Update(task);
    }
    if (result != aRemote.Todo.Fields) {
        TWrite write;
        write.Record = aRecord;
        write.Record.Base = aRemote.Todo.Fields;
        write.Fields = result;
        write.Created = aLocal->Created;
        FWrites.append(write);
        return;
    }
    aRecord.Base = result;
    FState->Put(aRecord);
    FRecords.insert(taskId, aRecord);
}

TtasksSyncFields TtasksSync::Resolve(const TtasksLocalTask &aLocal, const TtasksSyncFields *aBase,
                                     const TtasksSyncFields &aRemote) {
    const TasksSyncMerge::TResult result = TasksSyncMerge::Merge(aBase, aLocal.Fields, aRemote);
    if (result.Conflicts.isEmpty())
        return result.Fields;
    // What was typed here stays visible: a copy of the task with every local value, an
    // ordinary new task that goes up to the server with this run.
    TtasksLocalTask copy;
    copy.Created = aLocal.Created;
    copy.Fields = aLocal.Fields;
    copy.Fields.Summary = QStringLiteral("%1 (conflict %2)")
                              .arg(aLocal.Fields.Summary,
                                   NuvClock::currentDateTime().toString(QStringLiteral("HH:mm")));
    copy.Id = FLocal->Insert(copy);
    ++FConflicts;
    for (const TasksSyncMerge::TConflict &conflict : result.Conflicts)
        Log(QStringLiteral("Sync conflict on task %1: the server's %2 was kept; the local %2 "
                           "(\"%3\") is kept in the task \"%4\"")
                .arg(aLocal.Id, conflict.Field, conflict.LocalValue, copy.Fields.Summary));
    TWrite write;
    write.Record.TaskId = copy.Id;
    write.Record.Uid = copy.Id;
    write.Record.Href = FClient->HrefFor(copy.Id + QStringLiteral(".ics"));
    write.Fields = copy.Fields;
    write.Created = copy.Created;
    FWrites.append(write);
    return result.Fields;
}

void TtasksSync::WriteNext() {
    while (FWritesRunning < ParallelWrites && !FWrites.isEmpty() && !FWriteFailed) {
        TWrite write = FWrites.takeFirst();
        ++FWritesRunning;
        ++FWritesMade;
        if (write.Kind == TWrite::TKind::Put && write.Record.ETag.isEmpty())
            FCreated = true;
        if (write.Kind == TWrite::TKind::Delete) {
            FClient->Delete(
                write.Record.Href, write.Record.ETag,
                [this, write](const TtasksDavReply &aReply) { OnWritten(write, aReply); });
            continue;
        }
        QByteArray object;
        try {
            TtasksIcalTodo todo{write.Record.Uid, write.Created, write.Fields, write.Record.Object};
            object = TasksIcal::WriteTodo(todo);
        } catch (const std::exception &e) {
            // The stored object cannot be read any more: write a fresh one.
            Log(QStringLiteral("Sync: task %1: %2")
                    .arg(write.Record.TaskId, QString::fromUtf8(e.what())));
            write.Record.Object.clear();
            object = TasksIcal::WriteTodo({write.Record.Uid, write.Created, write.Fields, {}});
        }
        write.Record.Object = object;
        FClient->Put(write.Record.Href, object, write.Record.ETag,
                     [this, write](const TtasksDavReply &aReply) { OnWritten(write, aReply); });
    }
    if (FWritesRunning == 0 && (FWrites.isEmpty() || FWriteFailed)) {
        if (FWriteFailed)
            return Fail(FWriteError);
        Done();
    }
}

void TtasksSync::OnWritten(TWrite aWrite, const TtasksDavReply &aReply) {
    --FWritesRunning;
    try {
        if (aWrite.Kind == TWrite::TKind::Delete) {
            if (aReply.Ok() || (aReply.Error.isEmpty() && aReply.Status == 404)) {
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else if (RefetchOnConflict(aWrite, aReply)) {
                return;
            } else {
                FWriteFailed = true;
                FWriteError = HttpError(aReply, QStringLiteral("Deleting a task"));
            }
        } else if (aReply.Ok()) {
            aWrite.Record.ETag = aReply.ETag;
            aWrite.Record.Base = aWrite.Fields;
            FState->Put(aWrite.Record);
            FRecords.insert(aWrite.Record.TaskId, aWrite.Record);
        } else if (RefetchOnConflict(aWrite, aReply)) {
            return;
        } else {
            FWriteFailed = true;
            FWriteError = HttpError(aReply, QStringLiteral("Sending a task"));
        }
    } catch (const std::exception &e) {
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}

bool TtasksSync::RefetchOnConflict(const TWrite &aWrite, const TtasksDavReply &aReply) {
    if (!aReply.Error.isEmpty() || aReply.Status != 412 || aWrite.Tries >= MaxRetries)
        return false;
    // Changed on the server since we read it: fetch, merge, try again.
    ++FWritesRunning;
    FClient->Get(aWrite.Record.Href,
                 [this, aWrite](const TtasksDavReply &aAnswer) { OnRefetched(aWrite, aAnswer); });
    return true;
}

void TtasksSync::OnRefetched(TWrite aWrite, const TtasksDavReply &aReply) {
    --FWritesRunning;
    ++aWrite.Tries;
    try {
        if (aReply.Error.isEmpty() && aReply.Status == 404) {
            if (aWrite.Kind == TWrite::TKind::Delete) {
                FState->Remove(aWrite.Record.TaskId);
                FRecords.remove(aWrite.Record.TaskId);
            } else {
                aWrite.Record.ETag.clear(); // gone meanwhile: the change wins, create it again
                FWrites.prepend(aWrite);
            }
            return WriteNext();
        }
        if (!aReply.Ok() || aReply.ETag.isEmpty())
            throw ESyncError(HttpError(aReply, QStringLiteral("Fetching a changed task")));
        const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(aReply.Body);
        if (todos.isEmpty())
            throw ESyncError(QStringLiteral("The server's copy of a task holds no task"));
        const TRemote remote{aWrite.Record.Href, aReply.ETag, todos.first()};
        if (aWrite.Kind == TWrite::TKind::Delete) {
            // Deleted here, changed there: the change wins.
            TtasksSyncRecord record = aWrite.Record;
            MergeInto(record, nullptr, remote);
            // MergeInto queued a delete again only when the server's copy equals the base.
            if (!FWrites.isEmpty() && FWrites.last().Kind == TWrite::TKind::Delete &&
                FWrites.last().Record.TaskId == record.TaskId)
                FWrites.last().Tries = aWrite.Tries;
            return WriteNext();
        }
        const TtasksSyncFields base = aWrite.Record.Base;
        const QString taskId = aWrite.Record.TaskId;
        TtasksLocalTask local{taskId, aWrite.Created, aWrite.Fields};
        bool found = false;
        for (const TtasksLocalTask &task : FLocal->ReadAll())
            if (task.Id == taskId) {
                local = task;
                found = true;
                break;
            }
        // A conflict's copy and the merged task are stored together: a failure between them
        // would lose what was typed.
        FLocal->BeginBatch();
        TtasksSyncFields result;
        try {
            result = Resolve(local, &base, remote.Todo.Fields);
            if (found && result != local.Fields) {
                TtasksLocalTask changed = local;
                changed.Fields = result;
                FLocal->Update(changed);
            }
            FLocal->CommitBatch();
        } catch (...) {
            try {
                FLocal->RollbackBatch();
            } catch (const std::exception &) {
            }
            throw;
        }
        aWrite.Record.ETag = remote.ETag;
        aWrite.Record.Object = remote.Todo.Object;
        aWrite.Record.Uid = remote.Todo.Uid;
        aWrite.Record.Base = remote.Todo.Fields;
        if (result == remote.Todo.Fields) {
            FState->Put(aWrite.Record);
            FRecords.insert(taskId, aWrite.Record);
        } else {
            aWrite.Fields = result;
            FWrites.prepend(aWrite);
        }
    } catch (const std::exception &e) {
        FWriteFailed = true;
        FWriteError = QString::fromUtf8(e.what());
    }
    WriteNext();
}

void TtasksSync::Done() {
    int unreadable = 0;
    try {
        // Only a pass that saw and did everything may skip the listing next time. The next
        // run compares the listing instead of asking for the changes since the token when
        // this one created resources (the token predates them: a server that reports the
        // difference of two states, as Xandikos does, never reports one deleted before the
        // next run) or made many writes (a sync-collection report of thousands costs servers
        // far more than one listing; Xandikos: minutes for 10,000).
        if (FKept == 0 && !FUnlisted) {
            FState->SetMeta(QStringLiteral("token"),
                            FCreated || FWritesMade > MultigetBatch ? QString() : FServerToken);
            FState->SetMeta(QStringLiteral("ctag"), QString::fromUtf8(FServerCTag));
        }
        unreadable = FState->UnreadableCount();
    } catch (const std::exception &e) {
        return Fail(QString::fromUtf8(e.what()));
    }
    FRunning = false;
    FRunTimer->stop();
    FLastRequests = FClient->RequestCount();
    FLastComplete = FKept == 0;
    QStringList parts;
    if (FKept > 0)
        parts << (FKept == 1 ? QStringLiteral("the server's task list came back empty; Kelo kept "
                                              "its 1 task")
                             : QStringLiteral("the server's task list came back empty; Kelo kept "
                                              "its %1 tasks")
                                   .arg(FKept));
    else
        parts << QStringLiteral("synced %1")
                     .arg(NuvClock::currentDateTime().toString(QStringLiteral("HH:mm")));
    if (FConflicts == 1)
        parts << QStringLiteral("1 conflict kept as a copy");
    else if (FConflicts > 1)
        parts << QStringLiteral("%1 conflicts kept as copies").arg(FConflicts);
    if (unreadable == 1)
        parts << QStringLiteral("1 task on the server could not be read");
    else if (unreadable > 1)
        parts << QStringLiteral("%1 tasks on the server could not be read").arg(unreadable);
    FStateText = parts.join(QStringLiteral(", "));
    if (parts.size() > 1 || FKept > 0)
        Log(FStateText);
    emit Finished(FStateText);
}
