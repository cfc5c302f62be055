// The iCalendar side of the sync module: reading and writing VTODOs with libical. Failures
// leave here as a reason, never as an exception, as this code runs inside a loaded module.
#include "tasks_module.h"

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <libical/ical.h>
#include <memory>
#include <vector>

namespace {

// An unreadable calendar text; caught at the module's entry points.
struct TNotIcal {};
// A task too large to read, with the reason that names it.
struct TTooLarge {
    QString Reason;
};

// The most iCalendar text read for one task (its VTODOs together) or any other part of a
// calendar. libical's time grows with the square of a line's length, and no task a person
// keeps comes near it.
constexpr qsizetype kMaxTaskBytes = 1024 * 1024;

const QString &kDbFormat = TasksIcal::DbTextFormat;
const char *const kProdId = "-//Kelo//Kelo task list//EN";

struct TComponentFree {
    void operator()(icalcomponent *aComponent) const { icalcomponent_free(aComponent); }
};
using TComponentPtr = std::unique_ptr<icalcomponent, TComponentFree>;

// libical's default is to abort the process on some errors: a file from outside must never
// do that.
void PrepareLibical() {
    static const bool prepared = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)prepared;
}

QString TextOf(const char *aText) {
    return aText ? QString::fromUtf8(aText) : QString();
}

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

QDateTime WallTime(const icaltimetype &aTime) {
    return QDateTime(QDate(aTime.year, aTime.month, aTime.day),
                     QTime(aTime.hour, aTime.minute, std::min(aTime.second, 59)));
}

// The zone of a DATE-TIME with TZID: the calendar's VTIMEZONE (set on aTime by libical),
// else libical's or Qt's own zone tables. Neither: the value is taken as wall time.
struct TZone {
    icaltimezone *Ical = nullptr;
    QTimeZone Qt;
    bool IsValid() const { return Ical || Qt.isValid(); }
};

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
    if (!zone.Ical)
        zone.Qt = QTimeZone(QByteArray(name));
    return zone;
}

// The value of a DATE or DATE-TIME property; null when it has none that is valid.
icaltimetype TimeOf(icalproperty *aProperty, icalcomponent *aTodo) {
    if (!aProperty)
        return icaltime_null_time();
    const icaltimetype time = icalproperty_get_datetime_with_component(aProperty, aTodo);
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return icaltime_null_time();
    return time;
}

// A DATE or DATE-TIME property as local database text: UTC converted, TZID resolved by
// ZoneOf, floating values taken as local wall time, and a date as the start of its day.
QString LocalTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    const icaltimetype time = TimeOf(aProperty, aTodo);
    if (icaltime_is_null_time(time))
        return {};
    if (time.is_date)
        return QDate(time.year, time.month, time.day).startOfDay().toString(kDbFormat);
    if (icaltime_is_utc(time)) {
        QDateTime utc = WallTime(time);
        utc.setTimeZone(QTimeZone::utc());
        return utc.toLocalTime().toString(kDbFormat);
    }
    const TZone zone = ZoneOf(aProperty, time);
    if (zone.Ical) {
        const time_t secs = icaltime_as_timet_with_zone(time, zone.Ical);
        return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(kDbFormat);
    }
    if (zone.Qt.isValid()) {
        QDateTime zoned = WallTime(time);
        zoned.setTimeZone(zone.Qt);
        return zoned.toLocalTime().toString(kDbFormat);
    }
    return WallTime(time).toString(kDbFormat);
}

QList<icalproperty *> PropertiesOf(icalcomponent *aComponent, icalproperty_kind aKind) {
    QList<icalproperty *> result;
    for (icalproperty *p = icalcomponent_get_first_property(aComponent, aKind); p;
         p = icalcomponent_get_next_property(aComponent, aKind))
        result.append(p);
    return result;
}

void RemoveAll(icalcomponent *aComponent, icalproperty_kind aKind) {
    for (icalproperty *p : PropertiesOf(aComponent, aKind)) {
        icalcomponent_remove_property(aComponent, p);
        icalproperty_free(p);
    }
}

void SetUtc(icalcomponent *aComponent, icalproperty_kind aKind, const QDateTime &aUtc) {
    RemoveAll(aComponent, aKind);
    icalproperty *p = icalproperty_new(aKind);
    icalproperty_set_value(p, icalvalue_new_datetime(UtcTime(aUtc)));
    icalcomponent_add_property(aComponent, p);
}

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
    const auto setWall = [&value](const QDateTime &aWall) {
        value.year = aWall.date().year();
        value.month = aWall.date().month();
        value.day = aWall.date().day();
        value.hour = aWall.time().hour();
        value.minute = aWall.time().minute();
        value.second = aWall.time().second();
    };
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

bool IsMaster(icalcomponent *aTodo) {
    return !icalcomponent_get_first_property(aTodo, ICAL_RECURRENCEID_PROPERTY);
}

// The statuses RFC 5545 gives a VTODO. Any other (an event's, an unknown word) tells
// nothing, and COMPLETED alone tells whether the task is finished.
bool IsTodoStatus(icalproperty_status aStatus) {
    return aStatus == ICAL_STATUS_NEEDSACTION || aStatus == ICAL_STATUS_COMPLETED ||
           aStatus == ICAL_STATUS_INPROCESS || aStatus == ICAL_STATUS_CANCELLED;
}

// The CATEGORIES values of a component, in order (libical splits each line at its commas).
QStringList CategoriesOf(icalcomponent *aTodo) {
    QStringList result;
    for (icalproperty *p : PropertiesOf(aTodo, ICAL_CATEGORIES_PROPERTY))
        result.append(TextOf(icalproperty_get_categories(p)));
    return result;
}

// aNowUtc: the time taken for a finished task that tells no time at all; aFinishedAtNow
// then says so.
TtasksSyncFields FieldsOf(icalcomponent *aTodo, const QDateTime &aNowUtc,
                          bool *aFinishedAtNow = nullptr) {
    TtasksSyncFields fields;
    fields.Summary = TextOf(icalcomponent_get_summary(aTodo));
    fields.Note = TextOf(icalcomponent_get_description(aTodo));
    fields.Due = LocalTextOf(icalcomponent_get_first_property(aTodo, ICAL_DUE_PROPERTY), aTodo);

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
    return fields;
}

QString UtcTextOf(icalproperty *aProperty, icalcomponent *aTodo) {
    const QString local = LocalTextOf(aProperty, aTodo);
    return local.isEmpty() ? QString() : TasksIcal::LocalToUtcText(local);
}

// A new VCALENDAR holding the calendar properties of aCalendar.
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

// The text libical reads of aText: up to its first NUL (not copied).
QByteArray CText(const QByteArray &aText) {
    return QByteArray::fromRawData(aText.constData(), qstrnlen(aText.constData(), aText.size()));
}

// libical's parser asks for input line by line, in pieces of its buffer's size. Its own
// reader of a string searches for the line's end again for every piece, which takes time
// in the square of the line's length; this one finds each line end once.
struct TLineSource {
    const char *Pos;
    const char *End;
    const char *LineEnd = nullptr;
};

char *NextLinePiece(char *aOut, size_t aSize, void *aData) {
    auto *source = static_cast<TLineSource *>(aData);
    if (source->Pos >= source->End || aSize < 2)
        return nullptr;
    if (source->Pos >= source->LineEnd || !source->LineEnd) {
        const void *newline = memchr(source->Pos, '\n', size_t(source->End - source->Pos));
        source->LineEnd = newline ? static_cast<const char *>(newline) + 1 : source->End;
    }
    const size_t size = std::min(size_t(source->LineEnd - source->Pos), aSize - 1);
    memcpy(aOut, source->Pos, size);
    aOut[size] = '\0';
    source->Pos += size;
    return aOut;
}

// aText as libical reads it (see CText), without the error properties libical adds for
// what it could not read: written back, they would pile up at every write.
TComponentPtr ParseText(const QByteArray &aText) {
    PrepareLibical();
    if (!aText.contains("BEGIN:VCALENDAR"))
        throw TNotIcal();
    icalparser *parser = icalparser_new();
    TLineSource source{aText.constData(), aText.constData() + aText.size()};
    icalparser_set_gen_data(parser, &source);
    TComponentPtr root(icalparser_parse(parser, NextLinePiece));
    icalparser_free(parser);
    if (!root)
        throw TNotIcal();
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT)
        throw TNotIcal();
    icalcomponent_strip_errors(root.get());
    return root;
}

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

QList<icalcomponent *> ComponentsOf(icalcomponent *aParent, icalcomponent_kind aKind) {
    QList<icalcomponent *> result;
    for (icalcomponent *c = icalcomponent_get_first_component(aParent, aKind); c;
         c = icalcomponent_get_next_component(aParent, aKind))
        result.append(c);
    return result;
}

icalcomponent *MasterTodo(icalcomponent *aCalendar) {
    if (!aCalendar)
        return nullptr;
    const QList<icalcomponent *> todos = ComponentsOf(aCalendar, ICAL_VTODO_COMPONENT);
    for (icalcomponent *todo : todos)
        if (IsMaster(todo))
            return todo;
    return todos.isEmpty() ? nullptr : todos.first();
}

// A plain scan of calendar text, line by line and without libical: where the components
// of each VCALENDAR lie, what names a task, and each VTODO's CATEGORIES lines exactly as
// written. It lets an oversized task be refused before libical reads it, and another
// client's CATEGORIES lines be kept as they were.
struct TRawComponent {
    QByteArray Kind; // upper case
    qsizetype Size = 0;
    QByteArray Uid;
    QByteArray Summary;
    QByteArray Categories; // its own CATEGORIES lines, folds kept, each line ending CRLF
};

struct TRawText {
    QList<QList<TRawComponent>> Calendars; // the components of each VCALENDAR
    qsizetype LongestLoose = 0;            // the longest line outside those components
};

// The start of a content line with its folds undone, at most aMax bytes, without its end.
QByteArray Unfolded(QByteArrayView aLine, qsizetype aMax) {
    QByteArray result;
    for (qsizetype i = 0; i < aLine.size() && result.size() < aMax; ++i) {
        const char c = aLine[i];
        if (c == '\r' && i + 1 < aLine.size() && aLine[i + 1] == '\n')
            continue;
        if (c == '\n') {
            ++i; // and the space or tab that folds the line
            continue;
        }
        result.append(c);
    }
    return result;
}

// The line with CRLF line ends, as libical writes them.
QByteArray WithCrLf(QByteArrayView aLine) {
    QByteArray result;
    result.reserve(aLine.size() + 2);
    for (qsizetype i = 0; i < aLine.size(); ++i) {
        if (aLine[i] == '\n' && (i == 0 || aLine[i - 1] != '\r'))
            result.append('\r');
        result.append(aLine[i]);
    }
    if (!result.endsWith("\r\n"))
        result.append(result.endsWith('\r') ? "\n" : "\r\n");
    return result;
}

TRawText ScanText(const QByteArray &aText) {
    TRawText result;
    QList<QByteArray> open; // the kinds of the components around the current line
    qsizetype componentBegin = -1;
    const qsizetype size = aText.size();
    const char *data = aText.constData();
    const auto lineEnd = [&](qsizetype aFrom) {
        const void *newline = memchr(data + aFrom, '\n', size_t(size - aFrom));
        return newline ? static_cast<const char *>(newline) - data + 1 : size;
    };
    for (qsizetype begin = 0; begin < size;) {
        qsizetype end = lineEnd(begin);
        while (end < size && (data[end] == ' ' || data[end] == '\t'))
            end = lineEnd(end);
        const QByteArrayView line(data + begin, end - begin);
        const QByteArray head = Unfolded(line, 512);
        const qsizetype nameEnd = std::min(head.indexOf(':') < 0 ? head.size() : head.indexOf(':'),
                                           head.indexOf(';') < 0 ? head.size() : head.indexOf(';'));
        const QByteArray name = head.left(nameEnd).toUpper();
        const qsizetype colon = head.indexOf(':');
        const QByteArray value = colon < 0 ? QByteArray() : head.mid(colon + 1);
        if (name == "BEGIN") {
            open.append(value.toUpper());
            if (open.size() == 1 && open[0] == "VCALENDAR") {
                result.Calendars.append(QList<TRawComponent>());
            } else if (open.size() == 2 && open[0] == "VCALENDAR") {
                TRawComponent component;
                component.Kind = open[1];
                result.Calendars.last().append(component);
                componentBegin = begin;
            }
        } else if (name == "END") {
            if (open.size() == 2 && componentBegin >= 0) {
                result.Calendars.last().last().Size = end - componentBegin;
                componentBegin = -1;
            }
            if (!open.isEmpty())
                open.removeLast();
        } else if (open.size() == 2 && componentBegin >= 0) {
            TRawComponent &component = result.Calendars.last().last();
            if (component.Kind == "VTODO") {
                if (name == "UID" && component.Uid.isEmpty())
                    component.Uid = value;
                else if (name == "SUMMARY" && component.Summary.isEmpty())
                    component.Summary = value;
                else if (name == "CATEGORIES")
                    component.Categories += WithCrLf(line);
            }
        } else if (open.size() < 2) {
            result.LongestLoose = std::max(result.LongestLoose, end - begin);
        }
        begin = end;
    }
    if (componentBegin >= 0) // never ended
        result.Calendars.last().last().Size = size - componentBegin;
    return result;
}

// A property value as a person reads it, for an error message: escapes undone, at most
// 80 characters.
QString Readable(const QByteArray &aValue) {
    QString text = QString::fromUtf8(aValue);
    text.replace(QLatin1String("\\n"), QLatin1String(" "))
        .replace(QLatin1String("\\N"), QLatin1String(" "))
        .replace(QLatin1String("\\,"), QLatin1String(","))
        .replace(QLatin1String("\\;"), QLatin1String(";"))
        .replace(QLatin1String("\\\\"), QLatin1String("\\"));
    text = text.trimmed();
    return text.size() > 80 ? text.left(79) + QChar(0x2026) : text;
}

// Refuses a text with a task, another component or a loose line of more than
// kMaxTaskBytes, naming the task where the text does. The VTODOs of one UID (a recurring
// task and its instances) count together, as they are one task.
void CheckSizes(const TRawText &aRaw) {
    const auto megabytes = [](qsizetype aBytes) {
        return QString::number(double(aBytes) / (1024.0 * 1024.0), 'f', 1);
    };
    const QString limit = QStringLiteral("Kelo reads up to 1 MB per task");
    if (aRaw.LongestLoose > kMaxTaskBytes)
        throw TTooLarge{QStringLiteral("A line of %1 MB is too large to read (%2)")
                            .arg(megabytes(aRaw.LongestLoose), limit)};
    for (const QList<TRawComponent> &calendar : aRaw.Calendars) {
        QHash<QByteArray, qsizetype> sizeOfUid;
        for (const TRawComponent &component : calendar)
            if (component.Kind == "VTODO" && !component.Uid.isEmpty())
                sizeOfUid[component.Uid] += component.Size;
        for (const TRawComponent &component : calendar) {
            if (component.Kind != "VTODO") {
                if (component.Size > kMaxTaskBytes)
                    throw TTooLarge{QStringLiteral("A %1 of %2 MB is too large to read (%3)")
                                        .arg(QString::fromUtf8(component.Kind),
                                             megabytes(component.Size), limit)};
                continue;
            }
            const qsizetype taskSize =
                component.Uid.isEmpty() ? component.Size : sizeOfUid.value(component.Uid);
            if (taskSize <= kMaxTaskBytes)
                continue;
            QByteArray summary = component.Summary;
            for (const TRawComponent &other : calendar)
                if (summary.isEmpty() && other.Kind == "VTODO" && other.Uid == component.Uid &&
                    !component.Uid.isEmpty())
                    summary = other.Summary;
            const QString what =
                !Readable(summary).isEmpty()
                    ? QStringLiteral("The task \"%1\"").arg(Readable(summary))
                : !Readable(component.Uid).isEmpty()
                    ? QStringLiteral("The task with UID \"%1\"").arg(Readable(component.Uid))
                    : QString();
            if (what.isEmpty())
                throw TTooLarge{QStringLiteral("A task of %1 MB is too large to read (%2)")
                                    .arg(megabytes(taskSize), limit)};
            throw TTooLarge{QStringLiteral("%1 is too large to read (%2 MB of iCalendar text; %3)")
                                .arg(what, megabytes(taskSize), limit)};
        }
    }
}

// A line folded at 75 octets, never inside a UTF-8 sequence, ending CRLF.
QByteArray Folded(const QByteArray &aLine) {
    QByteArray result;
    qsizetype width = 0;
    for (qsizetype i = 0; i < aLine.size();) {
        qsizetype length = 1;
        while (i + length < aLine.size() && (uchar(aLine[i + length]) & 0xC0) == 0x80)
            ++length;
        if (width + length > 75) {
            result.append("\r\n ");
            width = 1;
        }
        result.append(aLine.mid(i, length));
        width += length;
        i += length;
    }
    return result + "\r\n";
}

// A value escaped as RFC 5545 text: a comma inside a title is "\,".
QByteArray EscapedText(const QString &aValue) {
    QByteArray result;
    for (const char c : aValue.toUtf8()) {
        switch (c) {
        case '\\':
            result.append("\\\\");
            break;
        case ',':
            result.append("\\,");
            break;
        case ';':
            result.append("\\;");
            break;
        case '\n':
            result.append("\\n");
            break;
        case '\r':
            break;
        default:
            result.append(c);
        }
    }
    return result;
}

// Whether libical splits a list at the comma after this escaped value: it takes a comma
// for an escaped one when a backslash stands one or three places before it, and it
// ignores commas inside double quotes.
bool SplitsAfter(const QByteArray &aEscaped) {
    return !aEscaped.endsWith('\\') &&
           (aEscaped.size() < 3 || aEscaped[aEscaped.size() - 3] != '\\') &&
           aEscaped.count('"') % 2 == 0;
}

// The CATEGORIES of a task as Kelo writes them: one comma-separated line. A title that
// libical would not split from the next (see SplitsAfter) ends the line, and any further
// such title gets a line of its own. Empty for none.
QByteArray CategoriesLine(const QStringList &aValues) {
    if (aValues.isEmpty())
        return {};
    QByteArrayList line;
    QByteArrayList ends;
    for (const QString &value : aValues) {
        const QByteArray escaped = EscapedText(value);
        (SplitsAfter(escaped) ? line : ends).append(escaped);
    }
    if (!ends.isEmpty())
        line.append(ends.takeFirst());
    QByteArray result = Folded("CATEGORIES:" + line.join(','));
    for (const QByteArray &end : std::as_const(ends))
        result += Folded("CATEGORIES:" + end);
    return result;
}

// Whether aLines, read by libical, give the CATEGORIES values of aTodo.
bool SameCategories(const QByteArray &aLines, icalcomponent *aTodo) {
    try {
        TComponentPtr probe = ParseText("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\n" + aLines +
                                        "END:VTODO\r\nEND:VCALENDAR\r\n");
        icalcomponent *todo = MasterTodo(CalendarsOf(probe.get()).value(0));
        return todo && CategoriesOf(todo) == CategoriesOf(aTodo);
    } catch (const TNotIcal &) {
        return false;
    }
}

// The CATEGORIES lines as written in the text of aRoot for each of its VTODOs, where the
// scan and libical agree on them.
QHash<icalcomponent *, QByteArray> WrittenCategories(icalcomponent *aRoot, const TRawText &aRaw) {
    QHash<icalcomponent *, QByteArray> result;
    const QList<icalcomponent *> calendars = CalendarsOf(aRoot);
    if (calendars.size() != aRaw.Calendars.size())
        return result;
    for (qsizetype i = 0; i < calendars.size(); ++i) {
        const QList<icalcomponent *> todos = ComponentsOf(calendars[i], ICAL_VTODO_COMPONENT);
        QList<const TRawComponent *> raw;
        for (const TRawComponent &component : aRaw.Calendars[i])
            if (component.Kind == "VTODO")
                raw.append(&component);
        if (raw.size() != todos.size())
            continue;
        for (qsizetype j = 0; j < todos.size(); ++j)
            if (!raw[j]->Categories.isEmpty() && SameCategories(raw[j]->Categories, todos[j]))
                result.insert(todos[j], raw[j]->Categories);
    }
    return result;
}

// The text of aCalendar (a VCALENDAR) with the CATEGORIES of its VTODOs written here:
// aLines holds the lines a VTODO gets (as another client wrote them, or Kelo's one line;
// empty for none), and any other VTODO gets one line of its own values. libical alone would
// write one line per category and leave a comma inside a title unescaped.
QByteArray CalendarText(icalcomponent *aCalendar,
                        const QHash<icalcomponent *, QByteArray> &aLines) {
    // Each VTODO's lines take the place of a property of a name no text holds.
    const QByteArray mark =
        "X-KELO-CATEGORIES-" +
        QByteArray::number(QRandomGenerator::global()->generate64(), 36).toUpper();
    QList<QByteArray> lines;
    for (icalcomponent *todo : ComponentsOf(aCalendar, ICAL_VTODO_COMPONENT)) {
        const auto found = aLines.constFind(todo);
        const QByteArray own = found != aLines.cend() ? *found : CategoriesLine(CategoriesOf(todo));
        RemoveAll(todo, ICAL_CATEGORIES_PROPERTY);
        if (own.isEmpty())
            continue;
        icalproperty *place = icalproperty_new_x(QByteArray::number(lines.size()).constData());
        icalproperty_set_x_name(place, mark.constData());
        icalcomponent_add_property(todo, place);
        lines.append(own);
    }
    // libical writes the VTODOs in their order: one pass puts every line in its place.
    const QByteArray text = ComponentText(aCalendar);
    QByteArray result;
    result.reserve(text.size() + text.size() / 8);
    qsizetype from = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray place = "\r\n" + mark + ':' + QByteArray::number(i) + "\r\n";
        const qsizetype at = text.indexOf(place, from);
        if (at < 0)
            continue;
        result.append(text.constData() + from, at + 2 - from);
        result.append(lines[i]);
        from = at + place.size();
    }
    result.append(text.constData() + from, text.size() - from);
    return result;
}

QList<TtasksIcalTodo> ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc) {
    const QByteArray text = CText(aText);
    const TRawText raw = ScanText(text);
    CheckSizes(raw);
    TComponentPtr root = ParseText(text);
    const QHash<icalcomponent *, QByteArray> written = WrittenCategories(root.get(), raw);
    QList<TtasksIcalTodo> result;
    for (icalcomponent *calendar : CalendarsOf(root.get())) {
        const QList<icalcomponent *> zones = ComponentsOf(calendar, ICAL_VTIMEZONE_COMPONENT);
        // The VTODOs of one UID (a recurring task with its overridden instances) stay
        // together in one object; the one without RECURRENCE-ID is the task.
        QList<QString> order;
        QHash<QString, QList<icalcomponent *>> byUid;
        int anonymous = 0;
        for (icalcomponent *todo : ComponentsOf(calendar, ICAL_VTODO_COMPONENT)) {
            QString uid = TextOf(icalcomponent_get_uid(todo));
            const QString key = uid.isEmpty() ? QStringLiteral("\n%1").arg(anonymous++) : uid;
            if (!byUid.contains(key))
                order.append(key);
            byUid[key].append(todo);
        }
        for (const QString &key : order) {
            TtasksIcalTodo item;
            TComponentPtr object = NewCalendarLike(calendar);
            for (icalcomponent *zone : zones)
                icalcomponent_add_component(object.get(), icalcomponent_new_clone(zone));
            QHash<icalcomponent *, QByteArray> lines;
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
            item.Uid = TextOf(icalcomponent_get_uid(master));
            item.Fields = FieldsOf(master, aNowUtc);
            item.Created =
                UtcTextOf(icalcomponent_get_first_property(master, ICAL_CREATED_PROPERTY), master);
            result.append(std::move(item));
        }
    }
    return result;
}

// A task written: its VCALENDAR and the CATEGORIES lines of its VTODOs (see CalendarText).
struct TWritten {
    TComponentPtr Calendar;
    QHash<icalcomponent *, QByteArray> Lines;
    bool Changed = false;
};

// WriteTodo without the text at the end, so that an export can gather the components.
TWritten WriteTodoTree(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc) {
    PrepareLibical();
    TComponentPtr calendar;
    icalcomponent *todo = nullptr;
    bool changed = false;
    bool isNew = false;
    QHash<icalcomponent *, QByteArray> lines;
    if (!aTodo.Object.isEmpty()) {
        const QByteArray text = CText(aTodo.Object);
        TComponentPtr root = ParseText(text);
        lines = WrittenCategories(root.get(), ScanText(text));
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
    const TtasksSyncFields old = FieldsOf(todo, aNowUtc, &finishedAtNow);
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
        } else {
            SetUtc(todo, ICAL_DUE_PROPERTY, due.toUTC());
        }
        // A start after the due breaks the task for other clients: it moves to the due,
        // unless it anchors a recurrence.
        icalproperty *start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
        if (due.isValid() && start &&
            !icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY)) {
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
        lines.insert(todo, CategoriesLine(wanted.Tags));
        changed = true;
    }
    if (changed) {
        SetUtc(todo, ICAL_LASTMODIFIED_PROPERTY, aNowUtc);
        SetUtc(todo, ICAL_DTSTAMP_PROPERTY, aNowUtc);
    }
    return {std::move(calendar), std::move(lines), changed};
}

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
    QHash<icalcomponent *, QByteArray> lines;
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

// Runs one of the above, turning its failures into a reason.
template <typename TWork> QString Guarded(TWork aWork) {
    try {
        aWork();
        return {};
    } catch (const TNotIcal &) {
        return QStringLiteral("Not an iCalendar text");
    } catch (const TTooLarge &e) {
        return e.Reason;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

QString TasksIcalEngine::ReadCalendar(const QByteArray &aText, const QDateTime &aNowUtc,
                                      QList<TtasksIcalTodo> &aTodos) {
    return Guarded([&] { aTodos = ::ReadCalendar(aText, aNowUtc); });
}

QString TasksIcalEngine::WriteTodo(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc,
                                   QByteArray &aText) {
    return Guarded([&] { aText = ::WriteTodo(aTodo, aNowUtc); });
}

QString TasksIcalEngine::WriteCalendar(const QList<TtasksIcalTodo> &aTodos,
                                       const QDateTime &aNowUtc, QByteArray &aText) {
    return Guarded([&] { aText = ::WriteCalendar(aTodos, aNowUtc); });
}
