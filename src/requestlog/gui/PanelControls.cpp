// SPDX-License-Identifier: MIT
#include "requestlog/gui/PanelControls.h"

#include "platform/gui/Controls.h"
#include "requestlog/gui/NoteLabel.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

// Builds and sets up the small widgets that the panel's pages are put together from. Each factory
// hands its widget to a Qt parent, which then owns it, and sets an object name where one is given.
// A hint needs makeWrappingHint() once and setHint() for each new text.
QPlainTextEdit *readOnlyBox(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *box = named(new QPlainTextEdit(parent), name);
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setTabChangesFocus(true);
    box->setAccessibleName(accessibleName);
    return box;
}

QScrollArea *scrolledPage(QWidget *parent, QWidget *content, const char *name)
{
    auto *scroll = named(new QScrollArea(parent), name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    content->setParent(scroll);
    // setWidget() makes the scroll area the owner of the content, which is deleted with it.
    scroll->setWidget(content);
    return scroll;
}

NoteLabel *makeNote(QWidget *parent, const char *name, const QString &text)
{
    auto *note = named(new NoteLabel(parent), name);
    note->setNote(text);
    return note;
}

void makeWrappingHint(QLabel *hint)
{
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A minimum of 1 set by hand outranks the label's own minimum size hint, so a long word cannot
    // widen the page.
    hint->setMinimumWidth(1);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void setHint(QLabel *hint, const QString &text)
{
    hint->setText(text);
    hint->setToolTip(text);
}

QWidget *captioned(QWidget *parent, const QString &caption, QWidget *box)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(caption, holder);
    label->setBuddy(box);
    layout->addWidget(label);
    layout->addWidget(box, 1);
    return holder;
}

} // namespace kivo
