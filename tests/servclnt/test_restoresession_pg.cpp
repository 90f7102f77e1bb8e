// The restore session over a real client connection (the test client) on a
// system database of the test's own: the intake of the client's messages,
// the producer's two passes (resumed files first), the bounded restore
// queue, the restore_log row, setting 79 without snapshot storage, and the
// RestoreRequest that starts the session (its other kinds and refusals:
// test_restorerequest_pg.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/restore/restoreactivity.h"
#include "api/apimanager.h"
#include "api/asynchandler.h"
#include "common/overridesettings.h"
#include "common/shortwaits.h"
#include "common/snapshotclock.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/restorerecords.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/listeners/clientserver.h"
#include "util/configids.h"
#include "loggedinclient.h"

namespace restoresession_pg {

constexpr int64_t kRestoreSet = 7;
constexpr int64_t kRestoreApp = 3;
constexpr int64_t kRestoreDir = 4;
// The restore queue's recheck in the cases of its limits (the server's:
// 1 s), and how long they watch for an item that must not be queued: many
// rechecks of the waiting producer.
constexpr auto kQueueRecheck = std::chrono::milliseconds(20);
constexpr auto kWatchedRechecks = 15 * kQueueRecheck;

RestoreReqFilesList FileRecord(int64_t nFileId, int64_t nGeneration)
{
    RestoreReqFilesList record;
    record.m_nFileId = nFileId;
    record.m_nGeneration = nGeneration;
    record.m_nRestorerValue = 100 + nFileId;
    record.m_nDataLength = static_cast<int32_t>(nFileId * 10);
    return record;
}

RestoreResumeFilesList ResumeRecord(int64_t nFileId, int64_t nGeneration, double dStart, double dReceived)
{
    RestoreResumeFilesList record;
    record.m_nFileId = nFileId;
    record.m_nGeneration = nGeneration;
    record.m_dBlockStart = dStart;
    record.m_dReceived = dReceived;
    return record;
}

// A request of the given files of kRestoreDir, generation 2 each.
RestoreReqFiles_Request_Msg* FilesRequest(const std::vector<int64_t>& fileIds)
{
    auto* p = new RestoreReqFiles_Request_Msg();
    p->m_Header.m_nDirId = kRestoreDir;
    p->m_Header.m_nAppId = kRestoreApp;
    for (int64_t nFileId : fileIds)
        p->m_Items.push_back(FileRecord(nFileId, 2));
    return p;
}

class RestoreSessionTest : public CLoggedInClientTest {
protected:
    RestoreSessionTest() : CLoggedInClientTest("qvrestoresession_", "data") {}

    void TearDown() override
    {
        StopProducer();
        CLoggedInClientTest::TearDown();
        m_pActivity.reset();
    }

    std::shared_ptr<CRestoreActivity> MakeActivity(int64_t nThreads = 1, int64_t nReason = 0)
    {
        RestoreSessionStart start;
        start.nRequestFlags = 0x1000;
        start.sDescription = "Documents";
        start.nAccountId = kAccount;
        start.nClientId = kClient;
        start.nSetId = kRestoreSet;
        start.nThreadCount = nThreads;
        start.nReason = nReason;
        start.sClientNumber = kClientNumber;
        const std::shared_ptr<CClientServer> pSession = m_Server.OnlySession();
        return std::make_shared<CRestoreActivity>(start, pSession->GetConnection(), pSession);
    }

    // The session bound to the connection (the client's messages reach
    // it) with its producer on a thread of the test's own; no workers.
    void BindWithProducer()
    {
        m_pActivity = MakeActivity(3);
        m_Server.OnlySession()->SetActivity(m_pActivity);
        m_Producer = std::thread([p = m_pActivity] { p->ProcessPendingItems(); });
    }
    void StopProducer()
    {
        if (!m_Producer.joinable())
            return;
        m_pActivity->Stop();
        m_Producer.join();
    }

    // Posts the request to the server (no answer is awaited).
    void Post(Abstract_Api_Structure* pRequest, int nOperation)
    {
        m_Client.Connection().Manager()->PostRequest(pRequest, nOperation, 0);
    }
    void PostResume(const std::vector<RestoreResumeFilesList>& entries)
    {
        RestoreResumeFiles_Request_Msg resume;
        for (const RestoreResumeFilesList& entry : entries)
            resume.m_Items.push_back(entry);
        const auto pAnswer = m_Client.Call<RestoreResumeFiles_Response_Msg>(resume, 0);
        ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    }

    std::vector<RestoreItem> Take(size_t nCount)
    {
        std::vector<RestoreItem> items;
        RestoreItem item;
        while (items.size() < nCount && m_pActivity->TakeRestoreItem(item))
            items.push_back(item);
        return items;
    }

    std::shared_ptr<CRestoreActivity> m_pActivity;
    std::thread m_Producer;
};

// ---- intake

TEST_F(RestoreSessionTest, HandleClientMessageTakesTheRestoreMessagesAndSwapsTheResumeList)
{
    auto pActivity = MakeActivity();
    struct Case {
        const char* pszName;
        std::function<Abstract_Api_Structure*()> make;
        int nExpected;
    };
    const Case cases[] = {
        {"RestoreReqFiles", [] { return new RestoreReqFiles_Request_Msg(); }, 0x600},
        {"RestoreReqFLR", [] { return new RestoreReqFLR_Request_Msg(); }, 0x600},
        {"Complete", [] { return new Complete_Request_Msg(); }, 0x600},
        {"RestoreRequest", [] { return new RestoreRequest_Request_Msg(); }, -1},
        {"BackupFileW", [] { return new BackupFileW_Request_Msg(); }, -1},
    };
    int nTaken = 0;
    for (const Case& c : cases) {
        Abstract_Api_Structure* pRequest = c.make();
        Abstract_Api_Structure* pResponse = pRequest->Clone();
        const int nResult = pActivity->HandleClientMessage(pRequest, pResponse, 1);
        EXPECT_EQ(nResult, c.nExpected) << c.pszName;
        if (nResult == 0x600) {
            ++nTaken;   // the session owns both now
        } else {
            delete pRequest;
            delete pResponse;
        }
        EXPECT_EQ(pActivity->GetQueuedItemCount(), nTaken) << c.pszName;
    }
    EXPECT_TRUE(pActivity->CompleteReceived());

    // The resume list: the session takes the client's list, the message
    // carries the former one away; a second list replaces the first.
    RestoreResumeFiles_Request_Msg first;
    first.m_Items.push_back(ResumeRecord(5, 2, -1, 3));
    first.m_Items.push_back(ResumeRecord(6, 2, 0, 1));
    RestoreResumeFiles_Response_Msg firstAnswer;
    EXPECT_EQ(pActivity->HandleClientMessage(&first, &firstAnswer, 0), 0);
    EXPECT_EQ(first.m_Items.size(), 0u);
    ASSERT_EQ(pActivity->ResumeList().size(), 2u);
    EXPECT_EQ(pActivity->ResumeList()[1].m_nFileId, 6);

    RestoreResumeFiles_Request_Msg second;
    second.m_Items.push_back(ResumeRecord(9, 4, 0, 7));
    RestoreResumeFiles_Response_Msg secondAnswer;
    EXPECT_EQ(pActivity->HandleClientMessage(&second, &secondAnswer, 0), 0);
    ASSERT_EQ(pActivity->ResumeList().size(), 1u);
    EXPECT_EQ(pActivity->ResumeList()[0].m_nFileId, 9);
    ASSERT_EQ(second.m_Items.size(), 2u);
    EXPECT_EQ(second.m_Items[0].m_nFileId, 5);

    // Dropped messages are freed (the sanitizer sees a leak otherwise).
    pActivity->DropPendingMessages();
    EXPECT_EQ(pActivity->GetQueuedItemCount(), 0);
}

TEST_F(RestoreSessionTest, WithoutAConnectionNothingIsTaken)
{
    RestoreSessionStart start;
    CRestoreActivity activity(start, nullptr, nullptr);
    RestoreReqFiles_Request_Msg request;
    RestoreReqFiles_Response_Msg response;
    EXPECT_EQ(activity.HandleClientMessage(&request, &response, 0), -1);
    EXPECT_EQ(activity.GetQueuedItemCount(), 0);
    EXPECT_FALSE(activity.ChannelUp());
    // The producer has nothing to wait for.
    PendingClientMessage entry;
    EXPECT_FALSE(activity.PopPendingMessage(entry));
}

TEST_F(RestoreSessionTest, ExtraWorkersAreTheThreadCountLessOneWithinZeroToSixteen)
{
    const struct {
        int64_t nThreads;
        int64_t nExtra;
    } cases[] = {{0, 0}, {1, 0}, {5, 4}, {17, 16}, {40, 16}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MakeActivity(c.nThreads)->ExtraWorkerCount(), c.nExtra) << c.nThreads;
    auto pActivity = MakeActivity();
    EXPECT_EQ(pActivity->GetActivityType(), CRestoreActivity::kActivityType);
    EXPECT_EQ(pActivity->GetOwnerId(), 100);
    EXPECT_EQ(pActivity->GetClientNumber(), kClientNumber);
    EXPECT_EQ(pActivity->GetDescription(), "Documents");
    EXPECT_EQ(pActivity->RequestFlags(), 0x1000u);
}

TEST_F(RestoreSessionTest, OnlyAStopForAFailureClosesTheConnectionAndDropsThePendingMessages)
{
    // Stop reason, connection still up afterwards, messages still pending.
    const struct {
        int nReason;
        bool bConnected;
        int64_t nPending;
    } cases[] = {{1, true, 1}, {5, true, 1}, {CRestoreActivity::kStopReasonFailed, false, 0}};
    for (const auto& c : cases) {
        auto pActivity = MakeActivity();
        EXPECT_EQ(pActivity->HandleClientMessage(FilesRequest({1}), new RestoreReqFiles_Response_Msg(), 0), 0x600);
        pActivity->StopWithReason(c.nReason, nullptr);
        EXPECT_EQ(pActivity->GetQueuedItemCount(), c.nPending) << c.nReason;
        EXPECT_EQ(WaitUntil([&] { return pActivity->ChannelUp() == c.bConnected; }), true) << c.nReason;
        // A stopped producer does not wait.
        PendingClientMessage entry;
        EXPECT_FALSE(pActivity->PopPendingMessage(entry)) << c.nReason;
    }
}

// ---- the producer

TEST_F(RestoreSessionTest, AResumedFileGoesFirstAndTheLastFlagStaysOnTheListsLastRecord)
{
    BindWithProducer();
    // Two entries of the third file: the first is used and removed.
    PostResume({ResumeRecord(13, 2, -1, 3), ResumeRecord(13, 2, -1, 8), ResumeRecord(99, 1, -1, 1)});
    Post(FilesRequest({11, 12, 13, 14, 15}), 0);

    const std::vector<RestoreItem> items = Take(5);
    ASSERT_EQ(items.size(), 5u);
    const int64_t expectedOrder[] = {13, 11, 12, 14, 15};
    for (size_t n = 0; n < items.size(); ++n) {
        const RestoreItem& item = items[n];
        EXPECT_EQ(item.nFileId, expectedOrder[n]) << n;
        EXPECT_EQ(item.bFirst, n == 0) << n;
        EXPECT_EQ(item.bLast, n == 4) << n;
        EXPECT_EQ(item.nResumeBlocks, n == 0 ? 3 : 0) << n;
        EXPECT_EQ(item.nAccountId, kAccount);
        EXPECT_EQ(item.nClientId, kClient);
        EXPECT_EQ(item.nSetId, kRestoreSet);
        EXPECT_EQ(item.nApplicationId, kRestoreApp);
        EXPECT_EQ(item.nDirectoryId, kRestoreDir);
        EXPECT_EQ(item.nGeneration, 2);
        EXPECT_EQ(item.nRestorerParameter, 100 + item.nFileId);
        EXPECT_EQ(item.nIncrementalLength, item.nFileId * 10);
        EXPECT_EQ(item.nBlockStart, -1);
        EXPECT_EQ(item.nBlockCount, 0);
        // The directory has no file store: the files fall back to their paths.
        ASSERT_NE(item.pFileStore, nullptr);
    }
    const std::vector<RestoreResumeFilesList> left = m_pActivity->ResumeList();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].m_nFileId, 13);
    EXPECT_EQ(left[0].m_dReceived, 8);
    EXPECT_EQ(left[1].m_nFileId, 99);
}

TEST_F(RestoreSessionTest, WhenOnlyResumedFilesAreAskedForTheLastOfThemIsTheLast)
{
    BindWithProducer();
    PostResume({ResumeRecord(22, 2, -1, 1), ResumeRecord(21, 2, -1, 2)});
    Post(FilesRequest({21, 22}), 0);
    const std::vector<RestoreItem> items = Take(2);
    ASSERT_EQ(items.size(), 2u);
    // Pass one goes in list order.
    EXPECT_EQ(items[0].nFileId, 21);
    EXPECT_TRUE(items[0].bFirst);
    EXPECT_FALSE(items[0].bLast);
    EXPECT_EQ(items[1].nFileId, 22);
    EXPECT_TRUE(items[1].bLast);
    EXPECT_TRUE(m_pActivity->ResumeList().empty());
}

TEST_F(RestoreSessionTest, FileIdsThatArriveNegativeAreQueuedLikeAnyOther)
{
    // Ids above 2^31 - 1 arrive sign-extended: negative ids are ids too,
    // with a resume list or without one.
    BindWithProducer();
    Post(FilesRequest({-5, 7}), 0);
    std::vector<RestoreItem> items = Take(2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].nFileId, -5);
    EXPECT_EQ(items[1].nFileId, 7);

    PostResume({ResumeRecord(7, 2, -1, 4)});
    Post(FilesRequest({-5, 7, -9}), 0);
    items = Take(3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].nFileId, 7);
    EXPECT_EQ(items[0].nResumeBlocks, 4);
    EXPECT_EQ(items[1].nFileId, -5);
    EXPECT_EQ(items[2].nFileId, -9);
    EXPECT_TRUE(items[2].bLast);
}

TEST_F(RestoreSessionTest, PartsRequestsMatchResumeEntriesByBlockStartAndOperationOneOnlyCounts)
{
    BindWithProducer();
    // Operation 1: the client restored these itself; counted, not queued.
    auto* pCounted = new RestoreReqFLR_Request_Msg();
    for (int64_t n = 0; n < 3; ++n) {
        RestoreReqFLRList& record = pCounted->m_Items.emplace_back();
        record.m_nFileId = 50 + n;
        record.m_nGenOrFlags = 0;
        record.m_dLength = 1000.0;
    }
    Post(pCounted, 1);
    ASSERT_TRUE(WaitUntil([&] { return m_pActivity->RestoredFiles() == 3; }));
    EXPECT_EQ(m_pActivity->RestoredBytes(), 0);

    // Operation 0: a part at block 4.7 (truncated to 4) resumes from the
    // entry with that exact start; the whole file (start -1) from any.
    PostResume({ResumeRecord(31, 2, 9, 5), ResumeRecord(31, 2, 4.7, 2), ResumeRecord(32, 3, 6, 1)});
    auto* pParts = new RestoreReqFLR_Request_Msg();
    pParts->m_Header.m_nAppId = kRestoreApp;
    pParts->m_Header.m_nDirId = kRestoreDir;
    const struct {
        int64_t nFileId;
        int64_t nGeneration;
        double dStart;
        double dLength;
    } records[] = {{30, 2, 0, 3}, {31, 2, 4.7, 2.9}, {32, 3, -1, 0}};
    for (const auto& r : records) {
        RestoreReqFLRList& record = pParts->m_Items.emplace_back();
        record.m_nFileId = r.nFileId;
        record.m_nGenOrFlags = r.nGeneration;
        record.m_dStart = r.dStart;
        record.m_dLength = r.dLength;
    }
    Post(pParts, 0);
    const std::vector<RestoreItem> items = Take(3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].nFileId, 31);
    EXPECT_EQ(items[0].nResumeBlocks, 2);
    EXPECT_EQ(items[0].nBlockStart, 4);
    EXPECT_EQ(items[0].nBlockCount, 2);
    EXPECT_TRUE(items[0].bFirst);
    EXPECT_EQ(items[1].nFileId, 32);
    EXPECT_EQ(items[1].nResumeBlocks, 1);
    EXPECT_EQ(items[1].nBlockStart, -1);
    EXPECT_EQ(items[2].nFileId, 30);
    EXPECT_EQ(items[2].nResumeBlocks, 0);
    EXPECT_TRUE(items[2].bLast);
    for (const RestoreItem& item : items) {
        EXPECT_EQ(item.nRestorerParameter, -1);
        EXPECT_EQ(item.nIncrementalLength, 0);
    }
    ASSERT_EQ(m_pActivity->ResumeList().size(), 1u);
    EXPECT_EQ(m_pActivity->ResumeList()[0].m_dBlockStart, 9);
}

TEST_F(RestoreSessionTest, TheProducerWaitsAtTheQueueLimitAndACompleteStopsTheQueueing)
{
    CShortWaits waits{{CRestoreActivity::s_QueueRecheck, kQueueRecheck}};
    BindWithProducer();
    std::vector<int64_t> ids;
    for (int64_t n = 1; n <= 3000; ++n)
        ids.push_back(n);
    Post(FilesRequest(ids), 0);

    // 1024 items, then the producer waits for a worker.
    ASSERT_TRUE(WaitUntil([&] { return m_pActivity->RestoreQueueSize() == 1024; }));
    std::this_thread::sleep_for(kWatchedRechecks);
    EXPECT_EQ(m_pActivity->RestoreQueueSize(), 1024u);
    const std::vector<RestoreItem> first = Take(100);
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.front().nFileId, 1);
    EXPECT_EQ(first.back().nFileId, 100);
    ASSERT_TRUE(WaitUntil([&] { return m_pActivity->RestoreQueueSize() == 1024; }));

    // The client's Complete arrives while the producer waits: it is
    // answered, and no further file is queued.
    Complete_Request_Msg complete;
    const auto pAnswer = m_Client.Call<Complete_Response_Msg>(complete, 0);
    EXPECT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    EXPECT_TRUE(m_pActivity->CompleteReceived());

    // What was queued before is still taken, in order; nothing more comes.
    const std::vector<RestoreItem> rest = Take(1024);
    ASSERT_EQ(rest.size(), 1024u);
    EXPECT_EQ(rest.front().nFileId, 101);
    EXPECT_EQ(rest.back().nFileId, 1124);
    std::this_thread::sleep_for(kWatchedRechecks);
    EXPECT_EQ(m_pActivity->RestoreQueueSize(), 0u);
}

TEST_F(RestoreSessionTest, SixteenDirectoryRunsHoldTheProducerBackBelowTheItemLimit)
{
    CShortWaits waits{{CRestoreActivity::s_QueueRecheck, kQueueRecheck}};
    m_pActivity = MakeActivity(5);
    std::atomic<int> nQueued{0};
    std::thread producer([&] {
        for (int64_t n = 0; n < 20; ++n) {
            RestoreItem item;
            item.nDirectoryId = 100 + n;   // every item a run of its own
            item.nFileId = n;
            m_pActivity->QueueRestoreItem(item);
            ++nQueued;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return nQueued.load() == 16; }));
    std::this_thread::sleep_for(kWatchedRechecks);
    EXPECT_EQ(nQueued.load(), 16);
    EXPECT_EQ(m_pActivity->RestoreQueueSize(), 16u);
    RestoreItem item;
    ASSERT_TRUE(m_pActivity->TakeRestoreItem(item));
    EXPECT_EQ(item.nFileId, 0);
    EXPECT_TRUE(WaitUntil([&] { return nQueued.load() == 17; }));
    for (int n = 1; n < 20; ++n) {
        ASSERT_TRUE(m_pActivity->TakeRestoreItem(item));
        EXPECT_EQ(item.nFileId, n);
    }
    producer.join();

    // Items of one directory make one run: 1023 of them do not hold back.
    nQueued = 0;
    std::thread sameDirectory([&] {
        for (int64_t n = 0; n < 1100; ++n) {
            RestoreItem one;
            one.nDirectoryId = 7;
            one.nFileId = n;
            m_pActivity->QueueRestoreItem(one);
            ++nQueued;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return nQueued.load() == 1024; }));
    std::this_thread::sleep_for(kWatchedRechecks);
    EXPECT_EQ(nQueued.load(), 1024);
    m_pActivity->Stop();
    sameDirectory.join();
    EXPECT_FALSE(m_pActivity->TakeRestoreItem(item));
}

// ---- the end of the session

TEST_F(RestoreSessionTest, RestoreLogHasOneRowForRestoredBytesAndNoneWithout)
{
    {
        auto pNothing = MakeActivity();
        pNothing->WriteRestoreLog();
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM restore_log"), "0\n");

    auto pActivity = MakeActivity(1, 6);
    pActivity->AddRestoredBytes(1500);
    pActivity->AddRestoredBytes(500);
    pActivity->WriteRestoreLog();
    pActivity->WriteRestoreLog();
    pActivity.reset();   // the destructor writes again: nothing is left
    EXPECT_EQ(m_Db.Query("SELECT rst_type, rst_size::bigint, session_id, flags, reason, box_id, req_id FROM restore_log"),
              "1|2000|0|0|6|20|7\n");
}

TEST_F(RestoreSessionTest, ASnapshotAskedForGivesAWarningAndTheMainStorage)
{
    COverrideSettings settings;
    settings.SetLong(configid::kSnapshotCopies, 1);
    CTestSnapshotClock clock;   // the batch's minute passes at once
    auto pActivity = MakeActivity(2);
    // Bound, so that the connection's end wakes the producer at once.
    m_Server.OnlySession()->SetActivity(pActivity);
    std::thread run([&] { pActivity->Run(); });
    // The snapshot's error as it came, then the warning; the set has no row
    // here, so its look-up is the other error.
    ASSERT_TRUE(WaitUntil([&] { return pActivity->GetWarningCount() >= 1; }));
    EXPECT_EQ(pActivity->GetErrorCount(), 2);
    EXPECT_EQ(&pActivity->ActivePathManager(), &g_sPathManager);
    CApiError last;
    pActivity->GetLastError(last);
    EXPECT_EQ(last.m_nNumber, 115002);   // QVERR_PERFORM_ON_MAIN_STORAGE_WARNING
    EXPECT_EQ(last.m_nType, 0x201);
    // The session ends with its connection; nothing was restored.
    m_Client.Connection().Close();
    run.join();
    EXPECT_EQ(pActivity->GetWarningCount(), 1);
    EXPECT_EQ(pActivity->GetErrorCount(), 2);
    EXPECT_FALSE(pActivity->ChannelUp());
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM restore_log"), "0\n");
}

// ---- RestoreRequest

class RestoreRequestTest : public RestoreSessionTest {
protected:
    void SetUp() override
    {
        RestoreSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_AsyncHandler.Start();
    }
    std::unique_ptr<RestoreRequest_Response_Msg> Ask(int64_t nKind, int32_t nOptions = 0, int64_t nSyncTime = 5000,
                                                     int32_t nStrict = 1)
    {
        RestoreRequest_Request_Msg request;
        RestoreRequestReq& header = request.m_Header;
        header.m_nBackupSetId = kRestoreSet;
        header.m_sBackupSetName = "Documents";
        header.m_nSyncTime = nSyncTime;
        header.m_nOptions = nOptions;
        header.m_nRequestKind = nKind;
        header.m_nRestoreThreads = 5;
        header.m_nRestoreReason = 2;
        header.m_nStrictSync = nStrict;
        return m_Client.Call<RestoreRequest_Response_Msg>(request, 0);
    }
    void PutDescription(int64_t nSyncTime)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kRestoreSet);
        std::filesystem::create_directories(Path("loc1/" + sFolder));
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.syncTime = nSyncTime;
        desc.stats.counts[0] = 1;
        CApiError error;
        ASSERT_TRUE(desc.Save(sFolder, error)) << error.m_sText;
    }
    static bool ReadWriteLockIsFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        // The restore's own holder kind: a conflict is refused at once.
        return GetQvDirector().LockBackupSet(kAccount, kClient, kRestoreSet, kLockModeReadWrite, 3, "TEST", pLock,
                                             error);
    }
    std::shared_ptr<CRestoreActivity> Session()
    {
        return std::dynamic_pointer_cast<CRestoreActivity>(m_Server.OnlySession()->GetActivity());
    }
};

TEST_F(RestoreRequestTest, ARestoreRequestStartsTheSessionHoldingASharedLock)
{
    PutDescription(5000);
    const auto pAnswer = Ask(0);
    ASSERT_EQ(pAnswer->m_Error.m_nNumber, 0) << pAnswer->m_Error.m_sText;
    const std::shared_ptr<CRestoreActivity> pSession = Session();
    ASSERT_NE(pSession, nullptr);
    EXPECT_EQ(pSession->ExtraWorkerCount(), 4);
    EXPECT_EQ(pSession->GetDescription(), "Documents");
    EXPECT_EQ(pSession->GetClientNumber(), kClientNumber);
    EXPECT_FALSE(ReadWriteLockIsFree());
    // The running session takes the client's resume list.
    RestoreResumeFiles_Request_Msg resume;
    resume.m_Items.push_back(ResumeRecord(5, 2, -1, 3));
    const auto pResumed = m_Client.Call<RestoreResumeFiles_Response_Msg>(resume, 0);
    EXPECT_EQ(pResumed->m_Error.m_nNumber, 0) << pResumed->m_Error.m_sText;
    EXPECT_EQ(pSession->ResumeList().size(), 1u);

    // The client's end ends the session and lets the lock go.
    m_Client.Connection().Close();
    ASSERT_TRUE(WaitUntil([&] { return ReadWriteLockIsFree(); }));
}

}  // namespace restoresession_pg
