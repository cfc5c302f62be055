/*
 * Sends message boxes and modal dialogs through two replaceable hooks. With a message hook set,
 * MessageDlg records the message and returns the hook's answer; without one it runs a real box.
 * ShowMessage and ShowError end in MessageDlg, so the same hook and record cover them.
 */
#include "nuv_dialogs.h"

#include <QApplication>
#include <QDialog>

namespace {
NuvDialogs::MessageHook gMessageHook;
NuvDialogs::ModalHook gModalHook;
QList<NuvDialogs::Message> gShown;

QMessageBox::Icon iconOf(NuvDialogs::Kind aKind) {
    switch (aKind) {
    case NuvDialogs::Kind::Information:
        return QMessageBox::Information;
    case NuvDialogs::Kind::Warning:
        return QMessageBox::Warning;
    case NuvDialogs::Kind::Error:
        return QMessageBox::Critical;
    case NuvDialogs::Kind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
} // namespace

namespace NuvDialogs {

QMessageBox::StandardButton MessageDlg(QWidget *aParent, Kind aKind, const QString &aText,
                                       QMessageBox::StandardButtons aButtons,
                                       QMessageBox::StandardButton aDefault,
                                       const QString &aTitle) {
    const QString title = aTitle.isEmpty() ? QApplication::applicationDisplayName() : aTitle;
    if (gMessageHook) {
        const Message message{aKind, title, aText, aButtons};
        // Recorded before the hook runs, so the hook already finds this message in
        // shownMessages().
        gShown.append(message);
        return gMessageHook(message);
    }
    QMessageBox box(iconOf(aKind), title, aText, aButtons, aParent);
    // With NoButton the choice of default is left to QMessageBox.
    if (aDefault != QMessageBox::NoButton)
        box.setDefaultButton(aDefault);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowMessage(const QString &aText, QWidget *aParent) {
    MessageDlg(aParent, Kind::Information, aText);
}

void ShowError(const QString &aText, QWidget *aParent) {
    MessageDlg(aParent, Kind::Error, aText);
}

int ExecModal(QDialog *aDialog) {
    if (gModalHook)
        return gModalHook(aDialog);
    return aDialog->exec();
}

// An empty function brings the real boxes back. The recorded messages stay until
// clearShownMessages().
void setMessageHook(MessageHook aHook) {
    gMessageHook = std::move(aHook);
}

// Independent of the message hook: setting one leaves the other as it was.
void setModalHook(ModalHook aHook) {
    gModalHook = std::move(aHook);
}

QList<Message> shownMessages() {
    return gShown;
}

void clearShownMessages() {
    gShown.clear();
}

} // namespace NuvDialogs
