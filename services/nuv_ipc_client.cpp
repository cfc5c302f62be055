#include "nuv_ipc.h"

#include "nuv_errors.h"
#include "nuv_utils.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------
// Sending side

namespace {

// Runs a local event loop until aDone answers true, the socket reports an error or
// aTimeoutMs pass. User input waits meanwhile, so that no window action can start while
// the call is on its way; repaints and timers go on.
template <typename Done> bool waitForSocket(QLocalSocket &aSocket, int aTimeoutMs, Done aDone) {
    if (aDone())
        return true;
    // A refused connection or a broken one may have been reported already.
    if (aSocket.state() == QLocalSocket::UnconnectedState)
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&] {
        if (aDone() || aSocket.state() == QLocalSocket::UnconnectedState)
            loop.quit();
    };
    const QMetaObject::Connection c1 =
        QObject::connect(&aSocket, &QLocalSocket::connected, &loop, check);
    const QMetaObject::Connection c2 =
        QObject::connect(&aSocket, &QLocalSocket::readyRead, &loop, check);
    const QMetaObject::Connection c3 =
        QObject::connect(&aSocket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    const QMetaObject::Connection c4 =
        QObject::connect(&aSocket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(aTimeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (const QMetaObject::Connection &c : {c1, c2, c3, c4})
        QObject::disconnect(c);
    return aDone();
}

} // namespace

TnuvIPCClient::TnuvIPCClient() = default;

TnuvIPCClient::~TnuvIPCClient() {
    DisconnectClient();
}

bool TnuvIPCClient::ConnectClient(int aTimeoutMs) {
    DisconnectClient();
    FLastError = errNone;
    if (!ComputerName.isEmpty() && ComputerName != QLatin1String(".")) {
        FLastError = errOtherHost;
        return false;
    }
    const uint target = ChannelTargetUser();
    const QString path = ChannelEndpointPath(ServerName, target);
    if (path.isEmpty()) {
        FLastError = errBadName;
        return false;
    }
    // A thread that Qt did not start gets its event dispatcher with its first event
    // loop; the socket needs it from the start to hear about its answer.
    { QEventLoop ensureDispatcher; }
    FSocket = std::make_unique<QLocalSocket>();
    FSocket->connectToServer(path);
    const bool connected = waitForSocket(
        *FSocket, aTimeoutMs, [this] { return FSocket->state() == QLocalSocket::ConnectedState; });
    if (!connected) {
        FLastError = FSocket->state() == QLocalSocket::UnconnectedState ? errNoServer : errTimeout;
        FSocket->abort();
        FSocket.reset();
        return false;
    }
    // Whoever listens there must be the user we mean to reach (or root).
    if (!NuvIPC::PeerIsUserOrRoot(FSocket->socketDescriptor(), target)) {
        FLastError = errPeer;
        FSocket->abort();
        FSocket.reset();
        return false;
    }
    return true;
}

bool TnuvIPCClient::IsConnected() const {
    return FSocket && FSocket->state() == QLocalSocket::ConnectedState;
}

TnuvIPCMessage TnuvIPCClient::ExecuteConnectedRequest(const TnuvIPCMessage &aRequest,
                                                      int aTimeoutMs) {
    AnswerValid = false;
    TnuvIPCMessage response;
    if (!IsConnected()) {
        FLastError = errTransport;
        return response;
    }
    const int wait = aTimeoutMs < 0 ? NuvIPC::timing().exchangeTimeoutMs : aTimeoutMs;
    // The server learns how long we wait, so that it never carries out what we have
    // given up on.
    TnuvIPCMessage request = aRequest;
    NuvIPC::stampDeadline(request, wait);
    const QByteArray frame = NuvIPC::encodeFrame(request);
    if (quint64(frame.size()) - 4 > NuvIPC::kMaxFrameSize) {
        FLastError = errTooLarge;
        return response;
    }
    FSocket->write(frame);
    QByteArray buffer;
    bool malformed = false;
    auto complete = [&] {
        // The length first, then no more than it announces.
        const qint64 want =
            buffer.size() < 4 ? 4 : qint64(qFromBigEndian<quint32>(buffer.constData())) + 4;
        if (want > buffer.size())
            buffer.append(FSocket->read(want - buffer.size()));
        if (buffer.size() < 4)
            return false;
        const quint32 size = qFromBigEndian<quint32>(buffer.constData());
        if (size == 0 || size > NuvIPC::kMaxAnswerSize) {
            malformed = true;
            return true;
        }
        if (quint32(buffer.size() - 4) < size)
            buffer.append(FSocket->read(qint64(size) + 4 - buffer.size()));
        return quint32(buffer.size() - 4) >= size;
    };
    if (!waitForSocket(*FSocket, wait, complete)) {
        FLastError = FSocket->state() == QLocalSocket::UnconnectedState ? errTransport : errTimeout;
        return response;
    }
    std::optional<TnuvIPCMessage> answer;
    if (!malformed)
        answer = NuvIPC::decodePayload(buffer.mid(4, qFromBigEndian<quint32>(buffer.constData())),
                                       NuvIPC::kMaxAnswerSize);
    if (!answer) {
        FLastError = errTransport;
        return response;
    }
    AnswerValid = true;
    // A request the server refused to carry out says why.
    const QString refused = answer->ReadString(QStringLiteral("Result")) == QLatin1String("error")
                                ? answer->ReadString(NuvIPC::kRefused)
                                : QString();
    if (refused == NuvIPC::kRefusedLate)
        FLastError = errLate;
    else if (refused == NuvIPC::kRefusedBusy)
        FLastError = errBusy;
    else if (refused == NuvIPC::kRefusedTooLarge)
        FLastError = errTooLarge;
    return *answer;
}

void TnuvIPCClient::DisconnectClient() {
    if (!FSocket)
        return;
    FSocket->abort();
    FSocket.reset();
}
