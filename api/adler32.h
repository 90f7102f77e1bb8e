// Adler-32 checksum of the channel's packets, with the same results as
// zlib's adler32() for every input, but computed with the CPU's AVX2
// instructions when it has them (several times faster than zlib's loop);
// other CPUs use zlib's function.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of nLength bytes at pData continued from nAdler (start with
// ADLER32_START; a running value continues over the next block, so a long
// input may be summed in pieces).  pData may be null when nLength is 0.
uint32_t Adler32Update(uint32_t nAdler, const void* pData, size_t nLength);

// The checksum of no bytes: the start of every sum.
constexpr uint32_t ADLER32_START = 1;

// Which code Adler32Update runs: true for the AVX2 code.  Tests switch to
// zlib's code with Adler32UseVector(false) to compare both; answers the
// previous setting.  Not to be switched while another thread sums.
bool Adler32VectorActive();
bool Adler32UseVector(bool bOn);
