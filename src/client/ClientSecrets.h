// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RecordText.h"

namespace kivo {

class clsKivo;

// The client's secrets and tokens as they are now, hidden in every record
// wherever they turn up.
KnownValues clientKnownValues(const clsKivo &client);

} // namespace kivo
