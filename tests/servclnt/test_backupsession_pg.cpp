// The run of a backup session over a real client connection (the test
// client) against a system database of the test's own: the client's pause
// and resume (FileQueue) as the queue grows and shrinks and while it idles,
// the connection not read while the queue is full, Complete and the
// BackupFileW that come after it, library files answered at once, a failed
// session, the set root's mark, the operators told of a set without a size
// row, the delete-lock warning, the set's last-backup columns against the
// session's connection_log row, and the delayed replication update.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/backup/backupactivity.h"
#include "api/apimanager.h"
#include "common/overridesettings.h"
#include "common/shortwaits.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "common/waituntil.h"
#include "ombrixapi/records/backupstartrecords.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/listeners/clientserver.h"
#include "system/chain/activity.h"
#include "system/chain/applicationstop.h"
#include "system/streams/stoppable.h"
#include "util/configids.h"
#include "loggedinclient.h"

namespace backupsession_pg {

constexpr int64_t kSessionSet = 7;
constexpr int kNoopDeleteOperation = 3;   // nothing at all in a set of type 3
constexpr int32_t kNoopSetType = 3;

// A gate the session's item hook waits at, so that the test decides when
// the session's thread works on its messages.
class CItemGate {
public:
    void Hold(int /*nMessageId*/)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_nArrived;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_bOpen; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Changed.notify_all();
    }
    bool WaitArrived(int nCount)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_nArrived >= nCount; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bOpen = false;
    int m_nArrived = 0;
};

// The answers the client's asynchronous requests got.
struct CAnswers {
    std::atomic<int> nCount{0};
    std::mutex mutex;
    std::vector<int64_t> statuses;
    std::vector<int64_t> errors;
    std::vector<size_t> items;
};

// Records the operators' refresh notices the director sends.
class CRefreshRecorder : public IOperatorRefreshTarget {
public:
    void SendTreeRefresh(int32_t nKind, int32_t nFirst, int32_t nSecond, const char*, const char*) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Notices.push_back({nKind, nFirst, nSecond});
    }
    std::vector<std::vector<int32_t>> Notices()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Notices;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::vector<int32_t>> m_Notices;
};

class BackupSessionTest : public CLoggedInClientTest {
protected:
    BackupSessionTest() : CLoggedInClientTest("qvbackupsession_", "data") {}

    std::shared_ptr<CBackupActivity> StartSession(int64_t nSet = kSessionSet, int32_t nSetType = kNoopSetType)
    {
        StartBackup_Request_Msg request;
        StartBackupReq& header = request.m_Header;
        header.m_nBackupSetId = nSet;
        header.m_nSetType = nSetType;
        header.m_sSetName = "Documents";
        header.m_nSyncTime = 5000;
        const auto response = m_Client.Call<StartBackup_Response_Msg>(request, 0);
        EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        return std::dynamic_pointer_cast<CBackupActivity>(m_Server.OnlySession()->GetActivity());
    }
    // Sends the request without waiting; its answer is recorded.
    template <class Response>
    void Post(Abstract_Api_Structure* pRequest, int nOperation, CAnswers& answers)
    {
        m_Client.Connection().Manager()->CallOperationAsync(
            pRequest,
            [&answers](Abstract_Api_Structure* pResponse) {
                std::lock_guard<std::mutex> lock(answers.mutex);
                answers.statuses.push_back(pResponse->m_nStatus);
                answers.errors.push_back(pResponse->m_Error.m_nNumber);
                auto* pTyped = dynamic_cast<Response*>(pResponse);
                answers.items.push_back(pTyped != nullptr ? pTyped->m_Items.size() : 0);
                ++answers.nCount;
            },
            nOperation, 0);
    }
    void PostNoop(CAnswers& answers)
    {
        Post<DeleteRequest_Response_Msg>(new DeleteRequest_Request_Msg(), kNoopDeleteOperation, answers);
    }
    std::vector<int64_t> FileQueues() { return m_Client.Connection().Dispatcher().FileQueues(); }
    // The session's body takes one message and is held with it at the gate,
    // so that what is posted next stays queued.
    void HoldTheBody(CBackupActivity& session, CItemGate& gate, CAnswers& answers)
    {
        session.SetItemHook([&gate](int nMessageId) { gate.Hold(nMessageId); });
        PostNoop(answers);
        ASSERT_TRUE(gate.WaitArrived(1));
    }
    void EndSession(const std::shared_ptr<CBackupActivity>& pSession)
    {
        m_Client.Connection().Close();
        ASSERT_TRUE(WaitUntil([&] { return !g_Application.Activities().IsRegistered(pSession); }));
    }
};

TEST_F(BackupSessionTest, TheClientPausesAtTheQueuesLimitIsNotReadWhenItIsFullAndResumesNearItsEnd)
{
    std::shared_ptr<CBackupActivity> pSession = StartSession();
    ASSERT_NE(pSession, nullptr);
    CItemGate gate;
    CAnswers answers;
    // The first message is taken and held; 800 more queue without a pause.
    ASSERT_NO_FATAL_FAILURE(HoldTheBody(*pSession, gate, answers));
    for (int i = 0; i < 800; ++i)
        PostNoop(answers);
    ASSERT_TRUE(WaitUntil([&] { return pSession->GetQueuedItemCount() == 800; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(FileQueues().empty());

    // The 801st queued message pauses the client, once within the pause.
    PostNoop(answers);
    ASSERT_TRUE(WaitUntil([&] { return FileQueues().size() == 1; }));
    EXPECT_EQ(FileQueues(), (std::vector<int64_t>{0}));

    // Past the receive limit the connection is no longer read: a few more
    // than the limit may have been read already, the rest waits.
    constexpr int kSent = 1 + 801 + 1500;
    for (int i = 0; i < 1500; ++i)
        PostNoop(answers);
    ASSERT_TRUE(WaitUntil([&] { return pSession->GetQueuedItemCount() >= CBackupActivity::kReceiveLimit; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t nQueued = pSession->GetQueuedItemCount();
    EXPECT_LT(nQueued, CBackupActivity::kReceiveLimit + 50);
    EXPECT_LT(nQueued, kSent - 1);
    EXPECT_FALSE(pSession->CanAcceptData());
    EXPECT_EQ(answers.nCount.load(), 0);
    EXPECT_EQ(FileQueues(), (std::vector<int64_t>{0}));

    // Let go: every message is answered in turn (the connection is read
    // again below the limit), and the client resumes once, at 200 left.
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return answers.nCount.load() == kSent; }, std::chrono::seconds(120)));
    EXPECT_EQ(pSession->GetQueuedItemCount(), 0);
    EXPECT_EQ(FileQueues(), (std::vector<int64_t>{0, 1}));
    {
        std::lock_guard<std::mutex> lock(answers.mutex);
        EXPECT_EQ(std::count(answers.errors.begin(), answers.errors.end(), 0), kSent);
    }
    EndSession(pSession);
}

TEST_F(BackupSessionTest, AnIdleSessionResumesTheClientAtEachInterval)
{
    std::shared_ptr<CBackupActivity> pSession = StartSession();
    ASSERT_NE(pSession, nullptr);
    pSession->SetIdleResumeSeconds(1);
    // The body looks at the interval after each of its idle waits (5 s in
    // the server), shortened here.
    pSession->SetIdleWaitStep(std::chrono::milliseconds(200));
    ASSERT_TRUE(WaitUntil([&] { return FileQueues().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(FileQueues(), (std::vector<int64_t>(FileQueues().size(), 1)));
    EndSession(pSession);
}

TEST_F(BackupSessionTest, CompleteDropsOnlyTheFilesSentAfterItAndLibraryFilesAreAnsweredAtOnce)
{
    std::shared_ptr<CBackupActivity> pSession = StartSession();
    ASSERT_NE(pSession, nullptr);
    CItemGate gate;
    CAnswers held, before, complete, after, library;
    ASSERT_NO_FATAL_FAILURE(HoldTheBody(*pSession, gate, held));
    // Abandons a file no writer receives: answered, whatever it says.
    auto* pBefore = new BackupFileW_Request_Msg();
    pBefore->m_Header.m_nFileId = 10;
    Post<BackupFileW_Response_Msg>(pBefore, 4, before);
    auto* pComplete = new Complete_Request_Msg();
    pComplete->m_Header.m_nValue = 0;
    Post<Complete_Response_Msg>(pComplete, 0, complete);
    auto* pAfter = new BackupFileW_Request_Msg();
    pAfter->m_Header.m_nFileId = 11;
    Post<BackupFileW_Response_Msg>(pAfter, 4, after);
    ASSERT_TRUE(WaitUntil([&] { return pSession->GetQueuedItemCount() == 3; }));

    // A library file does not wait behind the held queue: status word plus
    // one, no items.
    auto* pLibrary = new BackupFileW_Request_Msg();
    pLibrary->m_nStatus = 41;
    pLibrary->m_Header.m_dField4 = 100.0;
    Post<BackupFileW_Response_Msg>(pLibrary, 1, library);
    ASSERT_TRUE(WaitUntil([&] { return library.nCount.load() == 1; }));
    EXPECT_EQ(library.statuses, (std::vector<int64_t>{42}));
    EXPECT_EQ(library.items, (std::vector<size_t>{0}));
    EXPECT_EQ(pSession->GetQueuedItemCount(), 3);

    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return complete.nCount.load() == 1 && pSession->GetQueuedItemCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(held.nCount.load(), 1);
    EXPECT_EQ(before.nCount.load(), 1);
    EXPECT_EQ(complete.errors, (std::vector<int64_t>{0}));
    EXPECT_EQ(after.nCount.load(), 0);

    // The session ends with its connection: the set's last-backup columns
    // and the session's row tell the same outcome.
    const int64_t nActivityId = pSession->GetActivityId();
    EndSession(pSession);
    const std::string sSession =
        m_Db.Query("SELECT completion, status, warning, client_stop FROM connection_log WHERE session_id = " +
                   std::to_string(nActivityId));
    const std::string sSet = m_Db.Query(
        "SELECT lastbkup_comp, lastbkup_sys_err, lastbkup_sys_warn, lastbkup_clt_stop FROM backup_sets "
        "WHERE box_id = 20 AND req_id = 7");
    EXPECT_FALSE(sSession.empty());
    EXPECT_EQ(sSet, sSession);
    EXPECT_EQ(m_Db.Query("SELECT lastbkup_sys_sess = " + std::to_string(nActivityId) +
                         ", lastbkup_time > 0 FROM backup_sets WHERE box_id = 20 AND req_id = 7"),
              "t|t\n");
    EXPECT_NE(sSet.substr(0, 3), "-2|");
}

TEST_F(BackupSessionTest, AFailedSessionClosesItsConnectionAndDropsItsQueueAtOnce)
{
    std::shared_ptr<CBackupActivity> pSession = StartSession();
    ASSERT_NE(pSession, nullptr);
    CItemGate gate;
    CAnswers answers;
    ASSERT_NO_FATAL_FAILURE(HoldTheBody(*pSession, gate, answers));
    for (int i = 0; i < 5; ++i)
        PostNoop(answers);
    ASSERT_TRUE(WaitUntil([&] { return pSession->GetQueuedItemCount() == 5; }));

    // The framework's stop of a session that failed: the connection goes
    // before the message being worked on is done; nothing is answered.
    std::thread stopper([&] { static_cast<IStoppable&>(*pSession).StopWithReason(kStopReasonException, "failed"); });
    EXPECT_TRUE(m_Client.Connection().WaitDisconnected());
    gate.Open();
    stopper.join();
    EXPECT_EQ(pSession->GetQueuedItemCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !g_Application.Activities().IsRegistered(pSession); }));
    EXPECT_EQ(answers.nCount.load(), 0);
}

TEST_F(BackupSessionTest, TheSetsRowShowsARunningBackupWhileTheSessionRuns)
{
    std::shared_ptr<CBackupActivity> pSession = StartSession();
    ASSERT_NE(pSession, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return m_Db.Query("SELECT lastbkup_comp, lastbkup_sys_sess FROM backup_sets WHERE req_id = 7") ==
               "-2|" + std::to_string(pSession->GetActivityId()) + "\n";
    }));
    EndSession(pSession);
}

TEST_F(BackupSessionTest, ASessionEndedWithTheMarkFlagsTheSetsRootDescription)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSessionSet);
    for (const bool bMark : {false, true}) {
        SCOPED_TRACE(bMark);
        std::shared_ptr<CBackupActivity> pSession = StartSession();
        ASSERT_NE(pSession, nullptr);
        pSession->OnSessionEnd(bMark);
        EndSession(pSession);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(desc.Load(sFolder, error)) << error.m_sText;
        EXPECT_EQ((desc.flags & 4) != 0, bMark);
        CApiError reconnect;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), reconnect)) << reconnect.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    }
}

TEST_F(BackupSessionTest, TheOperatorsAreToldOfASetWithoutASizeRow)
{
    auto pRecorder = std::make_shared<CRefreshRecorder>();
    g_LocalQvDirector.AttachOperatorListener(pRecorder);
    const struct {
        int64_t nSet;
        bool bSizeRow;
    } kCases[] = {{7, false}, {8, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nSet);
        if (c.bSizeRow) {
            ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_size (box_id, req_id) VALUES (20, " + std::to_string(c.nSet) +
                                  ")"));
        }
        const size_t nBefore = pRecorder->Notices().size();
        std::shared_ptr<CBackupActivity> pSession = StartSession(c.nSet);
        ASSERT_NE(pSession, nullptr);
        const std::vector<std::vector<int32_t>> notices = pRecorder->Notices();
        const std::vector<std::vector<int32_t>> added(notices.begin() + static_cast<std::ptrdiff_t>(nBefore),
                                                      notices.end());
        if (c.bSizeRow)
            EXPECT_TRUE(added.empty());
        else
            EXPECT_EQ(added, (std::vector<std::vector<int32_t>>{{9, 1, 20}}));
        EndSession(pSession);
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    }
    g_LocalQvDirector.DetachOperatorListener(pRecorder.get());
}

TEST_F(BackupSessionTest, ADeleteLockedClientIsWarnedAndItsDeletionsAreLocked)
{
    const struct {
        const char* pszRow;   // the delete_lock row, or none
        bool bLocked;
    } kCases[] = {
        {nullptr, false},
        {"(1, NULL, 1)", true},    // the whole account
        {"(1, 20, 3)", false},     // a superseded lock of the client
        {"(1, 20, 1)", true},      // the client
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszRow != nullptr ? c.pszRow : "none");
        ASSERT_TRUE(m_Db.Exec("DELETE FROM delete_lock"));
        if (c.pszRow != nullptr) {
            ASSERT_TRUE(m_Db.Exec(std::string("INSERT INTO delete_lock (account_id, box_id, state) VALUES ") +
                                  c.pszRow));
        }
        const size_t nReports = m_Client.Connection().Dispatcher().ReportCount();
        std::shared_ptr<CBackupActivity> pSession = StartSession();
        ASSERT_NE(pSession, nullptr);
        if (c.bLocked) {
            ASSERT_TRUE(WaitUntil([&] { return m_Client.Connection().Dispatcher().ReportCount() > nReports; }));
            const auto report = m_Client.Connection().Dispatcher().Reports().back();
            EXPECT_EQ(report.nNumber, 114872);   // QVERR_DELETE_LOCKED_BACKUP_INFO
            EXPECT_EQ(report.nSeverity, 1);      // a warning
            EXPECT_NE(report.sText.find("Delete Lock"), std::string::npos) << report.sText;
            EXPECT_TRUE(WaitUntil([&] { return pSession->DeletionsLocked(); }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(m_Client.Connection().Dispatcher().ReportCount(), nReports);
            EXPECT_FALSE(pSession->DeletionsLocked());
        }
        EndSession(pSession);
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    }
}

// Whether the director's replication queue holds a push of the set to each
// other member (2 and 3).
bool ReplicationQueued(int64_t nSet)
{
    std::vector<ReplicationRequest> requests;
    GetQvDirector().ReplicationGetRequests(requests);
    int nMembers = 0;
    for (const ReplicationRequest& request : requests)
        if (request.nAccountId == 1 && request.nBoxId == 20 && request.nSetId == nSet && request.nKind == 3 &&
            (request.nMemberId == 2 || request.nMemberId == 3))
            ++nMembers;
    return nMembers == 2;
}

TEST_F(BackupSessionTest, TheReplicationUpdateComesAfterTheWaitUnlessTheApplicationStops)
{
    COverrideSettings settings;
    settings.SetLong(configid::kGroupReplication, 1);
    settings.SetLong(configid::kReplicationServerId, 1);
    // The client is shared in a group of three.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvsys_group VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')"));
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET flags = flags | 32 WHERE box_id = 20"));
    std::atomic<int> nStopState{0};
    SetApplicationStopProbe([&nStopState] { return nStopState.load(); });

    // Set 31: the application runs on through a wait of a second; set 32:
    // it stops during a wait of a minute, which then ends within a step.
    for (const int64_t nSet : {int64_t{31}, int64_t{32}}) {
        SCOPED_TRACE(nSet);
        CShortWaits waits{{g_ReplicationUpdateDelay, nSet == 31 ? std::chrono::seconds(1) : std::chrono::seconds(60)},
                          {g_ReplicationUpdateStep, std::chrono::milliseconds(50)}};
        nStopState.store(0);
        const int nWaitingBefore = ReplicationUpdatesWaiting();
        std::shared_ptr<CBackupActivity> pSession = StartSession(nSet);
        ASSERT_NE(pSession, nullptr);
        EndSession(pSession);
        EXPECT_FALSE(ReplicationQueued(nSet));
        if (nSet == 31) {
            EXPECT_TRUE(WaitUntil([&] { return ReplicationQueued(nSet); }, std::chrono::seconds(20)));
        } else {
            // Stopped during the wait: it ends, and nothing comes.
            ASSERT_TRUE(WaitUntil([&] { return ReplicationUpdatesWaiting() > nWaitingBefore; },
                                  std::chrono::seconds(20)));
            nStopState.store(1);
            ASSERT_TRUE(WaitUntil([] { return ReplicationUpdatesWaiting() == 0; }, std::chrono::seconds(20)));
            EXPECT_FALSE(ReplicationQueued(nSet));
        }
        CApiError error;
        ASSERT_TRUE(m_Client.Connect(m_Server.Port(), error)) << error.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return m_Server.LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"); }));
    }
    SetApplicationStopProbe([] { return g_Application.GetStopState(); });
}

}  // namespace backupsession_pg
