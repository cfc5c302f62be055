/*
 * Turns starting at login on and off by writing or deleting one desktop entry file. Whether that
 * file exists is the whole state: nothing is cached, and the path is worked out from the
 * environment at each call. Enabling makes the folder, builds the text around the escaped program
 * path and writes it. Failures to write or delete are raised as EInOutError.
 */
#include "tasks_autostart.h"

#include "nuv_errors.h"
#include "nuv_savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// The characters that make the launcher's reading of an unquoted argument differ from
// its text.
const QString ReservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

QString ConfigHome() {
    // A relative value is no valid base folder and counts as unset.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

QString AutostartEntryPath() {
    return ConfigHome() + QStringLiteral("/autostart/kelo.desktop");
}

bool IsAutostartEnabled() {
    return QFileInfo::exists(AutostartEntryPath());
}

QString DesktopExecArgument(const QString &aArgument) {
    QString argument;
    // An empty argument needs the quotes too, or it would vanish from the line.
    const bool quote =
        aArgument.isEmpty() || std::any_of(aArgument.cbegin(), aArgument.cend(),
                                           [](QChar c) { return ReservedCharacters.contains(c); });
    if (quote) {
        // Inside double quotes a backslash keeps '"', '`', '$' and '\' literal.
        argument = QStringLiteral("\"");
        for (const QChar c : aArgument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument += u'"';
    } else {
        argument = aArgument;
    }
    // A lone '%' would start a field code.
    argument.replace(QStringLiteral("%"), QStringLiteral("%%"));
    // The value is a string of the entry file: its own escapes come on top.
    QString value;
    // This pass must come last, since a reader undoes these escapes before it splits the line into
    // arguments. So /opt/a$b, quoted above as "/opt/a\$b", is stored as "/opt/a\\$b", while
    // /opt/50% needs no quotes and becomes /opt/50%%.
    for (const QChar c : std::as_const(argument)) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

// aProgram becomes a single argument, so a path with spaces works but options appended to it would
// be read as part of the file name.
QByteArray AutostartEntryText(const QString &aProgram) {
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kelo\n"
                                        "Comment=Keep the tasks of your day, with reminders\n"
                                        "Exec=") +
                         DesktopExecArgument(aProgram) +
                         QStringLiteral("\n"
                                        "Icon=kelo\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // Desktop entries are UTF-8, which keeps non-ASCII letters in the path intact.
    return text.toUtf8();
}

void EnableAutostart(const QString &aProgram) {
    const QString path = AutostartEntryPath();
    const QString folder = QFileInfo(path).path();
    // mkpath also succeeds when the folder is already there, so enabling twice just writes the
    // entry again.
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder %1").arg(folder));
    QString error;
    if (!WriteFileWhole(path, AutostartEntryText(aProgram), error))
        throw EInOutError(QStringLiteral("Cannot write the file %1: %2").arg(path, error));
}

void DisableAutostart() {
    const QString path = AutostartEntryPath();
    QFile file(path);
    if (!file.exists())
        return;
    // Removed through the object rather than the static QFile::remove, so that errorString() can
    // give the reason.
    if (!file.remove())
        throw EInOutError(
            QStringLiteral("Cannot delete the file %1: %2").arg(path, file.errorString()));
}
