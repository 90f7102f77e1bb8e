#include "util/bytescrambler.h"

void ScrambleBuffer(unsigned char* pBytes, size_t nCount)
{
    if (nCount == 0)
        return;
    unsigned char nSum = 0;
    for (size_t i = 0; i < nCount; ++i)
        nSum = static_cast<unsigned char>(nSum + pBytes[i]);
    pBytes[0] = nSum;
    for (size_t i = 1; i < nCount; ++i)
        pBytes[i] = static_cast<unsigned char>(pBytes[i] + nSum + kScrambleMultiplier * pBytes[i - 1]);
}

void UnscrambleBuffer(unsigned char* pBytes, size_t nCount)
{
    if (nCount == 0)
        return;
    const unsigned char nSum = pBytes[0];
    // From the end, so that the previous byte is still the scrambled one.
    unsigned char nRestored = 0;
    for (size_t i = nCount - 1; i >= 1; --i) {
        pBytes[i] = static_cast<unsigned char>(pBytes[i] - kScrambleMultiplier * pBytes[i - 1] - nSum);
        nRestored = static_cast<unsigned char>(nRestored + pBytes[i]);
    }
    pBytes[0] = static_cast<unsigned char>(nSum - nRestored);
}
