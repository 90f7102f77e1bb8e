// The daily administration manager against PostgreSQL, with a recording
// activity start and an injected clock: the chain of administrations under
// qv_config 6, the client list and its reload, the events (modes 2 to 8) and
// what they write to qvbox and qvset_sysadmin_req, failed locks and starts
// (each entry tried five times, then the call returns) and the forwarding of
// a leaf node to the director.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/overridesettings.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "common/nulldirectorservices.h"
#include "system/scheduled/sysadminmanager.h"
#include "system/scheduled/sysadminselect.h"

namespace {

constexpr time_t kAdminDay = 86400;

class SysAdminManagerPg : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "qvset_sysadmin_req"})
            ShadowTable(pszTable);
        Exec("INSERT INTO customer (account_id, account_num) VALUES (77, 'A77')");
        m_tToday = sysadmin::GetDayStart(m_tNow);
        SysAdminHooks hooks;
        hooks.now = [this] { return m_tNow; };
        hooks.director = [this]() -> CQvDirector& { return m_Director; };
        hooks.joinedLeaf = [this] { return m_bJoinedLeaf; };
        hooks.startActivity = [this](const std::shared_ptr<CQvSysAdmin>& pActivity, int64_t& nId,
                                     CApiError& error) {
            if (m_bRefuseStarts) {
                SetKeyError(error, 0x301, "QVERR_FAILED_START_ADMIN");
                return false;
            }
            nId = ++m_nLastId;
            m_Running[nId] = pActivity;
            m_Started.push_back(Name(*pActivity));
            return true;
        };
        hooks.findActivity = [this](int64_t nId) -> std::shared_ptr<CGenericActivity> {
            const auto it = m_Running.find(nId);
            return it != m_Running.end() ? it->second : nullptr;
        };
        m_Manager.SetHooks(std::move(hooks));
    }

    static std::string Name(const CQvSysAdmin& activity)
    {
        return activity.GetSetId() > 0 ? "set " + std::to_string(activity.GetBoxId()) + "/" +
                                             std::to_string(activity.GetSetId())
                                       : "client " + std::to_string(activity.GetBoxId());
    }
    void AddClient(int64_t nBoxId, time_t tLastAdmin, int64_t nStatus = 0, int64_t nScanFlag = 0)
    {
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, last_sysadm, status, scan_flag) VALUES (" +
             std::to_string(nBoxId) + ", 'A77', 'C" + std::to_string(nBoxId) + "', " +
             std::to_string(tLastAdmin) + ", " + std::to_string(nStatus) + ", " + std::to_string(nScanFlag) + ")");
    }
    // The id of the running activity of that name.
    int64_t IdOf(const std::string& sName)
    {
        for (const auto& running : m_Running)
            if (Name(*running.second) == sName)
                return running.first;
        ADD_FAILURE() << sName << " does not run";
        return 0;
    }
    // What the activity reports: its start, or its end with a mode.
    void ReportStart(const std::string& sName)
    {
        const CQvSysAdmin& activity = *m_Running.at(IdOf(sName));
        m_Manager.UpdateClientAdminState(sysadmin::kModeStarted, activity.GetFlags(), activity.GetBoxId(),
                                         activity.GetSetId(), true);
    }
    void ReportEnd(const std::string& sName, int nMode, int64_t nFlagsOwed = 0)
    {
        const int64_t nId = IdOf(sName);
        std::shared_ptr<CQvSysAdmin> pActivity = m_Running.at(nId);
        m_Running.erase(nId);
        m_Manager.UpdateClientAdminState(nMode, nFlagsOwed, pActivity->GetBoxId(), pActivity->GetSetId(), true);
    }
    const SysAdminEntry* Entry(int64_t nBoxId, int64_t nReqId)
    {
        m_Entries = m_Manager.Entries();
        const int nIndex = sysadmin::FindEntry(m_Entries, nBoxId, nReqId);
        return nIndex >= 0 ? &m_Entries[static_cast<size_t>(nIndex)] : nullptr;
    }
    ScheduleStartInfo Run(int32_t nOptions = 0x40)
    {
        ScheduleStartInfo info;
        info.schedule_type = 2;
        info.para1 = nOptions;
        return info;
    }

    CLocalQvDirector m_Director;
    CQvSysAdminManager m_Manager;
    time_t m_tNow = 1797588000;   // a Friday morning
    time_t m_tToday = 0;
    bool m_bJoinedLeaf = false;
    bool m_bRefuseStarts = false;
    int64_t m_nLastId = 1000;
    std::map<int64_t, std::shared_ptr<CQvSysAdmin>> m_Running;
    std::vector<std::string> m_Started;
    std::vector<SysAdminEntry> m_Entries;
};

// Setting 6 at 1: one at a time, oldest day first; a client administered
// today and a client whose service ended are not chosen.
TEST_F(SysAdminManagerPg, OneAtATimeOldestDayFirstUnderSettingSix)
{
    AddClient(1, m_tToday - kAdminDay);
    AddClient(2, m_tToday - 2 * kAdminDay, 0, 0x8);
    AddClient(3, m_tToday);
    AddClient(4, 0, sysadmin::kClientStatusEnded);

    EXPECT_TRUE(m_Manager.StartSchedule(Run(0x41)));
    EXPECT_EQ(m_Started, std::vector<std::string>{"client 2"});
    EXPECT_EQ(m_Running.at(IdOf("client 2"))->GetFlags(), 0x8 | sysadmin::kOptionScheduled | sysadmin::kOptionFullScan);
    EXPECT_FALSE(m_Manager.StartSchedule(Run())) << "a run is open";

    ReportStart("client 2");
    EXPECT_EQ(m_Started.size(), 1u) << "the limit is reached: no second start";
    EXPECT_EQ(m_Manager.RunningCount(), 1);
    EXPECT_EQ(Entry(2, 0)->state, sysadmin::kStateRunning);

    ReportEnd("client 2", sysadmin::kModeCompleted);
    EXPECT_EQ(m_Started, (std::vector<std::string>{"client 2", "client 1"}));
    EXPECT_EQ(Rows("SELECT scan_flag, last_sysadm FROM qvbox WHERE box_id = 2", 2),
              "0|" + std::to_string(m_tToday) + "\n");

    ReportStart("client 1");
    ReportEnd("client 1", sysadmin::kModeEndedWithWork, 0x6);
    EXPECT_EQ(m_Started.size(), 2u) << "today's client and the ended one are not chosen";
    EXPECT_EQ(Rows("SELECT scan_flag, last_sysadm FROM qvbox WHERE box_id = 1", 2),
              "6|" + std::to_string(m_tToday) + "\n");
    EXPECT_EQ(Entry(4, 0)->state, sysadmin::kStateExcluded);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    EXPECT_TRUE(m_Manager.IsScheduleFinished());
    EXPECT_FALSE(m_Manager.IsActive());

    // Outside a run nothing is chosen, whatever is due.
    SysAdminEntry entry;
    Exec("UPDATE qvbox SET last_sysadm = 0");
    m_Manager.InvalidateClients();
    EXPECT_FALSE(m_Manager.SelectNextClient(entry, false));
}

// A larger limit starts that many at once and never more, even while the
// starts report one by one.
TEST_F(SysAdminManagerPg, TheLimitHoldsWhileStartsReport)
{
    COverrideSettings settings;
    settings.SetLong(sysadmin::kConfigRunningLimit, 2);
    for (int64_t nBoxId = 1; nBoxId <= 4; ++nBoxId)
        AddClient(nBoxId, m_tToday - nBoxId * kAdminDay);
    EXPECT_TRUE(m_Manager.StartSchedule(Run()));
    EXPECT_EQ(m_Started, (std::vector<std::string>{"client 4", "client 3"}));
    ReportStart("client 4");
    ReportStart("client 3");
    EXPECT_EQ(m_Started.size(), 2u);
    ReportEnd("client 4", sysadmin::kModeEndedWithWork);
    EXPECT_EQ(m_Started.back(), "client 2");
    EXPECT_EQ(m_Started.size(), 3u);

    // A user's stop (mode 8) starts nothing further.
    ReportStart("client 2");
    ReportEnd("client 3", sysadmin::kModeStoppedByUser, 0x2);
    EXPECT_EQ(m_Started.size(), 3u);
    EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox WHERE box_id = 3", 1), "2\n");

    // The end of the schedule stops what runs.
    m_Manager.StopSchedule(2);
    EXPECT_TRUE(m_Running.at(IdOf("client 2"))->IsStopRequested());
    EXPECT_EQ(m_Running.at(IdOf("client 2"))->GetStopReasonCode(), 2);
    EXPECT_FALSE(m_Manager.IsActive());
}

// Every lock refused (a read-only server), or every start refused: each
// entry is chosen five times in the run, then the call returns; the next run
// tries them again.
TEST_F(SysAdminManagerPg, RefusedLocksAndStartsTryEachEntryFiveTimesThenReturn)
{
    for (int64_t nBoxId = 1; nBoxId <= 150; ++nBoxId)
        AddClient(nBoxId, m_tToday - kAdminDay);
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (7, 2)");
    Exec("INSERT INTO qvset_sysadmin_req (set_id, flags, request_time) SELECT set_id, 16, 5 FROM backup_sets");
    for (const bool bLockRefused : {true, false}) {
        SCOPED_TRACE(bLockRefused ? "lock refused" : "start refused");
        COverrideSettings settings;
        settings.SetLong(18, bLockRefused ? 1 : 0);
        m_bRefuseStarts = !bLockRefused;
        EXPECT_FALSE(m_Manager.StartSchedule(Run())) << "nothing runs";
        const std::vector<SysAdminEntry> entries = m_Manager.Entries();
        ASSERT_EQ(entries.size(), 151u);
        EXPECT_EQ(entries.back().req_id, 2);
        EXPECT_TRUE(std::all_of(entries.begin(), entries.end(), [](const SysAdminEntry& e) {
            return e.attempts == sysadmin::kMaxAttempts && e.state == sysadmin::kStateIdle;
        }));
        EXPECT_TRUE(m_Started.empty());
        EXPECT_FALSE(m_Manager.IsActive());
    }
    m_bRefuseStarts = false;
    EXPECT_TRUE(m_Manager.StartSchedule(Run())) << "a new run resets the attempts";
    EXPECT_EQ(m_Started, std::vector<std::string>{"set 7/2"}) << "a set request qualifies on time first";
    EXPECT_EQ(Entry(7, 2)->attempts, 1);
}

// Requests (mode 6): flags are added once; a set gets its request row, made
// when absent; the end of an administration clears or keeps them.
TEST_F(SysAdminManagerPg, RequestsAddFlagsOnceAndEndsClearThem)
{
    AddClient(1, m_tToday - kAdminDay);
    AddClient(2, m_tToday - kAdminDay, 0, 0x1);
    Exec("INSERT INTO backup_sets (box_id, req_id) VALUES (1, 4)");
    struct Case {
        const char* pszCase;
        int64_t nFlags, nBoxId, nSetId;
        bool bResult;
        const char* pszScanFlags;   // clients 1 and 2
        const char* pszRequests;    // flags|request_time
    };
    const std::string sNow = std::to_string(m_tNow);
    const Case cases[] = {
        {"a client", 0x40000, 1, 0, true, "262144\n1\n", ""},
        {"the same again", 0x40000, 1, -1, false, "262144\n1\n", ""},
        {"a flag the client has", 0x1, 2, 0, false, "262144\n1\n", ""},
        {"a set: its row is made", 0x40000, 1, 4, true, "262144\n1\n", "262144|"},
        {"the set again", 0x40000, 1, 4, false, "262144\n1\n", "262144|"},
        {"another flag of the set: the union", 0x20, 1, 4, true, "262144\n1\n", "262176|"},
        {"a set without a backup_sets row asks its client", 0x10, 2, 9, true, "262144\n17\n", "262176|"},
        {"every client; the scheduled bit is never stored", 0x80000 | 0x2, 0, 0, true, "262146\n19\n",
         "262176|"},
        {"an unknown client", 0x4, 99, 0, false, "262146\n19\n", "262176|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_Manager.UpdateClientAdminState(sysadmin::kModeRequest, c.nFlags, c.nBoxId, c.nSetId, false),
                  c.bResult)
            << c.pszCase;
        EXPECT_EQ(Rows("SELECT scan_flag FROM qvbox ORDER BY box_id", 1), c.pszScanFlags) << c.pszCase;
        const std::string sRequests = c.pszRequests[0] == '\0' ? "" : c.pszRequests + sNow + "\n";
        EXPECT_EQ(Rows("SELECT flags, request_time FROM qvset_sysadmin_req", 2), sRequests) << c.pszCase;
    }

    // The set request is chosen first (its day is always before the run's);
    // a user's stop gives it up for the run; completion removes it.
    EXPECT_TRUE(m_Manager.StartSchedule(Run()));
    EXPECT_EQ(m_Started, std::vector<std::string>{"set 1/4"});
    ReportStart("set 1/4");
    ReportEnd("set 1/4", sysadmin::kModeStoppedByUser);
    EXPECT_EQ(Entry(1, 4)->attempts, sysadmin::kMaxAttempts);
    EXPECT_EQ(m_Started.size(), 1u);
    EXPECT_EQ(m_Manager.UpdateClientAdminState(sysadmin::kModeCompleted, 0, 1, 4, false), true);
    EXPECT_EQ(Entry(1, 4), nullptr);
    EXPECT_EQ(Rows("SELECT count(*) FROM qvset_sysadmin_req", 1), "0\n");
    // A reload finds the requests made meanwhile, after the clients.
    Exec("INSERT INTO qvset_sysadmin_req (set_id, flags, request_time) SELECT set_id, 3, 9 FROM backup_sets");
    m_Manager.InvalidateClients();
    m_Manager.UpdateClientAdminState(sysadmin::kModeNone, 0, 0, 0, false);   // reads the list
    ASSERT_NE(Entry(1, 4), nullptr);
    EXPECT_EQ(m_Entries.back().flags, 3);
    EXPECT_EQ(m_Entries.back().qvbox_snum, "C1");
    EXPECT_EQ(m_Entries.back().account_id, 77);
}

// A reload keeps the states and attempts of what was not idle; the
// exclusion follows the client's status.
TEST_F(SysAdminManagerPg, AReloadKeepsStatesAndFollowsTheStatus)
{
    AddClient(1, 0);
    AddClient(2, 0);
    EXPECT_TRUE(m_Manager.StartSchedule(Run()));
    ASSERT_EQ(m_Started, std::vector<std::string>{"client 1"});
    Exec("UPDATE qvbox SET status = 3 WHERE box_id = 2");
    m_Manager.InvalidateClients();
    EXPECT_FALSE(m_Manager.IsLoaded());
    SysAdminEntry entry;
    EXPECT_FALSE(m_Manager.SelectNextClient(entry, false)) << "client 2 ended, client 1 is being started";
    EXPECT_EQ(Entry(1, 0)->state, sysadmin::kStateChosen);
    EXPECT_EQ(Entry(1, 0)->attempts, 1);
    EXPECT_EQ(Entry(2, 0)->state, sysadmin::kStateExcluded);
    Exec("UPDATE qvbox SET status = 0 WHERE box_id = 2");
    m_Manager.InvalidateClients();
    ASSERT_TRUE(m_Manager.SelectNextClient(entry, false));
    EXPECT_EQ(entry.box_id, 2);
    // A failed first query keeps the list as it is.
    Exec("ALTER TABLE qvbox RENAME COLUMN last_sysadm TO last_admin_day");
    m_Manager.InvalidateClients();
    m_Manager.UpdateClientAdminState(sysadmin::kModeNone, 0, 0, 0, false);
    EXPECT_EQ(m_Manager.Entries().size(), 2u);
    Exec("ALTER TABLE qvbox RENAME COLUMN last_admin_day TO last_sysadm");
}

// What the director's services record of a leaf's forwarded calls.
class SysAdminForwardRecorder : public CNullDirectorServices {
public:
    std::vector<std::string> calls;

    bool NextSysAdminClient(SysAdminRequest& out, int32_t nKind) override
    {
        calls.push_back("next " + std::to_string(nKind));
        out = SysAdminRequest{5, 6, 7, 0x80010, "C6"};
        return true;
    }
    bool UpdateSysAdminState(int32_t nMode, int64_t nOptions, int64_t nBoxId, int64_t nSetId, bool bCounted) override
    {
        calls.push_back("update " + std::to_string(nMode) + " " + std::to_string(nOptions) + " " +
                        std::to_string(nBoxId) + " " + std::to_string(nSetId) + " " + std::to_string(bCounted));
        return true;
    }
    void RegisterSysAdminActivity(int64_t nActivityId) override
    {
        calls.push_back("register " + std::to_string(nActivityId));
    }
};

// A leaf forwards selections, events and its started activities to the
// director, only once joined; its own running count follows the events.
TEST_F(SysAdminManagerPg, ALeafForwardsToTheDirectorOnlyWhenJoined)
{
    SysAdminForwardRecorder recorder;
    IDirectorServices* pPrevious = GetDirectorServices();
    SetDirectorServices(&recorder);
    AddClient(1, 0);
    m_Manager.SetLocalMode(false);
    EXPECT_FALSE(m_Manager.IsLocal());
    EXPECT_TRUE(m_Manager.Entries().empty()) << "a leaf keeps no list";

    SysAdminEntry entry;
    EXPECT_FALSE(m_Manager.SelectNextClient(entry, true));
    EXPECT_FALSE(m_Manager.UpdateClientAdminState(sysadmin::kModeStarted, 0x80001, 6, 7, true));
    EXPECT_EQ(m_Manager.RunningCount(), 1) << "counted even when not forwarded";
    EXPECT_TRUE(recorder.calls.empty()) << "not joined: nothing forwarded";
    m_Manager.UpdateClientAdminState(sysadmin::kModeEndedWithWork, 0, 6, 7, true);
    EXPECT_EQ(m_Manager.RunningCount(), 0);
    EXPECT_TRUE(recorder.calls.empty());

    m_bJoinedLeaf = true;
    ASSERT_TRUE(m_Manager.SelectNextClient(entry, true));
    EXPECT_EQ(entry.account_id, 5);
    EXPECT_EQ(entry.box_id, 6);
    EXPECT_EQ(entry.req_id, 7);
    EXPECT_EQ(entry.flags, 0x80010);
    EXPECT_EQ(entry.qvbox_snum, "C6");
    EXPECT_TRUE(m_Manager.UpdateClientAdminState(sysadmin::kModeEndedWithWork, 0x80003, 6, 7, false));
    // The start: the director chooses, the leaf locks and starts, and hands
    // the activity's id to the director's run.
    m_Manager.StartNextAdmin();
    EXPECT_EQ(m_Started, std::vector<std::string>{"set 6/7"});
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"next 1", "update 4 3 6 7 0", "next 1",
                                                        "register " + std::to_string(m_nLastId)}));
    SetDirectorServices(pPrevious);
}

} // namespace
