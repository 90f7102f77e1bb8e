#include "util/lecursor.h"

#include <cstring>

namespace {

bool PutLittle(unsigned char*& p, uint32_t& nRemaining, uint32_t nValue, uint32_t nBytes)
{
    if (nRemaining < nBytes)
        return false;
    for (uint32_t n = 0; n < nBytes; ++n)
        p[n] = static_cast<unsigned char>(nValue >> (8 * n));
    p += nBytes;
    nRemaining -= nBytes;
    return true;
}

bool GetLittle(const unsigned char*& p, uint32_t& nRemaining, uint32_t& nValue, uint32_t nBytes)
{
    if (nRemaining < nBytes)
        return false;
    uint32_t nRead = 0;
    for (uint32_t n = nBytes; n > 0; --n)
        nRead = (nRead << 8) | p[n - 1];
    nValue = nRead;
    p += nBytes;
    nRemaining -= nBytes;
    return true;
}

} // namespace

bool PutUInt8(unsigned char*& p, uint32_t& nRemaining, uint8_t nValue)
{
    return PutLittle(p, nRemaining, nValue, 1);
}

bool PutUInt16LE(unsigned char*& p, uint32_t& nRemaining, uint16_t nValue)
{
    return PutLittle(p, nRemaining, nValue, 2);
}

bool PutUInt32LE(unsigned char*& p, uint32_t& nRemaining, uint32_t nValue)
{
    return PutLittle(p, nRemaining, nValue, 4);
}

bool PutUInt64LE(unsigned char*& p, uint32_t& nRemaining, uint64_t nValue)
{
    return PutLittle(p, nRemaining, static_cast<uint32_t>(nValue), 4) &&
           PutLittle(p, nRemaining, static_cast<uint32_t>(nValue >> 32), 4);
}

bool GetBytes(const unsigned char*& p, uint32_t& nRemaining, void* pOut, uint32_t nBytes)
{
    if (nRemaining < nBytes)
        return false;
    if (nBytes > 0)
        memcpy(pOut, p, nBytes);
    p += nBytes;
    nRemaining -= nBytes;
    return true;
}

bool GetUInt8(const unsigned char*& p, uint32_t& nRemaining, uint8_t& nValue)
{
    uint32_t nRead = 0;
    if (!GetLittle(p, nRemaining, nRead, 1))
        return false;
    nValue = static_cast<uint8_t>(nRead);
    return true;
}

bool GetUInt16LE(const unsigned char*& p, uint32_t& nRemaining, uint16_t& nValue)
{
    uint32_t nRead = 0;
    if (!GetLittle(p, nRemaining, nRead, 2))
        return false;
    nValue = static_cast<uint16_t>(nRead);
    return true;
}

bool GetUInt32LE(const unsigned char*& p, uint32_t& nRemaining, uint64_t& nValue)
{
    uint32_t nRead = 0;
    if (!GetLittle(p, nRemaining, nRead, 4))
        return false;
    nValue = nRead;
    return true;
}

bool GetInt32LE(const unsigned char*& p, uint32_t& nRemaining, int32_t& nValue)
{
    uint32_t nRead = 0;
    if (!GetLittle(p, nRemaining, nRead, 4))
        return false;
    nValue = static_cast<int32_t>(nRead);
    return true;
}

bool GetInt32LEToInt64(const unsigned char*& p, uint32_t& nRemaining, int64_t& nValue)
{
    uint32_t nRead = 0;
    if (!GetLittle(p, nRemaining, nRead, 4))
        return false;
    nValue = static_cast<int32_t>(nRead);
    return true;
}

bool GetUInt64LE(const unsigned char*& p, uint32_t& nRemaining, uint64_t& nValue)
{
    uint32_t nLow = 0;
    uint32_t nHigh = 0;
    if (!GetLittle(p, nRemaining, nLow, 4) || !GetLittle(p, nRemaining, nHigh, 4))
        return false;
    nValue = (uint64_t{nHigh} << 32) | nLow;
    return true;
}
