// The location set under concurrent loads: reloads that run while another
// thread replaces the set (the start-up fill, as the tests and tools use
// it), and reloads that meet each other while the usage is read and taken
// as the flush does.  Every load must work on live records, a new row must
// be appended once, and the limits a reload changes must reach the readers
// whole.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/pgtestfixture.h"
#include "common/tempdir.h"
#include "extendfs/extendfsmanager.h"
#include "ombrixapi/apierror.h"

using extendfs::CStorageLocation;

namespace locationreload_test {

class LocationReload : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Dir.IsCreated());
        ShadowTable("storage_locations");
        ShadowTable("storage_levels");
        for (int64_t nId : {1, 2, 3})
            Exec("INSERT INTO storage_locations (id, path, total_size, guard_size, used_size, used_files, "
                 "max_files, ext_group_id) VALUES (" +
                 std::to_string(nId) + ", '" + Root(nId) + "', " + std::to_string(1000 * nId) + ", 0, " +
                 std::to_string(nId) + ", 1, " + std::to_string(100 * nId) + ", 0)");
        Exec("INSERT INTO storage_levels (levellim) VALUES (0.5), (1)");
    }

    std::string Root(int64_t nId)
    {
        const std::string sRoot = m_Dir.Path("loc" + std::to_string(nId)) + "/";
        std::filesystem::create_directories(sRoot);
        return sRoot;
    }
    // Locations 1 and 2 with limits and groups other than their rows', so
    // that every reload changes them; location 3 is left to the reload.
    void SetHandMadeSet()
    {
        m_FS.SetStorageLocations(new CStorageLocation(1, Root(1), 7, 7, 0, 0, 0, 0, 5),
                                 {new CStorageLocation(2, Root(2), 7, 7, 0, 0, 0, 0, 5)});
    }
    // Whether every id names one record: the search and the snapshot agree.
    void ExpectOneRecordPerId(int nRound)
    {
        extendfs::LocationMap map;
        m_FS.GetLocationMap(map);
        ASSERT_EQ(map.size(), 3u) << "round " << nRound;
        for (const auto& entry : map) {
            CApiError error;
            EXPECT_EQ(m_FS.FindLocation(entry.first, error), entry.second)
                << "location " << entry.first << " loaded twice in round " << nRound;
            EXPECT_EQ(entry.second->GetMaxFiles(), 100 * entry.first) << "round " << nRound;
            EXPECT_EQ(entry.second->GetCapacity(), 1000 * entry.first) << "round " << nRound;
            EXPECT_EQ(entry.second->GetExtGroupId(), 0) << "round " << nRound;
        }
    }

    CTestDir m_Dir{"qvlocreload_"};
    extendfs::CExtendFSManager m_FS;
};

// A reload works through the records it found when it started; a
// replacement of the set on another thread meanwhile (a fill, or a set put
// in by hand) must wait for it instead of deleting them under it.
TEST_F(LocationReload, ReloadsMeetReplacementsOfTheSet)
{
    CApiError error;
    ASSERT_TRUE(m_FS.FillStorageLocations(error)) << error.m_sText;
    std::atomic<bool> bReloading{true};
    std::atomic<int> nFailedFills{0};
    std::thread replacer([&] {
        for (int n = 0; bReloading.load(); ++n) {
            CApiError fillError;
            if (n % 2 == 0)
                SetHandMadeSet();
            else if (!m_FS.FillStorageLocations(fillError))
                ++nFailedFills;
        }
    });
    int nFailedReloads = 0;
    for (int n = 0; n < 200; ++n) {
        CApiError reloadError;
        if (!m_FS.LoadStorageLocations(reloadError))
            ++nFailedReloads;
    }
    bReloading = false;
    replacer.join();
    EXPECT_EQ(nFailedReloads, 0);
    EXPECT_EQ(nFailedFills.load(), 0);
    ASSERT_TRUE(m_FS.LoadStorageLocations(error)) << error.m_sText;
    ExpectOneRecordPerId(0);
}

// Two reloads that meet append the new row once and leave the limits of
// the table, while a third thread reads and takes the usage as the flush
// does.
TEST_F(LocationReload, ConcurrentReloadsAppendANewRowOnceWhileTheFlushReads)
{
    for (int nRound = 0; nRound < 20; ++nRound) {
        SetHandMadeSet();
        std::atomic<int> nStarted{0};
        std::atomic<int> nReloading{2};
        std::atomic<int> nFailed{0};
        auto reload = [&] {
            ++nStarted;
            while (nStarted.load() < 3)
                std::this_thread::yield();
            CApiError error;
            if (!m_FS.LoadStorageLocations(error))
                ++nFailed;
            --nReloading;
        };
        std::thread first(reload);
        std::thread second(reload);
        ++nStarted;
        int64_t nSeen = 0;
        while (nReloading.load() > 0) {
            std::vector<extendfs::StorageLocationInfo> list;
            m_FS.GetLocationList(list);
            for (const extendfs::StorageLocationInfo& info : list)
                nSeen += info.maxFiles + info.capacity + info.extGroupId;
            std::vector<extendfs::LocationUsageDelta> deltas;
            m_FS.TakeUsageDeltas(deltas);
            m_FS.ReturnUsageDeltas(deltas);
            nSeen += m_FS.GetTotalCapacity();
        }
        first.join();
        second.join();
        EXPECT_EQ(nFailed.load(), 0) << "round " << nRound;
        EXPECT_GT(nSeen, 0);
        ExpectOneRecordPerId(nRound);
    }
}

}  // namespace locationreload_test
