// The records' wire layouts as a whole: the golden list of every registered
// record's layout (a change of any record's wire form shows in the file's
// diff), unique names, the fields' coverage of their record's members, and
// that every registered record runs through a family's codec tests.
//
// After an intended change of the records, rewrite the golden file with
//     QV_UPDATE_LAYOUTS=1 ctest -R RecordLayouts.MatchTheGoldenFile
// (or the test program with --gtest_filter=RecordLayouts.MatchTheGoldenFile)
// and review its diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/recordcheck.h"
#include "common/buildpaths.h"
#include "ombrixapi/apirecord.h"

namespace {

const std::string kGoldenFile = std::string(buildpaths::SourceDir()) + "/tests/ombrixapi/record_layouts.txt";

// "<RecordName>: <layout>" of every registered record, sorted.
std::vector<std::string> LayoutLines() {
    std::vector<std::string> lines;
    for (const ApiRecordLayout* pLayout : apirecord::RegisteredLayouts())
        lines.push_back(std::string(pLayout->pszName) + ": " + apirecord::Describe(*pLayout));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> ReadLines(const char* pszPath) {
    std::vector<std::string> lines;
    std::ifstream in(pszPath);
    for (std::string s; std::getline(in, s);)
        if (!s.empty()) lines.push_back(s);
    return lines;
}

// The lines only in the golden list ("-") and only in the actual one ("+"),
// in order.
std::string Difference(const std::vector<std::string>& golden, const std::vector<std::string>& actual) {
    std::vector<std::string> removed;
    std::vector<std::string> added;
    std::set_difference(golden.begin(), golden.end(), actual.begin(), actual.end(), std::back_inserter(removed));
    std::set_difference(actual.begin(), actual.end(), golden.begin(), golden.end(), std::back_inserter(added));
    std::vector<std::pair<std::string, char>> changes;
    for (const std::string& s : removed) changes.emplace_back(s, '-');
    for (const std::string& s : added) changes.emplace_back(s, '+');
    std::sort(changes.begin(), changes.end());
    std::string sOut;
    for (const auto& [sLine, cSign] : changes) sOut += std::string(1, cSign) + sLine + "\n";
    return sOut;
}

// ---- coverage of the members ----

uint64_t RoundUp(uint64_t n, uint64_t nAlign) { return (n + nAlign - 1) / nAlign * nAlign; }

uint32_t NaturalAlignment(const apirecord::FieldDesc& f) {
    using apirecord::FieldKind;
    switch (f.eKind) {
    case FieldKind::kInt32:
    case FieldKind::kFloat: return 4;
    case FieldKind::kInt64:
    case FieldKind::kDouble: return 8;
    case FieldKind::kWString: return alignof(std::string);
    case FieldKind::kWFixed: return 2;
    default: return 1;  // char arrays
    }
}

struct MemberSpan {
    uint64_t nOffset;
    uint64_t nSize;
    uint64_t nAlign;
    std::string sWhat;
};

// What keeps the layout's fields from covering the record's members exactly:
// overlapping members, and bytes between them or at the end beyond the
// padding the compiler puts there.  A member left out of the table shows as
// such a gap, unless it fits in padding the fields around it would leave.
std::vector<std::string> CoverageProblems(const ApiRecordLayout& layout) {
    std::vector<MemberSpan> members;
    for (uint32_t i = 0; i < layout.nFields; ++i) {
        const apirecord::FieldDesc& f = layout.pFields[i];
        ApiRecordLayout one = layout;
        one.pFields = &f;
        one.nFields = 1;
        const std::string sField = "field " + std::to_string(i) + " (" + apirecord::Describe(one) + ")";
        members.push_back({f.nOffset, apirecord::MemberSize(f), NaturalAlignment(f), sField});
        if (f.eKind == apirecord::FieldKind::kCountedBytes)
            members.push_back({f.nLinkOffset, f.nLinkSize, f.nLinkSize, "the length of " + sField});
    }
    std::stable_sort(members.begin(), members.end(),
              [](const MemberSpan& a, const MemberSpan& b) { return a.nOffset < b.nOffset; });
    std::vector<std::string> problems;
    const std::string sRecord = std::string(layout.pszName) + ": ";
    uint64_t nEnd = 0;
    std::string sPrevious = "the start";
    for (const MemberSpan& m : members) {
        if (m.nOffset < nEnd) {
            problems.push_back(sRecord + m.sWhat + " at " + std::to_string(m.nOffset) + " overlaps " + sPrevious);
        } else if (m.nOffset != RoundUp(nEnd, m.nAlign)) {
            problems.push_back(sRecord + "bytes " + std::to_string(nEnd) + " to " + std::to_string(m.nOffset) +
                               " between " + sPrevious + " and " + m.sWhat + " are in no field");
        }
        nEnd = std::max(nEnd, m.nOffset + m.nSize);
        sPrevious = m.sWhat;
    }
    // A record without fields is an empty struct of one byte.
    const uint64_t nSize = members.empty() ? 1 : RoundUp(nEnd, layout.nAlign);
    if (layout.nSize != nSize)
        problems.push_back(sRecord + "bytes " + std::to_string(nEnd) + " to " + std::to_string(layout.nSize) +
                           " behind " + sPrevious + " are in no field");
    return problems;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\n";
    return s;
}

// ---- fixtures of the coverage check ----

// Every kind of member, each placed right after the previous one's end.
struct WellCoveredRecord {
    int64_t m_nLength = 0;
    char m_Data[3] = {};
    uint16_t m_Wide[2] = {};
    std::string m_sText;
    double m_d = 0;
    char m_szName[5] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(WellCoveredRecord, QV_COUNTED_BYTES(m_nLength, m_Data), QV_WFIXED(m_Wide),
                       QV_WSTRING(m_sText), QV_DOUBLE(m_d), QV_WCHAR(m_szName));

// m_nForgotten is in no field: a gap between two fields.
struct RecordWithAMemberLeftOut {
    int32_t m_nFirst = 0;
    int32_t m_nForgotten = 0;
    int32_t m_nLast = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(RecordWithAMemberLeftOut, QV_INT32(m_nFirst), QV_INT32(m_nLast));

// m_szForgotten is in no field: bytes at the end.
struct RecordWithALastMemberLeftOut {
    int32_t m_nFirst = 0;
    int64_t m_nSecond = 0;
    char m_szForgotten[3] = {};
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(RecordWithALastMemberLeftOut, QV_INT32(m_nFirst), QV_INT32(m_nSecond));

// A member in two fields.
struct RecordWithAMemberTwice {
    int32_t m_nValue = 0;
    static const ApiRecordLayout& Layout();
};
QV_LOCAL_RECORD_FIELDS(RecordWithAMemberTwice, QV_INT32(m_nValue), QV_INT32(m_nValue));

}  // namespace

TEST(RecordLayouts, MatchTheGoldenFile) {
    const std::vector<std::string> actual = LayoutLines();
    const char* pszUpdate = getenv("QV_UPDATE_LAYOUTS");
    if (pszUpdate != nullptr && strcmp(pszUpdate, "1") == 0) {
        std::ofstream out(kGoldenFile, std::ios::trunc);
        out << Join(actual);
        ASSERT_TRUE(out.good()) << "cannot write " << kGoldenFile;
        GTEST_SKIP() << "rewrote " << kGoldenFile << " with " << actual.size() << " layouts";
    }
    const std::vector<std::string> golden = ReadLines(kGoldenFile.c_str());
    ASSERT_FALSE(golden.empty()) << "no golden layouts in " << kGoldenFile;
    EXPECT_TRUE(golden == actual) << "record layouts differ from " << kGoldenFile << " (- golden, + now):\n"
                                  << Difference(golden, actual)
                                  << "If the change is intended, rewrite the file with QV_UPDATE_LAYOUTS=1 "
                                     "ctest -R RecordLayouts.MatchTheGoldenFile and review its diff.";
}

TEST(RecordLayouts, NamesAreUnique) {
    std::set<std::string> names;
    std::set<const ApiRecordLayout*> layouts;
    for (const ApiRecordLayout* pLayout : apirecord::RegisteredLayouts()) {
        EXPECT_TRUE(names.insert(pLayout->pszName).second) << "two records named " << pLayout->pszName;
        EXPECT_TRUE(layouts.insert(pLayout).second) << pLayout->pszName << " registered twice";
    }
}

TEST(RecordLayouts, FieldsCoverEveryMemberOfTheRecord) {
    std::vector<std::string> problems;
    for (const ApiRecordLayout* pLayout : apirecord::RegisteredLayouts()) {
        const std::vector<std::string> more = CoverageProblems(*pLayout);
        problems.insert(problems.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST(RecordLayouts, CoverageCheckFindsMembersOutsideTheFields) {
    EXPECT_TRUE(CoverageProblems(WellCoveredRecord::Layout()).empty())
        << Join(CoverageProblems(WellCoveredRecord::Layout()));
    struct Case {
        const ApiRecordLayout& layout;
        const char* pszProblem;
    };
    const Case cases[] = {
        {RecordWithAMemberLeftOut::Layout(), "RecordWithAMemberLeftOut: bytes 4 to 8 between field 0 (i32) and "
                                             "field 1 (i32) are in no field"},
        {RecordWithALastMemberLeftOut::Layout(), "RecordWithALastMemberLeftOut: bytes 16 to 24 behind field 1 "
                                                 "(i64) are in no field"},
        {RecordWithAMemberTwice::Layout(), "RecordWithAMemberTwice: field 1 (i32) at 0 overlaps field 0 (i32)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoverageProblems(c.layout), std::vector<std::string>{c.pszProblem});
}

TEST(RecordLayouts, EveryRegisteredRecordRunsThroughAFamilysCodecTests) {
    std::set<const ApiRecordLayout*> listed;
    for (const recordcheck::RegisteredType& registered : recordcheck::RegisteredTypes())
        EXPECT_TRUE(listed.insert(&registered.type.pfnLayout()).second)
            << registered.type.pfnLayout().pszName << " is listed twice (again by " << registered.pszFamily << ")";
    for (const ApiRecordLayout* pLayout : apirecord::RegisteredLayouts())
        EXPECT_TRUE(listed.count(pLayout)) << pLayout->pszName
                                           << " is in no family's record list (QV_RECORD_CODEC_TESTS)";
}
