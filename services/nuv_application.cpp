/*
 * Turns an error that escapes event delivery into an error box.
 */
#include "nuv_application.h"

#include "nuv_dialogs.h"
#include "nuv_errors.h"

TnuvApplication::TnuvApplication(int &argc, char **argv)
    : QApplication(argc, argv) {}

bool TnuvApplication::notify(QObject *aReceiver, QEvent *aEvent) {
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        NuvDialogs::ShowError(QStringLiteral("Unknown error"));
    }
    return false;
}

void ShowException(const std::exception &aError) {
    // An ENuvError's what() is UTF-8, so its own QString is shown instead of decoding what() as
    // local 8-bit text.
    if (const auto *error = dynamic_cast<const ENuvError *>(&aError))
        NuvDialogs::ShowError(error->message());
    else
        NuvDialogs::ShowError(QString::fromLocal8Bit(aError.what()));
}
