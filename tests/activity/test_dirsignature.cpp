// The directory signature: its input bytes for a set of (id, generation)
// pairs, and its digest checked against the system's md5sum of the same
// bytes.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/util/dirsignature.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

std::string SignatureHex(const CDirSignatureCalculator& calc)
{
    unsigned char digest[CDirSignatureCalculator::kSignatureSize];
    calc.GetSignature(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string sHex;
    for (unsigned char c : digest) {
        sHex.push_back(kHex[c >> 4]);
        sHex.push_back(kHex[c & 15]);
    }
    return sHex;
}

// The digest that the system's md5sum gives for the bytes (its first word).
std::string Md5sumOf(const std::string& sBytes)
{
    CTestDir dir("qvdirsig_");
    if (!dir.IsCreated())
        return "(no directory)";
    const std::string sFile = dir.Path("input");
    std::ofstream(sFile, std::ios::binary) << sBytes;
    std::string sOut;
    if (!RunProgram({"md5sum"}, sFile, sOut))
        return "(md5sum failed)";
    return sOut.substr(0, sOut.find(' '));
}

CDirSignatureCalculator Calculator(const Pairs& pairs)
{
    CDirSignatureCalculator calc;
    for (const auto& [a, b] : pairs)
        calc.Add(a, b);
    return calc;
}

} // namespace

TEST(DirSignature, PairsGoInAscendingOrderAndTheDigestIsTheirMd5)
{
    const CDirSignatureCalculator calc = Calculator({{5, 2}, {3, 7}, {5, 1}});
    const std::string sExpected("\x03\x00\x00\x00\x07\x00\x00\x00"
                                "\x05\x00\x00\x00\x01\x00\x00\x00"
                                "\x05\x00\x00\x00\x02\x00\x00\x00",
                                24);
    EXPECT_EQ(calc.SignatureInput(), sExpected);
    EXPECT_EQ(SignatureHex(calc), Md5sumOf(sExpected));
}

TEST(DirSignature, EmptySetIsTheDigestOfNothing)
{
    const CDirSignatureCalculator calc;
    EXPECT_EQ(calc.SignatureInput(), "");
    EXPECT_EQ(SignatureHex(calc), Md5sumOf(""));
    EXPECT_EQ(SignatureHex(calc), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DirSignature, NonPositiveValuesAndRepeatsChangeNothing)
{
    const std::string sBase = SignatureHex(Calculator({{3, 7}}));
    const Pairs ignored[] = {{{3, 0}}, {{0, 3}}, {{-1, 4}}, {{4, -1}}, {{3, 7}}, {{INT64_MIN, 1}}};
    for (const Pairs& extra : ignored) {
        Pairs pairs = {{3, 7}};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        const CDirSignatureCalculator calc = Calculator(pairs);
        EXPECT_EQ(calc.SignatureInput().size(), 8u) << extra[0].first << "," << extra[0].second;
        EXPECT_EQ(SignatureHex(calc), sBase) << extra[0].first << "," << extra[0].second;
    }
}

TEST(DirSignature, OrderOfAddingDoesNotMatter)
{
    const Pairs pairs = {{9, 1}, {2, 8}, {2, 3}, {70000, 5}, {1, 1}};
    const std::string sForward = SignatureHex(Calculator(pairs));
    const std::string sBackward = SignatureHex(Calculator(Pairs(pairs.rbegin(), pairs.rend())));
    EXPECT_EQ(sForward, sBackward);
    EXPECT_NE(sForward, SignatureHex(Calculator({{9, 1}, {2, 8}, {2, 3}, {70000, 5}})));
}

TEST(DirSignature, ValuesAboveThirtyTwoBitsKeepOnlyTheirLowBits)
{
    const int64_t nHigh = (int64_t{1} << 32) + 1;
    const CDirSignatureCalculator calc = Calculator({{1, nHigh}, {1, 1}});
    const std::string sRecord("\x01\x00\x00\x00\x01\x00\x00\x00", 8);
    // Two pairs of the set, two equal records.
    EXPECT_EQ(calc.SignatureInput(), sRecord + sRecord);
    EXPECT_EQ(SignatureHex(calc), Md5sumOf(sRecord + sRecord));
    // A large id sorts after the small ones although its record is smaller.
    const CDirSignatureCalculator mixed = Calculator({{nHigh + 1, 1}, {3, 1}});
    EXPECT_EQ(mixed.SignatureInput(), std::string("\x03\x00\x00\x00\x01\x00\x00\x00"
                                                  "\x02\x00\x00\x00\x01\x00\x00\x00",
                                                  16));
}
