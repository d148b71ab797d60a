// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QTreeWidget;

namespace kivo {

struct RecordComparison;

// The page "比较": two records side by side, what differs marked, the first
// difference as a hint above.
class CompareView : public QWidget
{
    Q_OBJECT
public:
    explicit CompareView(QWidget *parent);

    void showComparison(const RecordComparison &comparison);
    // The records compared are gone with the list.
    void clear();

private:
    QLabel *m_compareHint = nullptr;
    QTreeWidget *m_compareTable = nullptr;
};

} // namespace kivo
