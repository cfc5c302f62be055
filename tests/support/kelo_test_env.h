#pragma once

#include "kelo_test_core.h"
#include "nuv_application.h"
#include "nuv_dialogs.h"

// What tests with windows add to the isolated environment of kelo_test_core.h.
namespace KeloTestEnv {

// Message boxes are answered without showing them: Ok (or Cancel, No, Close) unless a
// test installs its own hook. What was shown stays readable through
// NuvDialogs::shownMessages().
void installDefaultDialogAnswers();

} // namespace KeloTestEnv

// Like QTEST_MAIN, with the isolated environment and the program's application object,
// so that errors raised by event handlers reach the general error display.
#define KELO_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[]) {                                                             \
        KeloTestEnv::setUp();                                                                      \
        TnuvApplication app(argc, argv);                                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        KeloTestEnv::installDefaultDialogAnswers();                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
