// Standby restores of a stored ESX set end to end: the real server program,
// started through a logged-in console (VUVRestore 1), restores machines
// stored as delta chains on its storage location to the scripted
// standby-VM server (common/vuvserver/) over the encrypted link.  What the
// standby-VM server receives for each disk is compared with what the
// restorer makes of the same stored generation in this process, and
// vuv_machines, vuv_disks and the change ids with what the standby holds.
// The case with three machines of two disks runs many machine and disk
// threads at once; under scripts/tsan.sh the server is instrumented and
// its reports fail the case.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "common/bytes.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainoracle.h"
#include "common/deltachain/chainwriter.h"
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
// the first, the third a tenth of them and grows by a block and a bit.
std::vector<Bytes> DiskGenerations(size_t nBytes, unsigned nSeed)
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
    cur.insert(cur.end(), kBlock + 333, static_cast<unsigned char>(nSeed));
    gens.push_back(cur);
    return gens;
}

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
        m_sConfigLines = CTestVuvServer::ConfigFileLines();
        StartServer();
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
    // of the three generations, the last disk's third generation a new
    // master (a chain base of its own).
    void AddMachine(const SMachine& machine, size_t nDiskBytes)
    {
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
            const std::vector<Bytes> gens = DiskGenerations(nDiskBytes + n * kBlock, static_cast<unsigned>(nFile));
            deltachain::SChainOptions options;
            options.blockSize = kBlock;
            options.name = DiskName(machine, n);
            options.ids = {kAccount, kClient, kRequest, kAppl, machine.nDir, nFile};
            const bool bNewBase = n + 1 == machine.diskFiles.size();
            std::vector<std::vector<Bytes>> chains;
            if (bNewBase)
                chains = {{gens[0], gens[1]}, {gens[2]}};
            else
                chains = {gens};
            size_t nFirst = 0;
            for (const std::vector<Bytes>& chainGens : chains) {
                // Generations a day apart: each chain is built on its own,
                // then its generations renumbered.
                deltachain::SDeltaChain chain = deltachain::BuildChain(chainGens, options);
                for (size_t g = 0; g < chain.files.size(); ++g)
                    RenumberGeneration(chain, g, kGenerations[nFirst + g]);
                std::string sWhy;
                ASSERT_TRUE(deltachain::WriteChainUnderRoot(chain, g_sPathManager, m_sRoot, sWhy)) << sWhy;
                for (const auto& [nGen, image] : deltachain::ChainImages(chain))
                    m_Images[{machine.nDir, nFile}][nGen] = image;
                nFirst += chainGens.size();
            }
        }
    }
    static void RenumberGeneration(deltachain::SDeltaChain& chain, size_t nFile, int64_t nGeneration)
    {
        chain.files[nFile].generation = nGeneration;
        if (nFile + 1 < chain.files.size())
            chain.files[nFile + 1].previous = nGeneration;
    }
    void PutStored(const std::string& sPath, const std::string& sBytes)
    {
        const std::string sFull = m_sRoot + "/" + sPath;
        std::filesystem::create_directories(std::filesystem::path(sFull).parent_path());
        std::ofstream out(sFull, std::ios::binary | std::ios::trunc);
        out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
        ASSERT_TRUE(static_cast<bool>(out)) << sFull;
    }

    // What the restorer makes of a stored generation in this process: the
    // bytes a standby-VM server is to get.
    Bytes Restored(int64_t nDir, int64_t nFile, int64_t nGen)
    {
        const deltachain::SParsedFile parsed = deltachain::ParseStoredFile(m_Images[{nDir, nFile}][nGen]);
        CRestorerFactory factory;
        CGenericRestorer* pRestorer = factory.GetRestorer(static_cast<int>(parsed.header.fileFlags), &g_sPathManager,
                                                          0, 0, -1, 0, 0, 0);
        const StoredFileKey key{kAccount, kClient, kRequest, kAppl, nDir, nFile, nGen};
        CApiError error;
        Bytes out;
        if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
            ADD_FAILURE() << "the restorer cannot open " << nFile << "." << nGen << ": " << error.m_sText;
            return out;
        }
        std::vector<unsigned char> piece(65536);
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

    // Starts a restore of the generation through the console and waits
    // for its end (its session row closed); the activity's result code.
    int64_t RunRestore(COperatorConsole& console, int64_t nGen)
    {
        const int64_t nBefore = std::stoll(QueryText(kEndedRestores));
        VUVRestore_Request_Msg request;
        request.m_Header.m_nAccountID = kAccount;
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
    std::string Findings() { return Query("SELECT type, error, ev_text FROM event_log WHERE type >= 1 ORDER BY ev_id"); }
    static constexpr const char* kEndedRestores =
        "SELECT count(*) FROM connection_log WHERE set_id = 700 AND end_session_time IS NOT NULL";

    // The bytes each disk key received since the last call.  Disks of
    // several machines may share a key (the number in the disk's name):
    // their data then follows one another, a machine's link after the
    // other's.
    std::map<int64_t, Bytes> TakeReceived(const std::vector<SMachine>& machines)
    {
        std::map<int64_t, Bytes> out;
        for (const SMachine& machine : machines)
            for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
                const int64_t nKey = GetDiskKey(DiskName(machine, n));
                if (out.count(nKey) != 0)
                    continue;
                const Bytes all = m_Vuv.FileData(CTestVuvServer::kMachineHandle, nKey);
                size_t& nSeen = m_Seen[nKey];
                out[nKey] = Bytes(all.begin() + static_cast<std::ptrdiff_t>(nSeen), all.end());
                nSeen = all.size();
            }
        return out;
    }
    // Every disk received exactly the restorer's output of the generation
    // (the machines sharing a key in any order).
    void ExpectDisksAre(const std::vector<SMachine>& machines, int64_t nGen)
    {
        std::map<int64_t, std::vector<Bytes>> expected;
        for (const SMachine& machine : machines)
            for (size_t n = 0; n < machine.diskFiles.size(); ++n) {
                const Bytes restored = Restored(machine.nDir, machine.diskFiles[n], nGen);
                // The restorer agrees with the chain oracle's client stream.
                const deltachain::SExpectedRestore oracle =
                    deltachain::RestoreOracle(m_Images[{machine.nDir, machine.diskFiles[n]}], nGen);
                EXPECT_TRUE(oracle.ok) << oracle.errorKey;
                EXPECT_TRUE(restored == oracle.Stream(kRestoreClientStream))
                    << "the restorer's output differs from the oracle's, file " << machine.diskFiles[n];
                expected[GetDiskKey(DiskName(machine, n))].push_back(restored);
            }
        for (const auto& [nKey, bytes] : TakeReceived(machines)) {
            SCOPED_TRACE("disk key " + std::to_string(nKey));
            std::vector<Bytes> outputs = expected[nKey];
            size_t nTotal = 0;
            for (const Bytes& output : outputs) {
                ASSERT_FALSE(output.empty());
                nTotal += output.size();
            }
            EXPECT_EQ(bytes.size(), nTotal);
            std::vector<size_t> order(outputs.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            bool bEqual = false;
            do {
                Bytes joined;
                for (size_t i : order)
                    joined.insert(joined.end(), outputs[i].begin(), outputs[i].end());
                bEqual = joined == bytes;
            } while (!bEqual && std::next_permutation(order.begin(), order.end()));
            EXPECT_TRUE(bEqual) << "the standby disks differ from the restorer's output";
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
    std::string m_sRoot;
    // Every stored disk file by directory and file id, then generation.
    std::map<std::pair<int64_t, int64_t>, std::map<int64_t, Bytes>> m_Images;
    std::map<int64_t, size_t> m_Seen;
    std::mutex m_FolderMutex;
    std::vector<std::string> m_FolderNames;
};

}  // namespace

// A machine of two disks, stored in three generations (one disk a single
// chain, the other with a new master at the third): the restore of the
// first creates the standby machine with every disk as the restorer
// rebuilds it; the second and third update it to their generation (the
// disks written in full while the changed-block transfer is not there);
// after each, vuv_machines and vuv_disks name the generation the standby
// holds and the disks' change ids are those of the close.
TEST_F(StandbyRestoreEndToEnd, ThreeGenerationsRestoreInTurnAndTheStandbyDisksEqualTheRestorersOutput)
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
        ExpectDisksAre(machines, nGen);
        EXPECT_EQ(Rows(), ExpectedRows(machines, nGen));
        // Only the first is a creation; the others activate the standby
        // machine of the generation before.
        std::set<int32_t> ops;
        for (const CTestVuvServer::Request& r : m_Vuv.RequestsOf(kMachineMsg))
            ops.insert(r.nOperation);
        EXPECT_EQ(ops.count(kVUVMachineOpCreate), g == 0 ? 1u : 0u);
        EXPECT_EQ(ops.count(kVUVMachineOpActivateIncremental), g == 0 ? 0u : 1u);
        // How the disks went: in full every time while updates write whole
        // disks (the equality above holds either way).
        EXPECT_EQ(m_Vuv.ChangedBlocks().size(), 0u);
        FolderHolds(machines, nGen);
    }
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
    ExpectDisksAre(machines, kGenerations[1]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[1]));
}

// A transfer that fails midway (the standby-VM server reports a failed
// write of the first disk once it has received data for it) fails the
// machine: its half-made standby machine is deleted, vuv_machines keeps
// the generation before and the failed disk's row says 0; the next
// restore of the same generation writes every disk in full and correctly.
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
    EXPECT_FALSE(TakeReceived(machines).at(nFailing).empty()) << "data went before the fault";
    EXPECT_EQ(Query("SELECT last_gen FROM vuv_machines"), "0\n");
    EXPECT_EQ(Query("SELECT file_id, last_gen FROM vuv_disks WHERE file_id = 2"), "2|0\n");
    const std::vector<std::string> deleted = m_Vuv.PowerRequests(0);
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), StandbyName(machines[0], kGenerations[0])), deleted.end())
        << "the half-made standby machine is deleted";

    bFaultOn = false;
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[0]));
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
    // The next restore writes every disk, also those that were whole
    // before the stop.
    m_Vuv.ClearRequests();
    EXPECT_EQ(RunRestore(data, kGenerations[0]), 0) << Findings();
    ExpectDisksAre(machines, kGenerations[0]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[0]));
}

// Three machines of two disks each restored at once: every machine thread
// and disk thread runs side by side against one standby-VM server; each
// disk equals the restorer's output and every row names the generation.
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
    ExpectDisksAre(machines, kGenerations[2]);
    EXPECT_EQ(Rows(), ExpectedRows(machines, kGenerations[2]));
    EXPECT_EQ(ThreadSanitizerReports(ErrorFile()), "");
}

}  // namespace vuvstandbyrestore_pg
