// The parts of the services object that show windows: the update check with its message
// dialogs and the start of the updater from the active window. They live in the widgets
// library, so that the core services link no user interface.

#include "nuv_dialogs.h"
#include "nuv_services.h"
#include "nuv_utils.h"

#include <QApplication>
#include <QWidget>

bool TnuvServices::callCheckForUpdatesWithDialogs() {
    TnuvServices *services = Services() ? Services() : this;
    // A second click while the first check still waits for the server does nothing.
    if (services->FCheckRunning)
        return false;
    QString url;
    QString version;
    TnuvServicesUpdateState state = susNothing;
    services->FCheckRunning = true;
    try {
        state = services->callCheckForUpdates(QString(), QString(), url, version);
    } catch (...) {
        services->FCheckRunning = false;
        throw;
    }
    services->FCheckRunning = false;

    using NuvDialogs::Kind;
    QWidget *parent = QApplication::activeWindow();
    bool result = false;
    switch (state) {
    case susNewVersion:
        result =
            NuvDialogs::MessageDlg(parent, Kind::Confirmation,
                                   QStringLiteral("New version available, update from %1 => %2")
                                       .arg(services->appversion, version),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                                   QStringLiteral("Confirm")) == QMessageBox::Yes;
        break;
    case susNoNewVersion:
        NuvDialogs::MessageDlg(parent, Kind::Information,
                               QStringLiteral("Application is up to date!"), QMessageBox::Ok,
                               QMessageBox::Ok, QStringLiteral("Information"));
        break;
    case susCannotConnect:
        NuvDialogs::MessageDlg(
            parent, Kind::Error,
            QStringLiteral("Error connecting update servers! Please try again later!"),
            QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("Error"));
        break;
    case susNothing:
        NuvDialogs::MessageDlg(parent, Kind::Error, QStringLiteral("Unexpected error!"),
                               QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("Error"));
        break;
    }
    if (result)
        services->callApplicationUpdate();
    return result;
}

void TnuvServices::callApplicationUpdate() {
    const QString params = QStringLiteral("appid=%1").arg(appid);
    const QString updater = SiblingPath(QCoreApplication::applicationFilePath(), UpdaterFileName);
    QWidget *parent = QApplication::activeWindow();
    RunElevated(parent ? quintptr(parent->winId()) : 0, updater, params);
}
