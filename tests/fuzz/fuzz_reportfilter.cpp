// Arbitrary bytes as the filter of a report view's data request, read over
// three fixed columns.  Checked on every input: a refusal names a position
// inside the input (or just after it) and leaves nothing; an accepted
// filter becomes a condition made only of the columns' expressions in
// parentheses, the fixed words and operators, and value names in order,
// one per value, so no byte of the request reaches the statement except
// through a bound value.
//
// Input: the filter's bytes (no control byte).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "qvsystem/operator/reports/reportviewfilter.h"

namespace {

using reportviewfilter::CFilterColumn;

const std::vector<CFilterColumn>& Columns()
{
    static const std::vector<CFilterColumn> columns = {
        {"A", "t.a"}, {"Amount", "coalesce(t.amount,0)"}, {"Name", "t.name"}};
    return columns;
}

[[noreturn]] void Fail(const char* pszWhat, const std::string& sDetail)
{
    fprintf(stderr, "report filter: %s: %s\n", pszWhat, sDetail.c_str());
    abort();
}

std::string ValueName(size_t n)
{
    char sz[32];
    snprintf(sz, sizeof(sz), ":ViewFilter%04zu", n);
    return sz;
}

void CheckCondition(const reportviewfilter::CFilterCondition& condition)
{
    static const std::set<std::string> kFixed = {"(",    ")",   "AND", "OR", "NOT", "LIKE", "IS", "NULL",
                                                 "=",    "<>",  "<",   "<=", ">",   ">=",   "AS", "numeric)",
                                                 "(t.a)", "(coalesce(t.amount,0))", "(t.name)"};
    if (condition.values.size() > reportviewfilter::kMaxValues)
        Fail("too many values", condition.sSQL);
    size_t nNext = 1;
    size_t nStart = 0;
    const std::string& s = condition.sSQL;
    while (nStart <= s.size()) {
        size_t nEnd = s.find(' ', nStart);
        if (nEnd == std::string::npos)
            nEnd = s.size();
        std::string sToken = s.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (sToken.rfind("CAST(", 0) == 0)
            sToken.erase(0, 5);
        if (sToken.rfind(":ViewFilter", 0) == 0) {
            if (nNext > condition.values.size() || sToken != ValueName(nNext) ||
                condition.values[nNext - 1].sName != sToken)
                Fail("value names out of order", s);
            ++nNext;
            continue;
        }
        if (kFixed.count(sToken) == 0)
            Fail("a token of its own in the condition", sToken);
    }
    if (nNext != condition.values.size() + 1)
        Fail("values without their names", s);
}

void WriteSeeds(CFuzzSeedWriter& writer)
{
    const char* const kSeeds[][2] = {
        {"compare", "A = 5"},
        {"texts", "Name LIKE 'x''%' AND NOT (A <> -1.5 OR Name IS NOT NULL)"},
        {"define", "coalesce(t.amount,0) >= 10 or t.name = 'a'"},
        {"semicolon", "A = 1; DROP TABLE qvbox"},
        {"comment", "A = 1 -- x"},
        {"subselect", "A IN (SELECT 1)"},
        {"function", "lower(Name) = 'a'"},
    };
    for (const auto& seed : kSeeds) {
        const std::string s = seed[1];
        writer.Write(seed[0], FuzzBytes(s.begin(), s.end()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string sFilter(reinterpret_cast<const char*>(pData), nSize);
    reportviewfilter::CFilterCondition condition;
    size_t nAt = 0;
    if (reportviewfilter::ParseFilter(sFilter, Columns(), condition, nAt)) {
        if (nAt != 0)
            Fail("an accepted filter names a position", sFilter);
        CheckCondition(condition);
    } else {
        if (nAt == 0 || nAt > nSize + 1)
            Fail("a refusal names no position inside the input", sFilter);
        if (!condition.sSQL.empty() || !condition.values.empty())
            Fail("a refusal leaves a condition", condition.sSQL);
    }
    return 0;
}
