// The task database under load: the task list statement at 1,000, 10,000 and 100,000
// tasks (each with 0 to 3 of 10 tags, a tenth finished on earlier days, a few finished
// today), read row by row as the main window reads it; and 10,000 task inserts, each in
// its own ExecQuery (its own transaction, synced to disk).
//
// The files stay in $KELO_BENCH_DIR when that is set (to time the same files with the
// sqlite3 tool), otherwise in a temporary folder removed at the end.
#include "nuv_clock.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_log.h"
#include "tasks_program.h"
#include "tasks_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

QString gFolder;
// The database under measure, on the file last opened.
std::unique_ptr<TtasksDB> gDatabase;

QString FileFor(const char *aName) {
    return gFolder + QLatin1Char('/') + QString::fromLatin1(aName);
}

void OpenFile(const QString &aPath) {
    gDatabase.reset();
    gDatabase = std::make_unique<TtasksDB>(aPath);
    gDatabase->NewQuery();
}

// Fills a fresh file with aCount tasks the way a user would have them, in one transaction.
void Populate(const QString &aPath, int aCount) {
    QFile::remove(aPath);
    QFile::remove(aPath + QStringLiteral("-wal"));
    QFile::remove(aPath + QStringLiteral("-shm"));
    OpenFile(aPath);
    QRandomGenerator random(aCount);
    const TDateTime now = NuvClock::Now();
    TtasksDB &db = (*gDatabase);
    auto tag = db.NewQuery();
    QStringList tagIds;
    db.StartTransaction();
    for (int t = 0; t < 10; ++t) {
        tagIds.append(RandomId());
        tag->ParamByName(QStringLiteral("tagid")).SetAsString(tagIds.last());
        tag->ParamByName(QStringLiteral("title")).SetAsString(QStringLiteral("Tag %1").arg(t));
        tag->ParamByName(QStringLiteral("color")).SetAsInteger(0x102030 * t);
        db.ExecQuery(SqlTagInsert, tag.get());
    }
    auto task = db.NewQuery();
    auto link = db.NewQuery();
    auto finish = db.NewQuery();
    for (int i = 0; i < aCount; ++i) {
        const QString id = RandomId();
        task->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        task->ParamByName(QStringLiteral("summary"))
            .SetAsString(QStringLiteral("Task number %1 to do").arg(i));
        task->ParamByName(QStringLiteral("note"))
            .SetAsString(i % 3 ? QStringLiteral("A note of a few words, line %1").arg(i)
                               : QString());
        const int due = int(random.bounded(4));
        task->ParamByName(QStringLiteral("duedt"))
            .SetAsDateTime(due == 0 ? 0 : now + random.bounded(2000) / 100.0 - 5);
        db.ExecQuery(SqlTaskInsert, task.get());
        link->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        const int tags = int(random.bounded(4));
        for (int t = 0; t < tags; ++t) {
            link->ParamByName(QStringLiteral("tagid"))
                .SetAsString(tagIds.at((i + t * 3) % tagIds.size()));
            db.ExecQuery(SqlTaskLinkInsert, link.get());
        }
        const int kind = int(random.bounded(100));
        if (kind < 12) {
            // 10 in 100 finished on an earlier day, 2 in 100 today
            finish->ParamByName(QStringLiteral("taskid")).SetAsString(id);
            finish->ParamByName(QStringLiteral("finisheddt"))
                .SetAsDateTime(kind < 10 ? now - 2 - random.bounded(30) : now - 0.01);
            db.ExecQuery(SqlFinishToggle, finish.get());
        }
    }
    db.Commit();
}

void BM_TaskList(benchmark::State &aState) {
    const int count = int(aState.range(0));
    const QString path =
        FileFor("list.db").replace(QStringLiteral("list"), QStringLiteral("tasks_%1").arg(count));
    // The library may call this several times while it settles the iteration count.
    static QSet<QString> populated;
    if (!populated.contains(path)) {
        Populate(path, count);
        populated.insert(path);
    }
    OpenFile(path);
    qint64 rows = 0;
    for (auto _ : aState) {
        auto query = (*gDatabase).NewQuery();
        (*gDatabase).ExecQuery(SqlTaskList, query.get());
        rows = 0;
        for (query->First(); !query->Eof(); query->Next()) {
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("taskid")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("summary")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("note")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("tagsids")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("duedt")).AsDateTime());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("finisheddt")).IsNull());
            ++rows;
        }
    }
    aState.counters["rows"] = double(rows);
    aState.SetItemsProcessed(aState.iterations() * rows);
}
BENCHMARK(BM_TaskList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TaskInsert(benchmark::State &aState) {
    const int count = int(aState.range(0));
    const QString path = FileFor("inserts.db");
    for (auto _ : aState) {
        aState.PauseTiming();
        Populate(path, 0);
        auto query = (*gDatabase).NewQuery();
        aState.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            query->ParamByName(QStringLiteral("taskid")).SetAsString(RandomId());
            query->ParamByName(QStringLiteral("summary"))
                .SetAsString(QStringLiteral("Inserted task %1").arg(i));
            query->ParamByName(QStringLiteral("note")).SetAsString(QStringLiteral("note"));
            query->ParamByName(QStringLiteral("duedt")).Clear();
            (*gDatabase).ExecQuery(SqlTaskInsert, query.get());
        }
    }
    aState.SetItemsProcessed(aState.iterations() * count);
}
BENCHMARK(BM_TaskInsert)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    std::unique_ptr<QTemporaryDir> temporary;
    // Ends the database object and the log (and whatever else was made) in their order,
    // before the folder of their files goes.
    TtasksProgram program;
    gFolder = qEnvironmentVariable("KELO_BENCH_DIR");
    if (gFolder.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        gFolder = temporary->path();
    } else {
        QDir().mkpath(gFolder);
    }
    std::printf("database files in %s\n", qPrintable(gFolder));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gDatabase.reset();
    return 0;
}
