// The commands of the command-line client on the history of changes: history, restore, and
// sync --undo-last. The client checks the arguments and builds the request; the request runs
// against the store of whoever serves it (the running Kelo, or the client itself), where a
// version put back is one change and, in a running Kelo, one step of the window's undo.
#include "tasks_cli_parts.h"

#include "nuv_datetime.h"
#include "tasks_history.h"
#include "tasks_store.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>

namespace TasksCliParts {

namespace {

const QString History = QStringLiteral("history");
const QString Restore = QStringLiteral("restore");

// "2026-03-10T11:00:00Z" in local time, as the list shows its times.
QString LocalText(const QString &aUtc) {
    const QDateTime at = QDateTime::fromString(aUtc, Qt::ISODate);
    return at.isValid() ? DateTimeToRegionalText(DateTimeFromQDateTime(at.toLocalTime())) : aUtc;
}

} // namespace

// Request: "history", "json" or "text", the task id or "".
TasksCli::TResult ShowHistory(TtasksDB &aDatabase, const QStringList &aRequest) {
    if (aRequest.size() != 3)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const bool json = aRequest.at(1) == QLatin1String("json");
    const QString id = aRequest.at(2);
    const std::vector<TtasksHistoryEntry> entries =
        TasksHistory::Entries(aDatabase, id.isEmpty() ? QString() : id, json);
    if (entries.empty() && !id.isEmpty() && !TtasksStore(aDatabase).HasTask(id))
        return Failure(ExitFailure, QStringLiteral("no task or history with the id \"%1\"").arg(id));
    TasksCli::TResult result;
    if (json) {
        QJsonArray array;
        for (const TtasksHistoryEntry &entry : entries)
            array.append(TasksHistory::ToJson(entry));
        result.Output << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        return result;
    }
    for (const TtasksHistoryEntry &entry : entries) {
        const QString by = entry.Server.isEmpty() ? entry.By : entry.By + QLatin1Char(' ') + entry.Server;
        result.Output << QStringList({QString::number(entry.Entry), LocalText(entry.When), by,
                                      entry.Change, entry.TaskId, entry.Summary})
                             .join(QLatin1Char('\t'));
    }
    return result;
}

namespace {

// Request: "restore", the entry's number.
TasksCli::TResult RestoreEntry(TtasksStore &aStore, const QStringList &aRequest) {
    bool number = false;
    const qint64 entry = aRequest.value(1).toLongLong(&number);
    if (aRequest.size() != 2 || !number || entry <= 0)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    TasksCli::TResult result;
    result.Output << TasksHistory::RestoreBefore(aStore, entry);
    return result;
}

} // namespace

bool IsHistoryVerb(const QString &aVerb) {
    return aVerb == History || aVerb == Restore || aVerb == UndoLastSyncVerb;
}

QStringList BuildHistoryRequest(const QCommandLineParser &aParser, QString &aError) {
    const QStringList args = aParser.positionalArguments();
    const QString verb = args.value(0);
    if (verb == History) {
        if (args.size() > 2 || (args.size() == 2 && (args.at(1).isEmpty() ||
                                                     HasControlCharacters(args.at(1))))) {
            aError = QStringLiteral("history takes at most one task id");
            return {};
        }
        return {verb,
                aParser.isSet(QStringLiteral("json")) ? QStringLiteral("json")
                                                      : QStringLiteral("text"),
                args.value(1)};
    }
    bool number = false;
    const qint64 entry = args.value(1).toLongLong(&number);
    if (args.size() != 2 || !number || entry <= 0) {
        aError = QStringLiteral("restore takes the number of one history entry");
        return {};
    }
    return {verb, QString::number(entry)};
}

TasksCli::TResult ExecuteHistoryRequest(TtasksStore &aStore, const QStringList &aRequest) {
    const QString verb = aRequest.value(0);
    if (verb == History)
        return ShowHistory(aStore.Database(), aRequest);
    if (verb == Restore)
        return RestoreEntry(aStore, aRequest);
    if (aRequest.size() != 1)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    TasksCli::TResult result;
    result.Output << TasksHistory::UndoLastSync(aStore);
    return result;
}

} // namespace TasksCliParts
