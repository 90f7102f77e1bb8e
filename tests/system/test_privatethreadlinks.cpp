// The after-backup processing activity's library link and unlink queues:
// each task lands in its own queue, in arrival order, with its seven ids,
// and every task wakes the run.
#include <gtest/gtest.h>

#include <vector>

#include "system/privatethread.h"

namespace {

std::vector<int64_t> LinkTaskGenerations(const std::vector<CPrivateThread::LinkTask>& tasks)
{
    std::vector<int64_t> out;
    for (const CPrivateThread::LinkTask& task : tasks)
        out.push_back(task.nGeneration);
    return out;
}

}  // namespace

TEST(PrivateThreadLinkTasks, LinkAndUnlinkTasksQueueApartInArrivalOrder)
{
    CPrivateThread thread;
    thread.QueueLibFilesRemoval(1, 2, 3, 4, 5, 6, 7);
    thread.QueuePrivateFilesRemoval(1, 2, 3, 0, 0, 0, 0);   // a whole set
    thread.QueueLibFilesRemoval(1, 2, 3, 4, 5, 6, 8);
    EXPECT_EQ(thread.GetQueueSignals(), 3);

    const std::vector<CPrivateThread::LinkTask> links = thread.TakeLinkTasks(false);
    EXPECT_EQ(LinkTaskGenerations(links), (std::vector<int64_t>{7, 8}));
    ASSERT_FALSE(links.empty());
    const CPrivateThread::LinkTask& first = links.front();
    EXPECT_EQ(std::vector<int64_t>({first.nAccountId, first.nClientId, first.nSetId, first.nApplicationId,
                                    first.nDirectoryId, first.nFileId}),
              (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    const std::vector<CPrivateThread::LinkTask> unlinks = thread.TakeLinkTasks(true);
    ASSERT_EQ(unlinks.size(), 1u);
    EXPECT_EQ(unlinks[0].nSetId, 3);
    EXPECT_EQ(unlinks[0].nApplicationId, 0);
    EXPECT_TRUE(thread.TakeLinkTasks(false).empty());
    EXPECT_TRUE(thread.TakeLinkTasks(true).empty());
}
