// The commands of the command-line client on one task by its id: show, edit and delete.
// The client checks the arguments and builds the request; the request runs against the
// store of whoever serves it (the running Kelo, or the client itself), where each change is
// one transaction and, in a running Kelo, one step of the window's undo.
#include "tasks_cli_parts.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "tasks_cli.h"
#include "tasks_due_words.h"
#include "tasks_duedate.h"
#include "tasks_repeat.h"
#include "tasks_settings.h"
#include "tasks_store.h"

#include <QCommandLineParser>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

namespace TasksCliParts {

namespace {

// As the summary column holds it.
constexpr int MaxSummaryLength = 1024;

// These three words serve twice: as the verb typed on the command line and as the first entry of
// the request. BuildTaskRequest copies the verb over and ExecuteTaskRequest compares against it,
// so changing one changes what a client and a running Kelo say to each other.
const QString Show = QStringLiteral("show");
const QString Edit = QStringLiteral("edit");
const QString Delete = QStringLiteral("delete");

// The changes of an edit travel as one JSON object, so that a note's line ends cannot break
// the request's lines. Its keys:
const QString KeySummary = QStringLiteral("summary");
const QString KeyNote = QStringLiteral("note");     // line ends as LF
const QString KeyDue = QStringLiteral("due");       // "": unplanned, "in:HOURS", "at:..."
const QString KeyTags = QStringLiteral("tag");      // titles to add
const QString KeyUntags = QStringLiteral("untag");  // titles to remove
const QString KeyRepeat = QStringLiteral("repeat"); // "RULE ZONE" as add sends it; "": none
// DueOfOptions writes with this format and DueOfRequest parses with it, so both ends must agree on
// it. It has no seconds and no zone; the parsed text counts as local time.
const QString AtFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// The options, by name.
const QString OptSummary = QStringLiteral("summary");
const QString OptNote = QStringLiteral("note");
const QString OptUnplanned = QStringLiteral("unplanned");
const QString OptUntag = QStringLiteral("untag");
const QString OptSearch = QStringLiteral("search");
const QString OptNoRepeat = QStringLiteral("no-repeat");

// The length is counted in UTF-16 units, so a character outside the basic plane, such as an emoji,
// counts as two. Exactly 1024 units pass and 1025 are refused.
bool CheckSummary(const QString &aSummary, QString &aError) {
    if (IsBlank(aSummary))
        aError = QStringLiteral("the summary is empty");
    else if (aSummary.size() > MaxSummaryLength)
        aError = QStringLiteral("the summary is longer than %1 characters").arg(MaxSummaryLength);
    else if (HasControlCharacters(aSummary))
        aError = QStringLiteral("the summary contains control characters");
    // The answer is read from aError itself, so the caller must hand in an empty one; a message
    // left from an earlier check would make a good summary fail.
    return aError.isEmpty();
}

// A note as the client sends it: every line end LF. Tabs and line ends are a note's own;
// other control characters are refused.
bool NoteOfArgument(const QString &aText, QString &aNote, QString &aError) {
    aNote = aText;
    // The pair has to go before the single CR: the other way round, "a\r\nb" would become "a\n\nb"
    // and gain an empty line. In this order "a\r\nb\rc" becomes "a\nb\nc".
    aNote.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    aNote.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The check runs on a copy without line ends and tabs, so that aNote keeps them while any
    // other control character is still found.
    QString rest = aNote;
    rest.remove(QLatin1Char('\n'));
    rest.remove(QLatin1Char('\t'));
    if (HasControlCharacters(rest)) {
        aError = QStringLiteral("the note contains control characters");
        return false;
    }
    return true;
}

// Checks only the form of the titles, since the client may have no database open. Whether a tag of
// that title exists is settled by TagIdsOf in RunEdit. An empty list passes.
bool CheckTagTitles(const QStringList &aTitles, QString &aError) {
    for (const QString &title : aTitles)
        if (title.isEmpty() || HasControlCharacters(title)) {
            aError = QStringLiteral("unknown tag \"%1\"").arg(title);
            return false;
        }
    return true;
}

// Puts a key into the object only for an option that was given: RunEdit takes a missing key as
// "keep what is stored" and an empty value as a change. On failure the list is empty and aError
// holds the reason.
QStringList BuildEdit(const QCommandLineParser &aParser, const QString &aId, QString &aError) {
    QJsonObject changes;
    if (aParser.isSet(OptSummary)) {
        const QString summary = aParser.value(OptSummary);
        if (!CheckSummary(summary, aError))
            return {};
        changes.insert(KeySummary, summary);
    }
    // Asks whether the option is there, not whether its text is empty, because --note "" is a
    // change of its own: it empties the note.
    if (aParser.isSet(OptNote)) {
        QString note;
        if (!NoteOfArgument(aParser.value(OptNote), note, aError))
            return {};
        changes.insert(KeyNote, note);
    }
    bool dueGiven = false;
    QString due;
    if (!DueOfOptions(aParser, dueGiven, due, aError))
        return {};
    // An empty due cannot stand for "not given", as it already means unplanned. With --unplanned
    // dueGiven is true and due is "", so the key goes in with an empty value.
    if (dueGiven)
        changes.insert(KeyDue, due);
    const QStringList tags = aParser.values(QStringLiteral("tag"));
    const QStringList untags = aParser.values(OptUntag);
    if (!CheckTagTitles(tags, aError) || !CheckTagTitles(untags, aError))
        return {};
    // One request cannot both add and remove a tag. The comparison is exact, so "Home" and "home"
    // count as two titles here.
    for (const QString &title : tags)
        if (untags.contains(title)) {
            aError = QStringLiteral("--tag and --untag name the same tag \"%1\"").arg(title);
            return {};
        }
    if (!tags.isEmpty())
        changes.insert(KeyTags, QJsonArray::fromStringList(tags));
    if (!untags.isEmpty())
        changes.insert(KeyUntags, QJsonArray::fromStringList(untags));
    const bool every = aParser.isSet(QStringLiteral("every"));
    if (every && aParser.isSet(OptNoRepeat)) {
        aError = QStringLiteral("--every and --no-repeat do not go together");
        return {};
    }
    if (every) {
        const QString repeat = TasksCli::ReadEvery(aParser.value(QStringLiteral("every")), aError);
        // Must come before the insert: on failure ReadEvery answers an empty value, and an empty
        // value under this key tells RunEdit to end the repeat. As aError is the test, it has to
        // be empty before the call.
        if (!aError.isEmpty())
            return {};
        changes.insert(KeyRepeat, repeat);
    } else if (aParser.isSet(OptNoRepeat)) {
        // The empty string is the message here: RunEdit turns it into an empty TtasksRepeat,
        // whereas leaving the key out would keep the present rule.
        changes.insert(KeyRepeat, QString());
    }
    if (changes.isEmpty()) {
        aError = QStringLiteral("edit takes at least one change");
        return {};
    }
    // The compact form keeps the object on one line; the indented form would spread it over
    // several. For example, --summary Milk --tag shop gives the entries edit, the id and
    // {"summary":"Milk","tag":["shop"]}.
    return {Edit, aId, QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact))};
}

// Stored date-time text as the user reads it; aUtc: the text is in UTC (creation times).
QString RegionalText(const QString &aDbText, bool aUtc = false) {
    if (aDbText.isEmpty())
        return QString();
    if (!aUtc)
        return DateTimeToRegionalText(DateTimeFromDbText(aDbText));
    QDateTime at = QDateTime::fromString(aDbText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Text in another form is shown as it is stored instead of as a blank.
    if (!at.isValid())
        return aDbText;
    // Parsing yields a local time; this relabels the same clock reading as UTC without shifting
    // it, and toLocalTime then does the shift. "2026-03-10 11:00:00" thus shows as 12:00 in a zone
    // one hour ahead. Without this line the UTC reading would be shown as if it were local.
    at.setTimeZone(QTimeZone::utc());
    return DateTimeToRegionalText(DateTimeFromQDateTime(at.toLocalTime()));
}

// A creation time (UTC text) as local database text.
QString LocalDbText(const QString &aUtcText) {
    QDateTime at = QDateTime::fromString(aUtcText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Empty text does not parse either and comes back empty, which RunShow then writes as null in
    // its JSON.
    if (!at.isValid())
        return aUtcText;
    at.setTimeZone(QTimeZone::utc());
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A stored note may have any of the three kinds of line end. RunShow splits its text output at LF,
// so the others become LF in this copy; the stored note is not touched.
QString NoteForShowing(const QString &aStored) {
    QString note = aStored;
    note.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    note.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return note;
}

// Request: "show", the id, "json" or "text".
TasksCli::TResult RunShow(TtasksStore &aStore, const QStringList &aRequest) {
    // A request can arrive over the channel, so its size is checked again on this side; the at()
    // calls below need all three entries to exist.
    if (aRequest.size() != 3)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QString id = aRequest.at(1);
    TtasksStore::TtasksFullTaskRow task;
    if (!aStore.FetchFullTask(id, task))
        return Failure(ExitFailure, QStringLiteral("no task with the id \"%1\"").arg(id));
    // The task carries tag ids only, so the titles are looked up in the store's tag list. They
    // come out in the order of task.TagIds, and an id without a tag in that list is left out.
    QHash<QString, QString> titles;
    for (const TtasksTagRow &tag : aStore.Tags())
        titles.insert(tag.Id, tag.Title);
    QStringList tagTitles;
    for (const QString &tagId : task.TagIds)
        if (titles.contains(tagId))
            tagTitles << titles.value(tagId);
    const QString note = NoteForShowing(task.Note);

    TasksCli::TResult result;
    // Whatever is not "json" gets the text form; the third entry is not checked further.
    if (aRequest.at(2) == QLatin1String("json")) {
        // Dates and the rule become null when there are none, so a script need not treat "" as a
        // special date. The summary and the note stay strings even when empty.
        auto textOrNull = [](const QString &aText) {
            return aText.isEmpty() ? QJsonValue() : QJsonValue(aText);
        };
        // QJsonObject keeps its keys sorted, so the output has them in alphabetical order whatever
        // the order of the inserts.
        QJsonObject object;
        object.insert(QStringLiteral("id"), task.Id);
        object.insert(QStringLiteral("summary"), task.Summary);
        object.insert(QStringLiteral("note"), note);
        object.insert(QStringLiteral("due"), textOrNull(task.Due));
        object.insert(QStringLiteral("finished"), !task.Finished.isEmpty());
        object.insert(QStringLiteral("finished_at"), textOrNull(task.Finished));
        object.insert(QStringLiteral("created"), textOrNull(LocalDbText(task.Created)));
        object.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tagTitles));
        object.insert(QStringLiteral("repeat"), textOrNull(task.Repeat.Rule));
        result.Output << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return result;
    }
    // One labelled line for each field, with a word in place of an empty due, finished or repeat.
    // The "note:" line is there even without a note; splitting an empty note would add one blank
    // line after it, hence the test below.
    result.Output << QStringLiteral("id: ") + task.Id << QStringLiteral("summary: ") + task.Summary
                  << QStringLiteral("due: ") +
                         (task.Due.isEmpty() ? QStringLiteral("unplanned") : RegionalText(task.Due))
                  << QStringLiteral("finished: ") + (task.Finished.isEmpty()
                                                         ? QStringLiteral("no")
                                                         : RegionalText(task.Finished))
                  << QStringLiteral("created: ") + RegionalText(task.Created, true)
                  << QStringLiteral("tags: ") + tagTitles.join(QStringLiteral(", "))
                  << QStringLiteral("repeat: ") +
                         (task.Repeat.IsEmpty()
                              ? QStringLiteral("no")
                              : TasksRepeat::Describe(task.Repeat.Rule, QDateTime()))
                  << QStringLiteral("note:");
    // The note last, line by line as typed.
    if (!note.isEmpty())
        result.Output << note.split(QLatin1Char('\n'));
    return result;
}

// A missing key gives an undefined value, whose array is empty, so an edit without tag changes
// ends up with empty id lists.
QStringList TitlesOf(const QJsonValue &aValue) {
    QStringList titles;
    for (const QJsonValue &title : aValue.toArray())
        titles << title.toString();
    return titles;
}

// Request: "edit", the id, the changes as a JSON object (see BuildEdit).
TasksCli::TResult RunEdit(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() != 3)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QString id = aRequest.at(1);
    const QJsonDocument document = QJsonDocument::fromJson(aRequest.at(2).toUtf8());
    // Text that does not parse gives a null document and fails this test too, as does valid JSON
    // that is an array.
    if (!document.isObject())
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QJsonObject changes = document.object();

    // EditTask is handed a filled row, so the stored task supplies each field the request does not
    // mention. Every refusal below returns before EditTask is called, so a rejected request
    // changes nothing.
    TtasksStore::TtasksFullTaskRow stored;
    if (!aStore.FetchFullTask(id, stored))
        return Failure(ExitFailure, QStringLiteral("no task with the id \"%1\"").arg(id));
    // Titles become ids here, against the serving store, and an unknown title in either list ends
    // the request as a usage error.
    QStringList addIds, removeIds;
    QString error;
    if (!TagIdsOf(aStore, TitlesOf(changes.value(KeyTags)), addIds, error) ||
        !TagIdsOf(aStore, TitlesOf(changes.value(KeyUntags)), removeIds, error))
        return Failure(ExitUsage, error);

    TtasksTaskRow task;
    task.Id = stored.Id;
    task.Summary =
        changes.contains(KeySummary) ? changes.value(KeySummary).toString() : stored.Summary;
    // The store keeps the note's line ends as it keeps all of them.
    task.Note = changes.contains(KeyNote) ? changes.value(KeyNote).toString() : stored.Note;
    // Starts from the stored due time; DueOfRequest replaces it only when the request has the key,
    // and sets 0 for unplanned.
    task.DueDate = DateTimeFromDbText(stored.Due);
    if (changes.contains(KeyDue) && !DueOfRequest(changes.value(KeyDue).toString(), task.DueDate))
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    // A rule is passed to EditTask only when the request speaks of one. An empty value passes an
    // empty rule, which differs from the call further down that passes none.
    if (changes.contains(KeyRepeat)) {
        const QString value = changes.value(KeyRepeat).toString();
        const TtasksRepeat repeat =
            value.isEmpty() ? TtasksRepeat() : TasksCli::RepeatOfRequest(value);
        aStore.EditTask(task, addIds, removeIds, &repeat);
        return {};
    }
    aStore.EditTask(task, addIds, removeIds);
    return {};
}

// Request: "delete", the id.
TasksCli::TResult RunDelete(TtasksStore &aStore, const QStringList &aRequest) {
    if (aRequest.size() != 2)
        return Failure(ExitUsage, QStringLiteral("malformed request"));
    const QString id = aRequest.at(1);
    // DeleteTask's outcome is not looked at here, so an unknown id has to be found beforehand to
    // be answered with exit code 1.
    if (!aStore.HasTask(id))
        return Failure(ExitFailure, QStringLiteral("no task with the id \"%1\"").arg(id));
    // As the window deletes: its links to tags stay.
    aStore.DeleteTask(id);
    return {};
}

} // namespace

// A general choice is rounded where the task is stored, by that program's
// settings; any other time is read here, to the minute.
bool DueOfOptions(const QCommandLineParser &aParser, bool &aGiven, QString &aDue, QString &aError) {
    const bool in = aParser.isSet(QStringLiteral("in"));
    const bool due = aParser.isSet(QStringLiteral("due"));
    const bool unplanned = aParser.isSet(OptUnplanned);
    // Each option counts as 1, so --in together with --due makes 2 and is refused, while none or
    // one of them passes.
    if (int(in) + int(due) + int(unplanned) > 1) {
        aError = QStringLiteral("--in, --due and --unplanned do not go together");
        return false;
    }
    aGiven = in || due || unplanned;
    aDue.clear();
    // Both "nothing given" and --unplanned leave here with an empty aDue; aGiven alone tells them
    // apart.
    if (!in && !due)
        return true;
    const QDateTime now = NuvClock::currentDateTime();
    const TtasksDueWords words =
        in ? TtasksDueWords::ReadIn(aParser.value(QStringLiteral("in")), now)
           : TtasksDueWords::ReadDue(aParser.value(QStringLiteral("due")), now, QLocale::system(),
                                     night_hours_to);
    switch (words.Kind) {
    case TtasksDueWords::TKind::Invalid:
        aError = words.Error;
        return false;
    case TtasksDueWords::TKind::General:
        // Only the hours travel, not a time worked out from them: a choice of 3 hours is sent as
        // "in:3", and DueOfRequest hands the 3 to CalcDueDate when it runs.
        aDue = QStringLiteral("in:%1").arg(words.Hours);
        break;
    case TtasksDueWords::TKind::At:
        // Checked before sending so that the message can quote the words the user typed;
        // DueOfRequest checks the range again but can only answer that the request is malformed.
        if (!IsDueInRange(words.At)) {
            aError = QStringLiteral("%1: \"%2\"")
                         .arg(DueRangeError(),
                              aParser.value(in ? QStringLiteral("in") : QStringLiteral("due")));
            return false;
        }
        // Seconds are cut off, not rounded: 14:30:45 on 10 March 2026 is sent as "at:2026-03-10
        // 14:30".
        aDue = QStringLiteral("at:") + words.At.toString(AtFormat);
        break;
    }
    return true;
}

// On a false answer aDueDate keeps the value it came with. Both prefixes are three characters
// long, which is what mid(3) relies on below.
bool DueOfRequest(const QString &aDue, TDateTime &aDueDate) {
    if (aDue.isEmpty()) {
        aDueDate = 0;
    } else if (aDue.startsWith(QLatin1String("in:"))) {
        // The editor's general choices: the same rounding and night rule.
        aDueDate = CalcDueDate(aDue.mid(3).toInt());
    } else if (aDue.startsWith(QLatin1String("at:"))) {
        const QDateTime at = QDateTime::fromString(aDue.mid(3), AtFormat);
        if (!IsDueInRange(at))
            return false;
        aDueDate = DateTimeFromQDateTime(at);
    } else {
        return false;
    }
    return true;
}

// CheckTaskOptions goes through these same six names. An option added here must be added there as
// well, or it would be accepted with any verb and silently ignored.
QList<QCommandLineOption> TaskOptions() {
    return {
        QCommandLineOption(OptSummary, QStringLiteral("edit: the new summary."),
                           QStringLiteral("text")),
        QCommandLineOption(OptNote,
                           QStringLiteral("edit: the new note (\"\" empties it; may span lines)."),
                           QStringLiteral("text")),
        QCommandLineOption(OptUnplanned, QStringLiteral("edit: no due time any more.")),
        QCommandLineOption(OptNoRepeat, QStringLiteral("edit: the task no longer repeats.")),
        QCommandLineOption(OptUntag, QStringLiteral("edit: a tag to remove (may repeat)."),
                           QStringLiteral("title")),
        QCommandLineOption(OptSearch,
                           QStringLiteral("list: only the tasks whose summary or note holds "
                                          "every word, in any case and with or without "
                                          "accents."),
                           QStringLiteral("text")),
    };
}

bool CheckTaskOptions(const QCommandLineParser &aParser, const QString &aVerb, QString &aError) {
    for (const QString &option :
         {OptSummary, OptNote, OptUnplanned, OptNoRepeat, OptUntag, OptSearch}) {
        // The search belongs to list and the other five to edit, so "show ID --note x" is refused
        // with a message naming --note and "show".
        const QString verb = option == OptSearch ? QStringLiteral("list") : Edit;
        if (aParser.isSet(option) && aVerb != verb) {
            aError = QStringLiteral("--%1 does not go with \"%2\"").arg(option, aVerb);
            return false;
        }
    }
    return true;
}

// The gate for the two functions below: both treat a verb that is neither show nor edit as a
// delete, so they are to be called only for verbs accepted here.
bool IsTaskVerb(const QString &aVerb) {
    return aVerb == Show || aVerb == Edit || aVerb == Delete;
}

QStringList BuildTaskRequest(const QCommandLineParser &aParser, QString &aError) {
    const QStringList args = aParser.positionalArguments();
    const QString verb = args.value(0);
    // The size is tested first, so at(1) is reached only when it exists. Control characters are
    // refused because a line end inside the id would break the lines of the request.
    if (args.size() != 2 || args.at(1).isEmpty() || HasControlCharacters(args.at(1))) {
        aError = QStringLiteral("%1 takes one task id").arg(verb);
        return {};
    }
    const QString id = args.at(1);
    // Show settles the output form here as a third entry, since the side that runs the request
    // does not see the client's options.
    if (verb == Show)
        return {verb, id,
                aParser.isSet(QStringLiteral("json")) ? QStringLiteral("json")
                                                      : QStringLiteral("text")};
    if (verb == Edit)
        return BuildEdit(aParser, id, aError);
    return {verb, id};
}

// The last line takes any remaining verb as delete, so the caller must have asked IsTaskVerb
// first. Each Run function checks the number of entries itself.
TasksCli::TResult ExecuteTaskRequest(TtasksStore &aStore, const QStringList &aRequest) {
    const QString verb = aRequest.value(0);
    if (verb == Show)
        return RunShow(aStore, aRequest);
    if (verb == Edit)
        return RunEdit(aStore, aRequest);
    return RunDelete(aStore, aRequest);
}

} // namespace TasksCliParts
