// SPDX-License-Identifier: MIT
#include "platform/gui/Controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

namespace kivo {

// Builds the frames, labels, buttons and text boxes of a form in one place, so that each gets its
// object name and the captioned ones an accessible name too. The make functions return a new child
// of the given parent, which then owns it; setUpMultiLineBox configures a box that exists already.
QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption)
{
    auto *frame = named(new QGroupBox(caption, parent), name);
    frame->setAccessibleName(caption);
    return frame;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = named(new QLabel(caption, parent), name);
    label->setAccessibleName(caption);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &spoken)
{
    auto *button = named(new QPushButton(caption, parent), name);
    button->setAutoDefault(true);
    button->setAccessibleName(spoken.isEmpty() ? caption : spoken);
    return button;
}

QLineEdit *makeLineBox(QWidget *parent, const char *name)
{
    return named(new QLineEdit(parent), name);
}

QLabel *makeLabelFor(QWidget *parent, const char *name, const QString &caption, QWidget *box)
{
    QLabel *label = makeLabel(parent, name, caption);
    // The buddy lets a mnemonic in the caption move the focus to the box. The box shows no caption
    // itself, so it borrows the label's for its accessible name.
    label->setBuddy(box);
    box->setAccessibleName(caption);
    return label;
}

void setUpMultiLineBox(QPlainTextEdit *box, const char *name, ScrollBars bars)
{
    named(box, name);
    box->setTabChangesFocus(true);
    switch (bars) {
    case ScrollBars::Both:
        // A box with both bars does not wrap: long answers scroll sideways.
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        break;
    case ScrollBars::None:
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        break;
    // Qt's default policy already shows a bar when the text needs it.
    case ScrollBars::AsNeeded:
        break;
    }
}

int twipsToPixels(const QWidget *widget, int twips)
{
    // At 96 DPI, 100 twips are 6.67 pixels and round to 7; truncating would give 6.
    return int(std::lround(twips * double(widget->logicalDpiX()) / 1440.0));
}

} // namespace kivo
