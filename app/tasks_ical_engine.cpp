// The iCalendar side of the sync module: reading and writing VTODOs with libical. Failures
// leave here as a reason, never as an exception, as this code runs inside a loaded module.
#include "tasks_module.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <libical/ical.h>
#include <memory>
#include <vector>

namespace {

// An unreadable calendar text; caught at the module's entry points.
struct TNotIcal {};

const QString &kDbFormat = TasksIcal::DbTextFormat;
const char *const kProdId = "-//Kelo//Kelo task list//EN";

struct TComponentFree {
    void operator()(icalcomponent *aComponent) const { icalcomponent_free(aComponent); }
};
using TComponentPtr = std::unique_ptr<icalcomponent, TComponentFree>;

// libical's default is to abort the process on some errors: a file from outside must never
// do that.
void PrepareLibical() {
    // A static local is initialised once, even with several threads, so the setting is made on the
    // first call and later calls cost nothing.
    static const bool prepared = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)prepared;
}

// libical answers null for a property that is absent; that becomes an empty string here.
QString TextOf(const char *aText) {
    return aText ? QString::fromUtf8(aText) : QString();
}

// The _r variant hands its buffer to the caller, so the text is copied into the result before the
// buffer is freed.
QByteArray ComponentText(icalcomponent *aComponent) {
    char *text = icalcomponent_as_ical_string_r(aComponent);
    QByteArray result(text);
    icalmemory_free_buffer(text);
    return result;
}

icaltimetype UtcTime(const QDateTime &aDateTime) {
    return icaltime_from_timet_with_zone(time_t(aDateTime.toSecsSinceEpoch()), 0,
                                         icaltimezone_get_utc_timezone());
}

// The result carries the bare digits as local time; callers that know another zone relabel it with
// setTimeZone. A leap second (60) is cut to 59, as QTime would be invalid with it.
QDateTime WallTime(const icaltimetype &aTime) {
    return QDateTime(QDate(aTime.year, aTime.month, aTime.day),
                     QTime(aTime.hour, aTime.minute, std::min(aTime.second, 59)));
}

// A DATE or DATE-TIME property as local database text: UTC converted, TZID resolved from
// the calendar's VTIMEZONE (or libical's and Qt's own zone tables), floating and
// date-only values taken as local wall time.
QString LocalTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    if (!aProperty)
        return {};
    // The TZID is looked up in aTodo and the components around it, so aTodo must still sit inside
    // its calendar when this runs.
    const icaltimetype time = icalproperty_get_datetime_with_component(aProperty, aTodo);
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return {};
    // startOfDay gives 00:00:00, or the first moment that exists on a day whose midnight is
    // skipped by a clock change.
    if (time.is_date)
        return QDate(time.year, time.month, time.day).startOfDay().toString(kDbFormat);
    // Example: 120000Z on a machine one hour ahead of UTC becomes 13:00:00.
    if (icaltime_is_utc(time)) {
        QDateTime utc = WallTime(time);
        utc.setTimeZone(QTimeZone::utc());
        return utc.toLocalTime().toString(kDbFormat);
    }
    // Set when the lookup above found a definition for the TZID.
    if (time.zone) {
        const time_t secs =
            icaltime_as_timet_with_zone(time, const_cast<icaltimezone *>(time.zone));
        return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(kDbFormat);
    }
    // The property may name a zone that the lookup did not resolve. The name is then tried with
    // libical's table first and with Qt's second.
    icalparameter *tzid = icalproperty_get_first_parameter(aProperty, ICAL_TZID_PARAMETER);
    if (tzid) {
        const char *name = icalparameter_get_tzid(tzid);
        if (icaltimezone *builtin = name ? icaltimezone_get_builtin_timezone(name) : nullptr) {
            const time_t secs = icaltime_as_timet_with_zone(time, builtin);
            return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(kDbFormat);
        }
        const QTimeZone zone(QByteArray(name ? name : ""));
        if (zone.isValid()) {
            QDateTime zoned = WallTime(time);
            zoned.setTimeZone(zone);
            return zoned.toLocalTime().toString(kDbFormat);
        }
    }
    // Floating times end here, and so do times whose zone name nobody knows: their digits are kept
    // unchanged.
    return WallTime(time).toString(kDbFormat);
}

// Collects the properties before anyone touches them. libical keeps the position of such a walk
// inside the component, so removing properties during the walk would upset it.
QList<icalproperty *> PropertiesOf(icalcomponent *aComponent, icalproperty_kind aKind) {
    QList<icalproperty *> result;
    for (icalproperty *p = icalcomponent_get_first_property(aComponent, aKind); p;
         p = icalcomponent_get_next_property(aComponent, aKind))
        result.append(p);
    return result;
}

void RemoveAll(icalcomponent *aComponent, icalproperty_kind aKind) {
    for (icalproperty *p : PropertiesOf(aComponent, aKind)) {
        // Removing only detaches the property; it then belongs to this code and has to be freed.
        icalcomponent_remove_property(aComponent, p);
        icalproperty_free(p);
    }
}

// Leaves exactly one property of this kind. The value passes to the property and the property to
// the component, so nothing is freed here.
void SetUtc(icalcomponent *aComponent, icalproperty_kind aKind, const QDateTime &aUtc) {
    RemoveAll(aComponent, aKind);
    icalproperty *p = icalproperty_new(aKind);
    icalproperty_set_value(p, icalvalue_new_datetime(UtcTime(aUtc)));
    icalcomponent_add_property(aComponent, p);
}

// An empty or malformed text gives an invalid QDateTime, which WriteTodo takes as "no time set".
QDateTime LocalFromText(const QString &aText) {
    return QDateTime::fromString(aText, kDbFormat);
}

// RECURRENCE-ID marks a changed single instance of a recurring task; the VTODO without it
// describes the task itself.
bool IsMaster(icalcomponent *aTodo) {
    return !icalcomponent_get_first_property(aTodo, ICAL_RECURRENCEID_PROPERTY);
}

// aNowUtc: the time taken for a finished task that tells no time at all.
TtasksSyncFields FieldsOf(icalcomponent *aTodo, const QDateTime &aNowUtc) {
    // Serves reading and writing alike: WriteTodo compares this result with the wanted fields to
    // find what changed, so a different reading here also changes what gets written.
    TtasksSyncFields fields;
    fields.Summary = TextOf(icalcomponent_get_summary(aTodo));
    fields.Note = TextOf(icalcomponent_get_description(aTodo));
    fields.Due = LocalTextOf(icalcomponent_get_first_property(aTodo, ICAL_DUE_PROPERTY), aTodo);

    icalproperty *completed = icalcomponent_get_first_property(aTodo, ICAL_COMPLETED_PROPERTY);
    icalproperty *status = icalcomponent_get_first_property(aTodo, ICAL_STATUS_PROPERTY);
    const bool statusCompleted = status && icalproperty_get_status(status) == ICAL_STATUS_COMPLETED;
    // A STATUS outranks COMPLETED: with STATUS:NEEDS-ACTION and a COMPLETED time the task counts
    // as open. COMPLETED alone decides only when there is no STATUS.
    if (statusCompleted || (!status && completed)) {
        fields.Finished = LocalTextOf(completed, aTodo);
        // Finished without a finishing time: the last time the object was written.
        if (fields.Finished.isEmpty())
            fields.Finished = LocalTextOf(
                icalcomponent_get_first_property(aTodo, ICAL_LASTMODIFIED_PROPERTY), aTodo);
        if (fields.Finished.isEmpty())
            fields.Finished =
                LocalTextOf(icalcomponent_get_first_property(aTodo, ICAL_DTSTAMP_PROPERTY), aTodo);
        // An empty Finished means an open task, so a finished one must get some time, in the last
        // resort the present one.
        if (fields.Finished.isEmpty())
            fields.Finished = aNowUtc.toLocalTime().toString(kDbFormat);
    }

    // libical splits each CATEGORIES line at its commas.
    for (icalproperty *p : PropertiesOf(aTodo, ICAL_CATEGORIES_PROPERTY)) {
        const QString title = TextOf(icalproperty_get_categories(p)).trimmed();
        if (!title.isEmpty())
            fields.Tags.append(title);
    }
    // WriteTodo normalizes the wanted tags too, so both lists are compared in the same form.
    fields.NormalizeTags();
    return fields;
}

// Goes by way of local time because LocalTextOf already handles the zones. A missing or invalid
// property stays empty.
QString UtcTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    const QString local = LocalTextOf(aProperty, aTodo);
    return local.isEmpty() ? QString() : TasksIcal::LocalToUtcText(local);
}

// A new VCALENDAR holding the calendar properties of aCalendar.
TComponentPtr NewCalendarLike(icalcomponent *aCalendar) {
    TComponentPtr calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    // With a null aCalendar the result has just the VERSION and PRODID added below.
    if (aCalendar) {
        // Properties are cloned because each belongs to one component and aCalendar keeps its own.
        // Components such as VTODO and VTIMEZONE are not copied; the caller adds those.
        for (icalproperty *p = icalcomponent_get_first_property(aCalendar, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(aCalendar, ICAL_ANY_PROPERTY))
            icalcomponent_add_property(calendar.get(), icalproperty_new_clone(p));
    }
    // iCalendar requires VERSION and PRODID in a calendar, so they are filled in when the source
    // had none.
    if (!icalcomponent_get_first_property(calendar.get(), ICAL_VERSION_PROPERTY))
        icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    if (!icalcomponent_get_first_property(calendar.get(), ICAL_PRODID_PROPERTY))
        icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(kProdId));
    return calendar;
}

TComponentPtr ParseText(const QByteArray &aText) {
    PrepareLibical();
    // A cheap test that turns away other texts before libical parses them. The match is
    // case-sensitive.
    if (!aText.contains("BEGIN:VCALENDAR"))
        throw TNotIcal();
    TComponentPtr root(icalcomponent_new_from_string(aText.constData()));
    if (!root)
        throw TNotIcal();
    // A text with several calendars side by side comes back from libical under an XROOT component,
    // so both kinds are accepted.
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT)
        throw TNotIcal();
    return root;
}

// The pointers are borrowed from aRoot and are valid only as long as it lives. A root that is
// itself a calendar is the only entry; an XROOT gives its calendars in text order.
QList<icalcomponent *> CalendarsOf(icalcomponent *aRoot) {
    QList<icalcomponent *> result;
    if (icalcomponent_isa(aRoot) == ICAL_VCALENDAR_COMPONENT) {
        result.append(aRoot);
        return result;
    }
    for (icalcomponent *c = icalcomponent_get_first_component(aRoot, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(aRoot, ICAL_VCALENDAR_COMPONENT))
        result.append(c);
    return result;
}

// Gathered first for the same reason as in PropertiesOf: a caller may start other walks over
// aParent while it goes through the list.
QList<icalcomponent *> ComponentsOf(icalcomponent *aParent, icalcomponent_kind aKind) {
    QList<icalcomponent *> result;
    for (icalcomponent *c = icalcomponent_get_first_component(aParent, aKind); c;
         c = icalcomponent_get_next_component(aParent, aKind))
        result.append(c);
    return result;
}

// When all VTODOs carry a RECURRENCE-ID, the first one stands in for the task; null means the
// calendar has no VTODO. ReadCalendar chooses by the same rule, so a task is written back to the
// VTODO it was read from.
icalcomponent *MasterTodo(icalcomponent *aCalendar) {
    const QList<icalcomponent *> todos = ComponentsOf(aCalendar, ICAL_VTODO_COMPONENT);
    for (icalcomponent *todo : todos)
        if (IsMaster(todo))
            return todo;
    return todos.isEmpty() ? nullptr : todos.first();
}

QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc) {
    TComponentPtr root = ParseText(aText);
    QList<TtasksIcalTodo> result;
    for (icalcomponent *calendar : CalendarsOf(root.get())) {
        // Each object gets a copy of all zones of its calendar, so that its TZIDs can still be
        // resolved when the object is later parsed alone.
        const QList<icalcomponent *> zones = ComponentsOf(calendar, ICAL_VTIMEZONE_COMPONENT);
        // The VTODOs of one UID (a recurring task with its overridden instances) stay
        // together in one object; the one without RECURRENCE-ID is the task.
        QList<QString> order;
        // The hash has no order of its own; the list beside it keeps the tasks in the order of the
        // text. Both are new for each calendar, so the same UID in two calendars gives two items.
        QHash<QString, QList<icalcomponent *>> byUid;
        int anonymous = 0;
        for (icalcomponent *todo : ComponentsOf(calendar, ICAL_VTODO_COMPONENT)) {
            QString uid = TextOf(icalcomponent_get_uid(todo));
            // VTODOs without a UID must not be lumped together as one task, so each gets a made-up
            // key: "\n0", "\n1" and so on. The leading line feed tells these keys apart below,
            // where the item's Uid becomes empty again.
            const QString key = uid.isEmpty() ? QStringLiteral("\n%1").arg(anonymous++) : uid;
            if (!byUid.contains(key))
                order.append(key);
            byUid[key].append(todo);
        }
        for (const QString &key : order) {
            const QList<icalcomponent *> &todos = byUid[key];
            icalcomponent *master = todos.first();
            for (icalcomponent *todo : todos)
                if (IsMaster(todo)) {
                    master = todo;
                    break;
                }
            TtasksIcalTodo item;
            item.Uid = key.startsWith(QLatin1Char('\n')) ? QString() : key;
            item.Fields = FieldsOf(master, aNowUtc);
            item.Created =
                UtcTextOf(icalcomponent_get_first_property(master, ICAL_CREATED_PROPERTY), master);
            // Builds a calendar holding this one task, with the calendar's properties, its zones
            // and the VTODOs of the UID. Everything is cloned, since root frees its own components
            // at the end.
            TComponentPtr object = NewCalendarLike(calendar);
            for (icalcomponent *zone : zones)
                icalcomponent_add_component(object.get(), icalcomponent_new_clone(zone));
            for (icalcomponent *todo : todos)
                icalcomponent_add_component(object.get(), icalcomponent_new_clone(todo));
            // The whole object is kept as text, so properties that Fields does not cover survive
            // until WriteTodo edits it.
            item.Object = ComponentText(object.get());
            result.append(std::move(item));
        }
    }
    return result;
}

// Edits the stored object when it contains a VTODO and builds a new one otherwise. Only properties
// whose value differs from the wanted one are touched; the rest of the object, such as alarms or
// recurrence rules, stays.
QByteArray WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc) {
    PrepareLibical();
    TComponentPtr calendar;
    icalcomponent *todo = nullptr;
    bool changed = false;
    bool isNew = false;
    if (!aTodo.Object.isEmpty()) {
        TComponentPtr root = ParseText(aTodo.Object);
        if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT)
            calendar = std::move(root);
        else if (icalcomponent *first = CalendarsOf(root.get()).value(0)) {
            // The calendar must be detached before it gets its new owner; otherwise root would
            // free it at the end of this block and calendar would free it again.
            icalcomponent_remove_component(root.get(), first);
            calendar.reset(first);
        }
        if (calendar)
            todo = MasterTodo(calendar.get());
    }
    // Reached for an empty Object and for one without a VTODO; in the latter case the parsed
    // calendar is replaced.
    if (!todo) {
        calendar = NewCalendarLike(nullptr);
        todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
        icalcomponent_add_component(calendar.get(), todo);
        icalcomponent_set_uid(todo, aTodo.Uid.toUtf8().constData());
        QDateTime created = aNowUtc;
        if (!aTodo.Created.isEmpty()) {
            QDateTime stored = QDateTime::fromString(aTodo.Created, kDbFormat);
            stored.setTimeZone(QTimeZone::utc());
            // A Created text that cannot be read leaves the present time in place.
            if (stored.isValid())
                created = stored;
        }
        SetUtc(todo, ICAL_CREATED_PROPERTY, created);
        changed = true;
        isNew = true;
    }

    // For a new VTODO all these fields are still empty, so the comparisons below write just those
    // wanted fields that have a value.
    const TtasksSyncFields old = FieldsOf(todo, aNowUtc);
    TtasksSyncFields wanted = aTodo.Fields;
    wanted.NormalizeTags();

    // At this point changed is true only for a new VTODO, which therefore gets a SUMMARY even when
    // the text is empty.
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
    // Local texts are compared, so a DUE given with a TZID or as a plain date stays as it was
    // while its local time is the same. A new time replaces it in UTC; an empty or unreadable one
    // just removes it.
    if (old.Due != wanted.Due) {
        RemoveAll(todo, ICAL_DUE_PROPERTY);
        const QDateTime due = LocalFromText(wanted.Due);
        if (due.isValid())
            SetUtc(todo, ICAL_DUE_PROPERTY, due.toUTC());
        changed = true;
    }
    // For a new open task both Finished texts are empty and the next block is skipped, so the
    // status has to be set here.
    if (isNew && wanted.Finished.isEmpty())
        icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
    if (old.Finished != wanted.Finished) {
        // PERCENT-COMPLETE is kept in step with the status only where the object already has it;
        // it is not added.
        icalproperty *percent =
            icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
        const QDateTime finished = LocalFromText(wanted.Finished);
        if (finished.isValid()) {
            SetUtc(todo, ICAL_COMPLETED_PROPERTY, finished.toUTC());
            icalcomponent_set_status(todo, ICAL_STATUS_COMPLETED);
            if (percent)
                icalproperty_set_percentcomplete(percent, 100);
        } else {
            // Reopening a task has to remove COMPLETED and set the status as well, as either could
            // make FieldsOf see it as finished.
            RemoveAll(todo, ICAL_COMPLETED_PROPERTY);
            icalcomponent_set_status(todo, ICAL_STATUS_NEEDSACTION);
            if (percent)
                icalproperty_set_percentcomplete(percent, 0);
        }
        changed = true;
    }
    // The list is replaced as a whole, with one CATEGORIES property for each tag.
    if (old.Tags != wanted.Tags) {
        RemoveAll(todo, ICAL_CATEGORIES_PROPERTY);
        for (const QString &title : std::as_const(wanted.Tags))
            icalcomponent_add_property(todo,
                                       icalproperty_new_categories(title.toUtf8().constData()));
        changed = true;
    }
    if (changed) {
        // Both stamps move only on a real change, so writing an unchanged task does not make it
        // look newer.
        SetUtc(todo, ICAL_LASTMODIFIED_PROPERTY, aNowUtc);
        SetUtc(todo, ICAL_DTSTAMP_PROPERTY, aNowUtc);
    } else if (!aTodo.Object.isEmpty()) {
        // Hands back the very bytes received. Serialising the parsed calendar again could fold or
        // order the text differently.
        return aTodo.Object;
    }
    return ComponentText(calendar.get());
}

QByteArray WriteCalendar(const QList<TtasksIcalTodo> &aTodos, const QDateTime &aNowUtc) {
    PrepareLibical();
    TComponentPtr result = NewCalendarLike(nullptr);
    QSet<QString> zones;
    for (const TtasksIcalTodo &item : aTodos) {
        // Each task goes through WriteTodo first, so its pending changes are included, and is then
        // parsed again to take its components out. The object must outlive the pointers used in
        // the loops below.
        TComponentPtr object = ParseText(WriteTodo(item, aNowUtc));
        for (icalcomponent *calendar : CalendarsOf(object.get())) {
            for (icalcomponent *zone : ComponentsOf(calendar, ICAL_VTIMEZONE_COMPONENT)) {
                icalproperty *tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
                const QString name = tzid ? TextOf(icalproperty_get_tzid(tzid)) : QString();
                // Objects split from one calendar each carry the same zones. The first definition
                // of a TZID is kept and later ones are skipped: three tasks with one shared zone
                // give a single VTIMEZONE.
                if (zones.contains(name))
                    continue;
                zones.insert(name);
                icalcomponent_add_component(result.get(), icalcomponent_new_clone(zone));
            }
            // Cloned because object still owns the original and frees it at the end of the round.
            for (icalcomponent *todo : ComponentsOf(calendar, ICAL_VTODO_COMPONENT))
                icalcomponent_add_component(result.get(), icalcomponent_new_clone(todo));
        }
    }
    return ComponentText(result.get());
}

// Runs one of the above, turning its failures into a reason.
template <typename TWork> QString Guarded(TWork aWork) {
    // An empty answer means success. TNotIcal is not derived from std::exception and so needs a
    // handler of its own.
    try {
        aWork();
        return {};
    } catch (const TNotIcal &) {
        return QStringLiteral("Not an iCalendar text");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

QString TasksIcalEngine::ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc,
                                      QList<TtasksIcalTodo> &aTodos) {
    // The leading :: picks the function above instead of this one, which has the same name. aTodos
    // is assigned only after the reading has succeeded; on a failure it keeps its former content.
    return Guarded([&] { aTodos = ::ReadCalendar(aText, aNowUtc); });
}

QString TasksIcalEngine::WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc,
                                   QByteArray &aText) {
    // As with reading, aText is replaced only when the work went through.
    return Guarded([&] { aText = ::WriteTodo(aTodo, aNowUtc); });
}

QString TasksIcalEngine::WriteCalendar(const QList<TtasksIcalTodo> &aTodos,
                                       const QDateTime &aNowUtc, QByteArray &aText) {
    // One object that cannot be parsed fails the whole calendar: the reason is returned and aText
    // stays as it was.
    return Guarded([&] { aText = ::WriteCalendar(aTodos, aNowUtc); });
}
