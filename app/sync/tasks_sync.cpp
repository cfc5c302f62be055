// The sync's run: its start, the collection it works on, and its end.
#include "tasks_sync.h"

#include "nuv_clock.h"
#include "tasks_caldav.h"
#include "tasks_log.h"

#include <QTimer>

namespace {

// Joins line breaks and runs of spaces into single spaces, then limits the length: 200 characters
// stay as they are, 201 become 199 and an ellipsis, 200 again.
QString ShortState(const QString &aText) {
    // One line for a tooltip.
    QString line = aText.simplified();
    if (line.size() > 200)
        line = line.left(199) + QChar(0x2026);
    return line;
}

} // namespace

// The client and the timer are children of this object, which deletes them; aLocal is not owned
// and must outlive it. The state is not opened until the first Start, so a state factory has to be
// set before that.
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
        // The requests are dropped before Fail reports the end, since a slot on Failed may start
        // the next run at once.
        FClient->AbortAll();
        FWritesRunning = 0;
        Fail(QStringLiteral("The server did not answer in time: the sync did not end within %1")
                 .arg(TtasksCalDav::DurationText(FRunDeadlineMSecs)));
    });
}

TtasksSync::~TtasksSync() = default;

// Must come before Start, which checks the collection's URL and compares it with the one in the
// stored state.
void TtasksSync::Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) {
    FClient->SetCollection(aSettings.Url);
    FClient->SetCredentials(aSettings.User, aPassword);
    FClient->SetAllowUnencrypted(aSettings.AllowUnencrypted);
}

void TtasksSync::Log(const QString &aText) {
    if (FLogger)
        FLogger(aText);
}

// Clears what the previous run gathered, opens the state if needed and asks for the collection's
// properties; OnCollection goes on from there. A call during a run returns before touching
// anything, so that run keeps its data and its own aAcceptServerDeletes.
void TtasksSync::Start(bool aAcceptServerDeletes) {
    if (FRunning)
        return;
    FRunning = true;
    FAcceptServerDeletes = aAcceptServerDeletes;
    // Lets a late callback tell that its run has ended and another has begun; see
    // RefuseCollection.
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
        // The state stays open between runs; the factory is asked again only if opening it threw.
        if (!FState)
            FState = FStateFactory ? FStateFactory(FStatePath)
                                   : std::make_unique<TtasksSyncState>(FStatePath);
        const QString url = FClient->Collection().toString();
        // Another URL means another collection: what was known of the old server is dropped before
        // LoadAll, so that old records are not compared with the new one.
        if (FState->Meta(QStringLiteral("url")) != url) {
            FState->ForgetServer();
            FState->SetMeta(QStringLiteral("url"), url);
        }
        FRecords = FState->LoadAll();
        FSkipped = FState->Skipped();
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        // Queued, so that Failed comes after Start has returned, as callers expect. FRunning stays
        // true until then, and the call is dropped if this object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, error] { Fail(error); }, Qt::QueuedConnection);
        return;
    }
    FClient->PropfindCollection([this](const TtasksDavReply &aReply) { OnCollection(aReply); });
}

// Ends the run without saving the token or ctag, so the next run starts from the stored ones. The
// log gets the whole error, the signal the shortened one. FRunning is cleared before the signal,
// so a slot may call Start again.
void TtasksSync::Fail(const QString &aError) {
    FRunning = false;
    FRunTimer->stop();
    FLastRequests = FClient->RequestCount();
    FStateText = ShortState(aError);
    Log(QStringLiteral("Sync failed: %1").arg(aError));
    emit Failed(FStateText);
}

QString TtasksSync::HttpError(const TtasksDavReply &aReply, const QString &aWhat) {
    // The client's own error goes first, as it says more than a status code.
    if (!aReply.Error.isEmpty())
        return aReply.Error;
    if (aReply.Status == 404)
        return QStringLiteral("%1: the collection does not exist (HTTP 404)").arg(aWhat);
    return QStringLiteral("%1: the server answered HTTP %2").arg(aWhat).arg(aReply.Status);
}

// On false the run has already ended through Fail, so the caller must just return.
bool TtasksSync::ReadAnswer(const TtasksDavReply &aReply, const QString &aWhat,
                            TtasksDavMultistatus &aStatus) {
    if (!aReply.Ok() || aReply.Status != 207) {
        Fail(HttpError(aReply, aWhat));
        return false;
    }
    QString error;
    if (!TtasksCalDav::ReadMultistatus(aReply, aStatus, error)) {
        Fail(error);
        return false;
    }
    return true;
}

// Picks the cheapest way to learn what changed. With a stored token "7", a server token "7" goes
// straight to Reconcile and "9" asks for the changes since "7". The ctag decides only if the
// server gives no token. Everything else, such as a first run, takes the full listing.
void TtasksSync::OnCollection(const TtasksDavReply &aReply) {
    TtasksDavMultistatus status;
    if (!ReadAnswer(aReply, QStringLiteral("Sync"), status))
        return;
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
    // An empty stored token beside a server token must not end here even if the ctag matches: Done
    // clears the token to force a listing.
    if (FServerToken.isEmpty() && !FServerCTag.isEmpty() &&
        QString::fromUtf8(FServerCTag) == storedCTag)
        return Reconcile();
    FullListing();
}

bool TtasksSync::IsTaskList(const TtasksDavMultistatus &aStatus) const {
    // Drops trailing slashes, so that "/dav/tasks/" and "/dav/tasks" count as the same collection.
    const auto key = [](QString aPath) {
        while (aPath.endsWith(QLatin1Char('/')))
            aPath.chop(1);
        return aPath;
    };
    const QString collection = key(FClient->Collection().path(QUrl::FullyEncoded));
    // A sole resource is taken as the collection whatever its href says; among several, one must
    // match by path. With no match the answer is false, and the run is refused.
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
            // The deadline may have ended this run during the search, and a new one may have
            // begun; its state must not be failed by this answer.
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

// Saves the point the next run compares with, then composes the state text. The run counts as
// ended only after the state was written; an exception there turns it into a failure.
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
            // With 100 writes and nothing created the token is kept; 101 writes or one created
            // resource store an empty one, which sends OnCollection to the full listing.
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
    // Depends on kept tasks alone: conflicts and unreadable items still count as complete.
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
    // A plain "synced 12:04" is not logged; conflicts, unreadable items and kept tasks are.
    if (parts.size() > 1 || FKept > 0)
        Log(FStateText);
    emit Finished(FStateText);
}
