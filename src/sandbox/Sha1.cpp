// SPDX-License-Identifier: MIT
#include "Sha1.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Hashes data in 64-byte blocks with SHA-1, through a block function picked in the constructor:
// plain C++, or x86 SHA instructions where the processor has them. Both take and leave the five
// state words in the same order, so the rest of the class need not know which one runs. add()
// fills a partial block, compresses whole blocks straight from the caller's memory and keeps the
// remainder; finish() pads, appends the length and writes the state out big-endian.
#define KIVO_SHA1_X86 1
#endif

namespace sandbox {

namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit word.
std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// The schedule in a ring of sixteen words, each made as its round needs it.
template <int First, std::uint32_t K, typename F>
inline void twentyRounds(std::uint32_t (&w)[16], std::uint32_t (&v)[5], F f)
{
    auto &[a, b, c, d, e] = v;
    // Unrolled, the five words stay in registers instead of moving each round.
#pragma GCC unroll 20
    for (int i = First; i < First + 20; ++i) {
        // Slot i & 15 still holds the word from sixteen rounds ago, so it is both read and
        // replaced. Round 16 mixes slots 13, 8, 2 and 0 and writes slot 0.
        if (i >= 16)
            w[i & 15] = rotl(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        const std::uint32_t t = rotl(a, 5) + f(b, c, d) + e + K + w[i & 15];
        // Shifted from e up to a, so each word is copied before it is overwritten.
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
}

void compressPortable(std::uint32_t *state, const unsigned char *p, std::size_t count)
{
    for (; count > 0; --count, p += 64) {
        std::uint32_t w[16];
        // Built byte by byte, the big-endian words come out the same on any host.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16
                | std::uint32_t(p[4 * i + 2]) << 8 | std::uint32_t(p[4 * i + 3]);
        std::uint32_t v[5] = { state[0], state[1], state[2], state[3], state[4] };
        twentyRounds<0, 0x5a827999>(w, v, [](auto b, auto c, auto d) { return (b & c) | (~b & d); });
        twentyRounds<20, 0x6ed9eba1>(w, v, [](auto b, auto c, auto d) { return b ^ c ^ d; });
        twentyRounds<40, 0x8f1bbcdc>(
            w, v, [](auto b, auto c, auto d) { return (b & c) | (b & d) | (c & d); });
        twentyRounds<60, 0xca62c1d6>(w, v, [](auto b, auto c, auto d) { return b ^ c ^ d; });
        for (int i = 0; i < 5; ++i)
            state[i] += v[i];
    }
}

#ifdef KIVO_SHA1_X86

// Lets single functions use these instructions without building the whole file for them; they may
// only run once hardware() has returned true.
#define KIVO_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds G (0 to 19) of a block: the words of G enter e (the first four
// groups read theirs from the block), the schedule of later words advances,
// and the rounds run on abcd. The two registers of e take turns, and so do
// the four of the schedule.
template <int G>
KIVO_SHA_TARGET inline void fourRounds(
    __m128i &abcd, __m128i &e0, __m128i &e1, __m128i (&msg)[4], const unsigned char *p)
{
    if constexpr (G < 4) {
        // Reverses all sixteen bytes, which turns each word from big-endian and puts the earliest
        // word in the top lane, where the round instructions expect it.
        const __m128i bigEndian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
        msg[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * G)), bigEndian);
    }
    __m128i &in = G % 2 == 0 ? e0 : e1;
    __m128i &out = G % 2 == 0 ? e1 : e0;
    const __m128i m = msg[G % 4];
    // The first group has e itself in the top lane and adds it plainly. Later groups hold an
    // earlier a there, which sha1nexte rotates by 30 to make it e.
    if constexpr (G == 0)
        in = _mm_add_epi32(in, m);
    else
        in = _mm_sha1nexte_epu32(in, m);
    // Saved before the rounds change abcd: its a is the source of e for the next group.
    out = abcd;
    // The words of a later group take three steps over three groups. Those of group 4 start with
    // msg1 in group 1, get the xor in group 2 and are completed here in group 3. The bounds leave
    // out work for groups past 19.
    if constexpr (G >= 3 && G <= 18)
        msg[(G + 1) % 4] = _mm_sha1msg2_epu32(msg[(G + 1) % 4], m);
    // G / 5 picks the round function and constant: 0 for groups 0 to 4, up to 3 for groups 15 to
    // 19.
    abcd = _mm_sha1rnds4_epu32(abcd, in, G / 5);
    if constexpr (G >= 1 && G <= 16)
        msg[(G + 3) % 4] = _mm_sha1msg1_epu32(msg[(G + 3) % 4], m);
    if constexpr (G >= 2 && G <= 17)
        msg[(G + 2) % 4] = _mm_xor_si128(msg[(G + 2) % 4], m);
}

template <int... G>
KIVO_SHA_TARGET inline void allRounds(std::integer_sequence<int, G...>, __m128i &abcd, __m128i &e0,
    __m128i &e1, __m128i (&msg)[4], const unsigned char *p)
{
    (fourRounds<G>(abcd, e0, e1, msg, p), ...);
}

KIVO_SHA_TARGET void compressHardware(std::uint32_t *state, const unsigned char *p, std::size_t count)
{
    // 0x1b reverses the four words, so a sits in the top lane; the same shuffle undoes it at the
    // end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; count > 0; --count, p += 64) {
        const __m128i abcdBefore = abcd;
        const __m128i eBefore = e0;
        __m128i e1 = _mm_setzero_si128();
        __m128i msg[4]
            = { _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128() };
        allRounds(std::make_integer_sequence<int, 20>(), abcd, e0, e1, msg, p);
        // Rounds 76 to 79 left the next e in e0.
        e0 = _mm_sha1nexte_epu32(e0, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}

#endif

} // namespace

bool Sha1::hardware()
{
#ifdef KIVO_SHA1_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
#else
    return false;
#endif
}

Sha1::Sha1(Engine engine)
    : m_compress(&compressPortable)
{
#ifdef KIVO_SHA1_X86
    if (engine == Engine::Best && hardware())
        m_compress = &compressHardware;
#else
    Q_UNUSED(engine);
#endif
}

// Leaves fewer than 64 bytes buffered, which finish() relies on for its first padding byte. With
// 10 bytes held and 150 added, 54 complete the block, 64 are compressed in place and 32 stay.
void Sha1::add(QByteArrayView data)
{
    auto p = reinterpret_cast<const unsigned char *>(data.data());
    std::size_t n = std::size_t(data.size());
    m_length += n;
    if (m_used > 0) {
        const std::size_t take = std::min(n, sizeof m_block - m_used);
        std::memcpy(m_block + m_used, p, take);
        m_used += take;
        p += take;
        n -= take;
        if (m_used < sizeof m_block)
            return;
        m_compress(m_state, m_block, 1);
        m_used = 0;
    }
    if (n >= 64) {
        m_compress(m_state, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) {
        std::memcpy(m_block, p, n);
        m_used = n;
    }
}

Sha1::Digest Sha1::finish()
{
    const std::uint64_t bits = m_length * 8;
    m_block[m_used++] = 0x80;
    // The last eight bytes belong to the length. A remainder of 55 bytes plus 0x80 just fits; with
    // 56 the padding runs into one more block.
    if (m_used > 56) {
        std::memset(m_block + m_used, 0, sizeof m_block - m_used);
        m_compress(m_state, m_block, 1);
        m_used = 0;
    }
    std::memset(m_block + m_used, 0, 56 - m_used);
    for (int i = 0; i < 8; ++i)
        m_block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    m_compress(m_state, m_block, 1);
    Digest out {};
    for (int i = 0; i < 5; ++i) {
        out[size_t(4 * i)] = static_cast<unsigned char>(m_state[i] >> 24);
        out[size_t(4 * i + 1)] = static_cast<unsigned char>(m_state[i] >> 16);
        out[size_t(4 * i + 2)] = static_cast<unsigned char>(m_state[i] >> 8);
        out[size_t(4 * i + 3)] = static_cast<unsigned char>(m_state[i]);
    }
    return out;
}

} // namespace sandbox
