// The after-backup processing activity's queues of backed-up files: the
// size floor of library candidates (setting 94), the split of received
// files by their library bits, and the wake-up of its run.
#include <gtest/gtest.h>

#include "common/overridesettings.h"
#include "system/privatethread.h"

namespace {

// Checks which backed-up files CPrivateThread accepts into its queues and how it hands them out
// again. Record puts the generation in ids[6], and the tests use it as a tag to recognise each
// record and its order. Taking the library candidates also empties their queue.
StoredFileRecord Record(int64_t nGeneration, int64_t nSize, uint32_t nFlags, int64_t nLink)
{
    StoredFileRecord record;
    record.ids[6] = nGeneration;
    record.nSize = nSize;
    record.nAttributeFlags = nFlags;
    record.nLinkId = nLink;
    return record;
}

}  // namespace

TEST(PrivateThreadQueues, CandidatesFromTheConfiguredSizeOn)
{
    COverrideSettings settings;
    settings.SetLong(configid::kCommonFileMinKB, 64);
    CPrivateThread thread;
    // 64 KB is 65536 bytes: 65535 is refused, 65536 is the first size accepted.
    EXPECT_FALSE(thread.AddLibraryCandidate(Record(1, 64 * 1024 - 1, 0, -1)));
    EXPECT_TRUE(thread.AddLibraryCandidate(Record(2, 64 * 1024, 0, -1)));
    EXPECT_TRUE(thread.AddLibraryCandidate(Record(3, 1 << 30, 0, -1)));
    const std::vector<StoredFileRecord> taken = thread.TakeLibraryCandidates();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].ids[6], 2);
    EXPECT_EQ(taken[1].ids[6], 3);
    EXPECT_TRUE(thread.TakeLibraryCandidates().empty());
    // Two signals for three calls: the refused candidate does not wake the run.
    EXPECT_EQ(thread.GetQueueSignals(), 2);
}

TEST(PrivateThreadQueues, ReceivedFilesSplitByTheirLibraryBits)
{
    CPrivateThread thread;
    thread.AddReceivedFile(Record(1, 10, 0, -1));
    thread.AddReceivedFile(Record(2, 10, 0x40000, -1));
    thread.AddReceivedFile(Record(3, 10, 0, 77));
    // Generation 4 stays plain: its flag is not the one that marks generation 2, and link id 0
    // counts as no link, like -1.
    thread.AddReceivedFile(Record(4, 10, 0x10000000, 0));
    std::vector<int64_t> linked, plain;
    for (const StoredFileRecord& r : thread.TakeReceivedFiles(true))
        linked.push_back(r.ids[6]);
    for (const StoredFileRecord& r : thread.TakeReceivedFiles(false))
        plain.push_back(r.ids[6]);
    EXPECT_EQ(linked, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(plain, (std::vector<int64_t>{1, 4}));
}
