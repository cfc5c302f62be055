#include "kelo_full_disk.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace KeloFullDisk {

namespace {

void SetOrUnset(const char *aName, const QByteArray &aValue) {
    if (aValue.isNull())
        qunsetenv(aName);
    else
        qputenv(aName, aValue);
}

// Once per process: a mount namespace of its own whose mounts reach nobody else.
bool OwnMountNamespace(QString &aWhy) {
    static int result = -1;
    static QString why;
    if (result < 0) {
        result = 0;
        if (::unshare(CLONE_NEWNS) != 0)
            why = QStringLiteral("no mount namespace of its own: ") + qt_error_string(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = QStringLiteral("mounts cannot be made private: ") + qt_error_string(errno);
        else
            result = 1;
    }
    aWhy = why;
    return result == 1;
}

} // namespace

TSeam::TSeam(qint64 aFree, bool aFsyncFails) {
    // What was set before comes back at the end; what was not set is removed again.
    if (qEnvironmentVariableIsSet("KELO_FAULT_DISK_FREE"))
        FFree = qgetenv("KELO_FAULT_DISK_FREE");
    if (qEnvironmentVariableIsSet("KELO_FAULT_FSYNC"))
        FFsync = qgetenv("KELO_FAULT_FSYNC");
    SetOrUnset("KELO_FAULT_DISK_FREE", aFree >= 0 ? QByteArray::number(aFree) : QByteArray());
    SetOrUnset("KELO_FAULT_FSYNC", aFsyncFails ? QByteArray("1") : QByteArray());
}

TSeam::~TSeam() {
    SetOrUnset("KELO_FAULT_DISK_FREE", FFree);
    SetOrUnset("KELO_FAULT_FSYNC", FFsync);
}

TSmallDisk::TSmallDisk(int aKiB) {
    if (::geteuid() != 0) {
        FWhyNot = QStringLiteral("a small tmpfs needs root to mount it");
        return;
    }
    if (!OwnMountNamespace(FWhyNot))
        return;
    const QString path = QDir::tempPath() + QStringLiteral("/small-disk-") +
                         QString::number(QRandomGenerator::global()->generate());
    if (!QDir().mkpath(path)) {
        FWhyNot = QStringLiteral("cannot make ") + path;
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(aKiB) + "k,mode=0700";
    if (::mount("kelo-test", QFile::encodeName(path).constData(), "tmpfs", 0,
                options.constData()) != 0) {
        FWhyNot = QStringLiteral("cannot mount a tmpfs: ") + qt_error_string(errno);
        QDir().rmdir(path);
        return;
    }
    FPath = path;
}

TSmallDisk::~TSmallDisk() {
    if (FPath.isEmpty())
        return;
    ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
    QDir().rmdir(FPath);
}

qint64 TSmallDisk::FreeBytes() const {
    struct statvfs info {};
    if (FPath.isEmpty() || ::statvfs(QFile::encodeName(FPath).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool TSmallDisk::FillLeaving(int aFreePages) {
    if (FPath.isEmpty())
        return false;
    const QByteArray filler = QFile::encodeName(FPath + QStringLiteral("/zz-filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        FWhyNot = QStringLiteral("cannot make the filler: ") + qt_error_string(errno);
        return false;
    }
    const QByteArray chunk(64 * 1024, 'f');
    for (;;) {
        const ssize_t written = ::write(fd, chunk.constData(), size_t(chunk.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t keep = (size / PageSize - aFreePages) * PageSize;
    const bool cut = keep >= 0 && ::ftruncate(fd, keep) == 0;
    ::close(fd);
    if (!cut || FreeBytes() != aFreePages * PageSize) {
        FWhyNot = QStringLiteral("the disk has %1 bytes left, not %2")
                      .arg(FreeBytes())
                      .arg(aFreePages * PageSize);
        return false;
    }
    return true;
}

} // namespace KeloFullDisk
