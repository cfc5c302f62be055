/*
 * Checks the log by writing entries through it and reading the file back from disk. The tests
 * cover the form of a line, the level that holds entries back, and files or folders that are
 * missing or cannot be written. Most build their own log inside a temporary folder that init makes
 * anew and cleanup deletes. The last two use the shared log behind TasksLog(), which has to be
 * released before a changed environment can affect its path. Where the stamp matters, the program
 * clock is fixed first.
 */
#include "kelo_locale_run.h"
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_errors.h"
#include "tasks_log.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

class TestTasksLog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir *FDir = nullptr;

    // Nothing here creates the "logs" folder, so the log has to make it before its first line.
    // Usable only between init and cleanup, while FDir is set.
    QString logPath() const { return FDir->filePath(QStringLiteral("logs/kelo.log")); }

    // A file that cannot be opened reads as empty, so a missing log shows up as a failed
    // comparison. The file is opened without text mode, which keeps CR LF visible.
    static QByteArray read(const QString &aPath) {
        QFile file(aPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Day and month differ and both have one digit, so a swapped order or a missing leading zero
    // shows in the stamp.
    static QDateTime at(int aHour, int aMinute, int aSecond) {
        return QDateTime(QDate(2024, 5, 6), QTime(aHour, aMinute, aSecond));
    }

private slots:
    void init() {
        FDir = new QTemporaryDir();
        NuvClock::reset();
    }

    // Releasing the shared log makes the next TasksLog() call work out its path afresh instead of
    // keeping one from this test.
    void cleanup() {
        NuvClock::reset();
        ReleaseTasksLog();
        delete FDir;
        FDir = nullptr;
    }

    void errorLine_hasStampClassAndMessage() {
        NuvClock::setFixed(at(13, 14, 15));
        TtasksLog log(logPath());
        log.LogException(ESQLiteError(QStringLiteral("UNIQUE constraint failed: x.y")));
        log.LogException(std::runtime_error("plain failure"));

        const QString stamp = QLocale::system().toString(QDate(2024, 5, 6), QLocale::ShortFormat);
        // The log is still alive here, so its entries must have reached the disk by the time
        // LogException returns.
        const QStringList lines = QString::fromUtf8(read(logPath())).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3); // two lines, each ended by CR LF
        QVERIFY(lines.at(2).isEmpty());
        // The class part stops at the first colon, so a message with a colon of its own, such as
        // "UNIQUE constraint failed: x.y", stays whole in the third group.
        const QRegularExpression shape(QStringLiteral("^\\[(.+)\\] \\(X\\) (\\w+): (.*)$"));
        const auto first = shape.match(lines.at(0));
        QVERIFY2(first.hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(first.captured(1).startsWith(stamp + QLatin1Char(' ')), qPrintable(lines.at(0)));
        // The hour is left out because the system locale may write it as 13 or as 1.
        QVERIFY2(first.captured(1).contains(QLatin1String("14:15")), qPrintable(lines.at(0)));
        QCOMPARE(first.captured(2), QStringLiteral("ESQLiteError"));
        QCOMPARE(first.captured(3), QStringLiteral("UNIQUE constraint failed: x.y"));
        const auto second = shape.match(lines.at(1));
        QVERIFY2(second.hasMatch(), qPrintable(lines.at(1)));
        // For a standard exception just the message is compared; the shape merely asks that some
        // class word stands before it.
        QCOMPARE(second.captured(3), QStringLiteral("plain failure"));
    }

    // Each line starts with the moment in the user's regional format, pinned here to a few
    // locales.
    void stamp_pinnedLocales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("en_US") << QStringLiteral("en_US")
                               << QStringLiteral("[5/6/24 1:14:15 PM] (X) ESQLiteError: full");
        QTest::newRow("de_DE") << QStringLiteral("de_DE")
                               << QStringLiteral("[06.05.24 13:14:15] (X) ESQLiteError: full");
        QTest::newRow("ja_JP") << QStringLiteral("ja_JP")
                               << QStringLiteral(
                                      "[2024/05/06 13時14分15秒] (X) ESQLiteError: full");
    }

    void stamp_pinnedLocales() {
        QFETCH(QString, locale);
        QFETCH(QString, line);
        // Comes before the log is used, since the stamp follows the locale in force when the line
        // is written.
        KELO_RUN_UNDER_LOCALE(locale);
        NuvClock::setFixed(at(13, 14, 15));
        TtasksLog log(logPath());
        log.LogException(ESQLiteError(QStringLiteral("full")));
        QCOMPARE(QString::fromUtf8(read(logPath())), line + QStringLiteral("\r\n"));
    }

    void writeLine_appendsUtf8AndKeepsPercentSigns() {
        NuvClock::setFixed(at(9, 0, 1));
        TtasksLog log(logPath());
        // The percent signs would be changed or lost if the text were used as a format pattern,
        // and the accent shows whether the file is UTF-8.
        log.WriteLine(QStringLiteral("première ligne 100% %1"));
        log.WriteLine(QStringLiteral("second"));
        const QString text = QString::fromUtf8(read(logPath()));
        // The bracket after the line break belongs to the second entry's stamp, which proves that
        // it was appended and did not replace the first.
        QVERIFY2(text.contains(QStringLiteral("] première ligne 100% %1\r\n[")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("] second\r\n")));
    }

    // Error entries pass up to level 4 and are held back from 5 on; 255 is the largest value the
    // level's type can hold.
    void level_gatesErrorEntries_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("written");
        QTest::newRow("0") << 0 << true;
        QTest::newRow("4") << 4 << true;
        QTest::newRow("5") << 5 << false;
        QTest::newRow("255") << 255 << false;
    }

    void level_gatesErrorEntries() {
        QFETCH(int, level);
        QFETCH(bool, written);
        TtasksLog log(logPath());
        QVERIFY(log.Level() <= 4); // a new log lets error entries through
        log.SetLevel(quint8(level));
        log.LogException(EDatabaseError(QStringLiteral("boom")));
        // With the entry held back there must be no file at all, so neither creating the log nor a
        // refused entry may touch the disk.
        QCOMPARE(QFile::exists(logPath()), written);
    }

    void deletedFile_isCreatedAgainWithTheNextLine() {
        TtasksLog log(logPath());
        log.WriteLine(QStringLiteral("one"));
        QVERIFY(QFile::remove(logPath()));
        // The folder goes too, so the log must check for it at each write and not just once. A
        // file handle kept open from the first line would send "two" into the deleted file.
        QVERIFY(QDir(QFileInfo(logPath()).absolutePath()).removeRecursively());
        log.WriteLine(QStringLiteral("two"));
        const QString text = QString::fromUtf8(read(logPath()));
        QCOMPARE(text.count(QStringLiteral("\r\n")), 1);
        QVERIFY(text.endsWith(QStringLiteral("] two\r\n")));
    }

    // At exactly 00:00:00 the stamp leaves out the time, and the bracket closes right after the
    // date.
    void midnight_carriesTheDateAlone() {
        NuvClock::setFixed(at(0, 0, 0));
        TtasksLog log(logPath());
        log.WriteLine(QStringLiteral("at midnight"));
        const QString date = QLocale::system().toString(QDate(2024, 5, 6), QLocale::ShortFormat);
        QCOMPARE(QString::fromUtf8(read(logPath())),
                 QLatin1Char('[') + date + QStringLiteral("] at midnight\r\n"));

        // One second later the time is there again.
        NuvClock::advance(1000);
        log.WriteLine(QStringLiteral("later"));
        // The date followed by a space can match just the second line, as the midnight line has a
        // bracket there.
        QVERIFY(QString::fromUtf8(read(logPath()))
                    .contains(QLatin1Char('[') + date + QLatin1Char(' ')));
    }

    void unwritableTarget_isSwallowed_data() {
        // Relative, because Qt Test calls the data function before init has made the folder for a
        // row.
        QTest::addColumn<QString>("relativePath");
        // A regular file where the folder should be: neither root nor anyone can write there.
        QTest::newRow("folder is a file") << QStringLiteral("plainfile/kelo.log");
        QTest::newRow("log is a folder") << QStringLiteral("folder");
    }

    void unwritableTarget_isSwallowed() {
        QFETCH(QString, relativePath);
        {
            // The inner block closes the file before the log tries to use its path as a folder.
            // Both obstacles are made for either row, since the checks at the end look at both.
            QFile blocker(FDir->filePath(QStringLiteral("plainfile")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("folder")));
        TtasksLog log(FDir->filePath(relativePath));
        // An exception leaving either call would fail the test; a log that cannot write must not
        // disturb its caller.
        log.WriteLine(QStringLiteral("lost"));
        log.LogException(ESQLiteError(QStringLiteral("lost too")));
        QVERIFY(!QFileInfo(FDir->filePath(QStringLiteral("plainfile/kelo.log"))).exists());
        QVERIFY(QFileInfo(FDir->filePath(QStringLiteral("folder"))).isDir());
    }

    void defaultFile_isInTheStateFolder_data() {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        const QString stateHome = QDir::tempPath() + QStringLiteral("/state");
        QTest::newRow("XDG_STATE_HOME")
            << stateHome.toLocal8Bit() << stateHome + QStringLiteral("/Kelo/kelo.log");
        QTest::newRow("unset") << QByteArray()
                               << home + QStringLiteral("/.local/state/Kelo/kelo.log");
        QTest::newRow("relative is ignored")
            << QByteArray("relative/state") << home + QStringLiteral("/.local/state/Kelo/kelo.log");
    }

    void defaultFile_isInTheStateFolder() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        if (stateHome.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        // The shared log may already exist with the old path, so it is dropped after the variable
        // has changed and before it is asked for its name.
        ReleaseTasksLog();
        const QString fileName = TasksLog().FileName();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the changed variable to later tests.
        qputenv("XDG_STATE_HOME", saved);
        QCOMPARE(fileName, expected);
    }

    void accessor_createsTheFolderOnFirstLine() {
        ReleaseTasksLog();
        // The variable must name a folder reserved for tests, as the Kelo folder in it is deleted
        // next.
        const QString folder = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Kelo");
        QDir(folder).removeRecursively();
        TasksLog().LogException(ESQLiteError(QStringLiteral("first")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/kelo.log")));
        // Repeated calls must give the same object, not a new log per call.
        QCOMPARE(&TasksLog(), &TasksLog());
    }
};

KELO_TEST_MAIN(TestTasksLog)
#include "tst_tasks_log.moc"
