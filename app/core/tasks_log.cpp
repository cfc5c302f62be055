/*
 * Appends time-stamped lines to a text file and hands out one shared log object. Exceptions of
 * either kind end in one error writer, which checks the level and then passes the text to the line
 * writer. The object is built on first request with a file name worked out from the environment,
 * and that name stays until the object is released.
 */
#include "tasks_log.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "nuv_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>

namespace {
std::unique_ptr<TtasksLog> gTasksLog;
}

TtasksLog::TtasksLog(const QString &aFileName)
    : FFileName(aFileName) {}

void TtasksLog::WriteLine(const QString &aText) {
    try {
        // Building the stamp is inside the try as well, so a failing clock or formatter cannot
        // reach the caller.
        const QString line = QLatin1Char('[') + DateTimeToRegionalText(NuvClock::Now()) +
                             QStringLiteral("] ") + aText + QStringLiteral("\r\n");
        // The folder may be missing on a first run or removed by the user meanwhile.
        const QString folder = QFileInfo(FFileName).absolutePath();
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
        // Opened without QIODevice::Text, so the CR LF in the line is not translated on any
        // platform.
        QFile file(FFileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(line.toUtf8());
        file.close();
    } catch (...) {
        // The log must never disturb the operation that reports into it.
    }
}

void TtasksLog::LogException(const ENuvError &aError) {
    WriteError(aError.className(), aError.message());
}

void TtasksLog::LogException(const std::exception &aError) {
    // An ENuvError caught as std::exception is still logged under its own class name.
    if (const auto *nuvError = dynamic_cast<const ENuvError *>(&aError)) {
        LogException(*nuvError);
        return;
    }
    WriteError(QStringLiteral("Exception"), QString::fromLocal8Bit(aError.what()));
}

void TtasksLog::WriteError(const QString &aClassName, const QString &aMessage) {
    if (FLevel > ErrorLevel)
        return;
    WriteLine(QStringLiteral("(X) %1: %2").arg(aClassName, aMessage));
}

QString DefaultLogFileName() {
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path here.
    if (stateHome.isEmpty() || QDir::isRelativePath(stateHome)) {
#ifdef Q_OS_WIN
        stateHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    }
    return QDir::cleanPath(stateHome + QStringLiteral("/Kelo/kelo.log"));
}

TtasksLog &TasksLog() {
    if (!gTasksLog)
        gTasksLog = std::make_unique<TtasksLog>(DefaultLogFileName());
    return *gTasksLog;
}

void ReleaseTasksLog() {
    gTasksLog.reset();
}
