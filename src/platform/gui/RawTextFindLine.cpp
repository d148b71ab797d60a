// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextFindLine.h"

#include <QKeyEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

// Sets up the find line, lays it over the box and turns keys into signals; the search itself is
// left to whoever connects to findRequested.
RawTextFindLine::RawTextFindLine(QWidget *box)
    : QLineEdit(box)
{
    setObjectName(u"findLine"_s);
    setAccessibleName(u"查找"_s);
    setPlaceholderText(u"查找"_s);
}

void RawTextFindLine::placeOver(const QRect &area)
{
    const int width = std::min(area.width(), sizeHint().width() * 2);
    setGeometry(area.right() + 1 - width, area.top(), width, sizeHint().height());
}

// Here rather than in QLineEdit, which would pass Return and Escape on to the box.
void RawTextFindLine::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape) {
        hide();
        emit dismissed();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->matches(QKeySequence::FindNext)
        || e->matches(QKeySequence::FindPrevious)) {
        emit findRequested((e->modifiers() & Qt::ShiftModifier) || e->matches(QKeySequence::FindPrevious));
        return;
    }
    QLineEdit::keyPressEvent(e);
}

} // namespace kivo
