#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

// Every message box and modal dialog of both programs goes through here, so that tests
// can answer them in advance and read what was shown.
namespace NuvDialogs {

enum class Kind { Information, Warning, Error, Confirmation };

struct Message {
    Kind kind;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Shows a modal message box and answers the button pressed.
QMessageBox::StandardButton MessageDlg(QWidget *aParent, Kind aKind, const QString &aText,
                                       QMessageBox::StandardButtons aButtons = QMessageBox::Ok,
                                       QMessageBox::StandardButton aDefault = QMessageBox::NoButton,
                                       const QString &aTitle = QString());
void ShowMessage(const QString &aText, QWidget *aParent = nullptr);
void ShowError(const QString &aText, QWidget *aParent = nullptr);

// Runs a dialog modally (QDialog::exec) and answers its result.
int ExecModal(QDialog *aDialog);

// Test seams. A message hook answers message boxes instead of showing them; a modal hook
// drives a dialog (it may fill it and press its buttons) and answers its result instead
// of running it. Every message is also recorded while a message hook is set.
using MessageHook = std::function<QMessageBox::StandardButton(const Message &)>;
using ModalHook = std::function<int(QDialog *)>;
void setMessageHook(MessageHook aHook);
void setModalHook(ModalHook aHook);
QList<Message> shownMessages();
void clearShownMessages();

} // namespace NuvDialogs
