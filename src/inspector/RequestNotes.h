#pragma once

#include "inspector/RequestRecord.h"

#include <optional>

namespace kivo {

// Notes that the code preparing a request leaves just before it goes out, for
// the request record, which takes them when that request starts.

// What the signing step signed. Taken by the first request whose address (as
// opened) begins with the endpoint it signed: a fetch that runs between the
// signing and its request (a url item of a signed picture post) leaves it.
void noteSigning(const SigningDetails &details);
std::optional<SigningDetails> takeSigningNoteFor(const QString &openedUrl);
void dropSigningNote();

} // namespace kivo
