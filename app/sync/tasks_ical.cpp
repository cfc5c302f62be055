/*
 * Passes calendar reading, writing and next-date questions to the sync module's API and turns the
 * error text of each call into an exception; an empty text means success. The module is asked for
 * at each call, so a missing one shows only when work is requested. The calendar calls also hand
 * in the current UTC time.
 */
#include "tasks_ical.h"

#include "nuv_clock.h"
#include "tasks_module.h"

#include <QDateTime>

namespace {

const TtasksModuleApi &Module() {
    QString error;
    const TtasksModuleApi *api = TasksModule::Api(&error);
    if (!api)
        throw ESyncError(error);
    return *api;
}

QDateTime NowUtc() {
    return NuvClock::currentDateTime().toUTC();
}

// Raises a failure the module reported.
void Check(const QString &aError) {
    if (!aError.isEmpty())
        throw ESyncError(aError);
}

} // namespace

namespace TasksIcal {

QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText) {
    QList<TtasksIcalTodo> todos;
    Check(Module().ReadCalendar(aText, NowUtc(), todos));
    return todos;
}

QByteArray WriteTodo(const TtasksIcalTodo &aTodo) {
    QByteArray text;
    Check(Module().WriteTodo(aTodo, NowUtc(), text));
    return text;
}

QByteArray WriteCalendar(const QList<TtasksIcalTodo> &aTodos) {
    QByteArray text;
    Check(Module().WriteCalendar(aTodos, NowUtc(), text));
    return text;
}

} // namespace TasksIcal

// Does its own lookup and check, since Module() and Check() throw ESyncError and the callers here
// are promised ERepeatError.
TtasksNextOccurrence TasksIcal::TtasksIcalRecurrence::Next(const TtasksRepeat &aRepeat,
                                                           const QDateTime &aDue,
                                                           const QDateTime &aAfter) {
    QString error;
    const TtasksModuleApi *api = TasksModule::Api(&error);
    if (!api)
        throw ERepeatError(error);
    TtasksNextOccurrence next;
    error = api->NextOccurrence(aRepeat, aDue, aAfter, FBudgetMSecs, next);
    if (!error.isEmpty())
        throw ERepeatError(error);
    return next;
}
