#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// A third real CalDAV server for one test process: Debian's Cyrus IMAP with its CalDAV
// module, whose configuration, mail spool, databases and password file all live in a
// temporary folder of its own, with its httpd (and an imapd, to create the user's mailbox
// by a first login) on free ports of 127.0.0.1. Cyrus keeps one UID once across all the
// calendars of an account, lists addresses without percent-encoding what needs none, and
// says why it refuses an upload.
class TcyrusFixture {
public:
    static inline const QString User = QStringLiteral("alice");
    static inline const QString Password = QStringLiteral("wonderland");
    static constexpr bool HasLogin = true;
    static inline const QString Name = QStringLiteral("Cyrus");

    // Starts the server, creates the user's mailbox and the collection "tasks"; false
    // (with a message through qWarning) when Cyrus is missing or cannot start.
    bool Start();
    void Stop();
    ~TcyrusFixture() { Stop(); }

    QUrl Collection() const { return FCollection; }
    // Makes a fresh calendar collection for tasks.
    QUrl NewCollection(const QString &aName);
    // The URL a collection of that name would have (not made).
    QUrl UrlOf(const QString &aName) const;
    quint16 Port() const { return FPort; }

private:
    bool Login();

    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FServer;
    quint16 FPort = 0;
    quint16 FImapPort = 0;
    QUrl FCollection;
};
