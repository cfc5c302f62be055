// The reload the user waits for: LoadTasks over 1,000 to 100,000 tasks, with the rows
// built and the list painted once, all tabs and one tag's tab; the paint of one screen
// of the list in the middle of 100,000 rows; and the reminder check that runs every
// minute over every listed task.
#include "bench_seed.h"
#include "nuv_application.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_main.h"
#include "tasks_log.h"
#include "tasks_program.h"
#include "tasks_settings.h"

#include <QDir>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The window and the program-wide objects; made in main, after the application object.
TtasksProgram *gProgram = nullptr;
int gTasks = -1;

TfrmTaskList *WindowWith(int aTasks) {
    std::unique_ptr<TfrmTaskList> &gWindow = gProgram->Window;
    if (gTasks != aTasks) {
        gProgram->Release();
        const QString error = SeedTaskDatabase(ExpandPathMacros(db_file), aTasks);
        if (!error.isEmpty())
            qFatal("seeding failed: %s", qPrintable(error));
        gProgram->CreateWindow();
        gWindow->show();
        QApplication::processEvents();
        gTasks = aTasks;
    }
    return gWindow.get();
}

void LoadTasks(benchmark::State &aState, bool aTagTab) {
    TfrmTaskList *window = WindowWith(int(aState.range(0)));
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("tabsGroups"));
    tabs->setCurrentIndex(aTagTab ? 1 : 0);
    auto *list = window->findChild<TtasksVirtualList *>(QStringLiteral("treeTaskList"));
    for (auto _ : aState) {
        window->LoadTasks();
        list->viewport()->repaint();
    }
    aState.counters["rows"] = double(list->NodeCount());
    aState.counters["visible"] = double(list->VisibleCount());
    aState.SetItemsProcessed(aState.iterations() * aState.range(0));
}

void BM_LoadTasks_AllTab(benchmark::State &aState) {
    LoadTasks(aState, false);
}

void BM_LoadTasks_TagTab(benchmark::State &aState) {
    LoadTasks(aState, true);
}

// The database's share of a reload: the task list statement run and every row read as
// LoadTasks reads it, without building rows.
void BM_TaskListStatementOnly(benchmark::State &aState) {
    WindowWith(int(aState.range(0)));
    for (auto _ : aState) {
        std::unique_ptr<TtasksQuery> query = gProgram->Database()->NewQuery();
        gProgram->Database()->ExecQuery(SqlTaskList, query.get());
        int rows = 0;
        query->First();
        while (!query->Eof()) {
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("tagsids")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("taskid")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("summary")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("note")).AsString());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("duedt")).AsDateTime());
            benchmark::DoNotOptimize(query->FieldByName(QStringLiteral("finisheddt")).IsNull());
            ++rows;
            query->Next();
        }
        benchmark::DoNotOptimize(rows);
    }
}

void BM_PaintScreen_100k(benchmark::State &aState) {
    TfrmTaskList *window = WindowWith(100000);
    window->findChild<QTabBar *>(QStringLiteral("tabsGroups"))->setCurrentIndex(0);
    auto *list = window->findChild<TtasksVirtualList *>(QStringLiteral("treeTaskList"));
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    for (auto _ : aState)
        list->viewport()->repaint();
}

// One tick of the reminder timer: every record looked at, the controls refreshed and
// the list repainted (as the tick asks for).
void BM_ReminderTick(benchmark::State &aState) {
    TfrmTaskList *window = WindowWith(int(aState.range(0)));
    window->findChild<QTabBar *>(QStringLiteral("tabsGroups"))->setCurrentIndex(0);
    auto *list = window->findChild<TtasksVirtualList *>(QStringLiteral("treeTaskList"));
    for (auto _ : aState) {
        window->Reminders()->notificationsTimer();
        list->viewport()->repaint();
    }
    aState.SetItemsProcessed(aState.iterations() * aState.range(0));
}

} // namespace

BENCHMARK(BM_LoadTasks_AllTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTasks_TagTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskListStatementOnly)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintScreen_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReminderTick)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // Files of its own: the user's settings and tasks are never touched.
    QTemporaryDir home;
    UsePrivateHome(home);
    TnuvApplication app(argc, argv);
    TtasksProgram program;
    gProgram = &program;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
