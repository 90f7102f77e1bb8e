// The backup size cache: what reaches the director's size list, and when.
#include <gtest/gtest.h>

#include <ctime>

#include "qvsystem/director/director.h"
#include "system/sizes/backupsizecache.h"

namespace {

// Sets of their own, so that the process's director holds nothing else for them.
constexpr int64_t kBox = 9301;

int64_t Stored(int64_t nSet)
{
    return GetQvDirector().GetSetQvSize(kBox, nSet);
}

int64_t Protected(int64_t nSet)
{
    return GetQvDirector().GetSetProtSize(kBox, nSet);
}

// Returns just after a second has begun, so that what follows runs within
// one second (a test of the per-second report would otherwise race the clock).
void AtStartOfSecond()
{
    const time_t t = std::time(nullptr);
    while (std::time(nullptr) == t) {
    }
}

TEST(BackupSizeCache, ReportsAtOnceThenOncePerSecondFlushAndSetChange)
{
    {
        CBackupSizeCache cache;
        cache.SetBackupSet(kBox, 1);
        AtStartOfSecond();
        cache.AddSize(1000, 5000);   // first change: reported at once
        EXPECT_EQ(Stored(1), 1000);
        EXPECT_EQ(Protected(1), 5000);
        cache.AddSize(100, 10);      // same second: collected
        cache.SubtractSize(300, 30);
        EXPECT_EQ(cache.PendingStored(), -200);
        EXPECT_EQ(Stored(1), 1000);
        cache.Flush();               // one net report of -200
        EXPECT_EQ(Stored(1), 800);
        EXPECT_EQ(Protected(1), 4980);

        cache.AddSize(7, 7);         // still the same second: collected
        cache.SetBackupSet(kBox, 1); // the same pair keeps the changes
        EXPECT_EQ(cache.PendingStored(), 7);
        cache.SetBackupSet(kBox, 2); // another pair: the first is reported
        EXPECT_EQ(Stored(1), 807);
        cache.AddSize(40, 400);      // report time was reset: at once
        EXPECT_EQ(Stored(2), 40);
        cache.AddSize(2, 20);
    }
    // The destructor reports what was pending.
    EXPECT_EQ(Stored(2), 42);
    EXPECT_EQ(Protected(2), 420);
}

// A change whose sums are 0 (the set's files are empty) still reaches the
// director, which then lists the set; so does a selected set that saw no
// change at all, once it is left, flushed or the cache goes.
TEST(BackupSizeCache, ASelectedSetIsReportedEvenWithoutChanges)
{
    BackupSizeRecord record;
    {
        CBackupSizeCache cache;
        cache.SetBackupSet(kBox, 4);
        cache.AddSize(0, 0);   // an empty file, reported at once
        EXPECT_TRUE(g_LocalQvDirector.Sizes().FindSet(kBox, 4, record));
        AtStartOfSecond();
        cache.SetBackupSet(kBox, 5);
        cache.AddSize(0, 0);
        cache.AddSize(0, 0);   // same second: collected, reported by the destructor
        cache.SetBackupSet(kBox, 6);
        cache.SetBackupSet(kBox, 7);   // set 6 saw no change: reported when left
        EXPECT_TRUE(g_LocalQvDirector.Sizes().FindSet(kBox, 6, record));
        EXPECT_FALSE(g_LocalQvDirector.Sizes().FindSet(kBox, 7, record));
    }
    EXPECT_TRUE(g_LocalQvDirector.Sizes().FindSet(kBox, 5, record));
    EXPECT_EQ(record.nStored, 0);
    EXPECT_TRUE(g_LocalQvDirector.Sizes().FindSet(kBox, 6, record));
    EXPECT_EQ(record.nStored, 0);
    EXPECT_TRUE(g_LocalQvDirector.Sizes().FindSet(kBox, 7, record));   // by the destructor
}

TEST(BackupSizeCache, ChangesWithoutASetAreDropped)
{
    CBackupSizeCache cache;
    cache.AddSize(500, 500);   // no set: zeroed without a report
    EXPECT_EQ(cache.PendingStored(), 0);
    cache.SetBackupSet(kBox, 3);
    cache.Flush();
    EXPECT_EQ(Stored(3), 0);
}

}  // namespace
