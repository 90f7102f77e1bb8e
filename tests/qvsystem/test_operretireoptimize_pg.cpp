// Storage retirement and file optimisation from consoles of the real server
// program.  Retirement: the queue the director read from retire_storage in
// key order with its states and the current setting -22; the setting is the
// administrator's (every other role refused, nothing written); a change
// writes the setting's row with its qv_audit row and starts retirements
// (pieces whose sets a held backup locks, which a lock schedule keeps from
// being displaced, are tried, refused and wait their back-off);
// the stop sets 0 and keeps every piece.  Optimisation: a set a held backup
// locks is refused with the director's error, an unknown client and a
// viewer are refused, and none of these starts an activity or touches a
// stored file; a data operator's item optimises the one directory it names,
// an item of zeros the whole set.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/backupclient/heldbackup.h"
#include "common/deltachain/chainbuilder.h"
#include "common/deltachain/chainwriter.h"
#include "common/deltachain/storedset.h"
#include "common/keynumber.h"
#include "common/livelocations.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/operator/optimiseescrowimportmessages.h"
#include "ombrixapi/operator/storageadminmessages.h"

namespace operretireoptimize_pg {

using namespace std::chrono_literals;

namespace {

const backupclient::SHeldClient kHeld = {741, 841, "RO-CLIENT", "ROACC"};
constexpr int64_t kHeldSet = 3;

// The set the optimisation works on.
constexpr int64_t kAccount = 12, kClient = 22, kSet = 1, kShare = 1;
constexpr int64_t kLongDir = 6;   // one chain of eight generations
constexpr int64_t kShortDir = 8;  // chains [1, 2] and [3]: 3 joins 2

ExtRetireManager_Response_Msg AskRetire(COperatorConsole& console, int nOperation, int64_t nValue = 0)
{
    ExtRetireManager_Request_Msg request;
    request.m_Header.m_nCfgValue = nValue;
    ExtRetireManager_Response_Msg response;
    console.Call(request, response, nOperation);
    return response;
}

CApiError AskOptimize(COperatorConsole& console, const std::vector<int64_t>& ids)
{
    FileOptimize_Request_Msg request;
    FileOptimizeReq& h = request.m_Header;
    h.m_nAccountId = ids[0];
    h.m_nBoxId = ids[1];
    h.m_nSetId = ids[2];
    h.m_nApplId = ids[3];
    h.m_nDirId = ids[4];
    h.m_nFileId = ids[5];
    h.m_nGenId = ids[6];
    FileOptimize_Response_Msg response;
    return console.Call(request, response, 0);
}

// The queue as "loc acc box set state folders bytes" lines; the answer's
// header first.
std::string QueueText(const ExtRetireManager_Response_Msg& response, bool bStates = true)
{
    std::string s = "setting " + std::to_string(response.m_Header.m_nCfgValue) + "\n";
    for (const ExtRetireManagerList& item : response.m_Items) {
        s += std::to_string(item.m_nLocationId) + " " + std::to_string(item.m_nAccountId) + " " +
             std::to_string(item.m_nBoxId) + " " + std::to_string(item.m_nSetId);
        if (bStates)
            s += " " + std::to_string(item.m_nStatus) + " " + std::to_string(item.m_nDirsMoved) + " " +
                 std::to_string(static_cast<int64_t>(item.m_dBytesMoved));
        s += "\n";
    }
    return s;
}

// Every entry below the folder with its size and modification time, as
// `find DIR -printf '%P %s %T@\n'` lists them (sorted by path).
std::string TreeListing(const std::string& sFolder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    std::error_code ec;
    if (!fs::exists(sFolder, ec))
        return "(none)";
    for (auto it = fs::recursive_directory_iterator(sFolder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        const auto tWrite = fs::last_write_time(p, ec).time_since_epoch().count();
        const auto nSize = it->is_regular_file(ec) ? fs::file_size(p, ec) : 0;
        entries[fs::relative(p, sFolder, ec).string()] = std::to_string(nSize) + " " + std::to_string(tWrite);
    }
    std::string s;
    for (const auto& [sPath, sFacts] : entries)
        s += sPath + " " + sFacts + "\n";
    return s;
}

// One file of the set in its directory, made of chains of the lengths.
deltachain::SSetFile MakeFile(int64_t nDirectory, const std::vector<int>& lengths)
{
    int nTotal = 0;
    for (int n : lengths)
        nTotal += n;
    const std::vector<Bytes> plain =
        deltachain::SimilarGenerations(4000, nTotal, 512, static_cast<unsigned>(nDirectory));
    deltachain::SSetFile file;
    file.chain.ids = {kAccount, kClient, kSet, kShare, nDirectory, 7};
    int64_t g = 1;
    for (int n : lengths) {
        deltachain::SChainOptions c;
        c.blockSize = 512;
        c.redirects = true;
        c.nextLinks = true;
        c.ids = file.chain.ids;
        c.firstGeneration = g;
        c.firstBackupTime = 1700000000 + (g - 1) * 86400;
        std::vector<Bytes> part(plain.begin() + (g - 1), plain.begin() + (g - 1) + n);
        for (deltachain::SChainFile& f : deltachain::BuildChain(part, c).files)
            file.chain.files.push_back(f);
        for (int k = 0; k < n; ++k)
            file.listed[g + k] = part[static_cast<size_t>(k)];
        g += n;
    }
    return file;
}

class OperRetireOptimize : public COperatorServerTest {
protected:
    // The server's first storage location: its id and root without a
    // trailing "/".
    void FirstLocation(int64_t& nId, std::string& sRoot)
    {
        const std::string sRow = Query("SELECT id, path FROM storage_locations ORDER BY id LIMIT 1");
        const size_t nBar = sRow.find('|');
        ASSERT_NE(nBar, std::string::npos) << sRow;
        nId = std::stoll(sRow.substr(0, nBar));
        sRoot = sRow.substr(nBar + 1);
        while (!sRoot.empty() && (sRoot.back() == '\n' || sRoot.back() == '/'))
            sRoot.pop_back();
    }
    // A backup of the held client's set, held open: its lock covers the set.
    // A window of the global lock schedule, every day all day, gives
    // backups (lock type 2) priority 1, so that neither an optimisation nor
    // a retirement may displace it (their built-in priorities would) and
    // each is refused instead.
    void HoldTheSet()
    {
        ASSERT_TRUE(m_Install.Database().Exec(
            "INSERT INTO lock_schedule (lock_sched_id, lock_sched_name) SELECT 0, 'default' WHERE NOT EXISTS "
            "(SELECT 1 FROM lock_schedule WHERE lock_sched_id = 0); "
            "INSERT INTO lock_sched_const VALUES (1, 0, 127, 0, 1439); INSERT INTO lock_sched_detail VALUES (1, 2, 1)"));
        // The schedules are read once, on the first lock: a fresh run.
        RestartServer();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(backupclient::AddHeldClientRows(m_Install.Database(), kHeld));
        std::string sWhy;
        m_nSession = backupclient::HoldBackup(m_Install.Database(), m_Client, m_Sender, m_nClientPort, kHeld,
                                              kHeldSet, 0, sWhy);
        ASSERT_GT(m_nSession, 0) << sWhy;
    }
    // Counts 1 while the held backup runs.
    std::string HeldOpen() const
    {
        return "SELECT count(*) FROM connection_log WHERE session_id = " + std::to_string(m_nSession) +
               " AND end_session_time IS NULL";
    }
    std::string AuditRows() { return Query("SELECT userid, remark FROM qv_audit WHERE table_id = 18 ORDER BY id"); }

    CTestClient m_Client;
    backupclient::CSessionSender m_Sender{m_Client};
    int64_t m_nSession = 0;
    CLiveLocations m_Locations;
};

}  // namespace

TEST_F(OperRetireOptimize, TheQueueIsListedItsSettingIsTheAdministratorsAndAStopKeepsThePieces)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    int64_t nLocation = 0;
    std::string sRoot;
    FirstLocation(nLocation, sRoot);
    ASSERT_FALSE(HasFatalFailure());
    const int64_t nOther = nLocation + 100;
    const std::string A = std::to_string(kHeld.nAccountId), B = std::to_string(kHeld.nBoxId);
    const std::string L = std::to_string(nLocation), L2 = std::to_string(nOther);
    // Pieces the director reads on its first look: each overlaps the held
    // set, so no retirement can take one while the backup runs.
    ASSERT_TRUE(m_Install.Database().Exec("INSERT INTO retire_storage (loc_id, acc_id, box_id, req_id) VALUES (" +
                                          L2 + ", " + A + ", " + B + ", 3), (" + L + ", " + A + ", " + B + ", 3), (" +
                                          L + ", " + A + ", 0, 0), (" + L + ", " + A + ", " + B + ", 0)"));
    HoldTheSet();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root, data, manager, viewer;
    ASSERT_TRUE(LogIn(root, "root"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Any operator lists: key order, nothing tried yet, retirement off.
    const std::string sKeys = "setting 0\n" + L + " " + A + " 0 0\n" + L + " " + A + " " + B + " 0\n" + L + " " +
                              A + " " + B + " 3\n" + L2 + " " + A + " " + B + " 3\n";
    const ExtRetireManager_Response_Msg first = AskRetire(viewer, 0);
    EXPECT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    EXPECT_EQ(QueueText(first, false), sKeys);
    for (const ExtRetireManagerList& item : first.m_Items)
        EXPECT_EQ(item.m_nStatus, 0);
    EXPECT_EQ(QueueText(AskRetire(data, 0)), QueueText(first));

    // The setting is the administrator's: every other role is refused and
    // nothing is written.
    struct SRefusal {
        COperatorConsole* pConsole;
        int nOperation;
    };
    for (const SRefusal& c : {SRefusal{&viewer, 1}, SRefusal{&viewer, 2}, SRefusal{&data, 1}, SRefusal{&data, 2},
                              SRefusal{&manager, 1}, SRefusal{&manager, 2}}) {
        const ExtRetireManager_Response_Msg refused = AskRetire(*c.pConsole, c.nOperation, 4);
        EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << c.nOperation << ": " << refused.m_Error.m_sText;
    }
    EXPECT_EQ(Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -22"), "");
    EXPECT_EQ(AuditRows(), "");
    EXPECT_EQ(QueueText(AskRetire(viewer, 0)), QueueText(first));

    // The administrator's 1: the setting at its default gets its row, with
    // its audit row; retirements start and each piece, locked by the held
    // backup, is tried once and waits its back-off.
    const time_t tBefore = time(nullptr);
    const ExtRetireManager_Response_Msg set = AskRetire(root, 1, 1);
    EXPECT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -22"), "1\n");
    EXPECT_EQ(AuditRows(), "root|Insert: cfg_id='-22', cfg_name='', cfg_value='1'\n");
    ExtRetireManager_Response_Msg tried;
    EXPECT_TRUE(WaitUntil(
        [&] {
            tried = AskRetire(viewer, 0);
            for (const ExtRetireManagerList& item : tried.m_Items)
                if (item.m_nStatus <= 0)
                    return false;
            return tried.m_Items.size() == 4;
        },
        30s))
        << QueueText(tried);
    EXPECT_EQ(tried.m_Header.m_nCfgValue, 1);
    for (const ExtRetireManagerList& item : tried.m_Items) {
        EXPECT_GE(item.m_nStatus, tBefore);
        EXPECT_LE(item.m_nStatus, time(nullptr));
    }
    EXPECT_EQ(Query(HeldOpen()), "1\n") << "no retirement displaced the backup";
    EXPECT_EQ(Query("SELECT count(*) FROM connection_log WHERE session_type = 52"), "0\n")
        << "no retirement ran";

    // The administrator's stop: 0, audited as a change, and every piece
    // stays with its state.
    const ExtRetireManager_Response_Msg stopped = AskRetire(root, 2);
    EXPECT_EQ(stopped.m_Error.m_nNumber, 0) << stopped.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT cfg_value FROM qv_config WHERE cfg_id = -22"), "0\n");
    EXPECT_EQ(AuditRows(), "root|Insert: cfg_id='-22', cfg_name='', cfg_value='1'\n"
                           "root|Update: cfg_id='-22', cfg_name='', cfg_value: '1'->'0'\n");
    const ExtRetireManager_Response_Msg after = AskRetire(viewer, 0);
    EXPECT_EQ(after.m_Header.m_nCfgValue, 0);
    tried.m_Header.m_nCfgValue = 0;
    EXPECT_EQ(QueueText(after), QueueText(tried));
    EXPECT_EQ(Query("SELECT count(*) FROM retire_storage"), "4\n");
    m_Sender.End();
}

TEST_F(OperRetireOptimize, ALockedSetAnUnknownClientAndAViewerAreRefusedAndAnItemOptimisesItsDirectory)
{
    // Chains of at most 3 deltas; optimisations fix chains (a whole-set run
    // then ends the set's change log).
    StartServer(0, false, {}, ", (-23, '3'), (64, '1')");
    ASSERT_FALSE(HasFatalFailure());
    int64_t nLocation = 0;
    std::string sRoot;
    FirstLocation(nLocation, sRoot);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (12, 'OPT-A', 'Optimised'); "
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (22, 'OPT-A', 'OPT-C'); "
        "INSERT INTO deltachain_change_log (account_id, box_id, set_id, appl_id, dir_id) VALUES (12, 22, 1, 1, 6)"));

    // The set: its chains on the server's location, the descriptions of the
    // set and its directories written here and copied there.
    const std::vector<deltachain::SSetFile> files = {MakeFile(kLongDir, {8}), MakeFile(kShortDir, {2, 1})};
    std::string sWhy;
    for (const deltachain::SSetFile& f : files)
        ASSERT_TRUE(deltachain::WriteChainUnderRoot(f.chain, g_sPathManager, sRoot, sWhy)) << sWhy;
    m_Locations.Make(*this);
    for (int64_t nDirectory : {int64_t(-1), kLongDir, kShortDir}) {
        std::string sPath;
        if (nDirectory < 0)
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet);
        else
            g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
        std::filesystem::create_directories(Path("loc1") + "/" + sPath);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
    }
    std::string sAccount;
    g_sPathManager.GetSetPath(sAccount, kAccount);
    std::filesystem::copy(Path("loc1") + "/" + sAccount, sRoot + "/" + sAccount,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    const auto marked = [&](int64_t nDirectory) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, kAccount, kClient, kSet, kShare, nDirectory);
        const std::string sDesc = sRoot + "/" + GetDirDescPath(sPath);
        const std::string sBytes = ReadWholeTestFile(sDesc);
        CDirDesc desc(nullptr);
        CApiError error;
        return desc.ParseFile(reinterpret_cast<const unsigned char*>(sBytes.data()), sBytes.size(), error) &&
               (desc.flags & 0x1) != 0;
    };

    HoldTheSet();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    std::string sHeldSet;
    g_sPathManager.GetSetPath(sHeldSet, kHeld.nAccountId, kHeld.nBoxId, kHeldSet);
    const std::string sSetBefore = TreeListing(sRoot + "/" + sAccount);
    const std::string sHeldBefore = TreeListing(sRoot + "/" + sHeldSet);

    struct SRefused {
        const char* pszCase;
        COperatorConsole* pConsole;
        std::vector<int64_t> ids;
        const char* pszKey;  // null: any refusal
    };
    const SRefused refusals[] = {
        {"a viewer", &viewer, {kAccount, kClient, kSet, 0, 0, 0, 0}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"an unknown client", &data, {kAccount, 999, kSet, 0, 0, 0, 0}, "QVERR_FAILED_GET_ACC_CLN_NUMBER"},
        // No set description lies where these ids lead.
        {"set 0", &data, {kAccount, kClient, 0, 0, 0, 0, 0}, nullptr},
        {"account 0", &data, {0, kClient, kSet, 0, 0, 0, 0}, nullptr},
        {"the held set", &data, {kHeld.nAccountId, kHeld.nBoxId, kHeldSet, 0, 0, 0, 0}, "RODOZIRIZ_ACCESS_REVOKED_ERR"},
    };
    for (const SRefused& c : refusals) {
        const CApiError error = AskOptimize(*c.pConsole, c.ids);
        if (c.pszKey == nullptr)
            EXPECT_NE(error.m_nNumber, 0) << c.pszCase;
        else
            EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszCase << ": " << error.m_nNumber << " " << error.m_sText;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Query("SELECT count(*) FROM connection_log WHERE session_type = 44"), "0\n")
        << "no refusal started an optimisation";
    EXPECT_EQ(TreeListing(sRoot + "/" + sAccount), sSetBefore);
    EXPECT_EQ(TreeListing(sRoot + "/" + sHeldSet), sHeldBefore);
    EXPECT_EQ(Query(HeldOpen()), "1\n") << "the refused optimisation did not displace the backup";
    m_Sender.End();
    ASSERT_TRUE(backupclient::HeldBackupEnded(m_Install.Database(), m_nSession));

    // The data operator's item names one directory: its chains are joined
    // and it is marked changed; the other directory is left as it was, and
    // so is the change log.
    const std::map<int64_t, Bytes> longBefore = deltachain::StoredImages(files[0], g_sPathManager, sRoot);
    const std::map<int64_t, Bytes> shortBefore = deltachain::StoredImages(files[1], g_sPathManager, sRoot);
    const CApiError started = AskOptimize(data, {kAccount, kClient, kSet, kShare, kShortDir, 0, 0});
    EXPECT_EQ(started.m_nNumber, 0) << started.m_sText;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Query("SELECT count(*) FROM connection_log WHERE session_type = 44 AND end_session_time IS "
                         "NOT NULL") == "1\n";
        },
        60s))
        << Query("SELECT session_id, end_session_time FROM connection_log WHERE session_type = 44");
    EXPECT_TRUE(marked(kShortDir));
    EXPECT_FALSE(marked(kLongDir));
    EXPECT_FALSE(deltachain::StoredImages(files[1], g_sPathManager, sRoot) == shortBefore);
    EXPECT_TRUE(deltachain::StoredImages(files[0], g_sPathManager, sRoot) == longBefore);
    const std::string sChangeLog = "SELECT appl_id, dir_id FROM deltachain_change_log WHERE box_id = 22";
    EXPECT_EQ(Query(sChangeLog), "1|6\n");
    for (const deltachain::SSetFile& f : files) {
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(f, g_sPathManager, sRoot);
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }

    // An item of zeros is the whole set: every share is walked and the
    // set's change log is done with.
    const CApiError whole = AskOptimize(data, {kAccount, kClient, kSet, 0, 0, 0, 0});
    EXPECT_EQ(whole.m_nNumber, 0) << whole.m_sText;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Query("SELECT count(*) FROM connection_log WHERE session_type = 44 AND end_session_time IS "
                         "NOT NULL") == "2\n";
        },
        60s));
    EXPECT_EQ(Query(sChangeLog), "");
    for (const deltachain::SSetFile& f : files) {
        const deltachain::SSetVerdict verdict = deltachain::CheckStoredFile(f, g_sPathManager, sRoot);
        EXPECT_TRUE(verdict.Sound()) << verdict.Text();
    }
}

}  // namespace operretireoptimize_pg
