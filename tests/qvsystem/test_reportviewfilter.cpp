// The report-view filter's reading on its own: what an accepted filter
// becomes (columns by their expressions, values by name in order) and where
// a refused one stops, for the cases the real server's table does not
// reach: names that extend one another, expressions with parentheses, the
// nesting bound, a NUL, the value bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvsystem/operator/reports/reportviewfilter.h"

namespace {

using reportviewfilter::CFilterColumn;
using reportviewfilter::CFilterCondition;

// The names overlap on purpose: A begins AB, and Not reads like the operator NOT. Size maps to an
// expression with parentheses and a comma, which a filter may also write out in place of the name.
const std::vector<CFilterColumn> kColumns = {
    {"A", "t.a"}, {"AB", "t.ab"}, {"Size", "coalesce(t.size,0)"}, {"Not", "t.negated"}};

struct Case {
    std::string sFilter;
    std::string sSQL;  // empty: refused
    std::vector<std::string> values;
    // Counted from 1, with 0 for an accepted filter. In "A = B" the unknown name is the fifth
    // character, so 5; "A = 1 AND" breaks off after nine characters, so 10, one past the end.
    size_t nRefusedAt = 0;
};

TEST(ReportViewFilter, AcceptedFiltersBecomeExpressionsAndNamedValuesAndRefusalsSayWhere)
{
    // The NUL case passes its length of 7, since a string built from the bare literal would end at
    // the NUL and lose the closing quote.
    const std::vector<Case> cases = {
        {"AB = 1", "(t.ab) = CAST(:ViewFilter0001 AS numeric)", {"1"}},
        {"A=AB", "(t.a) = (t.ab)", {}},
        {"coalesce(t.size,0) > -2.5", "(coalesce(t.size,0)) > CAST(:ViewFilter0001 AS numeric)", {"-2.5"}},
        {"Not IS NULL or not (A like 'a''b')", "(t.negated) IS NULL OR NOT ( (t.a) LIKE :ViewFilter0001 )", {"a'b"}},
        {" A <> 'x' AND Size != 'y' ", "(t.a) <> :ViewFilter0001 AND (coalesce(t.size,0)) <> :ViewFilter0002",
         {"x", "y"}},
        {"'' = A", ":ViewFilter0001 = (t.a)", {""}},
        {"ABC = 1", "", {}, 1},
        {"A = 1.", "", {}, 7},
        {"A = 1 ;", "", {}, 7},
        {"A = 'open", "", {}, 5},
        {"A = 1 AND", "", {}, 10},
        {"(A = 1", "", {}, 7},
        {"A = B", "", {}, 5},
        {std::string("A = '\0'", 7), "", {}, 6},
        {"", "", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sFilter);
        CFilterCondition condition;
        // No case expects 99, so the check of nAt below also proves that ParseFilter sets it to 0
        // on acceptance.
        size_t nAt = 99;
        const bool bAccepted = reportviewfilter::ParseFilter(c.sFilter, kColumns, condition, nAt);
        EXPECT_EQ(bAccepted, !c.sSQL.empty());
        EXPECT_EQ(condition.sSQL, c.sSQL);
        std::vector<std::string> values;
        for (size_t n = 0; n < condition.values.size(); ++n) {
            // The fixed three zeros fit numbers of one digit only, so a case here can hold at most
            // nine values.
            EXPECT_EQ(condition.values[n].sName, ":ViewFilter000" + std::to_string(n + 1));
            values.push_back(condition.values[n].sText);
        }
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(nAt, c.nRefusedAt);
    }
}

TEST(ReportViewFilter, NestingAndValuesAreBounded)
{
    CFilterCondition condition;
    size_t nAt = 0;
    const auto nested = [](int nDepth) {
        return std::string(static_cast<size_t>(nDepth), '(') + "A = 1" + std::string(static_cast<size_t>(nDepth), ')');
    };
    EXPECT_TRUE(reportviewfilter::ParseFilter(nested(20), kColumns, condition, nAt));
    EXPECT_FALSE(reportviewfilter::ParseFilter(nested(100000), kColumns, condition, nAt));
    // A chain of NOT nests without any parenthesis, so the depth bound has to count it too.
    std::string sNots;
    for (int n = 0; n < 100000; ++n)
        sNots += "NOT ";
    EXPECT_FALSE(reportviewfilter::ParseFilter(sNots + "A = 1", kColumns, condition, nAt));

    // This first comparison holds one value and the loop adds kMaxValues - 1 more, which lands
    // exactly on the bound.
    std::string sMany = "A = 0";
    for (size_t n = 1; n < reportviewfilter::kMaxValues; ++n)
        sMany += " OR A = " + std::to_string(n);
    EXPECT_TRUE(reportviewfilter::ParseFilter(sMany, kColumns, condition, nAt));
    EXPECT_EQ(condition.values.size(), reportviewfilter::kMaxValues);
    EXPECT_EQ(condition.values.back().sName, ":ViewFilter1000");
    EXPECT_FALSE(reportviewfilter::ParseFilter(sMany + " OR A = 'one more'", kColumns, condition, nAt));
    // The accepted call before left condition full, so this shows that a refusal empties it.
    EXPECT_TRUE(condition.values.empty());
}

}  // namespace
