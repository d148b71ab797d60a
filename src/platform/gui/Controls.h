// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kivo {

// The controls of the tabs, named and captioned as users' automation and
// screen readers find them. Each control's accessible name is its caption;
// a box gets the caption of the label beside it (labelFor), or its own.

template <typename T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption);
QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption);
// Enter on the focused button clicks it, as Space does. Screen readers say
// `spoken` when the caption alone does not say what the button does.
QPushButton *makeButton(
    QWidget *parent, const char *name, const QString &caption, const QString &spoken = QString());
QLineEdit *makeLineBox(QWidget *parent, const char *name);
// A label naming box, for the eye and for screen readers.
QLabel *makeLabelFor(QWidget *parent, const char *name, const QString &caption, QWidget *box);

enum class ScrollBars { AsNeeded, Both, None };

// Tab leaves the box instead of typing a tab character into it.
void setUpMultiLineBox(QPlainTextEdit *box, const char *name, ScrollBars bars);

// Twips (1/1440 inch) to pixels at the widget's DPI.
int twipsToPixels(const QWidget *widget, int twips);

} // namespace kivo
