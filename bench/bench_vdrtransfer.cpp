// bench_vdrtransfer: the standby restore's full disk transfer and its delta
// info decoding at 256 MiB and 1 GiB disks, in one run:
//
// - "full transfer": a machine thread (its stored configuration text
//   given, so that no file-restore preparation is timed) creates the
//   standby machine on the tests' scripted standby-VM server over the
//   encrypted loopback link, and its real disk thread rebuilds the stored
//   generation with the restorer and posts it as VUVFile messages; the
//   server counts the bytes only (SetKeepFileData(false)).  Against
//   - one restorer pass of the same generation, in the same pieces, written
//     to /dev/null (what the transfer cannot do faster than), and
//   - `socat -u` of the restored bytes (a file written beforehand) over a
//     loopback TCP connection to a reader that drops them (the same bytes
//     over the same kind of link, without our message stack or cipher);
// - "incremental 1 %" and "10 %" (256 MiB and smaller sizes): the same
//   machine thread updates the standby machine of the first generation of
//   a delta chain coded as the backup client codes it (master, a delta
//   changing 1 % of the 4 KiB blocks, a delta on it changing 10 % of the
//   first's) to the second or the third
//   generation: only the changed blocks go, as stored, in changed-block
//   records.  Against the full transfer of the same target generation of
//   the same chain (rebuilt by the restorer), in the same run;
// - "delta info decode": CVDRReconstructInfo fed the compressed delta info
//   of a delta file with one entry and one new 4 KiB block per 4 KiB of
//   disk (64 KiB pieces), against `bzip2 -dc` of the bzip2 stream inside
//   that info to /dev/null.
//
// The disk is one stored full file (version 23 header, no cipher, no
// compression) on a storage location in the run's directory; the vuv_*
// rows are in a server database of its own (benchserverdb.h).  Every pass
// is checked: the server must have counted every restored byte.
//
// ratio = our time / the reference's (larger is slower); growth = our time
// per byte (per entry) / that at the first size (1.00: linear).  Best of
// --reps (3).
//
// Usage: bench_vdrtransfer [--quick] [--mib N] [--reps N]
//   --quick  256 MiB, one repetition;  --mib N  a size (repeated: several)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/vdractivity/vdractivity.h"
#include "activity/vdractivity/vdrbackupset.h"
#include "activity/vdractivity/vdrclock.h"
#include "activity/vdractivity/vdrmachinethread.h"
#include "activity/vdractivity/vdrreconstructinfo.h"
#include "activity/vdractivity/vdrrecorder.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/backupclient/clientcodec.h"
#include "common/backupclient/clientstream.h"
#include "common/deltachain/infobytes.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "common/standbyset.h"
#include "common/storedfile.h"
#include "common/vuvserver/testvuvserver.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "vuv/vuvlink.h"
#include "vuv/vuvpaths.h"

namespace benchvdrtransfer {
namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kAccount = 5, kClient = 12, kRequest = 3, kAppl = 1, kDir = 10;
// The delta chain's directory, and the largest disk it is built for.
constexpr int64_t kChainDir = 11;
constexpr int64_t kMaxChainMiB = 256;
constexpr int64_t kGeneration = 1700000000;
constexpr size_t kPiece = 66560;
constexpr size_t kBlock = 4096;
const char* const kConfigText = "config.hardware.device.0.type=VirtualDisk\nconfig.name=db01\n";
int g_nRuns = 3;

struct SFigures {
    int64_t nBytes = 0;
    int64_t nEntries = 0;
    double dTransfer = 1e30, dRestorer = 1e30, dSocat = 1e30;
    double dDecode = 1e30, dBzip2 = 1e30;
    // Incremental updates to 1 % and 10 % changed blocks, and the full
    // transfers of the same generations (0: not measured).
    bool bChain = false;
    double dInc1 = 1e30, dFull1 = 1e30, dInc10 = 1e30, dFull10 = 1e30;
    size_t nBlocks1 = 0, nBlocks10 = 0;
};

// Waits return at once: the scripted server answers every poll at once.
class CInstantClock : public IVDRClock {
public:
    int64_t Now() override { return kGeneration + 86400; }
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

// The real disk threads; the stored configuration text and its comparison
// are given.
class CBenchMachineThread : public CVDRMachineThread {
public:
    CBenchMachineThread(CVDRActivity& activity, std::shared_ptr<CVDRBackupSet> pSet)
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

std::string StoredPath(const std::string& sRoot, int64_t nFile, int64_t nDir = kDir, int64_t nGen = kGeneration)
{
    std::string sDir;
    g_sPathManager.GetSetPath(sDir, kAccount, kClient, kRequest, kAppl, nDir);
    return sRoot + "/" + sDir + std::to_string(nFile) + "." + std::to_string(nGen);
}

bool PutConfig(const std::string& sPath)
{
    fs::create_directories(fs::path(sPath).parent_path());
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    const std::string s =
        StoredFileOf(NoCipherHeader(std::strlen(kConfigText)), "config.txt", std::string(kConfigText), false);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    return static_cast<bool>(out);
}

// The delta chain of the disk in kChainDir: generations kGeneration (the
// master), + 1 (every 100th block changed) and + 2 (every 10th block
// changed from the first), with their configuration files; the blocks
// changed from the first in each later generation.
bool StoreChain(const std::string& sRoot, int64_t nBytes, size_t& nChanged1, size_t& nChanged10)
{
    const size_t nBlocks = static_cast<size_t>(nBytes) / kBlock;
    std::vector<Bytes> gens(3);
    gens[0].reserve(static_cast<size_t>(nBytes));
    const Bytes piece = SeededBytes(1 << 20, 11);
    for (int64_t nDone = 0; nDone < nBytes;) {
        const auto n = static_cast<std::ptrdiff_t>(std::min<int64_t>(nBytes - nDone, 1 << 20));
        gens[0].insert(gens[0].end(), piece.begin(), piece.begin() + n);
        nDone += n;
    }
    // Each MiB piece repeats: a block's number goes into its first bytes so
    // that no two blocks are alike.
    for (size_t b = 0; b < nBlocks; ++b)
        std::memcpy(gens[0].data() + b * kBlock, &b, sizeof b);
    gens[1] = gens[0];
    nChanged1 = 0;
    for (size_t b = 0; b < nBlocks; b += 100, ++nChanged1)
        gens[1][b * kBlock + 100] ^= 0x5A;
    gens[2] = gens[1];
    nChanged10 = 0;
    for (size_t b = 0; b < nBlocks; b += 10, ++nChanged10)
        gens[2][b * kBlock + 200] ^= 0xA5;
    // Coded as the backup client codes them, with the set's client key
    // (common/standbyset.h): compressed, enciphered, one IV for the chain.
    backupclient::CClientCompressors codecs;
    backupclient::SClientFile file;
    file.sName = "disk.vmdk";
    file.nCode = backupclient::kCodeZlib;
    file.cipher.type = backupclient::kCipherAes256;
    file.cipher.key.fill('c');
    file.cipher.iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (size_t g = 0; g < gens.size(); ++g) {
        const int64_t nGen = kGeneration + static_cast<int64_t>(g);
        file.nBackupTime = nGen;
        backupclient::SDeltaBase base;
        if (g > 0) {
            base.nGeneration = nGen - 1;
            base.nBackupTime = nGen - 1;
            base.iv = file.cipher.iv;
            base.plain = gens[g - 1];
        }
        Bytes stored;
        std::string sWhy;
        if (!backupclient::EncodeDeltaStream(codecs, file, gens[g], g > 0 ? &base : nullptr, nGen, stored, sWhy,
                                             nullptr, kBlock)) {
            std::fprintf(stderr, "chain: %s\n", sWhy.c_str());
            return false;
        }
        const std::string sPath = StoredPath(sRoot, 2, kChainDir, nGen);
        fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
        if (!out || !PutConfig(StoredPath(sRoot, 1, kChainDir, nGen)))
            return false;
    }
    return true;
}

// The configuration file and the disk of nBytes (pseudo-random MiB pieces).
bool Store(const std::string& sRoot, int64_t nBytes)
{
    if (!PutConfig(StoredPath(sRoot, 1)))
        return false;
    std::ofstream out(StoredPath(sRoot, 2), std::ios::binary | std::ios::trunc);
    const Bytes head = StoredFileOf(NoCipherHeader(static_cast<uint64_t>(nBytes)), "disk.vmdk", false);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const Bytes piece = SeededBytes(1 << 20, 7);
    for (int64_t nDone = 0; nDone < nBytes;) {
        const auto n = static_cast<std::streamsize>(std::min<int64_t>(nBytes - nDone, 1 << 20));
        out.write(reinterpret_cast<const char*>(piece.data()), n);
        nDone += n;
    }
    return static_cast<bool>(out);
}

// One restorer pass of the disk, each piece handed to sink; the bytes, or
// -1 on a failure.
template <class TSink>
int64_t RestorePass(TSink sink)
{
    CRestorerFactory factory;
    CGenericRestorer* pRestorer = factory.GetRestorer(0, &g_sPathManager, 0, 0, -1, 0, 0, 0);
    const StoredFileKey key{kAccount, kClient, kRequest, kAppl, kDir, 2, kGeneration};
    CApiError error;
    if (pRestorer == nullptr || !pRestorer->Open(key, kRestoreClientStream, error, nullptr, 0)) {
        std::fprintf(stderr, "restorer: %s\n", error.m_sText.c_str());
        return -1;
    }
    std::vector<unsigned char> piece(kPiece);
    int64_t nTotal = 0;
    bool bEof = false;
    while (!bEof) {
        const int n = pRestorer->Read(piece.data(), static_cast<int>(piece.size()), bEof, error);
        if (n < 0 || error.m_nNumber != 0) {
            std::fprintf(stderr, "restorer: %s\n", error.m_sText.c_str());
            pRestorer->Close();
            return -1;
        }
        if (n == 0)
            break;
        sink(piece.data(), static_cast<size_t>(n));
        nTotal += n;
    }
    pRestorer->Close();
    return nTotal;
}

// One run of the machine thread: a creation of generation nGen of the
// disk in nDir (nLast 0, the rows cleared first), or an update from nLast
// (the rows as the creation of nLast left them); the seconds, or -1 when
// the machine failed or the server got fewer than nExpected bytes.
double MachineRun(CServerDatabase& db, CTestVuvServer& vuv, VDRActivityServices& services, int64_t nExpected,
                  int64_t nDir, int64_t nGen, int64_t nLast)
{
    const std::string sReset = nLast == 0 ? "DELETE FROM vuv_disks; UPDATE vuv_machines SET last_gen = 0"
                                          : "UPDATE vuv_disks SET last_gen = " + std::to_string(nLast) +
                                                "; UPDATE vuv_machines SET last_gen = " + std::to_string(nLast);
    if (!db.Exec(sReset + ", dir_id = " + std::to_string(nDir) + ", flags = " + std::to_string(nLast == 0 ? 1 : 5)))
        return -1;
    const uint64_t nBefore = vuv.FileDataBytes();
    SStandbySetShape shape;
    shape.nAccount = kAccount;
    shape.nClient = kClient;
    shape.nRequest = kRequest;
    shape.nDir = nDir;
    shape.nServerPort = vuv.Port();
    shape.nFlags = nLast == 0 ? 1 : 1 | 4;
    shape.nLastGeneration = nLast;
    shape.nGeneration = nGen;
    shape.nStoredSize = nExpected;
    auto pActivity = std::make_shared<CVDRActivity>(kClient, kRequest, 0, false, services);
    std::shared_ptr<CVDRBackupSet> pSet = OneMachineStandbySet(shape);
    // A disk key (the number in the name) an update needs.
    pSet->m_Machines[0].m_Disks[0].m_sName = "db01_disk1.vmdk";
    CBenchMachineThread thread(*pActivity, pSet);
    const Clock::time_point t = Clock::now();
    thread.Run();
    const double dSeconds = SecondsSince(t);
    const uint64_t nGot = vuv.FileDataBytes() - nBefore;
    if (thread.GetMachineState() != 3 || nGot < static_cast<uint64_t>(nExpected)) {
        std::fprintf(stderr, "transfer: state %d, %llu bytes of %lld\n", thread.GetMachineState(),
                     static_cast<unsigned long long>(nGot), static_cast<long long>(nExpected));
        for (const std::string& sLine : thread.GetResultLines())
            std::fprintf(stderr, "  %s\n", sLine.c_str());
        return -1;
    }
    return dSeconds;
}

// The whole machine's full transfer; the seconds, or -1.
double TransferOnce(CServerDatabase& db, CTestVuvServer& vuv, VDRActivityServices& services, int64_t nExpected)
{
    return MachineRun(db, vuv, services, nExpected, kDir, kGeneration, 0);
}

// socat of the file to a loopback reader that drops the bytes; the
// seconds until the reader has them all, or -1.
double SocatOnce(const std::string& sFile, int64_t nBytes)
{
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    if (nListen < 0 || bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(nListen, 1) != 0 || getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        if (nListen >= 0)
            close(nListen);
        return -1;
    }
    std::atomic<int64_t> nRead{0};
    std::thread reader([&] {
        const int nConn = accept(nListen, nullptr, nullptr);
        if (nConn < 0)
            return;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(nConn, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            nRead += n;
        }
        close(nConn);
    });
    const Clock::time_point t = Clock::now();
    std::string sOutput;
    const bool bRan = RunProgram({"socat", "-u", "OPEN:" + sFile + ",rdonly",
                                  "TCP:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))},
                                 "", sOutput);
    if (!bRan)
        shutdown(nListen, SHUT_RDWR);
    reader.join();
    const double dSeconds = SecondsSince(t);
    close(nListen);
    if (!bRan || nRead.load() != nBytes) {
        std::fprintf(stderr, "socat: %s (%lld bytes)\n", sOutput.c_str(), static_cast<long long>(nRead.load()));
        return -1;
    }
    return dSeconds;
}

// The compressed delta info of a file with nEntries new blocks of 4 KiB.
Bytes DeltaInfo(int64_t nEntries)
{
    deltachain::SInfoTables tables;
    uint32_t x = 12345;
    for (int64_t n = 0; n < nEntries; ++n) {
        tables.entries.push_back(~n);
        tables.sizes.push_back(static_cast<int32_t>(kBlock));
        tables.types.push_back(0);
        x = x * 1103515245u + 12345u;
        tables.checksums.push_back(x);
    }
    return deltachain::CompressedInfoBytes(tables);
}

double DecodeOnce(const Bytes& info, int64_t nEntries)
{
    const Clock::time_point t = Clock::now();
    CVDRReconstructInfo parser;
    CApiError error;
    if (!parser.Begin(true, nEntries, nEntries, false, static_cast<int64_t>(info.size()), error)) {
        std::fprintf(stderr, "decode: %s\n", error.m_sText.c_str());
        return -1;
    }
    for (size_t nAt = 0; nAt < info.size();) {
        const auto nLen = static_cast<uint32_t>(std::min<size_t>(65536, info.size() - nAt));
        const int32_t n = parser.Feed(info.data() + nAt, nLen, error);
        if (n < 0) {
            std::fprintf(stderr, "decode: %s\n", error.m_sText.c_str());
            return -1;
        }
        nAt += static_cast<size_t>(n);
        if (static_cast<uint32_t>(n) < nLen)
            break;
    }
    const double dSeconds = SecondsSince(t);
    int64_t nLast = 0;
    if (parser.GetEntryCount() != nEntries || !parser.GetEntry(nEntries - 1, nLast, error) || nLast != -nEntries) {
        std::fprintf(stderr, "decode: %lld entries, the last %lld\n", static_cast<long long>(parser.GetEntryCount()),
                     static_cast<long long>(nLast));
        return -1;
    }
    return dSeconds;
}

double Bzip2Once(const std::string& sFile)
{
    const Clock::time_point t = Clock::now();
    std::string sOutput;
    if (!RunProgram({"sh", "-c", "exec bzip2 -dc '" + sFile + "' >/dev/null"}, "", sOutput)) {
        std::fprintf(stderr, "bzip2: %s\n", sOutput.c_str());
        return -1;
    }
    return SecondsSince(t);
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nMiB, SFigures& f)
{
    f.nBytes = nMiB << 20;
    f.nEntries = f.nBytes / static_cast<int64_t>(kBlock);
    const std::string sRoot = sDir + "/storage";
    if (!Store(sRoot, f.nBytes))
        return false;
    std::vector<extendfs::CStorageLocation*> none;
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 100000000, 1LL << 42, 0, 0, 0, 0, 0), none);
    struct SClear {
        ~SClear() { g_sPathManager.GetExtendFS()->ClearLocations(); }
    } clear;
    if (!db.Exec("DELETE FROM vuv_disks; DELETE FROM vuv_machines; DELETE FROM vuv_vbs; DELETE FROM backup_sets") ||
        !db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time) VALUES (700, 12, "
                 "3, 'VMs', 29, 100)") ||
        !db.Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 5, 12, 3, 700, 2)") ||
        !db.Exec("INSERT INTO vuv_machines (vm_id, vbs_id, vuv_id, esx_id, appl_id, dir_id, name, folder, datacenter, "
                 "flags, last_gen) VALUES (40, 1, 4, 6, 1, 10, 'vms/db01', 'f', 'dc', 1, 0)"))
        return false;

    CTestVuvServer vuv;
    if (!vuv.Start())
        return false;
    vuv.SetKeepFileData(false);
    vuv.SetVersion(14, 1, 0, 2);
    CTestVuvServer::InstallTestKey();
    CTestVuvServer::InstallVersionTexts();
    CInstantClock clock;
    CSilentRecorder recorder;
    VDRActivityServices services;
    services.pClock = &clock;
    services.pRecorder = &recorder;
    // The host folder holds the standby machine an update starts from.
    std::string sHeld;
    services.listFolder = [&sHeld](std::vector<VDRESXInfoList>& out, VUVConnection&, const std::string&, int64_t,
                                   CApiError&) {
        out.clear();
        if (!sHeld.empty()) {
            VDRESXInfoList& item = out.emplace_back();
            item.m_lKind = 4;
            item.m_sName = sHeld;
        }
        return true;
    };

    // The restored bytes for socat, and their count.
    const std::string sRestored = sDir + "/restored.bin";
    const int nOut = open(sRestored.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int64_t nRestored = RestorePass([nOut](const unsigned char* p, size_t n) {
        if (write(nOut, p, n) != static_cast<ssize_t>(n))
            std::perror("write");
    });
    close(nOut);
    const int nNull = open("/dev/null", O_WRONLY);
    const Bytes info = DeltaInfo(f.nEntries);
    const std::string sBzip2 = sDir + "/info.bz2";
    {
        // The bzip2 stream: after the decompressed size (8), the type (1)
        // and the compressed size (8).
        uint64_t nCompressed = 0;
        for (int i = 7; i >= 0; --i)
            nCompressed = nCompressed << 8 | info[9 + static_cast<size_t>(i)];
        std::ofstream out(sBzip2, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(info.data() + 17), static_cast<std::streamsize>(nCompressed));
    }
    bool bOk = nRestored >= f.nBytes && nNull >= 0;
    for (int n = 0; n < g_nRuns && bOk; ++n) {
        bOk = Best(TransferOnce(db, vuv, services, nRestored), f.dTransfer);
        const Clock::time_point t = Clock::now();
        const int64_t nPass = RestorePass([nNull](const unsigned char* p, size_t nLen) {
            if (write(nNull, p, nLen) != static_cast<ssize_t>(nLen))
                std::perror("write");
        });
        bOk = bOk && nPass == nRestored && Best(SecondsSince(t), f.dRestorer) &&
              Best(SocatOnce(sRestored, nRestored), f.dSocat) && Best(DecodeOnce(info, f.nEntries), f.dDecode) &&
              Best(Bzip2Once(sBzip2), f.dBzip2);
    }
    if (nNull >= 0)
        close(nNull);

    // The incremental updates and the full transfers of the same targets.
    if (bOk && f.nBytes <= (kMaxChainMiB << 20)) {
        size_t nChanged1 = 0;
        size_t nChanged10 = 0;
        bOk = StoreChain(sRoot, f.nBytes, nChanged1, nChanged10);
        f.bChain = bOk;
        CVDRVirtualMachine named(nullptr);
        named.m_sName = "vms/db01";
        const std::string sFirst = named.GetStandbyName(true, kGeneration);
        // An update from the first generation to nGen; its blocks must be
        // nChanged.
        const auto update = [&](int64_t nGen, size_t nChanged, double& dBest) {
            sHeld.clear();
            if (MachineRun(db, vuv, services, f.nBytes, kChainDir, kGeneration, 0) < 0)
                return false;
            sHeld = sFirst;
            const size_t nBefore = vuv.ChangedBlocks().size();
            const double dSeconds = MachineRun(db, vuv, services, 0, kChainDir, nGen, kGeneration);
            const size_t nSent = vuv.ChangedBlocks().size() - nBefore;
            sHeld.clear();
            if (nSent != nChanged) {
                std::fprintf(stderr, "incremental: %zu blocks sent of %zu changed\n", nSent, nChanged);
                return false;
            }
            return Best(dSeconds, dBest);
        };
        for (int n = 0; n < g_nRuns && bOk; ++n)
            bOk = update(kGeneration + 1, nChanged1, f.dInc1) && update(kGeneration + 2, nChanged10, f.dInc10) &&
                  Best(MachineRun(db, vuv, services, f.nBytes, kChainDir, kGeneration + 1, 0), f.dFull1) &&
                  Best(MachineRun(db, vuv, services, f.nBytes, kChainDir, kGeneration + 2, 0), f.dFull10);
        f.nBlocks1 = nChanged1;
        f.nBlocks10 = nChanged10;
    }
    std::error_code ec;
    fs::remove_all(sRoot, ec);
    fs::remove(sRestored, ec);
    return bOk;
}

}  // namespace
}  // namespace benchvdrtransfer

int main(int argc, char** argv)
{
    using namespace benchvdrtransfer;
    std::vector<int64_t> sizes = {256, 1024};
    bool bSized = false;
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (sArg == "--quick") {
            sizes = {256};
            g_nRuns = 1;
        } else if (sArg == "--mib" && n + 1 < argc) {
            if (!bSized)
                sizes.clear();
            bSized = true;
            sizes.push_back(std::atoll(argv[++n]));
        } else if (sArg == "--reps" && n + 1 < argc) {
            g_nRuns = std::max(1, std::atoi(argv[++n]));
        } else {
            std::fprintf(stderr, "usage: bench_vdrtransfer [--quick] [--mib N] [--reps N]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_vdrtransfer", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    std::printf("standby disk transfer (ratio = ours / reference; growth = time per byte or entry / that at the "
                "first size; best of %d):\n",
                g_nRuns);
    std::printf("%9s %-22s %10s %-20s %10s %7s %7s\n", "MiB", "what", "ours s", "reference", "ref s", "ratio",
                "growth");
    const SFigures& first = figures.front();
    for (const SFigures& f : figures) {
        const double dGrowth = PerItemGrowth(static_cast<double>(first.nBytes), first.dTransfer,
                                             static_cast<double>(f.nBytes), f.dTransfer);
        const double dDecodeGrowth = PerItemGrowth(static_cast<double>(first.nEntries), first.dDecode,
                                                   static_cast<double>(f.nEntries), f.dDecode);
        const long long nMiB = static_cast<long long>(f.nBytes >> 20);
        std::printf("%9lld %-22s %10.3f %-20s %10.3f %7.2f %7.2f\n", nMiB, "full transfer", f.dTransfer,
                    "restorer to null", f.dRestorer, f.dTransfer / f.dRestorer, dGrowth);
        std::printf("%9lld %-22s %10.3f %-20s %10.3f %7.2f %7.2f\n", nMiB, "full transfer", f.dTransfer,
                    "socat over loopback", f.dSocat, f.dTransfer / f.dSocat, dGrowth);
        std::printf("%9lld %-22s %10.4f %-20s %10.4f %7.2f %7.2f\n", nMiB, "delta info decode", f.dDecode,
                    "bzip2 -dc", f.dBzip2, f.dDecode / f.dBzip2, dDecodeGrowth);
        const std::string sSize = std::to_string(nMiB) + " MiB";
        NoteRatio("full transfer to the standby-VM server, " + sSize, "one restorer pass to /dev/null",
                  f.dTransfer / f.dRestorer, dGrowth);
        NoteRatio("full transfer to the standby-VM server, " + sSize, "socat of the restored file over loopback",
                  f.dTransfer / f.dSocat, dGrowth);
        NoteRatio("delta info decode, " + std::to_string(f.nEntries) + " entries", "bzip2 -dc of its stream",
                  f.dDecode / f.dBzip2, dDecodeGrowth);
        if (!f.bChain)
            continue;
        // growth: time per changed block / that of the 1 % update.
        const double dPerBlock1 = f.dInc1 / static_cast<double>(f.nBlocks1);
        const double dGrowth10 = f.dInc10 / static_cast<double>(f.nBlocks10) / dPerBlock1;
        std::printf("%9lld %-22s %10.3f %-20s %10.3f %7.2f %7.2f\n", nMiB, "incremental 1 %", f.dInc1,
                    "full transfer", f.dFull1, f.dInc1 / f.dFull1, 1.0);
        std::printf("%9lld %-22s %10.3f %-20s %10.3f %7.2f %7.2f\n", nMiB, "incremental 10 %", f.dInc10,
                    "full transfer", f.dFull10, f.dInc10 / f.dFull10, dGrowth10);
        NoteRatio("incremental update, 1 % of the blocks changed, " + sSize, "full transfer of the same generation",
                  f.dInc1 / f.dFull1, 1.0);
        NoteRatio("incremental update, 10 % of the blocks changed, " + sSize, "full transfer of the same generation",
                  f.dInc10 / f.dFull10, dGrowth10);
    }
    PrintRatioLines();
    return nResult;
}
