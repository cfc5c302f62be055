#include "kelo_locale_run.h"
#include "kelo_test_env.h"
#include "main.h"
#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "nuv_services.h"
#include "nuv_utils.h"
#include "update_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <unistd.h>

namespace {

// Counts the paint events of a widget.
class TPaintCounter : public QObject {
public:
    // The widget does not own the counter. Qt drops the filter when the counter is destroyed, so a
    // local object counts just as long as its scope lasts.
    TPaintCounter(QWidget *aWidget, std::function<void()> aOnPaint)
        : FOnPaint(std::move(aOnPaint)) {
        aWidget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *aWatched, QEvent *aEvent) override {
        // The callback runs before the widget handles the event. The base class returns false, so
        // the widget still paints itself afterwards.
        if (aEvent->type() == QEvent::Paint)
            FOnPaint();
        return QObject::eventFilter(aWatched, aEvent);
    }

private:
    std::function<void()> FOnPaint;
};

} // namespace

using UpdateFixture::TMinisignKey;
using UpdateFixture::TUpdateServer;

// The updater's window and run, driven in this process (which carries the updater's
// version 1.0.0.0) against PHP's SoapServer and package files on loopback. The
// application to update is not running here; the run across real processes is tested
// elsewhere.
class TestUpdater : public QObject {
    Q_OBJECT

    TUpdateServer FServer;
    TMinisignKey FKey;
    // Holds the ini file, the marker and the package folder, and deletes them when the test object
    // goes.
    QTemporaryDir FDir;
    // The package leaves this file when it runs, so its presence stands for "installed".
    QString FMarker;
    // A folder of its own, apart from the ini file and the marker, so that run() can demand that
    // it is empty after a run.
    QString FPackages;

    // A failed QVERIFY returns from this helper only, and the caller goes on. The file is closed
    // on return, so it can be signed or copied right away.
    void writeDoc(const QString &aName, const QByteArray &aBody) {
        QFile file(FServer.docRoot() + QLatin1Char('/') + aName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aBody);
    }

    void writeIni(const QString &aUpdateUrl, const QString &aKey) {
        const QString ini = FDir.filePath(QStringLiteral("updater.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Both values go in through one arg() call, so a percent sign in the URL is not taken for
        // the second placeholder.
        file.write(QStringLiteral("[main]\nupdate_url=%1\npublisher_key=%2\n")
                       .arg(aUpdateUrl, aKey)
                       .toUtf8());
        // The text must be on disk before the path is handed over, as the destructor would close
        // the file only after that.
        file.close();
        SetUpdateConfigFilePath(ini);
    }

    // The messages of the log, without their time stamps (checked on the way).
    static QStringList messages(const QPlainTextEdit *aLog) {
        // The stamp may hold neither "]" nor a tab, and a tab must follow the bracket.
        // "[stamp]\tdone" gives "done"; tabs inside the message stay in the captured part.
        static const QRegularExpression line(QStringLiteral("^\\[[^\\]\\t]+\\]\\t(.*)$"));
        QStringList out;
        for (const QString &text : aLog->toPlainText().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(text);
            // A malformed line stays in the list, so a comparison fails and shows it. An empty log
            // gives one such entry, so last() has an element to return even then.
            out.append(m.hasMatch() ? m.captured(1) : QStringLiteral("BAD LINE: ") + text);
        }
        return out;
    }

private slots:
    void initTestCase() {
        // The tests close their windows one after another. Without this, closing the last visible
        // one would ask the application to quit while later tests still need its event loop.
        qApp->setQuitOnLastWindowClosed(false);
        QCOMPARE(GetAppVersion(), QStringLiteral("1.0.0.0"));
        QString error;
        QVERIFY2(FServer.start(&error), qPrintable(error));
        QVERIFY2(FKey.generate(&error), qPrintable(error));
        FMarker = FDir.filePath(QStringLiteral("installed"));
        FPackages = FDir.filePath(QStringLiteral("packages"));
        QVERIFY(QDir().mkpath(FPackages));

        const QByteArray package = UpdateFixture::markerPackage(FMarker);
        writeDoc(QStringLiteral("pkg"), package);
        QVERIFY(FKey.sign(FServer.docRoot() + QStringLiteral("/pkg")));
        // The same package with a signature of other content.
        writeDoc(QStringLiteral("bad"), package);
        // Signed with the right key, but over one line more than "bad" holds. The copied signature
        // is thus genuine and fails on the content alone.
        writeDoc(QStringLiteral("other"), package + "# changed\n");
        QVERIFY(FKey.sign(FServer.docRoot() + QStringLiteral("/other")));
        QVERIFY(QFile::copy(FServer.docRoot() + QStringLiteral("/other.minisig"),
                            FServer.docRoot() + QStringLiteral("/bad.minisig")));
        // Has no ".minisig" beside it, so the package downloads and the request for its signature
        // gets 404.
        writeDoc(QStringLiteral("nosig"), package);
    }

    // FDir is deleted with this object, so the configuration must not go on pointing into it.
    void cleanupTestCase() { SetUpdateConfigFilePath(QString()); }

    // Runs after each data row too. The services object made by a run is process-wide and has to
    // go before the next window creates its own.
    void cleanup() {
        ReleaseServices();
        // A marker left by an installed row would fail the next row that expects none.
        QFile::remove(FMarker);
        NuvDialogs::clearShownMessages();
        FServer.setFault(QString());
    }

    // Each row gives the server's state and the exact log expected, in order. The rows differ in
    // where runSteps() ends, so a missing or additional step shows up as a different list.
    void run_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("answer");  // of the update query
        QTest::addColumn<QString>("service"); // "up", "down" or "fault"
        QTest::addColumn<QString>("key");     // "publisher" or "none"
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("installed");

        const QStringList appid{QStringLiteral("appid=nuv_target")};
        const QString url = FServer.baseUrl();
        // The lines logged by a run that gets past the appid check, up to the server's answer. The
        // host is that of the configured service URL, which is on loopback in the "down" row as
        // well.
        const QStringList query{QStringLiteral("getting version of nuv_target"),
                                QStringLiteral("initializing communication with 127.0.0.1 servers"),
                                QStringLiteral("getting version information from server")};
        // The two spaces before "=>" are intended: nuv_target is not running and reports no
        // version, so the old version in the message is empty.
        const QStringList download =
            query + QStringList{QStringLiteral("new version available  => 2.0.0.0"),
                                QStringLiteral("downloading new version")};

        QTest::newRow("update installed")
            << appid << "OK;2.0.0.0;" + url + "/pkg"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("terminating nuv_target"),
                                      QStringLiteral("unpacking update package"),
                                      QStringLiteral("deleting update package"),
                                      QStringLiteral("done")}
            << true;
        // The signature's name is added to the path and not to the end of the URL:
        // "/pkg?channel=stable" leads to "/pkg.minisig?channel=stable". Added at the end, it would
        // become part of the query.
        QTest::newRow("package url with a query")
            << appid << "OK;2.0.0.0;" + url + "/pkg?channel=stable"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("terminating nuv_target"),
                                      QStringLiteral("unpacking update package"),
                                      QStringLiteral("deleting update package"),
                                      QStringLiteral("done")}
            << true;
        QTest::newRow("no appid") << QStringList() << "OK;2.0.0.0;" + url + "/pkg"
                                  << "up"
                                  << "publisher"
                                  << QStringList{QStringLiteral("appid parameter not defined")}
                                  << false;
        QTest::newRow("other arguments only")
            << QStringList{QStringLiteral("-verbose"), QStringLiteral("app=nuv_target")}
            << "OK;2.0.0.0;" + url + "/pkg"
            << "up"
            << "publisher" << QStringList{QStringLiteral("appid parameter not defined")} << false;
        // The third query line is expected although nothing listens, so the run notification
        // before it must not throw; the error has to come from the update query.
        QTest::newRow("service down")
            << appid << ""
            << "down"
            << "publisher" << query + QStringList{QStringLiteral("error connecting update server")}
            << false;
        QTest::newRow("SOAP fault")
            << appid << ""
            << "fault"
            << "publisher" << query + QStringList{QStringLiteral("error connecting update server")}
            << false;
        QTest::newRow("up to date")
            << appid << "OK;1.0.0.0;" + url + "/pkg"
            << "up"
            << "publisher" << query + QStringList{QStringLiteral("application is up to date!")}
            << false;
        // Lower-case "ok" does not count as "OK". The expected text is that of susCannotConnect,
        // which differs from the one logged for an exception.
        QTest::newRow("refused")
            << appid << "ok;2.0.0.0;" + url + "/pkg"
            << "up"
            << "publisher"
            << query + QStringList{QStringLiteral(
                           "error connecting update servers! Please try again later!")}
            << false;
        // Two fields instead of three count as an unexpected answer. The next row has the closing
        // semicolon, so its third field exists but is empty, and the run gets one step further.
        QTest::newRow("answer too short")
            << appid << "OK;2.0.0.0"
            << "up"
            << "publisher" << query + QStringList{QStringLiteral("unexpected error!")} << false;
        QTest::newRow("no package url")
            << appid << "OK;2.0.0.0;"
            << "up"
            << "publisher"
            << query + QStringList{QStringLiteral("new version available  => 2.0.0.0"),
                                   QStringLiteral("updateurl is not defined")}
            << false;
        QTest::newRow("404") << appid << "OK;2.0.0.0;" + url + "/missing"
                             << "up"
                             << "publisher"
                             << download + QStringList{QStringLiteral(
                                               "error downloading update; ResultCode = 404")}
                             << false;
        // The redirect leads to the correctly signed package, so following it would install the
        // update and fail the row.
        QTest::newRow("302 not followed")
            << appid << "OK;2.0.0.0;" + url + "/redirect/302/pkg"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("error downloading update; ResultCode = 302")}
            << false;
        QTest::newRow("301 not followed")
            << appid << "OK;2.0.0.0;" + url + "/redirect/301/pkg"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("error downloading update; ResultCode = 301")}
            << false;
        // No HTTP status arrives when the connection is refused, and httpGet() reports that as
        // 500.
        QTest::newRow("package server down")
            << appid
            << QStringLiteral("OK;2.0.0.0;http://127.0.0.1:%1/pkg").arg(UpdateFixture::closedPort())
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("error downloading update; ResultCode = 500")}
            << false;
        // httpGet() returns before sending anything for a scheme other than http or https, so 500
        // here is the status its result starts with.
        QTest::newRow("not an http url")
            << appid << "OK;2.0.0.0;file:///bin/sh"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral("error downloading update; ResultCode = 500")}
            << false;
        // Verification comes after the package is written to disk, so this row also shows that a
        // rejected file is deleted and that the application is not told to terminate.
        QTest::newRow("wrong signature")
            << appid << "OK;2.0.0.0;" + url + "/bad"
            << "up"
            << "publisher"
            << download +
                   QStringList{QStringLiteral(
                       "package failed verification: the signature does not match the package")}
            << false;
        QTest::newRow("missing signature")
            << appid << "OK;2.0.0.0;" + url + "/nosig"
            << "up"
            << "publisher"
            << download + QStringList{QStringLiteral(
                              "package failed verification: its signature could not be "
                              "downloaded; ResultCode = 404")}
            << false;
        QTest::newRow("no publisher key")
            << appid << "OK;2.0.0.0;" + url + "/pkg"
            << "up"
            << "none"
            << download + QStringList{QStringLiteral(
                              "package failed verification: no publisher key is configured")}
            << false;
    }

    void run() {
        QFETCH(QStringList, args);
        QFETCH(QString, answer);
        QFETCH(QString, service);
        QFETCH(QString, key);
        QFETCH(QStringList, log);
        QFETCH(bool, installed);

        FServer.setUpdateAnswer(answer);
        FServer.setFault(service == QLatin1String("fault") ? QStringLiteral("closed") : QString());
        // Must be written before the window is shown, as the run looks up the service URL and the
        // publisher key while it goes.
        writeIni(service == QLatin1String("down")
                     ? QStringLiteral("http://127.0.0.1:%1/scripts/nuv_services.php")
                           .arg(UpdateFixture::closedPort())
                     : FServer.endpointUrl(),
                 key == QLatin1String("none") ? QString() : FKey.publicKey());

        // The form keeps a pointer to the parameters, so they are declared first and destroyed
        // after it.
        TnuvParams params(args);
        TfrmMain form(&params);
        // The default is the folder of the running program, here the test's own. It has to be
        // replaced before the run writes the package.
        form.PackageFolder = FPackages;
        QVERIFY(form.btnClose->isEnabled());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The run starts on its own once the window is shown, with Close disabled.
        QTRY_VERIFY_WITH_TIMEOUT(form.isRunning() || !form.memLog->toPlainText().isEmpty(), 5000);
        // Includes the two pauses of 2000 ms around the package's start, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), 20000);
        QVERIFY(form.btnClose->isEnabled());
        QCOMPARE(messages(form.memLog), log);

        // Only root starts the package straight from its open descriptor. Other users go through
        // the platform's elevated start, and no marker is expected then.
        if (installed && ::geteuid() == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FMarker), 5000);
        } else {
            // The package runs detached from the updater, so a wrong start gets a moment to leave
            // its marker before its absence is checked.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(FMarker));
        }
        // The package is gone whatever happened.
        QCOMPARE(QDir(FPackages).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
        // The updater serves under its own id while its window is open.
        QVERIFY(Services());
        QCOMPARE(Services()->appid, QStringLiteral("nuv_updater"));
        QVERIFY(Services()->isListening());
    }

    void closeButtonDisabledDuringTheRun() {
        // The version equals the updater's own and the run ends at "up to date", so the "x" in
        // place of a URL is not fetched.
        FServer.setUpdateAnswer(QStringLiteral("OK;1.0.0.0;x"));
        writeIni(FServer.endpointUrl(), FKey.publicKey());
        TnuvParams params({QStringLiteral("appid=nuv_target")});
        TfrmMain form(&params);
        QList<bool> seen;
        // Sampled at every log line, i.e. at every step of the run.
        QObject::connect(form.memLog, &QPlainTextEdit::textChanged, &form,
                         [&] { seen.append(form.btnClose->isEnabled()); });
        form.show();
        // isRunning() is also false before the queued run begins; a first log line is needed to
        // tell "finished" from "not started".
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning() && !seen.isEmpty(), 20000);
        QCOMPARE(seen, QList<bool>(seen.size(), false));
        QVERIFY(form.btnClose->isEnabled());
        QTest::mouseClick(form.btnClose, Qt::LeftButton);
        QVERIFY(!form.isVisible());
    }

    // The two pauses around the package's start keep their length and order, and the
    // window's events go on meanwhile.
    void pausesKeepTheWindowResponsive() {
        FServer.setUpdateAnswer(QStringLiteral("OK;2.0.0.0;") + FServer.baseUrl() +
                                QStringLiteral("/pkg"));
        writeIni(FServer.endpointUrl(), FKey.publicKey());
        TnuvParams params({QStringLiteral("appid=nuv_target")});
        TfrmMain form(&params);
        form.PackageFolder = FPackages;
        QElapsedTimer clock;
        QHash<QString, qint64> loggedAt;
        // Maps each message to the time it was logged. The messages of this run differ from each
        // other, so none overwrites another's time.
        QObject::connect(form.memLog, &QPlainTextEdit::textChanged, &form,
                         [&] { loggedAt.insert(messages(form.memLog).last(), clock.elapsed()); });
        // A timer of the window's thread and a paint of the log, both during the pauses.
        qint64 longestGap = 0;
        qint64 lastTick = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &form, [&] {
            // Ticks at 50, 100 and 1700 ms give gaps of 50, 50 and 1600, and the longest would
            // fail the limit of 1500 below. The first gap counts from the start of the clock.
            longestGap = qMax(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        int paintsInPauses = 0;
        // A text edit paints its content on the viewport, so the filter has to sit there and not
        // on the edit itself.
        TPaintCounter paints(form.memLog->viewport(), [&] {
            if (loggedAt.contains(QStringLiteral("terminating nuv_target")) &&
                !loggedAt.contains(QStringLiteral("deleting update package")))
                ++paintsInPauses;
        });
        clock.start();
        ticker.start(50);
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(loggedAt.contains(QStringLiteral("done")), 20000);
        const qint64 terminating = loggedAt.value(QStringLiteral("terminating nuv_target"));
        const qint64 unpacking = loggedAt.value(QStringLiteral("unpacking update package"));
        const qint64 deleting = loggedAt.value(QStringLiteral("deleting update package"));
        // Each pause lies between two log lines, so their distance is at least its 2000 ms; 10 ms
        // are left for timer and rounding differences.
        QVERIFY2(unpacking - terminating >= 1990,
                 qPrintable(QString::number(unpacking - terminating)));
        QVERIFY2(deleting - unpacking >= 1990, qPrintable(QString::number(deleting - unpacking)));
        // A pause that held the thread would hold the events for its whole 2000 ms; a loaded
        // machine delays a 50 ms timer by far less.
        QVERIFY2(longestGap < 1500,
                 qPrintable(QStringLiteral("events held back for %1 ms").arg(longestGap)));
        QVERIFY(paintsInPauses > 0);
    }

    void closedDuringTheRun_runCompletesThenWindowCloses() {
        // With nothing listening, the run ends by itself at the update query, without a package or
        // pauses.
        writeIni(QStringLiteral("http://127.0.0.1:%1/x").arg(UpdateFixture::closedPort()),
                 FKey.publicKey());
        TnuvParams params({QStringLiteral("appid=nuv_target")});
        TfrmMain form(&params);
        bool closedEarly = false;
        QObject::connect(form.memLog, &QPlainTextEdit::textChanged, &form, [&] {
            // Later log lines raise the signal again, but the window is to be closed just once, in
            // the middle of the run.
            if (!closedEarly) {
                closedEarly = true;
                form.close(); // the title bar's close button, at the first step
                // closeEvent() only hides the window and notes the request while a run is on, so
                // the run must still be going here.
                QVERIFY(form.isRunning());
            }
        });
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(closedEarly && !form.isRunning(), 20000);
        QVERIFY(!form.isVisible());
        // The last message comes from a later step than the one that closed the window, which
        // shows that the run was not cut short.
        QCOMPARE(messages(form.memLog).last(), QStringLiteral("error connecting update server"));
    }

    void packageCannotBeWritten_errorShownAndCloseEnabled() {
        FServer.setUpdateAnswer(QStringLiteral("OK;2.0.0.0;") + FServer.baseUrl() +
                                QStringLiteral("/pkg"));
        writeIni(FServer.endpointUrl(), FKey.publicKey());
        TnuvParams params({QStringLiteral("appid=nuv_target")});
        TfrmMain form(&params);
        // Opening a file in a missing folder fails with an error other than "exists", so create()
        // gives up at its first attempt and throws.
        form.PackageFolder = FDir.filePath(QStringLiteral("no/such/folder"));
        form.show();
        // The running flag is cleared while the exception leaves run(), before the message can be
        // shown, so both conditions are awaited.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning() && !NuvDialogs::shownMessages().isEmpty(),
                                 20000);
        QVERIFY(form.btnClose->isEnabled());
        // The failure goes to a message and not to the log, which therefore ends at the step
        // before it.
        QCOMPARE(messages(form.memLog).last(), QStringLiteral("downloading new version"));
        const NuvDialogs::Message shown = NuvDialogs::shownMessages().at(0);
        QCOMPARE(shown.kind, NuvDialogs::Kind::Error);
        // Only the beginning is compared: a random file name and the system's error text follow.
        QVERIFY2(
            shown.text.startsWith(QStringLiteral("Cannot create file \"") + form.PackageFolder),
            qPrintable(shown.text));
        QVERIFY(!QFile::exists(FMarker));
    }

    // Each line starts with the moment as the application log writes it: the user's
    // regional short date and long time, without a time zone, pinned here to a few locales.
    void logLine_format_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");
        QTest::newRow("en_US") << QStringLiteral("en_US")
                               << QStringLiteral("[1/4/27 11:07:42 AM]\t100% done\twith tab");
        QTest::newRow("de_DE") << QStringLiteral("de_DE")
                               << QStringLiteral("[04.01.27 11:07:42]\t100% done\twith tab");
    }

    void logLine_format() {
        QFETCH(QString, locale);
        QFETCH(QString, line);
        KELO_RUN_UNDER_LOCALE(locale);
        NuvClock::setFixed(QDateTime(QDate(2027, 1, 4), QTime(11, 7, 42)));
        const auto released = qScopeGuard([] { NuvClock::reset(); });
        TnuvParams params{QStringList()};
        TfrmMain form(&params);
        form.logMessage(QStringLiteral("100% done\twith tab"));
        QCOMPARE(form.memLog->toPlainText(), line);
        // The same stamp as the application log's lines.
        QVERIFY(line.startsWith(QLatin1Char('[') + DateTimeToRegionalText(NuvClock::Now()) +
                                QLatin1Char(']')));
    }

    void window_layout() {
        TnuvParams params{QStringList()};
        TfrmMain form(&params);
        QCOMPARE(form.windowTitle(), QStringLiteral("Nuv Updater"));
        QCOMPARE(form.size(), QSize(489, 330));
        QCOMPARE(form.btnClose->size(), QSize(121, 35));
        QCOMPARE(form.btnClose->text(), QStringLiteral("Close"));
        QCOMPARE(form.pnlButtons->height(), 41);
        QVERIFY(!form.memLog->isReadOnly());
        // Child positions are settled by the layouts once the window is shown, so the geometry
        // checks follow it.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Without an appid the run ends after one line; it is awaited so that it does not outlast
        // the window.
        QTRY_VERIFY(!form.isRunning() && !form.memLog->toPlainText().isEmpty());
        // Close sits at the right of the button panel, 3 pixels in.
        QCOMPARE(form.btnClose->geometry().right(), form.pnlButtons->width() - 1 - 3);
        QCOMPARE(form.memLog->geometry().topLeft(), QPoint(3, 3));
    }
};

KELO_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"
