// The deletion of a replicated backup set, started as a group member's
// request starts it, on a stored set of the chain generator and the rows of
// a test database: a run to its end removes every stored file and the set's
// folder and clears the sizes and rows; a delete lock refuses before the
// set is even marked; a stop in the middle of the walk keeps the set, its
// sizes and rows; and the refusals of the start (not shared, another
// account, a lock held, no description), of which only the lock puts the
// request back on the replication queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/replication/replicationdelactivity.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/recordingmonitor.h"
#include "common/serverconnection.h"
#include "common/serverstoragefixture.h"
#include "common/tempdir.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

namespace replicationdel_test {

using namespace deltachain;

constexpr int64_t kAccount = 3;
constexpr int64_t kClient = 40;
constexpr int64_t kSet = 5;

// Blocks every file-system change from the nth on until released.
struct SChangeGate {
    std::mutex mutex;
    std::condition_variable changed;
    int nBlockAt = 0;
    int nCount = 0;
    bool bReleased = false;

    // Closed again: the nth change from now on (and every later one) waits.
    void Arm(int nAt)
    {
        std::lock_guard<std::mutex> lock(mutex);
        nBlockAt = nAt;
        nCount = 0;
        bReleased = false;
    }
    // Whether the nth change has come (and waits) within 30 s.
    bool WaitBlocked()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return nCount >= nBlockAt; });
    }
    // Lets the waiting changes and all later ones through.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bReleased = true;
        }
        changed.notify_all();
    }
};
SChangeGate g_Gate;

void GateChange()
{
    std::unique_lock<std::mutex> lock(g_Gate.mutex);
    if (g_Gate.nBlockAt == 0 || ++g_Gate.nCount < g_Gate.nBlockAt)
        return;
    g_Gate.changed.notify_all();
    g_Gate.changed.wait(lock, [] { return g_Gate.bReleased; });
}

class ReplicationDelPg : public CServerStorageTest {
protected:
    ReplicationDelPg() : CServerStorageTest("qvreplicationdel_test_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The director's replication queue is the process's: what an
        // earlier case of this process queued is not this case's.
        DrainReplicationQueue();
        InstallLibraryQueues(m_pQueues);
        // Customer 3 and its clients: 40 shared, 41 not; customer 4 not
        // shared, its client 50 shared.
        Exec("INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48), (4, 'A4', 0)");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES (40, 'A3', 'C40', 48), "
             "(41, 'A3', 'C41', 0), (50, 'A4', 'C50', 32)");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, active, files, prot_size, qv_size) "
             "VALUES (90, 40, 5, 'Set A', 1, 12, 1000, 900)");
        Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, prot_size) VALUES (40, 5, 900, 1000)");
        GetQvDirector().AddBackupSize(kClient, kSet, 900, 1000, __FILE__, __LINE__);

        m_Stored.files.clear();
        for (int64_t a : {1, 2}) {
            SSetOptions o;
            o.ids = {kAccount, kClient, kSet, a, 6};
            o.files = 2;
            o.generations = 3;
            o.seed = static_cast<unsigned>(a);
            const SStoredSet part = BuildSet(o);
            m_Stored.files.insert(m_Stored.files.end(), part.files.begin(), part.files.end());
        }
        std::string sWhy;
        ASSERT_TRUE(WriteSet(m_Stored, g_sPathManager, Path("loc1"), sWhy)) << sWhy;
        CDirDesc desc(g_sPathManager.GetExtendFS());
        desc.text1 = "Set A";
        CApiError error;
        ASSERT_TRUE(desc.Save(SetPath(), error)) << error.m_sText;
    }
    void TearDown() override
    {
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        DrainReplicationQueue();
        g_FSChangeIntercept = nullptr;
        InstallLibraryQueues(nullptr);
        CServerStorageTest::TearDown();
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }
    static std::string SetPath()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, kAccount, kClient, kSet);
        return s;
    }
    bool SetFolderExists() const { return std::filesystem::exists(Path("loc1/" + SetPath())); }
    uint64_t DescFlags()
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        EXPECT_TRUE(desc.Load(SetPath(), error)) << error.m_sText;
        return desc.flags;
    }
    // Takes every queued request (replication must be on for that).
    static void DrainReplicationQueue()
    {
        COverrideSettings on;
        on.SetLong(configid::kGroupReplication, 1);
        for (ReplicationRequest queued; GetQvDirector().ReplicationNextRequest(queued, false); queued = {}) {
        }
    }
    static std::vector<ReplicationRequest> Queued()
    {
        std::vector<ReplicationRequest> out;
        GetQvDirector().ReplicationGetRequests(out);
        return out;
    }
    std::shared_ptr<ReplicationDelActivity> Start(CApiError& error, int64_t nAccount = kAccount,
                                                  int64_t nClient = kClient)
    {
        std::shared_ptr<ReplicationDelActivity> pActivity;
        StartReplicationDelete(m_Activities, nAccount, nClient, kSet, error, &pActivity);
        return pActivity;
    }
    int64_t StoredGenerations() const
    {
        int64_t n = 0;
        for (const SSetFile& f : m_Stored.files)
            n += static_cast<int64_t>(f.listed.size());
        return n;
    }

    CActivityManager m_Activities;
    SStoredSet m_Stored;
    std::shared_ptr<CRecordingLibraryQueues> m_pQueues = std::make_shared<CRecordingLibraryQueues>();
};

// Setting 62: 0 counts as one worker; eight workers take the directories
// at once.
class ReplicationDelWorkersPg : public ReplicationDelPg, public ::testing::WithParamInterface<long> {};

TEST_P(ReplicationDelWorkersPg, ARunRemovesTheSetAndClearsItsSizesAndRows)
{
    COverrideSettings settings;
    settings.SetLong(configid::kReplicationDeleteThreads, GetParam());
    CApiError error;
    CRecordingMonitor monitor;
    SetMonitorLogTarget(&monitor);
    std::shared_ptr<ReplicationDelActivity> pActivity = Start(error);
    ASSERT_TRUE(pActivity) << error.m_sText;
    m_Activities.WaitForActivities();
    ResetMonitorLogTarget(&monitor);
    EXPECT_EQ(pActivity->GetErrorCount(), 0);
    EXPECT_FALSE(SetFolderExists());
    EXPECT_EQ(pActivity->DeletedFiles(), StoredGenerations());
    // Each deleted directory's line shows the count so far.
    int64_t nShown = 0;
    for (const SysMonitorLogList& line : monitor.LinesOf(pActivity->GetActivityId()))
        if (line.m_nKind == kMonitorKindDetail)
            nShown = std::max(nShown, line.m_nValue1);
    EXPECT_EQ(nShown, StoredGenerations());
    // The session's row carries the count as its files.
    EXPECT_EQ(m_Db.Query("SELECT files FROM connection_log WHERE session_id = " +
                         std::to_string(pActivity->GetActivityId())),
              std::to_string(StoredGenerations()) + "\n");
    EXPECT_EQ(pActivity->GetDescription(), "Set A");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_size WHERE box_id = 40 AND req_id = 5"), "0\n");
    EXPECT_EQ(m_Db.Query("SELECT active, files, prot_size, qv_size FROM backup_sets WHERE set_id = 90"),
              "0|0|0|0\n");
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), 0);
    EXPECT_EQ(GetQvDirector().GetSetProtSize(kClient, kSet), 0);
    const auto removals = m_pQueues->TakeRemovals();
    ASSERT_EQ(removals.size(), 2u);
    for (const auto& r : removals)
        EXPECT_EQ(r.ids, (std::array<int64_t, 7>{kAccount, kClient, kSet, 0, 0, 0, 0}));
    EXPECT_TRUE(Queued().empty());
}

INSTANTIATE_TEST_SUITE_P(Workers, ReplicationDelWorkersPg, ::testing::Values(0L, 8L),
                         [](const ::testing::TestParamInfo<long>& info) {
                             return "Setting" + std::to_string(info.param);
                         });

// Under a delete lock the set is marked for deletion, the run stops with one
// error and no file goes.
TEST_F(ReplicationDelPg, ADeleteLockMarksTheSetAndStopsTheRunBeforeAnyFileGoes)
{
    Exec("INSERT INTO delete_lock (account_id, box_id, state) VALUES (3, 40, 1)");
    CApiError error;
    std::shared_ptr<ReplicationDelActivity> pActivity = Start(error);
    ASSERT_TRUE(pActivity) << error.m_sText;
    m_Activities.WaitForActivities();
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    EXPECT_EQ(pActivity->GetStopReasonCode(), kStopReasonErrors);
    EXPECT_NE(DescFlags() & ReplicationDelActivity::kDescDeleting, 0u);
    EXPECT_EQ(pActivity->DeletedFiles(), 0);
    const SSetVerdict v = CheckStoredSet(m_Stored, g_sPathManager, Path("loc1"));
    EXPECT_TRUE(v.Sound()) << v.Text();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_size WHERE box_id = 40"), "1\n");
}

// A stop while the workers delete keeps the set's folder, marks it
// deleted, and clears neither sizes nor rows.
TEST_F(ReplicationDelPg, AStopInTheMiddleOfTheWalkKeepsTheSetSizesAndRows)
{
    COverrideSettings settings;
    settings.SetLong(configid::kReplicationDeleteThreads, 2);
    g_Gate.Arm(8);
    const int64_t nStoredBefore = GetQvDirector().GetSetQvSize(kClient, kSet);
    g_FSChangeIntercept = GateChange;
    CApiError error;
    std::shared_ptr<ReplicationDelActivity> pActivity = Start(error);
    ASSERT_TRUE(pActivity) << error.m_sText;
    ASSERT_TRUE(g_Gate.WaitBlocked());
    pActivity->StopWithReason(kStopReasonUser, "");
    g_Gate.Release();
    m_Activities.WaitForActivities();
    g_FSChangeIntercept = nullptr;
    EXPECT_TRUE(SetFolderExists());
    EXPECT_LT(pActivity->DeletedFiles(), StoredGenerations());
    EXPECT_NE(DescFlags() & ReplicationDelActivity::kDescDeleting, 0u);
    EXPECT_EQ(m_Db.Query("SELECT active, qv_size FROM backup_sets WHERE set_id = 90"), "1|900\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvset_size WHERE box_id = 40"), "1\n");
    EXPECT_EQ(GetQvDirector().GetSetQvSize(kClient, kSet), nStoredBefore);
    EXPECT_TRUE(m_pQueues->TakeRemovals().empty());
}

// A set description that no longer loads when the run marks the set is
// reported and not saved over: the run's first change of the storage is
// already a deletion, and the description's bytes stay as they were.
TEST_F(ReplicationDelPg, AnUnreadableDescriptionIsNotSavedOver)
{
    const std::string sDesc = Path("loc1/" + SetPath() + "_dirdesc");
    {
        std::ofstream out(sDesc, std::ios::binary | std::ios::trunc);
        out << "no description";
    }
    g_Gate.Arm(1);
    g_FSChangeIntercept = GateChange;
    auto pActivity = std::make_shared<ReplicationDelActivity>(kAccount, kClient, kSet, "Set A", nullptr);
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
    ASSERT_TRUE(g_Gate.WaitBlocked());
    pActivity->StopWithReason(kStopReasonUser, "");
    g_Gate.Release();
    m_Activities.WaitForActivities();
    g_FSChangeIntercept = nullptr;
    EXPECT_EQ(ReadFile(sDesc), "no description");
    EXPECT_GE(pActivity->GetErrorCount(), 1);
}

TEST_F(ReplicationDelPg, StartsAreRefusedForWhatIsNotSharedUnderTheAccountAndALockedSet)
{
    struct Case {
        const char* pszName;
        int64_t nAccount;
        int64_t nClient;
        const char* pszKey;
    };
    const Case cases[] = {
        {"client not shared", 3, 41, "QVERR_GROUP_CLIENT_NOT_SHARED"},
        {"customer not shared", 4, 50, "QVERR_GROUP_ACCOUNT_NOT_SHARED"},
        {"another account's client", 4, 40, "RODOZIRIZ_CONFIGURATION_ERR"},
        {"no such client", 3, 77, "QVERR_FAILED_TO_GET_QVBOX_INFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CApiError error;
        EXPECT_FALSE(Start(error, c.nAccount, c.nClient));
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << error.m_sText;
    }
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(SetFolderExists());

    // A lock held elsewhere: refused and queued again for later.
    {
        std::shared_ptr<CBackupSetLock> pHeld;
        CApiError error;
        ASSERT_TRUE(GetQvDirector().LockBackupSet(kAccount, kClient, kSet, kLockModeReadWrite, 23, "holder", pHeld,
                                                  error))
            << error.m_sText;
        EXPECT_FALSE(Start(error));
        EXPECT_NE(error.m_nNumber, 0);
        const auto queued = Queued();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].nKind, 1);
        EXPECT_EQ(queued[0].nSetId, kSet);
    }
    // No description: refused, not queued again.
    DrainReplicationQueue();
    std::filesystem::remove(Path("loc1/" + SetPath() + "_dirdesc"));
    CApiError error;
    EXPECT_FALSE(Start(error));
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(SetFolderExists());
}

}  // namespace replicationdel_test
