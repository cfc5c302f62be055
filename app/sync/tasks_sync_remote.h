#pragma once

#include "tasks_dav_answer.h"
#include "tasks_sync_settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The server side of a sync: one task list behind a small interface, so that the sync does
// not care how the server is reached. Its members are named by hrefs, each version of one
// by its ETag. Every request is asynchronous: it returns at once, and its callback runs
// once, later, from the event loop (never inside the call), unless Abort comes first.
class ItasksSyncRemote {
public:
    using TCallback = std::function<void(const TtasksDavReply &)>;
    using TTaskListsCallback =
        std::function<void(const QList<TtasksDavTaskList> &aLists, const QString &aError)>;

    virtual ~ItasksSyncRemote() = default;

    // Where the task list is, and as whom it is read and written.
    virtual void Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) = 0;
    // The task list's address as the user wrote it, and the account.
    virtual QString Address() const = 0;
    virtual QString User() const = 0;
    // Empty when the address may be used; otherwise why not.
    virtual QString CheckAddress() const = 0;
    // Ends every request under way; their callbacks never run.
    virtual void Abort() = 0;
    // Requests made since the last ResetRequestCount.
    virtual int RequestCount() const = 0;
    virtual void ResetRequestCount() = 0;
    // The members the sync holds already: an answer may list that many more than a limit
    // on its size would let it.
    virtual void SetKnownMembers(qint64 aCount) = 0;

    // The normal path of the task list itself, ending in "/".
    virtual QString CollectionPath() const = 0;
    // The normal path of a listed href inside the task list (or of the list itself); empty
    // when it lies elsewhere, which the sync neither reads nor writes.
    virtual QString MemberPath(const QString &aHref) const = 0;
    // A member's href for a new resource name, in its normal form.
    virtual QString HrefFor(const QString &aName) const = 0;

    // The task list's own properties: a multistatus with its type, sync token and CTag.
    virtual void ReadCollection(TCallback aCallback) = 0;
    // Every member with its ETag, and its iCalendar text too when aWithData.
    virtual void ListMembers(TCallback aCallback, bool aWithData) = 0;
    // The members changed (with their ETags) and removed (status 404) since aToken, and
    // the new token.
    virtual void ListChanges(const QString &aToken, TCallback aCallback) = 0;
    // The iCalendar text and ETag of each member named, in a multistatus.
    virtual void Fetch(const QStringList &aHrefs, TCallback aCallback) = 0;
    // One member: its text in Body, its ETag.
    virtual void FetchOne(const QString &aHref, TCallback aCallback) = 0;
    // aETag empty: create only (If-None-Match: *); otherwise replace only that version
    // (If-Match). The answer carries the new ETag.
    virtual void Put(const QString &aHref, const QByteArray &aObject, const QByteArray &aETag,
                     TCallback aCallback) = 0;
    // Deletes only that version (If-Match).
    virtual void Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback) = 0;
    // The task lists of the account, for an error that names what to use instead.
    virtual void FindTaskLists(TTaskListsCallback aCallback) = 0;
    // Why the server refused a write, in words. aHeld, when given, is set to the resource
    // the refusal names.
    virtual QString RefusalReason(const TtasksDavReply &aReply, QString *aHeld) const = 0;
};
