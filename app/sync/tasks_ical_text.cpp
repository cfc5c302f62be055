// Calendar text before libical reads it: the line reader that feeds libical's parser, and
// a plain scan of the text that refuses an oversized task before libical sees it.
#include "tasks_ical_engine.h"

#include <algorithm>
#include <cstring>

namespace TasksLibical {

namespace {

// libical's parser asks for input line by line, in pieces of its buffer's size. Its own
// reader of a string searches for the line's end again for every piece, which takes time
// in the square of the line's length; this one finds each line end once.
struct TLineSource {
    const char *Pos;
    const char *End;
    // Null until the first call, then one past the current line's newline, or End when the text
    // stops without one.
    const char *LineEnd = nullptr;
};

char *NextLinePiece(char *aOut, size_t aSize, void *aData) {
    auto *source = static_cast<TLineSource *>(aData);
    // A piece needs room for one byte and the terminator: with a smaller buffer Pos would never
    // move on.
    if (source->Pos >= source->End || aSize < 2)
        return nullptr;
    // The search runs only when the last line is used up. A 250-byte line read through a 100-byte
    // buffer goes out as 99, 99 and 52 bytes after a single search.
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

// The start of a content line with its folds undone, at most aMax bytes, without its end.
QByteArray Unfolded(QByteArrayView aLine, qsizetype aMax) {
    QByteArray result;
    for (qsizetype i = 0; i < aLine.size() && result.size() < aMax; ++i) {
        const char c = aLine[i];
        if (c == '\r' && i + 1 < aLine.size() && aLine[i + 1] == '\n')
            continue;
        // ScanText ends a line only where no space or tab follows, so each newline but the last is
        // a fold: "SUMMARY:ab\r\n cd\r\n" gives "SUMMARY:abcd". At the last newline the extra step
        // just runs past the end.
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
    // Text cut off without a line end gets one, so that the next line can be appended directly:
    // "a" gains "\r\n", "a\r" only the "\n".
    if (!result.endsWith("\r\n"))
        result.append(result.endsWith('\r') ? "\n" : "\r\n");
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
    // A value of nothing but spaces and line breaks becomes empty here, which CheckSizes takes as
    // having no name to show.
    text = text.trimmed();
    // 80 characters stay whole; 81 become 79 and the ellipsis.
    return text.size() > 80 ? text.left(79) + QChar(0x2026) : text;
}

} // namespace

// The text up to its first NUL byte, if it has one. No bytes are copied: the result points into
// aText, which must outlive it unchanged.
QByteArray CText(const QByteArray &aText) {
    return QByteArray::fromRawData(aText.constData(), qstrnlen(aText.constData(), aText.size()));
}

TComponentPtr ParseText(const QByteArray &aText) {
    PrepareLibical();
    if (!aText.contains("BEGIN:VCALENDAR"))
        throw TNotIcal();
    icalparser *parser = icalparser_new();
    // Points into aText and lives on this stack frame, which is enough because the parser pulls
    // its lines only during icalparser_parse.
    TLineSource source{aText.constData(), aText.constData() + aText.size()};
    icalparser_set_gen_data(parser, &source);
    TComponentPtr root(icalparser_parse(parser, NextLinePiece));
    // Freed before the checks below, so that their throws cannot leak it; the tree belongs to
    // root.
    icalparser_free(parser);
    if (!root)
        throw TNotIcal();
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    // libical wraps several top-level components in an XROOT, so a text with two calendars arrives
    // as one.
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT)
        throw TNotIcal();
    // libical notes what it could not parse as error properties in the tree; left there, they
    // would be written out with the task.
    icalcomponent_strip_errors(root.get());
    return root;
}

// Walks the unfolded lines with a stack of open BEGINs. Depth 2 inside a VCALENDAR is a component
// to measure; deeper ones, such as a VALARM in a VTODO, add to its Size, but their own SUMMARY or
// UID is not taken.
TRawText ScanText(const QByteArray &aText) {
    TRawText result;
    QList<QByteArray> open; // the kinds of the components around the current line
    // Offset of the measured component's BEGIN line, or -1 outside one.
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
        // A huge line is not copied whole just to learn its name. Uid and Summary are cut at this
        // length too, while the CATEGORIES and recurrence lines below are kept in full.
        const QByteArray head = Unfolded(line, 512);
        // Parameters end the name as the colon does: "SUMMARY;LANGUAGE=en:Milk" has the name
        // SUMMARY and the value "Milk".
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
                // A list is there: open[0] can be VCALENDAR only after the branch above appended
                // one.
                result.Calendars.last().append(component);
                componentBegin = begin;
            }
        } else if (name == "END") {
            // Still counting the component being closed, so a nested END, at depth 3 or more, does
            // not stop the measuring. Size includes the BEGIN and END lines.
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
                else if (IsRecurrenceName(name))
                    component.Recurrence += WithCrLf(line);
            }
        } else if (open.size() < 2) {
            // Lines outside any component, such as a calendar's own properties, have no Size to
            // count in, so the longest is kept for CheckSizes.
            result.LongestLoose = std::max(result.LongestLoose, end - begin);
        }
        begin = end;
    }
    // A text cut off inside a component still counts, up to the end of the text.
    if (componentBegin >= 0) // never ended
        result.Calendars.last().last().Size = size - componentBegin;
    return result;
}

void CheckSizes(const TRawText &aRaw) {
    const auto megabytes = [](qsizetype aBytes) {
        return QString::number(double(aBytes) / (1024.0 * 1024.0), 'f', 1);
    };
    const QString limit = QStringLiteral("Kelo reads up to 1 MB per task");
    if (aRaw.LongestLoose > kMaxTaskBytes)
        throw TTooLarge{QStringLiteral("A line of %1 MB is too large to read (%2)")
                            .arg(megabytes(aRaw.LongestLoose), limit)};
    for (const QList<TRawComponent> &calendar : aRaw.Calendars) {
        // VTODOs that share a UID in one calendar are one task, a series and its changed
        // occurrences: three of 0.5 MB count as 1.5 MB. The sums start afresh for each calendar.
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
            // Tasks without a UID cannot be told to belong together, so each is measured alone.
            const qsizetype taskSize =
                component.Uid.isEmpty() ? component.Size : sizeOfUid.value(component.Uid);
            if (taskSize <= kMaxTaskBytes)
                continue;
            QByteArray summary = component.Summary;
            // A part without a title borrows the first one found under its UID; parts without a
            // UID never borrow from each other.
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
            // All three go in with one call, so a "%2" inside a task's title stays as it is;
            // chained calls would fill it in.
            throw TTooLarge{QStringLiteral("%1 is too large to read (%2 MB of iCalendar text; %3)")
                                .arg(what, megabytes(taskSize), limit)};
        }
    }
}

} // namespace TasksLibical
