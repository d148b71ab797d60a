// SPDX-License-Identifier: MIT
#include "common/CompressionBomb.h"

namespace kivotest {

namespace {

// Deflate bits go out least significant first; Huffman codes most significant first.
class BitWriter
{
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    void code(quint32 code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1);
    }
    bool aligned() const { return m_bits % 8 == 0; }
    void appendAligned(const QByteArray &bytes)
    {
        m_out.append(bytes);
        m_bits += 8 * bytes.size();
    }
    QByteArray bytes() const { return m_out; }

private:
    void bit(quint32 b)
    {
        if (m_bits % 8 == 0)
            m_out.append('\0');
        if (b)
            m_out[m_bits / 8] = char(m_out[m_bits / 8] | (1 << (m_bits % 8)));
        ++m_bits;
    }

    QByteArray m_out;
    qint64 m_bits = 0;
};

// CRC-32 polynomial arithmetic (reflected), so the checksum of gigabytes of
// zeros costs a few multiplications.
quint32 multModP(quint32 a, quint32 b)
{
    quint32 m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

} // namespace

// A raw deflate stream of one dynamic block that inflates to 2 + 258 * copies
// zero bytes: two literal zeros, then `copies` times "258 bytes from 1 (or 2)
// back", two bits each (ratio about 1000:1). The distances are chosen so that
// the compressed bytes read as lines of spaces, which a text box lays out
// quickly (a megabyte-long line of control characters takes it seconds).
QByteArray deflateZeros(qint64 copies)
{
    BitWriter w;
    w.bits(1, 1); // last block
    w.bits(2, 2); // dynamic Huffman
    w.bits(286 - 257, 5); // literal/length codes: 0 .. 285
    w.bits(2 - 1, 5); // distance codes: 0 .. 1
    w.bits(19 - 4, 4); // all code-length codes sent, which keeps what follows on even bits
    // Code-length code: 18 -> "0", 1 -> "10", 2 -> "11".
    for (const int symbol : { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 })
        w.bits(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    // Literal/length lengths: 0 -> 2, 256 -> 2, 285 -> 1; distances 1 and 2 -> 1.
    w.code(3, 2); // literal 0: length 2
    w.code(0, 1); // 138 zeros
    w.bits(138 - 11, 7);
    w.code(0, 1); // 117 zeros (literals 1 .. 255)
    w.bits(117 - 11, 7);
    w.code(3, 2); // end of block: length 2
    w.code(0, 1); // 28 zeros (257 .. 284)
    w.bits(28 - 11, 7);
    w.code(2, 2); // 285 (length 258): length 1
    w.code(2, 2); // distance 1: length 1
    w.code(2, 2); // distance 2: length 1
    // Codes: literal 0 -> "10", end of block -> "11", length 258 -> "0",
    // distance 1 -> "0", distance 2 -> "1".
    w.code(2, 2);
    w.code(2, 2);
    qint64 left = copies;
    const auto copy = [&](quint32 distanceCode) {
        w.code(0, 1);
        w.code(distanceCode, 1);
        --left;
    };
    while (left > 0 && !w.aligned())
        copy(0);
    // Four copies a byte: distance bits 0 0 1 0 give a space, 1 1 0 0 a line feed.
    QByteArray run(left / 4, ' ');
    for (qsizetype i = 1023; i < run.size(); i += 1024)
        run[i] = '\n';
    w.appendAligned(run);
    left %= 4;
    while (left > 0)
        copy(0);
    w.code(3, 2);
    return w.bytes();
}

quint32 crc32OfZeros(quint64 count)
{
    quint32 power = 1u << 30; // x^1, squared in turn: x^(2^k)
    quint32 shift = 1u << 31; // x^0
    for (quint64 bits = count * 8; bits; bits >>= 1) {
        if (bits & 1)
            shift = multModP(power, shift);
        power = multModP(power, power);
    }
    return multModP(shift, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

quint32 crc32Bytewise(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendLittle(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void appendBig(QByteArray &out, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

quint64 zerosInflated(qint64 copies)
{
    return 2 + 258 * quint64(copies);
}

// Content-Encoding: gzip
QByteArray gzipOfZeros(qint64 copies)
{
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflateZeros(copies);
    appendLittle(out, crc32OfZeros(zerosInflated(copies)));
    appendLittle(out, quint32(zerosInflated(copies) & 0xFFFFFFFFu));
    return out;
}

// Content-Encoding: deflate (the zlib format)
QByteArray zlibOfZeros(qint64 copies)
{
    QByteArray out("\x78\x01", 2);
    out += deflateZeros(copies);
    appendBig(out, quint32((zerosInflated(copies) % 65521) << 16 | 1));
    return out;
}

} // namespace kivotest
