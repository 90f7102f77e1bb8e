// The start's clean-up of the temporary root: only the entries of the
// server's own work directory that are not directories go, a link is
// removed without touching its target, and nothing happens while another
// holds the director's "SYSTEM_START" lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/tempdir.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/application.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(ApplicationTempCleanup, DeletesOnlyTheWorkDirectorysNonDirectoriesUnderTheStartLock)
{
    const CTestDir dir("qvtempclean-", fs::temp_directory_path().string());
    ASSERT_TRUE(dir.IsCreated());
    const fs::path root = dir.Path("temp");
    g_Configure.SetTempRoot(root.string());
    const fs::path work = g_Configure.GetTempDir();
    ASSERT_EQ(work.string(), root.string() + "/Qv-System/");
    Touch(root / "beside.txt");
    Touch(work / "qvb0001");
    Touch(work / "other.dat");
    fs::create_directory(work / "sub");
    Touch(work / "sub" / "inner.dat");
    const fs::path target = dir.Path("target.txt");
    Touch(target);
    fs::create_symlink(target, work / "link");
    fs::create_directory_symlink(root, work / "dirlink");

    // No database here: the persistent locks live in memory (an earlier
    // case of this process may have started an application, which installs
    // the database's store).
    g_LocalQvDirector.LockTable().SetPersistentStore(nullptr);
    CQvSystemApplication application;
    {
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError error;
        ASSERT_TRUE(CQvSystemApplication::LockSystemStart(pHeld, error)) << error.m_sText;
        application.CleanTempRoot();
        EXPECT_EQ(Names(work), (std::set<std::string>{"qvb0001", "other.dat", "sub", "link", "dirlink"}))
            << "another start holds the lock";
    }

    application.CleanTempRoot();
    EXPECT_EQ(Names(work), std::set<std::string>{"sub"});
    EXPECT_TRUE(fs::exists(work / "sub" / "inner.dat")) << "directories are not entered";
    EXPECT_TRUE(fs::exists(target)) << "a link is removed, its target stays";
    EXPECT_TRUE(fs::exists(root / "beside.txt")) << "the temp root outside the work directory stays";
    std::shared_ptr<CBackupSetLock> pAfter;
    CApiError error;
    EXPECT_TRUE(CQvSystemApplication::LockSystemStart(pAfter, error)) << "the step let its lock go";
}
