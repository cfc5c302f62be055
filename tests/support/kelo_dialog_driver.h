#pragma once

#include "nuv_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <functional>

// Drives the modal dialogs of a test: the next dialog run through NuvDialogs::ExecModal is
// shown as the user would see it, handed to aDrive (which types, clicks and checks), and
// answers the result its buttons left (Rejected when none closed it, as the close box
// would). aDrive may record failures with QVERIFY/QCOMPARE: the test checks
// QTest::currentTestFailed() afterwards.
namespace KeloDialogDriver {

inline void driveNext(std::function<void(QDialog *)> aDrive) {
    NuvDialogs::setModalHook([aDrive](QDialog *aDialog) {
        aDialog->setResult(QDialog::Rejected);
        aDialog->show();
        if (!QTest::qWaitForWindowExposed(aDialog))
            qWarning("the dialog was not exposed");
        QApplication::setActiveWindow(aDialog);
        if (!QTest::qWaitForWindowActive(aDialog))
            qWarning("the dialog did not become active");
        aDrive(aDialog);
        const int result = aDialog->result();
        aDialog->hide();
        return result;
    });
}

inline void stop() {
    NuvDialogs::setModalHook(nullptr);
}

template <class T> T *find(QDialog *aDialog, const char *aName) {
    T *child = aDialog->findChild<T *>(QString::fromLatin1(aName));
    if (!child)
        qWarning("no control %s", aName);
    return child;
}

} // namespace KeloDialogDriver
