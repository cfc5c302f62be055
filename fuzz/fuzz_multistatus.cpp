// The multistatus parser, fed with answer bodies. An answer read in pieces (as it streams in
// from the network) must read as the whole does, and what it reads must come back the same
// from a well-formed answer that carries it. The hrefs it reads go through the normal form
// the sync compares them in, and the body through the reading of a refused write's reason.
#include "fuzz_check.h"
#include "tasks_caldav.h"

#include <QXmlStreamWriter>

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString kCalServer = QStringLiteral("http://calendarserver.org/ns/");

// Text that XML can carry at all (no control characters but tab and line ends, no
// unpaired surrogates, no noncharacters U+FFFE and U+FFFF).
bool xmlText(const QString &aText) {
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t c = aText[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= aText.size() || !aText[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

bool xmlResource(const TtasksDavResource &aResource) {
    for (const QString &text :
         {aResource.Href, QString::fromUtf8(aResource.ETag),
          QString::fromUtf8(aResource.CalendarData), QString::fromUtf8(aResource.CTag),
          aResource.SyncToken, aResource.DisplayName, aResource.Principal})
        if (!xmlText(text))
            return false;
    for (const QString &home : aResource.CalendarHomes)
        if (!xmlText(home))
            return false;
    // An attribute's line ends and tabs read back as spaces.
    for (const QString &component : aResource.Components)
        for (const QChar c : component)
            if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() >= 0xFFFE)
                return false;
    return true;
}

// Writes text so that it reads back as it is: a carriage return goes as a character
// reference, since XML reads a bare one as a line feed.
void writeText(QXmlStreamWriter &aXml, const QString &aText) {
    const QStringList parts = aText.split(u'\r');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            aXml.writeEntityReference(QStringLiteral("#13"));
        aXml.writeCharacters(parts[i]);
    }
}

void writeElement(QXmlStreamWriter &aXml, const QString &aNs, const QString &aName,
                  const QString &aText) {
    if (aText.isEmpty())
        return;
    aXml.writeStartElement(aNs, aName);
    writeText(aXml, aText);
    aXml.writeEndElement();
}

QByteArray answerWith(const TtasksDavMultistatus &aStatus) {
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    xml.writeNamespace(kDav, QStringLiteral("d"));
    xml.writeNamespace(kCalDav, QStringLiteral("c"));
    xml.writeNamespace(kCalServer, QStringLiteral("cs"));
    xml.writeStartElement(kDav, QStringLiteral("multistatus"));
    for (const TtasksDavResource &resource : aStatus.Resources) {
        xml.writeStartElement(kDav, QStringLiteral("response"));
        writeElement(xml, kDav, QStringLiteral("href"), resource.Href);
        // A resource without a status has no properties either: a propstat of 200 would
        // give it one.
        if (resource.Status == 0) {
            xml.writeEndElement();
            continue;
        }
        writeElement(xml, kDav, QStringLiteral("status"),
                     QStringLiteral("HTTP/1.1 %1 X").arg(resource.Status));
        xml.writeStartElement(kDav, QStringLiteral("propstat"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        writeElement(xml, kDav, QStringLiteral("getetag"), QString::fromUtf8(resource.ETag));
        writeElement(xml, kCalDav, QStringLiteral("calendar-data"),
                     QString::fromUtf8(resource.CalendarData));
        writeElement(xml, kCalServer, QStringLiteral("getctag"), QString::fromUtf8(resource.CTag));
        writeElement(xml, kDav, QStringLiteral("sync-token"), resource.SyncToken);
        writeElement(xml, kDav, QStringLiteral("displayname"), resource.DisplayName);
        xml.writeStartElement(kDav, QStringLiteral("resourcetype"));
        if (resource.IsCollection)
            xml.writeEmptyElement(kDav, QStringLiteral("collection"));
        if (resource.IsCalendar)
            xml.writeEmptyElement(kCalDav, QStringLiteral("calendar"));
        xml.writeEndElement();
        if (resource.HasComponentSet) {
            xml.writeStartElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
            for (const QString &component : resource.Components) {
                xml.writeEmptyElement(kCalDav, QStringLiteral("comp"));
                xml.writeAttribute(QStringLiteral("name"), component);
            }
            xml.writeEndElement();
        }
        if (!resource.Principal.isEmpty()) {
            xml.writeStartElement(kDav, QStringLiteral("current-user-principal"));
            writeElement(xml, kDav, QStringLiteral("href"), resource.Principal);
            xml.writeEndElement();
        }
        if (!resource.CalendarHomes.isEmpty()) {
            xml.writeStartElement(kCalDav, QStringLiteral("calendar-home-set"));
            for (const QString &home : resource.CalendarHomes)
                writeElement(xml, kDav, QStringLiteral("href"), home);
            xml.writeEndElement();
        }
        xml.writeEndElement(); // prop
        writeElement(xml, kDav, QStringLiteral("status"), QStringLiteral("HTTP/1.1 200 OK"));
        xml.writeEndElement(); // propstat
        xml.writeEndElement(); // response
    }
    writeElement(xml, kDav, QStringLiteral("sync-token"), aStatus.SyncToken);
    xml.writeEndDocument();
    return body;
}

bool same(const TtasksDavResource &a, const TtasksDavResource &b) {
    return a.Href == b.Href && a.Status == b.Status && a.ETag == b.ETag &&
           a.CalendarData == b.CalendarData && a.CTag == b.CTag && a.SyncToken == b.SyncToken &&
           a.IsCollection == b.IsCollection && a.IsCalendar == b.IsCalendar &&
           a.HasComponentSet == b.HasComponentSet && a.Components == b.Components &&
           a.DisplayName == b.DisplayName && a.Principal == b.Principal &&
           a.CalendarHomes == b.CalendarHomes;
}

bool same(const TtasksDavMultistatus &a, const TtasksDavMultistatus &b) {
    if (a.SyncToken != b.SyncToken || a.Resources.size() != b.Resources.size())
        return false;
    for (qsizetype i = 0; i < a.Resources.size(); ++i)
        if (!same(a.Resources[i], b.Resources[i]))
            return false;
    return true;
}

TtasksCalDav &client() {
    static TtasksCalDav *made = [] {
        auto *c = new TtasksCalDav;
        c->SetCollection(QUrl(QStringLiteral("http://127.0.0.1:5232/alice/tasks/")));
        return c;
    }();
    return *made;
}

// A refused write's reason, whatever the body, is one line of bounded length.
void checkReason(const QByteArray &aBody) {
    TtasksDavReply reply;
    reply.Status = 403;
    reply.Body = aBody;
    const QString reason = client().RefusalReason(reply);
    FUZZ_CHECK(!reason.isEmpty() && reason.size() < 600 && !reason.contains(u'\n'));
}

// The normal form of an href is a fixed point, and names a resource inside the collection
// only below the collection's own path.
void checkHrefs(const TtasksDavMultistatus &aStatus) {
    TtasksCalDav &c = client();
    for (const TtasksDavResource &resource : aStatus.Resources) {
        const QString normal = TtasksCalDav::NormalPath(resource.Href);
        FUZZ_CHECK(TtasksCalDav::NormalPath(normal) == normal);
        const QString member = c.MemberPath(resource.Href);
        FUZZ_CHECK(member.isEmpty() || member.startsWith(c.CollectionPath()));
        FUZZ_CHECK(member.isEmpty() || c.MemberPath(member) == member);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    if (aSize == 0)
        return 0;
    // The first byte chooses the size of the pieces; the rest is the answer.
    const int piece = 1 + aData[0] % 61;
    const QByteArray body(reinterpret_cast<const char *>(aData) + 1, qsizetype(aSize) - 1);
    checkReason(body);

    TtasksDavMultistatus whole;
    QString wholeError;
    const bool ok = TtasksCalDav::ParseMultistatus(body, whole, wholeError);

    TtasksDavMultistatusParser parser;
    bool pieceOk = true;
    for (qsizetype at = 0; pieceOk && at < body.size(); at += piece)
        pieceOk = parser.Feed(body.mid(at, piece));
    pieceOk = pieceOk && parser.Finish();
    // Qt's reader checks the encoding of all it was given at once, so a whole answer with
    // bad bytes after its end is refused where the same answer in pieces is not: what the
    // whole answer reads, the pieces read the same.
    if (ok) {
        FUZZ_CHECK(pieceOk);
        FUZZ_CHECK(same(parser.Result(), whole));
    }
    if (!pieceOk)
        return 0;
    whole = parser.Result();
    checkHrefs(whole);
    if (!xmlText(whole.SyncToken))
        return 0;
    for (const TtasksDavResource &resource : std::as_const(whole.Resources))
        if (!xmlResource(resource) || resource.Href.isEmpty())
            return 0;
    TtasksDavMultistatus again;
    QString againError;
    FUZZ_CHECK(TtasksCalDav::ParseMultistatus(answerWith(whole), again, againError));
    FUZZ_CHECK(same(again, whole));
    return 0;
}
