#pragma once

#include "nuv_datetime.h"

#include <QObject>
#include <QString>

class QTimer;
class TTaskRecord;
class TtasksTaskList;

// The reminders of the main window: once a minute every listed unfinished task that is
// due within a minute is reminded, once per record, and marked unread. A tick that comes
// long after the one before (the machine slept) also reminds the tasks that fell due in
// the gap, oldest first.
class TtasksReminders : public QObject {
    Q_OBJECT
public:
    // The timer (object name "notifications", a child of aParent) runs from creation on.
    TtasksReminders(TtasksTaskList *aList, QObject *aParent);

    void notificationsTimer();
    // Reminds every listed unfinished task due within a minute of now, once per record.
    void CheckReminders();
    void ShowReminder(const TTaskRecord *aRecord);
    // When a snoozed task is due again.
    static TDateTime SnoozeDue();
    // The machine woke up: check at once rather than at the next tick.
    void Resumed();

    QTimer *notifications;

private slots:
    void PrepareForSleep(bool aStart);

signals:
    // One per reminded task: the message's title and text, and the task's id.
    void reminded(const QString &aTitle, const QString &aText, const QString &aTaskId);
    // After every check: the unread marks may have changed.
    void unreadChanged();

private:
    void WatchSleep();

    TtasksTaskList *FList;
    TDateTime FLastCheck = 0; // 0: no check yet
};
