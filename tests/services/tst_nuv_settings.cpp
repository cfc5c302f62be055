/*
 * Exercises TnuvIniFile and TnuvSettings against real files in a temporary folder that is made
 * afresh for each test run. A typical test writes raw bytes, opens an object on them, reads or
 * writes through its methods, and then compares results or the exact bytes on disk. Writes stay
 * buffered in the object until UpdateFile or its end, so several tests close a block before they
 * look at the file. Table-driven tests get their rows from the slot of the same name ending in
 * _data. TRecordingSettings keeps its records in static members, which init must reset so that one
 * test does not see another's calls.
 */
#include "kelo_full_disk.h"
#include "kelo_test_core.h"
#include "nuv_errors.h"
#include "nuv_inifile.h"
#include "nuv_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <unistd.h>

namespace {

using KeloTestEnv::readBytes;
using KeloTestEnv::writeBytes;

// A byte string with NUL bytes in it: its length comes from the literal.
template <size_t N> QByteArray raw(const char (&aText)[N]) {
    // N counts the NUL that the compiler adds to the literal, hence the minus one. Passing the
    // pointer alone would stop at the first NUL: "[main]\ntheme=Da\0rk\n" has N = 20 and must give
    // 19 bytes, not the 15 before the NUL.
    return QByteArray(aText, N - 1);
}

// "key=value" pairs, split at the first '='.
using Writes = QStringList;

// The section that direct TnuvIniFile calls name themselves; TnuvSettings takes no section
// argument and uses this one on its own.
const QString kMain = QStringLiteral("main");

// The values a settings save writes over the file of the full-disk tests, and the file
// they make.
void WriteSettings(TnuvSettings &aSettings) {
    // The order matters. The first two keys exist in the file of the full-disk tests and are
    // replaced in place, while the last two are new and are added after them in the order written
    // here. SavedText must list them the same way.
    aSettings.WriteString(QStringLiteral("theme"), QStringLiteral("Ocean Blue"));
    aSettings.WriteInteger(QStringLiteral("night_hours_from"), 23);
    aSettings.WriteString(QStringLiteral("db_file"), QStringLiteral("/home/ann/tasks.db"));
    aSettings.WriteBool(QStringLiteral("close_minimizes"), false);
}
QByteArray SavedText() {
    // The first two lines come unchanged from the text those tests start with, so they must stay
    // equal to it. The size, 96 bytes, also sets how many rows the full-disk table has and where a
    // save begins to fit.
    return "; mine\n[main]\ntheme=Ocean Blue\nnight_hours_from=23\n"
           "db_file=/home/ann/tasks.db\nclose_minimizes=0\n";
}

// A settings class that records what the base class dispatches to it.
class TRecordingSettings : public TnuvSettings {
public:
    // The key is just handed on to the base class; the tests get their objects through
    // TnuvSettings::Create, which supplies it.
    TRecordingSettings(TCreateKey aKey, const QString &aFileName)
        : TnuvSettings(aKey, aFileName) {
        // Loading must not happen while the object is still being built.
        Calls.append(QStringLiteral("constructed"));
    }
    // Counted in a static member, because the object can no longer be asked once it is gone.
    ~TRecordingSettings() override { ++Destroyed; }

    // Value serves as its own default, so a missing or unreadable entry leaves it as it was.
    void Load() override {
        Calls.append(QStringLiteral("Load"));
        Value = ReadInteger(QStringLiteral("value"), Value);
        // Lets a test make Load itself raise: on a path that cannot be written, this write throws
        // while Create is still at work.
        if (WriteOnLoad)
            WriteInteger(QStringLiteral("value"), Value);
    }
    void Save() override { Calls.append(QStringLiteral("Save")); }

    // Static, since calls are recorded before Create returns the object to the test.
    static inline QStringList Calls;
    static inline int Destroyed = 0;
    static inline bool WriteOnLoad = false;
    int Value = -1;
};

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// row of a table. A slot ending in _data is not a test but fills the table for its namesake.
class TestNuvSettings : public QObject {
    Q_OBJECT

private:
    // Owned by the fixture: made in init, deleted in cleanup, null in between. Deleting it removes
    // the folder with its contents.
    QTemporaryDir *FDir = nullptr;

    // Builds a name inside the temporary folder and creates nothing, so a test that skips
    // writeBytes starts without a file.
    QString path(const QString &aName = QStringLiteral("config.ini")) const {
        return FDir->filePath(aName);
    }

private slots:
    // Runs before each row, so no row finds files or recorded calls from the one before.
    void init() {
        FDir = new QTemporaryDir();
        QVERIFY(FDir->isValid());
        TRecordingSettings::Calls.clear();
        TRecordingSettings::Destroyed = 0;
        TRecordingSettings::WriteOnLoad = false;
    }
    // By now the test's local objects are gone, which matters because their destructors may still
    // write into this folder.
    void cleanup() {
        delete FDir;
        FDir = nullptr;
    }

    // ---------------------------------------------------------------- reading

    void readString_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // A marker for "not found". It has to equal the literal that readString passes as the
        // default, and no row may use it as a real value.
        const QString none = QStringLiteral("<default>");
        QTest::newRow("plain") << QByteArray("[main]\ntheme=Dark\n") << kMain << "theme"
                               << "Dark";
        QTest::newRow("key in other letter case")
            << QByteArray("[main]\nTHEME=Dark\n") << kMain << "Theme"
            << "Dark";
        QTest::newRow("section in other letter case")
            << QByteArray("[MAIN]\ntheme=Dark\n") << kMain << "theme"
            << "Dark";
        // Blanks go inside the brackets, around the name and around the value, but the one within
        // "Dark Blue" stays.
        QTest::newRow("blanks around name and value")
            << QByteArray("  [ main ]  \n\t theme \t=  Dark Blue \t\n") << kMain << "theme"
            << "Dark Blue";
        // Quotes are the way to keep blanks at the edges of a value: trimming happens outside
        // them, and what they enclose is returned untouched.
        QTest::newRow("double quotes dropped")
            << QByteArray("[main]\ntheme=\" Dark \"\n") << kMain << "theme"
            << " Dark ";
        QTest::newRow("single quotes dropped")
            << QByteArray("[main]\ntheme='Dark'\n") << kMain << "theme"
            << "Dark";
        QTest::newRow("unmatched quotes kept")
            << QByteArray("[main]\ntheme=\"Dark'\n") << kMain << "theme"
            << "\"Dark'";
        QTest::newRow("equals sign inside the value")
            << QByteArray("[main]\nq=a=b\n") << kMain << "q"
            << "a=b";
        // An empty value still counts as present. It reads as an empty string, not as the default,
        // and ValueExists is true for it.
        QTest::newRow("empty value") << QByteArray("[main]\ntheme=\n") << kMain << "theme"
                                     << "";
        QTest::newRow("missing key") << QByteArray("[main]\nother=1\n") << kMain << "theme" << none;
        QTest::newRow("missing section")
            << QByteArray("[other]\ntheme=Dark\n") << kMain << "theme" << none;
        QTest::newRow("key before any section")
            << QByteArray("theme=Dark\n[main]\n") << kMain << "theme" << none;
        QTest::newRow("key of the next section")
            << QByteArray("[main]\na=1\n[next]\ntheme=Dark\n") << kMain << "theme" << none;
        QTest::newRow("commented out")
            << QByteArray("[main]\n;theme=Dark\n") << kMain << "theme" << none;
        QTest::newRow("duplicate key, first counts")
            << QByteArray("[main]\ntheme=First\ntheme=Second\n") << kMain << "theme"
            << "First";
        // The search ends with the first section of that name, so a key that stands just in a
        // later one is not found.
        QTest::newRow("duplicate section, first counts")
            << QByteArray("[main]\na=1\n[main]\ntheme=Second\n") << kMain << "theme" << none;
        // The byte-order mark has to be skipped, or the first line would not be recognised as a
        // section header.
        QTest::newRow("windows file: BOM and CR LF")
            << QByteArray("\xEF\xBB\xBF[main]\r\ntheme=Dark\r\nx=1\r\n") << kMain << "theme"
            << "Dark";
        QTest::newRow("BOM before the first key's section")
            << QByteArray("\xEF\xBB\xBF[main]\r\ntheme=Dark") << kMain << "theme"
            << "Dark";
        QTest::newRow("utf-8 text") << QByteArray("[main]\ntheme=Gr\xC3\xBCn \xE2\x82\xAC\n")
                                    << kMain << "theme" << QStringLiteral("Gr\u00FCn \u20AC");
        QTest::newRow("value ends at NUL") << raw("[main]\ntheme=Da\0rk\n") << kMain << "theme"
                                           << "Da";
        // The literal is split after \xFE because a following B would be taken as another hex
        // digit of the escape. Each undecodable byte becomes one U+FFFD.
        QTest::newRow("bytes that are not utf-8")
            << QByteArray("[main]\ntheme=A\xFF\xFE"
                          "B\n")
            << kMain << "theme" << QStringLiteral("A\uFFFD\uFFFDB");
        // "[main" followed by \x7F has no closing bracket and so does not open the section. The
        // NUL line after the real header is passed over as a key that does not match.
        QTest::newRow("junk lines around the section")
            << raw("\x01\x02\xFF garbage\n[main\x7F\n[main]\n\x00\x00=\x00\ntheme=Ok\n") << kMain
            << "theme"
            << "Ok";
        QTest::newRow("last line without line end")
            << QByteArray("[main]\ntheme=Dark") << kMain << "theme"
            << "Dark";
        // A carriage return is dropped from the line's end even when no line feed follows it.
        QTest::newRow("lone CR at the end of the file")
            << QByteArray("[main]\ntheme=Dark\r") << kMain << "theme"
            << "Dark";
    }
    void readString() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeBytes(path(), content);
        const TnuvIniFile ini(path());
        QCOMPARE(ini.ReadString(section, key, QStringLiteral("<default>")), expected);
        // ValueExists must agree with ReadString. The expected answer follows from the marker, so
        // the table needs no column of its own for it.
        QCOMPARE(ini.ValueExists(section, key), expected != QStringLiteral("<default>"));
    }

    void readInteger_data() {
        // Rows that expect -99 get the default that readInteger passes. A text which is not wholly
        // a number in range is refused altogether: "12abc" does not give 12, and too large a
        // number is not clamped.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("42") << 42;
        QTest::newRow("negative") << QByteArray("-7") << -7;
        QTest::newRow("plus sign") << QByteArray("+7") << 7;
        QTest::newRow("blanks around") << QByteArray("  42  ") << 42;
        QTest::newRow("quoted") << QByteArray("\"42\"") << 42;
        QTest::newRow("hex 0x") << QByteArray("0x10") << 16;
        QTest::newRow("hex 0X mixed case") << QByteArray("0X1f") << 31;
        QTest::newRow("negative hex") << QByteArray("-0x10") << -16;
        QTest::newRow("leading zeros") << QByteArray("007") << 7;
        QTest::newRow("largest int") << QByteArray("2147483647") << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign
        // would be applied to it only afterwards.
        QTest::newRow("smallest int") << QByteArray("-2147483648") << int(-2147483647 - 1);
        QTest::newRow("largest hex") << QByteArray("0x7FFFFFFF") << 2147483647;
        QTest::newRow("too large") << QByteArray("2147483648") << -99;
        // 0x80000000 is 2147483648, one more than the largest int. It must yield the default and
        // not wrap round to a negative number.
        QTest::newRow("too large hex") << QByteArray("0x80000000") << -99;
        QTest::newRow("huge") << QByteArray("99999999999999999999999") << -99;
        QTest::newRow("word") << QByteArray("ten") << -99;
        QTest::newRow("trailing junk") << QByteArray("12abc") << -99;
        QTest::newRow("fraction") << QByteArray("1.5") << -99;
        QTest::newRow("inner blank") << QByteArray("1 2") << -99;
        QTest::newRow("empty") << QByteArray("") << -99;
        QTest::newRow("sign only") << QByteArray("-") << -99;
        QTest::newRow("0x without digits") << QByteArray("0x") << -99;
        QTest::newRow("hex digits without 0x") << QByteArray("1f") << -99;
        QTest::newRow("bad hex digit") << QByteArray("0x1g") << -99;
    }
    void readInteger() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        writeBytes(path(), "[main]\nn=" + value + "\n");
        const TnuvIniFile ini(path());
        QCOMPARE(ini.ReadInteger(kMain, QStringLiteral("n"), -99), expected);
    }

    void readBool_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        // A boolean is read as an integer, and any value other than zero is true. That is why 2,
        // -1 and 0x0 have rows here.
        QTest::newRow("1") << QByteArray("[main]\nb=1\n") << false << true;
        QTest::newRow("0") << QByteArray("[main]\nb=0\n") << true << false;
        QTest::newRow("2 is true") << QByteArray("[main]\nb=2\n") << false << true;
        QTest::newRow("-1 is true") << QByteArray("[main]\nb=-1\n") << false << true;
        QTest::newRow("hex 0x0 is false") << QByteArray("[main]\nb=0x0\n") << true << false;
        // The default is the opposite of the word in both word rows, so a reader that understood
        // "false" or "true" would fail them.
        QTest::newRow("word yields default true")
            << QByteArray("[main]\nb=false\n") << true << true;
        QTest::newRow("word yields default false")
            << QByteArray("[main]\nb=true\n") << false << false;
        QTest::newRow("missing yields default") << QByteArray("[main]\n") << true << true;
    }
    void readBool() {
        QFETCH(QByteArray, content);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        writeBytes(path(), content);
        const TnuvIniFile ini(path());
        QCOMPARE(ini.ReadBool(kMain, QStringLiteral("b"), defaultValue), expected);
    }

    void readString_longValuesCutAt2047() {
        // A 1 MB line reads as its first 2,047 characters; the limit counts characters, not
        // bytes, and never splits a character that needs two UTF-16 units.
        QByteArray megabyte(1024 * 1024, 'x');
        // 1,100 such characters make 2,200 UTF-16 units, well past the limit. As the limit is odd,
        // it falls in the middle of a pair.
        QByteArray emoji;
        for (int i = 0; i < 1100; ++i)
            emoji += "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units each
        writeBytes(path(), "[main]\nbig=" + megabyte + "\nwide=" + emoji +
                               "\nexact=" + QByteArray(2047, 'y') + "\n");
        const TnuvIniFile ini(path());
        QCOMPARE(ini.ReadString(kMain, QStringLiteral("big"), {}), QString(2047, u'x'));
        const QString wide = ini.ReadString(kMain, QStringLiteral("wide"), {});
        QCOMPARE(wide.size(), 2046); // 1,023 whole pairs: the 2,047th unit would split one
        QVERIFY(!wide.back().isHighSurrogate());
        // Exactly at the limit nothing is cut, which fixes the boundary from the other side.
        QCOMPARE(ini.ReadString(kMain, QStringLiteral("exact"), {}), QString(2047, u'y'));
    }

    void readOnly_createsNothingAndRefusesWrites() {
        const QString missing = FDir->filePath(QStringLiteral("sub/updater.ini"));
        {
            // The folder "sub" does not exist either. In this mode opening, reading and updating
            // must leave it that way.
            TnuvIniFile ini(missing, TnuvIniFile::TOpenMode::omReadOnly);
            QVERIFY(ini.IsReadOnly());
            QCOMPARE(ini.ReadString(kMain, QStringLiteral("update_url"), QStringLiteral("d")),
                     QStringLiteral("d"));
            // With nothing waiting to be written, UpdateFile reports success.
            QVERIFY(ini.UpdateFile());
        }
        // Checked after the block, so the end of the object is covered as well.
        QVERIFY(!QFileInfo::exists(FDir->filePath(QStringLiteral("sub"))));

        const QByteArray content("[main]\r\nupdate_url=http://127.0.0.1:8080/x\r\n");
        writeBytes(path(), content);
        TnuvIniFile ini(path(), TnuvIniFile::TOpenMode::omReadOnly);
        QCOMPARE(ini.ReadString(kMain, QStringLiteral("UPDATE_URL"), {}),
                 QStringLiteral("http://127.0.0.1:8080/x"));
        try {
            // The refusal comes from the write call itself and not later from UpdateFile, so the
            // caller learns of it at once.
            ini.WriteString(kMain, QStringLiteral("update_url"), QStringLiteral("evil"));
            QFAIL("a read-only file took a write");
        } catch (const EIniFileException &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + path());
        }
        // A refused write must leave no pending change behind, or a later update would try to save
        // it.
        QVERIFY(!ini.Modified());
        QCOMPARE(readBytes(path()), content);
    }

    // ---------------------------------------------------------------- writing

    void write_data() {
        // Each row gives the file before, the writes to section main in order, and the exact bytes
        // expected after one UpdateFile. An empty "before" means that there is no file at all.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Writes>("writes");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file") << QByteArray() << Writes{"a=1", "b=2"}
                                 << QByteArray("[main]\na=1\nb=2\n");
        QTest::newRow("replaced in place, everything else kept")
            << QByteArray("; my notes\n[other]\nx = y\n\n[main]\na=1\n; keep me\nb=2\n"
                          "[third]\nz=3\n")
            << Writes{"a=10"}
            << QByteArray("; my notes\n[other]\nx = y\n\n[main]\na=10\n; keep me\nb=2\n"
                          "[third]\nz=3\n");
        // New keys go right after the section's last key, ahead of the trailing comment and blank
        // line. The second new key follows the first, so the order of the writes is kept.
        QTest::newRow("new key after the section's last key")
            << QByteArray("[main]\na=1\n; trailing comment\n\n[other]\nx=1\n")
            << Writes{"b=2", "c=3"}
            << QByteArray("[main]\na=1\nb=2\nc=3\n; trailing comment\n\n[other]\nx=1\n");
        QTest::newRow("new key in an empty section")
            << QByteArray("[main]\n\n[other]\nx=1\n") << Writes{"a=1"}
            << QByteArray("[main]\na=1\n\n[other]\nx=1\n");
        QTest::newRow("missing section goes to the end")
            << QByteArray("; comment\n[other]\nx=1\n") << Writes{"a=1"}
            << QByteArray("; comment\n[other]\nx=1\n[main]\na=1\n");
        // The unfinished last line first gets a line end; otherwise the new header would be glued
        // to "x=1".
        QTest::newRow("last line without line end") << QByteArray("[other]\nx=1") << Writes{"a=1"}
                                                    << QByteArray("[other]\nx=1\n[main]\na=1\n");
        // Added lines take over the line end the file already uses, so no mixture of CR LF and LF
        // arises.
        QTest::newRow("windows file keeps BOM and CR LF")
            << QByteArray("\xEF\xBB\xBF[main]\r\na=1\r\n[other]\r\nx=1\r\n") << Writes{"a=2", "b=3"}
            << QByteArray("\xEF\xBB\xBF[main]\r\na=2\r\nb=3\r\n[other]\r\nx=1\r\n");
        QTest::newRow("windows file without the section")
            << QByteArray("\xEF\xBB\xBF;c\r\n") << Writes{"a=1"}
            << QByteArray("\xEF\xBB\xBF;c\r\n[main]\r\na=1\r\n");
        // The file has no line end to copy, so a plain LF is used, and the mark stays in front.
        QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << Writes{"a=1"}
                                  << QByteArray("\xEF\xBB\xBF[main]\na=1\n");
        // The header stays as the user typed it, but the replaced line takes the caller's spelling
        // of the key: "A" becomes "a".
        QTest::newRow("key matched without regard to case")
            << QByteArray("[MAIN]\nA=1\n") << Writes{"a=2"} << QByteArray("[MAIN]\na=2\n");
        QTest::newRow("duplicate key: the first is written, the second kept")
            << QByteArray("[main]\na=1\na=9\n") << Writes{"a=2"}
            << QByteArray("[main]\na=2\na=9\n");
        QTest::newRow("duplicate section: the first takes the key")
            << QByteArray("[main]\nx=1\n[main]\na=9\n") << Writes{"a=2"}
            << QByteArray("[main]\nx=1\na=2\n[main]\na=9\n");
        // The comparison uses the value as it reads, without blanks and quotes. "7" equals 7, so
        // the line is left alone, spelling of the key included.
        QTest::newRow("same value keeps the user's spelling")
            << QByteArray("[main]\n  A =  \"7\"  \n") << Writes{"a=7"}
            << QByteArray("[main]\n  A =  \"7\"  \n");
        // Reading drops one pair of outer quotes, so a value with blanks at its edges, or with
        // quotes of its own around it, gets one extra pair. An empty value needs none.
        QTest::newRow("value that needs quotes")
            << QByteArray("[main]\n") << Writes{"a= padded ", "b=\"q\"", "c='s'", "d="}
            << QByteArray("[main]\na=\" padded \"\nb=\"\"q\"\"\nc=\"'s'\"\nd=\n");
        // Each CR and each LF turns into one blank, so the LF gives one and the CR LF gives two.
        // Without this a value could bring its own section and keys into the file.
        QTest::newRow("line breaks cannot add lines")
            << QByteArray("[main]\n") << Writes{"a=x\n[evil]\r\nb=1"}
            << QByteArray("[main]\na=x [evil]  b=1\n");
        // The old value begins with a NUL and so reads as empty, which differs from 1 and causes
        // the rewrite. The last junk line keeps its missing line end, since the new key goes in
        // before it.
        QTest::newRow("binary junk and NUL bytes kept")
            << raw("\x00\xFF\xFE junk\x01\n[main]\na=\x00\x01\n\x7F\x80") << Writes{"a=1", "b=2"}
            << raw("\x00\xFF\xFE junk\x01\n[main]\na=1\nb=2\n\x7F\x80");
        QTest::newRow("comment that looks like the key")
            << QByteArray("[main]\n;a=old\n") << Writes{"a=1"}
            << QByteArray("[main]\na=1\n;a=old\n");
        // A line that starts with a bracket closes the section even if it is malformed. The a=9
        // below it is therefore not main's key, and a new one is added above.
        QTest::newRow("header without closing bracket ends the section")
            << QByteArray("[main]\nx=1\n[broken\na=9\n") << Writes{"a=1"}
            << QByteArray("[main]\nx=1\na=1\n[broken\na=9\n");
    }
    void write() {
        QFETCH(QByteArray, before);
        QFETCH(Writes, writes);
        QFETCH(QByteArray, after);
        // Skipping the write leaves the file absent, which is not the same case as an empty file.
        if (!before.isEmpty())
            writeBytes(path(), before);
        TnuvIniFile ini(path());
        // as_const keeps the loop from detaching the implicitly shared list, which would copy it.
        for (const QString &w : std::as_const(writes)) {
            // Splits at the first '=', so the rest may hold more of them: "a=x\n[evil]\r\nb=1"
            // gives key "a" and everything after it as the value.
            const qsizetype eq = w.indexOf(u'=');
            ini.WriteString(kMain, w.left(eq), w.mid(eq + 1));
        }
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readBytes(path()), after);
    }

    void write_megabyteLineKept() {
        // Reading cuts values at 2,047 characters, but saving must not: a long line that is not
        // being changed goes back whole, whether comment or value.
        const QByteArray big = "; " + QByteArray(1024 * 1024, 'z') + "\n";
        const QByteArray value = "[main]\nhuge=" + QByteArray(1024 * 1024, 'v') + "\n";
        writeBytes(path(), big + value);
        TnuvIniFile ini(path());
        ini.WriteInteger(kMain, QStringLiteral("n"), 5);
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readBytes(path()), big + value + "n=5\n");
    }

    void write_readsBackUnchanged_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("Turquoise Gray");
        QTest::newRow("leading blank") << QStringLiteral("  x");
        QTest::newRow("trailing tab") << QStringLiteral("x\t");
        QTest::newRow("in double quotes") << QStringLiteral("\"x\"");
        QTest::newRow("in single quotes") << QStringLiteral("'x'");
        QTest::newRow("one quote") << QStringLiteral("\"");
        // A null string compares equal to an empty one, so it may come back as either.
        QTest::newRow("empty") << QString();
        QTest::newRow("semicolon and equals") << QStringLiteral("a;b=c");
        QTest::newRow("brackets") << QStringLiteral("[main]");
        // Macros are plain text at this level and must come back unexpanded.
        QTest::newRow("path with macro") << QStringLiteral("%APPDATA%\\Kelo\\tasks.db");
        QTest::newRow("beyond ASCII") << QStringLiteral("\u00DCbung \u65E5\u672C \U0001F600");
        // Part of the value, not a mark of the file's encoding.
        QTest::newRow("leading byte-order mark") << QStringLiteral("\uFEFFx");
        QTest::newRow("only a byte-order mark") << QStringLiteral("\uFEFF");
    }
    void write_readsBackUnchanged() {
        QFETCH(QString, value);
        {
            TnuvIniFile ini(path());
            ini.WriteString(kMain, QStringLiteral("v"), value);
            // First checked from the buffer, then below from disk through a second object. The
            // default "?" is not among the tested values, so a lost key cannot pass for an empty
            // value.
            QCOMPARE(ini.ReadString(kMain, QStringLiteral("v"), QStringLiteral("?")), value);
            QVERIFY(ini.UpdateFile());
        }
        const TnuvIniFile reread(path());
        QCOMPARE(reread.ReadString(kMain, QStringLiteral("v"), QStringLiteral("?")), value);
    }

    void write_integersDecimalAndBooleansAsDigits() {
        TnuvIniFile ini(path());
        // The notation is not remembered: 0x10 reaches the file as 16.
        ini.WriteInteger(kMain, QStringLiteral("hex"), 0x10);
        ini.WriteInteger(kMain, QStringLiteral("neg"), -2147483647 - 1);
        ini.WriteBool(kMain, QStringLiteral("t"), true);
        ini.WriteBool(kMain, QStringLiteral("f"), false);
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readBytes(path()), QByteArray("[main]\nhex=16\nneg=-2147483648\nt=1\nf=0\n"));
    }

    void update_buffersUntilUpdateFile() {
        writeBytes(path(), "[main]\na=1\n");
        TnuvIniFile ini(path());
        ini.WriteInteger(kMain, QStringLiteral("a"), 2);
        QVERIFY(ini.Modified());
        // Reads see the pending change while the file still holds the old value.
        QCOMPARE(ini.ReadInteger(kMain, QStringLiteral("a"), 0), 2);
        QCOMPARE(readBytes(path()), QByteArray("[main]\na=1\n"));
        QVERIFY(ini.UpdateFile());
        QVERIFY(!ini.Modified());
        QCOMPARE(readBytes(path()), QByteArray("[main]\na=2\n"));
    }

    void update_unchangedValueWritesNothing() {
        writeBytes(path(), "[main]\na=1\n");
        // A day in the past, so that any rewrite of the file would show in its time.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-1);
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Qt sets a file's times through an open handle, hence the open and close around this
        // line.
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();
        TnuvIniFile ini(path());
        ini.WriteInteger(kMain, QStringLiteral("a"), 1);
        QVERIFY(!ini.Modified());
        QVERIFY(ini.UpdateFile());
        // Compared in whole seconds because a file system may store times less finely than
        // QDateTime holds them.
        QCOMPARE(QFileInfo(path()).lastModified().toUTC().toSecsSinceEpoch(),
                 stamp.toSecsSinceEpoch());
    }

    void update_keepsLinesAnotherProgramAdded() {
        // The user edits the file by hand while the program runs; the program's later
        // writes must not undo the edit.
        writeBytes(path(), "[main]\na=1\n");
        TnuvIniFile ini(path());
        ini.WriteInteger(kMain, QStringLiteral("b"), 2);
        writeBytes(path(), "; edited by hand\n[main]\na=5\nmine=yes\n");
        // The pending key is applied to the file as it is now, not to the copy read at the start.
        // So a=5 survives, and b goes after "mine", the last key of the edited section.
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readBytes(path()), QByteArray("; edited by hand\n[main]\na=5\nmine=yes\nb=2\n"));
        // After the update the object also knows the lines that it took over from disk.
        QCOMPARE(ini.ReadString(kMain, QStringLiteral("mine"), {}), QStringLiteral("yes"));
    }

    void update_removesTemporariesACutOffSaveLeft() {
        // What a save killed half-way leaves beside the file, and what must stay.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        struct Entry {
            const char *name;
            bool stale;
            bool removed;
        };
        // Removal takes both age and a matching name: this file's own name, a dot and six
        // characters. Seven characters, three characters or another file's name do not match, and
        // "backup" stays although it has six letters.
        const Entry entries[] = {
            {"config.ini.aB3xYz", true, true},   {"config.ini.QwErTy", true, true},
            {"config.ini.KjHgFd", false, false}, // a save of another program, going on now
            {"config.ini.backup", true, false},  // named by the user
            {"config.ini.aB3xYz7", true, false}, {"other.ini.aB3xYz", true, false},
            {"config.ini.bak", true, false},
        };
        writeBytes(path(), "[main]\na=1\n");
        for (const Entry &e : entries) {
            const QString file = path(QString::fromLatin1(e.name));
            writeBytes(file, "[main]\na=");
            if (e.stale) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
            }
        }
        TnuvIniFile ini(path());
        ini.WriteInteger(kMain, QStringLiteral("a"), 2);
        QVERIFY(ini.UpdateFile());
        // Existing and being marked as removed must differ for each entry, which checks in one go
        // that the leftovers are gone and the rest is still there.
        for (const Entry &e : entries)
            QVERIFY2(QFileInfo::exists(path(QString::fromLatin1(e.name))) != e.removed, e.name);
        QCOMPARE(readBytes(path()), QByteArray("[main]\na=2\n"));
    }

    void update_keepsPermissionsAndSymlink() {
        const QString target = path(QStringLiteral("real.ini"));
        const QString link = path(QStringLiteral("link.ini"));
        writeBytes(target, "[main]\na=1\n");
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(target, mode));
        QVERIFY(QFile::link(target, link));
        // Opened through the link: the save has to change the file it points to and leave the link
        // a link, not put a regular file in its place.
        TnuvIniFile ini(link);
        ini.WriteInteger(kMain, QStringLiteral("a"), 2);
        QVERIFY(ini.UpdateFile());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readBytes(target), QByteArray("[main]\na=2\n"));
        // Qt keeps separate bits for owner, user, group and other. The mask leaves out the user
        // bits (0x0700), because they depend on who runs the test. The mode set above is 0x6040,
        // which the mask keeps whole.
        const QFileDevice::Permissions ownerGroupOther(0x7077);
        QCOMPARE(QFileInfo(target).permissions() & ownerGroupOther, mode & ownerGroupOther);
        // No temporary file is left behind.
        QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }

    void unwritable_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("parent is a regular file") << QStringLiteral("parent file");
        QTest::newRow("file path is a folder") << QStringLiteral("folder");
        QTest::newRow("file is read-only") << QStringLiteral("read-only");
    }
    void unwritable() {
        QFETCH(QString, kind);
        QString target;
        QByteArray kept;
        if (kind == QLatin1String("parent file")) {
            // A regular file stands where the folder should be, so the folder cannot be created.
            writeBytes(path(QStringLiteral("blocker")), "not a folder");
            target = path(QStringLiteral("blocker/config.ini"));
        } else if (kind == QLatin1String("folder")) {
            target = path(QStringLiteral("config.ini"));
            QVERIFY(QDir().mkdir(target));
        } else {
            target = path(QStringLiteral("config.ini"));
            kept = "; locked\n[main]\na=1\n";
            writeBytes(target, kept);
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        TnuvIniFile ini(target);
        // The second attempt shows that a refusal is not a one-time event: the first must not
        // leave a state in which the next write is accepted.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                ini.WriteInteger(kMain, QStringLiteral("a"), 2);
                QFAIL("the write was not refused");
            } catch (const EIniFileException &e) {
                QCOMPARE(e.className(), QStringLiteral("EIniFileException"));
                QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + target);
            }
        }
        QVERIFY(!ini.Modified());
        // Nothing was taken into the buffer, so there is nothing to save and the call succeeds.
        QVERIFY(ini.UpdateFile());
        if (!kept.isEmpty())
            QCOMPARE(readBytes(target), kept);
    }

    void unwritable_unreadableFileIsNeverReplaced() {
        // Permission bits do not stop root from reading, so the case cannot be set up for that
        // user.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeBytes(path(), "[main]\nsecret=1\n");
        // The owner may write but not read. Replacing the file would destroy content the object
        // never saw, so the write must be refused even though the file is writable.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::WriteOwner));
        TnuvIniFile ini(path());
        QVERIFY_THROWS_EXCEPTION(EIniFileException,
                                 ini.WriteInteger(kMain, QStringLiteral("a"), 1));
        // Read access is given back so that the test can look at the bytes.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readBytes(path()), QByteArray("[main]\nsecret=1\n"));
    }

    void update_failureKeepsChangesForTheNextCall() {
        const QString folder = path(QStringLiteral("sub"));
        const QString file = folder + QStringLiteral("/config.ini");
        QVERIFY(QDir().mkdir(folder));
        TnuvIniFile ini(file);
        ini.WriteInteger(kMain, QStringLiteral("a"), 1);
        // The folder goes away after the write was accepted: UpdateFile fails quietly and
        // keeps the change.
        QVERIFY(QDir(folder).removeRecursively());
        // A regular file with the folder's name keeps UpdateFile from simply creating the folder
        // again.
        writeBytes(folder, "in the way");
        QVERIFY(!ini.UpdateFile());
        QVERIFY(ini.Modified());
        // With the obstacle gone, the same object saves the kept change without a new write call.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readBytes(file), QByteArray("[main]\na=1\n"));
    }

    // ---------------------------------------------------------------- TnuvSettings

    void settings_createLoadsTheDerivedClassLast() {
        // 0x2A is 42, the number expected in Value below.
        writeBytes(path(), "[main]\nvalue=0x2A\n");
        auto settings = TnuvSettings::Create<TRecordingSettings>(path());
        // Load has to come after the constructor has finished. A virtual call from the base
        // class's constructor would not reach the override, and Value would still be -1.
        QCOMPARE(TRecordingSettings::Calls,
                 QStringList({QStringLiteral("constructed"), QStringLiteral("Load")}));
        QCOMPARE(settings->Value, 42);
        QCOMPARE(settings->FileName(), path());

        TRecordingSettings::Calls.clear();
        // Save goes first, so that Load reads the state just handed over and not an older one.
        // Both calls reach the derived class.
        settings->SaveAndLoad();
        QCOMPARE(TRecordingSettings::Calls,
                 QStringList({QStringLiteral("Save"), QStringLiteral("Load")}));
    }

    void settings_baseLoadAndSaveDoNothing() {
        // The base class's own operations touch no file: only writes do.
        const QString file = path(QStringLiteral("new/deeper/config.ini"));
        auto settings = TnuvSettings::Create<TnuvSettings>(file);
        settings->Save();
        settings->SaveAndLoad();
        settings.reset();
        // The folders on the way to the file have been made, yet the file itself is missing
        // because nothing was ever written.
        QVERIFY(QFileInfo(path(QStringLiteral("new/deeper"))).isDir());
        QVERIFY(!QFileInfo::exists(file));
    }

    void settings_readsAndWritesSectionMain() {
        writeBytes(path(), "[other]\nn=1\ns=x\nb=1\n[MAIN]\nn=2\n");
        {
            auto settings = TnuvSettings::Create<TnuvSettings>(path());
            // Both the section and the key match without regard to case, and n=1 under [other]
            // must not be picked up.
            QCOMPARE(settings->ReadInteger(QStringLiteral("N"), 0), 2);
            QCOMPARE(settings->ReadString(QStringLiteral("s"), QStringLiteral("d")),
                     QStringLiteral("d"));
            // The entry b=1 stands under [other], so the default is returned here.
            QCOMPARE(settings->ReadBool(QStringLiteral("b"), false), false);
            settings->WriteInteger(QStringLiteral("n"), 3);
            settings->WriteString(QStringLiteral("s"), QStringLiteral("y"));
            settings->WriteBool(QStringLiteral("b"), true);
            QCOMPARE(settings->ReadBool(QStringLiteral("b"), false), true);
            // Buffered until UpdateFile or the end of the object.
            QCOMPARE(readBytes(path()), QByteArray("[other]\nn=1\ns=x\nb=1\n[MAIN]\nn=2\n"));
        }
        // The end of the block destroyed the object, and that alone saved the changes. The header
        // keeps its spelling, and the new keys follow n.
        QCOMPARE(readBytes(path()), QByteArray("[other]\nn=1\ns=x\nb=1\n[MAIN]\nn=3\ns=y\nb=1\n"));
    }

    // A save on a disk with any number of bytes left, from none to all the new file needs:
    // the file is either as before or as after, and a save that fails says why, keeps the
    // changes and writes them once there is room.
    void settings_fullDiskRaisesAndKeepsTheFile_data() {
        QTest::addColumn<qint64>("free");
        const qint64 size = SavedText().size();
        // Both ends are included: 0 to 96 bytes give 97 rows, of which just the last has enough
        // room.
        for (qint64 free = 0; free <= size; ++free)
            QTest::addRow("%lld of %lld bytes free", free, size) << free;
    }

    void settings_fullDiskRaisesAndKeepsTheFile() {
        QFETCH(qint64, free);
        const QByteArray before = "; mine\n[main]\ntheme=Turquoise Gray\nnight_hours_from=22\n";
        writeBytes(path(), before);
        auto settings = TnuvSettings::Create<TnuvSettings>(path());
        WriteSettings(*settings);
        // The room must hold the whole new file, not merely the bytes added to the old one: 95
        // free bytes fail and 96 succeed.
        const bool fits = free >= SavedText().size();
        {
            // The limit must end with this block, because the second UpdateFile further down
            // counts on having room.
            const KeloFullDisk::TSeam seam(free);
            try {
                settings->UpdateFile();
                QVERIFY2(fits, "a save that did not fit reported success");
            } catch (const EIniFileException &e) {
                QVERIFY2(!fits, qPrintable(e.message()));
                // Unlike TnuvIniFile::UpdateFile, which returns false, the settings object raises,
                // and the system's text for a full disk follows the path.
                QCOMPARE(e.message(), QStringLiteral("Unable to write to %1: %2")
                                          .arg(path(), qt_error_string(ENOSPC)));
            }
        }
        QCOMPARE(readBytes(path()), fits ? SavedText() : before);
        // A failed save must clear away its temporary file too, so the settings file is the sole
        // entry.
        QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"config.ini"});
        // After a failure this writes the changes that were kept; after a success nothing is
        // pending. Either way the file ends up the same.
        settings->UpdateFile();
        QCOMPARE(readBytes(path()), SavedText());
    }

    // The same on a real file system with no room left: the file keeps every byte.
    void settings_realFullDiskRaisesAndKeepsTheFile() {
        KeloFullDisk::TSmallDisk disk;
        // Not every machine lets the test mount a small disk, so the test is skipped there instead
        // of failing.
        if (!disk.IsMounted())
            QSKIP(qPrintable(disk.WhyNot()));
        const QString file = disk.Path() + QStringLiteral("/config.ini");
        const QByteArray before = "; mine\n[main]\ntheme=Turquoise Gray\nnight_hours_from=22\n";
        writeBytes(file, before);
        auto settings = TnuvSettings::Create<TnuvSettings>(file);
        // Filled only now, since the file's starting content needed room itself.
        QVERIFY2(disk.FillLeaving(0), qPrintable(disk.WhyNot()));
        // These calls stand outside the try block: a full disk must not make the buffered writes
        // raise, just the save.
        WriteSettings(*settings);
        try {
            settings->UpdateFile();
            QFAIL("the save on a full disk reported success");
        } catch (const EIniFileException &e) {
            QCOMPARE(
                e.message(),
                QStringLiteral("Unable to write to %1: %2").arg(file, qt_error_string(ENOSPC)));
        }
        QCOMPARE(readBytes(file), before);
        // Besides the settings file, the file that fills the disk is expected; a leftover
        // temporary file would show up as a third name.
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"config.ini", "zz-filler"}));
        // The end of the object, on the full disk, neither raises nor harms the file.
        settings.reset();
        QCOMPARE(readBytes(file), before);
    }

    void settings_failedCreationDestroysTheObject() {
        writeBytes(path(QStringLiteral("blocker")), "x");
        // Makes Load write during Create. The key is missing, so the write is a real change, and
        // the blocked path refuses it.
        TRecordingSettings::WriteOnLoad = true;
        const QString file = path(QStringLiteral("blocker/config.ini"));
        try {
            TnuvSettings::Create<TRecordingSettings>(file);
            QFAIL("creation did not fail");
        } catch (const EIniFileException &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + file);
        }
        // The constructor had finished when Load raised, so Create has to destroy the object
        // itself; the caller never received it. Exactly one means neither leaked nor destroyed
        // twice.
        QCOMPARE(TRecordingSettings::Destroyed, 1);
        QCOMPARE(readBytes(path(QStringLiteral("blocker"))), QByteArray("x"));
    }
};

// The generated moc file is included after this line because a Q_OBJECT class defined in a source
// file needs it there, once the class is known.
KELO_CORE_TEST_MAIN(TestNuvSettings)
#include "tst_nuv_settings.moc"
