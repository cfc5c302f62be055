#pragma once

#include "nuv_datetime.h"

#include <QHash>
#include <QObject>
#include <QString>

class QTimer;
class TTaskRecord;
class TtasksTaskList;

// The reminders of the main window: once a minute every listed unfinished task that is
// due within a minute is reminded, once per record, and marked unread. A tick that comes
// long after the one before (the machine slept) also reminds the tasks that fell due in
// the gap, oldest first. A reminder that reached the user nowhere is written to the log
// and comes again at the next check, as long as its task is unread and unfinished.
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
    // The reminder of task aTaskId could not be shown (aReason says why).
    void ReminderFailed(const QString &aTaskId, const QString &aReason);

    QTimer *notifications;

private slots:
    void PrepareForSleep(bool aStart);

signals:
    // One per reminded task: the message's title and text, and the task's id; aAgain: the
    // reminder failed before and is tried again (it was heard then).
    void reminded(const QString &aTitle, const QString &aText, const QString &aTaskId, bool aAgain);
    // After every check: the unread marks may have changed.
    void unreadChanged();

private:
    void WatchSleep();

    TtasksTaskList *FList;
    TDateTime FLastCheck = 0; // 0: no check yet
    // Failed reminders for the next check, and those the last check tried again, by task
    // id, each with why it failed before: a failure for the same reason again is not
    // logged again.
    QHash<QString, QString> FRetry;
    QHash<QString, QString> FRetried;
};
