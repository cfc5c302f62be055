// The iCalendar reader, fed with calendar texts. Reading and writing agree: each task
// read writes back into its own object unchanged, that object reads as the same task, and
// a change of Kelo's fields written into it reads back as made. The libical code is built
// in here rather than loaded as the sync module.
#include "fuzz_check.h"
#include "tasks_module.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <ctime>

namespace {

// A zone with summer time, so that conversions between zones are exercised.
const bool kZoneSet = [] {
    qputenv("TZ", "America/New_York");
    tzset();
    return true;
}();

QList<TtasksIcalTodo> Read(const QByteArray &aText, const QDateTime &aNowUtc) {
    QList<TtasksIcalTodo> todos;
    FUZZ_CHECK(TasksIcalEngine::ReadCalendar(aText, aNowUtc, todos).isEmpty());
    return todos;
}

QByteArray Write(const TtasksIcalTodo &aTodo, const QDateTime &aNowUtc) {
    QByteArray text;
    FUZZ_CHECK(TasksIcalEngine::WriteTodo(aTodo, aNowUtc, text).isEmpty());
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *aData, size_t aSize) {
    FUZZ_CHECK(kZoneSet);
    const QByteArray text(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    QList<TtasksIcalTodo> todos;
    if (!TasksIcalEngine::ReadCalendar(text, now, todos).isEmpty())
        return 0;
    for (const TtasksIcalTodo &todo : std::as_const(todos)) {
        // Untouched: the same object, however much later it is written.
        FUZZ_CHECK(Write(todo, now.addSecs(3600)) == todo.Object);
        // (An object keeps, as written, a second task the text gave the same UID: that one
        // is read once more after it.)
        const QList<TtasksIcalTodo> again = Read(todo.Object, now);
        FUZZ_CHECK(!again.isEmpty());
        // A second task of an earlier task's UID is read without one (its caller gives it one).
        FUZZ_CHECK(todo.Uid.isEmpty() || again.first().Uid == todo.Uid);
        FUZZ_CHECK(again.first().Fields == todo.Fields);

        // Every field changed (each to a time that exists here).
        TtasksIcalTodo changed = todo;
        changed.Fields.Summary = QStringLiteral("Changed, once; twice\\ and \"more\"");
        changed.Fields.Note = todo.Fields.Note.isEmpty() ? QStringLiteral("line\nline") : QString();
        changed.Fields.Due = todo.Fields.Due == QLatin1String("2026-06-15 00:00:00")
                                 ? QStringLiteral("2026-06-16 12:34:00")
                                 : QStringLiteral("2026-06-15 00:00:00");
        changed.Fields.Finished =
            todo.Fields.Finished.isEmpty() ? QStringLiteral("2026-06-16 08:00:00") : QString();
        changed.Fields.Tags = {QStringLiteral("a,b"), QStringLiteral("c;d"),
                               QStringLiteral("Grüße")};
        changed.Fields.NormalizeTags();
        const QList<TtasksIcalTodo> back = Read(Write(changed, now), now);
        FUZZ_CHECK(!back.isEmpty());
        FUZZ_CHECK(todo.Uid.isEmpty() || back.first().Uid == todo.Uid);
        // A start or due that could not be read as it stood: the series' start and zone
        // are read from the object, and a due Kelo writes into it may give it others.
        TtasksSyncFields expected = changed.Fields;
        if (todo.Fields.RepeatStart == TtasksRepeat::UnkeptStart) {
            expected.RepeatStart = back.first().Fields.RepeatStart;
            expected.RepeatZone = back.first().Fields.RepeatZone;
        }
        if (!(back.first().Fields == expected)) {
            const auto dump = [](const char *n, const TtasksSyncFields &f) {
                fprintf(stderr, "%s: S[%s] N[%s] D[%s] F[%s] T[%s] R[%s] Z[%s] X[%s] St[%s]\n", n,
                        qPrintable(f.Summary), qPrintable(f.Note), qPrintable(f.Due),
                        qPrintable(f.Finished), qPrintable(f.Tags.join('|')), qPrintable(f.Repeat),
                        qPrintable(f.RepeatZone), qPrintable(f.RepeatExtra), qPrintable(f.RepeatStart));
            };
            dump("orig", todo.Fields); dump("changed", changed.Fields); dump("back", back.first().Fields);
            fprintf(stderr, "WRITTEN:\n%s\n", Write(changed, now).constData());
        }
        FUZZ_CHECK(back.first().Fields == expected);

        // A tick of a repeating task ends within its budget: with a later date, with none,
        // or refused. Its rule stays the one written, a count lowered at most.
        if (todo.Fields.Repeat.isEmpty())
            continue;
        const TtasksRepeat repeat{todo.Fields.Repeat, todo.Fields.RepeatZone,
                                  todo.Fields.RepeatExtra, todo.Fields.RepeatStart};
        const QDateTime due = QDateTime::fromString(todo.Fields.Due, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QElapsedTimer clock;
        clock.start();
        TtasksNextOccurrence next;
        const QString refused = TasksIcalEngine::NextOccurrence(repeat, due, now, 50, next);
        FUZZ_CHECK(clock.elapsed() < 2000);
        if (refused.isEmpty() && next.Found && due.isValid())
            FUZZ_CHECK(next.Due > due);
    }
    return 0;
}
