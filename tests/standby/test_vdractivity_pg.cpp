// The standby-VM restore of an ESX set on the test PostgreSQL (the case's
// own copies of the tables) over stored machine directories in a temporary
// directory, with the test standby-VM server on loopback and a clock whose
// waits return at once: the start of a restore by set type and by a
// set's schedule, the body's ways out (lock attempts, a set already being
// restored, nothing stored, no machine selected, a stop while the machine
// threads run), the machine thread's checks and its upgrade request, the
// power-on order and the progress figure.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/vdractivity/hyperv/hypervactivity.h"
#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "api/encryptedvalue.h"
#include "api/eventlog.h"
#include "common/pgtestfixture.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvupgradedir.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"
#include "system/chain/activitymanager.h"
#include "system/chain/systemactivity.h"
#include "vuv/rvdrmanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvschedule.h"
#include "vuv/vuvstart.h"
#include "vuv/vuvupgrade.h"

namespace vdractivity_test {
namespace {

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kSetId = 700;
constexpr int64_t kAppl = 1;

const unsigned char kSecretsKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                       2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

std::string Stored(int nType, const std::string& sPlain)
{
    CEncryptedValue value(nType);
    std::string sOut;
    CApiError error;
    EXPECT_TRUE(value.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sOut, error))
        << error.m_sText;
    return sOut;
}

int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// Waits return at once and are recorded.
class CTestClock : public IVDRClock {
public:
    int64_t Now() override { return 1700000000; }
    uint64_t Milliseconds() override { return 1; }
    void SleepSeconds(int64_t nSeconds) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sleeps.push_back(nSeconds);
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sleeps.clear();
    }
    std::vector<int64_t> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sleeps;
    }

private:
    std::mutex m_Mutex;
    std::vector<int64_t> m_Sleeps;
};

// Records what the restore hands to its recorder.
class CTestRecorder : public IVDRRestoreRecorder {
public:
    void RunReason(const VDRRestoreIdentity&, const std::function<bool()>& bEnded,
                   const std::function<VDRRestoreCounts()>&, IVDRClock& clock, CApiErrorHolder&) override
    {
        ++m_nReasonThreads;
        while (!bEnded())
            clock.SleepSeconds(0);
    }
    void FinishReason(const VDRRestoreIdentity&, const VDRRestoreCounts&, IVDRClock&) override { ++m_nFinished; }
    void Notify(const VDRRestoreIdentity&, const VDRRestoreCounts&, const std::vector<std::string>& lines,
                IVDRClock&) override
    {
        ++m_nNotified;
        m_Lines = lines;
    }
    std::atomic<int> m_nReasonThreads{0};
    std::atomic<int> m_nFinished{0};
    std::atomic<int> m_nNotified{0};
    std::vector<std::string> m_Lines;
};

class VDRActivityTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox_enckey", "qvbox", "customer", "event_log", "connection_log",
                                     "scheduled_validation", "schedule_details", "sla_event", "restore_reason"})
            ShadowTable(pszTable);
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey);
        UseLocations({1});
        PutDir(1, "data/1/5/12/3");
        std::vector<extendfs::CStorageLocation*> none;
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        m_Services.pClock = &m_Clock;
        m_Services.pRecorder = &m_Recorder;
        // The registry of running restores asks this manager; no standby
        // start is installed unless a case installs its own (the program's
        // start-up hooks may have installed the server's).
        g_RVDRManager.SetActivityManager(&m_Activities);
        SetVUVActivityStarter(nullptr, nullptr);
        m_Services.lockSet = [](CVDRActivity&, const std::string&, std::shared_ptr<CBackupSetLock>&, CApiError&) {
            return true;
        };
    }
    void TearDown() override
    {
        FlushSLAEvents(std::chrono::seconds(10));
        DiscardSLAEvents();
        g_RVDRManager.SetActivityManager(nullptr);
        SetVUVActivityStarter(nullptr, nullptr);
        SetVUVVersionTextSource(nullptr);
        SetVuvServerPublicKey({}, {});
        g_sPathManager.GetExtendFS()->ClearLocations();
        CEncryptedValue::ClearStoredSecretsKey();
        CloseProcessDatabase();
    }

    // The set (type 29), its client and customer, keys, vbs row and the
    // standby-VM server registered as the set's default.
    void AddSet(int64_t nPowerOnDelay = 60)
    {
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (" +
             std::to_string(kSetId) + ", 12, 3, 'VMs', 29, 100)");
        Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num) VALUES (12, 'SN-12', 'A5')");
        Exec("INSERT INTO customer (account_id, account_num) VALUES (5, 'A5')");
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, 6, '" +
             Stored(CEncryptedValue::TYPE_AES256, "account-key") + "', 8, '" +
             Stored(CEncryptedValue::TYPE_AES256, "client-key") + "')");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
             "(1, 5, 12, 3, " + std::to_string(kSetId) + ", 2, " + std::to_string(nPowerOnDelay) + ")");
        Exec("INSERT INTO vuv_servers (server_id, addr, port) VALUES (4, '127.0.0.1', " +
             std::to_string(m_Vuv.Port()) + ")");
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw) VALUES (6, 'esx01', 'root', '" +
             Stored(3, "secret") + "')");
    }
    // A machine row of directory nDir with flags.
    void AddMachine(int64_t nVm, int64_t nDir, const std::string& sName, int64_t nFlags, int64_t nServer = 4,
                    int64_t nHost = 6)
    {
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, datacenter, "
             "flags, poweron_priority) VALUES (" + std::to_string(nVm) + ", 1, " + std::to_string(nServer) + ", " +
             std::to_string(nHost) + ", 1, " + std::to_string(nDir) + ", '" + sName + "', 'f', 'dc', " +
             std::to_string(nFlags) + ", 1)");
    }
    // A stored machine directory: its config.txt and one disk, generation
    // nGeneration.
    void PutMachine(int64_t nDir, int64_t nGeneration)
    {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, kAppl, nDir);
        const std::string sGen = std::to_string(nGeneration);
        PutFile(1, sDir + "1." + sGen, StoredFileOf(NoCipherHeader(0), "config.txt", std::string(), false));
        PutFile(1, sDir + "2." + sGen, StoredFileOf(NoCipherHeader(10), "disk.vmdk", std::string(), false));
    }

    std::shared_ptr<CVDRActivity> NewActivity(int64_t nRestorePoint = 0)
    {
        return std::make_shared<CVDRActivity>(kClient, kRequest, nRestorePoint, false, m_Services);
    }
    // Runs the activity's body to its end through an activity manager.
    void RunToEnd(const std::shared_ptr<CVDRActivity>& pActivity)
    {
        CApiError error;
        ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
    }
    // Rows of event_log once every event so far is written.
    std::string LoggedRows(const std::string& sSQL, int nColumns)
    {
        FlushEventLog();
        return Rows(sSQL, nColumns);
    }
    // The activity's event_log rows as "type|error" lines.
    std::string Events(const std::shared_ptr<CVDRActivity>& pActivity)
    {
        return LoggedRows("SELECT type, error FROM event_log WHERE ex_long = " +
                        std::to_string(pActivity->GetActivityId()) + " ORDER BY ev_id",
                    2);
    }
    static std::string Line(int nType, const char* pszKey)
    {
        return std::to_string(nType) + "|" + std::to_string(KeyNumber(pszKey)) + "\n";
    }

    CTestVuvServer m_Vuv;
    CTestClock m_Clock;
    CTestRecorder m_Recorder;
    VDRActivityServices m_Services;
    CActivityManager m_Activities;
};

// ---- the start of a restore

// Made and started instead of a restore: records the values it was made
// with.
class CStubActivity : public CGenericSystemActivity {
public:
    CStubActivity() : CGenericSystemActivity(166) { SetActivityType(166); }
    void Run() override {}
};

struct MadeRestore {
    int64_t nSetType = 0, nClient = 0, nRequest = 0, nRestorePoint = -1;
    bool bSkipInvalid = true;
};
std::vector<MadeRestore> g_Made;
bool g_bMakerRefuses = false;

std::shared_ptr<CGenericActivity> RecordingMaker(int64_t nSetType, int64_t nClientId, int64_t nRequestId,
                                                 int64_t nRestorePoint, bool bSkipInvalid, CApiError& error)
{
    g_Made.push_back({nSetType, nClientId, nRequestId, nRestorePoint, bSkipInvalid});
    if (g_bMakerRefuses) {
        error.SetError(-7, "refused", 0x301);
        return nullptr;
    }
    return std::make_shared<CStubActivity>();
}

TEST_F(VDRActivityTest, TheSetTypeChoosesTheRestoreAndOtherSetsStartNothing)
{
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type) VALUES "
         "(1, 12, 1, 'esx', 29), (2, 12, 2, 'hv', 24), (3, 12, 3, 'hv2', 32), (4, 12, 4, 'files', 7)");
    SetVUVActivityStarter(&m_Activities, &RecordingMaker);
    struct Case {
        int64_t nRequest;
        bool bStarts;
    };
    for (const Case& c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false}, Case{9, false}}) {
        SCOPED_TRACE(c.nRequest);
        g_Made.clear();
        std::shared_ptr<CGenericActivity> pActivity;
        CApiError error;
        EXPECT_TRUE(StartVUVActivity(kClient, c.nRequest, 77, true, error, &pActivity));
        EXPECT_EQ(error.m_nNumber, 0);
        EXPECT_EQ(pActivity != nullptr, c.bStarts);
        ASSERT_EQ(g_Made.size(), c.bStarts ? 1u : 0u);
        if (c.bStarts) {
            EXPECT_EQ(g_Made[0].nRequest, c.nRequest);
            EXPECT_EQ(g_Made[0].nRestorePoint, 77);
            EXPECT_TRUE(g_Made[0].bSkipInvalid);
        }
    }
    m_Activities.WaitForActivities();

    // The maker of the server: ESX sets get the ESX restore, Hyper-V sets
    // the Hyper-V restore, other sets nothing.
    for (int64_t nType : {29, 24, 32, 7}) {
        SCOPED_TRACE(nType);
        CApiError error;
        std::shared_ptr<CGenericActivity> pMade = MakeVDRActivity(nType, kClient, 1, 0, false, error);
        EXPECT_EQ(std::dynamic_pointer_cast<CVDRActivity>(pMade) != nullptr, nType == 29);
        EXPECT_EQ(std::dynamic_pointer_cast<CVDRActivity_HyperV>(pMade) != nullptr, nType == 24 || nType == 32);
        EXPECT_EQ(error.m_nNumber, 0);
    }
}

TEST_F(VDRActivityTest, ARefusedStartIsReportedAndLeavesNoActivity)
{
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type) VALUES (1, 12, 1, 'esx', 29)");
    {
        CApiError error;
        std::shared_ptr<CGenericActivity> pActivity;
        EXPECT_FALSE(StartVUVActivity(kClient, 1, 0, false, error, &pActivity)) << "no starter installed";
        EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_VUV_RESTORE_UNAVAILABLE"));
        EXPECT_EQ(pActivity, nullptr);
    }
    SetVUVActivityStarter(&m_Activities, &RecordingMaker);
    m_Activities.StopAllActivities(2, "stopping");
    CApiError error;
    std::shared_ptr<CGenericActivity> pActivity;
    EXPECT_FALSE(StartVUVActivity(kClient, 1, 0, false, error, &pActivity));
    EXPECT_EQ(error.m_nNumber, KeyNumber("QVERR_ACTIVITIES_STOPPING")) << error.m_sText;
    EXPECT_EQ(pActivity, nullptr);
    m_Activities.Reset();

    // A set type that cannot be read is the database's error, not "no
    // standby set".
    Exec("DROP TABLE pg_temp.backup_sets");
    Exec("CREATE TEMP VIEW backup_sets AS SELECT 1 / (0 * b) AS set_type, b AS box_id, r AS req_id "
         "FROM (VALUES (12::bigint, 1::bigint)) AS v (b, r)");
    CApiError failed;
    EXPECT_FALSE(StartVUVActivity(kClient, 1, 0, false, failed, &pActivity));
    EXPECT_NE(failed.m_nNumber, 0);
    EXPECT_EQ(pActivity, nullptr);
}

TEST_F(VDRActivityTest, OnlyAFirstScheduleOfCategory6StartsARestoreAndItsFailureReachesTheCaller)
{
    Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type) VALUES (1, 12, 1, 'esx', 29)");
    SetVUVActivityStarter(&m_Activities, &RecordingMaker);
    struct Case {
        const char* pszSchedules;  // schedule_details rows (detail_id, schedule_type, category); empty: none
        size_t nStarts;
    };
    const Case cases[] = {
        {"", 0},
        {"(1, 11, 6)", 1},
        {"(1, 11, 3)", 0},
        {"(1, 12, 6)", 0},  // a schedule of another kind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSchedules);
        Exec("DELETE FROM schedule_details");
        Exec("DELETE FROM scheduled_validation");
        if (*c.pszSchedules != '\0') {
            Exec(std::string("INSERT INTO schedule_details (detail_id, schedule_type, category) VALUES ") +
                 c.pszSchedules);
            Exec("INSERT INTO scheduled_validation (box_id, req_id, detail_id) VALUES (12, 1, 1)");
        }
        g_Made.clear();
        CApiError error;
        EXPECT_TRUE(StartScheduledVUV(kAccount, kClient, 1, 0, error)) << error.m_sText;
        ASSERT_EQ(g_Made.size(), c.nStarts);
        if (c.nStarts == 1) {
            EXPECT_EQ(g_Made[0].nRestorePoint, 0);
            EXPECT_FALSE(g_Made[0].bSkipInvalid);
        }
    }
    m_Activities.WaitForActivities();

    // A start that fails tells the caller why.
    Exec("UPDATE schedule_details SET schedule_type = 11");
    g_bMakerRefuses = true;
    CApiError error;
    EXPECT_FALSE(StartScheduledVUV(kAccount, kClient, 1, 0, error));
    g_bMakerRefuses = false;
    EXPECT_EQ(error.m_nNumber, -7);
    EXPECT_EQ(error.m_sText, "refused");
}

// ---- the body's ways out

TEST_F(VDRActivityTest, TheLockIsTriedTwentyTimesOneSecondApart)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 1);
    struct Case {
        int nFreeAt;  // the attempt that gets the lock; 0: none does
        size_t nSleeps;
    };
    for (const Case& c : {Case{3, 2}, Case{0, 20}}) {
        SCOPED_TRACE(c.nFreeAt);
        m_Clock.Reset();
        int nAttempts = 0;
        m_Services.lockSet = [&](CVDRActivity&, const std::string&, std::shared_ptr<CBackupSetLock>&,
                                 CApiError& error) {
            ++nAttempts;
            if (nAttempts == c.nFreeAt)
                return true;
            error.SetError(-31, "held by another activity", 0x301);
            return false;
        };
        auto pActivity = NewActivity();
        RunToEnd(pActivity);
        EXPECT_EQ(nAttempts, c.nFreeAt == 0 ? 20 : c.nFreeAt);
        EXPECT_EQ(m_Clock.Sleeps(), std::vector<int64_t>(c.nSleeps, 1));
        if (c.nFreeAt == 0) {
            // The director's error with the set's path; nothing recorded.
            EXPECT_EQ(Events(pActivity), "2|-31\n");
            CApiError last;
            pActivity->GetLastError(last);
            EXPECT_NE(last.m_sText.find("held by another activity"), std::string::npos);
            EXPECT_NE(last.m_sText.find("(" ), std::string::npos) << last.m_sText;
            EXPECT_EQ(pActivity->GetCompletionCode(), -1) << "no code set: the session row's close makes it -1";
        } else {
            // Nothing is stored for the set: the restore ends after the lock.
            EXPECT_EQ(Events(pActivity), Line(1, "INFO_VUV_NO_STORAGE"));
        }
        EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 0);
        EXPECT_EQ(m_Recorder.m_nNotified.load(), 0);
    }
}

TEST_F(VDRActivityTest, ASetBeingRestoredIsNotRestoredAgain)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 1);
    PutMachine(4, 100);
    // Another restore of the set runs (its activity waits until stopped).
    auto pHolder = std::make_shared<CWaitingActivity>(166);
    ASSERT_TRUE(StartTestActivity(m_Activities, pHolder));
    ASSERT_TRUE(g_RVDRManager.RegisterRunningRestore(kSetId, pHolder->GetActivityId()));
    auto pActivity = NewActivity();
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
    EXPECT_TRUE(WaitUntil([&] { return m_Activities.FindActivity(pActivity->GetActivityId()) == nullptr; }));
    pHolder->StopWithReason(kStopReasonUser, "test");
    m_Activities.WaitForActivities();
    EXPECT_EQ(Events(pActivity), Line(2, "ERR_VUV_RESTORE_ALREADY_RUNNING"));
    EXPECT_NE(pActivity->GetCompletionCode(), -1);
    EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 0);
    EXPECT_EQ(m_Vuv.AcceptedConnections(), 0u);

    // Its registration ended with it: the next restore of the set runs.
    auto pNext = NewActivity();
    RunToEnd(pNext);
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 1);
}

TEST_F(VDRActivityTest, NothingStoredForTheRestorePointEndsWithAWarning)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 1);
    PutMachine(4, 100);
    auto pActivity = NewActivity(555);
    RunToEnd(pActivity);
    EXPECT_EQ(Events(pActivity), Line(1, "INFO_VUV_NO_STORAGE"));
    EXPECT_EQ(LoggedRows("SELECT ev_text FROM event_log", 1), "No machines found in storage for generation '555'.\n");
    EXPECT_NE(pActivity->GetCompletionCode(), -1);
    EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 0);
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 0);
}

TEST_F(VDRActivityTest, NoMachineSelectedStillRecordsAndSummarises)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 2);  // power on, but not selected
    PutMachine(4, 100);
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(Events(pActivity), Line(1, "WARNING_VUV_RESTORE_NO_MACHINES_SELECTED") +
                                     Line(0, "INFO_VUV_RESTORE_DONE_WARNINGS"));
    EXPECT_EQ(pActivity->GetWarningCount(), 1) << "the summary counts nothing";
    EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 1);
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 1);
    EXPECT_EQ(m_Recorder.m_nFinished.load(), 1);
    ASSERT_TRUE(FlushSLAEvents(std::chrono::seconds(10)));
    EXPECT_EQ(Rows("SELECT type FROM sla_event", 1), "124\n");
    EXPECT_TRUE(m_Vuv.PowerRequests(kVUVPowerOpPowerOn).empty()) << "the machine was never restored";
}

// Without a recorder of its own the restore keeps the server's: its
// restore_reason row inserted and closed, under the negated activity id.
TEST_F(VDRActivityTest, TheServersRecorderKeepsTheRestoresReasonRow)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 2);
    PutMachine(4, 100);
    m_Services.pRecorder = nullptr;
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(Rows("SELECT act_id, type, status, tfinish > 0, warnings FROM restore_reason", 5),
              std::to_string(-pActivity->GetActivityId()) + "|29|2|t|1\n");
}

TEST_F(VDRActivityTest, AStopWhileTheMachinesRunSkipsPowerOnAndSummaryButNotTheRecords)
{
    AddSet();
    AddMachine(10, 4, "vms/a", 1 | 2);
    PutMachine(4, 100);
    auto pActivity = NewActivity();
    // The machine thread's first message to the host stops the restore.
    m_Vuv.SetAnswer(5240, 7, [&](Abstract_Api_Structure*, Abstract_Api_Structure*) { pActivity->Stop(); });
    RunToEnd(pActivity);
    EXPECT_TRUE(pActivity->IsStopRequested());
    EXPECT_GE(m_Vuv.AcceptedConnections(), 1u) << "the machine thread ran";
    EXPECT_TRUE(m_Vuv.PowerRequests(kVUVPowerOpPowerOn).empty());
    const std::string sEvents = Events(pActivity);
    for (const char* pszKey : {"INFO_VUV_RESTORE_DONE", "INFO_VUV_RESTORE_DONE_WARNINGS",
                               "ERR_VUV_RESTORE_DONE_ERRORS", "ERR_VUV_RESTORE_DONE_ERRORS_WARNINGS"})
        EXPECT_EQ(sEvents.find("|" + std::to_string(KeyNumber(pszKey)) + "\n"), std::string::npos) << sEvents;
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 1);
    EXPECT_EQ(m_Recorder.m_nFinished.load(), 1);
    ASSERT_TRUE(FlushSLAEvents(std::chrono::seconds(10)));
    EXPECT_EQ(Rows("SELECT count(*) FROM sla_event", 1), "1\n");
    EXPECT_NE(pActivity->GetCompletionCode(), -1);
    ASSERT_EQ(m_Recorder.m_Lines.size(), 1u);
    EXPECT_EQ(m_Recorder.m_Lines[0], "vms/a : Machine creation failed.");
}

// ---- machine preparation

TEST_F(VDRActivityTest, StoredMachinesWithoutARowTakeTheSetsDefaultsAndOtherKindsAreDropped)
{
    AddSet();
    AddMachine(10, 6, "vms/own", 0);  // configured, not selected
    PutMachine(4, 100);               // no row: the defaults
    PutMachine(6, 100);
    // No row, and files of another host kind.
    std::string sDir;
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, kAppl, 5);
    PutFile(1, sDir + "1.100", StoredFileOf(NoCipherHeader(0), "config.txt", std::string(), false));
    PutFile(1, sDir + "3.100", StoredFileOf(NoCipherHeader(0), "vm.xml", std::string(), false));
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, kAppl, 4);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = "vms\\linux\\web01\\";
    CApiError error;
    ASSERT_TRUE(desc.Save(sDir, error)) << error.m_sText;

    auto pSet = std::make_shared<CVDRBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
    ASSERT_TRUE(pSet->OpenVbs(error)) << error.m_sText;
    ASSERT_TRUE(pSet->LoadMachines(0, error)) << error.m_sText;
    pSet->LoadDefaults();
    auto pActivity = NewActivity();
    pActivity->SetBackupSetForTest(pSet);
    const std::set<std::pair<int64_t, int64_t>> stored = pSet->ListStoredMachines(0);
    ASSERT_EQ(stored.size(), 3u);
    pActivity->PrepareMachines(stored);

    ASSERT_EQ(pSet->m_Machines.size(), 2u);
    const CVDRVirtualMachine& byDefault = pSet->m_Machines[0];
    EXPECT_EQ(byDefault.m_nDirId, 4);
    EXPECT_EQ(byDefault.m_sName, "vms/linux/web01");
    EXPECT_EQ(byDefault.m_nFlags, 1);
    EXPECT_EQ(byDefault.m_nGeneration, 100);
    EXPECT_EQ(byDefault.m_sServerAddress, "127.0.0.1");
    EXPECT_EQ(byDefault.m_nServerPort, m_Vuv.Port());
    EXPECT_EQ(byDefault.m_sHostAddress, "esx01");
    EXPECT_EQ(byDefault.m_nHostId, 6);
    EXPECT_EQ(byDefault.m_sDatacenter, "dc");
    EXPECT_EQ(byDefault.m_nVbsId, 1);
    ASSERT_EQ(byDefault.m_Disks.size(), 1u);
    EXPECT_EQ(byDefault.m_Disks[0].m_sName, "disk.vmdk");
    EXPECT_EQ(byDefault.m_Disks[0].m_nGeneration, 100);
    EXPECT_TRUE(byDefault.m_Disks[0].m_bFirstDisk && byDefault.m_Disks[0].m_bLastDisk);

    const CVDRVirtualMachine& own = pSet->m_Machines[1];
    EXPECT_EQ(own.m_nDirId, 6);
    EXPECT_EQ(own.m_sName, "vms/own");
    EXPECT_EQ(own.m_nFlags & 1, 0) << "its own flags, so it gets no thread";
}

// ---- the machine thread's frame

TEST_F(VDRActivityTest, AMachineWithoutServerHostOrReachableServerFailsAlone)
{
    AddSet();
    struct Case {
        const char* pszName;
        int32_t nPort;
        const char* pszHost;
        const char* pszKey;          // the machine error; null: the connection's
        int32_t nConnectionStatus;
    };
    const Case cases[] = {
        {"no server", 0, "esx01", "ERR_MACHINE_VUV_NOT_CONFIGURED", 0},
        {"no host", 1, "", "ERR_MACHINE_ESX_NOT_CONFIGURED", 0},
        {"unreachable", 1, "esx01", nullptr, CVDRMachineThread::kConnectionFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto pActivity = NewActivity();
        auto pSet = std::make_shared<CVDRBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_sName = "vms/a";
        machine.m_sServerAddress = "127.0.0.1";
        machine.m_nServerPort = c.nPort;
        machine.m_sHostAddress = c.pszHost;
        pSet->m_Machines.push_back(machine);
        CVDRMachineThread thread(*pActivity, pSet, 0, false);
        EXPECT_EQ(pActivity->GetRunningMachineThreads(), 1);
        thread.Run();
        EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
        EXPECT_EQ(thread.GetMachineErrorCount(), 1);
        EXPECT_EQ(thread.GetConnectionStatus(), c.nConnectionStatus);
        EXPECT_EQ(pActivity->GetErrorCount(), 1);
        if (c.pszKey != nullptr) {
            EXPECT_EQ(LoggedRows("SELECT error FROM event_log ORDER BY ev_id DESC LIMIT 1", 1),
                      std::to_string(KeyNumber(c.pszKey)) + "\n");
        }
        EXPECT_EQ(pActivity->GetNotificationLines(), std::vector<std::string>{"vms/a : Machine creation failed."});
        FlushEventLog();
        Exec("DELETE FROM event_log");
    }
    EXPECT_EQ(m_Vuv.AcceptedConnections(), 0u);
}

TEST_F(VDRActivityTest, EachServerAskingForAnUpgradeIsUpgradedOncePerRun)
{
    AddSet();
    // Every server is one an install package applies to: a patch for the
    // test servers' 14.1.0.0.
    CVuvUpgradeDir packages;
    const std::string sPackage = packages.Add("app_rvdr_14.1_1_0_inst.lin64");
    CTestVuvServer other;
    ASSERT_TRUE(other.Start());
    std::vector<std::pair<std::string, int32_t>> upgrades;
    m_Services.startUpgrade = [&](const std::string& sAddress, int32_t nPort, const std::string& sFound,
                                  int32_t nKind, CApiError&) {
        EXPECT_EQ(sFound, sPackage);
        EXPECT_EQ(nKind, 1);
        upgrades.emplace_back(sAddress, nPort);
        return true;
    };
    auto pActivity = NewActivity();
    auto pSet = std::make_shared<CVDRBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
    for (int32_t nPort : {m_Vuv.Port(), m_Vuv.Port(), other.Port()}) {
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_sName = "vm" + std::to_string(pSet->m_Machines.size());
        machine.m_sServerAddress = "127.0.0.1";
        machine.m_nServerPort = nPort;
        machine.m_sHostAddress = "esx01";
        pSet->m_Machines.push_back(machine);
    }
    for (size_t i = 0; i < pSet->m_Machines.size(); ++i) {
        CVDRMachineThread thread(*pActivity, pSet, i, false);
        thread.Run();
        EXPECT_EQ(thread.GetConnectionStatus(), CVDRMachineThread::kConnectionUpgrade);
    }
    const std::vector<std::pair<std::string, int32_t>> expected{{"127.0.0.1", m_Vuv.Port()},
                                                                {"127.0.0.1", other.Port()}};
    EXPECT_EQ(upgrades, expected);
}

// What the upgrade's maker was asked for, through the real start
// (registration check included); it makes no activity.
std::vector<std::pair<int32_t, std::string>> g_UpgradeMakerCalls;
std::shared_ptr<CGenericActivity> RecordUpgradeMaker(const std::string&, int32_t nPort, const std::string& sPackage,
                                                    int32_t)
{
    g_UpgradeMakerCalls.emplace_back(nPort, sPackage);
    return nullptr;
}

// Without a start of its own the activity uses StartVUVAutoUpgrade: an old
// registered server that two machines share has its upgrade started once,
// with the package the link found.
TEST_F(VDRActivityTest, AnOldRegisteredServerHasItsUpgradeStartedOnceThroughTheStart)
{
    AddSet();
    CVuvUpgradeDir packages;
    const std::string sPackage = packages.Add("app_rvdr_14.1_0_2_inst.lin64");  // a hotfix for 14.1.0.0
    g_UpgradeMakerCalls.clear();
    SetVUVUpgradeStarter(&m_Activities, &RecordUpgradeMaker);
    auto pActivity = NewActivity();
    auto pSet = std::make_shared<CVDRBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
    for (const char* pszName : {"vm0", "vm1"}) {
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_sName = pszName;
        machine.m_sServerAddress = "127.0.0.1";
        machine.m_nServerPort = m_Vuv.Port();
        machine.m_sHostAddress = "esx01";
        pSet->m_Machines.push_back(machine);
    }
    for (size_t i = 0; i < pSet->m_Machines.size(); ++i) {
        CVDRMachineThread thread(*pActivity, pSet, i, false);
        thread.Run();
        EXPECT_EQ(thread.GetConnectionStatus(), CVDRMachineThread::kConnectionUpgrade);
    }
    SetVUVUpgradeStarter(nullptr, nullptr);
    const std::vector<std::pair<int32_t, std::string>> expected{{m_Vuv.Port(), sPackage}};
    EXPECT_EQ(g_UpgradeMakerCalls, expected);
}

// ---- power-on and progress

TEST_F(VDRActivityTest, MachinesArePoweredOnByPriorityWithTheDelayBetweenGroups)
{
    AddSet(60);
    auto pActivity = NewActivity();
    auto pSet = std::make_shared<CVDRBackupSet>(kAccount, kClient, kRequest, &g_sPathManager);
    struct Machine {
        const char* pszName;
        int32_t nPriority;
        int32_t nState;
        int64_t nFlags;
    };
    const Machine machines[] = {
        {"vms/p3a", 3, 3, 3}, {"vms/p1", 1, 2, 3},      {"vms/p3b", 3, 1, 3},
        {"vms/none", 1, 0, 3}, {"vms/stopped", 1, 4, 3}, {"vms/off", 1, 3, 1},
    };
    for (const Machine& m : machines) {
        CVDRVirtualMachine machine(&g_sPathManager);
        machine.m_sName = m.pszName;
        machine.m_nPowerOnPriority = m.nPriority;
        machine.m_nState = m.nState;
        machine.m_nFlags = m.nFlags;
        machine.m_nGeneration = 1700000000;
        machine.m_sServerAddress = "127.0.0.1";
        machine.m_nServerPort = m_Vuv.Port();
        machine.m_sHostAddress = "esx01";
        machine.m_sHostUser = "root";
        machine.SetHostPassword("secret");
        pSet->m_Machines.push_back(machine);
    }
    const std::string sP1 = pSet->m_Machines[1].GetStandbyName(true, 1700000000);
    const std::string sP3a = pSet->m_Machines[0].GetStandbyName(true, 1700000000);
    const std::string sP3b = pSet->m_Machines[2].GetStandbyName(true, 1700000000);
    m_Vuv.SetPowerAnswer(sP3b, kVUVPowerOpPowerOn, 5, "host refused");
    pActivity->SetBackupSetForTest(pSet);
    pActivity->PowerOnMachines();

    EXPECT_EQ(m_Vuv.PowerRequests(kVUVPowerOpPowerOn), (std::vector<std::string>{sP1, sP3a, sP3b}));
    EXPECT_EQ(m_Clock.Sleeps(), std::vector<int64_t>{60});
    // Two powered on, the refused one an error naming its machine.
    EXPECT_EQ(LoggedRows("SELECT type, error FROM event_log WHERE error BETWEEN 135800 AND 135849 ORDER BY ev_id", 2),
              Line(0, "VUV_VM_POWER_ON_OK") + Line(0, "VUV_VM_POWER_ON_OK") + Line(2, "VUV_VM_POWER_ON_FAIL"));
    EXPECT_EQ(pActivity->GetErrorCount(), 1);
    const std::string sFailure = LoggedRows("SELECT ev_text FROM event_log WHERE type = 2", 1);
    EXPECT_NE(sFailure.find(sP3b), std::string::npos) << sFailure;

    // No delay: no waits.
    Exec("UPDATE vuv_vbs SET poweronprio_delay = 0");
    m_Clock.Reset();
    pActivity->PowerOnMachines();
    EXPECT_TRUE(m_Clock.Sleeps().empty());
}

TEST(VDRActivityProgress, ProgressIsTruncatedAndZeroWithoutATotal)
{
    struct Case {
        int64_t nTotal;
        int64_t nRestored;
        int64_t nProgress;
    };
    for (const Case& c : {Case{200, 50, 25}, Case{199, 100, 50}, Case{0, 100, 0}, Case{100, 100, 100}}) {
        SCOPED_TRACE(c.nTotal);
        CVDRActivity activity(kClient, kRequest, 0, false);
        activity.SetTotalBytes(c.nTotal);
        activity.AddRestoredBytes(c.nRestored);
        EXPECT_EQ(activity.GetProgress(), c.nProgress);
    }
}

}  // namespace
}  // namespace vdractivity_test
