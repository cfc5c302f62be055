// The field merge of one task, three ways: the state at the last sync (base), this machine
// (local) and the server (remote). No server, no database.

#include "tasks_sync_merge.h"

#include "kelo_test_core.h"

#include <QTest>

namespace {

// "summary|note|due|finished|tag,tag": a task's fields in one line of the table; "-" is
// no base (the task was never synced).
TtasksSyncFields FieldsOf(const QString &aText) {
    // Empty parts are kept by the split, so positions stay fixed: "A|||" gives a summary and three
    // empty fields. QStringList::value() returns an empty string past the end, so a row without
    // tags can leave out the fifth part.
    const QStringList parts = aText.split(QLatin1Char('|'));
    TtasksSyncFields fields;
    fields.Summary = parts.value(0);
    fields.Note = parts.value(1);
    fields.Due = parts.value(2);
    fields.Finished = parts.value(3);
    const QString tags = parts.value(4);
    // Splitting an empty string gives a list with one empty string, not an empty list. Without the
    // check, a task with no tags would start with one nameless tag.
    if (!tags.isEmpty())
        fields.Tags = tags.split(QLatin1Char(','));
    // Inputs and expected values both pass through here, so the comparison in merge() sees tags
    // normalized the same way on both sides.
    fields.NormalizeTags();
    return fields;
}

// "field=local value;field=local value"
QList<TasksSyncMerge::TConflict> ConflictsOf(const QString &aText) {
    QList<TasksSyncMerge::TConflict> result;
    // No text means no conflicts. The split would otherwise yield one empty part and so one
    // conflict with an empty name.
    if (aText.isEmpty())
        return result;
    for (const QString &part : aText.split(QLatin1Char(';'))) {
        // Only the first "=" separates, and each part needs one. "note=" becomes the field "note"
        // with an empty value, which is a real conflict and not the same as no conflict at all.
        const int at = part.indexOf(QLatin1Char('='));
        result.append({part.left(at), part.mid(at + 1)});
    }
    return result;
}

} // namespace

// Qt Test runs the private slots, and calls merge() once for each row that merge_data() adds.
class TestTasksSyncMerge : public QObject {
    Q_OBJECT
private slots:
    // The values of a row are streamed in the order of the columns below, and merge() fetches them
    // by those same names. For the single-value fields, a change on one side wins. Different
    // changes on both sides give the server's value and list the local one as a conflict.
    void merge_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("conflicts");
        // These values hold spaces, colons and dashes but none of the separators "|", ",", ";" or
        // "=", so they pass through both parsers whole.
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
        // Both sides moved from A to B, so there is nothing to lose and no conflict is expected.
        QTest::newRow("summary on both, the same") << "A|||"
                                                   << "B|||"
                                                   << "B|||"
                                                   << "B|||"
                                                   << "";
        QTest::newRow("summary on both, differently") << "A|||"
                                                      << "B|||"
                                                      << "C|||"
                                                      << "C|||"
                                                      << "summary=B";
        // Emptying a field counts as a change. The server's "new" wins, and the conflict records
        // the empty local note.
        QTest::newRow("note on both, emptied here") << "A|old||"
                                                    << "A|||"
                                                    << "A|new||"
                                                    << "A|new||"
                                                    << "note=";
        // The reverse case: the server cleared the due date while it was moved here. The empty
        // server value still wins, and d2 survives only in the conflict.
        QTest::newRow("due on both") << "A||" + d1 + "|"
                                     << "A||" + d2 + "|"
                                     << "A|||"
                                     << "A|||"
                                     << "due=" + d2;
        QTest::newRow("finished on both")
            << "A|||"
            << "A|||" + f1 << "A|||" + d1 << "A|||" + d1 << "finished=" + f1;
        // Each field is decided on its own: the summary changed only here, the note and due date
        // only there, so the result mixes both sides without a conflict.
        QTest::newRow("different fields on each side") << "A|n|" + d1 + "|"
                                                       << "B|n|" + d1 + "|"
                                                       << "A|m|" + d2 + "|"
                                                       << "B|m|" + d2 + "|"
                                                       << "";
        // The conflicts are compared as a list, so their order counts: summary, note, due,
        // finished.
        QTest::newRow("every field on both")
            << "A|n||"
            << "B|x|" + d1 + "|" + f1 << "C|y|" + d2 + "|" + d1 << "C|y|" + d2 + "|" + d1
            << "summary=B;note=x;due=" + d1 + ";finished=" + f1;
        QTest::newRow("no base, equal") << "-"
                                        << "A|n||t"
                                        << "A|n||t"
                                        << "A|n||t"
                                        << "";
        // Without a base nobody can tell which side changed, so any difference counts as a
        // conflict. The summaries are equal and are not reported.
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
        // Both sides changed the tags differently, yet neither loses: the additions are joined and
        // no conflict is reported.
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
        // Local and remote are the same as in "tag added here"; only the base differs. Because b
        // was in the base, its absence on the server means a removal, not an addition here.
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
        // A removal on either side is enough: a is gone here, b is gone there, and only c is left.
        QTest::newRow("different tags removed on each side") << "A||||a,b,c"
                                                             << "A||||b,c"
                                                             << "A||||a,c"
                                                             << "A||||c"
                                                             << "";
        // Both rules at once: a was in the base and is dropped with the server, while b is new
        // here and stays.
        QTest::newRow("removed on the server, added here") << "A||||a"
                                                           << "A||||a,b"
                                                           << "A|||"
                                                           << "A||||b"
                                                           << "";
        // With no base, a tag missing on one side cannot be read as removed, so the result is the
        // union.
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
        // For "-" this parses into a task with the summary "-", but the call below passes a null
        // pointer instead, so it is never used.
        const TtasksSyncFields baseFields = FieldsOf(base);
        const TasksSyncMerge::TResult result = TasksSyncMerge::Merge(
            base == QLatin1String("-") ? nullptr : &baseFields, FieldsOf(local), FieldsOf(remote));
        // QCOMPARE leaves the function on failure, so the conflicts are checked only once the
        // merged fields match.
        QCOMPARE(result.Fields, FieldsOf(expected));
        QCOMPARE(result.Conflicts, ConflictsOf(conflicts));
    }

    // A UID maps to the same id every time, a program's own id to itself.
    void taskIdForUid() {
        const QString uid = QStringLiteral("python-task-1@example.org");
        QCOMPARE(TasksSyncMerge::TaskIdForUid(uid), TasksSyncMerge::TaskIdForUid(uid));
        // An id made from a foreign UID must itself pass as a task id.
        QVERIFY(TasksSyncMerge::IsTaskId(TasksSyncMerge::TaskIdForUid(uid)));
        QVERIFY(TasksSyncMerge::TaskIdForUid(uid) !=
                TasksSyncMerge::TaskIdForUid(QStringLiteral("python-task-2@example.org")));
        // This text already has the form of a task id and must come back unchanged.
        QCOMPARE(TasksSyncMerge::TaskIdForUid(QStringLiteral("AbcdefghIjklmnop")),
                 QStringLiteral("AbcdefghIjklmnop"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included at the end.
KELO_CORE_TEST_MAIN(TestTasksSyncMerge)
#include "tst_tasks_sync_merge.moc"
