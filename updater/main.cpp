#include "main.h"

#include "nuv_clock.h"
#include "nuv_datetime.h"
#include "nuv_errors.h"
#include "nuv_services.h"
#include "nuv_signature.h"
#include "nuv_utils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The platform's suffix of executable files.
#ifdef Q_OS_WIN
const QString kExecutableSuffix = QStringLiteral(".exe");
#else
const QString kExecutableSuffix;
#endif

QString systemError(int aErrno) {
    return QString::fromLocal8Bit(std::strerror(aErrno));
}

// The downloaded package on disk. It is created new and exclusively, readable and
// writable by this user only, so that no other process can put anything in its place;
// after writing, it is kept open read-only, checked from that descriptor and started
// from it, so that what runs is exactly what was checked.
class TPackageFile {
public:
    ~TPackageFile() {
        if (FWrite >= 0)
            ::close(FWrite);
        if (FRead >= 0)
            ::close(FRead);
    }

    const QString &path() const { return FPath; }

    // Raises EInOutError when the file cannot be created or written.
    void create(const QString &aFolder, const QByteArray &aData) {
        for (int attempt = 0; attempt < 8 && FWrite < 0; ++attempt) {
            FPath = QDir(aFolder).filePath(RandomId() + kExecutableSuffix);
            FWrite = ::open(QFile::encodeName(FPath).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
            if (FWrite < 0 && errno != EEXIST)
                break;
        }
        if (FWrite < 0)
            fail(errno);
        FCreated = true;
        qint64 done = 0;
        while (done < aData.size()) {
            const ssize_t n =
                ::write(FWrite, aData.constData() + done, size_t(aData.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(n < 0 ? errno : ENOSPC);
            done += n;
        }
        // The creation mode may have been narrowed by the umask; the package must run.
        if (::fchmod(FWrite, 0700) != 0 || ::fsync(FWrite) != 0)
            fail(errno);
        // Keep the file open read-only only: a file still open for writing cannot run.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(FWrite);
        FRead = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
        if (FRead < 0)
            fail(errno);
        ::close(FWrite);
        FWrite = -1;
    }

    // The bytes of the file as they are on disk now.
    QByteArray readBack() const {
        QByteArray data;
        struct stat st {};
        if (FRead < 0 || ::fstat(FRead, &st) != 0)
            return data;
        data.resize(qsizetype(st.st_size));
        qint64 done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(FRead, data.data() + done, size_t(data.size() - done), done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        data.resize(qsizetype(done));
        return data;
    }

    // Starts the checked package. As root it runs straight from the checked descriptor;
    // otherwise it goes through the elevated start of the platform by its path.
    bool start(quintptr aParentWindow) const {
        if (FRead < 0)
            return false;
        if (::geteuid() != 0)
            return RunElevated(aParentWindow, FPath, QString());
        return startFromDescriptor();
    }

    bool remove() {
        if (!FCreated)
            return false;
        FCreated = false;
        return ::unlink(QFile::encodeName(FPath).constData()) == 0;
    }

private:
    [[noreturn]] void fail(int aErrno) {
        const QString message =
            QStringLiteral("Cannot create file \"%1\". %2").arg(FPath, systemError(aErrno));
        if (FWrite >= 0) {
            ::close(FWrite);
            FWrite = -1;
        }
        if (FCreated)
            remove();
        throw EInOutError(message);
    }

    // Runs the package detached (it outlives the updater) from the open descriptor. A
    // pipe that closes on a successful exec tells whether the start worked.
    bool startFromDescriptor() const {
        const QByteArray program = QFile::encodeName(FPath);
        char *argv[] = {const_cast<char *>(program.constData()), nullptr};
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        const int fd = FRead;
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(report[0]);
            ::close(report[1]);
            return false;
        }
        if (child == 0) {
            // Only async-signal-safe calls from here on.
            ::close(report[0]);
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild != 0)
                ::_exit(grandchild < 0 ? 1 : 0);
            // A script reads itself through /dev/fd: the descriptor must survive the exec.
            ::fcntl(fd, F_SETFD, 0);
            ::fexecve(fd, argv, environ);
            const int error = errno;
            (void)!::write(report[1], &error, sizeof(error));
            ::_exit(127);
        }
        ::close(report[1]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int error = 0;
        ssize_t n;
        do
            n = ::read(report[0], &error, sizeof(error));
        while (n < 0 && errno == EINTR);
        ::close(report[0]);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
    }

    QString FPath;
    int FWrite = -1;
    int FRead = -1;
    bool FCreated = false;
};

} // namespace

TfrmMain::TfrmMain(TnuvParams *aParams, QWidget *aParent)
    : QWidget(aParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
    , FParams(aParams ? aParams : &Params()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Nuv Updater"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(489, 330);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlMain = new QWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));
    auto *mainLayout = new QVBoxLayout(pnlMain);
    mainLayout->setContentsMargins(3, 3, 3, 3);
    memLog = new QPlainTextEdit(pnlMain);
    memLog->setObjectName(QStringLiteral("memLog"));
    memLog->setAccessibleName(QStringLiteral("Log"));
    mainLayout->addWidget(memLog);
    layout->addWidget(pnlMain, 1);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(41);
    auto *buttonLayout = new QHBoxLayout(pnlButtons);
    buttonLayout->setContentsMargins(3, 3, 3, 3);
    buttonLayout->addStretch(1);
    btnClose = new QPushButton(QStringLiteral("Close"), pnlButtons);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(121, 35);
    buttonLayout->addWidget(btnClose);
    layout->addWidget(pnlButtons);

    QObject::connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);

    PackageFolder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    UpdateControls();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::UpdateControls() {
    btnClose->setEnabled(!FRunning);
}

void TfrmMain::showEvent(QShowEvent *aEvent) {
    QWidget::showEvent(aEvent);
    if (FShown)
        return;
    FShown = true;
    FormShow();
}

void TfrmMain::FormShow() {
    // The run starts once the window is on the screen and the message loop runs.
    QMetaObject::invokeMethod(this, &TfrmMain::run, Qt::QueuedConnection);
}

void TfrmMain::closeEvent(QCloseEvent *aEvent) {
    if (!FRunning) {
        QWidget::closeEvent(aEvent);
        return;
    }
    // The run goes on to its end; the window goes away now and the program then ends.
    FCloseRequested = true;
    aEvent->ignore();
    hide();
}

void TfrmMain::btnCloseClick() {
    close();
}

void TfrmMain::logMessage(const QString &aMessage) {
    // Stamped as the application log stamps its lines: regional, without a time zone.
    const QString stamp = DateTimeToRegionalText(NuvClock::Now());
    const QString line = QStringLiteral("[%1]\t%2").arg(stamp, aMessage);
    memLog->appendPlainText(line);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void TfrmMain::pump() {
    QCoreApplication::processEvents();
}

void TfrmMain::wait(int aMs) {
    // The run's order and pauses stay as they are; the window goes on painting and
    // taking clicks meanwhile (a close only takes effect when the run is over).
    QEventLoop loop;
    QTimer::singleShot(aMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

TfrmMain::HttpResult TfrmMain::httpGet(const QString &aUrl, qint64 aMaxSize) {
    HttpResult result;
    const QUrl url(aUrl);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return result;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setTransferTimeout(TnuvServices::timing().httpTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = manager.get(request);
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        result.body.append(reply->readAll());
        if (result.body.size() > aMaxSize) {
            tooLarge = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!tooLarge)
        result.body.append(reply->readAll());
    // No HTTP answer at all (refused, timed out, cut short) counts as a server error.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() && !tooLarge ? status.toInt() : 500;
    delete reply;
    return result;
}

void TfrmMain::run() {
    FRunning = true;
    UpdateControls();
    // Every path ends here, early ends and errors included.
    const auto finish = qScopeGuard([this] {
        FRunning = false;
        UpdateControls();
        if (FCloseRequested)
            close();
    });
    runSteps();
}

void TfrmMain::runSteps() {
    CreateServices(QStringLiteral("nuv_updater"), GetAppVersion());
    TnuvServices *services = Services();

    const QString appid = FParams->GetParam(QStringLiteral("appid"));
    if (appid.isEmpty()) {
        logMessage(QStringLiteral("appid parameter not defined"));
        return;
    }

    pump();
    logMessage(QStringLiteral("getting version of %1").arg(appid));
    const QString appversion = services->sendApplicationGetVersion(appid);
    pump();

    QString updateUrl;
    QString updateVersion;
    try {
        logMessage(QStringLiteral("initializing communication with ") +
                   QUrl(UpdateServiceUrl()).host() + QStringLiteral(" servers"));
        services->callRunNotification();
        pump();
        logMessage(QStringLiteral("getting version information from server"));
        switch (services->callCheckForUpdates(appid, appversion, updateUrl, updateVersion)) {
        case susNewVersion:
            logMessage(
                QStringLiteral("new version available %1 => %2").arg(appversion, updateVersion));
            pump();
            if (updateUrl.isEmpty()) {
                logMessage(QStringLiteral("updateurl is not defined"));
                return;
            }
            break;
        case susNoNewVersion:
            logMessage(QStringLiteral("application is up to date!"));
            return;
        case susCannotConnect:
            logMessage(QStringLiteral("error connecting update servers! Please try again later!"));
            return;
        case susNothing:
            logMessage(QStringLiteral("unexpected error!"));
            return;
        }
    } catch (const std::exception &) {
        logMessage(QStringLiteral("error connecting update server"));
        return;
    }

    logMessage(QStringLiteral("downloading new version"));
    // A package is held in memory whole; a QByteArray cannot hold more than this.
    HttpResult package = httpGet(updateUrl, qint64(std::numeric_limits<int>::max()) - 1);
    pump();
    if (package.status != 200) {
        logMessage(QStringLiteral("error downloading update; ResultCode = %1").arg(package.status));
        return;
    }

    TPackageFile file;
    file.create(PackageFolder, package.body);
    package.body.clear();
    pump();

    // Only a package signed with the publisher's key runs. The signature lies beside the
    // package: its path with ".minisig" added (a query of the URL stays as it is).
    QUrl signatureUrl(updateUrl);
    signatureUrl.setPath(signatureUrl.path() + QStringLiteral(".minisig"));
    const HttpResult signature = httpGet(signatureUrl.toString(), kMaxSignatureFileSize);
    QString reason;
    bool verified = false;
    if (signature.status != 200)
        reason = QStringLiteral("its signature could not be downloaded; ResultCode = %1")
                     .arg(signature.status);
    else
        verified =
            VerifyMinisignSignature(file.readBack(), signature.body, UpdatePublisherKey(), reason);
    if (!verified) {
        logMessage(QStringLiteral("package failed verification: %1").arg(reason));
        file.remove();
        return;
    }
    pump();

    logMessage(QStringLiteral("terminating %1").arg(appid));
    services->sendApplicationTerminate(appid);
    wait(2000);
    pump();

    logMessage(QStringLiteral("unpacking update package"));
    file.start(quintptr(winId()));
    pump();
    wait(2000);
    pump();

    logMessage(QStringLiteral("deleting update package"));
    file.remove();

    logMessage(QStringLiteral("done"));
}
