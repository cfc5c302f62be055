/*
 * Drives a list widget from three sides, through its node calls, through the item model Qt sees
 * and through simulated mouse and keyboard input, and checks that they agree. Each test starts
 * with build(), which makes a new list and connects its callbacks to the string lists and counters
 * the test compares afterwards. The list asks for a text by node index whenever it needs one, so a
 * test that adds or deletes nodes must change the table of texts in step. Model rows count only
 * visible nodes while node indexes count hidden ones as well, so the two numbers differ below a
 * hidden node.
 */
#include "kelo_test_env.h"
#include "tasks_vlist.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTimer>

// A list of three columns like the task list, whose owner is a small table of texts.
class TestTasksVirtualList : public QObject {
    Q_OBJECT

private:
    // Stays after a test and is replaced by the next build(), so no node pointer may be carried
    // from one test to another.
    std::unique_ptr<TtasksVirtualList> list;
    // The text of a node stands at the position of its Index(), hidden nodes included.
    QStringList texts;
    QStringList added;   // texts of the nodes reported as added to the selection
    QStringList removed; // texts of the nodes reported as removed from it
    QStringList checked; // texts of the nodes the user toggled
    int clicks = 0;
    int doubleClicks = 0;

    // value() answers an empty string for an index outside the table, so a request made while
    // table and nodes differ in length does no harm.
    QString textOf(PVirtualNode aNode) const { return texts.value(aNode->Index()); }

    // Makes a list of aCount visible, unchecked rows "row 0", "row 1" and so on, and empties all
    // records, so that each test counts from zero.
    void build(int aCount) {
        list = std::make_unique<TtasksVirtualList>();
        list->AddColumn(30, Qt::AlignLeft | Qt::AlignVCenter, true);
        list->AddColumn(200);
        list->AddColumn(130, Qt::AlignRight | Qt::AlignVCenter);
        // Column 1 takes the width that columns 0 and 2, 30 + 130 = 160 pixels, leave free.
        list->SetAutoSizeColumn(1);
        list->SetRowHeight(26);
        texts.clear();
        added.clear();
        removed.clear();
        checked.clear();
        clicks = doubleClicks = 0;
        // Only column 1 has text; the check box column and the right column answer an empty
        // string.
        list->OnGetText = [this](PVirtualNode aNode, int aColumn) {
            return aColumn == 1 ? textOf(aNode) : QString();
        };
        list->OnAddToSelection = [this](PVirtualNode aNode) { added << textOf(aNode); };
        list->OnRemoveFromSelection = [this](PVirtualNode aNode) { removed << textOf(aNode); };
        list->OnChecked = [this](PVirtualNode aNode) { checked << textOf(aNode); };
        list->OnClick = [this] { ++clicks; };
        list->OnDblClick = [this] { ++doubleClicks; };
        for (int i = 0; i < aCount; ++i) {
            // The text goes in before its node, so that it is there if the list asks for it while
            // adding.
            texts << QStringLiteral("row %1").arg(i);
            list->SetCheckBox(list->AddChild(), true);
        }
        list->resize(400, 300);
        list->show();
        // Clicks by position, cell rectangles and grabbed pictures need a window that is laid out
        // and on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    }

    // Reads through the model and not through the nodes, so hidden nodes are missing and the order
    // is that of the view.
    QStringList shownTexts() const {
        QStringList result;
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row)
            result << model->index(row, 1).data().toString();
        return result;
    }

    QPoint cellCenter(PVirtualNode aNode, int aColumn) const {
        return list->NodeRect(aNode, aColumn).center();
    }

    // The style decides where the box lies in the cell, so it is asked for the place. Without
    // HasCheckIndicator in the option it would reserve no room for a box.
    QPoint checkBoxCenter(PVirtualNode aNode) const {
        QStyleOptionViewItem option;
        option.initFrom(list.get());
        option.rect = list->NodeRect(aNode, 0);
        option.features = QStyleOptionViewItem::HasCheckIndicator;
        return list->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list.get())
            .center();
    }

private slots:
    void rowsAnswerThroughTheModel() {
        build(3);
        QCOMPARE(shownTexts(), QStringList({"row 0", "row 1", "row 2"}));
        const QModelIndex due = list->model()->index(0, 2);
        QCOMPARE(Qt::Alignment(due.data(Qt::TextAlignmentRole).toInt()),
                 Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // An invalid answer, not "unchecked": a valid check state would make the view draw a box
        // in the text column as well.
        QVERIFY(!list->model()->index(0, 1).data(Qt::CheckStateRole).isValid());
        QCOMPARE(list->visualRect(list->model()->index(1, 0)).height(), 26);
        // Nothing is cached: a changed answer shows at the next request.
        texts[1] = QStringLiteral("renamed");
        QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("renamed"));
    }

    void columnsKeepTheirWidthsAndTheAutoSizeColumnTakesTheRest() {
        build(1);
        list->resize(600, 300);
        // Retried, because the columns may be laid out only after the resize has been processed.
        // The sum is compared with the viewport, which can be narrower than the widget by its
        // frame.
        QTRY_COMPARE(list->ColumnWidth(0), 30);
        QCOMPARE(list->ColumnWidth(2), 130);
        QCOMPARE(list->ColumnWidth(0) + list->ColumnWidth(1) + list->ColumnWidth(2),
                 list->viewport()->width());
        // Shrinking has to work too: column 1 gives up the width and the fixed columns keep
        // theirs.
        list->resize(350, 300);
        QTRY_COMPARE(list->ColumnWidth(0) + list->ColumnWidth(1) + list->ColumnWidth(2),
                     list->viewport()->width());
        QCOMPARE(list->ColumnWidth(0), 30);
    }

    void hiddenNodesKeepTheirPlace() {
        build(4);
        const PVirtualNode second = list->NodeAt(1);
        list->SetVisible(second, false);
        QCOMPARE(shownTexts(), QStringList({"row 0", "row 2", "row 3"}));
        // Node index 1 still means the hidden node, although model row 1 is now "row 2".
        QCOMPARE(list->NodeAt(1), second);
        QCOMPARE(list->NodeCount(), 4);
        list->SetVisible(list->NodeAt(3), false);
        // Shown again, the node returns between "row 0" and "row 2" and not at the end.
        list->SetVisible(second, true);
        QCOMPARE(shownTexts(), QStringList({"row 0", "row 1", "row 2"}));
        // Hidden while selected: the node leaves the selection.
        list->SelectNode(list->NodeAt(2), true);
        // Hiding must report the removal like a deselection, or an owner that keeps its own record
        // of the selection would go on counting a row nobody sees.
        list->SetVisible(list->NodeAt(2), false);
        QCOMPARE(removed, QStringList({"row 2"}));
        QCOMPARE(list->SelectedCount(), 0);
    }

    void batchReportsEverySelectedNodeItDrops() {
        build(5);
        list->SelectNode(list->NodeAt(3), true);
        list->SelectNode(list->NodeAt(1), true);
        // Reported in the order of selecting, not in row order.
        QCOMPARE(added, QStringList({"row 3", "row 1"}));
        list->BeginUpdate();
        list->Clear();
        // Clear() reports the dropped nodes even inside a batch. Their number is compared, not
        // their order.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(list->SelectedCount(), 0);
        // Only after Clear(), since the removal callback still looks up the texts of the dropped
        // nodes.
        texts.clear();
        for (int i = 0; i < 1000; ++i) {
            texts << QStringLiteral("new %1").arg(i);
            const PVirtualNode node = list->AddChild();
            // Every second node is visible: 500 of 1000, and model row 1 is node 2, hence "new 2"
            // below.
            list->SetVisible(node, i % 2 == 0);
        }
        // Nothing reaches the view until the batch ends.
        QCOMPARE(list->model()->rowCount(), 0);
        list->EndUpdate();
        QCOMPARE(list->model()->rowCount(), 500);
        QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("new 2"));
        // A view left with updates disabled after the batch would no longer repaint.
        QVERIFY(list->updatesEnabled());
    }

    void appendedNodesGoBelowAndTheRowsThereKeepSelectionFocusAndScrolling() {
        build(40);
        const PVirtualNode selected = list->NodeAt(30);
        list->SelectNode(selected, true);
        // 40 rows of 26 pixels are 1040 pixels in a list 300 high, so there is room to scroll to
        // row 30.
        list->setCurrentIndex(list->model()->index(30, 1));
        list->scrollTo(list->model()->index(30, 1), QAbstractItemView::PositionAtTop);
        const int scrolled = list->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        // A model reset would make the view drop its current row and selection, so the append has
        // to insert rows instead.
        QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);

        list->BeginAppend();
        for (int i = 40; i < 100; ++i) {
            texts << QStringLiteral("row %1").arg(i);
            const PVirtualNode node = list->AddChild();
            list->SetCheckBox(node, true);
            list->SetChecked(node, i == 41);
            // Hides the multiples of 3 from 42 to 99, 20 of the 60 new nodes, which leaves 80
            // rows. Nodes 40 and 41 stay visible, so the checked node 41 is also model row 41.
            list->SetVisible(node, i % 3 != 0);
        }
        // Not in the view until the append ends.
        QCOMPARE(list->model()->rowCount(), 40);
        list->EndAppend();

        QCOMPARE(resets.count(), 0);
        QStringList expected;
        for (int i = 0; i < 100; ++i)
            if (i < 40 || i % 3 != 0)
                expected << QStringLiteral("row %1").arg(i);
        QCOMPARE(shownTexts(), expected);
        QCOMPARE(list->NodeCount(), 100);
        QCOMPARE(list->model()->index(41, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The same node pointer as before the append: adding nodes must not replace or move
        // existing ones.
        QCOMPARE(list->SelectedNodes(), std::vector<PVirtualNode>({selected}));
        QVERIFY(removed.isEmpty());
        QCOMPARE(list->currentIndex().row(), 30);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        // The appended rows behave as any other: hidden ones come back in their place.
        list->SetVisible(list->NodeAt(42), true);
        QCOMPARE(list->model()->index(42, 1).data().toString(), QStringLiteral("row 42"));
    }

    void selectionByMouseInRowOrderAndInTheOrderOfSelecting() {
        build(4);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCenter(list->NodeAt(2), 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellCenter(list->NodeAt(0), 1));
        // Two orders side by side: the callbacks follow the clicks, 2 then 0, while
        // SelectedNodes() below follows the rows, 0 then 2. GetFirstSelected() is therefore the
        // topmost row, not the one clicked first.
        QCOMPARE(added, QStringList({"row 2", "row 0"}));
        const auto selected = list->SelectedNodes();
        QCOMPARE(int(selected.size()), 2);
        QCOMPARE(selected[0], list->NodeAt(0));
        QCOMPARE(selected[1], list->NodeAt(2));
        QCOMPARE(list->GetFirstSelected(), list->NodeAt(0));
        QCOMPARE(clicks, 2);
        // A plain click on another row leaves only that one.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCenter(list->NodeAt(3), 2));
        QCOMPARE(removed.size(), 2);
        QCOMPARE(list->SelectedCount(), 1);
    }

    void rightClickSelectsTheRowUnderTheMouseAndOpensTheMenu() {
        build(4);
        QMenu menu;
        menu.addAction(QStringLiteral("item"));
        list->SetPopupMenu(&menu);
        int shown = 0;
        // The menu closes itself as soon as events are processed, so the test goes on even if
        // opening it blocks until it is closed.
        connect(&menu, &QMenu::aboutToShow, this, [&] {
            ++shown;
            QTimer::singleShot(0, &menu, &QMenu::close);
        });
        list->SelectNode(list->NodeAt(0), true);
        list->SelectNode(list->NodeAt(1), true);
        // On a selected row the selection stays as it is.
        const QPoint onSecond = cellCenter(list->NodeAt(1), 1);
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, onSecond);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, onSecond);
        QCOMPARE(list->SelectedCount(), 2);
        // On another row that row alone is selected, and the menu opens.
        const QPoint onFourth = cellCenter(list->NodeAt(3), 1);
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, onFourth);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, onFourth);
        // The context menu event is sent by itself. The count of 1 below also shows that the two
        // right clicks before it opened nothing.
        QContextMenuEvent event(QContextMenuEvent::Mouse, onFourth,
                                list->viewport()->mapToGlobal(onFourth));
        QApplication::sendEvent(list->viewport(), &event);
        QCOMPARE(shown, 1);
        const auto selected = list->SelectedNodes();
        QCOMPARE(int(selected.size()), 1);
        QCOMPARE(selected[0], list->NodeAt(3));
        QCOMPARE(clicks, 0); // right clicks are not clicks
    }

    void checkBoxesToggledByTheUserCallBackAndByTheProgramDoNot() {
        build(3);
        const PVirtualNode node = list->NodeAt(1);
        // A change by the program must stay silent, or an owner that sets the box from its data
        // would be called back as if the user had done it.
        list->SetChecked(node, true);
        QVERIFY(checked.isEmpty());
        QCOMPARE(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // The box was checked above, so this click clears it and the next one sets it again; "row
        // 1" is recorded twice.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxCenter(node));
        QCOMPARE(checked, QStringList({"row 1"}));
        QVERIFY(!node->IsChecked());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxCenter(node));
        QVERIFY(node->IsChecked());

        // The space bar toggles the current row.
        list->setFocus();
        // Makes row 2 current without a click, so the only toggle recorded for it comes from the
        // key.
        list->setCurrentIndex(list->model()->index(2, 1));
        QTest::keyClick(list.get(), Qt::Key_Space);
        QVERIFY(list->NodeAt(2)->IsChecked());
        QCOMPARE(checked, QStringList({"row 1", "row 1", "row 2"}));

        // A node without check box has none to click.
        list->SetCheckBox(list->NodeAt(0), false);
        QVERIFY(!list->model()->index(0, 0).data(Qt::CheckStateRole).isValid());
        QVERIFY(!(list->model()->index(0, 0).flags() & Qt::ItemIsUserCheckable));
    }

    void deletingASelectedNodeReportsItAndKeepsTheOthers() {
        build(4);
        list->SelectNode(list->NodeAt(1), true);
        list->SelectNode(list->NodeAt(2), true);
        const PVirtualNode third = list->NodeAt(2);
        // With the text gone before the node, index 1 already reads "row 2" during the deletion,
        // so the number of reports is compared and not their text.
        texts.removeAt(1); // the owner's table follows its nodes
        list->DeleteNode(list->NodeAt(1));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(list->NodeCount(), 3);
        // The node moved up from index 2 to 1 while its pointer stayed valid and selected. Code
        // may keep the pointer over a deletion of other nodes, but not the index.
        QCOMPARE(third->Index(), 1);
        QCOMPARE(list->GetFirstSelected(), third);
        QCOMPARE(shownTexts(), QStringList({"row 0", "row 2", "row 3"}));
    }

    void focusSelectsNothing() {
        build(3);
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->SelectedCount(), 0);
        QVERIFY(added.isEmpty());
        // Nor is a focus frame drawn around the current row.
        const QRect current = list->NodeRect(list->NodeAt(0), 1);
        QCOMPARE(
            list->viewport()->grab().toImage().pixelColor(current.right() - 2, current.top() + 2),
            list->palette().color(QPalette::Base));
        // The keyboard starts from the first row.
        QTest::keyClick(list.get(), Qt::Key_Down);
        // Down goes from row 0 to row 1: focus had made the first row current without selecting
        // it.
        QCOMPARE(list->GetFirstSelected(), list->NodeAt(1));
    }

    void clicksAndDoubleClicksAnywhere() {
        build(2);
        // Below the last row: still a click of the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(100, 250));
        QCOMPARE(clicks, 1);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cellCenter(list->NodeAt(0), 1));
        QCOMPARE(doubleClicks, 1);
        // The release that ends the double click is no further click: an owner that opens
        // something on the double click and closes it on a click keeps it open.
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, cellCenter(list->NodeAt(0), 1));
        QCOMPARE(clicks, 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCenter(list->NodeAt(1), 1));
        // Only the one release after the double click is swallowed; the next full click counts
        // again, from 1 to 2.
        QCOMPARE(clicks, 2);
        QCOMPARE(doubleClicks, 1);
    }

    void cellPaintingGoesThroughTheOwner() {
        build(3);
        QList<QRect> cells;
        list->OnBeforeCellPaint = [&](QPainter *aPainter, PVirtualNode aNode, int aColumn,
                                      const QRect &aRect) {
            // One cell only, node 1 in the check box column, so the recorded rectangles all belong
            // to it.
            if (aNode->Index() == 1 && aColumn == 0) {
                cells << aRect;
                aPainter->fillRect(aRect, QColor(0, 200, 0));
            }
        };
        list->OnPaintText = [](PVirtualNode aNode, int, QFont &aFont, QColor &aColor) {
            if (aNode->Index() == 2) {
                aFont.setBold(true);
                aColor = QColor(255, 0, 0);
            }
        };
        // grab() paints at once, so the callback has filled the list of rectangles when it
        // returns.
        const QImage image = list->viewport()->grab().toImage();
        QVERIFY(!cells.isEmpty());
        // The owner gets the whole cell, the column width of 30 by the row height of 26, and not
        // just the part beside the check box.
        QCOMPARE(cells.last().size(), QSize(30, 26));
        // A point in the cell off the check box.
        const QPoint probe(cells.last().left() + 27, cells.last().top() + 3);
        QCOMPARE(image.pixelColor(probe), QColor(0, 200, 0));
        // Colours and fonts are the model's roles too, for screen readers.
        QCOMPARE(list->model()->index(2, 1).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(255, 0, 0));
        QVERIFY(list->model()->index(2, 1).data(Qt::FontRole).value<QFont>().bold());
        // The font set for node 2 must not carry over to other rows.
        QVERIFY(!list->model()->index(1, 1).data(Qt::FontRole).value<QFont>().bold());
    }

    void backgroundPictureStaysInPlaceWhenTheRowsScroll() {
        build(40);
        QPixmap picture(50, 50);
        picture.fill(QColor(0, 0, 255));
        list->SetBackgroundPicture(picture);
        const QSize area = list->viewport()->size();
        // Puts the 50 by 50 picture into the lower right corner. The probe, 5 pixels from the
        // right and 8 from the bottom, lies inside it.
        list->SetBackgroundOffset(QPoint(area.width() - 50, area.height() - 50));
        const QPoint probe(area.width() - 5, area.height() - 8);
        QCOMPARE(list->viewport()->grab().toImage().pixelColor(probe), QColor(0, 0, 255));
        // A picture that moved with the rows would have left the probe by now. The rows fill the
        // viewport before and after, so it also has to show through them.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCOMPARE(list->viewport()->grab().toImage().pixelColor(probe), QColor(0, 0, 255));
    }

    void selectionIsDrawnOverTheRowAndKeepsTheOwnersColours() {
        build(2);
        // A plain white ground from the owner, so that a different colour at the probe can only
        // come from the selection.
        list->OnBeforeCellPaint = [](QPainter *aPainter, PVirtualNode, int, const QRect &aRect) {
            aPainter->fillRect(aRect, QColor(255, 255, 255));
        };
        // 60 pixels right of the centre of the wide column, beyond the short text, so that no
        // letter is measured.
        const QPoint probe = list->NodeRect(list->NodeAt(0), 1).center() + QPoint(60, 0);
        const QColor before = list->viewport()->grab().toImage().pixelColor(probe);
        list->SelectNode(list->NodeAt(0), true);
        const QColor after = list->viewport()->grab().toImage().pixelColor(probe);
        QVERIFY(before != after);
        // Blended: the highlight is mixed with what lies under it, not painted opaque.
        QVERIFY(after != list->palette().color(QPalette::Active, QPalette::Highlight));
        // Both colour groups are compared, since the one a style uses depends on whether the
        // window is active.
        QVERIFY(after != list->palette().color(QPalette::Inactive, QPalette::Highlight));
    }
};

KELO_TEST_MAIN(TestTasksVirtualList)
#include "tst_tasks_vlist.moc"
