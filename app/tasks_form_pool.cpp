#include "tasks_form_pool.h"

#include "nuv_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

bool ShowTasksPool() {
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("frmTasksPool"));
    dialog.setWindowTitle(QStringLiteral("Tasks Pool"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return NuvDialogs::ExecModal(&dialog) == QDialog::Accepted;
}
