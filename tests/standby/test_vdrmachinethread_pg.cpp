// One machine thread of an ESX standby restore on the test PostgreSQL with
// the test standby-VM server on loopback: creating a standby machine in
// full, updating the last generation's one, a changed disk or
// configuration turning the update into a creation, the result codes of
// the server's answers and their retries, half-made standby machines
// deleted after a stop or a failed transfer, older standby machines
// deleted only when no other machine shares their name, and what
// vuv_machines.last_gen and vuv_disks say afterwards.
//
// The disk transfers and the stored configuration texts are the thread's
// seams: a scripted thread stands in for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "api/eventlog.h"
#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "common/standbyset.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvupgradedir.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvlocale/localizedstring.h"
#include "util/configids.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"
#include "vuv/vuvupgrade.h"

namespace vdrmachinethread_test {
namespace {

// The SQL texts below spell these numbers out as literals (700 for the set, 12 and 3 for client
// and request, 5 for the account, 10 for the directory, 40 for the machine), so a constant changed
// here needs the same change in the INSERT and SELECT statements.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kSetId = 700;
constexpr int64_t kDir = 10;
constexpr int64_t kVm = 40;
// The two generations lie exactly 86400 seconds, one day, apart, so the standby names made from
// them differ. kGen1 plays the last restored generation and kGen2 the one being restored.
constexpr int64_t kGen1 = 1700000000;
constexpr int64_t kGen2 = 1700086400;
constexpr int32_t kMachineMsg = 5244;
constexpr int32_t kDiskMsg = 5238;
constexpr int32_t kConfigMsg = 5676;
const char* const kConfigText = "config.hardware.device.0.type=VirtualDisk\nconfig.name=db01\n";

// The event log stores a message as its number, not its text; looking the number up by key keeps
// the expectations valid when messages are renumbered.
int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// Time stands still at kGen2 and a sleep returns at once after noting its length. Retry pauses of
// minutes thus cost nothing and can still be compared with the expected list.
class CInstantClock : public IVDRClock {
public:
    int64_t Now() override { return kGen2; }
    uint64_t Milliseconds() override { return 1; }
    void SleepSeconds(int64_t nSeconds) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sleeps.push_back(nSeconds);
    }
    // Returns a copy made under the lock, so the caller can compare it while another thread still
    // adds to the list.
    std::vector<int64_t> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sleeps;
    }

private:
    std::mutex m_Mutex;
    std::vector<int64_t> m_Sleeps;
};

// Never calls the functions it is handed and returns from RunReason at once, so whatever a test
// finds in the database or the event log does not come from a recorder.
class CSilentRecorder : public IVDRRestoreRecorder {
public:
    void RunReason(const VDRRestoreIdentity&, const std::function<bool()>&, const std::function<VDRRestoreCounts()>&,
                   IVDRClock&, CApiErrorHolder&) override
    {
    }
    void FinishReason(const VDRRestoreIdentity&, const VDRRestoreCounts&, IVDRClock&) override {}
    void Notify(const VDRRestoreIdentity&, const VDRRestoreCounts&, const std::vector<std::string>&,
                IVDRClock&) override
    {
    }
};

// What the scripted thread does where the disk thread and the stored
// configuration would act.
struct Script {
    enum class Config { kSent, kFailed, kStopped };
    Config config = Config::kSent;
    bool bDiskFails = false;      // the disk transfer reports a machine error
    bool bStopInTransfer = false; // the activity is stopped during the disk transfer
    VDRConfigCheck check = VDRConfigCheck::kUnchanged;
    std::map<int64_t, std::string> configs{{kGen1, kConfigText}, {kGen2, kConfigText}};
};

// Replaces the three virtual steps that would need real disks and stored configurations; the
// remaining steps of Run() are those of the base class and talk to the test server and the
// database. It holds the activity by reference, so the activity must outlive the thread, while the
// script is copied and may change afterwards.
class CScriptedThread : public CVDRMachineThread {
public:
    CScriptedThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet, const Script& script,
                    bool bSkipInvalid = false)
        : CVDRMachineThread(activity, std::move(pSet), 0, bSkipInvalid), m_Script(script), m_Activity(activity)
    {
    }
    // Indexes in the order they were asked for, with kConfigDiskIndex standing for the
    // configuration. This shows whether a creation (configuration, then disks) or an update (disks
    // alone) took place.
    std::vector<uint32_t> m_DiskRuns;

protected:
    void RunDiskThread(int64_t, uint32_t nDiskIndex, bool) override
    {
        m_DiskRuns.push_back(nDiskIndex);
        if (nDiskIndex == kConfigDiskIndex) {
            // The activity is stopped before the failure is set, so the base class finds both when
            // this returns. The second argument of SetCreateFailed tells a stop (true) from a
            // plain failure (false).
            if (m_Script.config == Script::Config::kStopped) {
                m_Activity.Stop();
                SetCreateFailed("stopped", true);
            } else if (m_Script.config == Script::Config::kFailed) {
                SetCreateFailed("no configuration", false);
            }
            // Leaving here keeps the two disk flags from acting on the configuration run: with
            // bStopInTransfer the stop comes at disk 0, when the configuration has already gone
            // through.
            return;
        }
        if (m_Script.bStopInTransfer)
            m_Activity.Stop();
        if (m_Script.bDiskFails)
            ReportMachineError(CFixedLocalizedString("the disk failed"));
    }
    int64_t ReadStoredConfig(int64_t nGeneration, std::string& sText) override
    {
        // A generation without an entry gives -1, the failed read, and leaves sText untouched; an
        // entry returns its length in bytes. Erasing an entry is therefore how a test makes a
        // configuration unreadable.
        const auto it = m_Script.configs.find(nGeneration);
        if (it == m_Script.configs.end())
            return -1;
        sText = it->second;
        return static_cast<int64_t>(sText.size());
    }
    VDRConfigCheck CompareConfigurations(const std::string&, const std::string&, std::string& sKey,
                                         std::string& sPrevious, std::string& sCurrent) override
    {
        // The key and both values are filled in just for a blocking change; for other results the
        // caller's strings stay as they were. The texts passed in are ignored, as the comparison
        // itself has its own test at the end.
        if (m_Script.check == VDRConfigCheck::kBlocking) {
            sKey = "config.hardware.device.4000.type";
            sPrevious = "VirtualE1000";
            sCurrent = "VirtualVmxnet3";
        }
        return m_Script.check;
    }

private:
    Script m_Script;
    CVDRActivity& m_Activity;
};

class VDRMachineThreadTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        // The check comes before the database is opened, so a machine without the test PostgreSQL
        // skips these tests instead of failing them.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // A fatal assertion inside a helper ends just that helper. The macro ends SetUp as well,
        // so no table is touched without an open database.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox", "customer", "event_log", "connection_log", "sla_event"})
            ShadowTable(pszTable);
        UseLocations({1});
        // The path ends in the numbers of kAccount, kClient and kRequest (5/12/3), which is where
        // the set path asked for further down leads.
        PutDir(1, "data/1/5/12/3");
        std::vector<extendfs::CStorageLocation*> none;
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        // The server must be listening before a test calls NewSet, because the set takes its port
        // from m_Vuv. The key and the version texts installed next hold for the whole process and
        // are taken back in TearDown.
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        // The services point into this fixture, so activities made from them must not outlive the
        // test.
        m_Services.pClock = &m_Clock;
        m_Services.pRecorder = &m_Recorder;
        // Answers with m_Folder as it is at the time of the call, so a test can fill the list
        // after SetUp. The expected folder is the datacenter and folder of the machine, "dc" and
        // "f", joined by one backslash.
        m_Services.listFolder = [this](std::vector<VDRESXInfoList>& out, VUVConnection&, const std::string& sFolder,
                                       int64_t, CApiError&) {
            EXPECT_EQ(sFolder, "dc\\f");
            out = m_Folder;
            return true;
        };
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, 12, 3, "
             "'VMs', 29, 100)");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 2)");
        // Gives each of the two generations a stored file named "1.<generation>", by which it
        // counts as still stored. The generation 1600000000 used further down has no such file and
        // so is treated as missing.
        for (int64_t nGen : {kGen1, kGen2}) {
            std::string sDir;
            g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, 1, kDir);
            PutFile(1, sDir + "1." + std::to_string(nGen),
                    StoredFileOf(NoCipherHeader(0), "config.txt", std::string(), false));
        }
    }
    // GoogleTest calls this after a skipped or failed SetUp too, so these calls also run when the
    // database was never opened or the server never started.
    void TearDown() override
    {
        SetVUVVersionTextSource(nullptr);
        SetVuvServerPublicKey({}, {});
        g_sPathManager.GetExtendFS()->ClearLocations();
        CloseProcessDatabase();
    }

    // The machine's row (and its disk row when sChangeId is given).
    void AddMachineRow(int64_t nFlags, int64_t nLastGen, const char* pszChangeId = nullptr)
    {
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, datacenter, "
             "flags, last_gen) VALUES (40, 1, 4, 6, 1, 10, 'vms/db01', 'f', 'dc', " + std::to_string(nFlags) + ", " +
             std::to_string(nLastGen) + ")");
        if (pszChangeId != nullptr)
            Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore, name, disk_key, last_gen, change_id) VALUES (40, "
                 "2, 'ds1', 'disk.vmdk', " + std::to_string(GetDiskKey("disk.vmdk")) + ", " +
                 std::to_string(nLastGen) + ", '" + pszChangeId + "')");
    }
    // Builds the one-machine set as if it had been loaded from the rows. The port is that of
    // m_Vuv; a test with its own server overwrites m_nServerPort before it runs the thread.
    std::shared_ptr<CVDRBackupSet> NewSet(int64_t nFlags, int64_t nLastGen, int64_t nGeneration = kGen2)
    {
        SStandbySetShape shape;
        shape.nAccount = kAccount;
        shape.nClient = kClient;
        shape.nRequest = kRequest;
        shape.nDir = kDir;
        shape.nServerPort = m_Vuv.Port();
        shape.nFlags = nFlags;
        shape.nLastGeneration = nLastGen;
        shape.nGeneration = nGeneration;
        shape.nStoredSize = 0;
        return OneMachineStandbySet(shape);
    }
    // Takes the name from the method the thread's own names are compared with, so no date has to
    // be spelled out here. The part before the slash is dropped: "vms/db01" gives a name that
    // starts with "RVDR_db01".
    std::string Standby(int64_t nGen)
    {
        CVDRVirtualMachine machine(nullptr);
        machine.m_sName = "vms/db01";
        return machine.GetStandbyName(true, nGen);
    }
    // A restore point of 0 means that none was chosen; the fourth argument, false, lets machines
    // with missing disks be restored as well.
    std::shared_ptr<CVDRActivity> NewActivity(int64_t nRestorePoint = 0)
    {
        return std::make_shared<CVDRActivity>(kClient, kRequest, nRestorePoint, false, m_Services);
    }
    // Operations in the order they reached m_Vuv. Tests that start a server of their own collect
    // the operations from that one instead.
    std::vector<int32_t> MachineOps()
    {
        std::vector<int32_t> ops;
        for (const CTestVuvServer::Request& request : m_Vuv.RequestsOf(kMachineMsg))
            ops.push_back(request.nOperation);
        return ops;
    }
    // The event_log rows so far as "type|number" lines.
    std::string Events()
    {
        // Events may still be waiting to be written, so they are flushed first; otherwise the
        // query could miss the last ones.
        FlushEventLog();
        return Rows("SELECT type, error FROM event_log ORDER BY ev_id", 2);
    }
    static bool Has(const std::string& sEvents, int nType, const char* pszKey)
    {
        // The newline at the end is part of the search text, so that number 52 is not found at the
        // start of 524.
        return sEvents.find(std::to_string(nType) + "|" + std::to_string(KeyNumber(pszKey)) + "\n") !=
               std::string::npos;
    }
    // Needs the machine row: without one the query gives no digits and std::stoll throws. The
    // newline that ends the row is ignored by std::stoll.
    int64_t LastGen() { return std::stoll(Rows("SELECT last_gen FROM vuv_machines WHERE vm_id = 40", 1)); }
    // Prepares the next case of a loop. Flushing before the delete keeps late events of this case
    // from landing in the next one; the rows of the set itself stay, and requests are cleared on
    // m_Vuv alone.
    void Reset()
    {
        FlushEventLog();
        Exec("DELETE FROM event_log");
        Exec("DELETE FROM vuv_disks");
        Exec("DELETE FROM vuv_machines");
        m_Vuv.ClearRequests();
    }

    CTestVuvServer m_Vuv;
    CInstantClock m_Clock;
    CSilentRecorder m_Recorder;
    VDRActivityServices m_Services;
    // What the host's folder listing returns; it is separate from SetHostMachines, which sets what
    // the server itself reports.
    std::vector<VDRESXInfoList> m_Folder;
};

VDRESXInfoList HostEntry(int64_t nKind, const std::string& sName)
{
    VDRESXInfoList entry;
    entry.m_lKind = nKind;
    entry.m_sName = sName;
    return entry;
}

// ---- creation

TEST_F(VDRMachineThreadTest, AFullRestoreCreatesClosesRecordsAndDeletesOnlyItsOwnOlderMachines)
{
    AddMachineRow(1, 0);
    // Just the first entry may go. The second belongs to a machine named db01x: substr(9) cuts off
    // "RVDR_db01" (5 + 4 characters) and keeps the date part. The third has a fitting name but
    // another kind.
    m_Vuv.SetHostMachines({{4, Standby(kGen1), 0},
                           {4, "RVDR_db01x" + Standby(kGen1).substr(9), 0},
                           {3, "RVDR_db01_2019-03-02-2200", 0}});
    auto pActivity = NewActivity();
    auto pSet = NewSet(1, 0);
    CScriptedThread thread(*pActivity, pSet, Script{});
    thread.Run();

    // Older standby machines go after the transfer, before the close.
    EXPECT_EQ(MachineOps(), (std::vector<int32_t>{kVUVMachineOpOpen, kVUVMachineOpCreate, kVUVMachineOpDelete,
                                                  kVUVMachineOpClose}));
    // A creation sends the configuration first, under its own index, and then the machine's single
    // disk.
    EXPECT_EQ(thread.m_DiskRuns, (std::vector<uint32_t>{CVDRMachineThread::kConfigDiskIndex, 0}));
    // State 3 is the end of a restore that went through. The tests below show the others: 0 when
    // nothing was made, 1 when the activation was refused, 2 or 4 when a half-made machine had to
    // be deleted.
    EXPECT_EQ(thread.GetMachineState(), 3);
    EXPECT_EQ(pSet->m_Machines[0].m_nState, 3);
    EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
    EXPECT_EQ(LastGen(), kGen2);
    // The new disk row: its datastore, key and the change id of the close.
    const std::string sKey = std::to_string(GetDiskKey("disk.vmdk"));
    EXPECT_EQ(Rows("SELECT file_id, datastore, name, disk_key, change_id FROM vuv_disks WHERE vm_id = 40", 5),
              "2|ds1|disk.vmdk|" + sKey + "|change-" + sKey + "\n");

    const std::vector<CTestVuvServer::Request> requests = m_Vuv.RequestsOf(kMachineMsg);
    // An ASSERT rather than an EXPECT, because the lines below index up to requests[3].
    ASSERT_EQ(requests.size(), 4u);
    const auto* pCreate = dynamic_cast<const VUVMachine_Request_Msg*>(requests[1].pMessage.get());
    ASSERT_NE(pCreate, nullptr);
    // The new machine is named after the generation being restored, not after the time of the run
    // or the last generation.
    EXPECT_EQ(pCreate->m_Header.m_sMachineName, Standby(kGen2));
    // The 1 comes from the machine's row; the thread adds 0x8 for the creation. An update sends
    // the row's flags with 0x20000 added instead.
    EXPECT_EQ(pCreate->m_Header.m_lFlags, 1 | 0x8);
    EXPECT_EQ(pCreate->m_Header.m_lDiskCount, 1);
    EXPECT_EQ(pCreate->m_Header.m_lConfigGeneration, kGen2);
    EXPECT_EQ(std::string(pCreate->m_Header.m_szEsxPassword), "host-secret");
    EXPECT_EQ(pCreate->m_Header.m_nClientKeyType, 8);
    ASSERT_EQ(pCreate->m_Items.size(), 1u);
    EXPECT_EQ(pCreate->m_Items[0].m_sName, "ds1");
    EXPECT_EQ(requests[3].nArgument, 0x40);
    // Only the older generation of this machine, as its host path.
    EXPECT_EQ(requests[2].sName, "esx01\\\\dc\\f\\" + Standby(kGen1));
    EXPECT_EQ(requests[2].nArgument, 1);

    const std::string sEvents = Events();
    EXPECT_TRUE(Has(sEvents, 0, "INFO_VUV_CREATING_VM"));
    EXPECT_TRUE(Has(sEvents, 0, "VUV_VM_CLOSE_OK"));
    EXPECT_TRUE(Has(sEvents, 0, "INFO_VUV_DELETE_OLD"));
    EXPECT_EQ(sEvents.find("host-secret"), std::string::npos);
    EXPECT_EQ(pActivity->GetNotificationLines(), std::vector<std::string>{"vms/db01 : Machine created."});
}

TEST_F(VDRMachineThreadTest, OldStandbyMachinesSharedWithAnotherMachineOfTheSameShortNameStay)
{
    struct Case {
        const char* pszName;
        const char* pszOtherFolder;
        bool bDeleted;
    };
    // Two machines with the short name db01 in one folder would have standby machines of the same
    // name, so an old one cannot be told to belong to this machine. An empty folder stands for the
    // set's default and therefore counts as the same folder; "g" keeps the two apart.
    const Case cases[] = {
        {"same folder", "f", false},
        {"the set's default folder", "", false},
        {"another folder", "g", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        AddMachineRow(1, 0);
        // The second machine differs in its directory and full name ("other/db01") but shares set,
        // server, host and datacenter, so the folder alone decides the outcome.
        Exec(std::string("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, "
                         "datacenter) VALUES (41, 1, 4, 6, 1, 11, 'other/db01', '") +
             c.pszOtherFolder + "', 'dc')");
        m_Vuv.SetHostMachines({{4, Standby(kGen1), 0}});
        auto pActivity = NewActivity();
        CScriptedThread thread(*pActivity, NewSet(1, 0), Script{});
        thread.Run();
        const std::vector<int32_t> ops = MachineOps();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), kVUVMachineOpDelete), c.bDeleted ? 1 : 0);
        // Checks both directions at once: the warning is there when the old machine stays and
        // absent when it is deleted.
        EXPECT_EQ(Has(Events(), 1, "WARNING_VUV_OLD_MACHINE_KEPT"), !c.bDeleted);
        // Keeping the old machine is a warning and no failure; the new standby machine is complete
        // either way.
        EXPECT_EQ(thread.GetMachineState(), 3);
        Reset();
    }
}

// ---- update

TEST_F(VDRMachineThreadTest, AnIncrementalRestoreUpdatesRenamesAndRecordsTheStandbyMachine)
{
    // An update needs three things together: the flag 4, a last generation other than 0, and a
    // disk row that fits the machine's disk. Taking one of them away leads to a creation, as a
    // later test shows.
    AddMachineRow(1 | 4, kGen1, "cid-1");
    m_Folder = {HostEntry(4, Standby(kGen1))};
    auto pActivity = NewActivity();
    CScriptedThread thread(*pActivity, NewSet(1 | 4, kGen1), Script{});
    thread.Run();

    // The existing standby machine is opened for the update, renamed to the new generation and
    // closed; nothing is created or deleted.
    EXPECT_EQ(MachineOps(), (std::vector<int32_t>{kVUVMachineOpActivateIncremental, kVUVMachineOpRequestRename,
                                                  kVUVMachineOpCloseIncremental}));
    const std::vector<CTestVuvServer::Request> requests = m_Vuv.RequestsOf(kMachineMsg);
    EXPECT_EQ(requests[0].sName, Standby(kGen1));
    // The row's flags 5 with 0x20000 added, so the server receives 0x20005.
    EXPECT_EQ(requests[0].nArgument, (1 | 4) | 0x20000);
    EXPECT_EQ(requests[1].sName, Standby(kGen2));
    EXPECT_EQ(requests[2].nArgument, 0x40);
    // The host is asked for changes since the stored change id.
    const std::vector<CTestVuvServer::Request> disks = m_Vuv.RequestsOf(kDiskMsg);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].nOperation, kVUVDiskOpRequestChanged);
    const auto* pAsk = dynamic_cast<const VUVDisk_Request_Msg*>(disks[0].pMessage.get());
    ASSERT_NE(pAsk, nullptr);
    // The change id travels in the file name field of this request.
    EXPECT_EQ(pAsk->m_Header.m_sFileName, "cid-1");
    EXPECT_EQ(m_Vuv.MachineConfig(CTestVuvServer::kMachineHandle), kConfigText);
    // Unlike a creation there is no run for kConfigDiskIndex: an update hands the new
    // configuration to the server directly, as the line above checks.
    EXPECT_EQ(thread.m_DiskRuns, std::vector<uint32_t>{0});
    EXPECT_EQ(thread.GetMachineState(), 3);
    EXPECT_EQ(LastGen(), kGen2);
    const std::string sKey = std::to_string(GetDiskKey("disk.vmdk"));
    // The id returned at the close replaces "cid-1", so the next update asks for changes since
    // this restore.
    EXPECT_EQ(Rows("SELECT change_id FROM vuv_disks WHERE vm_id = 40", 1), "change-" + sKey + "\n");
    EXPECT_TRUE(Has(Events(), 0, "INFO_VUV_MACHINE_RENAME"));
    EXPECT_EQ(pActivity->GetNotificationLines(), std::vector<std::string>{"vms/db01 : Machine created."});
}

TEST_F(VDRMachineThreadTest, AnUpdateTurnsIntoACreationOrEndsAsTheActivationSays)
{
    struct Case {
        const char* pszName;
        std::function<void(CTestVuvServer&)> script;
        VDRConfigCheck check;
        std::vector<int32_t> ops;
        const char* pszKey;  // a warning (1) or error (2) that must be logged
        int nLevel;
        int32_t nState;
        int64_t nLastGen;
    };
    // When the update is given up, the activated machine is closed before the open and create of a
    // new one. There is no delete in the list, because these servers were given no host machines.
    const std::vector<int32_t> recreated{kVUVMachineOpActivateIncremental, kVUVMachineOpCloseIncremental,
                                         kVUVMachineOpOpen, kVUVMachineOpCreate, kVUVMachineOpClose};
    const Case cases[] = {
        {"changed sectors on the host",
         [](CTestVuvServer& vuv) {
             // A count other than zero says that the standby disk itself was changed on the host
             // since "cid-1". Writing just the backup's changes over it would leave a mixture, so
             // the machine is made anew.
             vuv.SetAnswerOf<VUVDisk_Response_Msg>(kDiskMsg, kVUVDiskOpRequestChanged,
                                                   [](VUVDisk_Response_Msg& r) { r.m_Header.m_lQueued = 12; });
         },
         VDRConfigCheck::kUnchanged, recreated, "INFO_VUV_DISK_CHANGE_FULL", 1, 3, kGen2},
        {"a configuration change", nullptr, VDRConfigCheck::kBlocking, recreated, "INFO_VUV_CONFIG_CHANGE", 1, 3,
         kGen2},
        {"activation refused",
         [](CTestVuvServer& vuv) {
             vuv.SetAnswerOf<VUVMachine_Response_Msg>(kMachineMsg, kVUVMachineOpActivateIncremental,
                                                      [](VUVMachine_Response_Msg& r) {
                                                          r.m_Header.m_lStatus = 9;
                                                          r.m_Header.m_sMessage = "busy";
                                                      });
         },
         // The refusal gives no machine id: nothing is left to close.
         VDRConfigCheck::kUnchanged, {kVUVMachineOpActivateIncremental}, "ERROR_VUV_CREATE", 2, 1, kGen1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case has a server of its own, so an answer scripted for one case cannot reach the
        // next.
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        // The configuration case has no script; calling an empty std::function would throw.
        if (c.script)
            c.script(vuv);
        AddMachineRow(1 | 4, kGen1, "cid-1");
        m_Folder = {HostEntry(4, Standby(kGen1))};
        auto pActivity = NewActivity();
        auto pSet = NewSet(1 | 4, kGen1);
        // Sends the thread to this case's server, since NewSet filled in the port of m_Vuv.
        pSet->m_Machines[0].m_nServerPort = vuv.Port();
        Script script;
        script.check = c.check;
        CScriptedThread thread(*pActivity, pSet, script);
        thread.Run();
        std::vector<int32_t> ops;
        for (const CTestVuvServer::Request& request : vuv.RequestsOf(kMachineMsg))
            ops.push_back(request.nOperation);
        EXPECT_EQ(ops, c.ops);
        EXPECT_TRUE(Has(Events(), c.nLevel, c.pszKey));
        EXPECT_EQ(thread.GetMachineState(), c.nState);
        // After a refused activation the row still says kGen1, the generation of the standby
        // machine that is there; the recreated machines move it on to kGen2.
        EXPECT_EQ(LastGen(), c.nLastGen);
        // No configuration message arrives in any of the cases: the update ends before it would
        // send one, and in the creation RunDiskThread is scripted.
        EXPECT_EQ(vuv.RequestCount(kConfigMsg), 0u);
        Reset();
    }
}

TEST_F(VDRMachineThreadTest, DiskRowsFollowTheMachineAndDecideBetweenUpdateAndCreation)
{
    struct Case {
        const char* pszName;
        int64_t nFlags;
        int64_t nLastGen;             // the row's
        const char* pszPreviousDisk;  // a disk row besides none; null: the machine's own disk row
        const char* pszDatastore;     // the machine's disk's datastore
        const char* pszKey;           // the message that must be logged; null: none of them
        int nLevel;
        bool bFull;
        const char* pszRows;          // name|datastore of the disk rows afterwards
    };
    // The expected rows show that the old disk rows are replaced, not added to: "old.vmdk" and
    // "memory.vmsn" are gone afterwards. A disk on the set's default datastore is stored with an
    // empty datastore. Flags without 4, or a last generation of 0, lead to a creation with no
    // message, as no update was due.
    const Case cases[] = {
        {"unchanged disks", 1 | 4, kGen1, nullptr, "ds1", nullptr, 0, false, "disk.vmdk|ds1\n"},
        {"last_gen 0", 1 | 4, 0, nullptr, "ds1", nullptr, 0, true, "disk.vmdk|ds1\n"},
        {"a remembered memory file", 1 | 4, kGen1, "memory.vmsn", "ds1", "INFO_MEMORY_FILE_RESTORED_NEXT_FULL", 1,
         true, "disk.vmdk|ds1\n"},
        {"a disk gone", 1 | 4, kGen1, "old.vmdk", "ds1", "INFO_DISK_CONFIG_CHANGED_NEXT_FULL", 1, true,
         "disk.vmdk|ds1\n"},
        {"a disk gone, not incremental", 1, kGen1, "old.vmdk", "ds1", nullptr, 0, true, "disk.vmdk|ds1\n"},
        {"the set's default datastore", 1, 0, "old.vmdk", "ds0", nullptr, 0, true, "disk.vmdk|\n"},
        {"the last generation no longer stored", 1 | 4, 1600000000, nullptr, "ds1",
         "INFO_LAST_GEN_MISSING_NEXT_FULL", 0, true, "disk.vmdk|ds1\n"},
    };
    const char* const kFullKeys[] = {"INFO_MEMORY_FILE_RESTORED_NEXT_FULL", "INFO_DISK_CONFIG_CHANGED_NEXT_FULL",
                                     "INFO_LAST_GEN_MISSING_NEXT_FULL"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // With a previous disk named, the machine's own disk row is left out, so the row inserted
        // next is the only one the thread finds.
        AddMachineRow(c.nFlags, c.nLastGen, c.pszPreviousDisk == nullptr ? "cid-1" : nullptr);
        if (c.pszPreviousDisk != nullptr)
            Exec(std::string("INSERT INTO vuv_disks (vm_id, file_id, name, disk_key) VALUES (40, 3, '") +
                 c.pszPreviousDisk + "', 77)");
        m_Folder = {HostEntry(4, Standby(c.nLastGen))};
        auto pActivity = NewActivity();
        auto pSet = NewSet(c.nFlags, c.nLastGen);
        pSet->m_Machines[0].m_Disks[0].m_sDatastore = c.pszDatastore;
        Script script;
        // Gives the old generation a readable configuration, so that the missing stored file alone
        // makes the thread choose a creation.
        script.configs[1600000000] = kConfigText;
        CScriptedThread thread(*pActivity, pSet, script);
        thread.Run();
        const std::vector<int32_t> ops = MachineOps();
        // front() on an empty vector is undefined, so the case has to end here if no request was
        // sent.
        ASSERT_FALSE(ops.empty());
        // The first operation already tells the two ways apart: an open begins a creation, an
        // incremental activation an update.
        EXPECT_EQ(ops.front(), c.bFull ? kVUVMachineOpOpen : kVUVMachineOpActivateIncremental);
        const std::string sEvents = Events();
        // Each of the three messages must be logged when the case names it and must be absent
        // otherwise, whichever of the two levels it could come with. The exact level is checked
        // after the loop.
        for (const char* pszKey : kFullKeys)
            EXPECT_EQ(Has(sEvents, 0, pszKey) || Has(sEvents, 1, pszKey),
                      c.pszKey != nullptr && std::string(c.pszKey) == pszKey)
                << pszKey;
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(Has(sEvents, c.nLevel, c.pszKey));
        }
        EXPECT_EQ(Rows("SELECT name, datastore FROM vuv_disks WHERE vm_id = 40 ORDER BY name", 2), c.pszRows);
        EXPECT_EQ(thread.GetMachineState(), 3);
        EXPECT_EQ(LastGen(), kGen2);
        Reset();
    }
}

// ---- the server's answers

TEST_F(VDRMachineThreadTest, NoAttemptsAtAllSendNothingAndLeaveTheRowsAlone)
{
    COverrideSettings settings;
    // With 0 the thread makes no attempt at all, although the key's name speaks of threads.
    // Nothing may then be sent, and the machine keeps its state and last generation.
    settings.SetLong(configid::kVdrMachineThreads, 0);
    AddMachineRow(1, kGen1);
    auto pActivity = NewActivity();
    auto pSet = NewSet(1, kGen1);
    CScriptedThread thread(*pActivity, pSet, Script{});
    thread.Run();
    EXPECT_TRUE(m_Vuv.RequestsOf(kMachineMsg).empty());
    // No standby machine was begun, so there is none to clean up either.
    EXPECT_TRUE(m_Vuv.PowerRequests(kVUVPowerOpDelete).empty());
    EXPECT_EQ(thread.GetMachineState(), 0);
    EXPECT_EQ(pSet->m_Machines[0].m_nState, 0);
    EXPECT_EQ(LastGen(), kGen1);
    EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
}

TEST_F(VDRMachineThreadTest, SetupStatusesGiveTheirMessagesAndOnlyTooManyRestoresIsRetried)
{
    struct Case {
        int32_t nOperation;  // the VUVMachine operation answered
        int64_t nStatus;
        const char* pszKey;
        int nLevel;
        int32_t nMachineErrors;
        size_t nOpens;  // attempts made
        std::vector<int64_t> sleeps;
    };
    // Status 257 is the one answer that is tried again: five opens with a pause of 300 seconds
    // after each, the last included, and no machine error counted. The statuses 1025 to 1029 of
    // the create have messages of their own and are not counted either; the other refusals count
    // as one machine error and end the attempts.
    const Case cases[] = {
        {kVUVMachineOpOpen, 257, "ERROR_VUV_MAX", 1, 0, 5, {300, 300, 300, 300, 300}},
        {kVUVMachineOpOpen, 514, "ERROR_VUV_CREATE", 2, 1, 1, {}},
        {kVUVMachineOpOpen, 32776, "ERROR_VUV_CREATE", 2, 1, 1, {}},
        {kVUVMachineOpOpen, 3, "ERROR_VUV_CREATE", 2, 1, 1, {}},
        {kVUVMachineOpCreate, 1025, "ERROR_VUV_PREPARE_FAIL", 2, 0, 1, {}},
        {kVUVMachineOpCreate, 1026, "ERROR_VUV_SETUP_NAME_FAIL", 2, 0, 1, {}},
        {kVUVMachineOpCreate, 1027, "ERROR_VUV_SETUP_HOST_FAIL", 2, 0, 1, {}},
        {kVUVMachineOpCreate, 1028, "ERROR_VUV_SETUP_DATASTORE_FAIL", 2, 0, 1, {}},
        {kVUVMachineOpCreate, 1029, "ERROR_VUV_SETUP_ACTIVITY_FAIL", 2, 0, 1, {}},
        {kVUVMachineOpCreate, 32776, "ERROR_VUV_CREATE", 2, 1, 1, {}},
        {kVUVMachineOpCreate, 7, "ERROR_VUV_CREATE", 2, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nOperation) + "/" + std::to_string(c.nStatus));
        // A new clock per case starts with an empty list of sleeps. It is put into the services
        // before NewActivity, which takes the pointer from there.
        CInstantClock clock;
        m_Services.pClock = &clock;
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        // The answer function keeps its own copy of the number and does not depend on the case it
        // came from.
        const int64_t nStatus = c.nStatus;
        vuv.SetAnswerOf<VUVMachine_Response_Msg>(kMachineMsg, c.nOperation, [nStatus](VUVMachine_Response_Msg& r) {
            r.m_Header.m_lStatus = nStatus;
            r.m_Header.m_sMessage = "refused";
        });
        AddMachineRow(1, 0);
        auto pActivity = NewActivity();
        auto pSet = NewSet(1, 0);
        pSet->m_Machines[0].m_nServerPort = vuv.Port();
        CScriptedThread thread(*pActivity, pSet, Script{});
        thread.Run();
        size_t nOpens = 0;
        for (const CTestVuvServer::Request& request : vuv.RequestsOf(kMachineMsg))
            nOpens += request.nOperation == kVUVMachineOpOpen ? 1 : 0;
        EXPECT_EQ(nOpens, c.nOpens);
        EXPECT_EQ(clock.Sleeps(), c.sleeps);
        EXPECT_TRUE(Has(Events(), c.nLevel, c.pszKey));
        EXPECT_EQ(thread.GetMachineErrorCount(), c.nMachineErrors);
        EXPECT_EQ(thread.GetMachineState(), 0);
        EXPECT_TRUE(thread.m_DiskRuns.empty());
        // The refusal comes before a standby machine exists, so no delete may be sent to the host.
        EXPECT_TRUE(vuv.PowerRequests(kVUVPowerOpDelete).empty());
        EXPECT_EQ(LastGen(), 0);
        Reset();
    }
    // The clock of the last case is gone by now; without this line the services would keep a
    // pointer to a destroyed object.
    m_Services.pClock = &m_Clock;
}

TEST_F(VDRMachineThreadTest, AGenerationAlreadyOnTheHostIsNotMadeAgainForAChosenRestorePoint)
{
    AddMachineRow(1, 0);
    m_Vuv.SetHostMachines({{4, Standby(kGen2), 0}});
    // The chosen restore point is the generation whose standby machine the host already has. The
    // thread opens, finds it and closes without a create, which gives a warning but no machine
    // error.
    auto pActivity = NewActivity(kGen2);
    CScriptedThread thread(*pActivity, NewSet(1, 0), Script{});
    thread.Run();
    EXPECT_EQ(MachineOps(), (std::vector<int32_t>{kVUVMachineOpOpen, kVUVMachineOpClose}));
    EXPECT_TRUE(Has(Events(), 1, "ERROR_MACHINE_GEN_IGNORE"));
    EXPECT_EQ(thread.GetMachineState(), 0);
    EXPECT_EQ(thread.GetMachineErrorCount(), 0);
}

// ---- half-made standby machines

TEST_F(VDRMachineThreadTest, AHalfMadeStandbyMachineIsDeletedAfterAStopOrAFailedTransfer)
{
    struct Case {
        const char* pszName;
        Script script;
        int64_t nPowerStatus;
        const char* pszKey;
        int nLevel;
        int32_t nState;
    };
    Script failed;
    failed.bDiskFails = true;
    Script stopped;
    stopped.bStopInTransfer = true;
    Script configStopped;
    configStopped.config = Script::Config::kStopped;
    // State 2 is reached when the failure or stop comes in a disk transfer, 4 when it comes in the
    // configuration transfer. A refused delete leaves the state at 2 and changes what is logged.
    const Case cases[] = {
        {"failed transfer", failed, 0, "INFO_VUV_DELETE_FATAL", 0, 2},
        {"stop in the transfer", stopped, 0, "INFO_VUV_DELETE_STOP", 0, 2},
        {"stop in the configuration transfer", configStopped, 0, "INFO_VUV_DELETE_STOP", 0, 4},
        {"the host refuses the delete", failed, 5, "ERROR_VUV_DELETE_FAIL", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        // The answer is tied to the name of the new generation, the machine just being made;
        // status 0 accepts the delete and 5 refuses it.
        vuv.SetPowerAnswer(Standby(kGen2), kVUVPowerOpDelete, c.nPowerStatus, "no");
        AddMachineRow(1, kGen1);
        m_Vuv.SetHostMachines({});
        auto pActivity = NewActivity();
        auto pSet = NewSet(1, kGen1);
        pSet->m_Machines[0].m_nServerPort = vuv.Port();
        CScriptedThread thread(*pActivity, pSet, c.script);
        thread.Run();
        // Half-made machines are deleted by a power request, older standby machines by a machine
        // operation. Exactly one request is expected, so a refused delete is not repeated.
        EXPECT_EQ(vuv.PowerRequests(kVUVPowerOpDelete), std::vector<std::string>{Standby(kGen2)});
        const std::string sEvents = Events();
        EXPECT_TRUE(Has(sEvents, c.nLevel, c.pszKey));
        // A refused delete must not also be reported as done: the error stands in place of both
        // information messages.
        if (c.nPowerStatus != 0) {
            EXPECT_FALSE(Has(sEvents, 0, "INFO_VUV_DELETE_FATAL"));
            EXPECT_FALSE(Has(sEvents, 0, "INFO_VUV_DELETE_STOP"));
        }
        EXPECT_FALSE(Has(sEvents, 0, "VUV_VM_CLOSE_OK"));
        EXPECT_EQ(thread.GetMachineState(), c.nState);
        EXPECT_EQ(pSet->m_Machines[0].m_nState, c.nState);
        // No older standby machine goes, and the row keeps the generation
        // of the standby machine that is whole.
        for (const CTestVuvServer::Request& request : vuv.RequestsOf(kMachineMsg))
            EXPECT_NE(request.nOperation, kVUVMachineOpDelete);
        EXPECT_EQ(LastGen(), kGen1);
        EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
        Reset();
    }
}

// ---- the checks before any request

// The activity's status text, as the monitor shows it.
class CStatusActivity : public CVDRActivity {
public:
    using CVDRActivity::CVDRActivity;
    std::string StatusText()
    {
        // Takes the base class's own lock for the text, and returns a copy so that the lock can be
        // released.
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        return m_sStatusText;
    }
};

// Any failed connection shows the upgrade's status text (the cause is the
// error logged); only the version check's failure asks for the upgrade.
TEST_F(VDRMachineThreadTest, AFailedConnectionShowsTheUpgradeTextAndOnlyAnUpgradeAsksForIt)
{
    // Added once for both passes, since the loop does not call Reset.
    AddMachineRow(1, 0);
    // A hotfix for the test server's 14.1.0.0.
    CVuvUpgradeDir packages;
    packages.Add("app_rvdr_14.1_0_2_inst.lin64");
    for (const bool bUpgrade : {false, true}) {
        SCOPED_TRACE(bUpgrade ? "upgrade" : "no server");
        // Claims that the upgrade was started, so none is launched; the thread then ends with
        // kConnectionUpgrade.
        m_Services.startUpgrade = [](const std::string&, int32_t, const std::string&, int32_t, CApiError&) {
            return true;
        };
        auto pActivity = std::make_shared<CStatusActivity>(kClient, kRequest, 0, false, m_Services);
        auto pSet = NewSet(1, 0);
        // The upgrade package is there in this pass too. With no connection the server's version
        // is never learned, so the result is a plain failed connection.
        if (!bUpgrade)
            pSet->m_Machines[0].m_nServerPort = 1;  // nothing listens there
        CScriptedThread thread(*pActivity, pSet, Script{});
        thread.Run();
        const std::string sUpgrade = CTranslatedLocalizedString("ERR_VUV_CONN_UPGRADE").m_sText;
        EXPECT_EQ(pActivity->StatusText(), sUpgrade);
        EXPECT_EQ(thread.GetConnectionStatus(), bUpgrade ? CVDRMachineThread::kConnectionUpgrade
                                                         : CVDRMachineThread::kConnectionFailed);
        EXPECT_EQ(thread.GetMachineErrorCount(), 1);
        EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
        // Both failures come before the first machine request, so nothing was opened that would
        // have to be closed.
        EXPECT_TRUE(m_Vuv.RequestsOf(kMachineMsg).empty());
    }
}

// A machine without a row of its own ends without a line in the
// notification; one with missing disks ends with its report.
TEST_F(VDRMachineThreadTest, AMachineNotConfiguredLeavesNoLineAndOneWithMissingDisksEndsWithItsReport)
{
    struct Case {
        const char* pszName;
        bool bRow;
        bool bSkipInvalid;
        std::string sConfig;
        const char* pszKey;
        int nLevel;
        bool bRestored;
        size_t nLines;
    };
    // The set has a single disk, so a configuration that lists two leaves one missing. kConfigText
    // lists one and counts as complete.
    const std::string sTwoDisks =
        "config.hardware.device.0.type=VirtualDisk\nconfig.hardware.device.1.type=VirtualDisk\n";
    // A missing disk ends the restore just when skipping invalid machines is asked for; otherwise
    // it is a warning and the restore goes on. An unreadable configuration is logged as an error,
    // yet the machine is still restored.
    const Case cases[] = {
        {"no machine row", false, false, kConfigText, "WARNING_VUV_VM_NOT_CONFIGURED", 1, false, 0},
        {"a disk missing, only valid machines", true, true, sTwoDisks, "ERR_VUV_INVALID_MACHINE_NOT_RESTORED", 2,
         false, 1},
        {"a disk missing", true, false, sTwoDisks, "WARNING_VUV_INVALID_MACHINE_RESTORED", 1, true, 1},
        {"configuration unreadable", true, false, "", "QVERR_VUV_CONFIG_READ_FAILED", 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.bRow)
            AddMachineRow(1, 0);
        auto pActivity = std::make_shared<CVDRActivity>(kClient, kRequest, 0, c.bSkipInvalid, m_Services);
        Script script;
        // Removes the default texts, so that an empty sConfig leaves the generation without an
        // entry and the read fails with -1.
        script.configs.clear();
        if (!c.sConfig.empty())
            script.configs[kGen2] = c.sConfig;
        // The choice to skip invalid machines is given to the activity and to the thread
        // separately; both must receive the same value.
        CScriptedThread thread(*pActivity, NewSet(1, 0), script, c.bSkipInvalid);
        thread.Run();
        EXPECT_TRUE(Has(Events(), c.nLevel, c.pszKey));
        EXPECT_EQ(!m_Vuv.RequestsOf(kMachineMsg).empty(), c.bRestored);
        EXPECT_EQ(pActivity->GetRunningMachineThreads(), 0);
        EXPECT_EQ(pActivity->GetNotificationLines().size(), c.nLines);
        Reset();
    }
}

// The machine thread's comparison of two generations' configurations: what
// the incremental update may follow goes ahead, a changed device of a type
// not allowed blocks with its reason.
TEST(VDRConfigComparison, AChangedDeviceBlocksUnlessItsTypeIsAllowedAndIgnoredKeysNeverDo)
{
    // The later texts differ from this one in one value each: the last byte of the MAC address (cc
    // to dd) or the machine's name (db01 to db02).
    const std::string sBefore =
        "config.name=db01\nconfig.hardware.device.500.type=VirtualE1000\n"
        "config.hardware.device.500.macAddress=00:50:56:aa:bb:cc\n";
    const std::string sMacChanged =
        "config.name=db01\nconfig.hardware.device.500.type=VirtualE1000\n"
        "config.hardware.device.500.macAddress=00:50:56:aa:bb:dd\n";
    const std::string sRenamed =
        "config.name=db02\nconfig.hardware.device.500.type=VirtualE1000\n"
        "config.hardware.device.500.macAddress=00:50:56:aa:bb:cc\n";
    // A change in any key of a device is reported under the device's type key: the changed MAC
    // address yields "config.hardware.device.500.type" with the type in lower case, and the
    // allowed types are given in lower case too. Ignored keys are regular expressions, hence the
    // escaped dot. sAfter is a reference, so the texts above must outlive the table.
    const struct {
        const char* pszCase;
        const std::string& sAfter;
        std::vector<std::string> ignored;
        std::vector<std::string> allowed;
        VDRConfigCheck expected;
        const char* pszReason;
    } cases[] = {
        {"the same", sBefore, {}, {}, VDRConfigCheck::kUnchanged, ""},
        {"a changed device", sMacChanged, {}, {}, VDRConfigCheck::kBlocking,
         "config.hardware.device.500.type, Device = virtuale1000"},
        {"a changed device of an allowed type", sMacChanged, {}, {"virtuale1000"}, VDRConfigCheck::kUnchanged, ""},
        {"another key", sRenamed, {}, {}, VDRConfigCheck::kBlocking, "config.name"},
        {"an ignored key", sRenamed, {"config\\.name"}, {}, VDRConfigCheck::kUnchanged, ""},
    };
    for (const auto& c : cases) {
        std::string sKey, sLeft, sRight;
        EXPECT_EQ(FindBlockingChange(sBefore, c.sAfter, c.ignored, c.allowed, sKey, sLeft, sRight), c.expected)
            << c.pszCase;
        // The reason is compared for blocking results alone; an unchanged result makes no promise
        // about the three strings.
        if (c.expected == VDRConfigCheck::kBlocking) {
            EXPECT_EQ(sKey, c.pszReason) << c.pszCase;
        }
    }
}

}  // namespace
}  // namespace vdrmachinethread_test
