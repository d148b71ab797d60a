// SPDX-License-Identifier: MIT
#include "platform/http/WireHeaders.h"

#include <algorithm>

namespace kivo {

// Matches header names without regard to case, so "content-type" finds "Content-Type"; hasHeader()
// looks at names only, so an empty value still counts.
bool sameHeaderName(const QByteArray &name, const char *other)
{
    return name.compare(other, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HeaderList &headers, const char *name)
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &h) { return sameHeaderName(h.first, name); });
}

} // namespace kivo
