// The deletion session of the test backup client (common/backupclient/
// deletionsession.h) end to end, through the server started as
// scripts/run.sh starts it: a tree backed up, then a session started with
// StartDelete whose orders are answered with the session's counts and
// followed by their status messages (progress, forced progress, final; the
// failed forms after a refused order), a client's own deletion report in
// the middle of it, Complete answered and an order behind it dropped
// unanswered; the second version's start answered with the stream in
// step.  Deleting stored data itself is the business of the deletion
// activity's own tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/backupclient/clienttree.h"
#include "common/backupclient/deletionsession.h"
#include "common/backupclient/treebackup.h"
#include "common/buildpaths.h"
#include "api/compression.h"
#include "common/keynumber.h"
#include "ombrixapi/apierror.h"
#include "roundtripfixture.h"

namespace roundtrip_pg {

using namespace backupclient;

namespace {

std::vector<int32_t> FlagsOf(const std::vector<SDeletionStatus>& statuses)
{
    std::vector<int32_t> flags;
    for (const SDeletionStatus& s : statuses)
        flags.push_back(s.nFlags);
    return flags;
}

}  // namespace

class DeletionSessionTest : public RoundTripFixture {
protected:
    void SetUp() override
    {
        RoundTripFixture::SetUp();
        comp::SetPluginDirectory(buildpaths::LzoPluginDir());
    }
    void TearDown() override
    {
        comp::SetPluginDirectory("");
        RoundTripFixture::TearDown();
    }

    // A few small files backed up into the set.
    void BackUpATree()
    {
        STreeShape shape;
        shape.nSmallFiles = 6;
        shape.nLargeFiles = 0;
        shape.nEmptyFiles = 1;
        shape.nDepth = 2;
        std::string sWhy;
        ASSERT_TRUE(MakeTree(Path("tree"), shape, sWhy)) << sWhy;
        std::array<unsigned char, 32> key{};
        key.fill(0x3C);
        CTreeBackup tree(Path("tree"), Path("client-cache"), key, kCodeZlib);
        SRunResult result;
        Session(tree, static_cast<int64_t>(time(nullptr)) - 600, result);
    }

    static StartDeleteReq SetStart()
    {
        StartDeleteReq header;
        header.m_nSetId = kRoundTripSet;
        header.m_sSetName = "Round trip";
        header.m_sSessionLabel = "deletion label";
        header.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
        header.m_nRequireSync = 0;   // the client's view of the set's time is not checked here
        return header;
    }
};

TEST_F(DeletionSessionTest, OrdersAreAnsweredWithTheirStatusMessagesAndCompleteEndsTheOrders)
{
    ASSERT_NO_FATAL_FAILURE(BackUpATree());
    const size_t nStored = StoredFiles();
    ASSERT_GT(nStored, 0u);

    CDeletionSession session;
    LogIn(session.Client());
    ASSERT_FALSE(HasFatalFailure());
    const auto pStarted = session.Start(SetStart());
    ASSERT_EQ(pStarted->m_Error.m_nNumber, 0) << pStarted->m_Error.m_sText;

    // An order without items that deletes nothing: answered with the counts
    // (none yet), then its status, the forced progress and the final one.
    SDeleteOrder nothing;
    nothing.nRequestFlags = kDeleteOrderProgress | kDeleteOrderFinalStatus;
    nothing.nAppId = 1;
    nothing.nDirId = 5;
    const auto answer = session.Delete(nothing);
    ASSERT_TRUE(answer.has_value()) << "the order was not answered";
    EXPECT_EQ(answer->error.m_nNumber, 0) << answer->error.m_sText;
    EXPECT_EQ(answer->nDeletedCount, 0);
    EXPECT_EQ(answer->nArchiveJobId, 0);
    ASSERT_TRUE(session.WaitStatuses(3, std::chrono::seconds(30)));
    std::vector<SDeletionStatus> statuses = session.Statuses();
    EXPECT_EQ(FlagsOf(statuses), (std::vector<int32_t>{kDeleteStatusProgress, kDeleteStatusProgress,
                                                       kDeleteStatusDone}));
    for (const SDeletionStatus& s : statuses) {
        EXPECT_EQ(s.nOperation, kDeleteSessionOperation);
        EXPECT_EQ(s.nDeletedCount, 0);
        EXPECT_EQ(s.dDeletedBytes, 0.0);
        EXPECT_EQ(s.nItems, 0u);
    }
    // The order's status and its final one name its ids, the progress none.
    EXPECT_EQ(statuses[0].nAppId, 1);
    EXPECT_EQ(statuses[0].nDirId, 5);
    EXPECT_EQ(statuses[1].nAppId, 0);
    EXPECT_EQ(statuses[2].nDirId, 5);

    // Generations without their directory: refused, the failed forms.
    const auto refused = session.Delete(SDeleteOrder::Generations(0, 0, {{1, 1, 0}}, kDeleteOrderFinalStatus));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error.m_nNumber, KeyNumber("QVERR_DELETE_ITEMS_WITHOUT_DIR")) << refused->error.m_sText;
    ASSERT_TRUE(session.WaitStatuses(5, std::chrono::seconds(30)));
    statuses = session.Statuses();
    EXPECT_EQ(statuses[3].nFlags, kDeleteStatusFailed);
    EXPECT_EQ(statuses[4].nFlags, kDeleteStatusDoneFailed);

    // The client's own deletions while the session runs: the session does
    // not take the report, its handler logs it under the client's number.
    LocalDeleteLogsList deleted;
    deleted.m_sBsetName = "Round trip";
    deleted.m_sFileName = "gone.txt";
    deleted.m_nDeleteTime = 1700000000;
    deleted.m_dFileSize = 12.5;
    const auto pReported = session.ReportLocalDeletes({deleted});
    EXPECT_EQ(pReported->m_Error.m_nNumber, 0) << pReported->m_Error.m_sText;
    EXPECT_EQ(Query("SELECT qvbox_snum, file_name, delete_time, file_size FROM file_delete_logs"),
              std::string(kRoundTripClient) + "|gone.txt|1700000000|12");

    // Complete is answered; an order behind it is dropped, with no status.
    const auto pComplete = session.Complete(0);
    EXPECT_EQ(pComplete->m_Error.m_nNumber, 0) << pComplete->m_Error.m_sText;
    const size_t nLate = session.Send(SDeleteOrder::Tree(0, 0, kDeleteOrderFinalStatus));
    EXPECT_FALSE(session.Receiver().WaitAnswer(nLate, std::chrono::seconds(2)).has_value());
    EXPECT_EQ(session.Statuses().size(), 5u);
    EXPECT_EQ(session.Receiver().Answers().size(), 2u);
    session.End();
    EXPECT_TRUE(SessionsClosed()) << "the deletion session stays open";
    EXPECT_EQ(StoredFiles(), nStored) << "an order that deletes nothing deleted something";

    // The second version's start opens a session as the first does, and the
    // connection stays in step.
    CDeletionSession second;
    LogIn(second.Client());
    ASSERT_FALSE(HasFatalFailure());
    StartDelete_v2Req v2;
    v2.m_nSetId = kRoundTripSet;
    v2.m_sSetName = "Round trip";
    v2.m_sSessionLabel = "deletion label";
    v2.m_nNewSyncTime = static_cast<int64_t>(time(nullptr));
    v2.m_nDeleteType = 2;
    v2.m_sLogUserName = "operator";
    const auto pV2 = second.Start(v2);
    EXPECT_EQ(pV2->m_Error.m_nNumber, 0) << pV2->m_Error.m_sText;
    EXPECT_EQ(second.Client().Connection().KeepAlive().m_nNumber, 0);
    second.End();
}

}  // namespace roundtrip_pg
