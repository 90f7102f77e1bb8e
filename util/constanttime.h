// Comparison of secrets (cookies, key digests) whose time does not depend
// on where the two byte strings differ.  No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool EqualInConstantTime(const uint8_t* pFirst, const uint8_t* pSecond, size_t nLength)
{
    volatile uint8_t nDifference = 0;
    for (size_t n = 0; n < nLength; ++n)
        nDifference = static_cast<uint8_t>(nDifference | (pFirst[n] ^ pSecond[n]));
    return nDifference == 0;
}
