// Standby restores of a stored ESX set end to end: the real server program,
// started through a logged-in console (VUVRestore 1), restores machines
// stored as delta chains on its storage location to the scripted
// standby-VM server (common/vuvserver/) over the encrypted link.  The
// disks are stored as the backup client codes them (compressed and
// enciphered delta chains); the standby-VM server decodes what it gets with
// the client's codec, full writes and changed blocks alike, and its
// standby disk is compared with the plain generation, and vuv_machines,
// vuv_disks and the change ids with what the standby holds.
// The case with three machines of two disks runs many machine and disk
// threads at once; under scripts/tsan.sh the server is instrumented and
// its reports fail the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "activity/vdractivity/vdrvirtualmachine.h"
#include "api/dataencryption.h"
#include "api/encryptedvalue.h"
#include "api/encryptioncache.h"
#include "common/backupclient/clientstream.h"
#include "common/backupclient/vuvdiskcodec.h"
#include "common/bytes.h"
#include "common/restoredstream.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverrun.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "common/vuvserver/testvuvserver.h"
#include "common/waituntil.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/noderequestrecords.h"
#include "ombrixapi/records/systemadminrecords.h"
#include "ombrixapi/vuv/vuvesxmessages.h"
#include "ombrixapi/vuv/vuvmachinemessages.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "vuv/vuvpaths.h"

namespace vuvstandbyrestore_pg {

namespace {

using namespace std::chrono_literals;

constexpr int64_t kAccount = 5;
constexpr int64_t kClient = 12;
constexpr int64_t kRequest = 3;
constexpr int64_t kAppl = 1;
constexpr int64_t kConfigFile = 1;
constexpr int32_t kDiskMsg = 5238;
constexpr int32_t kMachineMsg = 5244;
constexpr int32_t kESXInfoMsg = 5240;
constexpr int32_t kFolderMachinesOperation = 5;
// Three generations of every machine, a day apart.
constexpr int64_t kGenerations[3] = {1700000000, 1700086400, 1700172800};
constexpr size_t kBlock = 4096;

std::string StoredSecret(int nType, const std::string& sPlain)
{
    UseInstallationSecretsKey();
    std::string sStored;
    CApiError error;
    EXPECT_TRUE(CEncryptedValue(nType).Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(),
                                              sStored, error))
        << error.m_sText;
    CEncryptedValue::ClearStoredSecretsKey();
    return sStored;
}

// The set's keys, in plain form, and their types.
const std::string kAccountKey = "account-key-0016";
const std::string kClientKey = "client-key-of-thirty-two-bytes!!";
constexpr int32_t kAccountKeyType = ENCRYPTION_TYPE_AES128;
constexpr int32_t kClientKeyType = ENCRYPTION_TYPE_AES256;

// The cookie a key is checked against before stored files are prepared
// with it: the key enciphered with itself, its first 16 bytes (hex).
std::string CookieHex(int32_t nType, const std::string& sKey)
{
    unsigned char key[32] = {};
    std::memcpy(key, sKey.data(), std::min<size_t>(sKey.size(), sizeof(key)));
    unsigned char text[32];
    std::memcpy(text, key, sizeof(text));
    CEncryptionCache ciphers;
    CEncryption* pCipher = ciphers.Get(nType);
    CApiError error;
    EXPECT_TRUE(pCipher != nullptr && pCipher->SetKey(key, error) && pCipher->SetIV(nullptr, error) &&
                pCipher->Encrypt(text, text, sizeof(text), error))
        << error.m_sText;
    return ToHex(text, 16);
}

// One stored machine: directory, row, name and the file ids of its disks.
struct SMachine {
    int64_t nVm = 0;
    int64_t nDir = 0;
    std::string sName;
    std::vector<int64_t> diskFiles;
    // The hardware version from the second generation on (empty: the
    // first's, "vmx-13", throughout).
    std::string sLaterVersion;
};

std::string DiskName(const SMachine& machine, size_t nDisk)
{
    const size_t nSlash = machine.sName.rfind('/');
    return machine.sName.substr(nSlash == std::string::npos ? 0 : nSlash + 1) + "_disk" + std::to_string(nDisk + 1) +
           ".vmdk";
}

// The machine's configuration text of its nth generation: one virtual disk
// device per disk.
std::string ConfigText(const SMachine& machine, size_t nGeneration)
{
    const std::string sVersion = nGeneration > 0 && !machine.sLaterVersion.empty() ? machine.sLaterVersion : "vmx-13";
    std::string s = "config.name=" + machine.sName + "\nconfig.version=" + sVersion + "\n";
    for (size_t n = 0; n < machine.diskFiles.size(); ++n)
        s += "config.hardware.device." + std::to_string(n) + ".type=VirtualDisk\n"
             "config.hardware.device." + std::to_string(n) + ".fileName=" + DiskName(machine, n) + "\n";
    return s;
}

// Three generations of a disk image: the second changes a few blocks of
// the first, the third a tenth of them (and, with bGrow, grows by a block
// and a bit).
std::vector<Bytes> DiskGenerations(size_t nBytes, unsigned nSeed, bool bGrow)
{
    std::vector<Bytes> gens;
    Bytes cur = Pattern(nBytes, nSeed);
    gens.push_back(cur);
    const size_t nBlocks = nBytes / kBlock;
    for (size_t b = 1; b < nBlocks; b += nBlocks / 3)
        cur[b * kBlock + 17] ^= 0x5A;
    gens.push_back(cur);
    for (size_t b = 0; b < nBlocks; b += 10)
        cur[b * kBlock + 3] ^= 0xA5;
    if (bGrow)
        cur.insert(cur.end(), kBlock + 333, static_cast<unsigned char>(nSeed));
    gens.push_back(cur);
    return gens;
}

// The blocks of kBlock bytes in which two disks differ (a block past the
// shorter one's end counts).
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

// The IV of every chain, also of the new master that starts a second one:
// the blocks it keeps are then stored byte for byte as before.
const std::array<unsigned char, 16> kChainIv{9, 8, 7, 6, 5, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8};

class StandbyRestoreEndToEnd : public COperatorServerTest {
protected:
    void TearDown() override
    {
        g_sPathManager.GetExtendFS()->ClearLocations();
        COperatorServerTest::TearDown();
    }

    // The standby-VM server, the server program, its storage location in
    // this process's path manager and the set's rows.
    void StartWithStandbyServer()
    {
        ASSERT_TRUE(m_Vuv.Start());
        m_Vuv.SetVersion(14, 1, 0, 2);
        m_pCodec = std::make_shared<backupclient::CClientVuvDiskCodec>(kBlock);
        m_Vuv.SetDiskCodec(m_pCodec);
        // Each machine's standby machines get a handle of their own.
        m_Vuv.SetMachineHandles([this](const std::string& sStandby) {
            const auto found = m_Handles.find(sStandby);
            return found != m_Handles.end() ? found->second : int64_t{0};
        });
        m_sConfigLines = CTestVuvServer::ConfigFileLines();
        StartServer(0, false, {"QV_TEST_STANDBY_SECOND_MS=100"});
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string sLocations = Query("SELECT id, path FROM storage_locations ORDER BY id LIMIT 1");
        const size_t nBar = sLocations.find('|');
        ASSERT_NE(nBar, std::string::npos) << sLocations;
        const int64_t nLocation = std::stoll(sLocations.substr(0, nBar));
        m_sRoot = sLocations.substr(nBar + 1);
        while (!m_sRoot.empty() && (m_sRoot.back() == '\n' || m_sRoot.back() == '/'))
            m_sRoot.pop_back();
        std::vector<extendfs::CStorageLocation*> none;
        g_sPathManager.GetExtendFS()->SetStorageLocations(
            new extendfs::CStorageLocation(nLocation, m_sRoot, 1000000, 1LL << 40, 0, 0, 0, 0, 0), none);

        Exec("INSERT INTO customer (account_id, account_num, enc_cookie) VALUES (5, 'A-5', '\\x" +
             CookieHex(kAccountKeyType, kAccountKey) + "')");
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, enc_cookie) VALUES (12, 'A-5', 'SN-12', '\\x" +
             CookieHex(kClientKeyType, kClientKey) + "')");
        Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) VALUES "
             "(700, 12, 3, 'VMs', 29, 10, 1)");
        Exec("INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (12, " +
             std::to_string(kAccountKeyType) + ", '" + StoredSecret(CEncryptedValue::TYPE_AES256, kAccountKey) +
             "', " + std::to_string(kClientKeyType) + ", '" +
             StoredSecret(CEncryptedValue::TYPE_AES256, kClientKey) + "')");
        Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags, poweronprio_delay) VALUES "
             "(1, 5, 12, 3, 700, 2, 0)");
        Exec("INSERT INTO vuv_servers (server_id, name, addr, port) VALUES (4, 'standby', '127.0.0.1', " +
             std::to_string(m_Vuv.Port()) + ")");
        Exec("INSERT INTO vuv_esx (esx_id, addr, username, psw, type) VALUES (6, 'esx01', 'root', '" +
             StoredSecret(CEncryptedValue::TYPE_AES128, "Esx-Secret-6") + "', 2)");
        // The host folder lists the standby machines made so far.
        m_Vuv.SetAnswerOf<VDRESXInfo_Response_Msg>(kESXInfoMsg, kFolderMachinesOperation,
                                                   [this](VDRESXInfo_Response_Msg& answer) {
                                                       std::lock_guard<std::mutex> lock(m_FolderMutex);
                                                       answer.m_Items.clear();
                                                       for (const std::string& sName : m_FolderNames) {
                                                           VDRESXInfoList item;
                                                           item.m_lKind = 4;
                                                           item.m_sName = sName;
                                                           answer.m_Items.push_back(item);
                                                       }
                                                   });
    }
    void Exec(const std::string& sSQL) { EXPECT_NE(Query(sSQL), "<failed>") << sSQL; }

    // The machine's row (selected, updates allowed), its disk rows and
    // its stored generations: the configuration text, and per disk a chain
    // of the three generations coded as the backup client codes them, the
    // last disk's third generation a new master (a chain base of its own).
    // bGrow: the disks' third generations have more blocks.  Machines get
    // handles in the order added.
    void AddMachine(const SMachine& machine, size_t nDiskBytes, bool bGrow = false)
    {
        const int64_t nHandle = CTestVuvServer::kMachineHandle + static_cast<int64_t>(m_MachineHandle.size());
        for (int64_t nGen : kGenerations)
            m_Handles[StandbyName(machine, nGen)] = nHandle;
        m_MachineHandle[machine.nVm] = nHandle;
        Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, config_id, name, folder, "
             "datacenter, host, flags, poweron_priority) VALUES (" + std::to_string(machine.nVm) + ", 1, 4, 6, 1, " +
             std::to_string(machine.nDir) + ", 1, '" + machine.sName + "', 'standby', 'dc', 'h1', 5, 1)");
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, kAppl, machine.nDir);
        for (size_t g = 0; g < 3; ++g) {
            const std::string sText = ConfigText(machine, g);
            PutStored(sDir + std::to_string(kConfigFile) + "." + std::to_string(kGenerations[g]),
                      StoredFileOf(NoCipherHeader(sText.size()), "config.txt", sText, false));
        }
        for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
            const int64_t nFile = machine.diskFiles[n];
            Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) VALUES (" + std::to_string(machine.nVm) + ", " +
                 std::to_string(nFile) + ", 'ds1')");
            const std::vector<Bytes> gens =
                DiskGenerations(nDiskBytes + n * kBlock, static_cast<unsigned>(nFile + machine.nDir), bGrow);
            const bool bNewBase = n + 1 == machine.diskFiles.size();
            backupclient::CClientCompressors codecs;
            backupclient::SClientFile file;
            file.sName = DiskName(machine, n);
            file.nCode = backupclient::kCodeZlib;
            file.cipher.type = backupclient::kCipherAes256;
            std::memcpy(file.cipher.key.data(), kClientKey.data(), file.cipher.key.size());
            file.cipher.iv = kChainIv;
            for (size_t g = 0; g < gens.size(); ++g) {
                const int64_t nGen = kGenerations[g];
                file.nBackupTime = nGen;
                backupclient::SDeltaBase base;
                const bool bMaster = g == 0 || (g == 2 && bNewBase);
                if (!bMaster) {
                    base.nGeneration = kGenerations[g - 1];
                    base.nBackupTime = kGenerations[g - 1];
                    base.iv = kChainIv;
                    base.plain = gens[g - 1];
                }
                Bytes stored;
                std::string sWhy;
                ASSERT_TRUE(backupclient::EncodeDeltaStream(codecs, file, gens[g], bMaster ? nullptr : &base, nGen,
                                                            stored, sWhy, nullptr, kBlock))
                    << sWhy;
                PutStored(sDir + std::to_string(nFile) + "." + std::to_string(nGen),
                          std::string(stored.begin(), stored.end()));
                m_Plains[{machine.nDir, nFile}][nGen] = gens[g];
                m_Masters[{machine.nDir, nFile}][nGen] = bMaster;
            }
        }
    }
    void PutStored(const std::string& sPath, const std::string& sBytes)
    {
        const std::string sFull = m_sRoot + "/" + sPath;
        std::filesystem::create_directories(std::filesystem::path(sFull).parent_path());
        std::ofstream out(sFull, std::ios::binary | std::ios::trunc);
        out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sFull;
    }

    // What the restorer makes of a stored generation in this process (the
    // bytes a full write sends), decoded as the standby-VM server decodes
    // them.
    Bytes RestoredPlain(int64_t nDir, int64_t nFile, int64_t nGen)
    {
        const StoredFileKey key{kAccount, kClient, kRequest, kAppl, nDir, nFile, nGen};
        Bytes stream = RestoredClientStream(key, m_Masters[{nDir, nFile}].at(nGen) ? 0x8000 : 0x4000);
        SVuvMachineKeys keys;
        keys.client.assign(kClientKey.begin(), kClientKey.end());
        Bytes plain;
        std::string sWhy;
        EXPECT_TRUE(m_pCodec->DecodeStream(keys, stream, plain, sWhy)) << sWhy;
        return plain;
    }

    // Starts a restore of the generation through the console and waits
    // for its end (its session row closed); the activity's result code.
    int64_t RunRestore(COperatorConsole& console, int64_t nGen)
    {
        const int64_t nBefore = std::stoll(QueryText(kEndedRestores));
        VUVRestore_Request_Msg request;
        request.m_Header.m_nAccountId = kAccount;
        request.m_Header.m_nBoxId = kClient;
        request.m_Header.m_nSetId = kRequest;
        request.m_Header.m_nSelector = nGen;
        VUVRestore_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, 1, 0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        if (response.m_Error.m_nNumber != 0)
            return -100;
        const bool bEnded = WaitUntil([&] { return std::stoll(QueryText(kEndedRestores)) > nBefore; }, 180s);
        EXPECT_TRUE(bEnded) << "the restore of " << nGen << " did not end";
        if (!bEnded)
            return -100;
        return std::stoll(QueryText("SELECT completion FROM connection_log WHERE set_id = 700 AND "
                                    "end_session_time IS NOT NULL ORDER BY session_id DESC LIMIT 1"));
    }
    // The warnings and errors logged so far, for a failure's message.
    std::string Findings()
    {
        return Query("SELECT type, error, ev_text FROM event_log WHERE type >= 1 ORDER BY ev_id");
    }
    static constexpr const char* kEndedRestores =
        "SELECT count(*) FROM connection_log WHERE set_id = 700 AND end_session_time IS NOT NULL";

    // The data bytes each disk of the machines received since the last
    // call, by (vm_id, disk key).
    std::map<std::pair<int64_t, int64_t>, Bytes> TakeReceived(const std::vector<SMachine>& machines)
    {
        std::map<std::pair<int64_t, int64_t>, Bytes> out;
        for (const SMachine& machine : machines)
            for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
                const int64_t nKey = GetDiskKey(DiskName(machine, n));
                const int64_t nHandle = m_MachineHandle.at(machine.nVm);
                const Bytes all = m_Vuv.FileData(nHandle, nKey);
                size_t& nSeen = m_Seen[{nHandle, nKey}];
                out[{machine.nVm, nKey}] = Bytes(all.begin() + static_cast<std::ptrdiff_t>(nSeen), all.end());
                nSeen = all.size();
            }
        return out;
    }
    CTestVuvServer::StandbyDiskState Standby(const SMachine& machine, size_t nDisk)
    {
        return m_Vuv.StandbyDisk(m_MachineHandle.at(machine.nVm), GetDiskKey(DiskName(machine, nDisk)));
    }
    // Every standby disk holds the plain generation (the restorer's output
    // decodes to it too), after nFull full writes and nIncremental
    // incremental ones in all, an incremental write of this run having sent
    // exactly the blocks that differ from nPrevious (0: none was expected);
    // nFull -1: neither is counted.
    void ExpectDisksAre(const std::vector<SMachine>& machines, int64_t nGen, int nFull = 1, int nIncremental = 0,
                        int64_t nPrevious = 0)
    {
        for (const SMachine& machine : machines)
            for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
                const int64_t nFile = machine.diskFiles[n];
                SCOPED_TRACE(DiskName(machine, n));
                const Bytes& plain = m_Plains[{machine.nDir, nFile}].at(nGen);
                EXPECT_TRUE(RestoredPlain(machine.nDir, nFile, nGen) == plain) << "the restorer's output";
                const CTestVuvServer::StandbyDiskState standby = Standby(machine, n);
                ASSERT_TRUE(standby.bOk) << standby.sWhy;
                EXPECT_EQ(standby.plain.size(), plain.size());
                EXPECT_TRUE(standby.plain == plain)
                    << DifferingBlocks(standby.plain, plain) << " blocks of the standby disk differ";
                const int64_t nKey = GetDiskKey(DiskName(machine, n));
                const int64_t nHandle = m_MachineHandle.at(machine.nVm);
                size_t nBlocks = 0;
                for (const CTestVuvServer::ChangedBlock& block : m_Vuv.ChangedBlocks())
                    nBlocks += block.nMachineId == nHandle && block.nDiskKey == nKey ? 1 : 0;
                size_t& nSeen = m_BlocksSeen[{nHandle, nKey}];
                const size_t nNew = nBlocks - nSeen;
                nSeen = nBlocks;
                if (nFull < 0)
                    continue;
                EXPECT_EQ(standby.nFullWrites, nFull);
                EXPECT_EQ(standby.nIncrementalWrites, nIncremental);
                if (nPrevious != 0) {
                    EXPECT_GT(nNew, 0u);
                    EXPECT_EQ(nNew, DifferingBlocks(m_Plains[{machine.nDir, nFile}].at(nPrevious), plain))
                        << "the changed blocks sent";
                } else {
                    EXPECT_EQ(nNew, 0u) << "no changed blocks";
                }
            }
    }
    // The rows the standby holds: machine last_gen, then per disk file,
    // name, key, last_gen and change id.
    std::string Rows()
    {
        return Query("SELECT vm_id, last_gen FROM vuv_machines ORDER BY vm_id") + "--\n" +
               Query("SELECT vm_id, file_id, name, disk_key, last_gen, change_id FROM vuv_disks ORDER BY vm_id, "
                     "file_id");
    }
    static std::string ExpectedRows(const std::vector<SMachine>& machines, int64_t nMachineGen,
                                    const std::map<int64_t, int64_t>& diskGens = {})
    {
        std::string sMachines, sDisks;
        for (const SMachine& machine : machines) {
            sMachines += std::to_string(machine.nVm) + "|" + std::to_string(nMachineGen) + "\n";
            for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
                const int64_t nKey = GetDiskKey(DiskName(machine, n));
                const auto found = diskGens.find(machine.diskFiles[n]);
                const int64_t nGen = found != diskGens.end() ? found->second : nMachineGen;
                sDisks += std::to_string(machine.nVm) + "|" + std::to_string(machine.diskFiles[n]) + "|" +
                          DiskName(machine, n) + "|" + std::to_string(nKey) + "|" + std::to_string(nGen) + "|" +
                          (nGen != 0 ? "change-" + std::to_string(nKey) : std::string()) + "\n";
            }
        }
        return sMachines + "--\n" + sDisks;
    }
    // The host folder now holds the machines' standby machines of nGen.
    void FolderHolds(const std::vector<SMachine>& machines, int64_t nGen)
    {
        std::lock_guard<std::mutex> lock(m_FolderMutex);
        m_FolderNames.clear();
        for (const SMachine& machine : machines) {
            CVDRVirtualMachine named(nullptr);
            named.m_sName = machine.sName;
            m_FolderNames.push_back(named.GetStandbyName(true, nGen));
        }
    }
    static std::string StandbyName(const SMachine& machine, int64_t nGen)
    {
        CVDRVirtualMachine named(nullptr);
        named.m_sName = machine.sName;
        return named.GetStandbyName(true, nGen);
    }

    CTestVuvServer m_Vuv;
    std::shared_ptr<backupclient::CClientVuvDiskCodec> m_pCodec;
    std::string m_sRoot;
    // Every disk's plain generations and which are masters, by directory
    // and file id, then generation.
    std::map<std::pair<int64_t, int64_t>, std::map<int64_t, Bytes>> m_Plains;
    std::map<std::pair<int64_t, int64_t>, std::map<int64_t, bool>> m_Masters;
    // The standby-VM server's handle of every standby name, and of every
    // machine row.
    std::map<std::string, int64_t> m_Handles;
    std::map<int64_t, int64_t> m_MachineHandle;
    // Data bytes and changed blocks seen so far by (handle, disk key).
    std::map<std::pair<int64_t, int64_t>, size_t> m_Seen;
    std::map<std::pair<int64_t, int64_t>, size_t> m_BlocksSeen;
    std::mutex m_FolderMutex;
    std::vector<std::string> m_FolderNames;
};

}  // namespace

// A machine of two disks, stored in three generations (one disk a single
// chain, the other with a new master at the third): the restore of the
// first creates the standby machine with every disk written in full; the
// second and third update it to their generation, each disk by the blocks
// that changed (over one chain base decided from the delta indexes, across
// the new master by comparing the stored blocks).  After each the standby
// disks hold the plain generation, vuv_machines and vuv_disks name it and
// the disks' change ids are those of the close.
TEST_F(StandbyRestoreEndToEnd, ThreeGenerationsRestoreInTurnAndTheStandbyDisksEqualThePlainGeneration)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {{40, 20, "vms/db01", {2, 3}, ""}};
    AddMachine(machines[0], 40 * kBlock + 100);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    for (size_t g = 0; g < 3; ++g) {
        const int64_t nGen = kGenerations[g];
        SCOPED_TRACE("generation " + std::to_string(g + 1));
        m_Vuv.ClearRequests();
        EXPECT_EQ(RunRestore(data, nGen), 0) << Findings();
        ExpectDisksAre(machines, nGen, 1, static_cast<int>(g), g == 0 ? 0 : kGenerations[g - 1]);
        EXPECT_EQ(Rows(), ExpectedRows(machines, nGen));
        // Only the first is a creation; the others activate the standby
        // machine of the generation before.
        std::set<int32_t> ops;
        for (const CTestVuvServer::Request& r : m_Vuv.RequestsOf(kMachineMsg))
            ops.insert(r.nOperation);
        EXPECT_EQ(ops.count(kVUVMachineOpCreate), g == 0 ? 1u : 0u);
        EXPECT_EQ(ops.count(kVUVMachineOpActivateIncremental), g == 0 ? 0u : 1u);
        FolderHolds(machines, nGen);
    }
}

// Disks whose target generation has more blocks than the one the standby
// holds are written in full in the same run, after a warning each; the
// restore ends with warnings and the standby disks hold the target.
TEST_F(StandbyRestoreEndToEnd, ADiskThatGrewIsWrittenInFullAfterAWarning)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {{40, 20, "vms/db01", {2, 3}, ""}};
    AddMachine(machines[0], 20 * kBlock + 100, true);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    FolderHolds(machines, kGenerations[0]);

    constexpr int64_t kWithWarnings = -11;
    EXPECT_EQ(RunRestore(data, kGenerations[2]), kWithWarnings) << Findings();
    const std::string sWarnings =
        Query("SELECT ev_text FROM event_log WHERE error = " + KeyNumberText("WARNING_VUV_BLOCK_MISMATCH"));
    for (size_t n = 0; n < machines[0].diskFiles.size(); ++n)
        EXPECT_NE(sWarnings.find(DiskName(machines[0], n)), std::string::npos) << sWarnings;
    ExpectDisksAre(machines, kGenerations[2], 2, 0);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[2]));
}

// A standby machine whose stored configuration changed in a way an update
// cannot follow (the hardware version) is made again: the activation is
// closed, the warning names the change, and the new standby machine holds
// the generation with every disk as the restorer rebuilds it.
TEST_F(StandbyRestoreEndToEnd, AConfigurationChangeMakesTheStandbyMachineAgain)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {{40, 20, "vms/db01", {2, 3}, "vmx-14"}};
    AddMachine(machines[0], 16 * kBlock + 100);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0]);
    FolderHolds(machines, kGenerations[0]);

    m_Vuv.ClearRequests();
    RunRestore(data, kGenerations[1]);
    std::vector<int32_t> ops;
    for (const CTestVuvServer::Request& r : m_Vuv.RequestsOf(kMachineMsg))
        ops.push_back(r.nOperation);
    const auto activated = std::find(ops.begin(), ops.end(), kVUVMachineOpActivateIncremental);
    ASSERT_NE(activated, ops.end());
    EXPECT_NE(std::find(activated, ops.end(), kVUVMachineOpCreate), ops.end()) << "made again after the activation";
    const std::string sChanges =
        Query("SELECT ev_text FROM event_log WHERE error = " + KeyNumberText("INFO_VUV_CONFIG_CHANGE"));
    EXPECT_NE(sChanges.find("config.version"), std::string::npos) << sChanges << Findings();
    ExpectDisksAre(machines, kGenerations[1], 2, 0);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[1]));
}

// A transfer that fails midway (the standby-VM server reports a failed
// write of the first disk once it has received data for it) fails the
// machine: its half-made standby machine is deleted, vuv_machines keeps
// the generation before and the failed disk's row says 0; the next
// restore of the same generation writes every disk in full and correctly.
// The same holds for an update that fails after some of the disk's
// changed blocks went: the disk is closed, its row says 0, and the next
// restore writes it in full while the other disk is updated by its
// changed blocks.
TEST_F(StandbyRestoreEndToEnd, AFailedTransferIsDeletedAndTheNextRestoreIsFullAndCorrect)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {{40, 20, "vms/db01", {2, 3}, ""}};
    AddMachine(machines[0], 40 * kBlock + 100);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    const int64_t nFailing = GetDiskKey(DiskName(machines[0], 0));

    std::atomic<bool> bFaultOn{true};
    m_Vuv.SetAnswer(kDiskMsg, kVUVDiskOpStatus, [&, nFailing](Abstract_Api_Structure* pRequest,
                                                            Abstract_Api_Structure* pResponse) {
        const auto* pAsk = dynamic_cast<VUVDisk_Request_Msg*>(pRequest);
        auto* pAnswer = dynamic_cast<VUVDisk_Response_Msg*>(pResponse);
        if (bFaultOn && pAsk != nullptr && pAnswer != nullptr && pAsk->m_Header.m_lDiskKey == nFailing &&
            m_Vuv.FileDataChunks(CTestVuvServer::kMachineHandle, nFailing) > 0) {
            pAnswer->m_Header.m_lResult = 28;
            pAnswer->m_Header.m_sMessage = "no space left on the datastore";
        }
    });
    EXPECT_NE(RunRestore(data, kGenerations[0]), 0) << "a failed machine fails the restore";
    EXPECT_NE(Findings().find("no space left on the datastore"), std::string::npos) << Findings();
    const std::pair<int64_t, int64_t> failingDisk{machines[0].nVm, nFailing};
    EXPECT_FALSE(TakeReceived(machines).at(failingDisk).empty()) << "data went before the fault";
    EXPECT_EQ(Query("SELECT last_gen FROM vuv_machines"), "0\n");
    EXPECT_EQ(Query("SELECT file_id, last_gen FROM vuv_disks WHERE file_id = 2"), "2|0\n");
    const std::vector<std::string> deleted = m_Vuv.PowerRequests(0);
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), StandbyName(machines[0], kGenerations[0])), deleted.end())
        << "the half-made standby machine is deleted";

    // (The failed disk's data had all gone when the fault came: the server
    // may count that write as full too.)
    bFaultOn = false;
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0], -1);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[0]));
    FolderHolds(machines, kGenerations[0]);

    // The update: the status query after the disk's changed blocks fails.
    const auto blocksOf = [this](int64_t nKey) {
        size_t nCount = 0;
        for (const CTestVuvServer::ChangedBlock& block : m_Vuv.ChangedBlocks())
            nCount += block.nMachineId == CTestVuvServer::kMachineHandle && block.nDiskKey == nKey ? 1 : 0;
        return nCount;
    };
    std::atomic<bool> bBlockFault{true};
    m_Vuv.SetAnswer(kDiskMsg, kVUVDiskOpStatus, [&, nFailing](Abstract_Api_Structure* pRequest,
                                                            Abstract_Api_Structure* pResponse) {
        const auto* pAsk = dynamic_cast<VUVDisk_Request_Msg*>(pRequest);
        auto* pAnswer = dynamic_cast<VUVDisk_Response_Msg*>(pResponse);
        if (bBlockFault && pAsk != nullptr && pAnswer != nullptr && pAsk->m_Header.m_lDiskKey == nFailing &&
            blocksOf(nFailing) > 0) {
            pAnswer->m_Header.m_lResult = 28;
            pAnswer->m_Header.m_sMessage = "no space left on the datastore";
        }
    });
    EXPECT_NE(RunRestore(data, kGenerations[1]), 0) << "a failed update fails the restore";
    EXPECT_GT(blocksOf(nFailing), 0u) << "blocks went before the fault";
    EXPECT_EQ(Query("SELECT file_id, last_gen FROM vuv_disks WHERE file_id = 2"), "2|0\n");
    EXPECT_FALSE(Standby(machines[0], 0).bOk) << "the standby disk holds neither generation";
    // The standby machine stays at the generation before; the disk after
    // the failed one was not touched.
    EXPECT_EQ(Query("SELECT last_gen FROM vuv_machines"), std::to_string(kGenerations[0]) + "\n");
    EXPECT_EQ(Query("SELECT file_id, last_gen FROM vuv_disks ORDER BY file_id"),
              "2|0\n3|" + std::to_string(kGenerations[0]) + "\n");

    bBlockFault = false;
    std::vector<CTestVuvServer::StandbyDiskState> before;
    for (size_t n = 0; n < machines[0].diskFiles.size(); ++n)
        before.push_back(Standby(machines[0], n));
    EXPECT_EQ(RunRestore(data, kGenerations[1]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[1], -1);
    // The failed disk is written in full, the other updated.
    for (size_t n = 0; n < machines[0].diskFiles.size(); ++n) {
        SCOPED_TRACE(DiskName(machines[0], n));
        const CTestVuvServer::StandbyDiskState standby = Standby(machines[0], n);
        EXPECT_EQ(standby.nFullWrites - before[n].nFullWrites, n == 0 ? 1 : 0);
        EXPECT_EQ(standby.nIncrementalWrites - before[n].nIncrementalWrites, n == 0 ? 0 : 1);
    }
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[1]));
}

// A stop in each phase of a creation (the standby machine made, the
// configuration file opening, the disk's data sent) deletes the half-made
// standby machine; vuv_machines keeps the generation before and no disk
// row claims the generation, so that the next restore writes every disk
// in full.  The stop is the operator's (StopActivity),
// sent while the standby-VM server answers the phase's request.
TEST_F(StandbyRestoreEndToEnd, AStopInEachPhaseDeletesTheHalfMadeStandbyMachine)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {{40, 20, "vms/db01", {2, 3}, ""}};
    AddMachine(machines[0], 16 * kBlock + 100);
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, root;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(root, "root"));
    const int64_t nDisk1 = GetDiskKey(DiskName(machines[0], 0));
    struct Case {
        const char* pszPhase;
        int32_t nMessage;
        int32_t nOperation;
        int64_t nDiskKey;  // the disk whose request stops it; 0: any
    };
    const Case cases[] = {
        {"the standby machine made", kMachineMsg, kVUVMachineOpCreate, 0},
        {"the configuration file opening", kDiskMsg, kVUVDiskOpOpenProgress, kVUVConfigFileDiskKey},
        {"the disk's data sent", kDiskMsg, kVUVDiskOpStatus, nDisk1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPhase);
        std::atomic<bool> bStopped{false};
        const int64_t nKey = c.nDiskKey;
        m_Vuv.SetAnswer(c.nMessage, c.nOperation, [&, nKey](Abstract_Api_Structure* pRequest, Abstract_Api_Structure*) {
            const auto* pDisk = dynamic_cast<VUVDisk_Request_Msg*>(pRequest);
            if (nKey != 0 && (pDisk == nullptr || pDisk->m_Header.m_lDiskKey != nKey))
                return;
            if (bStopped.exchange(true))
                return;
            // The restore's activity id is its reason row's act_id negated.
            StopActivity_Request_Msg stop;
            stop.m_Header.m_nActivityId =
                -std::stoll(QueryText("SELECT act_id FROM restore_reason ORDER BY id DESC LIMIT 1"));
            StopActivity_Response_Msg stopped;
            root.Client().Manager()->CallOperation(&stop, &stopped, 0, 0);
            EXPECT_EQ(stopped.m_Error.m_nNumber, 0) << stopped.m_Error.m_sText;
        });
        m_Vuv.ClearRequests();
        RunRestore(data, kGenerations[0]);
        m_Vuv.SetAnswer(c.nMessage, c.nOperation, [](Abstract_Api_Structure*, Abstract_Api_Structure*) {});
        EXPECT_TRUE(bStopped.load());
        const std::vector<std::string> deleted = m_Vuv.PowerRequests(kVUVPowerOpDelete);
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), StandbyName(machines[0], kGenerations[0])),
                  deleted.end())
            << "the half-made standby machine is deleted" << Findings();
        EXPECT_EQ(Query("SELECT last_gen FROM vuv_machines"), "0\n");
        EXPECT_EQ(Query("SELECT count(*) FROM vuv_disks WHERE last_gen <> 0"), "0\n") << Rows();
        TakeReceived(machines);
    }
    // The next restore writes every disk in full, also those that were
    // whole before the stop.
    m_Vuv.ClearRequests();
    std::vector<int> fullBefore;
    for (size_t n = 0; n < machines[0].diskFiles.size(); ++n)
        fullBefore.push_back(Standby(machines[0], n).nFullWrites);
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0], -1);
    for (size_t n = 0; n < machines[0].diskFiles.size(); ++n) {
        EXPECT_EQ(Standby(machines[0], n).nFullWrites, fullBefore[n] + 1) << DiskName(machines[0], n);
        EXPECT_EQ(Standby(machines[0], n).nIncrementalWrites, 0) << DiskName(machines[0], n);
    }
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[0]));
}

// Three machines of two disks each restored at once, created at the first
// generation and updated to the third: every machine thread and disk
// thread runs side by side against one standby-VM server; each standby
// disk holds the plain generation and every row names it.
// Under scripts/tsan.sh the server's own reports fail the case.
TEST_F(StandbyRestoreEndToEnd, ThreeMachinesOfTwoDisksRestoreAtOnce)
{
    StartWithStandbyServer();
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::vector<SMachine> machines = {
        {40, 20, "vms/db01", {2, 3}, ""}, {41, 21, "vms/web01", {2, 3}, ""}, {42, 22, "vms/app01", {2, 3}, ""}};
    for (const SMachine& machine : machines) {
        AddMachine(machine, 24 * kBlock + 5);
        ASSERT_FALSE(HasFatalFailure());
    }
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[0]));
    FolderHolds(machines, kGenerations[0]);
    EXPECT_EQ(RunRestore(data, kGenerations[2]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[2], 1, 1, kGenerations[0]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[2]));
    EXPECT_EQ(ThreadSanitizerReports(ErrorFile()), "");
}

}  // namespace vuvstandbyrestore_pg
