/*
 * Checks how the settings store carries seven preferences between global variables and an INI
 * file, comparing the file byte for byte. Most tests write a file, open it with Settings(), then
 * compare the globals with a Values and the bytes with what the load should have left behind. The
 * globals and the one store instance outlive a test, so init() and cleanup() free the instance,
 * and init() also puts the defaults back. Calls without a file name work under XDG_CONFIG_HOME;
 * the others stay in a temporary folder.
 */
#include "kelo_test_env.h"
#include "nuv_errors.h"
#include "nuv_utils.h"
#include "tasks_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using KeloTestEnv::readBytes;
using KeloTestEnv::writeBytes;

// The seven preferences as one comparable value.
struct Values {
    // These initialisers are the expected defaults and have to agree with kFirstLoadFile, because
    // a first load is compared with both.
    QString dbFile = QStringLiteral("%APPDATA%\\Kelo\\tasks.db");
    int nightFrom = 22;
    int nightTo = 7;
    QString themeName = QStringLiteral("Turquoise Gray");
    int defaultDue = 0;
    int granularity = 10;
    bool closeMinimizes = true;

    static Values current() {
        // Filled by position, so the order must be that of the fields: two swapped int globals,
        // such as the night hours, would still compile.
        return {db_file,          night_hours_from, night_hours_to, theme, default_duedatetime,
                time_granularity, close_minimizes};
    }
    // Needed before each test because a load leaves a variable alone when its key is missing or
    // unreadable; a value left by an earlier test would then pass for a default and be written to
    // the file.
    void makeCurrent() const {
        db_file = dbFile;
        night_hours_from = nightFrom;
        night_hours_to = nightTo;
        theme = themeName;
        default_duedatetime = defaultDue;
        time_granularity = granularity;
        close_minimizes = closeMinimizes;
    }
    // A new field is compared without further work, but current(), makeCurrent() and toString()
    // list the fields by hand and must be extended with it.
    bool operator==(const Values &) const = default;
};

// QCOMPARE finds this overload through the argument's namespace and prints its text when two
// Values differ. Qt Test releases the result with delete[], which is why it is made with
// qstrdup().
char *toString(const Values &v) {
    return qstrdup(QStringLiteral("db_file=%1 night=%2-%3 theme=%4 due=%5 step=%6 close=%7")
                       .arg(v.dbFile)
                       .arg(v.nightFrom)
                       .arg(v.nightTo)
                       .arg(v.themeName)
                       .arg(v.defaultDue)
                       .arg(v.granularity)
                       .arg(v.closeMinimizes)
                       .toUtf8()
                       .constData());
}

// The order of the keys matters: a load adds missing keys in this same order, which the expected
// files below rely on.
const QByteArray kFirstLoadFile = "[main]\n"
                                  "db_file=%APPDATA%\\Kelo\\tasks.db\n"
                                  "night_hours_from=22\n"
                                  "night_hours_to=7\n"
                                  "theme=Turquoise Gray\n"
                                  "default_duedatetime=0\n"
                                  "time_granularity=10\n"
                                  "close_minimizes=1\n";

// A byte string with NUL bytes in it: its length comes from the literal.
template <size_t N> QByteArray raw(const char (&aText)[N]) {
    // N counts the literal's closing NUL, so N - 1 bytes are taken: raw("\0\0\n") has N = 4 and
    // gives 3 bytes. Built from the bare pointer, the array would end at the first NUL.
    return QByteArray(aText, N - 1);
}

// The key lines of kFirstLoadFile but aKey's, in their order.
QByteArray keysWithout(const QByteArray &aKey) {
    // Lines without '=' are dropped, which removes both the [main] header and the empty piece that
    // split() yields after the last newline. For "theme" six lines remain, each ending in a
    // newline.
    QByteArray result;
    const QList<QByteArray> lines = kFirstLoadFile.split('\n');
    for (const QByteArray &line : lines) {
        if (line.contains('=') && !line.startsWith(QByteArray(aKey + '=')))
            result += line + '\n';
    }
    return result;
}

// kFirstLoadFile with one line replaced.
QByteArray withLine(const QByteArray &aKey, const QByteArray &aLine) {
    // The final newline survives, since split() yields an empty last piece that join() puts back.
    // aLine may itself hold a newline and so become two lines, as the duplicate key row uses. An
    // unknown key returns the file unchanged.
    QList<QByteArray> lines = kFirstLoadFile.split('\n');
    for (QByteArray &line : lines) {
        if (line.startsWith(QByteArray(aKey + '=')))
            line = aLine;
    }
    return lines.join('\n');
}

} // namespace

// Lets a Values be a test data column, which is stored as a QVariant. The macro has to stand at
// global scope, after the complete type.
Q_DECLARE_METATYPE(Values)

class TestTasksSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir *FDir = nullptr;

    QString path(const QString &aName = QStringLiteral("config.ini")) const {
        return FDir->filePath(aName);
    }

    // Reads the environment at each call, and spells the path out independently of ConfigFilePath
    // so that firstLoad can check one against the other.
    static QString defaultPath() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo/config.ini");
    }

private slots:
    void init() {
        // A store left over from before would be returned by the next Settings() call, whatever
        // file name the test passes.
        FreeSettings();
        Values().makeCurrent();
        FDir = new QTemporaryDir();
        QVERIFY(FDir->isValid());
        // The first load tests need the folder to be absent; removing one that does not exist is
        // no error.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo")).removeRecursively();
    }
    void cleanup() {
        // Freeing writes pending keys to the store's file, so it has to happen while the temporary
        // folder still exists.
        FreeSettings();
        delete FDir;
        FDir = nullptr;
    }

    void firstLoad_createsFolderAndTheEightLines() {
        QVERIFY(!QFileInfo::exists(QFileInfo(defaultPath()).path()));
        TtasksSettings *settings = Settings();
        QVERIFY(settings);
        QCOMPARE(settings->FileName(), ExpandPathMacros(ConfigFilePath));
        QCOMPARE(settings->FileName(), defaultPath());
        QCOMPARE(readBytes(defaultPath()), kFirstLoadFile);
        QCOMPARE(Values::current(), Values());
    }

    void firstLoad_createsAMissingConfigurationFolder() {
        // A fresh account may not even have its configuration folder yet.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // None of the three levels exists, so the load has to create the whole chain and not just
        // the Kelo folder.
        const QString fresh = path(QStringLiteral("no/config/yet"));
        qputenv("XDG_CONFIG_HOME", fresh.toLocal8Bit());
        ResetPathMacros();
        // A failing QCOMPARE returns from the function at once, so the restoring is left to a
        // guard; otherwise later tests would run with the changed variable. The store is freed
        // first, while its environment is still in place.
        const auto restore = qScopeGuard([&] {
            FreeSettings();
            qputenv("XDG_CONFIG_HOME", saved);
            ResetPathMacros();
        });
        QCOMPARE(Settings()->FileName(), fresh + QStringLiteral("/Kelo/config.ini"));
        QCOMPARE(readBytes(fresh + QStringLiteral("/Kelo/config.ini")), kFirstLoadFile);
    }

    // Each row gives the file before the load, the globals after it and the file after it. v is
    // set back to the defaults before each row, so a row states only what differs from them.
    void load_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<Values>("expected");
        QTest::addColumn<QByteArray>("after");

        Values v;
        QTest::newRow("all defaults stored") << kFirstLoadFile << v << kFirstLoadFile;

        v = Values();
        v.nightFrom = 16;
        QTest::newRow("hex night hour read and rewritten decimal")
            << withLine("night_hours_from", "night_hours_from=0x10") << v
            << withLine("night_hours_from", "night_hours_from=16");

        v = Values();
        // Any nonzero number would do to tell the two steps apart: 2 is read as true, and true is
        // written as 1, which gives kFirstLoadFile again.
        QTest::newRow("boolean 2 reads true and is rewritten 1")
            << withLine("close_minimizes", "close_minimizes=2") << v << kFirstLoadFile;

        v = Values();
        v.closeMinimizes = false;
        QTest::newRow("boolean 0") << withLine("close_minimizes", "close_minimizes=0") << v
                                   << withLine("close_minimizes", "close_minimizes=0");

        v = Values();
        // The rejected 7.5 is neither rounded nor kept in the file: the variable stays 10 and that
        // 10 replaces the text.
        QTest::newRow("granularity not a whole number keeps the default")
            << withLine("time_granularity", "time_granularity=7.5") << v << kFirstLoadFile;

        v = Values();
        v.dbFile = QStringLiteral("%TEMP%\\other.db");
        QTest::newRow("path macro stays unexpanded")
            << withLine("db_file", "db_file=%TEMP%\\other.db") << v
            << withLine("db_file", "db_file=%TEMP%\\other.db");

        v = Values();
        v.defaultDue = 9;
        v.nightTo = -3;
        QTest::newRow("no range check") << withLine("default_duedatetime", "default_duedatetime=9")
                                               .replace("night_hours_to=7", "night_hours_to=-3")
                                        << v
                                        << withLine("default_duedatetime", "default_duedatetime=9")
                                               .replace("night_hours_to=7", "night_hours_to=-3");

        v = Values();
        v.themeName = QStringLiteral("Dark");
        // The missing keys go after the last key of [main], not at the end of the file, so the
        // closing comment stays last. theme keeps its place and the others follow in the usual
        // order.
        QTest::newRow("other section and comment kept, missing keys appended")
            << QByteArray("; written by hand\n[window]\nx=1\n\n[main]\ntheme=Dark\n; end\n") << v
            << QByteArray("; written by hand\n[window]\nx=1\n\n[main]\ntheme=Dark\n"
                          "db_file=%APPDATA%\\Kelo\\tasks.db\nnight_hours_from=22\n"
                          "night_hours_to=7\ndefault_duedatetime=0\ntime_granularity=10\n"
                          "close_minimizes=1\n; end\n");

        v = Values();
        v.themeName = QStringLiteral("Dark");
        v.granularity = 5;
        // Section and keys are matched without regard to case but keep their spelling, and the
        // added lines take over the file's CR LF endings.
        QTest::newRow("windows file with BOM, CR LF and other letter case")
            << QByteArray("\xEF\xBB\xBF[Main]\r\nTHEME=Dark\r\nTime_Granularity=5\r\n") << v
            << QByteArray("\xEF\xBB\xBF[Main]\r\nTHEME=Dark\r\nTime_Granularity=5\r\n"
                          "db_file=%APPDATA%\\Kelo\\tasks.db\r\nnight_hours_from=22\r\n"
                          "night_hours_to=7\r\ndefault_duedatetime=0\r\nclose_minimizes=1\r\n");

        v = Values();
        v.themeName = QStringLiteral("First");
        QTest::newRow("duplicate key: the first counts, the second stays")
            << withLine("theme", "theme=First\ntheme=Second") << v
            << withLine("theme", "theme=First\ntheme=Second");

        v = Values();
        // Needs raw() because of the NUL bytes. The junk ends in a newline, so the added [main]
        // header starts on a line of its own.
        const QByteArray junk = raw("\x7F\x45LF\x02\x01\x01\0\0\0\xFF\xFE\n\0\0\n");
        QTest::newRow("binary junk kept, section added") << junk << v << junk + kFirstLoadFile;

        v = Values();
        v.themeName = QStringLiteral("Blue");
        const QByteArray megabyte = "x=" + QByteArray(1024 * 1024, 'q') + "\n";
        QTest::newRow("megabyte line kept")
            << "[main]\n" + megabyte + "theme=Blue\n"
            << v << "[main]\n" + megabyte + "theme=Blue\n" + keysWithout("theme");

        v = Values();
        v.themeName = QStringLiteral("42");
        // Three cases in one file: "true" is no integer, so 22 stays; an empty value leaves the
        // due default at 0; 42 is valid text for a theme. Only the theme line therefore differs
        // from kFirstLoadFile afterwards.
        QTest::newRow("values of another type")
            << withLine("night_hours_from", "night_hours_from=true")
                   .replace("theme=Turquoise Gray", "theme=42")
                   .replace("default_duedatetime=0", "default_duedatetime=")
            << v << withLine("theme", "theme=42");
    }
    void load() {
        QFETCH(QByteArray, before);
        QFETCH(Values, expected);
        QFETCH(QByteArray, after);
        writeBytes(path(), before);
        Settings(path());
        QCOMPARE(Values::current(), expected);
        // Compared while the store is still open: the load itself completes the file, without
        // waiting for Save() or FreeSettings().
        QCOMPARE(readBytes(path()), after);
    }

    void load_unreadableValueKeepsTheValueInEffect() {
        writeBytes(path(), withLine("time_granularity", "time_granularity=often"));
        // 15 differs from the default 10 on purpose: it shows that the fallback is the variable's
        // present value, and that this value is what the file receives.
        time_granularity = 15;
        Settings(path());
        QCOMPARE(time_granularity, 15);
        QCOMPARE(readBytes(path()), withLine("time_granularity", "time_granularity=15"));
    }

    void settings_laterCallsReturnTheFirstInstance() {
        TtasksSettings *first = Settings(path(QStringLiteral("a.ini")));
        QCOMPARE(Settings(path(QStringLiteral("b.ini"))), first);
        QCOMPARE(Settings(), first);
        QCOMPARE(first->FileName(), path(QStringLiteral("a.ini")));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("b.ini"))));
        QVERIFY(!QFileInfo::exists(defaultPath()));
    }

    // history_days of the [history] section, written by hand: read by the program and by the
    // command line alike, never written back, and what cannot be a number of days is the
    // default.
    void historyDays_data() {
        // Values above 36500 are cut to it, even when they fit no int or double, while negative
        // ones and text fall back to 90. So 1e999 gives 36500, but -99999999999 gives 90.
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<int>("days");
        QTest::newRow("none") << QByteArray() << 90;
        QTest::newRow("30") << QByteArray("[history]\nhistory_days=30\n") << 30;
        QTest::newRow("zero keeps none") << QByteArray("[history]\nhistory_days=0\n") << 0;
        QTest::newRow("negative") << QByteArray("[history]\nhistory_days=-5\n") << 90;
        QTest::newRow("empty") << QByteArray("[history]\nhistory_days=\n") << 90;
        QTest::newRow("words") << QByteArray("[history]\nhistory_days=a year\n") << 90;
        QTest::newRow("fraction") << QByteArray("[history]\nhistory_days=7.5\n") << 90;
        QTest::newRow("beyond an int")
            << QByteArray("[history]\nhistory_days=99999999999999\n") << 36500;
        QTest::newRow("the first past an int")
            << QByteArray("[history]\nhistory_days=2147483648\n") << 36500;
        QTest::newRow("the largest int")
            << QByteArray("[history]\nhistory_days=2147483647\n") << 36500;
        QTest::newRow("with an exponent") << QByteArray("[history]\nhistory_days=1e9\n") << 36500;
        QTest::newRow("past a double") << QByteArray("[history]\nhistory_days=1e999\n") << 36500;
        QTest::newRow("negative beyond an int")
            << QByteArray("[history]\nhistory_days=-99999999999\n") << 90;
        QTest::newRow("the maximum") << QByteArray("[history]\nhistory_days=36500\n") << 36500;
        QTest::newRow("a million days, a hundred years")
            << QByteArray("[history]\nhistory_days=1000000\n") << 36500;
        // The section is appended to kFirstLoadFile, so this file holds [main] twice; a key found
        // there must not count.
        QTest::newRow("in [main] it is not the setting")
            << QByteArray("[main]\nhistory_days=5\n") << 90;
        QTest::newRow("duplicated: the first counts")
            << QByteArray("[history]\nhistory_days=10\nhistory_days=20\n") << 10;
        QTest::newRow("letter case") << QByteArray("[HISTORY]\nHistory_Days=12\n") << 12;
    }
    void historyDays() {
        QFETCH(QByteArray, section);
        QFETCH(int, days);
        const QByteArray file = kFirstLoadFile + section;
        writeBytes(path(), file);
        // No row expects 1, so a read that left the variable untouched would fail. It is set again
        // before the second reader, which would otherwise pass on the first one's result.
        history_days = 1;
        ReadSettingsFile(path());
        QCOMPARE(history_days, days);
        history_days = 1;
        Settings(path());
        QCOMPARE(history_days, days);
        QVERIFY(readBytes(path()).endsWith(section));
        RestoreDefaultSettings();
        QCOMPARE(history_days, 90);
    }

    void settings_givenFileNameIsNotExpanded() {
        // The default path has its macros expanded, but a name given by the caller is used as it
        // stands, percent signs included.
        const QString literal = path(QStringLiteral("%TEMP%.ini"));
        QCOMPARE(Settings(literal)->FileName(), literal);
        QCOMPARE(readBytes(literal), kFirstLoadFile);
    }

    void save_writesTheVariablesInPlace() {
        writeBytes(path(), "; mine\n" + kFirstLoadFile + "[other]\nk=v\n");
        TtasksSettings *settings = Settings(path());
        theme = QStringLiteral("Dark");
        close_minimizes = false;
        settings->Save();
        QCOMPARE(
            readBytes(path()),
            "; mine\n" +
                withLine("theme", "theme=Dark").replace("close_minimizes=1", "close_minimizes=0") +
                "[other]\nk=v\n");
    }

    void freeSettings_flushesTheWindowKeys() {
        TtasksSettings *settings = Settings(path());
        settings->WriteInteger(QStringLiteral("window_left"), 10);
        settings->WriteInteger(QStringLiteral("window_top"), 20);
        settings->WriteInteger(QStringLiteral("window_width"), 525);
        settings->WriteInteger(QStringLiteral("window_height"), 551);
        settings->WriteInteger(QStringLiteral("edittask_height"), 180);
        // WriteInteger() only changes the store in memory: the file is still as the load left it.
        // FreeSettings() then appends the new keys to [main] in the order they were written.
        QCOMPARE(readBytes(path()), kFirstLoadFile);
        FreeSettings();
        QCOMPARE(readBytes(path()), kFirstLoadFile + "window_left=10\nwindow_top=20\n"
                                                     "window_width=525\nwindow_height=551\n"
                                                     "edittask_height=180\n");
        // A new store reads them back.
        QCOMPARE(Settings(path())->ReadInteger(QStringLiteral("window_top"), 0), 20);
    }

    void failure_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder cannot be created") << QStringLiteral("parent file");
        QTest::newRow("file path is a folder") << QStringLiteral("folder");
    }
    void failure() {
        QFETCH(QString, kind);
        QString target;
        if (kind == QLatin1String("parent file")) {
            // A plain file stands where the path needs a folder, so config.ini can be neither
            // created nor opened below it.
            writeBytes(path(QStringLiteral("blocker")), "x");
            target = path(QStringLiteral("blocker/config.ini"));
        } else {
            target = path(QStringLiteral("config.ini"));
            QVERIFY(QDir().mkdir(target));
        }
        // The second attempt must fail just like the first: if the failed call had kept its
        // instance, this one would return it instead of throwing.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                Settings(target);
                QFAIL("the settings store was created");
            } catch (const EIniFileException &e) {
                QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + target);
            }
        }
        QCOMPARE(Values::current(), Values());
        // No instance was kept: the next call starts again, here on a good file.
        QCOMPARE(Settings(path(QStringLiteral("good.ini")))->FileName(),
                 path(QStringLiteral("good.ini")));
        QCOMPARE(readBytes(path(QStringLiteral("good.ini"))), kFirstLoadFile);
    }

    void failure_variablesKeepWhatTheFailedLoadRead() {
        // Five keys are missing, so the load has to write, and it is that write which the
        // read-only file refuses. Reading comes first, so theme and the night hour are already
        // taken over when the exception is thrown.
        const QByteArray content = "[main]\ntheme=Dark\nnight_hours_from=5\n";
        writeBytes(path(), content);
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QVERIFY_THROWS_EXCEPTION(EIniFileException, Settings(path()));
        QCOMPARE(theme, QStringLiteral("Dark"));
        QCOMPARE(night_hours_from, 5);
        QCOMPARE(readBytes(path()), content);

        // Writable again: the next call succeeds and completes the file.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Works without FreeSettings() in between, because the failed call kept no instance. The
        // two keys present stay in place and the five missing ones are added after them.
        Settings(path());
        QCOMPARE(readBytes(path()), "[main]\ntheme=Dark\nnight_hours_from=5\n"
                                    "db_file=%APPDATA%\\Kelo\\tasks.db\nnight_hours_to=7\n"
                                    "default_duedatetime=0\ntime_granularity=10\n"
                                    "close_minimizes=1\n");
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class.
KELO_TEST_MAIN(TestTasksSettings)
#include "tst_tasks_settings.moc"
