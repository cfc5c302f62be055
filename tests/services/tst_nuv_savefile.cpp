#include "kelo_full_disk.h"
#include "kelo_test_core.h"
#include "nuv_savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>

using KeloFullDisk::TSeam;
using KeloFullDisk::TSmallDisk;
using KeloTestEnv::readBytes;
using KeloTestEnv::writeBytes;

namespace {

// A settings file as one looks after a few saves, and what the next save makes of it.
const QByteArray OldText = "; Kelo\n[main]\ndb_file=%APPDATA%\\Kelo\\tasks.db\n"
                           "night_hours_from=22\nnight_hours_to=7\ntheme=Turquoise Gray\n"
                           "default_duedatetime=0\ntime_granularity=10\nclose_minimizes=1\n";
const QByteArray NewText = OldText + "[sync]\nurl=https://dav.example.org/tasks/\n"
                                     "user=ann\ninterval=15\nallow_unencrypted=0\n";

const QString NoSpace = qt_error_string(ENOSPC);

// The names in aFolder, hidden ones too.
QStringList FilesIn(const QString &aFolder) {
    return QDir(aFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// The one way of writing a whole file: the file is the old one or the new one, never a
// part; a failure says why and leaves nothing behind.
class TestNuvSaveFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir *FDir = nullptr;

    QString path(const QString &aName = QStringLiteral("config.ini")) const {
        return FDir->filePath(aName);
    }

private slots:
    void init() {
        FDir = new QTemporaryDir();
        QVERIFY(FDir->isValid());
    }
    void cleanup() {
        delete FDir;
        FDir = nullptr;
    }

    // A disk with every number of bytes left, from none to more than the new file needs:
    // the save succeeds exactly when the new file fits, and otherwise changes nothing.
    void everyFreeSize_data() {
        QTest::addColumn<QByteArray>("before"); // null: no file yet
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("free");
        for (qint64 free = 0; free <= NewText.size() + 1; ++free) {
            QTest::addRow("replace, %lld bytes free", free) << OldText << NewText << free;
            QTest::addRow("create, %lld bytes free", free) << QByteArray() << NewText << free;
        }
        // Nothing to write needs no space.
        QTest::newRow("empty, no byte free") << OldText << QByteArray("") << qint64(0);
    }

    void everyFreeSize() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, data);
        QFETCH(qint64, free);
        if (!before.isNull())
            writeBytes(path(), before);
        QString error;
        bool ok = false;
        {
            const TSeam seam(free);
            ok = WriteFileWhole(path(), data, error);
        }
        QCOMPARE(ok, free >= data.size());
        if (ok) {
            QVERIFY(error.isEmpty());
            QCOMPARE(readBytes(path()), data);
        } else {
            QCOMPARE(error, NoSpace);
            if (before.isNull())
                QVERIFY(!QFileInfo::exists(path()));
            else
                QCOMPARE(readBytes(path()), before);
        }
        QCOMPARE(FilesIn(FDir->path()),
                 ok || !before.isNull() ? QStringList{"config.ini"} : QStringList{});
    }

    // Every byte written, but the device does not take them (delayed allocation, a
    // network file system): the old file stays.
    void failedFlushKeepsTheOldFile() {
        writeBytes(path(), OldText);
        QString error;
        {
            const TSeam seam(-1, true);
            QVERIFY(!WriteFileWhole(path(), NewText, error));
        }
        QCOMPARE(error, qt_error_string(EIO));
        QCOMPARE(readBytes(path()), OldText);
        QCOMPARE(FilesIn(FDir->path()), QStringList{"config.ini"});
        // Without the fault the same save goes through.
        QVERIFY(WriteFileWhole(path(), NewText, error));
        QCOMPARE(readBytes(path()), NewText);
    }

    // A real file system that is full, or has a few pages left: what does not fit is
    // refused by the disk itself, also part way through the data.
    void realFullDisk_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("freePages");
        QTest::addColumn<bool>("fits");
        QTest::newRow("settings file, disk full") << int(NewText.size()) << 0 << false;
        QTest::newRow("settings file, one page free") << int(NewText.size()) << 1 << true;
        QTest::newRow("three pages, none free") << 10000 << 0 << false;
        QTest::newRow("three pages, one free") << 10000 << 1 << false;
        QTest::newRow("three pages, two free") << 10000 << 2 << false;
        QTest::newRow("three pages, three free") << 10000 << 3 << true;
    }

    void realFullDisk() {
        QFETCH(int, size);
        QFETCH(int, freePages);
        QFETCH(bool, fits);
        TSmallDisk disk;
        if (!disk.IsMounted())
            QSKIP(qPrintable(disk.WhyNot()));
        const QString file = disk.Path() + QStringLiteral("/config.ini");
        writeBytes(file, OldText);
        QVERIFY2(disk.FillLeaving(freePages), qPrintable(disk.WhyNot()));
        QByteArray data(size, 'n');
        data.replace(0, qMin(size, int(NewText.size())), NewText.left(size));
        QString error;
        QCOMPARE(WriteFileWhole(file, data, error), fits);
        QCOMPARE(readBytes(file), fits ? data : OldText);
        QCOMPARE(error, fits ? QString() : NoSpace);
        QCOMPARE(FilesIn(disk.Path()), QStringList({"config.ini", "zz-filler"}));
    }

    // The file a link leads to is replaced and keeps its permissions; a new file gets the
    // permissions any new file gets.
    void keepsPermissionsAndLinks() {
        const QString target = path(QStringLiteral("real.ics"));
        const QString link = path(QStringLiteral("link.ics"));
        writeBytes(target, OldText);
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        QVERIFY(QFile::link(target, link));
        QString error;
        QVERIFY(WriteFileWhole(link, NewText, error));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readBytes(target), NewText);
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(target).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));

        const mode_t mask = ::umask(027);
        const auto restore = qScopeGuard([mask] { ::umask(mask); });
        QVERIFY(WriteFileWhole(path(QStringLiteral("new.ics")), NewText, error));
        QVERIFY(::stat(QFile::encodeName(path(QStringLiteral("new.ics"))).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        QCOMPARE(FilesIn(FDir->path()), QStringList({"link.ics", "new.ics", "real.ics"}));
    }

    // What is not a plain file is never replaced by one; a path that cannot be made says
    // why.
    void refusesWhatCannotBeReplaced_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << "folder" << qt_error_string(EISDIR);
        QTest::newRow("named pipe") << "fifo" << QStringLiteral("Not a regular file");
        QTest::newRow("missing folder") << "missing" << qt_error_string(ENOENT);
        QTest::newRow("parent is a file") << "parent" << qt_error_string(ENOTDIR);
        QTest::newRow("empty name") << "empty" << qt_error_string(ENOENT);
    }

    void refusesWhatCannotBeReplaced() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString file = path(QStringLiteral("out.ics"));
        if (kind == "folder")
            QVERIFY(QDir().mkdir(file));
        else if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        else if (kind == "missing")
            file = path(QStringLiteral("no/such/out.ics"));
        else if (kind == "parent") {
            writeBytes(path(QStringLiteral("blocker")), "x");
            file = path(QStringLiteral("blocker/out.ics"));
        } else
            file.clear();
        const QStringList before = QDir(FDir->path()).entryList(QDir::AllEntries | QDir::Hidden);
        QString error;
        QVERIFY(!WriteFileWhole(file, NewText, error));
        QCOMPARE(error, reason);
        QCOMPARE(QDir(FDir->path()).entryList(QDir::AllEntries | QDir::Hidden), before);
    }
};

KELO_CORE_TEST_MAIN(TestNuvSaveFile)
#include "tst_nuv_savefile.moc"
