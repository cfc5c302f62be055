#include "tasks_reminders.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "tasks_log.h"
#include "tasks_store.h"
#include "tasks_task_list.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#ifdef KELO_HAVE_DBUS
#include <QDBusConnection>
#endif

namespace {
// A tick later than this after the one before means the timer was held (sleep, a
// suspended process): the due moments in between met no tick.
constexpr qint64 GapMSecs = 90 * 1000;
} // namespace

TtasksReminders::TtasksReminders(TtasksTaskList *aList, QObject *aParent)
    : QObject(aParent)
    , notifications(new QTimer(aParent))
    , FList(aList) {
    notifications->setObjectName(QStringLiteral("notifications"));
    notifications->setInterval(60000);
    // Every due moment must have its tick within a minute: no coalescing.
    notifications->setTimerType(Qt::PreciseTimer);
    connect(notifications, &QTimer::timeout, this, &TtasksReminders::notificationsTimer);
    notifications->start();
    // Joining the system bus takes a few round trips that the first paint need not wait
    // for; a sleep in the first seconds is still found by the gap between two ticks.
    QTimer::singleShot(2000, this, &TtasksReminders::WatchSleep);
}

void TtasksReminders::WatchSleep() {
#ifdef KELO_HAVE_DBUS
    // logind says when the machine goes to sleep (true) and when it is back (false).
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                this, SLOT(PrepareForSleep(bool)));
#endif
}

void TtasksReminders::PrepareForSleep(bool aStart) {
    if (!aStart)
        Resumed();
}

TDateTime TtasksReminders::SnoozeDue() {
    return IncMinute(NuvClock::Now(), 10);
}

void TtasksReminders::Resumed() {
    CheckReminders();
}

void TtasksReminders::notificationsTimer() {
    CheckReminders();
}

void TtasksReminders::CheckReminders() {
    if (!FList->TasksByNode())
        return;
    const TDateTime now = NuvClock::Now();
    const TDateTime since = FLastCheck;
    FLastCheck = now;
    const bool gap = since != 0 && DateTimeToMSecs(now) - DateTimeToMSecs(since) > GapMSecs;
    // A failed reminder comes again while its task waits unread; one read, snoozed,
    // finished or gone meanwhile is done with.
    FRetried = std::exchange(FRetry, {});
    std::vector<TTaskRecord *> due;
    TtasksVirtualList *tree = FList->Tree();
    // Every record, hidden rows included, in list order.
    for (int i = 0; i < tree->NodeCount(); ++i) {
        TTaskRecord *record = FList->GetTaskRecord(tree->NodeAt(i));
        if (!record || record->Finished)
            continue;
        if (FRetried.contains(record->Id) && FList->IsUnread(record->Id)) {
            due.push_back(record);
            continue;
        }
        if (record->Notified)
            continue;
        const qint64 seconds = MilliSecondsBetween(record->DueDate, now) / 1000;
        const bool fellDueInGap =
            gap && record->DueDate != 0 && record->DueDate > since && record->DueDate <= now;
        if (seconds > 60 && !fellDueInGap)
            continue;
        due.push_back(record);
    }
    // After a gap the reminders come in the order the tasks fell due.
    if (gap)
        std::stable_sort(due.begin(), due.end(), [](const TTaskRecord *a, const TTaskRecord *b) {
            return a->DueDate < b->DueDate;
        });
    for (TTaskRecord *record : due) {
        ShowReminder(record);
        record->Notified = true;
        FList->AddUnread(record->Id);
    }
    emit unreadChanged();
}

void TtasksReminders::ReminderFailed(const QString &aTaskId, const QString &aReason) {
    if (aTaskId.isEmpty())
        return;
    const auto before = FRetried.constFind(aTaskId);
    if (before == FRetried.cend() || before.value() != aReason) {
        QString summary;
        TtasksVirtualList *tree = FList->Tree();
        for (int i = 0; FList->TasksByNode() && i < tree->NodeCount(); ++i)
            if (const TTaskRecord *record = FList->GetTaskRecord(tree->NodeAt(i));
                record && record->Id == aTaskId)
                summary = record->Summary;
        TasksLog().WriteLine(
            QStringLiteral(
                "Reminder of \"%1\" (%2) not shown: %3; it comes again at the next check")
                .arg(summary, aTaskId, aReason));
    }
    FRetry.insert(aTaskId, aReason);
}

void TtasksReminders::ShowReminder(const TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    const QString undefined = QStringLiteral("undefined");
    const QString due = FList->GetDueText(aRecord);
    const QString stored = FList->NoteOf(aRecord);
    const QString note = IsBlank(stored) ? undefined : stored;
    const QString summary = IsBlank(aRecord->Summary) ? undefined : aRecord->Summary;
    emit reminded(summary, QStringLiteral("NOTE:\r\n%1\r\n\r\nDUE DATETIME:\r\n%2").arg(note, due),
                  aRecord->Id, FRetried.contains(aRecord->Id));
}
