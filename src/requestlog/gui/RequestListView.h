// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kivo {

class RecordMasks;
class RequestLog;
struct RequestRecord;

// The panel's list of records, newest first, under its filter: text and
// "只看失败". It follows the log as requests come in and finish.
class RequestListView : public QWidget
{
    Q_OBJECT
public:
    RequestListView(RequestLog &log, const RecordMasks &masks, QWidget *parent);

    // The id of the record chosen; 0 when none.
    quint64 currentId() const { return m_currentId; }
    // The records chosen, in the list's order.
    QList<quint64> selectedIds() const;
    // Rows masked with tokens shown or not; takes effect at the next rebuild.
    void setShowTokens(bool show) { m_showTokens = show; }
    // Every row made again, the chosen record kept when it is still there.
    // False when no row could be chosen: the pages were not told.
    bool rebuild();
    // The row of a record that finished or changed.
    void update(quint64 id);

signals:
    void currentChanged();
    void selectionChanged();

private:
    void add(quint64 id);
    QTreeWidgetItem *makeItem(const RequestRecord &record) const;
    void fillItem(QTreeWidgetItem *item, const RequestRecord &record) const;
    bool passesFilter(const QTreeWidgetItem *item) const;
    bool refused(const RequestRecord &record) const;
    void applyFilter();

    static constexpr int kSearchTextRole = Qt::UserRole + 1;
    static constexpr int kFailedRole = Qt::UserRole + 2;

    RequestLog &m_log;
    const RecordMasks &m_masks;
    bool m_showTokens = false;
    quint64 m_currentId = 0;
    mutable QHash<quint64, bool> m_refused; // by record id, once answered
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_onlyFailures = nullptr;
    QTreeWidget *m_list = nullptr;
};

} // namespace kivo
