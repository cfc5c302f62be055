#pragma once

#include <QString>

class QTemporaryDir;

// Writes a task database of aTasks tasks at aPath (created anew): five tags, about a
// third of the tasks unplanned, one in twenty finished today, each task with zero to
// three tags. Dates are around aNoon. Answers an error text, empty on success.
QString SeedTaskDatabase(const QString &aPath, int aTasks);

// Points HOME and the XDG folders at folders of their own inside aHome, so that a bench's
// settings and tasks never touch the user's.
void UsePrivateHome(const QTemporaryDir &aHome);
