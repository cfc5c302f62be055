/*
 * Runs a private Cyrus server with IMAP and CalDAV services out of a temporary folder, for tests
 * that need a real calendar server. Start does the work in a fixed order: it writes the
 * configuration, creates the account, gives the folder to the user Cyrus runs as, launches the
 * master and waits for both ports. It then logs in once over IMAP and creates the first calendar
 * over HTTP. The ports, folder and process are kept in members, on which URL building, login and
 * shutdown depend.
 */
#include "cyrus_fixture.h"

#include "kelo_test_env.h"
#include "radicale_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kMaster = QStringLiteral("/usr/lib/cyrus/bin/master");
const QString kHttpd = QStringLiteral("/usr/lib/cyrus/bin/httpd");
const QString kSaslPasswd = QStringLiteral("/usr/sbin/saslpasswd2");

bool Listens(quint16 aPort) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, aPort);
    return socket.waitForConnected(100);
}

// Cyrus's services refuse to run as root: the master then becomes the package's "cyrus"
// user, which must be able to reach and own the folder. Run by anyone else, Cyrus runs as
// that user.
struct TRunAs {
    QString Name;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// Fails when the account does not exist, for instance as root with no "cyrus" user. The values are
// copied out at once because passwd points to static storage that a later lookup may overwrite.
bool RunAs(TRunAs &aUser) {
    const passwd *user = geteuid() == 0 ? getpwnam("cyrus") : getpwuid(geteuid());
    if (!user)
        return false;
    aUser = {QString::fromLocal8Bit(user->pw_name), user->pw_uid, user->pw_gid};
    return true;
}

// Hands the folder to that user, and lets it pass through the folders above that belong to
// this test (the test's home is readable by its owner only).
bool HandOver(const QString &aFolder, const TRunAs &aUser) {
    // Only root may give files away; anyone else runs Cyrus under their own account and already
    // owns the folder.
    if (geteuid() != 0)
        return true;
    const auto own = [&aUser](const QString &aPath) {
        return ::chown(QFile::encodeName(aPath).constData(), aUser.Uid, aUser.Gid) == 0;
    };
    bool ok = own(aFolder);
    QDirIterator it(aFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // own(it.next()) stands before "&& ok" on purpose: the other way round, one failed chown would
    // short-circuit the call, the iterator would stop advancing and the loop would never end.
    while (it.hasNext())
        ok = own(it.next()) && ok;
    // canonicalPath() is empty for a folder that does not exist, and the walk upwards is then
    // skipped.
    const QString home = QDir(KeloTestEnv::home()).canonicalPath();
    for (QDir up = QFileInfo(aFolder).dir(); !home.isEmpty(); up.cdUp()) {
        const QString path = up.canonicalPath();
        if (!path.startsWith(home))
            break;
        struct stat info {};
        // Adds only the right to pass through, not to list: 0700 becomes 0701. The mask drops the
        // file type bits that st_mode also carries.
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            ::chmod(QFile::encodeName(path).constData(), (info.st_mode & 07777) | S_IXOTH);
        if (path == home)
            break;
    }
    return ok;
}

} // namespace

// Each failing step returns false at once, and what was set up before it stays in the members.
bool TcyrusFixture::Start() {
    for (const QString &program : {kMaster, kHttpd, kSaslPasswd})
        if (!QFileInfo(program).isExecutable()) {
            qWarning("Cyrus is not installed here (%s is missing): install cyrus-imapd, "
                     "cyrus-caldav and sasl2-bin",
                     qPrintable(program));
            return false;
        }
    TRunAs runAs;
    if (!RunAs(runAs)) {
        qWarning("no user for Cyrus to run as");
        return false;
    }
    // The folder and everything in it are deleted when this object is destroyed or replaced.
    FDir = std::make_unique<QTemporaryDir>();
    const QDir dir(FDir->path());
    for (const char *folder :
         {"conf/db", "conf/socket", "conf/proc", "conf/lock", "conf/log", "spool", "run"})
        dir.mkpath(QLatin1String(folder));
    // Nothing is bound to the first port yet, so the second call could return the same number; the
    // loop repeats until they differ.
    FPort = TradicaleFixture::FreePort();
    do
        FImapPort = TradicaleFixture::FreePort();
    while (FImapPort == FPort);

    const QString config = dir.filePath(QStringLiteral("imapd.conf"));
    const QString sasldb = dir.filePath(QStringLiteral("sasldb2"));
    // The three-argument arg() fills all markers in one pass, so a "%2" within the folder's path
    // would not be replaced by mistake.
    KeloTestEnv::writeBytes(
        config, QStringLiteral("configdirectory: %1/conf\n"
                               "defaultpartition: default\n"
                               "partition-default: %1/spool\n"
                               "proc_path: %1/conf/proc\n"
                               "mboxname_lockpath: %1/conf/lock\n"
                               "lmtpsocket: %1/run/lmtp\n"
                               "idlesocket: %1/run/idle\n"
                               "notifysocket: %1/run/notify\n"
                               "cyrus_user: %2\n"
                               "servername: localhost\n"
                               "syslog_prefix: kelo-test-cyrus\n"
                               // A first login creates the user's mailbox; the calendars follow.
                               "autocreate_quota: 0\n"
                               "allowplaintext: yes\n"
                               "sasl_pwcheck_method: auxprop\n"
                               "sasl_auxprop_plugin: sasldb\n"
                               "sasl_sasldb_path: %3\n"
                               "sasl_mech_list: PLAIN\n"
                               "httpmodules: caldav\n"
                               "httpallowcompress: no\n")
                    .arg(FDir->path(), runAs.Name, sasldb)
                    .toUtf8());
    const QString services = dir.filePath(QStringLiteral("cyrus.conf"));
    KeloTestEnv::writeBytes(
        services, QStringLiteral("START {\n}\nSERVICES {\n"
                                 "  http cmd=\"httpd -C %1\" listen=\"127.0.0.1:%2\" prefork=0\n"
                                 "  imap cmd=\"imapd -C %1\" listen=\"127.0.0.1:%3\" prefork=0\n"
                                 "}\nEVENTS {\n}\n")
                      .arg(config)
                      .arg(FPort)
                      .arg(FImapPort)
                      .toUtf8());

    // Writes the account into the same sasldb file that imapd.conf names. The password goes
    // through standard input, and closing the channel marks its end.
    QProcess passwd;
    passwd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    passwd.start(kSaslPasswd, {QStringLiteral("-p"), QStringLiteral("-c"), QStringLiteral("-f"),
                               sasldb, QStringLiteral("-u"), QStringLiteral("localhost"), User});
    passwd.write(Password.toUtf8());
    passwd.closeWriteChannel();
    if (!passwd.waitForFinished(10000) || passwd.exitCode() != 0) {
        qWarning("saslpasswd2 failed");
        return false;
    }
    // Must come after the last file is written, sasldb2 included, and before the master starts, or
    // Cyrus could meet files it does not own.
    if (!HandOver(FDir->path(), runAs)) {
        qWarning("the Cyrus folder cannot be handed to %s", qPrintable(runAs.Name));
        return false;
    }

    FServer = std::make_unique<QProcess>();
    // A session of its own: the master ends its process group when it stops, and the test
    // must not be in it.
    FServer->setChildProcessModifier([] { ::setsid(); });
    // Output goes straight to a file, which the warning below quotes if the ports never open.
    FServer->setProcessChannelMode(QProcess::MergedChannels);
    FServer->setStandardOutputFile(dir.filePath(QStringLiteral("master.log")));
    FServer->start(kMaster, {QStringLiteral("-C"), config, QStringLiteral("-M"), services,
                             QStringLiteral("-p"), dir.filePath(QStringLiteral("run/master.pid")),
                             QStringLiteral("-D")});
    if (!FServer->waitForStarted(5000)) {
        qWarning("the Cyrus master did not start");
        return false;
    }
    bool up = false;
    // Up to 200 rounds with 50 ms pauses, so at least 10 seconds unless the master exits first.
    // qWait runs the event loop, which lets state() notice such an exit.
    for (int i = 0; i < 200 && !up && FServer->state() == QProcess::Running; ++i) {
        up = Listens(FPort) && Listens(FImapPort);
        if (!up)
            QTest::qWait(50);
    }
    if (!up) {
        qWarning("Cyrus does not listen: %s",
                 KeloTestEnv::readBytes(dir.filePath(QStringLiteral("master.log"))).constData());
        return false;
    }
    if (!Login()) {
        qWarning("the first login to Cyrus failed");
        return false;
    }
    FCollection = NewCollection(QStringLiteral("tasks"));
    return FCollection.isValid();
}

bool TcyrusFixture::Login() {
    // One IMAP login makes the user's mailbox, under which Cyrus keeps the calendars.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, FImapPort);
    if (!socket.waitForConnected(5000))
        return false;
    // Keeps everything received so far, so a reply split over two reads, "* O" then "K", still
    // matches. Since it is never cleared, the tags "a" and "b" tell the replies apart.
    QByteArray seen;
    const auto waitFor = [&](const QByteArray &aLineStart) {
        for (int i = 0; i < 100; ++i) {
            for (const QByteArray &line : seen.split('\n'))
                if (line.startsWith(aLineStart))
                    return true;
            // A quiet 100 ms only uses up a round; a closed connection ends the wait. A refused
            // login, "a NO", matches nothing and fails after about 10 seconds of silence, or
            // sooner if the server hangs up.
            if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
                return false;
            seen += socket.readAll();
        }
        return false;
    };
    if (!waitFor("* OK"))
        return false;
    // Name and password are sent unquoted, so they must not contain spaces or characters special
    // to IMAP.
    socket.write("a LOGIN " + User.toUtf8() + ' ' + Password.toUtf8() + "\r\n");
    if (!waitFor("a OK"))
        return false;
    socket.write("b LOGOUT\r\n");
    // The result is ignored because the login has already succeeded; waiting just lets the session
    // end in order.
    waitFor("b OK");
    return true;
}

// Usable only once Start has chosen FPort.
QUrl TcyrusFixture::UrlOf(const QString &aName) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/dav/calendars/user/%2/%3/")
                    .arg(FPort)
                    .arg(User, aName));
}

// The name goes unescaped into both the URL and the XML, so keep it to plain letters and digits.
// VTODO as the sole component asks for a calendar that holds tasks, not events.
QUrl TcyrusFixture::NewCollection(const QString &aName) {
    return TradicaleFixture::MakeCalendar(
        UrlOf(aName),
        "<D:displayname>" + aName.toUtf8() +
            "</D:displayname><C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
            "</C:supported-calendar-component-set>",
        User, Password);
}

// Leaves FDir alone, so the data and master.log outlast the server process.
void TcyrusFixture::Stop() {
    // The master ends its services on SIGTERM and waits for them.
    TradicaleFixture::StopServer(FServer, 10000);
}
