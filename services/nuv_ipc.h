#pragma once

#include "nuv_services.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The transport of the command channel: a local socket per program and user, one request
// and one response per connection.
//
// Wire format (both ends belong to this system):
//
//   frame   := length:u32 payload          length = size of payload, 1 .. kMaxFrameSize
//   payload := "NUVC" version:u8 id:text count:u16 value{count}
//   value   := name:text kind:u8 data:blob kind 1 = string (UTF-8), 2 = byte stream
//   text    := size:u16 UTF-8 bytes        valid UTF-8, at most kMaxTextSize bytes
//   blob    := size:u32 bytes
//
// All integers are big-endian; version is kFrameVersion. A payload must be used up exactly
// by its values; names within a message are unique and non-empty. A frame that breaks any
// of these rules is malformed: the listener answers it with "Result" = "error" and closes
// the connection; the sender treats a malformed answer as no answer.
namespace NuvIPC {

constexpr quint32 kMaxFrameSize = 64 * 1024;
constexpr int kMaxTextSize = 1024;
constexpr int kMaxValues = 64;
constexpr quint8 kFrameVersion = 1;

// The whole frame (length prefix included) of aMessage.
QByteArray encodeFrame(const TnuvIPCMessage &aMessage);
// Decodes a payload (the bytes after the length prefix); nothing for a malformed one.
std::optional<TnuvIPCMessage> decodePayload(const QByteArray &aPayload);

// Checks the user at the other end of a connected local socket: true when it is aUid or
// root. Answers false when the credentials cannot be read.
bool PeerIsUserOrRoot(qintptr aSocket, uint aUid);

} // namespace NuvIPC

class TnuvIPCListener;

// The channel's listening side. It serves on a thread of its own and runs the request
// handler on worker threads of its own.
class TnuvIPCServer {
public:
    using RequestHandler = std::function<void(const TnuvIPCMessage &, TnuvIPCMessage &)>;

    TnuvIPCServer();
    ~TnuvIPCServer();

    QString ServerName;
    RequestHandler OnExecuteRequest;

    // Starts listening (waits at most 3000 ms for the listener). Raises EArgumentError
    // "OnExecuteRequest not assigned" without a handler. A server name or endpoint folder
    // that cannot be used leaves the server not listening; it is not an error.
    void Start();
    // Ends the listener (waits at most 3000 ms) and the handlers still running.
    void Stop();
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
    // Sends aRequest and waits for the answer; AnswerValid tells whether one came.
    TnuvIPCMessage ExecuteConnectedRequest(const TnuvIPCMessage &aRequest);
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
    };

private:
    std::unique_ptr<QLocalSocket> FSocket;
    int FLastError = errNone;
};
