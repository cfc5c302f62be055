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
    // Shows a message at the tray icon; without a tray, as a desktop notification.
    // False when neither could be shown.
    bool ShowMessage(const QString &aTitle, const QString &aText, int aMSecs);

    QSystemTrayIcon *Icon() const { return FIcon; }

    // Tests decide whether a tray exists: 1 yes, 0 no, -1 ask the platform (the default).
    static void SetTrayAvailableForTesting(int aState);

signals:
    void DoubleClicked();
    void MessageClicked();

private:
    bool Notify(const QString &aTitle, const QString &aText, int aMSecs);

    QSystemTrayIcon *FIcon;
    uint FNotificationId = 0;
};
