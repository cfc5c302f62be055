#include "nuv_ipc.h"

#include "nuv_errors.h"
#include "nuv_utils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------
// Messages

void TnuvIPCMessage::setValue(const QString &aName, ValueKind aKind, const QByteArray &aData) {
    for (Value &value : FValues) {
        if (value.name == aName) {
            value.kind = aKind;
            value.data = aData;
            return;
        }
    }
    FValues.append(Value{aName, aKind, aData});
}

void TnuvIPCMessage::WriteString(const QString &aName, const QString &aValue) {
    setValue(aName, ValueKind::String, aValue.toUtf8());
}

void TnuvIPCMessage::WriteStream(const QString &aName, const QByteArray &aValue) {
    setValue(aName, ValueKind::Stream, aValue);
}

QString TnuvIPCMessage::ReadString(const QString &aName) const {
    for (const Value &value : FValues)
        if (value.name == aName)
            return value.kind == ValueKind::String ? Utf8ToText(value.data) : QString();
    return QString();
}

QByteArray TnuvIPCMessage::ReadStream(const QString &aName) const {
    for (const Value &value : FValues)
        if (value.name == aName)
            return value.kind == ValueKind::Stream ? value.data : QByteArray();
    return QByteArray();
}

bool TnuvIPCMessage::HasValue(const QString &aName) const {
    for (const Value &value : FValues)
        if (value.name == aName)
            return true;
    return false;
}

void TnuvIPCMessage::clear() {
    ID.clear();
    FValues.clear();
}

// ---------------------------------------------------------------------------------------
// Endpoints

bool IsValidServerName(const QString &aServer) {
    // Letters, digits, '_', '-' and '.' (not first), 1 to 64 of them: a plain file name
    // that cannot climb out of the folder.
    if (aServer.isEmpty() || aServer.size() > 64 || aServer.front() == QLatin1Char('.'))
        return false;
    for (const QChar c : aServer) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
              u == u'_' || u == u'-' || u == u'.'))
            return false;
    }
    return true;
}

uint ChannelTargetUser() {
    // pkexec names the user who asked for the elevated start; that user's programs are
    // the ones an elevated updater serves.
    if (::getuid() == 0) {
        bool ok = false;
        const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
        if (ok)
            return uid;
    }
    return uint(::getuid());
}

QString ChannelEndpointPath(const QString &aServer, uint aUid) {
    if (!IsValidServerName(aServer))
        return QString();
    QString folder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString userRuntime = QStringLiteral("/run/user/%1").arg(aUid);
    if (aUid == uint(::getuid()) && !runtime.isEmpty() && QFileInfo(runtime).isAbsolute() &&
        QFileInfo(runtime).isDir())
        folder = runtime + QStringLiteral("/kelo");
    else if (QFileInfo(userRuntime).isDir())
        folder = userRuntime + QStringLiteral("/kelo");
    else
        folder = QDir::tempPath() + QStringLiteral("/kelo-%1").arg(aUid);
    return folder + QLatin1Char('/') + aServer;
}

// ---------------------------------------------------------------------------------------
// Frames

namespace {

const char kMagic[4] = {'N', 'U', 'V', 'C'};

void putU16(QByteArray &aOut, quint16 aValue) {
    char bytes[2];
    qToBigEndian(aValue, bytes);
    aOut.append(bytes, 2);
}

void putU32(QByteArray &aOut, quint32 aValue) {
    char bytes[4];
    qToBigEndian(aValue, bytes);
    aOut.append(bytes, 4);
}

void putText(QByteArray &aOut, const QString &aText) {
    QByteArray utf8 = aText.toUtf8();
    // Longer texts never come from this system; cut at a character boundary.
    while (utf8.size() > NuvIPC::kMaxTextSize) {
        utf8.chop(1);
        while (!utf8.isEmpty() && (quint8(utf8.back()) & 0xC0) == 0x80)
            utf8.chop(1);
        if (!utf8.isEmpty() && quint8(utf8.back()) >= 0xC0)
            utf8.chop(1);
    }
    putU16(aOut, quint16(utf8.size()));
    aOut.append(utf8);
}

// Reads the fields of a payload with every size checked against what is left.
class PayloadReader {
public:
    explicit PayloadReader(const QByteArray &aData)
        : FData(aData) {}

    bool bytes(qsizetype aCount, QByteArray &aOut) {
        if (aCount < 0 || FData.size() - FPos < aCount)
            return false;
        aOut = FData.mid(FPos, aCount);
        FPos += aCount;
        return true;
    }
    bool u8(quint8 &aOut) {
        QByteArray b;
        if (!bytes(1, b))
            return false;
        aOut = quint8(b[0]);
        return true;
    }
    bool u16(quint16 &aOut) {
        QByteArray b;
        if (!bytes(2, b))
            return false;
        aOut = qFromBigEndian<quint16>(b.constData());
        return true;
    }
    bool u32(quint32 &aOut) {
        QByteArray b;
        if (!bytes(4, b))
            return false;
        aOut = qFromBigEndian<quint32>(b.constData());
        return true;
    }
    bool text(QString &aOut) {
        quint16 size = 0;
        QByteArray utf8;
        if (!u16(size) || size > NuvIPC::kMaxTextSize || !bytes(size, utf8))
            return false;
        bool valid = false;
        aOut = Utf8ToText(utf8, &valid);
        return valid;
    }
    bool atEnd() const { return FPos == FData.size(); }

private:
    const QByteArray &FData;
    qsizetype FPos = 0;
};

} // namespace

namespace NuvIPC {

Timing &timing() {
    static Timing values;
    return values;
}

QByteArray encodeFrame(const TnuvIPCMessage &aMessage) {
    QByteArray payload;
    payload.append(kMagic, 4);
    payload.append(char(kFrameVersion));
    putText(payload, aMessage.ID);
    const qsizetype count = qMin<qsizetype>(aMessage.values().size(), kMaxValues);
    putU16(payload, quint16(count));
    for (qsizetype i = 0; i < count; ++i) {
        const TnuvIPCMessage::Value &value = aMessage.values().at(i);
        putText(payload, value.name);
        payload.append(char(value.kind));
        putU32(payload, quint32(value.data.size()));
        payload.append(value.data);
    }
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    putU32(frame, quint32(payload.size()));
    frame.append(payload);
    return frame;
}

std::optional<TnuvIPCMessage> decodePayload(const QByteArray &aPayload) {
    if (aPayload.isEmpty() || quint32(aPayload.size()) > kMaxFrameSize)
        return std::nullopt;
    PayloadReader reader(aPayload);
    QByteArray magic;
    quint8 version = 0;
    TnuvIPCMessage message;
    quint16 count = 0;
    if (!reader.bytes(4, magic) || magic != QByteArray(kMagic, 4) || !reader.u8(version) ||
        version != kFrameVersion || !reader.text(message.ID) || !reader.u16(count) ||
        count > kMaxValues)
        return std::nullopt;
    for (int i = 0; i < count; ++i) {
        QString name;
        quint8 kind = 0;
        quint32 size = 0;
        QByteArray data;
        if (!reader.text(name) || name.isEmpty() || message.HasValue(name) || !reader.u8(kind) ||
            !reader.u32(size) || !reader.bytes(qsizetype(size), data))
            return std::nullopt;
        if (kind == quint8(TnuvIPCMessage::ValueKind::String)) {
            bool valid = false;
            const QString text = Utf8ToText(data, &valid);
            if (!valid)
                return std::nullopt;
            message.WriteString(name, text);
        } else if (kind == quint8(TnuvIPCMessage::ValueKind::Stream)) {
            message.WriteStream(name, data);
        } else {
            return std::nullopt;
        }
    }
    if (!reader.atEnd())
        return std::nullopt;
    return message;
}

bool PeerIsUserOrRoot(qintptr aSocket, uint aUid) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(int(aSocket), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof(cred))
        return false;
    return uint(cred.uid) == aUid || cred.uid == 0;
}

} // namespace NuvIPC

// ---------------------------------------------------------------------------------------
// Listening side

namespace {

// Refuses a connection from any user but this process's own and root before Qt sees it.
class TnuvLocalServer : public QLocalServer {
public:
    using QLocalServer::QLocalServer;

protected:
    void incomingConnection(quintptr aSocket) override {
        if (!NuvIPC::PeerIsUserOrRoot(qintptr(aSocket), uint(::getuid()))) {
            ::close(int(aSocket));
            return;
        }
        QLocalServer::incomingConnection(aSocket);
    }
};

// The folder of the endpoint must be a real folder of this user that nobody else can
// enter; it is created when missing.
bool preparePrivateFolder(const QString &aFolder) {
    const QByteArray path = QFile::encodeName(aFolder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QByteArray errorFrame() {
    TnuvIPCMessage answer;
    answer.ID = RandomId();
    answer.WriteString(QStringLiteral("Result"), QStringLiteral("error"));
    answer.WriteStream(QStringLiteral("Data"), QByteArray());
    return NuvIPC::encodeFrame(answer);
}

} // namespace

class TnuvIPCWorker;

// The listener's thread as the senders of later answers reach it: cleared under the lock
// before the worker goes, so that a late answer finds nobody rather than freed memory.
struct TnuvIPCAnswerTarget {
    QMutex lock;
    TnuvIPCWorker *worker = nullptr;
};

struct TnuvIPCAnswer::TState {
    std::shared_ptr<TnuvIPCAnswerTarget> target;
    quint64 id = 0;
    std::atomic<bool> sent = false;

    void post(const QByteArray &aFrame);
    ~TState() {
        if (!sent.exchange(true))
            post(errorFrame());
    }
};

TnuvIPCAnswer::TnuvIPCAnswer(std::shared_ptr<TState> aState)
    : FState(std::move(aState)) {}

void TnuvIPCAnswer::Send(const TnuvIPCMessage &aResponse) const {
    if (FState && !FState->sent.exchange(true))
        FState->post(NuvIPC::encodeFrame(aResponse));
}

// Lives on the listener's thread: owns the local server and the open connections there.
class TnuvIPCWorker : public QObject {
public:
    TnuvIPCServer::RequestHandler FHandler;
    TnuvIPCServer::DeferringRequestHandler FLaterHandler;
    std::shared_ptr<TnuvIPCAnswerTarget> FTarget;
    QThreadPool *FPool = nullptr;

    // Serves under aPath from now on: listens at once when it can, and whenever the
    // listener stops (the system refused a connection for want of descriptors, say) or
    // could not take the name, tries again every relistenMs. While it listens it looks
    // only every checkListeningMs, so that an idle program is not woken every second.
    bool start(const QString &aPath) {
        FPath = QFile::encodeName(aPath);
        FWatch = new QTimer(this);
        QObject::connect(FWatch, &QTimer::timeout, this, [this] { watch(); });
        const bool listening = listen();
        paceWatch();
        return listening;
    }

    // Takes no more connections; the ones open may still get their answers.
    void stopListening() {
        delete FWatch;
        FWatch = nullptr;
        closeServer();
    }

    std::atomic<bool> FListening = false;

    void dropAll() {
        for (Connection &c : FConnections) {
            c.socket->abort();
            delete c.socket;
        }
        FConnections.clear();
    }

    void answer(quint64 aId, const QByteArray &aFrame) {
        auto it = FConnections.find(aId);
        if (it == FConnections.end() || it->answered)
            return;
        it->answered = true;
        // A peer that waited for a later answer gets the usual time to take it.
        if (it->deferred)
            it->deadline->start(NuvIPC::timing().serveTimeoutMs);
        // Handed to the system at once, so that an answer is out even when the program
        // ends right after it (the terminate command).
        it->socket->write(aFrame);
        it->socket->flush();
        it->socket->disconnectFromServer();
    }

private:
    struct Connection {
        QLocalSocket *socket = nullptr;
        QTimer *deadline = nullptr;
        QByteArray buffer;
        bool done = false;     // a request was taken: later bytes are ignored
        bool deferred = false; // its answer may come later
        bool answered = false;
    };

    void accept() {
        while (FServer && FServer->hasPendingConnections()) {
            QLocalSocket *socket = FServer->nextPendingConnection();
            socket->setParent(nullptr);
            if (FConnections.size() >= NuvIPC::kMaxConnections) {
                // Busy: this one is closed at once rather than held.
                socket->abort();
                delete socket;
                continue;
            }
            // Qt's own buffer holds no more than one frame either.
            socket->setReadBufferSize(qint64(NuvIPC::kMaxFrameSize) + 4);
            const quint64 id = ++FNextId;
            // A peer that is too slow to send its request (or to take its answer) loses
            // the connection; the listener stays free for others meanwhile. One whose
            // answer is given later gets the error answer when it is not given in time.
            auto *deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            QObject::connect(deadline, &QTimer::timeout, this, [this, id] { expire(id); });
            deadline->start(NuvIPC::timing().serveTimeoutMs);
            FConnections.insert(id, Connection{socket, deadline, {}, false, false, false});
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, id] { read(id); });
            QObject::connect(socket, &QLocalSocket::disconnected, this, [this, id] { drop(id); });
            if (socket->bytesAvailable() > 0)
                read(id);
        }
    }

    bool listen() {
        const QString path = QFile::decodeName(FPath);
        if (path.isEmpty() || !preparePrivateFolder(QFileInfo(path).path()))
            return false;
        // The socket is made under a name of its own and then given its public name in
        // one step. A name left by a program that ended without cleaning up is taken
        // over; a name another running copy serves is left to it. Each program removes
        // the public name at its end only while it is still its own.
        const QString own = QFileInfo(path).path() + QStringLiteral("/.") + RandomId();
        FServer = new TnuvLocalServer(this);
        if (!FServer->listen(own)) {
            delete FServer;
            FServer = nullptr;
            return false;
        }
        struct stat st {};
        const QByteArray ownName = QFile::encodeName(own);
        bool named = ::chmod(ownName.constData(), 0600) == 0;
        if (named) {
            if (::link(ownName.constData(), FPath.constData()) == 0)
                ::unlink(ownName.constData());
            else
                named = errno == EEXIST && !endpointServed(FPath) &&
                        ::rename(ownName.constData(), FPath.constData()) == 0;
        }
        if (!named || ::lstat(FPath.constData(), &st) != 0) {
            FServer->close();
            delete FServer;
            FServer = nullptr;
            return false;
        }
        FDevice = st.st_dev;
        FInode = st.st_ino;
        QObject::connect(FServer, &QLocalServer::newConnection, this, [this] { accept(); });
        FListening = true;
        return true;
    }

    bool ownsPublicName() const {
        struct stat st {};
        return ::lstat(FPath.constData(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
    }

    // Whether a program answers on the socket at aPath: something accepts a connection.
    static bool endpointServed(const QByteArray &aPath) {
        struct sockaddr_un address {};
        if (size_t(aPath.size()) >= sizeof(address.sun_path))
            return true; // cannot tell: leave it alone
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, aPath.constData(), size_t(aPath.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return true;
        const bool served =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0 ||
            errno == EAGAIN || errno == EINPROGRESS;
        ::close(fd);
        return served;
    }

    void closeServer() {
        FListening = false;
        if (!FServer)
            return;
        if (ownsPublicName())
            ::unlink(FPath.constData());
        FServer->close();
        delete FServer;
        FServer = nullptr;
    }

    void watch() {
        if (FServer && FServer->isListening() && ownsPublicName())
            return;
        // Qt closes a listener whose accept fails; the name may also have gone. Open
        // connections stay as they are.
        closeServer();
        listen();
        paceWatch();
    }

    void paceWatch() {
        const int interval = FServer && FServer->isListening() ? NuvIPC::timing().checkListeningMs
                                                               : NuvIPC::timing().relistenMs;
        if (FWatch && (!FWatch->isActive() || FWatch->interval() != interval))
            FWatch->start(interval);
    }

    void read(quint64 aId) {
        auto it = FConnections.find(aId);
        if (it == FConnections.end())
            return;
        Connection &c = *it;
        if (c.done) {
            c.socket->readAll();
            return;
        }
        // Never hold more than one frame's worth.
        const qint64 room = qint64(NuvIPC::kMaxFrameSize) + 4 - c.buffer.size();
        c.buffer.append(c.socket->read(room));
        if (c.buffer.size() < 4)
            return;
        const quint32 size = qFromBigEndian<quint32>(c.buffer.constData());
        if (size == 0 || size > NuvIPC::kMaxFrameSize) {
            refuse(c, aId);
            return;
        }
        if (quint32(c.buffer.size() - 4) < size)
            return;
        std::optional<TnuvIPCMessage> request = NuvIPC::decodePayload(c.buffer.mid(4, size));
        c.buffer.clear();
        if (!request) {
            refuse(c, aId);
            return;
        }
        c.done = true;
        if (FLaterHandler) {
            c.deferred = true;
            c.deadline->start(NuvIPC::timing().deferredAnswerMs);
            auto state = std::make_shared<TnuvIPCAnswer::TState>();
            state->target = FTarget;
            state->id = aId;
            // The handler keeps the answer or lets it go; either way it reaches this
            // thread through the target. A handler that raises leaves the error answer.
            FPool->start([handler = FLaterHandler, message = std::move(*request),
                          answer = TnuvIPCAnswer(std::move(state))] {
                try {
                    handler(message, answer);
                } catch (...) {
                }
            });
            return;
        }
        // The handler runs on a worker thread; its answer comes back to this thread,
        // which owns the socket. The worker outlives every task (Stop waits for them).
        TnuvIPCServer::RequestHandler handler = FHandler;
        FPool->start([this, aId, handler, message = std::move(*request)] {
            TnuvIPCMessage response;
            try {
                handler(message, response);
            } catch (...) {
                QMetaObject::invokeMethod(
                    this, [this, aId] { answer(aId, errorFrame()); }, Qt::QueuedConnection);
                return;
            }
            const QByteArray frame = NuvIPC::encodeFrame(response);
            QMetaObject::invokeMethod(
                this, [this, aId, frame] { answer(aId, frame); }, Qt::QueuedConnection);
        });
    }

    void expire(quint64 aId) {
        auto it = FConnections.find(aId);
        if (it != FConnections.end() && it->deferred && !it->answered)
            answer(aId, errorFrame());
        else
            drop(aId);
    }

    void refuse(Connection &aConnection, quint64 aId) {
        aConnection.done = true;
        answer(aId, errorFrame());
    }

    void drop(quint64 aId) {
        auto it = FConnections.find(aId);
        if (it == FConnections.end())
            return;
        QLocalSocket *socket = it->socket;
        FConnections.erase(it);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        // A listener the system closed for want of descriptors opens again as soon as one
        // is free, without waiting for the next look.
        if (FWatch && (!FServer || !FServer->isListening()))
            watch();
    }

    TnuvLocalServer *FServer = nullptr;
    QTimer *FWatch = nullptr;
    QByteArray FPath;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    QHash<quint64, Connection> FConnections;
    quint64 FNextId = 0;
};

class TnuvIPCListener {
public:
    QThread thread;
    QThreadPool pool;
    TnuvIPCWorker *worker = nullptr;
    std::shared_ptr<TnuvIPCAnswerTarget> target;
    QString path;
};

void TnuvIPCAnswer::TState::post(const QByteArray &aFrame) {
    QMutexLocker lock(&target->lock);
    if (!target->worker)
        return;
    // Posted to the worker's thread, which owns the socket; dropped there when the
    // connection is gone.
    QMetaObject::invokeMethod(
        target->worker, [worker = target->worker, id = id, aFrame] { worker->answer(id, aFrame); },
        Qt::QueuedConnection);
}

TnuvIPCServer::TnuvIPCServer() = default;

TnuvIPCServer::~TnuvIPCServer() {
    Stop();
}

void TnuvIPCServer::Start() {
    if (!OnExecuteRequest && !OnExecuteRequestLater)
        throw EArgumentError(QStringLiteral("OnExecuteRequest not assigned"));
    if (FListener)
        return;
    FListener = std::make_unique<TnuvIPCListener>();
    TnuvIPCListener &l = *FListener;
    l.thread.setObjectName(QStringLiteral("nuv channel ") + ServerName);
    l.pool.setMaxThreadCount(4);
    l.path = ChannelEndpointPath(ServerName, uint(::getuid()));
    l.worker = new TnuvIPCWorker;
    l.worker->FHandler = OnExecuteRequest;
    l.worker->FLaterHandler = OnExecuteRequestLater;
    l.target = std::make_shared<TnuvIPCAnswerTarget>();
    l.target->worker = l.worker;
    l.worker->FTarget = l.target;
    l.worker->FPool = &l.pool;
    l.worker->moveToThread(&l.thread);
    l.thread.start();
    auto ready = std::make_shared<QSemaphore>();
    auto ok = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        l.worker,
        [worker = l.worker, path = l.path, ready, ok] {
            *ok = worker->start(path);
            ready->release();
        },
        Qt::QueuedConnection);
    ready->tryAcquire(1, 3000);
}

void TnuvIPCServer::Stop() {
    if (!FListener)
        return;
    TnuvIPCListener &l = *FListener;
    auto inWorker = [&l](auto aStep) {
        auto done = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            l.worker,
            [worker = l.worker, done, aStep] {
                aStep(worker);
                done->release();
            },
            Qt::QueuedConnection);
        done->tryAcquire(1, 3000);
    };
    inWorker([](TnuvIPCWorker *aWorker) { aWorker->stopListening(); });
    // Handlers answer at once. Their answers are posted to the worker before the next
    // step is, so they still go out; the worker must exist until then.
    l.pool.waitForDone();
    inWorker([](TnuvIPCWorker *aWorker) { aWorker->dropAll(); });
    l.thread.quit();
    l.thread.wait(3000);
    {
        // Later answers find nobody from here on.
        QMutexLocker lock(&l.target->lock);
        l.target->worker = nullptr;
    }
    if (l.thread.isFinished()) {
        delete l.worker;
        FListener.reset();
    } else {
        // A listener that does not end in time is left to the end of the process rather
        // than destroyed under its own feet.
        (void)FListener.release();
    }
}

bool TnuvIPCServer::IsListening() const {
    return FListener && FListener->worker->FListening;
}

QString TnuvIPCServer::EndpointPath() const {
    return FListener ? FListener->path : QString();
}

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
    FSocket->write(NuvIPC::encodeFrame(aRequest));
    QByteArray buffer;
    bool malformed = false;
    auto complete = [&] {
        const qint64 room = qint64(NuvIPC::kMaxFrameSize) + 4 - buffer.size();
        if (room > 0)
            buffer.append(FSocket->read(room));
        if (buffer.size() < 4)
            return false;
        const quint32 size = qFromBigEndian<quint32>(buffer.constData());
        if (size == 0 || size > NuvIPC::kMaxFrameSize) {
            malformed = true;
            return true;
        }
        return quint32(buffer.size() - 4) >= size;
    };
    if (!waitForSocket(*FSocket, aTimeoutMs < 0 ? NuvIPC::timing().exchangeTimeoutMs : aTimeoutMs,
                       complete)) {
        FLastError = FSocket->state() == QLocalSocket::UnconnectedState ? errTransport : errTimeout;
        return response;
    }
    std::optional<TnuvIPCMessage> answer;
    if (!malformed)
        answer = NuvIPC::decodePayload(buffer.mid(4, qFromBigEndian<quint32>(buffer.constData())));
    if (!answer) {
        FLastError = errTransport;
        return response;
    }
    AnswerValid = true;
    return *answer;
}

void TnuvIPCClient::DisconnectClient() {
    if (!FSocket)
        return;
    FSocket->abort();
    FSocket.reset();
}
