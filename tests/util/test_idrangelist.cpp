// Id lists as SQL conditions: runs become ranges or single ids, and the
// conditions of repeated calls fit their buffer and together name every id
// exactly once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/idrangelist.h"

namespace {

using Range = CIdRangeList::Range;

// Adds the ids in the given order. With bFinish false the last run stays open, which lets a test
// check that BuildCondition copes without a Finish call.
CIdRangeList ListOf(const std::vector<int64_t>& ids, bool bFinish = true)
{
    CIdRangeList list;
    for (int64_t nId : ids)
        list.AddId(nId);
    if (bFinish)
        list.Finish();
    return list;
}

// Ranges and ids named by the conditions, in the order written.
struct Parsed {
    // ParseCondition appends to both vectors and does not clear them, so the output of several
    // calls adds up and can be compared with the whole list.
    std::vector<Range> ranges;
    std::vector<int64_t> ids;
};

// Reads a condition text portion by portion.
class CConditionReader {
public:
    explicit CConditionReader(const std::string& sText) : m_sText(sText) {}

    // Moves the position only on a match, so a caller can try one wording and then another at the
    // same place. compare() clamps the length to what is left, so a text that ends early is simply
    // a mismatch.
    bool Take(const std::string& sExpected)
    {
        if (m_sText.compare(m_nPos, sExpected.size(), sExpected) != 0)
            return false;
        m_nPos += sExpected.size();
        return true;
    }
    // Accepts an optional minus sign and digits. On failure a lone '-' stays consumed, so unlike
    // Take this is no basis for trying an alternative; the callers treat false as a failed test.
    bool TakeNumber(int64_t& nValue)
    {
        const size_t nStart = m_nPos;
        if (m_nPos < m_sText.size() && m_sText[m_nPos] == '-')
            ++m_nPos;
        while (m_nPos < m_sText.size() && isdigit(static_cast<unsigned char>(m_sText[m_nPos])))
            ++m_nPos;
        const std::string sNumber = m_sText.substr(nStart, m_nPos - nStart);
        if (sNumber.empty() || sNumber == "-")
            return false;
        nValue = std::stoll(sNumber);
        return true;
    }
    bool AtEnd() const { return m_nPos == m_sText.size(); }

private:
    // Only a reference: the string passed in must outlive the reader, so a temporary must not be
    // handed to the constructor.
    const std::string& m_sText;
    size_t m_nPos = 0;
};

// Checks the form "(clause OR clause ...)" and collects what it names.
void ParseCondition(const std::string& sCondition, const std::string& sColumn, Parsed& parsed)
{
    CConditionReader reader(sCondition);
    // A failed ASSERT returns from this void helper only; the calling test goes on with what was
    // collected so far.
    ASSERT_TRUE(reader.Take("(")) << sCondition;
    do {
        ASSERT_TRUE(reader.Take(sColumn + " ")) << sCondition;
        int64_t nFirst = 0;
        int64_t nLast = 0;
        if (reader.Take("BETWEEN ")) {
            ASSERT_TRUE(reader.TakeNumber(nFirst) && reader.Take(" AND ") && reader.TakeNumber(nLast))
                << sCondition;
            parsed.ranges.emplace_back(nFirst, nLast);
            // In a do-while loop, continue jumps to the condition, so the " OR " check still
            // decides whether another clause follows.
            continue;
        }
        ASSERT_TRUE(reader.Take("IN (")) << sCondition;
        do {
            // At least one number is required, so an empty "IN ()" fails here.
            ASSERT_TRUE(reader.TakeNumber(nFirst)) << sCondition;
            parsed.ids.push_back(nFirst);
        } while (reader.Take(","));
        ASSERT_TRUE(reader.Take(")")) << sCondition;
    } while (reader.Take(" OR "));
    ASSERT_TRUE(reader.Take(")") && reader.AtEnd()) << sCondition;
}

} // namespace

// Four consecutive ids are the shortest run that becomes a range: 1,2,3 stay single ids while
// 1,2,3,4 turn into {1, 4}. A repeated id is dropped and does not break its run, as in 4,4,5.
TEST(IdRangeList, RunsBecomeRangesOrSingleIds)
{
    struct Case {
        std::vector<int64_t> ids;
        std::vector<Range> ranges;
        std::vector<int64_t> singles;
    };
    const Case cases[] = {
        {{1, 2, 3}, {}, {1, 2, 3}},
        {{1, 2, 3, 4}, {{1, 4}}, {}},
        {{5, 5, 6}, {}, {5, 6}},
        {{7}, {}, {7}},
        {{}, {}, {}},
        {{1, 2, 3, 4, 4, 5, 9, 11, 12, 13, 14, 20, 21}, {{1, 5}, {11, 14}}, {9, 20, 21}},
        {{-3, -2, -1, 0, 1, 5}, {{-3, 1}}, {5}},
        // The end of the id space neither wraps nor extends a run.
        {{INT64_MAX - 3, INT64_MAX - 2, INT64_MAX - 1, INT64_MAX, INT64_MAX},
         {{INT64_MAX - 3, INT64_MAX}},
         {}},
        {{INT64_MIN, INT64_MIN + 1, INT64_MAX}, {}, {INT64_MIN, INT64_MIN + 1, INT64_MAX}},
    };
    for (const Case& c : cases) {
        const CIdRangeList list = ListOf(c.ids);
        EXPECT_EQ(list.Ranges(), c.ranges) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(list.SingleIds(), c.singles) << ::testing::PrintToString(c.ids);
    }
}

TEST(IdRangeList, ConditionOfTheExample)
{
    for (bool bFinish : {true, false}) {
        // Without Finish the first condition closes the open run itself.
        CIdRangeList list = ListOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 22}, bFinish);
        char szBuffer[1000];
        ASSERT_TRUE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
        EXPECT_STREQ(szBuffer, "(id BETWEEN 1 AND 10 OR id IN (20,22))");
        EXPECT_TRUE(list.IsExhausted());
        // A call with nothing left returns false but still overwrites the buffer, so the text of
        // the previous call does not linger.
        EXPECT_FALSE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
        EXPECT_STREQ(szBuffer, "()");
    }

    // The ids need not ascend: -7 after 13 just ends the run. In the text it comes last because
    // the ranges are written before the IN list.
    CIdRangeList ranges = ListOf({1, 2, 3, 4, 10, 11, 12, 13, -7});
    char szBuffer[200];
    ASSERT_TRUE(ranges.BuildCondition("fileid", szBuffer, sizeof(szBuffer)));
    EXPECT_STREQ(szBuffer,
                 "(fileid BETWEEN 1 AND 4 OR fileid BETWEEN 10 AND 13 OR fileid IN (-7))");

    CIdRangeList empty;
    EXPECT_FALSE(empty.BuildCondition("id", szBuffer, sizeof(szBuffer)));
    EXPECT_STREQ(szBuffer, "()");
    EXPECT_TRUE(empty.IsExhausted());
}

TEST(IdRangeList, LongListsSplitIntoConditionsThatFit)
{
    // Runs of every length, gaps, and ids of every width.
    std::vector<int64_t> ids;
    int64_t nNext = -5000;
    for (int i = 0; i < 400; ++i) {
        // Run lengths cycle through 1 to 7, which gives both single ids and ranges.
        const int nRun = 1 + i % 7;
        for (int k = 0; k < nRun; ++k)
            ids.push_back(nNext++);
        // nNext already stands one past the run, so adding at least 1 leaves a gap and
        // neighbouring runs cannot merge. For i = 0 the run is -5000 alone and the next one starts
        // at -4998.
        nNext += 1 + (i % 3) * (i % 11) * 997;
    }
    ids.push_back(INT64_MAX - 1);
    ids.push_back(INT64_MAX);

    const std::string sColumn = "t.clientid";
    for (size_t nSize : {size_t{64}, size_t{80}, size_t{129}, size_t{512}, size_t{8192}}) {
        SCOPED_TRACE(nSize);
        CIdRangeList list = ListOf(ids);
        // A second list from the same ids that no condition is built from; it supplies the ranges
        // and single ids the parsed output must equal.
        const CIdRangeList expected = ListOf(ids);
        Parsed parsed;
        std::vector<char> buffer(nSize, '\xAA');
        // Guard bytes behind the stated size must stay untouched.
        buffer.resize(nSize + 16, '\x55');
        int nCalls = 0;
        while (list.BuildCondition(sColumn.c_str(), buffer.data(), nSize)) {
            const std::string sCondition(buffer.data());
            // Strictly less, because the terminator needs a byte too: 64 characters in a 64-byte
            // buffer would put it outside.
            ASSERT_LT(sCondition.size(), nSize);
            ParseCondition(sCondition, sColumn, parsed);
            // Ends the test if calls keep returning true without using up the list.
            ASSERT_LT(++nCalls, 10000);
        }
        EXPECT_STREQ(buffer.data(), "()");
        for (size_t i = nSize; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\x55');
        EXPECT_TRUE(list.IsExhausted());
        // Comparing whole vectors also checks the order, so an entry lost, repeated or moved
        // between two calls shows here.
        EXPECT_EQ(parsed.ranges, expected.Ranges());
        EXPECT_EQ(parsed.ids, expected.SingleIds());
        if (nSize < 200) {
            EXPECT_GT(nCalls, 1);
        }
    }
}

TEST(IdRangeList, SmallBuffersSkipWhatDoesNotFit)
{
    // "(id BETWEEN 1000 AND 1003)" is 26 bytes; with 30 the budget is below
    // the threshold for ranges but single ids fit, as many as the budget
    // allows per call.
    {
        CIdRangeList list = ListOf({1000, 1001, 1002, 1003, 2000, 3000, 4000});
        char szBuffer[30];
        ASSERT_TRUE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
        // Adding 4000 would make 24 characters, which 30 bytes could hold, yet it waits for the
        // next call: the budget for the text is smaller than the buffer.
        EXPECT_STREQ(szBuffer, "(id IN (2000,3000))");
        ASSERT_TRUE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
        EXPECT_STREQ(szBuffer, "(id IN (4000))");
        EXPECT_FALSE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
        EXPECT_STREQ(szBuffer, "()");
        // The range was never written.
        EXPECT_FALSE(list.IsExhausted());
        char szLarge[100];
        ASSERT_TRUE(list.BuildCondition("id", szLarge, sizeof(szLarge)));
        EXPECT_STREQ(szLarge, "(id BETWEEN 1000 AND 1003)");
        EXPECT_TRUE(list.IsExhausted());
    }
    // Nothing fits: false with "()", and nothing is lost.
    for (size_t nSize : {size_t{3}, size_t{10}, size_t{19}}) {
        // The shorter candidate, "(column IN (123456789))", takes 23 characters and a terminator,
        // more than the largest size tried. Size 3 holds exactly "()" and its terminator.
        CIdRangeList list = ListOf({123456789, 1, 2, 3, 4});
        char szBuffer[32];
        // Without any zero byte in the buffer, the comparison with "()" also proves that the call
        // wrote the terminator.
        memset(szBuffer, 'x', sizeof(szBuffer));
        EXPECT_FALSE(list.BuildCondition("column", szBuffer, nSize));
        EXPECT_STREQ(szBuffer, "()");
        EXPECT_FALSE(list.IsExhausted());
    }
    // Too small even for "()": terminated when possible, never overrun.
    char szTiny[4] = {'x', 'x', 'x', 'x'};
    CIdRangeList list = ListOf({1});
    EXPECT_FALSE(list.BuildCondition("id", szTiny, 0));
    EXPECT_EQ(szTiny[0], 'x');
    // Two bytes cannot hold "()" with its terminator, so the result is an empty string; szTiny[2]
    // lies just behind the stated size.
    EXPECT_FALSE(list.BuildCondition("id", szTiny, 2));
    EXPECT_EQ(szTiny[0], '\0');
    EXPECT_EQ(szTiny[2], 'x');
}

TEST(IdRangeList, ResetStartsOver)
{
    CIdRangeList list = ListOf({1, 2, 3, 4, 8});
    char szBuffer[100];
    ASSERT_TRUE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
    list.Reset();
    EXPECT_TRUE(list.Ranges().empty());
    EXPECT_TRUE(list.SingleIds().empty());
    EXPECT_FALSE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
    // 9 directly follows 8, the last id before Reset, so a run carried over would show in the
    // text. Finish is left out here; BuildCondition closes the run.
    list.AddId(9);
    ASSERT_TRUE(list.BuildCondition("id", szBuffer, sizeof(szBuffer)));
    EXPECT_STREQ(szBuffer, "(id IN (9))");
}
