// The archive item queue: the spool file's bytes, replay of a stored queue
// (whole, in batches, after a kill), damaged files, grouping of items by
// directory, the memory-only queue, the wake-ups of a waiting consumer and
// failed writes, which leave no part of an item in the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "activity/archiving/archiveitemqueue.h"
#include "common/keynumber.h"
#include "common/killpoint.h"
#include "common/overridesettings.h"
#include "common/tempdir.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfsfaults.h"

namespace {

using Values = std::vector<int64_t>;

// The default null completion means nobody waits for the item. A non-null one makes it a waited
// item, which the queue hands out as a group of its own.
ArchiveItem QueueItem(int64_t nNumber, int64_t nId, int64_t nEntry, Values generations,
                      ArchiveCompletion pCompletion = nullptr)
{
    ArchiveItem item;
    item.nDirectoryNumber = nNumber;
    item.nDirectoryId = nId;
    item.nEntryNumber = nEntry;
    item.generations = std::move(generations);
    item.pCompletion = pCompletion;
    return item;
}

// Shifting rather than copying memory fixes the order as lowest byte first on any host: 258
// (0x0102) becomes 02 01 00 00.
std::string Le32(uint32_t n)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return s;
}

// The spool bytes of one item.
std::string ItemBytes(int32_t nNumber, int32_t nId, int32_t nEntry, const std::vector<int32_t>& generations)
{
    // An item is four 32-bit numbers (directory number, directory id, entry number, generation
    // count) and then the generations, so it takes 16 + 4 * count bytes: 20 with one generation,
    // 24 with two. The sizes and cut positions in the tests below rest on this. Negative values go
    // through the unsigned cast as two's complement, so -1 is stored as FF FF FF FF.
    std::string s = Le32(static_cast<uint32_t>(nNumber)) + Le32(static_cast<uint32_t>(nId)) +
                     Le32(static_cast<uint32_t>(nEntry)) + Le32(static_cast<uint32_t>(generations.size()));
    for (int32_t n : generations)
        s += Le32(static_cast<uint32_t>(n));
    return s;
}

// Four letters and the version number 1, 8 bytes in all. The first item therefore starts at offset
// 8.
const std::string kHead = std::string("ZEKR") + Le32(1);

// The temporary directory is a base class, so it is made before the constructor body builds the
// backup root from it, and it outlives m_Settings. Spool files of the tests thus end up below that
// directory.
class ArchiveItemQueueTest : public ::testing::Test, protected CTestDir {
protected:
    ArchiveItemQueueTest() : CTestDir("qvitemqueue_test_") { m_Settings.SetBackupRoot(Dir() + "/backups/"); }
    // The check stands here because ASSERT macros need a function returning void, which a
    // constructor is not. When it fails, the test body does not run.
    void SetUp() override { ASSERT_TRUE(IsCreated()); }

    std::string Folder() const { return Dir() + "/backups/zek_pitc"; }
    std::string Spool(int64_t nId) const { return Folder() + "/pitc_" + std::to_string(nId) + ".dat"; }
    void WriteSpool(int64_t nId, const std::string& sBytes)
    {
        // A test may store a file before any queue has made the folder. The stream is a temporary
        // that closes at the end of its statement, so the bytes are in the file when a queue opens
        // it next.
        std::filesystem::create_directories(Folder());
        std::ofstream(Spool(nId), std::ios::binary) << sBytes;
    }

    // Takes every group until the queue ends; fails the test on an error.
    std::vector<DirectoryRequest> Drain(CArchiveItemQueue& queue)
    {
        std::vector<DirectoryRequest> groups;
        for (;;) {
            bool bTaken = false;
            DirectoryRequest request;
            CApiError error;
            // The call has three outcomes: false is an error, true with bTaken unset is the end of
            // the queue, and true with bTaken set is one group. On a queue that is still being
            // filled it waits, so a test that drains on its own thread finishes the queue first or
            // replays a stored one.
            if (!queue.GetNextItem(bTaken, request, error)) {
                // ADD_FAILURE, not ASSERT, because this function returns a value. The groups taken
                // so far still go back to the caller.
                ADD_FAILURE() << error.m_sText;
                break;
            }
            if (!bTaken)
                break;
            groups.push_back(std::move(request));
        }
        return groups;
    }

    COverrideSettings m_Settings;
};

TEST_F(ArchiveItemQueueTest, SpoolFileBytesAndReplayOnce)
{
    {
        CArchiveItemQueue queue(7);
        CApiError error;
        ASSERT_TRUE(queue.EnsureOpen(error)) << error.m_sText;
        EXPECT_EQ(queue.GetState(), CArchiveItemQueue::Writing);
        // Opening alone writes the head, before any item is added.
        EXPECT_EQ(ReadFile(Spool(7)), kHead);
        struct stat st {};
        ASSERT_EQ(stat(Spool(7).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        ASSERT_TRUE(queue.AddItem(QueueItem(3, 10, -1, {-1}), error)) << error.m_sText;
        // Wider values keep their low 32 bits.
        ASSERT_TRUE(queue.AddItem(QueueItem(4, (int64_t{1} << 32) | 0xFFFFFFFE, 6, {8, 9}), error));
        // A completion is an object in memory and the spool format has no field for it, so a queue
        // with a file refuses such an item. The comparison of the file's bytes below shows that
        // nothing of it was written.
        auto completion = std::make_shared<std::atomic<uint8_t>>(0);
        EXPECT_FALSE(queue.AddItem(QueueItem(5, 1, 1, {1}, completion), error));
        EXPECT_TRUE(HasKey(error, "QVERR_FILE_ITEM_WITH_COMPLETE")) << error.m_sText;
        ASSERT_TRUE(queue.FinishAdding(error)) << error.m_sText;
        // A second finish is an error but does no harm to the queue: both items still come out
        // below.
        EXPECT_FALSE(queue.FinishAdding(error));
        EXPECT_TRUE(HasKey(error, "QVERR_ITEM_ADDING_ALREADY_FINISHED")) << error.m_sText;

        const std::string sFirst = ItemBytes(3, 10, -1, {-1});
        EXPECT_EQ(sFirst.size(), 20u);
        // Offset 12 skips the number, the id and the entry, leaving the count 1 and the generation
        // -1. The explicit length 8 is needed because the literal contains zero bytes, at which
        // the string would otherwise end.
        EXPECT_EQ(sFirst.substr(12), std::string("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8));
        // The second item's id was 0x1FFFFFFFE; its low 32 bits, 0xFFFFFFFE, read as a signed
        // number are -2.
        EXPECT_EQ(ReadFile(Spool(7)), kHead + sFirst + ItemBytes(4, -2, 6, {8, 9}));
        EXPECT_EQ(Drain(queue).size(), 2u);
    }

    // The request runs again: its items come back once, nothing new goes in.
    CArchiveItemQueue again(7);
    CApiError error;
    // The add is the first call on this object, so it is the one that finds the stored file. The
    // refusal leaves the replay intact.
    EXPECT_FALSE(again.AddItem(QueueItem(9, 9, 9, {9}), error));
    EXPECT_TRUE(HasKey(error, "QVERR_FAILED_TO_ADD_ARCH_ITEM")) << error.m_sText;
    const std::vector<DirectoryRequest> groups = Drain(again);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].nDirectoryNumber, 3);
    EXPECT_EQ(groups[0].nDirectoryId, 10);
    EXPECT_EQ(groups[0].pCompletion, nullptr);
    EXPECT_EQ(groups[0].entries, (IdValueMap{{-1, {-1}}}));
    EXPECT_EQ(groups[1].nDirectoryId, -2);
    EXPECT_EQ(groups[1].entries, (IdValueMap{{6, {8, 9}}}));
    // Head, an item with one generation and an item with two: replaying neither shortened the file
    // nor added to it.
    EXPECT_EQ(ReadFile(Spool(7)).size(), 8u + 20u + 24u);

    // Only the version is looked at: other first bytes replay as well.
    WriteSpool(8, std::string("ZEKX") + Le32(1) + ItemBytes(1, 2, 3, {4}));
    CArchiveItemQueue other(8);
    const std::vector<DirectoryRequest> replayed = Drain(other);
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].nDirectoryId, 2);
    EXPECT_EQ(replayed[0].entries, (IdValueMap{{3, {4}}}));
}

TEST_F(ArchiveItemQueueTest, ItemsOfOneDirectoryMergeUntilAWaitedItem)
{
    // The number -1 gives a queue held in memory only, which can take items with a completion.
    CArchiveItemQueue queue(-1);
    CApiError error;
    auto completion = std::make_shared<std::atomic<uint8_t>>(kArchiveItemPending);
    // The eight items make four groups: the three of directory 10; then directory 11's first item
    // together with the empty one; the waited item alone; and the last two, which may not join the
    // group before the waited item although the directory is the same.
    for (const ArchiveItem& item :
         {QueueItem(2, 10, 5, {7}), QueueItem(2, 10, 6, {-1}), QueueItem(2, 10, 5, {7}), QueueItem(2, 11, 1, {3}),
          QueueItem(2, 11, 2, {}), QueueItem(2, 11, 3, {4}, completion), QueueItem(2, 11, 4, {5}),
          QueueItem(2, 11, 5, {6})})
        ASSERT_TRUE(queue.AddItem(item, error)) << error.m_sText;
    ASSERT_TRUE(queue.FinishAdding(error));

    const std::vector<DirectoryRequest> groups = Drain(queue);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].nDirectoryId, 10);
    // Generation 7 was added twice for entry 5 and stays twice: merging appends and does not
    // remove duplicates.
    EXPECT_EQ(groups[0].entries, (IdValueMap{{5, {7, 7}}, {6, {-1}}}));
    // An item without generations adds no entry; the waited item ends the group.
    EXPECT_EQ(groups[1].nDirectoryId, 11);
    EXPECT_EQ(groups[1].entries, (IdValueMap{{1, {3}}}));
    EXPECT_EQ(groups[2].pCompletion, completion);
    EXPECT_EQ(groups[2].entries, (IdValueMap{{3, {4}}}));
    EXPECT_EQ(groups[3].entries, (IdValueMap{{4, {5}}, {5, {6}}}));
    EXPECT_FALSE(std::filesystem::exists(Folder()));
}

// A request without items: finishing before any other use ends the queue
// at once, the spool file keeping only its head.
TEST_F(ArchiveItemQueueTest, QueueFinishedBeforeItsFirstUseEnds)
{
    // Both kinds of queue are tried, the one in memory and the one with a spool file.
    for (const int64_t nId : {int64_t{-1}, int64_t{40}}) {
        SCOPED_TRACE(nId);
        CArchiveItemQueue queue(nId);
        CApiError error;
        ASSERT_TRUE(queue.FinishAdding(error)) << error.m_sText;
        EXPECT_EQ(queue.GetState(), CArchiveItemQueue::Finished);
        EXPECT_TRUE(Drain(queue).empty());
    }
    EXPECT_EQ(ReadFile(Spool(40)), kHead);
}

TEST_F(ArchiveItemQueueTest, ManyItemsReplayInBatches)
{
    // More than two batches of 10,000. Each item has its own directory id, so none merge and the
    // number of groups equals the number of items.
    constexpr int kItems = 25000;
    std::string sBytes = kHead;
    for (int i = 0; i < kItems; ++i)
        sBytes += ItemBytes(1, i, 0, {i, -1});
    WriteSpool(11, sBytes);
    {
        CArchiveItemQueue queue(11);
        const std::vector<DirectoryRequest> groups = Drain(queue);
        ASSERT_EQ(groups.size(), static_cast<size_t>(kItems));
        for (int i = 0; i < kItems; ++i)
            ASSERT_EQ(groups[i].entries, (IdValueMap{{0, {i, -1}}})) << i;
    }

    // Cut inside item 15,000: the first batch is handed out before the
    // second one fails.
    WriteSpool(12, sBytes.substr(0, 8 + 15000 * 24 + 10));
    CArchiveItemQueue queue(12);
    int nTaken = 0;
    CApiError error;
    for (;;) {
        bool bTaken = false;
        DirectoryRequest request;
        if (!queue.GetNextItem(bTaken, request, error))
            break;
        // An end without error would mean that the cut went unnoticed; stopping here also keeps
        // the loop from running on.
        ASSERT_TRUE(bTaken);
        ++nTaken;
    }
    // Items 10,000 to 14,999 are whole in the file, yet none is handed out: a batch that fails
    // while being read delivers nothing.
    EXPECT_EQ(nTaken, 10000);
    EXPECT_TRUE(HasKey(error, "QVERR_SHORT_DATA_READ")) << error.m_sText;
    EXPECT_NE(error.m_sText.find(Spool(12)), std::string::npos) << error.m_sText;
}

TEST_F(ArchiveItemQueueTest, DamagedSpoolFilesFail)
{
    const std::string sItem = ItemBytes(1, 2, 3, {4, 5});
    // The item used is 24 bytes long. Its first 20 bytes hold the four numbers and one of two
    // generations; its first 6 end in the middle of the directory id. The last case announces
    // 0x7FFFFFFF generations and supplies one.
    struct Case {
        const char* pszName;
        std::string sBytes;
        const char* pszKey;
    } cases[] = {
        {"version 2", std::string("ZEKR") + Le32(2) + sItem, "QVERR_VERSION_MISMATCH"},
        {"cut in the head", "ZEKR\x01", "QVERR_SHORT_DATA_READ"},
        {"cut in the generations", kHead + sItem + sItem.substr(0, 20), "QVERR_SHORT_DATA_READ"},
        {"cut in a number", kHead + sItem.substr(0, 6), "QVERR_SHORT_DATA_READ"},
        {"count below 0", kHead + Le32(1) + Le32(2) + Le32(3) + Le32(0xFFFFFFFF), "QVERR_SHORT_DATA_READ"},
        {"count beyond the file", kHead + Le32(1) + Le32(2) + Le32(3) + Le32(0x7FFFFFFF) + Le32(4),
         "QVERR_SHORT_DATA_READ"},
    };
    // Each case gets a file of its own, from 101 on, so no case sees another's bytes.
    int64_t nId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteSpool(++nId, c.sBytes);
        CArchiveItemQueue queue(nId);
        CApiError error;
        bool bTaken = false;
        DirectoryRequest request;
        EXPECT_FALSE(queue.GetNextItem(bTaken, request, error));
        // This holds even for the cases with a whole item before the cut, since that item belongs
        // to the same failed batch.
        EXPECT_FALSE(bTaken);
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301);
        EXPECT_NE(error.m_sText.find(Spool(nId)), std::string::npos) << error.m_sText;
    }
}

TEST_F(ArchiveItemQueueTest, WaitingConsumerWakesForAddFinishAndAbort)
{
    // The finish run uses a spool file and the abort run a queue in memory, so the wake-up is
    // tried on both kinds.
    for (const bool bAbort : {false, true}) {
        SCOPED_TRACE(bAbort ? "abort" : "finish");
        CArchiveItemQueue queue(bAbort ? -1 : 20);
        CApiError error;
        ASSERT_TRUE(queue.EnsureOpen(error)) << error.m_sText;
        // The ids, bEndedWell and consumerError are plain variables: the consumer writes them and
        // this thread reads them only after the join. Only nTaken is polled while the consumer
        // runs, so it is atomic.
        std::vector<int64_t> ids;
        std::atomic<int> nTaken{0};
        bool bEndedWell = false;
        CApiError consumerError;
        std::thread consumer([&] {
            for (;;) {
                bool bTaken = false;
                DirectoryRequest request;
                if (!queue.GetNextItem(bTaken, request, consumerError))
                    return;
                if (!bTaken) {
                    bEndedWell = true;
                    return;
                }
                ids.push_back(request.nDirectoryId);
                ++nTaken;
            }
        });
        // The consumer is (most likely) waiting when the item comes, and
        // surely waiting again when the queue ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(queue.AddItem(QueueItem(1, 5, 0, {1}), error)) << error.m_sText;
        // The item must be taken before the queue ends. Otherwise the ids checked below would
        // depend on what an abort does with items still queued.
        ASSERT_TRUE(WaitUntil([&] { return nTaken == 1; }));
        if (bAbort) {
            queue.Abort();
        } else {
            ASSERT_TRUE(queue.FinishAdding(error)) << error.m_sText;
        }
        consumer.join();
        EXPECT_EQ(ids, (std::vector<int64_t>{5}));
        // A finished queue ends without an error, while an aborted one makes the waiting call
        // fail.
        EXPECT_EQ(bEndedWell, !bAbort);
        if (bAbort) {
            EXPECT_TRUE(HasKey(consumerError, "QVERR_FAILED_TO_GET_NEXT_ELEMENT")) << consumerError.m_sText;
        }
        // Neither a finished nor an aborted queue takes more.
        EXPECT_FALSE(queue.AddItem(QueueItem(1, 6, 0, {1}), error));
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_TO_ADD_ARCH_ITEM")) << error.m_sText;
    }
}

// An item larger than the write buffer whose write fails is refused and
// leaves none of its bytes in the file, whatever comes after it; items
// taken before it stay, even when the write of the buffer holding them is
// the one that fails.
TEST_F(ArchiveItemQueueTest, AFailedWriteLeavesNoPartOfAnItem)
{
    Values big;
    for (int i = 0; i < 20000; ++i)
        big.push_back(i);
    // The item takes 16 + 4 * 20,000 = 80,016 bytes. Should the buffer ever grow past that, the
    // writes counted below would no longer be the ones meant, and this check says so.
    ASSERT_GT(16 + 4 * big.size(), archiveitemqueue::kBufferSize);
    const std::string sFirst = ItemBytes(1, 1, 0, {5});
    const std::string sLast = ItemBytes(3, 3, 0, {7});
    struct Case {
        const char* pszName;
        unsigned nFailingWrite;  // counted from the big item's add
        bool bAddAfter;          // another item follows; else the queue is aborted
        std::string sExpected;   // the items the file ends with
    };
    const Case cases[] = {
        {"the big item's bytes, then more items", 2, true, sFirst + sLast},
        {"the big item's bytes, then an abort", 2, false, sFirst},
        {"the items before it, then more items", 1, true, sFirst + sLast},
    };
    int64_t nId = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ++nId;
        {
            CArchiveItemQueue queue(nId);
            CApiError error;
            // This small item stays in the buffer. Adding the big one therefore causes two writes:
            // the first for the buffered item, the second for the big item's own bytes.
            ASSERT_TRUE(queue.AddItem(QueueItem(1, 1, 0, {5}), error)) << error.m_sText;
            {
                // The injector lives only in this block, so the steps that follow run without it.
                platformfs::CFSFaultInjector faults;
                faults.Arm(FSFaultKind::Write, c.nFailingWrite, ENOSPC);
                EXPECT_FALSE(queue.AddItem(QueueItem(2, 2, 0, big), error));
                EXPECT_TRUE(faults.Fired(FSFaultKind::Write));
                EXPECT_NE(error.m_sText.find(Spool(nId)), std::string::npos) << error.m_sText;
            }
            if (c.bAddAfter) {
                // The error still holds the text of the refused add.
                error.Clear();
                ASSERT_TRUE(queue.AddItem(QueueItem(3, 3, 0, {7}), error)) << error.m_sText;
                ASSERT_TRUE(queue.FinishAdding(error)) << error.m_sText;
            } else {
                queue.Abort();
            }
        }
        // Compared after the queue is destroyed. In the third case the write of the first item was
        // the one that failed, yet the item is here, so the buffer kept it for a later write.
        EXPECT_EQ(ReadFile(Spool(nId)), kHead + c.sExpected);
        CArchiveItemQueue again(nId);
        const std::vector<DirectoryRequest> groups = Drain(again);
        ASSERT_EQ(groups.size(), c.bAddAfter ? 2u : 1u);
        EXPECT_EQ(groups[0].nDirectoryNumber, 1);
        if (c.bAddAfter) {
            EXPECT_EQ(groups[1].nDirectoryNumber, 3);
        }
    }
}

// A writer killed while spooling leaves whole items only: a later run
// replays each of them once, in order.
TEST_F(ArchiveItemQueueTest, KilledWriterReplaysWhatWasWritten)
{
    // At 20 bytes each the items come to 400,000 bytes, enough for several buffers, so the third
    // write is reached well before the loop ends.
    constexpr int kItems = 20000;
    CKillPoint killer;
    // The head's write, the first full buffer, and the kill at the next.
    EXPECT_EQ(killer.AtFileOp(FSFaultKind::Write, 3,
                              [] {
                                  CArchiveItemQueue queue(30);
                                  CApiError error;
                                  for (int i = 0; i < kItems; ++i)
                                      if (!queue.AddItem(QueueItem(1, i, 0, {i}), error))
                                          return;
                              }),
              "");
    const size_t nSize = ReadFile(Spool(30)).size();
    // The size is unsigned, so subtracting the head from a shorter file would wrap around to a
    // huge number.
    ASSERT_GT(nSize, 8u);
    // A remainder would mean that a full buffer had been written with an item split across its
    // end.
    EXPECT_EQ((nSize - 8) % 20, 0u);
    const size_t nWritten = (nSize - 8) / 20;
    EXPECT_LT(nWritten, static_cast<size_t>(kItems));

    // The second run finds the same items, so replaying does not use up the file. Each directory
    // id equals the item's position, which makes a lost, repeated or misplaced item show at its
    // index.
    for (int nRun = 0; nRun < 2; ++nRun) {
        CArchiveItemQueue queue(30);
        const std::vector<DirectoryRequest> groups = Drain(queue);
        ASSERT_EQ(groups.size(), nWritten);
        for (size_t i = 0; i < nWritten; ++i)
            ASSERT_EQ(groups[i].nDirectoryId, static_cast<int64_t>(i));
    }
}

}  // namespace
