// The field merge of one task, three ways: the state at the last sync (base), this machine
// (local) and the server (remote); the plan made of them; and whole sync passes between a
// device and a server in memory. No server, no task database.

#include "tasks_sync.h"
#include "tasks_sync_merge.h"
#include "tasks_sync_plan.h"

#include "kelo_test_core.h"
#include "tasks_memory_local.h"
#include "tasks_memory_remote.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "summary|note|due|finished|tag,tag": a task's fields in one line of the table; "-" is
// no base (the task was never synced).
TtasksSyncFields FieldsOf(const QString &aText) {
    // Missing trailing parts are allowed: value() returns an empty string past the end of the
    // list, so "A|||" has no tags and "-" has only a summary. merge() never hands the fields read
    // from "-" to the merge, it passes a null base instead.
    const QStringList parts = aText.split(QLatin1Char('|'));
    TtasksSyncFields fields;
    fields.Summary = parts.value(0);
    fields.Note = parts.value(1);
    fields.Due = parts.value(2);
    fields.Finished = parts.value(3);
    const QString tags = parts.value(4);
    // Splitting an empty string gives a list with one empty string in it, so without this check a
    // task with no tags would carry one tag with an empty title.
    if (!tags.isEmpty())
        fields.Tags = tags.split(QLatin1Char(','));
    // Inputs and expected results both pass through this function, so the tags on either side of a
    // comparison have been normalized in the same way.
    fields.NormalizeTags();
    return fields;
}

// "field=local value;field=local value"
QList<TasksSyncMerge::TConflict> ConflictsOf(const QString &aText) {
    QList<TasksSyncMerge::TConflict> result;
    // An empty column means no conflict at all. Without the early return, the split would give one
    // empty part and so one conflict with an empty field name.
    if (aText.isEmpty())
        return result;
    for (const QString &part : aText.split(QLatin1Char(';'))) {
        // Only the first "=" separates, and an empty value is kept: "note=" becomes the field
        // "note" with an empty local value, which is how a note emptied on this machine is
        // reported.
        const int at = part.indexOf(QLatin1Char('='));
        result.append({part.left(at), part.mid(at + 1)});
    }
    return result;
}


// A plan's actions in a few words each, in order: "insert ID SUMMARY", "update ID SUMMARY",
// "remove ID", "record ID HREF BASE-SUMMARY", "unrecord ID", "unrefuse ID", "unskip HREF",
// "put ID HREF ETAG SUMMARY" (ETAG "-": a new resource), "delete ID HREF".
QStringList Described(const TasksSyncPlan::TPlan &aPlan) {
    using TKind = TasksSyncPlan::TAction::TKind;
    QStringList result;
    for (const TasksSyncPlan::TAction &a : aPlan.Actions) {
        // There is no default branch: an action kind without a case here adds no text, so a new
        // kind needs its own case before the plan table can check it.
        switch (a.Kind) {
        case TKind::InsertLocal:
            result << QStringLiteral("insert %1 %2").arg(a.Task.Id, a.Task.Fields.Summary);
            break;
        case TKind::UpdateLocal:
            result << QStringLiteral("update %1 %2").arg(a.Task.Id, a.Task.Fields.Summary);
            break;
        case TKind::RemoveLocal:
            result << QStringLiteral("remove %1").arg(a.Task.Id);
            break;
        case TKind::PutRecord:
            // The last word is the summary of the base, not of the task. It shows which text the
            // next pass will compare against, which can differ from the text being uploaded.
            result << QStringLiteral("record %1 %2 %3")
                          .arg(a.Record.TaskId, a.Record.Href, a.Record.Base.Summary);
            break;
        case TKind::RemoveRecord:
            result << QStringLiteral("unrecord %1").arg(a.Record.TaskId);
            break;
        case TKind::RemoveRefused:
            result << QStringLiteral("unrefuse %1").arg(a.Record.TaskId);
            break;
        // A skipped item was never readable as a task, so it is known by its href and has no task
        // id to print.
        case TKind::RemoveSkipped:
            result << QStringLiteral("unskip %1").arg(a.Href);
            break;
        case TKind::Put:
            // The ETag is printed with its own quotes, as in "put ID /c/a.ics "1" Soy milk". All
            // four values go into one arg() call, which replaces them in a single pass, so a "%1"
            // inside a summary would stay as it is.
            result << QStringLiteral("put %1 %2 %3 %4")
                          .arg(a.Record.TaskId, a.Record.Href,
                               a.Record.ETag.isEmpty() ? QStringLiteral("-")
                                                       : QString::fromUtf8(a.Record.ETag),
                               a.Fields.Summary);
            break;
        case TKind::Delete:
            result << QStringLiteral("delete %1 %2").arg(a.Record.TaskId, a.Record.Href);
            break;
        }
    }
    return result;
}

// Each task that a step of passes() creates, on the device or on the server, gets this creation
// time, so the rows do not depend on the clock for it.
const QString kCreated = QStringLiteral("2026-03-01 09:00:00");

// A pass's clock is no part of its outcome: every "12:04" reads "hh:mm".
QString Timeless(QString aText) {
    // The expression is built once and shared by all calls. The word boundaries keep it to two
    // digits, a colon and two digits: "Soy milk (conflict 12:04)" becomes "Soy milk (conflict
    // hh:mm)", while "112:04" is left alone.
    static const QRegularExpression time(QStringLiteral("\\b\\d\\d:\\d\\d\\b"));
    return aText.replace(time, QStringLiteral("hh:mm"));
}
QStringList Timeless(const QStringList &aTexts) {
    QStringList result;
    for (const QString &text : aTexts)
        result << Timeless(text);
    return result;
}

QString SummaryOf(const QByteArray &aObject) {
    const QList<TtasksIcalTodo> todos = TasksIcal::ReadCalendar(aObject);
    return todos.isEmpty() ? QString() : todos.first().Fields.Summary;
}

// The same object with another summary, as another client writes it.
QByteArray Renamed(const QByteArray &aObject, const QString &aSummary) {
    TtasksIcalTodo todo = TasksIcal::ReadCalendar(aObject).value(0);
    todo.Fields.Summary = aSummary;
    return TasksIcal::WriteTodo(todo);
}

QStringList ServerSummaries(const TMemoryRemote &aRemote) {
    QStringList result;
    for (const TMemoryRemote::TItem &item : aRemote.Items)
        result << SummaryOf(item.Object);
    // The items come in the order of the container, not of their names. Sorting makes the result
    // comparable with the table, so the "there" lists in passes_data() must be written in sorted
    // order.
    result.sort();
    return result;
}

QString HrefOf(const TMemoryRemote &aRemote, const QString &aSummary) {
    // The first item with this summary wins, so the names in one row's steps must be distinct on
    // the server. When nothing matches the result is empty, and passes() checks for that before it
    // writes or erases.
    for (auto [href, item] : aRemote.Items.asKeyValueRange())
        if (SummaryOf(item.Object) == aSummary)
            return href;
    return {};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with "_data" fills the table for the
// slot without it, one run per row. The tests keep no members: each run builds its own input,
// device, server and state file, so rows can be added, removed or reordered freely.
class TestTasksSyncMerge : public QObject {
    Q_OBJECT
private slots:
    void merge_data() {
        // The column names and types must match the QFETCH lines in merge(). The first four
        // columns are in the form FieldsOf() reads, the last in the form ConflictsOf() reads.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("conflicts");
        // The dates contain colons and spaces but none of the separators "|", ";" and "=", so they
        // can be pasted into the columns. d1 also serves as a finish time in some rows.
        const QString d1 = QStringLiteral("2026-03-10 09:00:00");
        const QString d2 = QStringLiteral("2026-03-11 09:00:00");
        const QString f1 = QStringLiteral("2026-03-10 10:00:00");

        QTest::newRow("nothing changed") << "A|n||"
                                         << "A|n||"
                                         << "A|n||"
                                         << "A|n||"
                                         << "";
        QTest::newRow("summary changed here") << "A|||"
                                              << "B|||"
                                              << "A|||"
                                              << "B|||"
                                              << "";
        QTest::newRow("summary changed there") << "A|||"
                                               << "A|||"
                                               << "C|||"
                                               << "C|||"
                                               << "";
        // Both sides differ from the base but agree with each other, so nothing is lost and no
        // conflict is reported.
        QTest::newRow("summary on both, the same") << "A|||"
                                                   << "B|||"
                                                   << "B|||"
                                                   << "B|||"
                                                   << "";
        // The basic rule for a real conflict: the server's value C goes into the result, and the
        // local value B that lost is listed under its field name.
        QTest::newRow("summary on both, differently") << "A|||"
                                                      << "B|||"
                                                      << "C|||"
                                                      << "C|||"
                                                      << "summary=B";
        // Emptying a field is a change like any other. Here "old" became empty and there it became
        // "new", so this is a conflict whose lost local value is the empty string.
        QTest::newRow("note on both, emptied here") << "A|old||"
                                                    << "A|||"
                                                    << "A|new||"
                                                    << "A|new||"
                                                    << "note=";
        // The rule holds the other way round too: the server cleared the date, and its empty value
        // wins over the new local date d2, which is reported.
        QTest::newRow("due on both") << "A||" + d1 + "|"
                                     << "A||" + d2 + "|"
                                     << "A|||"
                                     << "A|||"
                                     << "due=" + d2;
        // The server's time wins because it is the server's, not because it is later: it is 09:00
        // here, against 10:00 on this machine.
        QTest::newRow("finished on both")
            << "A|||"
            << "A|||" + f1 << "A|||" + d1 << "A|||" + d1 << "finished=" + f1;
        // Each field is compared with its own base. The summary changed only here (A to B), the
        // note and the date only there (n to m, d1 to d2), so all three changes survive without a
        // conflict.
        QTest::newRow("different fields on each side") << "A|n|" + d1 + "|"
                                                       << "B|n|" + d1 + "|"
                                                       << "A|m|" + d2 + "|"
                                                       << "B|m|" + d2 + "|"
                                                       << "";
        // The conflicts are compared as a list, so their order counts as well: summary, note, due,
        // finished.
        QTest::newRow("every field on both")
            << "A|n||"
            << "B|x|" + d1 + "|" + f1 << "C|y|" + d2 + "|" + d1 << "C|y|" + d2 + "|" + d1
            << "summary=B;note=x;due=" + d1 + ";finished=" + f1;
        // A missing base alone is no conflict: where both sides hold the same values there is
        // nothing to decide.
        QTest::newRow("no base, equal") << "-"
                                        << "A|n||t"
                                        << "A|n||t"
                                        << "A|n||t"
                                        << "";
        // Without a base nobody can tell which side changed a field, so each differing field is
        // treated as changed on both. The summary A is equal and passes silently; the note becomes
        // m, with n reported.
        QTest::newRow("no base, different: the server wins, the local value is kept") << "-"
                                                                                      << "A|n||"
                                                                                      << "A|m||"
                                                                                      << "A|m||"
                                                                                      << "note=n";

        // Tags merge title by title.
        QTest::newRow("tag added here") << "A||||a"
                                        << "A||||a,b"
                                        << "A||||a"
                                        << "A||||a,b"
                                        << "";
        QTest::newRow("tag added there") << "A||||a"
                                         << "A||||a"
                                         << "A||||a,c"
                                         << "A||||a,c"
                                         << "";
        // Tag b is new here and c is new there, each measured against the base a, so the result
        // has all three. Tags are handled one by one, so two different lists are not a conflict as
        // two different notes would be.
        QTest::newRow("tags added on both sides") << "A||||a"
                                                  << "A||||a,b"
                                                  << "A||||a,c"
                                                  << "A||||a,b,c"
                                                  << "";
        QTest::newRow("the same tag added on both") << "A|||"
                                                    << "A||||b"
                                                    << "A||||b"
                                                    << "A||||b"
                                                    << "";
        // Tag b is in the base and still here but gone on the server, so it was removed there and
        // goes. Only the base tells this from a tag newly added here.
        QTest::newRow("tag removed on the server") << "A||||a,b"
                                                   << "A||||a,b"
                                                   << "A||||a"
                                                   << "A||||a"
                                                   << "";
        QTest::newRow("tag removed here") << "A||||a,b"
                                          << "A||||b"
                                          << "A||||a,b"
                                          << "A||||b"
                                          << "";
        QTest::newRow("tag removed on both sides") << "A||||a,b"
                                                   << "A||||b"
                                                   << "A||||b"
                                                   << "A||||b"
                                                   << "";
        // Tag a was removed here and b there. Each removal counts although the other side still
        // has the tag, and only c is left.
        QTest::newRow("different tags removed on each side") << "A||||a,b,c"
                                                             << "A||||b,c"
                                                             << "A||||a,c"
                                                             << "A||||c"
                                                             << "";
        // The server's empty list removes only what the base knew, tag a. Tag b is not in the
        // base, so it is an addition made here and stays.
        QTest::newRow("removed on the server, added here") << "A||||a"
                                                           << "A||||a,b"
                                                           << "A|||"
                                                           << "A||||b"
                                                           << "";
        // With no base no tag can be shown to have been removed, so the result is the union of
        // both sides.
        QTest::newRow("no base: tags of both sides") << "-"
                                                     << "A||||a"
                                                     << "A||||b"
                                                     << "A||||a,b"
                                                     << "";
    }

    void merge() {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);
        QFETCH(QString, conflicts);
        // The merge receives a pointer to these fields, so they need a named variable that lives
        // through the call. A null pointer means "never synced", which is different from a base
        // whose fields are all empty.
        const TtasksSyncFields baseFields = FieldsOf(base);
        const TasksSyncMerge::TResult result = TasksSyncMerge::Merge(
            base == QLatin1String("-") ? nullptr : &baseFields, FieldsOf(local), FieldsOf(remote));
        QCOMPARE(result.Fields, FieldsOf(expected));
        // This also catches conflicts that should not be there: an empty column demands an empty
        // list.
        QCOMPARE(result.Conflicts, ConflictsOf(conflicts));
    }

    // A UID maps to the same id every time, a program's own id to itself.
    void taskIdForUid() {
        const QString uid = QStringLiteral("python-task-1@example.org");
        // The id must depend on the UID alone, so that the same server task gets the same local id
        // in any pass, even when no record of it was kept.
        QCOMPARE(TasksSyncMerge::TaskIdForUid(uid), TasksSyncMerge::TaskIdForUid(uid));
        QVERIFY(TasksSyncMerge::IsTaskId(TasksSyncMerge::TaskIdForUid(uid)));
        QVERIFY(TasksSyncMerge::TaskIdForUid(uid) !=
                TasksSyncMerge::TaskIdForUid(QStringLiteral("python-task-2@example.org")));
        // A UID that already has the form of a task id is used unchanged, so a task uploaded under
        // its own id is found again under that id.
        QCOMPARE(TasksSyncMerge::TaskIdForUid(QStringLiteral("AbcdefghIjklmnop")),
                 QStringLiteral("AbcdefghIjklmnop"));
    }

    // What a sync pass does, from the state of the last sync (base), the tasks here (local)
    // and the server's changes (remote). Each side is "ID:summary" items separated by
    // commas; a base item carries its href as "ID@href:summary" (no href: imported only);
    // a remote item is "href:uid:summary" (changed or new there) or "href" alone (gone there).
    void plan_data() {
        // The remote column lists only what changed since the last sync. An empty one therefore
        // means "no news from the server", not "the server has no tasks".
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("options"); // "accept": the server's deletes are taken;
                                              // "aside:ID": refused as it is;
                                              // "skipped:HREF": skipped as unreadable;
                                              // "pending:SUMMARY": uploaded by the last
                                              // pass, not recorded
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("conflicts");
        // Both have the form of a task's own id. plan() uses the id as the UID for a base item
        // with an href, so rows with a server change write the id again as the UID.
        const QString a = QStringLiteral("TaskAAAAAAAAAAAA");
        const QString b = QStringLiteral("TaskBBBBBBBBBBBB");
        QTest::newRow("nothing anywhere") << "" << "" << "" << "" << QStringList() << 0 << 0;
        // A task without a record has never been on the server, so it is uploaded to the href that
        // NewHref makes from its id, with no ETag because there is no version to replace.
        QTest::newRow("new here: uploaded under its id")
            << "" << a + ":Milk" << "" << ""
            << QStringList{"put " + a + " /c/" + a + ".ics - Milk"} << 0 << 0;
        QTest::newRow("new there: stored under the id its UID gives")
            << "" << "" << "/c/x.ics:x@peer:Bread" << ""
            << QStringList{"insert " + TasksSyncMerge::TaskIdForUid("x@peer") + " Bread",
                           "record " + TasksSyncMerge::TaskIdForUid("x@peer") + " /c/x.ics Bread"}
            << 0 << 0;
        // The local summary equals the base and the server reports nothing, so the plan is empty.
        // A plan with needless actions would fail here.
        QTest::newRow("unchanged on both sides") << a + "@/c/a.ics:Milk" << a + ":Milk" << ""
                                                 << "" << QStringList() << 0 << 0;
        QTest::newRow("changed there") << a + "@/c/a.ics:Milk" << a + ":Milk"
                                       << "/c/a.ics:" + a + ":Oat milk" << ""
                                       << QStringList{"update " + a + " Oat milk",
                                                      "record " + a + " /c/a.ics Oat milk"}
                                       << 0 << 0;
        // The upload carries "1", the ETag kept from the last sync, and so names the server
        // version that the change was made on.
        QTest::newRow("changed here") << a + "@/c/a.ics:Milk" << a + ":Soy milk" << "" << ""
                                      << QStringList{"put " + a + " /c/a.ics \"1\" Soy milk"}
                                      << 0 << 0;
        // Both sides already hold the same text, so nothing is stored or sent. Only the record
        // moves on, which makes "Soy milk" the new base.
        QTest::newRow("changed on both sides alike")
            << a + "@/c/a.ics:Milk" << a + ":Soy milk" << "/c/a.ics:" + a + ":Soy milk" << ""
            << QStringList{"record " + a + " /c/a.ics Soy milk"} << 0 << 0;
        // The copy is inserted and planned for upload under a new id before the task itself is
        // overwritten with the server's text, so the local wording exists elsewhere by then.
        // "NEW1" and "21:49" are the fixed id and time that plan() supplies.
        QTest::newRow("changed on both sides apart: the server wins, a copy keeps this one")
            << a + "@/c/a.ics:Milk" << a + ":Soy milk" << "/c/a.ics:" + a + ":Oat milk" << ""
            << QStringList{"insert NEW1 Soy milk (conflict 21:49)",
                           "put NEW1 /c/NEW1.ics - Soy milk (conflict 21:49)",
                           "update " + a + " Oat milk", "record " + a + " /c/a.ics Oat milk"}
            << 0 << 1;
        // A record with an href but no local task is how a delete on this machine looks.
        QTest::newRow("deleted here, unchanged there")
            << a + "@/c/a.ics:Milk" << "" << "" << ""
            << QStringList{"delete " + a + " /c/a.ics"} << 0 << 0;
        // A change outweighs a delete: the task returns under its old id with the server's text,
        // and the server's item is not deleted.
        QTest::newRow("deleted here, changed there: the change comes back")
            << a + "@/c/a.ics:Milk" << "" << "/c/a.ics:" + a + ":Oat milk" << ""
            << QStringList{"insert " + a + " Oat milk", "record " + a + " /c/a.ics Oat milk"}
            << 0 << 0;
        // The second task is needed: with b still on the server the list is not empty, so the
        // missing a counts as a real delete and not as an emptied list.
        QTest::newRow("deleted there, unchanged here")
            << a + "@/c/a.ics:Milk," + b + "@/c/b.ics:Eggs" << a + ":Milk," + b + ":Eggs"
            << "/c/a.ics" << "" << QStringList{"remove " + a, "unrecord " + a} << 0 << 0;
        // Here too the change wins over the delete. The upload has no ETag because the old
        // resource is gone, and the record keeps "Milk" as its base, so "Soy milk" still counts as
        // a local change if the upload does not get through.
        QTest::newRow("deleted there, changed here: uploaded again")
            << a + "@/c/a.ics:Milk," + b + "@/c/b.ics:Eggs" << a + ":Soy milk," + b + ":Eggs"
            << "/c/a.ics" << ""
            << QStringList{"record " + a + " /c/a.ics Milk", "put " + a + " /c/a.ics - Soy milk"}
            << 0 << 0;
        // When all recorded tasks vanish at once, the plan does not take it as deletes. It has no
        // actions and counts the 2 tasks in Kept.
        QTest::newRow("the server lists none of them: kept, nothing deleted")
            << a + "@/c/a.ics:Milk," + b + "@/c/b.ics:Eggs" << a + ":Milk," + b + ":Eggs"
            << "/c/a.ics,/c/b.ics" << "" << QStringList() << 2 << 0;
        QTest::newRow("the server lists none of them, accepted")
            << a + "@/c/a.ics:Milk" << a + ":Milk" << "/c/a.ics" << "accept"
            << QStringList{"remove " + a, "unrecord " + a} << 0 << 0;
        // The local text differs from the base and would normally be uploaded, but it matches the
        // digest of what was refused, so it is not sent again until it changes. The summary must
        // be "Refused" because plan() builds the digest from that word.
        QTest::newRow("set aside as it is") << a + "@/c/a.ics:Milk" << a + ":Refused" << ""
                                            << "aside:" + a << QStringList() << 0 << 0;
        QTest::newRow("set aside and deleted here since")
            << "" << "" << "" << "aside:" + a << QStringList{"unrefuse " + a} << 0 << 0;
        QTest::newRow("an unreadable item gone there")
            << "" << "" << "/c/bad.ics" << "skipped:/c/bad.ics"
            << QStringList{"unskip /c/bad.ics"} << 0 << 0;
        // The record has no href, so the task is uploaded although its text did not change. Its
        // UID is "uid-" and the id, as plan() sets it, and the href follows the UID and not the
        // id.
        QTest::newRow("imported only: uploaded under its UID")
            << a + ":Milk" << a + ":Milk" << "" << ""
            << QStringList{"put " + a + " /c/uid-" + a + ".ics - Milk"} << 0 << 0;
        // The server never had this task, so there is nothing to delete there and only the record
        // goes.
        QTest::newRow("imported only, deleted here") << a + ":Milk" << "" << "" << ""
                                                     << QStringList{"unrecord " + a} << 0 << 0;
        // By the base alone this would be a conflict: Milk became "Soy milk" here and "Oat milk"
        // there. The pending digest shows that "Oat milk" is this device's own earlier upload, so
        // it becomes the base, and "Soy milk" then goes up over version "2" without a copy.
        QTest::newRow("the server holds this device's upload that was never recorded")
            << a + "@/c/a.ics:Milk" << a + ":Soy milk" << "/c/a.ics:" + a + ":Oat milk"
            << "pending:Oat milk"
            << QStringList{"record " + a + " /c/a.ics Oat milk",
                           "put " + a + " /c/a.ics \"2\" Soy milk"}
            << 0 << 0;
        // The record for this href names task b, but the task is stored under the id its UID
        // gives. The record moves to that id; b has no local task, and its old record would
        // otherwise read as a delete made here. The list is compared exactly, including the record
        // action that appears twice.
        const QString derived = TasksSyncMerge::TaskIdForUid("y@peer");
        QTest::newRow("stored under its UID's id, the state naming another")
            << b + "@/c/y.ics:Tea" << derived + ":Tea" << "/c/y.ics:y@peer:Tea" << ""
            << QStringList{"unrecord " + b, "record " + derived + " /c/y.ics Tea",
                           "record " + derived + " /c/y.ics Tea"}
            << 0 << 0;
    }
    void plan() {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, options);
        TasksSyncPlan::TInput input;
        // Skipping empty parts makes an empty column give no items. Commas separate the items, so
        // no summary in this table may contain one.
        for (const QString &item : base.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            TtasksSyncRecord record;
            const QString head = item.section(QLatin1Char(':'), 0, 0);
            record.TaskId = head.section(QLatin1Char('@'), 0, 0);
            // With an "@" the task was synced under its own id as UID; without one it was only
            // imported and gets a UID that differs from its id, so the rows can show which of the
            // two is used.
            record.Uid = head.contains(QLatin1Char('@')) ? record.TaskId : "uid-" + record.TaskId;
            record.Href = head.section(QLatin1Char('@'), 1);
            // Recorded versions are "1" and fetched changes below are "2", so the ETag in a
            // planned upload shows which server version it builds on.
            record.ETag = record.Href.isEmpty() ? QByteArray() : QByteArray("\"1\"");
            record.Base.Summary = item.section(QLatin1Char(':'), 1);
            input.Records.insert(record.TaskId, record);
        }
        for (const QString &item : local.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            TtasksLocalTask task;
            task.Id = item.section(QLatin1Char(':'), 0, 0);
            task.Fields.Summary = item.section(QLatin1Char(':'), 1);
            input.Locals.append(task);
        }
        for (const QString &item : remote.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // An item without a colon is a bare href, gone from the server; it belongs in the set
            // of removals and has no UID or summary to read.
            if (!item.contains(QLatin1Char(':'))) {
                input.Removed.insert(item);
                continue;
            }
            TasksSyncPlan::TRemote change;
            change.Href = item.section(QLatin1Char(':'), 0, 0);
            change.ETag = "\"2\"";
            change.Todo.Uid = item.section(QLatin1Char(':'), 1, 1);
            // For "/c/x.ics:x@peer:Bread" the sections are the href, the UID and the summary. The
            // last one runs to the end, so a summary may contain a colon, but an href or a UID may
            // not.
            change.Todo.Fields.Summary = item.section(QLatin1Char(':'), 2);
            input.Fetched.append(change);
        }
        input.AcceptServerDeletes = options == QLatin1String("accept");
        if (options.startsWith(QLatin1String("aside:"))) {
            // 6 is the length of "aside:", as 8 below is that of "pending:" and of "skipped:". A
            // changed prefix needs its number changed too.
            const QString id = options.mid(6);
            TtasksSyncFields refused;
            refused.Summary = QStringLiteral("Refused");
            input.Refused.insert(id, {id, TtasksSyncState::DigestOf(refused), {}, {}});
        }
        if (options.startsWith(QLatin1String("pending:"))) {
            TtasksSyncFields sent;
            sent.Summary = options.mid(8);
            // The same digest is entered for each record of the row, so a row with "pending:"
            // should have just the one task it is about.
            for (const TtasksSyncRecord &record : std::as_const(input.Records))
                input.Pending.insert(record.TaskId, TtasksSyncState::DigestOf(sent));
        }
        if (options.startsWith(QLatin1String("skipped:")))
            input.Skipped.insert(options.mid(8));
        // The time, the hrefs and the new ids are handed in from outside, so the same row gives
        // the same plan in each run and the table can spell out its texts.
        input.ConflictTime = QStringLiteral("21:49");
        input.NewHref = [](const QString &aUid, const QString &) -> QString {
            return "/c/" + aUid + ".ics";
        };
        int next = 0;
        // The counter is captured by reference and lives until the end of plan(), longer than the
        // call that uses it. The first new id of a row is "NEW1".
        input.NewId = [&next] { return QStringLiteral("NEW%1").arg(++next); };
        const TasksSyncPlan::TPlan plan = TasksSyncPlan::Plan(input);
        // QTEST compares with the column of that name in the current row. The actions are an
        // ordered list, so a plan with the right actions in another order fails.
        QTEST(Described(plan), "actions");
        QTEST(plan.Kept, "kept");
        QTEST(plan.Conflicts, "conflicts");
    }

    // Whole passes of the sync on a device in memory and a server in memory. A step is
    // "sync" (a pass that must finish), "here:NAME" / "there:NAME" (a new task on the
    // device / on the server), "here:NAME>NEW" / "there:NAME>NEW" (renamed),
    // "here:-NAME" / "there:-NAME" (deleted), "ctag" (the server has no sync token),
    // "refuse:NAME" (the server answers every upload of NAME with 412),
    // "race:NAME>NEW" (another client renames the server's NAME just before the first
    // upload over it), "note:NAME>TEXT" (the device's NAME gets a note), or "cut" (a pass
    // whose uploads never reach the server, as when Kelo is ended after its local
    // changes committed).
    void passes_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("here");
        QTest::addColumn<QStringList>("there");
        QTest::addColumn<QString>("text"); // of the last pass
        // The text is compared after Timeless() has replaced the clock time, so "hh:mm" stands
        // here literally.
        const QString synced = QStringLiteral("synced hh:mm");
        QTest::newRow("first sync up")
            << QStringList{"here:Milk", "here:Eggs", "sync"} << QStringList{"Eggs", "Milk"}
            << QStringList{"Eggs", "Milk"} << synced;
        QTest::newRow("first sync down")
            << QStringList{"there:Bread", "there:Tea", "sync"} << QStringList{"Bread", "Tea"}
            << QStringList{"Bread", "Tea"} << synced;
        // The further passes must change nothing: a task that went up in the first one may not
        // come back as a new task, nor one that came down be sent up as another.
        QTest::newRow("both sides, then nothing more to do")
            << QStringList{"here:Milk", "there:Bread", "sync", "sync", "sync"}
            << QStringList{"Bread", "Milk"} << QStringList{"Bread", "Milk"} << synced;
        QTest::newRow("a change here")
            << QStringList{"here:Milk", "here:Eggs", "sync", "here:Milk>Soy milk", "sync"}
            << QStringList{"Eggs", "Soy milk"} << QStringList{"Eggs", "Soy milk"} << synced;
        QTest::newRow("a change there")
            << QStringList{"here:Milk", "here:Eggs", "sync", "sync", "there:Milk>Oat milk",
                           "sync"}
            << QStringList{"Eggs", "Oat milk"} << QStringList{"Eggs", "Oat milk"} << synced;
        // "ctag" comes first, so the whole row runs without sync tokens and the change must be
        // found the other way, with the same outcome.
        QTest::newRow("a change there, found by the CTag alone")
            << QStringList{"ctag", "here:Milk", "sync", "there:Milk>Oat milk", "sync"}
            << QStringList{"Oat milk"} << QStringList{"Oat milk"} << synced;
        QTest::newRow("a change on each side")
            << QStringList{"here:Milk", "here:Eggs", "sync", "sync", "here:Milk>Soy milk",
                           "there:Eggs>Brown eggs", "sync"}
            << QStringList{"Brown eggs", "Soy milk"} << QStringList{"Brown eggs", "Soy milk"}
            << synced;
        // The copy is on both sides after a single pass, so it is uploaded in the pass that made
        // it. The text counts it, with the time in its name replaced as well.
        QTest::newRow("a conflict kept as a copy")
            << QStringList{"here:Milk", "sync", "sync", "here:Milk>Soy milk",
                           "there:Milk>Oat milk", "sync"}
            << QStringList{"Oat milk", "Soy milk (conflict hh:mm)"}
            << QStringList{"Oat milk", "Soy milk (conflict hh:mm)"}
            << synced + ", 1 conflict kept as a copy";
        // The server still has "Milk" when the pass begins and is renamed only during the upload,
        // so the conflict cannot be seen when planning. The outcome must equal that of the row
        // above.
        QTest::newRow("a conflict found by the upload's version")
            << QStringList{"here:Milk", "sync", "here:Milk>Soy milk", "race:Milk>Oat milk",
                           "sync"}
            << QStringList{"Oat milk", "Soy milk (conflict hh:mm)"}
            << QStringList{"Oat milk", "Soy milk (conflict hh:mm)"}
            << synced + ", 1 conflict kept as a copy";
        // "Eggs" stays on the server on purpose: with "Milk" as the only task, the delete would
        // leave an empty list, which is handled differently, as a later row shows.
        QTest::newRow("a delete on the server")
            << QStringList{"here:Milk", "here:Eggs", "sync", "sync", "there:-Milk", "sync"}
            << QStringList{"Eggs"} << QStringList{"Eggs"} << synced;
        QTest::newRow("a delete on the server, seen by the CTag alone")
            << QStringList{"ctag", "here:Milk", "here:Eggs", "sync", "there:-Milk", "sync"}
            << QStringList{"Eggs"} << QStringList{"Eggs"} << synced;
        QTest::newRow("a delete here")
            << QStringList{"there:Milk", "there:Eggs", "sync", "here:-Milk", "sync"}
            << QStringList{"Eggs"} << QStringList{"Eggs"} << synced;
        // The pass finishes but with a message of its own instead of "synced". The task stays on
        // the device and is not uploaded again, so the two sides differ at the end.
        QTest::newRow("the server's list emptied: the tasks stay")
            << QStringList{"here:Milk", "sync", "sync", "there:-Milk", "sync"}
            << QStringList{"Milk"} << QStringList()
            << "the server's task list came back empty; Kelo kept its 1 task";
        // The merge of a change on each side is stored here before it goes up: with the
        // server's copy as its base, so that a later change there is no conflict.
        QTest::newRow("a merge whose upload was cut off, then a change there")
            << QStringList{"here:Milk", "sync", "note:Milk>2 litres", "there:Milk>Oat milk",
                           "cut", "there:Oat milk>Soy milk", "sync"}
            << QStringList{"Soy milk"} << QStringList{"Soy milk"} << synced;
        // The "cut" pass meets the delete there and the change here, but its upload fails. The
        // next pass must still know that "Soy milk" is a local change and send it, instead of
        // taking the delete.
        QTest::newRow("a change here whose upload was cut off, deleted there meanwhile")
            << QStringList{"here:Milk", "here:Eggs", "sync", "here:Milk>Soy milk",
                           "there:-Milk", "cut", "sync"}
            << QStringList{"Eggs", "Soy milk"} << QStringList{"Eggs", "Soy milk"} << synced;
        // One refused task does not fail the pass: "Eggs" still goes up and Finished is emitted,
        // with the refused task and the server's answer added to the text.
        QTest::newRow("a refused upload named in the result")
            << QStringList{"refuse:Milk", "here:Milk", "here:Eggs", "sync"}
            << QStringList{"Eggs", "Milk"} << QStringList{"Eggs"}
            << synced + ", 1 task could not be sent: \"Milk\": the server answered HTTP 412: "
                        "Precondition Failed";
        // The refusal looks at the summary being uploaded, so it is set for the new name. The
        // server keeps the old "Milk" while the device keeps its change.
        QTest::newRow("a refused change named in the result")
            << QStringList{"here:Milk", "sync", "refuse:Soy milk", "here:Milk>Soy milk", "sync"}
            << QStringList{"Soy milk"} << QStringList{"Milk"}
            << synced + ", 1 task could not be sent: \"Soy milk\": the server answered HTTP "
                        "412: Precondition Failed";
    }
    void passes() {
        QFETCH(QStringList, steps);
        // Each row gets its own empty state file. The directory, the device and the server are
        // declared before the sync that uses them, so they are destroyed after it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TMemoryLocal local;
        TMemoryRemote remote;
        TtasksSync sync(&local, &remote, dir.filePath(QStringLiteral("state.db")));
        QStringList log;
        sync.SetLogger([&log](const QString &aText) { log << aText; });
        // Only "sync" steps set this; a "cut" leaves it alone, so the last column is checked
        // against the last full pass.
        QString text;
        for (const QString &step : std::as_const(steps)) {
            // "here:Milk>Soy milk" gives "here", "Milk>Soy milk", "Milk" and "Soy milk". A step
            // without a colon, such as "sync", gives an empty argument.
            const QString what = step.section(QLatin1Char(':'), 0, 0);
            const QString arg = step.section(QLatin1Char(':'), 1);
            const QString from = arg.section(QLatin1Char('>'), 0, 0);
            const QString to = arg.section(QLatin1Char('>'), 1);
            if (what == QLatin1String("sync")) {
                // The spies must exist before Start(), or a signal sent early would be missed and
                // the wait would run into its timeout.
                QSignalSpy finished(&sync, &TtasksSync::Finished);
                QSignalSpy failed(&sync, &TtasksSync::Failed);
                sync.Start();
                // Start() has to return before it reports a result; a pass that finished or failed
                // inside the call would fail here.
                QVERIFY(finished.isEmpty() && failed.isEmpty());
                // This runs the event loop until either signal arrives, for at most 10 seconds.
                // Waiting for both kinds lets a failed pass be reported at once with its message
                // and the log.
                QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 10000);
                QVERIFY2(failed.isEmpty(),
                         qPrintable(failed.value(0).value(0).toString() + "\n" + log.join('\n')));
                // first() is valid here: at least one signal came, and the check above ruled out a
                // failure.
                text = finished.first().first().toString();
            } else if (what == QLatin1String("cut")) {
                // Each upload is answered with 503 while the local changes of the pass are still
                // made. Whether the pass then reports Finished or Failed is not checked, only that
                // it ends.
                remote.RefusePut = [](const QString &, const QByteArray &) {
                    return TMemoryRemote::TRefusal{503, QStringLiteral("Service Unavailable")};
                };
                QSignalSpy finished(&sync, &TtasksSync::Finished);
                QSignalSpy failed(&sync, &TtasksSync::Failed);
                sync.Start();
                QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 10000);
                // Uploads work again from the next step on. This also drops a handler that an
                // earlier "refuse" or "race" step had set, so such a step must come after the
                // "cut".
                remote.RefusePut = nullptr;
            } else if (what == QLatin1String("note")) {
                TtasksLocalTask *task = local.BySummary(from);
                // QVERIFY leaves the function when it fails, so the null pointer of a misspelt
                // name is not used below. The pointer leads to the device's own task, so writing
                // through it is the edit.
                QVERIFY(task);
                task->Fields.Note = to;
            } else if (what == QLatin1String("ctag")) {
                remote.Tokens = false;
            } else if (what == QLatin1String("here")) {
                // The leading "-" is tested first, then ">", and what is left is a new task, so a
                // new task's name may not start with "-" or contain ">".
                if (arg.startsWith(QLatin1Char('-'))) {
                    const TtasksLocalTask *task = local.BySummary(arg.mid(1));
                    QVERIFY(task);
                    local.Remove(task->Id);
                } else if (arg.contains(QLatin1Char('>'))) {
                    TtasksLocalTask *task = local.BySummary(from);
                    QVERIFY(task);
                    task->Fields.Summary = to;
                } else {
                    TtasksLocalTask task;
                    task.Created = kCreated;
                    task.Fields.Summary = arg;
                    local.Insert(task);
                }
            } else if (what == QLatin1String("there")) {
                if (arg.startsWith(QLatin1Char('-'))) {
                    const QString href = HrefOf(remote, arg.mid(1));
                    QVERIFY(!href.isEmpty());
                    remote.Erase(href);
                } else if (arg.contains(QLatin1Char('>'))) {
                    const QString href = HrefOf(remote, from);
                    QVERIFY(!href.isEmpty());
                    // Writing to the same href with the UID kept makes this a new version of the
                    // same server task, not a second task.
                    remote.Write(href, Renamed(remote.Items.value(href).Object, to));
                } else {
                    // The UID is made from the name without its spaces, "Bread" giving
                    // "Bread@peer", and the href from the UID. remove() changes its string in
                    // place, so it works on a copy of the argument.
                    const QString uid = QString(arg).remove(QLatin1Char(' ')) + "@peer";
                    TtasksSyncFields fields;
                    fields.Summary = arg;
                    remote.Write(remote.HrefFor(uid + ".ics"),
                                 TasksIcal::WriteTodo({uid, kCreated, fields, {}}));
                }
            } else if (what == QLatin1String("refuse")) {
                // The name is captured by value because the handler outlives this step and is
                // called in later passes. A default TRefusal lets the upload through, so only the
                // named task is refused, and it stays refused until another handler is set.
                remote.RefusePut = [arg](const QString &, const QByteArray &aObject) {
                    return SummaryOf(aObject) == arg
                               ? TMemoryRemote::TRefusal{412, QStringLiteral("Precondition Failed")}
                               : TMemoryRemote::TRefusal{};
                };
            } else if (what == QLatin1String("race")) {
                // The flag belongs to the handler and changes between calls, which is why the
                // lambda is mutable. The names are copied since they end with this step; the
                // server is captured by reference because the handler writes to it.
                remote.RefusePut = [&remote, from, to, raced = false](const QString &aHref,
                                                                      const QByteArray &) mutable {
                    const QByteArray there = remote.Items.value(aHref).Object;
                    // A new resource has no object at its href yet and is passed over, so the
                    // conflict copy goes up undisturbed. The rename happens once, before the
                    // upload is dealt with, and the upload is not refused here: it meets a version
                    // it does not know.
                    if (!raced && !there.isEmpty() && SummaryOf(there) == from) {
                        raced = true;
                        remote.Write(aHref, Renamed(there, to));
                    }
                    return TMemoryRemote::TRefusal{};
                };
            } else {
                // A misspelt step must fail the row; skipped silently, it could leave a test that
                // passes without doing what its name says.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // The end state is checked only after the last step, so a row that cares about a state in
        // between needs to end there or be split.
        QTEST(Timeless(local.Summaries()), "here");
        QTEST(Timeless(ServerSummaries(remote)), "there");
        QTEST(Timeless(text), "text");
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// after it for the signals and slots code to be compiled.
KELO_CORE_TEST_MAIN(TestTasksSyncMerge)
#include "tst_tasks_sync_merge.moc"
