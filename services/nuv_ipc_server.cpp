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
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

QByteArray errorFrame(const QString &aRefused = QString()) {
    TnuvIPCMessage answer;
    answer.ID = RandomId();
    answer.WriteString(QStringLiteral("Result"), QStringLiteral("error"));
    answer.WriteStream(QStringLiteral("Data"), QByteArray());
    if (!aRefused.isEmpty())
        answer.WriteString(NuvIPC::kRefused, aRefused);
    return NuvIPC::encodeFrame(answer);
}

// What Qt reads ahead for one connection.
constexpr qint64 kReadAhead = qint64(NuvIPC::kSmallFrameSize) + 4;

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
    // The request's fate, decided once: waiting, carried out (claimed or answered), or
    // refused because its deadline passed first.
    enum : int { Waiting, CarriedOut, RefusedLate };
    std::atomic<int> phase = Waiting;
    std::optional<qint64> startBy; // steady clock; none: no deadline

    void post(const QByteArray &aFrame);
    // Decides for carrying out; false when it was refused already.
    bool carryOut() {
        int expected = Waiting;
        return phase.compare_exchange_strong(expected, CarriedOut) || expected == CarriedOut;
    }
    // Decides for the refusal and sends it; false when it was carried out already.
    bool refuseLate() {
        int expected = Waiting;
        if (!phase.compare_exchange_strong(expected, RefusedLate))
            return expected == RefusedLate;
        if (!sent.exchange(true))
            post(errorFrame(NuvIPC::kRefusedLate));
        return true;
    }
    ~TState() {
        if (!sent.exchange(true))
            post(errorFrame());
    }
};

TnuvIPCAnswer::TnuvIPCAnswer(std::shared_ptr<TState> aState)
    : FState(std::move(aState)) {}

void TnuvIPCAnswer::Send(const TnuvIPCMessage &aResponse) const {
    if (FState && FState->carryOut() && !FState->sent.exchange(true))
        FState->post(NuvIPC::encodeFrame(aResponse));
}

bool TnuvIPCAnswer::Claim() const {
    if (!FState)
        return true;
    if (FState->phase == TState::Waiting && FState->startBy &&
        NuvIPC::steadyNowMs() >= *FState->startBy && FState->refuseLate())
        return false;
    return FState->carryOut();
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
        FLargeHeld = 0;
    }

    void answer(quint64 aId, const QByteArray &aFrame) {
        auto it = FConnections.find(aId);
        if (it == FConnections.end() || it->answered)
            return;
        it->answered = true;
        // One the sender could not take: it hears why instead.
        const QByteArray frame = quint64(aFrame.size()) - 4 > NuvIPC::kMaxAnswerSize
                                     ? errorFrame(NuvIPC::kRefusedTooLarge)
                                     : aFrame;
        // A peer that waited for a later answer gets the usual time to take it.
        if (it->deferred)
            it->deadline->start(NuvIPC::timing().serveTimeoutMs);
        // Handed to the system at once, so that an answer is out even when the program
        // ends right after it (the terminate command).
        it->socket->write(frame);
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
        qint64 held = 0; // what its large request holds of kMaxLargeBytes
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
            // Qt's own buffer holds no more than a small frame: a larger one is read on
            // only when it may be held (see read).
            socket->setReadBufferSize(kReadAhead);
            const quint64 id = ++FNextId;
            // A peer that is too slow to send its request (or to take its answer) loses
            // the connection; the listener stays free for others meanwhile. One whose
            // answer is given later gets the error answer when it is not given in time.
            auto *deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            QObject::connect(deadline, &QTimer::timeout, this, [this, id] { expire(id); });
            deadline->start(NuvIPC::timing().serveTimeoutMs);
            FConnections.insert(id, Connection{socket, deadline, {}, false, false, false, 0});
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
        // Never more than the frame, and a large one only once it may be held.
        const auto readOn = [&c](qint64 aUpTo) {
            if (aUpTo > c.buffer.size())
                c.buffer.append(c.socket->read(aUpTo - c.buffer.size()));
        };
        readOn(c.held > 0 ? c.held + 4 : kReadAhead);
        if (c.buffer.size() < 4)
            return;
        const quint32 size = qFromBigEndian<quint32>(c.buffer.constData());
        if (size == 0 || size > NuvIPC::kMaxFrameSize) {
            refuse(c, aId);
            return;
        }
        if (size > NuvIPC::kSmallFrameSize && c.held == 0) {
            if (FLargeHeld + size > NuvIPC::kMaxLargeBytes) {
                refuse(c, aId, NuvIPC::kRefusedBusy);
                return;
            }
            c.held = size;
            FLargeHeld += size;
            readOn(c.held + 4);
        }
        if (quint32(c.buffer.size() - 4) < size)
            return;
        std::optional<TnuvIPCMessage> request = NuvIPC::decodePayload(c.buffer.mid(4, size));
        c.buffer = QByteArray();
        release(c);
        std::optional<qint64> startBy;
        if (!request || !NuvIPC::startDeadline(*request, startBy)) {
            refuse(c, aId);
            return;
        }
        // Read after its sender's deadline: it is not carried out.
        if (startBy && NuvIPC::steadyNowMs() >= *startBy) {
            refuse(c, aId, NuvIPC::kRefusedLate);
            return;
        }
        c.done = true;
        if (FLaterHandler) {
            c.deferred = true;
            c.deadline->start(NuvIPC::timing().deferredAnswerMs);
            auto state = std::make_shared<TnuvIPCAnswer::TState>();
            state->target = FTarget;
            state->id = aId;
            state->startBy = startBy;
            // A handler not started when the deadline comes never is: the sender hears so
            // while it still waits.
            if (startBy)
                QTimer::singleShot(int(qBound<qint64>(0LL, *startBy - NuvIPC::steadyNowMs(),
                                                      qint64(std::numeric_limits<int>::max()))),
                                   Qt::PreciseTimer, c.socket,
                                   [weak = std::weak_ptr<TnuvIPCAnswer::TState>(state)] {
                                       if (const auto late = weak.lock())
                                           late->refuseLate();
                                   });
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
        FPool->start([this, aId, handler, startBy, message = std::move(*request)] {
            TnuvIPCMessage response;
            const auto post = [this, aId](const QByteArray &aFrame) {
                QMetaObject::invokeMethod(
                    this, [this, aId, aFrame] { answer(aId, aFrame); }, Qt::QueuedConnection);
            };
            if (startBy && NuvIPC::steadyNowMs() >= *startBy) {
                post(errorFrame(NuvIPC::kRefusedLate));
                return;
            }
            try {
                handler(message, response);
            } catch (...) {
                post(errorFrame());
                return;
            }
            post(NuvIPC::encodeFrame(response));
        });
    }

    // A large request gives back what it held.
    void release(Connection &aConnection) {
        FLargeHeld -= aConnection.held;
        aConnection.held = 0;
    }

    void expire(quint64 aId) {
        auto it = FConnections.find(aId);
        if (it != FConnections.end() && it->deferred && !it->answered)
            answer(aId, errorFrame());
        else
            drop(aId);
    }

    void refuse(Connection &aConnection, quint64 aId, const QString &aWhy = QString()) {
        aConnection.done = true;
        aConnection.buffer = QByteArray();
        release(aConnection);
        answer(aId, errorFrame(aWhy));
    }

    void drop(quint64 aId) {
        auto it = FConnections.find(aId);
        if (it == FConnections.end())
            return;
        QLocalSocket *socket = it->socket;
        release(*it);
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
    qint64 FLargeHeld = 0; // what large requests hold, of kMaxLargeBytes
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
