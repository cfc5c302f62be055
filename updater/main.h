#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class TnuvParams;

// The updater's window. When it is first shown it runs the update of the application
// named on the command line ("appid=<id>"), writing every step to its log, and stays open
// until the user closes it.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // aParams: the program's parameters; the process-wide ones when none are given.
    explicit TfrmMain(TnuvParams *aParams = nullptr, QWidget *aParent = nullptr);
    ~TfrmMain() override;

    QWidget *pnlMain;
    QPlainTextEdit *memLog;
    QWidget *pnlButtons;
    QPushButton *btnClose;

    void FormShow();
    void btnCloseClick();
    // Appends one line "[<date time>]\t<message>" to the log and to standard output.
    void logMessage(const QString &aMessage);
    void run();

    bool isRunning() const { return FRunning; }
    // The folder the package is written to: the updater's own by default. For tests.
    QString PackageFolder;

protected:
    void showEvent(QShowEvent *aEvent) override;
    void closeEvent(QCloseEvent *aEvent) override;

private:
    struct HttpResult {
        int status = 500;
        QByteArray body;
    };
    // One GET of aUrl: no redirects followed, no proxy, a transport failure is status 500.
    static HttpResult httpGet(const QString &aUrl, qint64 aMaxSize);
    static void pump();
    // Lets aMs pass with the window's events handled.
    static void wait(int aMs);
    void UpdateControls();
    void runSteps();

    TnuvParams *FParams;
    bool FShown = false;
    bool FRunning = false;
    bool FCloseRequested = false;
};
