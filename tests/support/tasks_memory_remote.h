/*
 * Plays the server's side of a sync out of a map in memory. Each write, and each deletion of a
 * member that exists, raises one version counter; the sync token and the CTag are both made from
 * it, so ListChanges finds what changed since a token by comparing numbers. Requests work out
 * their answer from the state at the moment of the call and queue the callback on the event loop.
 * The answer carries the epoch of that moment, and Abort raises the epoch, which drops the answers
 * still waiting.
 */
#pragma once

#include "tasks_caldav.h"
#include "tasks_sync_remote.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>

// A server for the sync tests, in memory: one task list's members by href, each with its
// ETag and iCalendar text, and the versions of the list for its sync token. Writes check
// the ETag as a CalDAV server does (If-Match, If-None-Match: *); a test may have writes
// refused. Every answer comes from the event loop, as a server's would.
class TMemoryRemote : public ItasksSyncRemote {
public:
    struct TItem {
        QByteArray ETag;
        QByteArray Object;
        int Version = 0; // of the list, when it last changed
    };
    // A refused write: the status and the reason the server gives; Status 0 lets it through.
    struct TRefusal {
        int Status = 0;
        QString Reason;
    };

    // Stores a member as another client would (a new version of it when it is there), and
    // returns its ETag.
    QByteArray Write(const QString &aHref, const QByteArray &aObject) {
        // The lookup makes an empty member when the href is new, so creating and replacing share
        // one path. The ETag comes from a counter and not from the text: storing the same text
        // twice still gives two ETags. The first write on a fresh remote gets version 1 and the
        // ETag "1", with the quotes as part of the value.
        TItem &item = Items[aHref];
        item.Object = aObject;
        item.Version = ++FVersion;
        item.ETag = '"' + QByteArray::number(++FETags) + '"';
        return item.ETag;
    }
    // Erasing an href that is not there leaves the version, and with it the token and CTag, as
    // they were. A real deletion is remembered under its new version, so that ListChanges can
    // report it later.
    void Erase(const QString &aHref) {
        if (Items.remove(aHref))
            FGone.insert(aHref, ++FVersion);
    }

    // Changes the address and user only; the stored members and the version stay, so the same list
    // then answers at the new address.
    void Configure(const TtasksSyncSettings &aSettings, const QString &) override {
        FUrl = aSettings.Url;
        FUser = aSettings.User;
    }
    QString Address() const override { return FUrl.toString(); }
    QString User() const override { return FUser; }
    QString CheckAddress() const override {
        return FUrl.isValid() && !FUrl.host().isEmpty() ? QString()
                                                        : QStringLiteral("Invalid server address");
    }
    // The queued calls still run, but find another epoch and skip their callback. What a request
    // did to the server remains: a PUT aborted after its call has already stored its member.
    void Abort() override { ++FEpoch; }
    int RequestCount() const override { return FRequests; }
    void ResetRequestCount() override { FRequests = 0; }
    void SetKnownMembers(qint64) override {}

    QString CollectionPath() const override { return TtasksCalDav::NormalPath(FUrl.path()); }
    // With a collection path of /alice/tasks/, the href /alice/tasks gives the collection path
    // with its final slash, /alice/tasks/1.ics gives itself, and /alice/other/1.ics gives an empty
    // string because it lies outside the list.
    QString MemberPath(const QString &aHref) const override {
        const QString path = TtasksCalDav::NormalPath(aHref);
        if (path + QLatin1Char('/') == CollectionPath())
            return CollectionPath();
        return path.startsWith(CollectionPath()) ? path : QString();
    }
    // Goes through NormalPath like the other paths, since Items is keyed by the normal form and a
    // lookup compares the text exactly.
    QString HrefFor(const QString &aName) const override {
        return TtasksCalDav::NormalPath(CollectionPath() +
                                        QString::fromLatin1(QUrl::toPercentEncoding(aName)));
    }

    void ReadCollection(TCallback aCallback) override {
        TtasksDavResource list;
        list.Href = CollectionPath();
        list.Status = 200;
        list.IsCollection = true;
        list.IsCalendar = true;
        list.HasComponentSet = true;
        list.Components = {QStringLiteral("VTODO")};
        list.CTag = "ctag-" + QByteArray::number(FVersion);
        if (Tokens)
            list.SyncToken = Token();
        Answer(std::move(aCallback), Multistatus({list}));
    }
    void ListMembers(TCallback aCallback, bool aWithData) override {
        QList<TtasksDavResource> resources;
        for (auto [href, item] : Items.asKeyValueRange())
            resources << Resource(href, item, aWithData);
        Answer(std::move(aCallback), Multistatus(resources));
    }
    // With the list at version 7, token-5 yields the members last changed at version 6 or 7, with
    // their ETag but no data, and the hrefs deleted at those versions as 404. The present token,
    // token-7, yields no resources.
    void ListChanges(const QString &aToken, TCallback aCallback) override {
        const QString prefix = QStringLiteral("token-");
        bool known = aToken.startsWith(prefix);
        // The conversion clears known when the rest of the token is not a number. Such a token, or
        // one with a higher version than the list has reached, is refused with 403 rather than
        // answered with an incomplete list.
        const int since = known ? aToken.mid(prefix.size()).toInt(&known) : 0;
        if (!known || since > FVersion) {
            TtasksDavReply refused;
            refused.Status = 403;
            return Answer(std::move(aCallback), refused);
        }
        QList<TtasksDavResource> resources;
        for (auto [href, item] : Items.asKeyValueRange())
            if (item.Version > since)
                resources << Resource(href, item, false);
        // An href that was deleted and then written again is still in FGone. The check against
        // Items keeps it from being reported both as changed and as gone.
        for (auto [href, version] : FGone.asKeyValueRange())
            if (version > since && !Items.contains(href)) {
                TtasksDavResource gone;
                gone.Href = href;
                gone.Status = 404;
                resources << gone;
            }
        TtasksDavReply reply = Multistatus(resources);
        auto status = std::make_shared<TtasksDavMultistatus>(*reply.Multistatus);
        // The token names the version this answer was made from, so the next call with it
        // continues exactly where this one ended.
        status->SyncToken = Token();
        reply.Multistatus = status;
        Answer(std::move(aCallback), reply);
    }
    // Gives one resource per requested href, in the order asked. A missing member is a 404 inside
    // the 207 answer, whereas FetchOne makes 404 the status of the reply itself.
    void Fetch(const QStringList &aHrefs, TCallback aCallback) override {
        QList<TtasksDavResource> resources;
        for (const QString &href : aHrefs) {
            const auto item = Items.constFind(href);
            if (item != Items.cend()) {
                resources << Resource(href, *item, true);
            } else {
                TtasksDavResource missing;
                missing.Href = href;
                missing.Status = 404;
                resources << missing;
            }
        }
        Answer(std::move(aCallback), Multistatus(resources));
    }
    void FetchOne(const QString &aHref, TCallback aCallback) override {
        TtasksDavReply reply;
        reply.Status = 404;
        const auto item = Items.constFind(aHref);
        if (item != Items.cend()) {
            reply.Status = 200;
            reply.ETag = item->ETag;
            reply.Body = item->Object;
        }
        Answer(std::move(aCallback), reply);
    }
    // An empty aETag means create: it answers 412 when the member exists. A given aETag means
    // replace: it answers 412 when the member is gone or has another ETag. For a member at "3", a
    // PUT with "2" gets 412, and one with "3" gets 204 and a new ETag.
    void Put(const QString &aHref, const QByteArray &aObject, const QByteArray &aETag,
             TCallback aCallback) override {
        TtasksDavReply reply;
        // Runs before the member is looked up, because the hook may write or erase members; an
        // iterator taken earlier could then be stale, and the ETag check would miss the change.
        const TRefusal refusal = RefusePut ? RefusePut(aHref, aObject) : TRefusal();
        const auto item = Items.constFind(aHref);
        if (refusal.Status != 0) {
            reply.Status = refusal.Status;
            reply.Body = refusal.Reason.toUtf8();
        } else if (aETag.isEmpty() ? item != Items.cend()
                                   : item == Items.cend() || item->ETag != aETag) {
            reply.Status = 412;
        } else {
            reply.Status = aETag.isEmpty() ? 201 : 204;
            reply.ETag = Write(aHref, aObject);
        }
        Answer(std::move(aCallback), reply);
    }
    // Unlike in Put, an empty aETag sets no condition here and deletes whatever version is stored.
    // A missing member gives 404 even when an ETag was passed.
    void Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback) override {
        TtasksDavReply reply;
        const auto item = Items.constFind(aHref);
        if (item == Items.cend()) {
            reply.Status = 404;
        } else if (!aETag.isEmpty() && item->ETag != aETag) {
            reply.Status = 412;
        } else {
            reply.Status = 204;
            Erase(aHref);
        }
        Answer(std::move(aCallback), reply);
    }
    // Finds no lists: the callback gets empty values. It queues its own call because its callback
    // takes other arguments than Answer passes, but keeps the same counting and epoch check.
    void FindTaskLists(TTaskListsCallback aCallback) override {
        ++FRequests;
        QMetaObject::invokeMethod(
            &FContext,
            [this, epoch = FEpoch, callback = std::move(aCallback)] {
                if (epoch == FEpoch)
                    callback({}, {});
            },
            Qt::QueuedConnection);
    }
    // A refusal with status 403 and the reason "quota" reads "the server answered HTTP 403:
    // quota"; without a body the part from the colon on is left out.
    QString RefusalReason(const TtasksDavReply &aReply, QString *) const override {
        const QString status = QStringLiteral("the server answered HTTP %1").arg(aReply.Status);
        return aReply.Body.isEmpty() ? status
                                     : status + QStringLiteral(": ") + QString::fromUtf8(aReply.Body);
    }

    QMap<QString, TItem> Items; // by href, in its normal form
    // Called on each PUT before its ETag is checked: may refuse it, or change the server as
    // another client would meanwhile.
    std::function<TRefusal(const QString &aHref, const QByteArray &aObject)> RefusePut;
    // Whether the list has a sync token (else the sync has only its CTag to go by).
    bool Tokens = true;

private:
    QString Token() const { return QStringLiteral("token-%1").arg(FVersion); }
    static TtasksDavResource Resource(const QString &aHref, const TItem &aItem, bool aWithData) {
        TtasksDavResource resource;
        resource.Href = aHref;
        resource.Status = 200;
        resource.ETag = aItem.ETag;
        if (aWithData)
            resource.CalendarData = aItem.Object;
        return resource;
    }
    static TtasksDavReply Multistatus(const QList<TtasksDavResource> &aResources) {
        TtasksDavReply reply;
        reply.Status = 207;
        auto status = std::make_shared<TtasksDavMultistatus>();
        status->Resources = aResources;
        reply.Multistatus = status;
        return reply;
    }
    // The request is counted at the call, even if Abort later drops its answer. The reply is
    // captured by value, and FContext as the receiver keeps the lambda from running after the
    // remote, and so this, is gone.
    void Answer(TCallback aCallback, const TtasksDavReply &aReply) {
        ++FRequests;
        QMetaObject::invokeMethod(
            &FContext,
            [this, epoch = FEpoch, callback = std::move(aCallback), aReply] {
                if (epoch == FEpoch)
                    callback(aReply);
            },
            Qt::QueuedConnection);
    }

    QUrl FUrl = QUrl(QStringLiteral("https://memory.invalid/alice/tasks/"));
    QString FUser = QStringLiteral("alice");
    QHash<QString, int> FGone; // hrefs deleted, by the version of the list that lost them
    int FVersion = 0;
    int FETags = 0;
    int FRequests = 0;
    quint64 FEpoch = 0;
    QObject FContext; // answers queued on it go with the remote
};
