#include "kelo_desktop_bus.h"
#include "kelo_test_env.h"
#include "tasks_editor_panel.h"
#include "tasks_form_main.h"
#include "tasks_global_shortcut.h"
#include "tasks_window_fixture.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop's portal with global shortcuts, as far as a program sees it: sessions and
// bindings answered through request objects, and a bound key's press as Activated.
class TFakePortal : public QDBusVirtualObject {
public:
    bool offersShortcuts = true;
    uint bindResponse = 0; // 0 bound, 1 the user said no
    // Path of the session created last. BindShortcuts is answered only for this path, and the
    // tests pass it to press().
    QString session;
    QString boundId;
    QVariantMap boundProperties;
    // QDBusConnection has no default constructor, so this begins as an unconnected one;
    // initTestCase replaces it before press() or a registration uses it.
    QDBusConnection bus = QDBusConnection(QString());

    QString introspect(const QString &aPath) const override {
        Q_UNUSED(aPath);
        return QString();
    }

    // Returning true tells Qt the message has been answered here; false leaves it unhandled, which
    // is the way out for other interfaces, unknown methods and a binding to a wrong session.
    bool handleMessage(const QDBusMessage &aMessage, const QDBusConnection &aBus) override {
        if (aMessage.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // A property read names the interface in its first argument. The reply is 1 whichever
            // property is asked for, and the error is how a portal without global shortcuts shows
            // itself.
            if (offersShortcuts && aMessage.arguments().value(0).toString() == ShortcutsInterface)
                aBus.send(aMessage.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                aBus.send(aMessage.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such interface")));
            return true;
        }
        if (aMessage.interface() != ShortcutsInterface)
            return false;
        // The portal interface derives request paths from the caller's unique bus name, without
        // the colon and with dots as underscores: ":1.42" becomes "1_42", and a token "t1" gives a
        // path ending in "/request/1_42/t1". The caller can therefore listen on the path before it
        // calls.
        QString sender = aMessage.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QList<QVariant> arguments = aMessage.arguments();
        // The options are the last argument of CreateSession and of BindShortcuts alike, so the
        // token can be read before the method is known.
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.last());
        const QString request = PortalPath + QStringLiteral("/request/") + sender +
                                QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        uint response = 0;
        QVariantMap results;
        if (aMessage.member() == QLatin1String("CreateSession")) {
            session = PortalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                      options.value(QStringLiteral("session_handle_token")).toString();
            results.insert(QStringLiteral("session_handle"), session);
        } else if (aMessage.member() == QLatin1String("BindShortcuts")) {
            if (qdbus_cast<QDBusObjectPath>(arguments.value(0)).path() != session)
                return false;
            const QDBusArgument shortcuts = qvariant_cast<QDBusArgument>(arguments.value(1));
            shortcuts.beginArray();
            // Each entry is an id with its properties. The fields are overwritten on each turn, so
            // after a list of several shortcuts they hold the last one.
            while (!shortcuts.atEnd()) {
                shortcuts.beginStructure();
                shortcuts >> boundId >> boundProperties;
                shortcuts.endStructure();
            }
            shortcuts.endArray();
            response = bindResponse;
        } else {
            return false;
        }
        aBus.send(aMessage.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The answer follows the reply, as the portal's does.
        QDBusMessage answer = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        answer << response << results;
        QDBusConnection target = aBus;
        // The lambda holds its own copies of the message and the connection, since it runs after
        // this function has returned.
        QTimer::singleShot(10, [target, answer]() mutable { target.send(answer); });
        return true;
    }

    // The user presses the bound key.
    bool press(const QString &aSession, const QString &aId) {
        QDBusMessage signal =
            QDBusMessage::createSignal(PortalPath, ShortcutsInterface, QStringLiteral("Activated"));
        // The argument order is that of the portal's signal: session, shortcut id, timestamp,
        // options. The result says that the message was queued, not that a receiver acted on it.
        signal << QVariant::fromValue(QDBusObjectPath(aSession)) << aId << qulonglong(1)
               << QVariantMap();
        return bus.send(signal);
    }
};

} // namespace

// The global key for New Task: bound through the desktop's portal where it offers global
// shortcuts, its press opening a new task in the window; without it, Ctrl+Shift+Q inside
// the window stays.
class TestTasksGlobalShortcut : public QObject, public TtasksWindowFixture {
    Q_OBJECT

private:
    TkeloPrivateBus FBus;
    TFakePortal FPortal;

    TtasksGlobalShortcut *shortcut() const {
        return window->findChild<TtasksGlobalShortcut *>(QStringLiteral("globalShortcut"));
    }

    // The window started as the program starts it (the rest of the start, the key among
    // it, after the first paint), once its key has its answer from the desktop.
    void startWindowAndWaitForTheBinding(bool aBound) {
        program.CreateWindow(true);
        QVERIFY(shortcut());
        // The spy has to exist before the window is shown: the binding starts after the first
        // paint, and a signal sent before the spy listens would be lost.
        QSignalSpy finished(shortcut(), &TtasksGlobalShortcut::BindingFinished);
        showWindow();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toBool(), aBound);
        QCOMPARE(shortcut()->IsBound(), aBound);
    }

    // An empty summary is part of the test, so an editor that shows an existing task does not pass
    // for a new one.
    bool newTaskOpen() const {
        return window->isVisible() && window->Editor()->Creating() &&
               child<QLineEdit>("edTaskSummary")->text().isEmpty();
    }

private slots:
    void initTestCase() {
        QString error;
        if (!FBus.Start(&error))
            QSKIP(qPrintable(error));
        // Qt opens the session bus at the first sessionBus() call and keeps that connection, so
        // the address must be set before it. Otherwise the test would talk to the bus of the
        // user's desktop.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
        FPortal.bus = FBus.Connect(QStringLiteral("portal"));
        QVERIFY(FPortal.bus.registerVirtualObject(PortalPath, &FPortal));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() { FBus.Stop(); }

    void init() {
        initWindowTest();
        FPortal.offersShortcuts = true;
        FPortal.bindResponse = 0;
        FPortal.session.clear();
        FPortal.boundId.clear();
        FPortal.boundProperties.clear();
        // Claimed last, once the answers and the recorded values are back at their defaults, and
        // again for each data row, because cleanup gives the name up.
        QVERIFY(FPortal.bus.registerService(PortalService));
    }

    void cleanup() {
        FPortal.bus.unregisterService(PortalService);
        cleanupWindowTest();
    }

    void theDesktopsKeyOpensANewTask() {
        addTask("TaskAAAAAAAAAAAA", "listed", at(60));
        startWindowAndWaitForTheBinding(true);
        // Hidden so that the press has to bring the window back as well as open the editor;
        // newTaskOpen() requires both.
        window->hide();
        QCOMPARE(FPortal.boundId, QStringLiteral("new-task"));
        QCOMPARE(FPortal.boundProperties.value(QStringLiteral("description")).toString(),
                 QStringLiteral("New Task"));
        QCOMPARE(FPortal.boundProperties.value(QStringLiteral("preferred_trigger")).toString(),
                 QStringLiteral("CTRL+SHIFT+Q"));
        QVERIFY(window->isHidden());

        // Another session's key, and another key of ours: nothing.
        QVERIFY(FPortal.press(FPortal.session + QStringLiteral("x"), QStringLiteral("new-task")));
        QVERIFY(FPortal.press(FPortal.session, QStringLiteral("other")));
        // Nothing signals that a press was ignored, so the test gives both signals time to arrive
        // before it looks.
        QTest::qWait(200);
        QVERIFY(window->isHidden());

        QVERIFY(FPortal.press(FPortal.session, QStringLiteral("new-task")));
        QTRY_VERIFY(newTaskOpen());
        QCOMPARE(errors(), QStringList());
    }

    // Without the desktop's key the window's own Ctrl+Shift+Q opens a new task.
    void withoutTheDesktopsKeyTheWindowsKeyStays_data() {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("no portal") << "none";
        QTest::newRow("a portal without global shortcuts") << "no shortcuts";
        QTest::newRow("the user refused the key") << "refused";
    }

    void withoutTheDesktopsKeyTheWindowsKeyStays() {
        QFETCH(QString, desktop);
        // init() has already claimed the name, so this row drops it again before the window is
        // created and looks for a portal.
        if (desktop == QLatin1String("none"))
            FPortal.bus.unregisterService(PortalService);
        FPortal.offersShortcuts = desktop != QLatin1String("no shortcuts");
        FPortal.bindResponse = desktop == QLatin1String("refused") ? 1 : 0;
        startWindowAndWaitForTheBinding(false);
        // No task is being edited yet, so the editor found open below was opened by the key press.
        QVERIFY(!window->Editor()->Editing());
        QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(newTaskOpen());
    }
};

KELO_TEST_MAIN(TestTasksGlobalShortcut)
#include "tst_tasks_global_shortcut.moc"
