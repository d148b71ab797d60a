// SPDX-License-Identifier: MIT
#include "tools/gui/ApiListView.h"

#include "tools/ApiList.h"
#include "tools/ApiListModel.h"

#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>
#include <vector>

namespace kivo {

namespace {

// The rows longest in characters are measured; one of them is the widest.
constexpr qsizetype kMeasuredRows = 64;
// Pixels added to the measured text width in measureRows.
constexpr int kRowPadding = 8;

} // namespace

class ApiRowDelegate : public QStyledItemDelegate
{
public:
    explicit ApiRowDelegate(ApiListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    // With uniform sizes the view asks for one row only: every row is given
    // the width of the widest.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The height always comes from the base hint. Until the first measureRows m_rowWidth is 0,
        // and the base width counts.
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        return { std::max(base.width(), m_view->m_rowWidth), base.height() };
    }

private:
    ApiListView *m_view;
};

ApiListView::ApiListView(ApiListModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    setModel(model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership through setItemDelegate; the delegate is freed because it
    // is the view's child.
    setItemDelegate(new ApiRowDelegate(this));
}

int ApiListView::count() const
{
    return m_model->rowCount();
}

int ApiListView::currentRow() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void ApiListView::setCurrentRow(int row)
{
    if (row < 0) {
        // Clears the selection as well as the current index, since a row can be one without the
        // other.
        clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    // In single selection mode this also selects the row and so emits selectionChanged; a caller
    // that does not mean a choice has to guard against it.
    setCurrentIndex(m_model->index(row));
}

QString ApiListView::rowText(int row) const
{
    return m_model->index(row).data().toString();
}

QRect ApiListView::visualRowRect(int row) const
{
    return visualRect(m_model->index(row));
}

void ApiListView::setTopWidget(QWidget *widget)
{
    m_top = widget;
    // The margin moves the rows down by the widget's height, so it covers none of them.
    setViewportMargins(0, widget->sizeHint().height(), 0, 0);
    updateGeometries();
}

void ApiListView::updateGeometries()
{
    QListView::updateGeometries();
    if (!m_top)
        return;
    const QRect inside = contentsRect().translated(pos());
    m_top->setGeometry(inside.x(), inside.y(), inside.width(), m_top->sizeHint().height());
    m_top->raise();
}

void ApiListView::moveEvent(QMoveEvent *event)
{
    QListView::moveEvent(event);
    updateGeometries();
}

void ApiListView::measureRows()
{
    const QStringList &lines = m_model->lines();
    // Row numbers are sorted, not the texts. Of 100,000 lines only the first 64 places are put in
    // order, and only those are measured.
    std::vector<qsizetype> order(lines.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    const qsizetype measured = std::min(qsizetype(order.size()), kMeasuredRows);
    const auto longer = [&](qsizetype a, qsizetype b) { return lines.at(a).size() > lines.at(b).size(); };
    std::partial_sort(order.begin(), order.begin() + measured, order.end(), longer);
    int widest = 0;
    for (qsizetype i = 0; i < measured; ++i)
        widest = std::max(widest, fontMetrics().horizontalAdvance(shownLine(lines.at(order[i]))));
    m_rowWidth = widest + kRowPadding;
    // With uniform sizes the view reuses the hint it has, so the new width takes effect only
    // through a new layout.
    scheduleDelayedItemsLayout();
}

} // namespace kivo
