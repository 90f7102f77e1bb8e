// 32-bit values in network (big-endian) byte order inside byte buffers, as
// the wire formats and stored blocks of the system write them.
#pragma once

#include <cstdint>

// The helpers are forced inline: they sit in the inner loops of the
// encoders, and an unoptimised or sanitizer build would otherwise call out
// for every four bytes.

// The four bytes at p, most significant first.
[[gnu::always_inline]] inline uint32_t GetBigEndian32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Writes nValue to the four bytes at p, most significant first.
[[gnu::always_inline]] inline void PutBigEndian32(void* p, uint32_t nValue)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(nValue >> 24);
    b[1] = static_cast<unsigned char>(nValue >> 16);
    b[2] = static_cast<unsigned char>(nValue >> 8);
    b[3] = static_cast<unsigned char>(nValue);
}
