#pragma once

#include "nuv_settings.h"

#include <QString>

// The application's preferences: program-wide variables named by their INI keys. They
// hold their defaults until the settings store loads the file; every other part of the
// program reads them directly, and only the settings dialog changes them.
extern QString db_file;
extern int night_hours_from;
extern int night_hours_to;
extern QString theme;
extern int default_duedatetime;
extern int time_granularity;
extern bool close_minimizes;
// The days the history of changes keeps (section [history]; 0 keeps none). Read only: the
// program never writes it.
extern int history_days;

// Puts the variables back at their defaults (a fresh start without a file).
void RestoreDefaultSettings();

// Default path of the settings file, unexpanded.
extern const QString ConfigFilePath;

// Moves the seven preferences between the settings file and the variables above.
class TtasksSettings : public TnuvSettings {
public:
    TtasksSettings(TCreateKey aKey, const QString &aFileName);

    // Reads every key into its variable, the variable's value serving as the default, then
    // saves, so that missing keys are added and unreadable values replaced.
    void Load() override;
    // Writes every variable to its key and brings the file up to date.
    void Save() override;
};

// The process's settings store, created and loaded on the first call: on the file
// aFileName when given (used as it is), otherwise on ConfigFilePath with its path macros
// expanded. Later calls ignore aFileName. When creation fails the error passes to the
// caller, no instance is kept and the next call tries again. Never returns null.
TtasksSettings *Settings(const QString &aFileName = QString());

// Reads the seven preferences from the file aFileName into the variables above, as the
// settings store does, but writes nothing: for a short-lived reader such as the command
// line. A missing file leaves the variables as they are.
void ReadSettingsFile(const QString &aFileName);

// Destroys the store at program end (after the main window), which writes what is still
// buffered. The next Settings call creates a new one.
void FreeSettings();
