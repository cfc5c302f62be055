// Reading a calendar text into tasks: each VTODO (with its overridden instances) in an
// object of its own, and Kelo's fields as that object gives them.
#include "tasks_duedate.h"
#include "tasks_ical_engine.h"

#include <QSet>

namespace TasksLibical {

namespace {

// The statuses RFC 5545 gives a VTODO. Any other (an event's, an unknown word) tells
// nothing, and COMPLETED alone tells whether the task is finished.
bool IsTodoStatus(icalproperty_status aStatus) {
    return aStatus == ICAL_STATUS_NEEDSACTION || aStatus == ICAL_STATUS_COMPLETED ||
           aStatus == ICAL_STATUS_INPROCESS || aStatus == ICAL_STATUS_CANCELLED;
}

QString UtcTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    const QString local = LocalTextOf(aProperty, aTodo);
    return local.isEmpty() ? QString() : TasksIcal::LocalToUtcText(local);
}

} // namespace

TtasksSyncFields FieldsOf(icalcomponent *aTodo, const QDateTime &aNowUtc, bool *aFinishedAtNow,
                          const TTodoLines *aLines) {
    TtasksSyncFields fields;
    fields.Summary = TextOf(icalcomponent_get_summary(aTodo));
    fields.Note = TextOf(icalcomponent_get_description(aTodo));
    // A due Kelo cannot keep reads as none; its line stays in the object as written.
    fields.Due = LocalTextOf(icalcomponent_get_first_property(aTodo, ICAL_DUE_PROPERTY), aTodo);
    if (!fields.Due.isEmpty() && !IsDueInRange(QDateTime::fromString(fields.Due, kDbFormat)))
        fields.Due.clear();

    icalproperty *completed = icalcomponent_get_first_property(aTodo, ICAL_COMPLETED_PROPERTY);
    icalproperty *status = icalcomponent_get_first_property(aTodo, ICAL_STATUS_PROPERTY);
    const icalproperty_status statusValue =
        status ? icalproperty_get_status(status) : ICAL_STATUS_NONE;
    if (aFinishedAtNow)
        *aFinishedAtNow = false;
    if (statusValue == ICAL_STATUS_COMPLETED || (!IsTodoStatus(statusValue) && completed)) {
        fields.Finished = LocalTextOf(completed, aTodo);
        // Finished without a finishing time: the last time the object was written.
        if (fields.Finished.isEmpty())
            fields.Finished = LocalTextOf(
                icalcomponent_get_first_property(aTodo, ICAL_LASTMODIFIED_PROPERTY), aTodo);
        if (fields.Finished.isEmpty())
            fields.Finished =
                LocalTextOf(icalcomponent_get_first_property(aTodo, ICAL_DTSTAMP_PROPERTY), aTodo);
        if (fields.Finished.isEmpty()) {
            fields.Finished = aNowUtc.toLocalTime().toString(kDbFormat);
            if (aFinishedAtNow)
                *aFinishedAtNow = true;
        }
    }

    for (const QString &value : CategoriesOf(aTodo)) {
        const QString title = value.trimmed();
        if (!title.isEmpty())
            fields.Tags.append(title);
    }
    fields.NormalizeTags();
    // The rule as written, also where libical could not read it. Without a rule, any other
    // recurrence lines stay in the object as they are and are no field of Kelo's.
    const TRecurrenceLines recurrence = SplitRecurrence(
        aLines && aLines->Recurrence ? *aLines->Recurrence : RecurrenceOf(aTodo));
    fields.Repeat = recurrence.Rule;
    // A series of extra dates alone repeats too.
    const bool dates = recurrence.Extra.contains(QLatin1String("RDATE"), Qt::CaseInsensitive);
    if (!fields.Repeat.isEmpty() || dates) {
        fields.RepeatZone = RuleZoneOf(aTodo);
        fields.RepeatExtra = recurrence.Extra;
        icalproperty *start = icalcomponent_get_first_property(aTodo, ICAL_DTSTART_PROPERTY);
        fields.RepeatStart = LocalTextOf(start, aTodo);
        // A start or due Kelo cannot keep: the series stays as written and is not ticked.
        const bool dueUnkept =
            fields.Due.isEmpty() && icalcomponent_get_first_property(aTodo, ICAL_DUE_PROPERTY);
        if ((!fields.RepeatStart.isEmpty() &&
             !IsDueInRange(QDateTime::fromString(fields.RepeatStart, kDbFormat))) ||
            (start && fields.RepeatStart.isEmpty()) || dueUnkept)
            fields.RepeatStart = TtasksRepeat::UnkeptStart;
    }
    return fields;
}

QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc) {
    const QByteArray text = CText(aText);
    const TRawText raw = ScanText(text);
    CheckSizes(raw);
    TComponentPtr root = ParseText(text);
    const TTodoLinesMap written = WrittenLines(root.get(), raw);
    QList<TtasksIcalTodo> result;
    for (icalcomponent *calendar : CalendarsOf(root.get())) {
        const QList<icalcomponent *> zones = ComponentsOf(calendar, ICAL_VTIMEZONE_COMPONENT);
        // The VTODOs of one UID (a recurring task with its overridden instances) stay
        // together in one object; the one without RECURRENCE-ID is the task.
        // A second VTODO without RECURRENCE-ID under a UID is no instance but a task of its
        // own that the text gave the same UID: it is read as one more, without a UID (the
        // caller gives it one), rather than hidden behind the first; the first keeps its
        // object as written.
        QList<QString> order;
        QHash<QString, QList<icalcomponent *>> byUid;
        QSet<QString> withMaster;
        QSet<QString> duplicates;
        int anonymous = 0;
        for (icalcomponent *todo : ComponentsOf(calendar, ICAL_VTODO_COMPONENT)) {
            QString uid = TextOf(icalcomponent_get_uid(todo));
            const QString key = uid.isEmpty() ? QStringLiteral("\n%1").arg(anonymous++) : uid;
            if (!byUid.contains(key))
                order.append(key);
            byUid[key].append(todo);
            if (!uid.isEmpty() && !icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY)) {
                if (withMaster.contains(uid)) {
                    const QString extra = QStringLiteral("\n%1").arg(anonymous++);
                    order.append(extra);
                    byUid[extra].append(todo);
                    duplicates.insert(extra);
                } else {
                    withMaster.insert(uid);
                }
            }
        }
        for (const QString &key : order) {
            TtasksIcalTodo item;
            TComponentPtr object = NewCalendarLike(calendar);
            for (icalcomponent *zone : zones)
                icalcomponent_add_component(object.get(), icalcomponent_new_clone(zone));
            TTodoLinesMap lines;
            for (icalcomponent *todo : byUid[key]) {
                icalcomponent *copy = icalcomponent_new_clone(todo);
                icalcomponent_add_component(object.get(), copy);
                if (const auto found = written.constFind(todo); found != written.cend())
                    lines.insert(copy, *found);
            }
            item.Object = CalendarText(object.get(), lines);
            // The UID and fields are those of the object as Kelo keeps it (libical may
            // write a value otherwise than it stood), so that writing them back into it
            // changes nothing.
            TComponentPtr kept = ParseText(item.Object);
            icalcomponent *master = MasterTodo(CalendarsOf(kept.get()).value(0));
            if (!master)
                throw TNotIcal();
            const TTodoLinesMap keptLines = WrittenLines(kept.get(), ScanText(item.Object));
            const auto masterLines = keptLines.constFind(master);
            item.Uid = duplicates.contains(key) ? QString() : TextOf(icalcomponent_get_uid(master));
            item.Fields = FieldsOf(master, aNowUtc, nullptr,
                                   masterLines != keptLines.cend() ? &*masterLines : nullptr);
            item.Created =
                UtcTextOf(icalcomponent_get_first_property(master, ICAL_CREATED_PROPERTY), master);
            result.append(std::move(item));
        }
    }
    return result;
}

} // namespace TasksLibical
