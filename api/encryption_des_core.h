// The DES block cipher (FIPS 46-3): the key schedule and one 8-byte block.
// Blocks and keys are read and written most significant byte first.  The
// tables are constants built at compile time and shared by every thread.
#pragma once

#include <cstdint>

// The 16 round keys of one direction, in the order they are applied.  Each
// 48-bit round key is kept as two words of four 6-bit groups: word 0 holds
// the groups of S-boxes 1-4, word 1 those of S-boxes 5-8 (group 1 / 5 in
// bits 18-23, group 4 / 8 in bits 0-5).
struct CDesKeySchedule {
    uint32_t m_Rounds[16][2];
};

// The round keys of the standard key schedule for enciphering.  The parity
// bit of each key byte (its lowest bit) is ignored.
void DesBuildKeySchedule(const unsigned char* pKey, CDesKeySchedule& schedule);

// The same round keys in reverse order: the schedule for deciphering.
CDesKeySchedule DesReverseKeySchedule(const CDesKeySchedule& schedule);

// Runs the 16 rounds with the given schedule over one block; pIn and pOut
// may be the same bytes.
void DesCryptBlock(const CDesKeySchedule& schedule, const unsigned char* pIn, unsigned char* pOut);
