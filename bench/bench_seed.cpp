/*
 * Fills an SQLite file with a task list that depends only on the task's number and the current
 * time, and moves a process into folders of its own through its environment. The seeding works on
 * a named connection that exists only during the call, creating the tables first and then
 * inserting the rows in one transaction. The environment has to be changed before anything in the
 * process looks up its settings or data paths.
 */
#include "bench_seed.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

QString SeedTaskDatabase(const QString &aPath, int aTasks) {
    QFile::remove(aPath);
    QDir().mkpath(QFileInfo(aPath).absolutePath());
    const QString name = QStringLiteral("bench_seed");
    // Keeps the text of the last task insert that failed; the loop goes on after a failure.
    QString error;
    {
        // The block ends the lives of db and the queries before removeDatabase, which needs a
        // connection that nothing uses any more.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(aPath);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        const char *schema[] = {
            "CREATE TABLE IF NOT EXISTS tasks( taskid VARCHAR(16), summary VARCHAR(1024) DEFAULT "
            "NULL, note TEXT DEFAULT NULL, createddt DATETIME DEFAULT NULL, duedt DATETIME DEFAULT "
            "NULL, finisheddt DATETIME DEFAULT NULL, PRIMARY KEY(taskid ASC));",
            "CREATE INDEX IF NOT EXISTS i_tasks_duedt ON tasks( duedt );",
            "CREATE INDEX IF NOT EXISTS i_tasks_id ON tasks( taskid );",
            "CREATE TABLE IF NOT EXISTS tags( tagid VARCHAR(16), title VARCHAR(1024) DEFAULT NULL, "
            "color INT(11) DEFAULT NULL, image INT(2) DEFAULT NULL, createddt DATETIME DEFAULT "
            "NULL, PRIMARY KEY(tagid ASC));",
            "CREATE TABLE IF NOT EXISTS tags_tasks( tagid VARCHAR(16) DEFAULT NULL, taskid "
            "VARCHAR(16) DEFAULT NULL, createddt DATETIME DEFAULT NULL, PRIMARY KEY(tagid, taskid "
            "ASC));"};
        for (const char *statement : schema)
            query.exec(QString::fromLatin1(statement));
        // One transaction for all rows; otherwise SQLite would commit each insert by itself, far
        // slower with thousands of tasks.
        db.transaction();
        const QStringList tags = {"TagAAAAAAAAAAAAA", "TagBBBBBBBBBBBBB", "TagCCCCCCCCCCCCC",
                                  "TagDDDDDDDDDDDDD", "TagEEEEEEEEEEEEE"};
        const int colors[] = {0x0000FF, 0x00C000, 0xFF0000, 0x800080, 0x0080FF};
        for (int i = 0; i < tags.size(); ++i)
            query.exec(QStringLiteral("insert into tags values ('%1', 'Tag %2', %3, NULL, "
                                      "datetime('now'))")
                           .arg(tags[i])
                           .arg(i)
                           .arg(colors[i]));
        QSqlQuery task(db);
        // Values go in by position, so the binds below must follow the column order of the tasks
        // table.
        task.prepare(QStringLiteral("insert into tasks values (?, ?, ?, ?, ?, ?)"));
        QSqlQuery link(db);
        link.prepare(QStringLiteral("insert into tags_tasks (tagid, taskid) values (?, ?)"));
        const QDateTime now = QDateTime::currentDateTime();
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        for (int i = 0; i < aTasks; ++i) {
            // Padded to 16 characters, the declared width of taskid: 42 gives T, thirteen times a,
            // then 42.
            const QString id = QStringLiteral("T%1").arg(i, 15, 10, QLatin1Char('a'));
            task.addBindValue(id);
            task.addBindValue(
                QStringLiteral("Task number %1 with a summary of usual length").arg(i));
            task.addBindValue(QStringLiteral("A note for task %1").arg(i));
            task.addBindValue(now.addSecs(-i).toUTC().toString(format));
            // Due times lie in steps of ten minutes, up to about a week either side of now: task 1
            // gets -999 * 600 s, task 1000 exactly now. Unlike createddt, they are in local time.
            task.addBindValue(
                i % 3 == 0 ? QVariant()
                           : QVariant(now.addSecs((i % 2000 - 1000) * 600).toString(format)));
            task.addBindValue(i % 20 == 0 ? QVariant(now.addSecs(-60).toString(format))
                                          : QVariant());
            if (!task.exec())
                error = task.lastError().text();
            // Neighbouring tags, wrapping at five: task 7 gets tags 2, 3 and 4. With three at
            // most, none repeats within a task, as the primary key demands.
            for (int t = 0; t < i % 4; ++t) {
                link.addBindValue(tags[(i + t) % tags.size()]);
                link.addBindValue(id);
                link.exec();
            }
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

void UsePrivateHome(const QTemporaryDir &aHome) {
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = aHome.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        // The XDG rules want the runtime folder open to its owner only.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toLocal8Bit());
    }
}
