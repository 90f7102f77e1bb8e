#include "common/testrandom.h"

CTestMt19937::CTestMt19937(uint32_t nSeed)
{
    m_State[0] = nSeed;
    for (int i = 1; i < kStateWords; ++i)
        m_State[i] = 1812433253u * (m_State[i - 1] ^ (m_State[i - 1] >> 30)) + static_cast<uint32_t>(i);
}

void CTestMt19937::Refill()
{
    constexpr int kShift = 397;
    for (int i = 0; i < kStateWords; ++i) {
        const uint32_t y = (m_State[i] & 0x80000000u) | (m_State[(i + 1) % kStateWords] & 0x7FFFFFFFu);
        m_State[i] = m_State[(i + kShift) % kStateWords] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908B0DFu : 0u);
    }
    m_nNext = 0;
}
