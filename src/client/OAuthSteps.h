// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

class clsKivo;

// Step 2 of the authorization: the page the user opens to authorize the
// request token; refuses an empty authorizeUrl.
QString authorizeAddress(const clsKivo &client);

} // namespace kivo
