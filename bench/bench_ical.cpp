// iCalendar reading and writing with libical (in the sync module): a file of 1,000 and
// 10,000 tasks read (import) and written (export), and one task whose DESCRIPTION is one
// long line of 256 KB to 1 MB, the most a task may hold, read.
#include "tasks_ical.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

// aCount tasks as another client writes them: a due in a zone, two tags, a note.
QByteArray CalendarOf(int aCount) {
    QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
    for (int i = 0; i < aCount; ++i)
        text += "BEGIN:VTODO\r\nUID:task-" + QByteArray::number(i) +
                "@example.org\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Task number " +
                QByteArray::number(i) +
                "\r\nDESCRIPTION:A note of a line or two\\, as people write them\r\n"
                "DUE;TZID=Europe/Berlin:20261224T180000\r\nCATEGORIES:Home,Errands\r\n"
                "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\n";
    return text + "END:VCALENDAR\r\n";
}

void ReadFile(benchmark::State &aState) {
    const QByteArray text = CalendarOf(int(aState.range(0)));
    for (auto _ : aState)
        benchmark::DoNotOptimize(TasksIcal::ReadCalendar(text));
    aState.SetBytesProcessed(aState.iterations() * text.size());
}
BENCHMARK(ReadFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void WriteFile(benchmark::State &aState) {
    const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(CalendarOf(int(aState.range(0))));
    for (auto _ : aState)
        benchmark::DoNotOptimize(TasksIcal::WriteCalendar(todos));
}
BENCHMARK(WriteFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void ReadLongDescription(benchmark::State &aState) {
    const QByteArray text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:long\r\nDESCRIPTION:" +
        QByteArray(aState.range(0) * 1024 - 100, 'x') + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    for (auto _ : aState)
        benchmark::DoNotOptimize(TasksIcal::ReadCalendar(text));
}
BENCHMARK(ReadLongDescription)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
