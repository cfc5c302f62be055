#pragma once

#include "nuv_datetime.h"

#include <QStringList>
#include <QtGlobal>
#include <memory>

// Record identifiers, path macros, version strings and the small helpers that both
// programs share; the second half serves the update path (versions, parameters,
// elevated start).

// A platform colour value: 0x00BBGGRR (red in the low byte), or 0xFF0000nn for the
// system colour nn.
using TColor = qint32;

// 16 letters from "A".."Y" and "a".."y". Safe from several threads at once.
QString RandomId();

// Replaces every known path macro ("%APPDATA%" ...) in aText. Where a Windows variable
// is unset the platform's own folder stands in (%APPDATA% is the configuration folder,
// %TEMP% the temp folder, %USERPROFILE% the home folder), and off Windows backslashes
// become folder separators, so "%APPDATA%\Kelo\tasks.db" is ~/.config/Kelo/tasks.db.
QString ExpandPathMacros(const QString &aText);
// Forgets the macro table, which is otherwise read once per run. For tests.
void ResetPathMacros();

QString GetEnvVar(const QString &aName);

// The four-field file version built into an executable ("0.9.1.0"); empty when the file
// carries none or cannot be read.
QString GetFileVersionString(const QString &aFileName);
QString GetAppVersion();

int IndexOfString(const QString &aText, const QStringList &aList);

// UTF-8 bytes as text, a leading U+FEFF included (it belongs to the value; QString::fromUtf8
// drops it). Malformed sequences become U+FFFD; aValid, when given, tells whether there
// were none.
QString Utf8ToText(QByteArrayView aBytes, bool *aValid = nullptr);

TColor LightenColor(TColor aColor, int aAmount);

enum class TRoundUnit { ruSecond, ruMinute, ruHour, ruDay };
// Rounds to the nearest multiple of aStep units, half a step rounding up; fractions of a
// unit are dropped first. A step below 1 fails with EArgumentError.
TDateTime RoundDateTime(TRoundUnit aUnit, int aStep, TDateTime aValue);

// The list splitter of the update path: fields end at aDelimiter and, as the splitter is
// not strict, at blanks and control characters too; a field that starts with a double
// quote runs to the matching quote (a doubled quote stands for one).
QStringList SplitDelimited(const QString &aText, QChar aDelimiter);

// Version strings.
void ParseVersion(const QString &aVersion, int &aMajor, int &aMinor, int &aRelease, int &aBuild);
bool IsOlderVersion(const QString &aVersionA, const QString &aVersionB);

// aName in the folder that holds aPath. The folder separator is the platform's.
QString SiblingPath(const QString &aPath, const QString &aName);
QString EnsureTrailingBackslash(const QString &aPath);

// Starts aProgram with raised rights and does not wait for it: pkexec when not root, a
// direct start when root. False when the start was refused or the program is missing.
// aParams is split like a shell command line.
bool RunElevated(quintptr aParentWindow, const QString &aProgram, const QString &aParams);

// The program's command-line parameters: "name=value" lines or bare words, one per
// argument, a leading "-", "/" or "\" removed. Names match without regard to case.
class TnuvParams {
public:
    TnuvParams();                                  // reads the program's own arguments
    explicit TnuvParams(const QStringList &aArgs); // aArgs without the program path

    void ReadParams();
    void AddParam(const QString &aParam);
    bool HasParam(const QString &aName) const;
    QString GetParam(const QString &aName) const;

private:
    QStringList fParams;
};

TnuvParams &Params();
QString GetCommandLineParam(const QString &aName);
