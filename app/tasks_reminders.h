#pragma once

#include <QObject>
#include <QString>

class QTimer;
class TTaskRecord;
class TtasksTaskList;

// The reminders of the main window: once a minute every listed unfinished task that is
// due within a minute is reminded, once per record, and marked unread.
class TtasksReminders : public QObject {
    Q_OBJECT
public:
    // The timer (object name "notifications", a child of aParent) runs from creation on.
    TtasksReminders(TtasksTaskList *aList, QObject *aParent);

    void notificationsTimer();
    // Reminds every listed unfinished task due within a minute of now, once per record.
    void CheckReminders();
    void ShowReminder(const TTaskRecord *aRecord);

    QTimer *notifications;

signals:
    // One per reminded task: the balloon's title and text.
    void reminded(const QString &aTitle, const QString &aText);
    // After every check: the unread marks may have changed.
    void unreadChanged();

private:
    TtasksTaskList *FList;
};
