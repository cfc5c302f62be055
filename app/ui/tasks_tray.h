#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The program's place in the desktop's notification area, and the platform questions
// that go with it: is there a tray at all, can it show messages, and how a message
// reaches the user when there is none (a desktop notification).
class TtasksTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TtasksTrayIcon(QObject *aParent = nullptr);
    ~TtasksTrayIcon() override;

    void SetIcon(const QIcon &aIcon);
    void SetMenu(QMenu *aMenu);
    QMenu *Menu() const;
    void Show();
    void Hide();
    bool IsVisible() const;

    // Whether the desktop shows tray icons now (it may appear or vanish while we run).
    static bool HasTray();
    // Whether a message can be shown at the tray icon.
    bool CanShowMessages() const;
    // Shows a message at the tray icon; without a tray, as a desktop notification. Each
    // message replaces the one before. A click on either emits MessageClicked. False when
    // neither could be shown.
    // aActions are pairs of key and label, offered where the notification service has
    // actions; a click on one emits ActionInvoked with its key.
    bool ShowMessage(const QString &aTitle, const QString &aText, int aMSecs,
                     const QStringList &aActions = {});
    // The desktop's information beep.
    void Beep();

    QSystemTrayIcon *Icon() const { return FIcon; }

    // Tests decide whether a tray exists: 1 yes, 0 no, -1 ask the platform (the default).
    static void SetTrayAvailableForTesting(int aState);

    // The text shown when the pointer rests on the icon.
    void SetToolTip(const QString &aText);
    QString ToolTip() const;

signals:
    // A single click (also the first click of a double click) and a double click.
    void Clicked();
    void DoubleClicked();
    void MessageClicked();
    // What the program asked to show and to sound, whether or not the desktop could.
    void MessageShown(const QString &aTitle, const QString &aText, int aMSecs);
    void Beeped();
    void ActionInvoked(const QString &aKey);

private:
    bool Notify(const QString &aTitle, const QString &aText, int aMSecs,
                const QStringList &aActions);
    void SendNotification(const QString &aTitle, const QString &aText, int aMSecs,
                          const QStringList &aActions);
    void SendNext();
    void NotificationActionInvoked(uint aId, const QString &aAction);

    QSystemTrayIcon *FIcon;
    QObject *FNotifications = nullptr; // the desktop's notification service, once reached
    uint FNotificationId = 0;          // the notification that the next one replaces
    bool FNotifyPending = false;       // a notification is on its way and has no id yet
    int FHasActions = -1;              // the service shows actions: 1 yes, 0 no, -1 not asked
    struct TPendingMessage {
        QString title, text;
        int msecs = 0;
        QStringList actions;
        bool waiting = false;
    } FNextMessage; // sent once the pending one has its id, so that it replaces it
};
