#pragma once

#include "nuv_datetime.h"
#include "nuv_ipc.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

class QTimer;

// The services object of a running program: it answers other programs of the system over
// the local command channel under its application id, sends them the same requests, and
// talks to the maker's update web service (run notification, update check, start of the
// updater).

// The result of an update check.
enum TnuvServicesUpdateState {
    susNothing = 0,       // empty answer, or "OK" with fewer than three fields
    susNewVersion = 1,    // "OK" and the given version is older than the offered one
    susNoNewVersion = 2,  // "OK" and the given version is not older
    susCannotConnect = 3, // the first field is not "OK"
};

// Reads the update service's answer "OK;<version>;<url>" to a check for aVersion: the state,
// and for "OK" with three fields the offered version and the package address.
TnuvServicesUpdateState ParseUpdateAnswer(const QString &aAnswer, const QString &aVersion,
                                          QString &aUpdateUrl, QString &aUpdateVersion);

// The fields of a command message and of its answer on the channel, for clients that
// talk to a program without a services object of their own.
namespace NuvCommandFields {
inline const QString Command = QStringLiteral("Command");
inline const QString Params = QStringLiteral("Params");
inline const QString Result = QStringLiteral("Result");
inline const QString Data = QStringLiteral("Data");
} // namespace NuvCommandFields

class TnuvServices : public QObject {
    Q_OBJECT
public:
    // Starts the command channel's listener under aappid and the run-notification timer.
    TnuvServices(const QString &aappid, const QString &aappversion);
    // Stops the timer and the listener.
    ~TnuvServices() override;

    // --- Command channel -------------------------------------------------------------
    // Sends one command to the program serving under aServer and waits for its answer,
    // at most aTimeoutMs (-1: the channel's exchangeTimeoutMs). True when it answered
    // "ok"; aResponse then holds its response lines. False (and aResponse untouched) when
    // nobody serves aServer, the answer is not "ok" or the exchange fails. Never raises.
    // Needs no services object: a program may ask before it creates its own.
    static bool sendApplicationCommand(const QString &aServer, const QString &aCommand,
                                       const QStringList &aParams, QStringList &aResponse,
                                       int aTimeoutMs = -1);
    // The version of the program serving under aServer; empty when it does not answer.
    QString sendApplicationGetVersion(const QString &aServer);
    bool sendApplicationTerminate(const QString &aServer);
    bool sendApplicationUpdate(const QString &aServer);

    // The listener's request handler; runs on a worker thread of the channel.
    void onApplicationCommand(const TnuvIPCMessage &aRequest, TnuvIPCMessage &aResponse);
    void onApplicationCommandTerminate(const QStringList &aParams, QStringList &aResponse);
    void onApplicationCommandUpdate(const QStringList &aParams, QStringList &aResponse);
    void onApplicationCommandGetVersion(const QStringList &aParams, QStringList &aResponse);

    // Whether the listener serves (false when its endpoint could not be opened).
    bool isListening() const;

    // A command of the program's own, next to the three above. The handler runs on the
    // user-interface thread while the channel's worker waits for it (at most
    // CommandWaitMs); it fills aResponse and returns whether it succeeded. A failure, a
    // handler that raises or one that does not finish in time answers with the result
    // "error" and the reason as the only response line. Register before requests can come
    // (right after CreateServices); a name registered again replaces the handler.
    using TnuvCommandHandler =
        std::function<bool(const QStringList &aParams, QStringList &aResponse)>;
    void registerApplicationCommand(const QString &aCommand, TnuvCommandHandler aHandler);
    static constexpr int CommandWaitMs = 10000;
    // A command whose answer may come later (when something the program does has
    // ended): the handler runs on the user-interface thread and answers through aReply,
    // then or later, once (from any thread; later calls do nothing). It must answer within
    // NuvIPC::timing().deferredAnswerMs; past that, or when the reply is dropped unused or
    // the handler raises, the sender gets the result "error". Nothing waits meanwhile: the
    // channel's workers and the user-interface thread go on. A name registered again, in
    // either form, replaces the handler.
    using TnuvReply = std::function<void(bool aOk, const QStringList &aResponse)>;
    using TnuvDeferredCommandHandler =
        std::function<void(const QStringList &aParams, TnuvReply aReply)>;
    void registerDeferredApplicationCommand(const QString &aCommand,
                                            TnuvDeferredCommandHandler aHandler);

    // --- Update web service ----------------------------------------------------------
    // Tells the update service that this program runs. True when it answered "OK".
    // Never raises, shows or logs anything.
    bool callRunNotification();
    // Asks the update service whether a version of aappid newer than aappversion exists
    // (empty arguments stand for this object's own appid and appversion). Transport
    // failures and SOAP faults raise ENetworkError or ESOAPError to the caller.
    TnuvServicesUpdateState callCheckForUpdates(const QString &aappid, const QString &aappversion,
                                                QString &aupdate_url, QString &aupdate_version);
    // The same check without waiting, for this object's appid and appversion: aDone gets
    // the outcome on this thread once the answer is in, or the error that
    // callCheckForUpdates would raise (aError; the state is then susNothing). Answers
    // false, asking nothing and never calling aDone, while an earlier check still waits
    // for the service. (The check with its dialogs, callCheckForUpdatesWithDialogs, is in
    // the widgets library: nuv_services_dialogs.h.)
    using TnuvUpdateCheckDone =
        std::function<void(TnuvServicesUpdateState aState, const QString &aupdate_url,
                           const QString &aupdate_version, std::exception_ptr aError)>;
    bool callCheckForUpdatesAsync(TnuvUpdateCheckDone aDone);
    // Whether a check started by callCheckForUpdatesAsync still waits for the service.
    bool isCheckRunning() const { return FCheckRunning; }
    // The run-notification timer's handler: notifies at most once a day after a success
    // and at every tick after a failure. The notification does not block the caller.
    void syncWithServer(QObject *sender);

    // Time of the last successful run notification; 0 before the first.
    TDateTime lastSync() const { return flastsync; }
    // Whether a run notification started by syncWithServer is still on its way.
    bool isSyncPending() const { return FSyncPending; }

    QString appid;
    QString appversion;

    // Intervals and time-outs of the services (the channel's are NuvIPC::timing()).
    // Adjustable for tests only.
    struct Timing {
        int syncIntervalMs = 60000; // run-notification timer
        int httpTimeoutMs = 90000;  // one HTTP exchange with the update service
    };
    static Timing &timing();

private:
    void onSyncFinished(bool aOk);

    // Runs a registered command on the user-interface thread; false with no entry.
    // Hands a deferred command to the user-interface thread; false with no entry.
    bool runDeferredCommand(const TnuvIPCMessage &aRequest, const TnuvIPCAnswer &aAnswer);
    bool runRegisteredCommand(const QString &aCommand, const QStringList &aParams,
                              QStringList &aResponse, bool &aOk,
                              const std::function<bool()> &aClaim);
    // Answers a request; aClaim is asked right before anything is carried out and answers
    // false when it must not be (its deadline passed).
    void answerCommand(const TnuvIPCMessage &aRequest, TnuvIPCMessage &aResponse,
                       const std::function<bool()> &aClaim);

    QMutex FCommandsLock;
    QHash<QString, TnuvCommandHandler> FCommands;
    QHash<QString, TnuvDeferredCommandHandler> FDeferredCommands;
    std::unique_ptr<TnuvIPCServer> fipcserver;
    std::unique_ptr<TnuvIPCClient> fipcclient;
    std::unique_ptr<QTimer> fsynchronization;
    TDateTime flastsync = 0;
    bool FSyncPending = false;
    bool FCheckRunning = false;
};

// Creates the program's services object unless it exists already (a second call changes
// nothing).
void CreateServices(const QString &aappid, const QString &aappversion);
// The program's services object; nullptr before CreateServices and after ReleaseServices.
TnuvServices *Services();
// Frees the services object (timer and listener stopped). The program calls it at its
// end, after its windows are gone and before the application object goes.
void ReleaseServices();

// The file name under which a program looks for the updater beside its own executable.
extern QString UpdaterFileName;

// --- The update path's settings ----------------------------------------------------------
// Read from the optional file "updater.ini" beside the executables (section "main", keys
// "update_url" and "publisher_key"), falling back to the build-time defaults. Never written.
QString UpdateConfigFilePath();
// Reads the update path's settings from aPath instead (empty: beside the executables
// again). For tests that run the program's code inside their own process.
void SetUpdateConfigFilePath(const QString &aPath);
// The whole endpoint address of the update web service.
QString UpdateServiceUrl();
// The minisign public key (its base64 line) that update packages must be signed with;
// empty when none is configured.
QString UpdatePublisherKey();
