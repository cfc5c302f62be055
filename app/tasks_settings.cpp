/*
 * Holds the preferences in global variables and moves them between memory and the INI file. Load()
 * reads the keys and then saves, so a key missing from the file is written with the value in use.
 * Settings() makes the single store on first use and FreeSettings() ends it.
 */
#include "tasks_settings.h"

#include "nuv_utils.h"

#include <memory>

QString db_file = QStringLiteral("%APPDATA%\\Kelo\\tasks.db");
int night_hours_from = 22;
int night_hours_to = 7;
QString theme = QStringLiteral("Turquoise Gray");
int default_duedatetime = 0;
int time_granularity = 10;
bool close_minimizes = true;

const QString ConfigFilePath = QStringLiteral("%APPDATA%\\Kelo\\config.ini");

namespace {

std::unique_ptr<TtasksSettings> gSettings;

} // namespace

TtasksSettings::TtasksSettings(TCreateKey aKey, const QString &aFileName)
    : TnuvSettings(aKey, aFileName) {}

void TtasksSettings::Load() {
    TnuvSettings::Load();
    // The variable is its own fallback: without a time_granularity key the value stays 10.
    db_file = ReadString(QStringLiteral("db_file"), db_file);
    night_hours_from = ReadInteger(QStringLiteral("night_hours_from"), night_hours_from);
    night_hours_to = ReadInteger(QStringLiteral("night_hours_to"), night_hours_to);
    theme = ReadString(QStringLiteral("theme"), theme);
    default_duedatetime = ReadInteger(QStringLiteral("default_duedatetime"), default_duedatetime);
    time_granularity = ReadInteger(QStringLiteral("time_granularity"), time_granularity);
    close_minimizes = ReadBool(QStringLiteral("close_minimizes"), close_minimizes);
    Save();
}

void TtasksSettings::Save() {
    TnuvSettings::Save();
    WriteString(QStringLiteral("db_file"), db_file);
    WriteInteger(QStringLiteral("night_hours_from"), night_hours_from);
    WriteInteger(QStringLiteral("night_hours_to"), night_hours_to);
    WriteString(QStringLiteral("theme"), theme);
    WriteInteger(QStringLiteral("default_duedatetime"), default_duedatetime);
    WriteInteger(QStringLiteral("time_granularity"), time_granularity);
    WriteBool(QStringLiteral("close_minimizes"), close_minimizes);
    UpdateFile();
}

TtasksSettings *Settings(const QString &aFileName) {
    if (!gSettings) {
        // The file name counts only in the call that makes the store; later calls get the existing
        // one whatever they pass.
        const QString path = aFileName.isEmpty() ? ExpandPathMacros(ConfigFilePath) : aFileName;
        gSettings = TnuvSettings::Create<TtasksSettings>(path);
    }
    return gSettings.get();
}

void FreeSettings() {
    // The variables keep their values, and a later Settings() call makes a new store.
    gSettings.reset();
}
