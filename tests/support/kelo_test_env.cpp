/*
 * Answers message boxes for tests with the first offered button in a fixed order: a box with Yes
 * and No gets No.
 */
#include "kelo_test_env.h"

namespace KeloTestEnv {

void installDefaultDialogAnswers() {
    NuvDialogs::setMessageHook([](const NuvDialogs::Message &aMessage) {
        for (QMessageBox::StandardButton b :
             {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close})
            if (aMessage.buttons.testFlag(b))
                return b;
        return QMessageBox::NoButton;
    });
}

} // namespace KeloTestEnv
