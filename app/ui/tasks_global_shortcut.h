#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// A key for New Task that works while another program has the focus, where the desktop
// offers such keys through its portal (org.freedesktop.portal.GlobalShortcuts): a session
// of our own with one shortcut, bound at start; the desktop lets the user confirm or
// change the key. Where no portal offers it nothing happens, and Ctrl+Shift+Q inside the
// program stays the way to a new task.
class TtasksGlobalShortcut : public QObject {
    Q_OBJECT
public:
    // The shortcut's id and the key proposed to the desktop.
    static const QString ShortcutId;
    static const QString PreferredTrigger;

    explicit TtasksGlobalShortcut(QObject *aParent = nullptr);

    // Asks the session bus for the portal and, where it offers global shortcuts, creates
    // the session and binds the shortcut; all of it answered later, without waiting.
    void Start();
    // The desktop has bound the shortcut: its key now reaches us.
    bool IsBound() const { return FBound; }

signals:
    void Activated();
    // The binding is done (or refused, or not offered): for whoever waits for it.
    void BindingFinished(bool aBound);

private slots:
    void SessionCreated(uint aResponse, const QVariantMap &aResults);
    void ShortcutsBound(uint aResponse, const QVariantMap &aResults);

private:
    void CreateSession();
    void BindShortcuts();
    // Calls a portal method that answers through a request object's Response signal,
    // which goes to aSlot; the request's path is known before the call, so no answer is
    // missed.
    void Request(const QString &aMethod, QList<QVariant> aArguments, const char *aSlot);
    void Finish(bool aBound);
    void ShortcutActivated(const QString &aSession, const QString &aId);

    QString FPortal; // the unique name of the portal's connection
    QString FSession;
    QString FRequestPath;
    const char *FRequestSlot = nullptr;
    int FTokens = 0;
    bool FBound = false;
};
