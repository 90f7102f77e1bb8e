// The tests' own Mersenne Twister (common/testrandom.h) against the
// standard library's: the seeded trees and byte runs the cases build with it
// must be the ones std::mt19937 made.
#include <gtest/gtest.h>

#include <random>

#include "common/testrandom.h"

TEST(TestMt19937, DrawsTheStandardGeneratorsNumbersForEverySeed)
{
    for (uint32_t nSeed : {0u, 1u, 5489u, 0x9E3779B9u, 0xFFFFFFFFu}) {
        std::mt19937 expected(nSeed);
        CTestMt19937 gen(nSeed);
        // Past several refills of the state.
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(gen(), expected()) << "seed " << nSeed << ", draw " << i;
    }
    std::mt19937 byDefault;
    CTestMt19937 ours;
    EXPECT_EQ(ours(), byDefault());
}
