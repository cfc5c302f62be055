#include "tasks_caldav.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kDav = QStringLiteral("DAV:");
const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
const QString kCalServer = QStringLiteral("http://calendarserver.org/ns/");
constexpr int kMaxRedirects = 5;

const char *const kAuthTried = "kelo_auth_tried";
const char *const kTooLarge = "kelo_too_large";
const char *const kPastDeadline = "kelo_past_deadline";
// An answer that is no multistatus is kept whole, up to this size.
constexpr qint64 kMaxKeptBodyBytes = 16ll * 1024 * 1024;
constexpr qint64 kReadAheadBytes = 256 * 1024;
constexpr qint64 kMaxBacklogBytes = 16ll * 1024 * 1024;

// What one request has taken in of its answer so far.
struct TTransfer {
    QByteArray Body;
    std::unique_ptr<TtasksDavMultistatusParser> Parser;
    QString Error;
};

bool IsLoopbackHost(const QString &aHost) {
    if (aHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(aHost);
    return !address.isNull() && address.isLoopback();
}

int DefaultPort(const QUrl &aUrl) {
    return aUrl.port(aUrl.scheme() == QLatin1String("https") ? 443 : 80);
}

QByteArray XmlOf(const std::function<void(QXmlStreamWriter &)> &aBody) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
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
    FManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(FManager, &QNetworkAccessManager::authenticationRequired, this,
            &TtasksCalDav::OnAuthenticationRequired);
}

TtasksCalDav::~TtasksCalDav() = default;

void TtasksCalDav::SetCollection(const QUrl &aUrl) {
    FCollection = aUrl;
    QString path = FCollection.path();
    if (!path.endsWith(QLatin1Char('/')))
        FCollection.setPath(path + QLatin1Char('/'));
}

void TtasksCalDav::SetCredentials(const QString &aUser, const QString &aPassword) {
    FUser = aUser;
    FPassword = aPassword;
    FAuthScheme = TAuthScheme::Unknown;
    // Credentials of an earlier attempt must not be reused by the manager.
    FManager->clearAccessCache();
}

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
    return FCollection.resolved(QUrl::fromEncoded(aHref.toUtf8()));
}

QString TtasksCalDav::HrefFor(const QString &aName) const {
    const QByteArray name = QUrl::toPercentEncoding(aName);
    return FCollection.path(QUrl::FullyEncoded) + QString::fromLatin1(name);
}

void TtasksCalDav::Send(const QByteArray &aMethod, const QUrl &aUrl,
                        const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
                        TCallback aCallback) {
    Start(aMethod, aUrl, aHeaders, aBody, std::move(aCallback), 0);
}

void TtasksCalDav::Start(const QByteArray &aMethod, const QUrl &aUrl,
                         const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
                         TCallback aCallback, int aRedirects) {
    const QString refused = CheckUrl(aUrl);
    if (!refused.isEmpty()) {
        TtasksDavReply reply;
        reply.Error = refused;
        // Answered from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this,
            [this, aCallback, reply, epoch = FEpoch] {
                if (epoch == FEpoch)
                    aCallback(reply);
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(aUrl);
    request.setTransferTimeout(FTimeoutMSecs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Kelo"));
    for (auto it = aHeaders.cbegin(); it != aHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    if (FAuthScheme == TAuthScheme::Basic && !FUser.isEmpty() && SameOrigin(aUrl))
        request.setRawHeader("Authorization",
                             "Basic " + (FUser + QLatin1Char(':') + FPassword).toUtf8().toBase64());
    ++FRequestCount;
    QNetworkReply *reply = FManager->sendCustomRequest(request, aMethod, aBody);
    FPending.insert(reply);
    // The network thread reads ahead only this far, so an answer that comes faster than it
    // is read waits in the server instead of piling up here. Qt applies the size only once
    // the answer has begun (set earlier, it is silently ignored).
    connect(reply, &QNetworkReply::metaDataChanged, reply,
            [reply] { reply->setReadBufferSize(kReadAheadBytes); });

    // The idle time-out restarts with every byte; a server that trickles is stopped by the
    // deadline of the whole request.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kPastDeadline, true);
        reply->abort();
    });
    deadline->start(FDeadlineMSecs);

    const qint64 limit = FMaxBodyBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit](qint64 aReceived, qint64 aTotal) {
                if (aReceived > limit || aTotal > limit) {
                    reply->setProperty(kTooLarge, true);
                    reply->abort();
                }
            });

    // A multistatus answer goes through the parser piece by piece; any other answer is
    // kept, up to a size that no answer of a single task needs.
    auto transfer = std::make_shared<TTransfer>();
    const TtasksDavLimits limits = FLimits;
    const qint64 keptLimit = qMin(limit, kMaxKeptBodyBytes);
    const auto take = [reply, transfer, limits, keptLimit] {
        if (!transfer->Error.isEmpty())
            return;
        // Qt does not always hold the read-ahead: an answer that came in faster than it is
        // read piles up, and the more piles up the longer the next piece takes. Past a
        // bound the answer is refused before memory runs away with it.
        if (reply->bytesAvailable() > kMaxBacklogBytes) {
            transfer->Error = QStringLiteral("The server sends its answer faster than Kelo can "
                                             "read it");
            reply->abort();
            return;
        }
        const QByteArray chunk = reply->readAll();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207) {
            if (!transfer->Parser)
                transfer->Parser = std::make_unique<TtasksDavMultistatusParser>(limits);
            if (!transfer->Parser->Feed(chunk))
                transfer->Error = transfer->Parser->Error();
        } else if (transfer->Body.size() + chunk.size() > keptLimit) {
            transfer->Error = QStringLiteral("The server's answer is too large");
        } else {
            transfer->Body += chunk;
        }
        if (!transfer->Error.isEmpty())
            reply->abort();
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply, transfer, take, aMethod, aUrl, aHeaders, aBody, aCallback, aRedirects] {
            FPending.remove(reply);
            reply->deleteLater();
            TtasksDavReply result;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->property(kTooLarge).toBool()) {
                result.Error = QStringLiteral("The server's answer is too large");
                aCallback(result);
                return;
            }
            if (reply->property(kPastDeadline).toBool()) {
                result.Error = QStringLiteral("The server did not answer in time: no whole "
                                              "answer within %1")
                                   .arg(DurationText(FDeadlineMSecs));
                aCallback(result);
                return;
            }
            if (status.isValid())
                result.Status = status.toInt();
            if (!transfer->Error.isEmpty()) {
                result.Error = transfer->Error;
                aCallback(result);
                return;
            }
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
                Start(aMethod, aUrl, aHeaders, aBody, aCallback, aRedirects);
                return;
            }
            if (result.Status >= 300 && result.Status < 400 && result.Status != 304) {
                const QUrl target = aUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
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
                    Start(aMethod, target, aHeaders, aBody, aCallback, aRedirects + 1);
                }
                return;
            }
            take();
            if (transfer->Error.isEmpty() && result.Status == 207) {
                if (!transfer->Parser)
                    transfer->Parser = std::make_unique<TtasksDavMultistatusParser>(FLimits);
                if (transfer->Parser->Finish()) {
                    auto parsed = std::make_shared<TtasksDavMultistatus>();
                    std::swap(*parsed, transfer->Parser->Result());
                    result.Multistatus = std::move(parsed);
                } else {
                    transfer->Error = transfer->Parser->Error();
                }
                transfer->Parser.reset();
            }
            if (!transfer->Error.isEmpty()) {
                result.Error = transfer->Error;
                aCallback(result);
                return;
            }
            result.Body = std::move(transfer->Body);
            result.ETag = reply->rawHeader("ETag");
            if (result.Status == 401)
                result.Error = QStringLiteral("Login refused: wrong user name or password");
            aCallback(result);
        });
}

void TtasksCalDav::AbortAll() {
    ++FEpoch;
    const QSet<QNetworkReply *> pending = std::exchange(FPending, {});
    for (QNetworkReply *reply : pending) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

QString TtasksCalDav::DurationText(int aMSecs) {
    if (aMSecs >= 60000 && aMSecs % 60000 == 0)
        return aMSecs == 60000 ? QStringLiteral("1 minute")
                               : QStringLiteral("%1 minutes").arg(aMSecs / 60000);
    return QStringLiteral("%1 s").arg(QString::number(aMSecs / 1000.0, 'g', 4));
}

void TtasksCalDav::OnAuthenticationRequired(QNetworkReply *aReply, QAuthenticator *aAuthenticator) {
    // One try per request with the stored credentials: a second question means they were
    // refused, and the request ends with 401.
    // The first challenge goes unanswered, so that its scheme can be read from the answer
    // (see LearnScheme).
    if (aReply->property(kAuthTried).toBool() || FUser.isEmpty() ||
        FAuthScheme == TAuthScheme::Unknown || aReply->request().hasRawHeader("Authorization"))
        return; // a refused Basic login is not tried twice
    aReply->setProperty(kAuthTried, true);
    aAuthenticator->setUser(FUser);
    aAuthenticator->setPassword(FPassword);
}

bool TtasksCalDav::LearnScheme(QNetworkReply *aReply) {
    if (FAuthScheme != TAuthScheme::Unknown || FUser.isEmpty())
        return false;
    // Basic only where the server offers nothing stronger: a Digest challenge is answered
    // by the network manager.
    const QByteArray offered = aReply->rawHeader("WWW-Authenticate").toLower();
    const bool basic = offered.startsWith("basic") || offered.contains(", basic");
    FAuthScheme = basic && !offered.contains("digest") ? TAuthScheme::Basic : TAuthScheme::Other;
    return true;
}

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
        xml.writeEmptyElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
        xml.writeEmptyElement(kCalServer, QStringLiteral("getctag"));
        xml.writeEmptyElement(kDav, QStringLiteral("sync-token"));
        xml.writeEndElement();
        xml.writeEndElement();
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
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VCALENDAR"));
        xml.writeStartElement(kCalDav, QStringLiteral("comp-filter"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VTODO"));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
    Send("REPORT", FCollection, XmlHeaders("1"), body, std::move(aCallback));
}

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
    if (!aETag.isEmpty())
        headers.insert("If-Match", aETag);
    Send("DELETE", UrlOf(aHref), headers, {}, std::move(aCallback));
}

int TtasksCalDav::StatusOfLine(const QString &aLine) {
    const QStringList parts = aLine.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

bool TtasksCalDav::ParseMultistatus(const QByteArray &aBody, TtasksDavMultistatus &aResult,
                                    QString &aError) {
    TtasksDavMultistatusParser parser;
    if (!parser.Feed(aBody) || !parser.Finish()) {
        aResult = {};
        aError = parser.Error();
        return false;
    }
    aResult = std::move(parser.Result());
    return true;
}

bool TtasksCalDav::ReadMultistatus(const TtasksDavReply &aReply, TtasksDavMultistatus &aResult,
                                   QString &aError) {
    if (aReply.Multistatus) {
        aResult = *aReply.Multistatus;
        return true;
    }
    return ParseMultistatus(aReply.Body, aResult, aError);
}

// ---- the multistatus parser ---------------------------------------------------------------

namespace {
// Where an element sits: multistatus, response, its href/status/propstat, the propstat's
// prop/status, one property, and what a property holds.
enum TLevel {
    kRoot = 1,
    kResponse = 2,
    kResponsePart = 3,
    kPropstatPart = 4,
    kProperty = 5,
    kInProperty = 6
};

// The properties read, and where their text goes.
enum class TField {
    None,
    Href,
    Status,
    PropstatStatus,
    ETag,
    CalendarData,
    CTag,
    SyncToken,
    ResultSyncToken,
    DisplayName,
    Principal,
    Home
};
enum class TContainer { None, ResourceType, Components, Principal, Home };

// What one kept text costs beyond its characters: the block's header and the allocator's.
constexpr qint64 kEntryOverhead = 32;

QString NotMultistatus() {
    return QStringLiteral("The server's answer is not a WebDAV multistatus");
}
QString MiB(qint64 aBytes) {
    return QString::number(double(aBytes) / (1024 * 1024), 'g', 3) + QStringLiteral(" MiB");
}
} // namespace

struct TtasksDavMultistatusParser::TState {
    QXmlStreamReader Xml;
    int Depth = 0;
    bool SawRoot = false;
    bool Ended = false;
    bool InResponse = false;
    bool InPropstat = false;
    bool InProp = false;
    TtasksDavResource Resource;
    TtasksDavResource Found; // what the current propstat says
    int PropstatStatus = 0;
    TContainer Container = TContainer::None;
    TField Field = TField::None;
    int FieldDepth = 0;
    QString Text;
    qint64 Pending = 0; // bytes given to the reader since its last token
    qint64 Held = 0;    // bytes kept in the result
};

TtasksDavMultistatusParser::TtasksDavMultistatusParser(const TtasksDavLimits &aLimits)
    : FState(std::make_unique<TState>())
    , FLimits(aLimits) {}

TtasksDavMultistatusParser::~TtasksDavMultistatusParser() = default;

bool TtasksDavMultistatusParser::Fail(const QString &aError) {
    if (FError.isEmpty())
        FError = aError;
    FResult = {};
    FState->Xml.clear();
    return false;
}

bool TtasksDavMultistatusParser::Feed(const QByteArray &aChunk) {
    if (!FError.isEmpty())
        return false;
    if (aChunk.isEmpty())
        return true;
    FState->Xml.addData(aChunk);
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

bool TtasksDavMultistatusParser::Finish() {
    if (!FError.isEmpty())
        return false;
    if (!FState->SawRoot || !FState->Ended)
        return Fail(NotMultistatus());
    return true;
}

bool TtasksDavMultistatusParser::Run() {
    TState &st = *FState;
    QXmlStreamReader &xml = st.Xml;
    for (;;) {
        if (st.Held > FLimits.MaxHeldBytes)
            return Fail(QStringLiteral("The server's answer holds more than %1 of data")
                            .arg(MiB(FLimits.MaxHeldBytes)));
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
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
            if (st.Field != TField::None && st.Depth == st.FieldDepth) {
                st.Text += xml.text();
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
            if (st.Field != TField::None)
                continue; // markup inside a text that is read: not part of it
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
            if (field != TField::CalendarData)
                text = text.trimmed();
            // What the result keeps: text as UTF-16, ETags and data as UTF-8, each in a
            // block of its own; a status is kept as a number.
            const bool bytes =
                field == TField::ETag || field == TField::CalendarData || field == TField::CTag;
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
            switch (st.Depth) {
            case kRoot:
                st.Ended = true;
                break;
            case kResponse:
                if (st.InResponse && !st.Resource.Href.isEmpty()) {
                    if (FResult.Resources.size() >= FLimits.MaxResources)
                        return Fail(QStringLiteral("The server's answer lists more than %1 "
                                                   "resources")
                                        .arg(FLimits.MaxResources));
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
        --st.Depth;
    }
}

// ---- finding the task lists ---------------------------------------------------------------

namespace {
// One search: the places still to ask for the account's calendar homes, then the homes.
struct TFind {
    QList<QUrl> Starts;
    QSet<QString> Asked;
    QList<QUrl> Homes;
    QList<TtasksDavTaskList> Lists;
    QList<TtasksDavTaskList> StartLists; // the start itself, when it holds tasks
    QString FirstError;
    TtasksCalDav::TTaskListsCallback Done;
};

QString PathKey(const QUrl &aUrl) {
    QString path = aUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return aUrl.host().toLower() + QLatin1Char(':') + QString::number(aUrl.port()) + path;
}

QString NameOf(const TtasksDavResource &aResource, const QUrl &aUrl) {
    if (!aResource.DisplayName.isEmpty())
        return aResource.DisplayName;
    const QStringList parts = aUrl.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? aUrl.toString() : parts.last();
}
} // namespace

void TtasksCalDav::FindTaskLists(const QUrl &aStart, TTaskListsCallback aCallback) {
    auto find = std::make_shared<TFind>();
    find->Done = std::move(aCallback);
    QUrl root = aStart.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    find->Starts = {aStart, root.resolved(QUrl(QStringLiteral("/.well-known/caldav"))),
                    root.resolved(QUrl(QStringLiteral("/")))};
    const QByteArray account = XmlOf([](QXmlStreamWriter &xml) {
        xml.writeStartElement(kDav, QStringLiteral("propfind"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("resourcetype"));
        xml.writeEmptyElement(kDav, QStringLiteral("displayname"));
        xml.writeEmptyElement(kDav, QStringLiteral("current-user-principal"));
        xml.writeEmptyElement(kCalDav, QStringLiteral("calendar-home-set"));
        xml.writeEmptyElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
        xml.writeEndElement();
        xml.writeEndElement();
    });
    const QByteArray listing = XmlOf([](QXmlStreamWriter &xml) {
        xml.writeStartElement(kDav, QStringLiteral("propfind"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("resourcetype"));
        xml.writeEmptyElement(kDav, QStringLiteral("displayname"));
        xml.writeEmptyElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
        xml.writeEndElement();
        xml.writeEndElement();
    });
    const auto noteError = [find](const TtasksDavReply &aReply) {
        if (find->FirstError.isEmpty() && !aReply.Error.isEmpty())
            find->FirstError = aReply.Error;
    };

    // The homes one after the other, each listed one level deep. Each step holds itself
    // only through the request under way, so a search whose client goes away frees all.
    auto listHomes = std::make_shared<std::function<void()>>();
    *listHomes = [this, find, listing, noteError, weak = std::weak_ptr(listHomes)] {
        if (find->Homes.isEmpty()) {
            const QList<TtasksDavTaskList> lists =
                find->Lists.isEmpty() ? find->StartLists : find->Lists;
            find->Done(lists, lists.isEmpty() ? find->FirstError : QString());
            return;
        }
        const QUrl home = find->Homes.takeFirst();
        Send("PROPFIND", home, XmlHeaders("1"), listing,
             [find, home, noteError, next = weak.lock()](const TtasksDavReply &aReply) {
                 noteError(aReply);
                 TtasksDavMultistatus status;
                 QString error;
                 if (aReply.Ok() && ReadMultistatus(aReply, status, error)) {
                     for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
                         const QUrl url = home.resolved(QUrl::fromEncoded(resource.Href.toUtf8()));
                         if (!resource.HoldsTasks() || PathKey(url) == PathKey(home))
                             continue;
                         bool known = false;
                         for (const TtasksDavTaskList &list : std::as_const(find->Lists))
                             known = known || PathKey(list.Url) == PathKey(url);
                         if (!known)
                             find->Lists.append({url, NameOf(resource, url)});
                     }
                 }
                 (*next)();
             });
    };

    // Each place asked for its principal and calendar homes, until homes are known.
    auto askNext = std::make_shared<std::function<void()>>();
    *askNext = [this, find, account, noteError, listHomes, weak = std::weak_ptr(askNext)] {
        if (!find->Homes.isEmpty() || find->Starts.isEmpty())
            return (*listHomes)();
        const QUrl url = find->Starts.takeFirst();
        if (find->Asked.contains(PathKey(url)))
            return (*weak.lock())();
        find->Asked.insert(PathKey(url));
        Send("PROPFIND", url, XmlHeaders("0"), account,
             [this, find, url, noteError, next = weak.lock()](const TtasksDavReply &aReply) {
                 noteError(aReply);
                 TtasksDavMultistatus status;
                 QString error;
                 if (aReply.Ok() && ReadMultistatus(aReply, status, error)) {
                     for (const TtasksDavResource &resource : std::as_const(status.Resources)) {
                         for (const QString &href : resource.CalendarHomes) {
                             const QUrl home = url.resolved(QUrl::fromEncoded(href.toUtf8()));
                             if (CheckUrl(home).isEmpty())
                                 find->Homes.append(home);
                         }
                         if (!resource.Principal.isEmpty()) {
                             const QUrl principal =
                                 url.resolved(QUrl::fromEncoded(resource.Principal.toUtf8()));
                             if (!find->Asked.contains(PathKey(principal)))
                                 find->Starts.prepend(principal);
                         }
                         if (resource.HoldsTasks() && find->StartLists.isEmpty() &&
                             find->Asked.size() == 1)
                             find->StartLists.append({url, NameOf(resource, url)});
                     }
                 }
                 (*next)();
             });
    };
    (*askNext)();
}

QString TtasksCalDav::TaskListsText(const QList<TtasksDavTaskList> &aLists) {
    QStringList parts;
    for (const TtasksDavTaskList &list : aLists)
        parts << QStringLiteral("%1 (%2)").arg(list.Name, list.Url.toString());
    return parts.join(QStringLiteral(", "));
}
