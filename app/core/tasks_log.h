#pragma once

#include <QString>
#include <QtGlobal>
#include <exception>

class ENuvError;

// The application log: a plain text file of time-stamped lines to which the database
// layer writes the statements that failed, so that they leave a trace without
// interrupting the user. The file is opened and closed for every line, so it may be
// read, moved or deleted while the program runs.
class TtasksLog {
public:
    explicit TtasksLog(const QString &aFileName);

    // Appends "[date time] aText" and CR LF. Never fails towards the caller: a line that
    // cannot be written is lost.
    void WriteLine(const QString &aText);
    // Writes "(X) <class name>: <message>" when the level lets error entries through.
    void LogException(const ENuvError &aError);
    void LogException(const std::exception &aError);

    const QString &FileName() const { return FFileName; }
    quint8 Level() const { return FLevel; }
    // Error entries are written only while the level is 4 or less.
    void SetLevel(quint8 aLevel) { FLevel = aLevel; }

    static constexpr quint8 ErrorLevel = 4;

private:
    void WriteError(const QString &aClassName, const QString &aMessage);

    QString FFileName;
    quint8 FLevel = ErrorLevel;
};

// The process's log, created on first use. Its file is kelo.log in the user's state
// folder ($XDG_STATE_HOME/Kelo, by default ~/.local/state/Kelo).
TtasksLog &TasksLog();
// Program end (after the database, before the settings store), and tests: the next
// TasksLog() call creates a fresh log and takes the file name again.
void ReleaseTasksLog();
// Where the log file of this user lives.
QString DefaultLogFileName();
