/*
 * Isolates a test process from the user's files and lets it inspect results from outside the
 * program's own code. setUp builds a temporary home and points the environment into it, so it has
 * to run before anything reads those variables. The other functions read the built program's
 * folders from the environment, or look at files, database rows and loaded libraries, mostly
 * reporting trouble as a marker or an empty result.
 */
#include "kelo_test_core.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

namespace {
QTemporaryDir *gHome = nullptr;
}

namespace KeloTestEnv {

void setUp() {
    // tempPath is read before TMPDIR is changed below, so the home lies in the outer temporary
    // folder. Qt replaces the X's with random characters.
    gHome = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kelo-test-XXXXXX"));
    const QString root = gHome->path();
    const struct {
        const char *name;
        const char *folder;
    } folders[] = {{"XDG_CONFIG_HOME", "config"},  {"XDG_STATE_HOME", "state"},
                   {"XDG_DATA_HOME", "data"},      {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}};
    for (const auto &f : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
        QDir().mkpath(path);
        // XDG_RUNTIME_DIR must be accessible to its owner only; the other folders simply get the
        // same mode.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(f.name, path.toLocal8Bit());
    }
    qputenv("HOME", root.toLocal8Bit());
    for (const char *name :
         {"APPDATA", "TEMP", "USERPROFILE", "ALLUSERSPROFILE", "HOMEPATH", "HOMEDRIVE",
          "PROGRAMFILES", "SYSTEMDRIVE", "SYSTEMROOT", "WINDIR", "COMSPEC"})
        qunsetenv(name);
}

QString home() {
    return gHome ? gHome->path() : QString();
}

QString binDir() {
    return qEnvironmentVariable("KELO_BIN_DIR");
}

QString sourceDir() {
    return qEnvironmentVariable("KELO_SOURCE_DIR");
}

void writeBytes(const QString &aPath, const QByteArray &aData) {
    QFile file(aPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(aData), aData.size());
}

QByteArray readBytes(const QString &aPath) {
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

QList<QVariantList> readRows(const QString &aDbPath, const QString &aSQL) {
    const QString connection = QStringLiteral("kelo-test-inspect");
    QList<QVariantList> rows;
    // SQLite would create a missing file on opening it.
    if (!QFile::exists(aDbPath))
        return rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(aDbPath);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(aSQL)) {
                while (query.next()) {
                    QVariantList row;
                    for (int c = 0; c < query.record().count(); ++c)
                        row.append(query.value(c));
                    rows.append(row);
                }
            }
        }
    }
    // The block above has destroyed the query and the database handle by now; Qt warns when a
    // connection is removed while still in use.
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

QStringList mappedFiles(const QString &aPart) {
    QStringList found;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<unreadable /proc/self/maps>")};
    // Address, permissions, offset, device, inode, then the path (which may hold spaces).
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The fields before the path hold no slash, so the first one starts it. Entries such as
        // [heap] have none and are skipped.
        const int slash = int(line.indexOf('/'));
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash)).trimmed();
        if (path.contains(aPart, Qt::CaseInsensitive) && !found.contains(path))
            found.append(path);
    }
    return found;
}

} // namespace KeloTestEnv
