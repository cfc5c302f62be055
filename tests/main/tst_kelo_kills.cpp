// The real kelo killed at every write and sync call it makes (strace's fault injection),
// and run on a disk with every size of room its write needs: every task is then found as
// it was before the command or as it is after it, never in between; a command that says it
// failed has changed nothing; and the command run again ends where an uninterrupted one
// ends. A tick, an edit, an import, a sync pass against Radicale, and the move of an
// earlier release's files.

#include "kelo_full_disk.h"
#include "kelo_secret_service.h"
#include "kelo_test_core.h"
#include "radicale_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

namespace {

// The calls that change a file or bring it to the disk. Qt renames with renameat2, SQLite
// removes with unlink; the other forms are traced so that none goes uncounted.
const QStringList Calls = {"write",     "pwrite64", "writev",   "pwritev",   "fsync",  "fdatasync",
                           "ftruncate", "rename",   "renameat", "renameat2", "unlink", "unlinkat"};

struct TRun {
    int Code = -1;
    bool Killed = false;
    QString Out;
    QString Err;
};

// What a config folder holds for the user, entry by entry: "task:ID" (the row, its tags
// and its rule), "sync:ID" (what the sync knows of it), "tags", "file:NAME", and for a sync
// "server:SUMMARY" (the server's copy). A task not named when the state is read is keyed
// by its summary instead of its id, which the run chose.
using TState = QMap<QString, QString>;

QString keloPath() {
    return KeloTestEnv::binDir() + QStringLiteral("/kelo");
}

// A conflict's copy carries the minute it was made in its summary.
QString Normal(QString aText) {
    static const QRegularExpression minute(QStringLiteral("\\(conflict \\d\\d:\\d\\d\\)"));
    return aText.replace(minute, QStringLiteral("(conflict)"));
}

// aNull: how NULL reads (the sync state's texts know no NULL apart from empty).
QString Join(const QVariantList &aRow, int aFrom = 0,
             const QString &aNull = QStringLiteral("NULL")) {
    QStringList parts;
    for (int i = aFrom; i < aRow.size(); ++i)
        parts << (aRow.at(i).isNull() ? aNull : aRow.at(i).toString());
    return parts.join(QLatin1Char('|'));
}

// The entries of aNow that are neither as in aBefore nor as in aAfter (missing counts as
// a value).
QStringList Between(const TState &aNow, const TState &aBefore, const TState &aAfter) {
    QStringList keys = aNow.keys() + aBefore.keys() + aAfter.keys();
    keys.removeDuplicates();
    QStringList bad;
    for (const QString &key : keys) {
        const QString now = aNow.value(key, QStringLiteral("<none>"));
        if (now != aBefore.value(key, QStringLiteral("<none>")) &&
            now != aAfter.value(key, QStringLiteral("<none>")))
            bad << QStringLiteral("%1 = %2 (before: %3; after: %4)")
                       .arg(key, now, aBefore.value(key, QStringLiteral("<none>")),
                            aAfter.value(key, QStringLiteral("<none>")));
    }
    return bad;
}

TState Only(const TState &aState, const QString &aPrefix) {
    TState part;
    for (auto [key, value] : aState.asKeyValueRange())
        if (key.startsWith(aPrefix))
            part.insert(key, value);
    return part;
}

// The entries in which aState differs from aExpected.
QString Diff(const TState &aState, const TState &aExpected) {
    QStringList keys = aState.keys() + aExpected.keys();
    keys.removeDuplicates();
    QStringList lines;
    for (const QString &key : keys)
        if (aState.value(key, QStringLiteral("<none>")) !=
            aExpected.value(key, QStringLiteral("<none>")))
            lines << QStringLiteral("%1 = %2, expected %3")
                         .arg(key, aState.value(key, QStringLiteral("<none>")),
                              aExpected.value(key, QStringLiteral("<none>")));
    return lines.join(QLatin1Char('\n'));
}

TState Without(const TState &aState, const QString &aPrefix) {
    TState rest = aState;
    rest.removeIf([&aPrefix](const auto &aEntry) { return aEntry.key().startsWith(aPrefix); });
    return rest;
}

QString Describe(const TState &aState) {
    QStringList lines;
    for (auto [key, value] : aState.asKeyValueRange())
        lines << key + QStringLiteral(" = ") + value;
    return lines.join(QLatin1Char('\n'));
}

// Waits until nothing is connected to the server on aPort any more: a request that a
// killed kelo sent may still be carried out after it died, and the server's files are read
// or put back only after that.
void WaitForServerIdle(quint16 aPort) {
    const QString port = QStringLiteral(":%1").arg(aPort, 4, 16, QLatin1Char('0')).toUpper();
    for (int i = 0; i < 500; ++i) {
        bool busy = false;
        for (const QByteArray &line :
             KeloTestEnv::readBytes(QStringLiteral("/proc/net/tcp")).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Connected, or closed by the client and not yet by the server.
            if (fields.size() > 3 && fields.at(1).endsWith(port.toLatin1()) &&
                (fields.at(3) == "01" || fields.at(3) == "08"))
                busy = true;
        }
        if (!busy)
            return;
        QThread::msleep(10);
    }
    qWarning("the server on port %u stays busy", aPort);
}

void CopyFolder(const QString &aFrom, const QString &aTo) {
    QDir(aTo).removeRecursively();
    QDirIterator it(aFrom, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QDir().mkpath(aTo);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = aTo + path.mid(aFrom.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(path, target))
            qWarning("cannot copy %s", qPrintable(path));
    }
}

} // namespace

// The sync's kills, against Radicale: in a test of their own where the build runs them so.
#define KELO_SYNC_ONLY()                                                                           \
    if (qEnvironmentVariableIsSet("KELO_KILLS_SYNC_APART"))                                        \
        QSKIP("run by tst_kelo_kills_sync");                                                       \
    if (!FSyncReady)                                                                               \
    QSKIP(qPrintable(FWhyNoSync))

class TestKeloKills : public QObject {
    Q_OBJECT

    TradicaleFixture FServer;
    TkeloSecretService FSecrets;
    bool FSyncReady = false;
    QString FWhyNoSync;

    // A device by its name, or by the absolute path of its home.
    static QString homeOf(const QString &aDevice) {
        if (aDevice.startsWith(QLatin1Char('/')))
            return aDevice;
        return KeloTestEnv::home() + QStringLiteral("/devices/") + aDevice;
    }
    static QString folderOf(const QString &aDevice) {
        return homeOf(aDevice) + QStringLiteral("/Kelo");
    }

    // A zone that a server keeps as it is written (one it reads as UTC, such as Etc/UTC, it
    // may write back in another form, which reads as another zone).
    static QProcessEnvironment envOf(const QString &aDevice) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeOf(aDevice));
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        return env;
    }
    // The same, for kelo under strace: a leak check cannot run in a traced process (in a
    // sanitizer build it would end every run with an error of its own).
    static QProcessEnvironment tracedEnvOf(const QString &aDevice) {
        QProcessEnvironment env = envOf(aDevice);
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        return env;
    }

    // kelo with aArgs for the device; with aKillAt, under strace, killed on entering the
    // aWhen-th call of that kind (each thread counts its own calls).
    static TRun run(const QString &aDevice, const QStringList &aArgs,
                    const QString &aKillAt = QString(), int aWhen = 0) {
        QProcess client;
        client.setProcessEnvironment(aKillAt.isEmpty() ? envOf(aDevice) : tracedEnvOf(aDevice));
        if (aKillAt.isEmpty()) {
            client.start(keloPath(), aArgs);
        } else {
            client.start(
                QStringLiteral("strace"),
                QStringList{
                    "-f", "-o", "/dev/null", "-e", "trace=" + Calls.join(','), "-e",
                    QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(aKillAt).arg(aWhen),
                    "--", keloPath()} +
                    aArgs);
        }
        TRun result;
        if (!client.waitForFinished(120000)) {
            client.kill();
            client.waitForFinished();
            result.Err = QStringLiteral("<did not end>");
            return result;
        }
        // strace ends by the signal that ended kelo.
        result.Killed = client.exitStatus() == QProcess::CrashExit;
        result.Code = result.Killed ? -1 : client.exitCode();
        result.Out = QString::fromUtf8(client.readAllStandardOutput());
        result.Err = QString::fromUtf8(client.readAllStandardError());
        return result;
    }

    // The traced calls of one uninterrupted run, by kind, of the thread that makes most of
    // them; and whether the calls on files came from one thread alone.
    static QMap<QString, int> countCalls(const QString &aDevice, const QStringList &aArgs,
                                         QString &aThreads) {
        const QString log = KeloTestEnv::home() + QStringLiteral("/calls.txt");
        QProcess client;
        client.setProcessEnvironment(tracedEnvOf(aDevice));
        client.start(
            QStringLiteral("strace"),
            QStringList{"-f", "-y", "-o", log, "-e", "trace=" + Calls.join(','), "--", keloPath()} +
                aArgs);
        client.waitForFinished(120000);
        QMap<QString, QMap<QString, int>> byThread; // thread -> kind -> calls
        QMap<QString, int> onFiles;                 // thread -> calls on files
        static const QRegularExpression line(
            QStringLiteral("^(\\d+) +(\\w+)\\((\\d+<([^>]*)>|\"([^\"]*)\")?"));
        for (const QByteArray &text : KeloTestEnv::readBytes(log).split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
            if (!m.hasMatch() || !Calls.contains(m.captured(2)))
                continue;
            ++byThread[m.captured(1)][m.captured(2)];
            const QString path = m.captured(4).isEmpty() ? m.captured(5) : m.captured(4);
            if (path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("/dev/")))
                ++onFiles[m.captured(1)];
        }
        QMap<QString, int> most;
        for (const QString &kind : Calls)
            most.insert(kind, 0);
        QStringList threads;
        for (auto [thread, kinds] : byThread.asKeyValueRange()) {
            int total = 0;
            for (auto [kind, count] : kinds.asKeyValueRange()) {
                most[kind] = std::max(most.value(kind), count);
                total += count;
            }
            threads
                << QStringLiteral("%1 calls, %2 on files").arg(total).arg(onFiles.value(thread));
        }
        aThreads = threads.join(QStringLiteral("; "));
        return most;
    }

    // The state of a device's folder, read from a copy so that the files stay as they are.
    // aKnown: the ids of the tasks that keep their key; a task of another id is keyed by its
    // summary. aServer: the server's collection folder, when the server's copy counts.
    static TState stateOf(const QString &aDevice, const QSet<QString> &aKnown,
                          const QString &aServer = QString()) {
        const QTemporaryDir scratch;
        const QString copy = scratch.path() + QStringLiteral("/Kelo");
        CopyFolder(folderOf(aDevice), copy);
        const QString db = copy + QStringLiteral("/tasks.db");
        TState state;
        QHash<QString, QString> keyOf; // task id -> key part
        QStringList foreignIds;
        for (const QVariantList &row : KeloTestEnv::readRows(
                 db, QStringLiteral("select taskid, summary, note, createddt, duedt, finisheddt "
                                    "from tasks order by taskid"))) {
            const QString id = row.value(0).toString();
            QString key = id;
            QString value = Join(row, 1);
            if (!aKnown.contains(id)) {
                key = QStringLiteral("new:") + Normal(row.value(1).toString());
                // Made by this run: its creation time is the run's own.
                value = Normal(Join({row.value(1), row.value(2), row.value(4), row.value(5)}));
                foreignIds << id;
            }
            while (state.contains(QStringLiteral("task:") + key))
                key += QStringLiteral("#again"); // the same task twice
            keyOf.insert(id, key);
            state.insert(QStringLiteral("task:") + key, value);
        }
        const auto unId = [&foreignIds](QString aText) {
            for (const QString &id : foreignIds)
                aText.replace(id, QStringLiteral("<id>"));
            return Normal(aText);
        };
        const auto add = [&](const QString &aPrefix, const QString &aId, const QString &aText) {
            const QString key =
                QStringLiteral("task:") + keyOf.value(aId, QStringLiteral("?") + aId);
            if (aPrefix.isEmpty())
                state[key] += aText;
            else
                state[aPrefix + keyOf.value(aId, QStringLiteral("?") + aId)] += aText;
        };
        for (const QVariantList &row : KeloTestEnv::readRows(
                 db, QStringLiteral("select tt.taskid, tg.title from tags_tasks tt left join tags "
                                    "tg on tg.tagid=tt.tagid order by tt.taskid, tg.title")))
            add(QString(), row.value(0).toString(), QStringLiteral(" tag:") + Join(row, 1));
        QStringList tags;
        for (const QVariantList &row : KeloTestEnv::readRows(
                 db, QStringLiteral("select title, color from tags order by title, color")))
            tags << Join(row);
        state.insert(QStringLiteral("tags"), tags.join(QLatin1Char(',')));

        // The rules and the sync state where the program reads them: in the task database
        // once their move committed, else in the earlier release's files.
        const auto moved = [&db](const char *aMarker) {
            return !KeloTestEnv::readRows(db,
                                          QStringLiteral("select 1 from kelo_meta where key='%1'")
                                              .arg(QLatin1String(aMarker)))
                        .isEmpty();
        };
        const bool formerRules =
            !moved("moved repeats.db") && QFile::exists(copy + QStringLiteral("/repeats.db"));
        const QList<QVariantList> rules =
            formerRules
                ? KeloTestEnv::readRows(copy + QStringLiteral("/repeats.db"),
                                        QStringLiteral("select taskid, rule, zone, NULL, NULL "
                                                       "from rules"))
                : KeloTestEnv::readRows(db, QStringLiteral("select taskid, rule, zone, extra, "
                                                           "start from kelo_repeats"));
        for (const QVariantList &row : rules)
            add(QString(), row.value(0).toString(), QStringLiteral(" rule:") + Join(row, 1));
        const bool formerSync =
            !moved("moved sync.db") && QFile::exists(copy + QStringLiteral("/sync.db"));
        const QList<QVariantList> records =
            formerSync ? KeloTestEnv::readRows(copy + QStringLiteral("/sync.db"),
                                               QStringLiteral("select taskid, uid, href, summary, "
                                                              "note, due, finished, tags, rule, "
                                                              "zone, NULL, NULL from items"))
                       : KeloTestEnv::readRows(
                             db, QStringLiteral("select taskid, uid, href, summary, note, due, "
                                                "finished, tags, rule, zone, rule_extra, "
                                                "rule_start from kelo_sync_items"));
        for (const QVariantList &row : records)
            add(QStringLiteral("sync:"), row.value(0).toString(), unId(Join(row, 1, QString())));
        for (const QVariantList &row : KeloTestEnv::readRows(
                 db, QStringLiteral("select taskid, summary, reason from kelo_sync_refused")))
            add(QStringLiteral("refused:"), row.value(0).toString(), unId(Join(row, 1)));

        // Each file by the names it goes by: an earlier release's file is renamed after its
        // move.
        for (const char *name : {"tasks.db", "repeats.db", "sync.db"})
            state.insert(
                QStringLiteral("file:") + QLatin1String(name),
                QDir(folderOf(aDevice))
                    .entryList({QLatin1String(name) + QStringLiteral("*")}, QDir::Files, QDir::Name)
                    .filter(QRegularExpression(QStringLiteral("(\\.db|\\.moved)$")))
                    .join(QLatin1Char(',')));

        if (!aServer.isEmpty()) {
            for (const QString &name : QDir(aServer).entryList({"*.ics"}, QDir::Files)) {
                QByteArray text = KeloTestEnv::readBytes(aServer + QLatin1Char('/') + name);
                text.replace("\r\n ", "").replace("\r\n", "\n");
                QString summary;
                QStringList fields;
                for (const QByteArray &line : text.split('\n')) {
                    for (const char *field : {"SUMMARY", "DUE", "RRULE", "STATUS", "CATEGORIES"})
                        if (line.startsWith(field) &&
                            (line.at(qstrlen(field)) == ':' || line.at(qstrlen(field)) == ';'))
                            fields << QString::fromUtf8(line);
                    if (line.startsWith("SUMMARY:"))
                        summary = Normal(QString::fromUtf8(line.mid(8)));
                }
                QString key = QStringLiteral("server:") + summary;
                while (state.contains(key))
                    key += QStringLiteral("#again");
                state.insert(key, Normal(fields.join(QLatin1Char(' '))));
            }
        }
        return state;
    }

    static QSet<QString> idsOf(const QString &aDevice) {
        QSet<QString> ids;
        for (const QVariantList &row :
             KeloTestEnv::readRows(folderOf(aDevice) + "/tasks.db", "select taskid from tasks"))
            ids.insert(row.value(0).toString());
        return ids;
    }

    static QString addTask(const QString &aDevice, const QStringList &aArgs) {
        const TRun added = run(aDevice, QStringList{"add"} + aArgs);
        if (added.Code != 0)
            qWarning("kelo add: %s", qPrintable(added.Err));
        return added.Out.trimmed();
    }

    void setUpSync(const QString &aDevice, const QUrl &aCollection) {
        QDir().mkpath(folderOf(aDevice));
        KeloTestEnv::writeBytes(folderOf(aDevice) + QStringLiteral("/config.ini"),
                                QStringLiteral("[main]\ntheme=Turquoise Gray\n[caldav]\nurl=%1\n"
                                               "user=%2\ninterval=15\n")
                                    .arg(aCollection.toString(), TradicaleFixture::User)
                                    .toUtf8());
    }

    // One command as a table of kills: for each kind of call, a run killed at its first,
    // second, ... call, until a run of it ends by itself. aRestore puts everything back as
    // before each run. After a kill every entry is as before or as after (aWhole: the whole
    // state is one or the other), and the command run again ends as after (aAgainWhenAfter
    // false: a state that is after already is only read again, as for a tick, which must
    // move once). aCalls: the calls of each kind; aKills: the runs killed.
    void killAtEveryCall(const QString &aDevice, const QStringList &aArgs,
                         const std::function<void()> &aRestore,
                         const std::function<TState()> &aState, bool aWhole, bool aAgainWhenAfter,
                         QMap<QString, int> &aCalls, int &aKills) {
        aRestore();
        const TState before = aState();
        const TRun reference = run(aDevice, aArgs);
        QVERIFY2(reference.Code == 0, qPrintable(reference.Err));
        const TState after = aState();
        QVERIFY2(before != after, qPrintable(Describe(after)));
        aKills = 0;
        // A sanitizer build runs each kill many times slower: it may kill at every few calls
        // (KELO_KILL_STRIDE), and past the last call it tries the calls it left out one by
        // one, so that the count of calls stays exact.
        const int stride = qMax(1, qEnvironmentVariableIntValue("KELO_KILL_STRIDE"));
        for (const QString &kind : Calls) {
            int step = stride;
            int lastKilled = 0;
            for (int n = 1;; n += step) {
                const QString row = QStringLiteral("%1 #%2").arg(kind).arg(n);
                aRestore();
                const TRun killed = run(aDevice, aArgs, kind, n);
                const TState now = aState();
                const QStringList between = Between(now, before, after);
                QVERIFY2(between.isEmpty(),
                         qPrintable(row + QStringLiteral(": ") + between.join("\n")));
                // The files of an earlier release are renamed after their move commits.
                const TState kept = Without(now, QStringLiteral("file:"));
                if (aWhole)
                    QVERIFY2(
                        kept == Without(before, QStringLiteral("file:")) ||
                            kept == Without(after, QStringLiteral("file:")),
                        qPrintable(row + QStringLiteral(": partly done\n") + Diff(now, before)));
                if (!killed.Killed) {
                    // Every call of this kind had its kill: the run ends as the reference.
                    QVERIFY2(killed.Code == 0, qPrintable(row + killed.Err));
                    QVERIFY2(now == after,
                             qPrintable(row + QStringLiteral("\n") + Diff(now, after)));
                    if (n - lastKilled > 1) {
                        step = 1;
                        n = lastKilled;
                        continue;
                    }
                    aCalls.insert(kind, n - 1);
                    break;
                }
                lastKilled = n;
                ++aKills;
                if (now != after || aAgainWhenAfter) {
                    const TRun again = run(aDevice, aArgs);
                    QVERIFY2(again.Code == 0, qPrintable(row + again.Err));
                } else {
                    QCOMPARE(run(aDevice, {"list"}).Code, 0);
                }
                const TState ended = aState();
                QVERIFY2(ended == after,
                         qPrintable(row + QStringLiteral(", run again:\n") + Diff(ended, after)));
            }
        }
    }

    static QString report(const QMap<QString, int> &aCalls) {
        QStringList parts;
        int total = 0;
        for (auto [kind, count] : aCalls.asKeyValueRange()) {
            total += count;
            if (count > 0)
                parts << QStringLiteral("%1 %2").arg(count).arg(kind);
        }
        return QStringLiteral("%1 calls (%2)").arg(total).arg(parts.join(QStringLiteral(", ")));
    }

    // A device with a daily series of five and a plain task; the series' id.
    QString makeSeries(const QString &aDevice) {
        QDir(homeOf(aDevice)).removeRecursively();
        QDir().mkpath(folderOf(aDevice));
        const QString id =
            addTask(aDevice, {"Daily", "--due", "2030-01-01 09:00", "--every", "day"});
        addTask(aDevice, {"Plain", "--due", "2030-01-03 10:00"});
        const QString db = folderOf(aDevice) + QStringLiteral("/tasks.db");
        // COUNT=5: the tick moves the due and counts the occurrence together.
        KeloTestEnv::readRows(db,
                              QStringLiteral("update kelo_repeats set rule='FREQ=DAILY;COUNT=5' "
                                             "where taskid='%1'")
                                  .arg(id));
        return id;
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed");
        if (qEnvironmentVariableIsSet("KELO_KILLS_SYNC_APART"))
            return;
        if (!FSecrets.Start())
            FWhyNoSync = QStringLiteral("no session bus with a Secret Service");
        else if (!FServer.Start())
            FWhyNoSync = QStringLiteral("Radicale did not start");
        else if (!TkeloSecretService::StorePassword(TradicaleFixture::User +
                                                        QStringLiteral("@127.0.0.1"),
                                                    TradicaleFixture::Password))
            FWhyNoSync = QStringLiteral("the Secret Service took no password");
        else
            FSyncReady = true;
    }

    void cleanupTestCase() {
        FServer.Stop();
        FSecrets.Stop();
    }

    // A tick, an edit and an import: one transaction each, so the whole database is as
    // before or as after.
    void killAtEveryCall_tickEditImport_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("tick") << "tick";
        QTest::newRow("edit") << "edit";
        QTest::newRow("import") << "import";
    }

    void killAtEveryCall_tickEditImport() {
        QFETCH(QString, operation);
        const QString templ = KeloTestEnv::home() + QStringLiteral("/template");
        const QString id = makeSeries(QStringLiteral("t"));
        QStringList args;
        if (operation == QLatin1String("tick")) {
            args = {"done", id};
        } else if (operation == QLatin1String("edit")) {
            args = {"edit", id, "--summary", "X", "--every", "week"};
        } else {
            // An earlier import updated here, and tasks new to the device: with tags, a rule,
            // a note and a finished one.
            const QString file = KeloTestEnv::home() + QStringLiteral("/import.ics");
            const QByteArray head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
            const QByteArray earlier = "BEGIN:VTODO\r\nUID:earlier@example.org\r\nDTSTAMP:"
                                       "20261201T080000Z\r\nCREATED:20261201T080000Z\r\n"
                                       "SUMMARY:Earlier\r\nEND:VTODO\r\n";
            KeloTestEnv::writeBytes(file, head + earlier + "END:VCALENDAR\r\n");
            QCOMPARE(run("t", {"import", file}).Code, 0);
            KeloTestEnv::writeBytes(
                file,
                head + QByteArray(earlier).replace("SUMMARY:Earlier", "SUMMARY:Earlier, changed") +
                    "BEGIN:VTODO\r\nUID:new-1@example.org\r\nDTSTAMP:20261201T080000Z\r\n"
                    "CREATED:20261201T080000Z\r\nSUMMARY:New one\r\nDESCRIPTION:a note\r\n"
                    "CATEGORIES:Home,Work\r\nDUE:20300105T090000Z\r\nEND:VTODO\r\n"
                    "BEGIN:VTODO\r\nUID:new-2@example.org\r\nDTSTAMP:20261201T080000Z\r\n"
                    "CREATED:20261201T080000Z\r\nSUMMARY:New series\r\nDUE;TZID=Europe/"
                    "Berlin:20300106T070000\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\nEND:VTODO\r\n"
                    "BEGIN:VTODO\r\nUID:new-3@example.org\r\nDTSTAMP:20261201T080000Z\r\n"
                    "CREATED:20261201T080000Z\r\nSUMMARY:New and done\r\nSTATUS:COMPLETED\r\n"
                    "COMPLETED:20261202T080000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
            args = {"import", file};
        }
        CopyFolder(folderOf("t"), templ);
        const QSet<QString> known = idsOf("t");
        int kills = 0;
        QMap<QString, int> calls;
        killAtEveryCall(
            "t", args, [&] { CopyFolder(templ, folderOf("t")); },
            [&] { return stateOf("t", known); }, true, operation != QLatin1String("tick"), calls,
            kills);
        if (QTest::currentTestFailed())
            return;
        QString threads;
        CopyFolder(templ, folderOf("t"));
        QCOMPARE(calls, countCalls("t", args, threads));
        qInfo("%s: %s, %d runs killed; threads: %s", qPrintable(operation),
              qPrintable(report(calls)), kills, qPrintable(threads));
    }

    // A disk with room for no page, one, two, ... until the command fits: what it adds to
    // the folder is the write-ahead log (a header, and each page it changes with a frame
    // header) and the log's index (32 KiB), on a file system that hands out whole pages. A
    // command that fails says so and has changed nothing; run again with room it ends as an
    // uninterrupted run does (a tick moves the series once, not once for each try).
    void fullDisk_everySize_beforeOrAfter_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("done") << "done";
        QTest::newRow("add") << "add";
        QTest::newRow("edit") << "edit";
    }

    void fullDisk_everySize_beforeOrAfter() {
        QFETCH(QString, operation);
        KeloFullDisk::TSmallDisk disk(1024);
        if (!disk.IsMounted())
            QSKIP(qPrintable(disk.WhyNot()));
        const QString id = makeSeries(QStringLiteral("t"));
        const QStringList args = operation == QLatin1String("done") ? QStringList{"done", id}
                                 : operation == QLatin1String("add")
                                     ? QStringList{"add", "New", "--due", "2030-01-02 08:00"}
                                     : QStringList{"edit", id, "--summary", "X", "--every", "week"};
        const QString templ = KeloTestEnv::home() + QStringLiteral("/template");
        CopyFolder(folderOf("t"), templ);
        const QSet<QString> known = idsOf("t");
        const TState before = stateOf("t", known);
        QCOMPARE(run("t", args).Code, 0);
        const TState after = stateOf("t", known);
        QVERIFY(before != after);

        const QString small = disk.Path() + QStringLiteral("/home"); // the device on the disk
        int fits = -1;
        for (int pages = 0; fits < 0 && pages <= 64; ++pages) {
            const QString row = QStringLiteral("%1 pages free").arg(pages);
            QDir(small).removeRecursively();
            CopyFolder(templ, small + QStringLiteral("/Kelo"));
            QVERIFY2(disk.FillLeaving(pages), qPrintable(disk.WhyNot()));
            const TRun tried = run(small, args);
            QVERIFY(QFile::remove(disk.Path() + QStringLiteral("/zz-filler")));
            const TState now = stateOf(small, known);
            if (tried.Code == 0) {
                QVERIFY2(now == after, qPrintable(row + QStringLiteral("\n") + Diff(now, after)));
                fits = pages;
                break;
            }
            QVERIFY2(tried.Code == 1 && tried.Err.startsWith(QLatin1String("kelo: ")),
                     qPrintable(row + tried.Err));
            QVERIFY2(now == before, qPrintable(row + QStringLiteral(", ") + tried.Err.trimmed() +
                                               QStringLiteral(", yet:\n") + Diff(now, before)));
            const TRun again = run(small, args);
            QVERIFY2(again.Code == 0, qPrintable(row + again.Err));
            QVERIFY2(stateOf(small, known) == after,
                     qPrintable(row + QStringLiteral(", run again:\n") +
                                Diff(stateOf(small, known), after)));
        }
        QVERIFY2(fits > 0, "the command fits nowhere, or on a full disk");
        qInfo("%s: refused with 0 to %d pages free, each time with nothing changed; fits in %d "
              "pages (%d KiB)",
              qPrintable(operation), fits - 1, fits,
              int(fits * KeloFullDisk::TSmallDisk::PageSize / 1024));
    }

    // An earlier release's repeats.db and sync.db beside the task database: moved in at the
    // first run that opens it, in one transaction, and renamed after it commits. A
    // kill anywhere leaves every rule and every task's sync state readable in one place or
    // the other, and the next run finishes the move.
    void killAtEveryCall_moveOfAnEarlierRelease_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("list") << QStringList{"list"};
        // The sync state too, and the tasks of the file known by their UIDs.
        QTest::newRow("import") << QStringList{
            "import",
            KeloTestEnv::sourceDir() + QStringLiteral("/tests/data/previous-release/peer.ics")};
    }

    void killAtEveryCall_moveOfAnEarlierRelease() {
        QFETCH(QStringList, args);
        const QString data =
            KeloTestEnv::sourceDir() + QStringLiteral("/tests/data/previous-release");
        const auto restore = [&] {
            CopyFolder(data, folderOf("m"));
            QFile::remove(folderOf("m") + QStringLiteral("/peer.ics"));
        };
        restore();
        const QSet<QString> known = idsOf("m");
        QCOMPARE(known.size(), 3);
        int kills = 0;
        QMap<QString, int> calls;
        killAtEveryCall(
            "m", args, restore, [&] { return stateOf("m", known); }, true, true, calls, kills);
        if (QTest::currentTestFailed())
            return;
        // Moved: every rule and record in the task database, the files renamed.
        restore();
        QCOMPARE(run("m", args).Code, 0);
        const TState moved = stateOf("m", known);
        QCOMPARE(moved.value(QStringLiteral("file:repeats.db")),
                 QStringLiteral("repeats.db.moved"));
        QCOMPARE(moved.value(QStringLiteral("file:sync.db")), QStringLiteral("sync.db.moved"));
        const QString db = folderOf("m") + QStringLiteral("/tasks.db");
        QCOMPARE(KeloTestEnv::readRows(db, "select count(*) from kelo_repeats"),
                 QList<QVariantList>{{2}});
        QString threads;
        restore();
        QCOMPARE(calls, countCalls("m", args, threads));
        qInfo("%s: %s, %d runs killed; threads: %s", qPrintable(args.first()),
              qPrintable(report(calls)), kills, qPrintable(threads));
    }

    // A sync killed after the server took a task and before its state recorded that; then
    // the task changes here and the next sync runs. The server's copy is this device's own
    // upload, not a change by another: the change here wins, with no copy of the task made
    // as for a conflict (two tasks where there was one, or two series of a ticked one).
    void killedAfterTheUpload_changedHere_noConflictCopy_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("new task, edited") << "edit";
        QTest::newRow("weekly series, ticked again") << "tick";
    }

    void killedAfterTheUpload_changedHere_noConflictCopy() {
        QFETCH(QString, change);
        KELO_SYNC_ONLY();
        static int collections = 0;
        const QString name = QStringLiteral("upload%1").arg(++collections);
        const QUrl collection = FServer.NewCollection(name);
        QVERIFY(collection.isValid());
        const QString server = FServer.FolderOf(name);
        QDir(homeOf("u")).removeRecursively();
        setUpSync("u", collection);
        QString id;
        if (change == QLatin1String("tick")) {
            id =
                addTask("u", {"Take out the bins", "--due", "2030-01-07 07:00", "--every", "week"});
            QCOMPARE(run("u", {"sync"}).Code, 0);
            QCOMPARE(run("u", {"done", id}).Code, 0);
        } else {
            QCOMPARE(run("u", {"sync"}).Code, 0); // the collection known, nothing on it
            id = addTask("u", {"Water the plants"});
        }
        const QString templ = KeloTestEnv::home() + QStringLiteral("/upload-template");
        CopyFolder(folderOf("u"), templ + QStringLiteral("/device"));
        CopyFolder(server, templ + QStringLiteral("/server"));
        const QSet<QString> known = idsOf("u");
        const TState before = stateOf("u", known, server);
        int windows = 0;
        for (int n = 1;; ++n) {
            WaitForServerIdle(FServer.Port());
            CopyFolder(templ + QStringLiteral("/device"), folderOf("u"));
            CopyFolder(templ + QStringLiteral("/server"), server);
            // A kill at a write of the database: where the state's record of the upload
            // begins to be written, the server holds the upload already.
            const TRun killed = run("u", {"sync"}, QStringLiteral("pwrite64"), n);
            if (!killed.Killed)
                break;
            WaitForServerIdle(FServer.Port());
            const TState now = stateOf("u", known, server);
            // The server holds the upload, the state does not know it yet.
            if (Only(now, QStringLiteral("server:")) == Only(before, QStringLiteral("server:")) ||
                Only(now, QStringLiteral("sync:")) != Only(before, QStringLiteral("sync:")))
                continue;
            ++windows;
            if (change == QLatin1String("tick"))
                QCOMPARE(run("u", {"done", id}).Code, 0);
            else
                QCOMPARE(run("u", {"edit", id, "--summary", "Water the roses"}).Code, 0);
            const TRun synced = run("u", {"sync"});
            QVERIFY2(synced.Code == 0 && !synced.Out.contains(QLatin1String("conflict")),
                     qPrintable(QStringLiteral("pwrite64 #%1: ").arg(n) + synced.Out + synced.Err));
            const TState ended = stateOf("u", known, server);
            const TState tasks = Only(ended, QStringLiteral("task:"));
            const TState items = Only(ended, QStringLiteral("server:"));
            QVERIFY2(tasks.size() == 1 && items.size() == 1, qPrintable(Describe(ended)));
            if (change == QLatin1String("tick")) {
                QVERIFY2(tasks.first().contains(QLatin1String("2030-01-21 07:00:00")),
                         qPrintable(tasks.first()));
                QVERIFY2(items.first().contains(QLatin1String("20300121T070000")),
                         qPrintable(items.first()));
            } else {
                QCOMPARE(items.firstKey(), QStringLiteral("server:Water the roses"));
            }
        }
        QVERIFY2(windows > 0, "no kill fell between the upload and its record");
        qInfo("%d kills fell between the upload and its record", windows);
    }

    // A sync pass with changes on both sides: here a task added, one edited, one deleted and
    // a weekly series ticked; on the server (by another device) one added, one edited, one
    // deleted; and one task edited on both, which keeps a copy. The tasks change in one
    // transaction; what the server took is recorded write by write, so a kill leaves each
    // record as before or as after, and the next sync finishes the pass: nothing doubled,
    // no second copy, the series once on the server.
    void killAtEveryCall_syncPass() {
        KELO_SYNC_ONLY();
        const QUrl collection = FServer.NewCollection(QStringLiteral("kills"));
        QVERIFY(collection.isValid());
        const QString server = FServer.FolderOf(QStringLiteral("kills"));
        QDir(homeOf("s")).removeRecursively();
        QDir(homeOf("p")).removeRecursively();
        setUpSync("s", collection);
        setUpSync("p", collection);
        QVERIFY(!addTask("s", {"Plain", "--due", "2030-01-03 10:00"}).isEmpty());
        for (const char *tag : {"Home", "Work"})
            KeloTestEnv::readRows(
                folderOf("s") + QStringLiteral("/tasks.db"),
                QStringLiteral("insert into tags (tagid, title, color, createddt) "
                               "values ('tag%1', '%1', 0, datetime('now'))")
                    .arg(QLatin1String(tag)));
        const QString bins =
            addTask("s", {"Take out the bins", "--due", "2030-01-07 07:00", "--every", "week"});
        const QString editHere = addTask("s", {"Edit here"});
        const QString deleteHere = addTask("s", {"Delete here", "--tag", "Home"});
        const QString editThere = addTask("s", {"Edit there"});
        const QString deleteThere = addTask("s", {"Delete there"});
        const QString both = addTask("s", {"Both"});
        QVERIFY(!QTest::currentTestFailed());
        const auto synced = [](const TRun &aRun) {
            return aRun.Code == 0 && aRun.Out.startsWith(QLatin1String("synced"));
        };
        TRun first = run("s", {"sync"});
        QVERIFY2(synced(first), qPrintable(first.Out + first.Err));
        first = run("p", {"sync"});
        QVERIFY2(synced(first), qPrintable(first.Out + first.Err));
        // The other device's changes, on the server.
        QCOMPARE(run("p", {"edit", editThere, "--summary", "Edited there"}).Code, 0);
        QCOMPARE(run("p", {"delete", deleteThere}).Code, 0);
        QCOMPARE(run("p", {"edit", both, "--summary", "Both there"}).Code, 0);
        QVERIFY(!addTask("p", {"Added there"}).isEmpty());
        first = run("p", {"sync"});
        QVERIFY2(synced(first), qPrintable(first.Out + first.Err));
        // And this device's, not synced yet.
        QVERIFY(!addTask("s", {"Added here", "--tag", "Work"}).isEmpty());
        QCOMPARE(run("s", {"edit", editHere, "--summary", "Edited here"}).Code, 0);
        QCOMPARE(run("s", {"delete", deleteHere}).Code, 0);
        QCOMPARE(run("s", {"done", bins}).Code, 0);
        QCOMPARE(run("s", {"edit", both, "--summary", "Both here"}).Code, 0);

        const QString templ = KeloTestEnv::home() + QStringLiteral("/sync-template");
        CopyFolder(folderOf("s"), templ + QStringLiteral("/device"));
        CopyFolder(server, templ + QStringLiteral("/server"));
        const QSet<QString> known = idsOf("s");
        const auto restore = [&] {
            WaitForServerIdle(FServer.Port());
            CopyFolder(templ + QStringLiteral("/device"), folderOf("s"));
            CopyFolder(templ + QStringLiteral("/server"), server);
        };
        const auto state = [&] {
            WaitForServerIdle(FServer.Port());
            return stateOf("s", known, server);
        };
        int kills = 0;
        QMap<QString, int> calls;
        killAtEveryCall("s", {"sync"}, restore, state, false, true, calls, kills);
        if (QTest::currentTestFailed())
            return;
        // What the pass ends with: each change once, one copy of the task edited on both.
        restore();
        const TRun pass = run("s", {"sync"});
        QVERIFY2(pass.Out.contains(QLatin1String("1 conflict kept as a copy")),
                 qPrintable(pass.Out));
        const TState after = state();
        QStringList summaries;
        for (auto [key, value] : Only(after, QStringLiteral("server:")).asKeyValueRange())
            summaries << key.mid(7);
        QCOMPARE(summaries,
                 QStringList({"Added here", "Added there", "Both here (conflict)", "Both there",
                              "Edited here", "Edited there", "Plain", "Take out the bins"}));
        QVERIFY2(after.value(QStringLiteral("server:Take out the bins"))
                     .contains(QLatin1String("RRULE:FREQ=WEEKLY")),
                 qPrintable(after.value(QStringLiteral("server:Take out the bins"))));
        QString threads;
        restore();
        const QMap<QString, int> counted = countCalls("s", {"sync"}, threads);
        qInfo("sync pass: %s, %d runs killed; counted in one run: %s; threads: %s",
              qPrintable(report(calls)), kills, qPrintable(report(counted)), qPrintable(threads));
    }
};

KELO_CORE_TEST_MAIN(TestKeloKills)
#include "tst_kelo_kills.moc"
