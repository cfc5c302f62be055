#include "tasks_program.h"

#include "nuv_application.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_cli.h"
#include "tasks_db.h"
#include "tasks_form_main.h"
#include "tasks_instance.h"
#include "tasks_log.h"
#include "tasks_settings.h"

namespace {
// The channel's name for this program.
const QString AppId = QStringLiteral("nuv_kelo");
} // namespace

TtasksProgram::TtasksProgram() = default;

TtasksProgram::~TtasksProgram() {
    Release();
}

TfrmTaskList *TtasksProgram::CreateWindow(bool aFirstPaintFirst) {
    Window = std::make_unique<TfrmTaskList>(nullptr, aFirstPaintFirst
                                                         ? TfrmTaskList::TStart::FirstPaintFirst
                                                         : TfrmTaskList::TStart::Whole);
    TfrmTaskList *window = Window.get();
    RunShowingErrors([window] {
        CreateServices(AppId, GetAppVersion());
        // A second start hands over to this one: show and raise the window.
        Services()->registerApplicationCommand(
            TtasksInstance::ShowCommand, [window](const QStringList &, QStringList &aResponse) {
                window->ShowWindow(true);
                aResponse.append(QStringLiteral("shown"));
                return true;
            });
        // The command-line client's changes show at once.
        TasksCli::RegisterCommands([window] { window->ShowOutsideChanges(); },
                                   window->SyncRunner());
    });
    return window;
}

void TtasksProgram::Release() {
    Window.reset();
    ReleaseTasksDB();
    ReleaseTasksLog();
    FreeSettings();
    ReleaseServices();
}
