// Reading WebDAV multistatus answers: piece by piece as they stream in, within bounds.
#include "tasks_caldav.h"
#include "tasks_caldav_xml.h"

#include <QXmlStreamReader>

using TasksDavXml::kCalDav;
using TasksDavXml::kCalServer;
using TasksDavXml::kDav;

// Takes the second word of an HTTP status line: "HTTP/1.1 404 Not Found" gives 404. A line of
// fewer than two words, or whose second word is not a number, gives 0, which the parser treats as
// no status.
int TtasksCalDav::StatusOfLine(const QString &aLine) {
    const QStringList parts = aLine.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Parses a whole body in one go with the streaming parser. aError is written only on failure, and
// aResult is then emptied, so a caller never sees half an answer.
bool TtasksCalDav::ParseMultistatus(const QByteArray &aBody, TtasksDavMultistatus &aResult,
                                    QString &aError) {
    TtasksDavMultistatusParser parser;
    // Both calls are needed: Feed takes a document that breaks off as one with more to come, and
    // only Finish tells that its root was never closed.
    if (!parser.Feed(aBody) || !parser.Finish()) {
        aResult = {};
        aError = parser.Error();
        return false;
    }
    aResult = std::move(parser.Result());
    return true;
}

// A reply parsed while it streamed in is copied, since the reply shares it as const; otherwise its
// Body is parsed now. Callers need not know which of the two happened.
bool TtasksCalDav::ReadMultistatus(const TtasksDavReply &aReply, TtasksDavMultistatus &aResult,
                                   QString &aError) {
    if (aReply.Multistatus) {
        aResult = *aReply.Multistatus;
        return true;
    }
    return ParseMultistatus(aReply.Body, aResult, aError);
}

namespace {

// The words for the preconditions a server names when it refuses a write.
struct TPrecondition {
    const char *Name;
    const char *Reason;
};
// Looked up by local name alone, so the DAV: and CalDAV conditions share one table. The lookup
// runs to the end, so of two equal names the later would win.
const TPrecondition kPreconditions[] = {
    {"unique-scheduling-object-resource", "a task with the same UID is in another list"},
    {"no-uid-conflict", "a task with the same UID is in this list already"},
    {"valid-calendar-data", "the server cannot read the task"},
    {"valid-calendar-object-resource", "the server does not take the task as it is written"},
    {"valid-scheduling-message", "the server does not take the task as it is written"},
    {"supported-calendar-data", "the server does not take the task as it is written"},
    {"supported-calendar-component", "the list does not take tasks"},
    {"calendar-collection-location-ok", "the list does not take tasks"},
    {"max-resource-size", "the task is larger than the server takes"},
    {"min-date-time", "a date of the task is earlier than the server takes"},
    {"max-date-time", "a date of the task is later than the server takes"},
    {"max-instances", "the task repeats more often than the server takes"},
    {"max-attendees-per-instance", "the task has more attendees than the server takes"},
    {"quota-not-exceeded", "the account's storage on the server is full"},
    {"need-privileges", "the account may not write to this list"},
    {"cannot-modify-protected-property", "the server does not let the task be changed"},
};

// A server's words shown to the user: one line of printable characters, of a line's length.
QString ServersWords(const QString &aText) {
    // Cut first, so that a huge text costs no more than 1000 characters of cleaning.
    QString line = aText.left(1000);
    // Line breaks and tabs are not printable but must stay here: simplified() then makes them
    // single spaces, where removing them would join the words around them.
    line.removeIf([](QChar aChar) { return !aChar.isPrint() && !aChar.isSpace(); });
    line = line.simplified();
    // The ellipsis counts towards the length: 121 characters become 119 and the ellipsis, 120 in
    // all.
    if (line.size() > 120)
        line = line.left(119) + QChar(0x2026);
    return line;
}

} // namespace

// Builds the sentence from the best source the body offers: a known precondition, then an unknown
// one by its name, then the server's description, then the bare HTTP status. aHeld may be null. It
// gets the href the server named, or an empty string, when the body is read as XML; a plain-text
// or empty body leaves it untouched.
QString TtasksCalDav::RefusalReason(const TtasksDavReply &aReply, QString *aHeld) const {
    // A body cut here may end in the middle of the XML. The reader then stops with an error, and
    // what was found before it still counts.
    const QByteArray body = aReply.Body.left(64 * 1024);
    const QString status = QStringLiteral("the server answered HTTP %1").arg(aReply.Status);
    if (!body.trimmed().startsWith('<')) {
        // A plain-text reason: its first line.
        const qsizetype end = body.indexOf('\n');
        // With status 403 and the body "Forbidden" this gives "the server answered HTTP 403:
        // Forbidden". An empty body or first line leaves the status alone.
        const QString line = ServersWords(QString::fromUtf8(end < 0 ? body : body.left(end)));
        return line.isEmpty() ? status : status + QStringLiteral(": ") + line;
    }
    // <D:error><C:a-precondition><D:href>...</D:href></C:a-precondition>
    // <D:responsedescription>...</D:responsedescription></D:error>: the first element inside
    // error names the reason, an href inside it the resource it concerns, and a description
    // may say more. An HTML page or other XML gives no reason.
    QXmlStreamReader xml(body);
    // The number of open elements: 1 is error, 2 its children, 3 what those hold.
    int depth = 0;
    QString name;
    QString held;
    QString description;
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const bool dav = xml.namespaceUri() == kDav;
        if (depth == 1 && !(dav && xml.name() == QLatin1String("error"))) {
            break;
        } else if (depth == 2 && dav && xml.name() == QLatin1String("responsedescription")) {
            // Tested before the name below, or a description that comes first would be taken for
            // the precondition. readElementText also consumes the end tag, so the loop never sees
            // it and depth is lowered by hand.
            description = ServersWords(xml.readElementText(QXmlStreamReader::SkipChildElements));
            --depth;
        } else if (depth == 2 && name.isEmpty()) {
            // Only the first such child counts; the name is cut because it may be shown to the
            // user.
            name = xml.name().toString().left(100);
        } else if (depth == 3 && held.isEmpty() && dav && xml.name() == QLatin1String("href")) {
            held = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().left(1000);
            --depth;
        }
    }
    if (aHeld)
        *aHeld = held;
    QString reason;
    for (const TPrecondition &known : kPreconditions)
        if (name == QLatin1String(known.Name))
            reason = QLatin1String(known.Reason);
    // Cyrus names the same precondition for a UID held in this list (under another name).
    if (name == QLatin1String("unique-scheduling-object-resource") && !held.isEmpty() &&
        !MemberPath(held).isEmpty())
        reason = QStringLiteral("a task with the same UID is in this list already");
    // An unknown condition is still worth showing: "some-rule" with status 403 gives "the server
    // refused it (some-rule, HTTP 403)".
    if (reason.isEmpty() && !name.isEmpty())
        reason = QStringLiteral("the server refused it (%1, HTTP %2)").arg(name).arg(aReply.Status);
    if (reason.isEmpty())
        return description.isEmpty() ? status : status + QStringLiteral(": ") + description;
    // The two-argument arg() fills both places in one pass, so a "%1" within the server's words is
    // not replaced.
    return description.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(reason, description);
}

namespace {
// Where an element sits: multistatus, response, its href/status/propstat, the propstat's
// prop/status, one property, and what a property holds.
enum TLevel {
    // The values equal TState::Depth, which is 1 at the root, so Run can switch on the depth
    // directly.
    kRoot = 1,
    kResponse = 2,
    kResponsePart = 3,
    kPropstatPart = 4,
    kProperty = 5,
    kInProperty = 6
};

// The properties read, and where their text goes.
enum class TField {
    // No text is being read; Run then looks at elements by their place.
    None,
    Href,
    Status,
    PropstatStatus,
    ETag,
    CalendarData,
    CTag,
    SyncToken,
    // The same element name as SyncToken, told apart by depth: this one is a child of multistatus
    // and belongs to the whole answer, the other is a property of one resource.
    ResultSyncToken,
    DisplayName,
    Principal,
    Home
};
// The open property whose children matter. It decides what an element at kInProperty means: an
// href, for one, may be the principal's or a calendar home's.
enum class TContainer { None, ResourceType, Components, Principal, Home };

// What one kept text costs beyond its characters: the block's header and the allocator's.
constexpr qint64 kEntryOverhead = 32;

QString NotMultistatus() {
    return QStringLiteral("The server's answer is not a WebDAV multistatus");
}
// Three significant digits: 1572864 bytes give "1.5 MiB".
QString MiB(qint64 aBytes) {
    return QString::number(double(aBytes) / (1024 * 1024), 'g', 3) + QStringLiteral(" MiB");
}
} // namespace

// All that must outlast one Feed call, so that an answer may be split anywhere, even inside a tag,
// and Run goes on where it stopped.
struct TtasksDavMultistatusParser::TState {
    QXmlStreamReader Xml;
    int Depth = 0;
    bool SawRoot = false;
    bool Ended = false;
    // Depth alone does not tell the parent: a third-level element may sit in something other than
    // a response. These three flags say that the expected parents are open.
    bool InResponse = false;
    bool InPropstat = false;
    bool InProp = false;
    // The response being read; it joins the result when its end tag comes.
    TtasksDavResource Resource;
    TtasksDavResource Found; // what the current propstat says
    int PropstatStatus = 0;
    TContainer Container = TContainer::None;
    TField Field = TField::None;
    // The depth of the element whose text is read, by which its own text and end tag are told from
    // those of markup inside it.
    int FieldDepth = 0;
    QString Text;
    qint64 Pending = 0; // bytes given to the reader since its last token
    qint64 Held = 0;    // bytes kept in the result
};

TtasksDavMultistatusParser::TtasksDavMultistatusParser(const TtasksDavLimits &aLimits)
    : FState(std::make_unique<TState>())
    , FLimits(aLimits) {}

// Defined here because the unique_ptr needs the complete TState to delete it.
TtasksDavMultistatusParser::~TtasksDavMultistatusParser() = default;

// Keeps the first error, drops the partial result and the reader's buffer, and returns false for
// the caller to pass on. Feed and Finish refuse from then on. The reader is reset, so Run must
// return at once and not touch its current token.
bool TtasksDavMultistatusParser::Fail(const QString &aError) {
    if (FError.isEmpty())
        FError = aError;
    FResult = {};
    FState->Xml.clear();
    return false;
}

// Adds a chunk and parses as far as it reaches. True means no error so far, not that the answer is
// complete; Finish decides that.
bool TtasksDavMultistatusParser::Feed(const QByteArray &aChunk) {
    if (!FError.isEmpty())
        return false;
    if (aChunk.isEmpty())
        return true;
    FState->Xml.addData(aChunk);
    // Added before Run, which sets it to zero at each token: it grows only over chunks that
    // complete none. With an item limit of 1 MiB, such chunks may add up to 1 MiB and 64 KiB.
    FState->Pending += aChunk.size();
    if (!Run())
        return false;
    // The reader keeps a text or a tag whole until its end: one that outgrows any entry of
    // a task list ends the answer.
    if (FState->Pending > FLimits.MaxItemBytes + 64 * 1024)
        return Fail(QStringLiteral("The server's answer holds an entry too large to read "
                                   "(over %1)")
                        .arg(MiB(FLimits.MaxItemBytes)));
    return true;
}

// To be called after the last chunk. An empty answer fails here too, as no root was seen.
bool TtasksDavMultistatusParser::Finish() {
    if (!FError.isEmpty())
        return false;
    if (!FState->SawRoot || !FState->Ended)
        return Fail(NotMultistatus());
    return true;
}

// Takes tokens until the reader runs dry. Start tags choose a field or open a part, characters
// gather in Text, and end tags store the text or close the part: a propstat's finds go to its
// response, a response goes to the result.
bool TtasksDavMultistatusParser::Run() {
    TState &st = *FState;
    QXmlStreamReader &xml = st.Xml;
    for (;;) {
        // Checked before each token, so the limit is passed by no more than one token's worth.
        if (st.Held > FLimits.MaxHeldBytes)
            return Fail(QStringLiteral("The server's answer holds more than %1 of data")
                            .arg(MiB(FLimits.MaxHeldBytes)));
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // The one error that is not final: the reader carries on once addData brings more.
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return true; // more to come
            return Fail(NotMultistatus());
        }
        st.Pending = 0;
        // The reader ends the document with its root, but goes on reading what follows
        // (which may only be comments and white space) as it comes.
        if (token == QXmlStreamReader::EndDocument)
            return true;
        if (st.Ended && token != QXmlStreamReader::Comment &&
            token != QXmlStreamReader::ProcessingInstruction &&
            !(token == QXmlStreamReader::Characters && xml.isWhitespace()))
            return Fail(NotMultistatus());

        if (token == QXmlStreamReader::Characters) {
            // Text of nested markup lies deeper and is left out: "a<b>c</b>d" reads as "ad".
            if (st.Field != TField::None && st.Depth == st.FieldDepth) {
                st.Text += xml.text();
                // Needed besides the check in Feed: a text that arrives as many tokens keeps
                // setting Pending to zero while it grows here.
                if (st.Text.size() > FLimits.MaxItemBytes)
                    return Fail(QStringLiteral("The server's answer holds an entry too large "
                                               "to read (over %1)")
                                    .arg(MiB(FLimits.MaxItemBytes)));
            }
            continue;
        }

        if (token == QXmlStreamReader::StartElement) {
            ++st.Depth;
            if (st.Depth > FLimits.MaxDepth)
                return Fail(QStringLiteral("The server's answer is nested too deep"));
            // The depth was counted all the same, so that the matching end tag brings it back.
            if (st.Field != TField::None)
                continue; // markup inside a text that is read: not part of it
            // Names are compared by namespace URI, so the prefixes a server chooses do not matter.
            const QStringView ns = xml.namespaceUri();
            const QStringView name = xml.name();
            const bool dav = ns == kDav;
            const bool caldav = ns == kCalDav;
            TField field = TField::None;
            switch (st.Depth) {
            case kRoot:
                if (!dav || name != QLatin1String("multistatus"))
                    return Fail(NotMultistatus());
                st.SawRoot = true;
                break;
            case kResponse:
                if (dav && name == QLatin1String("response")) {
                    st.InResponse = true;
                    // A response without an href is not moved out at its end; its remains must not
                    // reach the next one.
                    st.Resource = {};
                } else if (dav && name == QLatin1String("sync-token")) {
                    field = TField::ResultSyncToken;
                }
                break;
            case kResponsePart:
                if (!st.InResponse || !dav)
                    break;
                if (name == QLatin1String("href")) {
                    field = TField::Href;
                } else if (name == QLatin1String("status")) {
                    field = TField::Status;
                } else if (name == QLatin1String("propstat")) {
                    st.InPropstat = true;
                    st.PropstatStatus = 0;
                    // Properties wait here because the propstat's status may follow its prop. With
                    // no status at all it stays 0 and they are not taken over.
                    st.Found = {};
                }
                break;
            case kPropstatPart:
                if (!st.InPropstat || !dav)
                    break;
                if (name == QLatin1String("status"))
                    field = TField::PropstatStatus;
                else if (name == QLatin1String("prop"))
                    st.InProp = true;
                break;
            case kProperty:
                st.Container = TContainer::None;
                if (!st.InProp)
                    break;
                if (dav && name == QLatin1String("getetag"))
                    field = TField::ETag;
                else if (caldav && name == QLatin1String("calendar-data"))
                    field = TField::CalendarData;
                else if (ns == kCalServer && name == QLatin1String("getctag"))
                    field = TField::CTag;
                else if (dav && name == QLatin1String("sync-token"))
                    field = TField::SyncToken;
                else if (dav && name == QLatin1String("displayname"))
                    field = TField::DisplayName;
                else if (dav && name == QLatin1String("resourcetype"))
                    st.Container = TContainer::ResourceType;
                else if (dav && name == QLatin1String("current-user-principal"))
                    st.Container = TContainer::Principal;
                else if (caldav && name == QLatin1String("calendar-home-set"))
                    st.Container = TContainer::Home;
                else if (caldav && name == QLatin1String("supported-calendar-component-set")) {
                    st.Container = TContainer::Components;
                    // Set by the element itself, so a set that is present but empty counts as
                    // named, and HoldsTasks is then false.
                    st.Found.HasComponentSet = true;
                }
                break;
            case kInProperty:
                if (!st.InProp)
                    break;
                if (st.Container == TContainer::ResourceType && dav &&
                    name == QLatin1String("collection")) {
                    st.Found.IsCollection = true;
                } else if (st.Container == TContainer::ResourceType && caldav &&
                           name == QLatin1String("calendar")) {
                    st.Found.IsCalendar = true;
                } else if (st.Container == TContainer::Components && caldav &&
                           name == QLatin1String("comp")) {
                    const QString component =
                        xml.attributes().value(QLatin1String("name")).toString().toUpper();
                    // Upper case lets "vtodo" match in HoldsTasks. Names beyond 16, or of 64
                    // characters and more, are skipped without failing the answer.
                    if (st.Found.Components.size() < 16 && component.size() < 64) {
                        st.Found.Components.append(component);
                        st.Held += kEntryOverhead + component.size() * 2;
                    }
                } else if (st.Container == TContainer::Principal && dav &&
                           name == QLatin1String("href")) {
                    field = TField::Principal;
                } else if (st.Container == TContainer::Home && dav &&
                           name == QLatin1String("href")) {
                    field = TField::Home;
                }
                break;
            default:
                break;
            }
            if (field != TField::None) {
                st.Field = field;
                st.FieldDepth = st.Depth;
                st.Text.clear();
            }
            continue;
        }

        if (token != QXmlStreamReader::EndElement)
            continue;
        if (st.Field != TField::None && st.Depth == st.FieldDepth) {
            const TField field = std::exchange(st.Field, TField::None);
            QString text = std::exchange(st.Text, QString());
            // Calendar data keeps its white space as sent; elsewhere it is taken for layout around
            // the value.
            if (field != TField::CalendarData)
                text = text.trimmed();
            // What the result keeps: text as UTF-16, ETags and data as UTF-8, each in a
            // block of its own; a status is kept as a number.
            const bool bytes =
                field == TField::ETag || field == TField::CalendarData || field == TField::CTag;
            // An ETag of 5 characters adds 32 + 5 = 37, a display name of 5 adds 32 + 10 = 42.
            // Held never falls, so properties that are later dropped count as well.
            if (field != TField::Status && field != TField::PropstatStatus)
                st.Held += kEntryOverhead + (bytes ? text.size() : text.size() * 2);
            switch (field) {
            case TField::Href:
                st.Resource.Href = text;
                break;
            case TField::Status:
                st.Resource.Status = TtasksCalDav::StatusOfLine(text);
                break;
            case TField::PropstatStatus:
                st.PropstatStatus = TtasksCalDav::StatusOfLine(text);
                break;
            case TField::ETag:
                st.Found.ETag = text.toUtf8();
                break;
            case TField::CalendarData:
                st.Found.CalendarData = text.toUtf8();
                break;
            case TField::CTag:
                st.Found.CTag = text.toUtf8();
                break;
            case TField::SyncToken:
                st.Found.SyncToken = text;
                break;
            case TField::ResultSyncToken:
                FResult.SyncToken = text;
                break;
            case TField::DisplayName:
                st.Found.DisplayName = text;
                break;
            case TField::Principal:
                st.Found.Principal = text;
                break;
            case TField::Home:
                if (st.Found.CalendarHomes.size() < 16)
                    st.Found.CalendarHomes.append(text);
                break;
            case TField::None:
                break;
            }
        } else if (st.Field == TField::None) {
            // Depth is still that of the element being closed, as it is lowered after the switch.
            switch (st.Depth) {
            case kRoot:
                st.Ended = true;
                break;
            case kResponse:
                if (st.InResponse && !st.Resource.Href.isEmpty()) {
                    // Tested before appending: exactly MaxResources are accepted, and one more
                    // fails the whole answer. FTooMany tells this failure from the others.
                    if (FResult.Resources.size() >= FLimits.MaxResources) {
                        FTooMany = true;
                        return Fail(QStringLiteral("The server's answer lists more than %1 "
                                                   "resources")
                                        .arg(FLimits.MaxResources));
                    }
                    FResult.Resources.append(std::exchange(st.Resource, {}));
                    st.Held += qint64(sizeof(TtasksDavResource));
                }
                st.InResponse = false;
                break;
            case kResponsePart:
                if (st.InPropstat && st.PropstatStatus == 200) {
                    // Properties the server found; a propstat of those it did not (404)
                    // says nothing about the resource.
                    TtasksDavResource &to = st.Resource;
                    TtasksDavResource &from = st.Found;
                    // An empty value does not wipe out one from an earlier propstat of the same
                    // response; of two that are not empty, the later stays.
                    const auto take = [](auto &aTo, auto &aFrom) {
                        if (!aFrom.isEmpty())
                            aTo = std::move(aFrom);
                    };
                    take(to.ETag, from.ETag);
                    take(to.CalendarData, from.CalendarData);
                    take(to.CTag, from.CTag);
                    take(to.SyncToken, from.SyncToken);
                    take(to.DisplayName, from.DisplayName);
                    take(to.Principal, from.Principal);
                    take(to.CalendarHomes, from.CalendarHomes);
                    take(to.Components, from.Components);
                    to.IsCollection = to.IsCollection || from.IsCollection;
                    to.IsCalendar = to.IsCalendar || from.IsCalendar;
                    to.HasComponentSet = to.HasComponentSet || from.HasComponentSet;
                    // A status the response gave itself is kept. A response with nothing but a 404
                    // propstat stays at 0.
                    if (to.Status == 0)
                        to.Status = 200;
                }
                st.InPropstat = false;
                break;
            case kPropstatPart:
                st.InProp = false;
                break;
            case kProperty:
                st.Container = TContainer::None;
                break;
            default:
                break;
            }
        }
        // Reached for every end tag, those inside a read text included, to balance the count made
        // at the start tags.
        --st.Depth;
    }
}
