#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTest>

// Regional texts under pinned locales. Qt reads the regional formats from LC_ALL, LC_TIME
// and LANG once per process, so each locale gets a process of its own: the test's row runs
// again in a copy of the test program started under that locale, where the test compares
// what the program shows with literal texts of that locale.
namespace KeloLocaleRun {

// The locale this process was started under for one row ("de_DE"); empty in a plain run.
inline QString pinned() {
    return qEnvironmentVariable("KELO_TEST_LOCALE");
}

// Runs the current test function's current row again under aLocale; true when it passed
// there. aOutput receives the copy's output.
inline bool runCurrentRowUnder(const QString &aLocale, QString *aOutput) {
    const QString name = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(':') +
                         QString::fromUtf8(QTest::currentDataTag());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString value = aLocale + QStringLiteral(".UTF-8");
    for (const char *variable : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANG"})
        env.insert(QString::fromLatin1(variable), value);
    env.insert(QStringLiteral("KELO_TEST_LOCALE"), aLocale);
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(), {name});
    const bool ended = copy.waitForFinished(120000);
    *aOutput = QString::fromUtf8(copy.readAll());
    // Passed, not skipped: the row ran there.
    return ended && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0 &&
           aOutput->contains(QStringLiteral("PASS   : ")) &&
           !aOutput->contains(QStringLiteral("SKIP   : "));
}

} // namespace KeloLocaleRun

// In a test function with a "locale" column: in a plain run, runs this row under its locale
// in a copy of the program and ends the row with that outcome; in that copy, checks that the
// locale took and goes on with the test's own checks.
#define KELO_RUN_UNDER_LOCALE(aLocale)                                                             \
    do {                                                                                           \
        if (KeloLocaleRun::pinned().isEmpty()) {                                                   \
            QString output;                                                                        \
            QVERIFY2(KeloLocaleRun::runCurrentRowUnder(aLocale, &output), qPrintable(output));     \
            return;                                                                                \
        }                                                                                          \
        QCOMPARE(KeloLocaleRun::pinned(), aLocale);                                                \
        QCOMPARE(QLocale::system().name(), aLocale);                                               \
    } while (false)
