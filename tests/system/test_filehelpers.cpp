// The small file helpers on real files (copy, size, listing, joining) and
// the parsing of the numbers in stored names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "common/filetree.h"
#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "system/streams/filehelpers.h"
#include "system/streams/storednames.h"

namespace {

// The fixture gives each test a directory of its own from CTestDir, in which Put writes a file and
// Read returns one as text. Its tests check a helper's result together with what is on disk and
// what the error holder gathered. The plain TEST cases for joining and number parsing work on
// strings and integers alone and need no directory.
class FileHelpers : public ::testing::Test, protected CTestDir {
protected:
    FileHelpers() : CTestDir("qvfilehelpers_test_") {}
    // A failed ASSERT here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
    void Put(const std::string& sName, const std::string& sData)
    {
        // The temporary stream is destroyed at the end of the statement, so the data is on file
        // before a helper opens it.
        std::ofstream(Path(sName), std::ios::binary) << sData;
    }
    std::string Read(const std::string& sName) { return ReadFileText(Path(sName)); }
};

}  // namespace

TEST_F(FileHelpers, CopyReplacesTheDestinationAndHandsFailuresToTheHolder)
{
    Put("a", "new data");
    // The old destination is longer (24 bytes against 8), so a copy that did not cut the file
    // would leave " and longer text" behind the new data.
    Put("b", "an older and longer text");
    CSimpleErrorHolder holder;
    EXPECT_TRUE(CopyFileReporting(Path("b"), Path("a"), &holder));
    EXPECT_EQ(Read("b"), "new data");
    EXPECT_EQ(Read("a"), "new data");

    EXPECT_FALSE(CopyFileReporting(Path("c"), Path("missing"), &holder));
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(Path("c")));
    // A relative path is refused before anything is touched; without a
    // holder only the result tells.
    EXPECT_FALSE(CopyFileReporting("c", Path("a"), &holder));
    // Errors add up in the holder: the first stays in place and the refusal comes second.
    ASSERT_EQ(holder.m_Errors.size(), 2u);
    EXPECT_EQ(holder.m_Errors[1].m_nType, 0x301);
    EXPECT_FALSE(CopyFileReporting(Path("c"), Path("missing"), nullptr));
}

TEST_F(FileHelpers, SizeOrMinusOne)
{
    Put("seven", "1234567");
    Put("empty", "");
    CSimpleErrorHolder holder;
    EXPECT_EQ(GetFileSizeOrError(Path("seven"), &holder), 7);
    // Zero is a real size, which is why a failure has to be -1.
    EXPECT_EQ(GetFileSizeOrError(Path("empty"), &holder), 0);
    EXPECT_TRUE(holder.m_Errors.empty());
    EXPECT_EQ(GetFileSizeOrError(Path("missing"), &holder), -1);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, ENOENT);
    EXPECT_EQ(GetFileSizeOrError("seven", nullptr), -1);
}

TEST_F(FileHelpers, ListingAppendsEveryNameButTheDotsAndNamesTheMissingDirectory)
{
    Put("x", "");
    Put(".hidden", "");
    std::filesystem::create_directories(Path("sub"));
    // The entry already in the list shows that the listing appends and does not clear.
    std::list<std::string> names{"kept"};
    CApiError error;
    ASSERT_TRUE(ListDirectoryEntries(Path(""), names, error));
    // Directories are read in no promised order, so a sorted copy is compared.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{".hidden", "kept", "sub", "x"}));

    std::list<std::string> none;
    EXPECT_FALSE(ListDirectoryEntries(Path("missing"), none, error));
    EXPECT_EQ(error.m_nNumber, ENOENT);
    EXPECT_NE(error.m_sText.find(Path("missing")), std::string::npos);
    EXPECT_TRUE(none.empty());
}

TEST(PathJoin, OneSeparatorBetween)
{
    std::string sOut = "old";
    JoinPath(sOut, "/a/b", "c");
    EXPECT_EQ(sOut, "/a/b/c");
    JoinPath(sOut, "/a/b/", "c");
    EXPECT_EQ(sOut, "/a/b/c");
    // An empty directory adds no separator; "/c" would turn a relative name into an absolute one.
    JoinPath(sOut, "", "c");
    EXPECT_EQ(sOut, "c");
}

TEST(StoredNumbers, ParseLongAndItsForms)
{
    struct Case {
        const char* pszText;
        bool bLong;
        long nLong;
        long nOrZero;
    };
    // True needs the whole text to be a number other than zero, so "0" is refused like "12a". The
    // leading digits are still written ("5.3" gives 5), and a number too large stops at LONG_MAX.
    const Case cases[] = {
        {"12", true, 12, 12},  {"-7", true, -7, -7},  {"0", false, 0, 0},  {"12a", false, 12, 0},
        {"", false, 0, 0},     {"5.3", false, 5, 0},  {"99999999999999999999", false, LONG_MAX, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that a case expecting 0 proves the write.
        long n = -1;
        EXPECT_EQ(ParseLong(c.pszText, n), c.bLong) << c.pszText;
        EXPECT_EQ(n, c.nLong) << c.pszText;  // written in every case
        EXPECT_EQ(ParseLongOrZero(c.pszText), c.nOrZero) << c.pszText;
    }

    struct PairCase {
        const char* pszText;
        bool bPair;
        long nFirst;
        long nSecond;
    };
    // Both halves must be nonzero and end the text: "5.0" and "5.3.1" fail alike.
    const PairCase pairs[] = {
        {"5.3", true, 5, 3}, {"12.-4", true, 12, -4}, {"5", false, 5, 0},   {"5.0", false, 5, 0},
        {"0.3", false, 0, 3}, {"5.3x", false, 5, 3},  {"5.", false, 5, 0}, {"5.3.1", false, 5, 3},
    };
    for (const PairCase& c : pairs) {
        long nFirst = 0;
        long nSecond = 0;
        EXPECT_EQ(ParseLongPair(c.pszText, nFirst, nSecond), c.bPair) << c.pszText;
        // After a refusal the outputs are not compared.
        if (c.bPair) {
            EXPECT_EQ(nFirst, c.nFirst) << c.pszText;
            EXPECT_EQ(nSecond, c.nSecond) << c.pszText;
        }
    }
}

TEST(StoredNumbers, IdLevelsAndGenerationOrder)
{
    // The first member that is not positive decides: zero gives the odd level, negative the even
    // one after it. {5, -2, 5} is 4, and 7 means all three are positive.
    const std::pair<IdTriple, int> levels[] = {
        {{0, 5, 5}, 1}, {{-1, 5, 5}, 2}, {{5, 0, 5}, 3}, {{5, -2, 5}, 4},
        {{5, 5, 0}, 5}, {{5, 5, -3}, 6}, {{5, 5, 5}, 7},
    };
    for (const auto& [ids, nLevel] : levels)
        EXPECT_EQ(GetIdLevel(ids), nLevel) << ids.nFirst << " " << ids.nSecond << " " << ids.nThird;

    std::vector<int64_t> generations{3, -1, 2, -5};
    std::stable_sort(generations.begin(), generations.end(), is_abs_genid_less);
    EXPECT_EQ(generations, (std::vector<int64_t>{-1, 2, 3, -5}));
    // The magnitude of INT64_MIN is one above INT64_MAX and does not fit in int64_t, so a
    // comparison by plain negation would overflow here.
    EXPECT_TRUE(is_abs_genid_less(INT64_MAX, INT64_MIN));
    EXPECT_FALSE(is_abs_genid_less(INT64_MIN, INT64_MAX));
    // Equal magnitudes are not less than each other, as a sort's ordering requires.
    EXPECT_FALSE(is_abs_genid_less(-4, 4));
}
