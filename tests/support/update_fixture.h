#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Fixtures of the update path: the update web service (PHP's own SoapServer behind PHP's
// built-in web server, on a loopback port, also serving package files), a minisign key
// pair made by the minisign tool, and copies of the programs in a folder of their own
// with their own updater.ini.
namespace UpdateFixture {

// A free loopback port (taken from the system, then let go).
quint16 freePort();
// A loopback port on which nothing listens.
quint16 closedPort();

class TUpdateServer {
public:
    TUpdateServer();
    ~TUpdateServer();

    // Starts the server; false (and aError) when PHP or its SOAP module is missing.
    bool start(QString *aError);
    void stop();

    QString baseUrl() const;     // http://127.0.0.1:<port>
    QString endpointUrl() const; // baseUrl + "/scripts/nuv_services.php"
    QString docRoot() const;     // files under it are served at baseUrl + "/<name>"

    void setUpdateAnswer(const QString &aAnswer);
    void setRunAnswer(const QString &aAnswer);
    void setFault(const QString &aFaultString); // empty: no fault
    // One line per call: operation, SOAPAction, arguments (tab-separated).
    QStringList calls() const;
    void clearCalls();

private:
    void writeState(const QString &aName, const QString &aText);
    QTemporaryDir FDir;
    QProcess FPhp;
    quint16 FPort = 0;
};

class TMinisignKey {
public:
    // Makes a key pair without a password in a folder of its own.
    bool generate(QString *aError);
    QString publicKey() const { return FPublicKey; } // the base64 line
    // Writes <aFile>.minisig; aLegacy signs the whole file instead of its hash.
    bool sign(const QString &aFile, bool aLegacy = false) const;

private:
    QTemporaryDir FDir;
    QString FPublicKey;
};

// A folder with copies of kelo and updater (a program's folder is where it looks for
// updater.ini and where the updater writes packages).
class TProgramFolder {
public:
    bool create(QString *aError);
    QString path() const { return FDir.path(); }
    QString program(const QString &aName) const { return FDir.filePath(aName); }
    void writeUpdaterIni(const QString &aUpdateUrl, const QString &aPublisherKey);
    // Files in the folder other than the programs and updater.ini.
    QStringList strayFiles() const;

private:
    QTemporaryDir FDir;
};

// A shell script that writes aMarker when it runs.
QByteArray markerPackage(const QString &aMarker);

} // namespace UpdateFixture
