// Removing directory trees on real temporary directories: everything below
// goes, symbolic links are removed and never followed, the length bounds
// hold, and each failure is reported while the walk goes on.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"
#include "system/streams/removedirectory.h"

namespace {

namespace fs = std::filesystem;

void PutTreeFile(const std::string& sPath, const std::string& sData = "data")
{
    std::ofstream(sPath, std::ios::binary) << sData;
}

// A chain of directories below sBase whose path has exactly nLength
// characters (components of at most 200 characters).
std::string DirectoryOfLength(const std::string& sBase, size_t nLength)
{
    std::string sPath = sBase;
    while (sPath.size() < nLength) {
        const size_t nLeft = nLength - sPath.size() - 1;  // after the "/"
        // Never leave a remainder of 0: the last component needs a character.
        size_t nPart = nLeft > 200 ? (nLeft - 200 >= 2 ? 200 : 150) : nLeft;
        sPath += "/" + std::string(nPart, 'd');
    }
    fs::create_directories(sPath);
    return sPath;
}

class RemoveTree : public ::testing::Test, protected CTestDir {
protected:
    RemoveTree() : CTestDir("qvremovetree_test_") {}
    void SetUp() override { ASSERT_TRUE(IsCreated()); }
};

}  // namespace

// A tree with files, empty and nested directories and links of every kind is
// removed whole; what the links point to, inside the tree or outside it,
// stays as it was.
TEST_F(RemoveTree, RemovesEverythingAndFollowsNoLink)
{
    fs::create_directories(Path("outside/sub"));
    PutTreeFile(Path("outside/keep"), "kept");
    PutTreeFile(Path("outside/sub/keep"), "kept too");

    const std::string sTree = Path("tree");
    fs::create_directories(sTree + "/a/b/c");
    fs::create_directories(sTree + "/empty");
    PutTreeFile(sTree + "/top");
    PutTreeFile(sTree + "/a/b/c/deep");
    fs::create_directory_symlink(Path("outside"), sTree + "/a/to_outside_dir");
    fs::create_symlink(Path("outside/keep"), sTree + "/a/b/to_outside_file");
    fs::create_symlink(Path("nowhere"), sTree + "/dangling");
    fs::create_directory_symlink(sTree + "/a/b", sTree + "/to_inside_dir");

    CSimpleErrorHolder holder;
    EXPECT_TRUE(RemoveDirectoryRecursive(sTree, &holder));
    EXPECT_TRUE(holder.m_Errors.empty()) << holder.m_Errors.front().m_sText;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sTree)));
    EXPECT_EQ(ReadFile(Path("outside/keep")), "kept");
    EXPECT_EQ(ReadFile(Path("outside/sub/keep")), "kept too");

    // A trailing "/" names the same tree.
    fs::create_directories(sTree + "/x");
    EXPECT_TRUE(RemoveDirectoryRecursive(sTree + "/", &holder));
    EXPECT_FALSE(fs::exists(sTree));
}

// Refused before anything is touched.  A link named as the tree, with or
// without a trailing "/", is not followed into its target.
TEST_F(RemoveTree, RefusalsTouchNothing)
{
    fs::create_directories(Path("target/sub"));
    PutTreeFile(Path("target/sub/f"));
    fs::create_directory_symlink(Path("target"), Path("link"));
    PutTreeFile(Path("file"));
    const std::string sLong = DirectoryOfLength(Dir(), kTreeRootPathLimit);
    PutTreeFile(sLong + "/f");

    const struct {
        const char* pszCase;
        std::string sPath;
        int64_t nNumber;
        int nType;
        std::string sNamed;  // the text names it
    } cases[] = {
        {"empty path", "", 105650, 0x301, "''"},
        {"relative path", "target", 105650, 0x301, "'target'"},
        {"a link to a directory", Path("link"), ENOTDIR, 0x307, Path("link")},
        {"a link with a trailing slash", Path("link/"), ENOTDIR, 0x307, Path("link")},
        {"a file", Path("file"), ENOTDIR, 0x307, Path("file")},
        {"a missing path", Path("missing"), ENOENT, 0x307, Path("missing")},
        {"a path at the length bound", sLong, 105651, 0x301, sLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        CSimpleErrorHolder holder;
        EXPECT_FALSE(RemoveDirectoryRecursive(c.sPath, &holder));
        ASSERT_EQ(holder.m_Errors.size(), 1u);
        const CApiError& err = holder.m_Errors.front();
        EXPECT_EQ(err.m_nNumber, c.nNumber) << err.m_sText;
        EXPECT_EQ(err.m_nType, c.nType);
        EXPECT_NE(err.m_sText.find(c.sNamed), std::string::npos) << err.m_sText;
        EXPECT_FALSE(RemoveDirectoryRecursive(c.sPath, nullptr));  // no holder: false only
    }
    EXPECT_TRUE(fs::exists(Path("target/sub/f")));
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_TRUE(fs::exists(Path("file")));
    EXPECT_TRUE(fs::exists(sLong + "/f"));

    // One character less is within the bound and removed.
    const std::string sShorter = DirectoryOfLength(Path("short"), kTreeRootPathLimit - 1);
    PutTreeFile(sShorter + "/f");
    CSimpleErrorHolder holder;
    EXPECT_TRUE(RemoveDirectoryRecursive(sShorter, &holder));
    EXPECT_FALSE(fs::exists(sShorter));
}

// An entry whose path would reach the walk's limit is reported and left, so
// its directories stay and the call fails; everything else goes.
TEST_F(RemoveTree, AnEntryAtThePathLimitIsReportedAndLeft)
{
    const std::string sTree = Path("tree");
    const std::string sDeep = DirectoryOfLength(sTree, kTreePathLimit - 40);
    const std::string sTooLong = sDeep + "/" + std::string(kTreePathLimit - sDeep.size() - 1, 'x');
    const std::string sFits = sDeep + "/" + std::string(kTreePathLimit - sDeep.size() - 2, 'y');
    ASSERT_EQ(sTooLong.size(), kTreePathLimit);
    PutTreeFile(sTooLong);
    PutTreeFile(sFits);
    PutTreeFile(sTree + "/sibling");

    CSimpleErrorHolder holder;
    EXPECT_FALSE(RemoveDirectoryRecursive(sTree, &holder));
    ASSERT_GE(holder.m_Errors.size(), 2u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, 105651);
    EXPECT_NE(holder.m_Errors[0].m_sText.find(sTooLong), std::string::npos) << holder.m_Errors[0].m_sText;
    // Its directory cannot go: it is not empty.
    EXPECT_EQ(holder.m_Errors[1].m_nNumber, ENOTEMPTY) << holder.m_Errors[1].m_sText;
    EXPECT_EQ(holder.m_Errors.size(), 2u);
    EXPECT_TRUE(fs::exists(sTooLong));
    EXPECT_FALSE(fs::exists(sFits));
    EXPECT_FALSE(fs::exists(sTree + "/sibling"));
}

// A deletion that fails is reported with its path; the walk deletes the
// rest, and the failed file's directories stay.
TEST_F(RemoveTree, AFailedDeletionIsReportedAndTheWalkGoesOn)
{
    const std::string sTree = Path("tree");
    fs::create_directories(sTree + "/a");
    fs::create_directories(sTree + "/b");
    PutTreeFile(sTree + "/a/f");
    PutTreeFile(sTree + "/b/f");
    PutTreeFile(sTree + "/top");

    platformfs::CFSFaultInjector faults;
    faults.Arm(FSFaultKind::Unlink, 2, EIO);
    CSimpleErrorHolder holder;
    EXPECT_FALSE(RemoveDirectoryRecursive(sTree, &holder));
    EXPECT_EQ(faults.Count(FSFaultKind::Unlink), 3u);
    ASSERT_EQ(holder.m_Errors.size(), 1u);
    EXPECT_EQ(holder.m_Errors[0].m_nNumber, EIO);

    // Exactly one file is left, with its directories up to the top.
    size_t nLeft = 0;
    std::string sLeft;
    for (const auto& entry : fs::recursive_directory_iterator(sTree)) {
        if (entry.is_regular_file()) {
            ++nLeft;
            sLeft = entry.path().string();
        }
    }
    ASSERT_EQ(nLeft, 1u);
    EXPECT_NE(holder.m_Errors[0].m_sText.find(sLeft), std::string::npos) << holder.m_Errors[0].m_sText;
    size_t nDirs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sTree))
        nDirs += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(nDirs, sLeft == sTree + "/top" ? 0u : 1u);

    // Once the fault is past, the same call finishes the work.
    EXPECT_TRUE(RemoveDirectoryRecursive(sTree, &holder));
    EXPECT_FALSE(fs::exists(sTree));
}
