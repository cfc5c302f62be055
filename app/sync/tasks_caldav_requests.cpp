// The requests of a sync and their XML bodies.
#include "tasks_caldav.h"
#include "tasks_caldav_xml.h"

using TasksDavXml::kCalDav;
using TasksDavXml::kCalServer;
using TasksDavXml::kDav;
using TasksDavXml::XmlHeaders;
using TasksDavXml::XmlOf;

// The writer appends straight to out, and aBody has run to its end before XmlOf returns, which is
// why the callers' lambdas can capture their arguments by reference. aBody has to write exactly
// one root element, or the result is not well-formed XML.
QByteArray TasksDavXml::XmlOf(const std::function<void(QXmlStreamWriter &)> &aBody) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    // Declared before any element is open, the three prefixes land on the root element that aBody
    // starts. Later elements name only the namespace, and the writer picks d, c or cs for it.
    xml.writeNamespace(kDav, QStringLiteral("d"));
    xml.writeNamespace(kCalDav, QStringLiteral("c"));
    xml.writeNamespace(kCalServer, QStringLiteral("cs"));
    aBody(xml);
    xml.writeEndDocument();
    return out;
}

// An empty aDepth leaves the header out altogether instead of sending it empty. PropfindCollection
// passes 0, the queries that reach into the collection pass 1, and SyncCollection passes none.
QHash<QByteArray, QByteArray> TasksDavXml::XmlHeaders(const QByteArray &aDepth) {
    QHash<QByteArray, QByteArray> headers;
    headers.insert("Content-Type", "application/xml; charset=utf-8");
    if (!aDepth.isEmpty())
        headers.insert("Depth", aDepth);
    return headers;
}

QByteArray TasksDavXml::PropfindBody(const QList<TProperty> &aProperties) {
    return XmlOf([&aProperties](QXmlStreamWriter &xml) {
        xml.writeStartElement(kDav, QStringLiteral("propfind"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        // Each property is an empty element, since a request names what it wants and the answer
        // fills in the values.
        for (const TProperty &property : aProperties)
            xml.writeEmptyElement(property.Namespace, property.Name);
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

// Depth 0 limits the answer to the collection's own properties. The change markers getctag and
// sync-token thus arrive without a listing of the items.
void TtasksCalDav::PropfindCollection(TCallback aCallback) {
    const QByteArray body = TasksDavXml::PropfindBody({
        {kDav, QStringLiteral("resourcetype")},
        {kCalDav, QStringLiteral("supported-calendar-component-set")},
        {kCalServer, QStringLiteral("getctag")},
        {kDav, QStringLiteral("sync-token")},
    });
    Send("PROPFIND", FCollection, XmlHeaders("0"), body, std::move(aCallback));
}

void TtasksCalDav::ListETags(TCallback aCallback, bool aWithData) {
    // A calendar-query, not a depth-1 PROPFIND: servers answer it from their item index
    // (Radicale took over a minute for a PROPFIND of 10,000 items, 3 s for this).
    const QByteArray body = XmlOf([aWithData](QXmlStreamWriter &xml) {
        xml.writeStartElement(kCalDav, QStringLiteral("calendar-query"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        if (aWithData)
            xml.writeEmptyElement(kCalDav, QStringLiteral("calendar-data"));
        xml.writeEndElement();
        xml.writeStartElement(kCalDav, QStringLiteral("filter"));
        // The nested filters mirror the nesting of the data: a VCALENDAR that contains a VTODO.
        // Neither has a further condition, so an object holding only a VEVENT is left out and
        // every object with a task matches, finished or not.
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VTODO"));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
    // A REPORT without Depth counts as depth 0, which would cover the collection itself but none
    // of the objects in it.
    Send("REPORT", FCollection, XmlHeaders("1"), body, std::move(aCallback));
}

// aToken is the state the server handed out earlier, and the answer lists what changed since then.
// An empty token makes an initial sync, which lists every member. Only ETags are asked for, so the
// contents need a request of their own.
void TtasksCalDav::SyncCollection(const QString &aToken, TCallback aCallback) {
    const QByteArray body = XmlOf([&aToken](QXmlStreamWriter &xml) {
        xml.writeStartElement(kDav, QStringLiteral("sync-collection"));
        xml.writeTextElement(kDav, QStringLiteral("sync-token"), aToken);
        xml.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        xml.writeEndElement();
        xml.writeEndElement();
    });
    // No Depth here: the sync-level element above sets the reach, and 1 means the direct members
    // of the collection.
    Send("REPORT", FCollection, XmlHeaders(), body, std::move(aCallback));
}

void TtasksCalDav::Multiget(const QStringList &aHrefs, TCallback aCallback) {
    const QByteArray body = XmlOf([&aHrefs](QXmlStreamWriter &xml) {
        xml.writeStartElement(kCalDav, QStringLiteral("calendar-multiget"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        xml.writeEmptyElement(kCalDav, QStringLiteral("calendar-data"));
        xml.writeEndElement();
        // The hrefs follow the prop element, one element each, and the writer escapes characters
        // such as & in them. An empty list still sends a request, with no href in it.
        for (const QString &href : aHrefs)
            xml.writeTextElement(kDav, QStringLiteral("href"), href);
        xml.writeEndElement();
    });
    Send("REPORT", FCollection, XmlHeaders("1"), body, std::move(aCallback));
}

void TtasksCalDav::Get(const QString &aHref, TCallback aCallback) {
    Send("GET", UrlOf(aHref), {}, {}, std::move(aCallback));
}

// The ETag decides between creating and replacing. Without one, If-None-Match with * lets the
// server store the object only if nothing exists at that address. With one, If-Match lets it
// replace only that state: if the tag passed is "a1" and the server's object is by now "b2", it
// answers 412 and keeps its own. The tag is sent as given, so it must include its quotes.
void TtasksCalDav::Put(const QString &aHref, const QByteArray &aObject, const QByteArray &aETag,
                       TCallback aCallback) {
    QHash<QByteArray, QByteArray> headers;
    headers.insert("Content-Type", "text/calendar; charset=utf-8");
    if (aETag.isEmpty())
        headers.insert("If-None-Match", "*");
    else
        headers.insert("If-Match", aETag);
    Send("PUT", UrlOf(aHref), headers, aObject, std::move(aCallback));
}

// With an ETag, the object goes only if it is still in that state; with an empty one the deletion
// is unconditional.
void TtasksCalDav::Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback) {
    QHash<QByteArray, QByteArray> headers;
    if (!aETag.isEmpty())
        headers.insert("If-Match", aETag);
    Send("DELETE", UrlOf(aHref), headers, {}, std::move(aCallback));
}
