#include "tasks_cli.h"
#include "tasks_cli_parts.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "nuv_inifile.h"
#include "nuv_ipc.h"
#include "nuv_services.h"
#include "nuv_settings.h"
#include "nuv_utils.h"
#include "tasks_caldav.h"
#include "tasks_db.h"
#include "tasks_due_words.h"
#include "tasks_duedate.h"
#include "tasks_ical.h"
#include "tasks_log.h"
#include "tasks_repeat.h"
#include "tasks_search.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"
#include "tasks_sync_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The channel command of the client, and the first line of every answer to it, by which
// the client knows that the running program understood the request (one that does not
// know the command answers without it).
const QString ChannelCommand = QStringLiteral("kelo_cli");
const QString AnswerMark = QStringLiteral("kelo_cli 1");
const QString ServerName = QStringLiteral("nuv_kelo");

// As the summary column holds it.
constexpr int MaxSummaryLength = 1024;

using namespace TasksCliParts;

void PrintLines(FILE *aStream, const QStringList &aLines) {
    for (const QString &line : aLines) {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), aStream);
        std::fputc('\n', aStream);
    }
    std::fflush(aStream);
}

int Finish(const TasksCli::TResult &aResult) {
    PrintLines(stdout, aResult.Output);
    if (!aResult.Error.isEmpty())
        PrintLines(stderr, {QStringLiteral("kelo: ") + aResult.Error});
    return aResult.Code;
}

} // namespace

namespace TasksCliParts {

TasksCli::TResult Failure(int aCode, const QString &aMessage) {
    TasksCli::TResult result;
    result.Code = aCode;
    result.Error = aMessage;
    return result;
}

bool HasControlCharacters(const QString &aText) {
    for (const QChar c : aText)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool TagIdsOf(TtasksStore &aStore, const QStringList &aTitles, QStringList &aIds, QString &aError) {
    const std::vector<TtasksTagRow> tags = aStore.Tags();
    for (const QString &title : aTitles) {
        auto it = std::find_if(tags.begin(), tags.end(),
                               [&title](const TtasksTagRow &aTag) { return aTag.Title == title; });
        if (it == tags.end()) {
            aError = QStringLiteral("unknown tag \"%1\"").arg(title);
            return false;
        }
        if (!aIds.contains(it->Id))
            aIds << it->Id;
    }
    return true;
}

} // namespace TasksCliParts

namespace {

// Request: "add", summary, due ("", "in:HOURS" or "at:yyyy-MM-dd HH:mm"), repeat ("" or
// "RULE ZONE", see TasksCli::ReadEvery), tag titles...
TasksCli::TResult Add(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() < 4)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QString summary = aRequest.at(1);
    const QString due = aRequest.at(2);
    const TtasksRepeat repeat = TasksCli::RepeatOfRequest(aRequest.at(3));
    QStringList tagIds;
    QString error;
    if (!TagIdsOf(aStore, aRequest.mid(4), tagIds, error))
        return Failure(ExitUsage, error);
    TtasksTaskRow row;
    row.Id = RandomId();
    row.Summary = summary;
    if (!DueOfRequest(due, row.DueDate))
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    aStore.SaveTask(row, true, tagIds, repeat.IsEmpty() ? nullptr : &repeat);
    TasksCli::TResult result;
    result.Output << row.Id;
    return result;
}

// Request: "list", "json" or "text", the tag title or "", the search text (may be left out).
TasksCli::TResult List(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() < 3)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const bool json = aRequest.at(1) == QLatin1String("json");
    const QString tagTitle = aRequest.at(2);
    QStringList tagIds;
    QString error;
    if (!tagTitle.isEmpty() && !TagIdsOf(aStore, {tagTitle}, tagIds, error))
        return Failure(ExitUsage, error);
    QHash<QString, QString> titles;
    for (const TtasksTagRow &tag : aStore.Tags())
        titles.insert(tag.Id, tag.Title);
    // The list holds no notes: a search reads them once, as the window's search box does.
    const TtasksSearch search(aRequest.value(3));
    const QHash<QString, QString> notes =
        search.IsEmpty() ? QHash<QString, QString>() : aStore.TaskListNotes();

    TasksCli::TResult result;
    QJsonArray array;
    for (const TtasksTaskRow &row : aStore.TaskList()) {
        const QStringList ids = row.TagIds.isEmpty() ? QStringList() : row.TagIds.split(',');
        if (!tagIds.isEmpty() && !ids.contains(tagIds.first()))
            continue;
        if (!search.Matches(row.Summary, notes.value(row.Id)))
            continue;
        QStringList tagTitles;
        for (const QString &id : ids)
            tagTitles << titles.value(id);
        if (json) {
            QJsonObject task;
            task.insert(QStringLiteral("id"), row.Id);
            task.insert(QStringLiteral("summary"), row.Summary);
            task.insert(QStringLiteral("due"), row.DueDate == 0
                                                   ? QJsonValue()
                                                   : QJsonValue(DateTimeToDbText(row.DueDate)));
            task.insert(QStringLiteral("finished"), row.Finished);
            task.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tagTitles));
            task.insert(QStringLiteral("repeat"),
                        row.Repeat.isEmpty() ? QJsonValue() : QJsonValue(row.Repeat));
            array.append(task);
        } else {
            const QString due = row.DueDate == 0 ? QStringLiteral("unplanned")
                                                 : DateTimeToRegionalText(row.DueDate);
            result.Output << QStringList({row.Id, due, row.Finished ? QStringLiteral("x") : "",
                                          row.Summary, tagTitles.join(',')})
                                 .join('\t');
        }
    }
    if (json)
        result.Output << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    return result;
}

// Request: "done" or "undone", the id.
TasksCli::TResult SetFinished(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() != 2)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QString id = aRequest.at(1);
    if (!aStore.HasTask(id))
        return Failure(ExitFailure, QStringLiteral("no task with the id \"%1\"").arg(id));
    aStore.SetFinished(id, aRequest.at(0) == QLatin1String("done") ? NuvClock::Now() : 0);
    return {};
}

// Request: "export" or "import", the absolute file name.
TasksCli::TResult Files(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() != 2 || aRequest.at(1).isEmpty())
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    TasksCli::TResult result;
    if (aRequest.at(0) == QLatin1String("export"))
        result.Output << TasksStoreFiles::ExportText(
            TasksStoreFiles::Export(aStore, aRequest.at(1)), aRequest.at(1));
    else
        result.Output << TasksStoreFiles::ImportText(
            TasksStoreFiles::Import(aStore, aRequest.at(1)));
    return result;
}

const QString NotSetUp = QStringLiteral("sync is not set up (Settings, Sync: the collection URL)");
// The word of "sync" on the channel that accepts the server's deletions.
const QString AcceptServerDeletes = QStringLiteral("accept-server-deletes");

// The answer to "sync-status" and "sync-wait" of a run: "pending", or "ok" / "failed" and
// the state text.
QStringList SyncStatus(TtasksSyncRunner &aSync, int aRun) {
    bool ok = false;
    QString text;
    if (!aSync.Outcome(aRun, ok, text))
        return {QStringLiteral("pending")};
    return {ok ? QStringLiteral("ok") : QStringLiteral("failed"), text};
}

// "sync-wait" of a run is answered when the run ends; "sync-status" (of older clients) at
// once. A wait is held at most this long and then answered "pending", so that no
// connection stays open longer; the client then asks again.
const QString SyncWait = QStringLiteral("sync-wait");
constexpr int SyncWaitHoldMs = 60000;
// How much longer than the hold the client waits for an answer.
constexpr int SyncWaitMarginMs = 15000;

// One client's wait for the end of a run, on the running program's side: it answers with
// the run's outcome as soon as the run ends, "pending" after the hold, and "pending" too
// when the runner goes (the program ends; the client then finds nobody to ask).
class TSyncWait : public QObject {
public:
    TSyncWait(TtasksSyncRunner &aSync, int aRun, TnuvServices::TnuvReply aReply)
        : QObject(&aSync)
        , FSync(aSync)
        , FRun(aRun)
        , FReply(std::move(aReply)) {
        connect(&aSync, &TtasksSyncRunner::StateChanged, this, [this] { Check(); });
        FHold.setSingleShot(true);
        connect(&FHold, &QTimer::timeout, this, [this] { Answer({QStringLiteral("pending")}); });
        FHold.start(SyncWaitHoldMs);
    }
    ~TSyncWait() override {
        if (FReply)
            FReply(true, {AnswerMark, QStringLiteral("pending")});
    }

    // Answers when the run has ended.
    void Check() {
        const QStringList status = SyncStatus(FSync, FRun);
        if (status.value(0) != QLatin1String("pending"))
            Answer(status);
    }

private:
    void Answer(const QStringList &aStatus) {
        if (!FReply)
            return;
        FReply(true, QStringList{AnswerMark} + aStatus);
        FReply = nullptr;
        FHold.stop();
        deleteLater();
    }

    TtasksSyncRunner &FSync;
    const int FRun;
    TnuvServices::TnuvReply FReply;
    QTimer FHold;
};

TasksCli::TResult SyncResult(const QStringList &aStatus) {
    TasksCli::TResult result;
    if (aStatus.value(0) == QLatin1String("ok"))
        result.Output << aStatus.value(1);
    else
        result = Failure(ExitFailure, aStatus.value(1));
    return result;
}

// How long the client waits for the running program's answer (-1 below): the program
// starts a request within the channel's usual time or not at all, and then has as long
// again to finish it, so that the client hears of every change it made.
int AnswerWaitMs() {
    return 2 * NuvIPC::timing().exchangeTimeoutMs;
}

// How long the client waits for an import or an export by the running program.
constexpr int FilesWaitMs = 10 * 60 * 1000;

// Asks the running program, waiting at most aTimeoutMs for the answer (-1: AnswerWaitMs).
// False when none answers on the channel. aError, when given, gets the channel's error of
// the exchange (TnuvIPCClient::Error).
bool AskRunning(const QStringList &aRequest, TasksCli::TResult &aResult, int aTimeoutMs = -1,
                int *aError = nullptr) {
    TnuvIPCClient client;
    client.ServerName = ServerName;
    if (!client.ConnectClient(NuvIPC::timing().connectTimeoutMs) || !client.IsConnected())
        return false;
    TnuvIPCMessage request;
    request.ID = RandomId();
    request.WriteString(NuvCommandFields::Command, ChannelCommand);
    QByteArray params;
    for (const QString &line : aRequest)
        params += line.toUtf8() + "\r\n";
    request.WriteStream(NuvCommandFields::Params, params);
    const TnuvIPCMessage answer =
        client.ExecuteConnectedRequest(request, aTimeoutMs < 0 ? AnswerWaitMs() : aTimeoutMs);
    client.DisconnectClient();
    if (aError)
        *aError = client.LastError();
    switch (client.LastError()) {
    case TnuvIPCClient::errLate:
    case TnuvIPCClient::errBusy:
        aResult = Failure(ExitFailure, QStringLiteral("the running Kelo was busy and did not do "
                                                      "this (nothing was changed); try again"));
        return true;
    case TnuvIPCClient::errTooLarge:
        aResult = Failure(ExitFailure, QStringLiteral("the request or its answer is larger "
                                                      "than the running Kelo's channel carries"));
        return true;
    default:
        break;
    }
    if (!client.AnswerValid) {
        aResult = Failure(ExitFailure, QStringLiteral("the running Kelo did not answer"));
        return true;
    }
    QStringList lines =
        Utf8ToText(answer.ReadStream(NuvCommandFields::Data)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || lines.first() != AnswerMark) {
        const QString reason = lines.isEmpty() ? QString() : QStringLiteral(": ") + lines.first();
        aResult =
            Failure(ExitFailure, QStringLiteral("the running Kelo cannot do this%1").arg(reason));
        return true;
    }
    lines.removeFirst();
    aResult = TasksCli::TResult();
    if (answer.ReadString(NuvCommandFields::Result) != QLatin1String("ok")) {
        // The code, then the message.
        aResult.Code = lines.value(0).toInt();
        aResult.Error = lines.value(1);
        if (aResult.Code == ExitOk)
            aResult.Code = ExitFailure;
    } else {
        aResult.Output = lines;
    }
    return true;
}

// Checks the arguments and builds the request; a usage error fills aError.
QStringList BuildRequest(const QCommandLineParser &aParser, const QCommandLineOption &aIn,
                         const QCommandLineOption &aDue, const QCommandLineOption &aTag,
                         const QCommandLineOption &aJson, const QCommandLineOption &aAccept,
                         const QCommandLineOption &aEvery, const QCommandLineOption &aUndoLast,
                         QString &aError) {
    const QStringList args = aParser.positionalArguments();
    const QString verb = args.value(0);
    auto onlyFor = [&](const QCommandLineOption &aOption, const QStringList &aVerbs) {
        if (aParser.isSet(aOption) && !aVerbs.contains(verb))
            aError =
                QStringLiteral("--%1 does not go with \"%2\"").arg(aOption.names().first(), verb);
        return aError.isEmpty();
    };
    if (!onlyFor(aIn, {"add", "edit"}) || !onlyFor(aDue, {"add", "edit"}) ||
        !onlyFor(aTag, {"add", "list", "edit"}) || !onlyFor(aEvery, {"add", "edit"}) ||
        !onlyFor(aJson, {"list", "show", "history"}) || !onlyFor(aAccept, {"sync"}) ||
        !onlyFor(aUndoLast, {"sync"}) || !CheckTaskOptions(aParser, verb, aError))
        return {};
    if (IsTaskVerb(verb))
        return BuildTaskRequest(aParser, aError);
    if (IsHistoryVerb(verb))
        return BuildHistoryRequest(aParser, aError);
    if (verb == QLatin1String("export") || verb == QLatin1String("import")) {
        if (args.size() != 2 || args.at(1).isEmpty()) {
            aError = QStringLiteral("%1 takes one file name").arg(verb);
            return {};
        }
        // The running program may work in another folder.
        return {verb, QFileInfo(args.at(1)).absoluteFilePath()};
    }
    if (verb == QLatin1String("sync")) {
        if (args.size() != 1) {
            aError = QStringLiteral("sync takes no arguments");
            return {};
        }
        if (aParser.isSet(aUndoLast)) {
            if (aParser.isSet(aAccept)) {
                aError = QStringLiteral("--undo-last does not go with --accept-server-deletes");
                return {};
            }
            return {UndoLastSyncVerb};
        }
        if (aParser.isSet(aAccept))
            return {verb, AcceptServerDeletes};
        return {verb};
    }
    if (verb == QLatin1String("add")) {
        if (args.size() != 2) {
            aError = QStringLiteral("add takes one summary");
            return {};
        }
        const QString summary = args.at(1);
        if (IsBlank(summary)) {
            aError = QStringLiteral("the summary is empty");
            return {};
        }
        if (summary.size() > MaxSummaryLength) {
            aError =
                QStringLiteral("the summary is longer than %1 characters").arg(MaxSummaryLength);
            return {};
        }
        if (HasControlCharacters(summary)) {
            aError = QStringLiteral("the summary contains control characters");
            return {};
        }
        bool dueGiven = false;
        QString due;
        if (!DueOfOptions(aParser, dueGiven, due, aError))
            return {};
        QString repeat;
        if (aParser.isSet(aEvery)) {
            repeat = TasksCli::ReadEvery(aParser.value(aEvery), aError);
            if (!aError.isEmpty())
                return {};
        }
        const QStringList tags = aParser.values(aTag);
        for (const QString &tag : tags)
            if (tag.isEmpty() || HasControlCharacters(tag)) {
                aError = QStringLiteral("unknown tag \"%1\"").arg(tag);
                return {};
            }
        return QStringList({verb, summary, due, repeat}) + tags;
    }
    if (verb == QLatin1String("list")) {
        if (args.size() != 1 || aParser.values(aTag).size() > 1) {
            aError = QStringLiteral("list takes no arguments and at most one --tag");
            return {};
        }
        const QString tag = aParser.value(aTag);
        if (aParser.isSet(aTag) && (tag.isEmpty() || HasControlCharacters(tag))) {
            aError = QStringLiteral("unknown tag \"%1\"").arg(tag);
            return {};
        }
        const QString search = aParser.value(QStringLiteral("search"));
        if (HasControlCharacters(search)) {
            aError = QStringLiteral("the search contains control characters");
            return {};
        }
        return {verb, aParser.isSet(aJson) ? QStringLiteral("json") : QStringLiteral("text"), tag,
                search};
    }
    if (verb == QLatin1String("done") || verb == QLatin1String("undone")) {
        if (args.size() != 2 || args.at(1).isEmpty() || HasControlCharacters(args.at(1))) {
            aError = QStringLiteral("%1 takes one task id").arg(verb);
            return {};
        }
        return {verb, args.at(1)};
    }
    aError = verb.isEmpty() ? QStringLiteral("no command given")
                            : QStringLiteral("unknown command \"%1\"").arg(verb);
    return {};
}

// Waits for the running program's sync run aRun to end: the program answers the wait
// when the run has ended (or "pending" after its hold, and the client asks again). The
// run may wait for one under way, and each ends by its own deadline: past both, the
// running program is stuck, and the wait ends.
TasksCli::TResult AwaitRunningSync(const QString &aRun) {
    constexpr qint64 deadline = 2ll * TtasksSync::DefaultRunDeadlineMSecs + 60000;
    const QDeadlineTimer end(deadline);
    const auto ended = [] {
        return Failure(ExitFailure,
                       QStringLiteral("the running Kelo ended before the sync finished"));
    };
    for (;;) {
        const qint64 left = end.remainingTime();
        if (left <= 0)
            return Failure(ExitFailure,
                           QStringLiteral("the running Kelo's sync did not end within %1")
                               .arg(TtasksCalDav::DurationText(int(deadline))));
        TasksCli::TResult status;
        int error = TnuvIPCClient::errNone;
        if (!AskRunning({SyncWait, aRun}, status,
                        int(qMin<qint64>(left, SyncWaitHoldMs + SyncWaitMarginMs)), &error))
            return ended();
        // The deadline above ends a wait that is never answered; a wait the program was
        // too busy to begin is asked again.
        if (error == TnuvIPCClient::errTimeout || error == TnuvIPCClient::errLate ||
            error == TnuvIPCClient::errBusy)
            continue;
        if (error != TnuvIPCClient::errNone)
            return ended();
        if (status.Code != ExitOk)
            return status;
        if (status.Output.value(0) != QLatin1String("pending"))
            return SyncResult(status.Output);
    }
}

// One sync in this process, to its end.
TasksCli::TResult SyncHere(TtasksStore &aStore, const QString &aIniFile,
                           bool aAcceptServerDeletes) {
    TtasksSyncRunner sync(aStore, aIniFile);
    sync.Reconfigure();
    if (!sync.IsSetUp())
        return Failure(ExitFailure, NotSetUp);
    const int run = sync.RequestSync(aAcceptServerDeletes);
    QEventLoop loop;
    QObject::connect(&sync, &TtasksSyncRunner::StateChanged, &loop, &QEventLoop::quit);
    bool ok = false;
    QString text;
    while (!sync.Outcome(run, ok, text))
        loop.exec();
    return SyncResult({ok ? QStringLiteral("ok") : QStringLiteral("failed"), text});
}

} // namespace

namespace TasksCli {

QString ReadEvery(const QString &aWords, QString &aError) {
    const QString rule = TasksRepeat::RuleOfWords(aWords, &aError);
    if (rule.isEmpty())
        return {};
    // Counted in this machine's zone, as the due it repeats is read here.
    return rule + QLatin1Char(' ') + QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

TtasksRepeat RepeatOfRequest(const QString &aValue) {
    // Neither a rule nor a zone id holds a space; a request is one value a line.
    return {aValue.section(QLatin1Char(' '), 0, 0), aValue.section(QLatin1Char(' '), 1)};
}

TResult Execute(TtasksStore &aStore, const QStringList &aRequest) {
    try {
        const QString verb = aRequest.value(0);
        if (verb == QLatin1String("add"))
            return Add(aStore, aRequest);
        if (verb == QLatin1String("list"))
            return List(aStore, aRequest);
        if (verb == QLatin1String("done") || verb == QLatin1String("undone"))
            return SetFinished(aStore, aRequest);
        if (verb == QLatin1String("export") || verb == QLatin1String("import"))
            return Files(aStore, aRequest);
        if (IsTaskVerb(verb))
            return ExecuteTaskRequest(aStore, aRequest);
        if (IsHistoryVerb(verb))
            return ExecuteHistoryRequest(aStore, aRequest);
        return Failure(ExitUsage, QStringLiteral("unknown command \"%1\"").arg(verb));
    } catch (const std::exception &e) {
        return Failure(ExitFailure, QString::fromUtf8(e.what()));
    }
}

void RegisterCommands(TtasksStore &aStore, std::function<void()> aChanged,
                      TtasksSyncRunner *aSync) {
    TtasksStore *store = &aStore;
    QPointer<TtasksSyncRunner> sync(aSync);
    // Deferred: a sync's outcome is answered when the run ends. Every other request is
    // answered at once.
    Services()->registerDeferredApplicationCommand(
        ChannelCommand,
        [aChanged, store, sync](const QStringList &aParams, const TnuvServices::TnuvReply &aReply) {
            const QString verb = aParams.value(0);
            // What the client changes, the history names the shell for.
            const TtasksSourceScope shell(*store, TtasksSource::Of(TtasksSource::Shell));
            // A sync outlasts one exchange on the channel: the client gets the number of
            // the run that covers its request, then waits for that run's outcome.
            if (verb == QLatin1String("sync") || verb == QLatin1String("sync-status") ||
                verb == SyncWait) {
                if (!sync || !sync->IsSetUp()) {
                    aReply(false, {AnswerMark, QString::number(ExitFailure), NotSetUp});
                    return;
                }
                if (verb == QLatin1String("sync"))
                    aReply(true, {AnswerMark, QString::number(sync->RequestSync(
                                                  aParams.value(1) == AcceptServerDeletes))});
                else if (verb == SyncWait)
                    (new TSyncWait(*sync, aParams.value(1).toInt(), aReply))->Check();
                else
                    aReply(true,
                           QStringList{AnswerMark} + SyncStatus(*sync, aParams.value(1).toInt()));
                return;
            }
            // A repeating task's next date is found away from the window, which answers
            // other requests meanwhile; the client hears when it is stored.
            if (verb == QLatin1String("done") && aParams.size() == 2) {
                TtasksTick tick;
                try {
                    if (store->HasTask(aParams.at(1)))
                        tick = store->PlanTick(aParams.at(1), NuvClock::Now());
                } catch (const std::exception &) {
                }
                if (tick.Repeats) {
                    store->WalkTickAsync(tick, store, [store, aChanged, aReply](const TtasksTick &aTick) {
                        const TtasksSourceScope shell(*store,
                                                      TtasksSource::Of(TtasksSource::Shell));
                        try {
                            store->ApplyTick(aTick);
                        } catch (const std::exception &e) {
                            aReply(false, {AnswerMark, QString::number(ExitFailure),
                                           QString::fromUtf8(e.what())});
                            return;
                        }
                        if (aChanged)
                            aChanged();
                        aReply(true, {AnswerMark});
                    });
                    return;
                }
            }
            // The history is read on a connection of its own away from the window, which a
            // long history would otherwise hold up while it is written out.
            if (verb == TasksCliParts::HistoryVerb) {
                const QString path = store->Database().DatabasePath();
                QPointer<QObject> context(store);
                QThreadPool::globalInstance()->start([path, aParams, aReply, context] {
                    TResult result;
                    try {
                        TtasksDB database(path);
                        result = TasksCliParts::ShowHistory(database, aParams);
                    } catch (const std::exception &e) {
                        result = Failure(ExitFailure, QString::fromUtf8(e.what()));
                    }
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [aReply, result, context] {
                            if (!context)
                                return;
                            if (result.Code != ExitOk)
                                aReply(false, {AnswerMark, QString::number(result.Code),
                                               result.Error});
                            else
                                aReply(true, QStringList{AnswerMark} + result.Output);
                        },
                        Qt::QueuedConnection);
                });
                return;
            }
            const TResult result = Execute(*store, aParams);
            if (result.Code != ExitOk) {
                aReply(false, {AnswerMark, QString::number(result.Code), result.Error});
                return;
            }
            // The window shows the change before the client hears that it is done.
            if (verb != QLatin1String("list") && verb != QLatin1String("show") &&
                verb != QLatin1String("export") && verb != QLatin1String("history") && aChanged)
                aChanged();
            aReply(true, QStringList{AnswerMark} + result.Output);
        });
}

int Main(int argc, char *argv[]) {
    // The arguments must be text before anything reads them.
    for (int i = 1; i < argc; ++i) {
        bool valid = true;
        Utf8ToText(QByteArrayView(argv[i]), &valid);
        if (!valid) {
            std::fprintf(stderr, "kelo: argument %d is not valid UTF-8\n", i);
            return ExitUsage;
        }
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelo"));
    QCoreApplication::setApplicationVersion(GetAppVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kelo, the task list. Without arguments it starts the program; with them:\n"
        "  add SUMMARY   creates a task and prints its id\n"
        "  list          the tasks of the day, in the list's order\n"
        "  show ID       every field of the task, its note included\n"
        "  edit ID       changes the task's summary, note, due time, repeat or tags\n"
        "  delete ID     deletes the task\n"
        "  done ID       marks the task finished (a repeating one moves to its\n"
        "                next date and stays open)\n"
        "  undone ID     marks it unfinished again\n"
        "  export FILE   writes every task to an iCalendar file (.ics)\n"
        "  import FILE   adds or updates the tasks of an iCalendar file; importing\n"
        "                the same file again makes no duplicates\n"
        "  sync          syncs with the CalDAV server now and prints the outcome\n"
        "  history [ID]  every change of every task (or of one), newest first: its\n"
        "                entry number, when, by whom, what, and the task before and after\n"
        "  restore ENTRY puts the task back as it was before that change"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption in(
        QStringLiteral("in"),
        QStringLiteral(
            "add, edit: due in that time: 2h, 30m, 3d, 1w, \"1h30m\"; 1h, 4h and tomorrow "
            "are the window's general choices, rounded as there."),
        QStringLiteral("time"));
    const QCommandLineOption due(
        QStringLiteral("due"),
        QStringLiteral("add, edit: due then: \"tomorrow 17:00\", \"fri 9:00\", \"next monday\", "
                       "\"dec 24\", \"24.12. 18:00\", \"2027-01-05 07:00\"; a day without a "
                       "time is due when the night ends."),
        QStringLiteral("when"));
    const QCommandLineOption tag(QStringLiteral("tag"),
                                 QStringLiteral("add: a tag of the task (may repeat); edit: a tag "
                                                "to add (may repeat); list: only the tasks of "
                                                "that tag."),
                                 QStringLiteral("title"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("list, history: as a JSON array; show: as a JSON object. Each task's "
                       "\"repeat\" is its repeat rule (iCalendar RRULE, \"FREQ=WEEKLY\") or "
                       "null."));
    const QCommandLineOption every(
        QStringLiteral("every"),
        QStringLiteral("add, edit: the task repeats: day, weekday, week, month, year, "
                       "\"2 weeks\", \"3 days\", \"6 months\". Marking it done moves it to its "
                       "next date."),
        QStringLiteral("period"));
    const QCommandLineOption accept(
        QStringLiteral("accept-server-deletes"),
        QStringLiteral("sync: delete here the tasks the server no longer lists, even when it "
                       "lists none."));
    const QCommandLineOption undoLast(
        QStringLiteral("undo-last"),
        QStringLiteral("sync: put every task the last sync changed or deleted here back as "
                       "it was before it, as changes the next sync sends."));
    parser.addOptions({in, due, tag, json, accept, every, undoLast});
    parser.addOptions(TaskOptions());
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("add, list, show, edit, delete, done, undone, "
                                                "export, import, sync, history or restore, and "
                                                "its arguments."));
    if (!parser.parse(QCoreApplication::arguments()))
        return Finish(Failure(ExitUsage, parser.errorText()));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(ExitOk);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // The same settings as the window's: the night and the time granularity shape a due
    // time here as there. Read only: a client writes no settings file.
    const QString iniFile = ExpandPathMacros(ConfigFilePath);
    ReadSettingsFile(iniFile);

    QString error;
    const QStringList request =
        BuildRequest(parser, in, due, tag, json, accept, every, undoLast, error);
    if (!error.isEmpty())
        return Finish(Failure(ExitUsage, error + QStringLiteral(" (see kelo --help)")));

    TResult result;
    // An import or an export of many tasks takes the running program longer than one
    // exchange: the client waits for it rather than say it failed while it goes on.
    const bool files = request.first() == QLatin1String("import") ||
                       request.first() == QLatin1String("export");
    if (AskRunning(request, result, files ? FilesWaitMs : -1)) {
        if (request.first() == QLatin1String("sync") && result.Code == ExitOk)
            result = AwaitRunningSync(result.Output.value(0));
        return Finish(result);
    }
    // Nobody serves the channel: this process works on the database itself through a
    // store of its own, and ends the program-wide objects in their order.
    struct TReleaseAtEnd {
        std::unique_ptr<TtasksDB> Database = std::make_unique<TtasksDB>();
        std::unique_ptr<TtasksStore> Store = std::make_unique<TtasksStore>(*Database);
        ~TReleaseAtEnd() { Release(); }
        void Release() {
            Store.reset();
            Database.reset();
            ReleaseTasksLog();
            FreeSettings();
            ReleaseServices();
        }
    } program;
    // Repeating tasks follow their rules with the sync module's libical.
    TasksIcal::TtasksIcalRecurrence recurrence;
    program.Store->SetRecurrence(&recurrence);
    program.Store->SetSource(TtasksSource::Of(TtasksSource::Shell));
    if (request.first() == QLatin1String("sync"))
        result = SyncHere(*program.Store, iniFile, request.value(1) == AcceptServerDeletes);
    else
        result = Execute(*program.Store, request);
    program.Release();
    return Finish(result);
}

} // namespace TasksCli
