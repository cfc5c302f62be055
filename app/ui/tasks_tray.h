#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;
class QSystemTrayIcon;

// The program's place in the desktop's notification area, and the platform questions
// that go with it: is there a tray at all, and how a message reaches the user (a desktop
// notification, else the tray's balloon).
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
    // Whether a desktop notification server runs on the session bus, or starts when asked.
    static bool HasNotificationServer();
    // Shows a message: as a desktop notification wherever a notification server runs,
    // with a tray or without (the tray's own balloon has no buttons); at the tray icon
    // only where there is none. Each message is a notification of its own; a click on it
    // or on the balloon emits MessageClicked. False when neither could be shown.
    // aActions are pairs of key and label, offered where the server shows actions; a click
    // on one emits ActionInvoked with its key and aTag, what that message is about. A
    // notification that the server refuses or does not answer in time goes to the tray's
    // balloon; where that cannot take it either, MessageFailed tells why.
    bool ShowMessage(const QString &aTitle, const QString &aText, int aMSecs,
                     const QStringList &aActions = {}, const QString &aTag = QString());
    // The desktop's information beep.
    void Beep();

    QSystemTrayIcon *Icon() const { return FIcon; }

    // Tests decide whether a tray exists: 1 yes, 0 no, -1 ask the platform (the default).
    static void SetTrayAvailableForTesting(int aState);
    // How long a call to the notification server may take (tests shorten it).
    static void SetNotificationTimeoutForTesting(int aMSecs);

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
    void ActionInvoked(const QString &aKey, const QString &aTag);
    // A message that ShowMessage accepted reached the user nowhere: aTag is its tag.
    void MessageFailed(const QString &aTag, const QString &aReason);

private:
    struct TMessage {
        QString title, text;
        int msecs = 0;
        QStringList actions;
        QString tag;
    };
    bool ShowBalloon(const TMessage &aMessage);
    void Notify(const TMessage &aMessage);
    void SendNotification(const TMessage &aMessage);
    void NotificationActionInvoked(uint aId, const QString &aAction);
    void NotificationClosed(uint aId, uint aReason);

    QSystemTrayIcon *FIcon;
    QObject *FNotifications = nullptr; // the desktop's notification server, once reached
    bool FHasActions = false;          // the server shows actions, as it last said
    // Messages waiting for the server to say whether it shows actions. It is asked again
    // for each batch: another server may have taken over since.
    QList<TMessage> FWaiting;
    QHash<uint, QString> FShown; // our notifications on the desktop: id, tag
};
