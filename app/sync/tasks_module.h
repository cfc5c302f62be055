#pragma once

#include "tasks_ical.h"
#include "tasks_keychain.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The sync module (kelo-sync.so, beside the program) holds the code that needs libical and
// QtKeychain: the iCalendar format and the desktop's secret store. It is loaded on first
// use, so that a start that never syncs, imports or exports does not load those libraries.
// Nothing here throws: a failure comes back as its reason, an empty one on success.
struct TtasksModuleApi {
    int Version; // KeloModuleVersion of the module's build
    QString (*ReadCalendar)(const QByteArray &aText, const QDateTime &aNowUtc,
                            QList<TtasksIcalTodo> &aTodos);
    QString (*WriteTodo)(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc, QByteArray &aText);
    QString (*WriteCalendar)(const QList<TtasksIcalTodo> &aTodos, const QDateTime &aNowUtc,
                             QByteArray &aText);
    // A new store over the Secret Service; the caller owns it.
    ItasksSecretStore *(*NewSecretStore)();
    // The next occurrence of a repeat rule (see ItasksRecurrence::Next), searched for at
    // most aBudgetMSecs.
    QString (*NextOccurrence)(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                              const QDateTime &aAfter, int aBudgetMSecs,
                              TtasksNextOccurrence &aNext);
};

// Changes whenever TtasksModuleApi or the types it passes change.
constexpr int KeloModuleVersion = 3;
// The module's one exported symbol.
#define KELO_MODULE_ENTRY "kelo_module_api"
extern "C" const TtasksModuleApi *kelo_module_api();

// The module side of the iCalendar functions (see TasksIcal): aNowUtc is the time written
// into LAST-MODIFIED and DTSTAMP, and the finishing time of a task finished at no stated time.
namespace TasksIcalEngine {
QString ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc,
                     QList<TtasksIcalTodo> &aTodos);
QString WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc, QByteArray &aText);
QString WriteCalendar(const QList<TtasksIcalTodo> &aTodos, const QDateTime &aNowUtc,
                      QByteArray &aText);
QString NextOccurrence(const TtasksRepeat &aRepeat, const QDateTime &aDue, const QDateTime &aAfter,
                       int aBudgetMSecs, TtasksNextOccurrence &aNext);
} // namespace TasksIcalEngine

namespace TasksModule {
// The file the program loads: kelo-sync.so in the folder of the running program.
QString Path();
// The module's functions, loaded on the first call. Null when the module is missing,
// cannot be loaded or belongs to another build; aError then tells why.
const TtasksModuleApi *Api(QString *aError = nullptr);
} // namespace TasksModule
