/*
 * Collects helpers that are mostly independent: text decoding, random names, path macros, the
 * version note of an ELF file, rounding of times, version comparison, paths, elevated start and
 * command-line parameters. Two pieces of state last for the whole run: the macro table, built on
 * first use and guarded by a mutex, and the parameter list behind Params(). Version comparison
 * rests on a chain, from SplitDelimited() through ParseVersion() to IsOlderVersion(). Most
 * failures come back as an empty string, -1 or false; only a rounding step below 1 throws.
 */
#include "nuv_utils.h"

#include "nuv_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <elf.h>
#include <optional>
#include <unistd.h>

QString Utf8ToText(QByteArrayView aBytes, bool *aValid) {
    // Stateless makes an incomplete sequence at the end count as an error, since no further bytes
    // will follow. ConvertInitialBom keeps a leading byte order mark as a character instead of
    // dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // The decoding takes place in this assignment to a QString, so hasError() must be asked
    // afterwards. Text is returned for invalid input too, so a caller who cares has to pass
    // aValid.
    QString text = decoder.decode(aBytes);
    if (aValid)
        *aValid = !decoder.hasError();
    return text;
}

QString RandomId() {
    // QRandomGenerator::global() is seeded per run and safe from several threads.
    QRandomGenerator *generator = QRandomGenerator::global();
    QString id(16, Qt::Uninitialized);
    for (QChar &c : id) {
        const int caseBit = int(generator->bounded(2));
        const int letter = int(generator->bounded(25));
        // 65 is "A", and 32 more gives the lower-case letter: letter 3 becomes 68, "D", or 100,
        // "d".
        c = QChar(65 + 32 * caseBit + letter);
    }
    return id;
}

// ---------------------------------------------------------------------------------------
// Path macros

namespace {

// The macro is stored with its percent signs, as in "%TEMP%", ready to be searched for.
struct PathMacro {
    QString macro;
    QString value;
};

QMutex gMacroMutex;
// No value means the table has not been built yet, which differs from a table that was built and
// came out empty.
std::optional<QList<PathMacro>> gPathMacros;

// The platform's stand-in for a Windows variable that is not set.
QString platformValue(const QString &aVariable) {
#ifdef Q_OS_WIN
    Q_UNUSED(aVariable);
    return QString();
#else
    if (aVariable == QLatin1String("APPDATA")) {
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        // An XDG_CONFIG_HOME that is set but empty is treated like one that is not set.
        return xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : xdg;
    }
    if (aVariable == QLatin1String("TEMP"))
        return QDir::tempPath();
    if (aVariable == QLatin1String("USERPROFILE"))
        return QDir::homePath();
    return QString();
#endif
}

QList<PathMacro> buildPathMacros() {
    static const char *const names[] = {
        "ALLUSERSPROFILE", "APPDATA",    "COMSPEC", "HOMEDRIVE",   "HOMEPATH", "PROGRAMFILES",
        "SYSTEMDRIVE",     "SYSTEMROOT", "TEMP",    "USERPROFILE", "WINDIR"};
    QList<PathMacro> table;
    for (const char *name : names) {
        const QString variable = QString::fromLatin1(name);
        QString value = GetEnvVar(variable);
        if (value.isEmpty())
            value = platformValue(variable);
        // A variable without a value gets no entry, so its macro stays in the text as it was
        // written.
        if (!value.isEmpty())
            table.append({QLatin1Char('%') + variable + QLatin1Char('%'), value});
    }
    return table;
}

} // namespace

QString ExpandPathMacros(const QString &aText) {
    QList<PathMacro> table;
    {
        QMutexLocker lock(&gMacroMutex);
        if (!gPathMacros)
            gPathMacros = buildPathMacros();
        // The table is copied under the lock, so the replacing below needs no lock and is not
        // disturbed by ResetPathMacros() on another thread.
        table = *gPathMacros;
    }
    QString result = aText;
    // The macros are replaced one after another, so a value that itself holds a macro further down
    // the table is expanded too. Case matters: "%temp%" is left alone.
    for (const PathMacro &entry : table)
        result.replace(entry.macro, entry.value, Qt::CaseSensitive);
#ifndef Q_OS_WIN
    // Done last, so backslashes that came in with a value are turned as well: with TEMP as /tmp,
    // "%TEMP%\a" becomes "/tmp/a".
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    return result;
}

void ResetPathMacros() {
    // The environment is read again at the next ExpandPathMacros(); until a reset, changed
    // variables go unnoticed there.
    QMutexLocker lock(&gMacroMutex);
    gPathMacros.reset();
}

QString GetEnvVar(const QString &aName) {
    return qEnvironmentVariable(aName.toLocal8Bit().constData());
}

// ---------------------------------------------------------------------------------------
// Version of an executable file

namespace {

constexpr quint32 kVersionNoteType = 0x4e555601u; // written by cmake/version_note.cpp.in
const char kVersionSection[] = ".note.nuv.version";

template <typename T> bool readAt(const QByteArray &aData, quint64 aOffset, T &aOut) {
    // The size left is found by subtraction, because aOffset + sizeof(T) could overflow with an
    // offset taken from the file. With 100 bytes, an 8-byte value at offset 96 fails, as only 4
    // are left.
    if (aOffset > quint64(aData.size()) || quint64(aData.size()) - aOffset < sizeof(T))
        return false;
    // Copied rather than cast, because an offset in the file need not be aligned for T.
    std::memcpy(&aOut, aData.constData() + aOffset, sizeof(T));
    return true;
}

// Finds the version note among the section headers of an ELF file of the host's byte order.
template <typename Ehdr, typename Shdr> QString versionFromElf(const QByteArray &aData) {
    Ehdr header;
    // The section table is walked in steps of sizeof(Shdr), so entries of another size cannot be
    // read.
    if (!readAt(aData, 0, header) || header.e_shentsize != sizeof(Shdr))
        return QString();
    Shdr names;
    // e_shstrndx is the index of the section that holds the section names. The test also stops a
    // file without sections, where both numbers are 0.
    if (header.e_shstrndx >= header.e_shnum ||
        !readAt(aData, header.e_shoff + quint64(header.e_shstrndx) * sizeof(Shdr), names))
        return QString();
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        Shdr section;
        if (!readAt(aData, header.e_shoff + i * sizeof(Shdr), section))
            return QString();
        // sh_name is an offset into the name section, not into the file, so the start of that
        // section is added.
        const quint64 nameOffset = quint64(names.sh_offset) + section.sh_name;
        if (section.sh_type != SHT_NOTE || nameOffset >= quint64(aData.size()))
            continue;
        const char *name = aData.constData() + nameOffset;
        const quint64 room = quint64(aData.size()) - nameOffset;
        // qstrnlen() stops at the end of the data even when a name has no closing zero. The
        // lengths must match exactly (18 bytes less the zero, 17), so a longer name with the same
        // beginning is passed over, and memcmp() stays within the name.
        if (qstrnlen(name, room) != sizeof(kVersionSection) - 1 ||
            std::memcmp(name, kVersionSection, sizeof(kVersionSection) - 1) != 0)
            continue;
        // This mirrors the note's bytes: three 4-byte words, a 4-byte name and four 2-byte
        // numbers, 24 bytes without padding.
        struct {
            quint32 namesz, descsz, type;
            char name[4];
            quint16 fields[4];
        } note;
        // The first section of this name decides: if its note does not fit, the search ends with
        // an empty string. Comparing 4 bytes includes the closing zero of "NUV".
        if (section.sh_size < sizeof(note) || !readAt(aData, section.sh_offset, note) ||
            note.type != kVersionNoteType || note.descsz != 8 || std::memcmp(note.name, "NUV", 4))
            return QString();
        return QStringLiteral("%1.%2.%3.%4")
            .arg(note.fields[0])
            .arg(note.fields[1])
            .arg(note.fields[2])
            .arg(note.fields[3]);
    }
    return QString();
}

} // namespace

QString GetFileVersionString(const QString &aFileName) {
    QFile file(aFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Executables are small enough to read whole; mapping keeps it cheap anyway.
    const qint64 size = file.size();
    // An empty file cannot be mapped, and mapping can fail; in both cases the data is read the
    // ordinary way.
    uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    // fromRawData() does not copy, so data may be used only while file is open. The version string
    // returned below has its own memory.
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<char *>(mapped), size) : file.readAll();
    // The size test covers the magic bytes and also the EI_DATA and EI_CLASS bytes read below.
    if (data.size() < EI_NIDENT || std::memcmp(data.constData(), ELFMAG, SELFMAG) != 0)
        return QString();
    const bool hostLittle = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    // The headers are copied into structs without swapping bytes, so a file of the other byte
    // order is turned away.
    if ((data[EI_DATA] == ELFDATA2LSB) != hostLittle)
        return QString();
    if (data[EI_CLASS] == ELFCLASS64)
        return versionFromElf<Elf64_Ehdr, Elf64_Shdr>(data);
    if (data[EI_CLASS] == ELFCLASS32)
        return versionFromElf<Elf32_Ehdr, Elf32_Shdr>(data);
    return QString();
}

QString GetAppVersion() {
    // /proc/self/exe is the running image even when the file has been replaced since.
    const QString self = QFile::exists(QStringLiteral("/proc/self/exe"))
                             ? QStringLiteral("/proc/self/exe")
                             : QCoreApplication::applicationFilePath();
    return GetFileVersionString(self);
}

int IndexOfString(const QString &aText, const QStringList &aList) {
    // The comparison is case-sensitive, and of equal entries the first one counts.
    for (int i = 0; i < aList.size(); ++i)
        if (aList.at(i) == aText)
            return i;
    return -1;
}

TColor LightenColor(TColor aColor, int aAmount) {
    auto channel = [&](int shift) {
        // Each channel is limited on its own, so nothing carries into the next: 240 + 32 gives
        // 255, not 272. A negative amount darkens, down to 0. Bits above the three channels come
        // out as zero.
        const int value = int((quint32(aColor) >> shift) & 0xFF) + aAmount;
        return quint32(qBound(0, value, 255)) << shift;
    };
    return TColor(channel(0) | channel(8) | channel(16));
}

TDateTime RoundDateTime(TRoundUnit aUnit, int aStep, TDateTime aValue) {
    if (aStep < 1)
        throw EArgumentError(
            QStringLiteral("Cannot round to a step of %1: the step must be at least 1").arg(aStep));
    qint64 msPerUnit = 1000;
    switch (aUnit) {
    case TRoundUnit::ruSecond:
        msPerUnit = 1000;
        break;
    case TRoundUnit::ruMinute:
        msPerUnit = 60000;
        break;
    case TRoundUnit::ruHour:
        msPerUnit = 3600000;
        break;
    case TRoundUnit::ruDay:
        msPerUnit = 86400000;
        break;
    }
    // Counting in whole milliseconds first keeps 10:08:00 from reading as 10:07:59.999.
    const qint64 n = DateTimeToMSecs(aValue) / msPerUnit;
    // For a step of 5 minutes and a count of 608, q is 121 and r is 3; 2 * 3 is not below 5, so
    // the result is 610. A count of 607 leaves r at 2 and goes back to 605. An exact half goes up.
    // Parts below one unit were already cut off in n, so a step of 1 simply truncates.
    const qint64 q = n / aStep;
    const qint64 r = n - q * aStep;
    const qint64 units = 2 * r < aStep ? q * aStep : q * aStep + aStep;
    return MSecsToDateTime(units * msPerUnit);
}

// ---------------------------------------------------------------------------------------
// Update path

QStringList SplitDelimited(const QString &aText, QChar aDelimiter) {
    const QChar quote = QLatin1Char('"');
    // The zero character is no blank; outside quotes it ends the whole scan.
    auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    QStringList fields;
    const qsizetype n = aText.size();
    qsizetype p = 0;
    while (p < n && isBlank(aText[p]))
        ++p;
    while (p < n && aText[p].unicode() != 0) {
        QString field;
        if (aText[p] == quote) {
            ++p;
            while (p < n) {
                if (aText[p] == quote) {
                    // Two quotes in a row inside a quoted field stand for one quote and do not
                    // close it.
                    if (p + 1 < n && aText[p + 1] == quote) {
                        field += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                // Blanks and delimiters are ordinary text here. If the closing quote is missing,
                // the field runs to the end of the text.
                field += aText[p++];
            }
        } else {
            const qsizetype start = p;
            // A blank ends an unquoted field just as the delimiter does: with ".", "1.2 beta"
            // gives "1", "2" and "beta".
            while (p < n && aText[p].unicode() > 32 && aText[p] != aDelimiter)
                ++p;
            field = aText.mid(start, p - start);
        }
        fields.append(field);
        while (p < n && isBlank(aText[p]))
            ++p;
        if (p < n && aText[p] == aDelimiter) {
            // A delimiter at the very end is followed by one more, empty field: "1.2." gives
            // three. The empty field in "1..2" comes from the unquoted branch above.
            if (p + 1 == n)
                fields.append(QString());
            do
                ++p;
            while (p < n && isBlank(aText[p]));
        }
    }
    return fields;
}

void ParseVersion(const QString &aVersion, int &aMajor, int &aMinor, int &aRelease, int &aBuild) {
    aMajor = aMinor = aRelease = aBuild = 0;
    const QStringList fields = SplitDelimited(aVersion, QLatin1Char('.'));
    int *outputs[] = {&aMajor, &aMinor, &aRelease, &aBuild};
    // Missing fields stay 0 and those after the fourth are ignored.
    for (int i = 0; i < 4 && i < fields.size(); ++i) {
        bool ok = false;
        // A field that is no whole number, or too large for an int, counts as 0: "2.1.x" reads as
        // 2, 1, 0, 0.
        const int value = fields.at(i).toInt(&ok, 10);
        *outputs[i] = ok ? value : 0;
    }
}

bool IsOlderVersion(const QString &aVersionA, const QString &aVersionB) {
    // An unknown version is neither older nor newer, so the answer is false on both sides.
    if (aVersionA.isEmpty() || aVersionB.isEmpty())
        return false;
    int a[4], b[4];
    ParseVersion(aVersionA, a[0], a[1], a[2], a[3]);
    ParseVersion(aVersionB, b[0], b[1], b[2], b[3]);
    for (int i = 0; i < 4; ++i) {
        if (b[i] != a[i])
            return b[i] > a[i];
    }
    return false;
}

namespace {
#ifdef Q_OS_WIN
const QChar kPathDelimiter = QLatin1Char('\\');
bool isPathDelimiter(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':');
}
#else
const QChar kPathDelimiter = QLatin1Char('/');
bool isPathDelimiter(QChar c) {
    return c == QLatin1Char('/');
}
#endif
} // namespace

QString EnsureTrailingBackslash(const QString &aPath) {
    // An empty path stays empty; a delimiter added here would turn it into the root folder.
    if (aPath.isEmpty())
        return QString();
    return aPath.endsWith(kPathDelimiter) ? aPath : aPath + kPathDelimiter;
}

QString SiblingPath(const QString &aPath, const QString &aName) {
    // For "/opt/app/run" and "log" the result is "/opt/app/log"; a path without a delimiter leaves
    // just the name.
    qsizetype i = aPath.size() - 1;
    while (i >= 0 && !isPathDelimiter(aPath[i]))
        --i;
    // The folder part keeps its delimiter, as EnsureTrailingBackslash would add it.
    return EnsureTrailingBackslash(aPath.left(i + 1)) + aName;
}

bool RunElevated(quintptr aParentWindow, const QString &aProgram, const QString &aParams) {
    Q_UNUSED(aParentWindow);
    const QFileInfo program(aProgram);
    // Tested here because pkexec itself would start without trouble and hide that the program is
    // missing.
    if (!program.isFile() || !program.isExecutable())
        return false;
    const QStringList args = aParams.isEmpty() ? QStringList() : QProcess::splitCommand(aParams);
    // Already running as root, so there is nothing to ask for.
    if (::geteuid() == 0)
        return QProcess::startDetached(program.absoluteFilePath(), args);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
    // True says only that pkexec was started, not that the user agreed or that the program ran.
    return QProcess::startDetached(pkexec, QStringList{program.absoluteFilePath()} + args);
}

TnuvParams::TnuvParams() {
    ReadParams();
}

TnuvParams::TnuvParams(const QStringList &aArgs) {
    // The first entry is taken too, so the list must not begin with the program name.
    for (const QString &arg : aArgs)
        AddParam(arg);
}

void TnuvParams::ReadParams() {
    QStringList args;
    if (QCoreApplication::instance()) {
        args = QCoreApplication::arguments();
    } else {
        // Without an application object Qt cannot give the arguments. In this file each one ends
        // with a zero byte, so the split leaves an empty last piece, which AddParam() drops.
        QFile cmdline(QStringLiteral("/proc/self/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            for (const QByteArray &arg : cmdline.readAll().split('\0'))
                args.append(QString::fromLocal8Bit(arg));
    }
    // Entry 0 is the program itself.
    for (qsizetype i = 1; i < args.size(); ++i)
        AddParam(args.at(i));
}

void TnuvParams::AddParam(const QString &aParam) {
    // Must come first, since front() needs at least one character.
    if (aParam.isEmpty())
        return;
    const QChar first = aParam.front();
    // Only one sign is cut off: "-log=a" is stored as "log=a", but "--log" as "-log".
    if (first == QLatin1Char('-') || first == QLatin1Char('/') || first == QLatin1Char('\\'))
        fParams.append(aParam.mid(1));
    else
        fParams.append(aParam);
}

bool TnuvParams::HasParam(const QString &aName) const {
    for (const QString &entry : fParams) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Only the part before the first equals sign is the name; the test below finds an entry
        // given without a value.
        if (eq >= 0 && entry.left(eq).compare(aName, Qt::CaseInsensitive) == 0)
            return true;
        if (entry.compare(aName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TnuvParams::GetParam(const QString &aName) const {
    for (const QString &entry : fParams) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // The first match wins, and the value may hold further equals signs: "url=a=b" gives
        // "a=b". An entry without one is passed over, so HasParam() is needed to tell it from a
        // missing parameter.
        if (eq >= 0 && entry.left(eq).compare(aName, Qt::CaseInsensitive) == 0)
            return entry.mid(eq + 1);
    }
    return QString();
}

TnuvParams &Params() {
    // Built at the first call, so whether an application object exists at that moment decides
    // where the arguments come from.
    static TnuvParams instance;
    return instance;
}

QString GetCommandLineParam(const QString &aName) {
    return Params().GetParam(aName);
}
