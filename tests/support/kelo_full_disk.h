#pragma once

#include <QByteArray>
#include <QString>

// Full disks for the tests of files written whole, two ways.
namespace KeloFullDisk {

// The fault seam of WriteFileWhole, for the life of the object: every whole-file write of
// this process, and of the programs it starts, finds only aFree bytes left on the disk
// (-1: no limit), or a flush to the device that fails.
class TSeam {
public:
    explicit TSeam(qint64 aFree, bool aFsyncFails = false);
    ~TSeam();
    TSeam(const TSeam &) = delete;
    TSeam &operator=(const TSeam &) = delete;

private:
    QByteArray FFree;
    QByteArray FFsync;
};

// A real small file system: a tmpfs of the test's own, mounted in a mount namespace of
// this test process (so that it ends with the process, whatever happens, and the programs
// the test starts see it too). Needs root or mount rights; IsMounted tells, WhyNot says
// why not, for QSKIP.
class TSmallDisk {
public:
    static constexpr qint64 PageSize = 4096;

    explicit TSmallDisk(int aKiB = 256);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;

    bool IsMounted() const { return !FPath.isEmpty(); }
    const QString &WhyNot() const { return FWhyNot; }
    // The mounted folder.
    const QString &Path() const { return FPath; }
    // Fills the file system with a file of its own until no byte is left, then frees
    // aFreePages pages of it again. False (with WhyNot) when the space left is not that.
    bool FillLeaving(int aFreePages);
    // The space the file system has left.
    qint64 FreeBytes() const;

private:
    QString FPath;
    QString FWhyNot;
};

} // namespace KeloFullDisk
