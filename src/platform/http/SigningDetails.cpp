// SPDX-License-Identifier: MIT
#include "platform/http/SigningDetails.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Describes a signing key by its two secret lengths alone: 32 and 0 give "●●●● (32) & (空)".
QString SigningDetails::keyShape() const
{
    auto half = [](qsizetype length) { return length > 0 ? u"●●●● (%1)"_s.arg(length) : u"(空)"_s; };
    return half(consumerSecretLength) + u" & "_s + half(tokenSecretLength);
}

} // namespace kivo
