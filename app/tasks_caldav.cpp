/*
 * Talks to a CalDAV server: it builds the requests, sends them and reads the multistatus answers.
 * The request methods prepare XML or headers and go through Send to Start, which checks the
 * address, sends, and deals with login, redirects and oversized answers before it runs the
 * callback from the event loop. Collection and credentials must be set first, since addresses are
 * resolved against the one and the login uses the other. The login scheme learnt from the first
 * 401 is shared by the requests that follow. ParseMultistatus stands apart and turns a body into
 * resources.
 */
#include "tasks_caldav.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString kCalServer = QStringLiteral("http://calendarserver.org/ns/");
// Counts the redirects followed for one request: five are followed, the sixth ends in an error.
constexpr int kMaxRedirects = 5;

// Names of marks set on the reply object itself, so that requests running side by side do not mix
// theirs up.
const char *const kAuthTried = "kelo_auth_tried";
const char *const kTooLarge = "kelo_too_large";

bool IsLoopbackHost(const QString &aHost) {
    if (aHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(aHost);
    return !address.isNull() && address.isLoopback();
}

// Makes a missing port comparable with a written one: https without a port and https with port 443
// both give 443.
int DefaultPort(const QUrl &aUrl) {
    return aUrl.port(aUrl.scheme() == QLatin1String("https") ? 443 : 80);
}

QByteArray XmlOf(const std::function<void(QXmlStreamWriter &)> &aBody) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    // Declared before any element is open, the prefixes land on the root element that aBody writes
    // first. The bodies can then name elements by namespace alone.
    xml.writeNamespace(kDav, QStringLiteral("d"));
    xml.writeNamespace(kCalDav, QStringLiteral("c"));
    xml.writeNamespace(kCalServer, QStringLiteral("cs"));
    aBody(xml);
    xml.writeEndDocument();
    return out;
}

QHash<QByteArray, QByteArray> XmlHeaders(const QByteArray &aDepth = QByteArray()) {
    QHash<QByteArray, QByteArray> headers;
    headers.insert("Content-Type", "application/xml; charset=utf-8");
    if (!aDepth.isEmpty())
        headers.insert("Depth", aDepth);
    return headers;
}

} // namespace

TtasksCalDav::TtasksCalDav(QObject *aParent)
    : QObject(aParent)
    , FManager(new QNetworkAccessManager(this)) {
    FManager->setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed by Start, which checks each target before anything is sent to it.
    FManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(FManager, &QNetworkAccessManager::authenticationRequired, this,
            &TtasksCalDav::OnAuthenticationRequired);
}

TtasksCalDav::~TtasksCalDav() = default;

void TtasksCalDav::SetCollection(const QUrl &aUrl) {
    FCollection = aUrl;
    QString path = FCollection.path();
    // Without the final slash the last segment would be replaced on resolving: "a.ics" against
    // "/cal" gives "/a.ics", against "/cal/" it gives "/cal/a.ics". HrefFor relies on it too, as
    // it simply appends the name.
    if (!path.endsWith(QLatin1Char('/')))
        FCollection.setPath(path + QLatin1Char('/'));
}

void TtasksCalDav::SetCredentials(const QString &aUser, const QString &aPassword) {
    FUser = aUser;
    FPassword = aPassword;
    // Makes the next 401 teach the scheme anew through LearnScheme.
    FAuthScheme = TAuthScheme::Unknown;
    // Credentials of an earlier attempt must not be reused by the manager.
    FManager->clearAccessCache();
}

// Answers an empty string when the address may be used, otherwise the reason for the refusal.
// Start asks for every request, so a redirect target passes the same check. Plain http is accepted
// for this machine, and for other hosts only with FAllowUnencrypted.
QString TtasksCalDav::CheckUrl(const QUrl &aUrl) const {
    if (!aUrl.isValid() || aUrl.host().isEmpty())
        return QStringLiteral("Invalid server address");
    if (aUrl.scheme() == QLatin1String("https"))
        return {};
    if (aUrl.scheme() != QLatin1String("http"))
        return QStringLiteral("Unsupported address scheme \"%1\"").arg(aUrl.scheme());
    if (IsLoopbackHost(aUrl.host()) || FAllowUnencrypted)
        return {};
    return QStringLiteral("Unencrypted connection to %1 refused (use https)").arg(aUrl.host());
}

QUrl TtasksCalDav::UrlOf(const QString &aHref) const {
    // The href is taken as already percent-encoded. It may be relative, an absolute path or a full
    // address, and a full one can lead away from the collection's host.
    return FCollection.resolved(QUrl::fromEncoded(aHref.toUtf8()));
}

QString TtasksCalDav::HrefFor(const QString &aName) const {
    // Encodes the slash as well, so a name stays one path segment: "a/b.ics" becomes "a%2Fb.ics".
    const QByteArray name = QUrl::toPercentEncoding(aName);
    return FCollection.path(QUrl::FullyEncoded) + QString::fromLatin1(name);
}

void TtasksCalDav::Send(const QByteArray &aMethod, const QUrl &aUrl,
                        const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
                        TCallback aCallback) {
    Start(aMethod, aUrl, aHeaders, aBody, std::move(aCallback), 0);
}

// Makes one attempt, and calls itself again after a learnt login scheme or a redirect. The
// callback is handed on each time, so the caller hears only the final outcome.
void TtasksCalDav::Start(const QByteArray &aMethod, const QUrl &aUrl,
                         const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
                         TCallback aCallback, int aRedirects) {
    const QString refused = CheckUrl(aUrl);
    if (!refused.isEmpty()) {
        TtasksDavReply reply;
        reply.Error = refused;
        // Answered from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [aCallback, reply] { aCallback(reply); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(aUrl);
    // The manager aborts the reply when this time passes without data; the handler below sees that
    // as OperationCanceledError.
    request.setTransferTimeout(FTimeoutMSecs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Kelo"));
    for (auto it = aHeaders.cbegin(); it != aHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    // Sending Basic up front saves a challenge per request. SameOrigin keeps the password from
    // going along to another host that an href or redirect names.
    if (FAuthScheme == TAuthScheme::Basic && !FUser.isEmpty() && SameOrigin(aUrl))
        request.setRawHeader("Authorization",
                             "Basic " + (FUser + QLatin1Char(':') + FPassword).toUtf8().toBase64());
    ++FRequestCount;
    QNetworkReply *reply = FManager->sendCustomRequest(request, aMethod, aBody);

    // A copy for the lambda, so a later change of FMaxBodyBytes does not touch a request under
    // way.
    const qint64 limit = FMaxBodyBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit](qint64 aReceived, qint64 aTotal) {
                // aTotal is the announced length, which stops a large answer early; it is -1 when
                // unknown, and then the received bytes decide.
                if (aReceived > limit || aTotal > limit) {
                    // The mark has to come before abort, which makes finished fire. Without it the
                    // abort would look like a timeout.
                    reply->setProperty(kTooLarge, true);
                    reply->abort();
                }
            });
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply, aMethod, aUrl, aHeaders, aBody, aCallback, aRedirects] {
            // The reply is still emitting its signal, so it must not be deleted directly.
            reply->deleteLater();
            TtasksDavReply result;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Tested before the status, because an aborted answer may already carry a 200 and
            // would pass for a complete one.
            if (reply->property(kTooLarge).toBool()) {
                result.Error = QStringLiteral("The server's answer is too large");
                aCallback(result);
                return;
            }
            if (status.isValid())
                result.Status = status.toInt();
            // No status means that no HTTP answer arrived, so the network error is reported
            // instead.
            if (result.Status == 0) {
                result.Error = reply->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("The server did not answer in time")
                                   : reply->errorString();
                aCallback(result);
                return;
            }
            if (result.Status == 401 && LearnScheme(reply)) {
                // The same round trip the network manager makes to answer a challenge:
                // counted once, as that one is.
                --FRequestCount;
                // The redirect count is passed on unchanged, as this is the same hop again. It
                // cannot loop: LearnScheme answers true only while the scheme is unknown.
                Start(aMethod, aUrl, aHeaders, aBody, aCallback, aRedirects);
                return;
            }
            // 304 says "not modified" and carries no new address, so it goes to the callback like
            // an ordinary answer.
            if (result.Status >= 300 && result.Status < 400 && result.Status != 304) {
                const QUrl target = aUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
                // Host and effective port must stay the same, and the scheme may change only to
                // https, never from https to http.
                const bool sameHost =
                    target.host().compare(aUrl.host(), Qt::CaseInsensitive) == 0 &&
                    DefaultPort(target) == DefaultPort(aUrl) &&
                    (target.scheme() == aUrl.scheme() || target.scheme() == QLatin1String("https"));
                if (!target.isValid() || !sameHost) {
                    result.Error = QStringLiteral("Redirect to another server refused");
                    aCallback(result);
                } else if (aRedirects >= kMaxRedirects) {
                    result.Error = QStringLiteral("Too many redirects");
                    aCallback(result);
                } else {
                    // Method, headers and body are repeated as they were, so a redirected PUT
                    // stays a PUT and keeps its If-Match condition.
                    Start(aMethod, target, aHeaders, aBody, aCallback, aRedirects + 1);
                }
                return;
            }
            result.Body = reply->readAll();
            // The bytes in hand are measured as well as the progress reports, and the body is
            // cleared so that the callback gets no oversized data.
            if (result.Body.size() > FMaxBodyBytes) {
                result.Body.clear();
                result.Error = QStringLiteral("The server's answer is too large");
            }
            // Kept exactly as sent, quotes included, because Put and Delete return it in If-Match.
            result.ETag = reply->rawHeader("ETag");
            // Other HTTP failures leave Error empty and only set Status. The sync depends on this
            // to tell a 404 or 412 from a broken connection.
            if (result.Status == 401)
                result.Error = QStringLiteral("Login refused: wrong user name or password");
            aCallback(result);
        });
}

void TtasksCalDav::OnAuthenticationRequired(QNetworkReply *aReply, QAuthenticator *aAuthenticator) {
    // One try per request with the stored credentials: a second question means they were
    // refused, and the request ends with 401.
    // The first challenge goes unanswered, so that its scheme can be read from the answer
    // (see LearnScheme).
    if (aReply->property(kAuthTried).toBool() || FUser.isEmpty() ||
        FAuthScheme == TAuthScheme::Unknown || aReply->request().hasRawHeader("Authorization"))
        return; // a refused Basic login is not tried twice
    // The manager repeats the request within the same reply object, so the mark is still there if
    // the server asks again.
    aReply->setProperty(kAuthTried, true);
    aAuthenticator->setUser(FUser);
    aAuthenticator->setPassword(FPassword);
}

// Settles the scheme from the first 401 and answers true when the request is worth repeating. A
// lone "Basic realm=..." gives Basic; a header offering both Digest and Basic gives Other, and so
// does one that names neither. With Other, the repeated request is answered through
// OnAuthenticationRequired.
bool TtasksCalDav::LearnScheme(QNetworkReply *aReply) {
    if (FAuthScheme != TAuthScheme::Unknown || FUser.isEmpty())
        return false;
    // Basic only where the server offers nothing stronger: a Digest challenge is answered
    // by the network manager.
    const QByteArray offered = aReply->rawHeader("WWW-Authenticate").toLower();
    // Several challenges can share one header separated by commas, so Basic is also looked for
    // after the first place.
    const bool basic = offered.startsWith("basic") || offered.contains(", basic");
    FAuthScheme = basic && !offered.contains("digest") ? TAuthScheme::Basic : TAuthScheme::Other;
    return true;
}

// Stricter than the redirect check: the scheme must match too, so a redirect from http to https
// gets no Basic header up front.
bool TtasksCalDav::SameOrigin(const QUrl &aUrl) const {
    return aUrl.scheme() == FCollection.scheme() &&
           aUrl.host().compare(FCollection.host(), Qt::CaseInsensitive) == 0 &&
           DefaultPort(aUrl) == DefaultPort(FCollection);
}

void TtasksCalDav::PropfindCollection(TCallback aCallback) {
    const QByteArray body = XmlOf([](QXmlStreamWriter &xml) {
        xml.writeStartElement(kDav, QStringLiteral("propfind"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("resourcetype"));
        xml.writeEmptyElement(kCalServer, QStringLiteral("getctag"));
        xml.writeEmptyElement(kDav, QStringLiteral("sync-token"));
        xml.writeEndElement();
        xml.writeEndElement();
    });
    // Depth 0 asks about the collection itself and not about its items.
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
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
        // Nested and not side by side, because a VTODO lies inside the VCALENDAR; calendar objects
        // holding only events are left out.
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VTODO"));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
    Send("REPORT", FCollection, XmlHeaders("1"), body, std::move(aCallback));
}

// An empty token asks for the whole list, a stored one for the changes since then. Removed items
// come as responses with status 404 of their own, which ParseMultistatus keeps in Status. The
// reach is set by sync-level, hence no Depth header.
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
    Send("REPORT", FCollection, XmlHeaders(), body, std::move(aCallback));
}

void TtasksCalDav::Multiget(const QStringList &aHrefs, TCallback aCallback) {
    const QByteArray body = XmlOf([&aHrefs](QXmlStreamWriter &xml) {
        xml.writeStartElement(kCalDav, QStringLiteral("calendar-multiget"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        xml.writeEmptyElement(kCalDav, QStringLiteral("calendar-data"));
        xml.writeEndElement();
        for (const QString &href : aHrefs)
            xml.writeTextElement(kDav, QStringLiteral("href"), href);
        xml.writeEndElement();
    });
    Send("REPORT", FCollection, XmlHeaders("1"), body, std::move(aCallback));
}

void TtasksCalDav::Get(const QString &aHref, TCallback aCallback) {
    Send("GET", UrlOf(aHref), {}, {}, std::move(aCallback));
}

// Each PUT is conditional. Without an ETag it may only create, and If-None-Match makes the server
// refuse when something is already there; with one it may only replace that version. Either
// refusal comes back as 412, which the sync answers with a refetch.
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

void TtasksCalDav::Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback) {
    QHash<QByteArray, QByteArray> headers;
    // Without an ETag the delete is unconditional and removes whatever version is there.
    if (!aETag.isEmpty())
        headers.insert("If-Match", aETag);
    Send("DELETE", UrlOf(aHref), headers, {}, std::move(aCallback));
}

int TtasksCalDav::StatusOfLine(const QString &aLine) {
    // "HTTP/1.1 200 OK" splits into three parts and gives 200; a line with one part, or without a
    // number in second place, gives 0.
    const QStringList parts = aLine.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Walks the XML once and tells elements apart by their depth: multistatus is 1, response 2,
// propstat 3, its prop and status 4, the properties 5, and collection inside resourcetype 6. On
// false, aResult may already hold some resources and must not be used.
bool TtasksCalDav::ParseMultistatus(const QByteArray &aBody, TtasksDavMultistatus &aResult,
                                    QString &aError) {
    aResult = {};
    QXmlStreamReader xml(aBody);
    bool sawRoot = false;
    TtasksDavResource resource;
    TtasksDavResource found; // properties of the current propstat
    int depth = 0;
    // -1 means outside such an element. The tests for > 0 are needed because -1 + 2 or -1 + 3
    // would match the real depths 1 and 2.
    int responseDepth = -1;
    int propstatDepth = -1;
    int propstatStatus = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView ns = xml.namespaceUri();
            const QStringView name = xml.name();
            if (depth == 1) {
                if (ns != kDav || name != QLatin1String("multistatus")) {
                    aError = QStringLiteral("The server's answer is not a WebDAV multistatus");
                    return false;
                }
                sawRoot = true;
            } else if (depth == 2 && ns == kDav && name == QLatin1String("response")) {
                resource = {};
                responseDepth = depth;
            } else if (depth == 2 && ns == kDav && name == QLatin1String("sync-token")) {
                aResult.SyncToken = xml.readElementText().trimmed();
                // readElementText has already consumed the end tag, so the branch at the bottom
                // will not see it and the depth is lowered by hand. Each such read needs this, or
                // all later depths would be off by one.
                --depth;
            } else if (responseDepth > 0 && depth == responseDepth + 1 && ns == kDav &&
                       name == QLatin1String("href")) {
                resource.Href = xml.readElementText().trimmed();
                --depth;
            } else if (responseDepth > 0 && depth == responseDepth + 1 && ns == kDav &&
                       name == QLatin1String("status")) {
                resource.Status = StatusOfLine(xml.readElementText());
                --depth;
            } else if (responseDepth > 0 && depth == responseDepth + 1 && ns == kDav &&
                       name == QLatin1String("propstat")) {
                propstatDepth = depth;
                propstatStatus = 0;
                // The status of a propstat may follow its properties, so they are collected apart
                // and taken over only at its end.
                found = {};
            } else if (propstatDepth > 0 && depth == propstatDepth + 1 && ns == kDav &&
                       name == QLatin1String("status")) {
                propstatStatus = StatusOfLine(xml.readElementText());
                --depth;
            } else if (propstatDepth > 0 && depth == propstatDepth + 2) {
                if (ns == kDav && name == QLatin1String("getetag")) {
                    found.ETag = xml.readElementText().trimmed().toUtf8();
                    --depth;
                } else if (ns == kCalDav && name == QLatin1String("calendar-data")) {
                    found.CalendarData = xml.readElementText().toUtf8();
                    --depth;
                } else if (ns == kCalServer && name == QLatin1String("getctag")) {
                    found.CTag = xml.readElementText().trimmed().toUtf8();
                    --depth;
                } else if (ns == kDav && name == QLatin1String("sync-token")) {
                    // This token is a property of one resource; the one at depth 2 belongs to the
                    // whole answer.
                    found.SyncToken = xml.readElementText().trimmed();
                    --depth;
                }
            } else if (propstatDepth > 0 && depth == propstatDepth + 3 && ns == kDav &&
                       name == QLatin1String("collection")) {
                found.IsCollection = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == propstatDepth) {
                // Servers list properties they lack in a second propstat with 404; copying that
                // one would wipe the values found.
                if (propstatStatus == 200) {
                    resource.ETag = found.ETag;
                    resource.CalendarData = found.CalendarData;
                    resource.CTag = found.CTag;
                    resource.SyncToken = found.SyncToken;
                    resource.IsCollection = found.IsCollection;
                    // A status given on the response itself takes precedence. With neither that
                    // nor a propstat of 200, it stays 0.
                    if (resource.Status == 0)
                        resource.Status = 200;
                }
                propstatDepth = -1;
            } else if (depth == responseDepth) {
                // A response without an href cannot be matched to an item, so it is dropped.
                if (!resource.Href.isEmpty())
                    aResult.Resources.append(resource);
                responseDepth = -1;
            }
            // Lowered only after the comparisons, so an end tag is compared at the same depth as
            // its start tag.
            --depth;
        }
    }
    // A body cut off midway counts as an error here, even if whole responses were read before the
    // break.
    if (xml.hasError() || !sawRoot) {
        aError = QStringLiteral("The server's answer is not a WebDAV multistatus");
        return false;
    }
    return true;
}
