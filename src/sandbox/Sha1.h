// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace sandbox {

// SHA-1 (FIPS 180-4) for the signature of every signed request: on the
// processor's SHA instructions where it has them, a tenth of the time of the
// general code, and in plain C++ elsewhere.
class Sha1
{
public:
    enum class Engine { Best, Portable };
    using Digest = std::array<unsigned char, 20>;

    explicit Sha1(Engine engine = Engine::Best);
    void add(QByteArrayView data);
    Digest finish(); // the object is spent afterwards

    // Whether this processor has the SHA instructions that Best uses.
    static bool hardware();

private:
    using Compress = void (*)(std::uint32_t *state, const unsigned char *blocks, std::size_t count);

    Compress m_compress;
    std::uint32_t m_state[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };
    unsigned char m_block[64] {};
    std::size_t m_used = 0; // bytes in m_block
    std::uint64_t m_length = 0; // bytes added in all
};

} // namespace sandbox
