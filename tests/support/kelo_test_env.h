#pragma once

#include "nuv_application.h"
#include "nuv_dialogs.h"

#include <QString>
#include <QTest>
#include <QVariant>

// The environment of one test process: a fresh temporary home with its own
// configuration, state, runtime and temp folders, so that nothing a test does reaches
// the user's files or another test's.
namespace KeloTestEnv {

// Points HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR
// into a new temporary folder and clears the Windows-style variables. Call before the
// application object exists.
void setUp();
QString home();

// Folder of the built executables (kelo, updater) and of the source tree.
QString binDir();
QString sourceDir();

// Message boxes are answered without showing them: Ok (or Cancel, No, Close) unless a
// test installs its own hook. What was shown stays readable through
// NuvDialogs::shownMessages().
void installDefaultDialogAnswers();

// Writes aData as the whole file (the test fails when it cannot); reads a whole file, or
// "<unreadable>" when it cannot be read.
void writeBytes(const QString &aPath, const QByteArray &aData);
QByteArray readBytes(const QString &aPath);

// Reads a database file through a connection of its own, as another program would: what
// is there is committed. No rows when the file is missing or the statement fails.
QList<QVariantList> readRows(const QString &aDbPath, const QString &aSQL);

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
