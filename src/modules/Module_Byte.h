// SPDX-License-Identifier: MIT
#pragma once

// Module_Byte: text to bytes in the code page of the codePage setting.

#include <QByteArray>
#include <QString>

namespace kivo {

// Bytes of text in the code page of the codePage setting (GBK by default).
QByteArray TextToAnsiBytes(const QString &text);
// Bytes of text in the named charset without a byte-order mark.
QByteArray TextToCharsetBytes(const QString &text, const QString &charset);

} // namespace kivo
