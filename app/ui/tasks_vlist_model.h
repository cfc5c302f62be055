/*
 * Turns the list's visible nodes and columns into what a Qt view asks for, without keeping copies.
 * An index's row leads through the list's NodeAtRow to a node, and the list's callbacks and the
 * node's flags then supply the answer. The one write, a check state, goes back through the list's
 * ToggleByUser. Row counts are read live from FRows, so a change to that vector belongs between
 * the matching Begin and End calls.
 */
#pragma once

// The inside of the virtual list: its flat model and the delegate that paints its cells.
// Only the list itself includes this.

#include "tasks_vlist.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

// The flat model behind the list: one row per visible node. Every role is answered from
// the owner's callbacks at the moment the view (or a screen reader) asks.
class TtasksVirtualListModel : public QAbstractTableModel {
public:
    explicit TtasksVirtualListModel(TtasksVirtualList *aList)
        : QAbstractTableModel(aList)
        , FList(aList) {}

    int rowCount(const QModelIndex &aParent = QModelIndex()) const override {
        // During a reset the model claims to be empty whatever FRows holds, and NodeOf refuses
        // indexes too, so no callback runs from here on a half-changed list.
        if (aParent.isValid() || FList->FResetting)
            return 0;
        return int(FList->FRows.size());
    }

    int columnCount(const QModelIndex &aParent = QModelIndex()) const override {
        if (aParent.isValid())
            return 0;
        // Never below 1: with no columns defined, RowChanged still spans column 0 to 0 instead of
        // ending at -1.
        return qMax(1, int(FList->FColumns.size()));
    }

    PVirtualNode NodeOf(const QModelIndex &aIndex) const {
        if (!aIndex.isValid() || FList->FResetting)
            return nullptr;
        return FList->NodeAtRow(aIndex.row());
    }

    void multiData(const QModelIndex &aIndex, QModelRoleDataSpan aRoleDataSpan) const override {
        // The caller may reuse the span, so roles left unanswered below must not keep an earlier
        // cell's values.
        for (QModelRoleData &roleData : aRoleDataSpan)
            roleData.clearData();
        const PVirtualNode node = NodeOf(aIndex);
        if (!node)
            return;
        const int column = aIndex.column();
        bool painted = false;
        QFont font;
        QColor color;
        // Runs OnPaintText at most once per call, and only if font or colour is asked for; both
        // roles then share its result. The owner starts from the list's own font and text colour.
        auto paintText = [&] {
            if (painted)
                return;
            painted = true;
            font = FList->font();
            color = FList->palette().color(QPalette::Text);
            if (FList->OnPaintText)
                FList->OnPaintText(node, column, font, color);
        };
        for (QModelRoleData &roleData : aRoleDataSpan) {
            switch (roleData.role()) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                if (FList->OnGetText)
                    roleData.setData(FList->OnGetText(node, column));
                break;
            case Qt::ToolTipRole:
                if (FList->ShowHint() && FList->OnGetHint) {
                    QString hint = FList->OnGetHint(node, column);
                    hint.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                    roleData.setData(hint);
                }
                break;
            case Qt::FontRole:
                paintText();
                roleData.setData(font);
                break;
            case Qt::ForegroundRole:
                paintText();
                roleData.setData(QBrush(color));
                break;
            case Qt::CheckStateRole:
                // Leaving the role empty means no box at all, while Unchecked draws an empty one.
                if (FList->IsCheckBoxColumn(column) && node->HasCheckBox())
                    roleData.setData(int(node->IsChecked() ? Qt::Checked : Qt::Unchecked));
                break;
            case Qt::TextAlignmentRole:
                roleData.setData(int(FList->ColumnAlignment(column)));
                break;
            default:
                break;
            }
        }
    }

    QVariant data(const QModelIndex &aIndex, int aRole) const override {
        QModelRoleData roleData(aRole);
        multiData(aIndex, roleData);
        return roleData.data();
    }

    bool setData(const QModelIndex &aIndex, const QVariant &aValue, int aRole) override {
        const PVirtualNode node = NodeOf(aIndex);
        if (!node || aRole != Qt::CheckStateRole || !node->HasCheckBox() ||
            !FList->IsCheckBoxColumn(aIndex.column()))
            return false;
        // A partially checked value counts as unchecked.
        const bool checked = aValue.toInt() == Qt::Checked;
        // ToggleByUser takes no target state, so it is called only on a real difference; setting
        // the present state still succeeds.
        if (checked != node->IsChecked())
            FList->ToggleByUser(node);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &aIndex) const override {
        const PVirtualNode node = NodeOf(aIndex);
        if (!node)
            return Qt::NoItemFlags;
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        // Without this flag Qt's delegate ignores clicks and the space bar on the box.
        if (node->HasCheckBox() && FList->IsCheckBoxColumn(aIndex.column()))
            result |= Qt::ItemIsUserCheckable;
        return result;
    }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginInsert(int aRow) { beginInsertRows(QModelIndex(), aRow, aRow); }
    // Both ends are inclusive: three rows added after five are 5 to 7.
    void BeginInsertRange(int aFirst, int aLast) { beginInsertRows(QModelIndex(), aFirst, aLast); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int aRow) { beginRemoveRows(QModelIndex(), aRow, aRow); }
    void EndRemove() { endRemoveRows(); }
    // Naming no roles makes the view treat them all as changed.
    void RowChanged(int aRow) { emit dataChanged(index(aRow, 0), index(aRow, columnCount() - 1)); }

private:
    TtasksVirtualList *FList;
};

// The delegate of aList's cells, owned by aList.
QStyledItemDelegate *NewVirtualListDelegate(TtasksVirtualList *aList);
