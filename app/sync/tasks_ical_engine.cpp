// The iCalendar side of the sync module: reading and writing VTODOs with libical. Failures
// leave here as a reason, never as an exception, as this code runs inside a loaded module.
// This file holds the module's entry points and the libical helpers every part uses.
#include "tasks_ical_engine.h"

#include <algorithm>

namespace TasksLibical {

namespace {

// Goes only into a calendar without a PRODID; one copied from another client keeps its own.
const char *const kProdId = "-//Kelo//Kelo task list//EN";

// The result counts as local time until the caller sets another zone on it. iCalendar allows a
// leap second, which QTime rejects, so 23:59:60 becomes 23:59:59.
QDateTime WallTime(const icaltimetype &aTime) {
    return QDateTime(QDate(aTime.year, aTime.month, aTime.day),
                     QTime(aTime.hour, aTime.minute, std::min(aTime.second, 59)));
}

bool IsMaster(icalcomponent *aTodo) {
    return !icalcomponent_get_first_property(aTodo, ICAL_RECURRENCEID_PROPERTY);
}

} // namespace

void PrepareLibical() {
    // The static initializer runs the lambda once, at the first call; later calls cost nothing.
    static const bool prepared = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)prepared;
}

QString TextOf(const char *aText) {
    return aText ? QString::fromUtf8(aText) : QString();
}

// The _r form hands over a buffer the caller must free, so the bytes are copied into the result
// first.
QByteArray ComponentText(icalcomponent *aComponent) {
    char *text = icalcomponent_as_ical_string_r(aComponent);
    QByteArray result(text);
    icalmemory_free_buffer(text);
    return result;
}

icaltimetype FloatingTime(const QDateTime &aWall) {
    // Starting from the null time leaves the zone unset, which is what makes the value floating.
    icaltimetype time = icaltime_null_time();
    time.year = aWall.date().year();
    time.month = aWall.date().month();
    time.day = aWall.date().day();
    time.hour = aWall.time().hour();
    time.minute = aWall.time().minute();
    time.second = aWall.time().second();
    return time;
}

icaltimetype UtcTime(const QDateTime &aDateTime) {
    // From the fields: libical's own conversion from seconds gives up past its last year.
    icaltimetype time = FloatingTime(aDateTime.toUTC());
    // The zone pointer marks the value as UTC; without it the same digits would read as floating
    // time.
    time.zone = icaltimezone_get_utc_timezone();
    return time;
}

// The order matters: a VTIMEZONE in the calendar wins over the built-in tables, as it is the
// definition the text came with. The libical zone is only borrowed, never freed here.
TZone ZoneOf(icalproperty *aProperty, const icaltimetype &aTime) {
    TZone zone;
    if (aTime.zone) {
        zone.Ical = const_cast<icaltimezone *>(aTime.zone);
        return zone;
    }
    icalparameter *tzid = icalproperty_get_first_parameter(aProperty, ICAL_TZID_PARAMETER);
    const char *name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    if (!name)
        return zone;
    zone.Ical = icaltimezone_get_builtin_timezone(name);
    // Qt is asked only for names libical does not know. If Qt does not know the name either, the
    // zone stays invalid.
    if (!zone.Ical)
        zone.Qt = QTimeZone(QByteArray(name));
    return zone;
}

// The value of a DATE or DATE-TIME property; null when it has none that is valid.
icaltimetype TimeOf(icalproperty *aProperty, icalcomponent *aTodo) {
    // Lets callers pass the result of a first-property lookup without testing it.
    if (!aProperty)
        return icaltime_null_time();
    // Looks up the TZID through the component's parents, so aTodo must still sit in its calendar
    // for a VTIMEZONE to be found.
    const icaltimetype time = icalproperty_get_datetime_with_component(aProperty, aTodo);
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return icaltime_null_time();
    return time;
}

// Works through the forms from the most definite to the least: date, UTC, known zone, then plain
// wall time. An absent or invalid value gives an empty text.
QString LocalTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    const icaltimetype time = TimeOf(aProperty, aTodo);
    if (icaltime_is_null_time(time))
        return {};
    if (time.is_date)
        return QDate(time.year, time.month, time.day).startOfDay().toString(kDbFormat);
    if (icaltime_is_utc(time)) {
        QDateTime utc = WallTime(time);
        // Relabels the same digits as UTC without shifting them; the shift comes with toLocalTime.
        // At two hours ahead of UTC, 09:00:00Z becomes 11:00:00.
        utc.setTimeZone(QTimeZone::utc());
        return utc.toLocalTime().toString(kDbFormat);
    }
    const TZone zone = ZoneOf(aProperty, time);
    if (zone.Ical) {
        // Only libical can apply the rules of a VTIMEZONE, so the moment goes through epoch
        // seconds instead of a QTimeZone.
        const time_t secs = icaltime_as_timet_with_zone(time, zone.Ical);
        return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(kDbFormat);
    }
    if (zone.Qt.isValid()) {
        QDateTime zoned = WallTime(time);
        zoned.setTimeZone(zone.Qt);
        return zoned.toLocalTime().toString(kDbFormat);
    }
    // Reached by floating times and by a TZID nobody knows: the digits are kept as they stand.
    return WallTime(time).toString(kDbFormat);
}

// Takes a snapshot, because libical keeps its iteration cursor inside the component and removing
// properties during the walk would disturb it. The pointers stay owned by the component.
QList<icalproperty *> PropertiesOf(icalcomponent *aComponent, icalproperty_kind aKind) {
    QList<icalproperty *> result;
    for (icalproperty *p = icalcomponent_get_first_property(aComponent, aKind); p;
         p = icalcomponent_get_next_property(aComponent, aKind))
        result.append(p);
    return result;
}

void RemoveAll(icalcomponent *aComponent, icalproperty_kind aKind) {
    for (icalproperty *p : PropertiesOf(aComponent, aKind)) {
        // Removal only detaches the property, so it has to be freed separately, and in this order.
        icalcomponent_remove_property(aComponent, p);
        icalproperty_free(p);
    }
}

// Leaves exactly one property of the kind, however many there were. The value passes to the
// property and the property to the component, so nothing is freed here.
void SetUtc(icalcomponent *aComponent, icalproperty_kind aKind, const QDateTime &aUtc) {
    RemoveAll(aComponent, aKind);
    icalproperty *p = icalproperty_new(aKind);
    icalproperty_set_value(p, icalvalue_new_datetime(UtcTime(aUtc)));
    icalcomponent_add_property(aComponent, p);
}

// Copies properties only; callers add the time zones and VTODOs. A null aCalendar gives a calendar
// with just VERSION and PRODID, which iCalendar requires.
TComponentPtr NewCalendarLike(icalcomponent *aCalendar) {
    TComponentPtr calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    if (aCalendar) {
        for (icalproperty *p = icalcomponent_get_first_property(aCalendar, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(aCalendar, ICAL_ANY_PROPERTY))
            icalcomponent_add_property(calendar.get(), icalproperty_new_clone(p));
    }
    if (!icalcomponent_get_first_property(calendar.get(), ICAL_VERSION_PROPERTY))
        icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    if (!icalcomponent_get_first_property(calendar.get(), ICAL_PRODID_PROPERTY))
        icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProdId));
    return calendar;
}

QList<icalcomponent *> CalendarsOf(icalcomponent *aRoot) {
    if (icalcomponent_isa(aRoot) == ICAL_VCALENDAR_COMPONENT)
        return {aRoot};
    return ComponentsOf(aRoot, ICAL_VCALENDAR_COMPONENT);
}

// Finds direct children only, in their order in the text; WrittenLines relies on that order to
// pair them with the scanned components.
QList<icalcomponent *> ComponentsOf(icalcomponent *aParent, icalcomponent_kind aKind) {
    QList<icalcomponent *> result;
    for (icalcomponent *c = icalcomponent_get_first_component(aParent, aKind); c;
         c = icalcomponent_get_next_component(aParent, aKind))
        result.append(c);
    return result;
}

icalcomponent *MasterTodo(icalcomponent *aCalendar) {
    // Callers pass CalendarsOf(...).value(0), which is null when the text holds no VCALENDAR.
    if (!aCalendar)
        return nullptr;
    const QList<icalcomponent *> todos = ComponentsOf(aCalendar, ICAL_VTODO_COMPONENT);
    for (icalcomponent *todo : todos)
        if (IsMaster(todo))
            return todo;
    // A calendar may hold only overridden instances, each with a RECURRENCE-ID; the first then
    // stands for the task.
    return todos.isEmpty() ? nullptr : todos.first();
}

} // namespace TasksLibical

namespace {

// Runs one of the reading or writing functions, turning its failures into a reason.
template <typename TWork> QString Guarded(TWork aWork) {
    // TNotIcal and TTooLarge do not derive from std::exception, so each needs a handler of its
    // own. An empty result means success.
    try {
        aWork();
        return {};
    } catch (const TasksLibical::TNotIcal &) {
        return QStringLiteral("Not an iCalendar text");
    } catch (const TasksLibical::TTooLarge &e) {
        return e.Reason;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

QString TasksIcalEngine::ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc,
                                      QList<TtasksIcalTodo> &aTodos) {
    // The assignment happens only after the read has finished, so a failure leaves aTodos as the
    // caller passed it. The other entry points work the same way.
    return Guarded([&] { aTodos = TasksLibical::ReadCalendar(aText, aNowUtc); });
}

QString TasksIcalEngine::WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc,
                                   QByteArray &aText) {
    return Guarded([&] { aText = TasksLibical::WriteTodo(aTodo, aNowUtc); });
}

QString TasksIcalEngine::WriteCalendar(const QList<TtasksIcalTodo> &aTodos,
                                       const QDateTime &aNowUtc, QByteArray &aText) {
    return Guarded([&] { aText = TasksLibical::WriteCalendar(aTodos, aNowUtc); });
}

QString TasksIcalEngine::NextOccurrence(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                                        const QDateTime &aAfter, int aBudgetMSecs,
                                        TtasksNextOccurrence &aNext) {
    // A rule that cannot be read or followed arrives as TTooLarge too, so its Reason reaches the
    // caller unchanged.
    return Guarded(
        [&] { aNext = TasksLibical::NextOccurrence(aRepeat, aDue, aAfter, aBudgetMSecs); });
}
