#include "kelo_test_env.h"

#include "kelo_dialog_driver.h"
#include "kelo_full_disk.h"
#include "nuv_errors.h"
#include "tasks_autostart.h"
#include "tasks_form_settings.h"
#include "tasks_settings.h"
#include "tasks_store_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>

using KeloDialogDriver::find;

namespace {

// Built at the first call rather than at program load. The static itself is destroyed only at
// program exit, so cleanupTestCase calls Release() while the test is still running.
TtasksStoreFixture &Fixture() {
    static TtasksStoreFixture fixture;
    return fixture;
}

// Put together here without AutostartEntryPath(), so that a wrong path there shows up as a missing
// file. The variable is read at each call and must be set, or the path would start at the root
// folder.
QString EntryFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/kelo.desktop");
}

// An entry the user or the desktop wrote: the dialog leaves it as it is unless the box
// is unticked.
const QByteArray ForeignEntry = "[Desktop Entry]\nType=Application\nName=Kelo\nExec=kelo\n"
                                "X-GNOME-Autostart-Delay=30\n";

} // namespace

// Starting at login: the entry in the user's autostart folder, written and removed through
// the settings dialog's box, and the Exec line that names the running program.
class TestTasksAutostart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        RestoreDefaultSettings();
        QVERIFY(Settings());
    }

    // QtTest calls this before each data row, so an entry written by one row cannot satisfy or
    // spoil the next.
    void init() {
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart"))
            .removeRecursively();
    }

    // Called after each row, also after one that failed halfway.
    void cleanup() { KeloDialogDriver::stop(); }

    void cleanupTestCase() {
        Fixture().Release();
        FreeSettings();
    }

    // The box shows whether the entry is there; OK writes or removes it as ticked, Cancel
    // leaves the folder as it was.
    void boxWritesAndRemovesTheEntry_data() {
        QTest::addColumn<bool>("entryBefore");
        QTest::addColumn<bool>("clickBox");
        QTest::addColumn<bool>("confirm");
        // With OK the result is entryBefore flipped if the box was clicked; with Cancel it is
        // entryBefore. For example, on + click + OK gives off, while on + click + Cancel stays on.
        QTest::addColumn<bool>("entryAfter");
        QTest::newRow("off by default, tick, OK") << false << true << true << true;
        QTest::newRow("tick, Cancel") << false << true << false << false;
        QTest::newRow("untouched, OK") << false << false << true << false;
        QTest::newRow("on, untick, OK") << true << true << true << false;
        QTest::newRow("on, untick, Cancel") << true << true << false << true;
        QTest::newRow("on, untouched, OK") << true << false << true << true;
    }

    void boxWritesAndRemovesTheEntry() {
        QFETCH(bool, entryBefore);
        QFETCH(bool, clickBox);
        QFETCH(bool, confirm);
        QFETCH(bool, entryAfter);
        if (entryBefore) {
            // init() has removed the folder, so it is made again before the file goes in.
            QVERIFY(QDir().mkpath(QFileInfo(EntryFile()).path()));
            KeloTestEnv::writeBytes(EntryFile(), ForeignEntry);
        }

        // Queued before ShowSettings, which returns only when the dialog has been answered; set
        // afterwards, the callback would come too late.
        KeloDialogDriver::driveNext([=](QDialog *d) {
            auto *box = find<QCheckBox>(d, "cbxStartAtLogin");
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("Start Kelo when I log in"));
            QVERIFY(box->isVisible());
            QCOMPARE(box->isChecked(), entryBefore);
            // On the box's tick, where the user clicks (its row is wider than its text).
            if (clickBox)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
            QTest::mouseClick(find<QPushButton>(d, confirm ? "btnOK" : "btnCancel"),
                              Qt::LeftButton);
        });
        const bool confirmed = ShowSettings(Fixture().Store(), Settings());
        // A failing QVERIFY inside the callback returns from the callback only, so the failure has
        // to be asked for here to stop the test.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(confirmed, confirm);

        QCOMPARE(QFileInfo::exists(EntryFile()), entryAfter);
        if (!entryAfter)
            return;
        const QByteArray text = KeloTestEnv::readBytes(EntryFile());
        if (entryBefore) {
            // Reached by the rows that keep an existing entry. Had OK written the entry afresh,
            // the delay line in it would be lost and the bytes would differ.
            QCOMPARE(text, ForeignEntry);
            return;
        }
        // The running program, by its absolute path.
        const QString program = QCoreApplication::applicationFilePath();
        QVERIFY(QDir::isAbsolutePath(program));
        // The whole file is compared, so a changed, added or reordered key fails. The path is
        // expected unquoted, which holds for a build folder without characters that need quoting.
        QCOMPARE(QString::fromUtf8(text), QStringLiteral("[Desktop Entry]\n"
                                                         "Type=Application\n"
                                                         "Name=Kelo\n"
                                                         "Comment=Keep the tasks of your day, "
                                                         "with reminders\n"
                                                         "Exec=") +
                                              program +
                                              QStringLiteral("\n"
                                                             "Icon=kelo\n"
                                                             "Terminal=false\n"
                                                             "X-GNOME-Autostart-enabled=true\n"));
    }

    // The box's row takes room from the preferences column: a file path that wraps onto
    // several lines still shows whole, the dialog growing as much as it needs.
    void longPathsStayWholeBesideTheBox() {
        // The fixture is built on first use; doing that before db_file is saved and replaced keeps
        // its setup from falling in between.
        Fixture().Store();
        const QString saved = db_file;
        // Runs on every way out, also when a check returns early, so later tests get the old path
        // back.
        const auto restore = qScopeGuard([&] { db_file = saved; });
        db_file = QStringLiteral("/home/someone/Documents/Personal organisation/Task lists of "
                                 "this year and of the next one/tasks.db");
        KeloDialogDriver::driveNext([](QDialog *d) {
            auto *label = find<QLabel>(d, "lblDBFile");
            QVERIFY(label);
            // The path must really wrap, onto four lines or more; on a single line the test would
            // prove nothing.
            QVERIFY(label->height() >= 4 * label->fontMetrics().lineSpacing());
            // The visible region leaves out what a parent clips, so it equals the full rectangle
            // only when nothing is cut off.
            QCOMPARE(label->visibleRegion().boundingRect(), label->rect());
            QCOMPARE(find<QCheckBox>(d, "cbxStartAtLogin")->visibleRegion().boundingRect(),
                     find<QCheckBox>(d, "cbxStartAtLogin")->rect());
        });
        ShowSettings(Fixture().Store(), Settings());
        QVERIFY(!QTest::currentTestFailed());
    }

    // A folder that cannot be made is an error, not an entry that silently stays away.
    void unwritableFolderIsReported() {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // A file where the folder should be.
        KeloTestEnv::writeBytes(config + QStringLiteral("/autostart"), "not a folder");
        // init() clears away a folder but not a plain file of that name, which would block each
        // later test that writes an entry.
        const auto restore =
            qScopeGuard([&] { QFile::remove(config + QStringLiteral("/autostart")); });
        QVERIFY_THROWS_EXCEPTION(EInOutError, EnableAutostart(QStringLiteral("/usr/bin/kelo")));
        QVERIFY(!IsAutostartEnabled());
    }

    // Rewriting the entry on a disk with any number of bytes left, from none to all the
    // entry needs: the entry is the old one or the new one, and a failure says why.
    void fullDiskKeepsTheEntry() {
        QVERIFY(QDir().mkpath(QFileInfo(EntryFile()).path()));
        const QString program = QStringLiteral("/opt/kelo/kelo");
        const QByteArray after = AutostartEntryText(program);
        for (qint64 free = 0; free <= after.size(); ++free) {
            KeloTestEnv::writeBytes(EntryFile(), ForeignEntry);
            const KeloFullDisk::TSeam seam(free);
            const QString row = QStringLiteral("%1 of %2 bytes free").arg(free).arg(after.size());
            try {
                EnableAutostart(program);
                QVERIFY2(free == after.size(), qPrintable(row));
                QCOMPARE(KeloTestEnv::readBytes(EntryFile()), after);
            } catch (const EInOutError &e) {
                QVERIFY2(free < after.size(), qPrintable(row));
                QCOMPARE(e.message(), QStringLiteral("Cannot write the file %1: %2")
                                          .arg(EntryFile(), qt_error_string(ENOSPC)));
                QVERIFY2(KeloTestEnv::readBytes(EntryFile()) == ForeignEntry, qPrintable(row));
            }
            QVERIFY2(QDir(QFileInfo(EntryFile()).path()).entryList(QDir::Files | QDir::Hidden) ==
                         QStringList{"kelo.desktop"},
                     qPrintable(row));
        }
    }

    // The same on a real file system with no room left: the entry keeps every byte.
    void realFullDiskKeepsTheEntry() {
        KeloFullDisk::TSmallDisk disk;
        if (!disk.IsMounted())
            QSKIP(qPrintable(disk.WhyNot()));
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.Path()));
        QVERIFY(QDir().mkpath(QFileInfo(EntryFile()).path()));
        KeloTestEnv::writeBytes(EntryFile(), ForeignEntry);
        QVERIFY2(disk.FillLeaving(0), qPrintable(disk.WhyNot()));
        try {
            EnableAutostart(QStringLiteral("/opt/kelo/kelo"));
            QFAIL("the entry was written on a full disk");
        } catch (const EInOutError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot write the file %1: %2")
                                      .arg(EntryFile(), qt_error_string(ENOSPC)));
        }
        QCOMPARE(KeloTestEnv::readBytes(EntryFile()), ForeignEntry);
        QCOMPARE(QDir(QFileInfo(EntryFile()).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"kelo.desktop"});
    }

    // $XDG_CONFIG_HOME names the folder when it is an absolute path; otherwise ~/.config.
    void entryFollowsTheConfigHome_data() {
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        QTest::newRow("set") << QStringLiteral("/srv/conf")
                             << QStringLiteral("/srv/conf/autostart/kelo.desktop");
        // A null string stands for "unset" and is told apart by isNull() in the test.
        QTest::newRow("unset") << QString()
                               << home + QStringLiteral("/.config/autostart/kelo.desktop");
        QTest::newRow("relative") << QStringLiteral("conf")
                                  << home + QStringLiteral("/.config/autostart/kelo.desktop");
    }

    void entryFollowsTheConfigHome() {
        QFETCH(QString, configHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // init() and EntryFile() read this variable too, so leaving it changed would send later
        // tests to another folder.
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        if (configHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
        QCOMPARE(AutostartEntryPath(), expected);
    }

    // The program's path as one Exec argument: quoted where the launcher would split or
    // expand it, field codes and the entry's own escapes kept apart. Each entry must pass
    // the desktop's validator.
    void execLineNamesTheProgram_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/libexec/kelo/kelo")
                               << QStringLiteral("/usr/libexec/kelo/kelo");
        QTest::newRow("space") << QStringLiteral("/home/ann/My Apps/kelo")
                               << QStringLiteral("\"/home/ann/My Apps/kelo\"");
        // Two layers of escaping: inside the quotes a double quote, dollar or backtick gets one
        // backslash, and the entry's own escaping then doubles that backslash. The file therefore
        // holds two backslashes before each of the three.
        QTest::newRow("quote and dollar") << QStringLiteral("/opt/a\"b$c`d/kelo")
                                          << QStringLiteral("\"/opt/a\\\\\"b\\\\$c\\\\`d/kelo\"");
        // One backslash becomes two by quoting and four by the entry's escaping.
        QTest::newRow("backslash")
            << QStringLiteral("/opt/a\\b/kelo") << QStringLiteral("\"/opt/a\\\\\\\\b/kelo\"");
        // A percent sign starts a field code, so it is doubled; by itself it calls for no quotes.
        QTest::newRow("percent") << QStringLiteral("/opt/100%/kelo")
                                 << QStringLiteral("/opt/100%%/kelo");
        QTest::newRow("percent quoted")
            << QStringLiteral("/opt/50% off/kelo") << QStringLiteral("\"/opt/50%% off/kelo\"");
        // These characters need the surrounding quotes but no backslashes within them.
        QTest::newRow("shell characters") << QStringLiteral("/opt/a;b&c|d(e)*?#~<>'/kelo")
                                          << QStringLiteral("\"/opt/a;b&c|d(e)*?#~<>'/kelo\"");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/jürgen/Programme/kelo")
                                   << QStringLiteral("/home/jürgen/Programme/kelo");
    }

    void execLineNamesTheProgram() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(DesktopExecArgument(program), exec);

        EnableAutostart(program);
        const QString text = QString::fromUtf8(KeloTestEnv::readBytes(EntryFile()));
        // The line breaks on both sides make this match the complete line, so a longer argument or
        // another key ending in Exec does not pass.
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + exec + QLatin1Char('\n')),
                 qPrintable(text));
        // Skipped only here, after the checks that need no outside tool have run.
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
        QProcess validate;
        // Complaints on either output channel end up in the one text read below.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {EntryFile()});
        // Up to 30 seconds; false also when the tool could not be started.
        QVERIFY(validate.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(validate.readAll());
        // Exit code 0 is not enough: a mere warning is printed text and fails the row as well.
        QVERIFY2(validate.exitCode() == 0 && out.trimmed().isEmpty(), qPrintable(out));
    }

    void disableWithoutEntryIsNothing() {
        QVERIFY(!IsAutostartEnabled());
        // With no entry there, this has to return without throwing; an exception would fail the
        // test.
        DisableAutostart();
        EnableAutostart(QStringLiteral("/usr/bin/kelo"));
        QVERIFY(IsAutostartEnabled());
        DisableAutostart();
        QVERIFY(!IsAutostartEnabled());
    }
};

KELO_TEST_MAIN(TestTasksAutostart)
#include "tst_tasks_autostart.moc"
