/*
 * Runs Xandikos as a child process on a free loopback port, with its storage in a temporary
 * folder, and creates one calendar named tasks in it. Port choice, calendar creation and shutdown
 * are borrowed from TradicaleFixture. Start comes before the rest, since UrlOf builds its
 * addresses from the port that Start picks.
 */
#include "xandikos_fixture.h"

#include "radicale_fixture.h"

#include <QTcpSocket>
#include <QTest>

bool TxandikosFixture::Start() {
    FDir = std::make_unique<QTemporaryDir>();
    FPort = TradicaleFixture::FreePort();
    FServer = std::make_unique<QProcess>();
    // Its request log is noise in a test's output; errors still show.
    FServer->setStandardOutputFile(QProcess::nullDevice());
    FServer->setProcessChannelMode(QProcess::SeparateChannels);
    FServer->setStandardErrorFile(FDir->filePath(QStringLiteral("xandikos.log")));
    FServer->start(QStringLiteral("/usr/bin/xandikos"),
                   {QStringLiteral("-d"), FDir->filePath(QStringLiteral("storage")),
                    QStringLiteral("--defaults"), QStringLiteral("-l"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("-p"), QString::number(FPort)});
    if (!FServer->waitForStarted(5000)) {
        qWarning("xandikos did not start");
        return false;
    }
    bool up = false;
    // A started process may not be listening yet, so the port is tried up to 200 times, with a new
    // socket each time and a 50 ms pause after a failure.
    for (int i = 0; i < 200 && !up; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, FPort);
        up = socket.waitForConnected(100);
        if (!up)
            QTest::qWait(50);
    }
    if (!up) {
        qWarning("xandikos does not listen");
        return false;
    }
    // Needs the listening server; an invalid URL here makes Start return false.
    FCollection = NewCollection(QStringLiteral("tasks"));
    return FCollection.isValid();
}

QUrl TxandikosFixture::UrlOf(const QString &aName) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/user/calendars/%2/").arg(FPort).arg(aName));
}

QUrl TxandikosFixture::NewCollection(const QString &aName) {
    return TradicaleFixture::MakeCalendar(UrlOf(aName),
                                          "<D:displayname>" + aName.toUtf8() + "</D:displayname>");
}

void TxandikosFixture::Stop() {
    TradicaleFixture::StopServer(FServer);
}
