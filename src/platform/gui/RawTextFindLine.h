// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>

namespace kivo {

// The box's find line, over the top right of its text. Return and Find Next
// (with Shift, or Find Previous, backwards) ask for the next place; Escape
// hides it and hands the keyboard back.
class RawTextFindLine : public QLineEdit
{
    Q_OBJECT
public:
    explicit RawTextFindLine(QWidget *box);

    // At the top right of `area` (the box's text, in the box's coordinates).
    void placeOver(const QRect &area);

signals:
    void findRequested(bool backward);
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

} // namespace kivo
