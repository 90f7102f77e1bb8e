// bench_mediawriter: one media order written onto unlimited media (one
// disk, one writer) from a stored set of 1,000, 10,000 and 100,000 files
// against `tar cf` of the same rebuilt files (the order's disk directory
// itself, each file exactly the bytes the writer put there), in the same
// run; the reference runs after the writer, so both read from the page
// cache.
//
// The set: 100 files to a directory, each stored file a version-23 header,
// its name and --bytes bytes of data (8 KiB unless given), the
// descriptions of the set and its directories, the order's rows
// (cdspecs, cdrequests, customer, qvbox, backup_sets).  The writer must
// end the order complete (state 4) with every file written.
//
// ratio = writer time / tar time (larger is slower); per file = time /
// files; growth = time per file at this size / time per file at the first
// size (1.00: linear).
//
// Usage: bench_mediawriter [--quick] [--files N] [--bytes N]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "activity/media/mediaorderactivities.h"
#include "activity/media/mediaorderhooks.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchserverdb.h"
#include "benchshell.h"
#include "common/serverconnection.h"
#include "common/storedfile.h"
#include "common/storedsecret.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "qvsystem/app/serverhooks.h"
#include "system/chain/activity.h"

namespace fs = std::filesystem;

namespace {

using Clock = BenchClock;

// The same ids stand as literals in the INSERT statements of RunSize (3, 7, 11 and 41), so a
// change here must be made there too. kRequest also names the order's directory below the buffer
// root.
constexpr int64_t kAccount = 3, kClient = 7, kSet = 11, kApp = 1, kRequest = 41;
constexpr int64_t kFilesPerDirectory = 100;

// Times are in seconds. RunSize fills one of these per size, and main keeps it only when that size
// succeeded.
struct SMediaFigures {
    int64_t nFiles = 0;
    double dWriter = 0, dTar = 0;
};

// Set by RunSize before the writer runs and read by AcceptUnderBufferRoot. While it is empty,
// every path is refused.
std::string g_sBufferRoot;

// Media buffer check that main installs through SetMediaBufferCheck. It compares the start of the
// path text with the current root; the order's buf_dir is that root plus a slash, so it passes.
bool AcceptUnderBufferRoot(const std::string& sPath, CApiError& error)
{
    if (!g_sBufferRoot.empty() && sPath.compare(0, g_sBufferRoot.size(), g_sBufferRoot) == 0)
        return true;
    error.SetError(-1, "outside the bench's buffer root", 0x301);
    return false;
}

// Directory number 0 stands for the set itself and goes to GetSetPath with application 0. The path
// that comes back is relative to the location, which is why sLoc is put in front to create the
// directory, while Save takes it without the prefix.
bool Describe(const std::string& sLoc, int64_t nDirectory)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, nDirectory > 0 ? kApp : 0, nDirectory);
    fs::create_directories(sLoc + "/" + sPath);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.text1 = nDirectory == 0 ? "Bench set" : "C:\\bench\\" + std::to_string(nDirectory);
    CApiError error;
    if (!desc.Save(sPath, error)) {
        std::fprintf(stderr, "description of %s: %s\n", sPath.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

// Runs after RunSize has registered the storage location, and stops at the first description or
// file that fails.
bool WriteSet(const std::string& sLoc, int64_t nFiles, size_t nBytes)
{
    if (!Describe(sLoc, 0))
        return false;
    std::string sData(nBytes, '\0');
    // The fixed start value makes every run write the same bytes. The state carries on from file
    // to file, so the files of one set differ in content.
    uint32_t x = 12345;
    for (int64_t nFile = 1; nFile <= nFiles; ++nFile) {
        // File numbers start at 1: files 1 to 100 give directory 1, and file 101 gives (101 - 1) /
        // 100 + 1 = 2. The description is written once, when the first file of a directory comes
        // up (1, 101, 201).
        const int64_t nDirectory = (nFile - 1) / kFilesPerDirectory + 1;
        if ((nFile - 1) % kFilesPerDirectory == 0 && !Describe(sLoc, nDirectory))
            return false;
        for (char& c : sData) {
            // Unsigned arithmetic wraps modulo 2^32. The byte is taken from bits 16 to 23 because
            // the low bits of such a generator repeat after short periods.
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 16);
        }
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kApp, nDirectory, nFile, 1);
        const fs::path path(sLoc + "/" + sPath);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << StoredHeaderBytes(23, 0, sData.size(), "file" + std::to_string(nFile) + ".bin") << sData;
        if (!out) {
            std::fprintf(stderr, "stored file %s not written\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Strips the line ends after the query's output so that the caller can compare the value exactly.
std::string One(CServerDatabase& db, const std::string& sSQL)
{
    std::string s = db.Query(sSQL);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Only writer.Run() and the tar command are timed; preparing the rows and the set stays outside. A
// failure skips the later steps but still reaches the cleanup at the end.
bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nFiles, size_t nBytes, SMediaFigures& f)
{
    f.nFiles = nFiles;
    const std::string sLoc = sDir + "/loc" + std::to_string(nFiles);
    for (const char* psz : {"/data", "/tmp", "/trash"})
        fs::create_directories(sLoc + psz);
    auto* pLocation = new extendfs::CStorageLocation(1, sLoc, 1LL << 40, 1LL << 50, 0, 0, 0, 0, 0);
    g_sPathManager.GetExtendFS()->SetStorageLocations(pLocation, {});
    g_sBufferRoot = sDir + "/media" + std::to_string(nFiles);
    fs::create_directories(g_sBufferRoot);
    // The rows of the previous size go first, since each size inserts the same ids again. The
    // chain stops at the first statement that fails, and WriteSet is then skipped.
    bool bOk = db.Exec("DELETE FROM cdrequests") && db.Exec("DELETE FROM cdspecs") &&
               db.Exec("DELETE FROM backup_sets") && db.Exec("DELETE FROM qvbox") &&
               db.Exec("DELETE FROM customer") &&
               db.Exec("INSERT INTO customer (account_id, account_num) VALUES (3, 'A003')") &&
               db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (7, 'A003', 'C7')") &&
               db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name) VALUES (7, 11, 'Bench set')") &&
               db.Exec("INSERT INTO cdspecs (media) VALUES ('UNLIMITED')") &&
               db.Exec("INSERT INTO cdrequests (id, state, boxid, accountid, setid, media, username, bsetname, "
                       "buf_dir, options) VALUES (41, 2, 7, 3, 11, 'UNLIMITED', 'bench', 'Bench set', '" +
                       g_sBufferRoot + "/', 0)");
    bOk = bOk && WriteSet(sLoc, nFiles, nBytes);
    if (bOk) {
        CCDWriterActivity writer(kRequest, 1, 5, 0, 0, nullptr, 0);
        const Clock::time_point t = Clock::now();
        writer.Run();
        f.dWriter = SecondsSince(t);
        // The order's own row decides success: for 1,000 files it must read exactly "4|1000". An
        // order that ends in another state or with another count fails this size, and its time is
        // not reported.
        const std::string sResult = One(db, "SELECT state || '|' || numfiles FROM cdrequests WHERE id = 41");
        if (sResult != "4|" + std::to_string(nFiles)) {
            CApiError last;
            writer.GetLastError(last);
            std::fprintf(stderr, "the order ended as %s (state|files), %lld errors; the last: %s\n", sResult.c_str(),
                         static_cast<long long>(writer.GetErrorCount()), last.m_sText.c_str());
            bOk = false;
        }
    }
    const std::string sDisk = g_sBufferRoot + "/" + std::to_string(kRequest) + "/DISK001";
    if (bOk) {
        // With -C, tar archives names relative to the disk directory. The archive lies outside
        // that directory, so it cannot include itself.
        f.dTar = TimeShell("tar cf " + Quoted(sDir + "/ref.tar") + " -C " + Quoted(sDisk) + " .");
        // Besides catching a failed command, this keeps zero out of the divisor of the ratio in
        // main.
        bOk = f.dTar > 0;
    }
    g_sPathManager.GetExtendFS()->ClearLocations();
    // The error_code overloads keep a missing path from throwing, so cleanup after an early
    // failure leaves bOk as it was. Removing the trees here also frees the disk before the next
    // size.
    std::error_code ec;
    fs::remove_all(sLoc, ec);
    fs::remove_all(g_sBufferRoot, ec);
    fs::remove(sDir + "/ref.tar", ec);
    return bOk;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    size_t nBytes = 8192;
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (TakeSizeOption(argc, argv, n, "--files", sizes))
            continue;
        // Zero is accepted and gives stored files without data. A negative value, or --bytes as
        // the last argument, falls through to the usage text and exit code 2.
        if (sArg == "--bytes" && n + 1 < argc && std::atoll(argv[n + 1]) >= 0) {
            nBytes = static_cast<size_t>(std::atoll(argv[++n]));
        } else {
            std::fprintf(stderr, "usage: bench_mediawriter [--quick] [--files N] [--bytes N]\n");
            return 2;
        }
    }
    InstallKeyTranslator();
    InstallServerHooks();
    if (!InstallBenchResources())
        return 1;
    // Set before any activity runs, so that this pause cannot add to the measured time.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    UseInstallationSecretsKey();
    SetMediaBufferCheck(&AcceptUnderBufferRoot);
    std::vector<SMediaFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_mediawriter", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nFiles) {
            SMediaFigures f;
            if (!RunSize(db, sDir, nFiles, nBytes, f))
                return false;
            figures.push_back(f);
            std::printf("%lld files done\n", static_cast<long long>(nFiles));
            std::fflush(stdout);
            return true;
        });
    SetMediaBufferCheck(nullptr);
    // Without this return, front() below would be called on an empty vector, which is undefined.
    if (figures.empty())
        return nResult;
    std::printf("\nmedia order of files of %zu bytes onto unlimited media against tar cf of the written files:\n",
                nBytes);
    std::printf("%8s %9s %9s %9s %10s %10s %8s\n", "files", "write s", "tar s", "ratio", "write us/f", "tar us/f",
                "growth");
    // The first size that succeeded is the baseline, so its own growth is 1.00.
    const SMediaFigures& first = figures.front();
    for (const SMediaFigures& f : figures) {
        const double dFiles = static_cast<double>(f.nFiles);
        // If 1,000 files take 2 s and 10,000 take 30 s, the time per file goes from 2000 to 3000
        // us and growth shows 1.50; with tar at 10 s for the larger size, its ratio is 3.00.
        std::printf("%8lld %9.3f %9.3f %9.2f %10.1f %10.1f %8.2f\n", static_cast<long long>(f.nFiles), f.dWriter,
                    f.dTar, f.dWriter / f.dTar, 1e6 * f.dWriter / dFiles, 1e6 * f.dTar / dFiles,
                    (f.dWriter / dFiles) / (first.dWriter / static_cast<double>(first.nFiles)));
    }
    for (const SMediaFigures& f : figures)
        PrintRatioLine("media order, " + std::to_string(f.nFiles) + " files of " + std::to_string(nBytes) + " bytes",
                       "tar cf", f.dWriter / f.dTar,
                       PerItemGrowth(static_cast<double>(first.nFiles), first.dWriter, static_cast<double>(f.nFiles),
                                     f.dWriter));
    return nResult;
}
