#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

// The environment of one test process: a fresh temporary home with its own
// configuration, state, runtime and temp folders, so that nothing a test does reaches
// the user's files or another test's. Links no widgets (see kelo_test_env.h for them).
namespace KeloTestEnv {

// Points HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR
// into a new temporary folder and clears the Windows-style variables. Call before the
// application object exists.
void setUp();
QString home();

// Folder of the built executables (kelo, updater) and of the source tree.
QString binDir();
QString sourceDir();

// Writes aData as the whole file (the test fails when it cannot); reads a whole file, or
// "<unreadable>" when it cannot be read.
void writeBytes(const QString &aPath, const QByteArray &aData);
QByteArray readBytes(const QString &aPath);

// Reads a database file through a connection of its own, as another program would: what
// is there is committed. No rows when the file is missing or the statement fails.
QList<QVariantList> readRows(const QString &aDbPath, const QString &aSQL);

// The files mapped into this process (libraries and plugins, from /proc/self/maps) whose
// path holds aPart, any case; each named once.
QStringList mappedFiles(const QString &aPart);

} // namespace KeloTestEnv

// Like QTEST_MAIN for a test without windows, with the isolated environment.
#define KELO_CORE_TEST_MAIN(TestObject)                                                            \
    int main(int argc, char *argv[]) {                                                             \
        KeloTestEnv::setUp();                                                                      \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
