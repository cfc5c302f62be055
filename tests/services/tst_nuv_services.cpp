#include "kelo_test_core.h"
#include "nuv_errors.h"
#include "nuv_ipc.h"
#include "nuv_services.h"
#include "nuv_utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The uid this process shows the channel's code: its own, or another one that a test
// makes it believe it has. An ordinary user cannot start a process of another user, so
// there the peer checks meet "another user" by this process believing it is someone else;
// as root the tests use real processes of another user instead.
static std::atomic<long> gBelievedUid{-1};

extern "C" uid_t getuid() noexcept {
    const long believed = gBelievedUid.load();
    return believed >= 0 ? uid_t(believed) : uid_t(::syscall(SYS_getuid));
}

namespace {

// While it lives, this process believes it runs as aUid.
class TBelievedUid {
public:
    explicit TBelievedUid(uid_t aUid) { gBelievedUid = long(aUid); }
    ~TBelievedUid() { gBelievedUid = -1; }
    TBelievedUid(const TBelievedUid &) = delete;
    TBelievedUid &operator=(const TBelievedUid &) = delete;
};

// A user that is neither root nor the real user of this process.
uid_t anotherUser() {
    return ::getuid() == 65534 ? 65533 : 65534;
}

QByteArray u32(quint32 aValue) {
    char bytes[4];
    qToBigEndian(aValue, bytes);
    return QByteArray(bytes, 4);
}

QByteArray u16(quint16 aValue) {
    char bytes[2];
    qToBigEndian(aValue, bytes);
    return QByteArray(bytes, 2);
}

QByteArray text(const QByteArray &aUtf8) {
    return u16(quint16(aUtf8.size())) + aUtf8;
}

// A request payload built by hand, so that every field can be broken on purpose.
QByteArray payload(const QByteArray &aId,
                   const QList<std::tuple<QByteArray, quint8, QByteArray>> &aValues,
                   const QByteArray &aMagic = "NUVC", quint8 aVersion = 1) {
    QByteArray out = aMagic + char(aVersion) + text(aId) + u16(quint16(aValues.size()));
    for (const auto &[name, kind, data] : aValues)
        out += text(name) + char(kind) + u32(quint32(data.size())) + data;
    return out;
}

QByteArray requestPayload(const QString &aCommand) {
    return payload("ABCDEFGHIJKLMNOP", {{"Command", 1, aCommand.toUtf8()}, {"Params", 2, ""}});
}

// A raw connection to an endpoint: sends bytes as given and reads what comes back until
// the other side closes or the time is up.
struct RawExchange {
    bool connected = false;
    bool closedByPeer = false;
    QByteArray answer;
};

RawExchange rawExchange(const QString &aPath, const QByteArray &aBytes, int aWaitMs = 3000,
                        bool aCloseAfterSending = false) {
    RawExchange result;
    QLocalSocket socket;
    socket.connectToServer(aPath);
    result.connected = socket.waitForConnected(2000);
    if (!result.connected)
        return result;
    socket.write(aBytes);
    socket.waitForBytesWritten(2000);
    if (aCloseAfterSending) {
        socket.disconnectFromServer();
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < aWaitMs) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            result.closedByPeer = true;
            break;
        }
        socket.waitForReadyRead(50);
        result.answer += socket.readAll();
    }
    result.answer += socket.readAll();
    return result;
}

std::optional<TnuvIPCMessage> decodeFrame(const QByteArray &aFrame) {
    if (aFrame.size() < 4)
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(aFrame.constData());
    if (quint32(aFrame.size() - 4) != size)
        return std::nullopt;
    return NuvIPC::decodePayload(aFrame.mid(4));
}

} // namespace

class TestNuvServices : public QObject {
    Q_OBJECT

    const QString FServer = QStringLiteral("nuv_test");

    QString endpoint() const { return ChannelEndpointPath(FServer, uint(::getuid())); }

    QStringList askVersion(bool *aOk = nullptr) {
        QStringList response{QStringLiteral("untouched")};
        const bool ok = Services()->sendApplicationCommand(
            FServer, QStringLiteral("nuv_command_getversion"), {}, response);
        if (aOk)
            *aOk = ok;
        return response;
    }

private slots:
    void initTestCase() {
        QVERIFY(!Services());
        CreateServices(FServer, QStringLiteral("3.2.1.0"));
        QVERIFY(Services());
        QVERIFY(Services()->isListening());
    }

    void cleanupTestCase() {
        ReleaseServices();
        QVERIFY(!Services());
        QVERIFY(!QFileInfo::exists(endpoint()));
    }

    void cleanup() {
        TnuvServices::timing() = TnuvServices::Timing();
        NuvIPC::timing() = NuvIPC::Timing();
    }

    // --- Frames ---------------------------------------------------------------------

    void frame_roundTrip() {
        TnuvIPCMessage message;
        message.ID = RandomId();
        message.WriteString(QStringLiteral("Command"), QStringLiteral("nuv_command_getversion ü"));
        message.WriteStream(QStringLiteral("Params"), QByteArray("a=1\r\nb=\0x\r\n", 11));
        // A leading U+FEFF is part of a value, never taken for a mark of the encoding.
        message.WriteString(QStringLiteral("\uFEFFName"), QStringLiteral("\uFEFFx"));
        const QByteArray frame = NuvIPC::encodeFrame(message);
        const auto decoded = decodeFrame(frame);
        QVERIFY(decoded);
        QCOMPARE(decoded->ID, message.ID);
        QCOMPARE(decoded->ReadString(QStringLiteral("Command")),
                 QStringLiteral("nuv_command_getversion ü"));
        QCOMPARE(decoded->ReadStream(QStringLiteral("Params")), QByteArray("a=1\r\nb=\0x\r\n", 11));
        QCOMPARE(decoded->ReadString(QStringLiteral("\uFEFFName")), QStringLiteral("\uFEFFx"));
        // A value read as the other kind is empty.
        QCOMPARE(decoded->ReadStream(QStringLiteral("Command")), QByteArray());
        QCOMPARE(decoded->ReadString(QStringLiteral("Params")), QString());
    }

    void frame_malformedRefused_data() {
        QTest::addColumn<QByteArray>("payload");
        const QByteArray good = requestPayload(QStringLiteral("x"));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong magic") << payload("id", {}, "XXXX");
        QTest::newRow("other format version") << payload("id", {}, "NUVC", 2);
        QTest::newRow("cut in the id") << good.left(7);
        QTest::newRow("cut in a value") << good.left(good.size() - 3);
        QTest::newRow("bytes after the values") << good + "junk";
        QTest::newRow("unknown value kind") << payload("id", {{"Command", 7, "x"}});
        QTest::newRow("empty value name") << payload("id", {{"", 1, "x"}});
        QTest::newRow("a name twice") << payload("id", {{"Command", 1, "a"}, {"Command", 1, "b"}});
        QTest::newRow("string not UTF-8") << payload("id", {{"Command", 1, "\xff\xfe"}});
        QTest::newRow("id not UTF-8") << payload("\xc3", {});
        QTest::newRow("value size beyond the payload") << QByteArray("NUVC\x01") + text("id") +
                                                              u16(1) + text("Command") + char(1) +
                                                              u32(0xFFFFFFF0u) + "x";
        QTest::newRow("too many values") << QByteArray("NUVC\x01") + text("id") + u16(65000);
        QTest::newRow("random bytes") << QByteArray::fromHex("8a1f00ff00000000deadbeef0102030405");
    }

    void frame_malformedRefused() {
        QFETCH(QByteArray, payload);
        QVERIFY(!NuvIPC::decodePayload(payload));
    }

    // --- Endpoints ------------------------------------------------------------------

    void serverName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("application id") << QStringLiteral("nuv_kelo") << true;
        QTest::newRow("dots and dashes") << QStringLiteral("a.b-c_1") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("path up") << QStringLiteral("../kelo") << false;
        QTest::newRow("hidden file") << QStringLiteral(".kelo") << false;
        QTest::newRow("folder separator") << QStringLiteral("a/b") << false;
        QTest::newRow("blank") << QStringLiteral("nuv kelo") << false;
        QTest::newRow("NUL") << QStringLiteral("nuv\0kelo") << false;
        QTest::newRow("65 letters") << QString(65, QLatin1Char('a')) << false;
    }

    void serverName() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(IsValidServerName(name), valid);
        QCOMPARE(ChannelEndpointPath(name, uint(::getuid())).isEmpty(), !valid);
    }

    void endpoint_privateFolderOfTheUser() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QCOMPARE(endpoint(), runtime + QStringLiteral("/kelo/nuv_test"));
        const QFileInfo folder(QFileInfo(endpoint()).path());
        QCOMPARE(folder.ownerId(), uint(::getuid()));
        QCOMPARE(folder.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        // Another user's endpoint lies in that user's runtime folder, not in ours.
        const uint other = ::getuid() + 4242;
        QVERIFY(!ChannelEndpointPath(FServer, other).startsWith(runtime));
        QVERIFY(ChannelEndpointPath(FServer, other).contains(QString::number(other)));
    }

    void targetUser_pkexecNamesTheUser() {
        qputenv("PKEXEC_UID", "4711");
        const uint target = ChannelTargetUser();
        qunsetenv("PKEXEC_UID");
        // Only an elevated process speaks for the user who started it.
        QCOMPARE(target, ::getuid() == 0 ? 4711u : uint(::getuid()));
        qputenv("PKEXEC_UID", "not a number");
        QCOMPARE(ChannelTargetUser(), uint(::getuid()));
        qunsetenv("PKEXEC_UID");
    }

    void listener_refusesAFolderOthersCanEnter() {
        const QString folder = QFileInfo(endpoint()).path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
        {
            TnuvServices second(QStringLiteral("nuv_second"), QStringLiteral("1.0.0.0"));
            QVERIFY(!second.isListening());
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TnuvServices third(QStringLiteral("nuv_second"), QStringLiteral("1.0.0.0"));
        QVERIFY(third.isListening());
    }

    void listener_badNameServesNothing() {
        TnuvServices bad(QStringLiteral("../escape"), QStringLiteral("1.0.0.0"));
        QVERIFY(!bad.isListening());
        QVERIFY(!QFileInfo::exists(QFileInfo(endpoint()).path() + QStringLiteral("/../escape")));
        QStringList response;
        QVERIFY(!Services()->sendApplicationCommand(
            QStringLiteral("../escape"), QStringLiteral("nuv_command_getversion"), {}, response));
    }

    void twoProgramsUnderOneId_theSecondNeverTakesTheFirstsEndpoint() {
        NuvIPC::timing().relistenMs = 100;
        NuvIPC::timing().checkListeningMs = 100;
        const QString id = QStringLiteral("nuv_twice");
        const QString path = ChannelEndpointPath(id, uint(::getuid()));
        const auto version = [&id] {
            QStringList response;
            return Services()->sendApplicationCommand(id, QStringLiteral("nuv_command_getversion"),
                                                      {}, response)
                       ? response
                       : QStringList{QStringLiteral("no answer")};
        };
        auto first = std::make_unique<TnuvServices>(id, QStringLiteral("1.0.0.0"));
        QVERIFY(first->isListening());
        // A second copy started and ended leaves the first one reachable under its name.
        for (int i = 0; i < 2; ++i) {
            auto second = std::make_unique<TnuvServices>(id, QStringLiteral("2.0.0.0"));
            QVERIFY(!second->isListening());
            QTest::qWait(250); // the second copy tries again meanwhile
            QVERIFY(!second->isListening());
            second.reset();
            QVERIFY(QFileInfo::exists(path));
            QCOMPARE(version(), QStringList{QStringLiteral("version=") + GetAppVersion()});
        }
        // When the first ends, a copy still running takes the name over.
        auto second = std::make_unique<TnuvServices>(id, QStringLiteral("2.0.0.0"));
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(second->isListening(), 3000);
        QCOMPARE(version(), QStringList{QStringLiteral("version=") + GetAppVersion()});
        second.reset();
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(version(), QStringList{QStringLiteral("no answer")});
        // Nothing else is left in the folder.
        QCOMPARE(
            QDir(QFileInfo(path).path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{FServer});
    }

    void staleSocketReplaced() {
        const QString id = QStringLiteral("nuv_stale");
        const QString path = ChannelEndpointPath(id, uint(::getuid()));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly)); // left by a program that crashed
        stale.close();
        TnuvServices services(id, QStringLiteral("1.0.0.0"));
        QVERIFY(services.isListening());
        QStringList response;
        QVERIFY(Services()->sendApplicationCommand(id, QStringLiteral("nuv_command_update"), {},
                                                   response));
    }

    void answerStillGoesOutWhenTheProgramEnds() {
        // As with the terminate command: the handler asks the program to end, and the
        // program stops its listener while the answer is still on its way.
        TnuvIPCServer server;
        server.ServerName = QStringLiteral("nuv_ending");
        server.OnExecuteRequest = [&server](const TnuvIPCMessage &, TnuvIPCMessage &aResponse) {
            QMetaObject::invokeMethod(
                qApp, [&server] { server.Stop(); }, Qt::QueuedConnection);
            QThread::msleep(100);
            aResponse.WriteString(QStringLiteral("Result"), QStringLiteral("ok"));
        };
        server.Start();
        QVERIFY(server.IsListening());
        std::atomic<int> result = -1;
        std::thread client([&result] {
            TnuvIPCClient c;
            c.ServerName = QStringLiteral("nuv_ending");
            TnuvIPCMessage request;
            request.ID = RandomId();
            request.WriteString(QStringLiteral("Command"), QStringLiteral("nuv_command_terminate"));
            if (c.ConnectClient(2000)) {
                const TnuvIPCMessage answer = c.ExecuteConnectedRequest(request);
                result = c.AnswerValid &&
                         answer.ReadString(QStringLiteral("Result")) == QLatin1String("ok");
            } else {
                result = 2;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(result != -1, 8000);
        client.join();
        QCOMPARE(result.load(), 1);
        QVERIFY(!server.IsListening());
    }

    void startWithoutHandler() {
        TnuvIPCServer server;
        server.ServerName = QStringLiteral("nuv_nohandler");
        QVERIFY_THROWS_EXCEPTION(EArgumentError, server.Start());
        QVERIFY(!server.IsListening());
    }

    // --- Requests -------------------------------------------------------------------

    void createServices_secondCallChangesNothing() {
        TnuvServices *first = Services();
        CreateServices(QStringLiteral("nuv_other"), QStringLiteral("9.9.9.9"));
        QCOMPARE(Services(), first);
        QCOMPARE(Services()->appid, FServer);
        QCOMPARE(Services()->appversion, QStringLiteral("3.2.1.0"));
    }

    void commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("response");
        // The answering program's file version, not the one it was created with.
        QTest::newRow("version") << QStringLiteral("nuv_command_getversion")
                                 << QStringList{QStringLiteral("version=") + GetAppVersion()};
        QTest::newRow("update") << QStringLiteral("nuv_command_update") << QStringList();
        QTest::newRow("capitals") << QStringLiteral("NUV_COMMAND_GETVERSION") << QStringList();
        QTest::newRow("unknown") << QStringLiteral("nuv_command_format_disk") << QStringList();
        QTest::newRow("empty") << QString() << QStringList();
    }

    void commands() {
        QFETCH(QString, command);
        QFETCH(QStringList, response);
        QStringList answer{QStringLiteral("old line")};
        QVERIFY(Services()->sendApplicationCommand(
            FServer, command, {QStringLiteral("a=1"), QStringLiteral("b")}, answer));
        QCOMPARE(answer, response);
    }

    void registeredCommand_runsOnTheWindowThread_data() {
        QTest::addColumn<int>("behaviour"); // 0 succeeds, 1 fails, 2 raises
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("response");
        QTest::newRow("succeeds") << 0 << true << QStringList{QStringLiteral("got=a=1|b")};
        QTest::newRow("fails") << 1 << false << QStringList{QStringLiteral("untouched")};
        QTest::newRow("raises") << 2 << false << QStringList{QStringLiteral("untouched")};
    }

    void registeredCommand_runsOnTheWindowThread() {
        QFETCH(int, behaviour);
        QFETCH(bool, answered);
        QFETCH(QStringList, response);
        QThread *ranOn = nullptr;
        Services()->registerApplicationCommand(
            QStringLiteral("kelo_test_echo"),
            [&ranOn, behaviour](const QStringList &aParams, QStringList &aResponse) {
                ranOn = QThread::currentThread();
                if (behaviour == 2)
                    throw ENuvError(QStringLiteral("EError"), QStringLiteral("broken"));
                aResponse.append(QStringLiteral("got=") + aParams.join(u'|'));
                return behaviour == 0;
            });
        // The sender waits on its own thread while this one runs the handler.
        bool ok = !answered;
        QStringList answer{QStringLiteral("untouched")};
        QThread *client = QThread::create([&] {
            ok = Services()->sendApplicationCommand(FServer, QStringLiteral("kelo_test_echo"),
                                                    {QStringLiteral("a=1"), QStringLiteral("b")},
                                                    answer);
        });
        client->start();
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), 5000);
        delete client;
        QCOMPARE(ranOn, QThread::currentThread());
        QCOMPARE(ok, answered);
        QCOMPARE(answer, response);
    }

    // A deferred command answers when it is done: at once, later, or not at all (the
    // sender then gets "error" after the channel's time). Nothing waits meanwhile: the
    // window thread runs on and other requests are answered.
    void deferredCommand_data() {
        QTest::addColumn<int>("behaviour"); // see below
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QStringList>("response");
        const QStringList untouched{QStringLiteral("untouched")};
        QTest::newRow("answers at once") << 0 << true << QStringList{QStringLiteral("got=a|b")};
        QTest::newRow("answers later") << 1 << true << QStringList{QStringLiteral("later")};
        QTest::newRow("fails later") << 2 << false << untouched;
        QTest::newRow("raises") << 3 << false << untouched;
        QTest::newRow("drops the reply") << 4 << false << untouched;
        QTest::newRow("never answers") << 5 << false << untouched;
        QTest::newRow("answers twice, the first counts")
            << 6 << true << QStringList{QStringLiteral("first")};
    }

    void deferredCommand() {
        QFETCH(int, behaviour);
        QFETCH(bool, answered);
        QFETCH(QStringList, response);
        NuvIPC::timing().deferredAnswerMs = 1500;
        TnuvServices::TnuvReply kept;
        QThread *ranOn = nullptr;
        Services()->registerDeferredApplicationCommand(
            QStringLiteral("kelo_test_later"),
            [&](const QStringList &aParams, TnuvServices::TnuvReply aReply) {
                ranOn = QThread::currentThread();
                switch (behaviour) {
                case 0:
                    aReply(true, {QStringLiteral("got=") + aParams.join(u'|')});
                    break;
                case 3:
                    throw ENuvError(QStringLiteral("EError"), QStringLiteral("broken"));
                case 4:
                    break;
                case 6:
                    aReply(true, {QStringLiteral("first")});
                    aReply(false, {QStringLiteral("second")});
                    break;
                default:
                    kept = aReply;
                }
            });
        bool ok = !answered;
        std::atomic<bool> finished = false;
        QStringList answer{QStringLiteral("untouched")};
        QThread *client = QThread::create([&] {
            ok = Services()->sendApplicationCommand(FServer, QStringLiteral("kelo_test_later"),
                                                    {QStringLiteral("a"), QStringLiteral("b")},
                                                    answer, 10000);
            finished = true;
        });
        client->start();
        QTRY_VERIFY_WITH_TIMEOUT(ranOn != nullptr, 5000);
        QCOMPARE(ranOn, QThread::currentThread());
        if (behaviour == 1 || behaviour == 2) {
            // While the answer waits, the channel answers others.
            QCOMPARE(askVersion(), QStringList{QStringLiteral("version=") + GetAppVersion()});
            QVERIFY(!finished);
            kept(behaviour == 1, {QStringLiteral("later")});
        }
        QVERIFY(client->wait(8000));
        delete client;
        QCOMPARE(ok, answered);
        QCOMPARE(answer, response);
        // A reply after the sender is gone goes nowhere.
        if (kept)
            kept(true, {QStringLiteral("too late")});
        QCOMPARE(askVersion().size(), 1);
    }

    // The deferred form and the plain one replace each other under one name.
    void deferredCommand_registeredAgainReplaces() {
        const QString name = QStringLiteral("kelo_test_swap");
        Services()->registerDeferredApplicationCommand(
            name, [](const QStringList &, TnuvServices::TnuvReply aReply) {
                aReply(true, {QStringLiteral("deferred")});
            });
        Services()->registerApplicationCommand(name, [](const QStringList &, QStringList &aOut) {
            aOut << QStringLiteral("plain");
            return true;
        });
        QStringList answer;
        QThread *client =
            QThread::create([&] { Services()->sendApplicationCommand(FServer, name, {}, answer); });
        client->start();
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), 5000);
        delete client;
        QCOMPARE(answer, QStringList{QStringLiteral("plain")});
    }

    // A request says how long its sender waits: what the window thread cannot start within
    // the first half of that wait is never carried out, and the sender hears so while it
    // still waits; what starts in time is answered in time. The plain and the deferred
    // form of a command alike.
    void deadline_busyWindowThread_data() {
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<int>("holdMs"); // the window thread is busy that long
        QTest::addColumn<int>("waitMs"); // the sender waits that long
        QTest::addColumn<bool>("carriedOut");
        for (const bool deferred : {false, true}) {
            const char *form = deferred ? "deferred" : "plain";
            QTest::addRow("%s, started in time", form) << deferred << 300 << 4000 << true;
            QTest::addRow("%s, busy past the deadline", form) << deferred << 2500 << 1000 << false;
        }
    }

    void deadline_busyWindowThread() {
        QFETCH(bool, deferred);
        QFETCH(int, holdMs);
        QFETCH(int, waitMs);
        QFETCH(bool, carriedOut);
        const QString name = QStringLiteral("kelo_test_deadline");
        // Shared with the handler, which may outlive the row where it must not run.
        const auto ran = std::make_shared<std::atomic<int>>(0);
        if (deferred)
            Services()->registerDeferredApplicationCommand(
                name, [ran](const QStringList &, TnuvServices::TnuvReply aReply) {
                    ++*ran;
                    aReply(true, {QStringLiteral("done")});
                });
        else
            Services()->registerApplicationCommand(name,
                                                   [ran](const QStringList &, QStringList &aOut) {
                                                       ++*ran;
                                                       aOut << QStringLiteral("done");
                                                       return true;
                                                   });
        std::atomic<int> error = -1;
        std::atomic<qint64> waited = -1;
        QString result;
        QThread *client = QThread::create([&] {
            QElapsedTimer clock;
            clock.start();
            TnuvIPCClient c;
            c.ServerName = FServer;
            TnuvIPCMessage request;
            request.ID = RandomId();
            request.WriteString(QStringLiteral("Command"), name);
            if (c.ConnectClient(2000)) {
                const TnuvIPCMessage answer = c.ExecuteConnectedRequest(request, waitMs);
                result = QString::fromUtf8(answer.ReadStream(QStringLiteral("Data")));
            }
            error = c.LastError();
            waited = clock.elapsed();
        });
        client->start();
        // The window thread is busy; the channel's own threads are not.
        QThread::msleep(ulong(holdMs));
        if (!carriedOut) {
            QVERIFY2(client->isFinished(), "the sender must hear before the window thread is back");
            QCOMPARE(error.load(), int(TnuvIPCClient::errLate));
            QVERIFY2(waited < waitMs, qPrintable(QString::number(waited)));
        }
        // Back: what waited for the window thread comes to it now.
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), 5000);
        delete client;
        QCOMPARE(ran->load(), carriedOut ? 1 : 0);
        if (carriedOut) {
            QCOMPARE(error.load(), int(TnuvIPCClient::errNone));
            QCOMPARE(result, QStringLiteral("done\r\n"));
        }
        QCOMPARE(askVersion().size(), 1);
    }

    // The deadline as the request carries it, in a frame built by hand: an older peer's
    // request without one is carried out as before; one read after its deadline is refused
    // "late" at once; malformed values are a malformed request.
    void deadline_fieldsOfTheRequest_data() {
        QTest::addColumn<QString>("sentAt");  // "now", "now+N", "now-N" or as written; "-": none
        QTest::addColumn<QString>("waitMs");  // "-": none
        QTest::addColumn<QString>("refused"); // "-": carried out; "": error; else the reason
        QTest::newRow("older peer: none") << "-"
                                          << "-"
                                          << "-";
        QTest::newRow("in time") << "now"
                                 << "5000"
                                 << "-";
        QTest::newRow("sent a minute ahead") << "now+60000"
                                             << "1000"
                                             << "-";
        QTest::newRow("read after it") << "now-10000"
                                       << "1000"
                                       << "late";
        QTest::newRow("no wait at all") << "now"
                                        << "0"
                                        << "late";
        QTest::newRow("no number") << "soon"
                                   << "1000"
                                   << "";
        QTest::newRow("wait not a number") << "now"
                                           << "1s"
                                           << "";
        QTest::newRow("negative wait") << "now"
                                       << "-5"
                                       << "";
        QTest::newRow("wait past a day") << "now"
                                         << "99999999999999999"
                                         << "";
        QTest::newRow("past the clock's range") << "9223372036854775807"
                                                << "1000"
                                                << "";
        QTest::newRow("only when sent") << "now"
                                        << "-"
                                        << "";
        QTest::newRow("only the wait") << "-"
                                       << "1000"
                                       << "";
    }

    void deadline_fieldsOfTheRequest() {
        QFETCH(QString, sentAt);
        QFETCH(QString, waitMs);
        QFETCH(QString, refused);
        const auto ran = std::make_shared<std::atomic<int>>(0);
        Services()->registerDeferredApplicationCommand(
            QStringLiteral("kelo_test_fields"),
            [ran](const QStringList &, TnuvServices::TnuvReply aReply) {
                ++*ran;
                aReply(true, {QStringLiteral("done")});
            });
        if (sentAt.startsWith(QLatin1String("now")))
            sentAt = QString::number(NuvIPC::steadyNowMs() + sentAt.mid(3).toLongLong());
        QList<std::tuple<QByteArray, quint8, QByteArray>> values{{"Command", 1, "kelo_test_fields"},
                                                                 {"Params", 2, ""}};
        if (sentAt != QLatin1String("-"))
            values.append({"SentAt", 1, sentAt.toUtf8()});
        if (waitMs != QLatin1String("-"))
            values.append({"WaitMs", 1, waitMs.toUtf8()});
        const QByteArray request = payload("ABCDEFGHIJKLMNOP", values);
        // The handler runs on this thread: the exchange goes on another.
        RawExchange exchange;
        std::atomic<bool> over = false;
        std::thread peer([&] {
            exchange = rawExchange(endpoint(), u32(quint32(request.size())) + request, 4000);
            over = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(over, 8000);
        peer.join();
        QVERIFY(exchange.connected);
        const auto answer = decodeFrame(exchange.answer);
        QVERIFY2(answer, exchange.answer.toHex().constData());
        QCOMPARE(ran->load(), refused == QLatin1String("-") ? 1 : 0);
        if (refused == QLatin1String("-")) {
            QCOMPARE(answer->ReadString(QStringLiteral("Result")), QStringLiteral("ok"));
        } else {
            QCOMPARE(answer->ReadString(QStringLiteral("Result")), QStringLiteral("error"));
            QCOMPARE(answer->ReadString(NuvIPC::kRefused), refused);
        }
    }

    // Requests and answers larger than a small frame: a note or a whole task list. Large
    // requests share a bounded part of the listener's memory: past it one is refused
    // "busy" while small ones go on; a request larger than the channel takes is not sent.
    void largeRequestsAndAnswers() {
        const QString name = QStringLiteral("kelo_test_large");
        Services()->registerApplicationCommand(
            name, [](const QStringList &aParams, QStringList &aOut) {
                aOut << QString::number(aParams.value(0).size());
                aOut << QString(aParams.value(1).toInt(), QLatin1Char('a'));
                return true;
            });
        QStringList answer;
        bool ok = false;
        const auto ask = [&](const QStringList &aParams) {
            answer.clear();
            QThread *client = QThread::create(
                [&] { ok = Services()->sendApplicationCommand(FServer, name, aParams, answer); });
            client->start();
            QTRY_VERIFY_WITH_TIMEOUT(client->isFinished(), 8000);
            delete client;
        };
        // 600 KiB of UTF-8 there, 3 MiB back.
        ask({QString(300 * 1024, QChar(0x00FC)), QString::number(3 << 20)});
        QVERIFY(ok);
        QCOMPARE(answer.value(0), QString::number(300 * 1024));
        QCOMPARE(answer.value(1).size(), 3 << 20);

        // Large frames, half sent, hold what large requests may.
        std::vector<std::unique_ptr<QLocalSocket>> held;
        const qint64 room = NuvIPC::kMaxLargeBytes / NuvIPC::kMaxFrameSize;
        for (qint64 i = 0; i < room; ++i) {
            held.push_back(std::make_unique<QLocalSocket>());
            held.back()->connectToServer(endpoint());
            QVERIFY(held.back()->waitForConnected(2000));
            held.back()->write(u32(NuvIPC::kMaxFrameSize) + QByteArray(1000, 'x'));
            QVERIFY(held.back()->waitForBytesWritten(2000));
        }
        QTest::qWait(300);
        const RawExchange refused =
            rawExchange(endpoint(), u32(NuvIPC::kSmallFrameSize + 1) + QByteArray(1000, 'x'));
        const auto busy = decodeFrame(refused.answer);
        QVERIFY(busy);
        QCOMPARE(busy->ReadString(NuvIPC::kRefused), NuvIPC::kRefusedBusy);
        QCOMPARE(askVersion().size(), 1);
        held.clear();
        QTest::qWait(300);
        ask({QString(200 * 1024, QLatin1Char('b')), QStringLiteral("1")});
        QVERIFY(ok);
        QCOMPARE(answer.value(0), QString::number(200 * 1024));

        // Too large to send: refused by the sender itself.
        TnuvIPCClient c;
        c.ServerName = FServer;
        QVERIFY(c.ConnectClient(2000));
        TnuvIPCMessage request;
        request.ID = RandomId();
        request.WriteString(QStringLiteral("Command"), name);
        request.WriteStream(QStringLiteral("Params"), QByteArray(NuvIPC::kMaxFrameSize, 'c'));
        c.ExecuteConnectedRequest(request);
        QCOMPARE(c.LastError(), int(TnuvIPCClient::errTooLarge));
        QVERIFY(!c.AnswerValid);
    }

    void nobodyServes_falseWithinTheTimeout() {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_nobody")), QString());
        QVERIFY(!Services()->sendApplicationTerminate(QStringLiteral("nuv_nobody")));
        QVERIFY(!Services()->sendApplicationUpdate(QStringLiteral("nuv_nobody")));
        QVERIFY(clock.elapsed() < NuvIPC::timing().connectTimeoutMs);
    }

    void answersWhileTheWindowThreadIsBusy() {
        // The user-interface thread is held up; another thread still gets its answer.
        QString version = QStringLiteral("unset");
        bool answered = false;
        QThread *client = QThread::create([&] {
            TnuvServices *services = Services();
            QStringList response;
            answered = services->sendApplicationCommand(
                FServer, QStringLiteral("nuv_command_getversion"), {}, response);
            version = response.value(0);
        });
        client->start();
        QVERIFY(client->wait(4000));
        delete client;
        QVERIFY(answered);
        QCOMPARE(version, QStringLiteral("version=") + GetAppVersion());
    }

    void senderOnAThreadQtDidNotStart() {
        // Such a thread has no event dispatcher until its first event loop.
        bool ok = false;
        QStringList response;
        std::thread plain([&] {
            ok = Services()->sendApplicationCommand(
                FServer, QStringLiteral("nuv_command_getversion"), {}, response);
        });
        plain.join();
        QVERIFY(ok);
        QCOMPARE(response, QStringList{QStringLiteral("version=") + GetAppVersion()});
    }

    void manyClientsAtOnce() {
        QList<QThread *> threads;
        QAtomicInt ok = 0;
        for (int i = 0; i < 8; ++i) {
            threads.append(QThread::create([&] {
                for (int j = 0; j < 10; ++j) {
                    QStringList response;
                    if (Services()->sendApplicationCommand(
                            FServer, QStringLiteral("nuv_command_update"), {}, response))
                        ok.ref();
                }
            }));
            threads.last()->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(20000));
            delete t;
        }
        QCOMPARE(ok.loadRelaxed(), 80);
    }

    // --- Hostile peers --------------------------------------------------------------

    void hostilePeer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("errorAnswer"); // answered "error" (else just dropped)
        const QByteArray good = requestPayload(QStringLiteral("nuv_command_getversion"));
        QTest::newRow("garbage") << QByteArray::fromHex("00000010") + QByteArray(16, '\xAA')
                                 << true;
        QTest::newRow("oversized length")
            << u32(NuvIPC::kMaxFrameSize + 1) + QByteArray(100, 'x') << true;
        QTest::newRow("4 GB length") << u32(0xFFFFFFFFu) << true;
        QTest::newRow("zero length") << u32(0) << true;
        QTest::newRow("text instead of a frame") << QByteArray("GET / HTTP/1.0\r\n\r\n") << true;
        QTest::newRow("malformed payload") << u32(10) + QByteArray("NUVC\x01\x00\x05"
                                                                   "ab",
                                                                   10)
                                           << true;
        QTest::newRow("truncated frame")
            << u32(quint32(good.size())) + good.left(good.size() / 2) << false;
        QTest::newRow("only half a length") << QByteArray("\x00\x00", 2) << false;
    }

    // A hostile or broken peer costs nothing but its own connection: the next request
    // is answered as usual.
    void hostilePeer() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, errorAnswer);
        NuvIPC::timing().serveTimeoutMs = 500;
        const RawExchange exchange = rawExchange(endpoint(), bytes, 2000);
        QVERIFY(exchange.connected);
        QVERIFY2(exchange.closedByPeer, "the listener must close the connection");
        if (errorAnswer) {
            const auto answer = decodeFrame(exchange.answer);
            QVERIFY(answer);
            QCOMPARE(answer->ReadString(QStringLiteral("Result")), QStringLiteral("error"));
        } else {
            QCOMPARE(exchange.answer, QByteArray());
        }
        bool ok = false;
        QCOMPARE(askVersion(&ok), QStringList{QStringLiteral("version=") + GetAppVersion()});
        QVERIFY(ok);
    }

    void hostilePeer_closesEarly() {
        const QByteArray good = requestPayload(QStringLiteral("nuv_command_getversion"));
        for (int i = 0; i < 20; ++i)
            rawExchange(endpoint(), u32(quint32(good.size())) + good.left(i), 0, true);
        bool ok = false;
        askVersion(&ok);
        QVERIFY(ok);
    }

    void slowPeer_doesNotHoldUpOthers() {
        NuvIPC::timing().serveTimeoutMs = 1500;
        QLocalSocket slow;
        slow.connectToServer(endpoint());
        QVERIFY(slow.waitForConnected(2000));
        slow.write(u32(100) + "NUV");
        slow.waitForBytesWritten(1000);
        // While it dawdles, others are served.
        bool ok = false;
        askVersion(&ok);
        QVERIFY(ok);
        QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QLocalSocket::UnconnectedState, 5000);
    }

    // Connections beyond the listener's share are closed as they come; those it keeps
    // are served as usual once the crowd is gone.
    void crowd_extraConnectionsClosedAtOnce() {
        const int extra = 8;
        std::vector<std::unique_ptr<QLocalSocket>> held;
        for (int i = 0; i < NuvIPC::kMaxConnections + extra; ++i) {
            held.push_back(std::make_unique<QLocalSocket>());
            held.back()->connectToServer(endpoint());
            QVERIFY(held.back()->waitForConnected(2000));
        }
        const auto closed = [&held] {
            int n = 0;
            for (const auto &socket : held) {
                socket->waitForReadyRead(0);
                n += socket->state() == QLocalSocket::UnconnectedState;
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(closed(), extra, 3000);
        QTest::qWait(200);
        QCOMPARE(closed(), extra); // the others are held, not dropped
        held.clear();
        bool ok = false;
        QTRY_VERIFY_WITH_TIMEOUT((askVersion(&ok), ok), 3000);
    }

    // Qt closes a listener whose accept fails (no descriptor left); the listener opens
    // again by itself once descriptors are free.
    void outOfDescriptors_listensAgain() {
        NuvIPC::timing().relistenMs = 100;
        NuvIPC::timing().checkListeningMs = 100;
        // The listener above was started with the default interval: restart it.
        ReleaseServices();
        CreateServices(FServer, QStringLiteral("3.2.1.0"));
        QVERIFY(Services()->isListening());
        // The peers' sockets exist before the limit drops: connecting them takes no
        // descriptor here, accepting them does.
        std::vector<int> peers;
        const auto closePeers = qScopeGuard([&peers] {
            for (int fd : peers)
                ::close(fd);
        });
        for (int i = 0; i < 8; ++i)
            peers.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
        const qsizetype used = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();
        rlimit low = saved;
        low.rlim_cur = rlim_t(used + 2);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(endpoint());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        for (int fd : peers)
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        QTest::qWait(300); // the listener meets the limit
        for (int fd : peers)
            ::close(fd);
        peers.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QTRY_VERIFY_WITH_TIMEOUT(Services()->isListening(), 3000);
        bool ok = false;
        askVersion(&ok);
        QVERIFY(ok);
    }

    void oneRequestPerConnection() {
        const QByteArray frame =
            u32(quint32(requestPayload(QStringLiteral("nuv_command_getversion")).size())) +
            requestPayload(QStringLiteral("nuv_command_getversion"));
        const RawExchange exchange = rawExchange(endpoint(), frame + frame + frame);
        QVERIFY(exchange.closedByPeer);
        const auto answer = decodeFrame(exchange.answer);
        QVERIFY2(answer, "exactly one answer frame");
        QCOMPARE(answer->ReadString(QStringLiteral("Result")), QStringLiteral("ok"));
        QCOMPARE(answer->ID.size(), 16);
        QVERIFY(answer->ID != QStringLiteral("ABCDEFGHIJKLMNOP"));
    }

    // The listener answers only its own user and root. As root a real process of another
    // user knocks; as an ordinary user the listener believes it runs as another user while
    // this process knocks.
    void otherUser_refused() {
        const QByteArray payloadBytes = requestPayload(QStringLiteral("nuv_command_getversion"));
        const QByteArray frame = u32(quint32(payloadBytes.size())) + payloadBytes;
        if (::getuid() != 0) {
            const QString path = endpoint();
            RawExchange exchange;
            {
                const TBelievedUid believed(anotherUser());
                exchange = rawExchange(path, frame);
            }
            QVERIFY(exchange.connected);
            QVERIFY(exchange.closedByPeer);
            QCOMPARE(exchange.answer, QByteArray());
            bool ok = false;
            askVersion(&ok);
            QVERIFY(ok); // and its own user is answered as before
            return;
        }
        // Let the other user reach the socket file, so that only the peer check stands
        // in the way.
        const QString folder = QFileInfo(endpoint()).path();
        const QString runtime = QFileInfo(folder).path();
        const QString home = QFileInfo(runtime).path();
        for (const QString &f : {home, runtime, folder})
            QFile::setPermissions(f, QFile::Permissions(0x7755));
        QFile::setPermissions(endpoint(), QFile::Permissions(0x7777));
        const QByteArray path = QFile::encodeName(endpoint());

        // The child: connect as "nobody", send a request, report what came back:
        // 0 = refused without an answer, 1 = answered, 2 = could not connect.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
                ::_exit(2);
            // A refusal may close the socket before the request is written: no SIGPIPE.
            (void)!::send(s, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
            char buffer[64];
            const ssize_t n = ::read(s, buffer, sizeof(buffer));
            ::_exit(n > 0 ? 1 : 0);
        }
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child);
        for (const QString &f : {folder, runtime, home})
            QFile::setPermissions(f, QFile::Permissions(0x7700));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        bool ok = false;
        askVersion(&ok);
        QVERIFY(ok);
    }

    // The sender talks only to a listener of the user it means to reach (or root): a
    // socket that another user put in its place gets no request. As root the squatter is
    // a real process of another user; as an ordinary user this process believes it is
    // another user while it sends, so that its own squatter is a stranger to it.
    void sender_refusesAListenerOfAnotherUser() {
        qunsetenv("PKEXEC_UID");
        const QString name = QStringLiteral("nuv_squatter");
        const QString path = ChannelEndpointPath(name, uint(::getuid()));
        QLocalServer::removeServer(path);
        const auto removeSocket = qScopeGuard([path] { QLocalServer::removeServer(path); });
        TnuvIPCClient client;
        client.ServerName = name;

        if (::getuid() != 0) {
            QLocalServer squatter;
            QVERIFY(squatter.listen(path));
            bool connected = false;
            {
                const TBelievedUid believed(anotherUser());
                // The believed user's endpoint is where the squatter listens.
                QCOMPARE(ChannelEndpointPath(name, ChannelTargetUser()), path);
                connected = client.ConnectClient(3000);
            }
            QVERIFY(!connected);
            QCOMPARE(client.LastError(), int(TnuvIPCClient::errPeer));
            QVERIFY(!client.IsConnected());
            // The squatter saw the connection come and go, with nothing on it.
            QTRY_VERIFY_WITH_TIMEOUT(squatter.hasPendingConnections(), 3000);
            QLocalSocket *knock = squatter.nextPendingConnection();
            QTRY_COMPARE_WITH_TIMEOUT(knock->state(), QLocalSocket::UnconnectedState, 3000);
            QCOMPARE(knock->readAll(), QByteArray());
            // The same listener is our own user's when we do not pretend: then it is reached.
            QVERIFY(client.ConnectClient(3000));
            QCOMPARE(client.LastError(), int(TnuvIPCClient::errNone));
            client.DisconnectClient();
            return;
        }

        // As root: a listener bound here and then handed to "nobody" before it listens, so
        // that the peer credentials the sender reads are nobody's.
        const QByteArray pathBytes = QFile::encodeName(path);
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // 0 = nothing came, 1 = a request came, 2 = could not listen.
            ::alarm(20);
            ::close(ready[0]);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, pathBytes.constData(), size_t(pathBytes.size()));
            if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
                ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(s, 4) != 0)
                ::_exit(2);
            (void)!::write(ready[1], "l", 1);
            const int peer = ::accept(s, nullptr, nullptr);
            if (peer < 0)
                ::_exit(2);
            char buffer[64];
            const ssize_t n = ::read(peer, buffer, sizeof(buffer));
            ::_exit(n > 0 ? 1 : 0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool listening = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        const bool connected = listening && client.ConnectClient(3000);
        const int error = client.LastError();
        client.DisconnectClient();
        int status = 0;
        if (!listening || connected)
            ::kill(child, SIGKILL);
        QVERIFY(::waitpid(child, &status, 0) == child);
        QVERIFY(listening);
        QVERIFY(!connected);
        QCOMPARE(error, int(TnuvIPCClient::errPeer));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // --- What the sender makes of an answer -----------------------------------------

    void senderReadsTheAnswer_data() {
        QTest::addColumn<QByteArray>("answer"); // the whole frame the fake program sends
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("response");
        auto frame = [](const QString &aResult, const QByteArray &aData) {
            TnuvIPCMessage m;
            m.ID = RandomId();
            m.WriteString(QStringLiteral("Result"), aResult);
            m.WriteStream(QStringLiteral("Data"), aData);
            return NuvIPC::encodeFrame(m);
        };
        const QStringList untouched{QStringLiteral("untouched")};
        QTest::newRow("ok") << frame(QStringLiteral("ok"), "version=1.2.3.4\r\nx=y\r\n") << true
                            << QStringList{QStringLiteral("version=1.2.3.4"),
                                           QStringLiteral("x=y")};
        QTest::newRow("OK in capitals")
            << frame(QStringLiteral("OK"), "a=b") << true << QStringList{QStringLiteral("a=b")};
        QTest::newRow("lines ended by LF") << frame(QStringLiteral("ok"), "a\nb\n\nc") << true
                                           << QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                          QString(), QStringLiteral("c")};
        QTest::newRow("not ok") << frame(QStringLiteral("failed"), "a=b") << false << untouched;
        QTest::newRow("no result") << frame(QString(), "a=b") << false << untouched;
        QTest::newRow("malformed answer") << u32(5) + QByteArray("NUVC\x09") << false << untouched;
        QTest::newRow("oversized answer") << u32(NuvIPC::kMaxAnswerSize + 1) << false << untouched;
        QTest::newRow("refused late") << [] {
            TnuvIPCMessage m;
            m.ID = RandomId();
            m.WriteString(QStringLiteral("Result"), QStringLiteral("error"));
            m.WriteString(NuvIPC::kRefused, NuvIPC::kRefusedLate);
            return NuvIPC::encodeFrame(m);
        }() << false << untouched;
        QTest::newRow("closed without an answer") << QByteArray() << false << untouched;
    }

    void senderReadsTheAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(QStringList, response);
        // The fake program answers on its own thread, as a real one does.
        const QString path = ChannelEndpointPath(QStringLiteral("nuv_fake"), uint(::getuid()));
        QSemaphore listening;
        QThread *peer = QThread::create([&listening, path, answer] {
            QLocalServer fake;
            QLocalServer::removeServer(path);
            const bool ok = fake.listen(path);
            listening.release();
            if (!ok || !fake.waitForNewConnection(5000))
                return;
            QLocalSocket *s = fake.nextPendingConnection();
            s->waitForReadyRead(2000);
            s->write(answer);
            s->waitForBytesWritten(2000);
            s->disconnectFromServer();
            if (s->state() != QLocalSocket::UnconnectedState)
                s->waitForDisconnected(2000);
            delete s;
        });
        peer->start();
        QVERIFY(listening.tryAcquire(1, 5000));
        QStringList lines{QStringLiteral("untouched")};
        const bool result = Services()->sendApplicationCommand(
            QStringLiteral("nuv_fake"), QStringLiteral("nuv_command_getversion"), {}, lines);
        QVERIFY(peer->wait(6000));
        delete peer;
        QCOMPARE(result, ok);
        QCOMPARE(lines, response);
        if (!ok)
            QCOMPARE(Services()->sendApplicationGetVersion(QStringLiteral("nuv_fake")), QString());
    }

    // The sender waits for a silent program as long as it was set to and no longer. The
    // time-out is above the default, so that a sender that ignores it ends too early;
    // the upper bound only catches a wait without end, however loaded the machine.
    void senderGivesUpOnASilentProgram() {
        NuvIPC::timing().exchangeTimeoutMs = NuvIPC::Timing().exchangeTimeoutMs + 2500;
        QLocalServer silent;
        const QString path = ChannelEndpointPath(QStringLiteral("nuv_silent"), uint(::getuid()));
        QLocalServer::removeServer(path);
        QVERIFY(silent.listen(path));
        QElapsedTimer clock;
        clock.start();
        QStringList lines;
        QVERIFY(!Services()->sendApplicationCommand(
            QStringLiteral("nuv_silent"), QStringLiteral("nuv_command_getversion"), {}, lines));
        const qint64 waited = clock.elapsed();
        // (A coarse timer may fire a few per cent early.)
        QVERIFY2(waited >= NuvIPC::timing().exchangeTimeoutMs * 9 / 10,
                 qPrintable(QString::number(waited)));
        QVERIFY2(waited < NuvIPC::timing().exchangeTimeoutMs + 30000,
                 qPrintable(QString::number(waited)));
    }
};

KELO_CORE_TEST_MAIN(TestNuvServices)
#include "tst_nuv_services.moc"
