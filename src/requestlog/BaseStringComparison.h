// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/BaseString.h"

namespace kivo {

enum class BaseDifference {
    None, // equal: the key must differ
    Malformed, // one of them is no base string
    Method,
    Scheme,
    Host,
    Port,
    Path,
    MissingParameter, // signed by the platform, not by us
    ExtraParameter, // signed by us, not by the platform
    ValueEncoding, // the same value, written differently
    Value,
    Order,
};

struct BaseComparison
{
    BaseDifference kind = BaseDifference::Malformed;
    QString name; // the parameter, or the address part
    QString expected; // the platform's side of the first difference
    QString sent; // ours
    QString hint; // one line, for the user
};

// expected: the platform's base string; sent: the one we signed.
BaseComparison compareBaseStrings(const QString &expected, const QString &sent);

} // namespace kivo
