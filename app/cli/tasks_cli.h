#pragma once

#include "tasks_repeat.h"

#include <QString>
#include <QStringList>
#include <functional>

class TtasksStore;
class TtasksSyncRunner;

// kelo with arguments is a command-line client of the task list: add, list, done, undone,
// export, import and sync. With a kelo running it asks that one over the command channel (so its
// window shows the change at once); without one it opens the database itself through the store.
namespace TasksCli {

// Runs the client on the process's arguments and answers the exit code: 0 success, 1
// failure, 2 usage error. Makes its own QCoreApplication: no window, tray or listener.
int Main(int argc, char *argv[]);

// The outcome of one checked request.
struct TResult {
    int Code = 0;       // the exit code
    QStringList Output; // lines for stdout
    QString Error;      // the message for stderr
};

// The value of --every ("week", "2 weeks", ...) as the request carries it: the rule and the
// zone it counts in; empty with aError set when the words cannot be read. The value for
// any command that takes --every.
QString ReadEvery(const QString &aWords, QString &aError);
// The rule and zone of such a value ("" for none): "RULE ZONE".
TtasksRepeat RepeatOfRequest(const QString &aValue);

// Runs a request built by the client (a verb and its values) against aStore. The running
// program calls it for requests that come over the channel.
TResult Execute(TtasksStore &aStore, const QStringList &aRequest);

// The running program's side: answers the client's requests on the channel against aStore
// (which must outlive the services object) and calls aChanged after one that changed
// tasks. Sync requests go to aSync (none: refused).
void RegisterCommands(TtasksStore &aStore, std::function<void()> aChanged,
                      TtasksSyncRunner *aSync = nullptr);

} // namespace TasksCli
