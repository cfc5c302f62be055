#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// A second real CalDAV server for one test process: Debian's Xandikos (git-backed) on
// 127.0.0.1 at a free port, with a temporary storage and a task collection. Xandikos asks
// for no login (it is meant to sit behind a proxy that does); User and Password are sent
// all the same and ignored.
class TxandikosFixture {
public:
    static inline const QString User = QStringLiteral("alice");
    static inline const QString Password = QStringLiteral("wonderland");
    static constexpr bool HasLogin = false;
    static inline const QString Name = QStringLiteral("Xandikos");

    bool Start();
    void Stop();
    ~TxandikosFixture() { Stop(); }

    QUrl Collection() const { return FCollection; }
    // Makes a fresh calendar collection for tasks.
    QUrl NewCollection(const QString &aName);
    // The URL a collection of that name would have (not made).
    QUrl UrlOf(const QString &aName) const;
    quint16 Port() const { return FPort; }

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<QProcess> FServer;
    quint16 FPort = 0;
    QUrl FCollection;
};
