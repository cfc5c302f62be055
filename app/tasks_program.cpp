/*
 * Ends the program-wide objects in a fixed order, either on request through Release() or at
 * destruction.
 */
#include "tasks_program.h"

#include "nuv_services.h"
#include "tasks_db.h"
#include "tasks_form_main.h"
#include "tasks_log.h"
#include "tasks_settings.h"

TtasksProgram::TtasksProgram() = default;

TtasksProgram::~TtasksProgram() {
    Release();
}

void TtasksProgram::Release() {
    Window.reset();
    ReleaseTasksDB();
    ReleaseTasksLog();
    FreeSettings();
    ReleaseServices();
}
