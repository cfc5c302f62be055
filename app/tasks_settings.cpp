#include "tasks_settings.h"

QString db_file = QStringLiteral("%APPDATA%\\Kelo\\tasks.db");
int night_hours_from = 22;
int night_hours_to = 7;
QString theme = QStringLiteral("Turquoise Gray");
int default_duedatetime = 0;
int time_granularity = 10;
bool close_minimizes = true;

const QString ConfigFilePath = QStringLiteral("%APPDATA%\\Kelo\\config.ini");
