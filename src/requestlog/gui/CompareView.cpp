// SPDX-License-Identifier: MIT
#include "requestlog/gui/CompareView.h"

#include "platform/gui/Controls.h"
#include "requestlog/RecordCompare.h"
#include "requestlog/gui/PanelControls.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Shows the outcome of comparing two records as a table with a hint above it. The constructor lays
// out both widgets, showComparison() replaces hint and rows together from a finished comparison,
// and clear() empties both. The comparing itself is done before the data gets here.
CompareView::CompareView(QWidget *parent)
    : QWidget(parent)
{
    auto *compareLayout = new QVBoxLayout(this);
    m_compareHint = makeLabel(this, "compareHint", u"按住 Ctrl 选两条记录，再按“比较”。"_s);
    makeWrappingHint(m_compareHint);
    m_compareTable = named(new QTreeWidget(this), "compareTable");
    m_compareTable->setHeaderLabels({ u"项"_s, u"名称"_s, u"较早的记录"_s, u"较晚的记录"_s });
    m_compareTable->setRootIsDecorated(false);
    m_compareTable->setUniformRowHeights(true);
    m_compareTable->setAccessibleName(u"比较两条记录"_s);
    compareLayout->addWidget(m_compareHint);
    compareLayout->addWidget(m_compareTable, 1);
}

void CompareView::clear()
{
    m_compareTable->clear();
    setHint(m_compareHint, QString());
}

void CompareView::showComparison(const RecordComparison &comparison)
{
    setHint(m_compareHint, comparison.hint);
    m_compareTable->clear();
    for (const ComparedLine &line : comparison.lines) {
        // A null value means the record has no such item and gets （无）; an empty one stays empty,
        // so the two can be told apart.
        auto *item = new QTreeWidgetItem(m_compareTable,
            { line.section, line.name, line.first.isNull() ? u"（无）"_s : line.first,
                line.second.isNull() ? u"（无）"_s : line.second });
        if (line.differs) {
            item->setText(1, line.name + u"　◀ 不同"_s);
            QFont bold = item->font(1);
            bold.setBold(true);
            for (int c = 0; c < 4; ++c)
                item->setFont(c, bold);
        }
        // The flag is kept as data too, so it need not be read back from the text or the font.
        item->setData(0, Qt::UserRole, line.differs);
    }
    m_compareTable->resizeColumnToContents(0);
    m_compareTable->resizeColumnToContents(1);
}

} // namespace kivo
