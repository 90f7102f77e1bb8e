// The pending-item queue between a media writer's producer and its writer
// threads, and the producer's choices of generations, files and names.
#include "activity/media/mediapartfiles.h"
#include "activity/media/pendingitems.h"
#include "extendfs/dataheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pendingitems_test {

using namespace std::chrono_literals;

// Exercises the queue that hands items from one producer to several writer threads, then the pure
// functions that choose generations, files, names and part paths. Items enter through
// QueuePendingItem, which waits while the queue is full, and leave through NextPendingItem, which
// waits while it is empty and returns false once preparation has finished or a stop is seen. The
// queue learns of a stop by calling the function given to its constructor, so a flag captured by
// reference must outlive it.
PendingItem Item(int64_t nFile, int64_t nGeneration = 1, int64_t nDir = 2)
{
    PendingItem item;
    item.nApplicationId = 1;
    item.nDirectoryId = nDir;
    item.nFileId = nFile;
    item.nGeneration = nGeneration;
    return item;
}

TEST(PendingItemQueue, AFullQueueHoldsTheProducerUntilAWriterTakesAnItem)
{
    std::atomic<bool> bStop{false};
    CPendingItemQueue queue([&] { return bStop.load(); }, 5ms);
    // Fills the queue exactly to its limit with files 0 upwards, so the next call has to wait.
    for (int64_t i = 0; i < CPendingItemQueue::kMaxQueued; ++i)
        queue.QueuePendingItem(Item(i), false);
    std::atomic<bool> bQueued{false};
    std::thread producer([&] {
        queue.QueuePendingItem(Item(-1), false);
        bQueued = true;
    });
    // Several wait steps pass without room.
    std::this_thread::sleep_for(50ms);
    // The flag is set only after the call returns, so false means the producer is still held
    // inside it.
    EXPECT_FALSE(bQueued.load());
    PendingItem first;
    ASSERT_TRUE(queue.NextPendingItem(first));
    EXPECT_EQ(first.nFileId, 0);
    // The count is settled only after the join: one item left and one came in, which brings it
    // back to the limit.
    producer.join();
    EXPECT_TRUE(bQueued.load());
    EXPECT_EQ(queue.QueuedCount(), CPendingItemQueue::kMaxQueued);
}

TEST(PendingItemQueue, WritersDrainEveryItemThenAllSeeTheEnd)
{
    CPendingItemQueue queue([] { return false; }, 5ms);
    // No writer runs yet, so the 300 items must fit within kMaxQueued or this loop would wait
    // without end.
    for (int64_t i = 1; i <= 300; ++i)
        queue.QueuePendingItem(Item(i), false);
    std::mutex taken;
    std::vector<int64_t> files;
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&] {
            PendingItem item;
            while (queue.NextPendingItem(item)) {
                // The queue does its own locking, but the vector is shared by the three writers
                // and needs this mutex.
                std::lock_guard<std::mutex> lock(taken);
                files.push_back(item.nFileId);
            }
        });
    // Without this call the writers would go on waiting at the empty queue and the joins below
    // would not return.
    queue.SetPreparationFinished();
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_EQ(files.size(), 300u);
    // The writers interleave, so the order of arrival is not fixed. Once sorted, 300 entries with
    // i at index i - 1 rule out both lost and doubled items.
    std::sort(files.begin(), files.end());
    for (int64_t i = 1; i <= 300; ++i)
        EXPECT_EQ(files[static_cast<size_t>(i - 1)], i);
    EXPECT_EQ(queue.QueuedCount(), 0);
}

TEST(PendingItemQueue, AStopEndsTheWritersWithItemsLeftAndThePreparationUnfinished)
{
    std::atomic<bool> bStop{false};
    CPendingItemQueue queue([&] { return bStop.load(); }, 5ms);
    PendingItem item;
    std::thread writer([&] { EXPECT_FALSE(queue.NextPendingItem(item)); });
    std::this_thread::sleep_for(10ms);
    // The flag must be set before WakeAll, so that the woken writer finds the stop when it looks
    // again.
    bStop = true;
    queue.WakeAll();
    writer.join();
    // After a stop an item is still accepted, but NextPendingItem returns false and leaves it in
    // the queue, hence the count of 1.
    queue.QueuePendingItem(Item(1), false);
    EXPECT_FALSE(queue.NextPendingItem(item));
    EXPECT_EQ(queue.QueuedCount(), 1);
}

TEST(PendingItemQueue, FinishedFilesAreKeyedByTheItemLevel)
{
    // An item is recorded when it is marked or the queue is resumed. Level 7 files it under
    // generation 0, level 8 under its own generation, so in the last case (5, 9) is recorded and
    // (5, 0) is not found.
    const struct {
        int nLevel;
        bool bResumed;
        bool bMark;
        std::pair<int64_t, int64_t> key;
        bool bRecorded;
    } cases[] = {
        {7, false, false, {5, 0}, false}, {7, false, true, {5, 0}, true}, {7, true, false, {5, 0}, true},
        {8, false, true, {5, 9}, true},   {8, true, false, {5, 9}, true}, {8, true, false, {5, 0}, false},
    };
    for (const auto& c : cases) {
        CPendingItemQueue queue([] { return false; }, 5ms);
        queue.SetItemLevel(c.nLevel);
        queue.SetResumed(c.bResumed);
        queue.QueuePendingItem(Item(5, 9), c.bMark);
        EXPECT_EQ(queue.IsFinished(c.key.first, c.key.second), c.bRecorded)
            << c.nLevel << " " << c.bResumed << " " << c.bMark;
    }
}

TEST(PendingItems, TheScanTakesTheGenerationOfTheNewestBackupTime)
{
    // Equal times go to the lowest generation, whatever the order of the candidates: 5 and 7 both
    // have time 90 and 5 wins. If no time is above 0, the newest readable generation is taken.
    // Beyond 9,999 in either direction the generation serves as its own rank.
    const struct {
        const char* pszCase;
        std::vector<int64_t> candidates;
        std::map<int64_t, int64_t> backupTimes;  // absent: the header cannot be read
        int64_t nGeneration, nRank;
        int nReads;
    } cases[] = {
        {"the first of equal times", {7, 3, 5}, {{3, 40}, {5, 90}, {7, 90}}, 5, 90, 3},
        {"generations beyond 9,999 need no header", {10000, 20000}, {}, 20000, 20000, 0},
        {"all times 0: the newest", {3, 5, 7}, {{3, 0}, {5, 0}, {7, 0}}, 7, 0, 3},
        {"all times 0, the newest unreadable", {3, 5, 7}, {{3, 0}, {5, 0}}, 5, 0, 3},
        {"unreadable headers are passed over", {3, 5}, {{3, 10}}, 3, 10, 2},
        {"a negative time never wins", {3, 5}, {{3, -5}, {5, 2}}, 5, 2, 2},
        {"nothing readable", {3}, {}, 0, 0, 1},
        {"below -9,999", {-20000}, {}, -20000, -20000, 0},
    };
    for (const auto& c : cases) {
        int nReads = 0;
        const ScanChoice choice = ChooseScanGeneration(c.candidates, [&](int64_t nGeneration, int64_t& nTime) {
            // Counts failed reads too, so the case with nothing readable still expects one.
            ++nReads;
            const auto it = c.backupTimes.find(nGeneration);
            if (it == c.backupTimes.end())
                return false;
            nTime = it->second;
            return true;
        });
        EXPECT_EQ(choice.nGeneration, c.nGeneration) << c.pszCase;
        EXPECT_EQ(choice.nRank, c.nRank) << c.pszCase;
        EXPECT_EQ(nReads, c.nReads) << c.pszCase;
    }
}

TEST(PendingItems, ADirectoryKeepsOnlyItsLatestRankedFilesAndSplitsItsName)
{
    // The highest rank is 9, so file 1 with rank 7 is dropped, and the two tied files stay in
    // their given order.
    const std::vector<PendingItem> kept =
        KeepLatestRanked({{Item(1), 7}, {Item(2), 9}, {Item(3), 9}});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].nFileId, 2);
    EXPECT_EQ(kept[1].nFileId, 3);
    EXPECT_TRUE(KeepLatestRanked({}).empty());

    // The split is at the first backslash, which stays with the directory; without one the share
    // is empty. In the last case only 3,071 characters survive, 3,070 for the share and one for
    // the directory, so the rest of the name is cut off.
    const struct {
        std::string sName, sShare, sDir;
    } names[] = {
        {"C:\\Users\\ann", "C:", "\\Users\\ann"},
        {"plain", "", "plain"},
        {"\\lead", "", "\\lead"},
        {"", "", ""},
        {std::string(3070, 'a') + "\\b\\c", std::string(3070, 'a'), "\\"},
    };
    for (const auto& n : names) {
        const auto split = SplitCatalogueDirName(n.sName);
        EXPECT_EQ(split.first, n.sShare) << n.sName.substr(0, 20);
        EXPECT_EQ(split.second, n.sDir) << n.sName.substr(0, 20);
    }
}

}  // namespace pendingitems_test

namespace mediapartfiles_test {

TEST(MediaPartFiles, PartsLieInTheirDiskBucketAndDirectory)
{
    // The bucket is the directory number divided by 16,384, rounded down, plus 1: 16383 gives 1,
    // 16384 gives 2 and 40000 gives 3. Rounding down matters for -1, which must land in 0. Disk
    // numbers are padded to three digits but not cut, and only level 8 appends the backup time.
    const struct {
        const char* pszBuffer;
        int64_t nRequest, nDisk, nApplication, nDirectory, nFile;
        int nLevel;
        int64_t nBackupTime;
        const char* pszPath;
    } cases[] = {
        {"/m/buf/", 17, 2, 1, 40000, 5, 7, 99, "/m/buf/17/DISK002/1/3/40000/5"},
        {"/m/buf", 17, 1234, 1, 16383, 5, 8, 1700000000, "/m/buf/17/DISK1234/1/1/16383/5.1700000000"},
        {"/m/buf/", 3, 1, 2, 16384, 9, 8, -4, "/m/buf/3/DISK001/2/2/16384/9.-4"},
        {"/m/buf/", 3, 1, 2, -1, 9, 7, 0, "/m/buf/3/DISK001/2/0/-1/9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaPartFileName(MediaPartDirectory(c.pszBuffer, c.nRequest, c.nDisk, c.nApplication,
                                                       c.nDirectory),
                                    c.nFile, c.nLevel, c.nBackupTime),
                  c.pszPath);
}

TEST(MediaPartFiles, TheHeaderPartCountsTheLargestHeaderTheNameTheAclAndTheSignature)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.nameLength = 10;
    header.aclLength = 300;
    EXPECT_EQ(MediaHeaderPartSize(header), 96 + 20 + 300);
    // The name now takes one byte per character instead of two, and the signed flag adds 16 bytes,
    // so the sum moves from 416 to 422.
    header.nameIsUnicode = false;
    header.fileFlags = extendfs::kFileFlagSigned;
    EXPECT_EQ(MediaHeaderPartSize(header), 96 + 10 + 300 + 16);
}

}  // namespace mediapartfiles_test
