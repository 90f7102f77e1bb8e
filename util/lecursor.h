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
