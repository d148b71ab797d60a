// SPDX-License-Identifier: MIT
#include "platform/gui/RawTextScan.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kivo {

namespace {

// The first position from `i` on that may hold a line break: a character up
// to CR, U+2029, U+FDD0 or U+FDD1; n when there is none. Eight at a time
// where the processor can.
qsizetype nextBreakCandidate(const char16_t *p, qsizetype i, qsizetype n)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi16(0x0d);
    const __m128i ps = _mm_set1_epi16(0x2029);
    const __m128i f0 = _mm_set1_epi16(short(0xfdd0));
    const __m128i f1 = _mm_set1_epi16(short(0xfdd1));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The subtraction stops at 0 instead of wrapping, so only characters up to 0x0d come out
        // as 0: 0x0a gives 0, 0x0e gives 1.
        __m128i m = _mm_cmpeq_epi16(_mm_subs_epu16(v, cr), zero);
        m = _mm_or_si128(m, _mm_cmpeq_epi16(v, ps));
        m = _mm_or_si128(m, _mm_cmpeq_epi16(v, f0));
        m = _mm_or_si128(m, _mm_cmpeq_epi16(v, f1));
        // Each character owns two bits of the mask, so a first hit in the third one sets bits 4
        // and 5, and 4 / 2 = 2 is added to i.
        if (const int bits = _mm_movemask_epi8(m))
            return i + __builtin_ctz(unsigned(bits)) / 2;
    }
#endif
    for (; i < n; ++i) {
        const char16_t u = p[i];
        if (u <= u'\r' || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1)
            return i;
    }
    return n;
}

} // namespace

RawTextScan RawTextScan::of(const QString &text, qsizetype maxLine, qsizetype piece)
{
    RawTextScan scan;
    const qsizetype n = text.size();
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
    // Even an empty text has one row.
    scan.rows = { 0 };
    qsizetype lineStart = 0;
    const auto endLine = [&](qsizetype lineEnd) {
        const qsizetype length = lineEnd - lineStart;
        scan.longest = std::max(scan.longest, length);
        if (length <= maxLine)
            return;
        // With 4096 and 128, a line of 4097 gets 32 cuts and ends in a row of one character. The
        // condition also keeps chars[cut] inside the line. piece must be at least 2, or a cut
        // drawn back from a pair would not advance.
        for (qsizetype from = lineStart; lineEnd - from > piece;) {
            qsizetype cut = from + piece;
            if (QChar::isHighSurrogate(chars[cut - 1]) && QChar::isLowSurrogate(chars[cut]))
                --cut; // a character stays whole
            scan.rows.push_back(cut);
            from = cut;
        }
    };
    for (qsizetype i = 0;; ++i) {
        i = nextBreakCandidate(chars, i, n);
        if (i >= n)
            break;
        const char16_t u = chars[i];
        // The candidates include tabs and other low control characters, which do not break a line.
        if (!isBlockBreak(QChar(u)))
            continue;
        // Pieces of the line go in before the next line's start, which keeps rows ascending for
        // the view's binary search.
        endLine(i);
        if (u == u'\r' && i + 1 < n && chars[i + 1] == u'\n') {
            scan.lineEnds.addCrLf(i);
            ++i;
        }
        scan.rows.push_back(i + 1);
        lineStart = i + 1;
    }
    endLine(n);
    return scan;
}

} // namespace kivo
