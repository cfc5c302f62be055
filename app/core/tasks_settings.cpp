#include "tasks_settings.h"

#include "nuv_inifile.h"
#include "nuv_utils.h"

#include <QtNumeric>
#include <algorithm>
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
constexpr int DefaultHistoryDays = 90;
constexpr int MaxHistoryDays = 36500;
const QString HistorySection = QStringLiteral("history");
} // namespace

QString db_file = DefaultDbFile;
int night_hours_from = DefaultNightHoursFrom;
int night_hours_to = DefaultNightHoursTo;
QString theme = DefaultTheme;
int default_duedatetime = DefaultDueDateTime;
int time_granularity = DefaultTimeGranularity;
bool close_minimizes = DefaultCloseMinimizes;
int history_days = DefaultHistoryDays;

void RestoreDefaultSettings() {
    db_file = DefaultDbFile;
    night_hours_from = DefaultNightHoursFrom;
    night_hours_to = DefaultNightHoursTo;
    theme = DefaultTheme;
    default_duedatetime = DefaultDueDateTime;
    time_granularity = DefaultTimeGranularity;
    close_minimizes = DefaultCloseMinimizes;
    history_days = DefaultHistoryDays;
}

const QString ConfigFilePath = QStringLiteral("%APPDATA%\\Kelo\\config.ini");

namespace {

// Owned here. Settings assigns it after Create returns, so an exception there leaves it null.
std::unique_ptr<TtasksSettings> gSettings;

} // namespace

TtasksSettings::TtasksSettings(TCreateKey aKey, const QString &aFileName)
    : TnuvSettings(aKey, aFileName) {}

namespace {

// The keys and their variables, read through aReader (a settings store or a bare INI file
// of the same layout) with each variable's value as the default.
template <class TReader> void ReadPreferences(const TReader &aReader) {
    // Each key read here needs its partner in TtasksSettings::Save. With night_hours_from missing
    // and its variable at 22 the read gives 22 back; had the variable been set to 20 before, it
    // would stay 20 and not return to the default.
    db_file = aReader.ReadString(QStringLiteral("db_file"), db_file);
    night_hours_from = aReader.ReadInteger(QStringLiteral("night_hours_from"), night_hours_from);
    night_hours_to = aReader.ReadInteger(QStringLiteral("night_hours_to"), night_hours_to);
    theme = aReader.ReadString(QStringLiteral("theme"), theme);
    default_duedatetime =
        aReader.ReadInteger(QStringLiteral("default_duedatetime"), default_duedatetime);
    time_granularity = aReader.ReadInteger(QStringLiteral("time_granularity"), time_granularity);
    close_minimizes = aReader.ReadBool(QStringLiteral("close_minimizes"), close_minimizes);
}

// history_days of a file: a negative or unreadable value is the default, a huge one a
// hundred years (also one beyond an int, or written with an exponent: the user asked to
// keep much, not for the default).
void ReadHistoryDays(const TnuvIniFile &aIni) {
    const QString name = QStringLiteral("history_days");
    const int days = aIni.ReadInteger(HistorySection, name, -1);
    if (days >= 0) {
        history_days = std::min(days, MaxHistoryDays);
        return;
    }
    // Past a double the conversion fails with an infinity; that is a number too.
    bool number = false;
    const double value =
        aIni.ReadString(HistorySection, name, QString()).trimmed().toDouble(&number);
    history_days =
        (number || qIsInf(value)) && value > MaxHistoryDays ? MaxHistoryDays : DefaultHistoryDays;
}

// The main section of a file opened only for reading.
class TMainSectionReader {
public:
    explicit TMainSectionReader(const QString &aFileName)
        : FIni(aFileName, TnuvIniFile::TOpenMode::omReadOnly) {}
    QString ReadString(const QString &aName, const QString &aDefault) const {
        return FIni.ReadString(TnuvSettings::MainSection, aName, aDefault);
    }
    int ReadInteger(const QString &aName, int aDefault) const {
        return FIni.ReadInteger(TnuvSettings::MainSection, aName, aDefault);
    }
    bool ReadBool(const QString &aName, bool aDefault) const {
        return FIni.ReadBool(TnuvSettings::MainSection, aName, aDefault);
    }
    const TnuvIniFile &Ini() const { return FIni; }

private:
    const TnuvIniFile FIni;
};

} // namespace

void TtasksSettings::Load() {
    TnuvSettings::Load();
    ReadPreferences(*this);
    ReadHistoryDays(*FIniFile);
    Save();
}

void ReadSettingsFile(const QString &aFileName) {
    const TMainSectionReader reader(aFileName);
    ReadPreferences(reader);
    ReadHistoryDays(reader.Ini());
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
    // Goes last, so that the seven values written above are part of the update.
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
