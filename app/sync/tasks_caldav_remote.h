#pragma once

#include "tasks_sync_remote.h"

class QObject;
class TtasksCalDav;

// The sync's remote side on a CalDAV server: each request one of the client's own.
class TtasksCalDavRemote : public ItasksSyncRemote {
public:
    // The client is made a child of aParent, so that it goes with its owner's object.
    explicit TtasksCalDavRemote(QObject *aParent);

    TtasksCalDav &Client() { return *FClient; }

    void Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) override;
    QString Address() const override;
    QString User() const override;
    QString CheckAddress() const override;
    void Abort() override;
    int RequestCount() const override;
    void ResetRequestCount() override;
    void SetKnownMembers(qint64 aCount) override;

    QString CollectionPath() const override;
    QString MemberPath(const QString &aHref) const override;
    QString HrefFor(const QString &aName) const override;

    void ReadCollection(TCallback aCallback) override;
    void ListMembers(TCallback aCallback, bool aWithData) override;
    void ListChanges(const QString &aToken, TCallback aCallback) override;
    void Fetch(const QStringList &aHrefs, TCallback aCallback) override;
    void FetchOne(const QString &aHref, TCallback aCallback) override;
    void Put(const QString &aHref, const QByteArray &aObject, const QByteArray &aETag,
             TCallback aCallback) override;
    void Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback) override;
    void FindTaskLists(TTaskListsCallback aCallback) override;
    QString RefusalReason(const TtasksDavReply &aReply, QString *aHeld) const override;

private:
    TtasksCalDav *FClient;
};
