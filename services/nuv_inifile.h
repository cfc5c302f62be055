#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// An INI file that keeps every line it does not own. Only the lines of the keys written
// through it change; comments, blank lines, other sections, unknown keys, line ends (LF or
// CR LF), a UTF-8 byte-order mark and even lines that are not text stay byte for byte.
//
// Reading follows the rules of the Windows profile functions:
// - section and key names match without regard to letter case; the first section of a
//   name and the first key of a name in it count, later duplicates are ignored;
// - blanks around names and values are dropped, and a value enclosed in a pair of double
//   or single quotes loses that pair; a value ends at a NUL character;
// - text is read up to MaxValueLength characters;
// - integers are decimal, or hexadecimal after 0x / 0X, with an optional sign, and must fit
//   an int; anything else, and a missing key, yields the caller's default;
// - booleans are integers: 0 is false, any other number is true.
// The file is UTF-8; bytes that are not UTF-8 read as replacement characters but are
// written back untouched.
//
// Writing: a written key replaces its own line, or is added after the last key of its
// section, or the section is added at the end of the file. Changes are kept in memory until
// UpdateFile, which re-reads the file (so lines another program added meanwhile survive),
// applies them, and replaces the file through a new file renamed over the old one, every
// write and the flush checked first: a crash or a full disk never leaves half a file, and
// the file keeps its permissions. The first write after the
// file was last brought up to date checks that the file can be written at all and raises
// EIniFileException "Unable to write to <path>" when it cannot, so a failure shows where the
// caller writes, not later. A file without any write permission counts as read-only even
// for root.
//
// Opened with omReadOnly the object only reads: it creates nothing, and any write raises
// EIniFileException without touching the disk.
class TnuvIniFile {
public:
    enum class TOpenMode { omReadWrite, omReadOnly };

    static constexpr int MaxValueLength = 2047;

    // Reads aFileName when it exists; a missing or unreadable file reads as empty.
    explicit TnuvIniFile(const QString &aFileName, TOpenMode aMode = TOpenMode::omReadWrite);
    // Does not write: call UpdateFile first to keep buffered changes.
    ~TnuvIniFile();

    TnuvIniFile(const TnuvIniFile &) = delete;
    TnuvIniFile &operator=(const TnuvIniFile &) = delete;

    const QString &FileName() const { return FFileName; }
    bool IsReadOnly() const { return FMode == TOpenMode::omReadOnly; }

    bool SectionExists(const QString &aSection) const;
    bool ValueExists(const QString &aSection, const QString &aName) const;

    QString ReadString(const QString &aSection, const QString &aName,
                       const QString &aDefault) const;
    int ReadInteger(const QString &aSection, const QString &aName, int aDefault) const;
    bool ReadBool(const QString &aSection, const QString &aName, bool aDefault) const;

    // Text is written as given, with two exceptions that keep it readable back unchanged:
    // line breaks and NUL characters become blanks (they would end the line), and a value
    // with blanks at either end or enclosed in matching quotes is written inside double
    // quotes. Integers are written in decimal, booleans as 1 and 0.
    void WriteString(const QString &aSection, const QString &aName, const QString &aValue);
    void WriteInteger(const QString &aSection, const QString &aName, int aValue);
    void WriteBool(const QString &aSection, const QString &aName, bool aValue);

    // Writes the buffered changes to disk through WriteFileWhole. Never raises: false when
    // they could not be written (the file is then as it was, and LastError tells why), in
    // which case they stay buffered for the next call. Temporary files that an earlier save
    // left behind when it was cut off are removed first.
    bool UpdateFile();
    // The system's reason why the last UpdateFile failed ("No space left on device").
    const QString &LastError() const { return FLastError; }
    // True while written changes are not on disk yet.
    bool Modified() const { return !FPending.isEmpty(); }

private:
    enum class TLineKind : quint8 { lkOther, lkSection, lkKey };
    struct TLine {
        QByteArray Text; // without its line end
        QByteArray Eol;  // "\n", "\r\n", or empty for a last line without one
        TLineKind Kind = TLineKind::lkOther;
        QString Name;          // section or key name, blanks dropped
        qsizetype ValueAt = 0; // byte offset of a key's value, just after the '='
    };
    struct TDocument {
        QByteArray Bom; // the UTF-8 byte-order mark when the file starts with one
        QList<TLine> Lines;
    };
    struct TPendingWrite {
        QString Section;
        QString Name;
        QByteArray Value; // encoded as it goes into the file
    };

    static TDocument Parse(const QByteArray &aData);
    static QByteArray Serialize(const TDocument &aDocument);
    static qsizetype FindSection(const TDocument &aDocument, const QString &aSection);
    static qsizetype FindKey(const TDocument &aDocument, qsizetype aSectionLine,
                             const QString &aName);
    // Sets the key's line in aDocument; false when it already held exactly that line.
    static bool Apply(TDocument &aDocument, const TPendingWrite &aWrite);

    bool ReadRaw(const QString &aSection, const QString &aName, QString &aValue) const;
    bool ReadFromDisk(TDocument &aDocument, QString &aError) const;
    QString TargetPath() const;
    void RemoveStaleTemporaries() const;
    bool CanWrite() const;
    void RaiseUnableToWrite() const;

    QString FFileName;
    TOpenMode FMode;
    TDocument FDocument;
    bool FUnreadable = false; // the file exists but could not be read: never replace it
    bool FWriteChecked = false;
    QList<TPendingWrite> FPending;
    QString FLastError;
};
