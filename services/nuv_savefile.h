#pragma once

#include <QByteArrayView>
#include <QString>

// Files that are always written whole (the settings file, an export, the autostart entry)
// are written through this one function, so that a full disk or a failing device never
// leaves a file half written or empty.
//
// The data goes into a new file "<file>.XXXXXX" (six random letters of both cases) in the
// same folder; every write, the flush to the device (fsync) and the close are checked, and
// only then is the new file renamed over the old one. A symbolic link is followed (its
// target is replaced, the link stays), and an existing file keeps its permissions. On any
// failure the new file is removed, the old one is left exactly as it was, and aError holds
// the system's reason ("No space left on device"). An existing path that is not a regular
// file (a folder, a device) is never replaced.
//
// Fault seam for tests, read at every call: KELO_FAULT_DISK_FREE=N lets the writes of a
// save store only N bytes in all, the rest failing with ENOSPC as on a full disk (a write
// that crosses the limit stores its first part, as a real one does); KELO_FAULT_FSYNC=1
// makes the flush to the device fail with EIO.
bool WriteFileWhole(const QString &aFileName, QByteArrayView aData, QString &aError);
