/*
 * Moves the sync settings between memory and their section of the settings file. Load falls back
 * to defaults for absent keys, while Save and Clear change the values first and then write the
 * file with UpdateFile, throwing EIniFileException when that fails.
 */
#include "tasks_sync_settings.h"

#include "nuv_errors.h"
#include "nuv_inifile.h"

TtasksSyncSettings TtasksSyncSettings::Load(const QString &aIniFile) {
    const TnuvIniFile ini(aIniFile, TnuvIniFile::TOpenMode::omReadOnly);
    TtasksSyncSettings settings;
    settings.Url = QUrl(ini.ReadString(Section, QStringLiteral("url"), QString()).trimmed());
    settings.User = ini.ReadString(Section, QStringLiteral("user"), QString());
    settings.IntervalMinutes =
        ini.ReadInteger(Section, QStringLiteral("interval"), DefaultIntervalMinutes);
    // Zero or a negative number in the file becomes 15 minutes, so the interval timer does not
    // fire without pause.
    if (settings.IntervalMinutes < 1)
        settings.IntervalMinutes = DefaultIntervalMinutes;
    settings.AllowUnencrypted = ini.ReadBool(Section, QStringLiteral("allow_unencrypted"), false);
    return settings;
}

void TtasksSyncSettings::Save(const QString &aIniFile) const {
    TnuvIniFile ini(aIniFile);
    ini.WriteString(Section, QStringLiteral("url"), Url.toString());
    ini.WriteString(Section, QStringLiteral("user"), User);
    ini.WriteInteger(Section, QStringLiteral("interval"), IntervalMinutes);
    ini.WriteBool(Section, QStringLiteral("allow_unencrypted"), AllowUnencrypted);
    if (!ini.UpdateFile())
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: %2").arg(aIniFile, ini.LastError()));
}

void TtasksSyncSettings::Clear(const QString &aIniFile) {
    TnuvIniFile ini(aIniFile);
    if (!ini.SectionExists(Section))
        return;
    // Keys the file does not have are not added. The emptied url is what makes IsSetUp false at
    // the next Load.
    for (const char *key : {"url", "user", "interval", "allow_unencrypted"})
        if (ini.ValueExists(Section, QLatin1String(key)))
            ini.WriteString(Section, QLatin1String(key), QString());
    if (!ini.UpdateFile())
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: %2").arg(aIniFile, ini.LastError()));
}
