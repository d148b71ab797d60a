// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/PlatformRefusal.h"

#include <QString>

namespace kivo {

// The Chinese hint for an oauth_problem value; the value itself, as the
// platform wrote it, when it is not a known one.
QString problemHint(const PlatformRefusal &refusal, const QString &ourTimestamp);

} // namespace kivo
