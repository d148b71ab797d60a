// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestObserver.h"

#include <QByteArray>

namespace kivo {

// Header names compare without regard to case.
bool sameHeaderName(const QByteArray &name, const char *other);
bool hasHeader(const HeaderList &headers, const char *name);

} // namespace kivo
