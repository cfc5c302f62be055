// The cost of the history of changes. On a task database of 10,000 tasks: a save (as the
// editor's, the task and its tags in one transaction, synced to disk) and a tick, with the
// history kept (history_days=90) and without it (0), in rounds that take turns so that the
// disk's moods fall on both alike; the median of each. Then the size of tasks.db after a
// simulated year of 20 changes a day on a list of 200 tasks, pruned every day as the window
// does after its first paint, with and without the history.
// Usage: bench_history [ROUNDS] [--no-year] (default 7 rounds, each of 200 saves and 200
// ticks each way; --no-year leaves the year out).
// The first sync of 10,000 tasks with and without the history: bench_sync --download 10000
// [--no-history].

#include "bench_seed.h"
#include "nuv_clock.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_history.h"
#include "tasks_log.h"
#include "tasks_settings.h"
#include "tasks_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Tasks = 10000;
constexpr int PerRound = 200;

QString IdOf(int aIndex) {
    return QStringLiteral("T%1").arg(aIndex, 15, 10, QLatin1Char('a'));
}

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    return aValues.empty() ? 0 : aValues[aValues.size() / 2];
}

// Milliseconds per call of aStep over PerRound calls.
template <class F> double Time(F aStep) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < PerRound; ++i)
        aStep(i);
    return clock.nsecsElapsed() / 1e6 / PerRound;
}

// Every rule's next date a week on, as libical would for a weekly rule.
class TWeekLater : public ItasksRecurrence {
public:
    TtasksNextOccurrence Next(const TtasksRepeat &aRepeat, const QDateTime &aDue,
                              const QDateTime &aAfter) override {
        QDateTime next = aDue.isValid() ? aDue : aAfter;
        while (next <= aAfter)
            next = next.addDays(7);
        return {true, next, aRepeat};
    }
};

qint64 FileSize(const QString &aPath) {
    return QFileInfo(aPath).size() + QFileInfo(aPath + QStringLiteral("-wal")).size();
}

// A year of 20 changes a day on 200 tasks: edits, ticks, tags, rules, new tasks and deletes,
// pruned each day. Answers the size of the file, and after a VACUUM.
std::pair<qint64, qint64> SimulateYear(const QString &aPath, int aDays) {
    history_days = aDays;
    TtasksDB db(aPath);
    TtasksStore store(db);
    TWeekLater recurrence;
    store.SetRecurrence(&recurrence);
    db.NewQuery();
    db.Execute(QStringLiteral("PRAGMA synchronous=OFF")); // the size does not depend on it
    const QString home = RandomId(), work = RandomId();
    store.InsertTag(home, QStringLiteral("Home"), 255);
    store.InsertTag(work, QStringLiteral("Work"), 65280);
    QRandomGenerator random(2026);
    QStringList ids;
    const auto add = [&](int aNumber) {
        TtasksTaskRow row;
        row.Id = RandomId();
        row.Summary = QStringLiteral("Task %1 of the year, of a usual length").arg(aNumber);
        row.Note = aNumber % 3 ? QStringLiteral("A note of a few words, %1").arg(aNumber) : QString();
        row.DueDate = NuvClock::Now() + random.bounded(30);
        store.SaveTask(row, true, aNumber % 2 ? QStringList{home} : QStringList{});
        ids << row.Id;
    };
    for (int i = 0; i < 200; ++i)
        add(i);
    const QDateTime start = NuvClock::currentDateTime();
    int made = 200;
    for (int day = 0; day < 365; ++day) {
        NuvClock::setFixed(start.addDays(day));
        for (int change = 0; change < 20; ++change) {
            const QString id = ids.at(int(random.bounded(ids.size())));
            TtasksTaskRow row = store.FetchTask(id);
            const int kind = int(random.bounded(100));
            if (kind < 40) {
                row.Summary = QStringLiteral("Task %1, changed on day %2").arg(made++).arg(day);
                store.EditTask(row, {}, {});
            } else if (kind < 70) {
                store.SetFinished(id, random.bounded(2) ? NuvClock::Now() : 0);
            } else if (kind < 80) {
                store.EditTask(row, random.bounded(2) ? QStringList{work} : QStringList{},
                               random.bounded(2) ? QStringList{home} : QStringList{});
            } else if (kind < 85) {
                const TtasksRepeat weekly{QStringLiteral("FREQ=WEEKLY"), QString()};
                store.EditTask(row, {}, {}, &weekly);
            } else if (kind < 95) {
                add(made++);
            } else if (ids.size() > 100) {
                store.DeleteTaskAndLinks(id);
                ids.removeOne(id);
            }
        }
        TasksHistory::Prune(aPath, aDays, NuvClock::currentDateTime().toUTC());
    }
    db.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const qint64 size = FileSize(aPath);
    db.Execute(QStringLiteral("VACUUM"));
    db.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const qint64 vacuumed = FileSize(aPath);
    NuvClock::reset();
    return {size, vacuumed};
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool year = args.removeAll(QStringLiteral("--no-year")) == 0;
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 7;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tasks.db"));
    const QString error = SeedTaskDatabase(path, Tasks);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::vector<double> saves[2], ticks[2];
    {
        TtasksDB db(path);
        TtasksStore store(db);
        QRandomGenerator random(7);
        std::vector<TtasksTaskRow> rows;
        for (int i = 0; i < PerRound; ++i)
            rows.push_back(store.FetchTask(IdOf(int(random.bounded(Tasks)))));
        const QStringList tags{QStringLiteral("TagAAAAAAAAAAAAA")};
        bool finish = true;
        // Round 0 warms the caches and is not counted.
        for (int round = 0; round <= rounds; ++round)
            for (int turn = 0; turn < 2; ++turn) {
                const int with = (round + turn) % 2; // each goes first every other round
                history_days = with ? 90 : 0;
                const double save = Time([&](int aStep) {
                    TtasksTaskRow row = rows[size_t(aStep)];
                    row.Summary += QStringLiteral(" (%1)").arg(round);
                    store.SaveTask(row, false, tags);
                });
                const double tick = Time([&](int aStep) {
                    store.SetFinished(rows[size_t(aStep)].Id, finish ? NuvClock::Now() : 0);
                });
                finish = !finish;
                if (round == 0)
                    continue;
                saves[with].push_back(save);
                ticks[with].push_back(tick);
            }
    }
    std::printf("%d tasks, %d rounds of %d each way, median ms per change\n", Tasks, rounds,
                PerRound);
    for (const auto &[name, values] :
         {std::pair<const char *, std::vector<double> *>{"save", saves}, {"tick", ticks}}) {
        const double without = Median(values[0]), with = Median(values[1]);
        std::printf("  %-5s without history %7.3f ms   with history %7.3f ms   %+6.1f %%\n", name,
                    without, with, (with / without - 1) * 100);
    }
    std::fflush(stdout);

    for (const int days : {0, 90}) {
        if (!year)
            break;
        const QString year = dir.filePath(QStringLiteral("year%1.db").arg(days));
        const auto [size, vacuumed] = SimulateYear(year, days);
        std::printf("a year of 20 changes a day on 200 tasks, history_days=%-2d  tasks.db %7.1f KB "
                    "(%7.1f KB after VACUUM)\n",
                    days, size / 1024.0, vacuumed / 1024.0);
    }
    ReleaseTasksLog();
    return 0;
}
