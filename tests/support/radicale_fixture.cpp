/*
 * Runs a Radicale server as a child process and talks to it over plain HTTP. Start writes a users
 * file and a config file into a temporary folder, launches the server on a free port, waits for
 * that port to accept connections and then makes the first collection. UrlOf and FolderOf compute
 * their results from the port and folder that Start sets, so Start has to run before them.
 */
#include "radicale_fixture.h"

#include "kelo_test_env.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Listening on port 0 lets the system pick a free port. The probe closes on return, which lets the
// server bind that number but does not reserve it.
quint16 TradicaleFixture::FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool TradicaleFixture::Start() {
    FDir = std::make_unique<QTemporaryDir>();
    FPort = FreePort();
    const QString config = FDir->filePath(QStringLiteral("config"));
    const QString users = FDir->filePath(QStringLiteral("users"));
    KeloTestEnv::writeBytes(users,
                            (User + QLatin1Char(':') + Password + QLatin1Char('\n')).toUtf8());
    // The port goes in first, and the two paths then go in by one call, so that a percent sequence
    // inside a path is not taken for a place marker.
    KeloTestEnv::writeBytes(
        config,
        QStringLiteral("[server]\nhosts = 127.0.0.1:%1\ntimeout = 600\n[auth]\ntype = htpasswd\n"
                       "htpasswd_filename = %2\nhtpasswd_encryption = plain\n"
                       "[storage]\nfilesystem_folder = %3\n[rights]\ntype = owner_only\n"
                       "[logging]\nlevel = warning\n")
            .arg(FPort)
            .arg(users, FDir->filePath(QStringLiteral("storage")))
            .toUtf8());
    FServer = std::make_unique<QProcess>();
    FServer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FServer->start(QStringLiteral("/usr/bin/radicale"), {QStringLiteral("--config"), config});
    if (!FServer->waitForStarted(5000)) {
        qWarning("radicale did not start");
        return false;
    }
    // A started process may not listen yet, so this tries up to 100 times, with a 50 ms pause
    // after a failure. Running out of tries is not reported here: the MKCALENDAR below then gets
    // no 201, and Start returns false.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, FPort);
        if (socket.waitForConnected(100))
            break;
        QTest::qWait(50);
    }
    FCollection = NewCollection(QStringLiteral("tasks"));
    return FCollection.isValid();
}

QUrl TradicaleFixture::UrlOf(const QString &aName) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/%3/").arg(FPort).arg(User, aName));
}

QString TradicaleFixture::FolderOf(const QString &aName) const {
    return FDir->filePath(QStringLiteral("storage/collection-root/%1/%2").arg(User, aName));
}

QUrl TradicaleFixture::NewCollection(const QString &aName) {
    return MakeCalendar(UrlOf(aName),
                        "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
                        "</C:supported-calendar-component-set>",
                        User, Password);
}

QUrl TradicaleFixture::MakeCalendar(const QUrl &aUrl, const QByteArray &aProps,
                                    const QString &aUser, const QString &aPassword) {
    QNetworkAccessManager manager;
    QNetworkRequest request(aUrl);
    if (!aUser.isEmpty())
        request.setRawHeader("Authorization",
                             "Basic " + (aUser + QLatin1Char(':') + aPassword).toUtf8().toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/xml");
    const QByteArray body = "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" "
                            "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>" +
                            aProps + "</D:prop></D:set></C:mkcalendar>";
    QNetworkReply *reply = manager.sendCustomRequest(request, "MKCALENDAR", body);
    // The local loop makes the asynchronous request look like a plain call; other events of the
    // test are still handled meanwhile.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer the attribute is empty and converts to 0, so a failed connection
    // takes the same path as a wrong status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status != 201) {
        qWarning("MKCALENDAR answered %d", status);
        return {};
    }
    return aUrl;
}

// Accepts an empty pointer and leaves it empty, so Stop may be called by a test and again by the
// destructor.
void TradicaleFixture::StopServer(std::unique_ptr<QProcess> &aServer, int aWaitMs) {
    if (aServer && aServer->state() != QProcess::NotRunning) {
        aServer->terminate();
        if (!aServer->waitForFinished(aWaitMs)) {
            aServer->kill();
            aServer->waitForFinished(2000);
        }
    }
    aServer.reset();
}

void TradicaleFixture::Stop() {
    StopServer(FServer);
}

QByteArray TradicaleFixture::RunPython(const QString &aScript, const QStringList &aArgs,
                                       int *aExitCode) {
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{KeloTestEnv::sourceDir() + QStringLiteral("/tests/") + aScript} +
                     aArgs);
    python.waitForFinished(60000);
    // A script that crashed has no meaningful exit code and is reported as -1.
    if (aExitCode)
        *aExitCode = python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
    return python.readAllStandardOutput();
}
