/*
 * Drives the update client over real HTTP on loopback and checks both what it returns and what
 * reached the service. init points a temporary ini file at the PHP server, resets the server's
 * fault and run answer and empties the call and dialog logs; a test then sets the answer it needs,
 * or swaps the address for a static document or a closed port. The tests cover the blocking calls
 * first, then the timed run notification and last the update check with its dialogs. The last two
 * finish through the event loop, so their tests wait before they compare. The shared Services()
 * object lives from initTestCase to cleanupTestCase, while the sync tests create objects of their
 * own.
 */
#include "kelo_test_env.h"
#include "nuv_clock.h"
#include "nuv_errors.h"
#include "nuv_services.h"
#include "nuv_services_dialogs.h"
#include "nuv_soap.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>
#include <unistd.h>

using UpdateFixture::TUpdateServer;

// The update service client against PHP's own SoapServer on loopback.
class TestNuvUpdateClient : public QObject {
    Q_OBJECT

    TUpdateServer FServer;
    QTemporaryDir FDir;

    // Tests call this again to change the address in mid-test. Services() is created before the
    // first address is written, so these tests depend on the address being looked up after
    // construction. A failed QVERIFY in here returns from this helper alone; the calling test runs
    // on.
    void useEndpoint(const QString &aUrl) {
        const QString ini = FDir.filePath(QStringLiteral("updater.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[main]\nupdate_url = %1\n").arg(aUrl).toUtf8());
        file.close();
        SetUpdateConfigFilePath(ini);
    }

    // Puts a fixed document into the server's document root, so a test can serve bytes that the
    // SOAP script would not produce. The file closes when the helper returns, which puts the whole
    // body on disk before the request.
    void writeDoc(const QString &aName, const QByteArray &aBody) {
        QFile file(FServer.docRoot() + QLatin1Char('/') + aName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aBody);
    }

    // Has to equal the client's own limit on an answer: one test expects exactly this many bytes
    // to be read, another expects one byte more to be refused.
    static constexpr int kCap = 1024 * 1024;

    // A SOAP answer around aInner: inside a response element, or straight in the body.
    static QByteArray soapAnswer(const QByteArray &aInner, bool aInResponse = true) {
        // A fault belongs directly in the body, so the deep-fault document passes false; the
        // result documents need the response element around them.
        const QByteArray body = aInResponse ? "<ns1:nuv_application_getupdateResponse>" + aInner +
                                                  "</ns1:nuv_application_getupdateResponse>"
                                            : aInner;
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:ns1=\"urn:NuvIntf-NUV\"><SOAP-ENV:Body>" +
               body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    }

    // aAnswer with blanks after it up to aSize bytes.
    static QByteArray padded(const QByteArray &aAnswer, int aSize) {
        // aSize must not be smaller than the answer. Blanks after the root element are allowed in
        // XML, so the padded document stays well-formed and differs in length alone.
        return aAnswer + QByteArray(aSize - aAnswer.size(), ' ');
    }

    // The update check with its dialogs, to its end: whether the updater was started;
    // nothing when it did not end or did not start.
    static std::optional<bool> checkWithDialogs() {
        // Tells three outcomes apart: true or false from the callback, and no value when the check
        // was refused or did not finish within 20 seconds. A test that expects false therefore
        // also proves that the callback came.
        std::optional<bool> started;
        if (!callCheckForUpdatesWithDialogs(*Services(),
                                            [&](bool aStarted) { started = aStarted; }))
            return std::nullopt;
        // qWaitFor keeps the event loop running, without which the answer could not arrive and no
        // dialog would be shown.
        if (!QTest::qWaitFor([&] { return started.has_value(); }, 20000))
            return std::nullopt;
        return started;
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(FServer.start(&error), qPrintable(error));
        CreateServices(QStringLiteral("nuv_kelo"), QStringLiteral("1.1.5.0"));
    }

    // Runs before each test row. The call log must be empty because tests compare it as a whole or
    // by its size. The update answer is not reset here, so a test that depends on it sets it
    // itself.
    void init() {
        useEndpoint(FServer.endpointUrl());
        FServer.setFault(QString());
        FServer.setRunAnswer(QStringLiteral("OK"));
        FServer.clearCalls();
        NuvDialogs::clearShownMessages();
    }

    // Runs after a failed row too, so a fixed clock, a short interval, a message hook or a
    // replaced updater name cannot leak into the next one.
    void cleanup() {
        NuvClock::reset();
        TnuvServices::timing() = TnuvServices::Timing();
        KeloTestEnv::installDefaultDialogAnswers();
        UpdaterFileName = QStringLiteral("updater");
    }

    void cleanupTestCase() {
        ReleaseServices();
        SetUpdateConfigFilePath(QString());
    }

    // --- Update check ---------------------------------------------------------------

    void checkForUpdates_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("version"); // the program's version
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("newVersion");

        QTest::newRow("newer") << "OK;1.2.0.0;u"
                               << "1.1.5.0" << int(susNewVersion) << "u"
                               << "1.2.0.0";
        QTest::newRow("equal") << "OK;1.2.0.0;u"
                               << "1.2.0.0" << int(susNoNewVersion) << "u"
                               << "1.2.0.0";
        // The offer is still reported in full when it is older; the state alone tells the caller
        // that there is nothing to install.
        QTest::newRow("older offered") << "OK;1.0.0.0;u"
                                       << "1.2.0.0" << int(susNoNewVersion) << "u"
                                       << "1.0.0.0";
        // Compared as text, "1.10" would sort before "1.9" and the update would be missed; the
        // parts have to be compared as numbers.
        QTest::newRow("numeric order") << "OK;1.10.0.0;u"
                                       << "1.9.0.0" << int(susNewVersion) << "u"
                                       << "1.10.0.0";
        // The first field is compared with its case, so "ok" counts as a refusal. The url and
        // version stay empty although the answer carries both.
        QTest::newRow("lower-case ok") << "ok;2.0.0.0;u"
                                       << "1.1.5.0" << int(susCannotConnect) << ""
                                       << "";
        QTest::newRow("refusal") << "ERROR;maintenance"
                                 << "1.1.5.0" << int(susCannotConnect) << ""
                                 << "";
        // After "OK" three fields are the minimum. With two the state is susNothing, and the
        // version that did arrive is not handed out.
        QTest::newRow("two fields") << "OK;2.0.0.0"
                                    << "1.1.5.0" << int(susNothing) << ""
                                    << "";
        QTest::newRow("only OK") << "OK"
                                 << "1.1.5.0" << int(susNothing) << ""
                                 << "";
        // An empty answer gives susNothing, not the susCannotConnect of a refusal, so a missing
        // first field is told apart from a wrong one.
        QTest::newRow("empty") << ""
                               << "1.1.5.0" << int(susNothing) << ""
                               << "";
        // An empty version counts as not newer than the program's, yet the url is still passed on.
        QTest::newRow("empty version") << "OK;;u"
                                       << "1.1.5.0" << int(susNoNewVersion) << "u"
                                       << "";
        QTest::newRow("empty url") << "OK;2.0.0.0;"
                                   << "1.1.5.0" << int(susNewVersion) << ""
                                   << "2.0.0.0";
        QTest::newRow("blank in url") << "OK;2.0.0.0;http://h/a b.exe"
                                      << "1.1.5.0" << int(susNewVersion) << "http://h/a"
                                      << "2.0.0.0";
        QTest::newRow("quoted url with blank")
            << "OK;2.0.0.0;\"http://h/a b.exe\""
            << "1.1.5.0" << int(susNewVersion) << "http://h/a b.exe"
            << "2.0.0.0";
        QTest::newRow("blanks around fields") << " OK ; 2.0.0.0 ; u "
                                              << "1.1.5.0" << int(susNewVersion) << "u"
                                              << "2.0.0.0";
        // Fields after the third are ignored, so a service can append more without breaking this
        // client.
        QTest::newRow("extra fields") << "OK;2.0.0.0;u;x;y"
                                      << "1.1.5.0" << int(susNewVersion) << "u"
                                      << "2.0.0.0";
        // The ampersand and angle brackets travel escaped inside the XML and have to come out as
        // they went in.
        QTest::newRow("markup in the answer")
            << "OK;2.0.0.0;http://h/p?a=1&b=<2>"
            << "1.1.5.0" << int(susNewVersion) << "http://h/p?a=1&b=<2>"
            << "2.0.0.0";
    }

    void checkForUpdates() {
        QFETCH(QString, answer);
        QFETCH(QString, version);
        QFETCH(int, state);
        QFETCH(QString, url);
        QFETCH(QString, newVersion);
        FServer.setUpdateAnswer(answer);
        // Rows that expect empty strings would pass by accident with empty starting values;
        // "stale" proves that the call overwrites both.
        QString outUrl = QStringLiteral("stale");
        QString outVersion = QStringLiteral("stale");
        QCOMPARE(int(Services()->callCheckForUpdates(QStringLiteral("nuv_app"), version, outUrl,
                                                     outVersion)),
                 state);
        QCOMPARE(outUrl, url);
        QCOMPARE(outVersion, newVersion);
        // What reached the service: the operation under its action, with both arguments.
        QCOMPARE(FServer.calls(),
                 QStringList{QStringLiteral("nuv_application_getupdate\t\"urn:NuvIntf-NUV#"
                                            "nuv_application_getupdate\"\tnuv_app\t") +
                             version});
    }

    void checkForUpdates_emptyArgumentsMeanThisProgram() {
        FServer.setUpdateAnswer(QStringLiteral("OK;1.2.0.0;u"));
        QString url, version;
        QCOMPARE(Services()->callCheckForUpdates(QString(), QString(), url, version),
                 susNewVersion);
        // A logged call is separated by tabs: operation, action, then the arguments. Taking
        // everything from section 2 on leaves the program name and version, here filled in from
        // the values given to CreateServices.
        QCOMPARE(FServer.calls().value(0).section(QLatin1Char('\t'), 2),
                 QStringLiteral("nuv_kelo\t1.1.5.0"));
    }

    void checkForUpdates_argumentsWithMarkup() {
        FServer.setUpdateAnswer(QStringLiteral("OK;1.0.0.0;u"));
        QString url, version;
        // The result is not looked at, because "1 ü" is no sensible version. What counts is that
        // markup, quotes and a non-ASCII letter reach the service unchanged.
        Services()->callCheckForUpdates(QStringLiteral("a<b>&\"c'"), QStringLiteral("1 ü"), url,
                                        version);
        QCOMPARE(FServer.calls().value(0).section(QLatin1Char('\t'), 2),
                 QStringLiteral("a<b>&\"c'\t1 ü"));
    }

    void checkForUpdates_failuresRaise_data() {
        QTest::addColumn<QString>("endpoint"); // path on the server, or "closed"
        QTest::addColumn<QString>("fault");
        // The class name of the error must match exactly, while the message need only contain the
        // given text, since it may carry further details.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("SOAP fault") << "/scripts/nuv_services.php"
                                    << "update database unavailable"
                                    << "ESOAPError"
                                    << "update database unavailable";
        QTest::newRow("server down") << "closed"
                                     << ""
                                     << "ENetworkError"
                                     << "Error connecting to the update server 127.0.0.1";
        QTest::newRow("wrong path") << "/scripts/missing.php"
                                    << ""
                                    << "ENetworkError"
                                    << "The update server 127.0.0.1 answered HTTP 404";
        // The document is well-formed XML and arrives with success, so the refusal depends on its
        // root not being a SOAP envelope.
        QTest::newRow("not SOAP") << "/plain.xml"
                                  << ""
                                  << "ESOAPError"
                                  << "is not a SOAP message";
        // Apart from its entity declaration the document is an ordinary envelope with one result,
        // so the declaration is what gets it refused.
        QTest::newRow("entity declarations") << "/entities.xml"
                                             << ""
                                             << "ESOAPError"
                                             << "is not a SOAP message";
        QTest::newRow("too large") << "/large.xml"
                                   << ""
                                   << "ESOAPError"
                                   << "is too large";
        QTest::newRow("deep nesting in the result") << "/deep-result.xml"
                                                    << ""
                                                    << "ESOAPError"
                                                    << "is not a SOAP message";
        QTest::newRow("deep nesting in the fault string") << "/deep-fault.xml"
                                                          << ""
                                                          << "ESOAPError"
                                                          << "is not a SOAP message";
        QTest::newRow("element inside the result") << "/child.xml"
                                                   << ""
                                                   << "ESOAPError"
                                                   << "is not a SOAP message";
        QTest::newRow("1 MiB and 1 byte") << "/over.xml"
                                          << ""
                                          << "ESOAPError"
                                          << "is too large";
        // A redirect is reported as a failed request and not followed.
        QTest::newRow("redirect") << "/redirect/301/scripts/nuv_services.php"
                                  << ""
                                  << "ENetworkError"
                                  << "The update server 127.0.0.1 answered HTTP 301";
        QTest::newRow("not an address") << "notaurl"
                                        << ""
                                        << "ENetworkError"
                                        << "The update service address";
    }

    // Every row writes the full set of documents and then asks for one address. An error must be
    // raised, and both output strings must end up empty.
    void checkForUpdates_failuresRaise() {
        QFETCH(QString, endpoint);
        QFETCH(QString, fault);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        writeDoc(QStringLiteral("plain.xml"), "<html>maintenance</html>");
        writeDoc(QStringLiteral("entities.xml"),
                 "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\">]>"
                 "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><r><x>&a;</x>"
                 "</r></Body></Envelope>");
        // 2 MiB is twice the limit. The content is blanks alone, so the expected message also
        // shows that the size is judged before the XML.
        writeDoc(QStringLiteral("large.xml"), QByteArray(2 * 1024 * 1024, ' '));
        // 100000 levels take 3 + 4 bytes each, about 700000 in all. That stays below the 1048576
        // of kCap, so the nesting is refused for itself and not for its size.
        const int deep = 100000;
        writeDoc(QStringLiteral("deep-result.xml"),
                 soapAnswer("<r>" + QByteArray("<a>").repeated(deep) + "OK" +
                            QByteArray("</a>").repeated(deep) + "</r>"));
        writeDoc(QStringLiteral("deep-fault.xml"),
                 soapAnswer("<SOAP-ENV:Fault><faultcode>Server</faultcode><faultstring>" +
                                QByteArray("<a>").repeated(deep) + "down" +
                                QByteArray("</a>").repeated(deep) +
                                "</faultstring></SOAP-ENV:Fault>",
                            false));
        writeDoc(QStringLiteral("child.xml"), soapAnswer("<r>OK<i>;2.0.0.0;u</i></r>"));
        // Without the padding this is a valid offer of a newer version, so the single byte above
        // the limit makes the difference.
        writeDoc(QStringLiteral("over.xml"), padded(soapAnswer("<r>OK;2.0.0.0;u</r>"), kCap + 1));
        // "closed" and "notaurl" are markers and not paths: the first is replaced by a port where
        // nobody listens, the second goes into the ini file as it stands.
        if (endpoint == QLatin1String("closed"))
            useEndpoint(QStringLiteral("http://127.0.0.1:%1/scripts/nuv_services.php")
                            .arg(UpdateFixture::closedPort()));
        else if (endpoint == QLatin1String("notaurl"))
            useEndpoint(endpoint);
        else
            useEndpoint(FServer.baseUrl() + endpoint);
        FServer.setFault(fault);
        QString url = QStringLiteral("stale"), version = QStringLiteral("stale");
        try {
            Services()->callCheckForUpdates(QString(), QString(), url, version);
            QFAIL("no error raised");
        } catch (const ENuvError &e) {
            QCOMPARE(e.className(), kind);
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // The error must not leave old values behind: a caller that catches it finds empty strings
        // and not "stale".
        QCOMPARE(url, QString());
        QCOMPARE(version, QString());
    }

    // The largest answer taken is read like any other, and a text in pieces (comments,
    // character data) reads whole.
    void checkForUpdates_answerAtTheSizeCap() {
        writeDoc(QStringLiteral("cap.xml"),
                 padded(soapAnswer("<r>OK;2.0.0.0;<!-- note --><![CDATA[u]]></r>"), kCap));
        useEndpoint(FServer.baseUrl() + QStringLiteral("/cap.xml"));
        QString url, version;
        QCOMPARE(int(Services()->callCheckForUpdates(QString(), QString(), url, version)),
                 int(susNewVersion));
        QCOMPARE(url, QStringLiteral("u"));
    }

    void serviceDescription_namesTheEndpoint() {
        FServer.setUpdateAnswer(QStringLiteral("OK;3.0.0.0;w"));
        // With true the address is that of the service description, and the client has to take the
        // endpoint from it. Both operations then reach the service, and fetching the description
        // does not count as a call.
        const auto nuv = GetNUV(true, FServer.baseUrl() + NuvWSDLPath);
        QCOMPARE(nuv->nuv_application_getupdate(QStringLiteral("a"), QStringLiteral("1")),
                 QStringLiteral("OK;3.0.0.0;w"));
        QCOMPARE(nuv->nuv_application_run(QStringLiteral("a")), QStringLiteral("OK"));
        QCOMPARE(FServer.calls().size(), 2);
    }

    void serviceDescription_missing() {
        const auto nuv = GetNUV(true, FServer.baseUrl() + QStringLiteral("/nothing.wsdl"));
        // The throwing call alone is inside the macro, so GetNUV itself must return normally; the
        // missing description shows at the first operation. The empty log confirms that nothing
        // was sent to a guessed address.
        QVERIFY_THROWS_EXCEPTION(ENuvError, nuv->nuv_application_run(QStringLiteral("a")));
        QCOMPARE(FServer.calls().size(), 0);
    }

    void existingClientIsUsed() {
        TnuvSoapClient client;
        {
            // With false the address is the endpoint itself. The inner block ends the interface's
            // life while the client lives on, so the lines after it would fail if the interface
            // destroyed or reset a client it was lent.
            const auto nuv = GetNUV(false, FServer.endpointUrl(), &client);
            QCOMPARE(nuv->nuv_application_run(QStringLiteral("x")), QStringLiteral("OK"));
        }
        // The interface is gone; the caller's client is still the caller's.
        QCOMPARE(client.URL, FServer.endpointUrl());
        QCOMPARE(client.call(QStringLiteral("nuv_application_run"),
                             {{QStringLiteral("aAppName"), QStringLiteral("y")}}),
                 QStringLiteral("OK"));
    }

    // --- Run notification -----------------------------------------------------------

    void runNotification_data() {
        QTest::addColumn<QString>("runAnswer");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<bool>("result");
        // The notification succeeds on exactly "OK". In the fault row the service is set to answer
        // "OK" as well, so it is the fault that makes the result false.
        QTest::newRow("OK") << "OK"
                            << "" << false << true;
        QTest::newRow("lower-case ok") << "ok"
                                       << "" << false << false;
        QTest::newRow("something else") << "DENIED"
                                        << "" << false << false;
        QTest::newRow("fault") << "OK"
                               << "no" << false << false;
        QTest::newRow("server down") << "OK"
                                     << "" << true << false;
    }

    void runNotification() {
        QFETCH(QString, runAnswer);
        QFETCH(QString, fault);
        QFETCH(bool, serverDown);
        QFETCH(bool, result);
        FServer.setRunAnswer(runAnswer);
        FServer.setFault(fault);
        if (serverDown)
            useEndpoint(QStringLiteral("http://127.0.0.1:%1/").arg(UpdateFixture::closedPort()));
        QCOMPARE(Services()->callRunNotification(), result);
        // With the server down nothing can be logged, so the comparison is left out. Otherwise one
        // call is expected, carrying the program name and no version.
        if (!serverDown)
            QCOMPARE(
                FServer.calls(),
                QStringList{QStringLiteral(
                    "nuv_application_run\t\"urn:NuvIntf-NUV#nuv_application_run\"\tnuv_kelo")});
        // Holds for the failing rows too: a notification that fails does so without a dialog.
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
    }

    void sync_firstTickAfterTheInterval() {
        // Must be set before the object is made, because its timer runs from construction without
        // a separate start. cleanup puts the default back.
        TnuvServices::timing().syncIntervalMs = 300;
        TnuvServices services(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        QCOMPARE(FServer.calls().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(FServer.calls().size(), 1, 5000);
        // The name comes from this object and not from Services(), which shares the process but
        // was created as nuv_kelo.
        QVERIFY(FServer.calls().at(0).endsWith(QStringLiteral("\tnuv_sync")));
        // The service logs the call before the client has read the answer, so the time of success
        // has to be waited for separately.
        QTRY_VERIFY(services.lastSync() != 0);
        // A success is enough for a day: more ticks send nothing.
        QTest::qWait(1000);
        // Three more intervals of 300 ms fit into the wait of 1000 ms, so further ticks did have
        // the chance to send.
        QCOMPARE(FServer.calls().size(), 1);
    }

    void sync_onceADayAfterASuccess() {
        // With the clock standing still, lastSync() can be compared with Now() for equality, and a
        // day passes without waiting.
        NuvClock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(9, 0)));
        TnuvServices services(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        // One timer tick by hand. syncWithServer only starts the request, so the helper waits
        // until none is pending; a tick that sends nothing passes straight through.
        auto tick = [&] {
            services.syncWithServer(nullptr);
            QTRY_VERIFY(!services.isSyncPending());
        };
        tick();
        QCOMPARE(FServer.calls().size(), 1);
        QCOMPARE(services.lastSync(), NuvClock::Now());
        // 23 hours and 59 minutes lead from 9:00 to 8:59 the next day, one minute short of a full
        // day, so the tick sends nothing.
        NuvClock::advance(23 * 3600 * 1000LL + 59 * 60 * 1000LL);
        tick();
        QCOMPARE(FServer.calls().size(), 1);
        // Now exactly 24 hours have passed since the success. The limit is inclusive: a full day
        // is enough, not more than a day.
        NuvClock::advance(60 * 1000LL);
        tick();
        QCOMPARE(FServer.calls().size(), 2);
        QCOMPARE(services.lastSync(), NuvClock::Now());
    }

    void sync_everyTickAfterAFailure() {
        NuvClock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(9, 0)));
        // An answer other than "OK" counts as a failure although the connection worked.
        FServer.setRunAnswer(QStringLiteral("BUSY"));
        TnuvServices services(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        for (int i = 1; i <= 3; ++i) {
            services.syncWithServer(nullptr);
            QTRY_VERIFY(!services.isSyncPending());
            QCOMPARE(FServer.calls().size(), i);
            // A failure leaves lastSync() at 0, the value of an object that has not succeeded yet.
            // That is why the next tick a minute later sends again and the call count equals i.
            QCOMPARE(services.lastSync(), TDateTime(0));
            NuvClock::advance(60 * 1000LL);
        }
        FServer.setRunAnswer(QStringLiteral("OK"));
        // The first success after the failures records its time, so earlier failures do not hold
        // it back.
        services.syncWithServer(nullptr);
        QTRY_VERIFY(!services.isSyncPending());
        QCOMPARE(services.lastSync(), NuvClock::Now());
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
    }

    // The run notification (kelo's timer, 60 s after start) reads answers the same way:
    // a hostile one is a failed notification, nothing more.
    void sync_hostileAnswerIsAFailure() {
        // As in the update check, the document stays below the size limit, so the depth of the
        // elements is what is tested.
        const int deep = 100000;
        writeDoc(QStringLiteral("deep-run.xml"),
                 soapAnswer("<r>" + QByteArray("<a>").repeated(deep) + "OK" +
                            QByteArray("</a>").repeated(deep) + "</r>"));
        useEndpoint(FServer.baseUrl() + QStringLiteral("/deep-run.xml"));
        TnuvServices services(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        services.syncWithServer(nullptr);
        QTRY_VERIFY(!services.isSyncPending());
        QCOMPARE(services.lastSync(), TDateTime(0));
        // The blocking call reads the same document and has to return false; an exception escaping
        // from it would fail the test.
        QVERIFY(!services.callRunNotification());
    }

    void sync_serverDownDoesNotWaitOrShow() {
        useEndpoint(QStringLiteral("http://127.0.0.1:%1/").arg(UpdateFixture::closedPort()));
        TnuvServices services(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        services.syncWithServer(nullptr);
        // The tick returns at once; the outcome arrives later.
        QVERIFY(services.isSyncPending());
        services.syncWithServer(nullptr); // a tick while one is on its way adds nothing
        QTRY_VERIFY(!services.isSyncPending());
        // Nobody asked for the notification, so a server that is down leaves the time of the last
        // success unset and shows no dialog.
        QCOMPARE(services.lastSync(), TDateTime(0));
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
    }

    // The notification goes with its owner: the request that is on its way is given up (the
    // service sees the connection close) and its answer can no longer arrive anywhere.
    void sync_destroyedWhileOnItsWay() {
        QTcpServer service; // takes the request and keeps it waiting
        QVERIFY(service.listen(QHostAddress::LocalHost));
        useEndpoint(QStringLiteral("http://127.0.0.1:%1/scripts/nuv_services.php")
                        .arg(service.serverPort()));
        // Made on the heap so that the test can destroy it while the request is still unanswered.
        auto *services = new TnuvServices(QStringLiteral("nuv_sync"), QStringLiteral("1.0.0.0"));
        services->syncWithServer(nullptr);
        QVERIFY(services->isSyncPending());
        QTRY_VERIFY_WITH_TIMEOUT(service.hasPendingConnections(), 10000);
        // The socket belongs to the QTcpServer, which deletes it at the end of the test.
        QTcpSocket *request = service.nextPendingConnection();
        QByteArray received;
        // A request can arrive in several pieces, and readAll empties the buffer. The pieces are
        // therefore collected until the operation name shows that the request is really on its
        // way.
        QTRY_VERIFY_WITH_TIMEOUT((received += request->readAll()).contains("nuv_application_run"),
                                 10000);
        delete services;
        // The service's end closes without having sent a byte, so the closing must come from the
        // destroyed client.
        QTRY_COMPARE_WITH_TIMEOUT(request->state(), QAbstractSocket::UnconnectedState, 10000);
        // No second attempt comes, and nothing calls into the freed object meanwhile.
        QTest::qWait(300);
        // A retry would show up here as a new connection.
        QVERIFY(!service.hasPendingConnections());
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
    }

    // --- Update check with dialogs --------------------------------------------------

    void withDialogs_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("userAnswer");
        QTest::addColumn<bool>("result");
        // A row holds the answer, then the kind, text and buttons of the one dialog expected, the
        // button the user presses and whether the updater is started.
        const int yesNo = int(QMessageBox::Yes | QMessageBox::No);
        QTest::newRow("newer, accepted")
            << "OK;1.2.0.0;http://h/p" << int(NuvDialogs::Kind::Confirmation)
            << "New version available, update from 1.1.5.0 => 1.2.0.0" << yesNo
            << int(QMessageBox::Yes) << true;
        // Same offer and same dialog as in the row before; the button alone decides whether the
        // updater is started.
        QTest::newRow("newer, declined")
            << "OK;1.2.0.0;http://h/p" << int(NuvDialogs::Kind::Confirmation)
            << "New version available, update from 1.1.5.0 => 1.2.0.0" << yesNo
            << int(QMessageBox::No) << false;
        QTest::newRow("up to date") << "OK;1.1.5.0;http://h/p" << int(NuvDialogs::Kind::Information)
                                    << "Application is up to date!" << int(QMessageBox::Ok)
                                    << int(QMessageBox::Ok) << false;
        // A lower-case "ok" is a refusal and gets the connection message, while the two rows after
        // it, which give susNothing, get "Unexpected error!".
        QTest::newRow("refused") << "ok;1.2.0.0;http://h/p" << int(NuvDialogs::Kind::Error)
                                 << "Error connecting update servers! Please try again later!"
                                 << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
        QTest::newRow("too short")
            << "OK;1.2.0.0" << int(NuvDialogs::Kind::Error) << "Unexpected error!"
            << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
        QTest::newRow("empty") << "" << int(NuvDialogs::Kind::Error) << "Unexpected error!"
                               << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
    }

    void withDialogs() {
        QFETCH(QString, answer);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, buttons);
        QFETCH(int, userAnswer);
        QFETCH(bool, result);
        FServer.setUpdateAnswer(answer);
        // The updater is a stand-in that notes how it was started.
        QTemporaryDir dir;
        // The script writes its arguments to this file, so the file's existence proves that it ran
        // and its content shows how.
        const QString started = dir.filePath(QStringLiteral("started"));
        const QString fake = dir.filePath(QStringLiteral("fake-updater"));
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(started).toUtf8());
        // Must come before the start: Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The name is given relative to the application's directory, which lets it point into the
        // temporary directory. cleanup restores the usual name.
        UpdaterFileName = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(fake);

        // The hook presses the row's button in place of a user, so no dialog waits for input.
        NuvDialogs::setMessageHook([userAnswer](const NuvDialogs::Message &) {
            return QMessageBox::StandardButton(userAnswer);
        });
        // The optional must hold a value: a check that was refused or timed out fails here instead
        // of passing as false.
        QCOMPARE(checkWithDialogs(), std::optional<bool>(result));
        const QList<NuvDialogs::Message> shown = NuvDialogs::shownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(int(shown.at(0).kind), kind);
        QCOMPARE(shown.at(0).text, text);
        QCOMPARE(int(shown.at(0).buttons), buttons);
        if (result && ::geteuid() == 0) {
            // Started directly when root (elevation through pkexec otherwise).
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 5000);
            QFile out(started);
            QVERIFY(out.open(QIODevice::ReadOnly));
            QCOMPARE(out.readAll().trimmed(), QByteArray("appid=nuv_kelo"));
        } else {
            // Reached by the rows that start nothing, and by the accepted row when the test does
            // not run as root. The wait gives a script started by mistake the time to leave its
            // file.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(started));
        }
    }

    // The check returns while the service is still asked: the window goes on meanwhile,
    // and the dialog comes with the answer. A second click meanwhile asks nothing.
    void withDialogs_returnsBeforeTheAnswer() {
        FServer.setUpdateAnswer(QStringLiteral("OK;1.1.5.0;u"));
        // The hook copies this flag when the dialog appears. It is set after the call has
        // returned, so returnedWhenShown stays false if the dialog comes from within the call.
        bool returned = false;
        bool returnedWhenShown = false;
        NuvDialogs::setMessageHook([&](const NuvDialogs::Message &) {
            returnedWhenShown = returned;
            return QMessageBox::Ok;
        });
        std::optional<bool> started;
        QVERIFY(callCheckForUpdatesWithDialogs(*Services(),
                                               [&](bool aStarted) { started = aStarted; }));
        returned = true;
        // The event loop has not run since the call, so no dialog may exist yet and the check must
        // still be marked as running.
        QCOMPARE(NuvDialogs::shownMessages().size(), 0);
        QVERIFY(Services()->isCheckRunning());
        // The second check is refused by its return value alone; its callback must not be called,
        // now or later.
        QVERIFY(!callCheckForUpdatesWithDialogs(*Services(), [](bool) { QFAIL("called"); }));
        QTRY_VERIFY(started.has_value());
        QVERIFY(returnedWhenShown);
        // The program is up to date, so the callback reports that no updater was started.
        QCOMPARE(*started, false);
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
        QCOMPARE(NuvDialogs::shownMessages().at(0).text,
                 QStringLiteral("Application is up to date!"));
        // Two clicks, one request: the refused check did not reach the service.
        QCOMPARE(FServer.calls().size(), 1);
        QVERIFY(!Services()->isCheckRunning());
    }

    // Errors of the service call show in the general error display, and the next check
    // runs again (nothing stays marked as running).
    void withDialogs_errorsShowInTheErrorDisplay_data() {
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        // The text is compared as a beginning. It stops after the colon because the system's own
        // error text follows there.
        QTest::newRow("server down")
            << true << QString() << "Error connecting to the update server 127.0.0.1: ";
        QTest::newRow("SOAP fault") << false << "service closed for maintenance"
                                    << "service closed for maintenance";
        // With the server up and no fault given, the test takes the row as the one for an invalid
        // address.
        QTest::newRow("not an address")
            << false << QString() << "The update service address \"notaurl\" is not valid";
    }

    void withDialogs_errorsShowInTheErrorDisplay() {
        QFETCH(bool, serverDown);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        if (serverDown)
            useEndpoint(QStringLiteral("http://127.0.0.1:%1/").arg(UpdateFixture::closedPort()));
        else if (fault.isEmpty())
            useEndpoint(QStringLiteral("notaurl"));
        FServer.setFault(fault);
        // An error still ends the check: the callback comes with false, so checkWithDialogs does
        // not run into its timeout.
        QCOMPARE(checkWithDialogs(), std::optional<bool>(false));
        QCOMPARE(NuvDialogs::shownMessages().size(), 1);
        QCOMPARE(NuvDialogs::shownMessages().at(0).kind, NuvDialogs::Kind::Error);
        QVERIFY2(NuvDialogs::shownMessages().at(0).text.startsWith(text),
                 qPrintable(NuvDialogs::shownMessages().at(0).text));
        // The second half repairs the address and the fault and checks again on the same
        // Services() object. A mark left over from the failure would refuse this check and give no
        // value.
        useEndpoint(FServer.endpointUrl());
        FServer.setFault(QString());
        FServer.setUpdateAnswer(QStringLiteral("OK;1.1.5.0;u"));
        QCOMPARE(checkWithDialogs(), std::optional<bool>(false));
        // The list of dialogs is not cleared within a test, so the error stays at index 0 and the
        // new message is at index 1.
        QCOMPARE(NuvDialogs::shownMessages().size(), 2);
        QCOMPARE(NuvDialogs::shownMessages().at(1).text,
                 QStringLiteral("Application is up to date!"));
    }
};

KELO_TEST_MAIN(TestNuvUpdateClient)
#include "tst_nuv_update_client.moc"
