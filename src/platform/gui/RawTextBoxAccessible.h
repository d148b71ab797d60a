// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>

#include <utility>

namespace kivo {

// Serves a screen reader one multi-line text with a caret and at most one selection. The factory
// makes the object when Qt asks for a RawTextBox's interface, and interface_cast then hands out
// its text side. Queries read the box afresh through content() and selected(), and the before, at
// and after lookups share around(). Offsets are raw positions while the box is a view and document
// positions once it holds a document, so an offset must not be kept across that change.
class RawTextBox;

// What screen readers get from the box, the same in either form: the whole
// text, the selection, the caret and the characters' places.
class RawTextBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit RawTextBoxAccessible(RawTextBox *box);

    // For QAccessible::installFactory: this interface for every RawTextBox.
    static QAccessibleInterface *factory(const QString &className, QObject *object);

    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    // The cast inside holds because the constructor takes nothing but a RawTextBox.
    RawTextBox *box() const;
    QString content() const;
    std::pair<qsizetype, qsizetype> selected() const;
    QString around(int offset, QAccessible::TextBoundaryType type, int which, int *start, int *end) const;
};

} // namespace kivo
