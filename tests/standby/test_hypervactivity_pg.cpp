// The standby-VM restore of a Hyper-V set on the test PostgreSQL (the
// case's own copies of the tables) over the shared stored Hyper-V set
// (common/hypervset/) in a temporary storage location, with the test
// standby-VM server on loopback playing the Hyper-V host and a clock whose
// waits only move it on: a machine with three incremental generations
// built oldest first, two machines restored together, an unchanged
// machine skipped, the build job's progress, its poll bound, the power-on
// order and status polls, and the end block's mail, service-level event
// and running-restore entry on the ways out before the machine threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "activity/vdractivity/hyperv/hypervactivity.h"
#include "activity/vdractivity/hyperv/hypervbackupset.h"
#include "activity/vdractivity/hyperv/hypervmachinefiles.h"
#include "activity/vdractivity/hyperv/hypervmachinethread.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "api/encryptioncache.h"
#include "api/eventlog.h"
#include "common/hypervset/storedhypervset.h"
#include "common/bytes.h"
#include "common/filerestorestop.h"
#include "common/restoredstream.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/hypervset/vsscomponentwriter.h"
#include "common/pgtestfixture.h"
#include "common/smtpsink.h"
#include "common/storedfile.h"
#include "common/stepvdrclock.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/vuvupgradedir.h"
#include "common/waitingactivity.h"
#include "common/waituntil.h"
#include "extendfs/extfsfixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/vuv/vuvhypervmessages.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/localizedstring.h"
#include "sysrecords/slaevent.h"
#include "system/chain/activitymanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/smtpsender.h"
#include "vuv/rvdrmanager.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvupgrade.h"

namespace hypervactivity_test {
namespace {

// AddSet writes this id into its rows as the literal 700, so the two have to change together.
constexpr int64_t kSetId = 700;
// The test server files its scripted answers under this message number plus an operation, and
// CountOperation reads the received requests back by it.
constexpr int32_t kMachineMsg = 5580;

// SetUp installs this key before AddSet encodes the account and client keys, so the restore in the
// same process reads them with the key they were written with.
const unsigned char kSecretsKey[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                       2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// Gives the text as a database column would hold it, in the stored form nType. A failed encoding
// is reported with EXPECT, so the case runs on with whatever sOut then holds.
std::string Stored(int nType, const std::string& sPlain)
{
    CEncryptedValue value(nType);
    std::string sOut;
    CApiError error;
    EXPECT_TRUE(value.Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sOut, error))
        << error.m_sText;
    return sOut;
}

// The encryption cookie of a key (its first 32 bytes, zero-filled,
// enciphered by themselves; the first 16 bytes) as hex, so that the
// file-restore manager takes the set's keys.
std::string CookieHex(int nType, const std::string& sKey)
{
    // The zero fill matters for short keys: "client-key" sets bytes 0 to 9 and leaves 10 to 31
    // zero. A key longer than 32 bytes is cut.
    unsigned char text[32] = {};
    std::memcpy(text, sKey.data(), std::min<size_t>(sKey.size(), sizeof(text)));
    // The key needs a copy of its own, because the encryption below works in place and overwrites
    // text.
    unsigned char key[32];
    std::memcpy(key, text, sizeof(key));
    CEncryptionCache ciphers;
    CEncryption* pCipher = ciphers.GetLegacy(nType);
    CApiError error;
    // The chain stops at the first step that fails, so a null cipher is never called and error
    // holds the text of the failing step.
    EXPECT_TRUE(pCipher != nullptr && pCipher->SetKey(key, error) && pCipher->SetIV(nullptr, error) &&
                pCipher->Encrypt(text, text, sizeof(text), error))
        << error.m_sText;
    static const char kDigits[] = "0123456789abcdef";
    std::string sHex;
    // Half of the 32 enciphered bytes are used, which gives 32 hex digits, high half first: a byte
    // 0x4f becomes "4f". AddSet hands them to PostgreSQL's decode(..., 'hex').
    for (size_t i = 0; i < 16; ++i) {
        sHex += kDigits[text[i] >> 4];
        sHex += kDigits[text[i] & 15];
    }
    return sHex;
}

// Records what the restore hands to its recorder.
class CHyperVTestRecorder : public IVDRRestoreRecorder {
public:
    // Stays until the restore says it has ended, as a reason thread would. The wait is a real
    // sleep of one millisecond and leaves the clock argument alone, so it neither moves the case's
    // time nor adds to the sleeps that cases count.
    void RunReason(const VDRRestoreIdentity&, const std::function<bool()>& bEnded,
                   const std::function<VDRRestoreCounts()>&, IVDRClock&, CApiErrorHolder&) override
    {
        ++m_nReasonThreads;
        while (!bEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Besides counting, this is a signal: the case with a second activity running polls
    // m_nFinished to learn that its restore is through.
    void FinishReason(const VDRRestoreIdentity&, const VDRRestoreCounts&, IVDRClock&) override { ++m_nFinished; }
    // Each call replaces the lines instead of adding to them, so after two restores m_Lines shows
    // the later one's.
    void Notify(const VDRRestoreIdentity&, const VDRRestoreCounts&, const std::vector<std::string>& lines,
                IVDRClock&) override
    {
        ++m_nNotified;
        m_Lines = lines;
    }
    // The counters are atomic because the activity's threads raise them while a case may be
    // polling them.
    std::atomic<int> m_nReasonThreads{0};
    std::atomic<int> m_nFinished{0};
    std::atomic<int> m_nNotified{0};
    // No lock guards the lines; the cases read them after RunToEnd, when the activities have
    // finished.
    std::vector<std::string> m_Lines;
};

// The restore with its status texts of kind 0 kept.
class CWatchedHyperVActivity : public CVDRActivity_HyperV {
public:
    using CVDRActivity_HyperV::CVDRActivity_HyperV;
    // The lock covers just the push and is released before the base class is called, so the base
    // never runs under this mutex.
    void SetStatusText(int nKind, const CLocalizedString& text) override
    {
        if (nKind == 0) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Texts.push_back(text.m_sText);
        }
        CVDRActivity_HyperV::SetStatusText(nKind, text);
    }
    // Returns a copy made under the lock, so the caller can search it while the restore goes on
    // adding texts.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

// One transfer of a machine generation's files as the restore asked for it.
struct Transfer {
    // The generation the calling machine thread works on, which in a chain is older than the one
    // being restored except at the last step.
    int64_t nGeneration = 0;
    // True for a step that merely prepares a newer generation, false for the newest one.
    bool bChainStep = false;
    std::vector<int64_t> fileIds;
    // Starts true and is cleared by the first file without a target path, so a transfer with no
    // files also reads true.
    bool bTargetsSet = true;
};

// A case calls AddSet, changes m_Services or the server's answers if it needs to, then calls
// NewActivity and RunToEnd and checks the host's requests, the tables and the recorder. Changes to
// m_Services belong before NewActivity, which passes them to the restore. Much of the state lies
// in process-wide objects, so whatever SetUp installs there TearDown has to take out again.
class HyperVActivityTest : public ExtFSTest, protected CPgProcessDatabase {
protected:
    void SetUp() override
    {
        ExtFSTest::SetUp();
        // A skip returns from SetUp, but GoogleTest still runs TearDown, so code added there has
        // to cope with a database that was never opened.
        if (const char* pszReason = PgSkipReason())
            GTEST_SKIP() << pszReason;
        // A fatal failure inside the helper ends only the helper; this wrapper makes SetUp return
        // as well.
        ASSERT_NO_FATAL_FAILURE(OpenProcessDatabase());
        // A table that a case fills or checks belongs in this list. The fixed ids in AddSet and
        // checks such as "one row in sla_event" count on copies that start without rows from other
        // cases.
        for (const char* pszTable : {"backup_sets", "vuv_vbs", "vuv_machines", "vuv_disks", "vuv_servers", "vuv_esx",
                                     "qvbox_enckey", "qvbox", "customer", "event_log", "connection_log", "sla_event",
                                     "restore_reason", "notification_admin", "notification_settings", "location",
                                     "var_data"})
            ShadowTable(pszTable);
        // Has to precede AddSet, which encodes its keys through Stored.
        CEncryptedValue::SetStoredSecretsKey(kSecretsKey);
        UseLocations({1});
        std::vector<extendfs::CStorageLocation*> none;
        // Location 1 lies on the same directory that PutFile(1, ...) writes to, which is how the
        // restore finds the files a case has put there.
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(1, Root(1), 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);
        // The writer hands each stored file to the callback, which puts it into location 1. The
        // result keeps the ids, generations and documents that AddSet and the checks go by.
        m_Stored = WriteStoredHyperVSet({}, [this](const std::string& sPath, const std::string& sBytes) {
            PutFile(1, sPath, sBytes);
        });
        // The server has to be listening before AddSet runs, since AddSet stores its port in
        // vuv_servers.
        ASSERT_TRUE(m_Vuv.Start());
        CTestVuvServer::InstallTestKey();
        CTestVuvServer::InstallVersionTexts();
        // The manager is process-wide while m_Activities dies with the fixture, so TearDown sets
        // this pointer back to null.
        g_RVDRManager.SetActivityManager(&m_Activities);
        m_Services.pClock = &m_Clock;
        m_Services.pRecorder = &m_Recorder;
        // Reports the set as locked and leaves the lock pointer as it came; the mail case swaps in
        // a version that fails.
        m_Services.lockSet = [](std::shared_ptr<CBackupSetLock>&, CApiError&) { return true; };
        // Takes the place of the disk threads: it notes what was asked for and reports success, so
        // no file contents reach the host. Cases that compare contents set this hook to nullptr.
        m_Services.transferFiles = [this](CVDRMachineThread_HyperV& thread, const std::vector<HyperVFileEntry>& files) {
            Transfer transfer;
            transfer.nGeneration = thread.Machine().m_nGeneration;
            transfer.bChainStep = thread.IsChainStep();
            for (const HyperVFileEntry& entry : files) {
                transfer.fileIds.push_back(entry.nFileId);
                transfer.bTargetsSet = transfer.bTargetsSet && !thread.GetTargetPath(entry.nFileId).empty();
            }
            // The record is built first and the lock taken just for the push, as machine threads
            // of one restore can get here together.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Transfers.push_back(transfer);
            return true;
        };
        // The host's disks of the machine, as it lists them after a build
        // and when asked for them alone; the builds in the order they came.
        m_HostDisks = {HostDisk(kHyperVBaseDiskFile, "Web01.vhdx"),
                       HostDisk(kHyperVFirstDeltaFile + 3, "Web01_3.avhdx")};
        // The list is read at the time of the request, so a case can change m_HostDisks between
        // two restores and the host then reports different disks. Items already in the response
        // are dropped first.
        m_Vuv.SetAnswer(kMachineMsg, kVUVHyperVMachineOpDiskState,
                        [this](Abstract_Api_Structure*, Abstract_Api_Structure* pResponse) {
                            auto* pOut = dynamic_cast<VUVHyperVMachine_Response_Msg*>(pResponse);
                            if (pOut == nullptr)
                                return;
                            std::lock_guard<std::mutex> lock(m_Mutex);
                            pOut->m_Items.clear();
                            for (const VUVHyperVMachineList& disk : m_HostDisks)
                                pOut->m_Items.push_back(disk);
                        });
        // Keeps the header of the build request and leaves the response untouched, so the server's
        // own answer goes back and the build proceeds.
        m_Vuv.SetAnswer(kMachineMsg, kVUVHyperVMachineOpPrepare,
                        [this](Abstract_Api_Structure* pRequest, Abstract_Api_Structure*) {
                            if (auto* pIn = dynamic_cast<VUVHyperVMachine_Request_Msg*>(pRequest)) {
                                std::lock_guard<std::mutex> lock(m_Mutex);
                                m_Builds.push_back(pIn->m_Header);
                            }
                        });
    }
    // The change id is derived from the file id, so file 4 reports "change-4". The vuv_disks rows
    // checked later repeat these names and ids, so they follow any change made here.
    static VUVHyperVMachineList HostDisk(int64_t nFileId, const std::string& sName)
    {
        VUVHyperVMachineList disk;
        disk.m_lFileId = nFileId;
        disk.m_sDiskName = sName;
        disk.m_sPath = "D:\\Standby\\Web01\\Virtual Hard Disks\\" + sName;
        disk.m_lLastGeneration = 7;
        disk.m_sChangeId = "change-" + std::to_string(nFileId);
        return disk;
    }
    void TearDown() override
    {
        // The configuration documents are read through the process's
        // file-restore manager: its requests, which keep a document by its
        // stored file and generation, and its workers end with the case,
        // not with the storage location of a later one.
        CFileRestoreManagerStop::StopAndReset();
        // Events still queued are written while the case's tables are open; what ten seconds did
        // not suffice for is discarded, so that it cannot land in a later case's sla_event.
        FlushSLAEvents(std::chrono::seconds(10));
        DiscardSLAEvents();
        // From here the process-wide objects lose what SetUp gave them. The database is closed
        // last, after the flush above that still writes to it.
        g_RVDRManager.SetActivityManager(nullptr);
        SetVUVVersionTextSource(nullptr);
        SetVuvServerPublicKey({}, {});
        g_sPathManager.GetExtendFS()->ClearLocations();
        CEncryptedValue::ClearStoredSecretsKey();
        CloseProcessDatabase();
    }

    // The set (type 24), its client, customer and keys, the vbs row, the
    // standby-VM server 4 and the Hyper-V host 6 on the set-level row, and
    // the stored machine's row (directory 10, its document file 1).
    void AddSet(int64_t nMachineFlags = 1 | 2)
    {
        // With the default flags, 1 | 2, a restored machine is also powered on. Passing 1 leaves
        // out the power-on bit, which suits cases that count builds or compare files.
        const HyperVSetShape& shape = m_Stored.shape;
        // The box and request come from the shape, while later rows and the cases'
        // CHyperVBackupSet(5, 12, 3, ...) spell out account 5, client 12 and request 3. The shared
        // set has to keep those numbers.
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, " +
             std::to_string(shape.nClient) + ", " + std::to_string(shape.nRequest) + ", 'Hyper-V VMs', 24, 100)");
        // The cookie is made with cipher type 8 and the text "client-key"; the box columns of
        // qvbox_enckey below have to carry the same pair. The account row does the same with type
        // 6 and "account-key".
        Exec("INSERT INTO qvbox (box_id, qvbox_snum, account_num, enc_cookie) VALUES (12, 'SN-12', 'A5', "
             "decode('" + CookieHex(8, "client-key") + "', 'hex'))");
        Exec("INSERT INTO customer (account_id, account_num, enc_cookie) VALUES (5, 'A5', decode('" +
             CookieHex(6, "account-key") + "', 'hex'))");
        // The keys are stored encoded, each beside the type its cookie was made with. If type or
        // key differed from the cookie, the file-restore manager would not take the set's keys.
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, 6, '" +
             Stored(CEncryptedValue::TYPE_AES256, "account-key") + "', 8, '" +
             Stored(CEncryptedValue::TYPE_AES256, "client-key") + "')");
        // The last value is the power-on delay of 60 seconds, which the first case looks for in
        // the number of clock sleeps.
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
             "(1, 5, 12, 3, 700, 2, 60)");
        Exec("INSERT INTO vuv_servers (server_id, addr, port) VALUES (4, '127.0.0.1', " +
             std::to_string(m_Vuv.Port()) + ")");
        // The password is stored encoded, and the build requests are later checked to carry
        // "host-secret" again.
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw) VALUES (6, 'hv01', 'Administrator', '" +
             Stored(3, "host-secret") + "')");
        // Two levels of escaping: the C++ literal sends E'D:\\Standby' to PostgreSQL, whose E
        // string turns it into D:\Standby. This row has no machine name and supplies the server,
        // host and folder that the machine row leaves at 0 or empty.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, flags) VALUES "
             "(1, 1, 4, 6, 0, 0, '', E'D:\\\\Standby', 0)");
        // With no folder of its own the machine goes below the set-level one: D:\Standby plus the
        // display name Web01. A last_gen of 0 means never restored, so the first restore has to
        // build it.
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, name, folder, "
             "flags, last_gen, poweron_priority) VALUES (10, 1, 0, 0, " + std::to_string(shape.nAppl) + ", " +
             std::to_string(shape.nDir) + ", " + std::to_string(kHyperVDocumentFile) + ", 'web.example(Web01)', '', " +
             std::to_string(nMachineFlags) + ", 0, 1)");
    }

    // A restore point of 0 sets no limit, so the newest stored generation is restored.
    std::shared_ptr<CWatchedHyperVActivity> NewActivity(int64_t nRestorePoint = 0)
    {
        const HyperVSetShape& shape = m_Stored.shape;
        return std::make_shared<CWatchedHyperVActivity>(shape.nClient, shape.nRequest, nRestorePoint, true,
                                                        m_Services);
    }
    // Waits for every activity of the manager, not just this one, so a case that keeps another
    // activity running cannot use it. A failed start returns from this helper alone and the case
    // goes on to its own checks.
    void RunToEnd(const std::shared_ptr<CVDRActivity_HyperV>& pActivity)
    {
        CApiError error;
        ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
        m_Activities.WaitForActivities();
    }
    // Writes a whole generation nGen of the machine in directory nDir: a
    // configuration document listing files fileIds (named names, below
    // sSourceDir's "Virtual Hard Disks") and the files themselves, three
    // blocks and more each with a pattern seeded from nSeed.  Returns the
    // document's bytes.
    std::string PutWholeGeneration(int64_t nDir, const std::string& sSourceDir, int64_t nGen,
                                   const std::vector<int64_t>& fileIds, const std::vector<std::string>& names,
                                   unsigned nSeed)
    {
        const HyperVSetShape& shape = m_Stored.shape;
        // Stores one file under the path its ids and generation give, with the generation also as
        // the backup time in its header. The contents are written without a cipher.
        auto put = [&](int64_t nFileId, const std::string& sName, const std::string& sData) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, shape.nAccount, shape.nClient, shape.nRequest, shape.nAppl, nDir,
                                      nFileId, nGen);
            extendfs::CDataHeader header = NoCipherHeader(sData.size());
            header.backupTime = static_cast<uint64_t>(nGen);
            PutFile(1, sPath, StoredFileOf(header, sName, sData, false));
        };
        // Entry 0 stands for the document itself and sets just its path. That is why twelve disks
        // later give thirteen files to transfer.
        std::vector<VssComponentEntry> entries(1);
        entries[0].sFirst = sSourceDir + "\\components.dat";
        for (size_t n = 0; n < fileIds.size(); ++n) {
            // File 0 is exactly three blocks long and file n has 100 * n bytes more, so both a
            // whole last block and a partly filled one are sent. The seed moves on with n, so no
            // two files of a call share a seed.
            const Bytes data =
                Pattern(3 * CVDRDiskThread_HyperV::kBlockBytes + 100 * n, nSeed + static_cast<unsigned>(n));
            put(fileIds[n], names[n], std::string(data.begin(), data.end()));
            VssComponentEntry entry;
            entry.nFirst = fileIds[n];
            // The entry holds the generation in 32 bits; the 1800000000 used by the cases still
            // fits below 2147483647.
            entry.nSecond = static_cast<int32_t>(nGen);
            entry.sFirst = sSourceDir + "\\Virtual Hard Disks\\" + names[n];
            entry.sSecond = "component";
            entries.push_back(entry);
        }
        const std::string sDocument = VssComponentBytes(entries);
        // The document is stored under the file id that AddSet writes as config_id, which leads
        // the restore from the machine row to its list of files.
        put(kHyperVDocumentFile, "components.dat", sDocument);
        return sDocument;
    }
    // The activity's event_log rows as "type|error|text" lines.
    std::string Events(const std::shared_ptr<CVDRActivity_HyperV>& pActivity)
    {
        // The rows are written behind the activity's back, so the log is flushed before it is
        // read. Selecting by activity id keeps two restores of one case apart.
        FlushEventLog();
        return Rows("SELECT type, error, ev_text FROM event_log WHERE ex_long = " +
                        std::to_string(pActivity->GetActivityId()) + " ORDER BY ev_id",
                    3);
    }
    // The build requests (operation 0) the host got, in the order they came.
    std::vector<VUVHyperVMachineReq> BuildRequests()
    {
        // Returns a copy, because the server's answer can append to m_Builds while the case reads.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Builds;
    }
    // Counts what the server has received since it started or since the last ClearRequests.
    size_t CountOperation(int32_t nOperation)
    {
        size_t n = 0;
        for (const CTestVuvServer::Request& request : m_Vuv.RequestsOf(kMachineMsg))
            n += request.nOperation == nOperation ? 1 : 0;
        return n;
    }
    std::vector<Transfer> Transfers()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Transfers;
    }

    StoredHyperVSet m_Stored;
    CTestVuvServer m_Vuv;
    CStepVDRClock m_Clock;
    CHyperVTestRecorder m_Recorder;
    // Holds the addresses of m_Clock and m_Recorder, which are declared above it and so outlive
    // it.
    VDRHyperVServices m_Services;
    CActivityManager m_Activities;
    // Guards m_Transfers, m_HostDisks and m_Builds, which machine threads and the server's answers
    // use while a case runs.
    std::mutex m_Mutex;
    std::vector<Transfer> m_Transfers;
    std::vector<VUVHyperVMachineList> m_HostDisks;
    std::vector<VUVHyperVMachineReq> m_Builds;
};

TEST(HyperVPowerOnNames, DisplayAndShortNames)
{
    struct Case {
        const char* pszName;
        const char* pszDisplay;
        const char* pszShort;
    };
    // The display name runs from the first "(" to the next ")", to the end if none follows, and is
    // the whole name without a "(". The short name ends at the first dot: "a.b(Web Server)" gives
    // "a", while "db (Db01) (copy)" has no dot and stays whole.
    const Case cases[] = {
        {"a.b(Web Server)", "Web Server", "a"},
        {"plain", "plain", "plain"},
        {"x(open", "open", "x(open"},
        {"db (Db01) (copy)", "Db01", "db (Db01) (copy)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HyperVPowerOnDisplayName(c.pszName), c.pszDisplay) << c.pszName;
        EXPECT_EQ(HyperVShortName(c.pszName), c.pszShort) << c.pszName;
    }
}

TEST_F(HyperVActivityTest, IncrementalGenerationsAreBuiltOldestFirstAndTheMachineRecorded)
{
    AddSet();
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    const std::vector<int64_t>& gens = m_Stored.shape.generations;

    // The chain: the full generation's files first, each newer one after it.
    const std::vector<Transfer> transfers = Transfers();
    // Fatal on a wrong count, since the loop below indexes the generations by transfer.
    ASSERT_EQ(transfers.size(), 4u) << Events(pActivity);
    for (size_t i = 0; i < transfers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transfers[i].nGeneration, gens[i]);
        // With four transfers this expects true for 0, 1 and 2 and false for 3, the generation
        // actually asked for.
        EXPECT_EQ(transfers[i].bChainStep, i + 1 < transfers.size());
        EXPECT_TRUE(transfers[i].bTargetsSet);
        // The full generation has to bring the base disk and generation i the delta disk numbered
        // kHyperVFirstDeltaFile + i. The third increment is therefore file 13, the one in the
        // vuv_disks rows below.
        const bool bHasOwnDisk =
            std::find(transfers[i].fileIds.begin(), transfers[i].fileIds.end(),
                      i == 0 ? kHyperVBaseDiskFile : kHyperVFirstDeltaFile + static_cast<int64_t>(i)) !=
            transfers[i].fileIds.end();
        EXPECT_TRUE(bHasOwnDisk);
    }
    // One build per generation in the same order: the full one as a chain
    // step, the middle ones incremental chain steps, the newest incremental.
    const std::vector<VUVHyperVMachineReq> builds = BuildRequests();
    ASSERT_EQ(builds.size(), 4u);
    const int64_t expectedFlags[] = {CVDRMachineThread_HyperV::kFlagChainStep,
                                     CVDRMachineThread_HyperV::kFlagChainStep | CVDRMachineThread_HyperV::kFlagIncremental,
                                     CVDRMachineThread_HyperV::kFlagChainStep | CVDRMachineThread_HyperV::kFlagIncremental,
                                     CVDRMachineThread_HyperV::kFlagIncremental};
    for (size_t i = 0; i < builds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(builds[i].m_lOptions, expectedFlags[i]);
        // The key is the short name: "web.example(Web01)" cut at its first dot. The folder in the
        // next check uses the display name instead.
        EXPECT_EQ(builds[i].m_sMachineKey, "web");
        EXPECT_EQ(builds[i].m_sMachineDir, "D:\\Standby\\Web01");
        EXPECT_EQ(builds[i].m_sHostAddress, "hv01");
        EXPECT_EQ(VUVHostPasswordText(builds[i].m_szHostPassword), "host-secret");
        if (i > 0) {
            EXPECT_LT(builds[i - 1].m_sWorkDir, builds[i].m_sWorkDir) << "temporary folders by generation";
        }
    }
    EXPECT_EQ(CountOperation(kVUVHyperVMachineOpRestore), 4u);

    // Only the outermost thread records the machine.
    EXPECT_EQ(Rows("SELECT last_gen FROM vuv_machines WHERE vm_id = 10", 1), std::to_string(gens.back()) + "\n");
    // These rows are the host's own list, as m_HostDisks gives it, not the names in the stored
    // document.
    EXPECT_EQ(Rows("SELECT file_id, name, change_id FROM vuv_disks WHERE vm_id = 10 ORDER BY file_id", 3),
              "4|D:\\Standby\\Web01\\Virtual Hard Disks\\Web01.vhdx|change-4\n"
              "13|D:\\Standby\\Web01\\Virtual Hard Disks\\Web01_3.avhdx|change-13\n");
    ASSERT_EQ(m_Recorder.m_Lines.size(), 1u);
    EXPECT_EQ(m_Recorder.m_Lines[0],
              "web.example(Web01) : " + CTranslatedLocalizedString("STATE_VUV_MACHINE_CREATE").m_sText);
    EXPECT_EQ(pActivity->GetErrorCount(), 0) << Events(pActivity);
    EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 1);
    EXPECT_EQ(m_Recorder.m_nFinished.load(), 1);

    // Restored and flagged: powered on after the set's delay.
    EXPECT_EQ(CountOperation(kVUVHyperVMachineOpPowerOn), 1u);
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("Virtual Machine power on successfully"), std::string::npos) << sEvents;
    // A lower bound, because waits other than the 60 seconds of power-on delay may count as sleeps
    // too.
    EXPECT_GE(m_Clock.Sleeps(), 60);
    ASSERT_TRUE(FlushSLAEvents(std::chrono::seconds(10)));
    // 121 is the event of a restore that ended without errors; the cases that fail before the
    // machine threads expect 124.
    EXPECT_EQ(Rows("SELECT type FROM sla_event", 1), "121\n");
}

// What the restorer makes of a stored file generation: what the host is to
// get.
Bytes RestoredBytes(const HyperVStoredRef& ref)
{
    // The values are matched by position, so their order has to follow the fields of
    // StoredFileKey.
    const StoredFileKey key{ref.nAccountId, ref.nClientId, ref.nRequestId, ref.nApplId,
                            ref.nDirId,     ref.nFileId,   ref.nGeneration};
    Bytes out = RestoredClientStream(key);
    return out;
}

TEST_F(HyperVActivityTest, EveryFileOnTheHostIsTheRestorersOutputOfItsGeneration)
{
    AddSet(1);
    // Has to happen before NewActivity; with no hook set the restore transfers the files itself.
    m_Services.transferFiles = nullptr;  // the disk threads
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(pActivity->GetErrorCount(), 0) << Events(pActivity);
    ASSERT_EQ(BuildRequests().size(), 4u) << Events(pActivity);

    // Each generation's files went to its own temporary folder, each equal
    // to what the restorer gives for that generation.
    CHyperVBackupSet set(5, 12, 3, &g_sPathManager);
    // A second set object, loaded from the same rows as the restore's, works out the expected
    // paths and keys without touching the activity.
    CApiError error;
    ASSERT_TRUE(set.LoadMachines(error)) << error.m_sText;
    ASSERT_TRUE(set.LoadKeys(error)) << error.m_sText;
    std::vector<std::string> expectedPaths;
    for (const StoredHyperVGeneration& generation : m_Stored.generations) {
        SCOPED_TRACE(generation.nGeneration);
        // A copy of the machine is set to each generation in turn, so target paths are worked out
        // for that generation's temporary folder.
        CHyperVVirtualMachine machine = set.m_Machines.at(0);
        machine.m_nGeneration = generation.nGeneration;
        CHyperVMachineFiles files(set, machine, generation.nGeneration);
        // The document comes first, because mapping takes the list of files from it.
        files.SetDocument(generation.document);
        files.MapStoredFiles();
        ASSERT_FALSE(files.Entries().empty());
        for (const HyperVFileEntry& entry : files.Entries()) {
            const std::string sTarget = files.GetTargetPath(entry.nFileId);
            expectedPaths.push_back(sTarget);
            EXPECT_EQ(m_Vuv.HyperVFile(sTarget), RestoredBytes(files.RefOf(entry))) << sTarget;
            // Matching contents alone would not show that the transfer was finished; the host must
            // also have been told to close the file.
            EXPECT_TRUE(m_Vuv.HyperVFileClosed(sTarget)) << sTarget;
        }
    }
    // Transfers end in no fixed order, so both lists are sorted. Comparing them whole finds a
    // missing file as well as an extra one.
    std::vector<std::string> written = m_Vuv.HyperVWrittenPaths();
    std::sort(written.begin(), written.end());
    std::sort(expectedPaths.begin(), expectedPaths.end());
    EXPECT_EQ(written, expectedPaths) << "nothing else is written";
    // An upper bound, as the peak reached depends on how the threads happen to run.
    EXPECT_LE(m_Vuv.HyperVMostConcurrent(), CVDRActivity_HyperV::kMaxTransfers);
    // A slot not given back would leave fewer for the files still waiting, so none may be in use
    // at the end.
    EXPECT_EQ(pActivity->TransferSlots()->InUse(), 0u);
    EXPECT_EQ(pActivity->GetProgress(), 100);
}

// A newer whole generation of the machine with twelve disk files of some
// blocks each: the restore's disk threads share five transfer slots.
TEST_F(HyperVActivityTest, TwelveFilesOfAMachineNeverHaveMoreThanFiveTransfersAtOnce)
{
    AddSet(1);
    m_Services.transferFiles = nullptr;
    const HyperVSetShape& shape = m_Stored.shape;
    const int64_t nGen = 1800000000;
    std::vector<int64_t> fileIds;
    std::vector<std::string> names;
    for (int n = 0; n < 12; ++n) {
        // Ids 100 to 111 stay clear of the document's id 1 and the shared set's disk ids, such as
        // 4 and 13.
        fileIds.push_back(100 + n);
        names.push_back("d" + std::to_string(n) + ".vhdx");
    }
    const std::string sDocument = PutWholeGeneration(shape.nDir, shape.sMachineDir, nGen, fileIds, names, 0);

    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(pActivity->GetErrorCount(), 0) << Events(pActivity);
    // The newest generation is whole, so no older one is needed: a single build in place of the
    // chain of four.
    ASSERT_EQ(BuildRequests().size(), 1u) << Events(pActivity);
    EXPECT_LE(m_Vuv.HyperVMostConcurrent(), CVDRActivity_HyperV::kMaxTransfers);
    EXPECT_EQ(pActivity->TransferSlots()->InUse(), 0u);

    CHyperVBackupSet set(5, 12, 3, &g_sPathManager);
    // Filled by hand with the values of AddSet's rows; the folder is that of the set-level row,
    // since the machine's own is empty.
    CHyperVVirtualMachine machine;
    machine.m_nApplId = shape.nAppl;
    machine.m_nDirId = shape.nDir;
    machine.m_nConfigId = kHyperVDocumentFile;
    machine.m_sName = "web.example(Web01)";
    machine.m_sFolder = "D:\\Standby";
    machine.m_nGeneration = nGen;
    CHyperVMachineFiles files(set, machine, nGen);
    files.SetDocument(sDocument);
    files.MapStoredFiles();
    // Twelve disks and the document.
    ASSERT_EQ(files.Entries().size(), 13u);
    for (const HyperVFileEntry& entry : files.Entries()) {
        const std::string sTarget = files.GetTargetPath(entry.nFileId);
        EXPECT_EQ(m_Vuv.HyperVFile(sTarget), RestoredBytes(files.RefOf(entry))) << sTarget;
    }
    EXPECT_EQ(m_Vuv.HyperVWrittenPaths().size(), 13u);
}

// Two machines of six files each in one restore: their machine threads and
// disk threads run at once, share the restore's five transfer slots and the
// process's file-restore manager, and each machine's files reach its own
// folder on the host.  Run under the thread checker too (tests/tsanruns.md).
TEST_F(HyperVActivityTest, TwoMachinesOfSixFilesEachAreRestoredTogether)
{
    AddSet(1);
    m_Services.transferFiles = nullptr;
    const HyperVSetShape& shape = m_Stored.shape;
    const int64_t nGen = 1800000000;
    const int64_t nSecondDir = shape.nDir + 1;
    // A second machine in the same set, told apart by its directory. It also leaves server, host
    // and folder to the set-level row, and its flags of 1 ask for no power-on.
    Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, name, folder, "
         "flags, last_gen, poweron_priority) VALUES (11, 1, 0, 0, " + std::to_string(shape.nAppl) + ", " +
         std::to_string(nSecondDir) + ", " + std::to_string(kHyperVDocumentFile) +
         ", 'db.example(Db01)', '', 1, 0, 2)");

    struct MachineCase {
        int64_t nDir;
        std::string sName;
        std::string sSourceDir;
        std::string sDocument;
    };
    std::vector<MachineCase> machines{{shape.nDir, "web.example(Web01)", shape.sMachineDir, {}},
                                      {nSecondDir, "db.example(Db01)", "C:\\Hyper-V\\Db01", {}}};
    for (size_t m = 0; m < machines.size(); ++m) {
        MachineCase& machine = machines[m];
        // The document and five disks of some blocks each, contents that
        // differ between the machines.
        std::vector<int64_t> fileIds;
        std::vector<std::string> names;
        for (int n = 0; n < 5; ++n) {
            // Both machines use the same file ids and disk names on purpose: just the directory
            // and folder tell them apart, so a file sent to the wrong machine shows up as wrong
            // contents.
            fileIds.push_back(100 + n);
            names.push_back("d" + std::to_string(n) + ".vhdx");
        }
        // The seeds are 10 to 14 for the first machine and 20 to 24 for the second, so no disk of
        // one shares a seed with the other's.
        machine.sDocument = PutWholeGeneration(machine.nDir, machine.sSourceDir, nGen, fileIds, names,
                                               static_cast<unsigned>(10 * (m + 1)));
    }

    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(pActivity->GetErrorCount(), 0) << Events(pActivity);
    // One build for each machine, as both newest generations are whole.
    ASSERT_EQ(BuildRequests().size(), 2u) << Events(pActivity);
    EXPECT_LE(m_Vuv.HyperVMostConcurrent(), CVDRActivity_HyperV::kMaxTransfers);
    EXPECT_EQ(pActivity->TransferSlots()->InUse(), 0u);
    EXPECT_EQ(pActivity->GetProgress(), 100);

    CHyperVBackupSet set(5, 12, 3, &g_sPathManager);
    std::vector<std::string> expectedPaths;
    for (const MachineCase& machineCase : machines) {
        SCOPED_TRACE(machineCase.sName);
        CHyperVVirtualMachine machine;
        machine.m_nApplId = shape.nAppl;
        machine.m_nDirId = machineCase.nDir;
        machine.m_nConfigId = kHyperVDocumentFile;
        machine.m_sName = machineCase.sName;
        machine.m_sFolder = "D:\\Standby";
        machine.m_nGeneration = nGen;
        CHyperVMachineFiles files(set, machine, nGen);
        files.SetDocument(machineCase.sDocument);
        files.MapStoredFiles();
        // Five disks and the document.
        ASSERT_EQ(files.Entries().size(), 6u);
        for (const HyperVFileEntry& entry : files.Entries()) {
            const std::string sTarget = files.GetTargetPath(entry.nFileId);
            expectedPaths.push_back(sTarget);
            EXPECT_EQ(m_Vuv.HyperVFile(sTarget), RestoredBytes(files.RefOf(entry))) << sTarget;
            EXPECT_TRUE(m_Vuv.HyperVFileClosed(sTarget)) << sTarget;
        }
    }
    std::vector<std::string> written = m_Vuv.HyperVWrittenPaths();
    std::sort(written.begin(), written.end());
    std::sort(expectedPaths.begin(), expectedPaths.end());
    EXPECT_EQ(written, expectedPaths) << "each machine's files, in its own folder, and nothing else";
    EXPECT_EQ(Rows("SELECT vm_id, last_gen FROM vuv_machines WHERE vm_id IN (10, 11) ORDER BY vm_id", 2),
              "10|" + std::to_string(nGen) + "\n11|" + std::to_string(nGen) + "\n");
}

TEST_F(HyperVActivityTest, AnUnchangedMachineIsSkippedAndShownAsExisting)
{
    AddSet(1);
    // The first run leaves behind what the second compares with: last_gen in the machine row and
    // the disks in vuv_disks.
    RunToEnd(NewActivity());
    ASSERT_EQ(BuildRequests().size(), 4u);
    // Requests, transfers and builds are emptied so that the checks below see the second restore
    // alone.
    m_Vuv.ClearRequests();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Transfers.clear();
        m_Builds.clear();
    }

    auto pSecond = NewActivity();
    RunToEnd(pSecond);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_TRUE(BuildRequests().empty());
    const std::string sEvents = Events(pSecond);
    EXPECT_NE(sEvents.find("Virtual machine not changed. skipped. (web.example(Web01))"), std::string::npos) << sEvents;
    ASSERT_EQ(m_Recorder.m_Lines.size(), 1u);
    EXPECT_EQ(m_Recorder.m_Lines[0],
              "web.example(Web01) : " + CTranslatedLocalizedString("STATE_VUV_MACHINE_EXISTS").m_sText);
    EXPECT_EQ(pSecond->GetErrorCount(), 0);

    // A disk the host lost makes the machine changed again.
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Drops Web01_3.avhdx, file 13, from the host's list. It is still recorded in vuv_disks,
        // so list and record differ and the whole chain of four is built again.
        m_HostDisks.pop_back();
    }
    RunToEnd(NewActivity());
    EXPECT_EQ(BuildRequests().size(), 4u);
}

// The machine row's last generation that cannot be read is logged as an
// error and counts as none: the machine is rebuilt.  (The view fails only
// that one statement; the row's update after the build fails too.)
TEST_F(HyperVActivityTest, AnUnreadableLastGenerationIsLoggedAndTheMachineRebuilt)
{
    AddSet(1);
    // The rows move to another name so that a view can answer under the name the restore uses.
    Exec("ALTER TABLE vuv_machines RENAME TO vuv_machines_rows");
    // current_query() gives the statement as it was sent, so the CASE fails just for a statement
    // beginning with exactly this text; rewording that query in the restore makes the case miss
    // it. The divisor is vm_id - vm_id, for machine 10 that is 10 - 10 = 0, because PostgreSQL may
    // evaluate a constant 1 / 0 while planning and so fail other statements too.
    Exec("CREATE TEMP VIEW vuv_machines AS SELECT vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, "
         "datacenter, host, folder, name, flags, poweron_priority, CASE WHEN current_query() LIKE "
         "'SELECT last_gen FROM vuv_machines WHERE vm_id%' THEN 1 / (vm_id - vm_id) ELSE last_gen END AS last_gen "
         "FROM vuv_machines_rows");
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(BuildRequests().size(), 4u);
    const std::string sEvents = Events(pActivity);
    // PostgreSQL's own error text has to reach the activity's log, which shows that the read
    // failed and was not taken for an empty result.
    EXPECT_NE(sEvents.find("division by zero"), std::string::npos) << sEvents;
    EXPECT_EQ(sEvents.find("Virtual machine not changed. skipped."), std::string::npos) << sEvents;
    // The view has to go before the table can have its name back.
    Exec("DROP VIEW vuv_machines");
    Exec("ALTER TABLE vuv_machines_rows RENAME TO vuv_machines");
}

TEST_F(HyperVActivityTest, ARestorePointBetweenGenerationsRebuildsTheMachineEveryTime)
{
    // The restore point lies after the third generation: the third is
    // restored and recorded, which is not the restore point, so the same
    // restore again builds the machine again.
    AddSet(1);
    const std::vector<int64_t>& gens = m_Stored.shape.generations;
    // Guards the indexing of gens[3] below.
    ASSERT_GE(gens.size(), 4u);
    // Leaves room for a restore point one past the third generation that still lies before the
    // fourth.
    ASSERT_GT(gens[3], gens[2] + 1);
    const int64_t nRestorePoint = gens[2] + 1;
    RunToEnd(NewActivity(nRestorePoint));
    // The chain ends at the third generation: the full one and two increments.
    ASSERT_EQ(BuildRequests().size(), 3u);
    EXPECT_EQ(Rows("SELECT last_gen FROM vuv_machines WHERE vm_id = 10", 1), std::to_string(gens[2]) + "\n");
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Builds.clear();
    }
    auto pSecond = NewActivity(nRestorePoint);
    RunToEnd(pSecond);
    // The recorded generation is gens[2] while the restore point is gens[2] + 1. The two never
    // match, so the second run builds all three again.
    EXPECT_EQ(BuildRequests().size(), 3u) << Events(pSecond);
    EXPECT_EQ(Events(pSecond).find("Virtual machine not changed. skipped."), std::string::npos);
}

TEST_F(HyperVActivityTest, TheBuildJobsMessagesReachTheLogAndTheStatus)
{
    AddSet(1);
    // The newest generation alone: a restore point between the third and
    // the newest generation restores the third, whose chain is built too;
    // the messages come with the outermost job's polls.
    std::atomic<int> nPolls{0};
    m_Vuv.SetAnswerOf<VUVHyperVMachine_Response_Msg>(
        kMachineMsg, kVUVHyperVMachineOpStatus, [&](VUVHyperVMachine_Response_Msg& response) {
            // The count runs on across the jobs. Every third poll ends one, so the four builds of
            // the chain take 4 * 3 = 12 polls.
            const int n = ++nPolls;
            response.m_Header.m_lJobState = n % 3 == 0 ? 1 : 0;
            VUVHyperVMachineList item;
            item.m_dMessageNumber = 4000 + n;
            item.m_sPath = "step " + std::to_string(n);
            // The first poll of a job carries 0x100, the second 0x200 and the third 0x300, which
            // arrive in the log as types 0, 1 and 2. Poll 4 is thus the second job's first, and
            // its text "step 4" is looked for in the status.
            item.m_lKey = n % 3 == 1 ? 0x100 : (n % 3 == 2 ? 0x200 : 0x300);
            response.m_Items.push_back(item);
        });
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    ASSERT_EQ(nPolls.load(), 12) << Events(pActivity);
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("0|4001|step 1\n"), std::string::npos) << sEvents;
    EXPECT_NE(sEvents.find("1|4002|step 2\n"), std::string::npos) << sEvents;
    EXPECT_NE(sEvents.find("2|4003|step 3\n"), std::string::npos) << sEvents;
    const std::vector<std::string> texts = pActivity->Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "step 4"), texts.end());
    // An error message of the job counts: the machine keeps no disk rows.
    EXPECT_EQ(pActivity->GetErrorCount(), 4);
    EXPECT_EQ(Rows("SELECT count(*) FROM vuv_disks WHERE vm_id = 10", 1), "0\n");
}

TEST_F(HyperVActivityTest, ABuildJobThatNeverEndsFailsTheMachineAfterItsPolls)
{
    AddSet(1);
    // The job state stays 0, meaning still running. The waits between polls pass on the step
    // clock, so the full number of polls takes little real time.
    m_Vuv.SetAnswerOf<VUVHyperVMachine_Response_Msg>(
        kMachineMsg, kVUVHyperVMachineOpStatus,
        [](VUVHyperVMachine_Response_Msg& response) { response.m_Header.m_lJobState = 0; });
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    // The first step of the chain (the full generation) gives up; nothing
    // newer is built.
    EXPECT_EQ(BuildRequests().size(), 1u);
    // An exact count: the restore asks kJobPolls times, then gives up and asks nothing more.
    EXPECT_EQ(CountOperation(kVUVHyperVMachineOpStatus), static_cast<size_t>(CVDRMachineThread_HyperV::kJobPolls));
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("2|" + std::to_string(KeyNumber("ERR_VUV_HYPERV_JOB_TIMEOUT"))), std::string::npos)
        << sEvents;
    // The row keeps the 0 it was inserted with, so the machine still counts as never restored.
    EXPECT_EQ(Rows("SELECT last_gen FROM vuv_machines WHERE vm_id = 10", 1), "0\n");
    EXPECT_TRUE(m_Recorder.m_Lines.empty());
}

TEST_F(HyperVActivityTest, PowerOnGoesByPriorityAfterTheDelayAndPollsAtMost600Times)
{
    AddSet();
    auto pActivity = NewActivity();
    auto pSet = std::make_shared<CHyperVBackupSet>(5, 12, 3, &g_sPathManager);
    // The set is built by hand, so this delay of 30 applies and not the 60 in the vuv_vbs row.
    pSet->m_nPowerOnDelay = 30;
    struct Machine {
        const char* pszName;
        int64_t nPriority;
        int32_t nState;
        int64_t nFlags;
    };
    // The columns are name, priority, state and flags. State 3 marks a restored machine, and the
    // flags need bit 2 for a power-on, which E lacks.
    const Machine machines[] = {
        {"a.one(A)", 2, 3, 3}, {"b.two(B)", 1, 3, 3}, {"c.three(C)", 2, 3, 3},
        {"d.four(D)", 1, 0, 3},  // not restored
        {"e.five(E)", 1, 3, 1},  // not flagged
        {"f.six(F)", 3, 3, 3},   // its server does not answer
    };
    for (const Machine& m : machines) {
        CHyperVVirtualMachine machine;
        machine.m_sName = m.pszName;
        machine.m_nPowerOnPriority = m.nPriority;
        machine.m_nState = m.nState;
        machine.m_nFlags = m.nFlags;
        machine.m_sServerAddress = "127.0.0.1";
        // F is the one machine with priority 3, so it alone gets a port on which nothing listens.
        machine.m_nServerPort = m.nPriority == 3 ? ClosedPort() : m_Vuv.Port();
        machine.m_sHostAddress = "hv01";
        pSet->m_Machines.push_back(machine);
    }
    pActivity->SetBackupSetForTest(pSet);

    // Status scripts by display name: B powers on, A never does, C's
    // status request fails.
    std::mutex timesMutex;
    // Display name and clock time of each power-on request, in the order the server got them; the
    // server's answer fills it, hence the mutex.
    std::vector<std::pair<std::string, int64_t>> starts;
    m_Vuv.SetAnswer(kMachineMsg, kVUVHyperVMachineOpPowerOn, [&](Abstract_Api_Structure* pRequest, Abstract_Api_Structure*) {
        auto* pIn = dynamic_cast<VUVHyperVMachine_Request_Msg*>(pRequest);
        std::lock_guard<std::mutex> lock(timesMutex);
        starts.emplace_back(pIn != nullptr ? pIn->m_Header.m_sDisplayName : "", m_Clock.Now());
    });
    m_Vuv.SetAnswer(kMachineMsg, kVUVHyperVMachineOpStatus,
                    [](Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse) {
                        auto* pIn = dynamic_cast<VUVHyperVMachine_Request_Msg*>(pRequest);
                        auto* pOut = dynamic_cast<VUVHyperVMachine_Response_Msg*>(pResponse);
                        if (pIn == nullptr || pOut == nullptr)
                            return;
                        // A stays at state 0 until its polls run out and C gets an error. B
                        // matches neither branch and keeps the server's own answer, which the
                        // restore takes as powered on.
                        if (pIn->m_Header.m_sDisplayName == "A")
                            pOut->m_Header.m_lJobState = 0;
                        else if (pIn->m_Header.m_sDisplayName == "C")
                            pOut->m_Error.SetError(-5, "host gone", 0x301);
                    });
    const int64_t tStart = m_Clock.Now();
    // The delay comes before each priority group. B, priority 1, starts at 30 and is up at once;
    // after 30 more, A starts at 60. Its 600 polls have 599 one-second waits between them, so C,
    // of the same priority and without a new delay, starts at 659. F comes last and cannot be
    // reached.
    pActivity->PowerOnMachines();

    // B, A and C. D and E are passed over, and F's request never arrives at the server.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], std::make_pair(std::string("B"), tStart + 30));
    EXPECT_EQ(starts[1].first, "A");
    EXPECT_EQ(starts[1].second, tStart + 60);
    EXPECT_EQ(starts[2].first, "C");
    EXPECT_EQ(starts[2].second, tStart + 60 + 599) << "A's 600 polls, 599 seconds between them";
    size_t nPollsOfA = 0;
    for (const CTestVuvServer::Request& request : m_Vuv.RequestsOf(kMachineMsg)) {
        const auto* pMessage = dynamic_cast<const VUVHyperVMachine_Request_Msg*>(request.pMessage.get());
        if (request.nOperation == kVUVHyperVMachineOpStatus && pMessage != nullptr &&
            pMessage->m_Header.m_sDisplayName == "A") {
            ++nPollsOfA;
            // The server numbers its jobs upwards from kHyperVJobId: B's power-on took the first
            // and A's the next.
            EXPECT_EQ(pMessage->m_Header.m_lJobId, CTestVuvServer::kHyperVJobId + 1) << "A's, the second job";
            EXPECT_EQ(pMessage->m_Header.m_lOptions, 1);
        }
    }
    EXPECT_EQ(nPollsOfA, static_cast<size_t>(CVDRActivity_HyperV::kPowerOnPolls));
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("0|0|Virtual Machine power on successfully (B)"), std::string::npos) << sEvents;
    EXPECT_NE(sEvents.find("2|-1|Virtual Machine power on failed with code: 0 (A)"), std::string::npos) << sEvents;
    EXPECT_NE(sEvents.find("host gone (C) (Op_VUVHyperVMachineRequestStatus)"), std::string::npos) << sEvents;
    EXPECT_EQ(pActivity->GetErrorCount(), 3) << "A, C and F's connection";
}

TEST_F(HyperVActivityTest, AStopDuringThePowerOnDelayEndsIt)
{
    AddSet();
    auto pActivity = NewActivity();
    auto pSet = std::make_shared<CHyperVBackupSet>(5, 12, 3, &g_sPathManager);
    CHyperVVirtualMachine machine;
    machine.m_sName = "a(A)";
    machine.m_nState = 3;
    machine.m_nFlags = 3;
    machine.m_sServerAddress = "127.0.0.1";
    machine.m_nServerPort = m_Vuv.Port();
    pSet->m_Machines.push_back(machine);
    pActivity->SetBackupSetForTest(pSet);
    const int64_t tStart = m_Clock.Now();
    // The hook sees the clock's new time after a sleep, so the stop comes five seconds into the
    // delay. The case sets no delay itself and counts on the set's default being at least that
    // long.
    m_Clock.OnSleep = [&](int64_t nNow) {
        if (nNow == tStart + 5)
            pActivity->StopWithReason(2, "stop");
    };
    pActivity->PowerOnMachines();
    // The hook refers to local variables of this case, so it is removed before they go out of
    // scope.
    m_Clock.OnSleep = nullptr;
    // The clock stands where the stop came, so the rest of the delay was not waited out.
    EXPECT_EQ(m_Clock.Now(), tStart + 5);
    EXPECT_EQ(CountOperation(kVUVHyperVMachineOpPowerOn), 0u);
}

// The mail of a restore that fails before its machine threads, through the
// server's recorder to the test mail server.
class HyperVActivityMailTest : public HyperVActivityTest {
protected:
    void SetUp() override
    {
        HyperVActivityTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked about here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const char* pszReason = CSmtpSink::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(m_Sink.Start()) << m_Sink.Log();
        // Needs the sink running, as its port goes into the row.
        Exec("INSERT INTO notification_settings (flag, smtp_addr, email_addr) VALUES (12, '127.0.0.1:" +
             std::to_string(m_Sink.Port()) + "', 'Backup Server <server@example.com>')");
        Exec("INSERT INTO notification_admin (type, enabled) VALUES (12, 1)");
        Exec("INSERT INTO var_data (notif_email) VALUES ('admin@example.com')");
        // Called after the inserts, so that the mail goes by this case's rows and not by settings
        // read earlier.
        g_NotifyManager.Invalidate();
        g_SmtpSender.Invalidate();
        m_Services.pRecorder = nullptr;  // the server's
    }
    void TearDown() override
    {
        // Repeated here so that a later case does not go on with the address of a sink that is
        // gone, and done before the base class closes the database.
        g_NotifyManager.Invalidate();
        g_SmtpSender.Invalidate();
        HyperVActivityTest::TearDown();
    }
    CSmtpSink m_Sink;
};

TEST_F(HyperVActivityMailTest, AFailureBeforeTheMachineThreadsIsMailedAndRecordedAs124)
{
    AddSet();
    // Refuses the lock on each attempt, so the restore uses up its tries and fails before it
    // reaches the server.
    m_Services.lockSet = [](std::shared_ptr<CBackupSetLock>&, CApiError& error) {
        error.SetError(-9, "set is locked", 0x301);
        return false;
    };
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    EXPECT_EQ(m_Clock.Sleeps(), 20) << "20 attempts at the lock";
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(m_Vuv.AcceptedConnections(), 0u) << "the server is not contacted";
    // The mail goes out in the background and may arrive after the activity has ended, so the case
    // waits for it before counting.
    ASSERT_TRUE(WaitUntil([&] { return !m_Sink.Mails().empty(); }, std::chrono::seconds(10))) << m_Sink.Log();
    EXPECT_EQ(m_Sink.Mails().size(), 1u);
    ASSERT_TRUE(FlushSLAEvents(std::chrono::seconds(10)));
    EXPECT_EQ(Rows("SELECT type FROM sla_event", 1), "124\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM restore_reason", 1), "0\n") << "no reason thread ran";
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("2|-9|set is locked"), std::string::npos) << sEvents;
    EXPECT_NE(sEvents.find(std::to_string(KeyNumber("ERR_VUV_RESTORE_DONE_ERRORS"))), std::string::npos) << sEvents;
}

TEST_F(HyperVActivityTest, AServerAskingForAnUpgradeGetsItStartedAndNoMachineIsRestored)
{
    AddSet();
    // An install package applies to the test server's 14.1.0.0.
    CVuvUpgradeDir packages;
    const std::string sPackage = packages.Add("app_rvdr_14.1_1_0_inst.lin64");
    std::vector<std::pair<std::string, int32_t>> upgrades;
    // Stands in for the real start of an upgrade. It notes where the package would go and reports
    // success, which still does not let the restore go on.
    m_Services.startUpgrade = [&](const std::string& sAddress, int32_t nPort, const std::string& sFound,
                                  int32_t nKind, CApiError&) {
        EXPECT_EQ(sFound, sPackage);
        EXPECT_EQ(nKind, 1);
        upgrades.emplace_back(sAddress, nPort);
        return true;
    };
    auto pActivity = NewActivity();
    RunToEnd(pActivity);
    const std::vector<std::pair<std::string, int32_t>> expected{{"127.0.0.1", m_Vuv.Port()}};
    // Comparing whole lists also shows that the upgrade was started just once.
    EXPECT_EQ(upgrades, expected);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(m_Recorder.m_nReasonThreads.load(), 0);
    // The restore ended before a reason thread was started, yet its notification is still sent.
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 1);
    const std::string sEvents = Events(pActivity);
    EXPECT_NE(sEvents.find("2|" + std::to_string(KeyNumber("ERR_VUV_CONN_UPGRADE"))), std::string::npos) << sEvents;
    ASSERT_TRUE(FlushSLAEvents(std::chrono::seconds(10)));
    EXPECT_EQ(Rows("SELECT type FROM sla_event", 1), "124\n");
}

TEST_F(HyperVActivityTest, TheEndLeavesAnotherSetsRunningRestoreAlone)
{
    AddSet();
    // Another set's restore runs (entered as running, and the restore of a
    // schedule the manager watches).
    auto pOther = std::make_shared<CWaitingActivity>(166);
    CApiError error;
    ASSERT_TRUE(m_Activities.StartActivity(pOther, error)) << error.m_sText;
    // Entered by hand for set 800, so that a cleanup taking out more than its own entry would be
    // noticed.
    ASSERT_TRUE(g_RVDRManager.RegisterRunningRestore(800, pOther->GetActivityId()));

    // The other one keeps the manager busy: ours has ended once its
    // reason row is closed.
    auto pActivity = NewActivity();
    ASSERT_TRUE(m_Activities.StartActivity(pActivity, error)) << error.m_sText;
    // RunToEnd would not return here, as it also waits for pOther.
    ASSERT_TRUE(WaitUntil([&] { return m_Recorder.m_nFinished.load() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(m_Recorder.m_nNotified.load(), 1);
    EXPECT_EQ(g_RVDRManager.GetRunningRestore(800), pOther->GetActivityId());
    // 0 is the answer for a set with no entry.
    EXPECT_EQ(g_RVDRManager.GetRunningRestore(kSetId), 0) << "its own entry is gone";
    EXPECT_FALSE(pOther->IsStopRequested());

    // A second restore of the same set while one is entered is refused and
    // takes the other's entry out neither.
    ASSERT_TRUE(g_RVDRManager.RegisterRunningRestore(kSetId, pOther->GetActivityId()));
    auto pRefused = NewActivity();
    ASSERT_TRUE(m_Activities.StartActivity(pRefused, error)) << error.m_sText;
    // The counter runs on from the first restore, so 2 marks the end of the refused one.
    ASSERT_TRUE(WaitUntil([&] { return m_Recorder.m_nFinished.load() == 2; }, std::chrono::seconds(30)));
    EXPECT_NE(Events(pRefused).find(std::to_string(KeyNumber("ERR_VUV_RESTORE_ALREADY_RUNNING"))), std::string::npos);
    EXPECT_EQ(g_RVDRManager.GetRunningRestore(kSetId), pOther->GetActivityId());
    // The waiting activity has to be stopped first; the wait for all activities would otherwise
    // hang on it.
    pOther->StopWithReason(2, "done");
    m_Activities.WaitForActivities();
}

}  // namespace
}  // namespace hypervactivity_test
