/*
 * Lets a running program answer commands from other local programs over an IPC channel, send such
 * commands itself, and ask a SOAP web service about updates. An incoming request is tried first
 * against the deferred commands, then the registered ones, then the three built in. Deferred and
 * registered handlers run on the application object's thread, while the request itself arrives on
 * a worker of the channel, so both command tables are read and changed under FCommandsLock. The
 * calls that must not hold up the window use asynchronous SOAP clients, with one flag per kind of
 * call to keep a second from starting. One process-wide object lives from CreateServices to
 * ReleaseServices.
 */
#include "nuv_services.h"

#include "nuv_clock.h"
#include "nuv_errors.h"
#include "nuv_inifile.h"
#include "nuv_ipc.h"
#include "nuv_soap.h"
#include "nuv_utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <cmath>

QString UpdaterFileName = QStringLiteral("updater");

namespace {

// References to the header's strings, not copies, so this code and clients without a services
// object use the same field names.
const QString &kResult = NuvCommandFields::Result;
const QString &kData = NuvCommandFields::Data;
const QString &kCommand = NuvCommandFields::Command;
const QString &kParams = NuvCommandFields::Params;
const QString kOk = QStringLiteral("ok");
const QString kCommandTerminate = QStringLiteral("nuv_command_terminate");
const QString kCommandUpdate = QStringLiteral("nuv_command_update");
const QString kCommandGetVersion = QStringLiteral("nuv_command_getversion");

// Set by CreateServices and cleared by ReleaseServices without a lock, so neither may run while
// another thread uses Services().
TnuvServices *gServices = nullptr;

// A list of lines travels as its text, each line ended by CR LF.
QByteArray linesToText(const QStringList &aLines) {
    // The end after each line, the last included, lets textToLines restore empty lines: {"a", ""}
    // becomes "a\r\n\r\n" and is read back as two lines. A line that itself contains CR or LF
    // comes back as several.
    QByteArray text;
    for (const QString &line : aLines) {
        text.append(line.toUtf8());
        text.append("\r\n");
    }
    return text;
}

// Splits at CR LF, CR or LF; a last line without an end counts, an empty end does not.
QStringList textToLines(const QByteArray &aText) {
    // start is where the current line begins. For "a\r\nb" the CR at 1 yields "a", the LF is
    // skipped and start becomes 3; the loop ends at 4 and the rest, "b", is added. For "a\r\n"
    // start ends equal to n, so no empty line follows.
    const QString text = Utf8ToText(aText);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise count as a second line end
            // and add an empty line. This must come before start is set from i.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// The answer to a command of the program's own: "ok" or "error", and its lines.
TnuvIPCMessage commandAnswer(bool aOk, const QStringList &aResponse) {
    // The answer gets a fresh ID of its own; the request's ID is not repeated in it.
    TnuvIPCMessage answer;
    answer.ID = RandomId();
    answer.WriteString(kResult, aOk ? kOk : QStringLiteral("error"));
    answer.WriteStream(kData, linesToText(aResponse));
    return answer;
}

// The value of the first "name=value" line whose name matches, ignoring case.
QString valueOf(const QStringList &aLines, const QString &aName) {
    // Only the first "=" separates, so "version=1=2" gives "1=2". Nothing is trimmed: "version =1"
    // does not match "version". Without a match the result is a null string.
    for (const QString &line : aLines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(aName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Services object

TnuvServices::Timing &TnuvServices::timing() {
    // One set of values for the whole process. syncIntervalMs is read once, in the constructor, so
    // a change must come before the object is created; httpTimeoutMs is read again at each call to
    // the service.
    static Timing values;
    return values;
}

TnuvServices::TnuvServices(const QString &aappid, const QString &aappversion)
    : appid(aappid)
    , appversion(aappversion) {
    // Both handlers are set before Start, because a request may arrive on a worker thread as soon
    // as the server listens.
    fipcserver = std::make_unique<TnuvIPCServer>();
    fipcserver->ServerName = aappid;
    fipcserver->OnExecuteRequest = [this](const TnuvIPCMessage &aRequest,
                                          TnuvIPCMessage &aResponse) {
        onApplicationCommand(aRequest, aResponse);
    };
    // Every request may be answered later: a deferred command answers when it is done,
    // the others at once.
    fipcserver->OnExecuteRequestLater = [this](const TnuvIPCMessage &aRequest,
                                               TnuvIPCAnswer aAnswer) {
        // True means the command was found among the deferred ones and its answer goes out through
        // a copy of aAnswer; sending here as well would answer the request too early.
        if (runDeferredCommand(aRequest, aAnswer))
            return;
        TnuvIPCMessage response;
        // A request that could not start before its sender's deadline is not carried out
        // (the sender has the "late" answer); a Send then does nothing.
        answerCommand(aRequest, response, [aAnswer] { return aAnswer.Claim(); });
        aAnswer.Send(response);
    };
    fipcserver->Start();

    fipcclient = std::make_unique<TnuvIPCClient>();

    // The timer belongs to the thread that creates this object and needs its event loop. As
    // flastsync starts at 0, the first tick, 60000 ms after the start by default, already sends a
    // notification.
    fsynchronization = std::make_unique<QTimer>();
    fsynchronization->setInterval(timing().syncIntervalMs);
    QObject::connect(fsynchronization.get(), &QTimer::timeout, this,
                     [this] { syncWithServer(fsynchronization.get()); });
    fsynchronization->start();
}

// The server's handlers and the timer's slot hold a bare this, so both are shut down here, while
// the command tables and their lock still exist.
TnuvServices::~TnuvServices() {
    fsynchronization.reset();
    if (fipcserver)
        fipcserver->Stop();
    fipcserver.reset();
    fipcclient.reset();
}

bool TnuvServices::isListening() const {
    return fipcserver && fipcserver->IsListening();
}

bool TnuvServices::sendApplicationCommand(const QString &aServer, const QString &aCommand,
                                          const QStringList &aParams, QStringList &aResponse,
                                          int aTimeoutMs) {
    bool result = false;
    // A client for this call alone, not the member fipcclient: the function is static and calls
    // from several threads share no connection.
    TnuvIPCClient client;
    client.ComputerName.clear();
    client.ServerName = aServer;
    client.ConnectClient(NuvIPC::timing().connectTimeoutMs);
    if (client.IsConnected()) {
        TnuvIPCMessage request;
        request.ID = RandomId();
        request.WriteString(kCommand, aCommand);
        request.WriteStream(kParams, linesToText(aParams));
        const TnuvIPCMessage answer = client.ExecuteConnectedRequest(request, aTimeoutMs);
        if (client.AnswerValid) {
            // aResponse is filled only for "ok"; the reason lines of an "error" answer are not
            // passed on to the caller.
            result = answer.ReadString(kResult).compare(kOk, Qt::CaseInsensitive) == 0;
            if (result)
                aResponse = textToLines(answer.ReadStream(kData));
        }
    }
    // An error recorded by the client outweighs an answer that says "ok".
    if (client.LastError() != TnuvIPCClient::errNone)
        result = false;
    client.DisconnectClient();
    return result;
}

// An empty result can also mean that the program answered "ok" but sent no "version=" line.
QString TnuvServices::sendApplicationGetVersion(const QString &aServer) {
    QStringList response;
    if (!sendApplicationCommand(aServer, kCommandGetVersion, QStringList(), response))
        return QString();
    return valueOf(response, QStringLiteral("version"));
}

// True means that the request was accepted, not that the program has ended: a receiver running
// this code only queues its quit and answers, so it may still be alive for a while.
bool TnuvServices::sendApplicationTerminate(const QString &aServer) {
    QStringList response;
    return sendApplicationCommand(aServer, kCommandTerminate, QStringList(), response);
}

bool TnuvServices::sendApplicationUpdate(const QString &aServer) {
    QStringList response;
    return sendApplicationCommand(aServer, kCommandUpdate, QStringList(), response);
}

// This route carries no answer object with a deadline, so its claim always succeeds.
void TnuvServices::onApplicationCommand(const TnuvIPCMessage &aRequest, TnuvIPCMessage &aResponse) {
    answerCommand(aRequest, aResponse, [] { return true; });
}

void TnuvServices::answerCommand(const TnuvIPCMessage &aRequest, TnuvIPCMessage &aResponse,
                                 const std::function<bool()> &aClaim) {
    const QString command = aRequest.ReadString(kCommand);
    const QStringList params = textToLines(aRequest.ReadStream(kParams));
    QStringList response;
    bool ok = true;
    // Registered commands come first, so one registered under a built-in name takes its place.
    // aClaim is passed on rather than asked here, since the handler may have to wait for the
    // user-interface thread and the deadline matters when it starts.
    if (runRegisteredCommand(command, params, response, ok, aClaim)) {
        aResponse = commandAnswer(ok, response);
        return;
    }
    // When the claim is refused, aResponse stays as the caller made it.
    if (!aClaim())
        return;
    // The case numbers are positions in this list, so both must change together. Any other name
    // runs nothing and is answered "ok" without lines.
    switch (IndexOfString(command, {kCommandTerminate, kCommandUpdate, kCommandGetVersion})) {
    case 0:
        onApplicationCommandTerminate(params, response);
        break;
    case 1:
        onApplicationCommandUpdate(params, response);
        break;
    case 2:
        onApplicationCommandGetVersion(params, response);
        break;
    default:
        break;
    }
    aResponse.ID = RandomId();
    aResponse.WriteString(kResult, kOk);
    aResponse.WriteStream(kData, linesToText(response));
}

void TnuvServices::registerApplicationCommand(const QString &aCommand,
                                              TnuvCommandHandler aHandler) {
    QMutexLocker lock(&FCommandsLock);
    // A name is kept in one table at most. Deferred commands are looked up first, so an old
    // deferred entry left here would hide the new handler.
    FDeferredCommands.remove(aCommand);
    FCommands.insert(aCommand, std::move(aHandler));
}

void TnuvServices::registerDeferredApplicationCommand(const QString &aCommand,
                                                      TnuvDeferredCommandHandler aHandler) {
    QMutexLocker lock(&FCommandsLock);
    // Removed and inserted under one lock, so that no worker finds the name in neither table,
    // which would send the request on to the built-in commands.
    FCommands.remove(aCommand);
    FDeferredCommands.insert(aCommand, std::move(aHandler));
}

bool TnuvServices::runDeferredCommand(const TnuvIPCMessage &aRequest,
                                      const TnuvIPCAnswer &aAnswer) {
    const QString command = aRequest.ReadString(kCommand);
    TnuvDeferredCommandHandler handler;
    {
        QMutexLocker lock(&FCommandsLock);
        const auto it = FDeferredCommands.constFind(command);
        if (it == FDeferredCommands.constEnd())
            return false;
        // The handler is copied and the lock released before it is used, so a handler may register
        // commands itself and a replacement cannot destroy one that is about to run.
        handler = it.value();
    }
    // The reply holds its own copy of aAnswer, so the handler can keep it and answer long after
    // this function has returned.
    const TnuvReply reply = [aAnswer](bool aOk, const QStringList &aResponse) {
        aAnswer.Send(commandAnswer(aOk, aResponse));
    };
    // Posted to the user-interface thread, which may be busy: the handler runs only if it
    // comes to it before the sender's deadline.
    const auto claim = [aAnswer] { return aAnswer.Claim(); };
    // Without an application object there is no event loop to run the handler, so the sender is
    // told at once. The result is still true, because the command was found.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        reply(false, {QStringLiteral("the program is ending")});
        return true;
    }
    // The handler runs when the user-interface thread comes to it; nobody waits for it.
    QMetaObject::invokeMethod(
        app,
        [handler, reply, claim, params = textToLines(aRequest.ReadStream(kParams))] {
            if (!claim())
                return;
            // An exception must not escape into Qt's event loop, which called this function. If
            // the handler had already replied before raising, the reply sent here does nothing.
            try {
                handler(params, reply);
            } catch (const std::exception &e) {
                reply(false, {QString::fromUtf8(e.what())});
            } catch (...) {
                reply(false, {QStringLiteral("the command failed")});
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool TnuvServices::runRegisteredCommand(const QString &aCommand, const QStringList &aParams,
                                        QStringList &aResponse, bool &aOk,
                                        const std::function<bool()> &aClaim) {
    // The return value says only whether the command is registered; whether it succeeded goes into
    // aOk.
    TnuvCommandHandler handler;
    {
        QMutexLocker lock(&FCommandsLock);
        const auto it = FCommands.constFind(aCommand);
        if (it == FCommands.constEnd())
            return false;
        handler = it.value();
    }
    // What the worker and the user-interface thread share; it outlives a worker that
    // gave up waiting, so a late handler writes into memory that still exists.
    struct Call {
        QMutex lock;
        QWaitCondition done;
        bool finished = false;
        bool ok = false;
        QStringList response;
    };
    auto call = std::make_shared<Call>();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        aOk = false;
        aResponse = QStringList{QStringLiteral("the program is ending")};
        return true;
    }
    // Everything is captured by value: after a time-out this may run when the function has
    // returned and its reference parameters are gone.
    auto run = [call, handler, aParams, aClaim] {
        QStringList response;
        bool ok = false;
        try {
            // The user-interface thread came to it after the sender's deadline: not run.
            if (aClaim())
                ok = handler(aParams, response);
            else
                response = QStringList{QStringLiteral("the program did not answer in time")};
        } catch (const std::exception &e) {
            response = QStringList{QString::fromUtf8(e.what())};
        } catch (...) {
            response = QStringList{QStringLiteral("the command failed")};
        }
        // Locked only to publish the result, not while the handler runs, so a waiting worker can
        // still wake at its deadline and take the lock.
        QMutexLocker lock(&call->lock);
        call->ok = ok;
        call->response = response;
        call->finished = true;
        call->done.wakeAll();
    };
    // On the user-interface thread the handler is called directly. Posting it and then waiting
    // would block the very thread that has to run it, until the time-out.
    if (QThread::currentThread() == app->thread()) {
        run();
    } else {
        QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
        QMutexLocker lock(&call->lock);
        // One deadline for the whole loop: a wake-up after 4000 ms without a result leaves 6000 ms
        // to wait, not a fresh 10000. If the handler finished before the lock was taken, finished
        // is already true and there is no wait.
        QDeadlineTimer deadline(CommandWaitMs);
        while (!call->finished)
            if (!call->done.wait(&call->lock, deadline))
                break;
    }
    // The lock of the branch above has ended by now; QMutex is not recursive, so taking it twice
    // would deadlock. A handler that finishes between the two locks still has its answer used, as
    // finished is tested again.
    QMutexLocker lock(&call->lock);
    if (!call->finished) {
        // A handler that has already started is not stopped; it runs to its end and its result is
        // dropped with the shared Call.
        aOk = false;
        aResponse = QStringList{QStringLiteral("the program did not answer in time")};
        return true;
    }
    aOk = call->ok;
    aResponse = call->response;
    return true;
}

void TnuvServices::onApplicationCommandTerminate(const QStringList &aParams,
                                                 QStringList &aResponse) {
    Q_UNUSED(aParams);
    Q_UNUSED(aResponse);
    // The program leaves through its normal exit path: the main loop ends, then the
    // windows and program-wide objects are destroyed. Safe from any thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TnuvServices::onApplicationCommandUpdate(const QStringList &aParams, QStringList &aResponse) {
    Q_UNUSED(aParams);
    Q_UNUSED(aResponse);
}

void TnuvServices::onApplicationCommandGetVersion(const QStringList &aParams,
                                                  QStringList &aResponse) {
    Q_UNUSED(aParams);
    // sendApplicationGetVersion looks for exactly this "version=" form. The value comes from
    // GetAppVersion, not from the appversion member.
    aResponse.append(QStringLiteral("version=") + GetAppVersion());
}

// ---------------------------------------------------------------------------------------
// Update web service

bool TnuvServices::callRunNotification() {
    // Waits for the answer on the calling thread. It leaves flastsync alone, so it does not put
    // off the timer's next notification.
    try {
        TnuvSoapClient client;
        client.TimeoutMs = timing().httpTimeoutMs;
        return GetNUV(false, UpdateServiceUrl(), &client)->nuv_application_run(appid) ==
               QLatin1String("OK");
    } catch (...) {
        return false;
    }
}

void TnuvServices::syncWithServer(QObject *sender) {
    Q_UNUSED(sender);
    if (FSyncPending)
        return;
    // The difference is in days, times 24 for hours. 0.98 days give 23.52, cut to 23: too soon; a
    // full day gives 24 and passes. The absolute value lets a clock set back by a day or more pass
    // too, instead of blocking until it has caught up.
    const double hours = std::trunc(std::abs(NuvClock::Now() - flastsync) * 24.0);
    if (hours <= 23)
        return;
    // The timer's notification goes out without waiting for the answer, so that an
    // unreachable server never holds up the window; the outcome is the same.
    FSyncPending = true;
    auto *client = new TnuvSoapClient(this);
    client->URL = UpdateServiceUrl();
    client->TimeoutMs = timing().httpTimeoutMs;
    client->callAsync(QStringLiteral("nuv_application_run"), {{QStringLiteral("aAppName"), appid}},
                      [this, client](const QString &aResult, std::exception_ptr aError) {
                          // Deleted later, not at once, because the client is still in the middle
                          // of calling this function.
                          client->deleteLater();
                          onSyncFinished(!aError && aResult == QLatin1String("OK"));
                      });
}

void TnuvServices::onSyncFinished(bool aOk) {
    // Cleared on failure as well; left set, it would stop all later notifications.
    FSyncPending = false;
    if (aOk)
        flastsync = NuvClock::Now();
}

TnuvServicesUpdateState TnuvServices::callCheckForUpdates(const QString &aappid,
                                                          const QString &aappversion,
                                                          QString &aupdate_url,
                                                          QString &aupdate_version) {
    // Cleared before the request, so a caller that catches a raised error does not find the values
    // of an earlier check.
    aupdate_url.clear();
    aupdate_version.clear();
    const QString id = aappid.isEmpty() ? appid : aappid;
    const QString version = aappversion.isEmpty() ? appversion : aappversion;
    TnuvSoapClient client;
    client.TimeoutMs = timing().httpTimeoutMs;
    const QString answer =
        GetNUV(false, UpdateServiceUrl(), &client)->nuv_application_getupdate(id, version);
    return ParseUpdateAnswer(answer, version, aupdate_url, aupdate_version);
}

bool TnuvServices::callCheckForUpdatesAsync(TnuvUpdateCheckDone aDone) {
    // A second check while the first still waits for the server asks nothing.
    if (FCheckRunning)
        return false;
    FCheckRunning = true;
    auto *client = new TnuvSoapClient(this);
    client->URL = UpdateServiceUrl();
    client->TimeoutMs = timing().httpTimeoutMs;
    // A copy, so the answer is compared with the version that was sent, even if the public member
    // changes meanwhile.
    const QString version = appversion;
    client->callAsync(
        QStringLiteral("nuv_application_getupdate"),
        {{QStringLiteral("aAppName"), appid}, {QStringLiteral("aVersion"), version}},
        [this, client, version, aDone](const QString &aResult, std::exception_ptr aError) {
            client->deleteLater();
            // Cleared before aDone is called, so that aDone may start the next check itself.
            FCheckRunning = false;
            QString url;
            QString offered;
            const TnuvServicesUpdateState state =
                aError ? susNothing : ParseUpdateAnswer(aResult, version, url, offered);
            aDone(state, url, offered, aError);
        });
    return true;
}

TnuvServicesUpdateState ParseUpdateAnswer(const QString &aAnswer, const QString &aVersion,
                                          QString &aUpdateUrl, QString &aUpdateVersion) {
    aUpdateUrl.clear();
    aUpdateVersion.clear();
    // With aVersion "1.2", the answer "OK;1.3;pkg" gives version "1.3", address "pkg" and
    // susNewVersion. "OK;1.3" has two fields and gives susNothing with both outputs empty.
    const QStringList fields = SplitDelimited(aAnswer, QLatin1Char(';'));
    if (fields.isEmpty())
        return susNothing;
    if (fields.at(0) != QLatin1String("OK"))
        return susCannotConnect;
    if (fields.size() < 3)
        return susNothing;
    // Filled whenever the answer is complete, so the caller also gets them with susNoNewVersion;
    // the state, not a non-empty address, tells whether there is something to install.
    aUpdateUrl = fields.at(2);
    aUpdateVersion = fields.at(1);
    return IsOlderVersion(aVersion, fields.at(1)) ? susNewVersion : susNoNewVersion;
}

// ---------------------------------------------------------------------------------------
// Settings of the update path

namespace {
// Empty means that the default place beside the executable is used.
QString gUpdateConfigFilePath;

// A key of updater.ini, or the build-time default when the file or the key is missing.
// An empty value in the file counts as given: it switches the default off.
QString updateSetting(const QString &aName, const QString &aDefault) {
    // The file is opened anew at each call, so an edited updater.ini counts from the next request
    // on, without a restart.
    const TnuvIniFile file(UpdateConfigFilePath(), TnuvIniFile::TOpenMode::omReadOnly);
    if (!file.ValueExists(QStringLiteral("main"), aName))
        return aDefault;
    return file.ReadString(QStringLiteral("main"), aName, aDefault).trimmed();
}
} // namespace

QString UpdateConfigFilePath() {
    if (!gUpdateConfigFilePath.isEmpty())
        return gUpdateConfigFilePath;
    return SiblingPath(QCoreApplication::applicationFilePath(), QStringLiteral("updater.ini"));
}

void SetUpdateConfigFilePath(const QString &aPath) {
    gUpdateConfigFilePath = aPath;
}

QString UpdateServiceUrl() {
    // The default macros must expand to string literals, since QStringLiteral accepts nothing
    // else.
    return updateSetting(QStringLiteral("update_url"), QStringLiteral(KELO_UPDATE_URL_DEFAULT));
}

QString UpdatePublisherKey() {
    return updateSetting(QStringLiteral("publisher_key"),
                         QStringLiteral(KELO_PUBLISHER_KEY_DEFAULT));
}

// ---------------------------------------------------------------------------------------
// Process-wide object

void CreateServices(const QString &aappid, const QString &aappversion) {
    if (!gServices)
        gServices = new TnuvServices(aappid, aappversion);
}

TnuvServices *Services() {
    return gServices;
}

void ReleaseServices() {
    // Deleting a null pointer does nothing, so a call without an object or a second call is
    // harmless. The pointer is reset only after the destructor has ended, and CreateServices can
    // then make a new object.
    delete gServices;
    gServices = nullptr;
}
