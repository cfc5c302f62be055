/*
 * Builds a modal dialog that holds just an OK and a Cancel button, runs it, and on confirmation
 * has the given settings object save itself.
 */
#include "tasks_form_settings.h"

#include "nuv_dialogs.h"
#include "tasks_settings.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

bool ShowSettings(TtasksSettings *aSettings) {
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("frmSettings"));
    dialog.setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(&dialog);
    // The dialog owns its layout and buttons, so they go when it leaves the stack.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const bool confirmed = NuvDialogs::ExecModal(&dialog) == QDialog::Accepted;
    // Without aSettings nothing is saved, yet a confirmed dialog still answers true.
    if (confirmed && aSettings)
        aSettings->Save();
    return confirmed;
}
