// The archive-request activity of a backup client: its name and owner, the
// status refreshes its archiving job's workers ask for (at most one a
// second), how its archiving job holds it and is stopped by it, and that a
// stop ends its body; the client messages it takes over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "activity/archiving/zekarchivingactivity.h"
#include "activity/archiving/zekrequestactivity.h"
#include "common/waituntil.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "qvlocale/resourcereader.h"

namespace zekrequestactivity_test {

// Counts the status updates instead of sending them.
class CCountingRequest : public CZekRequestActivity {
public:
    explicit CCountingRequest(std::shared_ptr<Api_Manager> pClient = nullptr)
        : CZekRequestActivity("Docs", 61, 161, "QV161", 2, true, nullptr, std::move(pClient))
    {
    }
    void SetStatus(int nKind) override
    {
        if (nKind == kRefreshStatusKind)
            ++m_nRefreshes;
    }
    std::atomic<int> m_nRefreshes{0};
};

}  // namespace zekrequestactivity_test

using zekrequestactivity_test::CCountingRequest;

TEST(ZekRequestActivity, IsNamedAfterItsRequestAndOwnedByTheClient)
{
    CCountingRequest request;
    EXPECT_EQ(request.GetActivityType(), 139);
    EXPECT_EQ(std::string(request.GetDescription()), g_ResourceReader.getActivityName("ZEKREQUEST") + " - Docs");
    EXPECT_NE(g_ResourceReader.getActivityName("ZEKREQUEST"), "ZEKREQUEST");
    EXPECT_EQ(request.GetOwnerId(), 100);
    EXPECT_EQ(request.GetAccountId(), 61);
    EXPECT_EQ(request.GetClientId(), 161);
    EXPECT_TRUE(request.IsAllGenerations());
    EXPECT_EQ(request.GetQueuedItemCount(), 0);
}

TEST(ZekRequestActivity, RefreshesTheStatusAtMostOnceASecond)
{
    CCountingRequest request;
    const time_t tNow = std::time(nullptr);
    // The creation counts as the last refresh.
    request.RefreshStatus(tNow - 1);
    EXPECT_EQ(request.m_nRefreshes, 0);
    request.RefreshStatus(tNow + 5);
    request.RefreshStatus(tNow + 5);
    EXPECT_EQ(request.m_nRefreshes, 1);
    request.RefreshStatus(tNow + 6);
    EXPECT_EQ(request.m_nRefreshes, 2);
    // An older time after a newer one sends nothing either.
    request.RefreshStatus(tNow + 4);
    EXPECT_EQ(request.m_nRefreshes, 2);
}

TEST(ZekRequestActivity, ItsJobHoldsItWeaklyAndIsStoppedByIt)
{
    auto pJob = std::make_shared<CZekArchivingActivity>(61, 161, 2, "Docs", 0x20000, "QV161");
    auto pRequest = std::make_shared<CCountingRequest>();
    pJob->SetRequestActivity(pRequest);
    EXPECT_EQ(pJob->GetRequestActivity(), pRequest);
    // Without a connection to the archiving server the senders stop at once.
    EXPECT_FALSE(pJob->IsStopRequested());
    EXPECT_TRUE(pJob->IsProcessStopped());

    pJob->StopFromRequest();
    EXPECT_TRUE(pJob->IsStoppedByRequest());
    EXPECT_TRUE(pJob->IsStopRequested());
    EXPECT_EQ(pJob->GetStopReasonCode(), kStopReasonClientUser);

    // The job does not keep the request activity alive.
    pRequest.reset();
    EXPECT_EQ(pJob->GetRequestActivity(), nullptr);
}

TEST(ZekRequestActivity, ARequestHasStartedOnceItsStageReachedArchiving)
{
    const struct {
        int64_t nStatus;
        bool bNotStarted;
    } cases[] = {{0, true}, {1, true}, {2, true}, {0x10002, true}, {3, false}, {4, false}, {0x10003, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsRequestNotStarted(c.nStatus), c.bNotStarted) << std::hex << c.nStatus;
}

TEST(ZekRequestActivity, AStopEndsItsWaitingBody)
{
    CCountingRequest request;
    std::atomic<bool> bEnded{false};
    std::thread body([&] {
        request.Run();
        bEnded = true;
    });
    request.StopWithReason(kStopReasonClientUser, nullptr);
    const bool bStopped = WaitUntil([&] { return bEnded.load(); }, std::chrono::seconds(10));
    if (!bStopped)
        request.WakeIO();   // lets the thread end for the join
    body.join();
    EXPECT_TRUE(bStopped) << "the stop did not wake the body";
    // Once it has ended the body is not waited for.
    request.Interrupt();
}

// The client's file lists and its Complete are taken over and queued (the
// activity answers them); Complete marks that no further file is added;
// any other message goes back to the dispatcher.  What is still queued is
// dropped unanswered with the activity.
TEST(ZekRequestActivity, TakesOverFileListsAndCompleteAndNothingElse)
{
    CCountingRequest request;
    auto* pFiles = new RestoreReqFiles_Request_Msg();
    pFiles->m_Items.emplace_back().m_nFileId = 7;
    EXPECT_EQ(request.HandleClientMessage(pFiles, new RestoreReqFiles_Response_Msg(), 0),
              CZekRequestActivity::kResultQueued);
    EXPECT_FALSE(request.IsCompleteReceived());
    RestoreRequest_Request_Msg other;
    RestoreRequest_Response_Msg otherAnswer;
    EXPECT_EQ(request.HandleClientMessage(&other, &otherAnswer, 0), -1);
    EXPECT_EQ(request.GetQueuedItemCount(), 1);
    EXPECT_EQ(request.HandleClientMessage(new Complete_Request_Msg(), new Complete_Response_Msg(), 0),
              CZekRequestActivity::kResultQueued);
    EXPECT_TRUE(request.IsCompleteReceived());
    EXPECT_EQ(request.GetQueuedItemCount(), 2);
    request.DropPendingMessages();
    EXPECT_EQ(request.GetQueuedItemCount(), 0);
}
