// Little-endian byte helpers of the delta-chain generator: values appended
// to and read from byte vectors in the widths the stored formats use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace deltachain {

// Appends the low nWidth bytes of nValue, low byte first.
inline void PutLE(Bytes& out, uint64_t nValue, size_t nWidth)
{
    for (size_t n = 0; n < nWidth; ++n)
        out.push_back(static_cast<unsigned char>((nValue >> (8 * n)) & 0xFF));
}

// Overwrites nWidth bytes at nAt (which must lie inside out) with nValue.
inline void SetLE(Bytes& out, size_t nAt, uint64_t nValue, size_t nWidth)
{
    for (size_t n = 0; n < nWidth; ++n)
        out[nAt + n] = static_cast<unsigned char>((nValue >> (8 * n)) & 0xFF);
}

// The nWidth bytes at p as an unsigned value, low byte first.
inline uint64_t GetLE(const unsigned char* p, size_t nWidth)
{
    uint64_t n = 0;
    for (size_t i = nWidth; i > 0; --i)
        n = (n << 8) | p[i - 1];
    return n;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace deltachain
