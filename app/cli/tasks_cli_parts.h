#pragma once

#include "nuv_datetime.h"
#include "tasks_cli.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;
class TtasksDB;
class TtasksStore;

// The pieces of the command-line client that its files share (not for use outside
// app/cli): the exit codes and checks of tasks_cli.cpp, the commands on one task by its id,
// show, edit and delete, of tasks_cli_edit.cpp, and those on the history.
namespace TasksCliParts {

enum { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

TasksCli::TResult Failure(int aCode, const QString &aMessage);
bool HasControlCharacters(const QString &aText);
// The tag ids of the titles; an unknown title is a usage error naming it.
bool TagIdsOf(TtasksStore &aStore, const QStringList &aTitles, QStringList &aIds, QString &aError);
// The due change of --in, --due or --unplanned as a request carries it: "" (unplanned),
// "in:HOURS" or "at:yyyy-MM-dd HH:mm"; aGiven: one of them is there.
bool DueOfOptions(const QCommandLineParser &aParser, bool &aGiven, QString &aDue, QString &aError);
// The due date-time of a request's due value (0: unplanned); false when it is malformed.
bool DueOfRequest(const QString &aDue, TDateTime &aDueDate);

// The options that only the commands on one task and list's search take.
QList<QCommandLineOption> TaskOptions();
// Whether each of those options is given to a command that takes it; else a usage error.
bool CheckTaskOptions(const QCommandLineParser &aParser, const QString &aVerb, QString &aError);
bool IsTaskVerb(const QString &aVerb);
// The request of show, edit or delete from the arguments; a usage error fills aError.
QStringList BuildTaskRequest(const QCommandLineParser &aParser, QString &aError);
// Runs a request of show, edit or delete against aStore.
TasksCli::TResult ExecuteTaskRequest(TtasksStore &aStore, const QStringList &aRequest);

// The commands on the history: history, restore, and "sync --undo-last" (whose request is
// UndoLastSyncVerb), of tasks_cli_history.cpp.
inline const QString UndoLastSyncVerb = QStringLiteral("sync-undo-last");
bool IsHistoryVerb(const QString &aVerb);
// The request of history or restore from the arguments; a usage error fills aError.
QStringList BuildHistoryRequest(const QCommandLineParser &aParser, QString &aError);
// Runs a request of history, restore or sync-undo-last against aStore.
TasksCli::TResult ExecuteHistoryRequest(TtasksStore &aStore, const QStringList &aRequest);
// A request of history alone: it only reads, so it may run on a connection of its own on
// any thread.
inline const QString HistoryVerb = QStringLiteral("history");
TasksCli::TResult ShowHistory(TtasksDB &aDatabase, const QStringList &aRequest);

} // namespace TasksCliParts
