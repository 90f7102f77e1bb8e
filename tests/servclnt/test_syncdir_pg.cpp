// SyncDir and SyncUnconfirmed over a real client connection, against a
// system database and a storage location of the test's own: the stamp
// query; the start's refusals and starts, each refusal leaving no session
// and the set unlocked; the rebuild of a missing description (an empty set
// removed, a set whose directory cannot be listed left alone, the link
// cache switched off and on again every time); the ten attempts at the
// global rebuild lock; the session holding the set's lock until its
// connection ends or it is stopped; and the three statuses of an
// unconfirmed file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/recovery/recoveryactivity.h"
#include "activity/sync/syncactivity.h"
#include "activity/sync/syncrecoverywait.h"
#include "common/backupclient/syncrequests.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/storedfile.h"
#include "common/nulldirectorservices.h"
#include "common/overridesettings.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/records/backupstatusrecords.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/listeners/qvsysclntserver.h"
#include "serv/clnt/syncdir.h"
#include "setfolderfixture.h"
#include "system/stores/filestore.h"
#include "util/configids.h"
#include "util/settings.h"

namespace syncdir_pg {

constexpr int64_t kStoredStamp = 5000;
// Long enough to be read, and no cookie any coder wrote.
constexpr const char* kForeignCookie = "not-a-size-cookie-of-this-server";

// The link-cache calls of the director, in order: "off", "drop", "on".
class CLinkCacheRecorder : public CNullDirectorServices {
public:
    void InvalidateLinkCache(int64_t, int64_t, int64_t) override { Add("drop"); }
    void SetLinkCacheEnabled(bool bEnabled) override { Add(bEnabled ? "on" : "off"); }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls;
    }

private:
    void Add(const char* psz)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back(psz);
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
};

// A session of the connection that runs until it is stopped.
class CWaitingSession : public CClientActivity {
public:
    CWaitingSession() : CClientActivity(101) { SetActivityType(101); }
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return IsStopRequested() || m_bEnded; });
    }
    void WakeIO() override { Wake(false); }
    void OnStop() override { Wake(false); }
    void Interrupt() override { Wake(true); }

private:
    void Wake(bool bEnd)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bEnded = m_bEnded || bEnd;
        m_Changed.notify_all();
    }
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bEnded = false;
};

class SyncDirTest : public CSetFolderTest {
protected:
    SyncDirTest() : CSetFolderTest("qvsyncdir_") {}

    void SetUp() override
    {
        CSetFolderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pFormerServices = GetDirectorServices();
        SetDirectorServices(&m_LinkCache);
        m_Server = std::make_unique<CTestClientServer>();
        m_Client = std::make_unique<CTestClient>();
        ASSERT_TRUE(m_Server->Start());
        CApiError error;
        ASSERT_TRUE(m_Client->Connect(m_Server->Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server->LogIn({kFolderAccount, kFolderClient, 0}, kFolderClientNumber, "ACC1"));
    }
    void TearDown() override
    {
        SetSyncRebuildPause(nullptr);
        if (m_Client)
            m_Client->Connection().Close();
        if (m_Server)
            m_Server->Finish();
        m_Client.reset();
        m_Server.reset();
        CSetFolderTest::TearDown();
        if (!IsSkipped())
            SetDirectorServices(m_pFormerServices);
    }

    // A new logged-in connection in place of the current one; with a
    // dispatcher, the server's requests to the client go to it.
    void Reconnect(std::shared_ptr<Api_Server_Manager> pDispatcher = nullptr)
    {
        m_Client->Connection().Close();
        m_Client.reset();
        ASSERT_TRUE(WaitUntil([&] { return m_Server->Listener().GetConnections().empty(); },
                              std::chrono::seconds(10)));
        m_Client = pDispatcher ? std::make_unique<CTestClient>(std::move(pDispatcher)) : std::make_unique<CTestClient>();
        CApiError error;
        ASSERT_TRUE(m_Client->Connect(m_Server->Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_Server->LogIn({kFolderAccount, kFolderClient, 0}, kFolderClientNumber, "ACC1"));
    }

    static SyncDir_Request_Msg Request(int64_t nFlags, int64_t nStamp, const std::string& sCookie = "",
                                       int64_t nSetId = kFolderSet)
    {
        SyncDir_Request_Msg request;
        request.m_Header.m_sDescription = "Set A";
        request.m_Header.m_nFlags = nFlags;
        request.m_Header.m_nSetId = nSetId;
        request.m_Header.m_nSetTime = nStamp;
        request.m_Header.m_sSizeCookie = sCookie;
        return request;
    }
    std::unique_ptr<SyncDir_Response_Msg> Call(SyncDir_Request_Msg& request, int nOperation)
    {
        auto pResponse = std::make_unique<SyncDir_Response_Msg>();
        m_Client->Connection().Manager()->CallOperation(&request, pResponse.get(), nOperation, 0);
        return pResponse;
    }

    std::shared_ptr<CSyncActivity> RunningSync()
    {
        std::vector<ActivityInfo> list;
        m_Activities.ListActivities(list);
        for (const ActivityInfo& info : list)
            if (auto pSync = std::dynamic_pointer_cast<CSyncActivity>(m_Activities.FindActivity(info.m_nActivityId)))
                return pSync;
        return nullptr;
    }
    size_t ActivityCount()
    {
        std::vector<ActivityInfo> list;
        m_Activities.ListActivities(list);
        return list.size();
    }
    static bool SetIsFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kFolderAccount, kFolderClient, kFolderSet, kLockModeReadWrite, 2,
                                             "probe", pLock, error);
    }
    // The set directory's physical path, without the last separator.
    std::string SetDir()
    {
        std::string s = Path("root/" + m_sSetPath);
        while (!s.empty() && s.back() == '/')
            s.pop_back();
        return s;
    }
    void PutFile(const std::string& sPhysical, const std::string& sBytes)
    {
        std::filesystem::create_directories(std::filesystem::path(sPhysical).parent_path());
        std::ofstream(sPhysical, std::ios::binary) << sBytes;
    }

    CLinkCacheRecorder m_LinkCache;
    IDirectorServices* m_pFormerServices = nullptr;
    std::unique_ptr<CTestClientServer> m_Server;
    std::unique_ptr<CTestClient> m_Client;
};

// ---- the stamp query

TEST_F(SyncDirTest, StampQueryAnswersTheDescriptionsStampOrZeroWithTheLoadError)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    SyncDir_Request_Msg request = Request(0, 0);
    auto response = Call(request, kSyncDirOpStamp);
    EXPECT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_EQ(response->m_Items.size(), 1u);
    EXPECT_EQ(response->m_Items[0].m_nSortKey1, kFolderSet);
    EXPECT_EQ(response->m_Items[0].m_nField2, kStoredStamp);
    EXPECT_EQ(response->m_Items[0].m_nField1, 0);

    // A description that cannot be read: the load's error (an answer with
    // an error travels in the transport's error form, without items).
    PutFile(SetDir() + "/_dirdesc", "not a description");
    response = Call(request, kSyncDirOpStamp);
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_NE(response->m_Error.m_sText.find("_dirdesc"), std::string::npos) << response->m_Error.m_sText;

    // Set 0 never names a path; operation 0 is not served.
    SyncDir_Request_Msg none = Request(0, 0, "", 0);
    response = Call(none, kSyncDirOpStamp);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DIR_LOCATION"));
    EXPECT_TRUE(response->m_Items.empty());
    response = Call(request, 0);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(m_LinkCache.Calls().empty());
}

// ---- refusals and starts

struct StartCase {
    const char* pszName;
    int64_t nFlags;
    int64_t nStampOffset;     // the request's stamp = the stored one + this
    int64_t nStatus;          // the request's status word (bit 0: one hour ahead allowed)
    const char* pszCookie;
    bool bUnreadableDesc;
    const char* pszRefusal;   // null: the session starts
    int64_t nFlagsSet;        // a start: the bits the session's request must carry
    int64_t nFlagsClear;      // a start: the bits it must not carry
};

const StartCase kStartCases[] = {
    {"set flag 0x80000000", static_cast<int64_t>(0x80000000u), 0, 0, "", false, "RODOZIRIZ_DISABLED_FEATURE_ERR",
     0, 0},
    {"set flag 0x40000000", 0x40000000, 0, 0, "", false, "RODOZIRIZ_DISABLED_FEATURE_ERR", 0, 0},
    {"non-strict, in step", 0, 0, 0, "", false, nullptr, 0, kSyncDirSizeMismatch | kSyncDirSetCreated},
    {"non-strict, the client's mismatch bit cleared", kSyncDirSizeMismatch, 0, 0, "", false, nullptr, 0,
     kSyncDirSizeMismatch},
    {"non-strict, stamp out of step", 0, 77, 0, "", false, nullptr, 0, 0},
    {"non-strict, unreadable description, cookie out of step", 0, 0, 0, kForeignCookie, true, nullptr,
     kSyncDirSizeMismatch, kSyncDirSetCreated},
    {"strict 0x8, in step", kSyncDirNoFollowUp, 0, 0, "", false, nullptr, 0, kSyncDirSizeMismatch},
    {"strict 0x200, stamp out of step", kSyncDirFileMode, 77, 0, "", false, "RODOZIRIZ_BSET_NOT_SYNC_ERR", 0, 0},
    {"strict, one hour ahead without the tolerance bit", kSyncDirNoFollowUp, 3600, 0, "", false,
     "RODOZIRIZ_BSET_NOT_SYNC_ERR", 0, 0},
    {"strict, one hour ahead with the tolerance bit", kSyncDirNoFollowUp, 3600, 1, "", false, nullptr, 0, 0},
    {"strict, unreadable description", kSyncDirNoFollowUp, 0, 0, "", true, "RODOZIRIZ_BSET_NOT_SYNC_ERR", 0, 0},
    {"strict, cookie out of step", kSyncDirNoFollowUp, 0, 0, kForeignCookie, false, "RODOZIRIZ_BSET_NOT_SYNC_ERR",
     0, 0},
};

TEST_F(SyncDirTest, StartTableRefusesBeforeTheActivityOrStartsItWithTheFlagsSet)
{
    // A description with a data directory below it, so that a stamp of 0
    // is no free pass.
    std::filesystem::create_directories(SetDir() + "/1/2");
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
        // Without a readable description the session's first step asks the
        // client for the set's (FullSyncInfo); a client that never answers
        // holds it there, so that the session is still whole for the checks
        // below.  (One that refuses ends it: the set has no row to name it.)
        std::shared_ptr<backupclient::CSyncReceiver> pReceiver;
        if (c.bUnreadableDesc) {
            PutFile(SetDir() + "/_dirdesc", "not a description");
            pReceiver = std::make_shared<backupclient::CSyncReceiver>();
            pReceiver->SetFullSyncAnswer(backupclient::FullSyncAnswer::kIgnore, {});
            ASSERT_NO_FATAL_FAILURE(Reconnect(pReceiver));
        }
        SyncDir_Request_Msg request = Request(c.nFlags, kStoredStamp + c.nStampOffset, c.pszCookie);
        request.m_nStatus = c.nStatus;
        auto response = Call(request, kSyncDirOpStart);
        if (c.pszRefusal != nullptr) {
            EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber(c.pszRefusal)) << response->m_Error.m_sText;
            EXPECT_EQ(ActivityCount(), 0u);
            EXPECT_TRUE(SetIsFree());
            continue;
        }
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        std::shared_ptr<CSyncActivity> pSync;
        ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
        if (pReceiver) {
            ASSERT_TRUE(pReceiver->WaitFullSyncQuestions(1, std::chrono::seconds(10)));
            const std::vector<FullSyncInfoReq> questions = pReceiver->FullSyncQuestions();
            EXPECT_EQ(questions.front().m_nKind, 1);
            EXPECT_EQ(questions.front().m_nItemId, kFolderSet);
        }
        EXPECT_EQ(pSync->GetSetId(), kFolderSet);
        // The session is the server's own, for the client's login; its
        // status word says when it recounts the set (signature mode, which
        // a size cookie out of step turns on).
        EXPECT_EQ(pSync->GetOwnerId(), kSystemOwnerId);
        EXPECT_EQ(pSync->GetSubType(), (pSync->GetSetFlags() & CSyncActivity::kFlagSignatureMode) != 0 ? 22 : 0);
        EXPECT_EQ(pSync->GetSetFlags() & c.nFlagsSet, c.nFlagsSet);
        EXPECT_EQ(pSync->GetSetFlags() & c.nFlagsClear, 0);
        EXPECT_TRUE(pSync->HoldsSession());
        EXPECT_TRUE(pSync->HoldsSetLock());
        EXPECT_FALSE(SetIsFree());
        // One session on a connection: a later SyncDir is the session's
        // (taken and answered at once), unless the session takes no further
        // lists (0x8): then the dispatcher refuses a second start before any
        // lock.  The first goes on either way.
        SyncDir_Request_Msg again = Request(0, kStoredStamp);
        auto second = Call(again, kSyncDirOpStart);
        if ((pSync->GetSetFlags() & kSyncDirNoFollowUp) != 0)
            EXPECT_EQ(second->m_Error.m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"));
        else
            EXPECT_EQ(second->m_Error.m_nNumber, 0) << second->m_Error.m_sText;
        EXPECT_EQ(RunningSync(), pSync);
        // A stop ends the session (one held in the client's question too),
        // lets go of all it holds and closes the client's channel.
        pSync->StopWithReason(kStopReasonUser, "test");
        ASSERT_TRUE(WaitUntil([&] { return !pSync->HoldsSetLock() && ActivityCount() == 0; },
                              std::chrono::seconds(10)));
        EXPECT_FALSE(pSync->HoldsSession());
        EXPECT_FALSE(pSync->HoldsRequest());
        EXPECT_TRUE(SetIsFree());
        ASSERT_NO_FATAL_FAILURE(Reconnect());
    }
    // No start met a missing description: the link cache was never touched.
    EXPECT_TRUE(m_LinkCache.Calls().empty());
}

// The set's description cannot be read, the client refuses to name the
// set and no backup_sets row names it: the session ends by itself, closes
// the channel and lets go of the set, storing and removing nothing.
TEST_F(SyncDirTest, ASetNobodyCanNameEndsTheSessionAfterTheClientsRefusal)
{
    std::filesystem::create_directories(SetDir() + "/1/2");
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    const std::string sDescription = SetDir() + "/_dirdesc";
    PutFile(sDescription, "not a description");
    auto pReceiver = std::make_shared<backupclient::CSyncReceiver>();
    pReceiver->SetFullSyncAnswer(backupclient::FullSyncAnswer::kRefuse, {});
    ASSERT_NO_FATAL_FAILURE(Reconnect(pReceiver));
    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(pReceiver->WaitFullSyncQuestions(1, std::chrono::seconds(10)));
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(SetIsFree());
    EXPECT_TRUE(WaitUntil([&] { return m_Server->Listener().GetConnections().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(pReceiver->FullSyncQuestions().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(SetDir() + "/1/2"));
    EXPECT_EQ(ReadFileText(sDescription), "not a description");
}

TEST_F(SyncDirTest, SetZeroAndARunningActivityAreRefusedBeforeAnyLock)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    // Another holder of the set's lock would refuse a lock: the refusals
    // come first.
    std::shared_ptr<CBackupSetLock> pHeld;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kFolderAccount, kFolderClient, kFolderSet, kLockModeReadWrite, 1,
                                              "holder", pHeld, error));
    SyncDir_Request_Msg zero = Request(0, kStoredStamp, "", 0);
    auto response = Call(zero, kSyncDirOpStart);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_OPERATION_UNEXPECTED"));
    EXPECT_NE(response->m_Error.m_sText.find("SyncDir"), std::string::npos) << response->m_Error.m_sText;

    auto pBackup = std::make_shared<CWaitingSession>();
    ASSERT_TRUE(m_Server->OnlySession()->StartSessionActivity(pBackup, error)) << error.m_sText;
    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION"));
    EXPECT_EQ(RunningSync(), nullptr);

    // With the activity gone, the held lock refuses the start.
    pBackup->StopWithReason(kStopReasonUser, "test");
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(10)));
    response = Call(request, kSyncDirOpStart);
    EXPECT_NE(response->m_Error.m_nNumber, 0);
    EXPECT_EQ(RunningSync(), nullptr);
    pHeld.reset();
    EXPECT_TRUE(SetIsFree());
}

TEST_F(SyncDirTest, TheSessionLetsGoOfTheLockWhenItsConnectionEnds)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    // The stored set has no row yet: the session writes it back from the
    // description before it looks the set up.
    ASSERT_EQ(m_Db.Query("SELECT count(*) FROM backup_sets"), "0\n");
    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    std::shared_ptr<CSyncActivity> pSync;
    ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
    EXPECT_FALSE(SetIsFree());
    m_Client->Connection().Close();
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(20)));
    EXPECT_FALSE(pSync->HoldsSession());
    EXPECT_FALSE(pSync->HoldsSetLock());
    EXPECT_TRUE(SetIsFree());
    EXPECT_EQ(m_Db.Query("SELECT box_id, req_id, set_name, active FROM backup_sets"), "20|7|Set A|1\n");
    EXPECT_GT(pSync->GetWarningCount(), 0);
}

// ---- the rebuild of a missing description

TEST_F(SyncDirTest, MissingDescriptionOfAnEmptySetRemovesItsDirectoryAndRefuses)
{
    ASSERT_TRUE(std::filesystem::is_directory(SetDir()));
    SyncDir_Request_Msg request = Request(0, 0);
    auto response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_SET_NOT_FOUND_ERR")) << response->m_Error.m_sText;
    EXPECT_FALSE(std::filesystem::exists(SetDir()));
    EXPECT_EQ(m_LinkCache.Calls(), (std::vector<std::string>{"off", "drop", "on"}));
    EXPECT_EQ(ActivityCount(), 0u);
    EXPECT_TRUE(SetIsFree());
}

TEST_F(SyncDirTest, MissingDescriptionOfASetWithDataStartsFlaggedAsRebuilt)
{
    PutFile(SetDir() + "/1/2/3", "data");
    // The client leaves the session's question for the set's description
    // unanswered, so the session is still there to be looked at (a refusal
    // would end it, no backup_sets row naming the set).
    auto pReceiver = std::make_shared<backupclient::CSyncReceiver>();
    pReceiver->SetFullSyncAnswer(backupclient::FullSyncAnswer::kIgnore, {});
    ASSERT_NO_FATAL_FAILURE(Reconnect(pReceiver));
    SyncDir_Request_Msg request = Request(0, 0);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    std::shared_ptr<CSyncActivity> pSync;
    ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
    EXPECT_NE(pSync->GetSetFlags() & kSyncDirSetCreated, 0);
    EXPECT_TRUE(std::filesystem::exists(SetDir() + "/1/2/3"));
    EXPECT_EQ(m_LinkCache.Calls(), (std::vector<std::string>{"off", "drop", "on"}));
}

TEST_F(SyncDirTest, ASetDirectoryThatCannotBeListedIsNeverRemovedAndTheLinkCacheComesBack)
{
    // The set's directory is a symbolic link below the location root: the
    // listing fails (it is not followed), which says nothing about the set.
    const std::string sElsewhere = Path("elsewhere");
    std::filesystem::create_directories(sElsewhere);
    std::filesystem::remove_all(SetDir());
    std::filesystem::create_directory_symlink(sElsewhere, SetDir());
    SyncDir_Request_Msg request = Request(0, 0);
    auto response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_SET_NOT_FOUND_ERR")) << response->m_Error.m_sText;
    EXPECT_TRUE(std::filesystem::is_symlink(SetDir()));
    EXPECT_TRUE(std::filesystem::is_directory(sElsewhere));
    EXPECT_EQ(m_LinkCache.Calls(), (std::vector<std::string>{"off", "drop", "on"}));
    EXPECT_TRUE(SetIsFree());
}

TEST_F(SyncDirTest, ReadOnlyServerRefusesARebuildButStartsOnAReadLock)
{
    COverrideSettings settings;
    settings.SetLong(configid::kReadOnlyServer, 1);
    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_QVSYS_READ_ONLY")) << response->m_Error.m_sText;
    EXPECT_NE(response->m_Error.m_sText.find(m_sSetPath.substr(0, m_sSetPath.size() - 1)), std::string::npos)
        << response->m_Error.m_sText;
    EXPECT_TRUE(std::filesystem::is_directory(SetDir()));
    EXPECT_TRUE(m_LinkCache.Calls().empty());

    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return RunningSync() != nullptr; }, std::chrono::seconds(10)));
    // A read lock: another reader is let in beside the session.
    std::shared_ptr<CBackupSetLock> pReader;
    CApiError error;
    EXPECT_TRUE(GetQvDirector().LockBackupSet(kFolderAccount, kFolderClient, kFolderSet, kLockModeReadOnly, 3,
                                              "reader", pReader, error))
        << error.m_sText;
}

TEST_F(SyncDirTest, TheGlobalRebuildLockIsTriedTenTimes)
{
    std::shared_ptr<CBackupSetLock> pRebuilding;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kSyncRebuildLockId, kSyncRebuildLockId, kSyncRebuildLockId,
                                              kLockModeReadWrite, kSyncRebuildLockType, "another rebuild",
                                              pRebuilding, error));
    int nPauses = 0;
    SetSyncRebuildPause([&] { ++nPauses; });
    SyncDir_Request_Msg request = Request(0, 0);
    auto response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(nPauses, kRebuildLockAttempts - 1);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_ACCESS_REVOKED_ERR")) << response->m_Error.m_sText;
    EXPECT_NE(response->m_Error.m_sText.find(m_sSetPath.substr(0, m_sSetPath.size() - 1)), std::string::npos)
        << response->m_Error.m_sText;
    EXPECT_TRUE(std::filesystem::is_directory(SetDir()));
    EXPECT_TRUE(m_LinkCache.Calls().empty());
    EXPECT_TRUE(SetIsFree());

    // The other rebuild ends during the fourth pause: the fifth attempt
    // takes the lock and the rebuild runs.
    nPauses = 0;
    SetSyncRebuildPause([&] {
        if (++nPauses == 4)
            pRebuilding.reset();
    });
    response = Call(request, kSyncDirOpStart);
    EXPECT_EQ(nPauses, 4);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_SET_NOT_FOUND_ERR")) << response->m_Error.m_sText;
    EXPECT_EQ(m_LinkCache.Calls(), (std::vector<std::string>{"off", "drop", "on"}));
}

TEST_F(SyncDirTest, SettingNineteenRebuildsAPresentDescriptionAtEveryStart)
{
    COverrideSettings settings;
    settings.SetLong(configid::kSyncRebuildEveryStart, 1);
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    SyncDir_Request_Msg request = Request(kSyncDirNoFollowUp, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    std::shared_ptr<CSyncActivity> pSync;
    ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
    EXPECT_NE(pSync->GetSetFlags() & kSyncDirSetCreated, 0);
    EXPECT_EQ(m_LinkCache.Calls(), (std::vector<std::string>{"off", "drop", "on"}));
    EXPECT_EQ(StoredSyncTime(), kStoredStamp);
}

// ---- SyncUnconfirmed

TEST_F(SyncDirTest, UnconfirmedFilesGetTheirStatusAndTheOtherFieldsComeBack)
{
    auto StoredPath = [&](int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) {
        std::string s;
        g_sPathManager.GetSetPath(s, kFolderAccount, kFolderClient, kFolderSet, nApp, nDir, nFile, nGen);
        return Path("root/" + s);
    };
    const std::string sStored = StoredHeaderBytes(23, 0, 5, "a.txt") + "hello";
    PutFile(StoredPath(1, 2, 3, 1), sStored);
    PutFile(StoredPath(1, 2, 4, 1), "QV");
    // Small files in the directories' file stores: one whole, one cut short,
    // and one in the store of another directory.
    const std::string sSmall = StoredHeaderBytes(23, 0, 2, "s.txt") + "hi";
    std::filesystem::create_directories(StoredPath(1, 3, 1, 1).substr(0, StoredPath(1, 3, 1, 1).rfind('/')));
    auto PutStoreEntry = [&](int64_t nDir, int32_t nFile, int32_t nGen, const std::string& sBytes) {
        CFileStore store(&g_sPathManager);
        CApiError storeError;
        ASSERT_TRUE(store.Open(kFolderAccount, kFolderClient, kFolderSet, 1, nDir, storeError,
                               CFileStore::MODE_READ_WRITE))
            << storeError.m_sText;
        ASSERT_TRUE(store.WriteEntry(nFile, nGen, sBytes.data(), static_cast<int32_t>(sBytes.size()), storeError))
            << storeError.m_sText;
        store.Close();
    };
    PutStoreEntry(2, 5, 2, sSmall);
    PutStoreEntry(2, 6, 1, "QV");
    PutStoreEntry(3, 7, 1, sSmall);

    SyncUnconfirmed_Request_Msg request;
    request.m_Header.m_nSetId = kFolderSet;
    auto Add = [&](int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) {
        SyncUnconfirmedList& item = request.m_Items.emplace_back();
        item.m_nAppId = nApp;
        item.m_nDirId = nDir;
        item.m_nFileId = nFile;
        item.m_nGenId = nGen;
        item.m_nBackupTime = 42;
        item.m_nStatus = 7;
        item.m_dStoredSize = 9.5;
    };
    Add(1, 2, 3, 1);   // stored
    Add(1, 2, 9, 1);   // not stored
    Add(1, 2, 4, 1);   // stored, header cut short
    Add(1, 2, 3, 0);   // generation 0 names nothing
    Add(-1, 2, 3, 1);  // nor does a negative id
    Add(1, 2, 5, 2);   // in the file store
    Add(1, 2, 6, 1);   // in the file store, header cut short
    Add(1, 3, 7, 1);   // in the other directory's store
    Add(1, 3, 5, 2);   // that store does not hold it
    SyncUnconfirmed_Response_Msg response;
    m_Client->Connection().Manager()->CallOperation(&request, &response, 0, 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    ASSERT_EQ(response.m_Items.size(), 9u);
    const std::vector<int32_t> expected = {kUnconfirmedStored, kUnconfirmedNotStored, kUnconfirmedHeaderUnreadable,
                                           kUnconfirmedNotStored, kUnconfirmedNotStored, kUnconfirmedStored,
                                           kUnconfirmedHeaderUnreadable, kUnconfirmedStored, kUnconfirmedNotStored};
    for (size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(n);
        const SyncUnconfirmedList& item = response.m_Items[n];
        EXPECT_EQ(item.m_nStatus, expected[n]);
        EXPECT_EQ(item.m_nAppId, request.m_Items[n].m_nAppId);
        EXPECT_EQ(item.m_nFileId, request.m_Items[n].m_nFileId);
        EXPECT_EQ(item.m_nGenId, request.m_Items[n].m_nGenId);
        if (expected[n] == kUnconfirmedStored) {
            EXPECT_EQ(item.m_nBackupTime, 1700000000);
            EXPECT_EQ(item.m_dStoredSize, static_cast<double>(n == 0 ? sStored.size() : sSmall.size()));
        } else {
            EXPECT_EQ(item.m_nBackupTime, 42);
            EXPECT_EQ(item.m_dStoredSize, 9.5);
        }
    }
    EXPECT_TRUE(SetIsFree());

    // The set's lock is taken (a writer holding it refuses the request),
    // and set 0 names no path.
    std::shared_ptr<CBackupSetLock> pWriter;
    CApiError error;
    ASSERT_TRUE(GetQvDirector().LockBackupSet(kFolderAccount, kFolderClient, kFolderSet, kLockModeReadWrite, 1,
                                              "writer", pWriter, error));
    SyncUnconfirmed_Response_Msg locked;
    m_Client->Connection().Manager()->CallOperation(&request, &locked, 0, 0);
    EXPECT_NE(locked.m_Error.m_nNumber, 0);
    EXPECT_TRUE(locked.m_Items.empty());
    pWriter.reset();
    request.m_Header.m_nSetId = 0;
    SyncUnconfirmed_Response_Msg zero;
    m_Client->Connection().Manager()->CallOperation(&request, &zero, 0, 0);
    EXPECT_EQ(zero.m_Error.m_nNumber, KeyNumber("QVERR_INVALID_DIR_LOCATION"));
    EXPECT_TRUE(zero.m_Items.empty());
}

}  // namespace syncdir_pg

namespace syncdir_pg {

// The recovery requests as a script: the states the session is told, in
// order (the last one again once they run out), and what it did.
class CScriptedRecovery : public ISyncRecoveryRequests {
public:
    CScriptedRecovery(std::vector<int32_t> states, CActivityManager& activities)
        : m_States(std::move(states)), m_Activities(activities) {}
    bool IsRecovery() override { return true; }
    int32_t GetRequestState(int64_t nClientId, int64_t nSetId) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Asked.emplace_back(nClientId, nSetId);
        const size_t n = m_Asked.size() - 1;
        return n < m_States.size() ? m_States[n] : m_States.back();
    }
    void UpdateRequest(int64_t, int64_t, int32_t nEvent, bool bCounted) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(bCounted ? nEvent : -nEvent);
    }
    IRecoveryReport* Reporter() override { return nullptr; }
    bool StartActivity(const std::shared_ptr<CGenericActivity>& pActivity, CApiError& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Started.push_back(std::dynamic_pointer_cast<CQvRecovery>(pActivity));
            m_nQuestionsAtStart.push_back(m_Asked.size());
            if (m_Started.size() == m_nFailingStart) {
                SetKeyError(error, 0x301, "QVERR_SYSTEM_ACT_DISABLED");
                return false;
            }
        }
        return m_Activities.StartActivity(pActivity, error);
    }
    std::chrono::milliseconds WaitStep() override { return std::chrono::milliseconds(1); }

    size_t m_nFailingStart = 0;   // the start (1, 2, ...) that fails
    std::mutex m_Mutex;
    std::vector<int32_t> m_States;
    std::vector<std::pair<int64_t, int64_t>> m_Asked;
    std::vector<int32_t> m_Events;
    std::vector<std::shared_ptr<CQvRecovery>> m_Started;
    std::vector<size_t> m_nQuestionsAtStart;

private:
    CActivityManager& m_Activities;
};

// While the set's request is pending the session starts one rescan per
// question (a failed start is reported and puts the request back), waits
// while it runs, and goes on once the request is gone; a connection that
// ends during the wait ends the session without a comparison.
TEST_F(SyncDirTest, ThePendingRecoveryOfTheSetStartsOneRescanPerQuestionBeforeTheComparison)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    {
        CScriptedRecovery recovery({2, 4, 2, 3, 0}, m_Activities);
        recovery.m_nFailingStart = 2;
        ISyncRecoveryRequests* pFormer = SetSyncRecoveryRequests(&recovery);
        SyncDir_Request_Msg request = Request(0, kStoredStamp);
        auto response = Call(request, kSyncDirOpStart);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(recovery.m_Mutex);
                return recovery.m_Asked.size() >= 5;
            },
            std::chrono::seconds(20)));
        std::shared_ptr<CSyncActivity> pSync = RunningSync();
        ASSERT_TRUE(pSync);
        m_Client->Connection().Close();
        ASSERT_TRUE(WaitUntil([&] { return RunningSync() == nullptr; }, std::chrono::seconds(20)));
        SetSyncRecoveryRequests(pFormer);
        std::lock_guard<std::mutex> lock(recovery.m_Mutex);
        EXPECT_EQ(recovery.m_Asked.size(), 5u) << "asked again after the request was gone";
        for (const auto& asked : recovery.m_Asked)
            EXPECT_EQ(asked, std::make_pair(kFolderClient, kFolderSet));
        EXPECT_EQ(recovery.m_nQuestionsAtStart, (std::vector<size_t>{1, 3}));
        EXPECT_EQ(recovery.m_Events, std::vector<int32_t>{1});
        ASSERT_EQ(recovery.m_Started.size(), 2u);
        for (const auto& pRescan : recovery.m_Started) {
            ASSERT_TRUE(pRescan);
            EXPECT_EQ(pRescan->AccountId(), kFolderAccount);
            EXPECT_EQ(pRescan->ClientId(), kFolderClient);
            EXPECT_EQ(pRescan->SetId(), kFolderSet);
            EXPECT_EQ(pRescan->SetName(), "Set A");
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(Reconnect());

    // Pending for ever: the end of the connection ends the wait.  (The
    // first session removed the set, which held only empty directories.)
    std::filesystem::create_directories(SetDir());
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    {
        CScriptedRecovery recovery({3}, m_Activities);
        ISyncRecoveryRequests* pFormer = SetSyncRecoveryRequests(&recovery);
        SyncDir_Request_Msg request = Request(0, kStoredStamp);
        auto response = Call(request, kSyncDirOpStart);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(recovery.m_Mutex);
                return recovery.m_Asked.size() >= 2;
            },
            std::chrono::seconds(20)));
        m_Client->Connection().Close();
        ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(20)));
        EXPECT_TRUE(SetIsFree());
        SetSyncRecoveryRequests(pFormer);
        std::lock_guard<std::mutex> lock(recovery.m_Mutex);
        EXPECT_TRUE(recovery.m_Started.empty());
    }
}

}  // namespace syncdir_pg

namespace syncdir_pg {

// Stop reason 8 arrives while the run waits for the next list, holding its
// processing lock: the stop returns at once (it never takes that lock),
// closes the client's channel, and the run ends and lets go of the set.
TEST_F(SyncDirTest, AStopAfterAnInternalFailureNeverWaitsForTheRunAndClosesTheChannel)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    std::filesystem::create_directories(SetDir() + "/1/2");
    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    std::shared_ptr<CSyncActivity> pSync;
    ASSERT_TRUE(WaitUntil([&] { return (pSync = RunningSync()) != nullptr; }, std::chrono::seconds(10)));
    // The first pass is over once the session is idle on its queue.
    ASSERT_TRUE(WaitUntil([&] { return pSync->GetQueuedItemCount() == 0; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto tStop = std::chrono::steady_clock::now();
    pSync->StopWithReason(kStopReasonException, "test");
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::milliseconds(500));
    ASSERT_TRUE(WaitUntil([&] { return !m_Client->Connection().Manager()->IsConnected(); },
                          std::chrono::seconds(10)));
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(pSync->HoldsSetLock());
    EXPECT_FALSE(pSync->HoldsSession());
    EXPECT_TRUE(SetIsFree());
    EXPECT_TRUE(std::filesystem::exists(SetDir() + "/1/2"));
}

}  // namespace syncdir_pg

namespace syncdir_pg {

// A client that never answers FullSyncInfo holds the run in that call; a
// stop of any reason then closes the connection, so the session ends and
// lets go of the set instead of waiting for the client.
TEST_F(SyncDirTest, AStopWhileTheClientLeavesADescriptionQuestionUnansweredEndsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    // A share without a description: the server asks the client for it.
    std::filesystem::create_directories(SetDir() + "/1/2");
    m_Client->Connection().Close();
    m_Client.reset();
    ASSERT_TRUE(WaitUntil([&] { return m_Server->Listener().GetConnections().empty(); }, std::chrono::seconds(10)));
    auto pReceiver = std::make_shared<backupclient::CSyncReceiver>();
    pReceiver->SetFullSyncAnswer(backupclient::FullSyncAnswer::kIgnore, {});
    m_Client = std::make_unique<CTestClient>(pReceiver);
    CApiError error;
    ASSERT_TRUE(m_Client->Connect(m_Server->Port(), error)) << error.m_sText;
    ASSERT_TRUE(m_Server->LogIn({kFolderAccount, kFolderClient, 0}, kFolderClientNumber, "ACC1"));

    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(pReceiver->WaitFullSyncQuestions(1, std::chrono::seconds(10)));
    std::shared_ptr<CSyncActivity> pSync = RunningSync();
    ASSERT_TRUE(pSync);
    pSync->StopWithReason(kStopReasonUser, "test");
    EXPECT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(10)))
        << "the session still waits for the client's answer";
    EXPECT_FALSE(pSync->HoldsSetLock());
    EXPECT_TRUE(SetIsFree());
    EXPECT_TRUE(std::filesystem::exists(SetDir() + "/1/2"));
    m_Client->Connection().Close();
    m_Client.reset();
}

}  // namespace syncdir_pg

namespace syncdir_pg {

// Each file sent counts into the monitor record by its kind (delta by
// header flag 0x4000, else regular; the header's stream sizes), the total
// being the records' bytes.
TEST_F(SyncDirTest, FilesSentCountIntoTheMonitorByKind)
{
    ASSERT_NO_FATAL_FAILURE(PutDescription(kStoredStamp));
    auto storedPath = [&](int64_t nFile) {
        std::string s;
        g_sPathManager.GetSetPath(s, kFolderAccount, kFolderClient, kFolderSet, 1, 2, nFile, 1);
        return Path("root/" + s);
    };
    PutFile(storedPath(1), StoredHeaderBytes(23, 0, 5, "a.txt") + "hello");
    PutFile(storedPath(2), StoredHeaderBytes(23, 0x4000, 7, "b.txt") + "deltas!");
    PutFile(storedPath(3), StoredHeaderBytes(23, 0, 3, "c.txt") + "abc");
    m_Client->Connection().Close();
    m_Client.reset();
    ASSERT_TRUE(WaitUntil([&] { return m_Server->Listener().GetConnections().empty(); }, std::chrono::seconds(10)));
    auto pReceiver = std::make_shared<backupclient::CSyncReceiver>();
    m_Client = std::make_unique<CTestClient>(pReceiver);
    CApiError error;
    ASSERT_TRUE(m_Client->Connect(m_Server->Port(), error)) << error.m_sText;
    ASSERT_TRUE(m_Server->LogIn({kFolderAccount, kFolderClient, 0}, kFolderClientNumber, "ACC1"));

    SyncDir_Request_Msg request = Request(0, kStoredStamp);
    auto response = Call(request, kSyncDirOpStart);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(pReceiver->WaitUnmatched(1, std::chrono::seconds(20)));
    std::shared_ptr<CSyncActivity> pSync = RunningSync();
    ASSERT_TRUE(pSync);
    SyncDir_Request_Msg end = Request(0, 0, "", 0);
    auto ended = Call(end, kSyncDirOpStart);
    ASSERT_EQ(ended->m_Error.m_nNumber, 0) << ended->m_Error.m_sText;
    std::string sKinds;
    for (const auto& m : pReceiver->BackupDirs())
        sKinds += std::to_string(m.nKind) + (m.items.empty() ? "" : ":" + std::to_string(m.items[0].m_nDirId)) + " ";
    ASSERT_TRUE(pReceiver->WaitClosedStreams(1, std::chrono::seconds(20))) << sKinds;
    const std::vector<backupclient::SSyncDirectoryStream> streams = pReceiver->Streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].dRecordCount, 3);
    SysMonitorLogList monitor;
    pSync->GetMonitorInfo(monitor);
    EXPECT_EQ(monitor.m_dCounter1, 0);   // library-linked
    EXPECT_EQ(monitor.m_nValue1, 0);
    EXPECT_EQ(monitor.m_dCounter2, 8);   // regular
    EXPECT_EQ(monitor.m_nValue2, 2);
    EXPECT_EQ(monitor.m_dCounter3, 7);   // delta
    EXPECT_EQ(monitor.m_nValue3, 1);
    EXPECT_EQ(monitor.m_dCounter4, static_cast<double>(streams[0].bytes.size()));
    m_Client->Connection().Close();
    ASSERT_TRUE(WaitUntil([&] { return ActivityCount() == 0; }, std::chrono::seconds(20)));
    m_Client.reset();
}

}  // namespace syncdir_pg
