#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

// The answer to one request. Status is the HTTP status, 0 when there is none (a network
// failure, a refused address, a time-out, an answer too large); Error then says why.
struct TtasksDavReply {
    int Status = 0;
    QByteArray Body;
    QByteArray ETag;
    QString Error;
    bool Ok() const { return Error.isEmpty() && Status >= 200 && Status < 300; }
};

// One resource of a multistatus answer. Href is the path, percent-encoded, as the server
// names it; Status the status of the response or of its found properties (200).
struct TtasksDavResource {
    QString Href;
    int Status = 0;
    QByteArray ETag;
    QByteArray CalendarData;
    QByteArray CTag;
    QString SyncToken;
    bool IsCollection = false;
};

struct TtasksDavMultistatus {
    QList<TtasksDavResource> Resources;
    QString SyncToken; // of a sync-collection report
};

// A CalDAV client for one calendar collection over Qt's asynchronous networking: never
// blocks. TLS unless the server is on this machine (or the user allowed unencrypted
// connections); Basic and Digest login; redirects only on the same host; a time-out for
// every request; answers above a size limit are refused.
class TtasksCalDav : public QObject {
    Q_OBJECT
public:
    explicit TtasksCalDav(QObject *aParent = nullptr);
    ~TtasksCalDav() override;

    void SetCollection(const QUrl &aUrl);
    const QUrl &Collection() const { return FCollection; }
    void SetCredentials(const QString &aUser, const QString &aPassword);
    void SetAllowUnencrypted(bool aAllow) { FAllowUnencrypted = aAllow; }
    void SetTimeout(int aMSecs) { FTimeoutMSecs = aMSecs; }
    void SetMaxBodyBytes(qint64 aBytes) { FMaxBodyBytes = aBytes; }

    // Empty when the collection URL may be used; otherwise why not.
    QString CheckUrl(const QUrl &aUrl) const;

    // Requests made since the last ResetRequestCount (each redirect and login retry counts).
    int RequestCount() const { return FRequestCount; }
    void ResetRequestCount() { FRequestCount = 0; }

    using TCallback = std::function<void(const TtasksDavReply &)>;

    // A raw request on a URL inside the collection's server. The callback runs once, on
    // the thread of this object, unless the client is destroyed first.
    void Send(const QByteArray &aMethod, const QUrl &aUrl,
              const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
              TCallback aCallback);

    // The URL of a resource named by its href (relative to the collection's server).
    QUrl UrlOf(const QString &aHref) const;
    // A collection member's href for a new resource name.
    QString HrefFor(const QString &aName) const;

    // The standard requests of a sync.
    void PropfindCollection(TCallback aCallback);
    // The collection's tasks with their ETags (a calendar-query), and their iCalendar text
    // too when aWithData: one request where a multiget would follow for nearly every item.
    void ListETags(TCallback aCallback, bool aWithData = false);
    void SyncCollection(const QString &aToken, TCallback aCallback);
    void Multiget(const QStringList &aHrefs, TCallback aCallback);
    void Get(const QString &aHref, TCallback aCallback);
    // aETag empty: create only (If-None-Match: *); otherwise replace only that version.
    void Put(const QString &aHref, const QByteArray &aObject, const QByteArray &aETag,
             TCallback aCallback);
    void Delete(const QString &aHref, const QByteArray &aETag, TCallback aCallback);

    // Reads a multistatus body; false (with aError) when it is not one.
    static bool ParseMultistatus(const QByteArray &aBody, TtasksDavMultistatus &aResult,
                                 QString &aError);
    // The multistatus of an answer; false (with aError) when it holds none.
    static bool ReadMultistatus(const TtasksDavReply &aReply, TtasksDavMultistatus &aResult,
                                QString &aError) {
        return ParseMultistatus(aReply.Body, aResult, aError);
    }
    // The text of an HTTP status line ("HTTP/1.1 404 Not Found") as its code.
    static int StatusOfLine(const QString &aLine);

private:
    void Start(const QByteArray &aMethod, const QUrl &aUrl,
               const QHash<QByteArray, QByteArray> &aHeaders, const QByteArray &aBody,
               TCallback aCallback, int aRedirects);
    void OnAuthenticationRequired(QNetworkReply *aReply, QAuthenticator *aAuthenticator);
    // Learns the login scheme from the first challenge; true when the request should be
    // sent again with the credentials.
    bool LearnScheme(QNetworkReply *aReply);
    bool SameOrigin(const QUrl &aUrl) const;

    QNetworkAccessManager *FManager;
    QUrl FCollection;
    QString FUser;
    QString FPassword;
    bool FAllowUnencrypted = false;
    int FTimeoutMSecs = 90000; // without a byte moving
    qint64 FMaxBodyBytes = 256ll * 1024 * 1024;
    int FRequestCount = 0;
    // The server's login scheme, learnt from its first challenge. Basic credentials are
    // then sent with every request at once, so that no parallel request collects a 401;
    // other schemes are answered by the network manager, whose cache keeps the login.
    enum class TAuthScheme { Unknown, Basic, Other } FAuthScheme = TAuthScheme::Unknown;
};
