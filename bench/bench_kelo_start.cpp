// Start of kelo to its first painted window, with 10,000 tasks in its database, against
// the start of a minimal Qt window program as the floor. Both print "painted" after their
// first paint and end; the figure is the time from starting the process to that line.
#include "bench_seed.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

double StartMs(const QString &aProgram, const QProcessEnvironment &aEnv) {
    QProcess process;
    process.setProcessEnvironment(aEnv);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(aProgram, QStringList());
    while (!process.readAllStandardOutput().contains("painted")) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "%s did not report its first paint\n", qPrintable(aProgram));
            process.kill();
            process.waitForFinished();
            return -1;
        }
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    process.waitForFinished(30000);
    return ms;
}

struct TFigures {
    double median;
    double min;
};

TFigures Measure(const QString &aProgram, const QProcessEnvironment &aEnv, int aRuns) {
    std::vector<double> runs;
    StartMs(aProgram, aEnv); // warm the file cache
    for (int i = 0; i < aRuns; ++i)
        runs.push_back(StartMs(aProgram, aEnv));
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], runs.front()};
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    const int tasks = 10000;
    const int runs = 11;

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) &&
        !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    const QString error = SeedTaskDatabase(
        env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelo/tasks.db"), tasks);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "seeding failed: %s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment keloEnv = env;
    keloEnv.insert(QStringLiteral("KELO_BENCH_FIRST_PAINT"), QStringLiteral("1"));

    const TFigures floor = Measure(bin + QStringLiteral("/qt_floor_window"), env, runs);
    const TFigures kelo = Measure(bin + QStringLiteral("/kelo"), keloEnv, runs);
    std::printf("platform %s, %d runs each (median / fastest)\n",
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"))),
                runs);
    std::printf("minimal Qt window start to first paint: %8.1f ms / %8.1f ms\n", floor.median,
                floor.min);
    std::printf("kelo with %d tasks, start to first paint: %8.1f ms / %8.1f ms\n", tasks,
                kelo.median, kelo.min);
    std::printf("ratio kelo / floor (medians): %.2f\n", kelo.median / floor.median);
    return 0;
}
