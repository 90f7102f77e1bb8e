// The per-byte scrambling of the library's message catalogue.  The build-time
// generator scrambles each byte of a text with CatalogueScrambleByte; the
// library reverses it with CatalogueUnscrambleByte.  Internal to libqvlocale
// and its generator.
#pragma once

#include <cstdint>

namespace qvcatalogue {

constexpr uint8_t kScrambleXor = 0xA7;
constexpr uint8_t kScrambleAdd = 0x3B;

constexpr uint8_t CatalogueScrambleByte(uint8_t nByte)
{
    const uint8_t nMixed = static_cast<uint8_t>(nByte ^ kScrambleXor);
    const uint8_t nRotated = static_cast<uint8_t>((nMixed << 3) | (nMixed >> 5));
    return static_cast<uint8_t>(nRotated + kScrambleAdd);
}

constexpr uint8_t CatalogueUnscrambleByte(uint8_t nByte)
{
    const uint8_t nRotated = static_cast<uint8_t>(nByte - kScrambleAdd);
    const uint8_t nMixed = static_cast<uint8_t>((nRotated >> 3) | (nRotated << 5));
    return static_cast<uint8_t>(nMixed ^ kScrambleXor);
}

} // namespace qvcatalogue
