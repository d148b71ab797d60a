// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

QString Utf8UrlEncode(const QString &text);
QString Utf8UrlDecode(const QString &text);
// Digits run 0-9, then A-Z, so bases 2 to 36 have readable digits.
QString ToBaseString(qint32 number, qint16 base);
QString BinaryTextToDecimal(const QString &bits);
QString BinaryTextToHex(const QString &bits);

} // namespace kivo
