// The tasks pool with 10,000 lines and two tags ticked, opened from the main window's
// "Multi" button: the whole dialog from the click on "Create the tasks!" to the main
// window's reloaded list, and within it the part up to the tasks committed to disk
// (write-ahead log, full sync). For comparison, the same inserts each in a transaction of
// its own.
//
// The files stay in $KELO_BENCH_DIR when that is set, otherwise in a temporary folder
// removed at the end.
#include "nuv_dialogs.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "tasks_db.h"
#include "tasks_db_statements.h"
#include "tasks_form_main.h"
#include "tasks_form_pool.h"
#include "tasks_program.h"
#include "tasks_settings.h"
#include "tasks_store.h"
#include "tasks_vlist.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int Lines = 10000;
constexpr int Runs = 5;

QString gFolder;
// The database of the last fresh file and its store; the window opens the same file
// (db_file) through the program's own.
std::unique_ptr<TtasksDB> gDatabase;
std::unique_ptr<TtasksStore> gStore;

void FreshFile(const QString &aName) {
    gStore.reset();
    gDatabase.reset();
    const QString path = gFolder + QLatin1Char('/') + aName;
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    db_file = path;
    gDatabase = std::make_unique<TtasksDB>(path);
    gStore = std::make_unique<TtasksStore>(*gDatabase);
    auto query = gDatabase->NewQuery();
    for (const char *title : {"Alpha", "Beta", "Gamma"}) {
        query->ParamByName(QStringLiteral("tagid")).SetAsString(RandomId());
        query->ParamByName(QStringLiteral("title")).SetAsString(QLatin1String(title));
        query->ParamByName(QStringLiteral("color")).SetAsInteger(0x0000FF);
        gDatabase->ExecQuery(SqlTagInsert, query.get());
    }
}

QString PoolText(int aLines) {
    QStringList lines;
    lines.reserve(aLines);
    for (int i = 0; i < aLines; ++i)
        lines << QStringLiteral("  Task number %1: call the supplier about order %2  ")
                     .arg(i)
                     .arg(i * 7919 % 100000);
    return lines.join(QLatin1Char('\n'));
}

int Count(const QString &aSQL) {
    auto query = gDatabase->NewQuery();
    gDatabase->ExecQuery(aSQL, query.get());
    return int(query->FieldByName(QStringLiteral("n")).AsInteger());
}

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    std::unique_ptr<QTemporaryDir> temporary = std::make_unique<QTemporaryDir>();
    gFolder = qEnvironmentVariable("KELO_BENCH_DIR");
    if (gFolder.isEmpty())
        gFolder = temporary->path();
    QDir().mkpath(gFolder);
    // The application log and settings of this run stay with its files.
    qputenv("XDG_STATE_HOME", QFile::encodeName(temporary->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temporary->path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temporary->path()));
    QApplication app(argc, argv);
    // Ends the database object and the services (and whatever else was made) in order.
    TtasksProgram program;
    std::printf("database files in %s\n", qPrintable(gFolder));

    const QString text = PoolText(Lines);
    std::vector<double> paste, create, whole;
    QElapsedTimer timer;
    // Fills the dialog as a user would (a paste, two ticks) and clicks "Create the tasks!",
    // with the timer started at that click.
    NuvDialogs::setModalHook([&](QDialog *aDialog) {
        aDialog->show();
        QApplication::processEvents();
        auto *memo = aDialog->findChild<QPlainTextEdit *>(QStringLiteral("memPool"));
        auto *tags = aDialog->findChild<TtasksVirtualList *>(QStringLiteral("vtTags"));
        timer.start();
        memo->setPlainText(text);
        QApplication::processEvents();
        paste.push_back(double(timer.nsecsElapsed()) / 1e6);
        tags->ToggleByUser(tags->NodeAt(0));
        tags->ToggleByUser(tags->NodeAt(2));
        timer.start();
        aDialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
        return aDialog->result();
    });
    for (int run = 0; run < Runs; ++run) {
        // The dialog alone: click to committed.
        FreshFile(QStringLiteral("pool.db"));
        const bool created = ShowTasksPool(*gStore);
        create.push_back(double(timer.nsecsElapsed()) / 1e6);
        const int tasks = Count(QStringLiteral("select count(*) as n from tasks"));
        const int links = Count(QStringLiteral("select count(*) as n from tags_tasks"));
        if (!created || tasks != Lines || links != 2 * Lines) {
            std::printf("wrong result: %d tasks, %d links\n", tasks, links);
            return 1;
        }

        // From the main window: click to the reloaded list.
        FreshFile(QStringLiteral("window.db"));
        int rows = 0;
        {
            TfrmTaskList &window = *program.CreateWindow();
            window.show();
            QApplication::processEvents();
            window.findChild<QToolButton *>(QStringLiteral("btnTasksPool"))->click();
            whole.push_back(double(timer.nsecsElapsed()) / 1e6);
            rows =
                window.findChild<TtasksVirtualList *>(QStringLiteral("treeTaskList"))->NodeCount();
        }
        program.Release();
        if (rows != Lines) {
            std::printf("wrong result: %d rows listed\n", rows);
            return 1;
        }
        std::printf("run %d: paste %.1f ms, click to committed %.1f ms, click to reloaded list "
                    "%.1f ms\n",
                    run + 1, paste[paste.size() - 2], create.back(), whole.back());
    }
    NuvDialogs::setModalHook(nullptr);
    const double createMs = Median(create);
    const double wholeMs = Median(whole);
    std::printf("\n%d lines, 2 tags ticked, median of %d runs:\n", Lines, Runs);
    std::printf("  paste into the text box        %8.1f ms\n", Median(paste));
    std::printf("  click to committed             %8.1f ms  = %.1f us per task (%d statements)\n",
                createMs, createMs * 1000.0 / Lines, 3 * Lines);
    std::printf("  click to reloaded main list    %8.1f ms  = %.1f us per task\n", wholeMs,
                wholeMs * 1000.0 / Lines);

    // The same inserts, each in its own transaction and sync, on 200 lines.
    constexpr int Single = 200;
    FreshFile(QStringLiteral("single.db"));
    auto task = gDatabase->NewQuery();
    auto link = gDatabase->NewQuery();
    timer.start();
    for (int i = 0; i < Single; ++i) {
        const QString id = RandomId();
        task->ParamByName(QStringLiteral("taskid")).SetAsString(id);
        task->ParamByName(QStringLiteral("summary")).SetAsString(QStringLiteral("task"));
        gDatabase->ExecQuery(SqlTaskInsert, task.get());
        for (int t = 0; t < 2; ++t) {
            link->ParamByName(QStringLiteral("taskid")).SetAsString(id);
            link->ParamByName(QStringLiteral("tagid")).SetAsString(RandomId());
            gDatabase->ExecQuery(SqlTaskLinkInsert, link.get());
        }
    }
    const double perTask = double(timer.nsecsElapsed()) / 1e6 / Single;
    std::printf("\nfor comparison, every statement its own transaction: %.2f ms per task, "
                "%.1f s for %d lines\n",
                perTask, perTask * Lines / 1000.0, Lines);
    task.reset();
    link.reset();
    gStore.reset();
    gDatabase.reset();
    return 0;
}
