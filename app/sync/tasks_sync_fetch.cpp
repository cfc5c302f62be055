// What the server holds: listing its tasks (all of them, or the changes since the last
// run) and fetching those that changed, with the data a listing brought along.
#include "tasks_sync.h"

#include <QSet>

void TtasksSync::FullListing() {
    // Nothing known about the server's tasks yet: every one will be fetched, so the listing
    // brings their data along (one request instead of a listing and multigets).
    bool knowsItems = FDataRefused;
    for (const TtasksSyncRecord &record : std::as_const(FRecords))
        knowsItems = knowsItems || !record.Href.isEmpty();
    const bool withData = !knowsItems;
    FRemote->ListMembers(
        [this, withData](const TtasksDavReply &aReply) {
            if (withData && DataRefused(aReply))
                return FullListing();
            OnListing(aReply);
        },
        withData);
}

bool TtasksSync::DataRefused(const TtasksDavReply &aReply) {
    // A whole collection's data beyond what one answer may hold: the listing alone, and the
    // data in multigets of a bounded size. Too many resources are as many without the data.
    if (aReply.Status != 207 || aReply.Error.isEmpty() || aReply.TooManyResources)
        return false;
    Log(QStringLiteral("Sync: the tasks' data in one answer was refused (%1); fetching them in "
                       "parts")
            .arg(aReply.Error));
    FDataRefused = true;
    return true;
}

void TtasksSync::OnListing(const TtasksDavReply &aReply) {
    TtasksDavMultistatus status;
    if (!ReadAnswer(aReply, QStringLiteral("Sync"), status))
        return;
    const QString collectionPath = FRemote->CollectionPath();
    QSet<QString> present;
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        // Compared in their normal form: servers spell the hrefs Kelo wrote their own way
        // ("@" for "%40"). One outside the collection is neither read nor written.
        const QString href = Member(resource.Href);
        if (href.isEmpty() || resource.IsCollection || href == collectionPath)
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
    TtasksDavMultistatus status;
    if (!ReadAnswer(aReply, QStringLiteral("Sync"), status))
        return;
    const QString collectionPath = FRemote->CollectionPath();
    for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
        const QString href = Member(resource.Href);
        if (href.isEmpty() || href == collectionPath)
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
        const QString href = Member(resource.Href);
        if (href.isEmpty())
            continue;
        FListedData.insert(href, std::move(resource.CalendarData));
        FListedETags.insert(href, resource.ETag);
    }
}

void TtasksSync::TakeFetched(const TtasksDavResource &aResource) {
    if (aResource.Status != 200 || aResource.CalendarData.isEmpty())
        return;
    const QString href = Member(aResource.Href);
    if (!href.isEmpty())
        ReadFetched(href, aResource.ETag, aResource.CalendarData);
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
        FRemote->ListMembers(
            [this](const TtasksDavReply &aReply) {
                if (DataRefused(aReply))
                    return FetchNext();
                TtasksDavMultistatus status;
                if (!ReadAnswer(aReply, QStringLiteral("Fetching tasks"), status))
                    return;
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
    FRemote->Fetch(batch, [this, batch](const TtasksDavReply &aReply) {
        if (aReply.Status == 207 && !aReply.Error.isEmpty())
            return OnMultigetRefused(batch, aReply.Error);
        TtasksDavMultistatus status;
        if (!ReadAnswer(aReply, QStringLiteral("Fetching tasks"), status))
            return;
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
