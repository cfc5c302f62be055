#include "nuv_savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a chain of symbolic links leads to: that one is replaced, the links stay.
QString TargetOf(const QString &aFileName) {
    QFileInfo info(aFileName);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.absoluteFilePath();
}

// Six letters with both cases in them: the shape that a later save recognises as a
// temporary file left behind by a save that was cut off.
QByteArray RandomSuffix() {
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QRandomGenerator *random = QRandomGenerator::global();
    QByteArray suffix(6, 'a');
    for (;;) {
        bool lower = false;
        bool upper = false;
        for (char &c : suffix) {
            c = Letters[random->bounded(52)];
            (c >= 'a' ? lower : upper) = true;
        }
        if (lower && upper)
            return suffix;
    }
}

// What the test seam asks for: bytes the writes may still store (-1: no limit) and
// whether the flush fails.
struct TFaults {
    qint64 DiskFree = -1;
    bool FsyncFails = false;
};

TFaults ReadFaults() {
    TFaults faults;
    bool ok = false;
    const qint64 free = qEnvironmentVariable("KELO_FAULT_DISK_FREE").toLongLong(&ok);
    if (ok && free >= 0)
        faults.DiskFree = free;
    faults.FsyncFails = qEnvironmentVariableIntValue("KELO_FAULT_FSYNC") != 0;
    return faults;
}

// One write(2), cut to what the seam leaves free.
ssize_t WriteSome(int aFd, const char *aData, size_t aSize, TFaults &aFaults) {
    if (aFaults.DiskFree >= 0) {
        if (aFaults.DiskFree == 0) {
            errno = ENOSPC;
            return -1;
        }
        aSize = std::min<size_t>(aSize, size_t(aFaults.DiskFree));
    }
    const ssize_t written = ::write(aFd, aData, aSize);
    if (written > 0 && aFaults.DiskFree >= 0)
        aFaults.DiskFree -= written;
    return written;
}

bool WriteAll(int aFd, QByteArrayView aData, TFaults &aFaults) {
    const char *data = aData.data();
    qsizetype left = aData.size();
    while (left > 0) {
        const ssize_t written = WriteSome(aFd, data, size_t(left), aFaults);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QString Reason(int aErrno) {
    return qt_error_string(aErrno);
}

// Makes the rename itself last across a power cut. The new file is in place by then, so
// a failure here changes nothing that could still be reported.
void SyncFolder(const QByteArray &aFolder) {
    const int fd = ::open(aFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool WriteFileWhole(const QString &aFileName, QByteArrayView aData, QString &aError) {
    aError.clear();
    if (aFileName.isEmpty()) {
        aError = Reason(ENOENT);
        return false;
    }
    const QString targetPath = TargetOf(aFileName);
    const QByteArray target = QFile::encodeName(targetPath);
    const QByteArray folder = QFile::encodeName(QFileInfo(targetPath).absolutePath());

    struct stat existing {};
    bool exists = false;
    if (::stat(target.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            aError = Reason(EISDIR);
            return false;
        }
        if (!S_ISREG(existing.st_mode)) {
            aError = QStringLiteral("Not a regular file");
            return false;
        }
        exists = true;
    } else if (errno != ENOENT) {
        aError = Reason(errno);
        return false;
    }

    // A new file is made as any other would be (the umask applies); a replaced one keeps
    // its permissions, set before the rename so that they never widen, not even briefly.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + '.' + RandomSuffix();
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        aError = Reason(errno);
        return false;
    }

    TFaults faults = ReadFaults();
    bool ok = WriteAll(fd, aData, faults);
    if (ok && exists)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    if (ok && faults.FsyncFails) {
        errno = EIO;
        ok = false;
    }
    if (ok)
        ok = ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // Some file systems (NFS among them) report a failed write only at the close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        aError = Reason(error);
        return false;
    }
    SyncFolder(folder);
    return true;
}
