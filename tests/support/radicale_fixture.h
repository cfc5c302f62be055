#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// A real CalDAV server for one test process: Debian's Radicale on 127.0.0.1 at a free
// port, with a temporary storage and one htpasswd user, and a task collection made for
// that user.
class TradicaleFixture {
public:
    static inline const QString User = QStringLiteral("alice");
    static inline const QString Password = QStringLiteral("wonderland");
    static constexpr bool HasLogin = true;
    static inline const QString Name = QStringLiteral("Radicale");

    // Starts the server and makes the collection "tasks"; false (with a message through
    // QWARN) when Radicale cannot start.
    bool Start();
    void Stop();
    ~TradicaleFixture() { Stop(); }

    // The task collection, and a fresh one for a test that needs an empty collection.
    QUrl Collection() const { return FCollection; }
    QUrl NewCollection(const QString &aName);
    // The URL a collection of that name would have (not made).
    QUrl UrlOf(const QString &aName) const;
    // The folder in which the server keeps the collection of that name: a test may copy it
    // away and put it back while no request runs, to start again from the same server.
    QString FolderOf(const QString &aName) const;
    quint16 Port() const { return FPort; }

    // Runs a Python script of the test folder with Debian's interpreter; its output.
    static QByteArray RunPython(const QString &aScript, const QStringList &aArgs, int *aExitCode);

    // A port nothing listens on.
    static quint16 FreePort();

    // Helpers of the server fixtures. Makes a calendar collection at aUrl by MKCALENDAR
    // with aProps set (logged in with Basic when aUser is given): aUrl, or an empty URL
    // (with a warning) when the server did not answer 201.
    static QUrl MakeCalendar(const QUrl &aUrl, const QByteArray &aProps,
                             const QString &aUser = QString(),
                             const QString &aPassword = QString());
    // Ends a server's process: asked to end, then killed after aWaitMs.
    static void StopServer(std::unique_ptr<QProcess> &aServer, int aWaitMs = 5000);

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FServer;
    quint16 FPort = 0;
    QUrl FCollection;
};
