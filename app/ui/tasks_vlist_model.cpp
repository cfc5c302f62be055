#include "tasks_vlist_model.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Paints one cell: the owner's background first, then text and check box in the colours
// and font the model answers. Selection and focus are drawn by the view over the whole
// row, so the cell itself is painted as unselected and the owner's text colour holds.
class TtasksVirtualListDelegate : public QStyledItemDelegate {
public:
    explicit TtasksVirtualListDelegate(TtasksVirtualList *aList)
        : QStyledItemDelegate(aList)
        , FList(aList) {}

    QSize sizeHint(const QStyleOptionViewItem &aOption, const QModelIndex &) const override {
        return QSize(aOption.rect.width(), FList->RowHeight());
    }

    void paint(QPainter *aPainter, const QStyleOptionViewItem &aOption,
               const QModelIndex &aIndex) const override {
        const PVirtualNode node = FList->NodeAtRow(aIndex.row());
        if (node && FList->OnBeforeCellPaint) {
            aPainter->save();
            FList->OnBeforeCellPaint(aPainter, node, aIndex.column(), aOption.rect);
            aPainter->restore();
        }
        QStyleOptionViewItem option = aOption;
        initStyleOption(&option, aIndex);
        option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        const QWidget *widget = aOption.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);
    }

private:
    TtasksVirtualList *FList;
};

} // namespace

QStyledItemDelegate *NewVirtualListDelegate(TtasksVirtualList *aList) {
    return new TtasksVirtualListDelegate(aList);
}
