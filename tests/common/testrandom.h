// A 32-bit Mersenne Twister that draws exactly std::mt19937's numbers for
// the same seed, for the helpers that draw millions of them (file trees,
// seeded byte runs).  std::mt19937's members are compiled unoptimised with
// each test program, and the linker keeps one such copy for every caller,
// the optimised test helpers too; this one's refill lives in the optimised
// test library and its draw is inlined.
//
//   CTestMt19937 gen(nSeed);
//   const uint32_t n = gen();     // == std::mt19937(nSeed)() for the same draw
#pragma once

#include <cstdint>

class CTestMt19937 {
public:
    using result_type = uint32_t;
    explicit CTestMt19937(uint32_t nSeed = 5489u);

    // The next number, tempered as std::mt19937 tempers it.
    [[gnu::always_inline]] uint32_t operator()()
    {
        if (m_nNext >= kStateWords)
            Refill();
        uint32_t y = m_State[m_nNext++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        return y ^ (y >> 18);
    }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }

private:
    static constexpr int kStateWords = 624;
    // The next 624 words of state, in place, as the standard's generator
    // makes them.
    void Refill();
    uint32_t m_State[kStateWords];
    int m_nNext = kStateWords;
};
