#pragma once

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

// Default path of the settings file, unexpanded.
extern const QString ConfigFilePath;
