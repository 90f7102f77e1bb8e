// The disk transfers of an ESX standby restore on the test PostgreSQL with
// the test standby-VM server on loopback: a machine thread whose stored
// configuration text is scripted runs its real disk threads, which send
// the configuration file and the disks as the restorer rebuilds them; the
// server's joined data is compared with the restorer's output of the same
// stored files, and vuv_disks.last_gen with what the standby disk holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "common/bytes.h"
#include "common/pgtestfixture.h"
#include "common/standbyset.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/localizedstring.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace vdrdiskthread_test {
namespace {

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kDir = 10;
constexpr int64_t kGen1 = 1700000000;
constexpr int64_t kGen2 = 1700086400;
constexpr int32_t kDiskMsg = 5238;
constexpr int32_t kFileMsg = 5242;
const char* const kConfigText = "config.hardware.device.0.type=VirtualDisk\nconfig.name=db01\n";

int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

class CInstantClock : public IVDRClock {
public:
    int64_t Now() override { return kGen2; }
    uint64_t Milliseconds() override { return 1; }
    void SleepSeconds(int64_t) override {}
};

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

// The real disk threads; only the stored configuration text (for the
// configured-disk check) and the configuration comparison are scripted.
class CConfigScriptedThread : public CVDRMachineThread {
public:
    CConfigScriptedThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet)
        : CVDRMachineThread(activity, std::move(pSet), 0, false)
    {
    }

protected:
    int64_t ReadStoredConfig(int64_t, std::string& sText) override
    {
        sText = kConfigText;
        return static_cast<int64_t>(sText.size());
    }
    VDRConfigCheck CompareConfigurations(const std::string&, const std::string&, std::string&, std::string&,
                                         std::string&) override
    {
        return VDRConfigCheck::kUnchanged;
    }
};

// Bytes of a disk image that differ from piece to piece.
std::string DiskImage(size_t nBytes)
{
    std::string s(nBytes, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

class VDRDiskThreadTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox", "customer", "event_log", "connection_log", "sla_event"})
            ShadowTable(pszTable);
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
        m_Services.listFolder = [this](std::vector<VDRESXInfoList>& out, VUVConnection&, const std::string&, int64_t,
                                       CApiError&) {
            out = m_Folder;
            return true;
        };
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, 12, 3, "
             "'VMs', 29, 100)");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 2)");
        m_sImage = DiskImage(150000);
        for (int64_t nGen : {kGen1, kGen2}) {
            PutStored(1, nGen, StoredFileOf(NoCipherHeader(std::string(kConfigText).size()), "config.txt",
                                            std::string(kConfigText), false));
            PutStored(2, nGen, StoredFileOf(NoCipherHeader(m_sImage.size()), "disk.vmdk", m_sImage, false));
        }
    }
    void TearDown() override
    {
        SetVUVVersionTextSource(nullptr);
        SetVuvServerPublicKey({}, {});
        g_sPathManager.GetExtendFS()->ClearLocations();
        CloseProcessDatabase();
    }
    void PutStored(int64_t nFileId, int64_t nGen, const std::string& sStored)
    {
        PutFile(1, StoredName(nFileId, nGen), sStored);
    }
    void RemoveStored(int64_t nFileId, int64_t nGen)
    {
        std::filesystem::remove(OnLocation(1, StoredName(nFileId, nGen)));
    }
    static std::string StoredName(int64_t nFileId, int64_t nGen)
    {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, 1, kDir);
        return sDir + std::to_string(nFileId) + "." + std::to_string(nGen);
    }
    // What the restorer makes of a stored file: the bytes a standby-VM
    // server is to get.
    Bytes Restored(int64_t nFileId, int64_t nGen)
    {
        CRestorerFactory factory;
        CGenericRestorer* pRestorer = factory.GetRestorer(0, &g_sPathManager, 0, 0, -1, 0, 0, 0);
        StoredFileKey key{kAccount, kClient, kRequest, 1, kDir, nFileId, nGen};
        CApiError error;
        Bytes out;
        if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
            ADD_FAILURE() << "the restorer cannot open the file: " << error.m_sText;
            return out;
        }
        std::vector<unsigned char> piece(10000);
        bool bEof = false;
        while (!bEof) {
            const int n = pRestorer->Read(piece.data(), static_cast<int>(piece.size()), bEof, error);
            if (n <= 0)
                break;
            out.insert(out.end(), piece.begin(), piece.begin() + n);
        }
        pRestorer->Close();
        return out;
    }
    void AddMachineRow(int64_t nFlags, int64_t nLastGen, int64_t nDiskLastGen = -1)
    {
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, datacenter, "
             "flags, last_gen) VALUES (40, 1, 4, 6, 1, 10, 'vms/db01', 'f', 'dc', " + std::to_string(nFlags) + ", " +
             std::to_string(nLastGen) + ")");
        if (nDiskLastGen >= 0)
            Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore, name, disk_key, last_gen, change_id) VALUES (40, "
                 "2, 'ds1', 'disk.vmdk', " + std::to_string(GetDiskKey("disk.vmdk")) + ", " +
                 std::to_string(nDiskLastGen) + ", 'cid-1')");
    }
    std::shared_ptr<CVDRBackupSet> NewSet(int64_t nFlags, int64_t nLastGen)
    {
        SStandbySetShape shape;
        shape.nAccount = kAccount;
        shape.nClient = kClient;
        shape.nRequest = kRequest;
        shape.nDir = kDir;
        shape.nServerPort = m_Vuv.Port();
        shape.nFlags = nFlags;
        shape.nLastGeneration = nLastGen;
        shape.nGeneration = kGen2;
        shape.nStoredSize = static_cast<int64_t>(m_sImage.size());
        return OneMachineStandbySet(shape);
    }
    std::shared_ptr<CVDRActivity> NewActivity()
    {
        return std::make_shared<CVDRActivity>(kClient, kRequest, 0, false, m_Services);
    }
    std::vector<int32_t> DiskOps(int64_t nDiskKey)
    {
        std::vector<int32_t> ops;
        for (const CTestVuvServer::Request& request : m_Vuv.RequestsOf(kDiskMsg))
            if (request.nDiskKey == nDiskKey)
                ops.push_back(request.nOperation);
        return ops;
    }
    std::string Events()
    {
        FlushEventLog();
        return Rows("SELECT type, error FROM event_log ORDER BY ev_id", 2);
    }
    static bool Has(const std::string& sEvents, int nType, const char* pszKey)
    {
        return sEvents.find(std::to_string(nType) + "|" + std::to_string(KeyNumber(pszKey)) + "\n") !=
               std::string::npos;
    }
    std::string DiskLastGen() { return Rows("SELECT last_gen FROM vuv_disks WHERE vm_id = 40", 1); }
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
    std::vector<VDRESXInfoList> m_Folder;
    std::string m_sImage;
};

const int64_t kDiskKey = GetDiskKey("disk.vmdk");

// The disk's answers to operation nOperation carry the error code and text
// (the configuration file's stay as they are).
void AnswerForTheDisk(CTestVuvServer& vuv, int32_t nOperation, int64_t nCode, const char* pszText)
{
    vuv.SetAnswer(kDiskMsg, nOperation, [nCode, pszText](Abstract_Api_Structure* pRequest,
                                                         Abstract_Api_Structure* pResponse) {
        const auto* pAsk = dynamic_cast<VUVDisk_Request_Msg*>(pRequest);
        auto* pAnswer = dynamic_cast<VUVDisk_Response_Msg*>(pResponse);
        if (pAsk == nullptr || pAnswer == nullptr || pAsk->m_Header.m_lDiskKey != kDiskKey)
            return;
        pAnswer->m_Header.m_lResult = nCode;
        pAnswer->m_Header.m_sMessage = pszText;
    });
}

TEST_F(VDRDiskThreadTest, AFullRestoreSendsTheConfigurationAndTheDiskAsTheRestorerRebuildsThem)
{
    AddMachineRow(1, 0);
    auto pActivity = NewActivity();
    CConfigScriptedThread thread(*pActivity, NewSet(1, 0));
    thread.Run();

    const int64_t nMachine = CTestVuvServer::kMachineHandle;
    const Bytes disk = m_Vuv.FileData(nMachine, kDiskKey);
    EXPECT_EQ(disk.size(), Restored(2, kGen2).size());
    EXPECT_TRUE(disk == Restored(2, kGen2));
    EXPECT_GE(disk.size(), m_sImage.size());
    // 66,560 bytes a message at most, full but for the last.
    EXPECT_EQ(m_Vuv.FileDataChunks(nMachine, kDiskKey), (disk.size() + kVUVFileDataMax - 1) / kVUVFileDataMax);
    EXPECT_TRUE(m_Vuv.FileData(nMachine, kVUVConfigFileDiskKey) == Restored(1, kGen2));
    // Open, its progress, the closing status query, close, queue.
    EXPECT_EQ(DiskOps(kDiskKey), (std::vector<int32_t>{kVUVDiskOpOpen, kVUVDiskOpOpenProgress, kVUVDiskOpStatus,
                                                       kVUVDiskOpClose, kVUVDiskOpRequestQueue}));
    const std::vector<CTestVuvServer::Request> opens = m_Vuv.RequestsOf(kDiskMsg);
    ASSERT_FALSE(opens.empty());
    const auto* pConfigOpen = dynamic_cast<const VUVDisk_Request_Msg*>(opens[0].pMessage.get());
    ASSERT_NE(pConfigOpen, nullptr);
    EXPECT_EQ(pConfigOpen->m_Header.m_sFileName, "config.txt");
    EXPECT_EQ(pConfigOpen->m_Header.m_lDiskKey, kVUVConfigFileDiskKey);
    EXPECT_EQ(thread.GetMachineState(), 3);
    EXPECT_EQ(DiskLastGen(), std::to_string(kGen2) + "\n");
    const std::vector<std::string> lines = thread.GetResultLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "\tdisk.vmdk : Full restore.");
    EXPECT_TRUE(Has(Events(), 0, "VUV_VD_OK"));
}

TEST_F(VDRDiskThreadTest, AMissingStoredConfigurationSendsNothingAndTheMachineIsNotCreated)
{
    RemoveStored(1, kGen2);
    AddMachineRow(1, 0);
    auto pActivity = NewActivity();
    CConfigScriptedThread thread(*pActivity, NewSet(1, 0));
    thread.Run();
    EXPECT_TRUE(DiskOps(kVUVConfigFileDiskKey).empty());
    EXPECT_TRUE(DiskOps(kDiskKey).empty());
    EXPECT_NE(thread.GetMachineState(), 3);
    EXPECT_TRUE(m_Vuv.FileData(CTestVuvServer::kMachineHandle, kDiskKey).empty());
}

TEST_F(VDRDiskThreadTest, AStandbyDiskOfTheTargetGenerationIsLeftAloneAndAnOlderOneIsWrittenInFull)
{
    struct Case {
        const char* pszName;
        int64_t nDiskLastGen;
        bool bSent;
        const char* pszLine;
    };
    const Case cases[] = {
        {"unchanged", kGen2, false, "\tdisk.vmdk : Unchanged."},
        {"older generation", kGen1, true, "\tdisk.vmdk : Full restore."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        AddMachineRow(1 | 4, kGen1, c.nDiskLastGen);
        m_Folder = {};
        VDRESXInfoList entry;
        entry.m_lKind = 4;
        CVDRVirtualMachine named(nullptr);
        named.m_sName = "vms/db01";
        entry.m_sName = named.GetStandbyName(true, kGen1);
        m_Folder.push_back(entry);
        auto pActivity = NewActivity();
        CConfigScriptedThread thread(*pActivity, NewSet(1 | 4, kGen1));
        thread.Run();
        EXPECT_EQ(m_Vuv.FileData(CTestVuvServer::kMachineHandle, kDiskKey).empty(), !c.bSent);
        const std::vector<std::string> lines = thread.GetResultLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.pszLine);
        EXPECT_EQ(DiskLastGen(), std::to_string(kGen2) + "\n");
        if (c.bSent)
            EXPECT_TRUE(Has(Events(), 0, "INFO_VUV_DISK_INC_UNAVAILABLE"));
        Reset();
    }
}

TEST_F(VDRDiskThreadTest, AFailedDiskIsAMachineErrorAndTheNextRestoreOfItIsFull)
{
    struct Case {
        const char* pszName;
        std::function<void(VDRDiskThreadTest&, CTestVuvServer&)> arrange;
        const char* pszKey;  // the machine error's key; null: not checked
        bool bDataSent;
    };
    const Case cases[] = {
        {"the stored generation is missing",
         [this](VDRDiskThreadTest&, CTestVuvServer&) { RemoveStored(2, kGen2); },
         "ERR_VUV_FAIL_OPEN_DISK", false},
        {"the close fails with 2049",
         [](VDRDiskThreadTest&, CTestVuvServer& vuv) { AnswerForTheDisk(vuv, kVUVDiskOpRequestQueue, 2049, "disk busy"); },
         "ERROR_VUV_DISK_CLOSE_FAILED", true},
        {"the status query is refused",
         [](VDRDiskThreadTest&, CTestVuvServer& vuv) { AnswerForTheDisk(vuv, kVUVDiskOpStatus, 7, "no space"); },
         "ERR_VUV_DISK_WRITE", true},
        {"the open is refused",
         [](VDRDiskThreadTest&, CTestVuvServer& vuv) { AnswerForTheDisk(vuv, kVUVDiskOpOpenProgress, 5, "no datastore"); },
         "ERROR_DISK_START", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        // A previous transfer left the disk at the older generation.
        AddMachineRow(1, kGen1, kGen1);
        c.arrange(*this, vuv);
        auto pActivity = NewActivity();
        auto pSet = NewSet(1, kGen1);
        pSet->m_Machines[0].m_nServerPort = vuv.Port();
        CConfigScriptedThread thread(*pActivity, pSet);
        thread.Run();
        EXPECT_NE(thread.GetMachineState(), 3);
        EXPECT_GE(thread.GetMachineErrorCount(), 1);
        const std::vector<std::string> lines = thread.GetResultLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "\tdisk.vmdk : Restore failed.");
        EXPECT_EQ(DiskLastGen(), "0\n");
        EXPECT_EQ(vuv.FileData(CTestVuvServer::kMachineHandle, kDiskKey).empty(), !c.bDataSent);
        if (c.pszKey != nullptr)
            EXPECT_TRUE(Has(Events(), 2, c.pszKey));
        Reset();
        PutStored(2, kGen2, StoredFileOf(NoCipherHeader(m_sImage.size()), "disk.vmdk", m_sImage, false));
    }
}

TEST_F(VDRDiskThreadTest, AWarningCloseKeepsTheDiskAndAStopMidwayLeavesItForAFullRestore)
{
    struct Case {
        const char* pszName;
        bool bStop;  // the activity is stopped while the disk opens
        const char* pszLine;
        int64_t nLastGen;
    };
    const Case cases[] = {
        {"close answered 2050", false, "\tdisk.vmdk : Full restore.", kGen2},
        {"stopped", true, "\tdisk.vmdk : Restore failed.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        AddMachineRow(1, kGen1, kGen1);
        auto pActivity = NewActivity();
        if (c.bStop) {
            CVDRActivity* pRaw = pActivity.get();
            vuv.SetAnswer(kDiskMsg, kVUVDiskOpOpenProgress, [pRaw](Abstract_Api_Structure* pRequest,
                                                                   Abstract_Api_Structure*) {
                const auto* pAsk = dynamic_cast<VUVDisk_Request_Msg*>(pRequest);
                if (pAsk != nullptr && pAsk->m_Header.m_lDiskKey == kDiskKey)
                    pRaw->Stop();
            });
        } else {
            AnswerForTheDisk(vuv, kVUVDiskOpRequestQueue, 2050, "written with a warning");
        }
        auto pSet = NewSet(1, kGen1);
        pSet->m_Machines[0].m_nServerPort = vuv.Port();
        CConfigScriptedThread thread(*pActivity, pSet);
        thread.Run();
        const std::vector<std::string> lines = thread.GetResultLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.pszLine);
        EXPECT_EQ(DiskLastGen(), std::to_string(c.nLastGen) + "\n");
        EXPECT_EQ(vuv.FileData(CTestVuvServer::kMachineHandle, kDiskKey).empty(), c.bStop);
        Reset();
    }
}

}  // namespace
}  // namespace vdrdiskthread_test
