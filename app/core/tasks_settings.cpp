#include "tasks_settings.h"

#include "nuv_utils.h"

#include <memory>

namespace {
// The preferences in effect before any settings file is read.
const QString DefaultDbFile = QStringLiteral("%APPDATA%\\Kelo\\tasks.db");
constexpr int DefaultNightHoursFrom = 22;
constexpr int DefaultNightHoursTo = 7;
const QString DefaultTheme = QStringLiteral("Turquoise Gray");
constexpr int DefaultDueDateTime = 0;
constexpr int DefaultTimeGranularity = 10;
constexpr bool DefaultCloseMinimizes = true;
} // namespace

QString db_file = DefaultDbFile;
int night_hours_from = DefaultNightHoursFrom;
int night_hours_to = DefaultNightHoursTo;
QString theme = DefaultTheme;
int default_duedatetime = DefaultDueDateTime;
int time_granularity = DefaultTimeGranularity;
bool close_minimizes = DefaultCloseMinimizes;

void RestoreDefaultSettings() {
    db_file = DefaultDbFile;
    night_hours_from = DefaultNightHoursFrom;
    night_hours_to = DefaultNightHoursTo;
    theme = DefaultTheme;
    default_duedatetime = DefaultDueDateTime;
    time_granularity = DefaultTimeGranularity;
    close_minimizes = DefaultCloseMinimizes;
}

const QString ConfigFilePath = QStringLiteral("%APPDATA%\\Kelo\\config.ini");

namespace {

std::unique_ptr<TtasksSettings> gSettings;

} // namespace

TtasksSettings::TtasksSettings(TCreateKey aKey, const QString &aFileName)
    : TnuvSettings(aKey, aFileName) {}

void TtasksSettings::Load() {
    TnuvSettings::Load();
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
        const QString path = aFileName.isEmpty() ? ExpandPathMacros(ConfigFilePath) : aFileName;
        gSettings = TnuvSettings::Create<TtasksSettings>(path);
    }
    return gSettings.get();
}

void FreeSettings() {
    gSettings.reset();
}
