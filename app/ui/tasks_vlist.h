#pragma once

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

class TtasksVirtualList;
class TtasksVirtualListModel;

// One row of a virtual list. A node is a stable handle owned by its list: it carries no
// data of the list's owner, who keeps its own map from node to record. A node stays
// valid until it is deleted or the list is cleared.
class TVirtualNode {
public:
    TtasksVirtualList *Owner() const { return FOwner; }
    // Position among all nodes of the list, hidden ones included.
    int Index() const { return FIndex; }
    bool IsVisible() const { return FVisible; }
    bool IsSelected() const { return FSelected; }
    bool HasCheckBox() const { return FCheckBox; }
    bool IsChecked() const { return FChecked; }

private:
    friend class TtasksVirtualList;
    friend class TtasksVirtualListModel;
    explicit TVirtualNode(TtasksVirtualList *aOwner, int aIndex)
        : FOwner(aOwner)
        , FIndex(aIndex) {}

    TtasksVirtualList *FOwner;
    int FIndex;
    int FRow = -1; // row among the visible nodes, -1 while hidden
    bool FVisible = true;
    bool FSelected = false;
    bool FCheckBox = false;
    bool FChecked = false;
};
using PVirtualNode = TVirtualNode *;

// A flat list whose rows are drawn from callbacks: the owner answers the text of a cell,
// adjusts its font and colour, paints under a cell, and hears about check toggles,
// selection changes, clicks and focus changes. Texts, colours, fonts and check states
// reach the view (and screen readers) through the model's roles; nothing is cached, so
// every paint asks the owner again. Hidden nodes keep their place and their handle but
// take no row in the view.
class TtasksVirtualList : public QTreeView {
    Q_OBJECT
public:
    explicit TtasksVirtualList(QWidget *aParent = nullptr);
    ~TtasksVirtualList() override;

    // Columns. A check box column shows the node's check box; the auto-size column takes
    // the width that the others leave.
    int AddColumn(int aWidth, Qt::Alignment aAlignment = Qt::AlignLeft | Qt::AlignVCenter,
                  bool aCheckBoxColumn = false);
    void ClearColumns();
    int ColumnCount() const;
    void SetAutoSizeColumn(int aColumn);
    int AutoSizeColumn() const { return FAutoSizeColumn; }
    int ColumnWidth(int aColumn) const;
    void SetRowHeight(int aHeight);
    int RowHeight() const { return FRowHeight; }

    // Nodes.
    PVirtualNode AddChild(); // appended after all others, visible, without check box
    void DeleteNode(PVirtualNode aNode);
    void Clear();
    int NodeCount() const { return int(FNodes.size()); }
    int VisibleCount() const { return int(FRows.size()); }
    PVirtualNode NodeAt(int aIndex) const;  // among all nodes
    PVirtualNode NodeAtRow(int aRow) const; // among the visible ones
    PVirtualNode GetNodeAt(const QPoint &aViewportPos) const;
    QRect NodeRect(PVirtualNode aNode, int aColumn) const; // viewport coordinates

    // Batches of changes: the view is told once, at the last EndUpdate, and does not
    // paint in between. Calls nest.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return FUpdateCount > 0; }

    // Appending many nodes without disturbing the rows shown: between the two calls new
    // nodes stay out of the view (their check boxes and visibility are only noted), and
    // EndAppend inserts their visible rows after the others in one step, so selection,
    // focus and scrolling of the rows there stay as they are. Inside an update batch the
    // view is reset at its end as for any change.
    void BeginAppend();
    void EndAppend();

    // Check boxes. SetChecked is the program's change and calls no callback; a toggle by
    // the user (mouse or space bar) changes the state and then calls OnChecked.
    void SetCheckBox(PVirtualNode aNode, bool aHasCheckBox);
    void SetChecked(PVirtualNode aNode, bool aChecked);

    // Hiding a node keeps its place among the nodes; a hidden node cannot be selected.
    void SetVisible(PVirtualNode aNode, bool aVisible);

    // Selection, in row order.
    std::vector<PVirtualNode> SelectedNodes() const;
    PVirtualNode GetFirstSelected() const;
    int SelectedCount() const;
    void SelectNode(PVirtualNode aNode, bool aSelected);
    void ClearNodeSelection();
    // The row the keys act on (the view's current row), and setting it without selecting.
    PVirtualNode FocusedNode() const;
    void SetFocusedNode(PVirtualNode aNode);
    // Makes aNode the only selected node and the current one (the one the keys act on),
    // scrolled into view. A hidden node is left alone.
    void FocusNode(PVirtualNode aNode);

    // Asks for a fresh paint of every visible cell.
    void InvalidateList();

    // Picture drawn under the rows at a fixed place of the visible area (it does not
    // scroll with the rows).
    void SetBackgroundPicture(const QPixmap &aPicture);
    QPixmap BackgroundPicture() const { return FBackground; }
    void SetBackgroundOffset(const QPoint &aOffset);
    QPoint BackgroundOffset() const { return FBackgroundOffset; }

    // The menu shown on a right click (after the row under the mouse is selected).
    void SetPopupMenu(QMenu *aMenu);
    QMenu *PopupMenu() const { return FPopupMenu; }

    // Tool tips from OnGetHint; off unless switched on.
    void SetShowHint(bool aShow) { FShowHint = aShow; }
    bool ShowHint() const { return FShowHint; }

    // Callbacks of the owner. Each may be left empty.
    std::function<QString(PVirtualNode, int)> OnGetText;
    std::function<void(PVirtualNode, int, QFont &, QColor &)> OnPaintText;
    std::function<void(QPainter *, PVirtualNode, int, const QRect &)> OnBeforeCellPaint;
    std::function<void(QPainter *, PVirtualNode, const QRect &)> OnAfterItemPaint;
    std::function<QString(PVirtualNode, int)> OnGetHint;
    std::function<void(PVirtualNode)> OnChecked;
    std::function<void(PVirtualNode)> OnAddToSelection;
    std::function<void(PVirtualNode)> OnRemoveFromSelection;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void(PVirtualNode, int)> OnFocusChanged;
    std::function<void()> OnResize;

    // Used by the view's delegate and model.
    bool IsCheckBoxColumn(int aColumn) const;
    Qt::Alignment ColumnAlignment(int aColumn) const;
    void ToggleByUser(PVirtualNode aNode);

protected:
    void drawRow(QPainter *aPainter, const QStyleOptionViewItem &aOption,
                 const QModelIndex &aIndex) const override;
    void paintEvent(QPaintEvent *aEvent) override;
    void resizeEvent(QResizeEvent *aEvent) override;
    void mousePressEvent(QMouseEvent *aEvent) override;
    void mouseReleaseEvent(QMouseEvent *aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *aEvent) override;
    void keyPressEvent(QKeyEvent *aEvent) override;
    void focusInEvent(QFocusEvent *aEvent) override;
    void contextMenuEvent(QContextMenuEvent *aEvent) override;
    void selectionChanged(const QItemSelection &aSelected,
                          const QItemSelection &aDeselected) override;
    void currentChanged(const QModelIndex &aCurrent, const QModelIndex &aPrevious) override;

private:
    friend class TtasksVirtualListModel;
    struct TColumn {
        int width;
        Qt::Alignment alignment;
        bool checkBox;
    };

    void ApplyColumns();
    void RebuildRows();
    // Changes of the row structure: the view is reset now, or at the end of the batch.
    void StructureChanging();
    void StructureChanged();
    void ReindexFrom(int aIndex);
    void DeselectNodes(const std::vector<PVirtualNode> &aNodes);
    QModelIndex IndexOf(PVirtualNode aNode, int aColumn) const;

    TtasksVirtualListModel *FModel;
    std::vector<TColumn> FColumns;
    int FAutoSizeColumn = -1;
    int FRowHeight = 18;
    std::vector<std::unique_ptr<TVirtualNode>> FNodes;
    std::vector<PVirtualNode> FRows; // the visible nodes in order
    int FUpdateCount = 0;
    bool FResetting = false;
    bool FDestroying = false;
    int FAppendFrom = -1; // index of the first node not yet in the view while appending
    QPixmap FBackground;
    QPoint FBackgroundOffset;
    QPointer<QMenu> FPopupMenu;
    bool FShowHint = false;
    bool FDoubleClicked = false; // the press under way is the second of a double click
};
