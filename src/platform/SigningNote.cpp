/*
 * Keeps one pending note per thread, replaced by the next and gone once taken.
 */
#include "platform/SigningNote.h"

namespace kivo {

namespace {
thread_local std::optional<SigningDetails> t_note;
}

void noteSigning(const SigningDetails &details)
{
    t_note = details;
}

std::optional<SigningDetails> takeSigningNote()
{
    std::optional<SigningDetails> note = std::move(t_note);
    // A moved-from optional still holds a value, so the slot is emptied here.
    t_note.reset();
    return note;
}

} // namespace kivo
