// The migration export and import on the real server program, against tar
// and pg_dump / pg_restore on the same machine in the same run:
//   - files: a client's export (MigrationExport, 4 copy threads) of 10,000
//     and 100,000 stored files (a stored-file header and 512 bytes each, a
//     thousand a directory) from the request until the dump is closed,
//     against `tar c -C <client folder> . | tar x -C <empty folder>` of the
//     same tree;
//   - rows: a customer's export of 1,000, 10,000 and 100,000 clients' rows
//     (qvbox, qvbox_cluster, qvbox_address, qvbox_quota, qvbox_size; no
//     stored data) until the dump is closed, and the customer import of that
//     dump on the same server (new ids, copy mode) until its session row
//     ends, against pg_dump -Fc of those tables and pg_restore --data-only
//     of that file into an empty server database.
// The server: qvsystem_dc on an installation of the bench's own (its
// database on the PG* server, else a throw-away cluster, benchserverdb.h).
// Each figure is one run.  ratio = our time / the reference's (larger is
// slower); growth = our time per item / that at the first size (1.00:
// linear).  The run checks the dump's item count and the imported clients.
//
// Usage: bench_migration [--quick] [--files N] [--clients N] [--max-clients N]
//   --quick  10,000 files, 1,000 and 10,000 clients;  --files N, --clients N
//   one size;  --max-clients N  the client sizes up to N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/migration/migdump.h"
#include "benchclock.h"
#include "benchcommon.h"
#include "benchoperatorserver.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "benchshell.h"
#include "common/buildpaths.h"
#include "common/serverdatabase.h"
#include "extendfs/dataheader.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/migrationmessages.h"

namespace benchmigration {

namespace fs = std::filesystem;
using Clock = BenchClock;

constexpr int64_t kFilesPerDirectory = 1000;
constexpr size_t kFileBody = 512;
constexpr std::chrono::seconds kDeadline{3600};

struct SFileFigures {
    int64_t nRows = 0;
    double dOurs = 0, dTar = 0;
};
struct SRowFigures {
    int64_t nRows = 0;
    double dExport = 0, dImport = 0, dDump = 0, dRestore = 0;
};

// Polls the condition every interval until it holds (true) or kDeadline
// has passed (false).
template <class TCondition>
bool Poll(const TCondition& condition, std::chrono::milliseconds interval)
{
    const auto tEnd = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

std::string StoredBytes(int64_t nFile)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.fileSize = kFileBody;
    header.streamSize = kFileBody;
    unsigned char head[256];
    const int nHead = header.Encode(head, sizeof(head), false);
    std::string s(reinterpret_cast<const char*>(head), static_cast<size_t>(std::max(nHead, 0)));
    s.append(kFileBody, static_cast<char>('a' + nFile % 26));
    return s;
}

// Starts an export and waits until its dump is closed; the
// seconds from the request, < 0 on failure.
double TimedExport(COperatorConsole& console, const std::string& sAccount, const std::string& sClient,
                   const std::string& sDir, int64_t nKind, int64_t* pnItems)
{
    MigrationExport_Request_Msg request;
    request.m_Header.m_sAccountNum = sAccount;
    request.m_Header.m_sQvBoxSnum = sClient;
    request.m_Header.m_sExportPath = sDir;
    request.m_Header.m_nCopyThreads = 4;
    MigrationExport_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = console.Call(request, response, 0);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "MigrationExport: %s\n", error.m_sText.c_str());
        return -1;
    }
    DumpHeader header;
    CApiError read;
    // The header a run opens with holds no body digest yet: a dump whose
    // body checks is closed.
    if (!Poll([&] { return ReadDumpHeader(sDir + "/mig_db", nKind, header, read) &&
                           VerifyDumpBody(sDir + "/mig_db", header, read); },
              std::chrono::milliseconds(10))) {
        std::fprintf(stderr, "the export of %s did not end: %s\n", sDir.c_str(), read.m_sText.c_str());
        return -1;
    }
    const double dSeconds = SecondsSince(t);
    if (pnItems != nullptr)
        *pnItems = header.m_nItemCount;
    return dSeconds;
}

bool RunFiles(CBenchOperatorServer& server, const std::string& sDir, int64_t nFiles, SFileFigures& f)
{
    CServerDatabase& db = server.Database();
    // Ids far above those the import's new clients take from the id source.
    const int64_t nAccount = 11, nClient = 5000000 + nFiles;
    const std::string sNumber = "QV" + std::to_string(nClient);
    if (!db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Files') "
                 "ON CONFLICT DO NOTHING") ||
        !db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status) VALUES (" + std::to_string(nClient) +
                 ", 'A011', '" + sNumber + "', 3)"))
        return false;
    for (int64_t n = 0; n < nFiles; ++n) {
        std::string sLogical;
        g_sPathManager.GetSetPath(sLogical, nAccount, nClient, 1, 1, 1 + n / kFilesPerDirectory, n + 1, 0);
        const std::string sPath = server.StoragePath() + "/" + sLogical;
        if (n % kFilesPerDirectory == 0)
            fs::create_directories(fs::path(sPath).parent_path());
        std::ofstream(sPath, std::ios::binary) << StoredBytes(n);
    }
    std::string sClientFolder;
    g_sPathManager.GetSetPath(sClientFolder, nAccount, nClient);
    int64_t nItems = 0;
    f.nRows = nFiles;
    f.dOurs = TimedExport(server.Console(), "", sNumber, sDir + "/export/files" + std::to_string(nFiles), 2, &nItems);
    if (f.dOurs < 0)
        return false;
    if (nItems != nFiles) {
        std::fprintf(stderr, "%lld items exported of %lld files\n", static_cast<long long>(nItems),
                     static_cast<long long>(nFiles));
        return false;
    }
    const std::string sOut = sDir + "/tar" + std::to_string(nFiles);
    fs::create_directories(sOut);
    f.dTar = TimeShell("tar c -C " + Quoted(server.StoragePath() + "/" + sClientFolder) + " . | tar x -C " +
                       Quoted(sOut));
    std::error_code ec;
    fs::remove_all(sOut, ec);
    fs::remove_all(sDir + "/export/files" + std::to_string(nFiles), ec);
    fs::remove_all(server.StoragePath() + "/" + sClientFolder, ec);
    return f.dTar > 0;
}

const char kRowTables[] = "-t customer -t qvbox -t qvbox_cluster -t qvbox_address -t qvbox_quota -t qvbox_size";

bool RunRows(CBenchOperatorServer& server, const std::string& sDir, int64_t nClients, SRowFigures& f)
{
    CServerDatabase& db = server.Database();
    static int64_t s_nRound = 0;
    ++s_nRound;
    const std::string sAccount = std::to_string(100 + s_nRound);
    const std::string sAccountNum = "ROWS" + sAccount;
    const std::string sFirst = std::to_string((5 + s_nRound) * 1000000);
    const std::string sBoxes = "SELECT " + sFirst + " + g AS b FROM generate_series(1, " + std::to_string(nClients) +
                               ") g";
    if (!db.Exec("INSERT INTO customer (account_id, account_num, company_name, status) VALUES (" + sAccount +
                 ", '" + sAccountNum + "', 'Rows " + sAccount + "', 0)") ||
        !db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie) SELECT b, '" +
                 sAccountNum + "', 'R' || b, 3, 0, decode(md5(b::text), 'hex') FROM (" + sBoxes + ") s") ||
        !db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, name, reg_no) SELECT b, 0, 'default', "
                 "decode(md5(b::text) || md5(b::text), 'hex') FROM (" + sBoxes + ") s") ||
        !db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) SELECT b, '10.0.0.1', '10.0.0.255' FROM (" +
                 sBoxes + ") s") ||
        !db.Exec("INSERT INTO qvbox_quota (box_id, account_id) SELECT b, " + sAccount + " FROM (" + sBoxes +
                 ") s") ||
        !db.Exec("INSERT INTO qvbox_size (box_id) SELECT b FROM (" + sBoxes + ") s") ||
        !db.Exec("VACUUM ANALYZE"))
        return false;
    f.nRows = nClients;
    const std::string sExport = sDir + "/export/rows" + std::to_string(nClients);
    f.dExport = TimedExport(server.Console(), sAccountNum, "", sExport, 1, nullptr);
    if (f.dExport < 0)
        return false;

    // The import is over once every client it made is active (its last
    // step); the clients of the customers there before do not count.
    std::string sAccounts = db.Query("SELECT string_agg(quote_literal(account_num), ',') FROM customer");
    while (!sAccounts.empty() && sAccounts.back() == '\n')
        sAccounts.pop_back();
    const std::string sImported =
        "SELECT count(*) FROM qvbox WHERE status = 1 AND account_num NOT IN (" + sAccounts + ")";
    MigrationImport_Request_Msg request;
    request.m_Header.m_sImportPath = sExport;
    MigrationImport_Response_Msg response;
    const Clock::time_point t = Clock::now();
    const CApiError error = server.Console().Call(request, response, 0);
    if (error.m_nNumber != 0) {
        std::fprintf(stderr, "MigrationImport: %s\n", error.m_sText.c_str());
        return false;
    }
    const std::string sAll = std::to_string(nClients) + "\n";
    // An import that ends with errors leaves its clients inactive.
    const std::string sFailed = "SELECT count(*) FROM connection_log WHERE description LIKE '%import%" + sExport +
                                "%' AND end_session_time IS NOT NULL AND status > 0";
    bool bFailed = false;
    if (!Poll([&] { return db.Query(sImported) == sAll || (bFailed = db.Query(sFailed) != "0\n"); },
              std::chrono::milliseconds(20)) ||
        bFailed) {
        std::fprintf(stderr, "the import of %s did not activate %lld clients: %s", sExport.c_str(),
                     static_cast<long long>(nClients), db.Query(sImported).c_str());
        return false;
    }
    f.dImport = SecondsSince(t);
    const std::string sConnect = " -h " + Quoted(db.ServerHost()) + " -p " + Quoted(db.ServerPort()) + " ";
    const std::string sFile = sDir + "/rows" + std::to_string(nClients) + ".dump";
    f.dDump = TimeShell("pg_dump -Fc --data-only " + std::string(kRowTables) + sConnect + "-d " + Quoted(db.Name()) +
                        " -f " + Quoted(sFile));
    CServerDatabase target;
    if (!target.Create(buildpaths::SqlDir(), true))
        return false;
    f.dRestore = TimeShell("pg_restore --data-only" + sConnect + "-d " + Quoted(target.Name()) + " " + Quoted(sFile));
    std::error_code ec;
    fs::remove_all(sExport, ec);
    fs::remove(sFile, ec);
    return f.dDump > 0 && f.dRestore > 0;
}

}  // namespace benchmigration

int main(int argc, char** argv)
{
    using namespace benchmigration;
    std::vector<int64_t> files = {10000, 100000};
    std::vector<int64_t> clients = {1000, 10000, 100000};
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        if (arg == "--quick") {
            files = {10000};
            clients = {1000, 10000};
        } else if (arg == "--files" && n + 1 < argc) {
            files = {std::atoll(argv[++n])};
        } else if (arg == "--clients" && n + 1 < argc) {
            clients = {std::atoll(argv[++n])};
        } else if (arg == "--max-clients" && n + 1 < argc) {
            const int64_t nMax = std::atoll(argv[++n]);
            clients.erase(std::remove_if(clients.begin(), clients.end(), [&](int64_t c) { return c > nMax; }),
                          clients.end());
        } else {
            std::fprintf(stderr, "usage: bench_migration [--quick] [--files N] [--clients N] [--max-clients N]\n");
            return 2;
        }
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<int64_t> sizes = files;
    sizes.insert(sizes.end(), clients.begin(), clients.end());
    std::unique_ptr<CBenchOperatorServer> pServer;
    std::vector<SFileFigures> fileFigures;
    std::vector<SRowFigures> rowFigures;
    size_t nStep = 0;
    const int nResult = benchserverdb::RunSizes(
        "qvbench_migration", sizes, [&](CServerDatabase&, const std::string& sDir, int64_t nSize) {
            if (!pServer) {
                fs::create_directories(sDir + "/server");
                fs::create_directories(sDir + "/export");
                pServer = std::make_unique<CBenchOperatorServer>(sDir + "/server");
                if (!pServer->Start("root", "Export Root : " + sDir + "/export\nImport Roots : " + sDir + "/export\n") ||
                    pServer->StoragePath().empty())
                    return false;
            }
            bool bDone = false;
            if (nStep < files.size()) {
                SFileFigures f;
                bDone = RunFiles(*pServer, sDir, nSize, f);
                if (bDone)
                    fileFigures.push_back(f);
            } else {
                SRowFigures f;
                bDone = RunRows(*pServer, sDir, nSize, f);
                if (bDone)
                    rowFigures.push_back(f);
            }
            if (++nStep == sizes.size())
                pServer.reset();   // the server ends before the cluster does
            return bDone;
        });
    pServer.reset();
    std::printf("migration export of stored files (ratio = ours / tar's; growth = time per file / that at the "
                "first size; one run):\n");
    for (const SFileFigures& f : fileFigures) {
        const double dGrowth = PerItemGrowth(static_cast<double>(fileFigures[0].nRows), fileFigures[0].dOurs,
                                             static_cast<double>(f.nRows), f.dOurs);
        std::printf("%9lld files: export %.3f s, tar c | tar x %.3f s, ratio %.2f, growth %.2f\n",
                    static_cast<long long>(f.nRows), f.dOurs, f.dTar, f.dOurs / f.dTar, dGrowth);
        NoteRatio("client export, " + std::to_string(f.nRows) + " stored files", "tar c | tar x", f.dOurs / f.dTar,
                  dGrowth);
    }
    std::printf("migration tables of a customer's clients (ratio = ours / pg_dump's or pg_restore's; one run):\n");
    for (const SRowFigures& f : rowFigures) {
        const auto growth = [&](double SRowFigures::*p) {
            return PerItemGrowth(static_cast<double>(rowFigures[0].nRows), rowFigures[0].*p,
                                 static_cast<double>(f.nRows), f.*p);
        };
        std::printf("%9lld clients: export %.3f s, pg_dump %.3f s, import %.3f s, pg_restore %.3f s\n",
                    static_cast<long long>(f.nRows), f.dExport, f.dDump, f.dImport, f.dRestore);
        NoteRatio("customer table export, " + std::to_string(f.nRows) + " clients", "pg_dump -Fc",
                  f.dExport / f.dDump, growth(&SRowFigures::dExport));
        NoteRatio("customer table import, " + std::to_string(f.nRows) + " clients", "pg_restore --data-only",
                  f.dImport / f.dRestore, growth(&SRowFigures::dImport));
    }
    PrintRatioLines();
    return nResult;
}
