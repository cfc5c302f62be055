/*
 * A list of nodes shown as the rows of a QTreeView, with the content and much of the behaviour
 * supplied by the owner through callbacks. FNodes owns every node in order, and FRows lists those
 * that have a row in the view, so a node's index and its row differ as soon as one before it is
 * hidden. Single changes go to the model as row inserts and removals; inside BeginUpdate and
 * EndUpdate they are gathered into one model reset, opened by StructureChanging and closed by
 * StructureChanged. While FResetting is set, rows and model indexes are not handed out. Each node
 * carries its own selected flag, kept in step with the view's selection model by selectionChanged
 * and DeselectNodes.
 */
#include "tasks_vlist.h"

#include "tasks_vlist_model.h"

#include "tasks_colors.h"
#include "tasks_themes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include <QPainter>
#include <QPainterPath>

TtasksVirtualList::TtasksVirtualList(QWidget *aParent)
    : QTreeView(aParent)
    , FModel(new TtasksVirtualListModel(this)) {
    setModel(FModel);
    setItemDelegate(NewVirtualListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    // Lets the view compute positions from one measured height instead of asking for every row, so
    // all rows must share the same height.
    setUniformRowHeights(true);
    // No focus rectangle: the cells are painted without focus, and no row frame either.
    setAllColumnsShowFocus(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    header()->hide();
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Qt would otherwise hold sections to the style's minimum and widen narrow columns.
    header()->setMinimumSectionSize(1);
}

TtasksVirtualList::~TtasksVirtualList() {
    // The owner may be gone already: nothing is called back while the list is destroyed.
    FDestroying = true;
    // The base class is torn down after this body and may still change selection or focus; with
    // the callbacks empty, none of that can reach the owner.
    OnGetText = nullptr;
    OnPaintText = nullptr;
    OnBeforeCellPaint = nullptr;
    OnAfterItemPaint = nullptr;
    OnGetHint = nullptr;
    OnChecked = nullptr;
    OnAddToSelection = nullptr;
    OnRemoveFromSelection = nullptr;
    OnClick = nullptr;
    OnDblClick = nullptr;
    OnFocusChanged = nullptr;
    OnResize = nullptr;
}

int TtasksVirtualList::AddColumn(int aWidth, Qt::Alignment aAlignment, bool aCheckBoxColumn) {
    FColumns.push_back({aWidth, aAlignment, aCheckBoxColumn});
    ApplyColumns();
    return int(FColumns.size()) - 1;
}

void TtasksVirtualList::ClearColumns() {
    FColumns.clear();
    ApplyColumns();
}

int TtasksVirtualList::ColumnCount() const {
    return int(FColumns.size());
}

void TtasksVirtualList::SetAutoSizeColumn(int aColumn) {
    FAutoSizeColumn = aColumn;
    ApplyColumns();
}

int TtasksVirtualList::ColumnWidth(int aColumn) const {
    return columnWidth(aColumn);
}

void TtasksVirtualList::SetRowHeight(int aHeight) {
    FRowHeight = qMax(1, aHeight);
    // The view measures uniform rows once; a reset makes it measure again.
    StructureChanging();
    StructureChanged();
}

// The reset comes first, so that the header has a section for each column before the sections are
// sized.
void TtasksVirtualList::ApplyColumns() {
    StructureChanging();
    StructureChanged();
    // With three columns, an auto-size index of 7 or -1 both stretch column 2, while an index of 1
    // stretches column 1 and keeps the other two at their widths.
    const int count = int(FColumns.size());
    // An auto-size index past the last column makes the last column take the rest.
    const int autoSize =
        FAutoSizeColumn >= 0 && FAutoSizeColumn < count ? FAutoSizeColumn : count - 1;
    for (int i = 0; i < count; ++i) {
        header()->setSectionResizeMode(i,
                                       i == autoSize ? QHeaderView::Stretch : QHeaderView::Fixed);
        if (i != autoSize)
            header()->resizeSection(i, FColumns[size_t(i)].width);
    }
}

bool TtasksVirtualList::IsCheckBoxColumn(int aColumn) const {
    return aColumn >= 0 && aColumn < int(FColumns.size()) && FColumns[size_t(aColumn)].checkBox;
}

Qt::Alignment TtasksVirtualList::ColumnAlignment(int aColumn) const {
    if (aColumn >= 0 && aColumn < int(FColumns.size()))
        return FColumns[size_t(aColumn)].alignment;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Adds a node at the end in one of three ways: during an append it only joins FNodes, outside any
// update it gets its row at once, and inside an update the pending reset brings it into the view.
// The list keeps ownership; the returned pointer is valid until the node is deleted or the list
// cleared.
PVirtualNode TtasksVirtualList::AddChild() {
    const int index = int(FNodes.size());
    auto node = std::unique_ptr<TVirtualNode>(new TVirtualNode(this, index));
    PVirtualNode result = node.get();
    if (FAppendFrom >= 0) {
        FNodes.push_back(std::move(node));
    } else if (FUpdateCount == 0 && !FResetting) {
        // The new node is last, so its row is the current row count and no other row moves.
        const int row = int(FRows.size());
        FModel->BeginInsert(row);
        FNodes.push_back(std::move(node));
        result->FRow = row;
        FRows.push_back(result);
        FModel->EndInsert();
    } else {
        StructureChanging();
        FNodes.push_back(std::move(node));
    }
    return result;
}

// Null, a node of another list and calls during destruction are ignored. The pointer is dangling
// afterwards.
void TtasksVirtualList::DeleteNode(PVirtualNode aNode) {
    if (!aNode || aNode->FOwner != this || FDestroying)
        return;
    // Done while the node still exists and has its row, so the owner can be told which node leaves
    // the selection.
    if (aNode->FSelected)
        DeselectNodes({aNode});
    const int index = aNode->FIndex;
    if (FUpdateCount == 0 && !FResetting && aNode->FRow >= 0) {
        // Qt requires the data to change between begin and end, with the row number as it was
        // before. Deleting index 2 of 5 nodes then moves indexes 3 and 4 down to 2 and 3.
        FModel->BeginRemove(aNode->FRow);
        FNodes.erase(FNodes.begin() + index);
        ReindexFrom(index);
        RebuildRows();
        FModel->EndRemove();
    } else if (FUpdateCount == 0 && !FResetting) {
        // A hidden node has no row: the view sees no change.
        FNodes.erase(FNodes.begin() + index);
        ReindexFrom(index);
    } else {
        // The reset is opened before the erase, because from then on FRows still holds the deleted
        // pointer and must not be read until it is rebuilt.
        StructureChanging();
        FNodes.erase(FNodes.begin() + index);
        ReindexFrom(index);
    }
}

// Marks where the new nodes start, so that a long run of AddChild calls costs one insert in the
// view. Calls do not nest: a second one keeps the first mark, and the first EndAppend ends the
// append.
void TtasksVirtualList::BeginAppend() {
    if (FAppendFrom < 0)
        FAppendFrom = int(FNodes.size());
}

void TtasksVirtualList::EndAppend() {
    if (FAppendFrom < 0)
        return;
    const size_t from = size_t(FAppendFrom);
    // Cleared before anything else, since RebuildRows leaves out nodes from this mark on.
    FAppendFrom = -1;
    if (FUpdateCount > 0 || FResetting) {
        // The whole row list is rebuilt when the reset closes, which brings in the appended nodes
        // as well.
        StructureChanging();
        return;
    }
    std::vector<PVirtualNode> rows;
    for (size_t i = from; i < FNodes.size(); ++i)
        if (FNodes[i]->FVisible)
            rows.push_back(FNodes[i].get());
    if (rows.empty())
        return;
    const int first = int(FRows.size());
    // The range is inclusive. With 98 rows present and three nodes appended, one of them hidden,
    // the new rows are 98 to 99.
    FModel->BeginInsertRange(first, first + int(rows.size()) - 1);
    for (PVirtualNode node : rows) {
        node->FRow = int(FRows.size());
        FRows.push_back(node);
    }
    FModel->EndInsert();
}

void TtasksVirtualList::Clear() {
    if (FNodes.empty())
        return;
    // Must come before the nodes are freed: it reports the selected ones to the owner by pointer.
    StructureChanging();
    FNodes.clear();
    FRows.clear();
    // An open append goes on in the emptied list, so its first node is now index 0.
    if (FAppendFrom >= 0)
        FAppendFrom = 0;
    StructureChanged();
}

// Counts hidden nodes too, unlike NodeAtRow.
PVirtualNode TtasksVirtualList::NodeAt(int aIndex) const {
    if (aIndex < 0 || aIndex >= int(FNodes.size()))
        return nullptr;
    return FNodes[size_t(aIndex)].get();
}

PVirtualNode TtasksVirtualList::NodeAtRow(int aRow) const {
    // During a reset FRows may be out of date and even name deleted nodes, so every row answers
    // null.
    if (FResetting || aRow < 0 || aRow >= int(FRows.size()))
        return nullptr;
    return FRows[size_t(aRow)];
}

PVirtualNode TtasksVirtualList::GetNodeAt(const QPoint &aViewportPos) const {
    const QModelIndex index = indexAt(aViewportPos);
    return index.isValid() ? NodeAtRow(index.row()) : nullptr;
}

QRect TtasksVirtualList::NodeRect(PVirtualNode aNode, int aColumn) const {
    const QModelIndex index = IndexOf(aNode, aColumn);
    return index.isValid() ? visualRect(index) : QRect();
}

// Gives an invalid index for a node that is null, foreign, hidden or not yet shown, and for any
// node during a reset. Callers rely on this as their one check.
QModelIndex TtasksVirtualList::IndexOf(PVirtualNode aNode, int aColumn) const {
    if (!aNode || aNode->FOwner != this || FResetting || aNode->FRow < 0)
        return QModelIndex();
    return FModel->index(aNode->FRow, aColumn);
}

void TtasksVirtualList::BeginUpdate() {
    // Calls nest; only the outermost pair switches painting off and on.
    if (FUpdateCount++ == 0)
        setUpdatesEnabled(false);
}

void TtasksVirtualList::EndUpdate() {
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount > 0)
        return;
    // Closes the reset if some change opened one. An update that changed no structure leaves the
    // view, its selection and its current row alone.
    StructureChanged();
    setUpdatesEnabled(true);
}

void TtasksVirtualList::StructureChanging() {
    // The first structural change of an update opens the reset; the later ones find it open.
    if (FResetting)
        return;
    // A reset drops the view's selection without telling anybody: the owner hears of
    // every node that leaves the selection first.
    std::vector<PVirtualNode> selected;
    for (const auto &node : FNodes)
        if (node->FSelected)
            selected.push_back(node.get());
    // Comes before FResetting is set, while rows still map to nodes and the selection can be
    // removed through the selection model.
    DeselectNodes(selected);
    FResetting = true;
    FModel->BeginReset();
}

void TtasksVirtualList::StructureChanged() {
    // Inside an update this does nothing, so methods can call the pair freely and leave the
    // closing to EndUpdate.
    if (FUpdateCount > 0 || !FResetting)
        return;
    // The rows must be right before the reset ends, because the view asks the model again from
    // that moment.
    RebuildRows();
    FResetting = false;
    FModel->EndReset();
}

void TtasksVirtualList::RebuildRows() {
    // Renumbers everything: each node gets its place in FRows, or -1 when it has none.
    FRows.clear();
    FRows.reserve(FNodes.size());
    for (const auto &node : FNodes) {
        // Nodes being appended come into the view at the end of the append.
        if (node->FVisible && (FAppendFrom < 0 || node->FIndex < FAppendFrom)) {
            node->FRow = int(FRows.size());
            FRows.push_back(node.get());
        } else {
            node->FRow = -1;
        }
    }
}

void TtasksVirtualList::ReindexFrom(int aIndex) {
    for (size_t i = size_t(aIndex); i < FNodes.size(); ++i)
        FNodes[i]->FIndex = int(i);
}

// Works in two steps. Where the view can be used, the rows are deselected there and
// selectionChanged does the reporting; the loop after it handles nodes still flagged, such as
// those without a row or any during a reset. The flag is cleared before the callback, so no node
// is reported twice.
void TtasksVirtualList::DeselectNodes(const std::vector<PVirtualNode> &aNodes) {
    if (aNodes.empty())
        return;
    if (!FResetting && selectionModel()) {
        QItemSelection selection;
        for (PVirtualNode node : aNodes)
            if (node->FRow >= 0)
                selection.select(IndexOf(node, 0), IndexOf(node, FModel->columnCount() - 1));
        // selectionChanged() clears the flags and calls the owner back.
        selectionModel()->select(selection, QItemSelectionModel::Deselect);
    }
    for (PVirtualNode node : aNodes) {
        if (!node->FSelected)
            continue;
        node->FSelected = false;
        if (OnRemoveFromSelection)
            OnRemoveFromSelection(node);
    }
}

void TtasksVirtualList::SetCheckBox(PVirtualNode aNode, bool aHasCheckBox) {
    if (!aNode || aNode->FOwner != this || aNode->FCheckBox == aHasCheckBox)
        return;
    aNode->FCheckBox = aHasCheckBox;
    // A node without a row just keeps the new value, and during a reset every row is read again
    // anyway.
    if (!FResetting && aNode->FRow >= 0)
        FModel->RowChanged(aNode->FRow);
}

// Setting the mark from code does not call OnChecked; that is left to ToggleByUser, so an owner
// can fill the list without hearing its own changes.
void TtasksVirtualList::SetChecked(PVirtualNode aNode, bool aChecked) {
    if (!aNode || aNode->FOwner != this || aNode->FChecked == aChecked)
        return;
    aNode->FChecked = aChecked;
    if (!FResetting && aNode->FRow >= 0)
        FModel->RowChanged(aNode->FRow);
}

void TtasksVirtualList::ToggleByUser(PVirtualNode aNode) {
    if (!aNode || aNode->FOwner != this || !aNode->FCheckBox)
        return;
    // The new state is stored before the callback, so the owner reads the mark as the user now
    // sees it.
    SetChecked(aNode, !aNode->FChecked);
    if (OnChecked)
        OnChecked(aNode);
}

void TtasksVirtualList::SetVisible(PVirtualNode aNode, bool aVisible) {
    if (!aNode || aNode->FOwner != this || aNode->FVisible == aVisible)
        return;
    // The node must still have its row here; once hidden, its selection could no longer be taken
    // back through the view.
    if (!aVisible && aNode->FSelected)
        DeselectNodes({aNode});
    // A node of a running append has no row yet, so the flag is enough: EndAppend reads it.
    if (FAppendFrom >= 0 && aNode->FIndex >= FAppendFrom) {
        aNode->FVisible = aVisible;
        return;
    }
    if (FUpdateCount > 0 || FResetting) {
        StructureChanging();
        aNode->FVisible = aVisible;
        return;
    }
    if (aVisible) {
        // The row is the number of visible nodes before this one. With nodes 0 to 4, node 1 hidden
        // and node 3 about to appear, nodes 0 and 2 count, so it becomes row 2.
        int row = 0;
        for (int i = 0; i < aNode->FIndex; ++i)
            if (FNodes[size_t(i)]->FVisible)
                ++row;
        FModel->BeginInsert(row);
        aNode->FVisible = true;
        RebuildRows();
        FModel->EndInsert();
    } else {
        // The old row is read before RebuildRows sets it to -1.
        FModel->BeginRemove(aNode->FRow);
        aNode->FVisible = false;
        RebuildRows();
        FModel->EndRemove();
    }
}

// The nodes come in list order, not in the order they were selected. The flags are read instead of
// the view's selection, so this also works during a reset.
std::vector<PVirtualNode> TtasksVirtualList::SelectedNodes() const {
    std::vector<PVirtualNode> result;
    for (const auto &node : FNodes)
        if (node->FSelected)
            result.push_back(node.get());
    return result;
}

PVirtualNode TtasksVirtualList::GetFirstSelected() const {
    for (const auto &node : FNodes)
        if (node->FSelected)
            return node.get();
    return nullptr;
}

int TtasksVirtualList::SelectedCount() const {
    int count = 0;
    for (const auto &node : FNodes)
        if (node->FSelected)
            ++count;
    return count;
}

// Adds or removes one node and leaves the rest of the selection alone. The flag and the callbacks
// follow from selectionChanged; a node without an index, hidden or in an open reset, is passed
// over.
void TtasksVirtualList::SelectNode(PVirtualNode aNode, bool aSelected) {
    const QModelIndex first = IndexOf(aNode, 0);
    if (!first.isValid())
        return;
    const QModelIndex last = IndexOf(aNode, FModel->columnCount() - 1);
    selectionModel()->select(QItemSelection(first, last), aSelected
                                                              ? QItemSelectionModel::Select
                                                              : QItemSelectionModel::Deselect);
}

void TtasksVirtualList::ClearNodeSelection() {
    DeselectNodes(SelectedNodes());
}

PVirtualNode TtasksVirtualList::FocusedNode() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? NodeAtRow(current.row()) : nullptr;
}

void TtasksVirtualList::SetFocusedNode(PVirtualNode aNode) {
    const QModelIndex index = IndexOf(aNode, 0);
    // Moves the current row without touching the selection, whereas FocusNode also selects the row
    // alone and scrolls to it.
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TtasksVirtualList::FocusNode(PVirtualNode aNode) {
    const QModelIndex index = IndexOf(aNode, 0);
    if (!index.isValid())
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index);
}

void TtasksVirtualList::InvalidateList() {
    viewport()->update();
}

void TtasksVirtualList::SetBackgroundPicture(const QPixmap &aPicture) {
    FBackground = aPicture;
    viewport()->update();
}

void TtasksVirtualList::SetBackgroundOffset(const QPoint &aOffset) {
    FBackgroundOffset = aOffset;
    viewport()->update();
}

void TtasksVirtualList::SetPopupMenu(QMenu *aMenu) {
    FPopupMenu = aMenu;
}

// Paints in layers: the cells, the parting line, the selection, the focus frame, and last what the
// owner adds on top.
void TtasksVirtualList::drawRow(QPainter *aPainter, const QStyleOptionViewItem &aOption,
                                const QModelIndex &aIndex) const {
    QTreeView::drawRow(aPainter, aOption, aIndex);
    const PVirtualNode node = NodeAtRow(aIndex.row());
    // Spans the full width of the viewport, so that line, selection and frame do not depend on the
    // columns.
    const QRect rowRect(0, aOption.rect.y(), viewport()->width(), aOption.rect.height());

    // Rows are parted by a thin solid line.
    QColor line = palette().color(QPalette::Text);
    line.setAlphaF(0.12f);
    aPainter->fillRect(QRect(rowRect.left(), rowRect.bottom(), rowRect.width(), 1), line);

    // The selection is drawn over the whole row, blended, with rounded corners, so that
    // the owner's colours stay visible under it.
    if (node && node->FSelected) {
        // The highlight takes the palette's inactive colour while the list is without the focus.
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QColor fill = palette().color(group, QPalette::Highlight);
        QColor border = fill;
        fill.setAlphaF(float(SelectionOpacity));
        border.setAlphaF(0.85f);
        aPainter->save();
        aPainter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        // The half pixels put a line one pixel wide exactly on the pixel grid. In a row 20 high
        // the lower edge lies at 18.5, so the border fills pixel row 18 and leaves the parting
        // line on 19 free.
        path.addRoundedRect(QRectF(rowRect).adjusted(1.5, 0.5, -1.5, -1.5), 6, 6);
        aPainter->fillPath(path, fill);
        aPainter->setPen(QPen(border, 1));
        aPainter->drawPath(path);
        aPainter->restore();
    }
    // The row the keys act on is framed while the list has the focus.
    if (node && hasFocus() && aIndex.row() == currentIndex().row()) {
        aPainter->save();
        aPainter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        path.addRoundedRect(QRectF(rowRect).adjusted(1.5, 0.5, -1.5, -1.5), 6, 6);
        aPainter->setPen(QPen(TtasksThemes::FocusFrameColor(palette(), QPalette::Base), 1));
        aPainter->drawPath(path);
        aPainter->restore();
    }
    if (node && OnAfterItemPaint) {
        // Saved and restored around the callback, so a pen, font or clip the owner sets does not
        // leak into the next row.
        aPainter->save();
        OnAfterItemPaint(aPainter, node, rowRect);
        aPainter->restore();
    }
}

void TtasksVirtualList::paintEvent(QPaintEvent *aEvent) {
    if (!FBackground.isNull()) {
        // The painter lives in this block alone: it must end before the base class opens its own
        // on the same viewport.
        QPainter painter(viewport());
        painter.drawPixmap(FBackgroundOffset, FBackground);
    }
    QTreeView::paintEvent(aEvent);
}

void TtasksVirtualList::resizeEvent(QResizeEvent *aEvent) {
    QTreeView::resizeEvent(aEvent);
    if (OnResize)
        OnResize();
}

void TtasksVirtualList::mousePressEvent(QMouseEvent *aEvent) {
    FDoubleClicked = false;
    // Right clicks never reach the base class, which could otherwise change a selection of several
    // rows. A click on empty space leaves the selection as it is.
    if (aEvent->button() == Qt::RightButton) {
        // A right click selects the row under the mouse (alone), unless it is part of
        // the selection already; the context menu then acts on it.
        const PVirtualNode node = GetNodeAt(aEvent->position().toPoint());
        if (node && !node->FSelected) {
            const QModelIndex index = IndexOf(node, 0);
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
        }
        aEvent->accept();
        return;
    }
    QTreeView::mousePressEvent(aEvent);
}

void TtasksVirtualList::mouseReleaseEvent(QMouseEvent *aEvent) {
    if (aEvent->button() == Qt::RightButton) {
        aEvent->accept();
        return;
    }
    // The base class goes first, so that OnClick sees the selection after the click.
    QTreeView::mouseReleaseEvent(aEvent);
    // The release that ends a double click is not a click of its own: the double click
    // has been reported, and its first click already.
    const bool doubleClicked = FDoubleClicked;
    FDoubleClicked = false;
    // A double click arrives as press, release, double click, release: the first release calls
    // OnClick, the double click OnDblClick, and the last release nothing.
    if (aEvent->button() == Qt::LeftButton && OnClick && !doubleClicked)
        OnClick();
}

void TtasksVirtualList::mouseDoubleClickEvent(QMouseEvent *aEvent) {
    // The view may take the event as a press first (which clears the mark).
    QTreeView::mouseDoubleClickEvent(aEvent);
    // Set after the base call but before the callback, so the mark already stands if OnDblClick
    // runs an event loop of its own, as a dialog does.
    FDoubleClicked = aEvent->button() == Qt::LeftButton;
    if (aEvent->button() == Qt::LeftButton && OnDblClick)
        OnDblClick();
}

void TtasksVirtualList::keyPressEvent(QKeyEvent *aEvent) {
    if (aEvent->key() == Qt::Key_Space && aEvent->modifiers() == Qt::NoModifier) {
        // Without a current row the index gives -1, which NodeAtRow answers with null, and the key
        // goes on to the base class, as it does for a node without a check box.
        const PVirtualNode node = NodeAtRow(currentIndex().row());
        if (node && node->FCheckBox) {
            ToggleByUser(node);
            aEvent->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(aEvent);
}

void TtasksVirtualList::focusInEvent(QFocusEvent *aEvent) {
    // Focus gives the keyboard a current row to start from, but selects nothing: a
    // selection is the user's.
    if (!currentIndex().isValid() && FModel->rowCount() > 0)
        selectionModel()->setCurrentIndex(FModel->index(0, 0), QItemSelectionModel::NoUpdate);
    QTreeView::focusInEvent(aEvent);
}

void TtasksVirtualList::contextMenuEvent(QContextMenuEvent *aEvent) {
    if (!FPopupMenu) {
        QTreeView::contextMenuEvent(aEvent);
        return;
    }
    aEvent->accept();
    FPopupMenu->exec(aEvent->globalPos());
}

void TtasksVirtualList::selectionChanged(const QItemSelection &aSelected,
                                         const QItemSelection &aDeselected) {
    QTreeView::selectionChanged(aSelected, aDeselected);
    // During a reset the rows in the ranges no longer match FRows; StructureChanging has reported
    // the deselected nodes already.
    if (FResetting || FDestroying)
        return;
    auto nodesOf = [this](const QItemSelection &aSelection) {
        std::vector<PVirtualNode> nodes;
        for (const QItemSelectionRange &range : aSelection)
            for (int row = range.top(); row <= range.bottom(); ++row)
                if (const PVirtualNode node = NodeAtRow(row))
                    nodes.push_back(node);
        return nodes;
    };
    // Both lists are gathered before any callback runs, since a callback may change the selection
    // or the rows the ranges refer to.
    const std::vector<PVirtualNode> removed = nodesOf(aDeselected);
    const std::vector<PVirtualNode> added = nodesOf(aSelected);
    // Each node is reported once, even when several ranges name its row. A row stays
    // selected while any of its cells is.
    for (PVirtualNode node : removed) {
        if (!node->FSelected || selectionModel()->isRowSelected(node->FRow, QModelIndex()))
            continue;
        node->FSelected = false;
        if (OnRemoveFromSelection)
            OnRemoveFromSelection(node);
    }
    // Removals were reported first, so when the selection moves from one row to another the owner
    // lets go of the old node before it gets the new one.
    for (PVirtualNode node : added) {
        if (node->FSelected)
            continue;
        node->FSelected = true;
        if (OnAddToSelection)
            OnAddToSelection(node);
    }
}

void TtasksVirtualList::currentChanged(const QModelIndex &aCurrent, const QModelIndex &aPrevious) {
    QTreeView::currentChanged(aCurrent, aPrevious);
    if (FResetting || FDestroying)
        return;
    // When there is no current row any more, the owner gets a null node and column -1.
    if (OnFocusChanged)
        OnFocusChanged(NodeAtRow(aCurrent.row()), aCurrent.column());
}
