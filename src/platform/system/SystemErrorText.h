// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// The reason behind a failed system call, in the window's language: the C
// library's own text follows the process locale, which is seldom Chinese.
// Unlisted codes keep the library's text and show their number.
QString systemErrorText(int errnum);

} // namespace kivo
