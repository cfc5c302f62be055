// The sync's run: its start, the collection it works on, and its end.
#include "tasks_sync.h"

#include "nuv_clock.h"
#include "tasks_caldav.h"
#include "tasks_caldav_remote.h"
#include "tasks_log.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace {

QString OneLine(const QString &aText) {
    return aText.simplified();
}

// How many of the set-aside tasks the state text names.
constexpr int NamedRefusals = 3;

} // namespace

TtasksSync::TtasksSync(ItasksSyncLocal *aLocal, TtasksDB &aDatabase, QObject *aParent)
    : TtasksSync(aLocal, QString(), aParent) {
    FStateFactory = [&aDatabase](const QString &) {
        return std::make_unique<TtasksSyncState>(aDatabase);
    };
}

TtasksSync::TtasksSync(ItasksSyncLocal *aLocal, const QString &aStatePath, QObject *aParent)
    : TtasksSync(aLocal, nullptr, aStatePath, aParent) {}

TtasksSync::TtasksSync(ItasksSyncLocal *aLocal, ItasksSyncRemote *aRemote,
                       const QString &aStatePath, QObject *aParent)
    : QObject(aParent)
    , FLocal(aLocal)
    , FStatePath(aStatePath)
    , FCalDav(aRemote ? nullptr : std::make_unique<TtasksCalDavRemote>(this))
    , FRemote(aRemote ? aRemote : FCalDav.get())
    , FRunTimer(new QTimer(this)) {
    FLogger = [](const QString &aText) { TasksLog().WriteLine(aText); };
    // However slowly the server answers, a run ends: what it stored so far stays.
    FRunTimer->setSingleShot(true);
    connect(FRunTimer, &QTimer::timeout, this, [this] {
        if (!FRunning)
            return;
        FRemote->Abort();
        FWritesRunning = 0;
        Fail(QStringLiteral("The server did not answer in time: the sync did not end within %1")
                 .arg(TtasksCalDav::DurationText(FRunDeadlineMSecs)));
    });
}

TtasksSync::~TtasksSync() {
    // A remote given from outside may outlive this: none of its answers reach it any more.
    if (!FCalDav)
        FRemote->Abort();
}

TtasksCalDav &TtasksSync::Client() {
    Q_ASSERT(FCalDav);
    return FCalDav->Client();
}

void TtasksSync::Configure(const TtasksSyncSettings &aSettings, const QString &aPassword) {
    FRemote->Configure(aSettings, aPassword);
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
    FRemote->ResetRequestCount();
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
    FRefused.clear();
    FPending.clear();
    FOutside.clear();
    FDeleteRefused.clear();
    try {
        const QString refused = FRemote->CheckAddress();
        if (!refused.isEmpty())
            throw ESyncError(refused);
        if (!FState)
            FState = FStateFactory ? FStateFactory(FStatePath)
                                   : std::make_unique<TtasksSyncState>(FStatePath);
        const QString url = FRemote->Address();
        if (FState->Meta(QStringLiteral("url")) != url) {
            FState->ForgetServer();
            FState->SetMeta(QStringLiteral("url"), url);
        }
        // Another account may write what this one could not.
        if (FState->Meta(QStringLiteral("user")) != FRemote->User()) {
            FState->ForgetRefusals();
            FState->SetMeta(QStringLiteral("user"), FRemote->User());
        }
        FRecords = LoadRecords();
        // Skipped items by their normal href, as a file of an older version may not have
        // them (the listing compares in that form).
        for (auto [href, etag] : FState->Skipped().asKeyValueRange()) {
            const QString normal = TtasksCalDav::NormalPath(href);
            if (normal != href)
                FState->RenameSkipped(href, normal);
            FSkipped.insert(normal, etag);
        }
        FRefused = FState->Refused();
        // A listing as long as the tasks known here is what this sync holds anyway.
        FRemote->SetKnownMembers(FRecords.size());
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        QMetaObject::invokeMethod(
            this, [this, error] { Fail(error); }, Qt::QueuedConnection);
        return;
    }
    FRemote->ReadCollection([this](const TtasksDavReply &aReply) { OnCollection(aReply); });
}

void TtasksSync::Fail(const QString &aError) {
    FRunning = false;
    FRunTimer->stop();
    FLastRequests = FRemote->RequestCount();
    FStateText = OneLine(aError);
    Log(QStringLiteral("Sync failed: %1").arg(aError));
    emit Failed(FStateText);
}

QString TtasksSync::HttpError(const TtasksDavReply &aReply, const QString &aWhat) {
    if (aReply.TooManyResources)
        return QStringLiteral("%1, more than Kelo syncs in one task list: delete finished tasks "
                              "on the server, or move some of them to another task list")
            .arg(aReply.Error);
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

void TtasksSync::OnCollection(const TtasksDavReply &aReply) {
    // An answer that is no multistatus (a server's root or its well-known address: 200,
    // 405, 500) is not the end: the task lists are sought as for an account's home. Only a
    // refused login and a server that cannot answer at all end the run at once.
    const int code = aReply.Status;
    if (aReply.Error.isEmpty() && code != 207 && code >= 200 && code != 401 && code != 407 &&
        code <= 501)
        return RefuseCollection(&aReply);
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
        FRemote->ListChanges(storedToken,
                             [this](const TtasksDavReply &aReply) { OnSyncReport(aReply); });
        return;
    }
    if (FServerToken.isEmpty() && !FServerCTag.isEmpty() &&
        QString::fromUtf8(FServerCTag) == storedCTag)
        return Reconcile();
    FullListing();
}

bool TtasksSync::IsTaskList(const TtasksDavMultistatus &aStatus) const {
    const QString collection = FRemote->CollectionPath();
    for (const TtasksDavResource &resource : aStatus.Resources)
        if (FRemote->MemberPath(resource.Href) == collection || aStatus.Resources.size() == 1)
            return resource.HoldsTasks();
    return false;
}

void TtasksSync::RefuseCollection(const TtasksDavReply *aReply) {
    // Before anything is written: tasks put beside the calendars of an account's home would
    // each become a calendar of their own. The error names the task lists to use instead.
    const quint64 generation = FGeneration;
    const int status = aReply ? aReply->Status : 207;
    FRemote->FindTaskLists(
        [this, generation, status](const QList<TtasksDavTaskList> &aLists, const QString &) {
            if (!FRunning || generation != FGeneration)
                return;
            const QString url = FRemote->Address();
            QString what = QStringLiteral("%1 is not a task list").arg(url);
            if (status == 404)
                what = QStringLiteral("%1 does not exist (HTTP 404)").arg(url);
            else if (status != 207)
                what += QStringLiteral(" (the server answered HTTP %1)").arg(status);
            Fail(aLists.isEmpty()
                     ? QStringLiteral("%1; no task lists were found on the server").arg(what)
                     : QStringLiteral("%1; task lists found: %2")
                           .arg(what, TtasksCalDav::TaskListsText(aLists)));
        });
}

QHash<QString, TtasksSyncRecord> TtasksSync::LoadRecords() {
    QHash<QString, TtasksSyncRecord> records = FState->LoadAll();
    for (TtasksSyncRecord &record : records) {
        if (record.Href.isEmpty())
            continue;
        record.Href = FRemote->MemberPath(record.Href);
        if (record.Href.isEmpty())
            record.ETag.clear();
    }
    return records;
}

QString TtasksSync::Member(const QString &aHref) {
    const QString path = FRemote->MemberPath(aHref);
    if (path.isEmpty() && !FOutside.contains(aHref)) {
        if (FOutside.size() < 5)
            Log(QStringLiteral("Sync: the server listed %1, outside the task list; it is ignored")
                    .arg(aHref.left(300)));
        FOutside.insert(aHref);
    }
    return path;
}

QString TtasksSync::ResourceName(const QString &aUid, const QString &aTaskId) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_~@+-][A-Za-z0-9._~@+-]*$"));
    return aUid.size() <= 200 && plain.match(aUid).hasMatch() ? aUid : aTaskId;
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
    FLastRequests = FRemote->RequestCount();
    FLastComplete = FKept == 0;
    QStringList parts;
    // The tasks set aside, by their summaries.
    QList<TtasksSyncRefusal> refused;
    for (const TtasksSyncRefusal &refusal : std::as_const(FRefused))
        refused.append(refusal);
    std::sort(refused.begin(), refused.end(),
              [](const TtasksSyncRefusal &a, const TtasksSyncRefusal &b) {
                  return std::tie(a.Summary, a.TaskId) < std::tie(b.Summary, b.TaskId);
              });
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
    if (!refused.isEmpty()) {
        QStringList named;
        for (const TtasksSyncRefusal &refusal : refused.mid(0, NamedRefusals))
            named << QStringLiteral("\"%1\": %2").arg(refusal.Summary.left(80), refusal.Reason);
        if (refused.size() > NamedRefusals)
            named << QStringLiteral("%1 more in the log").arg(refused.size() - NamedRefusals);
        parts << (refused.size() == 1
                      ? QStringLiteral("1 task could not be sent: ")
                      : QStringLiteral("%1 tasks could not be sent: ").arg(refused.size())) +
                     named.join(QStringLiteral("; "));
    }
    if (!FDeleteRefused.isEmpty()) {
        QStringList named = FDeleteRefused.mid(0, NamedRefusals);
        if (FDeleteRefused.size() > NamedRefusals)
            named << QStringLiteral("%1 more in the log").arg(FDeleteRefused.size() - NamedRefusals);
        parts << (FDeleteRefused.size() == 1
                      ? QStringLiteral("1 task could not be deleted on the server: ")
                      : QStringLiteral("%1 tasks could not be deleted on the server: ")
                            .arg(FDeleteRefused.size())) +
                     named.join(QStringLiteral("; "));
    }
    if (FOutside.size() == 1)
        parts << QStringLiteral("1 item listed outside the task list was ignored");
    else if (FOutside.size() > 1)
        parts << QStringLiteral("%1 items listed outside the task list were ignored")
                     .arg(FOutside.size());
    FStateText = OneLine(parts.join(QStringLiteral(", ")));
    if (parts.size() > 1 || FKept > 0)
        Log(FStateText);
    emit Finished(FStateText);
}
