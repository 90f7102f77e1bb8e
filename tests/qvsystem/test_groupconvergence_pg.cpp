// A shared client's sets brought into agreement across a group of three:
// this process is member 1 (127.0.0.1: a system database and a storage
// location of its own, its own group listener with the server's
// replication starter, the director's queue and the replication passes on
// an injected clock), two real server programs are members 2 (127.0.0.2)
// and 3 (127.0.0.3), all at one group port.  Each member starts with its
// own state of the client's sets; the client check run here queues the
// pushes, pulls, deletions and native-size exchanges the comparison asks
// for, the request passes carry them out against the real members, and
// the check is repeated until it queues nothing but the native-size
// exchanges: then every member describes the same sets, holds the same
// stored files of each, the same active set rows and the newest native
// size.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/eventlog.h"
#include "common/buildpaths.h"
#include "common/deltachain/storedset.h"
#include "common/filetree.h"
#include "common/keynumber.h"
#include "common/loopback.h"
#include "common/overridesettings.h"
#include "common/replicationsender.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/testrsakey.h"
#include "common/waituntil.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/groupconnection.h"
#include "group/groupmessages.h"
#include "group/groupreplication.h"
#include "group/groupreplicationstart.h"
#include "group/groupsetrecords.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "qvsystem/app/groupreplicationstarter.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorrecords.h"
#include "qvsystem/listeners/qvsysgroupserver.h"
#include "serverlistenertest.h"
#include "sysrecords/storagedbfixture.h"
#include "system/chain/activitymanager.h"
#include "util/configids.h"

using namespace std::chrono_literals;

namespace groupconvergence_pg {

namespace fs = std::filesystem;

constexpr int64_t kAcc = 3;
constexpr int64_t kBox = 30;
constexpr int64_t kApp = 1;
constexpr int64_t kDir = 6;
constexpr int64_t kListVersion = 200;
constexpr uint32_t kOwnAddress = 0x7F000001;  // 127.0.0.1, member 1
// How long one round of transfers may take.
constexpr auto kRoundDeadline = 90s;

constexpr char kMembers[] =
    "INSERT INTO qvsys_group (grp_id, ip_addr) VALUES (1, '127.0.0.1'), (2, '127.0.0.2'), (3, '127.0.0.3')";
constexpr char kOwner[] = "INSERT INTO customer (account_id, account_num, flag) VALUES (3, 'A3', 48); "
                          "INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags) VALUES (30, 'A3', 'C30', 49)";

// The stored files of a set of the client: nFiles files of kDir, their
// chains the same on every member that holds that many.
deltachain::SStoredSet SetModel(int64_t nSet, int nFiles)
{
    deltachain::SSetOptions options;
    options.ids = {kAcc, kBox, nSet, kApp, kDir};
    options.files = 3;
    options.generations = 3;
    options.size = 3000;
    options.seed = static_cast<unsigned>(nSet);
    deltachain::SStoredSet set = deltachain::BuildSet(options);
    set.files.resize(static_cast<size_t>(nFiles));
    return set;
}

// One set as a member holds it: its stored files and descriptions.
struct SHeldSet {
    int64_t nSet;
    int nFiles;
    int64_t nStamp;
    uint64_t nFlags;
};

// A real server program of the group.
struct SMember {
    int64_t nId = 0;
    uint32_t nAddress = 0;
    std::string sDir;
    std::unique_ptr<CServerInstall> pInstall;
    std::unique_ptr<CServerRun> pRun;

    CServerDatabase& Db() { return pInstall->Database(); }
    std::string Root() const { return pInstall->BackupRoot(); }
    std::string ErrorFile() const { return sDir + "/stderr.txt"; }
    std::string Log()
    {
        const std::string s = ReadFileText(ErrorFile());
        return "\n--- member " + std::to_string(nId) + " ---\n" + (s.size() > 4000 ? s.substr(s.size() - 4000) : s) +
               "events:\n" +
               Db().Query("SELECT type || ' ' || ev_text || ' [' || ex_text || ']' FROM event_log "
                          "WHERE type >= 1 ORDER BY ev_id DESC LIMIT 20");
    }
};

class GroupConvergence : public CStorageDbTest {
protected:
    using COwnListener = CRunningListener<CQvSysGroupServer>;

    void SetUp() override
    {
        CStorageDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Connection.AddPooled(m_Db, 8));
        ASSERT_TRUE(m_Db.Exec(kMembers));
        ASSERT_TRUE(m_Db.Exec(kOwner));

        // This process: member 1, listening at 127.0.0.1 on the group port
        // the programs listen on at their addresses.
        m_nGroupPort = ClosedPort();
        replicationsender::JoinGroup(m_Settings, 1, kListVersion);
        m_Settings.SetLong(configid::kGroupPort, m_nGroupPort);
        m_Settings.SetLong(configid::kNativeSizeSetting, 1);
        SetGroupLinkSource(kOwnAddress);
        SetGroupReplicationStarter(&m_Starter);
        m_pListener = std::make_unique<COwnListener>(TestRsaKey().m_PrivateKeyDer, [] { return int64_t{9}; },
                                                     g_GroupCreator);
        (*m_pListener)->SetBindAddress(kOwnAddress);
        ASSERT_TRUE(m_pListener->Start(m_nGroupPort));
        ClearQueue();

        for (SMember* pMember : {&m_Second, &m_Third}) {
            PrepareMember(*pMember, pMember == &m_Second ? 2 : 3);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    void TearDown() override
    {
        GroupConnectionPool().Clear();
        for (SMember* pMember : {&m_Third, &m_Second})
            StopMember(*pMember);
        GroupConnectionPool().Clear();
        m_pListener.reset();
        m_Activities.StopAllActivities(5, "end of test");
        m_Activities.WaitForActivities();
        SetGroupReplicationStarter(nullptr);
        SetGroupLinkSource(0);
        ClearQueue();
        CStorageDbTest::TearDown();
    }

    // The program's installation: member nId of group 815 at 127.0.0.nId,
    // native sizes on, no administration pass of its own (the checks of
    // this test are member 1's), the shared customer and client.
    void PrepareMember(SMember& member, int64_t nId)
    {
        member.nId = nId;
        member.nAddress = 0x7F000000u + static_cast<uint32_t>(nId);
        member.sDir = Path("member" + std::to_string(nId));
        fs::create_directories(member.sDir);
        member.pInstall = std::make_unique<CServerInstall>(member.sDir);
        ASSERT_TRUE(member.pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                             "Qv-Client Port : " + std::to_string(ClosedPort()) +
                                                 "\nQv-Operator Port : " + std::to_string(ClosedPort()) +
                                                 "\nQv-System Billing Port : " + std::to_string(ClosedPort()) +
                                                 "\nGroup Listen Address : 127.0.0." + std::to_string(nId) + "\n"));
        CServerDatabase& db = member.Db();
        ASSERT_TRUE(db.Exec("DELETE FROM qv_config WHERE cfg_id IN (55, 56, 57, 66, -19, -20, 14, 20, 59)"));
        ASSERT_TRUE(db.Exec("INSERT INTO qv_config (cfg_id, cfg_value) VALUES (55, '1'), (56, '" +
                            std::to_string(m_nGroupPort) + "'), (57, '0'), (14, '1'), (66, '815'), (-19, '" +
                            std::to_string(nId) + "'), (-20, '" + std::to_string(kListVersion) +
                            "'), (20, '1'), (59, '0')"));
        ASSERT_TRUE(db.Exec(kMembers));
        ASSERT_TRUE(db.Exec(kOwner));
        fs::create_directories(member.Root() + "/data");
    }
    void StartMember(SMember& member)
    {
        member.pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(member.pRun->Start({"--no-daemon", "--config", member.pInstall->ConfigPath()},
                                       member.sDir.c_str(), member.ErrorFile()));
        ASSERT_TRUE(WaitUntil([&] { return ListensAt(member.nAddress, m_nGroupPort); }, kServerRunDeadline))
            << member.Log();
    }
    void StopMember(SMember& member)
    {
        if (!member.pRun || member.pRun->Pid() <= 0)
            return;
        kill(-member.pRun->Pid(), SIGTERM);
        int nStatus = 0;
        EXPECT_TRUE(member.pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
        EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(member.pRun->Pid()).empty(); }, kServerRunDeadline));
        member.pRun.reset();
    }

    // Writes the sets below a storage root (the live storage pointed at it
    // meanwhile) and their rows into the member's database: the set, its
    // application and its directory described with the set's stamp and
    // flags, an active backup_sets row.
    void HoldSets(const std::string& sRoot, CServerDatabase& db, const std::vector<SHeldSet>& sets)
    {
        m_Locations.UseRoot(1, sRoot);
        for (const SHeldSet& held : sets) {
            std::string sWhy;
            ASSERT_TRUE(deltachain::WriteSet(SetModel(held.nSet, held.nFiles), g_sPathManager, sRoot, sWhy)) << sWhy;
            const struct {
                int64_t nApp, nDir;
                const char* pszName;
                uint64_t nFlags;
            } descriptions[] = {{0, 0, "Docs", held.nFlags}, {kApp, 0, "C:", 0}, {kApp, kDir, "dir", 0}};
            for (const auto& d : descriptions) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, kAcc, kBox, held.nSet, d.nApp, d.nDir);
                fs::create_directories(sRoot + "/" + sPath);
                CDirDesc desc(g_sPathManager.GetExtendFS());
                desc.text1 = d.pszName;
                desc.syncTime = held.nStamp;
                desc.headerValue3 = 7;
                desc.flags = d.nFlags;
                CApiError error;
                ASSERT_TRUE(desc.Save(sPath, error)) << error.m_sText;
            }
            ASSERT_TRUE(db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, active) VALUES (30, " +
                                std::to_string(held.nSet) + ", 'Docs', 7, 1)"));
        }
        m_Locations.Make(*this);
    }

    static void ClearQueue()
    {
        for (ReplicationRequest request; GetQvDirector().ReplicationNextRequest(request, false);)
            request = ReplicationRequest();
    }
    // The queue as "set|type|member" lines.
    static std::string Queued()
    {
        std::vector<ReplicationRequest> queued;
        GetQvDirector().ReplicationGetRequests(queued);
        std::string s;
        for (const ReplicationRequest& r : queued)
            s += std::to_string(r.nSetId) + "|" + std::to_string(r.nKind) + "|" + std::to_string(r.nMemberId) + "\n";
        return s;
    }

    // The client's sets as a member describes them ("set|stamp|flags"
    // lines, in set order): member 1's from its storage, the others'
    // answer to GrpBackupSet.
    std::string Described(int64_t nMember)
    {
        std::vector<GrpBackupSetList> items;
        if (nMember == 1) {
            ListGroupStoredSets(kAcc, kBox, items);
        } else {
            std::shared_ptr<CGroupConnection> pLink;
            CApiError error;
            if (!GroupConnectionPool().GetConnection(nMember, pLink, error, true))
                return "no link: " + error.m_sText;
            GrpBackupSet_Request_Msg request;
            request.m_Header.m_nAccId = kAcc;
            request.m_Header.m_nBoxId = kBox;
            GrpBackupSet_Response_Msg response;
            pLink->Link()->CallOperation(&request, &response, 0, 0);
            if (response.m_Error.m_nNumber != 0)
                return "error: " + response.m_Error.m_sText;
            items.assign(response.m_Items.begin(), response.m_Items.end());
        }
        std::map<int64_t, std::string> lines;
        for (const GrpBackupSetList& item : items)
            lines[item.m_nReqId] = std::to_string(item.m_nReqId) + "|" + std::to_string(item.m_nSetTime) + "|" +
                                   std::to_string(item.m_nSetFlags) + "\n";
        std::string s;
        for (const auto& [nSet, sLine] : lines)
            s += sLine;
        return s;
    }
    // The stored generations of a set below a storage root, relative to the
    // set's folder, with their sizes (the descriptions and the receiver's
    // own records, "_" names, left out).
    static std::string StoredFiles(const std::string& sRoot, int64_t nSet)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAcc, kBox, nSet);
        const std::string sFolder = sRoot + "/" + sSet;
        std::set<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(sFolder, ec))
            if (e.is_regular_file() && e.path().filename().string().front() != '_')
                names.insert(e.path().lexically_relative(sFolder).string() + " " +
                             std::to_string(e.file_size()));
        std::string s;
        for (const std::string& sName : names)
            s += sName + "\n";
        return s;
    }
    static bool SetFolderExists(const std::string& sRoot, int64_t nSet)
    {
        std::string sSet;
        g_sPathManager.GetSetPath(sSet, kAcc, kBox, nSet);
        return fs::exists(sRoot + "/" + sSet);
    }

    bool Quiet()
    {
        if (RunningHere() != 0)
            return false;
        for (SMember* pMember : {&m_Second, &m_Third})
            if (pMember->Db().Query("SELECT count(*) FROM connection_log WHERE session_type IN (47, 48, 49) "
                                    "AND end_session_time IS NULL") != "0\n")
                return false;
        return true;
    }
    int RunningHere()
    {
        int n = 0;
        for (int nType : {147, 148, 149})
            n += m_Activities.CountActivitiesOfType(nType);
        return n;
    }
    std::string Logs() { return m_Second.Log() + m_Third.Log(); }

    int m_nGroupPort = 0;
    COverrideSettings m_Settings;
    CActivityManager m_Activities;
    CServerGroupReplicationStarter m_Starter{m_Activities};
    std::unique_ptr<COwnListener> m_pListener;
    SMember m_Second;
    SMember m_Third;
    int64_t m_nNow = 1900000000;
    CGroupReplicationPasses m_Passes{[this] { return m_nNow; }, [this] { return RunningHere(); }};
};

// Set 1 only here; set 2 newer (and with a file more) at member 2; set 3
// deleted here by its client and still held by both members; set 4 the
// same everywhere, its native size newest at member 3; set 5 left marked
// for deletion here and at member 2 by an interrupted group deletion.
TEST_F(GroupConvergence, ClientChecksAndThePassesBringEveryMemberToTheSameSets)
{
    HoldSets(LocationRoot(), m_Db, {{1, 2, 500, 0}, {2, 2, 100, 0}, {4, 2, 400, 0}, {5, 2, 300, 0x02}});
    ASSERT_FALSE(HasFatalFailure());
    HoldSets(m_Second.Root(), m_Second.Db(), {{2, 3, 200, 0}, {3, 2, 300, 0}, {4, 2, 400, 0}, {5, 2, 300, 0x02}});
    ASSERT_FALSE(HasFatalFailure());
    HoldSets(m_Third.Root(), m_Third.Db(), {{2, 2, 100, 0}, {3, 2, 300, 0}, {4, 2, 400, 0}});
    ASSERT_FALSE(HasFatalFailure());
    // The client deleted set 3 here after the members' copies were made.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO backup_sets (box_id, req_id, set_name, set_type, active, delete_time) "
                          "VALUES (30, 3, 'Docs', 7, 0, 900)"));
    const struct {
        CServerDatabase* pDb;
        const char* pszNative;
        const char* pszTime;
    } sizes[] = {{&m_Db, "111", "2000"}, {&m_Second.Db(), "222", "1000"}, {&m_Third.Db(), "333", "3000"}};
    for (const auto& s : sizes)
        ASSERT_TRUE(s.pDb->Exec(std::string("INSERT INTO qvset_size (box_id, req_id, native_size, native_upd_time) "
                                            "VALUES (30, 4, ") +
                                s.pszNative + ", " + s.pszTime + ")"));
    for (SMember* pMember : {&m_Second, &m_Third}) {
        StartMember(*pMember);
        ASSERT_FALSE(HasFatalFailure());
    }

    // Each check's requests, and what each member describes once the
    // passes carried them out.  The first is the administration pass's
    // (due at once): the two-factor and LDAP exchanges at the front, then
    // its administration activity's check of the shared client: pushes of
    // set 1, the pull of set 2 from member 2, set 3's deletion at both
    // members, set 5's here and at member 2, a native-size exchange with
    // each member.  The second (the director's client check): set 2, pulled
    // here, goes on to member 3.  The third finds nothing to move.
    const std::string sAgreed = "1|500|0\n2|200|0\n4|400|0\n";
    const struct {
        const char* pszQueued;
        std::string described[3];
    } rounds[] = {
        {"0|7|0\n0|6|0\n0|4|2\n0|4|3\n1|3|2\n1|3|3\n2|2|2\n3|1|2\n3|1|3\n5|1|1\n5|1|2\n",
         {sAgreed, sAgreed, "1|500|0\n2|100|0\n4|400|0\n"}},
        {"0|4|2\n0|4|3\n2|3|3\n", {sAgreed, sAgreed, sAgreed}},
        {"0|4|2\n0|4|3\n", {sAgreed, sAgreed, sAgreed}},
    };
    for (size_t nRound = 0; nRound < std::size(rounds); ++nRound) {
        SCOPED_TRACE("check " + std::to_string(nRound + 1));
        if (nRound == 0) {
            ASSERT_EQ(m_Passes.ReplicationAdminPass(), 2);
            ASSERT_TRUE(WaitUntil([&] { return m_Activities.CountActivitiesOfType(150) == 0; }, kRoundDeadline));
        } else {
            CApiError error;
            ASSERT_TRUE(GetQvDirector().ReplicationCheckClient("C30", error, false)) << error.m_sText << Logs();
        }
        ASSERT_EQ(Queued(), rounds[nRound].pszQueued) << Described(1) << Described(2) << Described(3) << Logs();
        // The passes go on until nothing is queued (a finished send queues
        // its set's native sizes) and nothing runs here or at a member.
        const auto Agreed = [&] {
            m_Passes.ReplicationRequestPass();
            if (!Queued().empty() || !Quiet())
                return false;
            for (int64_t nMember = 1; nMember <= 3; ++nMember)
                if (Described(nMember) != rounds[nRound].described[nMember - 1])
                    return false;
            return true;
        };
        ASSERT_TRUE(WaitUntil(Agreed, kRoundDeadline))
            << Queued() << Described(1) << Described(2) << Described(3) << Logs();
    }
    // A check of each set alone finds nothing either.
    for (int64_t nSet : {1, 2, 3, 4, 5}) {
        CApiError error;
        EXPECT_TRUE(GetQvDirector().ReplicationCheckBackupset(kAcc, kBox, nSet, error, false)) << error.m_sText;
        EXPECT_EQ(Queued(), "") << "set " << nSet;
        ClearQueue();
    }

    // Every member holds the same files of each set, and every generation
    // of them restores to its bytes (the set oracle).
    const struct {
        int64_t nSet;
        int nFiles;
    } agreed[] = {{1, 2}, {2, 3}, {4, 2}};
    for (const auto& a : agreed) {
        SCOPED_TRACE("set " + std::to_string(a.nSet));
        const std::string sHere = StoredFiles(LocationRoot(), a.nSet);
        EXPECT_NE(sHere, "");
        EXPECT_EQ(StoredFiles(m_Second.Root(), a.nSet), sHere);
        EXPECT_EQ(StoredFiles(m_Third.Root(), a.nSet), sHere);
        for (const std::string& sRoot : {LocationRoot(), m_Second.Root(), m_Third.Root()}) {
            const deltachain::SSetVerdict verdict =
                deltachain::CheckStoredSet(SetModel(a.nSet, a.nFiles), g_sPathManager, sRoot);
            EXPECT_TRUE(verdict.Sound()) << sRoot << ": " << verdict.Text();
        }
    }
    for (int64_t nSet : {3, 5}) {
        EXPECT_FALSE(SetFolderExists(LocationRoot(), nSet)) << nSet;
        EXPECT_FALSE(SetFolderExists(m_Second.Root(), nSet)) << nSet;
        EXPECT_FALSE(SetFolderExists(m_Third.Root(), nSet)) << nSet;
    }
    // Nothing failed on the way: no pass, check or exchange logged an error
    // here, no member logged one.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT ev_text || ' [' || ex_text || ']' FROM event_log WHERE ex_text IN "
                         "('ConnectToGroup', 'Replication', 'StartReplicationDelActivity', "
                         "'StartReplicationSendActivity', 'checkQvClient', 'checkBackupSet', 'getGroupIDList')"),
              "");
    // A request that met a set locked by the member's own work (a deletion
    // under way) is refused for the moment and asked again by a later pass:
    // not a failure.
    const std::string sBusy = std::to_string(KeyNumber("RODOZIRIZ_ACCESS_REVOKED_ERR"));
    for (SMember* pMember : {&m_Second, &m_Third})
        EXPECT_EQ(pMember->Db().Query("SELECT ev_text || ' [' || ex_text || ']' FROM event_log WHERE type >= 2 "
                                      "AND error <> " + sBusy),
                  "")
            << pMember->nId;
    // The same active rows, and set 4's newest native size everywhere.
    for (CServerDatabase* pDb : {&m_Db, &m_Second.Db(), &m_Third.Db()}) {
        EXPECT_EQ(pDb->Query("SELECT req_id FROM backup_sets WHERE box_id = 30 AND active = 1 ORDER BY req_id"),
                  "1\n2\n4\n");
        EXPECT_EQ(pDb->Query("SELECT native_size::bigint || '|' || native_upd_time FROM qvset_size "
                             "WHERE box_id = 30 AND req_id = 4"),
                  "333|3000\n");
    }
}

}  // namespace groupconvergence_pg
