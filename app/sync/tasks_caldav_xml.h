#pragma once

// The XML of the CalDAV client's requests and answers, shared by its source files: the
// namespaces it speaks and the request bodies it builds. Not part of the client's interface.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QXmlStreamWriter>
#include <functional>

namespace TasksDavXml {

inline const QString kDav = QStringLiteral("DAV:");
inline const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
inline const QString kCalServer = QStringLiteral("http://calendarserver.org/ns/");

// A request body: an XML document with the three namespaces declared, whose element
// aBody writes.
QByteArray XmlOf(const std::function<void(QXmlStreamWriter &)> &aBody);

// The headers of a request with an XML body, with Depth when one is given.
QHash<QByteArray, QByteArray> XmlHeaders(const QByteArray &aDepth = QByteArray());

// A property asked for by name.
struct TProperty {
    QString Namespace;
    QString Name;
};

// A PROPFIND body asking for aProperties, in their order.
QByteArray PropfindBody(const QList<TProperty> &aProperties);

} // namespace TasksDavXml
