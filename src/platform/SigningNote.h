#pragma once

#include "platform/RequestRecord.h"

#include <optional>

namespace kivo {

// The signing step leaves what it signed here just before its request goes
// out; the request record takes it when that request starts. A note whose
// endpoint does not begin the next request's address is dropped there, so a
// request that never went out cannot lend its note to another.
void noteSigning(const SigningDetails &details);
std::optional<SigningDetails> takeSigningNote();

} // namespace kivo
