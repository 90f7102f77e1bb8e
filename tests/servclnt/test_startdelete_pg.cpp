// The start of a deletion session with StartDelete over a real client
// connection, against a system database and a storage location of the
// test's own: the refusals in their order (each case also carries every
// fault of the later steps), each leaving no session, the set unlocked and
// its synchronisation time as it was; the two-factor check of a session
// that requires it (a retention run goes without, 0x2000 alone does not);
// the retention run's lock type; the recovery check with require_sync 0;
// a start the activity manager refuses; and the later start form's
// connection check through the shared start.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "activity/deletion/deleteactivity.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/serverconnection.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "criticalstatus/criticalstatusmanager.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/app/application.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/passcodestore.h"
#include "qvsystem/listeners/clientserver.h"
#include "setfolderfixture.h"
#include "serv/clnt/startdelete.h"
#include "system/chain/activitymanager.h"
#include "system/scheduled/recoverymanager.h"
#include "util/configids.h"

namespace startdelete_pg {

constexpr int64_t kAccount = 1;
constexpr int64_t kClient = 20;
constexpr int64_t kSet = 7;
constexpr int64_t kStoredSyncTime = 500;
constexpr int64_t kNewSyncTime = 900;
constexpr const char* kClientNumber = "100000000020";
constexpr const char* kPasscode = "Q7xK2m";

bool RefuseEveryStart(int, CApiError& error)
{
    error.m_nType = 0x301;
    error.m_nNumber = 4711;
    error.m_sText = "refused by the test";
    return false;
}

// A session of the connection that runs until it is stopped.
class CWaitingSession : public CWaitingClientActivity {
public:
    CWaitingSession() : CWaitingClientActivity(CDeleteActivity::kDeleteType) { SetOwner(kClient, kClientNumber); }
};

class StartDeleteTest : public CSetFolderTest {
protected:
    StartDeleteTest() : CSetFolderTest("qvstartdelete_") {}

    void SetUp() override
    {
        CSetFolderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_LocalQvDirector.Passcodes().Clear();

        Connect();
    }
    // A listener of its own and the client connected to it and logged in.
    void Connect()
    {
        m_pServer = std::make_unique<CTestClientServer>();
        m_pClient = std::make_unique<CTestClient>();
        ASSERT_TRUE(m_pServer->Start());
        CApiError error;
        ASSERT_TRUE(m_pClient->Connect(m_pServer->Port(), error)) << error.m_sText;
        ASSERT_TRUE(m_pServer->LogIn({kAccount, kClient, 0}, kClientNumber, "ACC1"));
    }
    void Disconnect()
    {
        if (m_pClient)
            m_pClient->Connection().Close();
        if (m_pServer)
            m_pServer->Finish();
        m_pClient.reset();
        m_pServer.reset();
    }
    void TearDown() override
    {
        Disconnect();
        CSetFolderTest::TearDown();
        g_LocalQvDirector.Passcodes().Clear();
    }

    void RequireTwoFactor(bool bRequired)
    {
        ClientLoginDetails details = m_pServer->OnlySession()->LoginDetails();
        details.m_bTwoFactorRequired = bRequired;
        m_pServer->OnlySession()->SetLoginDetails(details);
    }
    static void IssuePasscode(int32_t nUses = 1)
    {
        g_LocalQvDirector.Passcodes().AddPasscode(static_cast<int32_t>(kClient), CPasscodeStore::Addressee::kUser,
                                                  "ann", kPasscode, nUses);
    }
    static size_t PasscodesLeft()
    {
        return g_LocalQvDirector.Passcodes().Entries(static_cast<int32_t>(kClient), CPasscodeStore::Addressee::kUser)
            .size();
    }

    static StartDelete_Request_Msg Request(int32_t nFlags, int64_t nClientTime, int32_t nRequireSync,
                                           const std::string& sPasscode = "")
    {
        StartDelete_Request_Msg request;
        StartDeleteReq& header = request.m_Header;
        header.m_nDeleteFlags = nFlags;
        header.m_nSetId = kSet;
        header.m_nSyncTime = nClientTime;
        header.m_nNewSyncTime = kNewSyncTime;
        header.m_nRequireSync = nRequireSync;
        header.m_sSessionLabel = "label";
        header.m_sSetName = "Set A";
        header.m_sTfaUserName = "ann";
        header.m_sTfaPasscode = sPasscode;
        return request;
    }
    std::unique_ptr<StartDelete_Response_Msg> Start(StartDelete_Request_Msg& request)
    {
        auto pResponse = std::make_unique<StartDelete_Response_Msg>();
        m_pClient->Connection().Manager()->CallOperation(&request, pResponse.get(), 0, 0);
        return pResponse;
    }

    std::shared_ptr<CDeleteActivity> RunningSession()
    {
        std::vector<ActivityInfo> list;
        m_Activities.ListActivities(list);
        if (list.size() != 1)
            return nullptr;
        return std::dynamic_pointer_cast<CDeleteActivity>(m_Activities.FindActivity(list[0].m_nActivityId));
    }
    static bool SetIsFree()
    {
        std::shared_ptr<CBackupSetLock> pLock;
        CApiError error;
        return GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 2, "probe", pLock, error);
    }
    // The lock list's line of the set's lock (empty when none).
    static std::string SetLockDetail()
    {
        std::vector<LockListItem> locks;
        GetQvDirector().GetLockList(locks);
        for (const LockListItem& item : locks)
            if (item.nUniqueId != 0 && item.ids.nClientId == kClient && item.ids.nSetId == kSet)
                return item.sDetail;
        return "";
    }
    // Starts a session with these flags and passcode and ends it again.
    void ExpectStartsAndEnd(StartDelete_Request_Msg request, const char* pszCase)
    {
        auto response = Start(request);
        ASSERT_EQ(response->m_Error.m_nNumber, 0) << pszCase << ": " << response->m_Error.m_sText;
        ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; })) << pszCase;
        EndSession();
    }
    void EndSession()
    {
        if (std::shared_ptr<CDeleteActivity> pSession = RunningSession())
            pSession->StopWithReason(kStopReasonUser, "test");
        ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountLocalActivities() == 0; }));
        m_Activities.WaitForActivities();
        m_Activities.Reset();
        // The stop closed the connection: a new one, logged in again.
        Disconnect();
        Connect();
    }

    std::unique_ptr<CTestClientServer> m_pServer;
    std::unique_ptr<CTestClient> m_pClient;
};

// Each refusal with every fault of the later steps present as well: the
// earlier step's error wins, nothing is locked or started, the stored time
// stays and no passcode use is taken by a step before the two-factor check.
TEST_F(StartDeleteTest, RefusalsComeInTheirOrderAndChangeNothing)
{
    PutDescription(kStoredSyncTime);
    RequireTwoFactor(true);
    const int64_t kStale = kStoredSyncTime + 1;
    const struct {
        const char* pszCase;
        int nOperation;
        int32_t nFlags;
        bool bRunning;      // another session runs on the connection
        bool bPasscode;     // the right passcode is given
        bool bHeld;         // another activity holds the set
        int64_t nClientTime;
        const char* pszKey;
        const char* pszText;
    } kCases[] = {
        {"operation 1", 1, 0x4000, true, false, true, kStale, "QVERR_INVALID_OPERATION", nullptr},
        {"shared set", 0, 0x4000, true, false, true, kStale, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached"},
        {"attached set", 0, 0x8000, true, false, true, kStale, "RODOZIRIZ_DISABLED_FEATURE_ERR", "Shared/Attached"},
        {"session running", 0, 0, true, true, true, kStale, "QVERR_ACTIVITY_ALREADY_RUNNING_FOR_THIS_CONNECTION",
         nullptr},
        {"no passcode", 0, 0, false, false, true, kStale, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER", "'ann'"},
        {"0x2000 alone", 0, 0x2000, false, false, true, kStale, "QVERR_2FA_NO_PASSCODE_FOR_CLIENT_USER", nullptr},
        {"set held", 0, 0, false, true, true, kStale, "ACCESS_DENIED_LOCKED_ERR", "locked. (HOLDER)"},
        {"stale time", 0, 0, false, true, false, kStale, "RODOZIRIZ_BSET_NOT_SYNC_ERR", "SYNC Time"},
    };
    for (const auto& c : kCases) {
        g_LocalQvDirector.Passcodes().Clear();
        IssuePasscode();
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError error;
        if (c.bHeld) {
            ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 4, "HOLDER",
                                                      pHeld, error));
        }
        std::shared_ptr<CWaitingSession> pRunning;
        if (c.bRunning) {
            pRunning = std::make_shared<CWaitingSession>();
            ASSERT_TRUE(m_pServer->OnlySession()->StartSessionActivity(pRunning, error)) << error.m_sText;
            ASSERT_TRUE(m_pServer->OnlySession()->HasRunningActivity());
        }

        StartDelete_Request_Msg request = Request(c.nFlags, c.nClientTime, 1, c.bPasscode ? kPasscode : "");
        // The client's table sends operation 0 only: another reaches the
        // handler from the server's own callers.
        std::unique_ptr<StartDelete_Response_Msg> response;
        if (c.nOperation == 0) {
            response = Start(request);
        } else {
            response = std::make_unique<StartDelete_Response_Msg>();
            EXPECT_EQ(SysOnStartDelete(nullptr, m_pServer->OnlySession().get(), &request, response.get(),
                                       c.nOperation),
                      0);
        }
        EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase << ": " << response->m_Error.m_sText;
        if (c.pszText != nullptr) {
            EXPECT_NE(response->m_Error.m_sText.find(c.pszText), std::string::npos)
                << c.pszCase << ": " << response->m_Error.m_sText;
        }
        EXPECT_EQ(response->m_Error.m_sText.find(kPasscode), std::string::npos) << c.pszCase;
        EXPECT_EQ(StoredSyncTime(), kStoredSyncTime) << c.pszCase;
        // The passcode is used only by a start that got past the two-factor
        // check (and there by nothing but that check).
        const bool bPastPasscode = !c.bRunning && c.bPasscode;
        EXPECT_EQ(PasscodesLeft(), bPastPasscode ? 0u : 1u) << c.pszCase;
        if (c.bRunning) {
            EXPECT_EQ(m_pServer->OnlySession()->GetActivity(), pRunning) << c.pszCase;
            pRunning->StopWithReason(kStopReasonUser, "case end");
            ASSERT_TRUE(WaitUntil([&] {
                const auto pSession = m_pServer->OnlySession();
                return !pSession || !pSession->HasRunningActivity();
            })) << c.pszCase;
            m_Activities.WaitForActivities();
            m_Activities.Reset();
        }
        pHeld.reset();
        EXPECT_EQ(m_Activities.CountLocalActivities(), 0) << c.pszCase;
        EXPECT_TRUE(SetIsFree()) << c.pszCase;
    }
}

// The two-factor check: the right passcode starts a deletion and is used;
// a retention run needs none, and its lock is of type 5 under the display
// name of "DELETE"; without the login's requirement no passcode is asked.
TEST_F(StartDeleteTest, TwoFactorAndTheRetentionRunsLock)
{
    PutDescription(kStoredSyncTime);
    RequireTwoFactor(true);
    IssuePasscode(2);
    ExpectStartsAndEnd(Request(0, kStoredSyncTime, 1, kPasscode), "deletion with the passcode");
    EXPECT_EQ(g_LocalQvDirector.Passcodes().Entries(static_cast<int32_t>(kClient), CPasscodeStore::Addressee::kUser)
                  .at(0)
                  .nUsesLeft,
              1);

    RequireTwoFactor(true);
    PutDescription(kStoredSyncTime);
    StartDelete_Request_Msg retention = Request(kDeleteRetentionRun | 0x2000, kStoredSyncTime, 1);
    auto response = Start(retention);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    EXPECT_EQ(RunningSession()->GetActivityType(), CDeleteActivity::kRetentionType);
    const std::string sDetail = SetLockDetail();
    EXPECT_NE(sDetail.find("lock_type=5"), std::string::npos) << sDetail;
    EXPECT_EQ(sDetail.rfind(g_ResourceReader.getActivityName("DELETE"), 0), 0u) << sDetail;
    EXPECT_EQ(PasscodesLeft(), 1u);
    EXPECT_EQ(StoredSyncTime(), kNewSyncTime);
    EndSession();

    // A deletion's lock is of type 4; no requirement, no passcode asked.
    RequireTwoFactor(false);
    PutDescription(kStoredSyncTime);
    StartDelete_Request_Msg plain = Request(0, kStoredSyncTime, 1);
    response = Start(plain);
    ASSERT_EQ(response->m_Error.m_nNumber, 0) << response->m_Error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    EXPECT_NE(SetLockDetail().find("lock_type=4"), std::string::npos) << SetLockDetail();
    EXPECT_EQ(RunningSession()->GetDeleteLogType(), 0);
    EXPECT_EQ(PasscodesLeft(), 1u);
    EndSession();

    // A client that never had a passcode is named by its number.
    g_LocalQvDirector.Passcodes().Clear();
    RequireTwoFactor(true);
    StartDelete_Request_Msg none = Request(0, kStoredSyncTime, 1, "abcdef");
    response = Start(none);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("QVERR_2FA_NO_PASSCODE_FOR_CLIENT"));
    EXPECT_NE(response->m_Error.m_sText.find(kClientNumber), std::string::npos) << response->m_Error.m_sText;
    EXPECT_TRUE(SetIsFree());
}

// A set waiting for its recovery is refused even with require_sync 0, and
// its stored time stays.
TEST_F(StartDeleteTest, TheRecoveryCheckIsNotSkippedWithoutRequireSync)
{
    PutDescription(kStoredSyncTime);
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (1, 'ACC1')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvset_recovery VALUES (20, 7, 'Set A', 2)"));
    COverrideSettings settings;
    settings.SetLong(configid::kRecoveryManager, 0);
    ASSERT_TRUE(g_RecoveryManager.Initialize(true));
    ASSERT_TRUE(g_RecoveryManager.IsRecovery());

    StartDelete_Request_Msg request = Request(kDeleteRetentionRun, kStoredSyncTime + 5, 0);
    auto response = Start(request);
    EXPECT_EQ(response->m_Error.m_nNumber, KeyNumber("RODOZIRIZ_BSET_NOT_SYNC_ERR"));
    EXPECT_NE(response->m_Error.m_sText.find(CTranslatedLocalizedString("QVERR_BACKUPSET_LOCKED_BY_RECOVERY").m_sText),
              std::string::npos)
        << response->m_Error.m_sText;
    EXPECT_EQ(StoredSyncTime(), kStoredSyncTime);
    EXPECT_EQ(m_Activities.CountLocalActivities(), 0);

    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvset_recovery"));
    ASSERT_TRUE(g_RecoveryManager.Initialize(true));
    EXPECT_FALSE(g_RecoveryManager.IsRecovery());
    EXPECT_TRUE(SetIsFree());
}

// The stored time follows the check: a passing check or require_sync 0
// stores the new time; a start the activity manager refuses puts the
// former time back and frees the set.
TEST_F(StartDeleteTest, TheNewTimeIsStoredOnlyWhenTheStartGoesOn)
{
    PutDescription(kStoredSyncTime, 0x04);
    ExpectStartsAndEnd(Request(0, kStoredSyncTime, 0), "unfinished deletion without require_sync");
    EXPECT_EQ(StoredSyncTime(), kNewSyncTime);

    PutDescription(kStoredSyncTime);
    SetActivityStartCheck(&RefuseEveryStart);
    StartDelete_Request_Msg request = Request(0, kStoredSyncTime, 1);
    auto response = Start(request);
    InstallCriticalStatusCheck();
    EXPECT_EQ(response->m_Error.m_nNumber, 4711) << response->m_Error.m_sText;
    EXPECT_EQ(StoredSyncTime(), kStoredSyncTime);
    EXPECT_EQ(m_pServer->OnlySession()->GetActivity(), nullptr);
    EXPECT_TRUE(SetIsFree());
}

// The later start form always tests the connection: a request without one
// is refused after the checks and before anything is stored.  A request
// the server built itself (no connection, the first form) starts.
TEST_F(StartDeleteTest, TheLaterFormTestsTheConnectionAlways)
{
    PutDescription(kStoredSyncTime);
    StartDelete_Request_Msg request = Request(0, kStoredSyncTime, 1);
    StartDeleteFields fields = StartDeleteFieldsOf(request.m_Header);
    fields.nDeleteType = 3;
    fields.sUserName = "operator";
    fields.bAlwaysCheckConnection = true;
    CApiError error;
    StartDeleteSession(m_pServer->OnlySession().get(), request, fields, false, error);
    EXPECT_EQ(error.m_nNumber, KeyNumber("ERR_CONNECTION_LOST_BEFORE_ACTIVITY_START")) << error.m_sText;
    EXPECT_EQ(StoredSyncTime(), kStoredSyncTime);
    EXPECT_TRUE(SetIsFree());

    fields.bAlwaysCheckConnection = false;
    error = CApiError();
    StartDeleteSession(m_pServer->OnlySession().get(), request, fields, false, error);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    ASSERT_TRUE(WaitUntil([&] { return RunningSession() != nullptr; }));
    EXPECT_EQ(RunningSession()->GetDeleteLogType(), 3);
    EXPECT_EQ(RunningSession()->GetDeleteLogUserName(), "operator");
    EXPECT_EQ(StoredSyncTime(), kNewSyncTime);
}

}  // namespace startdelete_pg
