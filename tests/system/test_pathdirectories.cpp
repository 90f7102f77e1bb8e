// Making the directories of a path on real temporary directories: levels
// made and counted, existing ones kept, and every refusal reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/tempdir.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/streams/pathdirectories.h"

namespace {

namespace fs = std::filesystem;

int g_nHookCalls = 0;

void CountingHook()
{
    ++g_nHookCalls;
}

class PathDirectories : public ::testing::Test, protected CTestDir {
protected:
    PathDirectories() : CTestDir("qvpathdirs_test_") {}
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        g_nHookCalls = 0;
        g_FSChangeIntercept = &CountingHook;
    }
    void TearDown() override { g_FSChangeIntercept = nullptr; }
};

} // namespace

TEST_F(PathDirectories, MakesEveryMissingLevel)
{
    const struct {
        const char* pszPath;  // below the test directory
        int nCreated;
    } cases[] = {
        {"a/b/c", 3},
        {"a/b/c", 0},            // all there already
        {"a/b/c/", 0},           // trailing slash
        {"a/b/d/e/", 2},
        {"a//b/f", 1},           // doubled separator
    };
    for (const auto& c : cases) {
        const int nHooksBefore = g_nHookCalls;
        CApiError err;
        int nCreated = -1;
        EXPECT_TRUE(CreatePathDirectories(Path(c.pszPath), err, &nCreated))
            << c.pszPath << ": " << err.m_sText;
        EXPECT_EQ(nCreated, c.nCreated) << c.pszPath;
        EXPECT_EQ(err.m_nNumber, 0) << c.pszPath;
        EXPECT_TRUE(fs::is_directory(Path(c.pszPath))) << c.pszPath;
        // The file-system change hook runs before each directory made.
        EXPECT_EQ(g_nHookCalls - nHooksBefore, c.nCreated) << c.pszPath;
    }
    // A symbolic link to a directory is a directory.
    fs::create_symlink(Path("a/b"), Path("link"));
    CApiError err;
    EXPECT_TRUE(CreatePathDirectories(Path("link/new"), err)) << err.m_sText;
    EXPECT_TRUE(fs::is_directory(Path("a/b/new")));
    EXPECT_TRUE(CreatePathDirectories("/", err));
}

TEST_F(PathDirectories, RefusalsAreReported)
{
    std::ofstream(Path("file")) << "x";
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    const struct {
        const char* pszCase;
        std::string sPath;
        int64_t nNumber;     // error number
        int nType;
        const char* pszNamed;  // the text names it
    } cases[] = {
        {"empty path", "", 105650, 0x301, "''"},
        {"relative path", "qv_relative_dir/sub", 105650, 0x301, "qv_relative_dir/sub"},
        {"a file at the end", Path("file"), ENOTDIR, 0x307, "/file"},
        {"a file inside the path", Path("file/sub"), ENOTDIR, 0x307, "/file"},
        {"a dangling link at the end", Path("dangling"), ENOENT, 0x307, "/dangling"},
    };
    for (const auto& c : cases) {
        CApiError err;
        int nCreated = -1;
        EXPECT_FALSE(CreatePathDirectories(c.sPath, err, &nCreated)) << c.pszCase;
        EXPECT_EQ(err.m_nNumber, c.nNumber) << c.pszCase << ": " << err.m_sText;
        EXPECT_EQ(err.m_nType, c.nType) << c.pszCase;
        EXPECT_NE(err.m_sText.find(c.pszNamed), std::string::npos) << c.pszCase << ": " << err.m_sText;
        EXPECT_EQ(nCreated, 0) << c.pszCase;
    }
    EXPECT_FALSE(fs::exists("qv_relative_dir"));
    EXPECT_FALSE(fs::exists(Path("nowhere")));
}

// The kernel's own file system takes no new directory, not even from the
// superuser.
TEST_F(PathDirectories, ALevelThatCannotBeMadeIsNamed)
{
    if (!fs::is_directory("/sys/kernel"))
        GTEST_SKIP() << "no /sys";
    CApiError err;
    int nCreated = -1;
    EXPECT_FALSE(CreatePathDirectories("/sys/qv_no_such_dir/a", err, &nCreated));
    EXPECT_NE(err.m_nNumber, 0);
    EXPECT_EQ(err.m_nType, 0x307);
    EXPECT_NE(err.m_sText.find("(/sys/qv_no_such_dir)"), std::string::npos) << err.m_sText;
    EXPECT_EQ(nCreated, 0);
}
