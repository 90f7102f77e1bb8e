// The operators' standby-VM lists against psql on the same server in the
// same run:
//   - the standby set list (VUVConfigure operation 5, every set) of N sets
//     (ten sets a client, three machines and six disks a set, every tenth
//     set with a default row), against psql running the same three
//     statements and against one SELECT that joins sets, machines and disks;
//   - the machine list of one set (VUVConfigure operation 4) of M machine
//     directories stored on a storage location of the bench's own (each
//     config.txt and two disks, each with its stored settings), against
//     psql running the same per-machine and per-disk statements and one
//     SELECT joining machines and disks.
// The server: the one the PG* environment names, else a throw-away cluster
// (common/serverdatabase.h, a database of the bench's own).  psql's time is
// the sum of its \timing lines.  Each figure is the best of three.  ratio =
// our time / psql's (larger is slower); growth = our time per row / that at
// the first size (1.00: linear).  The run checks the number of items.
//
// Usage: bench_vuvlists [--quick] [--rows N]
//   N standby sets, N / 10 machines; --quick 1,000 sets only
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchclock.h"
#include "benchcommon.h"
#include "benchratio.h"
#include "benchserverdb.h"
#include "common/runprogram.h"
#include "common/serverdatabase.h"
#include "common/storedfile.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/operator/vuvconfigmessages.h"
#include "qvsystem/operator/vuvsets/opervuvsets.h"

namespace benchvuvlists {

using Clock = BenchClock;

constexpr int kRuns = 3;
constexpr int64_t kSetsPerClient = 10;
constexpr int64_t kListClient = 1;  // the client of the machine list's set
constexpr int64_t kAccount = 7;

const char kJoins[] =
    " FROM backup_sets s LEFT JOIN qvbox b ON b.box_id = s.box_id"
    " LEFT JOIN vuv_vbs v ON (v.box_id = s.box_id AND v.req_id = s.req_id)"
    " LEFT JOIN customer c ON c.account_num = b.account_num"
    " LEFT JOIN scheduled_validation d ON (d.req_id = s.req_id AND d.box_id = s.box_id)"
    " LEFT JOIN schedule_details e ON e.detail_id = d.detail_id";
const char kWhere[] = " WHERE s.set_type IN (29,24,32) AND s.box_id = b.box_id AND s.active = '1'";

// The three statements of the set list without a filter.
std::string SetListStatements()
{
    const std::string sJoins = kJoins;
    const std::string sWhere = kWhere;
    return "SELECT s.set_id, s.req_id, c.account_id, s.box_id, s.set_name, b.account_num, b.qvbox_snum, "
           "COALESCE(v.flags,0), COALESCE(e.category,-1), s.set_type" +
           sJoins + sWhere + "  ORDER BY s.set_id;\n" +
           "SELECT s.req_id, c.account_id, s.box_id, t.vm_id, t.appl_id, t.dir_id, u.name, x.addr, t.datacenter, "
           "t.folder, t.host, t.flags" +
           sJoins +
           " LEFT JOIN vuv_machines t ON v.vbs_id = t.vbs_id LEFT JOIN vuv_servers u ON u.server_id = t.vuv_id "
           "LEFT JOIN vuv_esx x ON x.esx_id = t.esx_id" +
           sWhere + "    ORDER BY s.set_id,t.appl_id;\n" +
           "SELECT s.req_id, c.account_id, s.box_id, COALESCE(w.file_id,-1), w.datastore" + sJoins +
           " LEFT JOIN vuv_machines t ON v.vbs_id = t.vbs_id LEFT JOIN vuv_disks w ON w.vm_id = t.vm_id" + sWhere +
           "    ORDER BY s.set_id,w.file_id";
}

// Everything the set list reads, in one statement.
std::string SetListJoined()
{
    return std::string("SELECT s.set_id, s.req_id, c.account_id, s.box_id, s.set_name, b.account_num, "
                       "b.qvbox_snum, COALESCE(v.flags,0), COALESCE(e.category,-1), s.set_type, t.appl_id, "
                       "u.name, x.addr, t.datacenter, t.folder, t.host, t.flags, w.file_id, w.datastore") +
           kJoins +
           " LEFT JOIN vuv_machines t ON v.vbs_id = t.vbs_id LEFT JOIN vuv_servers u ON u.server_id = t.vuv_id "
           "LEFT JOIN vuv_esx x ON x.esx_id = t.esx_id LEFT JOIN vuv_disks w ON w.vm_id = t.vm_id" +
           kWhere + " ORDER BY s.set_id, t.appl_id, w.file_id";
}

// The statements the machine list runs for nMachines machines of set 1.
std::string MachineListStatements(int64_t nMachines)
{
    std::string s = "SELECT set_type FROM backup_sets WHERE box_id = 1 AND req_id = 1;\n"
                    "SELECT vbs_id, poweronprio_delay FROM vuv_vbs WHERE box_id = 1 AND req_id = 1;\n";
    for (int64_t n = 1; n <= nMachines; ++n) {
        const std::string sDir = std::to_string(n);
        s += "SELECT vm_id, name, flags, vuv_id, esx_id, host, datacenter, folder, config_id, poweron_priority "
             "FROM vuv_machines WHERE vbs_id = 1 AND appl_id = 1 AND dir_id = " +
             sDir + " AND config_id = 5;\n";
        for (int nFile : {6, 7})
            s += "SELECT datastore FROM vuv_disks WHERE vm_id = " + std::to_string(10000000 + n) +
                 " AND file_id = " + std::to_string(nFile) + ";\n";
    }
    s.resize(s.size() - 2);
    return s;
}

const char kMachineListJoined[] =
    "SELECT m.vm_id, m.name, m.flags, m.vuv_id, m.esx_id, m.host, m.datacenter, m.folder, m.config_id, "
    "m.poweron_priority, d.file_id, d.datastore FROM vuv_machines m LEFT JOIN vuv_disks d ON d.vm_id = m.vm_id "
    "WHERE m.vbs_id = 1 ORDER BY m.appl_id, m.dir_id, d.file_id";

struct SFigures {
    int64_t nRows = 0;
    double dSetsOurs = 1e30, dSetsPsql = 1e30, dSetsJoined = 1e30;
    double dMachinesOurs = 1e30, dMachinesPsql = 1e30, dMachinesJoined = 1e30;
};

// psql's time for the script: the sum of its \timing lines; < 0 on failure.
double PsqlTotalSeconds(CServerDatabase& db, const std::string& sDir, const std::string& sSQL)
{
    const std::string sScript = sDir + "/statements.sql";
    {
        std::ofstream out(sScript);
        out << "\\o /dev/null\n\\timing on\n" << sSQL << ";\n";
    }
    std::string sOutput;
    if (!RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db.Name(), "-f", sScript}, "", sOutput)) {
        std::fprintf(stderr, "psql: %s\n", sOutput.c_str());
        return -1;
    }
    double dMs = 0;
    int nLines = 0;
    for (size_t nAt = sOutput.find("Time: "); nAt != std::string::npos; nAt = sOutput.find("Time: ", nAt + 6)) {
        dMs += std::atof(sOutput.c_str() + nAt + 6);
        ++nLines;
    }
    if (nLines == 0) {
        std::fprintf(stderr, "psql gave no time: %s\n", sOutput.c_str());
        return -1;
    }
    return dMs / 1000.0;
}

// nSets standby sets of clients 1000 on, ten a client, three machines a
// set with two disks each; every tenth set has a default row and a default
// disk row.  Set 1 of client 1 holds nMachines machines with two disks each.
bool Fill(CServerDatabase& db, int64_t nSets, int64_t nMachines)
{
    const std::string sSets = std::to_string(nSets);
    const std::string sClients = std::to_string((nSets + kSetsPerClient - 1) / kSetsPerClient);
    const std::string sMachines = std::to_string(nMachines);
    return db.Exec("TRUNCATE customer, qvbox, backup_sets, vuv_vbs, vuv_machines, vuv_disks, vuv_servers, vuv_esx") &&
           db.Exec("INSERT INTO customer (account_id, account_num) VALUES (7, 'ACC7')") &&
           db.Exec("INSERT INTO vuv_servers (server_id, name, addr, port) VALUES (1, 'V1', 'a', 1), (2, 'V2', 'b', 2)") &&
           db.Exec("INSERT INTO vuv_esx (esx_id, addr) VALUES (1, 'esx1'), (2, 'esx2')") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) SELECT 999 + g, 'ACC7', 'SN' || g FROM "
                   "generate_series(1, " + sClients + ") g") &&
           db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'ACC7', 'SN-LIST')") &&
           db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) "
                   "SELECT g, 1000 + (g - 1) / 10, 1 + (g - 1) % 10, 'set ' || g, 29, 10, 1 FROM "
                   "generate_series(1, " + sSets + ") g") &&
           db.Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) SELECT g + 1, 7, "
                   "1000 + (g - 1) / 10, 1 + (g - 1) % 10, g, 2 FROM generate_series(1, " + sSets + ") g") &&
           db.Exec("INSERT INTO vuv_machines (vbs_id, appl_id, dir_id, config_id, vuv_id, esx_id, datacenter, host, "
                   "folder, name, flags) SELECT g / 3 + 2, 1, g % 3 + 1, 5, 1 + g % 2, 1 + g % 2, 'dc', "
                   "'h' || (g % 2), 'F' || (g % 3), 'vm' || g, 1 + 4 * (g % 5 = 0)::int FROM "
                   "generate_series(0, 3 * " + sSets + " - 1) g") &&
           db.Exec("INSERT INTO vuv_machines (vbs_id, appl_id, dir_id, vuv_id, esx_id, datacenter, host, folder) "
                   "SELECT g + 1, 0, 0, 2, 2, 'dc', 'hd', 'FD' FROM generate_series(1, " + sSets + ", 10) g") &&
           db.Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore, name) SELECT m.vm_id, f, 'ds' || (m.vm_id % 3), "
                   "'vm_disk' || f || '.vmdk' FROM vuv_machines m, generate_series(6, 7) f WHERE m.dir_id > 0") &&
           db.Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore) SELECT vm_id, 0, 'dsD' FROM vuv_machines "
                   "WHERE dir_id = 0") &&
           db.Exec("INSERT INTO backup_sets (set_id, box_id, req_id, set_name, set_type, lastbkup_time, active) "
                   "VALUES (0, 1, 1, 'list', 29, 10, 0)") &&
           db.Exec("INSERT INTO vuv_vbs (vbs_id, acc_id, box_id, req_id, set_id, flags) VALUES (1, 7, 1, 1, 0, 2)") &&
           db.Exec("INSERT INTO vuv_machines (vm_id, vbs_id, appl_id, dir_id, config_id, vuv_id, esx_id, host, name, "
                   "flags) SELECT 10000000 + g, 1, 1, g, 5, 1, 1, 'h1', 'vm' || g, 1 FROM generate_series(1, " +
                   sMachines + ") g") &&
           db.Exec("INSERT INTO vuv_disks (vm_id, file_id, datastore, name) SELECT 10000000 + g, f, 'ds1', "
                   "'vm_disk' || f || '.vmdk' FROM generate_series(1, " + sMachines + ") g, generate_series(6, 7) f") &&
           db.Exec("VACUUM ANALYZE");
}

// nMachines machine directories of set 1 of client 1 below sRoot.
bool Store(const std::string& sRoot, int64_t nMachines)
{
    std::filesystem::remove_all(sRoot);
    for (int64_t nDir = 1; nDir <= nMachines; ++nDir) {
        std::string sDir;
        g_sPathManager.GetSetPath(sDir, kAccount, kListClient, 1, 1, nDir);
        const std::string sPath = sRoot + "/" + sDir;
        std::filesystem::create_directories(sPath);
        const std::pair<int, const char*> files[] = {{5, "config.txt"}, {6, "vm_disk6.vmdk"}, {7, "vm_disk7.vmdk"}};
        for (const auto& file : files) {
            std::ofstream out(sPath + std::to_string(file.first) + ".100", std::ios::binary);
            const std::string sBytes = StoredFileOf(NoCipherHeader(0), file.second, std::string(), false);
            out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
            if (!out)
                return false;
        }
    }
    return true;
}

double SetsOurs(int64_t nSets)
{
    VUVConfigure_Request_Msg request;
    VUVConfigure_Response_Msg response;
    const Clock::time_point t = Clock::now();
    ListVUVBackupSets(request, response);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "set list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != nSets) {
        std::fprintf(stderr, "set list: %zu items for %lld sets\n", response.m_Items.size(),
                     static_cast<long long>(nSets));
        return -1;
    }
    return dSeconds;
}

double MachinesOurs(int64_t nMachines)
{
    VUVConfigure_Request_Msg request;
    request.m_Header.m_lAccountID = kAccount;
    request.m_Header.m_lBoxID = kListClient;
    request.m_Header.m_lReqID = 1;
    VUVConfigure_Response_Msg response;
    const Clock::time_point t = Clock::now();
    ListVUVSetMachines(request, response);
    const double dSeconds = SecondsSince(t);
    if (response.m_Error.m_nNumber != 0) {
        std::fprintf(stderr, "machine list: %s\n", response.m_Error.m_sText.c_str());
        return -1;
    }
    if (static_cast<int64_t>(response.m_Items.size()) != 3 * nMachines || response.m_Items[0].m_sName != "vm1") {
        std::fprintf(stderr, "machine list: %zu items for %lld machines\n", response.m_Items.size(),
                     static_cast<long long>(nMachines));
        return -1;
    }
    return dSeconds;
}

bool Best(double dSeconds, double& dBest)
{
    if (dSeconds < 0)
        return false;
    dBest = std::min(dBest, dSeconds);
    return true;
}

bool RunSize(CServerDatabase& db, const std::string& sDir, int64_t nSets, SFigures& f)
{
    f.nRows = nSets;
    const int64_t nMachines = std::max<int64_t>(1, nSets / 10);
    const std::string sRoot = sDir + "/storage";
    if (!Fill(db, nSets, nMachines) || !Store(sRoot, nMachines))
        return false;
    std::vector<extendfs::CStorageLocation*> none;
    g_sPathManager.GetExtendFS()->SetStorageLocations(
        new extendfs::CStorageLocation(1, sRoot, 100000000, 1LL << 40, 0, 0, 0, 0, 0), none);
    bool bOk = true;
    for (int n = 0; n < kRuns && bOk; ++n)
        bOk = Best(SetsOurs(nSets), f.dSetsOurs) &&
              Best(PsqlTotalSeconds(db, sDir, SetListStatements()), f.dSetsPsql) &&
              Best(PsqlTotalSeconds(db, sDir, SetListJoined()), f.dSetsJoined) &&
              Best(MachinesOurs(nMachines), f.dMachinesOurs) &&
              Best(PsqlTotalSeconds(db, sDir, MachineListStatements(nMachines)), f.dMachinesPsql) &&
              Best(PsqlTotalSeconds(db, sDir, kMachineListJoined), f.dMachinesJoined);
    g_sPathManager.GetExtendFS()->ClearLocations();
    return bOk;
}

}  // namespace benchvuvlists

int main(int argc, char** argv)
{
    using namespace benchvuvlists;
    std::vector<int64_t> sizes = {1000, 10000};
    for (int n = 1; n < argc; ++n) {
        if (std::string(argv[n]) == "--quick") {
            sizes = {1000};
            continue;
        }
        if (TakeSizeOption(argc, argv, n, "--rows", sizes))
            continue;
        std::fprintf(stderr, "usage: bench_vuvlists [--quick] [--rows N]\n");
        return 2;
    }
    if (!InstallBenchResources())
        return 1;
    std::vector<SFigures> figures;
    const int nResult = benchserverdb::CollectSizes("qvbench_vuvlists", sizes, RunSize, figures);
    if (figures.empty())
        return 1;
    benchserverdb::PrintAgainstPsql<SFigures>(
        "standby-VM lists", "sets (machines: a tenth)", figures,
        {
            {"VUVConfigure set list (operation 5)", "psql, the same three statements", &SFigures::dSetsOurs,
             &SFigures::dSetsPsql},
            {"VUVConfigure set list (operation 5)", "psql, one joined SELECT", &SFigures::dSetsOurs,
             &SFigures::dSetsJoined},
            {"VUVConfigure machine list (operation 4)", "psql, the same per-machine statements",
             &SFigures::dMachinesOurs, &SFigures::dMachinesPsql},
            {"VUVConfigure machine list (operation 4)", "psql, one joined SELECT", &SFigures::dMachinesOurs,
             &SFigures::dMachinesJoined},
        },
        kRuns);
    return nResult;
}
