/*
 * Looks through the task list once a minute and emits a signal for each unfinished task whose due
 * moment is near. The timer drives CheckReminders(), which walks the tree's nodes and hands each
 * hit to ShowReminder() for its text. The Notified mark on the record keeps the next tick from
 * reminding it again.
 */
#include "tasks_reminders.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "tasks_task_list.h"

#include <QTimer>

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
}

void TtasksReminders::notificationsTimer() {
    CheckReminders();
}

void TtasksReminders::CheckReminders() {
    // Leaving here also skips unreadChanged().
    if (!FList->TasksByNode())
        return;
    const TDateTime now = NuvClock::Now();
    TtasksVirtualList *tree = FList->Tree();
    // Every record, hidden rows included, in list order.
    for (int i = 0; i < tree->NodeCount(); ++i) {
        TTaskRecord *record = FList->GetTaskRecord(tree->NodeAt(i));
        if (!record || record->Finished)
            continue;
        // Whole seconds, with the fraction cut off: 60.9 seconds count as 60 and still pass, 61 do
        // not.
        const qint64 seconds = MilliSecondsBetween(record->DueDate, now) / 1000;
        if (seconds > 60 || record->Notified)
            continue;
        ShowReminder(record);
        record->Notified = true;
        FList->AddUnread(record->Id);
    }
    emit unreadChanged();
}

void TtasksReminders::ShowReminder(const TTaskRecord *aRecord) {
    if (!aRecord)
        return;
    const QString undefined = QStringLiteral("undefined");
    const QString due = FList->GetDueText(aRecord);
    const QString note = IsBlank(aRecord->Note) ? undefined : aRecord->Note;
    const QString summary = IsBlank(aRecord->Summary) ? undefined : aRecord->Summary;
    emit reminded(summary, QStringLiteral("NOTE:\r\n%1\r\n\r\nDUE DATETIME:\r\n%2").arg(note, due));
}
