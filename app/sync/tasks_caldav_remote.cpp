/*
 * Passes the sync's requests on to one CalDAV client, made in the constructor, and keeps no other
 * state. Configure gives that client the address, the credentials and the choice about encryption,
 * which the later calls then work with. Requests hand their callback over to the client by moving
 * it, and paths, counts and refusal texts are asked of the client too.
 */
#include "tasks_caldav_remote.h"

#include "tasks_caldav.h"

// Nothing here deletes the client: it belongs to aParent, so this object must not be used after
// aParent is gone.
TtasksCalDavRemote::TtasksCalDavRemote(QObject *aParent)
    : FClient(new TtasksCalDav(aParent)) {}

// Replaces all three settings together, so none is left over from an earlier account.
void TtasksCalDavRemote::Configure(const TtasksSyncSettings &aSettings,
                                   const QString &aPassword) {
    FClient->SetCollection(aSettings.Url);
    FClient->SetCredentials(aSettings.User, aPassword);
    FClient->SetAllowUnencrypted(aSettings.AllowUnencrypted);
}

QString TtasksCalDavRemote::Address() const {
    return FClient->Collection().toString();
}

QString TtasksCalDavRemote::User() const {
    return FClient->User();
}

// Checks the address as the client holds it, so Configure has to come first.
QString TtasksCalDavRemote::CheckAddress() const {
    return FClient->CheckUrl(FClient->Collection());
}

void TtasksCalDavRemote::Abort() {
    FClient->AbortAll();
}

int TtasksCalDavRemote::RequestCount() const {
    return FClient->RequestCount();
}

void TtasksCalDavRemote::ResetRequestCount() {
    FClient->ResetRequestCount();
}

void TtasksCalDavRemote::SetKnownMembers(qint64 aCount) {
    FClient->SetKnownResources(aCount);
}

QString TtasksCalDavRemote::CollectionPath() const {
    return FClient->CollectionPath();
}

QString TtasksCalDavRemote::MemberPath(const QString &aHref) const {
    return FClient->MemberPath(aHref);
}

QString TtasksCalDavRemote::HrefFor(const QString &aName) const {
    return FClient->HrefFor(aName);
}

void TtasksCalDavRemote::ReadCollection(TCallback aCallback) {
    FClient->PropfindCollection(std::move(aCallback));
}

void TtasksCalDavRemote::ListMembers(TCallback aCallback, bool aWithData) {
    FClient->ListETags(std::move(aCallback), aWithData);
}

void TtasksCalDavRemote::ListChanges(const QString &aToken, TCallback aCallback) {
    FClient->SyncCollection(aToken, std::move(aCallback));
}

void TtasksCalDavRemote::Fetch(const QStringList &aHrefs, TCallback aCallback) {
    FClient->Multiget(aHrefs, std::move(aCallback));
}

void TtasksCalDavRemote::FetchOne(const QString &aHref, TCallback aCallback) {
    FClient->Get(aHref, std::move(aCallback));
}

void TtasksCalDavRemote::Put(const QString &aHref, const QByteArray &aObject,
                             const QByteArray &aETag, TCallback aCallback) {
    FClient->Put(aHref, aObject, aETag, std::move(aCallback));
}

void TtasksCalDavRemote::Delete(const QString &aHref, const QByteArray &aETag,
                                TCallback aCallback) {
    FClient->Delete(aHref, aETag, std::move(aCallback));
}

// The search starts from the configured address, which the client takes as an argument here.
void TtasksCalDavRemote::FindTaskLists(TTaskListsCallback aCallback) {
    FClient->FindTaskLists(FClient->Collection(), std::move(aCallback));
}

QString TtasksCalDavRemote::RefusalReason(const TtasksDavReply &aReply, QString *aHeld) const {
    return FClient->RefusalReason(aReply, aHeld);
}
