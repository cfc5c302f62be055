#include "kelo_test_core.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <functional>

// The real kelo under a real window manager: Xvfb, openbox (which frames the window with a
// title bar and borders) and trayer (a tray, so that closing the window hides it). Where
// the window comes back is read from the X server, frame included, as the user sees it, and
// so are the titles the window manager shows.
namespace {

// The screen of the virtual display.
const QRect Screen(0, 0, 1280, 800);
// What CTest counts as skipped: the programs of a desktop are missing.
constexpr int SkipCode = 77;

const char *const Tools[] = {"Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop"};

struct TPlace {
    QRect frame;  // outer rectangle, title bar and borders included
    QSize client; // the window's own area
};

} // namespace

class TestKeloPlacement : public QObject {
    Q_OBJECT

private:
    QProcess FXvfb, FWindowManager, FTray, FKelo;
    QString FDisplay;

    QProcessEnvironment desktopEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), FDisplay);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

    // Runs a helper program to its end and returns what it printed.
    QString run(const QString &aProgram, const QStringList &aArguments) const {
        QProcess process;
        process.setProcessEnvironment(desktopEnv());
        process.start(aProgram, aArguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
            return QString();
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }

    static QString configFile() {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo/config.ini");
    }

    static void writeConfig(qint64 aLeft, qint64 aTop, qint64 aWidth, qint64 aHeight) {
        QVERIFY(QDir().mkpath(QFileInfo(configFile()).path()));
        KeloTestEnv::writeBytes(configFile(), QStringLiteral("[main]\n"
                                                             "theme=Turquoise Gray\n"
                                                             "close_minimizes=1\n"
                                                             "window_left=%1\n"
                                                             "window_top=%2\n"
                                                             "window_width=%3\n"
                                                             "window_height=%4\n")
                                                  .arg(aLeft)
                                                  .arg(aTop)
                                                  .arg(aWidth)
                                                  .arg(aHeight)
                                                  .toUtf8());
    }

    // The window keys as the program wrote them: left, top, width, height.
    static QRect configuredPlace() {
        const QString config = QString::fromUtf8(KeloTestEnv::readBytes(configFile()));
        auto key = [&](const char *aName) {
            const QRegularExpression line(QStringLiteral("^%1=(-?\\d+)$").arg(aName),
                                          QRegularExpression::MultilineOption);
            const auto match = line.match(config);
            return match.hasMatch() ? match.captured(1).toInt() : INT_MIN;
        };
        return QRect(key("window_left"), key("window_top"), key("window_width"),
                     key("window_height"));
    }

    // kelo's main window while it is shown, empty while it is not. Its tray icon carries the
    // same name; the main window is the one the window manager frames.
    QString shownWindow() const {
        const QStringList windows =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(FKelo.processId()), QStringLiteral("--name"),
                 QStringLiteral("^Kelo$")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &window : windows)
            if (run(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                    .contains(QLatin1Char('=')))
                return window;
        return QString();
    }

    // Where the window is on the screen: its own area from the X server, and the frame
    // around it as the window manager announces it (_NET_FRAME_EXTENTS).
    TPlace placeOf(const QString &aWindow) const {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), aWindow});
        auto field = [&](const char *aLabel) {
            const QRegularExpression line(QStringLiteral("%1:\\s+(-?\\d+)").arg(aLabel));
            return line.match(info).captured(1).toInt();
        };
        const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                           field("Width"), field("Height"));
        const QString extents =
            run(QStringLiteral("xprop"),
                {QStringLiteral("-id"), aWindow, QStringLiteral("_NET_FRAME_EXTENTS")});
        const QRegularExpression numbers(
            QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
        const auto m = numbers.match(extents);
        const QMargins frame = m.hasMatch() ? QMargins(m.captured(1).toInt(), m.captured(3).toInt(),
                                                       m.captured(2).toInt(), m.captured(4).toInt())
                                            : QMargins();
        return {client.marginsAdded(frame), client.size()};
    }

    // The titles of kelo's framed windows on the screen (the tray icon is no such window),
    // as the window manager shows them.
    QStringList shownTitles() const {
        QStringList titles;
        const QStringList windows =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(FKelo.processId())})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QRegularExpression name(QStringLiteral("= \"(.*)\"$"));
        for (const QString &window : windows) {
            if (!run(QStringLiteral("xprop"),
                     {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                     .contains(QLatin1Char('=')))
                continue;
            const QString line = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                               QStringLiteral("_NET_WM_NAME")})
                                     .trimmed();
            const auto match = name.match(line);
            if (match.hasMatch())
                titles << match.captured(1);
        }
        titles.sort();
        return titles;
    }

    // The shown titles once they are aTitles, or as they are after ten seconds. Each look
    // runs a few programs, so the wait is by the clock, not by a count of looks.
    QStringList titlesOnceThey(const QStringList &aTitles) const {
        QElapsedTimer waited;
        waited.start();
        QStringList titles = shownTitles();
        while (titles != aTitles && waited.elapsed() < 10000) {
            QTest::qWait(200);
            titles = shownTitles();
        }
        return titles;
    }

    // Presses keys in kelo's active window, as the user types them.
    void pressKeys(const QString &aKeys) {
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), aKeys});
    }

    // The window once it is shown, aDone holds for its place (or ten seconds have passed),
    // and the window manager has stopped moving it; false when it does not show. Waiting
    // for the expected place keeps a slow desktop from failing the test, and waiting for
    // stillness keeps a window that moves away again from passing it.
    bool settle(TPlace &aPlace, const std::function<bool(const TPlace &)> &aDone = {}) const {
        QString window;
        for (int i = 0; i < 200 && (window = shownWindow()).isEmpty(); ++i)
            QTest::qWait(100);
        if (window.isEmpty())
            return false;
        aPlace = placeOf(window);
        for (int i = 0; i < 100 && aDone && !aDone(aPlace); ++i) {
            QTest::qWait(100);
            aPlace = placeOf(window);
        }
        TPlace last;
        do {
            last = aPlace;
            QTest::qWait(500);
            aPlace = placeOf(window);
        } while (aPlace.frame != last.frame || aPlace.client != last.client);
        return true;
    }

    void startKelo() {
        FKelo.setProcessEnvironment(desktopEnv());
        FKelo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FKelo.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(FKelo.waitForStarted());
    }

    // Ends kelo the orderly way, which writes the window keys.
    void endKelo() {
        if (FKelo.state() == QProcess::NotRunning)
            return;
        FKelo.terminate();
        if (!FKelo.waitForFinished(20000)) {
            FKelo.kill();
            FKelo.waitForFinished();
            QFAIL("kelo did not end");
        }
        QCOMPARE(FKelo.exitCode(), 0);
    }

    // Closes the window as a user does, with the window manager's Alt+F4.
    void closeWindow() {
        const QString window = shownWindow();
        QVERIFY(!window.isEmpty());
        run(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
        QTRY_VERIFY_WITH_TIMEOUT(shownWindow().isEmpty(), 10000);
        QCOMPARE(FKelo.state(), QProcess::Running);
    }

    // Starts kelo a second time: it hands over to the running one, which shows its window.
    void showBySecondStart() {
        QProcess second;
        second.setProcessEnvironment(desktopEnv());
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(KeloTestEnv::binDir() + QStringLiteral("/kelo"), QStringList());
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
    }

    // Drags the window by its title bar, as a user moves it, by aBy.
    void dragWindow(const TPlace &aPlace, const QPoint &aBy) {
        const QPoint grip(aPlace.frame.center().x(),
                          aPlace.frame.top() +
                              (aPlace.frame.height() - aPlace.client.height()) / 2);
        const QPoint to = grip + aBy;
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
             QStringLiteral("0.2"), QStringLiteral("mousemove"), QString::number(grip.x() + 10),
             QString::number(grip.y() + 10), QStringLiteral("sleep"), QStringLiteral("0.2"),
             QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
             QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    }

    static QString describe(const TPlace &aPlace) {
        return QStringLiteral("frame %1,%2 %3x%4, window %5x%6")
            .arg(aPlace.frame.x())
            .arg(aPlace.frame.y())
            .arg(aPlace.frame.width())
            .arg(aPlace.frame.height())
            .arg(aPlace.client.width())
            .arg(aPlace.client.height());
    }

private slots:
    void initTestCase() {
        // Xvfb names the display it took on the descriptor given: here its output.
        FXvfb.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(Screen.width()).arg(Screen.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(FXvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(FXvfb.canReadLine(), 10000);
        FDisplay = QLatin1Char(':') + QString::fromLatin1(FXvfb.readLine()).trimmed();

        FWindowManager.setProcessEnvironment(desktopEnv());
        FWindowManager.setProcessChannelMode(QProcess::MergedChannels);
        FWindowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(FWindowManager.waitForStarted());
        // It manages the screen once it has named its check window on the root window.
        bool managing = false;
        for (int i = 0; i < 200 && !managing; ++i) {
            managing = run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                           .contains(QStringLiteral("window id"));
            if (!managing)
                QTest::qWait(100);
        }
        QVERIFY2(managing, FWindowManager.readAll().constData());
        FTray.setProcessEnvironment(desktopEnv());
        FTray.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28"),
                     QStringLiteral("--SetDockType"), QStringLiteral("true")});
        QVERIFY(FTray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            !run(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                 .trimmed()
                 .isEmpty(),
            10000);
        // Its tray is taken a moment after its window appears.
        QTest::qWait(500);
    }

    void cleanup() {
        if (FKelo.state() != QProcess::NotRunning) {
            FKelo.kill();
            FKelo.waitForFinished();
        }
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Kelo")).removeRecursively();
    }

    void cleanupTestCase() {
        for (QProcess *process : {&FTray, &FWindowManager, &FXvfb}) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // The frame comes back where it was, with its size, whether the window was hidden and
    // shown again or the program ended and started again; three times over. The keys hold
    // the frame's corner and its outer size, as the user sees the window.
    void frameComesBackWhereItWas() {
        const QRect stored(100, 80, 525, 551);
        writeConfig(stored.x(), stored.y(), stored.width(), stored.height());
        QPoint expected = stored.topLeft();
        for (int cycle = 0; cycle < 3; ++cycle) {
            startKelo();
            TPlace started;
            QVERIFY2(settle(started,
                            [&](const TPlace &aPlace) {
                                return aPlace.frame.topLeft() == expected &&
                                       aPlace.frame.size() == stored.size();
                            }),
                     "the window did not show");
            qInfo("cycle %d, started: %s", cycle, qPrintable(describe(started)));
            QVERIFY2(started.frame.height() > started.client.height(), "the window has no frame");
            QCOMPARE(started.frame.topLeft(), expected);
            QCOMPARE(started.frame.size(), stored.size());

            closeWindow();
            showBySecondStart();
            TPlace shownAgain;
            QVERIFY2(settle(shownAgain,
                            [&](const TPlace &aPlace) { return aPlace.frame == started.frame; }),
                     "the window did not show");
            qInfo("cycle %d, shown again: %s", cycle, qPrintable(describe(shownAgain)));
            QCOMPARE(shownAgain.frame, started.frame);
            QCOMPARE(shownAgain.client, started.client);

            // The user moves it before the program ends: that place is the one kept.
            dragWindow(shownAgain, QPoint(40, 30));
            TPlace moved;
            QVERIFY2(settle(moved,
                            [&](const TPlace &aPlace) {
                                return aPlace.frame.topLeft() != shownAgain.frame.topLeft();
                            }),
                     "the window did not show");
            qInfo("cycle %d, moved: %s", cycle, qPrintable(describe(moved)));
            QVERIFY(moved.frame.topLeft() != shownAgain.frame.topLeft());
            endKelo();
            const QRect written = configuredPlace();
            QCOMPARE(written.topLeft(), moved.frame.topLeft());
            QCOMPARE(written.size(), moved.frame.size());
            expected = moved.frame.topLeft();
        }
        // Started and ended without being touched, it stays where it is.
        for (int restart = 0; restart < 2; ++restart) {
            startKelo();
            TPlace last;
            QVERIFY2(
                settle(last,
                       [&](const TPlace &aPlace) { return aPlace.frame.topLeft() == expected; }),
                "the window did not show");
            QCOMPARE(last.frame.topLeft(), expected);
            QCOMPARE(last.frame.size(), stored.size());
            endKelo();
            QCOMPARE(configuredPlace(), QRect(expected, stored.size()));
        }
    }

    // Each window's title is its own caption, as the window manager shows it: "Kelo" for
    // the main window, "Settings" and "New Tasks..." for the dialogs.
    void titlesAreTheCaptions() {
        writeConfig(100, 80, 525, 551);
        startKelo();
        TPlace place;
        QVERIFY2(settle(place), "the window did not show");
        QCOMPARE(shownTitles(), QStringList({"Kelo"}));
        const QString main = shownWindow();
        const struct {
            const char *open, *close, *title;
        } dialogs[] = {{"alt+t", "alt+c", "Settings"}, {"alt+m", "alt+a", "New Tasks..."}};
        for (const auto &dialog : dialogs) {
            run(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), main});
            pressKeys(QLatin1String(dialog.open));
            const QStringList open({"Kelo", QLatin1String(dialog.title)});
            QCOMPARE(titlesOnceThey(open), open);
            pressKeys(QLatin1String(dialog.close));
            QCOMPARE(titlesOnceThey({"Kelo"}), QStringList({"Kelo"}));
        }
        endKelo();
    }

    // A stored place off every screen (a monitor unplugged, a damaged file) brings the
    // whole frame back onto the screen, and that is what is stored again.
    void placeOffTheScreenIsBroughtBack_data() {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::newRow("right of the screen")
            << qint64(5000) << qint64(80) << qint64(525) << qint64(551);
        QTest::newRow("below the screen")
            << qint64(100) << qint64(3000) << qint64(525) << qint64(551);
        QTest::newRow("largest numbers")
            << qint64(2147483647) << qint64(2147483647) << qint64(2147483647) << qint64(2147483647);
        QTest::newRow("left of and above the screen")
            << qint64(-3000) << qint64(-2147483648LL) << qint64(525) << qint64(551);
    }

    void placeOffTheScreenIsBroughtBack() {
        QFETCH(qint64, left);
        QFETCH(qint64, top);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        writeConfig(left, top, width, height);
        startKelo();
        TPlace place;
        QVERIFY2(settle(place, [](const TPlace &aPlace) { return Screen.contains(aPlace.frame); }),
                 "the window did not show");
        qInfo("%s", qPrintable(describe(place)));
        QVERIFY2(Screen.contains(place.frame), qPrintable(describe(place)));

        closeWindow();
        showBySecondStart();
        TPlace shownAgain;
        QVERIFY2(
            settle(shownAgain, [&](const TPlace &aPlace) { return aPlace.frame == place.frame; }),
            "the window did not show");
        QVERIFY2(Screen.contains(shownAgain.frame), qPrintable(describe(shownAgain)));
        QCOMPARE(shownAgain.frame, place.frame);

        endKelo();
        const QRect written = configuredPlace();
        QCOMPARE(written.topLeft(), place.frame.topLeft());
        QCOMPARE(written.size(), place.frame.size());
    }
};

int main(int argc, char *argv[]) {
    for (const char *tool : Tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is missing, so there is no desktop to place the window on\n",
                        tool);
            return SkipCode;
        }
    KeloTestEnv::setUp();
    QCoreApplication app(argc, argv);
    TestKeloPlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kelo_placement.moc"
