// SPDX-License-Identifier: MIT
#pragma once

#include <QKeySequence>

#include <optional>

class QKeyEvent;

namespace kivo {

// What the keys mean to the box's view, which has no QTextControl to ask.
struct RawTextKeyMove
{
    // One of the QKeySequence::MoveTo… keys.
    QKeySequence::StandardKey move;
    // The selection goes with the caret (its Select… key).
    bool select;

    // The caret move a key asks for, if it asks for one.
    static std::optional<RawTextKeyMove> of(const QKeyEvent *e);
};

// Whether a key edits the text, so the view hands over to the document first.
bool isRawTextEditKey(const QKeyEvent *e);

} // namespace kivo
