#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "tasks_dav_answer.h"

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

// Bounds on what a parsed multistatus may hold, so that no answer can drive memory up:
// over any of them the answer is refused as a whole.
struct TtasksDavLimits {
    qint64 MaxResources = 100000;
    qint64 MaxHeldBytes = 48ll * 1024 * 1024; // the parsed resources, all told
    qint64 MaxItemBytes = 4ll * 1024 * 1024;  // one element's text (one task's data)
    int MaxDepth = 32;
};

// Reads a multistatus answer piece by piece as it arrives, keeping only the resources.
class TtasksDavMultistatusParser {
public:
    explicit TtasksDavMultistatusParser(const TtasksDavLimits &aLimits = {});
    ~TtasksDavMultistatusParser();
    // False once the answer is known to be bad (then Error says why).
    bool Feed(const QByteArray &aChunk);
    // The answer is complete: false when it is no whole multistatus.
    bool Finish();
    const QString &Error() const { return FError; }
    // The answer was refused for listing more resources than the limit.
    bool TooManyResources() const { return FTooMany; }
    TtasksDavMultistatus &Result() { return FResult; }

private:
    struct TState;
    bool Fail(const QString &aError);
    bool Run();

    std::unique_ptr<TState> FState;
    TtasksDavLimits FLimits;
    TtasksDavMultistatus FResult;
    QString FError;
    bool FTooMany = false;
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
    const QString &User() const { return FUser; }
    void SetAllowUnencrypted(bool aAllow) { FAllowUnencrypted = aAllow; }
    void SetTimeout(int aMSecs) { FTimeoutMSecs = aMSecs; }
    void SetMaxBodyBytes(qint64 aBytes) { FMaxBodyBytes = aBytes; }
    // The longest one request may take in all, however slowly the answer trickles in.
    void SetRequestDeadline(int aMSecs) { FDeadlineMSecs = aMSecs; }
    void SetLimits(const TtasksDavLimits &aLimits) { FLimits = aLimits; }
    // The resources the caller holds already (a sync: the tasks it knows on the server). An
    // answer may list that many more than the limit, and hold that many KiB more: what a
    // caller has to hold anyway is no attack on its memory.
    void SetKnownResources(qint64 aCount) { FKnownResources = qMax<qint64>(0, aCount); }
    // The limits an answer is held to now.
    TtasksDavLimits EffectiveLimits() const;

    // Ends every request under way; their callbacks never run.
    void AbortAll();

    // Empty when the collection URL may be used; otherwise why not.
    QString CheckUrl(const QUrl &aUrl) const;

    // Requests made since the last ResetRequestCount, as the server sees them: each
    // redirect, login challenge and answer to one counts (but for the network manager's own
    // answer with a Digest login it holds already, which it does not tell).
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
    // A collection member's href for a new resource name, in its normal form (NormalPath).
    QString HrefFor(const QString &aName) const;
    // The normal path of the collection itself, ending in "/".
    QString CollectionPath() const;
    // The normal path of the resource aHref names when it is the collection or lies inside
    // it; empty when it lies elsewhere (another server, port or scheme, or a path outside
    // the collection's), which a sync neither reads nor writes.
    QString MemberPath(const QString &aHref) const;
    // One spelling for every spelling of a path (RFC 3986, 6.2.2): each segment's
    // percent-encoding decoded and encoded again, in upper case, where the path may hold
    // the character plainly ("%40" and "@", "%c3%a9" and "%C3%A9" are one), then the dot
    // segments removed. An encoded "/" stays encoded: it is part of its segment.
    static QString NormalPath(const QString &aEncodedPath);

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

    // The task lists of the account behind aStart (a collection, the account's home or
    // the server's address): through current-user-principal and calendar-home-set, from
    // aStart, /.well-known/caldav or the server's root. aError is set when none could be
    // asked for.
    using TTaskListsCallback =
        std::function<void(const QList<TtasksDavTaskList> &aLists, const QString &aError)>;
    void FindTaskLists(const QUrl &aStart, TTaskListsCallback aCallback);
    // "Tasks (http://host/alice/tasks/)", joined by ", ".
    static QString TaskListsText(const QList<TtasksDavTaskList> &aLists);

    // Why the server refused a write, in words: from the precondition its answer names
    // (RFC 4791, 4918 and 6638) with the description it gives, else its status with the
    // first line of a plain-text answer. aHeld, when given, is set to the resource the
    // precondition names.
    QString RefusalReason(const TtasksDavReply &aReply, QString *aHeld = nullptr) const;

    // Reads a multistatus body; false (with aError) when it is not one.
    static bool ParseMultistatus(const QByteArray &aBody, TtasksDavMultistatus &aResult,
                                 QString &aError);
    // The multistatus of an answer; false (with aError) when it holds none.
    static bool ReadMultistatus(const TtasksDavReply &aReply, TtasksDavMultistatus &aResult,
                                QString &aError);
    // "2 minutes", "1.5 s": a time-out as the user reads it.
    static QString DurationText(int aMSecs);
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
    // Whether Basic credentials go with a request to aUrl before the server asks: once it
    // took them, or before its scheme is known where the connection is encrypted or stays
    // on this machine (a server that wants Digest on a plain connection never sees them).
    bool SendsBasic(const QUrl &aUrl) const;

    QNetworkAccessManager *FManager;
    QUrl FCollection;
    QString FUser;
    QString FPassword;
    bool FAllowUnencrypted = false;
    int FTimeoutMSecs = 90000;                  // without a byte moving
    int FDeadlineMSecs = 120000;                // for the whole request
    qint64 FMaxBodyBytes = 256ll * 1024 * 1024; // streamed through the parser
    TtasksDavLimits FLimits;
    qint64 FKnownResources = 0;
    int FRequestCount = 0;
    quint64 FEpoch = 0; // AbortAll; an answer queued before it is dropped
    QSet<QNetworkReply *> FPending;
    // The server's login scheme, learnt from its first challenge and kept while the
    // credentials stay the same. Basic credentials are sent with every request at once, so
    // that no request collects a 401; other schemes are answered by the network manager,
    // whose cache keeps the login.
    enum class TAuthScheme { Unknown, Basic, Other } FAuthScheme = TAuthScheme::Unknown;
};
