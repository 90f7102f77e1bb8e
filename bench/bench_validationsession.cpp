// The client-driven validation session through the server as scripts/run.sh
// runs it, over the generated stored files of bench_validation
// (validationsets.h), against the same three programs over the same bytes
// and the bare per-file check, all in the same run.
//
// - "session": the test client (tests/common/backupclient/) logs in, starts
//   a validation of the set (RestoreRequest kind 1, its client and account
//   keys in key blocks under the installation's key-block transport key),
//   names every generation, 1,000 to a directory (one RestoreReqFiles per
//   directory, all posted at once) and waits until every generation's
//   answer has arrived; then Complete.  The clock runs from the start
//   request until the last answer.  Every answer must be a pass (operation
//   2): a failure ends the program.  The session does what the check does
//   plus its own per-generation work: the file-store look-up, the counters
//   and monitor figures, the answer on the client connection.
// - "check": CStoredFileValidator in this process over the same stored files
//   (one worker, as the session has), as bench_validation measures it.
// - references: openssl enc -d, zcat and md5sum over the bytes of all
//   files joined into one slice each (one process, as the session is one
//   worker).
//
// The set is made by a backup of a one-file tree (untimed); the generated
// files are then written into its storage below directories of their own.
// Each size runs one untimed session first (the stored files, the
// references' slices and the server's caches warm), then --reps timed
// ones; figures are medians.  ratio = session time / other time (larger is
// slower); MB/s counts plain bytes (10^6 bytes per MB).
//
// The session took 1.4 to 1.6 times the bare check's time while it wrote
// each generation's result message to the client's socket on its own: a
// profile of the server's worker put 14% of its CPU time in those sends
// (send and, over loopback, the receiving side's TCP work that the kernel
// runs in the sender's call), one send per generation.  The reports now
// leave up to 16 in one write (one packet of the encrypted channel), which
// brings the sends to about 2% and the session to 1.1 to 1.4 times the
// check; what is left of the session's own time is spread over path
// handling, the extended file system's existence test before each open and
// the look-ups around each generation, while the MD5 (25 to 30%) and zlib
// are the check's own.  The time per file falls a little from 1,000 files
// on, as the session's start and the set's lock are spread over more files.
//
// Usage: bench_validationsession [--sizes N[,N...]] [--kib N] [--reps N] [--dir DIR]
//   defaults: 1000,10000,100000 files of 4 to 12 KiB (mean 8 KiB), 3 repetitions
// The PostgreSQL server programs must be installed
// (scripts/bench-backuproundtrip.sh with QV_BENCH_PROGRAM=bench_validationsession
// builds it Release and runs it).
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchratio.h"
#include "activity/common/filekeyslots.h"
#include "api/managercleanup.h"
#include "benchpaths.h"
#include "common/bytes.h"
#include "common/backupclient/restoresession.h"
#include "common/backupclient/scriptserver.h"
#include "common/backupclient/sessionsender.h"
#include "common/backupclient/setcheckcalls.h"
#include "common/backupclient/treebackup.h"
#include "common/cleanuppoolend.h"
#include "common/testclient.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/records/restorerecords.h"
#include "roundtripcommon.h"
#include "validationsets.h"

namespace {

namespace fs = std::filesystem;
using namespace backupclient;
using roundtrip::Die;
using roundtrip::Now;

constexpr std::chrono::seconds kStartDeadline{900};
constexpr std::chrono::seconds kSessionEndDeadline{300};
constexpr std::chrono::minutes kSessionDeadline{30};
constexpr int64_t kAccount = 703;
constexpr int64_t kBox = 803;
constexpr int64_t kSetId = 1;
constexpr const char* kClientNumber = "BENCH-VALIDATE";
constexpr const char* kAccountNumber = "BENCHVALID";
// The account-key type the request names (AES-256).
constexpr int32_t kAccountKeyType = 8;
// The generated files' directories start here, well above the tree's.
constexpr int64_t kFirstDirectory = 1000;

KeyBytes RandomBytes(size_t n)
{
    std::random_device random;
    KeyBytes out(n);
    for (unsigned char& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The installation's secrets before the first start (the script keeps a
// file it finds): a fresh stored-secrets key and the key-block transport
// key, without which the server refuses every validation.
void WriteSecrets(const std::string& sRunDir, const KeyBytes& transport)
{
    const std::string sKeys = sRunDir + "/keys";
    fs::create_directories(sKeys);
    if (chmod(sKeys.c_str(), 0700) != 0)
        Die("cannot restrict " + sKeys);
    const std::string sSecrets = sKeys + "/secrets.cfg";
    {
        const KeyBytes stored = RandomBytes(32);
        std::ofstream out(sSecrets, std::ios::trunc);
        out << "Stored Secrets Key : " << ToHex(stored.data(), stored.size(), true) << "\n"
            << "Key Block Transport Key : " << ToHex(transport.data(), transport.size(), true) << "\n";
        if (!out)
            Die("cannot write " + sSecrets);
    }
    if (chmod(sSecrets.c_str(), 0600) != 0)
        Die("cannot restrict " + sSecrets);
}

// A backup of a one-file tree: the set, its description and its storage.
void BackUpSet(CScriptServer& server, const std::string& sCase, const SClientKeys& keys)
{
    const std::string sTree = sCase + "/tree";
    fs::create_directories(sTree);
    std::ofstream(sTree + "/readme.txt") << "the set of the validation benchmark\n";
    CTreeBackup tree(sTree, sCase + "/client-cache", keys.client, kCodeZlib);
    const int64_t nTime = static_cast<int64_t>(time(nullptr)) - 60;
    std::string sWhy;
    CTestClient client;
    if (!server.LogIn(client, sWhy))
        Die(sWhy);
    CSessionSender sender(client);
    const auto pStarted = sender.Start(FileSetStart(kSetId, "Validation benchmark", nTime, 0));
    if (pStarted->m_Error.m_nNumber != 0)
        Die("StartBackup: " + pStarted->m_Error.m_sText);
    SRunResult result;
    if (!tree.Run(sender, nTime, result, sWhy))
        Die(sWhy);
    if (!result.errors.empty())
        Die("the server refused a file: " + result.errors.front());
    const auto pComplete = sender.Complete(0);
    if (pComplete->m_Error.m_nNumber != 0)
        Die("Complete: " + pComplete->m_Error.m_sText);
    sender.End();
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("the backup session stays open");
}

// The storage location that holds the set: the directory below the
// server's backup root whose path ends with the set's folder.
std::string SetLocationRoot(const std::string& sBackupRoot)
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kAccount, kBox, kSetId);
    while (!sSet.empty() && sSet.back() == '/')
        sSet.pop_back();
    const std::string sSuffix = "/" + sSet;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sBackupRoot)) {
        const std::string s = e.path().string();
        if (e.is_directory() && s.size() > sSuffix.size() &&
            s.compare(s.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
            return s.substr(0, s.size() - sSuffix.size());
    }
    Die("the set's storage is not below " + sBackupRoot);
}

RestoreRequestReq ValidationRequest(const SClientKeys& keys, const KeyBytes& transport)
{
    RestoreRequestReq header;
    header.m_nBackupSetId = kSetId;
    header.m_sBackupSetName = "Validation benchmark";
    header.m_nRequestKind = kRestoreKindValidate;
    header.m_nKeyValue1 = kAccountKeyType;
    FillEscrowKeyBlock(header.m_KeyBlock1, KeyBytes(keys.account.begin(), keys.account.end()), transport.data());
    FillEscrowKeyBlock(header.m_KeyBlock2, KeyBytes(keys.client.begin(), keys.client.end()), transport.data());
    return header;
}

// One validation session over every generation of the set: the seconds from
// the start request to the last answer.  Dies unless every generation
// passed.
double ValidationSession(CScriptServer& server, const validationbench::SGeneratedSet& set, const SClientKeys& keys,
                         const KeyBytes& transport)
{
    std::map<int64_t, std::vector<RestoreReqFilesList>> byDirectory;
    for (const StoredFileKey& key : set.keys) {
        RestoreReqFilesList item;
        item.m_nFileId = key.nFileId;
        item.m_nGeneration = key.nGeneration;
        byDirectory[key.nDirectoryId].push_back(item);
    }
    std::string sWhy;
    CRestoreSession session;
    if (!server.LogIn(session.Client(), sWhy))
        Die(sWhy);
    const double t0 = Now();
    const auto pStarted = session.Start(ValidationRequest(keys, transport));
    if (pStarted->m_Error.m_nNumber != 0)
        Die("RestoreRequest: " + pStarted->m_Error.m_sText);
    for (const auto& [nDirectory, items] : byDirectory)
        session.RequestFiles(static_cast<int32_t>(set.keys.front().nApplicationId), nDirectory, items);
    if (!session.WaitFilesEnded(set.keys.size(), kSessionDeadline))
        Die("not every generation was answered");
    const double dSeconds = Now() - t0;
    const auto pComplete = session.Complete(0);
    if (pComplete->m_Error.m_nNumber != 0)
        Die("Complete: " + pComplete->m_Error.m_sText);
    size_t nPassed = 0;
    std::string sFirstFailure;
    for (const auto& [key, stream] : session.Files()) {
        if (stream.bComplete && !stream.bError)
            ++nPassed;
        else if (sFirstFailure.empty())
            sFirstFailure = "file " + std::to_string(key.nFileId) + ": " + stream.sError;
    }
    session.End();
    if (nPassed != set.keys.size())
        Die("passed " + std::to_string(nPassed) + " of " + std::to_string(set.keys.size()) + " (" + sFirstFailure +
            ")");
    if (!server.SessionsClosed(kSessionEndDeadline, std::chrono::milliseconds(50)))
        Die("the validation session stays open");
    return dSeconds;
}

std::vector<size_t> SizeList(const char* p)
{
    std::vector<size_t> out;
    std::stringstream list(p);
    for (std::string s; std::getline(list, s, ',');)
        out.push_back(std::max<size_t>(1, std::strtoull(s.c_str(), nullptr, 10)));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<size_t> sizes = {1000, 10000, 100000};
    size_t nKiB = 8;
    unsigned nReps = 3;
    std::string sDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes" && i + 1 < argc) {
            sizes = SizeList(argv[++i]);
        } else if (arg == "--kib" && i + 1 < argc) {
            nKiB = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--reps" && i + 1 < argc) {
            nReps = std::max(1u, static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            sDir = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_validationsession [--sizes N[,N...]] [--kib N] [--reps N] [--dir DIR]\n");
            return 2;
        }
    }
    if (sizes.empty())
        Die("nothing to measure");
    roundtrip::SRoundTripOptions options;
    options.sDir = sDir;
    roundtrip::PrepareRun(options, "scripts/bench-backuproundtrip.sh", "qvbench_vs_");

    SClientKeys keys;
    keys.client = roundtrip::PatternKey(37, 11);
    keys.account = roundtrip::PatternKey(53, 7);
    const KeyBytes transport = RandomBytes(16);
    const std::string sRunDir = options.sDir + "/run";
    WriteSecrets(sRunDir, transport);
    std::string sWhy;
    CScriptServer server(SScriptRun{sRunDir, sRunDir + "/run.err", 3, kStartDeadline},
                         SScriptClient{kAccount, kBox, kClientNumber, kAccountNumber});
    // The client proves its keys against the cookies registered for it.
    server.SetClientCookies(KeyCookie(keys.client), KeyCookie(keys.account));
    if (!server.Start(sWhy) || !server.Register(sWhy))
        Die(sWhy);
    const std::string sCase = options.sDir + "/case";
    BackUpSet(server, sCase, keys);
    const std::string sLocation = SetLocationRoot(server.RunDir() + "/backup");
    // This process's own view of the location, for the bare check.
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sLocation, 1000000, 1LL << 42, 0, 0, 0, 0, 0), {});
    extendfs::SetUsageEventSink([](const CApiError&, const char*) {});
    SFileKeySlots slots;
    slots.SetClientKey(kAccountKeyType, keys.client.data(), keys.client.size());

    std::printf("validation session of zlib-coded AES-256 stored files (mean %zu KiB) against the bare check, "
                "openssl enc -d, zcat, md5sum (medians of %u)\n",
                nKiB, nReps);
    std::printf("%8s %9s %9s %9s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "files", "plain MB", "sess f/s",
                "sess MB/s", "sess s", "check s", "x check", "ssl s", "x ssl", "zcat s", "x zcat", "md5 s", "x md5");
    const std::string sSlices = sCase + "/slices";
    double dFirstPerFile = 0;
    for (size_t nFiles : sizes) {
        fs::remove_all(sSlices);
        fs::create_directories(sSlices);
        // Sizes grow: the files of a smaller size are the first ones of the
        // larger, rewritten with the same bytes.
        validationbench::SGeneratedSet set;
        if (!validationbench::GenerateSet(nFiles, nKiB, {1},
                                          validationbench::SSetPlace{kAccount, kBox, kSetId,
                                                                     CTreeBackup::kApplicationId, kFirstDirectory},
                                          sLocation, sSlices, keys, set))
            Die("the set was not generated");
        const validationbench::CReferences references(sSlices, 1, keys);
        const double dMB = static_cast<double>(set.nPlainBytes) / 1e6;
        bool bOk = true;
        double dCheck = 0;
        // Untimed: every side once.
        ValidationSession(server, set, keys, transport);
        bOk = validationbench::ValidateSet(set, 1, slots, dCheck) && bOk;
        references.Run(bOk);
        std::vector<double> session, check, ssl, zcat, md5, xCheck, xSsl, xZcat, xMd5;
        for (unsigned r = 0; r < nReps; ++r) {
            const double dSession = ValidationSession(server, set, keys, transport);
            bOk = validationbench::ValidateSet(set, 1, slots, dCheck) && bOk;
            const validationbench::SReferenceSeconds ref = references.Run(bOk);
            session.push_back(dSession);
            check.push_back(dCheck);
            ssl.push_back(ref.dOpenSsl);
            zcat.push_back(ref.dZcat);
            md5.push_back(ref.dMd5);
            xCheck.push_back(dSession / dCheck);
            xSsl.push_back(dSession / ref.dOpenSsl);
            xZcat.push_back(dSession / ref.dZcat);
            xMd5.push_back(dSession / ref.dMd5);
        }
        if (!bOk)
            Die("the bare check failed a file or a reference program failed");
        const double dSession = Median(session);
        std::printf("%8zu %9.1f %9.0f %9.1f %8.3f %8.3f %8.2f %8.3f %8.2f %8.3f %8.2f %8.3f %8.2f\n", nFiles, dMB,
                    static_cast<double>(nFiles) / dSession, dMB / dSession, dSession, Median(check), Median(xCheck),
                    Median(ssl), Median(xSsl), Median(zcat), Median(xZcat), Median(md5), Median(xMd5));
        std::fflush(stdout);
        const double dPerFile = dSession / static_cast<double>(nFiles);
        if (dFirstPerFile == 0)
            dFirstPerFile = dPerFile;
        const std::string sWhat = "validation session, " + std::to_string(nFiles) + " files";
        NoteRatio(sWhat, "the bare check", Median(xCheck), dPerFile / dFirstPerFile);
        NoteRatio(sWhat, "openssl decipher", Median(xSsl), dPerFile / dFirstPerFile);
        NoteRatio(sWhat, "zcat", Median(xZcat), dPerFile / dFirstPerFile);
        NoteRatio(sWhat, "md5sum", Median(xMd5), dPerFile / dFirstPerFile);
    }
    PrintRatioLines();
    g_sPathManager.GetExtendFS()->ClearLocations();
    server.Stop();
    if (!FinishCleanupPool(g_ManagerCleanup))
        Die("the clean-up pool did not finish shutting down closed connections");
    if (options.bOwnDir)
        fs::remove_all(options.sDir);
    return 0;
}
