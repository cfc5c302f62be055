// Sync figures against a real Radicale on 127.0.0.1: the first sync of N tasks into an
// empty collection, a sync with nothing changed (twice: the first picks up the token that
// our own writes moved), and a sync with 10 changed tasks. Times and requests made.
// Usage: bench_sync [N] (default 10000) uploads N tasks one by one, as a first sync does.
//        --no-history (anywhere) keeps no history of the changes (history_days=0), for the
//        figures with and without it.
//        bench_sync --download N fills the collection with N tasks in one request of the
//        server's own (a whole-collection PUT), then syncs them down, and measures the same
//        later syncs on a collection of that size.
//        bench_sync --collection URL USER PASSWORD syncs down a collection filled beforehand
//        (for sizes where the bulk upload of Radicale outlasts the client's patience).

#include "kelo_test_env.h"
#include "nuv_utils.h"
#include "radicale_fixture.h"
#include "tasks_caldav.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_sync.h"
#include "tasks_sync_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <cstdio>

namespace {

void Seed(TtasksDB &db, int aCount) {
    db.StartTransaction();
    auto query = db.NewQuery();
    for (int i = 0; i < aCount; ++i) {
        const QString id = RandomId();
        query->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        query->ParamByName(QStringLiteral("summary"))
            .SetAsString(QStringLiteral("Task number %1").arg(i));
        query->ParamByName(QStringLiteral("note"))
            .SetAsString(QStringLiteral("A note for task %1").arg(i));
        query->ParamByName(QStringLiteral("duedt"))
            .SetAsString(QStringLiteral("2026-%1-%2 10:00:00")
                             .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                             .arg(1 + i % 28, 2, 10, QLatin1Char('0')));
        db.ExecQuery(SqlTaskInsert, query.get());
    }
    db.Commit();
}

void Run(TtasksSync &aSync, const char *aWhat) {
    QEventLoop loop;
    QString state;
    QObject::connect(&aSync, &TtasksSync::Finished, &loop, [&](const QString &aText) {
        state = aText;
        loop.quit();
    });
    QObject::connect(&aSync, &TtasksSync::Failed, &loop, [&](const QString &aText) {
        state = QStringLiteral("FAILED: ") + aText;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    aSync.Start();
    loop.exec();
    QObject::disconnect(&aSync, nullptr, &loop, nullptr);
    std::printf("%-34s %9.2f s %7d requests  (%s)\n", aWhat, clock.elapsed() / 1000.0,
                aSync.LastRequestCount(), qPrintable(state));
    std::fflush(stdout);
}

// The server's own bulk upload, for setting up a large collection quickly.
bool FillServer(const QUrl &aCollection, int aCount) {
    QByteArray body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < aCount; ++i)
        body += QStringLiteral(
                    "BEGIN:VTODO\r\nUID:server-task-%1@example.org\r\nDTSTAMP:20260101T000000Z\r\n"
                    "SUMMARY:Server task %1\r\nDUE:20260301T090000Z\r\nCATEGORIES:bench\r\n"
                    "END:VTODO\r\n")
                    .arg(i)
                    .toUtf8();
    body += "END:VCALENDAR\r\n";
    TtasksCalDav client;
    client.SetCollection(aCollection);
    client.SetCredentials(TradicaleFixture::User, TradicaleFixture::Password);
    client.SetTimeout(600000);
    client.SetRequestDeadline(600000);
    QEventLoop loop;
    int status = 0;
    QString error;
    client.Send("PUT", aCollection, {{"Content-Type", "text/calendar; charset=utf-8"}}, body,
                [&](const TtasksDavReply &aReply) {
                    status = aReply.Status;
                    error = aReply.Error;
                    loop.quit();
                });
    loop.exec();
    if (status < 200 || status >= 300)
        std::fprintf(stderr, "bulk upload answered %d %s\n", status, qPrintable(error));
    return status >= 200 && status < 300;
}

} // namespace

int main(int argc, char *argv[]) {
    KeloTestEnv::setUp();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool noHistory = args.removeAll(QStringLiteral("--no-history")) > 0;
    history_days = noHistory ? 0 : 90;
    const bool download = args.contains(QStringLiteral("--download"));
    const int count = args.size() > 1 ? qMax(1, args.last().toInt()) : 10000;
    const qsizetype at = args.indexOf(QStringLiteral("--collection"));
    const bool existing = at > 0 && at + 3 < args.size();
    TradicaleFixture server;
    if (!existing && !server.Start())
        return 1;
    const QUrl collection = existing ? QUrl(args.at(at + 1)) : server.Collection();
    const QString user = existing ? args.at(at + 2) : TradicaleFixture::User;
    const QString password = existing ? args.at(at + 3) : TradicaleFixture::Password;
    QTemporaryDir dir;
    TtasksDB database(dir.filePath(QStringLiteral("tasks.db")));
    TtasksStore store(database);
    if (existing) {
        std::printf("collection filled beforehand\n");
    } else if (download) {
        QElapsedTimer clock;
        clock.start();
        if (!FillServer(server.Collection(), count))
            return 1;
        std::printf("server filled with %d tasks in %.2f s (not Kelo)\n", count,
                    clock.elapsed() / 1000.0);
    } else {
        Seed(database, count);
    }
    TtasksStoreSyncLocal local(store, TtasksSource::Of(TtasksSource::Sync, collection.toString()));
    TtasksSync sync(&local, TtasksSyncState::PathBeside(database.FileName()));
    TtasksSyncSettings settings;
    settings.Url = collection;
    settings.User = user;
    sync.Configure(settings, password);
    sync.SetLogger([](const QString &aLine) { std::fprintf(stderr, "%s\n", qPrintable(aLine)); });

    if (!existing)
        std::printf("%d tasks, %s\n", count, noHistory ? "no history" : "with the history");
    Run(sync, download || existing ? "first sync (all from the server)"
                                   : "first sync (empty collection)");
    Run(sync, "nothing changed (after own writes)");
    Run(sync, "nothing changed");
    QList<TtasksLocalTask> tasks = local.ReadAll();
    for (int i = 0; i < 10 && i < tasks.size(); ++i) {
        tasks[i].Fields.Summary += QStringLiteral(" (changed)");
        local.Update(tasks[i]);
    }
    Run(sync, "10 changed here");
    Run(sync, "nothing changed (after own writes)");
    Run(sync, "nothing changed");
    server.Stop();
    ReleaseTasksLog();
    return 0;
}
