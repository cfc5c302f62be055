// The lines of a task that Kelo writes itself: CATEGORIES read as another client wrote them,
// kept as written while the tags do not change, and written by Kelo as one comma-separated
// line; and the recurrence lines, kept exactly as written.
#include "tasks_ical_engine.h"

#include <QRandomGenerator>

namespace TasksLibical {

namespace {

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

} // namespace

QStringList CategoriesOf(icalcomponent *aTodo) {
    QStringList result;
    for (icalproperty *p : PropertiesOf(aTodo, ICAL_CATEGORIES_PROPERTY))
        result.append(TextOf(icalproperty_get_categories(p)));
    return result;
}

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
    QByteArray result = FoldedLine("CATEGORIES:" + line.join(','));
    for (const QByteArray &end : std::as_const(ends))
        result += FoldedLine("CATEGORIES:" + end);
    return result;
}

QByteArray FoldedLine(const QByteArray &aLine) {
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

TTodoLinesMap WrittenLines(icalcomponent *aRoot, const TRawText &aRaw) {
    TTodoLinesMap result;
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
        for (qsizetype j = 0; j < todos.size(); ++j) {
            TTodoLines &lines = result[todos[j]];
            if (!raw[j]->Categories.isEmpty() && SameCategories(raw[j]->Categories, todos[j]))
                lines.Categories = raw[j]->Categories;
            lines.Recurrence = raw[j]->Recurrence;
        }
    }
    return result;
}

// libical alone would write one line per category and leave a comma inside a title
// unescaped, and drop or rewrite a rule: each VTODO's lines are put in place of a marker
// property.
QByteArray CalendarText(icalcomponent *aCalendar, const TTodoLinesMap &aLines) {
    // Each VTODO's lines take the place of a property of a name no text holds.
    const QByteArray mark =
        "X-KELO-LINES-" +
        QByteArray::number(QRandomGenerator::global()->generate64(), 36).toUpper();
    QList<QByteArray> lines;
    for (icalcomponent *todo : ComponentsOf(aCalendar, ICAL_VTODO_COMPONENT)) {
        const auto found = aLines.constFind(todo);
        const TTodoLines written = found != aLines.cend() ? *found : TTodoLines();
        QByteArray own = written.Categories ? *written.Categories
                                            : CategoriesLine(CategoriesOf(todo));
        own += written.Recurrence ? *written.Recurrence : RecurrenceOf(todo);
        RemoveAll(todo, ICAL_CATEGORIES_PROPERTY);
        for (const icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_EXRULE_PROPERTY,
                                             ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY})
            RemoveAll(todo, kind);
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

} // namespace TasksLibical
