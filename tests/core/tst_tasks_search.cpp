#include "kelo_test_core.h"
#include "tasks_search.h"

#include <QTest>

// The rule by which the window's search box and `kelo list --search` find a task: every
// word of the search in the summary or the note, any case, accents ignored.
class TestTasksSearch : public QObject {
    Q_OBJECT

private slots:
    void matches_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("found");
        const auto row = [](const char *aName, const char *aSearch, const char *aSummary,
                            const char *aNote, bool aFound) {
            QTest::newRow(aName) << QString::fromUtf8(aSearch) << QString::fromUtf8(aSummary)
                                 << QString::fromUtf8(aNote) << aFound;
        };
        row("blank finds all", "  ", "Buy milk", "", true);
        row("part of a word", "mil", "Buy milk", "", true);
        row("other case", "MILK", "Buy milk", "", true);
        row("accent in the task", "cafe", "Café au lait", "", true);
        row("accent in the search", "café", "Cafe au lait", "", true);
        row("upper case accent", "CAFÉ", "café", "", true);
        // The same letter written as e and a combining acute accent.
        row("decomposed accent", "cafe", "Cafe\xCC\x81", "", true);
        row("other accents", "creme brulee", "Crème brûlée", "", true);
        row("in the note", "plumber", "Call", "ask the Plumber\r\nabout the tap", true);
        row("note on its second line", "tap", "Call", "ask\r\nthe tap", true);
        row("words in any order", "milk buy", "Buy milk", "", true);
        row("words in summary and note", "buy litres", "Buy milk", "2 litres", true);
        row("one word missing", "buy bread", "Buy milk", "", false);
        row("not there", "cheese", "Buy milk", "oat", false);
        row("no word across summary and note", "milk2", "Buy milk", "2 litres", false);
        row("an accent is not another letter", "cafa", "Café", "", false);
    }

    void matches() {
        QFETCH(QString, search);
        QFETCH(QString, summary);
        QFETCH(QString, note);
        QFETCH(bool, found);
        QCOMPARE(TtasksSearch(search).Matches(summary, note), found);
        // The folded task text, kept by the list, gives the same answer.
        QCOMPARE(TtasksSearch(search).Matches(TtasksSearch::TaskText(summary, note)), found);
    }

    // Searches that differ only in blanks and case are the same search: the list does not
    // filter again for them.
    void sameSearch() {
        QVERIFY(TtasksSearch(QStringLiteral("Buy  milk ")) ==
                TtasksSearch(QStringLiteral("buy milk")));
        QVERIFY(TtasksSearch(QStringLiteral("buy")) != TtasksSearch(QStringLiteral("buy m")));
        QVERIFY(TtasksSearch(QStringLiteral(" ")).IsEmpty());
    }
};

KELO_CORE_TEST_MAIN(TestTasksSearch)
#include "tst_tasks_search.moc"
