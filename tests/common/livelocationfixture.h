// Test support: a case on the live path manager (g_sPathManager) over one
// storage location, id 1 with room enough, at loc1/ below a fresh temporary
// directory (common/livelocations.h), for code that works on the live
// storage.  The location set is cleared again at the end of the case.
//
//   class MyCase : public CLiveLocationTest {
//   protected:
//       MyCase() : CLiveLocationTest("qvmycase_test_") {}
//   };
//   WriteChain(BuildSet(options).files[0].chain);   // on empty storage
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/deltachain/chainwriter.h"
#include "common/livelocations.h"
#include "common/tempdir.h"
#include "extendfs/pathmanager.h"

class CLiveLocationTest : public ::testing::Test, protected CTestDir {
protected:
    explicit CLiveLocationTest(const char* pszPrefix) : CTestDir(pszPrefix) {}
    // Location 1 with its empty data folder, the live path manager's only
    // location.
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        m_Locations.Make(*this);
    }
    void TearDown() override { m_Locations.Clear(); }

    // The location's root, without the trailing separator.
    std::string Root() const { return Path("loc1"); }
    // The location's data folder and trash emptied: whatever an earlier
    // step stored, or replaced into the trash, is gone.
    void EmptyStorage()
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::remove_all(Path("loc1/trash"));
        std::filesystem::create_directories(Path("loc1/data"));
    }
    // The chain's files written below the location as they are (a failure
    // of the case when one cannot be written).
    void WriteChain(const deltachain::SDeltaChain& chain)
    {
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Root(), sWhy)) << sWhy;
    }

    CLiveLocations m_Locations;
};
