/*
 * Translates database time texts between UTC and local time, and passes iCalendar reading and
 * writing on to the loaded sync module. The module reports failures as text; here they turn into
 * ESyncError, as does a module that cannot be had.
 */
#include "tasks_ical.h"

#include "nuv_clock.h"
#include "tasks_module.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

const QString kDbFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

const TtasksModuleApi &Module() {
    QString error;
    const TtasksModuleApi *api = TasksModule::Api(&error);
    if (!api)
        throw ESyncError(error);
    return *api;
}

// The current time goes along with each module call, taken from NuvClock.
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

QString UtcToLocalText(const QString &aUtcText) {
    QDateTime utc = QDateTime::fromString(aUtcText, kDbFormat);
    if (!utc.isValid())
        return {};
    // fromString yields local time; this relabels the same digits as UTC, so 12:00 stays 12:00
    // until toLocalTime shifts it.
    utc.setTimeZone(QTimeZone::utc());
    return utc.toLocalTime().toString(kDbFormat);
}

QString LocalToUtcText(const QString &aLocalText) {
    const QDateTime local = QDateTime::fromString(aLocalText, kDbFormat);
    if (!local.isValid())
        return {};
    return local.toUTC().toString(kDbFormat);
}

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
