// Cutting texts into bounded chunks at character boundaries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/textchunks.h"

namespace textchunkstest {

std::string Joined(const std::vector<std::string>& chunks)
{
    std::string sAll;
    for (const std::string& sChunk : chunks)
        sAll += sChunk;
    return sAll;
}

TEST(TextChunks, ChunksEndAtCharacterBoundariesAndJoinToTheText)
{
    const std::string sEuro = "\xE2\x82\xAC";      // 3 bytes
    const std::string sEmoji = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        const char* pszName;
        std::string sText;
        size_t nMax;
        std::vector<size_t> lengths;
    };
    std::string sMixed;
    for (int i = 0; i < 500; ++i)
        sMixed += (i % 2 == 0) ? sEuro : "\xC3\xA4";  // 1250 bytes
    const Case cases[] = {
        {"empty", "", 1024, {}},
        {"ascii exact", std::string(2048, 'a'), 1024, {1024, 1024}},
        {"ascii 2500", std::string(2500, 'a'), 1024, {1024, 1024, 452}},
        // 1023 ASCII bytes, then a 3-byte character across the cut.
        {"cut inside a character", std::string(1023, 'a') + sEuro + "b", 1024, {1023, 4}},
        {"four-byte characters", sEmoji + sEmoji + sEmoji, 6, {4, 4, 4}},
        {"mixed", sMixed, 1024, {1023, 227}},
        // Not UTF-8: continuation bytes only are cut at the bound.
        {"continuation bytes only", std::string(10, '\x80'), 4, {4, 4, 2}},
        {"zero bound", "ab", 0, {1, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.pszName);
        const std::vector<std::string> chunks = SplitTextAtCharacters(test.sText, test.nMax);
        std::vector<size_t> lengths;
        for (const std::string& sChunk : chunks) {
            lengths.push_back(sChunk.size());
            if (!sChunk.empty() && test.sText[0] != '\x80') {
                EXPECT_NE(static_cast<unsigned char>(sChunk[0]) & 0xC0, 0x80);
            }
        }
        EXPECT_EQ(lengths, test.lengths);
        EXPECT_EQ(Joined(chunks), test.sText);
    }
}

}  // namespace textchunkstest
