/*
 * Checks the helper functions declared for the program: random ids, path macros, environment and
 * file versions, colours, date rounding, text splitting, version comparison, command-line
 * parameters and starting another program. Qt Test calls each private slot in turn; where a slot
 * has a partner ending in _data, that partner fills a table first and the slot then runs once per
 * row. Most checks are pure input and output. The exceptions touch process-wide state, namely the
 * environment and the macro table, so they clean up after themselves to keep the slots independent
 * of each other.
 */
#include "kelo_test_env.h"
#include "nuv_errors.h"
#include "nuv_screen.h"
#include "nuv_utils.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <unistd.h>

class TestNuvUtils : public QObject {
    Q_OBJECT

private:
    // Goes through QDateTime because the expectations are written as text. The text must match the
    // format down to the milliseconds, otherwise fromString gives an invalid date.
    static TDateTime at(const char *aText) {
        return DateTimeFromQDateTime(QDateTime::fromString(
            QString::fromLatin1(aText), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }

private slots:
    void randomId_lettersOnlyAndSafeAcrossThreads() {
        // Four threads draw at once; every id must still be well formed.
        const QRegularExpression shape(QStringLiteral("^[A-Ya-y]{16}$"));
        // All four lists exist before the first thread starts, and each thread appends only to its
        // own, so the lists need no lock. Adding to or copying the outer list while threads run
        // would break the captured references.
        QList<QStringList> batches(4);
        QList<QThread *> threads;
        for (QStringList &batch : batches) {
            threads.append(QThread::create([&batch] {
                for (int i = 0; i < 5000; ++i)
                    batch.append(RandomId());
            }));
            threads.last()->start();
        }
        // Waiting comes first for two reasons: a QThread must not be deleted while running, and
        // the batches may be read only once no thread writes to them.
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        QSet<QChar> seen;
        QSet<QString> unique;
        for (const QStringList &batch : batches) {
            for (const QString &id : batch) {
                QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
                for (QChar c : id)
                    seen.insert(c);
                unique.insert(id);
            }
        }
        // 4 threads times 5000 ids. With 50 letters in 16 places a chance repeat is practically
        // impossible, so a smaller count points to threads sharing generator state.
        QCOMPARE(unique.size(), 20000);
        QCOMPARE(seen.size(), 50); // both cases, 25 letters each, and nothing else
    }

    // An empty variable column means the row runs with the environment as it is.
    void expandPathMacros_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QTest::newRow("appdata from the config folder")
            << QByteArray() << QByteArray() << "%APPDATA%\\Kelo\\tasks.db"
            << config + "/Kelo/tasks.db";
        // The macro name is matched by case, yet the backslash still becomes a slash: separators
        // are converted even when nothing is expanded.
        QTest::newRow("lower case is not a macro") << QByteArray() << QByteArray() << "%appdata%\\x"
                                                   << "%appdata%/x";
        QTest::newRow("unset variable stays") << QByteArray() << QByteArray() << "%WINDIR%\\a"
                                              << "%WINDIR%/a";
        QTest::newRow("set variable replaces")
            << QByteArray("WINDIR") << QByteArray("/win") << "%WINDIR%\\a"
            << "/win/a";
        QTest::newRow("environment wins over the platform")
            << QByteArray("APPDATA") << QByteArray("/roaming") << "%APPDATA%\\Kelo\\config.ini"
            << "/roaming/Kelo/config.ini";
        QTest::newRow("home and temp") << QByteArray() << QByteArray() << "%USERPROFILE%|%TEMP%"
                                       << QDir::homePath() + "|" + QDir::tempPath();
        // The closing percent sign of the first macro touches the opening one of the second, so
        // the scan must resume right after a replaced macro.
        QTest::newRow("every occurrence") << QByteArray() << QByteArray() << "%TEMP%%TEMP%"
                                          << QDir::tempPath() + QDir::tempPath();
    }

    void expandPathMacros() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        if (!variable.isEmpty())
            qputenv(variable.constData(), value);
        // The macro table keeps the values of its first use, so it must be emptied after the
        // variable is set and before expanding.
        ResetPathMacros();
        const QString result = ExpandPathMacros(input);
        // Undone before the comparison, because a failing QCOMPARE leaves the function at once and
        // the variable would leak into the following rows.
        if (!variable.isEmpty())
            qunsetenv(variable.constData());
        ResetPathMacros();
        QCOMPARE(result, expected);
    }

    void expandPathMacros_tableReadOnce() {
        ResetPathMacros();
        // Fills the table while WINDIR is unset; the rest of the check depends on this call coming
        // before qputenv.
        QVERIFY(ExpandPathMacros(QStringLiteral("%WINDIR%")) == QStringLiteral("%WINDIR%"));
        qputenv("WINDIR", "/later");
        // The table was filled by the first expansion; a later change is not seen.
        QCOMPARE(ExpandPathMacros(QStringLiteral("%WINDIR%")), QStringLiteral("%WINDIR%"));
        qunsetenv("WINDIR");
        ResetPathMacros();
    }

    void getEnvVar() {
        qputenv("KELO_TEST_VAR", "value");
        QCOMPARE(GetEnvVar(QStringLiteral("KELO_TEST_VAR")), QStringLiteral("value"));
        qunsetenv("KELO_TEST_VAR");
        // An unset variable reads as empty text. QCOMPARE treats null and empty strings as equal,
        // so this does not tell them apart.
        QCOMPARE(GetEnvVar(QStringLiteral("KELO_TEST_VAR")), QString());
    }

    // Reads the versions out of the built programs in the binary folder. The numbers are literals,
    // so raising a program's version means changing them here too.
    void fileVersion_ofBothPrograms() {
        const QString bin = KeloTestEnv::binDir();
        QCOMPARE(GetFileVersionString(bin + "/kelo"), QStringLiteral("0.9.1.0"));
        QCOMPARE(GetFileVersionString(bin + "/updater"), QStringLiteral("1.0.0.0"));
    }

    // Whatever prevents reading a version, be it plain text, a cut-off program, a missing file or
    // a folder, must give an empty string.
    void fileVersion_badFiles() {
        QTemporaryDir dir;
        const QString text = dir.filePath("text");
        const QString truncated = dir.filePath("truncated");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an executable");
        f.close();
        QFile kelo(KeloTestEnv::binDir() + "/kelo");
        QVERIFY(kelo.open(QIODevice::ReadOnly));
        // The start of a real program, so the file looks genuine at first but ends before the data
        // it refers to.
        const QByteArray head = kelo.read(200);
        QFile t(truncated);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(head);
        t.close();
        QCOMPARE(GetFileVersionString(text), QString());
        QCOMPARE(GetFileVersionString(truncated), QString());
        QCOMPARE(GetFileVersionString(dir.filePath("missing")), QString());
        QCOMPARE(GetFileVersionString(dir.path()), QString());
        // The test program itself carries no version.
        QCOMPARE(GetAppVersion(), QString());
    }

    void indexOfString() {
        const QStringList list{"a", "B", "b", "b"};
        // The capital B at index 1 is passed over and the first of the two equal entries wins.
        QCOMPARE(IndexOfString("b", list), 2);
        QCOMPARE(IndexOfString("A", list), -1);
        QCOMPARE(IndexOfString("", list), -1);
        QCOMPARE(IndexOfString("a", {}), -1);
    }

    void taskbarHeight_offscreenHasNone() { QCOMPARE(GetTaskbarHeight(), 0); }

    void lightenColor_data() {
        QTest::addColumn<int>("color");
        QTest::addColumn<int>("amount");
        QTest::addColumn<int>("expected");
        // The amount is added to each byte separately: 00 + F0 gives F0 twice, while FF + F0 stops
        // at FF.
        QTest::newRow("red by 240") << 0x0000FF << 240 << 0xF0F0FF;
        QTest::newRow("to black") << 0x123456 << -300 << 0;
        // 100 is 0x64: 10 becomes 74, FF stays at its limit and 80 becomes E4, with no carry into
        // the neighbouring byte.
        QTest::newRow("clamped per channel") << 0x10FF80 << 100 << 0x74FFE4;
        QTest::newRow("system colour loses its top byte") << int(0xFF00000F) << 0 << 0x00000F;
        QTest::newRow("zero amount") << 0x00ABCDEF << 0 << 0x00ABCDEF;
    }

    void lightenColor() {
        QFETCH(int, color);
        QFETCH(int, amount);
        QFETCH(int, expected);
        QCOMPARE(LightenColor(color, amount), expected);
    }

    void roundDateTime_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const int minute = int(TRoundUnit::ruMinute);
        // 7 of 15 minutes is below half and falls to 10:00; 8 of 15 in the next row is above half
        // and rises to 10:15.
        QTest::newRow("15 down") << minute << 15 << "2026-12-15 10:07:00.000"
                                 << "2026-12-15 10:00:00.000";
        QTest::newRow("15 up") << minute << 15 << "2026-12-15 10:08:00.000"
                               << "2026-12-15 10:15:00.000";
        // Smaller units are cut off before rounding: 7 whole minutes over 5 is 1.4, giving 12:05.
        // Counting the 59.999 seconds would give 1.6 and 12:10.
        QTest::newRow("seconds dropped") << minute << 5 << "2026-12-15 12:07:59.999"
                                         << "2026-12-15 12:05:00.000";
        QTest::newRow("whole minute exact") << minute << 5 << "2026-12-15 12:08:00.000"
                                            << "2026-12-15 12:10:00.000";
        QTest::newRow("half rounds up") << minute << 10 << "2026-12-15 11:05:30.000"
                                        << "2026-12-15 11:10:00.000";
        // 56 minutes over 10 rounds to 6, a full hour, which must carry through the hour into the
        // date.
        QTest::newRow("into next day") << minute << 10 << "2026-12-15 23:56:00.000"
                                       << "2026-12-16 00:00:00.000";
        QTest::newRow("step 1 keeps minute") << minute << 1 << "2026-12-15 09:41:59.000"
                                             << "2026-12-15 09:41:00.000";
        // A signed 32-bit count of seconds covers about 68 years, too few for a date in 2026
        // counted from the customary TDateTime day zero in 1899.
        QTest::newRow("seconds need 64 bits")
            << int(TRoundUnit::ruSecond) << 1 << "2026-12-15 10:00:00.400"
            << "2026-12-15 10:00:00.000";
        QTest::newRow("hours") << int(TRoundUnit::ruHour) << 6 << "2026-12-15 14:59:00.000"
                               << "2026-12-15 12:00:00.000";
        QTest::newRow("days") << int(TRoundUnit::ruDay) << 1 << "2026-12-15 23:59:00.000"
                              << "2026-12-15 00:00:00.000";
    }

    void roundDateTime() {
        QFETCH(int, unit);
        QFETCH(int, step);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const TDateTime result = RoundDateTime(TRoundUnit(unit), step, at(input.toLatin1()));
        // Compared as text with milliseconds, so even a drift of one millisecond in the conversion
        // fails.
        QCOMPARE(DateTimeToQDateTime(result).toString("yyyy-MM-dd HH:mm:ss.zzz"), expected);
    }

    // Zero and negative steps must throw, and the message must name the refused value.
    void roundDateTime_refusesStepBelowOne() {
        for (int step : {0, -5}) {
            try {
                RoundDateTime(TRoundUnit::ruMinute, step, at("2026-12-15 10:00:00.000"));
                QFAIL("a step below 1 must be refused");
            } catch (const EArgumentError &e) {
                QVERIFY(e.message().contains(QString::number(step)));
            }
        }
    }

    void splitDelimited_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("answer") << "OK;1.2.0.0;http://x/p"
                                << ";" << QStringList{"OK", "1.2.0.0", "http://x/p"};
        QTest::newRow("empty middle") << "OK;;u"
                                      << ";" << QStringList{"OK", "", "u"};
        // A blank outside quotes separates fields just like the delimiter does; the next row shows
        // that quoting prevents it.
        QTest::newRow("blank splits") << "OK;http://a b"
                                      << ";" << QStringList{"OK", "http://a", "b"};
        QTest::newRow("quoted keeps blank") << "OK;\"http://a b\";x"
                                            << ";" << QStringList{"OK", "http://a b", "x"};
        QTest::newRow("doubled quote") << "\"a\"\"b\""
                                       << ";" << QStringList{"a\"b"};
        // A delimiter at the end opens one more, empty field, whereas wholly empty text gives no
        // fields at all.
        QTest::newRow("trailing delimiter") << "a;"
                                            << ";" << QStringList{"a", ""};
        // Blanks around a delimiter do not add empty fields of their own.
        QTest::newRow("leading blanks") << "  a ; b"
                                        << ";" << QStringList{"a", "b"};
        QTest::newRow("empty") << ""
                               << ";" << QStringList{};
        QTest::newRow("unterminated quote") << "\"abc"
                                            << ";" << QStringList{"abc"};
    }

    void splitDelimited() {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, fields);
        QCOMPARE(SplitDelimited(text, delimiter.at(0)), fields);
    }

    void parseVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("parts");
        QTest::newRow("two fields") << "1.2" << QList<int>{1, 2, 0, 0};
        QTest::newRow("not a number") << "1.x.3.4" << QList<int>{1, 0, 3, 4};
        QTest::newRow("blank separates") << "1.2 3.4" << QList<int>{1, 2, 3, 4};
        QTest::newRow("full") << "0.9.1.0" << QList<int>{0, 9, 1, 0};
        QTest::newRow("quoted field") << "\"10\".20" << QList<int>{10, 20, 0, 0};
        QTest::newRow("extra fields ignored") << "1.2.3.4.5" << QList<int>{1, 2, 3, 4};
        QTest::newRow("empty") << "" << QList<int>{0, 0, 0, 0};
        // 99999999999 does not fit an int and counts as 0; the field after it is still read.
        QTest::newRow("overflow is not a number") << "99999999999.1" << QList<int>{0, 1, 0, 0};
    }

    void parseVersion() {
        QFETCH(QString, text);
        QFETCH(QList<int>, parts);
        // Starting at -1 exposes an output that ParseVersion leaves unwritten, since missing
        // fields must come back as 0.
        int a = -1, b = -1, c = -1, d = -1;
        ParseVersion(text, a, b, c, d);
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // argument separators.
        QCOMPARE((QList<int>{a, b, c, d}), parts);
    }

    void isOlderVersion_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("older");
        // As text, 1.9 would sort after 1.10; by number 9 is less than 10.
        QTest::newRow("numeric not textual") << "1.9.0.0"
                                             << "1.10.0.0" << true;
        QTest::newRow("missing fields are zero") << "1.2"
                                                 << "1.2.0.0" << false;
        QTest::newRow("newer major") << "2.0.0.0"
                                     << "1.9.9.9" << false;
        QTest::newRow("build decides") << "0.9.1.0"
                                       << "0.9.1.1" << true;
        QTest::newRow("equal") << "1.2.0.0"
                               << "1.2.0.0" << false;
        QTest::newRow("empty a") << ""
                                 << "1.0" << false;
        QTest::newRow("empty b") << "1.0"
                                 << "" << false;
    }

    void isOlderVersion() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, older);
        QCOMPARE(IsOlderVersion(a, b), older);
    }

    void siblingPath() {
        QCOMPARE(SiblingPath("/opt/kelo/kelo", "updater"), QStringLiteral("/opt/kelo/updater"));
        QCOMPARE(SiblingPath("/kelo", "updater"), QStringLiteral("/updater"));
        QCOMPARE(SiblingPath("kelo", "updater"), QStringLiteral("updater"));
        // Empty stays empty, since adding a separator would turn "no folder" into the root folder.
        // The separator added is a forward slash, despite the name.
        QCOMPARE(EnsureTrailingBackslash(""), QString());
        QCOMPARE(EnsureTrailingBackslash("/a"), QStringLiteral("/a/"));
        QCOMPARE(EnsureTrailingBackslash("/a/"), QStringLiteral("/a/"));
    }

    void params() {
        // Covers the three prefixes, a bare word and an empty argument. Only the first equals sign
        // divides name from value, so x keeps "1=2".
        TnuvParams params({"/appid=nuv_kelo", "-verbose", "", "\\x=1=2", "plain"});
        QCOMPARE(params.GetParam("APPID"), QStringLiteral("nuv_kelo"));
        // A flag without a value and a missing parameter both give empty text; only HasParam tells
        // them apart.
        QCOMPARE(params.GetParam("verbose"), QString());
        QCOMPARE(params.GetParam("x"), QStringLiteral("1=2"));
        QVERIFY(params.HasParam("verbose"));
        QVERIFY(params.HasParam("AppId"));
        QVERIFY(params.HasParam("PLAIN"));
        // Names are searched, not values.
        QVERIFY(!params.HasParam("nuv_kelo"));
        QCOMPARE(params.GetParam("missing"), QString());
    }

    void runElevated_missingProgramIsFalse() {
        QVERIFY(!RunElevated(0, QDir::temp().filePath("no-such-program"), QString()));
        QVERIFY(!RunElevated(0, QDir::tempPath(), QString())); // a folder is not a program
    }

    void runElevated_asRootStartsDirectly() {
        if (::geteuid() != 0)
            QSKIP("needs root: without it the start goes through pkexec");
        QTemporaryDir dir;
        const QString script = dir.filePath("prog.sh");
        const QString marker = dir.filePath("marker");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes its first argument to the file named by the second, which proves both
        // that it ran and that the parameter text was split at the blank.
        f.write("#!/bin/sh\necho \"$1\" > \"$2\"\n");
        // Closing writes out the buffer, and Linux refuses to execute a file that is still open
        // for writing.
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        QVERIFY(RunElevated(0, script, "appid=nuv_kelo " + marker));
        auto markerText = [&marker] {
            QFile m(marker);
            return m.open(QIODevice::ReadOnly) ? m.readAll() : QByteArray();
        };
        // Polls, because the script may still be running when RunElevated returns; until the
        // marker is written the lambda gives empty bytes. The newline comes from echo.
        QTRY_COMPARE(markerText(), QByteArray("appid=nuv_kelo\n"));
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a source file
// needs its generated code in the same translation unit.
KELO_TEST_MAIN(TestNuvUtils)
#include "tst_nuv_utils.moc"
