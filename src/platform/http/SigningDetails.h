// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// What the one signing step used for a request, carried by the request itself
// to whoever records it. The secrets are never kept, only how long they were.
struct SigningDetails
{
    QString endpoint; // the address the signature covers, without its query
    QString baseString;
    qsizetype consumerSecretLength = 0;
    qsizetype tokenSecretLength = 0;
    QString signature;

    // "●●●● (32) & ●●●● (32)"; an empty half shows as "(空)".
    QString keyShape() const;
};

} // namespace kivo
