#pragma once

#include <QString>

// Writes a task database of aTasks tasks at aPath (created anew): five tags, about a
// third of the tasks unplanned, one in twenty finished today, each task with zero to
// three tags. Dates are around aNoon. Answers an error text, empty on success.
QString SeedTaskDatabase(const QString &aPath, int aTasks);
