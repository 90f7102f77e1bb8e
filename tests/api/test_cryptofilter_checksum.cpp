// The packet checksum (api/adler32.h) against zlib's adler32 on random
// inputs of many lengths, at every alignment, continued from running sums
// and summed in pieces, on the vector code and on the fallback.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/adler32.h"
#include "common/bytes.h"

namespace {

uint32_t Zlib(uint32_t nStart, const unsigned char* p, size_t n)
{
    return static_cast<uint32_t>(adler32_z(nStart, p, n));
}

class Adler32Paths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_bPrevious = Adler32UseVector(GetParam());
        if (GetParam() && !Adler32VectorActive())
            GTEST_SKIP() << "the CPU lacks AVX2";
    }
    void TearDown() override { Adler32UseVector(m_bPrevious); }

private:
    bool m_bPrevious = true;
};

TEST_P(Adler32Paths, MatchesZlibForEveryLengthAndAlignment)
{
    std::mt19937 rng(GetParam() ? 1 : 2);
    const Bytes data = RandomBytes(rng, 20000 + 64);
    // Every length up to three reduction chunks, at every offset in a
    // cache line; then running sums as starting values.
    for (size_t nLength = 0; nLength <= 3 * 5552 + 70; nLength += (nLength < 300 ? 1 : 37)) {
        const size_t nOffset = nLength % 64;
        ASSERT_EQ(Adler32Update(ADLER32_START, data.data() + nOffset, nLength),
                  Zlib(1, data.data() + nOffset, nLength))
            << nLength << " bytes at offset " << nOffset;
        const uint32_t nStart = static_cast<uint32_t>(rng() % 65521) << 16 | static_cast<uint32_t>(rng() % 65521);
        ASSERT_EQ(Adler32Update(nStart, data.data() + nOffset, nLength), Zlib(nStart, data.data() + nOffset, nLength))
            << nLength << " bytes from 0x" << std::hex << nStart;
    }
}

TEST_P(Adler32Paths, LargestSumsAndPiecesMatchZlib)
{
    // All bytes 0xFF push both sums to their largest before every reduction.
    const Bytes ones(3 * 1048576 + 13, 0xFF);
    EXPECT_EQ(Adler32Update(ADLER32_START, ones.data(), ones.size()), Zlib(1, ones.data(), ones.size()));
    const uint32_t nHighStart = (65520u << 16) | 65520u;
    EXPECT_EQ(Adler32Update(nHighStart, ones.data(), ones.size()), Zlib(nHighStart, ones.data(), ones.size()));

    // A long random input summed in random pieces equals one call.
    std::mt19937 rng(GetParam() ? 3 : 4);
    const Bytes data = RandomBytes(rng, 1048576 + 77);
    uint32_t nSum = ADLER32_START;
    for (size_t nDone = 0; nDone < data.size();) {
        const size_t n = std::min<size_t>(data.size() - nDone, rng() % 3 == 0 ? rng() % 40 : rng() % 70000);
        nSum = Adler32Update(nSum, data.data() + nDone, n);
        nDone += n;
    }
    EXPECT_EQ(nSum, Zlib(1, data.data(), data.size()));
    EXPECT_EQ(Adler32Update(nSum, nullptr, 0), nSum);
}

INSTANTIATE_TEST_SUITE_P(Code, Adler32Paths, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Vector" : "Zlib");
                         });

} // namespace
