// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QWidget;

namespace kivo {

class NoteLabel;

// The controls the request panel's pages share.

// Read-only, unwrapped, Tab leaves it.
QPlainTextEdit *readOnlyBox(QWidget *parent, const char *name, const QString &accessibleName);
// A page that scrolls rather than make the panel tall.
QScrollArea *scrolledPage(QWidget *parent, QWidget *content, const char *name);
NoteLabel *makeNote(QWidget *parent, const char *name, const QString &text);
// A hint that wraps: its width is the page's, never its longest word's (a
// base string has no blank to break at); the whole text stands in the tooltip.
void makeWrappingHint(QLabel *hint);
void setHint(QLabel *hint, const QString &text);
// box under a caption that names it.
QWidget *captioned(QWidget *parent, const QString &caption, QWidget *box);

} // namespace kivo
