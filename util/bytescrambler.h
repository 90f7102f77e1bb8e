// A keyless, reversible scrambling of small raw byte fields kept in the
// system database (for example a client's enabled-tools bytes), so that they
// do not read plainly.  It hides; it does not protect.
//
// Scrambling puts the byte sum s (mod 256) into the first byte and replaces
// every following byte by (byte + s + kScrambleMultiplier * previous
// scrambled byte) mod 256; unscrambling walks back from the end.  A single
// byte is left as it is, and a count of 0 touches nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Shared by both directions and by every scrambled field already stored:
// changing it makes stored fields unreadable.
inline constexpr uint8_t kScrambleMultiplier = 0x35;

void ScrambleBuffer(unsigned char* pBytes, size_t nCount);
void UnscrambleBuffer(unsigned char* pBytes, size_t nCount);
