#pragma once

#include <QString>
#include <QUrl>

// The sync settings, section [caldav] of the settings file. Written only once sync is set
// up; the password is never among them.
struct TtasksSyncSettings {
    static inline const QString Section = QStringLiteral("caldav");
    static constexpr int DefaultIntervalMinutes = 15;

    QUrl Url;
    QString User;
    int IntervalMinutes = DefaultIntervalMinutes;
    bool AllowUnencrypted = false;

    bool IsSetUp() const { return Url.isValid() && !Url.isEmpty(); }
    // The key of the password in the secret store: user and server.
    QString Account() const { return User + QLatin1Char('@') + Url.host(); }
    // Reads the section; a file without it reads as "not set up".
    static TtasksSyncSettings Load(const QString &aIniFile);
    // Writes the section, leaving every other line of the file as it is.
    void Save(const QString &aIniFile) const;
    // Turns sync off: empties the section's values when the file has the section, and
    // writes nothing otherwise.
    static void Clear(const QString &aIniFile);
};
