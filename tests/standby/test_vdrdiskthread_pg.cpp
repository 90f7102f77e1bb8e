// The disk transfers of an ESX standby restore on the test PostgreSQL with
// the test standby-VM server on loopback: a machine thread whose stored
// configuration text is scripted runs its real disk threads, which send
// the configuration file and the disks as the restorer rebuilds them; the
// server's joined data is compared with the restorer's output of the same
// stored files, and vuv_disks.last_gen with what the standby disk holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrdiskthread.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "api/eventlog.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/vuvdiskcodec.h"
#include "common/bytes.h"
#include "common/restoredstream.h"
#include "common/deltachain/chainbuilder.h"
#include "common/pgtestfixture.h"
#include "common/standbyset.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvdelta/deltareader.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/localizedstring.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace vdrdiskthread_test {
namespace {

// These ids recur as plain literals in the SQL of SetUp and AddMachineRow (5, 12, 3, 10) and in
// the directory "data/1/5/12/3". Change them together, or the rows, the stored files and the
// StoredFileKeys no longer describe the same machine.
constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kDir = 10;
// The generations lie exactly one day (86,400 seconds) apart and rise, so "older" and "newer"
// follow from the numbers. They are both part of the stored file names and the values expected in
// last_gen.
constexpr int64_t kGen1 = 1700000000;
constexpr int64_t kGen2 = 1700086400;
constexpr int64_t kGen3 = 1700172800;
constexpr int32_t kDiskMsg = 5238;
constexpr int32_t kFileMsg = 5242;
const char* const kConfigText = "config.hardware.device.0.type=VirtualDisk\nconfig.name=db01\n";

// Gives the number that event_log.error holds for a text key, so the tests can name an event by
// its key and not by a bare number.
int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// Waiting costs no time: SleepSeconds returns at once and both readings are constant, so any
// elapsed time computed from them is zero. Polling loops in the disk threads therefore spin
// through their waits instead of slowing the tests.
class CInstantClock : public IVDRClock {
public:
    int64_t Now() override { return kGen2; }
    uint64_t Milliseconds() override { return 1; }
    void SleepSeconds(int64_t) override {}
};

// Swallows what a run would record or send as a notice, and never calls the callbacks handed to
// RunReason. Nothing in event_log can therefore stem from this recorder.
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
    // Answers for whatever generation is asked and does not look at storage, so removing the
    // stored configuration file affects its transfer but not this check.
    int64_t ReadStoredConfig(int64_t, std::string& sText) override
    {
        sText = kConfigText;
        return static_cast<int64_t>(sText.size());
    }
    // Always reports the configuration as unchanged and leaves the output strings alone, so no
    // test here takes a path that depends on a changed configuration.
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
    // The seed is fixed, so equal lengths give equal images and a shorter image is a prefix of a
    // longer one. The arithmetic wraps modulo 2^32 by design. Bits 23 to 30 are taken because the
    // low bits of such a generator repeat quickly: the lowest eight would give the same 256 bytes
    // over and over, and blocks would look alike.
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// Joins the database, the storage location and the loopback server that a run needs. A test adds
// the machine's row, builds a set with the same flags and last generation, runs the thread on it,
// then reads the server's data, the rows and the result lines. Tests that script failures start a
// server of their own and put its port into the set.
class VDRDiskThreadTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        // A skip only returns from this method, so a derived SetUp has to ask IsSkipped itself.
        // GoogleTest still calls TearDown after a skip, so the calls there must also work when
        // nothing below has run.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // A fatal failure inside a helper leaves just that helper. The wrapper makes it end SetUp
        // too, before any statement is sent to a database that did not open.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        // The helpers insert into and delete from tables of this list, so the shadowing has to
        // come before the first Exec.
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox", "customer", "event_log", "connection_log", "sla_event"})
            ShadowTable(pszTable);
        UseLocations({1});
        // Location 1 is also the number in this path, in the PutFile and OnLocation calls and in
        // the StoredFileKeys. The restorer finds the files only while these agree.
        PutDir(1, "data/1/5/12/3");
        std::vector<extendfs::CStorageLocation*> none;
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        // The server must be listening before NewSet asks for its port. The key and the version
        // texts are installed for the whole process, which is why TearDown takes them back.
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        // The services hold the addresses of fixture members, so an activity built from them must
        // not outlive the test.
        m_Services.pClock = &m_Clock;
        m_Services.pRecorder = &m_Recorder;
        // The folder listing comes from m_Folder and not from the server. It is read when the
        // thread asks, so a test fills m_Folder before Run.
        m_Services.listFolder = [this](std::vector<VDRESXInfoList>& out, VUVConnection&, const std::string&, int64_t,
                                       CApiError&) {
            out = m_Folder;
            return true;
        };
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, 12, 3, "
             "'VMs', 29, 100)");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 2)");
        // At 66,560 bytes a message, 150,000 bytes need at least three messages (two carry
        // 133,120), so the transfer covers first, middle and last pieces.
        m_sImage = DiskImage(150000);
        // File 1 is the configuration and file 2 the disk. Both generations hold the same bytes,
        // so what a run sends is decided by the generation numbers in the rows and not by
        // different contents. The third generation is not stored here.
        for (int64_t nGen : {kGen1, kGen2}) {
            PutStored(1, nGen, StoredFileOf(NoCipherHeader(std::string(kConfigText).size()), "config.txt",
                                            std::string(kConfigText), false));
            PutStored(2, nGen, StoredFileOf(NoCipherHeader(m_sImage.size()), "disk.vmdk", m_sImage, false));
        }
    }
    void TearDown() override
    {
        // Undoes the process-wide settings of SetUp, so that the next test in the same process
        // does not start with this one's texts, key or storage location.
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
        // Removing a file that does not exist is not an error for this call, so a wrong id or
        // generation passes unnoticed here and shows only in the test's later checks.
        std::filesystem::remove(OnLocation(1, StoredName(nFileId, nGen)));
    }
    static std::string StoredName(int64_t nFileId, int64_t nGen)
    {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, 1, kDir);
        // The file name is the file id, a dot and the generation, for example "2.1700086400" for
        // the disk at kGen2. Nothing is put between the set path and the name, so the path has to
        // bring its own separator.
        return sDir + std::to_string(nFileId) + "." + std::to_string(nGen);
    }
    // What the restorer makes of a stored file: the bytes a standby-VM
    // server is to get.
    Bytes Restored(int64_t nFileId, int64_t nGen)
    {
        StoredFileKey key{kAccount, kClient, kRequest, 1, kDir, nFileId, nGen};
        Bytes out = RestoredClientStream(key);
        return out;
    }
    // Adds machine 40 and, unless nDiskLastGen is negative, a row for its disk. No disk row means
    // the disk was never transferred, while a row with 0 means its content is unknown. The ids are
    // fixed, so call Reset before adding the machine again.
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
    // Builds the set in memory; it does not read the rows. Flags and last generation must
    // therefore repeat what AddMachineRow was given, or the thread works from a set that
    // contradicts the database. The port is that of m_Vuv until a test overwrites it.
    std::shared_ptr<CVDRBackupSet> NewSet(int64_t nFlags, int64_t nLastGen, int64_t nTarget = kGen2)
    {
        SStandbySetShape shape;
        shape.nAccount = kAccount;
        shape.nClient = kClient;
        shape.nRequest = kRequest;
        shape.nDir = kDir;
        shape.nServerPort = m_Vuv.Port();
        shape.nFlags = nFlags;
        shape.nLastGeneration = nLastGen;
        shape.nGeneration = nTarget;
        shape.nStoredSize = static_cast<int64_t>(m_sImage.size());
        return OneMachineStandbySet(shape);
    }
    std::shared_ptr<CVDRActivity> NewActivity()
    {
        return std::make_shared<CVDRActivity>(kClient, kRequest, 0, false, m_Services);
    }
    // Returns the operations in the order the server received them, since its requests were last
    // cleared. The configuration file travels in the same message type, so the disk key is what
    // separates the two. Only m_Vuv is asked, not a server local to a test.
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
        // Events are flushed first, because those not yet written would be missing from the query
        // and a check for them would fail at random.
        FlushEventLog();
        return Rows("SELECT type, error FROM event_log ORDER BY ev_id", 2);
    }
    static bool Has(const std::string& sEvents, int nType, const char* pszKey)
    {
        // Looks for one whole line as Rows prints it. For type 2 and a key numbered 4711 that is
        // "2|4711" and a line end; the line end keeps 4711 from matching 47112.
        return sEvents.find(std::to_string(nType) + "|" + std::to_string(KeyNumber(pszKey)) + "\n") !=
               std::string::npos;
    }
    // The result is one line per disk row. Comparing it with a single number and a line end thus
    // also proves that exactly one row exists.
    std::string DiskLastGen() { return Rows("SELECT last_gen FROM vuv_disks WHERE vm_id = 40", 1); }
    void Reset()
    {
        // The flush comes before the delete, so events of the finished case cannot arrive
        // afterwards and be counted for the next one. Scripted answers, stored files and m_Folder
        // stay as they are; the cases restore those themselves.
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

// The same function fills disk_key in AddMachineRow, so the row, the requests and the server's
// data are found under one value.
const int64_t kDiskKey = GetDiskKey("disk.vmdk");

// The disk's answers to operation nOperation carry the error code and text
// (the configuration file's stay as they are).
void AnswerForTheDisk(CTestVuvServer& vuv, int32_t nOperation, int64_t nCode, const char* pszText)
{
    // The server picks an answer by message and operation, not by disk, so the handler compares
    // the key and leaves other disks' answers untouched. It runs after this function has returned:
    // the captures are by value, and pszText must point to text that lives as long as the server,
    // such as a literal.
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
    // A last generation of 0 and no disk row describe a standby that does not exist yet. The row
    // that DiskLastGen finds at the end was therefore inserted by the run.
    AddMachineRow(1, 0);
    auto pActivity = NewActivity();
    CConfigScriptedThread thread(*pActivity, NewSet(1, 0));
    thread.Run();

    const int64_t nMachine = CTestVuvServer::kMachineHandle;
    const Bytes disk = m_Vuv.FileData(nMachine, kDiskKey);
    EXPECT_EQ(disk.size(), Restored(2, kGen2).size());
    // Whole streams are compared as a condition, so a mismatch does not print 150,000 bytes. The
    // size check above tells the kind of difference, and the one below rules out that two empty
    // streams count as equal.
    EXPECT_TRUE(disk == Restored(2, kGen2));
    EXPECT_GE(disk.size(), m_sImage.size());
    // 66,560 bytes a message at most, full but for the last.
    EXPECT_EQ(m_Vuv.FileDataChunks(nMachine, kDiskKey), (disk.size() + kVUVFileDataMax - 1) / kVUVFileDataMax);
    EXPECT_TRUE(m_Vuv.FileData(nMachine, kVUVConfigFileDiskKey) == Restored(1, kGen2));
    // Open, its progress, the closing status query, close, queue.
    EXPECT_EQ(DiskOps(kDiskKey), (std::vector<int32_t>{kVUVDiskOpOpen, kVUVDiskOpOpenProgress, kVUVDiskOpStatus,
                                                       kVUVDiskOpClose, kVUVDiskOpRequestQueue}));
    // The list covers both files, so finding the configuration file's open in the first entry
    // proves that it goes out before the disk.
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

// The scripted ReadStoredConfig still succeeds here, so it is the transfer that meets the missing
// file. The disk must not be opened either: without its configuration the machine cannot be made,
// and disk data would have nowhere to go.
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
    // In the first case the disk is already at the target although the machine row is a generation
    // behind, as after a run that finished the disk but not the machine. The disk's own last_gen
    // decides, not the machine's.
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
        // The name comes from the same function the product offers for naming a standby, for the
        // generation the machine row claims. With any other name the listing would not contain the
        // standby the run is to update.
        entry.m_sName = named.GetStandbyName(true, kGen1);
        m_Folder.push_back(entry);
        auto pActivity = NewActivity();
        CConfigScriptedThread thread(*pActivity, NewSet(1 | 4, kGen1));
        thread.Run();
        EXPECT_EQ(m_Vuv.FileData(CTestVuvServer::kMachineHandle, kDiskKey).empty(), !c.bSent);
        const std::vector<std::string> lines = thread.GetResultLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.pszLine);
        // Both cases end at kGen2 for different reasons: the first row held it from the start, the
        // second was moved there by the transfer.
        EXPECT_EQ(DiskLastGen(), std::to_string(kGen2) + "\n");
        // A disk stored whole has no blocks to compare: no activation.
        const std::vector<int32_t> ops = DiskOps(kDiskKey);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), kVUVDiskOpActivateIncremental), 0);
        Reset();
    }
}

// The four failures lie on both sides of the data. A missing stored file or a refused open leaves
// the server without bytes; a refused status query or a failed close comes after they were sent.
// The outcome for the machine and the disk row must be the same either way.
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
        // Each case has its own server, because Reset does not take back scripted answers and one
        // case's refusal would otherwise act in the next.
        CTestVuvServer vuv;
        ASSERT_TRUE(vuv.Start());
        // A previous transfer left the disk at the older generation.
        AddMachineRow(1, kGen1, kGen1);
        c.arrange(*this, vuv);
        auto pActivity = NewActivity();
        auto pSet = NewSet(1, kGen1);
        // NewSet filled in the port of m_Vuv, so the set has to be redirected before the run or
        // the scripted server would see no request.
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
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(Has(Events(), 2, c.pszKey));
        }
        Reset();
        // The first case removed this file. It is stored again after each case, so every case
        // begins with both generations in place.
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
    // A close answered 2050 counts as done and moves last_gen to the target, whereas 2049 in the
    // test above is a failure. A stop counts as a failure too and leaves 0.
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
            // The stop is raised while the open is still being answered, hence before the first
            // data message. That makes the empty data expected below certain and not a matter of
            // timing.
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

// ---- incremental transfers over coded delta chains -------------------------

constexpr size_t kBlock = 4096;
// A disk name that carries a disk key, as the changed-block transfer needs.
const char* const kIncName = "db01_disk3.vmdk";
// The standby disk is looked up by this key, which depends on the disk name in the set and not on
// the name inside the stored file.
const int64_t kIncKey = GetDiskKey(kIncName);
constexpr size_t kBlocks = 40;

// A generation's plain disk: kBlocks blocks and a partial one.
Bytes FirstImage()
{
    // The image has 40 * 4096 + 1000 = 164,840 bytes, that is 41 blocks. Index kBlocks (40) in the
    // tests' block lists is therefore the partial last block.
    const std::string s = DiskImage(kBlocks * kBlock + 1000);
    return Bytes(s.begin(), s.end());
}

// The disk with the listed blocks changed (a byte pattern of nSeed).
Bytes Changed(Bytes plain, std::initializer_list<size_t> blocks, unsigned char nSeed)
{
    for (size_t b : blocks)
        for (size_t i = b * kBlock; i < std::min(plain.size(), (b + 1) * kBlock); i += 97)
            plain[i] = static_cast<unsigned char>(plain[i] ^ nSeed ^ (i >> 5));
    return plain;
}

// Counts positions whose pieces differ, including pieces that exist in one image only or are cut
// short. For 164,840 bytes against the same bytes grown by three blocks, the old partial block and
// the three after it count, which gives 4.
size_t DifferingBlocks(const Bytes& a, const Bytes& b)
{
    size_t nCount = 0;
    for (size_t at = 0; at < std::max(a.size(), b.size()); at += kBlock) {
        const auto piece = [at](const Bytes& x) {
            return Bytes(x.begin() + static_cast<std::ptrdiff_t>(std::min(at, x.size())),
                         x.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBlock, x.size())));
        };
        nCount += piece(a) != piece(b) ? 1 : 0;
    }
    return nCount;
}

const std::array<unsigned char, 16> kChainIv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The real machine and disk threads; the link's keep-alive tolerance is
// read once the disk threads are done.
class CToleranceThread : public CConfigScriptedThread {
public:
    using CConfigScriptedThread::CConfigScriptedThread;
    // Stays 0 if no disk thread got to run, which none of the expected values equals.
    uint64_t m_nTolerance = 0;

protected:
    void RunDiskThread(int64_t nMachineId, uint32_t nDiskIndex, bool bIncrementalAllowed) override
    {
        CConfigScriptedThread::RunDiskThread(nMachineId, nDiskIndex, bIncrementalAllowed);
        // The configuration file passes through RunDiskThread as well. Skipping it keeps its
        // transfer from setting the value meant for the disk.
        if (nDiskIndex != kConfigDiskIndex)
            m_nTolerance = m_pConnection->GetKeepAliveTolerance();
    }
};

// The standby disk's generations coded as the client stores them (zlib
// blocks of kBlock bytes, AES-256 under the set's client key), the standby
// server's view of them decoded with the same codec, and restore runs of
// the real machine and disk threads.
class VDRIncrementalDiskTest : public VDRDiskThreadTest {
protected:
    void SetUp() override
    {
        VDRDiskThreadTest::SetUp();
        // A skip in the base method returns only from there, so without this check the statements
        // below would run without a database.
        if (IsSkipped())
            return;
        m_pCodec = std::make_shared<backupclient::CClientVuvDiskCodec>(kBlock);
        m_Vuv.SetDiskCodec(m_pCodec);
        // The configuration is stored for the third generation too, because a run to it would
        // otherwise stop at the missing file. Disk files are left to PutGeneration, which replaces
        // the whole files the base fixture stored.
        for (int64_t nGen : {kGen1, kGen2, kGen3})
            PutStored(1, nGen, StoredFileOf(NoCipherHeader(std::string(kConfigText).size()), "config.txt",
                                            std::string(kConfigText), false));
        AddMachineRow(1 | 4, 0);
    }
    backupclient::SClientFile DiskFile(const std::array<unsigned char, 16>& iv) const
    {
        backupclient::SClientFile file;
        file.acl = m_Acl;
        file.sName = "disk.vmdk";
        file.nCode = backupclient::kCodeZlib;
        file.cipher.type = backupclient::kCipherAes256;
        // RestoredPlain decodes with a client key of 32 times the same character. Both places must
        // change together.
        file.cipher.key.fill('c');
        file.cipher.iv = iv;
        return file;
    }
    // Stores generation nGen of the disk: a master with the IV, or a delta
    // on generation nBase (which keeps that chain's IV).
    void PutGeneration(int64_t nGen, const Bytes& plain, int64_t nBase = 0,
                       const std::array<unsigned char, 16>& iv = kChainIv)
    {
        backupclient::CClientCompressors codecs;
        backupclient::SClientFile file = DiskFile(iv);
        file.nBackupTime = nGen;
        backupclient::SDeltaBase base;
        if (nBase != 0) {
            base.nGeneration = nBase;
            base.nBackupTime = nBase;
            base.iv = m_Ivs.at(nBase);
            base.plain = m_Plains.at(nBase);
        }
        Bytes stored;
        std::string sWhy;
        ASSERT_TRUE(backupclient::EncodeDeltaStream(codecs, file, plain, nBase != 0 ? &base : nullptr, nGen, stored,
                                                    sWhy, nullptr, m_nBlock))
            << sWhy;
        m_Ivs[nGen] = nBase != 0 ? base.iv : iv;
        m_Plains[nGen] = plain;
        m_Masters[nGen] = nBase == 0;
        PutStored(2, nGen, std::string(stored.begin(), stored.end()));
    }
    // The restorer's output of a stored generation, decoded as the standby
    // server decodes it.
    Bytes RestoredPlain(int64_t nGen)
    {
        StoredFileKey key{kAccount, kClient, kRequest, 1, kDir, 2, nGen};
        // The restorer is called differently for a master and a delta, so m_Masters must describe
        // the file as it is stored now.
        Bytes stream = RestoredClientStream(key, m_Masters.at(nGen) ? 0x8000 : 0x4000);
        SVuvMachineKeys keys;
        keys.client.assign(32, 'c');
        Bytes plain;
        std::string sWhy;
        EXPECT_TRUE(m_pCodec->DecodeStream(keys, stream, plain, sWhy)) << sWhy;
        return plain;
    }
    // One restore of the machine to nTarget, from what its rows say the
    // standby holds; the disk's result line.
    std::string Restore(int64_t nTarget, const std::function<void(CVDRActivity&)>& arrange = nullptr)
    {
        const std::string sLast = Rows("SELECT last_gen FROM vuv_machines WHERE vm_id = 40", 1);
        // The text still ends in a line feed, at which the conversion stops. A missing machine row
        // gives empty text, for which it throws.
        const int64_t nLast = std::stoll(sLast);
        // The listing follows the row: nothing for a last generation of 0, so the machine is made
        // anew, and otherwise the standby under the name of that generation. Successive calls
        // therefore behave like successive restores of one machine.
        m_Folder.clear();
        if (nLast != 0) {
            VDRESXInfoList entry;
            entry.m_lKind = 4;
            CVDRVirtualMachine named(nullptr);
            named.m_sName = "vms/db01";
            entry.m_sName = named.GetStandbyName(true, nLast);
            m_Folder.push_back(entry);
        }
        auto pActivity = NewActivity();
        // Runs after the activity exists and before the thread starts. The activity is local to
        // this call, so a server answer that keeps its address must not be triggered once the call
        // has returned.
        if (arrange)
            arrange(*pActivity);
        auto pSet = NewSet(1 | 4, nLast, nTarget);
        pSet->m_Machines[0].m_Disks[0].m_sName = m_sDiskName;
        CToleranceThread thread(*pActivity, pSet);
        thread.Run();
        m_nTolerance = thread.m_nTolerance;
        const std::vector<std::string> lines = thread.GetResultLines();
        // An unexpected number of lines comes back as text, so the caller's comparison fails and
        // shows the count instead of reading past the end.
        return lines.size() == 2 ? lines[1] : "(" + std::to_string(lines.size()) + " lines)";
    }
    CTestVuvServer::StandbyDiskState Standby() { return m_Vuv.StandbyDisk(CTestVuvServer::kMachineHandle, kIncKey); }
    // The standby disk equals the plain target and the restorer's output.
    void ExpectStandbyHolds(int64_t nGen)
    {
        // The two comparisons are independent: m_Plains is what went into the encoder,
        // RestoredPlain what the restorer makes of the stored files. Together they tell a wrong
        // transfer from a wrong test file.
        const CTestVuvServer::StandbyDiskState standby = Standby();
        ASSERT_TRUE(standby.bOk) << standby.sWhy;
        EXPECT_EQ(standby.plain.size(), m_Plains.at(nGen).size());
        EXPECT_TRUE(standby.plain == m_Plains.at(nGen)) << DifferingBlocks(standby.plain, m_Plains.at(nGen))
                                                         << " blocks differ";
        EXPECT_TRUE(standby.plain == RestoredPlain(nGen));
    }
    // Counts since the start of the test, or since the requests were cleared, so a test with
    // several runs compares differences.
    size_t BlocksSent() { return m_Vuv.ChangedBlocks().size(); }
    // The disk's VUVDisk operations since the last call.
    std::vector<int32_t> NewDiskOps()
    {
        std::vector<int32_t> ops = DiskOps(kIncKey);
        std::vector<int32_t> fresh(ops.begin() + static_cast<std::ptrdiff_t>(std::min(m_nOpsSeen, ops.size())),
                                   ops.end());
        m_nOpsSeen = ops.size();
        return fresh;
    }
    static bool HasOp(const std::vector<int32_t>& ops, int32_t nOp)
    {
        return std::find(ops.begin(), ops.end(), nOp) != ops.end();
    }

    std::shared_ptr<backupclient::CClientVuvDiskCodec> m_pCodec;
    std::string m_sDiskName = kIncName;
    // Must equal the block size of the codec. A test that changes it makes a new codec and gives
    // it to the server before storing a generation.
    size_t m_nBlock = kBlock;  // plain bytes of a block
    Bytes m_Acl;  // the disk files' plain ACL
    uint64_t m_nTolerance = 0;
    std::map<int64_t, std::array<unsigned char, 16>> m_Ivs;
    std::map<int64_t, Bytes> m_Plains;
    std::map<int64_t, bool> m_Masters;
    size_t m_nOpsSeen = 0;
};

TEST_F(VDRIncrementalDiskTest, AFullRestoreThenIncrementalUpdatesOverOneChainBaseSendOnlyTheChangedBlocks)
{
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {0, 3, 17}, 0x5A);
    // Block 17 changes in both steps, so its current version has to come from the newest file.
    // Each step changes three blocks, and the last one includes the partial block.
    const Bytes g3 = Changed(g2, {17, 30, kBlocks}, 0xA5);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    PutGeneration(kGen3, g3, kGen2);

    EXPECT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    ExpectStandbyHolds(kGen1);
    EXPECT_EQ(NewDiskOps(), (std::vector<int32_t>{kVUVDiskOpOpen, kVUVDiskOpOpenProgress, kVUVDiskOpStatus,
                                                   kVUVDiskOpClose, kVUVDiskOpRequestQueue}));
    EXPECT_EQ(BlocksSent(), 0u);

    // g2 and g3: the blocks that changed, read once each; the others (kept
    // in older files of the chain) are decided from the indexes alone.
    size_t nSentBefore = 0;
    for (int64_t nGen : {kGen2, kGen3}) {
        SCOPED_TRACE(nGen);
        EXPECT_EQ(Restore(nGen), "\tdb01_disk3.vmdk : Incremental restore.");
        EXPECT_EQ(DiskLastGen(), std::to_string(nGen) + "\n");
        ExpectStandbyHolds(nGen);
        // The machine thread's changed-sector query, then the disk's own.
        EXPECT_EQ(NewDiskOps(), (std::vector<int32_t>{kVUVDiskOpRequestChanged, kVUVDiskOpActivateIncremental,
                                                       kVUVDiskOpStatus, kVUVDiskOpCloseIncremental}));
        const int64_t nPrevious = nGen == kGen2 ? kGen1 : kGen2;
        // The expected number is computed from the plain images, so it does not depend on how the
        // chain files are laid out.
        EXPECT_EQ(BlocksSent() - nSentBefore, DifferingBlocks(m_Plains.at(nPrevious), m_Plains.at(nGen)));
        nSentBefore = BlocksSent();
    }
    const CTestVuvServer::StandbyDiskState standby = Standby();
    EXPECT_EQ(standby.nFullWrites, 1);
    EXPECT_EQ(standby.nIncrementalWrites, 2);
    EXPECT_TRUE(Has(Events(), 0, "INFO_VUV_DISK_OPEN_INC_OK"));

    // The activation carries the target's first 1024 bytes; each record
    // its block's number, the client key type and the stored length.
    const std::vector<CTestVuvServer::Request> disk = m_Vuv.RequestsOf(kDiskMsg);
    const auto activation = std::find_if(disk.begin(), disk.end(), [](const CTestVuvServer::Request& r) {
        return r.nOperation == kVUVDiskOpActivateIncremental && r.nDiskKey == kIncKey;
    });
    ASSERT_NE(activation, disk.end());
    const auto* pActivate = dynamic_cast<const VUVDisk_Request_Msg*>(activation->pMessage.get());
    ASSERT_NE(pActivate, nullptr);
    EXPECT_EQ(pActivate->m_Header.m_nDataLen, 1024);
    EXPECT_EQ(pActivate->m_Header.m_sFileName, kIncName);
    for (const CTestVuvServer::ChangedBlock& block : m_Vuv.ChangedBlocks()) {
        EXPECT_TRUE(block.bWellFormed);
        EXPECT_EQ(block.header.nKeyType, 8);
        EXPECT_EQ(block.header.nOrdinal, static_cast<uint64_t>(block.nBlockIndex));
        EXPECT_EQ(block.header.nLength, block.data.size());
    }
}

TEST_F(VDRIncrementalDiskTest, AcrossChainBasesOnlyBlocksWhoseStoredBytesDifferAreSent)
{
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {5, 6}, 0x11);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    ASSERT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Incremental restore.");
    const size_t nBefore = BlocksSent();

    // g3 is a master of its own.  Under the chain's IV its unchanged blocks
    // are stored byte for byte as before (read twice, not sent); under a
    // fresh IV every block differs.
    struct Case {
        const char* pszName;
        std::array<unsigned char, 16> iv;
        size_t nSent;
    };
    // Flipping bits of one byte is enough to make the IV surely differ from the chain's.
    std::array<unsigned char, 16> fresh = kChainIv;
    fresh[0] ^= 0xFF;
    const Bytes g3 = Changed(g2, {6, 20}, 0x77);
    // Blocks 6 and 20 differ from g2, so the first case sends 2. In the second all 41 blocks are
    // stored differently, though 39 of them hold the same plain bytes.
    const Case cases[] = {
        {"the chain's IV", kChainIv, DifferingBlocks(g2, g3)},
        {"a fresh IV", fresh, kBlocks + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Exec("UPDATE vuv_machines SET last_gen = " + std::to_string(kGen2));
        Exec("UPDATE vuv_disks SET last_gen = " + std::to_string(kGen2));
        PutGeneration(kGen3, g3, 0, c.iv);
        const size_t nSentBefore = BlocksSent();
        EXPECT_EQ(Restore(kGen3), "\tdb01_disk3.vmdk : Incremental restore.");
        EXPECT_EQ(BlocksSent() - nSentBefore, c.nSent);
        ExpectStandbyHolds(kGen3);
        // The standby is back at g2 for the next case.
        ASSERT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Incremental restore.");
        ExpectStandbyHolds(kGen2);
    }
    EXPECT_GT(BlocksSent(), nBefore);
}

TEST_F(VDRIncrementalDiskTest, AFailureAfterSomeBlocksClosesTheDiskAndTheNextRestoreIsFull)
{
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {2, 9, 25, 33}, 0x3C);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    NewDiskOps();

    // The last of g2's stored blocks is damaged: its checksum no longer
    // matches, after the blocks before it went.
    std::string sStored;
    {
        std::ifstream in(OnLocation(1, StoredName(2, kGen2)), std::ios::binary);
        sStored.assign(std::istreambuf_iterator<char>(in), {});
    }
    CDeltaReader reader(g_sPathManager.GetExtendFS());
    CApiError error;
    ASSERT_TRUE(reader.Open(StoredName(2, kGen2), nullptr, error, nullptr)) << error.m_sText;
    // The delta stores just its four changed blocks, and the table's last offset points at the
    // start of the fourth. A bit is flipped three bytes further in, so blocks 2, 9 and 25 go out
    // before the checksum of block 33 fails. That is why three blocks are expected below.
    const int64_t nStoredBlocks = reader.m_DeltaHeader.secondTableCount;
    ASSERT_EQ(nStoredBlocks, 4);
    const int64_t nAt = reader.m_Offsets[static_cast<uint64_t>(nStoredBlocks - 1)] + 3;
    // The reader is closed before the file it has open is written again.
    reader.Close();
    std::string sDamaged = sStored;
    sDamaged[static_cast<size_t>(nAt)] = static_cast<char>(sDamaged[static_cast<size_t>(nAt)] ^ 0x40);
    PutStored(2, kGen2, sDamaged);

    EXPECT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Restore failed.");
    EXPECT_EQ(BlocksSent(), 3u);
    EXPECT_EQ(DiskLastGen(), "0\n");
    const std::vector<int32_t> failed = NewDiskOps();
    // The length is checked before index 1 is read. Index 0 is the machine thread's changed-sector
    // query, as in a successful run.
    ASSERT_GE(failed.size(), 3u);
    EXPECT_EQ(failed[1], kVUVDiskOpActivateIncremental);
    EXPECT_TRUE(HasOp(failed, kVUVDiskOpClose));
    // The disk is closed with the plain close. The incremental close would mark a disk with three
    // of four blocks replaced as finished.
    EXPECT_FALSE(HasOp(failed, kVUVDiskOpCloseIncremental));
    EXPECT_FALSE(Standby().bOk);
    EXPECT_TRUE(Has(Events(), 2, "QVERR_DLTBLOCK_CHECKSUM_MISMATCH"));

    // Repaired, the next restore writes the disk in full into the updated
    // machine.
    PutStored(2, kGen2, sStored);
    EXPECT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Full restore.");
    const std::vector<int32_t> again = NewDiskOps();
    EXPECT_FALSE(HasOp(again, kVUVDiskOpActivateIncremental));
    EXPECT_TRUE(HasOp(again, kVUVDiskOpOpen));
    EXPECT_EQ(DiskLastGen(), std::to_string(kGen2) + "\n");
    ExpectStandbyHolds(kGen2);
}

TEST_F(VDRIncrementalDiskTest, WhatTheStandbyHoldsUnknownOrGoneMeansAFullTransfer)
{
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {1}, 0x21);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    struct Case {
        const char* pszName;
        std::function<void()> arrange;
        const char* pszInfo;
    };
    // Each arrangement takes away one thing the incremental path needs: the stored generation the
    // standby holds, the server's answer on changes, or equal block counts. The run must not fail
    // over it but fall back to a full transfer and log why.
    const Case cases[] = {
        {"the disk's last generation is no longer stored",
         [this] { Exec("UPDATE vuv_disks SET last_gen = 1600000000"); },
         "INFO_VUV_DISK_LAST_GEN_GONE"},
        {"the changed-sector query is refused",
         [this] {
             m_Vuv.SetAnswerOf<VUVDisk_Response_Msg>(kDiskMsg, kVUVDiskOpRequestChanged, [](VUVDisk_Response_Msg& r) {
                 r.m_Header.m_lResult = 9;
                 r.m_Header.m_sMessage = "no tracking";
             });
         },
         "INFO_VUV_DISK_CHANGE_UNKNOWN"},
        {"the block counts differ",
         [this] {
             // The disk grows from 41 to 44 blocks. PutGeneration also records the grown image, so
             // the check after the restore expects the new size.
             Bytes grown = m_Plains.at(kGen2);
             grown.resize(grown.size() + 3 * kBlock, 0x42);
             PutGeneration(kGen2, grown, kGen1);
         },
         "WARNING_VUV_BLOCK_MISMATCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
        NewDiskOps();
        // The arrangement follows the first restore, because the UPDATE needs the disk row that
        // this restore writes.
        c.arrange();
        EXPECT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Full restore.");
        const std::vector<int32_t> ops = NewDiskOps();
        EXPECT_TRUE(HasOp(ops, kVUVDiskOpOpen));
        EXPECT_EQ(DiskLastGen(), std::to_string(kGen2) + "\n");
        ExpectStandbyHolds(kGen2);
        const std::string sEvents = Events();
        // The reason may be logged as information or as a warning, so both types are accepted.
        // Events pile up over the cases, but each case looks for a different key.
        EXPECT_TRUE(Has(sEvents, 0, c.pszInfo) || Has(sEvents, 1, c.pszInfo)) << sEvents;
        // Back to the start for the next case.
        m_Vuv.SetAnswer(kDiskMsg, kVUVDiskOpRequestChanged, [](Abstract_Api_Structure*, Abstract_Api_Structure*) {});
        PutGeneration(kGen2, g2, kGen1);
        Exec("UPDATE vuv_machines SET last_gen = 0");
        Exec("DELETE FROM vuv_disks");
    }
}

TEST_F(VDRIncrementalDiskTest, AStopDuringTheBlocksLeavesTheDiskForAFullRestore)
{
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {4, 8, 12, 16}, 0x6B);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    NewDiskOps();
    const std::string sLine = Restore(kGen2, [this](CVDRActivity& activity) {
        CVDRActivity* pActivity = &activity;
        // The stop takes effect while the activation is being answered, before the blocks follow.
        // The full restore sent no block records, so the total can be compared directly with the
        // four changed blocks.
        m_Vuv.SetAnswer(kDiskMsg, kVUVDiskOpActivateIncremental,
                        [pActivity](Abstract_Api_Structure*, Abstract_Api_Structure*) { pActivity->Stop(); });
    });
    EXPECT_EQ(sLine, "\tdb01_disk3.vmdk : Restore failed.");
    EXPECT_LT(BlocksSent(), DifferingBlocks(g1, g2));
    EXPECT_EQ(DiskLastGen(), "0\n");
    const std::vector<int32_t> ops = NewDiskOps();
    EXPECT_TRUE(HasOp(ops, kVUVDiskOpClose));
    EXPECT_FALSE(HasOp(ops, kVUVDiskOpCloseIncremental));
    EXPECT_TRUE(Has(Events(), 2, "ERR_VUV_DISK_STREAM_STOPPED"));
}

TEST_F(VDRIncrementalDiskTest, AVirtualDiskImageStartsAtItsFirstDiskBlock)
{
    // The disk image record makes the file a disk image: its first disk
    // block is its entry count modulo 16 (41 entries: 9); records count
    // from there, requests carry the block's own number.
    m_Acl = deltachain::DiskImageAclRecord(3, 1);
    const Bytes g1 = FirstImage();
    const Bytes g2 = Changed(g1, {9, 22, kBlocks}, 0x19);
    PutGeneration(kGen1, g1);
    PutGeneration(kGen2, g2, kGen1);
    ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    ASSERT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Incremental restore.");
    ExpectStandbyHolds(kGen2);
    const std::vector<CTestVuvServer::ChangedBlock> blocks = m_Vuv.ChangedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    for (const CTestVuvServer::ChangedBlock& block : blocks)
        EXPECT_EQ(block.header.nOrdinal, static_cast<uint64_t>(block.nBlockIndex - 9));
    EXPECT_EQ(blocks.front().nBlockIndex, 9);
}

TEST_F(VDRIncrementalDiskTest, AMemoryFileGetsTheLinksLongerKeepAliveTolerance)
{
    struct Case {
        const char* pszName;
        uint64_t nTolerance;
    };
    const Case cases[] = {{"memory.vmsn", 16}, {"standalone_memory.vmem", 16}, {kIncName, 3}};
    PutGeneration(kGen1, FirstImage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Without a disk row and with last_gen 0 each name starts from nothing, so the three runs
        // differ in the disk name alone.
        Exec("DELETE FROM vuv_disks");
        Exec("UPDATE vuv_machines SET last_gen = 0");
        m_sDiskName = c.pszName;
        EXPECT_EQ(Restore(kGen1), "\t" + std::string(c.pszName) + " : Full restore.");
        EXPECT_EQ(m_nTolerance, c.nTolerance);
    }
}

TEST_F(VDRIncrementalDiskTest, EveryBlocks2048thBlockWaitsWhileTheServerHoldsTooManyQueued)
{
    // 2,100 small blocks, every one changed (the new master has a fresh
    // IV): the status query after the 2048th is answered with 2049 queued
    // once, so the thread asks again before it goes on, and once at the end.
    m_nBlock = 256;
    m_pCodec = std::make_shared<backupclient::CClientVuvDiskCodec>(m_nBlock);
    m_Vuv.SetDiskCodec(m_pCodec);
    const std::string sImage = DiskImage(2100 * m_nBlock);
    const Bytes g1(sImage.begin(), sImage.end());
    std::array<unsigned char, 16> fresh = kChainIv;
    fresh[7] ^= 0x5A;
    PutGeneration(kGen1, g1);
    // Changed counts in blocks of 4096 bytes, so its block 3 covers sixteen of the small ones.
    // That does not affect the number sent: the fresh IV alone makes all 2,100 differ.
    PutGeneration(kGen2, Changed(g1, {3}, 0x44), 0, fresh);
    ASSERT_EQ(Restore(kGen1), "\tdb01_disk3.vmdk : Full restore.");
    NewDiskOps();
    std::atomic<int> nStatus{0};
    // Installed after the full restore, whose own status query would otherwise use up the first
    // count. The three queries are the one after block 2048, its repetition, and the closing one
    // after the remaining 52 blocks.
    m_Vuv.SetAnswerOf<VUVDisk_Response_Msg>(kDiskMsg, kVUVDiskOpStatus, [&nStatus](VUVDisk_Response_Msg& r) {
        if (++nStatus == 1)
            r.m_Header.m_lQueued = CVDRDiskThread::kMaxPending + 1;
    });
    EXPECT_EQ(Restore(kGen2), "\tdb01_disk3.vmdk : Incremental restore.");
    EXPECT_EQ(BlocksSent(), 2100u);
    const std::vector<int32_t> ops = NewDiskOps();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kVUVDiskOpStatus), 3);
    EXPECT_EQ(nStatus.load(), 3);
    ExpectStandbyHolds(kGen2);
}

}  // namespace
}  // namespace vdrdiskthread_test
