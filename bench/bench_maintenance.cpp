// bench_maintenance: the maintenance activities over trees of 1,000, 10,000
// and 100,000 files, one run each, against the system tools doing the same
// work on the same tree in the same run.
//
// - scan: the storage scan of a location's data tree (no extra worker and
//   three) against `find | wc -l` and `du -s` of that tree;
// - trash: the trash emptying of a location whose trash holds every file,
//   all deleted ten days ago, against `find -delete` of a copy of the tree;
// - statistics: the statistics scan of one set whose generations are the
//   files, each a stored header padded to 1 KiB, against
//   `find -type f -exec head -c 96 {} +` of the same tree;
// - recovery: the disaster-recovery rescan of the libraries, quick
//   (existence) and full (every header), over a public library of as many
//   files, against `find -type f -exec head -c 96 {} +` of the library;
// - set recovery: the same rescan of one set, quick (every generation
//   exists) and full (every header read, the chains rebuilt), over a set
//   whose generations are the files (masters padded to 1 KiB), against
//   `find -type f -exec head -c 96 {} +` of the set's tree;
// - daily administration: the administration of that set's client (the
//   set changed: every generation read and counted, the descriptions,
//   backup_sets and storage rows written), once keeping every file
//   separate and once packing them into the directories' file stores,
//   against the same reference;
// - lib_files: the library clean-up's check of as many lib_files rows, one
//   for each of those generations (library links, so every row stays),
//   against psql's COPY of the same rows;
// - logs: the log clean-up archiving as many rows of one month of a log
//   table into its export file and deleting them, against psql's \copy of
//   the same rows into a file and a DELETE of them.
//
// Every reference that walks a tree runs once untimed first, so both sides
// read from the page cache; every task checks that it handled every file
// (row), without an error.  The server database is one of its own on the
// server the PG* variables name, else on a throw-away cluster.  ratio = our
// time / reference time (larger is slower); growth = time per file at this
// size / time per file at 1,000 (1.00: linear).
//
// Usage: bench_maintenance [--quick] [--files N] [--only TASKS]
//   --quick: 1,000 and 10,000 files; --only: a comma-separated subset of
//   scan, trash, statistics, libfiles, recovery, set (the set recovery and
//   both administrations), logs (libfiles runs the statistics scan too,
//   which writes its files); the other tasks are left out of the tables.
//
// Why the figures are what they are: one thread of the scan does find's walk
// plus an lstat of every entry (what du does); three extra workers take it
// below du and to find's time.  The trash emptying at 100,000 files moves
// most between runs, most likely as the deletions of freshly written files
// meet the write-back of the 100 MB just written.  The statistics scan opens
// every generation once and decodes its header (under the set's lock, the
// buckets published at most once a second).  The set rescan runs on the
// activity's one thread: quick (an existence check per generation plus the
// directory's listing, file store and id-cache entry) keeps to head's time,
// full (every header decoded, each file's chain analysed) takes 1.4 to 2.5
// times it.  The lib_files check opens and decodes every row's file (four
// threads per batch of rows) where COPY only reads the rows: five system
// calls a file, which keep its time per row above COPY's.  The log clean-up
// converts every row to UTF-16 with local time texts, writes the month in
// windows of about 10,000 rows (128 KiB writes), syncs each window before
// its DELETE and deletes window by window, where psql sends one statement.  The daily administration opens
// every generation and decodes its file and delta headers (head reads 96
// bytes), looks at the directory's file store and writes the descriptions
// and rows: about twice head's time.  Packing reads every generation whole,
// writes it into its directory's file store, closes the store, forces it
// to disk (32 directories' stores at once) and only then removes (moves
// into the trash) the files: a copy and a deletion of every file, and two
// syncs a directory.  The move into the trash (a rename a file, with the
// trash on as by default) takes about a third of the packing run's time,
// the walk's header reads a fifth, the copy into the store a sixth: head
// does none of these.  Below 10,000 rows
// psql's start dominates its figures.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchcommon.h"
#include "benchratio.h"
#include "activity/maintenance/cleanlibraryactivity.h"
#include "activity/maintenance/cleanlogsactivity.h"
#include "activity/maintenance/emptytrashactivity.h"
#include "activity/recovery/recoveryactivity.h"
#include "activity/maintenance/statisticscan.h"
#include "activity/maintenance/storagescanactivity.h"
#include "activity/maintenance/sysadminactivity.h"
#include "benchclock.h"
#include "benchshell.h"
#include "benchcluster.h"
#include "benchserverdb.h"
#include "common/buildpaths.h"
#include "common/overridesettings.h"
#include "common/recordinglibraryqueues.h"
#include "common/runprogram.h"
#include "common/serverconnection.h"
#include "common/storedfile.h"
#include "common/timezone.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activity.h"
#include "system/chain/activitymanager.h"

namespace fs = std::filesystem;

namespace {

using Clock = BenchClock;

constexpr int64_t kFilesPerDirectory = 100;
constexpr int64_t kDirectoriesPerLevel = 100;
constexpr size_t kFileBytes = 1024;
constexpr int32_t kLoadSummary = 4;  // the log code of load_summary

// The tasks --only names (all by default).
struct STasks {
    bool bScan = true, bTrash = true, bStatistics = true, bLibFiles = true, bRecovery = true, bSet = true,
         bLogs = true;
};
STasks g_Tasks;

// Parses --only's list into g_Tasks; false on an unknown name.
bool ParseTasks(const std::string& sList)
{
    g_Tasks = STasks{false, false, false, false, false, false, false};
    size_t nAt = 0;
    while (nAt <= sList.size()) {
        const size_t nEnd = std::min(sList.find(',', nAt), sList.size());
        const std::string sName = sList.substr(nAt, nEnd - nAt);
        if (sName == "scan")
            g_Tasks.bScan = true;
        else if (sName == "trash")
            g_Tasks.bTrash = true;
        else if (sName == "statistics")
            g_Tasks.bStatistics = true;
        else if (sName == "libfiles")
            g_Tasks.bStatistics = g_Tasks.bLibFiles = true;
        else if (sName == "recovery")
            g_Tasks.bRecovery = true;
        else if (sName == "set")
            g_Tasks.bSet = true;
        else if (sName == "logs")
            g_Tasks.bLogs = true;
        else
            return false;
        nAt = nEnd + 1;
    }
    return true;
}

struct SFigures {
    int64_t nFiles = 0;
    double dScan0 = 0, dScan3 = 0, dFind = 0, dDu = 0;
    double dTrash0 = 0, dTrash3 = 0, dFindDelete = 0;
    double dStats = 0, dHead = 0;
    double dQuick = 0, dFull = 0, dLibHead = 0;
    double dSetQuick = 0, dSetFull = 0, dSetHead = 0;
    double dAdmin = 0, dAdminPack = 0, dAdminHead = 0;
    double dLibFiles = 0, dCopy = 0;
    double dLogs = 0, dPsql = 0;
};

// The relative path of file n: two levels of directories, 100 files each.
std::string RelPath(int64_t n)
{
    const int64_t nDir = n / kFilesPerDirectory;
    return "d" + std::to_string(nDir / kDirectoriesPerLevel) + "/e" + std::to_string(nDir % kDirectoriesPerLevel) +
           "/f" + std::to_string(n % kFilesPerDirectory);
}

// nFiles files of the bytes sBytes, file n at the path pathOfFile(n); a
// directory is made when a path first leaves the one before.
template <class F>
void WriteFiles(int64_t nFiles, F&& pathOfFile, const std::string& sBytes)
{
    std::string sLastDir;
    for (int64_t n = 0; n < nFiles; ++n) {
        const std::string sPath = pathOfFile(n);
        const std::string sDir = fs::path(sPath).parent_path().string();
        if (sDir != sLastDir) {
            fs::create_directories(sDir);
            sLastDir = sDir;
        }
        std::ofstream(sPath, std::ios::binary) << sBytes;
    }
}

// nFiles files, each at the path pathOf gives for its RelPath.
template <class F>
void BuildTree(int64_t nFiles, F&& pathOf)
{
    static const std::string sBytes(kFileBytes, 'm');
    WriteFiles(nFiles, [&](int64_t n) { return pathOf(RelPath(n)); }, sBytes);
}

// One activity run to its end: start(error) starts it; dSeconds is the time
// from before the start until every activity of the manager has ended.
// False, with "<pszWhat> not started: <error>" on standard error, when it
// does not start.
template <class Start>
bool TimedRun(CActivityManager& activities, const char* pszWhat, Start&& start, double& dSeconds)
{
    CApiError error;
    const Clock::time_point t = Clock::now();
    if (!start(error)) {
        std::fprintf(stderr, "%s not started: %s\n", pszWhat, error.m_sText.c_str());
        return false;
    }
    activities.WaitForActivities();
    dSeconds = SecondsSince(t);
    return true;
}

bool RunScan(CActivityManager& activities, int32_t nWorkers, int64_t nEntries, double& dSeconds)
{
    std::shared_ptr<CQvStorageScan> pScan;
    if (!TimedRun(
            activities, "scan",
            [&](CApiError& error) { return StartStorageScanActivity(activities, 1, "", nWorkers, false, error, &pScan); },
            dSeconds))
        return false;
    if (pScan->GetItemCount() != nEntries || !pScan->StoredFigures()) {
        std::fprintf(stderr, "scan counted %lld entries, expected %lld\n", static_cast<long long>(pScan->GetItemCount()),
                     static_cast<long long>(nEntries));
        return false;
    }
    return true;
}

bool RunTrash(CActivityManager& activities, extendfs::CStorageLocation* pLocation, int64_t nFiles,
              int32_t nWorkers, double& dSeconds)
{
    const time_t tDeleted = time(nullptr) - 10 * 86400;
    int64_t nSequence = 0;
    BuildTree(nFiles, [&](const std::string& sRel) { return pLocation->TrashName(sRel, tDeleted, ++nSequence); });
    extendfs::LocationUsageDelta delta;
    delta.trashFilesAdded = nFiles;
    delta.trashSizeAdded = nFiles * static_cast<int64_t>(kFileBytes);
    pLocation->ApplyDeltas(delta);
    auto pTrash = std::make_shared<CEmptyTrash>(pLocation, nWorkers, 1, "bench");
    if (!TimedRun(activities, "trash emptying",
                  [&](CApiError& error) { return activities.StartActivity(pTrash, error); }, dSeconds))
        return false;
    if (pTrash->GetDeletedFiles() != nFiles) {
        std::fprintf(stderr, "trash emptying deleted %lld files, expected %lld\n",
                     static_cast<long long>(pTrash->GetDeletedFiles()), static_cast<long long>(nFiles));
        return false;
    }
    return true;
}

CStatisticScanList ScaleItem(int32_t nType, double dLimit, int64_t nFiles = 0, double dValue = 0)
{
    CStatisticScanList item;
    item.m_nType = nType;
    item.m_dLimit = dLimit;
    item.m_nFiles = nFiles;
    item.m_dProtSize = dValue;
    return item;
}

// nFiles generations of one set (account 5, client 7, set 2, share 1), 100
// to a directory, then the statistics scan of the whole storage and the
// reference over the set's tree.
// A stored generation's bytes: its header, padded to 1 KiB.
std::string StoredBytes(uint64_t nFlags = 0x8000 | 0x20000)  // a master that is a library link
{
    extendfs::CDataHeader header = NoCipherHeader(4096);
    header.streamSize = 0;
    header.fileFlags = nFlags;
    std::string sBytes = EncodeStoredHeader<std::string>(header, false);
    sBytes.resize(kFileBytes, 'x');
    return sBytes;
}

bool RunStatistics(CActivityManager& activities, const std::string& sLoc, int64_t nFiles, SFigures& f)
{
    const std::string sBytes = StoredBytes();
    if (sBytes.empty())
        return false;
    WriteFiles(
        nFiles,
        [&](int64_t n) {
            std::string sLogical;
            g_sPathManager.GetSetPath(sLogical, 5, 7, 2, 1, n / kFilesPerDirectory + 1, n % kFilesPerDirectory + 1, 1);
            return sLoc + "/" + sLogical;
        },
        sBytes);
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, 5, 7, 2);
    std::string sOutput;
    const std::string sHead = "find " + Quoted(sLoc + "/" + sSet) + " -type f -exec head -c 96 {} + >/dev/null";
    if (TimeShell(sHead, sOutput) < 0)  // the warm-up
        return false;
    std::shared_ptr<CStoreScan> pScan;
    const auto start = [&](CApiError& error) {
        return StartStatisticScan(
            activities, {ScaleItem(1, 100), ScaleItem(1, 1000), ScaleItem(2, 500), ScaleItem(3, -1, -1, -1)}, error,
            &pScan);
    };
    if (!TimedRun(activities, "statistics scan", start, f.dStats))
        return false;
    CStatisticScanResp resp;
    std::vector<CStatisticScanList> vList;
    ReadStatisticScan(resp, vList);
    int64_t nCounted = 0;
    for (const CStatisticScanList& item : vList)
        if (item.m_nType == 1)
            nCounted += item.m_nFiles;
    if (pScan->GetErrorCount() != 0 || nCounted != nFiles) {
        std::fprintf(stderr, "statistics scan counted %lld files, expected %lld\n", static_cast<long long>(nCounted),
                     static_cast<long long>(nFiles));
        return false;
    }
    f.dHead = TimeShell(sHead, sOutput);
    return f.dHead >= 0;
}

bool RunRecovery(CActivityManager& activities, bool bFull, int64_t nFiles, double& dSeconds)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecoveryScanFlag, bFull ? 1 : 0);
    auto pRecovery = std::make_shared<CQvRecovery>(0, 0, 0, "Libraries", nullptr, nullptr);
    if (!TimedRun(activities, "recovery",
                  [&](CApiError& error) { return StartRecoveryActivity(activities, pRecovery, error); }, dSeconds))
        return false;
    if (pRecovery->GetErrorCount() != 0 || pRecovery->GetCounters().nLibrary != nFiles) {
        std::fprintf(stderr, "recovery checked %lld library files (%lld errors), expected %lld\n",
                     static_cast<long long>(pRecovery->GetCounters().nLibrary),
                     static_cast<long long>(pRecovery->GetErrorCount()), static_cast<long long>(nFiles));
        return false;
    }
    return true;
}

// The public library alone in the data directory, nFiles files of stored
// bytes; the recovery of the libraries quick and full and the reference.
bool RunLibraryRecovery(CActivityManager& activities, const std::string& sLoc, int64_t nFiles, SFigures& f)
{
    const std::string sBytes = StoredBytes();
    if (sBytes.empty())
        return false;
    WriteFiles(
        nFiles,
        [&](int64_t n) {
            std::string sLogical;
            g_sPathManager.GetIdDirName(sLogical, 0, 0, n + 1);
            return sLoc + "/" + sLogical;
        },
        sBytes);
    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, 0, 0);
    std::string sOutput;
    const std::string sHead = "find " + Quoted(sLoc + "/" + sLibrary) + " -type f -exec head -c 96 {} + >/dev/null";
    if (TimeShell(sHead, sOutput) < 0)  // the warm-up
        return false;
    if (!RunRecovery(activities, false, nFiles, f.dQuick) || !RunRecovery(activities, true, nFiles, f.dFull))
        return false;
    f.dLibHead = TimeShell(sHead, sOutput);
    return f.dLibHead >= 0;
}

// The recovery manager's side of a set's rescan: the last event.
class CLastEvent : public IRecoveryReport {
public:
    void UpdateRequest(int64_t, int64_t, int32_t nEvent, bool) override { m_nLast = nEvent; }
    int32_t m_nLast = -1;
};

constexpr int64_t kSetAccount = 5, kSetClient = 7, kSetNumber = 3, kSetShare = 1;

bool RunSetRecoveryOnce(CActivityManager& activities, bool bFull, int64_t nFiles, double& dSeconds)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRecoveryScanFlag, bFull ? 1 : 0);
    CLastEvent events;
    auto pRecovery = std::make_shared<CQvRecovery>(kSetAccount, kSetClient, kSetNumber, "Set", nullptr, &events);
    if (!TimedRun(activities, "set recovery",
                  [&](CApiError& error) { return StartRecoveryActivity(activities, pRecovery, error); }, dSeconds))
        return false;
    if (events.m_nLast != CQvRecovery::kEventFinished || pRecovery->GetCounters().nRegular != nFiles) {
        CApiError last;
        pRecovery->GetLastError(last);
        std::fprintf(stderr, "set recovery counted %lld generations (%lld errors, the last: %s; event %d), "
                     "expected %lld\n",
                     static_cast<long long>(pRecovery->GetCounters().nRegular),
                     static_cast<long long>(pRecovery->GetErrorCount()), last.m_sText.c_str(), events.m_nLast,
                     static_cast<long long>(nFiles));
        return false;
    }
    return true;
}

// The description of the set (nDirectory 0) or of one of its directories:
// changed since the last administration, the set's file-store mode.
bool DescribeSetDirectory(const std::string& sLoc, int64_t nDirectory, int64_t nFileStoreMode)
{
    std::string sPath;
    if (nDirectory == 0)
        g_sPathManager.GetSetPath(sPath, kSetAccount, kSetClient, kSetNumber);
    else
        g_sPathManager.GetSetPath(sPath, kSetAccount, kSetClient, kSetNumber, kSetShare, nDirectory);
    fs::create_directories(sLoc + "/" + sPath);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    desc.flags = CQvSysAdmin::kFlagChanged;
    desc.headerValue3 = nFileStoreMode;
    desc.syncTime = static_cast<int64_t>(time(nullptr)) - 86400;
    CApiError error;
    if (!desc.Save(sPath, error)) {
        std::fprintf(stderr, "description of %s: %s\n", sPath.c_str(), error.m_sText.c_str());
        return false;
    }
    return true;
}

// One daily administration of the set's client (every changed set walked,
// every generation read and counted, the figures written); the count of
// the set's backup_sets row must be the files'.
bool RunSysAdminOnce(CServerDatabase& db, CActivityManager& activities, int64_t nFiles, int nRun, double& dSeconds)
{
    auto pAdmin = std::make_shared<CQvSysAdmin>(kSetAccount, kSetClient, -1, 0, nullptr, "C7", nullptr);
    if (!TimedRun(activities, "daily administration",
                  [&](CApiError& error) { return activities.StartActivity(pAdmin, error); }, dSeconds))
        return false;
    const std::string sRow = db.Query("SELECT files FROM backup_sets WHERE box_id = " + std::to_string(kSetClient) +
                                      " AND req_id = " + std::to_string(kSetNumber));
    // Each run adds the client's storage row with the set's files.
    const std::string sStorage = db.Query("SELECT count(*) FROM storage WHERE qvbox_snum = 'C7' AND online_files = " +
                                          std::to_string(nFiles));
    if (pAdmin->GetErrorCount() != 0 || pAdmin->Totals().CountSum() != nFiles ||
        sRow != std::to_string(nFiles) + "\n" || sStorage != std::to_string(nRun) + "\n") {
        CApiError last;
        pAdmin->GetLastError(last);
        std::fprintf(stderr, "daily administration counted %lld generations, backup_sets %s, storage rows %s (%lld "
                     "errors, the last: %s), expected %lld\n",
                     static_cast<long long>(pAdmin->Totals().CountSum()), sRow.c_str(), sStorage.c_str(),
                     static_cast<long long>(pAdmin->GetErrorCount()), last.m_sText.c_str(),
                     static_cast<long long>(nFiles));
        return false;
    }
    return true;
}

// One set (account 5, client 7, set 3, share 1) alone in the data
// directory, nFiles whole generations 100 to a directory, with the
// descriptions of the set and its directories and its backup_sets row.
// Its rescan quick and full (which rebuild the id cache), then the daily
// administration keeping every file separate and the one that packs them
// into the directories' file stores, and the reference.
bool RunSetRecovery(CServerDatabase& db, CActivityManager& activities, const std::string& sLoc, int64_t nFiles,
                    SFigures& f)
{
    const std::string sBytes = StoredBytes(0);   // whole files: no delta information
    if (sBytes.empty())
        return false;
    const std::string sClient = std::to_string(kSetClient);
    if (!db.Exec("DELETE FROM backup_sets WHERE box_id = " + sClient) ||
        !db.Exec("DELETE FROM storage WHERE qvbox_snum = 'C7'") || !db.Exec("DELETE FROM qvbox WHERE box_id = " + sClient) ||
        !db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (" + sClient + ", 'A5', 'C7')") ||
        !db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (" + sClient + ", " +
                 std::to_string(kSetNumber) + ", 'Bench set', 1)"))
        return false;
    std::string sLastDir;
    bool bOk = DescribeSetDirectory(sLoc, 0, CQvSysAdmin::kNoFileStore);
    for (int64_t n = 0; bOk && n < nFiles; ++n) {
        const int64_t nDirectory = n / kFilesPerDirectory + 1;
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, kSetAccount, kSetClient, kSetNumber, kSetShare, nDirectory,
                                  n % kFilesPerDirectory + 1, 1);
        const fs::path path = sLoc + "/" + sLogical;
        if (path.parent_path().string() != sLastDir) {
            bOk = DescribeSetDirectory(sLoc, nDirectory, CQvSysAdmin::kNoFileStore);
            sLastDir = path.parent_path().string();
        }
        std::ofstream(path, std::ios::binary) << sBytes;
    }
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, kSetAccount, kSetClient, kSetNumber);
    std::string sOutput;
    const std::string sHead = "find " + Quoted(sLoc + "/" + sSet) + " -type f -exec head -c 96 {} + >/dev/null";
    if (!bOk || TimeShell(sHead, sOutput) < 0)  // the warm-up
        return false;
    if (!RunSetRecoveryOnce(activities, false, nFiles, f.dSetQuick) ||
        !RunSetRecoveryOnce(activities, true, nFiles, f.dSetFull))
        return false;
    f.dSetHead = TimeShell(sHead, sOutput);
    if (f.dSetHead < 0 || !RunSysAdminOnce(db, activities, nFiles, 1, f.dAdmin))
        return false;
    f.dAdminHead = TimeShell(sHead, sOutput);
    // Changed again, now with file stores: every directory's 100 files are
    // candidates past the limit of 10 and move into its store.
    bOk = f.dAdminHead >= 0 && DescribeSetDirectory(sLoc, 0, 0);
    for (int64_t nDirectory = 1; bOk && nDirectory <= (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
         ++nDirectory)
        bOk = DescribeSetDirectory(sLoc, nDirectory, 0);
    if (!bOk || !RunSysAdminOnce(db, activities, nFiles, 2, f.dAdminPack))
        return false;
    // The files left separate: none of the generations.
    int64_t nLeft = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sLoc + "/" + sSet))
        if (entry.is_regular_file() && entry.path().filename().string().find('.') != std::string::npos &&
            std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])))
            ++nLeft;
    if (nLeft != 0) {
        std::fprintf(stderr, "the packing administration left %lld generations separate\n",
                     static_cast<long long>(nLeft));
        return false;
    }
    return true;
}

// A lib_files row for each generation RunStatistics wrote, the check of
// every row against its stored file, and psql's COPY of the same rows.
bool RunLibFiles(CServerDatabase& db, int64_t nFiles, SFigures& f)
{
    const std::string sPer = std::to_string(kFilesPerDirectory);
    if (!db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                 "SELECT 900, 5, 7, 2, 1, i / " + sPer + " + 1, i % " + sPer + " + 1, 1 FROM generate_series(0, " +
                 std::to_string(nFiles - 1) + ") AS i") ||
        !db.Exec("VACUUM ANALYZE lib_files"))
        return false;
    // Rows the check finds invalid (a file gone or no link) are recorded
    // here; there must be none.
    auto pQueues = std::make_shared<CRecordingLibraryQueues>();
    CLibraryQueuesInstall install(pQueues);
    auto pClean = std::make_shared<CCleanLibrary>(nullptr);
    Clock::time_point t = Clock::now();
    pClean->CheckLibFilesRows();
    f.dLibFiles = SecondsSince(t);
    if (pClean->GetErrorCount() != 0 || !pQueues->TakeRemovals().empty()) {
        std::fprintf(stderr, "the lib_files check reported %lld errors or removals\n",
                     static_cast<long long>(pClean->GetErrorCount()));
        return false;
    }
    std::string sOutput;
    t = Clock::now();
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-o", "/dev/null", "-c",
                     "COPY (SELECT account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id FROM lib_files "
                     "ORDER BY account_id, box_id, req_id, bckappl_id, dir_id) TO STDOUT"},
                    "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return false;
    }
    f.dCopy = SecondsSince(t);
    return db.Exec("DELETE FROM lib_files");
}

bool RunLogs(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    // The rows spread over February 2019, one month file.
    const int64_t tStart = LocalTime(2019, 2, 1);
    const int64_t tEnd = LocalTime(2019, 2, 28, 23, 59, 59);
    const std::string sFill = "INSERT INTO load_summary (sum_time, send) SELECT " + std::to_string(tStart) +
                              " + (i % 2419200), i FROM generate_series(0, " + std::to_string(nRows - 1) + ") AS i";
    const std::string sRoot = sDir + "/archive" + std::to_string(nRows) + "/";
    fs::create_directories(sRoot);
    if (!db.Exec(sFill) || !db.Exec("VACUUM ANALYZE load_summary"))
        return false;
    auto pActivity = std::make_shared<CCleanLogsActivity>(nullptr);
    pActivity->SetArchiveRoot(sRoot);
    Clock::time_point t = Clock::now();
    pActivity->ArchiveTable(kLoadSummary, tEnd);
    f.dLogs = SecondsSince(t);
    if (pActivity->GetErrorCount() != 0 || pActivity->LastCounts().nRows != nRows) {
        std::fprintf(stderr, "log clean-up archived %lld rows, expected %lld\n",
                     static_cast<long long>(pActivity->LastCounts().nRows), static_cast<long long>(nRows));
        return false;
    }
    if (!db.Exec(sFill) || !db.Exec("VACUUM ANALYZE load_summary"))
        return false;
    const std::string sWhere = " WHERE sum_time > 0 AND sum_time <= " + std::to_string(tEnd);
    const std::string sFile = sRoot + "psql.txt";
    std::string sOutput;
    t = Clock::now();
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-c",
                     "\\copy (SELECT * FROM load_summary" + sWhere + " ORDER BY sum_time DESC) TO " + Quoted(sFile),
                     "-c", "DELETE FROM load_summary" + sWhere},
                    "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return false;
    }
    f.dPsql = SecondsSince(t);
    return db.Query("SELECT count(*) FROM load_summary") == "0\n";
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nFiles, SFigures& f)
{
    f.nFiles = nFiles;
    const std::string sLoc = sDir + "/loc" + std::to_string(nFiles);
    const std::string sData = sLoc + "/data";
    fs::create_directories(sData);
    fs::create_directories(sLoc + "/tmp");
    fs::create_directories(sLoc + "/trash");
    BuildTree(nFiles, [&](const std::string& sRel) { return sData + "/" + sRel; });
    auto* pLocation = new extendfs::CStorageLocation(1, sLoc, 1LL << 40, 1LL << 50, 0, 0, 0, 0, 0);
    g_sPathManager.GetExtendFS()->SetStorageLocations(pLocation, {});
    CActivityManager activities;
    bool bOk = true;

    // Every file, its two levels of directories.
    const int64_t nDirs = (nFiles + kFilesPerDirectory - 1) / kFilesPerDirectory;
    const int64_t nEntries = nFiles + nDirs + (nDirs + kDirectoriesPerLevel - 1) / kDirectoriesPerLevel;
    std::string sOutput;
    const std::string sFind = "find " + Quoted(sData) + " | wc -l";
    bOk = !g_Tasks.bScan || TimeShell(sFind, sOutput) >= 0;  // the warm-up
    bOk = bOk && (!g_Tasks.bScan ||
                  (RunScan(activities, 0, nEntries, f.dScan0) && RunScan(activities, 3, nEntries, f.dScan3)));
    if (bOk && g_Tasks.bScan) {
        f.dFind = TimeShell(sFind, sOutput);
        f.dDu = TimeShell("du -s " + Quoted(sData), sOutput);
        bOk = f.dFind >= 0 && f.dDu >= 0;
    }
    bOk = bOk && (!g_Tasks.bTrash || (RunTrash(activities, pLocation, nFiles, 0, f.dTrash0) &&
                                      RunTrash(activities, pLocation, nFiles, 3, f.dTrash3)));
    if (bOk && g_Tasks.bTrash) {
        // The same tree under the trash's names, deleted by find.
        const time_t tDeleted = time(nullptr) - 10 * 86400;
        int64_t nSequence = 0;
        const std::string sCopy = sDir + "/copy" + std::to_string(nFiles);
        const std::string sTrash = pLocation->GetTrashPath();
        BuildTree(nFiles, [&](const std::string& sRel) {
            return sCopy + "/" + pLocation->TrashName(sRel, tDeleted, ++nSequence).substr(sTrash.size());
        });
        f.dFindDelete = TimeShell("find " + Quoted(sCopy) + " -mindepth 1 -delete", sOutput);
        bOk = f.dFindDelete >= 0;
    }
    if (bOk && g_Tasks.bStatistics) {
        // The statistics scan's set alone in the data directory.
        fs::remove_all(sData);
        fs::create_directories(sData);
        bOk = RunStatistics(activities, sLoc, nFiles, f) && (!g_Tasks.bLibFiles || RunLibFiles(db, nFiles, f));
    }
    if (bOk && g_Tasks.bRecovery) {
        fs::remove_all(sData);
        fs::create_directories(sData);
        bOk = RunLibraryRecovery(activities, sLoc, nFiles, f);
    }
    if (bOk && g_Tasks.bSet) {
        fs::remove_all(sData);
        fs::create_directories(sData);
        bOk = RunSetRecovery(db, activities, sLoc, nFiles, f);
    }
    activities.WaitForActivities();
    g_sPathManager.GetExtendFS()->ClearLocations();
    std::error_code ec;
    fs::remove_all(sLoc, ec);
    return bOk && (!g_Tasks.bLogs || RunLogs(db, sDir, nFiles, f));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        const std::string sArg = argv[n];
        if (TakeSizeOption(argc, argv, n, "--files", sizes))
            continue;
        if (sArg == "--only" && n + 1 < argc && ParseTasks(argv[n + 1])) {
            ++n;
        } else {
            std::fprintf(stderr, "usage: bench_maintenance [--quick] [--files N] [--only TASKS]\n");
            return 2;
        }
    }
    // An activity's final status line waits a second for the monitor; that
    // wait is not the work measured here.
    CActivity::SetFinalLinePause(std::chrono::milliseconds(0));
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_maintenance", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nFiles) {
            SFigures f;
            if (!RunSize(db, sDir, nFiles, f))
                return false;
            figures.push_back(f);
            std::printf("%lld files done\n", static_cast<long long>(nFiles));
            std::fflush(stdout);
            return true;
        });
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return (dNow / static_cast<double>(nNow)) / (dFirst / static_cast<double>(figures[0].nFiles));
    };
    std::printf("\nscan (ratio = scan / reference; growth = time per file / that at the first size):\n");
    std::printf("%8s %9s %9s %9s %9s %9s %9s %9s %9s %8s %8s\n", "files", "scan0 s", "scan3 s", "find s", "du s",
                "0 x find", "0 x du", "3 x find", "3 x du", "growth0", "growth3");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f\n",
                    static_cast<long long>(f.nFiles), f.dScan0, f.dScan3, f.dFind, f.dDu, f.dScan0 / f.dFind,
                    f.dScan0 / f.dDu, f.dScan3 / f.dFind, f.dScan3 / f.dDu, Growth(f.dScan0, f.nFiles, figures[0].dScan0),
                    Growth(f.dScan3, f.nFiles, figures[0].dScan3));
    std::printf("\ntrash:\n");
    std::printf("%8s %9s %9s %9s %9s %9s %8s %8s %8s\n", "files", "trash0 s", "trash3 s", "find -d s", "0 x find",
                "3 x find", "growth0", "growth3", "find gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.3f %9.2f %9.2f %8.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles),
                    f.dTrash0, f.dTrash3, f.dFindDelete, f.dTrash0 / f.dFindDelete, f.dTrash3 / f.dFindDelete,
                    Growth(f.dTrash0, f.nFiles, figures[0].dTrash0), Growth(f.dTrash3, f.nFiles, figures[0].dTrash3),
                    Growth(f.dFindDelete, f.nFiles, figures[0].dFindDelete));
    std::printf("\nstatistics:\n");
    std::printf("%8s %9s %9s %9s %8s %8s\n", "files", "stats s", "head s", "ratio", "growth", "head gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles), f.dStats, f.dHead,
                    f.dStats / f.dHead, Growth(f.dStats, f.nFiles, figures[0].dStats),
                    Growth(f.dHead, f.nFiles, figures[0].dHead));
    std::printf("\nrecovery of the libraries (quick, full):\n");
    std::printf("%8s %9s %9s %9s %9s %9s %8s %8s %8s\n", "files", "quick s", "full s", "head s", "quick x", "full x",
                "growth q", "growth f", "head gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.3f %9.2f %9.2f %8.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles),
                    f.dQuick, f.dFull, f.dLibHead, f.dQuick / f.dLibHead, f.dFull / f.dLibHead,
                    Growth(f.dQuick, f.nFiles, figures[0].dQuick), Growth(f.dFull, f.nFiles, figures[0].dFull),
                    Growth(f.dLibHead, f.nFiles, figures[0].dLibHead));
    std::printf("\nrecovery of a set (quick, full):\n");
    std::printf("%8s %9s %9s %9s %9s %9s %8s %8s %8s\n", "files", "quick s", "full s", "head s", "quick x", "full x",
                "growth q", "growth f", "head gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.3f %9.2f %9.2f %8.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles),
                    f.dSetQuick, f.dSetFull, f.dSetHead, f.dSetQuick / f.dSetHead, f.dSetFull / f.dSetHead,
                    Growth(f.dSetQuick, f.nFiles, figures[0].dSetQuick),
                    Growth(f.dSetFull, f.nFiles, figures[0].dSetFull),
                    Growth(f.dSetHead, f.nFiles, figures[0].dSetHead));
    std::printf("\ndaily administration of the set (every file separate; packing every file):\n");
    std::printf("%8s %9s %9s %9s %9s %9s %8s %8s %8s\n", "files", "admin s", "pack s", "head s", "admin x",
                "pack x", "growth a", "growth p", "head gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.3f %9.2f %9.2f %8.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles),
                    f.dAdmin, f.dAdminPack, f.dAdminHead, f.dAdmin / f.dAdminHead, f.dAdminPack / f.dAdminHead,
                    Growth(f.dAdmin, f.nFiles, figures[0].dAdmin),
                    Growth(f.dAdminPack, f.nFiles, figures[0].dAdminPack),
                    Growth(f.dAdminHead, f.nFiles, figures[0].dAdminHead));
    std::printf("\nlib_files check (as many rows as files):\n");
    std::printf("%8s %9s %9s %9s %8s %8s\n", "rows", "check s", "copy s", "ratio", "growth", "copy gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles), f.dLibFiles, f.dCopy,
                    f.dLibFiles / f.dCopy, Growth(f.dLibFiles, f.nFiles, figures[0].dLibFiles),
                    Growth(f.dCopy, f.nFiles, figures[0].dCopy));
    std::printf("\nlogs (as many rows as files):\n");
    std::printf("%8s %9s %9s %9s %8s %8s\n", "rows", "clean s", "psql s", "ratio", "growth", "psql gr");
    for (const SFigures& f : figures)
        std::printf("%8lld %9.3f %9.3f %9.2f %8.2f %8.2f\n", static_cast<long long>(f.nFiles), f.dLogs, f.dPsql,
                    f.dLogs / f.dPsql, Growth(f.dLogs, f.nFiles, figures[0].dLogs),
                    Growth(f.dPsql, f.nFiles, figures[0].dPsql));
    // Each task's figure against its reference, with the growth of our time.
    struct STask {
        const char* pszWhat;
        const char* pszReference;
        double SFigures::*pOurs;
        double SFigures::*pReference;
    };
    const STask tasks[] = {
        {"storage scan, no extra worker", "find | wc -l", &SFigures::dScan0, &SFigures::dFind},
        {"storage scan, no extra worker", "du -s", &SFigures::dScan0, &SFigures::dDu},
        {"storage scan, three workers", "find | wc -l", &SFigures::dScan3, &SFigures::dFind},
        {"storage scan, three workers", "du -s", &SFigures::dScan3, &SFigures::dDu},
        {"trash emptying, no extra worker", "find -delete", &SFigures::dTrash0, &SFigures::dFindDelete},
        {"trash emptying, three workers", "find -delete", &SFigures::dTrash3, &SFigures::dFindDelete},
        {"statistics scan", "find -exec head", &SFigures::dStats, &SFigures::dHead},
        {"library recovery, quick", "find -exec head", &SFigures::dQuick, &SFigures::dLibHead},
        {"library recovery, full", "find -exec head", &SFigures::dFull, &SFigures::dLibHead},
        {"set recovery, quick", "find -exec head", &SFigures::dSetQuick, &SFigures::dSetHead},
        {"set recovery, full", "find -exec head", &SFigures::dSetFull, &SFigures::dSetHead},
        {"daily administration", "find -exec head", &SFigures::dAdmin, &SFigures::dAdminHead},
        {"daily administration, packing", "find -exec head", &SFigures::dAdminPack, &SFigures::dAdminHead},
        {"lib_files check", "psql COPY", &SFigures::dLibFiles, &SFigures::dCopy},
        {"log clean-up", "psql \\copy and DELETE", &SFigures::dLogs, &SFigures::dPsql},
    };
    for (const STask& task : tasks)
        for (const SFigures& f : figures)
            if (f.*task.pReference > 0)   // a task left out has no figures
                PrintRatioLine(std::string(task.pszWhat) + ", " + std::to_string(f.nFiles) + " files", task.pszReference,
                           f.*task.pOurs / (f.*task.pReference), Growth(f.*task.pOurs, f.nFiles, figures[0].*task.pOurs));
    return nResult;
}
