// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/Dictionary.h"

#include <QString>

namespace kivo {

// The order and text of a parameter list. The signature covers the parameters
// in exactly this order, so every form body and query is written the same way.

enum class SortBy { Key, Value };

// Sorts the entries by the locale's case-insensitive collation, keeping the
// order an exchange sort leaves among equal texts.
void sortParameters(Dictionary &param, SortBy by);

// "key=value&key=value" in key order (param is left sorted); values as they are.
QString parameterText(Dictionary &param);

} // namespace kivo
