// Archiving jobs against the scripted archiving server of the tests in its
// discarding mode (common/zekarchiver/testzekarchiver.h: every file wanted,
// every block counted and dropped), over the encrypted link on loopback,
// with the client and its set in a server database, in the same run:
//   - 1 GiB of large files (8 files of 128 MiB, one directory);
//   - 100,000 small files of 1 to 3 KiB (mean 2 KiB), 100 directories of
//     1,000;
// each stored once as a backup client's plain generation, and each archived
// by one job (CreateZekArchivingActivity, every directory queued, the input
// closed, Run with the setting's 2 file workers) against an outside
// reference over the same stored tree:
//   tar -cf - of the directories' folders > /dev/tcp/127.0.0.1/PORT (bash),
//   to a listener of this program that reads and discards.
// Our time runs from the job's opening to the end of its Run; the
// reference's from tar's start to the listener's end of stream.  tar runs
// once untimed first, so that both read from the page cache.
//
// ratio = our time / the reference's (larger is slower).  The reference
// sends one stream; we announce and ask about every file, send its stored
// bytes in blocks of 32,800 and wait for each answer the protocol asks for.
//
// Usage: bench_zekarchiving [--large-mib N] [--small N]
//   the large files' total in MiB (default 1024; 0: none) and the count of
//   small files (default 100000; 0: none).  For a quick run the
//   environment may cut them too: QV_BENCH_ZEK_LARGE_MIB and
//   QV_BENCH_ZEK_SMALL_FILES (the options win).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/archiving/zekarchivingactivity.h"
#include "api/encryptedvalue.h"
#include "api/managerhandler.h"
#include "system/links/zekprotocol.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/bytes.h"
#include "common/clienttools.h"
#include "common/filetree.h"
#include "common/livelocations.h"
#include "common/overridesettings.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "common/tempdir.h"
#include "common/zekarchiver/testzekarchiver.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activity.h"
#include "system/links/zekarchiverconnection.h"
#include "system/links/zekcookie.h"
#include "util/configids.h"

namespace benchzekarchiving {

using Clock = BenchClock;

constexpr int64_t kAccount = 61, kClient = 161, kSet = 2, kSystemId = 7;
constexpr int64_t kApplication = 1;
constexpr int64_t kPerDirectory = 1000;
constexpr int kLargeFiles = 8;
constexpr uint32_t kArchivingTool = 1u << 13;

struct SCase {
    std::string sWhat;
    std::vector<int64_t> directories;
    int64_t nFiles = 0;
    uint64_t nStoredBytes = 0;  // the stored files' bytes, headers included
    double dOurs = 0, dTar = 0;
    uint64_t nSent = 0;         // file data bytes the archiving server got
};

int64_t EnvironmentNumber(const char* pszName, int64_t nDefault)
{
    const char* psz = std::getenv(pszName);
    return psz != nullptr && *psz != 0 ? std::strtoll(psz, nullptr, 10) : nDefault;
}

// The folder of directory d of the set, relative to the location's root.
std::string DirectoryPath(int64_t nDirectory)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kApplication, nDirectory);
    return sPath;
}

bool PutDescription(const std::string& sRoot, const std::string& sPath, const std::string& sText)
{
    std::filesystem::create_directories(sRoot + "/" + sPath);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = sText;
    CApiError error;
    if (!desc.Save(sPath, error)) {
        std::fprintf(stderr, "description of %s: %s\n", sPath.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

// Stores generation 1 of file f of directory d: nSize plain bytes.
uint64_t PutFile(const std::string& sRoot, int64_t nDirectory, int64_t nFile, size_t nSize)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kApplication, nDirectory, nFile, 1);
    Bytes data(nSize);
    uint32_t x = static_cast<uint32_t>(nDirectory * 7919 + nFile * 104729);
    for (size_t i = 0; i < nSize; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = static_cast<unsigned char>(x >> 24);
    }
    extendfs::CDataHeader header = NoCipherHeader(nSize);
    header.backupTime = 1700000000;
    const Bytes stored = StoredFileOf(header, "file" + std::to_string(nFile), data);
    WriteFileBytes(sRoot + "/" + sPath, stored);
    return stored.size();
}

// The set's directories: large files in directory 1, small ones from 2 on.
bool MakeStoredSet(const std::string& sRoot, int64_t nLargeMiB, int64_t nSmallFiles, std::vector<SCase>& cases)
{
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, kAccount, kClient, kSet);
    if (!PutDescription(sRoot, sSetPath, "\\\\host\\docs\\weekly"))
        return false;
    if (nLargeMiB > 0) {
        SCase large;
        large.sWhat = std::to_string(nLargeMiB) + " MiB in " + std::to_string(kLargeFiles) + " large files";
        large.directories = {1};
        if (!PutDescription(sRoot, DirectoryPath(1), "C:\\large"))
            return false;
        const size_t nEach = static_cast<size_t>(nLargeMiB) * (1u << 20) / kLargeFiles;
        for (int64_t f = 1; f <= kLargeFiles; ++f)
            large.nStoredBytes += PutFile(sRoot, 1, f, nEach);
        large.nFiles = kLargeFiles;
        cases.push_back(large);
    }
    if (nSmallFiles > 0) {
        SCase small;
        small.sWhat = std::to_string(nSmallFiles) + " small files";
        for (int64_t n = 0; n < nSmallFiles; ++n) {
            const int64_t nDirectory = 2 + n / kPerDirectory;
            if (n % kPerDirectory == 0) {
                small.directories.push_back(nDirectory);
                if (!PutDescription(sRoot, DirectoryPath(nDirectory), "C:\\small\\d" + std::to_string(nDirectory)))
                    return false;
            }
            small.nStoredBytes += PutFile(sRoot, nDirectory, 1 + n % kPerDirectory,
                                          1024 + static_cast<size_t>((n * 7919) % 2049));
        }
        small.nFiles = nSmallFiles;
        cases.push_back(small);
    }
    return true;
}

// The client, its archiving tool, its set and this server's registration
// on the scripted archiving server.
bool Register(CServerDatabase& db, CTestZekArchiver& archiver)
{
    const Bytes cookie = Pattern(16, 17);
    archiver.AddSystem(kSystemId, "bench", cookie);
    CTestZekArchiver::InstallTestKey();
    UseInstallationSecretsKey();
    std::string sStored;
    CApiError error;
    if (!EncodeZekCookie(cookie.data(), sStored, error)) {
        std::fprintf(stderr, "cookie: %s\n", error.m_sText.c_str());
        return false;
    }
    return db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (61, 'AR61', 'Firm')") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, type, description) VALUES (161, 'AR61', "
                   "'QV161', 3, 'office pc')") &&
           db.Exec("INSERT INTO clients_tools (box_id, tools) VALUES (161, " + StoredToolsValue(kArchivingTool) +
                   ")") &&
           db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (161, 2, 'weekly')") &&
           db.Exec("INSERT INTO zek_server (zek_ip, zek_port, sys_id, cookie, zekactive) VALUES ('127.0.0.1', " +
                   std::to_string(archiver.Port()) + ", " + std::to_string(kSystemId) + ", decode('" +
                   ToHex(FromText(sStored)) + "', 'hex'), 1)");
}

// One job over the case's directories; its seconds, < 0 on failure.
double ArchiveOnce(CTestZekArchiver& archiver, SCase& c)
{
    const CTestZekArchiver::Discarded before = archiver.DiscardedCounts();
    const Clock::time_point t = Clock::now();
    CApiError error;
    std::shared_ptr<CZekArchivingActivity> pJob =
        CreateZekArchivingActivity(kAccount, kClient, kSet, "bench", 0, "bench", 0, error);
    if (!pJob) {
        std::fprintf(stderr, "job: %s\n", error.m_sText.c_str());
        return -1;
    }
    for (const int64_t nDirectory : c.directories) {
        ArchiveItem item;
        item.nDirectoryNumber = kApplication;
        item.nDirectoryId = nDirectory;
        item.nEntryNumber = -1;
        item.generations = {-1};
        if (!pJob->AddArchiveItem(item, error)) {
            std::fprintf(stderr, "item: %s\n", error.m_sText.c_str());
            return -1;
        }
    }
    if (!pJob->WaitForCompletion(error)) {
        std::fprintf(stderr, "input: %s\n", error.m_sText.c_str());
        return -1;
    }
    pJob->Run();
    const double dSeconds = SecondsSince(t);
    const CTestZekArchiver::Discarded after = archiver.DiscardedCounts();
    c.nSent = after.nBytes - before.nBytes;
    const int64_t nErrors = pJob->GetErrorCount();
    pJob.reset();
    if (nErrors != 0 || static_cast<int64_t>(after.nFiles - before.nFiles) != c.nFiles ||
        after.nCancels != before.nCancels) {
        std::fprintf(stderr, "%s: %lld errors, %llu of %lld files arrived, %llu cancelled\n", c.sWhat.c_str(),
                     static_cast<long long>(nErrors), static_cast<unsigned long long>(after.nFiles - before.nFiles),
                     static_cast<long long>(c.nFiles),
                     static_cast<unsigned long long>(after.nCancels - before.nCancels));
        return -1;
    }
    return dSeconds;
}

// tar of the case's folders into a loopback socket whose reader discards;
// its seconds, < 0 on failure.
double TarOnce(const std::string& sRoot, const SCase& c, const std::string& sDir)
{
    const int nListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    if (nListen < 0 || bind(nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(nListen, 1) != 0 || getsockname(nListen, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        std::perror("listener");
        if (nListen >= 0)
            close(nListen);
        return -1;
    }
    // The folders to pack, one a line, for tar's -T.
    const std::string sList = sDir + "/tar-list.txt";
    std::string sNames;
    for (const int64_t nDirectory : c.directories)
        sNames += DirectoryPath(nDirectory) + "\n";
    WriteFileBytes(sList, sNames);
    std::atomic<uint64_t> nRead{0};
    Clock::time_point tEnd;
    const Clock::time_point t = Clock::now();
    std::thread reader([&] {
        const int nSocket = accept(nListen, nullptr, nullptr);
        if (nSocket < 0)
            return;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = read(nSocket, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            nRead += static_cast<uint64_t>(n);
        }
        tEnd = Clock::now();
        close(nSocket);
    });
    const std::string sCommand = "bash -c 'tar -cf - -C \"" + sRoot + "\" -T \"" + sList +
                                 "\" > /dev/tcp/127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + "'";
    const int nStatus = std::system(sCommand.c_str());
    if (nStatus != 0) {
        // The reader waits in accept: a connection of our own ends it.
        const int nWake = socket(AF_INET, SOCK_STREAM, 0);
        connect(nWake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(nWake);
    }
    reader.join();
    close(nListen);
    if (nStatus != 0 || nRead.load() < c.nStoredBytes) {
        std::fprintf(stderr, "tar: status %d, %llu bytes\n", nStatus, static_cast<unsigned long long>(nRead.load()));
        return -1;
    }
    return std::chrono::duration<double>(tEnd - t).count();
}

// The link's threads stopped at the end of a run, also a failed one (the
// process would not end while they run).
struct SLinkThreadsStop {
    ~SLinkThreadsStop()
    {
        g_zekManagerHandler.Stop();
        g_zekManagerHandler.JoinThreads();
        g_zekManagerHandler.Reset();
    }
};

bool RunAll(CServerDatabase& db, const std::string& sDir, int64_t nLargeMiB, int64_t nSmallFiles,
            std::vector<SCase>& cases)
{
    SLinkThreadsStop linkThreads;
    CTestZekArchiver archiver;
    if (!archiver.Start() || !Register(db, archiver))
        return false;
    // The product versions the link announces.
    SetZekVersionTextSource([](int32_t nProduct) { return std::string(nProduct == 9 ? "13.2.0.0" : "14.1.0.2"); });
    archiver.Discard();
    CTestDir storage("qvbench_zekstore_", sDir);
    COverrideSettings settings;
    settings.SetBackupRoot(storage.Path("root/"));
    settings.SetLong(configid::kSnapshotCopies, 0);
    std::filesystem::create_directories(storage.Path("root"));
    CLiveLocations locations;
    locations.Make(storage, {1});
    const std::string sRoot = storage.Path("loc1");
    const Clock::time_point tMade = Clock::now();
    if (!MakeStoredSet(sRoot, nLargeMiB, nSmallFiles, cases))
        return false;
    std::printf("stored set made in %.1f s\n", SecondsSince(tMade));
    for (SCase& c : cases) {
        if (TarOnce(sRoot, c, sDir) < 0)
            return false;
        c.dOurs = ArchiveOnce(archiver, c);
        c.dTar = TarOnce(sRoot, c, sDir);
        if (c.dOurs < 0 || c.dTar < 0)
            return false;
    }
    archiver.Stop();
    return true;
}

}  // namespace benchzekarchiving

int main(int argc, char** argv)
{
    using namespace benchzekarchiving;
    int64_t nLargeMiB = EnvironmentNumber("QV_BENCH_ZEK_LARGE_MIB", 1024);
    int64_t nSmallFiles = EnvironmentNumber("QV_BENCH_ZEK_SMALL_FILES", 100000);
    for (int n = 1; n < argc; ++n) {
        const std::string sOption = argv[n];
        if ((sOption == "--large-mib" || sOption == "--small") && n + 1 < argc) {
            (sOption == "--small" ? nSmallFiles : nLargeMiB) = std::strtoll(argv[++n], nullptr, 10);
            continue;
        }
        std::fprintf(stderr, "usage: bench_zekarchiving [--large-mib N] [--small N]\n");
        return 2;
    }
    if (nLargeMiB < 0 || nSmallFiles < 0 || nLargeMiB + nSmallFiles == 0) {
        std::fprintf(stderr, "nothing to archive\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    // The final status line's pause of every activity would add a second
    // to each job's time.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    std::vector<SCase> cases;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_zekarchiving", {1},
        [&](CServerDatabase& db, const std::string& sDir, int64_t) {
            return RunAll(db, sDir, nLargeMiB, nSmallFiles, cases);
        });
    if (nResult != 0 || cases.empty())
        return 1;
    std::printf("archiving job to the discarding archiving server against tar into a loopback socket "
                "(one run; ratio = ours / tar's time):\n");
    std::printf("%-34s %8s %12s %9s %9s %7s %11s %11s %9s\n", "what", "files", "stored bytes", "ours s", "tar s",
                "ratio", "ours file/s", "tar file/s", "ours MiB/s");
    for (const SCase& c : cases) {
        std::printf("%-34s %8lld %12llu %9.3f %9.3f %7.2f %11.0f %11.0f %9.1f\n", c.sWhat.c_str(),
                    static_cast<long long>(c.nFiles), static_cast<unsigned long long>(c.nStoredBytes), c.dOurs,
                    c.dTar, c.dOurs / c.dTar, static_cast<double>(c.nFiles) / c.dOurs,
                    static_cast<double>(c.nFiles) / c.dTar, static_cast<double>(c.nSent) / (1 << 20) / c.dOurs);
        NoteRatio("archiving job, " + c.sWhat, "tar of the stored tree into a loopback socket", c.dOurs / c.dTar);
    }
    PrintRatioLines();
    return 0;
}
