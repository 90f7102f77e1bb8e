// Logical paths: component parsing with the stored-data ids, link names and
// the check that keeps a path inside a location root.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "extendfs/extfspath.h"
#include "ombrixapi/apierror.h"

using extendfs::CExtFSPath;

TEST(ExtFSPath, ParsesComponentsAndIds)
{
    // The ids sit at fixed positions: in "data/7/1234/56/78/dir" components 2, 3 and 4 (from 0)
    // give account 1234, client 56 and set 78, and the level count 5 stops before "dir". "pub" in
    // the account position leaves the account 0 but still counts as a level, so 56 is read as the
    // client. A word in position 1, such as "x", sets the non-numeric flag and leaves all ids and
    // levels 0, even with 1234 after it.
    const struct {
        const char* pszPath;
        size_t nComponents;
        int64_t nAccount, nClient, nSet;
        int32_t nLevels;
        bool bNonNumeric;
    } kCases[] = {
        {"data/7/1234/56/78/dir", 6, 1234, 56, 78, 5, false},
        {"data/x/1234", 3, 0, 0, 0, 0, true},
        {"data/7/pub/56", 4, 0, 56, 0, 4, false},
        {"//a///b/", 2, 0, 0, 0, 0, true},
        {"", 0, 0, 0, 0, 0, false},
    };
    for (const auto& c : kCases) {
        CExtFSPath path(c.pszPath);
        EXPECT_EQ(path.GetComponentCount(), c.nComponents) << c.pszPath;
        EXPECT_EQ(path.GetAccountId(), c.nAccount) << c.pszPath;
        EXPECT_EQ(path.GetClientId(), c.nClient) << c.pszPath;
        EXPECT_EQ(path.GetSetId(), c.nSet) << c.pszPath;
        EXPECT_EQ(path.GetIdLevels(), c.nLevels) << c.pszPath;
        EXPECT_EQ(path.IsNonNumeric(), c.bNonNumeric) << c.pszPath;
    }
    // Parsing drops empty components, so index 1 is "b" despite the three slashes;
    // CheckLogicalPath below refuses such paths instead.
    CExtFSPath ab("//a///b/");
    EXPECT_EQ(ab.GetComponent(0), "a");
    EXPECT_EQ(ab.GetComponent(1), "b");
}

TEST(ExtFSPath, JoinAndLinkNames)
{
    CExtFSPath path("a/b/c");
    // The first argument counts components from the front, and the suffix goes on the last one
    // kept.
    EXPECT_EQ(path.Join(2, true), "a/b.lnk");
    EXPECT_EQ(path.Join(3, false), "a/b/c");
    EXPECT_EQ(path.Join(0, false), "");
    // The suffix match is case-sensitive.
    EXPECT_FALSE(extendfs::IsLinkFileName("x.LNK"));
    EXPECT_TRUE(extendfs::IsLinkFileName(".lnk"));
    EXPECT_TRUE(extendfs::IsLinkFileName("a.lnk"));
    EXPECT_EQ(extendfs::StripLinkSuffix("a.lnk"), "a");
    // The trailing slash must go before the suffix is added, or the result would be "data/d/.lnk".
    EXPECT_EQ(extendfs::MakeLinkFileName("data/d/"), "data/d.lnk");
}

TEST(ExtFSPath, LogicalPathsMustStayBelowTheRoot)
{
    // Dots are judged by whole component, so "..x" passes while "data/.." fails though it stays
    // within the root. One trailing slash is accepted, two are not. "tmp" and "trash" are reserved
    // only as the complete first component.
    const struct {
        const char* pszPath;
        bool bOk;
    } kCases[] = {
        {"data/1/2", true},
        {"data/1/2/", true},
        {"file", true},
        {"data/..x/a..", true},
        {"/etc/passwd", false},
        {"../x", false},
        {"data/../../x", false},
        {"data/..", false},
        {"data/./x", false},
        {"data//x", false},
        {"data/x//", false},
        {"", false},
        // A location's own working folders.
        {"tmp", false},
        {"tmp/", false},
        {"tmp/qvb0001abcdef", false},
        {"trash", false},
        {"trash/data/1/f.DEL_20240101000000001", false},
        {"tmpx", true},
        {"trashcan/x", true},
        {"data/tmp/x", true},
        {"data/trash", true},
    };
    for (const auto& c : kCases) {
        // A fresh object per row keeps an earlier error from satisfying the checks below.
        CApiError err;
        EXPECT_EQ(extendfs::CheckLogicalPath(c.pszPath, false, err), c.bOk) << c.pszPath;
        if (!c.bOk) {
            EXPECT_EQ(err.m_nNumber, EINVAL) << c.pszPath;
            EXPECT_NE(err.m_sText.find(std::string("(") + c.pszPath + ")"), std::string::npos) << err.m_sText;
        }
    }
    CApiError err;
    EXPECT_TRUE(extendfs::CheckLogicalPath("", true, err)) << "the root itself where allowed";
    // The flag that admits an empty path does not admit null.
    EXPECT_FALSE(extendfs::CheckLogicalPath(nullptr, true, err));
}
