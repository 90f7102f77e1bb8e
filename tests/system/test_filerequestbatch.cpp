// A session's file requests held and posted together (CFileRequestBatch):
// a batch goes out when it holds its most, when its oldest has waited its
// time by the next message, or when the owner flushes; the messages keep
// their order and operations; a connection that is down drops what is held.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "ombrixapi/records/filetransferrecords.h"
#include "system/chain/clientfilequeue.h"
#include "system/chain/filerequestbatch.h"

namespace filerequestbatch_test {

using namespace std::chrono_literals;

// The groups the batch posted: each message's file id and operation.
class CGroupQueue final : public IClientFileQueue {
public:
    using Group = std::vector<std::pair<int64_t, int>>;
    bool QueueFileRequest(const Abstract_Api_Structure&, int) override
    {
        ADD_FAILURE() << "a batch posts groups";
        return false;
    }
    bool QueueFileRequests(std::vector<SQueuedFileRequest> requests) override
    {
        Group group;
        for (const SQueuedFileRequest& request : requests) {
            const auto* pMessage = dynamic_cast<const BackupFileW_Request_Msg*>(request.pMessage.get());
            EXPECT_NE(pMessage, nullptr);
            if (pMessage != nullptr)
                group.emplace_back(pMessage->m_Header.m_nFileId, request.nOperation);
        }
        m_Groups.push_back(std::move(group));
        return m_bUp;
    }
    void CallFileRequest(Abstract_Api_Structure&, Abstract_Api_Structure&, int) override {}
    bool IsClientConnected() override { return m_bUp; }
    void CloseClientConnection() override {}

    std::vector<Group> m_Groups;
    bool m_bUp = true;
};

BackupFileW_Request_Msg Report(int64_t nFileId)
{
    BackupFileW_Request_Msg message;
    message.m_Header.m_nFileId = nFileId;
    return message;
}

TEST(FileRequestBatch, AFullBatchOrAFlushPostsTheHeldMessagesInTheirOrder)
{
    CGroupQueue queue;
    CFileRequestBatch batch(4, 1h);
    for (int64_t n = 1; n <= 3; ++n)
        EXPECT_TRUE(batch.Add(&queue, Report(n), static_cast<int>(n % 2) * 2));
    EXPECT_TRUE(queue.m_Groups.empty());
    EXPECT_EQ(batch.Held(), 3u);
    // The caller's message may change once it is added: the batch holds a copy.
    BackupFileW_Request_Msg fourth = Report(4);
    EXPECT_TRUE(batch.Add(&queue, fourth, 4));
    fourth.m_Header.m_nFileId = 99;
    ASSERT_EQ(queue.m_Groups.size(), 1u);
    EXPECT_EQ(queue.m_Groups[0], (CGroupQueue::Group{{1, 2}, {2, 0}, {3, 2}, {4, 4}}));
    EXPECT_EQ(batch.Held(), 0u);

    EXPECT_TRUE(batch.Add(&queue, Report(5), 0));
    EXPECT_TRUE(batch.Add(&queue, Report(6), 2));
    EXPECT_TRUE(batch.Flush(&queue));
    ASSERT_EQ(queue.m_Groups.size(), 2u);
    EXPECT_EQ(queue.m_Groups[1], (CGroupQueue::Group{{5, 0}, {6, 2}}));
    // Nothing held: nothing posted.
    EXPECT_TRUE(batch.Flush(&queue));
    EXPECT_EQ(queue.m_Groups.size(), 2u);
}

TEST(FileRequestBatch, WithoutHoldTimeOrRoomEveryMessageGoesAtOnce)
{
    const std::pair<size_t, std::chrono::milliseconds> cases[] = {{16, 0ms}, {1, 1h}, {0, 1h}};
    for (const auto& [nMax, hold] : cases) {
        SCOPED_TRACE(nMax);
        CGroupQueue queue;
        CFileRequestBatch batch(nMax, hold);
        for (int64_t n = 1; n <= 3; ++n)
            EXPECT_TRUE(batch.Add(&queue, Report(n), 2));
        ASSERT_EQ(queue.m_Groups.size(), 3u);
        for (int64_t n = 1; n <= 3; ++n)
            EXPECT_EQ(queue.m_Groups[static_cast<size_t>(n - 1)], (CGroupQueue::Group{{n, 2}}));
        EXPECT_EQ(batch.Held(), 0u);
    }
}

TEST(FileRequestBatch, AConnectionThatIsDownDropsWhatIsHeld)
{
    CGroupQueue queue;
    queue.m_bUp = false;
    CFileRequestBatch batch(2, 1h);
    EXPECT_TRUE(batch.Add(&queue, Report(1), 2));
    EXPECT_FALSE(batch.Add(&queue, Report(2), 2));
    EXPECT_EQ(batch.Held(), 0u);
    // No queue at all: the message is dropped with what was held.
    EXPECT_TRUE(batch.Add(&queue, Report(3), 2));
    EXPECT_FALSE(batch.Add(nullptr, Report(4), 2));
    EXPECT_EQ(batch.Held(), 0u);
    ASSERT_EQ(queue.m_Groups.size(), 1u);
    EXPECT_EQ(queue.m_Groups[0], (CGroupQueue::Group{{1, 2}, {2, 2}}));
}

}  // namespace filerequestbatch_test
