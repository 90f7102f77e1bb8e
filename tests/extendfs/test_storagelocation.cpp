// Storage locations and the manager's location set and usage bookkeeping.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

using extendfs::CExtendFSManager;
using extendfs::CStorageLocation;
using extendfs::LocationUsageDelta;
using extendfs::StorageLocationInfo;

namespace {

// Checks the usage arithmetic of a single storage location first, then a manager holding one
// default location and a list of others. Two sets of figures are followed side by side: running
// totals, and pending deltas that a take returns and zeroes. Warnings about usage reach the tests
// through an installed sink, which appends the error and its extra text to these two vectors, so
// equal indexes belong to the same event.
std::vector<CApiError> g_Events;
std::vector<std::string> g_EventTexts;

void CaptureEvent(const CApiError& error, const char* pszExText)
{
    g_Events.push_back(error);
    // A null text is stored as an empty string, which keeps both vectors the same length.
    g_EventTexts.push_back(pszExText ? pszExText : "");
}

// Scope guard for tests that look at warnings. It empties the shared vectors before installing the
// capture, so counts start at zero, and puts the previous sink back on leaving the scope, also
// when a failed ASSERT returns early.
class UsageEvents {
public:
    UsageEvents()
    {
        g_Events.clear();
        g_EventTexts.clear();
        m_pfnPrevious = extendfs::SetUsageEventSink(&CaptureEvent);
    }
    ~UsageEvents() { extendfs::SetUsageEventSink(m_pfnPrevious); }

private:
    extendfs::UsageEventSink m_pfnPrevious;
};

// Builds a location that allows 100 files and starts with no files and no trash; only the size
// figures vary. The tests hand the raw pointer to a manager and do not delete it themselves.
CStorageLocation* MakeLocation(int64_t nId, int64_t nUsedSize = 0, int64_t nCapacity = 1000)
{
    return new CStorageLocation(nId, "/srv/loc" + std::to_string(nId), 100, nCapacity, 0, nUsedSize, 0, 0, 0);
}

}  // namespace

TEST(StorageLocation, PathsGetSeparatorAndDerivedDirectories)
{
    CStorageLocation a(1, "/srv/a");
    // A root that already ends in a separator does not get a second one. The last argument is the
    // external group id.
    CStorageLocation b(2, "/srv/b/", 10, 10, 0, 0, 0, 0, 3);
    EXPECT_EQ(a.GetRootPath(), "/srv/a/");
    EXPECT_EQ(a.GetTmpPath(), "/srv/a/tmp/");
    EXPECT_EQ(a.GetTrashPath(), "/srv/a/trash/");
    EXPECT_EQ(b.GetRootPath(), "/srv/b/");
    EXPECT_EQ(b.GetExtGroupId(), 3);
}

TEST(StorageLocation, SnapshotLocationCountsAsFull)
{
    // Given only an id and a path, both ratios are 1.0 even though the capacity is not zero.
    CStorageLocation snap(7, "/snap");
    EXPECT_EQ(snap.GetSpaceFillRatio(), 1.0f);
    EXPECT_EQ(snap.GetFileFillRatio(), 1.0f);
    EXPECT_EQ(snap.GetCapacity(), 134217727);
    EXPECT_EQ(snap.GetExtGroupId(), 0);
}

TEST(StorageLocation, TrashCountsAsUsedInRatios)
{
    // The constructor takes files before sizes: limits 10 and 100, used 2 and 30, trash 3 and 20.
    // Space is (30 + 20) / 100 and files are (2 + 3) / 10, both 0.5.
    CStorageLocation loc(1, "/x", 10, 100, 2, 30, 3, 20, 0);
    EXPECT_FLOAT_EQ(loc.GetSpaceFillRatio(), 0.5f);
    EXPECT_FLOAT_EQ(loc.GetFileFillRatio(), 0.5f);
}

TEST(StorageLocation, UsageOperationsMoveTotalsAndPendingDeltas)
{
    CStorageLocation loc(1, "/x", 100, 1000, 10, 500, 4, 40, 0);
    loc.AddSize(50);
    loc.SubtractSize(20);
    loc.AddFiles(3);
    loc.SubtractFiles(1);
    // The size comes first here, unlike in the constructor: trash goes from 40 to 25 bytes and
    // from 4 to 2 files, while the used totals stay as they are.
    loc.RemoveFromTrash(15, 2);
    EXPECT_EQ(loc.GetUsedSize(), 530);
    EXPECT_EQ(loc.GetUsedFiles(), 12);
    EXPECT_EQ(loc.GetTrashSize(), 25);
    EXPECT_EQ(loc.GetTrashFiles(), 2);

    // Additions and removals are kept apart, not netted: the size reports 50 added and 20 removed,
    // although the total moved by 30.
    LocationUsageDelta d = loc.TakeDeltas();
    EXPECT_EQ(d.sizeAdded, 50);
    EXPECT_EQ(d.sizeRemoved, 20);
    EXPECT_EQ(d.filesAdded, 3);
    EXPECT_EQ(d.filesRemoved, 1);
    EXPECT_EQ(d.trashSizeRemoved, 15);
    EXPECT_EQ(d.trashFilesRemoved, 2);
    EXPECT_TRUE(loc.TakeDeltas().IsZero()) << "a take zeroes the pending deltas";

    // Sets absolute values, files first and then size.
    loc.SetUsage(7, 70);
    EXPECT_EQ(loc.GetUsedFiles(), 7);
    EXPECT_EQ(loc.GetUsedSize(), 70);
    EXPECT_EQ(loc.GetTrashSize(), 25) << "SetUsage leaves the trash alone";
}

// Placement reads the fill ratios and totals while other threads store,
// delete and apply a leaf's usage: the readers see whole updates (and the
// thread sanitizer no race).
TEST(StorageLocation, TotalsAreReadWhileOtherThreadsMoveThem)
{
    // The limits lie far above the final 30000 bytes and 4000 files, trash included, so a ratio
    // outside 0 to 1 can only come from a bad read.
    CStorageLocation loc(1, "/x", 1000000, 1000000, 0, 0, 0, 0, 0);
    constexpr int kRounds = 2000;
    std::atomic<bool> bDone{false};
    std::thread reader([&] {
        while (!bDone) {
            const float fSpace = loc.GetSpaceFillRatio();
            const float fFiles = loc.GetFileFillRatio();
            EXPECT_TRUE(fSpace >= 0.0f && fSpace <= 1.0f) << fSpace;
            EXPECT_TRUE(fFiles >= 0.0f && fFiles <= 1.0f) << fFiles;
            EXPECT_GE(loc.GetUsedSize() + loc.GetTrashSize(), 0);
            EXPECT_GE(loc.GetUsedFiles() + loc.GetTrashFiles(), 0);
        }
    });
    std::thread stores([&] {
        for (int i = 0; i < kRounds; ++i)
            loc.UpdateData(10, 1, 1000);
    });
    std::thread sync([&] {
        LocationUsageDelta d;
        d.trashFilesAdded = 1;
        d.trashSizeAdded = 5;
        for (int i = 0; i < kRounds; ++i)
            loc.ApplyDeltas(d);
    });
    stores.join();
    sync.join();
    // Set only after both writers have been joined, so the reader may run for as long as they do.
    bDone = true;
    reader.join();
    // Exact sums show that no update was lost between the two writers: 2000 rounds of 10 bytes
    // give 20000.
    EXPECT_EQ(loc.GetUsedSize(), 10 * kRounds);
    EXPECT_EQ(loc.GetUsedFiles(), kRounds);
    EXPECT_EQ(loc.GetTrashSize(), 5 * kRounds);
    EXPECT_EQ(loc.GetTrashFiles(), kRounds);
}

TEST(StorageLocation, UpdateDataSignsDecideDirection)
{
    UsageEvents events;
    CStorageLocation loc(1, "/x", 100, 1000, 10, 100, 0, 0, 0);
    loc.UpdateData(40, 1, 1000);
    EXPECT_EQ(loc.GetUsedSize(), 140);
    EXPECT_EQ(loc.GetUsedFiles(), 11);
    // One negative value makes both decreases.
    loc.UpdateData(5, -1, 1000);
    // The size of 5 is taken as a magnitude: 140 - 5 = 135, not 145.
    EXPECT_EQ(loc.GetUsedSize(), 135);
    EXPECT_EQ(loc.GetUsedFiles(), 10);
    LocationUsageDelta d = loc.TakeDeltas();
    EXPECT_EQ(d.sizeAdded, 40);
    EXPECT_EQ(d.filesAdded, 1);
    EXPECT_EQ(d.sizeRemoved, 5);
    EXPECT_EQ(d.filesRemoved, 1);
    EXPECT_TRUE(g_Events.empty());
}

TEST(StorageLocation, NegativeTotalsClampAndWarnOncePerFiveMinutes)
{
    UsageEvents events;
    CStorageLocation loc(1, "/srv/x", 100, 1000, 0, 40, 0, 0, 0);
    // 40 - 100 gives -60, which the warning quotes before the total is set to 0. The third
    // argument is the time in seconds, so the test needs no waiting.
    loc.UpdateData(-100, 0, 10000);
    EXPECT_EQ(loc.GetUsedSize(), 0);
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].m_nNumber, extendfs::KeyNumber("QVERR_INVALID_BACKUP_ROOT_STATISTICS"));
    EXPECT_EQ(g_Events[0].m_nType, 0x301);
    EXPECT_NE(g_Events[0].m_sText.find("'/srv/x/'"), std::string::npos) << g_Events[0].m_sText;
    EXPECT_NE(g_Events[0].m_sText.find("Stored Size: -60"), std::string::npos) << "values before clamping";
    EXPECT_EQ(g_EventTexts[0], "UpdateData");

    loc.UpdateData(-100, 0, 10010);   // 10 seconds later: clamped, no event
    EXPECT_EQ(loc.GetUsedSize(), 0);
    loc.UpdateData(-1, -1, 10299);    // 299 seconds: still quiet
    EXPECT_EQ(loc.GetUsedFiles(), 0);
    EXPECT_EQ(g_Events.size(), 1u);
    // The interval runs from the last reported event at 10000. Had the silent clamp at 10010
    // restarted it, only 290 seconds would have passed here.
    loc.UpdateData(-1, 0, 10300);     // 300 seconds: reported again
    EXPECT_EQ(g_Events.size(), 2u);
}

TEST(ExtendFSManager, NewManagerIsEmpty)
{
    CExtendFSManager manager;
    // Both vectors start with entries to show that the calls replace the contents and do not
    // append.
    std::vector<StorageLocationInfo> vInfo(3);
    std::vector<LocationUsageDelta> vDeltas(2);
    manager.GetLocationList(vInfo);
    manager.TakeUsageDeltas(vDeltas);
    EXPECT_TRUE(vInfo.empty());
    EXPECT_TRUE(vDeltas.empty());
    EXPECT_EQ(manager.GetTotalCapacity(), 0);
    // Without any capacity the manager reads as completely full.
    EXPECT_EQ(manager.GetUsedPercent(), 100.0);
    EXPECT_EQ(manager.GetChangeCounter(), 1);
    EXPECT_EQ(manager.GetFillLevels(), CExtendFSManager::BuiltInFillLevels());
    EXPECT_EQ(manager.GetFillLevels().size(), 16u);
}

TEST(ExtendFSManager, ReplacingAndClearingMoveTheChangeCounter)
{
    CExtendFSManager manager;
    // The first argument is the default location, the second the list. Replacing the set moves the
    // counter by two, from 1 to 3, while clearing below moves it by one.
    manager.SetStorageLocations(MakeLocation(1), {MakeLocation(2)});
    EXPECT_EQ(manager.GetChangeCounter(), 3);
    manager.AddLocation(MakeLocation(5));
    EXPECT_EQ(manager.GetChangeCounter(), 3) << "adding keeps the counter";
    manager.ClearLocations();
    EXPECT_EQ(manager.GetChangeCounter(), 4);
    CApiError err;
    EXPECT_EQ(manager.FindLocation(1, err), nullptr);
}

TEST(ExtendFSManager, ListsTotalsAndLookupsCoverDefaultAndList)
{
    CExtendFSManager manager;
    // The ids are given as 3, 9, 1 to show that the listing is ordered by id, wherever the default
    // stands. Used space is 100 + 300 of 4000, hence 3600 free and 10 percent.
    manager.SetStorageLocations(MakeLocation(3, 100, 1000), {MakeLocation(9, 300, 1000), MakeLocation(1, 0, 2000)});
    std::vector<StorageLocationInfo> vInfo;
    manager.GetLocationList(vInfo);
    ASSERT_EQ(vInfo.size(), 3u);
    EXPECT_EQ(vInfo[0].id, 1);
    EXPECT_EQ(vInfo[1].id, 3);
    EXPECT_EQ(vInfo[2].id, 9);
    EXPECT_EQ(vInfo[1].path, "/srv/loc3/");
    EXPECT_EQ(manager.GetTotalCapacity(), 4000);
    EXPECT_EQ(manager.GetTotalFree(), 3600);
    EXPECT_DOUBLE_EQ(manager.GetUsedPercent(), 10.0);

    CApiError err;
    ASSERT_NE(manager.FindLocation(3, err), nullptr);
    EXPECT_EQ(manager.FindLocation(9, err)->GetId(), 9);
    EXPECT_EQ(err.m_nNumber, 0);
    EXPECT_EQ(manager.FindLocation(4, err), nullptr);
    EXPECT_EQ(err.m_nNumber, extendfs::KeyNumber("QVERR_INVALID_STORAGE_LOCATION_ID"));
    EXPECT_EQ(err.m_sText, "Invalid storage location ID.");
}

TEST(ExtendFSManager, UsageListsSkipUnknownIdsAndZeroDeltas)
{
    CExtendFSManager manager;
    manager.SetStorageLocations(MakeLocation(1, 100), {MakeLocation(2, 200)});

    StorageLocationInfo set;
    set.id = 2;
    set.usedFiles = 7;
    set.usedSize = 77;
    set.maxFiles = 1;   // ignored
    StorageLocationInfo unknown;
    unknown.id = 42;
    // Id 42 belongs to no location and is passed over without stopping the other entry from being
    // applied.
    manager.SetLocationUsage({set, unknown});
    CApiError err;
    EXPECT_EQ(manager.FindLocation(2, err)->GetUsedSize(), 77);
    EXPECT_EQ(manager.FindLocation(2, err)->GetMaxFiles(), 100);

    LocationUsageDelta zero;
    zero.id = 42;
    LocationUsageDelta d;
    d.id = 1;
    d.sizeAdded = 10;
    d.sizeRemoved = 4;
    d.filesAdded = 2;
    d.trashSizeAdded = 8;
    // Location 1 goes from 100 to 100 + 10 - 4 = 106.
    manager.ApplyLocationUsage({zero, d});
    CStorageLocation* p1 = manager.FindLocation(1, err);
    EXPECT_EQ(p1->GetUsedSize(), 106);
    EXPECT_EQ(p1->GetUsedFiles(), 2);
    EXPECT_EQ(p1->GetTrashSize(), 8);

    std::vector<LocationUsageDelta> vTaken;
    // Applied amounts also become pending, whereas the figures set for location 2 do not. A
    // location without changes is still listed, with a zero delta.
    manager.TakeUsageDeltas(vTaken);
    ASSERT_EQ(vTaken.size(), 2u);
    EXPECT_EQ(vTaken[0].id, 1);
    EXPECT_EQ(vTaken[0].sizeAdded, 10);
    EXPECT_EQ(vTaken[0].trashSizeAdded, 8);
    EXPECT_EQ(vTaken[1].id, 2);
    EXPECT_TRUE(vTaken[1].IsZero());
}

TEST(ExtendFSManager, FillLevelsAreSorted)
{
    // Levels come back ascending with duplicates kept. An empty list stays empty and does not
    // bring back the built-in levels.
    const struct {
        std::vector<float> in;
        std::vector<float> out;
    } kCases[] = {
        {{0.9f, 0.5f, 0.7f}, {0.5f, 0.7f, 0.9f}},
        {{}, {}},
        {{1.0f, 0.25f, 1.0f}, {0.25f, 1.0f, 1.0f}},
    };
    for (const auto& c : kCases) {
        CExtendFSManager manager;
        manager.SetFillLevels(c.in);
        EXPECT_EQ(manager.GetFillLevels(), c.out);
    }
}
