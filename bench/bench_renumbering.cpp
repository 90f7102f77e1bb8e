// Renumbering a customer (GrpCustomer operation 0) whose tables hold 1,000
// to 100,000 rows, against psql running the same statements on the same
// server, in the same run; and the move of its stored tree of as many files
// against mv of the same tree on the same file system; and the move of a
// tree that spans two file systems against cp -a across them.
//
// - rows: the customer has that many rows in each of connection_log (by
//   account number), private_files and public_files (by account id).  Ours:
//   the request body called as the billing link calls it (no listener, no
//   dispatcher): the look-ups, the lock, the new row, the 21 re-pointing
//   UPDATEs, the audited delete and the two audited history writes in one
//   transaction, then the (empty) tree's move.  psql: the same INSERT,
//   UPDATEs, DELETE and history statements with the values written in, in
//   one transaction; the sum of psql's \timing of each (its start and
//   connect not counted).
// - tree: the customer's stored tree of that many files in directories of
//   100, on one live storage location below the work directory.  Ours:
//   MoveOwnerTree (the merge of the renumbering: the new directory made, the
//   old one's entries renamed into it); mv: the same tree's directory
//   renamed by mv.
// - tree on two file systems: the same number of files, half of them on
//   each of two locations, each location on a tmpfs of its own mounted
//   below the work directory (root only; without it the figure is left out
//   with a note).  Ours: MoveOwnerTree over both locations (one merge per
//   location, each within its own file system).  cp -a: each half copied
//   to the other file system, what a move that crossed them would cost
//   (the removal of the originals not counted).
//
// A server database of the bench's own (common/serverdatabase.h; the
// server: the one the PG* environment names, else a throw-away cluster).
// Each figure is the best of two.  ratio = our time / the reference's
// (larger is slower); growth = our time per row (file) / that at the first
// size (1.00: linear).  The run checks that the old identity holds no row
// and that the tree lies at the new path only.
//
// Usage: bench_renumbering [--quick] [--rows N]
//   --quick  1,000 and 10,000 rows;  --rows N  one size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/livelocations.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "common/tmpfsmount.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "qvsystem/operator/renumbering/opergrpcustomer.h"
#include "qvsystem/operator/renumbering/ownertables.h"
#include "qvsystem/operator/renumbering/ownertree.h"

namespace {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int kRuns = 2;
constexpr int64_t kAccount = 7001;
constexpr int kFilesPerDirectory = 100;

struct SFigures {
    int64_t nRows = 0;
    double dRows = 0;
    double dRowsPsql = 0;
    double dTree = 0;
    double dTreeMv = 0;
    bool bTwoMounts = false;
    double dSpread = 0;
    double dSpreadCp = 0;
};

// The INSERT of nRows rows into the table with the column set to the value;
// its other columns that take no NULL and have no default get the row's
// number or '' (unique keys stay unique).
std::string FillSQL(CServerDatabase& db, const std::string& sTable, const std::string& sColumn,
                    const std::string& sValue, int64_t nRows)
{
    std::string sColumns = sColumn;
    std::string sValues = sValue;
    const std::string sRows = db.Query("SELECT column_name, data_type FROM information_schema.columns WHERE "
                                       "table_name = '" + sTable +
                                       "' AND is_nullable = 'NO' AND column_default IS NULL");
    size_t nStart = 0;
    while (nStart < sRows.size()) {
        const size_t nEnd = sRows.find('\n', nStart);
        const std::string sLine = sRows.substr(nStart, nEnd - nStart);
        nStart = nEnd == std::string::npos ? sRows.size() : nEnd + 1;
        const std::string sName = sLine.substr(0, sLine.find('|'));
        const std::string sType = sLine.substr(sLine.find('|') + 1);
        if (sName == sColumn)
            continue;
        sColumns += ", " + sName;
        sValues += sType == "text" || sType.find("char") != std::string::npos ? ", ''" : ", g";
    }
    return "INSERT INTO " + sTable + " (" + sColumns + ") SELECT " + sValues + " FROM generate_series(1, " +
           std::to_string(nRows) + ") g";
}

bool Fill(CServerDatabase& db, int64_t nRows)
{
    if (!db.Exec("TRUNCATE customer, connection_log, private_files, public_files, history_customer_num, qv_audit") ||
        !db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (" + std::to_string(kAccount) +
                 ", 'ACME0001', 'Acme')"))
        return false;
    for (const auto& [sTable, sColumn, sValue] :
         {std::tuple<std::string, std::string, std::string>{"connection_log", "account_num", "'ACME0001'"},
          {"private_files", "account_id", std::to_string(kAccount)},
          {"public_files", "account_id", std::to_string(kAccount)}})
        if (!db.Exec(FillSQL(db, sTable, sColumn, sValue, nRows)) || !db.Exec("VACUUM ANALYZE " + sTable))
            return false;
    return true;
}

bool Expect(CServerDatabase& db, const std::string& sSQL, const std::string& sWanted)
{
    const std::string sGot = db.Query(sSQL);
    if (sGot == sWanted)
        return true;
    std::fprintf(stderr, "%s: %s, expected %s\n", sSQL.c_str(), sGot.c_str(), sWanted.c_str());
    return false;
}

// The renumbering's statements with the values written in.
std::string PsqlScript(int64_t nNewId)
{
    const auto bind = [&](std::string s) {
        const std::pair<const char*, std::string> values[] = {
            {":OldAccNum", "'ACME0001'"}, {":OldAccID", std::to_string(kAccount)}, {":AccNum", "'ACME0002'"},
            {":AccID", std::to_string(nNewId)}, {":Flag", "0"}, {":Now", "0"}};
        for (const auto& [pszName, sValue] : values)
            for (size_t n = s.find(pszName); n != std::string::npos; n = s.find(pszName, n + sValue.size()))
                s.replace(n, std::string(pszName).size(), sValue);
        return s;
    };
    std::string sScript =
        "\\o /dev/null\n\\timing on\nBEGIN;\n"
        "SELECT account_id FROM customer WHERE account_num = :AccNum;\n"
        "SELECT new_account_num FROM history_customer_num WHERE old_account_num = :AccNum;\n"
        "SELECT account_id, flag FROM customer WHERE account_num = :OldAccNum;\n"
        "INSERT INTO customer(account_id, account_num, company_name, contact, rep_id, location_id, status, "
        "enc_cookie, status_date, email, billing_location_id, last_invoice, export_path, bill_scale1, bill_scale2, "
        "bill_expire, sla_scale, zek_scale_id, flag, customer_sid, ext_group_id) SELECT :AccID, :AccNum, "
        "company_name, contact, rep_id, location_id, status, enc_cookie, status_date, email, billing_location_id, "
        "last_invoice, export_path, bill_scale1, bill_scale2, bill_expire, sla_scale, zek_scale_id, :Flag, "
        "customer_sid, ext_group_id FROM customer WHERE account_num = :OldAccNum;\n";
    for (const renumbering::OwnerReference& reference : renumbering::CustomerReferences())
        sScript += renumbering::CustomerRepointSQL(reference) + ";\n";
    sScript += "SELECT account_num, company_name FROM customer WHERE account_num = :OldAccNum;\n"
               "INSERT INTO qv_audit(time, userid, type, table_id, table_name, remark) VALUES (0, 'bench', 2, 3, "
               "'customer', 'Delete: account_num=''ACME0001'', company_name=''Acme''');\n"
               "DELETE FROM customer WHERE account_num = :OldAccNum;\n"
               "INSERT INTO history_customer_num (old_account_num, new_account_num, old_acc_id, new_acc_id, "
               "add_date) VALUES (:OldAccNum, :AccNum, :OldAccID, :AccID, :Now);\n"
               "INSERT INTO qv_audit(time, userid, type, table_id, table_name, remark) VALUES (0, 'bench', 1, 43, "
               "'history_customer_num', 'Insert');\n"
               "UPDATE history_customer_num SET new_account_num = :AccNum, new_acc_id = :AccID "
               "WHERE new_acc_id = :OldAccID;\n"
               "COMMIT;\n";
    return bind(sScript);
}

// The sum of psql's times of the script's statements; < 0 on failure.
double PsqlScriptSeconds(CServerDatabase& db, const std::string& sPath, const std::string& sScript)
{
    std::ofstream(sPath) << sScript;
    std::string sOutput;
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sPath}, "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return -1;
    }
    double dTotal = 0;
    for (size_t n = sOutput.find("Time: "); n != std::string::npos; n = sOutput.find("Time: ", n + 6))
        dTotal += std::atof(sOutput.c_str() + n + 6) / 1000.0;
    return dTotal;
}

// Our renumbering of ACME0001 to ACME0002; < 0 on failure.
double Ours(CServerDatabase& db, int64_t nRows)
{
    GrpCustomer_Request_Msg request;
    request.m_Header.m_sAccountNum = "ACME0001";
    request.m_Header.m_sNewAccountNum = "ACME0002";
    GrpCustomer_Response_Msg response;
    const Clock::time_point t = Clock::now();
    OperOnGrpCustomer(nullptr, nullptr, &request, &response, 0);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "renumbering: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    const std::string sCount = std::to_string(nRows) + "\n";
    if (!Expect(db, "SELECT count(*) FROM connection_log WHERE account_num = 'ACME0002'", sCount) ||
        !Expect(db, "SELECT count(*) FROM private_files WHERE account_id = " + std::to_string(kAccount), "0\n") ||
        !Expect(db, "SELECT count(*) FROM customer WHERE account_num = 'ACME0001'", "0\n"))
        return -1;
    return dSeconds;
}

// The tree of nFiles files in directories of kFilesPerDirectory below sDir.
void MakeTree(const std::string& sDir, int64_t nFiles)
{
    for (int64_t n = 0; n < nFiles; ++n) {
        const std::string sSub = sDir + "/" + std::to_string(n / kFilesPerDirectory);
        if (n % kFilesPerDirectory == 0)
            fs::create_directories(sSub);
        std::ofstream(sSub + "/" + std::to_string(n) + ".dat") << n;
    }
}

// The tree's own files (the record file written for the owner aside).
int64_t CountFiles(const std::string& sDir)
{
    int64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        n += it->is_regular_file() && it->path().extension() == ".dat" ? 1 : 0;
    return n;
}

bool MeasureTree(const std::string& sDir, const std::string& sRoot, int64_t nFiles, SFigures& f)
{
    f.dTree = f.dTreeMv = 1e30;
    for (int nRun = 0; nRun < kRuns; ++nRun) {
        const int64_t nOld = 100 + nRun * 2;
        const int64_t nNew = nOld + 1;
        const std::string sOld = sRoot + "/" + renumbering::OwnerTreePath(nOld);
        const std::string sNew = sRoot + "/" + renumbering::OwnerTreePath(nNew);
        MakeTree(sOld, nFiles);
        CSimpleErrorHolder holder;
        Clock::time_point t = Clock::now();
        const bool bMoved = renumbering::MoveOwnerTree(nOld, 0, nNew, 0, holder);
        const double dOurs = SecondsSince(t);
        if (!bMoved || fs::exists(sOld) || CountFiles(sNew) != nFiles) {
            std::fprintf(stderr, "tree move: %s\n", holder.m_Errors.empty() ? "files left behind"
                                                                             : holder.m_Errors.front().m_sText.c_str());
            return false;
        }
        const std::string sFrom = sDir + "/mv" + std::to_string(nRun);
        MakeTree(sFrom + "/tree", nFiles);
        std::string sOutput;
        t = Clock::now();
        if (!RunProgram({"mv", sFrom + "/tree", sFrom + "/moved"}, "", sOutput)) {
            std::fprintf(stderr, "mv: %s\n", sOutput.c_str());
            return false;
        }
        const double dMv = SecondsSince(t);
        f.dTree = std::min(f.dTree, dOurs);
        f.dTreeMv = std::min(f.dTreeMv, dMv);
        fs::remove_all(sFrom);
        fs::remove_all(sNew);
    }
    return true;
}

// The tree's move over two locations, each on a tmpfs of its own, against
// cp -a of each half to the other file system.  True without the mounts
// (not root): the figure is then left out.
bool MeasureTwoMounts(const std::string& sDir, int64_t nFiles, SFigures& f)
{
    std::vector<std::string> roots;
    for (const char* pszName : {"fs1", "fs2"}) {
        const std::string sRoot = sDir + "/" + pszName;
        fs::create_directories(sRoot);
        std::string sWhy;
        if (!MountTmpfs(sRoot, "size=2g,mode=0700", sWhy))
            break;
        roots.push_back(sRoot);
    }
    const auto unmount = [&] {
        for (const std::string& sRoot : roots)
            UnmountDetached(sRoot);
    };
    if (roots.size() != 2) {
        unmount();
        std::fprintf(stderr, "note: no tmpfs mounts (needs root): the move across two file systems is left out\n");
        return true;
    }
    for (const std::string& sRoot : roots)
        fs::create_directories(sRoot + "/data");
    CLiveLocations locations;
    locations.Use({new extendfs::CStorageLocation(1, roots[0], CLiveLocations::kMaxFiles, CLiveLocations::kCapacity,
                                                  0, 0, 0, 0, 0),
                   new extendfs::CStorageLocation(2, roots[1], CLiveLocations::kMaxFiles, CLiveLocations::kCapacity,
                                                  0, 0, 0, 0, 0)});
    f.dSpread = f.dSpreadCp = 1e30;
    bool bOk = true;
    for (int nRun = 0; bOk && nRun < kRuns; ++nRun) {
        const int64_t nOld = 200 + nRun * 2;
        const int64_t nNew = nOld + 1;
        for (const std::string& sRoot : roots)
            MakeTree(sRoot + "/" + renumbering::OwnerTreePath(nOld), nFiles / 2);
        CSimpleErrorHolder holder;
        Clock::time_point t = Clock::now();
        const bool bMoved = renumbering::MoveOwnerTree(nOld, 0, nNew, 0, holder);
        const double dOurs = SecondsSince(t);
        for (const std::string& sRoot : roots)
            if (!bMoved || fs::exists(sRoot + "/" + renumbering::OwnerTreePath(nOld)) ||
                CountFiles(sRoot + "/" + renumbering::OwnerTreePath(nNew)) != nFiles / 2)
                bOk = false;
        if (!bOk) {
            std::fprintf(stderr, "tree move over two file systems: %s\n",
                         holder.m_Errors.empty() ? "files left behind" : holder.m_Errors.front().m_sText.c_str());
            break;
        }
        for (const std::string& sRoot : roots)
            MakeTree(sRoot + "/cp/tree", nFiles / 2);
        std::string sOutput;
        t = Clock::now();
        if (!RunProgram({"sh", "-c", "cp -a \"$1/cp/tree\" \"$2/cp/copied\" && cp -a \"$2/cp/tree\" \"$1/cp/copied\"",
                         "sh", roots[0], roots[1]},
                        "", sOutput)) {
            std::fprintf(stderr, "cp -a: %s\n", sOutput.c_str());
            bOk = false;
            break;
        }
        const double dCp = SecondsSince(t);
        if (CountFiles(roots[0] + "/cp/copied") != nFiles / 2 || CountFiles(roots[1] + "/cp/copied") != nFiles / 2) {
            std::fprintf(stderr, "cp -a: files missing\n");
            bOk = false;
            break;
        }
        f.dSpread = std::min(f.dSpread, dOurs);
        f.dSpreadCp = std::min(f.dSpreadCp, dCp);
        for (const std::string& sRoot : roots) {
            fs::remove_all(sRoot + "/cp");
            fs::remove_all(sRoot + "/" + renumbering::OwnerTreePath(nNew));
        }
    }
    locations.Clear();
    unmount();
    f.bTwoMounts = bOk;
    return bOk;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nRows, SFigures& f)
{
    f.nRows = nRows;
    f.dRows = f.dRowsPsql = 1e30;
    // One live storage location below the work directory.
    const std::string sRoot = sDir + "/loc1";
    fs::create_directories(sRoot + "/data");
    CLiveLocations locations;
    locations.UseRoot(1, sRoot);
    for (int nRun = 0; nRun < kRuns; ++nRun) {
        if (!Fill(db, nRows))
            return false;
        const double dOurs = Ours(db, nRows);
        if (dOurs < 0)
            return false;
        const int64_t nNewId = std::atoll(db.Query("SELECT account_id FROM customer").c_str());
        if (!Fill(db, nRows))
            return false;
        const double dPsql = PsqlScriptSeconds(db, sDir + "/renumber.sql", PsqlScript(nNewId));
        if (dPsql < 0 || !Expect(db, "SELECT count(*) FROM customer WHERE account_num = 'ACME0001'", "0\n"))
            return false;
        f.dRows = std::min(f.dRows, dOurs);
        f.dRowsPsql = std::min(f.dRowsPsql, dPsql);
    }
    if (!MeasureTree(sDir, sRoot, nRows, f))
        return false;
    locations.Clear();
    return MeasureTwoMounts(sDir, nRows, f);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int64_t> sizes = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_renumbering [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_renumbering", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    const auto growth = [&](const SFigures& f, double SFigures::*pOurs) {
        return PerItemGrowth(static_cast<double>(figures[0].nRows), figures[0].*pOurs, static_cast<double>(f.nRows),
                             f.*pOurs);
    };
    std::printf("customer renumbering (ratio = ours / the reference's time; growth = time per row or file / that "
                "at the first size; best of %d):\n",
                kRuns);
    std::printf("%9s %-34s %10s %10s %7s %7s\n", "rows", "what", "ours s", "ref s", "ratio", "growth");
    for (const SFigures& f : figures)
        std::printf("%9lld %-34s %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows),
                    "rows re-pointed, one transaction", f.dRows, f.dRowsPsql, f.dRows / f.dRowsPsql,
                    growth(f, &SFigures::dRows));
    for (const SFigures& f : figures)
        std::printf("%9lld %-34s %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows),
                    "tree moved, one file system", f.dTree, f.dTreeMv, f.dTree / f.dTreeMv,
                    growth(f, &SFigures::dTree));
    for (const SFigures& f : figures)
        if (f.bTwoMounts)
            std::printf("%9lld %-34s %10.4f %10.4f %7.2f %7.2f\n", static_cast<long long>(f.nRows),
                        "tree moved, two file systems", f.dSpread, f.dSpreadCp, f.dSpread / f.dSpreadCp,
                        growth(f, &SFigures::dSpread));
    for (const SFigures& f : figures)
        PrintRatioLine("customer renumbering, " + std::to_string(f.nRows) + " rows per table",
                       "psql, same statements", f.dRows / f.dRowsPsql, growth(f, &SFigures::dRows));
    for (const SFigures& f : figures)
        PrintRatioLine("renumbered tree move, " + std::to_string(f.nRows) + " files", "mv, same file system",
                       f.dTree / f.dTreeMv, growth(f, &SFigures::dTree));
    for (const SFigures& f : figures)
        if (f.bTwoMounts)
            PrintRatioLine("renumbered tree move, " + std::to_string(f.nRows) + " files on two file systems",
                           "cp -a across them", f.dSpread / f.dSpreadCp, growth(f, &SFigures::dSpread));
    return nResult;
}
