// The split of a backup set's stored name into its three parts.
#include <gtest/gtest.h>

#include <string>

#include "util/setname.h"

namespace setnametest {

TEST(SetName, SplitsAtTheFirstAndLastBackslashes)
{
    const struct {
        const char* pszName;
        bool bSplit;
        const char* pszFirst;
        const char* pszMiddle;
        const char* pszLast;
    } kCases[] = {
        {"\\\\PC1\\Users\\Docs", true, "PC1", "Users", "Docs"},
        {"PC1\\Docs", true, "PC1", "", "Docs"},
        {"PC1\\a\\b\\Docs", true, "PC1", "a\\b", "Docs"},
        {"PC1\\", true, "PC1", "", ""},
        // A backslash only at the first character, or none: no split, the
        // outputs keep what they held.
        {"\\Docs", false, "keep1", "keep2", "keep3"},
        {"Docs", false, "keep1", "keep2", "keep3"},
        {"", false, "keep1", "keep2", "keep3"},
        {"\\\\", true, "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string sFirst = "keep1", sMiddle = "keep2", sLast = "keep3";
        EXPECT_EQ(SplitSetName(c.pszName, sFirst, sMiddle, sLast), c.bSplit);
        EXPECT_EQ(sFirst, c.pszFirst);
        EXPECT_EQ(sMiddle, c.pszMiddle);
        EXPECT_EQ(sLast, c.pszLast);
    }
}

TEST(SetName, LongPartsAreCutAtACharacterBoundary)
{
    // 1,022 ASCII characters and then two-byte ones: the cut keeps whole
    // characters only.
    const std::string sLong = std::string(1022, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    std::string sFirst, sMiddle, sLast;
    ASSERT_TRUE(SplitSetName(sLong + "\\" + sLong, sFirst, sMiddle, sLast));
    EXPECT_EQ(sFirst, std::string(1022, 'a') + "\xC3\xA9");
    EXPECT_EQ(sLast, sFirst);
    const std::string sExact(kSetNamePartLimit, 'b');
    ASSERT_TRUE(SplitSetName("x\\" + sExact, sFirst, sMiddle, sLast));
    EXPECT_EQ(sLast, sExact);
}

TEST(SetName, TheCallerBoundsTheParts)
{
    // The archiving link's name fields take one character fewer than the
    // operator's rows.
    const std::string sPart(1030, 'c');
    std::string sFirst, sMiddle, sLast;
    ASSERT_TRUE(SplitSetName(sPart + "\\" + sPart + "\\" + sPart, sFirst, sMiddle, sLast, 1022));
    EXPECT_EQ(sFirst.size(), 1022u);
    EXPECT_EQ(sMiddle.size(), 1022u);
    EXPECT_EQ(sLast.size(), 1022u);
    EXPECT_EQ(CutToCharacters("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
    EXPECT_EQ(CutToCharacters("ab", 0), "");
}

}  // namespace setnametest
