// A second program on the task database, for the tests that need another process:
//   tasks_db_writer insert <db file> <id prefix>   inserts tasks until it is killed and
//                                                   prints each id once its insert returned
//   tasks_db_writer hold <db file> <milliseconds>  writes one task in a transaction that it
//                                                   keeps open that long ("locked" once the
//                                                   write lock is held, "done" after commit);
//                                                   with "input" in place of the time, until
//                                                   a line comes on its input or it closes
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    TtasksDB database(args.at(2));

    auto query = database.NewQuery();
    if (args.at(1) == QLatin1String("insert")) {
        const QString prefix = args.at(3);
        for (qint64 n = 0;; ++n) {
            const QString id =
                QString(prefix + QString::number(n)).rightJustified(16, QLatin1Char('x'));
            query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
            query->ParamByName(QStringLiteral("summary")).SetAsString(QStringLiteral("task ") + id);
            query->ParamByName(QStringLiteral("note")).SetAsString(QString(200, QLatin1Char('n')));
            query->ParamByName(QStringLiteral("duedt")).Clear();
            database.ExecQuery(SqlTaskInsert, query.get());
            std::printf("%s\n", qPrintable(id));
            std::fflush(stdout);
        }
    }
    if (args.at(1) == QLatin1String("hold")) {
        database.StartTransaction();
        query->ParamByName(QStringLiteral("taskid"))
            .SetAsString(QStringLiteral("HeldByOtherxxxxx"));
        query->ParamByName(QStringLiteral("summary")).SetAsString(QStringLiteral("other program"));
        database.ExecQuery(SqlTaskInsert, query.get());
        std::printf("locked\n");
        std::fflush(stdout);
        if (args.at(3) == QLatin1String("input")) {
            char line[64];
            (void)!std::fgets(line, sizeof(line), stdin);
        } else {
            QThread::msleep(args.at(3).toULong());
        }
        database.Commit();
        std::printf("done\n");
        std::fflush(stdout);
        query.reset();
        return 0;
    }
    return 2;
}
