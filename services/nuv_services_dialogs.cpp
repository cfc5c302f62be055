/*
 * Wraps the asynchronous update check in modal dialogs: the callback given to the services object
 * turns each outcome into one message. A Yes to a newer version leads on to callApplicationUpdate,
 * which launches the updater found beside the running executable. Answer and dialog come after the
 * starting call has returned, so the callback reaches the services object through a QPointer and
 * tests it before each use.
 */
#include "nuv_services_dialogs.h"

#include "nuv_application.h"
#include "nuv_dialogs.h"
#include "nuv_services.h"
#include "nuv_utils.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

bool callCheckForUpdatesWithDialogs(TnuvServices &aServices,
                                    std::function<void(bool aUpdaterStarted)> aDone) {
    // The window goes on while the service is asked; the dialogs come with the answer.
    QPointer<TnuvServices> services(&aServices);
    // The package address stays unnamed in the callback because the updater is given only the
    // appid.
    return aServices.callCheckForUpdatesAsync(
        [services, aDone](TnuvServicesUpdateState aState, const QString &, const QString &aVersion,
                          std::exception_ptr aError) {
            // When the services object is gone before the answer, aDone is skipped as well, so
            // callers cannot rely on it for cleanup.
            if (!services)
                return;
            bool result = false;
            // Tested before the state: an error arrives with susNothing, and the switch would
            // report it as "Unexpected error!".
            if (aError) {
                try {
                    std::rethrow_exception(aError);
                } catch (const std::exception &e) {
                    ShowException(e);
                }
            } else {
                using NuvDialogs::Kind;
                // Looked up when the answer arrives, since the window active at the start may be
                // closed by now.
                QWidget *parent = QApplication::activeWindow();
                switch (aState) {
                case susNewVersion:
                    // From 1.4 to 1.5 the question ends "update from 1.4 => 1.5"; only Yes sets
                    // result.
                    result = NuvDialogs::MessageDlg(
                                 parent, Kind::Confirmation,
                                 QStringLiteral("New version available, update from %1 => %2")
                                     .arg(services->appversion, aVersion),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                                 QStringLiteral("Confirm")) == QMessageBox::Yes;
                    break;
                case susNoNewVersion:
                    NuvDialogs::MessageDlg(
                        parent, Kind::Information, QStringLiteral("Application is up to date!"),
                        QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("Information"));
                    break;
                case susCannotConnect:
                    NuvDialogs::MessageDlg(
                        parent, Kind::Error,
                        QStringLiteral("Error connecting update servers! Please try again later!"),
                        QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("Error"));
                    break;
                case susNothing:
                    NuvDialogs::MessageDlg(parent, Kind::Error, QStringLiteral("Unexpected error!"),
                                           QMessageBox::Ok, QMessageBox::Ok,
                                           QStringLiteral("Error"));
                    break;
                }
                // The box was modal: the services may have ended meanwhile.
                if (result && services)
                    callApplicationUpdate(*services);
            }
            if (aDone)
                aDone(result && services);
        });
}

void callApplicationUpdate(TnuvServices &aServices) {
    const QString params = QStringLiteral("appid=%1").arg(aServices.appid);
    const QString updater = SiblingPath(QCoreApplication::applicationFilePath(), UpdaterFileName);
    QWidget *parent = QApplication::activeWindow();
    // Without an active window the owner handle is 0.
    RunElevated(parent ? quintptr(parent->winId()) : 0, updater, params);
}
