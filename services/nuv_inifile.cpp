#include "nuv_inifile.h"

#include "nuv_errors.h"
#include "nuv_savefile.h"
#include "nuv_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <limits>
#include <unistd.h>

namespace {

const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

#ifdef Q_OS_WIN
const QByteArray kDefaultEol = QByteArrayLiteral("\r\n");
#else
const QByteArray kDefaultEol = QByteArrayLiteral("\n");
#endif

// Blanks dropped around names and values. A carriage return counts too, so that a stray
// one (a file cut after its last CR) never sticks to a value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

QString trimBlanks(const QString &aText) {
    qsizetype begin = 0;
    qsizetype end = aText.size();
    while (begin < end && isBlank(aText[begin]))
        ++begin;
    while (end > begin && isBlank(aText[end - 1]))
        --end;
    return aText.mid(begin, end - begin);
}

QString decodeName(const QByteArray &aBytes) {
    return trimBlanks(Utf8ToText(aBytes));
}

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

// Both ends must be the same quote character. The size check keeps a lone quote from counting as
// both ends.
bool enclosedInQuotes(const QString &aText) {
    return aText.size() >= 2 && isQuote(aText.front()) && aText.back() == aText.front();
}

// The value of a key line as a reader sees it, before the length limit.
QString decodeValue(QByteArrayView aRaw) {
    // Cut at the first NUL before anything else, so blanks and quotes are judged on what is left.
    const qsizetype nul = aRaw.indexOf('\0');
    if (nul >= 0)
        aRaw = aRaw.first(nul);
    // Blanks go before the quotes do, so blanks inside quotes survive: a raw value of blank,
    // quote, blank, a, quote reads as blank, a.
    QString value = trimBlanks(Utf8ToText(aRaw));
    if (enclosedInQuotes(value))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The counterpart of decodeValue: what it writes reads back as the same value, except that line
// ends and NULs have become blanks.
QByteArray encodeValue(const QString &aValue) {
    QString value = aValue;
    for (QChar &c : value) {
        // A line end would split the value over two lines of the file, and a NUL would cut it
        // short when read.
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    // decodeValue drops outer blanks and one pair of quotes. A value with either gets an extra
    // pair to lose, so "a" is stored as ""a"" and reads back with its own quotes.
    const bool needsQuotes = !value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()) ||
                                                  enclosedInQuotes(value));
    if (needsQuotes)
        value = u'"' + value + u'"';
    return value.toUtf8();
}

// A hexadecimal digit's value, or -1.
int digitValue(QChar c, int aBase) {
    int d = -1;
    if (c >= u'0' && c <= u'9')
        d = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        d = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        d = c.unicode() - u'A' + 10;
    // A letter is worth 10 or more, so in base 10 it is refused here.
    return d < aBase ? d : -1;
}

// Takes an optional sign, an optional 0x and digits up to the end of the text: "-0x10" gives -16,
// "12a" fails. aValue is set on success alone.
bool parseInteger(const QString &aText, int &aValue) {
    qsizetype i = 0;
    bool negative = false;
    if (i < aText.size() && (aText[i] == u'+' || aText[i] == u'-')) {
        negative = aText[i] == u'-';
        ++i;
    }
    int base = 10;
    if (aText.size() - i >= 2 && aText[i] == u'0' &&
        (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A bare sign or a bare "0x" has no digits and is no number.
    if (i >= aText.size())
        return false;
    qint64 magnitude = 0;
    for (; i < aText.size(); ++i) {
        const int d = digitValue(aText[i], base);
        if (d < 0)
            return false;
        magnitude = magnitude * base + d;
        // Allows 2147483648, one above the largest int, because "-2147483648" needs it. Checking
        // after each digit also keeps the qint64 from overflowing on long input.
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    // The same magnitude without a minus sign does not fit an int.
    if (value > std::numeric_limits<int>::max())
        return false;
    aValue = int(value);
    return true;
}

} // namespace

TnuvIniFile::TnuvIniFile(const QString &aFileName, TOpenMode aMode)
    : FFileName(aFileName)
    , FMode(aMode) {
    // A file that cannot be read reads as empty; writing re-reads it first and refuses to
    // replace what it cannot read.
    QString ignored;
    ReadFromDisk(FDocument, ignored);
}

TnuvIniFile::~TnuvIniFile() = default;

// ---------------------------------------------------------------------------------------
// The document: lines as they are in the file, each classified once

TnuvIniFile::TDocument TnuvIniFile::Parse(const QByteArray &aData) {
    TDocument document;
    qsizetype pos = 0;
    // Kept apart from the first line, which would otherwise start with these bytes and not be
    // recognised as a section header.
    if (aData.startsWith(kUtf8Bom)) {
        document.Bom = kUtf8Bom;
        pos = kUtf8Bom.size();
    }
    while (pos < aData.size()) {
        TLine line;
        const qsizetype newline = aData.indexOf('\n', pos);
        if (newline < 0) {
            // A last line without a line end keeps an empty Eol. Apply relies on this to see where
            // one must be added.
            line.Text = aData.mid(pos);
            pos = aData.size();
        } else {
            qsizetype end = newline;
            // The CR belongs to the line end, so Text stays free of it and a file with mixed line
            // ends is written back as it was.
            if (end > pos && aData[end - 1] == '\r') {
                --end;
                line.Eol = QByteArrayLiteral("\r\n");
            } else {
                line.Eol = QByteArrayLiteral("\n");
            }
            line.Text = aData.mid(pos, end - pos);
            pos = newline + 1;
        }

        const QByteArray &text = line.Text;
        qsizetype i = 0;
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == '[') {
            // Without a closing bracket the rest of the line is the name. What follows a bracket
            // is not part of the name but stays in Text.
            qsizetype close = text.indexOf(']', i + 1);
            if (close < 0)
                close = text.size();
            line.Kind = TLineKind::lkSection;
            line.Name = decodeName(text.mid(i + 1, close - i - 1));
        } else if (i < text.size() && text[i] != ';') {
            // The first equals sign splits the line: "a=b=c" is key a with value "b=c". A line
            // without one is not a key, yet it stays in the document.
            const qsizetype equals = text.indexOf('=', i);
            if (equals >= 0) {
                line.Kind = TLineKind::lkKey;
                line.Name = decodeName(text.mid(i, equals - i));
                // A byte offset into Text, not a character position. For "a=" it equals the size
                // of Text, which gives an empty value.
                line.ValueAt = equals + 1;
            }
        }
        document.Lines.append(std::move(line));
    }
    return document;
}

// A document straight from Parse gives back the same bytes.
QByteArray TnuvIniFile::Serialize(const TDocument &aDocument) {
    qsizetype size = aDocument.Bom.size();
    for (const TLine &line : aDocument.Lines)
        size += line.Text.size() + line.Eol.size();
    QByteArray data;
    data.reserve(size);
    data += aDocument.Bom;
    for (const TLine &line : aDocument.Lines) {
        data += line.Text;
        data += line.Eol;
    }
    return data;
}

// The first section of that name wins, so keys under a later duplicate header are not found.
qsizetype TnuvIniFile::FindSection(const TDocument &aDocument, const QString &aSection) {
    for (qsizetype i = 0; i < aDocument.Lines.size(); ++i) {
        const TLine &line = aDocument.Lines[i];
        if (line.Kind == TLineKind::lkSection &&
            line.Name.compare(aSection, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype TnuvIniFile::FindKey(const TDocument &aDocument, qsizetype aSectionLine,
                               const QString &aName) {
    // The search ends at the next header, so a key of the same name in another section is not
    // taken.
    for (qsizetype i = aSectionLine + 1; i < aDocument.Lines.size(); ++i) {
        const TLine &line = aDocument.Lines[i];
        if (line.Kind == TLineKind::lkSection)
            break;
        if (line.Kind == TLineKind::lkKey && line.Name.compare(aName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Sets one key in a document and answers whether anything changed. It serves both the document in
// memory and the freshly read one in UpdateFile, so it depends on its arguments alone.
bool TnuvIniFile::Apply(TDocument &aDocument, const TPendingWrite &aWrite) {
    const QByteArray name = aWrite.Name.toUtf8();
    TLine keyLine;
    // The line is not parsed again, so its kind, name and value offset are filled in here to agree
    // with the text.
    keyLine.Text = name + '=' + aWrite.Value;
    keyLine.Kind = TLineKind::lkKey;
    keyLine.Name = aWrite.Name;
    keyLine.ValueAt = name.size() + 1;

    // New lines end like the file's first line does.
    QByteArray eol = kDefaultEol;
    for (const TLine &line : std::as_const(aDocument.Lines)) {
        if (!line.Eol.isEmpty()) {
            eol = line.Eol;
            break;
        }
    }

    const qsizetype section = FindSection(aDocument, aWrite.Section);
    if (section >= 0) {
        const qsizetype key = FindKey(aDocument, section, aWrite.Name);
        if (key >= 0) {
            // Both sides are decoded before they are compared, so a file value of "5" in quotes
            // equals a new plain 5.
            TLine &line = aDocument.Lines[key];
            // A line that already reads as the new value stays as the user wrote it.
            if (decodeValue(QByteArrayView(line.Text).sliced(line.ValueAt)) ==
                decodeValue(aWrite.Value))
                return false;
            // Takes over the old line end, also an empty one on the last line of the file.
            keyLine.Eol = line.Eol;
            line = std::move(keyLine);
            return true;
        }
        // After the section's last key, so that blank lines and comments before the next
        // section keep their place.
        qsizetype after = section;
        // A section without keys leaves the position at the header, so the new key comes directly
        // below it.
        for (qsizetype i = section + 1; i < aDocument.Lines.size(); ++i) {
            const TLineKind kind = aDocument.Lines[i].Kind;
            if (kind == TLineKind::lkSection)
                break;
            if (kind == TLineKind::lkKey)
                after = i;
        }
        // Otherwise the new key would join the line before it: "a=1" and "b=2" would become
        // "a=1b=2".
        if (aDocument.Lines[after].Eol.isEmpty())
            aDocument.Lines[after].Eol = eol;
        keyLine.Eol = eol;
        aDocument.Lines.insert(after + 1, std::move(keyLine));
        return true;
    }

    // A file whose last line has no line end needs one before the new header, or the header would
    // become part of that line.
    if (!aDocument.Lines.isEmpty() && aDocument.Lines.last().Eol.isEmpty())
        aDocument.Lines.last().Eol = eol;
    TLine header;
    header.Text = '[' + aWrite.Section.toUtf8() + ']';
    header.Eol = eol;
    header.Kind = TLineKind::lkSection;
    header.Name = aWrite.Section;
    aDocument.Lines.append(std::move(header));
    keyLine.Eol = eol;
    aDocument.Lines.append(std::move(keyLine));
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading

bool TnuvIniFile::ReadRaw(const QString &aSection, const QString &aName, QString &aValue) const {
    // False means that the section or key is missing. A key with an empty value is found and
    // answers true.
    const qsizetype section = FindSection(FDocument, aSection);
    if (section < 0)
        return false;
    const qsizetype key = FindKey(FDocument, section, aName);
    if (key < 0)
        return false;
    const TLine &line = FDocument.Lines[key];
    aValue = decodeValue(QByteArrayView(line.Text).sliced(line.ValueAt));
    if (aValue.size() > MaxValueLength) {
        aValue.truncate(MaxValueLength);
        // The limit counts UTF-16 units and can fall inside a surrogate pair; the half left over
        // is dropped.
        if (aValue.back().isHighSurrogate())
            aValue.chop(1);
    }
    return true;
}

bool TnuvIniFile::SectionExists(const QString &aSection) const {
    return FindSection(FDocument, aSection) >= 0;
}

bool TnuvIniFile::ValueExists(const QString &aSection, const QString &aName) const {
    const qsizetype section = FindSection(FDocument, aSection);
    return section >= 0 && FindKey(FDocument, section, aName) >= 0;
}

QString TnuvIniFile::ReadString(const QString &aSection, const QString &aName,
                                const QString &aDefault) const {
    QString value;
    // The default stands in for a missing key, not for an empty value.
    return ReadRaw(aSection, aName, value) ? value : aDefault;
}

// The default is returned for a missing key and also for text that is no integer or does not fit
// an int.
int TnuvIniFile::ReadInteger(const QString &aSection, const QString &aName, int aDefault) const {
    QString text;
    int value = 0;
    if (ReadRaw(aSection, aName, text) && parseInteger(text, value))
        return value;
    return aDefault;
}

// Goes by the number: 0 is false and any other integer true. Text such as "yes" is no integer and
// gives the default.
bool TnuvIniFile::ReadBool(const QString &aSection, const QString &aName, bool aDefault) const {
    return ReadInteger(aSection, aName, aDefault ? 1 : 0) != 0;
}

// ---------------------------------------------------------------------------------------
// Writing

void TnuvIniFile::WriteString(const QString &aSection, const QString &aName,
                              const QString &aValue) {
    if (IsReadOnly())
        RaiseUnableToWrite();
    // The check touches the disk, so it is made once for a run of writes; UpdateFile clears the
    // flag after a save or when nothing is pending.
    if (!FWriteChecked) {
        if (!CanWrite())
            RaiseUnableToWrite();
        FWriteChecked = true;
    }
    TPendingWrite write{aSection, aName, encodeValue(aValue)};
    // A value the document already has is not queued, so it causes no save.
    if (!Apply(FDocument, write))
        return;
    // A key written twice keeps one entry holding the last value, matched without regard to case
    // as in the lookups.
    for (TPendingWrite &pending : FPending) {
        if (pending.Section.compare(aSection, Qt::CaseInsensitive) == 0 &&
            pending.Name.compare(aName, Qt::CaseInsensitive) == 0) {
            pending = std::move(write);
            return;
        }
    }
    FPending.append(std::move(write));
}

void TnuvIniFile::WriteInteger(const QString &aSection, const QString &aName, int aValue) {
    WriteString(aSection, aName, QString::number(aValue));
}

void TnuvIniFile::WriteBool(const QString &aSection, const QString &aName, bool aValue) {
    WriteString(aSection, aName, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TnuvIniFile::UpdateFile() {
    FLastError.clear();
    if (FPending.isEmpty() || IsReadOnly()) {
        FWriteChecked = false;
        return FPending.isEmpty();
    }
    try {
        // Start again from the file as it is now, so that lines another program wrote
        // since it was read are kept; then lay the buffered changes over it.
        TDocument document;
        if (!ReadFromDisk(document, FLastError))
            return false;
        for (const TPendingWrite &write : std::as_const(FPending))
            Apply(document, write);
        const QByteArray data = Serialize(document);

        RemoveStaleTemporaries();
        if (!WriteFileWhole(FFileName, data, FLastError))
            return false;
        FDocument = std::move(document);
        FPending.clear();
        FWriteChecked = false;
        return true;
    } catch (...) {
        return false;
    }
}

bool TnuvIniFile::ReadFromDisk(TDocument &aDocument, QString &aError) const {
    aDocument = TDocument();
    const QFileInfo info(FFileName);
    if (!info.exists())
        return true;
    if (!info.isFile()) {
        aError = QStringLiteral("Not a regular file");
        return false;
    }
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        aError = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        aError = file.errorString();
        return false;
    }
    aDocument = Parse(data);
    return true;
}

QString TnuvIniFile::TargetPath() const {
    // The file a symbolic link leads to is the one that gets replaced (WriteFileWhole).
    QFileInfo info(FFileName);
    // The bound ends the walk when links lead round in a circle.
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

void TnuvIniFile::RemoveStaleTemporaries() const {
    // A save writes "<file>.XXXXXX" (six random letters) and renames it over the file; a
    // save killed on the way leaves it behind. Only files of that exact shape that are
    // ours, plain, mixed-case (so no "config.ini.backup" of the user's) and older than
    // any save still running in another program are taken.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{6}$"));
    static const QRegularExpression lower(QStringLiteral("[a-z]"));
    static const QRegularExpression upper(QStringLiteral("[A-Z]"));
    constexpr qint64 kStaleAfterSecs = 60;
    const QFileInfo target(TargetPath());
    const QString prefix = target.fileName() + QLatin1Char('.');
    const QDir folder = target.absoluteDir();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString suffix = name.mid(prefix.size());
        // The wildcard fixes the length alone; these patterns check the letters, so "aBcDeF"
        // passes and "backup" does not.
        if (!shape.match(suffix).hasMatch() || !lower.match(suffix).hasMatch() ||
            !upper.match(suffix).hasMatch())
            continue;
        const QFileInfo info(folder.filePath(name));
        // A modification time in the future gives a negative age and also leaves the file alone.
        if (info.isSymLink() || !info.isFile() || info.ownerId() != ::getuid() ||
            info.lastModified().toUTC().secsTo(now) < kStaleAfterSecs)
            continue;
        QFile::remove(info.filePath());
    }
}

bool TnuvIniFile::CanWrite() const {
    const QFileInfo target(TargetPath());
    if (target.exists()) {
        // An existing file must be one we can read in full, or replacing it would lose
        // lines. A file without any write permission is read-only for everyone, root too,
        // as the user meant it: replacing it by a renamed new file would bypass that.
        constexpr QFileDevice::Permissions anyWrite =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (!target.isFile() || !target.isReadable() || !target.isWritable() ||
            !(target.permissions() & anyWrite))
            return false;
    }
    // The folder must already exist; it is not created here.
    if (!QFileInfo(target.absolutePath()).isDir())
        return false;
    // Saving needs a new file beside the target, so creating one is tried for real. The probe
    // deletes itself at the end of the function.
    QTemporaryFile probe(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    return probe.open();
}

void TnuvIniFile::RaiseUnableToWrite() const {
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName));
}
