// SPDX-License-Identifier: MIT
#include "requestlog/gui/NoteLabel.h"

#include <QPainter>
#include <QStyle>

namespace kivo {

// Draws its text shortened to the room it has: both size hints report a width of 0 so that a
// layout may shrink it freely, and paintEvent() elides on each paint while the stored text stays
// whole.
NoteLabel::NoteLabel(QWidget *parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void NoteLabel::setNote(const QString &text)
{
    setText(text);
    setToolTip(text);
}

QSize NoteLabel::minimumSizeHint() const
{
    return { 0, QLabel::minimumSizeHint().height() };
}

QSize NoteLabel::sizeHint() const
{
    return { 0, QLabel::sizeHint().height() };
}

void NoteLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

} // namespace kivo
