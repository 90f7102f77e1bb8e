// A little-endian cursor over a byte buffer: each operation takes the
// cursor (advanced past what it moves) and the count of bytes remaining
// (lowered by the same amount).  It returns false, touching nothing, when
// fewer bytes remain than it needs.  The stored-file formats are written and
// read with it.
//
// The 64-bit operations move two 32-bit halves, low half first, each with
// its own check: with 4 to 7 bytes remaining the low half is moved, the
// count drops by 4, the value is not complete (a Get leaves its result
// untouched) and false is returned.
#pragma once

#include <cstdint>

bool PutUInt8(unsigned char*& p, uint32_t& nRemaining, uint8_t nValue);
bool PutUInt16LE(unsigned char*& p, uint32_t& nRemaining, uint16_t nValue);
bool PutUInt32LE(unsigned char*& p, uint32_t& nRemaining, uint32_t nValue);
bool PutUInt64LE(unsigned char*& p, uint32_t& nRemaining, uint64_t nValue);

// Copies nBytes into pOut.
bool GetBytes(const unsigned char*& p, uint32_t& nRemaining, void* pOut, uint32_t nBytes);
bool GetUInt8(const unsigned char*& p, uint32_t& nRemaining, uint8_t& nValue);
bool GetUInt16LE(const unsigned char*& p, uint32_t& nRemaining, uint16_t& nValue);
// Zero-extended.
bool GetUInt32LE(const unsigned char*& p, uint32_t& nRemaining, uint64_t& nValue);
bool GetInt32LE(const unsigned char*& p, uint32_t& nRemaining, int32_t& nValue);
// Sign-extended.
bool GetInt32LEToInt64(const unsigned char*& p, uint32_t& nRemaining, int64_t& nValue);
bool GetUInt64LE(const unsigned char*& p, uint32_t& nRemaining, uint64_t& nValue);

// Fixed-offset forms, for formats laid out at known offsets: nWidth bytes
// (1 to 8) at p, least significant first.  Load zero-extends; Store writes
// the low nWidth bytes of the value.  No bounds: the caller has checked them.
inline uint64_t LoadLE(const unsigned char* p, unsigned nWidth)
{
    uint64_t nValue = 0;
    for (unsigned i = nWidth; i > 0; --i)
        nValue = (nValue << 8) | p[i - 1];
    return nValue;
}
inline void StoreLE(unsigned char* p, uint64_t nValue, unsigned nWidth)
{
    for (unsigned i = 0; i < nWidth; ++i, nValue >>= 8)
        p[i] = static_cast<unsigned char>(nValue & 0xFF);
}
inline uint16_t LoadLE16(const unsigned char* p) { return static_cast<uint16_t>(LoadLE(p, 2)); }
inline uint32_t LoadLE32(const unsigned char* p) { return static_cast<uint32_t>(LoadLE(p, 4)); }
inline void StoreLE16(unsigned char* p, uint16_t nValue) { StoreLE(p, nValue, 2); }
inline void StoreLE32(unsigned char* p, uint32_t nValue) { StoreLE(p, nValue, 4); }
