#include "tasks_program.h"

#include "nuv_application.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_cli.h"
#include "tasks_db.h"
#include "tasks_form_main.h"
#include "tasks_ical.h"
#include "tasks_instance.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_sync_runner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {
// The channel's name for this program.
const QString AppId = QStringLiteral("nuv_kelo");
} // namespace

TtasksProgram::TtasksProgram() = default;

TtasksProgram::~TtasksProgram() {
    Release();
}

TfrmTaskList *TtasksProgram::CreateWindow(bool aFirstPaintFirst) {
    // The settings come first so that every later step sees them; when the file cannot
    // be written the error is shown and the program goes on with the values in effect.
    RunShowingErrors([] { Settings(); });
    // Neither opens anything yet: the database file is opened by the first read.
    if (!FDatabase)
        FDatabase = std::make_unique<TtasksDB>();
    if (!FStore) {
        FStore = std::make_unique<TtasksStore>(*FDatabase);
        // Repeating tasks follow their rules with the sync module's libical, loaded when a
        // repeating task is first ticked.
        FRecurrence = std::make_unique<TasksIcal::TtasksIcalRecurrence>();
        FStore->SetRecurrence(FRecurrence.get());
    }

    Window.reset();
    FSyncRunner.reset();
    // The sync only reads its settings here; the window starts it after its first paint.
    RunShowingErrors([this] {
        FSyncRunner = std::make_unique<TtasksSyncRunner>(*FStore, Settings()->FileName());
    });

    Window = std::make_unique<TfrmTaskList>(*FStore, FSyncRunner.get(),
                                            aFirstPaintFirst ? TfrmTaskList::TStart::FirstPaintFirst
                                                             : TfrmTaskList::TStart::Whole);
    TfrmTaskList *window = Window.get();
    // The services object answers the channel from the moment it exists: it is made with
    // the handlers, so that no request finds it without them.
    RunShowingErrors([this, window] {
        CreateServices(AppId, GetAppVersion());
        // A second start hands over to this one: show and raise the window.
        Services()->registerApplicationCommand(
            TtasksInstance::ShowCommand, [window](const QStringList &, QStringList &aResponse) {
                window->ShowWindow(true);
                aResponse.append(QStringLiteral("shown"));
                return true;
            });
        // Tests only: a busy window thread, held while the file named exists (at most a
        // minute), to show what the channel does meanwhile. "FILE.held" tells it holds.
        if (qEnvironmentVariableIsSet("KELO_TEST_HOLD_COMMAND"))
            Services()->registerApplicationCommand(
                QStringLiteral("kelo_test_hold"), [](const QStringList &aParams, QStringList &) {
                    QFile(aParams.value(0) + QStringLiteral(".held")).open(QIODevice::WriteOnly);
                    const QDeadlineTimer end(60000);
                    while (QFileInfo::exists(aParams.value(0)) && !end.hasExpired())
                        QThread::msleep(20);
                    return true;
                });
        // The command-line client's changes show at once.
        TasksCli::RegisterCommands(
            *FStore, [window] { window->ShowOutsideChanges(); }, FSyncRunner.get());
    });
    return window;
}

void TtasksProgram::Release() {
    // The channel's handlers go with the services object, first: no request reaches a
    // program that is ending.
    ReleaseServices();
    Window.reset();
    FSyncRunner.reset();
    FStore.reset();
    FRecurrence.reset();
    FDatabase.reset();
    ReleaseTasksLog();
    FreeSettings();
}
