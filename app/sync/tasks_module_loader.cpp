/*
 * Finds the sync module beside the running program, loads it once and checks that its version
 * matches the program's. The outcome, failure included, is kept in a static, so a failed load is
 * not tried again before a restart.
 */
#include "tasks_module.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

QString TasksModule::Path() {
    // The folder of the running program itself, whatever link started it.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(program).path() + QStringLiteral("/kelo-sync.so");
}

const TtasksModuleApi *TasksModule::Api(QString *aError) {
    struct TLoaded {
        const TtasksModuleApi *Api = nullptr;
        QString Error;
    };
    // Loaded once and kept for the life of the process.
    static const TLoaded loaded = [] {
        TLoaded result;
        const QString path = Path();
        // RTLD_NOW resolves all functions here, so a missing one is reported as a load error
        // instead of ending the program at a later call.
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            result.Error = QStringLiteral("The sync module cannot be loaded: ") +
                           QString::fromLocal8Bit(dlerror());
            return result;
        }
        auto entry = reinterpret_cast<const TtasksModuleApi *(*)()>(
            dlsym(handle, KELO_MODULE_ENTRY));
        const TtasksModuleApi *api = entry ? entry() : nullptr;
        if (!api || api->Version != KeloModuleVersion) {
            result.Error = QStringLiteral("The sync module %1 belongs to another build").arg(path);
            // The table lies inside the module, so api must not be used after this; result.Api
            // stays null.
            dlclose(handle);
            return result;
        }
        result.Api = api;
        return result;
    }();
    if (aError)
        *aError = loaded.Error;
    return loaded.Api;
}
