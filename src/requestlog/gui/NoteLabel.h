// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace kivo {

// One line that never asks for more width than it is given: the text is
// elided in the middle (a path keeps its start and its end) and the whole of
// it stands in the tooltip.
class NoteLabel final : public QLabel
{
public:
    explicit NoteLabel(QWidget *parent);

    void setNote(const QString &text);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kivo
