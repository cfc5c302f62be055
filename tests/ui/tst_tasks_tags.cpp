/*
 * Runs the check list controller and the view controller against a visible TtasksVirtualList. A
 * test builds a fresh list with newTree, attaches a controller through Create and mostly adds its
 * tags with fill. It then checks both sides: the collection through Count, FindTag and TagByIndex,
 * and the widget through its model and simulated clicks. The list belongs to the fixture while the
 * controllers are locals of the tests, so the list normally outlives them; two tests deliberately
 * break up that pairing. The colour tests compare TColor values with what the model or the
 * conversion functions return.
 */
#include "kelo_test_env.h"
#include "nuv_errors.h"
#include "tasks_colors.h"
#include "tasks_tags.h"

#include <QStyleOptionViewItem>

// The tag collection and its two list controllers on a real list widget.
class TestTasksTags : public QObject {
    Q_OBJECT

private:
    // Stays alive after a test returns, until the next newTree replaces it, so a controller local
    // to a test goes first unless the test resets the list itself.
    std::unique_ptr<TtasksVirtualList> tree;

    // The returned pointer is not owning. Calling this again destroys the previous list, so
    // pointers and nodes taken from it must not be used afterwards.
    TtasksVirtualList *newTree() {
        tree = std::make_unique<TtasksVirtualList>();
        tree->resize(300, 200);
        tree->show();
        return tree.get();
    }

    // Ids follow the position: three titles give TagId0, TagId1 and TagId2. Title and colour are
    // set after AddTag has already made the row, so the list has to read them from the tag when
    // asked.
    static void fill(const ItasksTagsControlerRef &aTags, const QStringList &aTitles) {
        for (int i = 0; i < aTitles.size(); ++i) {
            TtasksTag *tag = aTags->AddTag(QStringLiteral("TagId%1").arg(i));
            tag->Title = aTitles[i];
            // Multiplication comes before the remainder here, so the first three colours are
            // 0x0000FF, 0x0001FE and 0x0002FD: different for each tag.
            tag->Color = TColor(0x0000FF * (i + 1) % 0xFFFFFF);
        }
    }

    QStringList shownTitles(int aColumn) const {
        QStringList titles;
        for (int row = 0; row < tree->model()->rowCount(); ++row)
            titles << tree->model()->index(row, aColumn).data().toString();
        return titles;
    }

    // Asks the style where it puts the check box in column 0 of the row, in viewport coordinates,
    // so the clicks don't depend on one style's margins. The row must exist and be laid out.
    QPoint checkBoxCenter(int aRow) const {
        QStyleOptionViewItem option;
        option.initFrom(tree.get());
        option.rect = tree->visualRect(tree->model()->index(aRow, 0));
        // Without this feature the style reserves no room for a check box and there would be no
        // rectangle to aim at.
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        return tree->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree.get())
            .center();
    }

private slots:
    void collectionContract_data() {
        QTest::addColumn<bool>("checklist");
        QTest::newRow("check list") << true;
        QTest::newRow("view") << false;
    }

    void collectionContract() {
        QFETCH(bool, checklist);
        auto tags =
            checklist ? TtasksTagsChecklist::Create(newTree()) : TtasksTagsView::Create(newTree());
        fill(tags, {"Work", "home", "Errands"});
        QCOMPARE(tags->Count(), 3);
        QCOMPARE(tree->NodeCount(), 3);

        // Duplicates fail before anything changes.
        try {
            tags->AddTag(QStringLiteral("TagId1"));
            QFAIL("a duplicate id was accepted");
        } catch (const EListError &e) {
            QCOMPARE(e.message(), QStringLiteral("Duplicates not allowed"));
        }
        QCOMPARE(tags->Count(), 3);
        QCOMPARE(tree->NodeCount(), 3);

        // Ids are compared exactly.
        QVERIFY(tags->FindTag(QStringLiteral("TagId2")));
        QVERIFY(!tags->FindTag(QStringLiteral("tagid2")));
        QCOMPARE(tags->FindTag(QStringLiteral("TagId2"))->Title, QStringLiteral("Errands"));

        // Every tag once through TagByIndex, each with its own row.
        QSet<TtasksTag *> visited;
        for (int i = 0; i < tags->Count(); ++i)
            visited.insert(tags->TagByIndex(i));
        QCOMPARE(visited.size(), 3);
        // The index equal to the count is the first one out of range, and gives null instead of
        // throwing.
        QVERIFY(!tags->TagByIndex(3));
        for (TtasksTag *tag : visited)
            QCOMPARE(tag->Node->Owner(), tree.get());

        // Rows in the order of adding; removing re-indexes the rest.
        const int column = checklist ? 1 : 0;
        QCOMPARE(shownTitles(column), QStringList({"Work", "home", "Errands"}));
        // An unknown id is ignored: of these two calls only the second lowers the count, from 3 to
        // 2, and TagId2 moves from row 2 to row 1.
        tags->RemoveTag(QStringLiteral("unknown"));
        tags->RemoveTag(QStringLiteral("TagId1"));
        QCOMPARE(tags->Count(), 2);
        QCOMPARE(shownTitles(column), QStringList({"Work", "Errands"}));
        QCOMPARE(tags->FindTag(QStringLiteral("TagId2"))->Node->Index(), 1);

        tags->Clear();
        QCOMPARE(tags->Count(), 0);
        QCOMPARE(tree->NodeCount(), 0);
        QVERIFY(!tags->SelectedTag());
    }

    void checklistColumnsAndTicks() {
        auto tags = TtasksTagsChecklist::Create(newTree());
        fill(tags, {"Work", "", "Errands"});
        // Waits, because column widths may settle only once events have been processed. The tick
        // column stays at 25 after the resize, and the title column takes the rest of the
        // viewport.
        QTRY_COMPARE(tree->ColumnWidth(0), 25);
        tree->resize(500, 200);
        QTRY_COMPARE(tree->ColumnWidth(0) + tree->ColumnWidth(1), tree->viewport()->width());
        QCOMPARE(tree->ColumnWidth(0), 25);
        QVERIFY(tree->isHeaderHidden());

        TtasksTag *work = tags->FindTag(QStringLiteral("TagId0"));
        // Ticked by the window: the mark shows without a user toggle.
        work->SetChecked(true);
        QCOMPARE(tree->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(!tree->model()->index(0, 0).data().toString().size());
        QCOMPARE(tree->model()->index(0, 1).data().toString(), QStringLiteral("Work"));

        // Ticked by the user twice: back where it began, flag and mark alike.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, checkBoxCenter(0));
        QVERIFY(!work->Checked());
        QCOMPARE(tree->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, checkBoxCenter(0));
        QVERIFY(work->Checked());

        // An empty title still has a row that can be ticked.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, checkBoxCenter(1));
        QVERIFY(tags->FindTag(QStringLiteral("TagId1"))->Checked());

        // A refill starts unticked.
        tags->Clear();
        // Uses the same ids again, which would throw as duplicates if Clear had left any behind.
        fill(tags, {"Work", "", "Errands"});
        for (int i = 0; i < tags->Count(); ++i)
            QVERIFY(!tags->TagByIndex(i)->Checked());
        for (int row = 0; row < 3; ++row)
            QCOMPARE(tree->model()->index(row, 0).data(Qt::CheckStateRole).toInt(),
                     int(Qt::Unchecked));
    }

    void viewShowsTitlesInTheirColoursWithoutCheckBoxes() {
        auto tags = TtasksTagsView::Create(newTree());
        TtasksTag *red = tags->AddTag(QStringLiteral("AAAAAAAAAAAAAAAA"));
        red->Title = QStringLiteral("Urgent");
        red->Color = 0x0000FF; // red in the low byte
        TtasksTag *system = tags->AddTag(QStringLiteral("BBBBBBBBBBBBBBBB"));
        system->Title = QStringLiteral("Plain");
        system->Color = TColor(0xFF000008); // the window-text system colour
        QCOMPARE(tree->ColumnCount(), 1);
        QCOMPARE(tree->ColumnWidth(0), tree->viewport()->width());
        QCOMPARE(tree->model()->index(0, 0).data().toString(), QStringLiteral("Urgent"));
        // An invalid value, unlike Qt::Unchecked, means that the row has no check box at all.
        QVERIFY(!tree->model()->index(0, 0).data(Qt::CheckStateRole).isValid());
        QCOMPARE(tree->model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(255, 0, 0));
        QCOMPARE(tree->model()->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QApplication::palette().color(QPalette::Text));

        // The colour holds on the selected row as well.
        QVERIFY(!tags->SelectedTag());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualRect(tree->model()->index(0, 0)).center());
        QCOMPARE(tags->SelectedTag(), red);
        QCOMPARE(tree->model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(255, 0, 0));
        // One row at a time.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          tree->visualRect(tree->model()->index(1, 0)).center());
        QCOMPARE(tree->SelectedCount(), 1);
        QCOMPARE(tags->SelectedTag(), system);
    }

    void titlesStayReadableOnADarkList_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("darkList");
        QTest::addColumn<bool>("unchanged");
        // Light lists show the tag's colour exactly; dark ones lift only what can't be read.
        QTest::newRow("navy on light") << 0x800000 << false << true;
        QTest::newRow("black on light") << 0 << false << true;
        // Navy is (0, 0, 128), almost as dark as the 0x222222 list, at about 1:1. Green reaches
        // about 3.1:1, still under 4.5, so it is lifted too; orange has about 6.3:1 and stays.
        QTest::newRow("navy on dark") << 0x800000 << true << false;
        QTest::newRow("black on dark") << 0 << true << false;
        QTest::newRow("green on dark") << 0x008000 << true << false;
        QTest::newRow("orange on dark") << 0x0080FF << true << true;
        QTest::newRow("white on dark") << 0xFFFFFF << true << true;
    }

    void titlesStayReadableOnADarkList() {
        QFETCH(int, value);
        QFETCH(bool, darkList);
        QFETCH(bool, unchanged);
        TtasksVirtualList *list = newTree();
        const QColor base = darkList ? QColor(0x22, 0x22, 0x22) : QColor(Qt::white);
        QPalette palette = list->palette();
        // Set on this list alone, so the application's palette stays as it is for the other tests.
        palette.setColor(QPalette::Base, base);
        list->setPalette(palette);
        auto tags = TtasksTagsChecklist::Create(list);
        TtasksTag *tag = tags->AddTag(QStringLiteral("AAAAAAAAAAAAAAAA"));
        tag->Title = QStringLiteral("Work");
        tag->Color = TColor(value);
        const QColor own = ColorToQColor(tag->Color);
        const QColor shown =
            list->model()->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color();
        if (unchanged) {
            QCOMPARE(shown, own);
            return;
        }
        QVERIFY2(ContrastRatio(shown, base) >= 4.5, qPrintable(shown.name()));
        // Lifting may change the lightness but not the hue. Black has no hue, which Qt reports as
        // -1, so it has to become a grey.
        QCOMPARE(shown.toHsl().hslHue(), own.toHsl().hslHue());
    }

    void releasingTheLastReferenceDetachesFromTheList() {
        auto tags = TtasksTagsChecklist::Create(newTree());
        fill(tags, {"One", "Two"});
        // A weak reference doesn't keep the controller alive, so its expiry shows that nothing
        // else, such as a callback in the list, still holds one.
        std::weak_ptr<ItasksTagsControler> watch = tags;
        tags.reset();
        QVERIFY(watch.expired());
        QCOMPARE(tree->NodeCount(), 0);
        QVERIFY(!tree->OnGetText);
        // The list lives on with the window and paints without its controller.
        tree->SetCheckBox(tree->AddChild(), true);
        tree->viewport()->grab();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, checkBoxCenter(0));
    }

    void controllerOutlivingItsListIsHarmless() {
        auto tags = TtasksTagsView::Create(newTree());
        fill(tags, {"One"});
        // The list goes first this time. The tags are still counted, nothing is selected, and
        // Clear must work without touching the destroyed rows.
        tree.reset();
        QCOMPARE(tags->Count(), 1);
        QVERIFY(!tags->SelectedTag());
        tags->Clear();
        QCOMPARE(tags->Count(), 0);
    }

    void colourValues_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("black") << 0 << QColor(0, 0, 0);
        QTest::newRow("red in the low byte") << 0x0000FF << QColor(255, 0, 0);
        QTest::newRow("blue in the high byte") << 0xFF0000 << QColor(0, 0, 255);
        // With the top byte set the value is negative as an int; the cast to TColor in the test
        // gives the same bits back.
        QTest::newRow("highlight system colour")
            << int(0xFF00000D) << QApplication::palette().color(QPalette::Highlight);
        QTest::newRow("unknown system colour")
            << int(0xFF0000F0) << QApplication::palette().color(QPalette::WindowText);
    }

    void colourValues() {
        QFETCH(int, value);
        QFETCH(QColor, expected);
        QCOMPARE(ColorToQColor(TColor(value)), expected);
        // The way back yields plain RGB: a system colour returns as the colour it resolved to, not
        // as its system index, hence the comparison with ColorToRGB.
        QCOMPARE(QColorToColor(ColorToQColor(TColor(value))), ColorToRGB(TColor(value)));
    }
};

KELO_TEST_MAIN(TestTasksTags)
#include "tst_tasks_tags.moc"
