/*
 * Provides what an update test needs: a PHP web service on loopback, a signing key pair and a
 * folder with copies of the programs. The test steers the service through small files in a state
 * folder, whose path PHP gets in its environment, and reads the received calls from a log in the
 * same place. Each of the three types writes into a temporary folder of its own that disappears
 * with the object. The server must be started before its URLs and state files are of use, and a
 * key generated before it signs.
 */
#include "update_fixture.h"

#include "kelo_test_core.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace UpdateFixture {

// Returns 0 when no port can be had. The listener closes on return, which is also what makes the
// result fit for closedPort.
quint16 freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

quint16 closedPort() {
    return freePort();
}

// ---------------------------------------------------------------------------------------

TUpdateServer::TUpdateServer() = default;

// Ends PHP in an orderly way before the members go; a QProcess destroyed while running kills its
// process.
TUpdateServer::~TUpdateServer() {
    stop();
}

bool TUpdateServer::start(QString *aError) {
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php"));
    if (php.isEmpty()) {
        *aError = QStringLiteral("php is not installed (packages php-cli, php-soap)");
        return false;
    }
    // Both folders must exist before PHP starts: www is its document root, and QFile does not
    // create the missing state folder for writeState.
    QDir().mkpath(FDir.filePath(QStringLiteral("state")));
    QDir().mkpath(FDir.filePath(QStringLiteral("www")));
    const QString router =
        KeloTestEnv::sourceDir() + QStringLiteral("/tests/support/nuv_update_service.php");
    // Starts from the inherited environment because setProcessEnvironment replaces the whole set,
    // and PHP would otherwise see this one variable alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NUV_TEST_STATE"), FDir.filePath(QStringLiteral("state")));
    FPhp.setProcessEnvironment(env);
    FPhp.setProcessChannelMode(QProcess::MergedChannels);
    // The port is free when chosen; another process could take it before PHP does, so
    // try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        FPort = freePort();
        // The router script comes last and is run by PHP's built-in server for each request.
        // Sending displayed errors to stderr keeps PHP warnings out of the SOAP answers.
        FPhp.start(php, {QStringLiteral("-d"), QStringLiteral("display_errors=stderr"),
                         QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(FPort),
                         QStringLiteral("-t"), docRoot(), router});
        // A program that cannot be launched will not do better on another port, so the remaining
        // attempts are skipped.
        if (!FPhp.waitForStarted(5000))
            break;
        QElapsedTimer clock;
        clock.start();
        // One attempt lasts about 5 seconds at most, or less once the process is known to have
        // ended.
        while (clock.elapsed() < 5000 && FPhp.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, FPort);
            if (probe.waitForConnected(200)) {
                // execute returns the exit code, and the one-line script exits with 0 when
                // SoapServer exists. Zero therefore means success, and other results, including a
                // failure to launch, count as a missing module.
                if (!QProcess::execute(php,
                                       {QStringLiteral("-r"),
                                        QStringLiteral("exit(class_exists('SoapServer')?0:1);")}))
                    return true;
                *aError = QStringLiteral("PHP's SOAP module is missing (package php-soap)");
                stop();
                return false;
            }
            QThread::msleep(50);
        }
        // A QProcess cannot be started again while it still runs, so the failed attempt is ended
        // before the next port is tried.
        stop();
    }
    *aError = QStringLiteral("the PHP web server did not start: ") +
              QString::fromLocal8Bit(FPhp.readAll());
    return false;
}

// Does nothing when PHP is not running, so repeated calls and the destructor are fine.
void TUpdateServer::stop() {
    if (FPhp.state() != QProcess::NotRunning) {
        FPhp.terminate();
        if (!FPhp.waitForFinished(3000)) {
            FPhp.kill();
            FPhp.waitForFinished(3000);
        }
    }
}

QString TUpdateServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(FPort);
}

QString TUpdateServer::endpointUrl() const {
    return baseUrl() + QStringLiteral("/scripts/nuv_services.php");
}

QString TUpdateServer::docRoot() const {
    return FDir.filePath(QStringLiteral("www"));
}

// Replaces the earlier text completely. The folder is made by start, so answers have to be set
// after it.
void TUpdateServer::writeState(const QString &aName, const QString &aText) {
    QFile file(FDir.filePath(QStringLiteral("state/") + aName));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(aText.toUtf8());
}

void TUpdateServer::setUpdateAnswer(const QString &aAnswer) {
    writeState(QStringLiteral("update.txt"), aAnswer);
}

void TUpdateServer::setRunAnswer(const QString &aAnswer) {
    writeState(QStringLiteral("run.txt"), aAnswer);
}

void TUpdateServer::setFault(const QString &aFaultString) {
    // An empty string deletes the file instead of writing an empty one, so the absence of the file
    // is what stands for no fault.
    if (aFaultString.isEmpty())
        QFile::remove(FDir.filePath(QStringLiteral("state/fault.txt")));
    else
        writeState(QStringLiteral("fault.txt"), aFaultString);
}

QStringList TUpdateServer::calls() const {
    QFile file(FDir.filePath(QStringLiteral("state/calls.log")));
    // No log yet reads as no calls, which is why clearCalls can simply delete the file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the piece after the final line break: "a\nb\n" gives two entries,
    // not three.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TUpdateServer::clearCalls() {
    QFile::remove(FDir.filePath(QStringLiteral("state/calls.log")));
}

// ---------------------------------------------------------------------------------------

bool TMinisignKey::generate(QString *aError) {
    QProcess minisign;
    minisign.setProcessChannelMode(QProcess::MergedChannels);
    // -W makes a key without a password, so neither this call nor sign waits for someone to type
    // one.
    minisign.start(QStringLiteral("minisign"),
                   {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                    FDir.filePath(QStringLiteral("key.pub")), QStringLiteral("-s"),
                    FDir.filePath(QStringLiteral("key.sec"))});
    if (!minisign.waitForFinished(10000) || minisign.exitCode() != 0) {
        *aError =
            QStringLiteral("minisign -G failed: ") + QString::fromLocal8Bit(minisign.readAll());
        return false;
    }
    QFile pub(FDir.filePath(QStringLiteral("key.pub")));
    if (!pub.open(QIODevice::ReadOnly))
        return false;
    // The public key file has a comment line followed by the key line. Trimming first removes the
    // final line break, so last() is the key and not an empty piece.
    const QList<QByteArray> lines = pub.readAll().trimmed().split('\n');
    FPublicKey = QString::fromLatin1(lines.last().trimmed());
    return true;
}

// Needs the secret key that generate wrote. A tool that cannot start, runs past 10 seconds or
// exits with an error gives false.
bool TMinisignKey::sign(const QString &aFile, bool aLegacy) const {
    QStringList args{QStringLiteral("-S"), QStringLiteral("-s"),
                     FDir.filePath(QStringLiteral("key.sec")), QStringLiteral("-m"), aFile};
    if (aLegacy)
        args.prepend(QStringLiteral("-l"));
    QProcess minisign;
    minisign.setProcessChannelMode(QProcess::MergedChannels);
    minisign.start(QStringLiteral("minisign"), args);
    return minisign.waitForFinished(10000) && minisign.exitCode() == 0;
}

// ---------------------------------------------------------------------------------------

bool TProgramFolder::create(QString *aError) {
    for (const QString &name : {QStringLiteral("kelo"), QStringLiteral("updater")}) {
        const QString source = KeloTestEnv::binDir() + QLatin1Char('/') + name;
        // QFile::copy carries the permissions over, so the copies stay executable. It does not
        // overwrite, so a second create on the same object fails.
        if (!QFile::copy(source, program(name))) {
            *aError = QStringLiteral("cannot copy ") + source;
            return false;
        }
    }
    return true;
}

void TProgramFolder::writeUpdaterIni(const QString &aUpdateUrl, const QString &aPublisherKey) {
    QFile file(program(QStringLiteral("updater.ini")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(
            QStringLiteral("; written by the test\n[main]\nupdate_url=%1\npublisher_key=%2\n")
                .arg(aUpdateUrl, aPublisherKey)
                .toUtf8());
}

QStringList TProgramFolder::strayFiles() const {
    // Hidden and system files are listed too, so leftovers with a leading dot are noticed;
    // subfolders are not.
    QStringList files = QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.removeAll(QStringLiteral("kelo"));
    files.removeAll(QStringLiteral("updater"));
    files.removeAll(QStringLiteral("updater.ini"));
    return files;
}

// With the marker /tmp/m the script writes to '/tmp/m'. $0 is expanded when the script runs, so
// the marker records the path it was started by. The marker path must not contain a single quote.
QByteArray markerPackage(const QString &aMarker) {
    return QStringLiteral("#!/bin/sh\necho \"installed by $0\" > '%1'\n").arg(aMarker).toUtf8();
}

} // namespace UpdateFixture
