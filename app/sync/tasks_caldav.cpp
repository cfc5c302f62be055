// The CalDAV client's transport: every request over Qt's asynchronous networking, with the
// checks each one passes (the address, login, redirects, time-outs and answer sizes).
#include "tasks_caldav.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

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
    bool TooMany = false;
};

// Per RFC 3986: characters a path segment holds plainly (unreserved, sub-delims, ":" and
// "@"); every other octet is percent-encoded.
bool PlainInSegment(char aChar) {
    return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') ||
           (aChar >= '0' && aChar <= '9') || QByteArrayView("-._~!$&'()*+,;=:@").contains(aChar);
}

QString EncodeSegment(const QByteArray &aOctets) {
    static const char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(aOctets.size());
    for (const char c : aOctets) {
        if (PlainInSegment(c)) {
            out += QLatin1Char(c);
        } else {
            const auto octet = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[octet >> 4]);
            out += QLatin1Char(kHex[octet & 15]);
        }
    }
    return out;
}

bool IsLoopbackHost(const QString &aHost) {
    if (aHost.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(aHost);
    return !address.isNull() && address.isLoopback();
}

int DefaultPort(const QUrl &aUrl) {
    return aUrl.port(aUrl.scheme() == QLatin1String("https") ? 443 : 80);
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
    // The same login again (every run of a running program sets it): what was learnt of the
    // server's scheme stays, so that no run starts with a request the server refuses.
    if (aUser == FUser && aPassword == FPassword)
        return;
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
    return CollectionPath() + EncodeSegment(aName.toUtf8());
}

QString TtasksCalDav::CollectionPath() const {
    return NormalPath(FCollection.path(QUrl::FullyEncoded));
}

QString TtasksCalDav::MemberPath(const QString &aHref) const {
    const QUrl url = UrlOf(aHref);
    if (!url.isValid() || !SameOrigin(url))
        return {};
    // A segment that holds an encoded slash reads as a member here and as another place on
    // servers that decode it before they split the path: it is no member.
    for (const QString &segment : url.path(QUrl::FullyEncoded).split(QLatin1Char('/'))) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment.toUtf8());
        if (decoded.contains('/') || decoded.contains('\\'))
            return {};
    }
    const QString path = NormalPath(url.path(QUrl::FullyEncoded));
    const QString collection = CollectionPath();
    if (path + QLatin1Char('/') == collection)
        return collection;
    return path.startsWith(collection) ? path : QString();
}

QString TtasksCalDav::NormalPath(const QString &aEncodedPath) {
    const QStringList segments = aEncodedPath.split(QLatin1Char('/'));
    QStringList out;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString segment =
            EncodeSegment(QByteArray::fromPercentEncoding(segments.at(i).toUtf8()));
        const bool last = i == segments.size() - 1;
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            // The root's empty first segment stays: ".." never climbs above it.
            if (segment == QLatin1String("..") && out.size() > 1)
                out.removeLast();
            if (last)
                out.append(QString());
            continue;
        }
        out.append(segment);
    }
    return out.join(QLatin1Char('/'));
}

TtasksDavLimits TtasksCalDav::EffectiveLimits() const {
    TtasksDavLimits limits = FLimits;
    limits.MaxResources += FKnownResources;
    limits.MaxHeldBytes += FKnownResources * 1024;
    return limits;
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
    const bool sentBasic = SendsBasic(aUrl);
    if (sentBasic)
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
    const TtasksDavLimits limits = EffectiveLimits();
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
            if (!transfer->Parser->Feed(chunk)) {
                transfer->Error = transfer->Parser->Error();
                transfer->TooMany = transfer->Parser->TooManyResources();
            }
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
        [this, reply, transfer, take, limits, sentBasic, aMethod, aUrl, aHeaders, aBody, aCallback,
         aRedirects] {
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
                result.TooManyResources = transfer->TooMany;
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
            // A scheme learnt now asks for the request again with the credentials, unless
            // Basic ones went with it already: then they were refused.
            if (result.Status == 401 && LearnScheme(reply) &&
                !(sentBasic && FAuthScheme == TAuthScheme::Basic)) {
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
                    transfer->Parser = std::make_unique<TtasksDavMultistatusParser>(limits);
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
                result.TooManyResources = transfer->TooMany;
                aCallback(result);
                return;
            }
            result.Body = std::move(transfer->Body);
            result.ETag = reply->rawHeader("ETag");
            if (result.Status == 401)
                result.Error = FUser.isEmpty()
                                   ? QStringLiteral("Login required: the server asks for a user "
                                                    "name and password")
                                   : QStringLiteral("Login refused: wrong user name or password");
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
    ++FRequestCount; // the network manager sends the request again, with the answer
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

bool TtasksCalDav::SendsBasic(const QUrl &aUrl) const {
    if (FUser.isEmpty() || !SameOrigin(aUrl))
        return false;
    if (FAuthScheme == TAuthScheme::Basic)
        return true;
    return FAuthScheme == TAuthScheme::Unknown &&
           (aUrl.scheme() == QLatin1String("https") || IsLoopbackHost(aUrl.host()));
}

bool TtasksCalDav::SameOrigin(const QUrl &aUrl) const {
    return aUrl.scheme() == FCollection.scheme() &&
           aUrl.host().compare(FCollection.host(), Qt::CaseInsensitive) == 0 &&
           DefaultPort(aUrl) == DefaultPort(FCollection);
}
