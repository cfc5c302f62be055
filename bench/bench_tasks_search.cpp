// The search box of the main window over 1,000 to 100,000 tasks: one key stroke (the list
// filtered again and painted), and the first key of a search, which also reads the notes
// once. One frame is 16 ms.
#include "bench_seed.h"
#include "nuv_application.h"
#include "nuv_utils.h"
#include "tasks_form_main.h"
#include "tasks_program.h"
#include "tasks_search.h"
#include "tasks_settings.h"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

TtasksProgram *gProgram = nullptr;
int gTasks = -1;

TfrmTaskList *WindowWith(int aTasks) {
    if (gTasks != aTasks) {
        gProgram->Release();
        const QString error = SeedTaskDatabase(ExpandPathMacros(db_file), aTasks);
        if (!error.isEmpty())
            qFatal("seeding failed: %s", qPrintable(error));
        gProgram->CreateWindow();
        gProgram->Window->show();
        QApplication::processEvents();
        gTasks = aTasks;
    }
    return gProgram->Window.get();
}

// What a user types, key by key, and takes back again: each step changes what is listed.
// The seeded summaries read "Task number N with a summary of usual length", the notes "A
// note for task N".
QStringList KeyStrokes() {
    const QString typed = QStringLiteral("number 12 note");
    QStringList strokes;
    for (int i = 1; i <= typed.size(); ++i)
        strokes << typed.left(i);
    for (int i = typed.size() - 1; i >= 1; --i)
        strokes << typed.left(i);
    return strokes;
}

// One key stroke in the search box: the list filtered and painted.
void BM_SearchKeyStroke(benchmark::State &aState) {
    TfrmTaskList *window = WindowWith(int(aState.range(0)));
    auto *search = window->findChild<QLineEdit *>(QStringLiteral("edSearch"));
    auto *list = window->findChild<TtasksVirtualList *>(QStringLiteral("treeTaskList"));
    const QStringList strokes = KeyStrokes();
    window->TaskList()->PrepareSearch();
    search->setText(strokes.last());
    int next = 0;
    for (auto _ : aState) {
        search->setText(strokes.at(next));
        list->viewport()->repaint();
        next = (next + 1) % int(strokes.size());
    }
    aState.counters["rows"] = double(list->NodeCount());
    aState.counters["listed"] = double(list->VisibleCount());
    search->clear();
    window->TaskList()->EndSearch();
}

// Opening the search box (Ctrl+F): the notes of the tasks of the day read once and every
// task's search text made, so that no key stroke reads the database.
void BM_SearchOpen(benchmark::State &aState) {
    TfrmTaskList *window = WindowWith(int(aState.range(0)));
    TtasksTaskList *list = window->TaskList();
    for (auto _ : aState) {
        list->PrepareSearch();
        aState.PauseTiming();
        list->EndSearch();
        aState.ResumeTiming();
    }
}

// The match alone, without the list: every task's folded text against a search of two
// words.
void BM_MatchOnly(benchmark::State &aState) {
    QStringList texts;
    for (int i = 0; i < aState.range(0); ++i)
        texts << TtasksSearch::TaskText(
            QStringLiteral("Task number %1 with a summary of usual length").arg(i),
            QStringLiteral("A note for task %1").arg(i));
    const TtasksSearch search(QStringLiteral("number 12"));
    for (auto _ : aState) {
        int found = 0;
        for (const QString &text : texts)
            found += search.Matches(text) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}

} // namespace

BENCHMARK(BM_SearchKeyStroke)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchOpen)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // Files of its own: the user's settings and tasks are never touched.
    QTemporaryDir home;
    UsePrivateHome(home);
    TnuvApplication app(argc, argv);
    TtasksProgram program;
    gProgram = &program;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    program.Release();
    return 0;
}
