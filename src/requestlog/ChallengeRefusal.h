// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/PlatformRefusal.h"

namespace kivo {

// The parameters of every "WWW-Authenticate: OAuth" challenge among the
// headers, into the fields of r the body left empty.
void readChallengeRefusal(const HeaderList &headers, PlatformRefusal &r);

} // namespace kivo
