// SPDX-License-Identifier: MIT
#include "requestlog/gui/RequestListView.h"

#include "platform/gui/Controls.h"
#include "requestlog/RecordMasks.h"
#include "requestlog/RecordText.h"
#include "requestlog/RequestLog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Keeps rows for the log's records, newest at the top, and tells the panel which one is chosen.
// The log's signals drive add() and update(); both, like rebuild(), go through fillItem(), which
// masks the row and stores what the filter needs in item roles. A change of the current row sets
// m_currentId and emits currentChanged(). Rows hold ids, not pointers, and the record is looked up
// again, since the log may have let it go. When the log is cleared only the remembered refusals go
// here; the rows wait for rebuild().
RequestListView::RequestListView(RequestLog &log, const RecordMasks &masks, QWidget *parent)
    : QWidget(parent)
    , m_log(log)
    , m_masks(masks)
{
    auto *listLayout = new QVBoxLayout(this);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto *filterBar = new QHBoxLayout;
    m_filter = named(new QLineEdit(this), "requestFilter");
    m_filter->setPlaceholderText(u"筛选：路径、方法、状态、地址"_s);
    m_filter->setClearButtonEnabled(true);
    m_filter->setAccessibleName(u"筛选请求记录"_s);
    m_onlyFailures = named(new QCheckBox(u"只看失败"_s, this), "onlyFailures");
    filterBar->addWidget(m_filter, 1);
    filterBar->addWidget(m_onlyFailures);
    listLayout->addLayout(filterBar);
    m_list = named(new QTreeWidget(this), "requestList");
    listLayout->addWidget(m_list, 1);
    m_list->setHeaderLabels({ u"时间"_s, u"方法"_s, u"路径"_s, u"状态"_s, u"耗时"_s });
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection); // two rows to compare
    m_list->setUniformRowHeights(true);
    m_list->setAccessibleName(u"请求记录"_s);
    m_list->header()->setStretchLastSection(false);
    for (int column : { 0, 1, 3, 4 })
        m_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_list->setMinimumWidth(360);

    connect(&m_log, &RequestLog::recordAdded, this, &RequestListView::add);
    connect(&m_log, &RequestLog::recordFinished, this, &RequestListView::update);
    connect(&m_log, &RequestLog::cleared, this, [this] { m_refused.clear(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        // The id is set before the signal goes out, since whoever hears it asks currentId().
        m_currentId = item ? item->data(0, Qt::UserRole).toULongLong() : 0;
        emit currentChanged();
    });
    connect(m_filter, &QLineEdit::textChanged, this, &RequestListView::applyFilter);
    connect(m_onlyFailures, &QCheckBox::toggled, this, &RequestListView::applyFilter);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &RequestListView::selectionChanged);
}

QList<quint64> RequestListView::selectedIds() const
{
    QList<quint64> out;
    for (const QTreeWidgetItem *item : m_list->selectedItems())
        out.append(item->data(0, Qt::UserRole).toULongLong());
    return out;
}

void RequestListView::add(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    if (!record)
        return;
    // Whoever watches the newest request goes on watching the newest; an
    // older one chosen stays chosen.
    const bool followNewest
        = !m_list->currentItem() || m_list->indexOfTopLevelItem(m_list->currentItem()) == 0;
    auto *item = makeItem(*record);
    m_list->insertTopLevelItem(0, item);
    // Records the log let go of leave the list too, oldest at the bottom.
    while (m_list->topLevelItemCount() > 0) {
        // Deleting an item takes it out of the tree. The row just added is in the log, so the loop
        // ends there at the latest.
        QTreeWidgetItem *oldest = m_list->topLevelItem(m_list->topLevelItemCount() - 1);
        if (m_log.find(oldest->data(0, Qt::UserRole).toULongLong()))
            break;
        delete oldest;
    }
    if (followNewest && !item->isHidden())
        m_list->setCurrentItem(item);
}

QTreeWidgetItem *RequestListView::makeItem(const RequestRecord &record) const
{
    // Made without a parent: the caller has to insert it into the tree, which then owns it.
    auto *item = new QTreeWidgetItem;
    item->setData(0, Qt::UserRole, record.id);
    fillItem(item, record);
    return item;
}

// The row's texts, and what the filter looks at, kept with it: typing in the
// filter reads no record again.
void RequestListView::fillItem(QTreeWidgetItem *item, const RequestRecord &record) const
{
    const RequestMask mask = m_masks.forRow(record, m_showTokens);
    const QStringList row = recordRow(record, mask);
    for (int c = 0; c < row.size(); ++c)
        item->setText(c, row.at(c));
    // Built with the mask of the row's own texts, not from the bare record.
    item->setData(0, kSearchTextRole, rowSearchText(record, mask));
    item->setData(0, kFailedRole, refused(record));
    // passesFilter() reads the two roles, so they are set first.
    item->setHidden(!passesFilter(item));
}

// Read once the answer is in, before the budget may take the answer away;
// the list is rebuilt without reading every answer again.
bool RequestListView::refused(const RequestRecord &record) const
{
    // An unfinished request is not remembered, as its outcome is still open.
    if (!record.finished)
        return false;
    const auto known = m_refused.constFind(record.id);
    if (known != m_refused.constEnd())
        return *known;
    const bool answer = failedOrRefused(record);
    // The map is trimmed only once it holds twice the log's capacity, so that not every insertion
    // pays for the sweep. With 500 as the oldest id in the log, entries below 500 go; this relies
    // on ids growing with time.
    if (m_refused.size() >= 2 * RequestLog::kCapacity && !m_log.records().empty()) {
        const quint64 oldest = m_log.records().front().id;
        m_refused.removeIf([oldest](const auto &entry) { return entry.key() < oldest; });
    }
    m_refused.insert(record.id, answer);
    return answer;
}

bool RequestListView::passesFilter(const QTreeWidgetItem *item) const
{
    // Both conditions have to hold; a request still under way counts as not failed and does not
    // pass while 只看失败 is checked.
    if (m_onlyFailures->isChecked() && !item->data(0, kFailedRole).toBool())
        return false;
    return rowMatches(item->data(0, kSearchTextRole).toString(), m_filter->text());
}

void RequestListView::applyFilter()
{
    QTreeWidgetItem *firstShown = nullptr;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        const bool hidden = !passesFilter(item);
        if (item->isHidden() != hidden) // each change lays the list out again
            item->setHidden(hidden);
        if (!firstShown && !hidden)
            firstShown = item;
    }
    // The pages show a row that can be seen.
    if (!m_list->currentItem() || m_list->currentItem()->isHidden()) {
        // When the filter leaves no row, the current one stays as it was.
        if (firstShown)
            m_list->setCurrentItem(firstShown);
    }
}

void RequestListView::update(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    if (!record)
        return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toULongLong() != id)
            continue;
        // This also tests the filter again, since a finished request may now count as failed.
        fillItem(item, *record);
        break;
    }
}

bool RequestListView::rebuild()
{
    // Saved first: clearing the tree can report that no row is current, which sets m_currentId to
    // 0.
    const quint64 current = m_currentId;
    m_list->clear();
    m_currentId = 0;
    QTreeWidgetItem *keep = nullptr;
    // Read backwards, since the log keeps its newest record last and the list shows it first.
    for (auto it = m_log.records().rbegin(); it != m_log.records().rend(); ++it) {
        auto *item = makeItem(*it);
        m_list->addTopLevelItem(item);
        if (it->id == current)
            keep = item;
    }
    // No record was chosen, or it has left the log: the newest takes its place.
    if (!keep && m_list->topLevelItemCount() > 0)
        keep = m_list->topLevelItem(0);
    if (!keep)
        return false;
    // Sets m_currentId again and emits currentChanged() through the handler in the constructor.
    m_list->setCurrentItem(keep);
    return true;
}

} // namespace kivo
