// Writing tasks: Kelo's fields into the object a task came from, changing only what
// differs, or into a new object; and a whole calendar for an export.
#include "tasks_ical_engine.h"

#include <QSet>

namespace TasksLibical {

namespace {

QDateTime LocalFromText(const QString &aText) {
    return QDateTime::fromString(aText, kDbFormat);
}

// Sets aProperty (DUE or DTSTART) to the local database time aLocalText in the form its
// value has: a date while it was one and the new time is a whole day (read back as the
// start of that day), in its own zone while it had one, floating while it was floating,
// otherwise UTC. Each inverts what LocalTextOf reads.
void SetTimeInItsForm(icalproperty *aProperty, icalcomponent *aTodo, const QString &aLocalText) {
    const QDateTime local = LocalFromText(aLocalText);
    const icaltimetype old = TimeOf(aProperty, aTodo);
    const bool hadTime = !icaltime_is_null_time(old);
    icalparameter *tzid = icalproperty_get_first_parameter(aProperty, ICAL_TZID_PARAMETER);
    icaltimetype value = icaltime_null_time();
    bool keepTzid = false;
    const auto setWall = [&value](const QDateTime &aWall) { value = FloatingTime(aWall); };
    if (hadTime && old.is_date && local.date().startOfDay().toString(kDbFormat) == aLocalText) {
        value = icaltime_null_date();
        value.year = local.date().year();
        value.month = local.date().month();
        value.day = local.date().day();
    } else if (hadTime && !old.is_date && !icaltime_is_utc(old) && (tzid || old.zone)) {
        keepTzid = true;
        const TZone zone = ZoneOf(aProperty, old);
        if (zone.Ical) {
            value = icaltime_from_timet_with_zone(time_t(local.toSecsSinceEpoch()), 0, zone.Ical);
            value.zone = nullptr; // the TZID parameter names it
        } else if (zone.Qt.isValid()) {
            setWall(QDateTime::fromSecsSinceEpoch(local.toSecsSinceEpoch(), zone.Qt));
        } else {
            setWall(local); // a zone nobody knows reads as wall time
        }
    } else if (hadTime && !old.is_date && !icaltime_is_utc(old)) {
        setWall(local);
    } else {
        value = UtcTime(local.toUTC());
    }
    if (!keepTzid)
        icalproperty_remove_parameter_by_kind(aProperty, ICAL_TZID_PARAMETER);
    // libical writes VALUE=DATE itself for a date.
    icalproperty_remove_parameter_by_kind(aProperty, ICAL_VALUE_PARAMETER);
    icalproperty_set_value(aProperty, value.is_date ? icalvalue_new_date(value)
                                                    : icalvalue_new_datetime(value));
    // A time the task's zone skips or has twice (or a zone defined oddly) need not read
    // back as written: UTC always does.
    if (!icaltime_is_utc(value) && LocalTextOf(aProperty, aTodo) != aLocalText) {
        icalproperty_remove_parameter_by_kind(aProperty, ICAL_TZID_PARAMETER);
        icalproperty_set_value(aProperty, icalvalue_new_datetime(UtcTime(local.toUTC())));
    }
}

// Sets aKind of aTodo to the local time aLocal in the zone aZoneId, with the zone's
// VTIMEZONE in aCalendar: a repeating task's first due, so that its occurrences keep their
// wall time across a change to summer time. False (nothing set) for a zone libical does not
// know.
bool SetInZone(icalcomponent *aCalendar, icalcomponent *aTodo, icalproperty_kind aKind,
               const QDateTime &aLocal, const QString &aZoneId) {
    if (aZoneId.isEmpty())
        return false;
    icaltimezone *zone = icaltimezone_get_builtin_timezone(aZoneId.toUtf8().constData());
    if (!zone)
        return false;
    icaltimetype value = icaltime_from_timet_with_zone(time_t(aLocal.toSecsSinceEpoch()), 0, zone);
    value.zone = nullptr; // the TZID parameter names it
    RemoveAll(aTodo, aKind);
    icalproperty *property = icalproperty_new(aKind);
    icalproperty_set_value(property, icalvalue_new_datetime(value));
    icalproperty_add_parameter(property, icalparameter_new_tzid(aZoneId.toUtf8().constData()));
    icalcomponent_add_property(aTodo, property);
    bool present = false;
    for (icalcomponent *existing : ComponentsOf(aCalendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty *tzid = icalcomponent_get_first_property(existing, ICAL_TZID_PROPERTY);
        if (tzid && TextOf(icalproperty_get_tzid(tzid)) == aZoneId)
            present = true;
    }
    if (!present) {
        icalcomponent *definition = icalcomponent_new_clone(icaltimezone_get_component(zone));
        // Named as the DUE names it (libical's own name carries a prefix).
        if (icalproperty *tzid = icalcomponent_get_first_property(definition, ICAL_TZID_PROPERTY))
            icalproperty_set_tzid(tzid, aZoneId.toUtf8().constData());
        icalcomponent_add_component(aCalendar, definition);
    }
    if (LocalTextOf(icalcomponent_get_first_property(aTodo, aKind), aTodo) !=
        aLocal.toString(kDbFormat)) {
        SetUtc(aTodo, aKind, aLocal.toUTC());
        return false;
    }
    return true;
}

// A task written: its VCALENDAR and the CATEGORIES lines of its VTODOs (see CalendarText).
struct TWritten {
    TComponentPtr Calendar;
    TTodoLinesMap Lines;
    bool Changed = false;
};

// WriteTodo without the text at the end, so that an export can gather the components.
TWritten WriteTodoTree(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc) {
    PrepareLibical();
    TComponentPtr calendar;
    icalcomponent *todo = nullptr;
    bool changed = false;
    bool isNew = false;
    TTodoLinesMap lines;
    if (!aTodo.Object.isEmpty()) {
        const QByteArray text = CText(aTodo.Object);
        TComponentPtr root = ParseText(text);
        lines = WrittenLines(root.get(), ScanText(text));
        if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT)
            calendar = std::move(root);
        else if (icalcomponent *first = CalendarsOf(root.get()).value(0)) {
            icalcomponent_remove_component(root.get(), first);
            calendar.reset(first);
        }
        if (calendar)
            todo = MasterTodo(calendar.get());
    }
    if (!todo) {
        lines.clear();
        calendar = NewCalendarLike(nullptr);
        todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
        icalcomponent_add_component(calendar.get(), todo);
        icalcomponent_set_uid(todo, aTodo.Uid.toUtf8().constData());
        QDateTime created = aNowUtc;
        if (!aTodo.Created.isEmpty()) {
            QDateTime stored = QDateTime::fromString(aTodo.Created, kDbFormat);
            stored.setTimeZone(QTimeZone::utc());
            if (stored.isValid())
                created = stored;
        }
        SetUtc(todo, ICAL_CREATED_PROPERTY, created);
        changed = true;
        isNew = true;
    }

    bool finishedAtNow = false;
    const auto written = lines.constFind(todo);
    const TtasksSyncFields old =
        FieldsOf(todo, aNowUtc, &finishedAtNow, written != lines.cend() ? &*written : nullptr);
    TtasksSyncFields wanted = aTodo.Fields;
    wanted.NormalizeTags();

    if (changed || old.Summary != wanted.Summary) {
        icalcomponent_set_summary(todo, wanted.Summary.toUtf8().constData());
        changed = true;
    }
    if (old.Note != wanted.Note) {
        RemoveAll(todo, ICAL_DESCRIPTION_PROPERTY);
        if (!wanted.Note.isEmpty())
            icalcomponent_add_property(
                todo, icalproperty_new_description(wanted.Note.toUtf8().constData()));
        changed = true;
    }
    if (old.Due != wanted.Due) {
        const QDateTime due = LocalFromText(wanted.Due);
        icalproperty *property = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
        if (!due.isValid()) {
            RemoveAll(todo, ICAL_DUE_PROPERTY);
        } else if (property) {
            SetTimeInItsForm(property, todo, wanted.Due);
        } else if (!wanted.Repeats() ||
                   !SetInZone(calendar.get(), todo, ICAL_DUE_PROPERTY, due, wanted.RepeatZone)) {
            SetUtc(todo, ICAL_DUE_PROPERTY, due.toUTC());
        }
        // A start after the due breaks the task for other clients: it moves to the due,
        // unless it anchors a recurrence.
        icalproperty *start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
        if (due.isValid() && start && !wanted.Repeats() && !old.Repeats()) {
            const QDateTime startTime = LocalFromText(LocalTextOf(start, todo));
            if (startTime.isValid() && startTime > due)
                SetTimeInItsForm(start, todo, wanted.Due);
        }
        changed = true;
    }
    if (isNew && wanted.Finished.isEmpty())
        icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
    // A task finished at no stated time reads as finished when it is read: finished it
    // stays as it is.
    const bool finishedChanged =
        finishedAtNow ? wanted.Finished.isEmpty() : old.Finished != wanted.Finished;
    if (finishedChanged) {
        icalproperty *percent =
            icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
        const QDateTime finished = LocalFromText(wanted.Finished);
        if (finished.isValid()) {
            SetUtc(todo, ICAL_COMPLETED_PROPERTY, finished.toUTC());
            icalcomponent_set_status(todo, ICAL_STATUS_COMPLETED);
            if (percent)
                icalproperty_set_percentcomplete(percent, 100);
        } else {
            RemoveAll(todo, ICAL_COMPLETED_PROPERTY);
            icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
            if (percent)
                icalproperty_set_percentcomplete(percent, 0);
        }
        changed = true;
    }
    if (old.Tags != wanted.Tags) {
        lines[todo].Categories = CategoriesLine(wanted.Tags);
        changed = true;
    }
    // The rule goes out as written; the other recurrence lines with it. A rule of its own
    // added to dates another client wrote keeps them; no rule ends them all.
    if (old.Repeat != wanted.Repeat ||
        (!wanted.Repeat.isEmpty() && old.RepeatExtra != wanted.RepeatExtra)) {
        const auto kept = lines.constFind(todo);
        const QByteArray before = kept != lines.cend() && kept->Recurrence
                                      ? *kept->Recurrence
                                      : RecurrenceOf(todo);
        QString extra = wanted.RepeatExtra;
        if (old.Repeat.isEmpty() && extra.isEmpty())
            extra = SplitRecurrence(before).Extra;
        lines[todo].Recurrence =
            wanted.Repeat.isEmpty() ? QByteArray() : JoinRecurrence(wanted.Repeat, extra);
        changed = true;
    }
    // The series' start, where Kelo moved it (a task counted from its start has no due to
    // carry it along). Kelo never removes a start.
    if (wanted.Repeats() && !wanted.RepeatStart.isEmpty() &&
        old.RepeatStart != wanted.RepeatStart) {
        if (icalproperty *start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY))
            SetTimeInItsForm(start, todo, wanted.RepeatStart);
        else if (!SetInZone(calendar.get(), todo, ICAL_DTSTART_PROPERTY,
                            LocalFromText(wanted.RepeatStart), wanted.RepeatZone))
            SetUtc(todo, ICAL_DTSTART_PROPERTY, LocalFromText(wanted.RepeatStart).toUTC());
        changed = true;
    }
    if (changed) {
        SetUtc(todo, ICAL_LASTMODIFIED_PROPERTY, aNowUtc);
        SetUtc(todo, ICAL_DTSTAMP_PROPERTY, aNowUtc);
    }
    return {std::move(calendar), std::move(lines), changed};
}

} // namespace

QByteArray WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc) {
    TWritten written = WriteTodoTree(aTodo, aNowUtc);
    if (!written.Changed && !aTodo.Object.isEmpty())
        return aTodo.Object;
    return CalendarText(written.Calendar.get(), written.Lines);
}

QByteArray WriteCalendar(const QList<TtasksIcalTodo> &aTodos, const QDateTime &aNowUtc) {
    PrepareLibical();
    TComponentPtr result = NewCalendarLike(nullptr);
    QSet<QString> zones;
    TTodoLinesMap lines;
    for (const TtasksIcalTodo &item : aTodos) {
        TWritten written = WriteTodoTree(item, aNowUtc);
        icalcomponent *calendar = written.Calendar.get();
        for (icalcomponent *zone : ComponentsOf(calendar, ICAL_VTIMEZONE_COMPONENT)) {
            icalproperty *tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
            const QString name = tzid ? TextOf(icalproperty_get_tzid(tzid)) : QString();
            if (zones.contains(name))
                continue;
            zones.insert(name);
            icalcomponent_remove_component(calendar, zone);
            icalcomponent_add_component(result.get(), zone);
        }
        // Moved, not copied: the lines stay with their VTODOs.
        for (icalcomponent *todo : ComponentsOf(calendar, ICAL_VTODO_COMPONENT)) {
            icalcomponent_remove_component(calendar, todo);
            icalcomponent_add_component(result.get(), todo);
            if (const auto found = written.Lines.constFind(todo); found != written.Lines.cend())
                lines.insert(todo, *found);
        }
    }
    return CalendarText(result.get(), lines);
}

} // namespace TasksLibical
