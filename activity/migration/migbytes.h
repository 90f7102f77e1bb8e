// Little-endian fields of the export directory's files, written and read
// byte by byte so that the format does not depend on the host.  32-bit
// fields carry the low 32 bits of a value and are read back with sign
// extension; f64 fields are IEEE-754 binary64.  No state; any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace migdump {

inline void PutU32(unsigned char* p, int64_t nValue)
{
    const uint64_t n = static_cast<uint64_t>(nValue);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline void PutU64(unsigned char* p, int64_t nValue)
{
    const uint64_t n = static_cast<uint64_t>(nValue);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline void PutF64(unsigned char* p, double dValue)
{
    uint64_t n = 0;
    std::memcpy(&n, &dValue, sizeof n);
    PutU64(p, static_cast<int64_t>(n));
}

// A 32-bit field widened with sign extension.
inline int64_t GetS32(const unsigned char* p)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | p[i];
    return static_cast<int32_t>(n);
}

inline int64_t GetS64(const unsigned char* p)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | p[i];
    return static_cast<int64_t>(n);
}

inline double GetF64(const unsigned char* p)
{
    const uint64_t n = static_cast<uint64_t>(GetS64(p));
    double d = 0;
    std::memcpy(&d, &n, sizeof d);
    return d;
}

}  // namespace migdump
