// SPDX-License-Identifier: MIT
#pragma once

// Compressed answers that expand to gigabytes, built without ever holding the
// expanded bytes: a raw deflate stream of back references, framed as gzip or zlib.

#include <QByteArray>
#include <QtGlobal>

namespace kivotest {

// A raw deflate stream of one dynamic block that inflates to 2 + 258 * copies
// zero bytes (ratio about 1000:1); the compressed bytes read as lines of
// spaces, which a text box lays out quickly.
QByteArray deflateZeros(qint64 copies);
quint64 zerosInflated(qint64 copies);
// Content-Encoding: gzip
QByteArray gzipOfZeros(qint64 copies);
// Content-Encoding: deflate (the zlib format)
QByteArray zlibOfZeros(qint64 copies);

// CRC-32 of count zero bytes, by polynomial arithmetic; and the plain bytewise one.
quint32 crc32OfZeros(quint64 count);
quint32 crc32Bytewise(const QByteArray &data);

void appendLittle(QByteArray &out, quint32 v);
void appendBig(QByteArray &out, quint32 v);

} // namespace kivotest
