// The install root: the program's variable (QVSHOME_DIR of the server,
// QVCMDD_HOME_DIR of the command service) must name an existing directory
// by an absolute path, which is made a real path; without it the program's
// own directory is taken.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/tempdir.h"
#include "program/installroot.h"

TEST(InstallRoot, AbsoluteHomeBecomesItsRealPath)
{
    CTestDir dir("qvinstallroot_test_");
    ASSERT_TRUE(dir.IsCreated());
    std::filesystem::create_directories(dir.Path("real/root"));
    std::filesystem::create_directory_symlink(dir.Path("real/root"), dir.Path("link"));
    char szReal[PATH_MAX];
    ASSERT_NE(realpath(dir.Path("real/root").c_str(), szReal), nullptr);

    for (const std::string& sHome : {dir.Path("real/root"), dir.Path("real/root/"), dir.Path("link"),
                                     dir.Path("real/./root/../root"), dir.Path("link/")}) {
        SCOPED_TRACE(sHome);
        std::string sRoot, sError;
        ASSERT_TRUE(ResolveInstallRoot(sHome.c_str(), "QVSHOME_DIR", sRoot, sError)) << sError;
        EXPECT_EQ(sRoot, szReal);
    }
}

TEST(InstallRoot, WithoutHomeTheProgramsDirectoryIsTaken)
{
    char szProgram[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", szProgram), nullptr);
    std::string sRoot, sError;
    ASSERT_TRUE(ResolveInstallRoot(nullptr, "QVSHOME_DIR", sRoot, sError)) << sError;
    EXPECT_EQ(sRoot, std::filesystem::path(szProgram).parent_path().string());
}

TEST(InstallRoot, UnusableHomeIsRefused)
{
    CTestDir dir("qvinstallroot_test_");
    ASSERT_TRUE(dir.IsCreated());
    {
        std::ofstream(dir.Path("file")) << "not a directory";
    }
    struct Case {
        const char* pszVariable;
        std::string sHome;
        std::string sError;
    };
    const Case cases[] = {
        {"QVSHOME_DIR", "", "QVSHOME_DIR must be an absolute path: ''"},
        {"QVSHOME_DIR", "opt/qvsystem", "QVSHOME_DIR must be an absolute path: 'opt/qvsystem'"},
        {"QVCMDD_HOME_DIR", "./qvcmdd", "QVCMDD_HOME_DIR must be an absolute path: './qvcmdd'"},
        {"QVSHOME_DIR", dir.Path("missing"), "Failed to resolve path: " + dir.Path("missing")},
        {"QVCMDD_HOME_DIR", dir.Path("file"), "QVCMDD_HOME_DIR is not a directory: '" + dir.Path("file") + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sHome);
        std::string sRoot = "unchanged", sError;
        EXPECT_FALSE(ResolveInstallRoot(c.sHome.c_str(), c.pszVariable, sRoot, sError));
        EXPECT_EQ(sError, c.sError);
        EXPECT_EQ(sRoot, "unchanged");
    }
}
