// bench_storedbrowser: the operator's stored-data browser and library list
// at 1,000, 10,000 and 100,000 entries, in one run:
//
// - FileListGuiOnly kind 1, a stored directory of N generations read page
//   by page (100 entries a page, as the console asks them: each page passes
//   over the skipped ids, then reads the header and name of each listed
//   entry; the directory's listing is kept from page to page while the
//   directory stays unchanged), all pages together,
//   against `find DIR -mindepth 1 -maxdepth 1 -exec head -c 96 {} +` over
//   the same folder (one pass that lists it and reads the head of every
//   file);
// - FileListGuiOnly kind 4, the directory's entry count (the listing alone,
//   the file store and archive stub looked for), against the same find;
// - QvLibs kind 1 (selector -1, the system's library files with their
//   numbers of users) over N lib_files rows naming N / 2 library files,
//   against psql running the same grouped statement, its rows to /dev/null
//   (psql's own \timing).
//
// The directory lies on a storage location in the run's directory, its
// generations written as a backup leaves them (a version 23 header, the
// name, 200 bytes of data); the database is a server database of the
// bench's own (the server: the one the PG* environment names, else a
// throw-away cluster).  The run checks that the pages together list every
// entry once, that the count is N and that the library list has N / 2
// rows.
//
// ratio = our time / the reference's (larger is slower); growth = our time
// per entry or row / that at the first size (1.00: linear).  A directory
// written less than a tenth of a second before its pages is listed anew
// for each (its listing is not kept yet).
// Best of --reps (3).
//
// Usage: bench_storedbrowser [--quick] [--rows N] [--reps N]
//   --quick  1,000 and 10,000, one repetition;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchstorage.h"
#include "common/filetree.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/librarylistmessages.h"
#include "ombrixapi/records/operatorviewrecords.h"
#include "qvsystem/operator/stored/operfilelist.h"
#include "qvsystem/operator/stored/operlibs.h"

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kAccount = 1, kClient = 1, kSet = 1, kApp = 1;
constexpr int64_t kPage = 100;
constexpr int32_t kKindDirectory = 1;
constexpr int32_t kKindCount = 4;

// QvLibs kind 1, selector -1, as the handler runs it (no order, no limit).
const char kLibrarySQL[] =
    "select p.file_size,count(l.pub_id),0,0,p.pub_id,0,' ', ' ',0,0,pub_date,p.status from public_files p,"
    "lib_files l where (p.pub_id = l.pub_id and p.account_id=0 and p.box_id=0 ) group by p.pub_id,p.file_size,"
    "p.pub_date,p.status";

struct SFigures {
    int64_t nSize = 0;
    double dPages = 1e30, dCount = 1e30, dFind = 1e30;
    double dLibs = 1e30, dPsql = 1e30;
};

std::string DirText(int64_t nDir)
{
    return std::to_string(kAccount) + "/" + std::to_string(kClient) + "/" + std::to_string(kSet) + "/" +
           std::to_string(kApp) + "/" + std::to_string(nDir);
}

// Directory nDir with nSize generations (file ids 1 to nSize, generation 1).
bool MakeDirectory(const std::string& sRoot, int64_t nDir, int64_t nSize)
{
    const Bytes data(200, 0x41);
    extendfs::CDataHeader h = NoCipherHeader(data.size());
    h.backupTime = 1700000000;
    for (int64_t nFile = 1; nFile <= nSize; ++nFile) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kApp, nDir, nFile, 1);
        if (nFile == 1)
            fs::create_directories(fs::path(sRoot + "/" + sPath).parent_path());
        WriteFileBytes(sRoot + "/" + sPath, StoredFileOf(h, "entry-" + std::to_string(nFile) + ".dat", data));
    }
    return true;
}

FileListGuiOnly_Response_Msg Ask(int64_t nDir, int32_t nKind, int64_t nSkip, int64_t nLimit)
{
    FileListGuiOnly_Request_Msg request;
    std::snprintf(request.m_Header.m_szPath, sizeof(request.m_Header.m_szPath), "%s", DirText(nDir).c_str());
    request.m_Header.m_nKind = nKind;
    request.m_Header.m_nField4 = nSkip;
    request.m_Header.m_nField5 = nLimit;
    FileListGuiOnly_Response_Msg response;
    OperOnFileListGuiOnly(nullptr, nullptr, &request, &response, 0);
    return response;
}

// Every page of the directory; < 0 when a page fails or the pages do not
// list every entry once.
double AllPages(int64_t nDir, int64_t nSize)
{
    std::set<int64_t> seen;
    int64_t nItems = 0;
    const Clock::time_point t = Clock::now();
    for (int64_t nSkip = 0; nSkip < nSize; nSkip += kPage) {
        const FileListGuiOnly_Response_Msg page = Ask(nDir, kKindDirectory, nSkip, kPage);
        if (page.m_Error.m_nNumber != 0) {
            std::fprintf(stderr, "page at %lld: %s\n", static_cast<long long>(nSkip), page.m_Error.m_sText.c_str());
            return -1;
        }
        for (const FileListGuiOnlyList& item : page.m_Items)
            seen.insert(item.m_nField12);
        nItems += static_cast<int64_t>(page.m_Items.size());
    }
    const double dSeconds = SecondsSince(t);
    if (nItems != nSize || static_cast<int64_t>(seen.size()) != nSize) {
        std::fprintf(stderr, "pages: %lld items, %zu distinct, %lld entries\n", static_cast<long long>(nItems),
                     seen.size(), static_cast<long long>(nSize));
        return -1;
    }
    return dSeconds;
}

double Count(int64_t nDir, int64_t nSize)
{
    const Clock::time_point t = Clock::now();
    const FileListGuiOnly_Response_Msg count = Ask(nDir, kKindCount, 0, 0);
    const double dSeconds = SecondsSince(t);
    if (count.m_Error.m_nNumber != 0 || count.m_Header.m_nField1 != nSize) {
        std::fprintf(stderr, "count: %lld (%s)\n", static_cast<long long>(count.m_Header.m_nField1),
                     count.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

double Find(const std::string& sRoot, int64_t nDir)
{
    std::string sFolder;
    g_sPathManager.GetSetPath(sFolder, kAccount, kClient, kSet, kApp, nDir);
    std::string sOut;
    const Clock::time_point t = Clock::now();
    if (!RunProgram({"find", sRoot + "/" + sFolder, "-mindepth", "1", "-maxdepth", "1", "-exec", "head", "-c", "96",
                     "{}", "+"},
                    "", sOut)) {
        std::fprintf(stderr, "find failed: %s\n", sOut.substr(0, 300).c_str());
        return -1;
    }
    return SecondsSince(t);
}

bool FillLibrary(CServerDatabase& db, int64_t nRows)
{
    const std::string sRows = std::to_string(nRows);
    const std::string sFiles = std::to_string(std::max<int64_t>(nRows / 2, 1));
    return db.Exec("TRUNCATE lib_files, public_files") &&
           db.Exec("INSERT INTO public_files (pub_id, account_id, box_id, file_size, qv_size, status, pub_date) "
                   "SELECT g, 0, 0, 1000 + g % 977, 900 + g % 977, 1, 1700000000 FROM generate_series(1, " +
                   sFiles + ") g") &&
           db.Exec("INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id) "
                   "SELECT g % " + sFiles + " + 1, 1 + g % 40, 1 + g % 400, 1, 1, 1, g, 1 FROM generate_series(1, " +
                   sRows + ") g") &&
           db.Exec("VACUUM ANALYZE lib_files") && db.Exec("VACUUM ANALYZE public_files");
}

double Libraries(int64_t nRows)
{
    QvLibs_Request_Msg request;
    request.m_Header.m_nKind = 1;
    request.m_Header.m_nClientID = -1;
    QvLibs_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnQvLibs(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    const int64_t nFiles = std::max<int64_t>(nRows / 2, 1);
    if (response.m_Error.m_nNumber != 0 || static_cast<int64_t>(response.m_Items.size()) != nFiles) {
        std::fprintf(stderr, "libraries: %zu rows (%s)\n", response.m_Items.size(),
                     response.m_Error.m_sText.c_str());
        return -1;
    }
    return dSeconds;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nSize, int64_t nDir, int nReps, SFigures& f)
{
    f.nSize = nSize;
    const std::string sRoot = sDir + "/loc1";
    if (!MakeDirectory(sRoot, nDir, nSize) || !FillLibrary(db, nSize))
        return false;
    for (int n = 0; n < nReps; ++n) {
        const double dFind = Find(sRoot, nDir);
        const double dPages = AllPages(nDir, nSize);
        const double dCount = Count(nDir, nSize);
        const double dLibs = Libraries(nSize);
        const double dPsql = benchserverdb::PsqlSeconds(db, sDir, "libraries.sql", kLibrarySQL);
        if (dFind < 0 || dPages < 0 || dCount < 0 || dLibs < 0 || dPsql < 0)
            return false;
        f.dFind = std::min(f.dFind, dFind);
        f.dPages = std::min(f.dPages, dPages);
        f.dCount = std::min(f.dCount, dCount);
        f.dLibs = std::min(f.dLibs, dLibs);
        f.dPsql = std::min(f.dPsql, dPsql);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    int nReps = 3;
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes)) {
            if (std::strcmp(argv[n], "--quick") == 0)
                nReps = 1;
            continue;
        }
        if (std::strcmp(argv[n], "--reps") == 0 && n + 1 < argc) {
            nReps = std::max(1, std::atoi(argv[++n]));
            continue;
        }
        std::fprintf(stderr, "usage: bench_storedbrowser [--quick] [--rows N] [--reps N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_storedbrowser", sizes, [&](CServerDatabase& db, const std::string& sDir, int64_t nSize) {
            if (figures.empty())
                benchstorage::UseOneLocation(sDir);
            SFigures f;
            if (!RunSize(db, sDir, nSize, static_cast<int64_t>(figures.size()) + 1, nReps, f)) {
                std::fprintf(stderr, "size %lld failed\n", static_cast<long long>(nSize));
                return false;
            }
            figures.push_back(f);
            return true;
        });
    benchstorage::ClearLocations();
    if (figures.empty())
        return 1;
    const auto Growth = [&](double dNow, int64_t nNow, double dFirst) {
        return PerItemGrowth(static_cast<double>(figures[0].nSize), dFirst, static_cast<double>(nNow), dNow);
    };
    std::printf("stored-data browser and library list (ratio = ours / the reference's time; growth = time per "
                "entry or row / that at the first size; best of %d):\n",
                nReps);
    std::printf("%9s %10s %10s %7s %7s %10s %7s %7s %10s %10s %7s %7s\n", "size", "pages ms", "find ms", "ratio",
                "growth", "count ms", "ratio", "growth", "QvLibs ms", "psql ms", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %10.2f %10.2f %7.2f %7.2f %10.2f %7.2f %7.2f %10.2f %10.2f %7.2f %7.2f\n",
                    static_cast<long long>(f.nSize), f.dPages * 1e3, f.dFind * 1e3, f.dPages / f.dFind,
                    Growth(f.dPages, f.nSize, figures[0].dPages), f.dCount * 1e3, f.dCount / f.dFind,
                    Growth(f.dCount, f.nSize, figures[0].dCount), f.dLibs * 1e3, f.dPsql * 1e3, f.dLibs / f.dPsql,
                    Growth(f.dLibs, f.nSize, figures[0].dLibs));
    for (const SFigures& f : figures) {
        const std::string sSize = std::to_string(f.nSize);
        PrintRatioLine("FileListGuiOnly kind 1, " + sSize + " entries in pages of 100",
                       "find -maxdepth 1 -exec head -c 96", f.dPages / f.dFind,
                       Growth(f.dPages, f.nSize, figures[0].dPages));
        PrintRatioLine("FileListGuiOnly kind 4, " + sSize + " entries", "find -maxdepth 1 -exec head -c 96",
                       f.dCount / f.dFind, Growth(f.dCount, f.nSize, figures[0].dCount));
        PrintRatioLine("QvLibs kind 1, " + sSize + " lib_files rows", "psql, the same statement", f.dLibs / f.dPsql,
                       Growth(f.dLibs, f.nSize, figures[0].dLibs));
    }
    return nResult;
}
