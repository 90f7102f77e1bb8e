// Test support: a case on the live path manager (g_sPathManager) over one
// storage location, id 1 with room enough, at loc1/ below a fresh temporary
// directory, for code that works on the live storage.  The location set is
// cleared again at the end of the case.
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
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/linkcache.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"

class CLiveLocationTest : public ::testing::Test, protected CTestDir {
protected:
    // The process-wide link cache starts empty and on for every case: a key
    // learnt by an earlier case would point into another case's storage.
    explicit CLiveLocationTest(const char* pszPrefix) : CTestDir(pszPrefix)
    {
        extendfs::g_ExtLinkCache.Clear();
        extendfs::g_ExtLinkCache.SetEnabled(true);
    }
    // Location 1 with its empty data folder, the live path manager's only
    // location.
    void SetUp() override
    {
        ASSERT_TRUE(IsCreated());
        std::filesystem::create_directories(Path("loc1/data"));
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Path("loc1"), 1000000, 1LL << 40, 0, 0, 0, 0, 0), {});
    }
    void TearDown() override
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        extendfs::g_ExtLinkCache.Clear();
    }

    // The location's root, without the trailing separator.
    std::string Root() const { return Path("loc1"); }
    // The location's data folder emptied: whatever an earlier step stored
    // is gone.
    void EmptyStorage()
    {
        std::filesystem::remove_all(Path("loc1/data"));
        std::filesystem::create_directories(Path("loc1/data"));
    }
    // The chain's files written below the location as they are (a failure
    // of the case when one cannot be written).
    void WriteChain(const deltachain::SDeltaChain& chain)
    {
        std::string sWhy;
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, Root(), sWhy)) << sWhy;
    }
};
