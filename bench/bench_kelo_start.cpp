// Start of kelo to its first painted window, with 1,000 and with 10,000 tasks in its
// database, against the start of a minimal Qt window program (the floor), in one run.
// Starts are interleaved (floor, kelo 1k, kelo 10k, floor, ...), so that a busy moment of
// the machine falls on all three alike. Each program prints "painted" after its first
// paint; the time is from starting the process to that line. Resident memory is read from
// /proc 4 s after the first paint, in separate starts where the program stays up; the
// processor time to the first paint as well, which a busy machine disturbs less.
//
//   bench_kelo_start [RUNS] [OTHER_KELO]    (default 9 runs)
//
// OTHER_KELO, a second kelo program (an earlier build, say), is measured alongside in the
// same interleaved run, for a before and after that one busy moment cannot tilt.
// Run it on the display it is to be measured on, e.g. under xvfb-run with a session bus
// (scripts/bench-start.sh); without a display it uses the offscreen platform.
#include "bench_seed.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <signal.h>
#include <unistd.h>

namespace {

struct TSubject {
    QString Name;
    QString Program;
    QStringList Arguments;
    QProcessEnvironment Env;
    std::vector<double> StartMs;
    double RssMb = 0;
    std::vector<double> CpuMs;
};

// Processor time in ms that a process has used so far, all its threads, user and system:
// on a busy machine it moves far less than the wall-clock time to the first paint.
double CpuMs(qint64 aPid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

bool WaitPainted(QProcess &aProcess) {
    QByteArray out;
    while (!out.contains("painted")) {
        if (!aProcess.waitForReadyRead(30000))
            return false;
        out += aProcess.readAllStandardOutput();
    }
    return true;
}

// One start to the first paint; the program ends by itself after it. aCpuMs: the
// processor time it took to get there.
double StartMs(const TSubject &aSubject, double *aCpuMs = nullptr) {
    QProcess process;
    process.setProcessEnvironment(aSubject.Env);
    QElapsedTimer timer;
    timer.start();
    process.start(aSubject.Program, aSubject.Arguments);
    if (!WaitPainted(process)) {
        std::fprintf(stderr, "%s did not report its first paint\n", qPrintable(aSubject.Name));
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (aCpuMs)
        *aCpuMs = CpuMs(process.processId());
    process.waitForFinished(30000);
    return ms;
}

// Resident set size in MB of a process, from /proc.
double RssMb(qint64 aPid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(aPid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Starts the program in its staying mode, reads its memory 4 s after the first paint and
// ends it with SIGTERM, its usual way out.
double StayingRssMb(const TSubject &aSubject) {
    QProcess process;
    QProcessEnvironment env = aSubject.Env;
    env.insert(QStringLiteral("KELO_BENCH_STAY"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(aSubject.Program, aSubject.Arguments);
    double rss = -1;
    if (WaitPainted(process)) {
        QThread::msleep(4000);
        rss = RssMb(process.processId());
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return rss;
}

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    return aValues.empty() ? -1 : aValues[aValues.size() / 2];
}

// A private home for one program: settings, state, runtime folders, and a task database.
QProcessEnvironment Home(const QProcessEnvironment &aBase, const QString &aPath, int aTasks) {
    QProcessEnvironment env = aBase;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = aPath + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    if (aTasks >= 0) {
        const QString error = SeedTaskDatabase(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                                                   QStringLiteral("/Kelo/tasks.db"),
                                               aTasks);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "seeding failed: %s\n", qPrintable(error));
            std::exit(1);
        }
    }
    return env;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    QTemporaryDir home;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    if (!base.contains(QStringLiteral("QT_QPA_PLATFORM")) &&
        !base.contains(QStringLiteral("DISPLAY")))
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcessEnvironment keloBase = base;
    keloBase.insert(QStringLiteral("KELO_BENCH_FIRST_PAINT"), QStringLiteral("1"));

    std::vector<TSubject> subjects = {
        {QStringLiteral("floor"),
         bin + QStringLiteral("/qt_floor_window"),
         {},
         Home(base, home.path() + QStringLiteral("/floor"), -1),
         {},
         0},
    };
    const QString other = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (int tasks : {1000, 10000}) {
        const QString count = QLocale(QLocale::English).toString(tasks);
        subjects.push_back({QStringLiteral("kelo %1 tasks").arg(count),
                            bin + QStringLiteral("/kelo"),
                            {},
                            Home(keloBase, home.path() + QStringLiteral("/k%1").arg(tasks), tasks),
                            {},
                            0});
        if (!other.isEmpty())
            subjects.push_back(
                {QStringLiteral("other %1 tasks").arg(count),
                 other,
                 {},
                 Home(keloBase, home.path() + QStringLiteral("/o%1").arg(tasks), tasks),
                 {},
                 0});
    }

    for (TSubject &subject : subjects)
        StartMs(subject); // warms the file cache
    for (int i = 0; i < runs; ++i)
        for (TSubject &subject : subjects) {
            double cpu = -1;
            subject.StartMs.push_back(StartMs(subject, &cpu));
            subject.CpuMs.push_back(cpu);
        }
    for (TSubject &subject : subjects)
        subject.RssMb = StayingRssMb(subject);

    const double floorMs = Median(subjects[0].StartMs);
    const double floorRss = subjects[0].RssMb;
    std::printf("platform %s, %d interleaved starts each, median time from exec to the first "
                "paint and processor time to it; RSS 4 s after it\n",
                qPrintable(base.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"))),
                runs);
    const double floorCpu = Median(subjects[0].CpuMs);
    std::printf("%-20s %10s %10s %10s %12s %12s %10s %10s\n", "", "start ms", "fastest",
                "over floor", "RSS MB", "over floor", "CPU ms", "over floor");
    for (const TSubject &subject : subjects) {
        const double median = Median(subject.StartMs);
        const double cpu = Median(subject.CpuMs);
        std::printf("%-20s %10.1f %10.1f %+10.1f %12.1f %+12.1f %10.1f %+10.1f\n",
                    qPrintable(subject.Name), median,
                    *std::min_element(subject.StartMs.begin(), subject.StartMs.end()),
                    median - floorMs, subject.RssMb, subject.RssMb - floorRss, cpu, cpu - floorCpu);
    }
    return 0;
}
