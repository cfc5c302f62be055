#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One message of the command channel: an identifier and named values, each either a
// string or a byte stream.
class TnuvIPCMessage {
public:
    QString ID;

    void WriteString(const QString &aName, const QString &aValue);
    void WriteStream(const QString &aName, const QByteArray &aValue);
    // The value of that name; the empty string or stream when there is none or it is of
    // the other kind.
    QString ReadString(const QString &aName) const;
    QByteArray ReadStream(const QString &aName) const;
    bool HasValue(const QString &aName) const;

    enum class ValueKind : quint8 { String = 1, Stream = 2 };
    struct Value {
        QString name;
        ValueKind kind;
        QByteArray data; // UTF-8 text for a string
    };
    const QList<Value> &values() const { return FValues; }
    void clear();

private:
    void setValue(const QString &aName, ValueKind aKind, const QByteArray &aData);
    QList<Value> FValues;
};

// The transport of the command channel: a local socket per program and user, one request
// and one response per connection.
//
// Wire format (both ends belong to this system):
//
//   frame   := length:u32 payload          length = size of payload: 1 .. kMaxFrameSize
//                                          for a request, 1 .. kMaxAnswerSize for an answer
//   payload := "NUVC" version:u8 id:text count:u16 value{count}
//   value   := name:text kind:u8 data:blob kind 1 = string (UTF-8), 2 = byte stream
//   text    := size:u16 UTF-8 bytes        valid UTF-8, at most kMaxTextSize bytes
//   blob    := size:u32 bytes
//
// All integers are big-endian; version is kFrameVersion. A payload must be used up exactly
// by its values; names within a message are unique and non-empty. A frame that breaks any
// of these rules is malformed: the listener answers it with "Result" = "error" and closes
// the connection; the sender treats a malformed answer as no answer.
//
// A request may say when it was sent and how long its sender waits for the answer: the
// strings "SentAt" (milliseconds of the machine's steady clock, which every process on it
// reads alike) and "WaitMs". Its handler is then started within the first half of that
// wait or never, so that the sender, which waits the whole of it, hears of everything that
// was carried out: a request that cannot be started in time is answered "Result" = "error",
// "Refused" = "late" and is not carried out. A request without them (an older peer's) has
// no deadline; one whose values are no numbers is malformed. "Refused" = "busy" answers a
// large request, not carried out, while others hold the listener's memory; "too large"
// stands in for an answer larger than kMaxAnswerSize.
namespace NuvIPC {

// Any request the command-line client builds from its arguments fits.
constexpr quint32 kMaxFrameSize = 1024 * 1024;
// A whole task list fits.
constexpr quint32 kMaxAnswerSize = 256u * 1024 * 1024;
// Requests up to this size are always taken; larger ones together hold at most
// kMaxLargeBytes of the listener's memory, and one that would pass it is refused "busy".
constexpr quint32 kSmallFrameSize = 64 * 1024;
constexpr qint64 kMaxLargeBytes = 4ll * kMaxFrameSize;
constexpr int kMaxTextSize = 1024;
constexpr int kMaxValues = 64;
constexpr quint8 kFrameVersion = 1;
// Connections served at once; more are closed as soon as they come. Each holds at most
// one frame, so this bounds what peers can make the listener keep in memory.
constexpr int kMaxConnections = 32;

inline const QString kSentAt = QStringLiteral("SentAt");
inline const QString kWaitMs = QStringLiteral("WaitMs");
inline const QString kRefused = QStringLiteral("Refused");
inline const QString kRefusedLate = QStringLiteral("late");
inline const QString kRefusedBusy = QStringLiteral("busy");
inline const QString kRefusedTooLarge = QStringLiteral("too large");

// The machine's steady clock, in milliseconds.
qint64 steadyNowMs();
// Writes when aRequest is sent and that its sender waits aWaitMs for the answer.
void stampDeadline(TnuvIPCMessage &aRequest, int aWaitMs);
// The steady-clock moment by which the handler of aRequest must have started; none for a
// request without a deadline. False when its deadline values are malformed.
bool startDeadline(const TnuvIPCMessage &aRequest, std::optional<qint64> &aStartBy);

// Time-outs of the channel. Adjustable for tests only.
struct Timing {
    int connectTimeoutMs = 5000;   // connecting to another program's channel
    int exchangeTimeoutMs = 5000;  // a channel request and its answer
    int serveTimeoutMs = 5000;     // a peer sending its request to our listener
    int relistenMs = 1000;         // a listener that lost its endpoint tries again
    int checkListeningMs = 60000;  // a listener that works looks whether it still does
    int deferredAnswerMs = 120000; // an answer that the handler gives later
};
Timing &timing();

// The whole frame (length prefix included) of aMessage.
QByteArray encodeFrame(const TnuvIPCMessage &aMessage);
// Decodes a payload (the bytes after the length prefix) of at most aLimit bytes; nothing
// for a malformed one.
std::optional<TnuvIPCMessage> decodePayload(const QByteArray &aPayload,
                                            quint32 aLimit = kMaxFrameSize);

// Checks the user at the other end of a connected local socket: true when it is aUid or
// root. Answers false when the credentials cannot be read.
bool PeerIsUserOrRoot(qintptr aSocket, uint aUid);

} // namespace NuvIPC

class TnuvIPCListener;

// The answer to one request that the listener's handler gives later, from any thread.
// Copies share one answer: the first Send counts, later ones do nothing, and so does a
// Send after the peer left or the listener stopped. When the last copy goes unsent, the
// peer gets the error answer.
class TnuvIPCAnswer {
public:
    struct TState;
    explicit TnuvIPCAnswer(std::shared_ptr<TState> aState);
    void Send(const TnuvIPCMessage &aResponse) const;
    // Call right before carrying the request out: false when its deadline has passed (the
    // peer then has the "late" answer, and the request must not be carried out); true
    // from then on otherwise, and the deadline no longer applies.
    bool Claim() const;

private:
    std::shared_ptr<TState> FState;
};

// The channel's listening side. It serves on a thread of its own and runs the request
// handler on worker threads of its own.
class TnuvIPCServer {
public:
    using RequestHandler = std::function<void(const TnuvIPCMessage &, TnuvIPCMessage &)>;
    // A handler that may answer later: it keeps aAnswer and sends through it within
    // NuvIPC::timing().deferredAnswerMs; the connection stays open that long, then the
    // peer gets the error answer. It runs on the worker threads too.
    using DeferringRequestHandler =
        std::function<void(const TnuvIPCMessage &aRequest, TnuvIPCAnswer aAnswer)>;

    TnuvIPCServer();
    ~TnuvIPCServer();

    QString ServerName;
    RequestHandler OnExecuteRequest;
    // Serves every request instead of OnExecuteRequest when set.
    DeferringRequestHandler OnExecuteRequestLater;

    // Starts listening (waits at most 3000 ms for the listener). Raises EArgumentError
    // "OnExecuteRequest not assigned" without either handler. A server name or endpoint folder
    // that cannot be used, or another running program serving the name, leaves the
    // server not listening; it is not an error. Until Stop, a server that is not
    // listening tries again every relistenMs; one that listens looks every
    // checkListeningMs whether the system closed its listener or its endpoint went.
    void Start();
    // Ends the listener (waits at most 3000 ms) and the handlers still running. The
    // endpoint's name is removed only while it is this server's own.
    void Stop();
    // Whether the listener serves the endpoint right now.
    bool IsListening() const;
    QString EndpointPath() const;

private:
    std::unique_ptr<TnuvIPCListener> FListener;
};

class QLocalSocket;

// The channel's sending side: one connection, one request, one response.
class TnuvIPCClient {
public:
    TnuvIPCClient();
    ~TnuvIPCClient();

    QString ComputerName; // empty or "." for this machine; nothing else is reachable
    QString ServerName;

    bool ConnectClient(int aTimeoutMs);
    bool IsConnected() const;
    // Sends aRequest and waits for the answer, at most aTimeoutMs (-1: the channel's
    // exchangeTimeoutMs); AnswerValid tells whether one came. The request carries that
    // deadline: what the server cannot start within half of it, it does not carry out.
    TnuvIPCMessage ExecuteConnectedRequest(const TnuvIPCMessage &aRequest, int aTimeoutMs = -1);
    void DisconnectClient();

    bool AnswerValid = false;
    // 0 when no error occurred.
    int LastError() const { return FLastError; }

    enum Error {
        errNone = 0,
        errBadName = 1,   // the server name names no endpoint
        errNoServer = 2,  // nobody serves it, or the connection was refused
        errTimeout = 3,   // connect or answer took too long
        errPeer = 4,      // the server belongs to another user
        errTransport = 5, // the connection broke or the answer was malformed
        errOtherHost = 6, // only this machine is reachable
        errLate = 7,      // the server could not start it in time and did not carry it out
        errBusy = 8,      // the server is busy with other large requests; not carried out
        errTooLarge = 9,  // the request or its answer is larger than the channel carries
    };

private:
    std::unique_ptr<QLocalSocket> FSocket;
    int FLastError = errNone;
};

// --- Channel endpoints -------------------------------------------------------------------
// The user whose programs this process talks to: the user who started it through pkexec
// when it runs elevated, otherwise its own user.
uint ChannelTargetUser();
// The local socket that a program of user aUid serves aServer on; empty for a server
// name that cannot name an endpoint (it must be 1 to 64 of A-Z a-z 0-9 _ . - and not
// start with a point).
QString ChannelEndpointPath(const QString &aServer, uint aUid);
bool IsValidServerName(const QString &aServer);
