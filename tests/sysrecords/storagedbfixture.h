// Test support for the record helpers: a server database of the test's own
// (CServerDatabaseTest) and the live path manager's extended file system over
// one storage location in a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/buildpaths.h"
#include "extendfs/pathmanager.h"

class CStorageDbTest : public CServerDatabaseTest, protected CTestDir {
protected:
    // bSeed: with a fresh installation's rows.
    explicit CStorageDbTest(bool bSeed = false) : CServerDatabaseTest(buildpaths::SqlDir(), bSeed), CTestDir("qvsysrec_test_")
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("loc1/data"));
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    }
    void TearDown() override { g_sPathManager.GetExtendFS()->ClearLocations(); }

    // The physical path of a logical one.
    std::string Physical(const std::string& sLogical) const { return Path("loc1/" + sLogical); }
    void PutFile(const std::string& sLogical, const std::string& sContent)
    {
        std::filesystem::create_directories(std::filesystem::path(Physical(sLogical)).parent_path());
        std::ofstream(Physical(sLogical), std::ios::binary | std::ios::trunc) << sContent;
    }
    void PutDir(const std::string& sLogical) { std::filesystem::create_directories(Physical(sLogical)); }
    std::string ReadFile(const std::string& sLogical) const
    {
        std::ifstream in(Physical(sLogical), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
