// Schedule and SpeedControl from consoles of the real server program: the
// schedules added, modified (a standby-restore schedule's last start back
// to 0) and deleted with their status rows, each list form against the
// rows, the speed windows' changes and orders, the audit rows; a duplicate
// key ends the request after the items before it; the refusals of a log
// viewer and an account manager change nothing.  Then in process, on the
// server's own schedule manager with an injected clock: the next pass acts
// on each change, and a request that failed leaves the manager unasked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/timezone.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/schedulemessages.h"
#include "qvsystem/operator/schedules/operschedule.h"
#include "qvsystem/operator/schedules/operspeedcontrol.h"
#include "system/schedule/schedulemanager.h"

namespace operschedules_pg {

namespace {

constexpr int kAdd = 0, kDelete = 1, kModify = 2, kList = 3;
constexpr int32_t kStandbyType = 11;

ScheduleList MakeSchedule(int32_t nType, int64_t nDetail, int64_t tFrom, int32_t nCategory = 1, int64_t nPara1 = 0)
{
    ScheduleList item;
    item.schedule_type = nType;
    item.detail_id = nDetail;
    item.category = nCategory;
    item.type_every = 1;
    item.from_time = tFrom;
    item.para1 = nPara1;
    return item;
}

SpeedControlList MakeWindow(int64_t nIdx, int32_t nType, int64_t nDetail, int64_t tStart, int64_t tEnd, int32_t nSpeed)
{
    SpeedControlList item;
    item.idx_id = nIdx;
    item.schedule_type = nType;
    item.detail_id = nDetail;
    item.start_time = tStart;
    item.end_time = tEnd;
    item.speed = nSpeed;
    return item;
}

// The schedules of an answer as "type/detail:category,from,para1,last[,box,req]",
// sorted (the statements have no order), apart by blanks.
std::string Schedules(const Schedule_Response_Msg& answer, bool bStandby = false)
{
    std::vector<std::string> rows;
    for (const ScheduleList& row : answer.m_Items) {
        std::string s = std::to_string(row.schedule_type) + "/" + std::to_string(row.detail_id) + ":" +
                        std::to_string(row.category) + "," + std::to_string(row.from_time) + "," +
                        std::to_string(row.para1) + "," + std::to_string(row.last_start_time);
        if (bStandby)
            s += "," + std::to_string(row.box_id) + "," + std::to_string(row.req_id);
        rows.push_back(s);
    }
    std::sort(rows.begin(), rows.end());
    std::string s;
    for (const std::string& row : rows)
        s += (s.empty() ? "" : " ") + row;
    return s;
}

// The windows of an answer as "type/detail:start-end@speed" apart by blanks.
std::string Windows(const SpeedControl_Response_Msg& answer)
{
    std::string s;
    for (const SpeedControlList& row : answer.m_Items)
        s += (s.empty() ? "" : " ") + std::to_string(row.schedule_type) + "/" + std::to_string(row.detail_id) + ":" +
             std::to_string(row.start_time) + "-" + std::to_string(row.end_time) + "@" + std::to_string(row.speed);
    return s;
}

class OperSchedulesPg : public COperatorServerTest {
protected:
    static Schedule_Response_Msg AskSchedule(COperatorConsole& console, int nOperation,
                                             const std::vector<ScheduleList>& items, int32_t nType = 0,
                                             int64_t nDetail = 0)
    {
        Schedule_Request_Msg request;
        request.m_Header.schedule_type = nType;
        request.m_Header.detail_id = nDetail;
        for (const ScheduleList& item : items)
            request.m_Items.push_back(item);
        Schedule_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static Schedule_Response_Msg ListSchedules(COperatorConsole& console, int32_t nType, int64_t nDetail = 0)
    {
        return AskSchedule(console, kList, {}, nType, nDetail);
    }
    static SpeedControl_Response_Msg AskSpeed(COperatorConsole& console, int nOperation,
                                              const std::vector<SpeedControlList>& items, int32_t nType = 0,
                                              int64_t nDetail = 0)
    {
        SpeedControl_Request_Msg request;
        request.m_Header.schedule_type = nType;
        request.m_Header.detail_id = nDetail;
        for (const SpeedControlList& item : items)
            request.m_Items.push_back(item);
        SpeedControl_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The audit rows of the table: "user|type|remark" a line, in order.
    std::string AuditRows(int nTable)
    {
        return Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = " + std::to_string(nTable) +
                     " ORDER BY id");
    }
    // Everything the requests may change, for a refusal's before and after.
    std::string Tables()
    {
        return Query("SELECT * FROM schedule_details ORDER BY 1, 2") + "--\n" +
               Query("SELECT * FROM schedule_status ORDER BY 1, 2") + "--\n" +
               Query("SELECT * FROM speed_control ORDER BY 1") + "--\n" +
               Query("SELECT count(*) FROM qv_audit");
    }
};

}  // namespace

TEST_F(OperSchedulesPg, SchedulesAreAddedModifiedListedAndDeletedWithTheirStatusAndAudit)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));

    // Two schedules of type 2, one of type 3, two standby-restore ones.
    const Schedule_Response_Msg added =
        AskSchedule(data, kAdd,
                    {MakeSchedule(2, 1, 7200, 1, 5), MakeSchedule(2, 2, 3600), MakeSchedule(3, 1, 60),
                     MakeSchedule(kStandbyType, 7, 600), MakeSchedule(kStandbyType, 8, 900)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_TRUE(added.m_Items.empty());
    EXPECT_EQ(Query("SELECT schedule_type, detail_id, category, type_every, from_time, para1 FROM "
                    "schedule_details ORDER BY 1, 2"),
              "2|1|1|1|7200|5\n2|2|1|1|3600|0\n3|1|1|1|60|0\n11|7|1|1|600|0\n11|8|1|1|900|0\n");
    const std::string sAudit = AuditRows(34);
    EXPECT_NE(sAudit.find("dataop|1|Insert: schedule_type='2', detail_id='1', category='1', type_every='1', "
                          "type_para='0', from_time='7200', end_time='0', end_after='0', para1='5', para2='0', "
                          "para3='0', allow_speed_control='0'\n"),
              std::string::npos)
        << sAudit;
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 34 AND type = 1"), "5\n");

    // Status rows for all but 2/2; clients and sets for the standby ones
    // (7 names two sets, 8 none).
    Query("INSERT INTO schedule_status VALUES (2, 1, 1000), (3, 1, 3000), (11, 7, 7000), (11, 8, 8000)");
    Query("INSERT INTO scheduled_validation VALUES (7, 41, 1), (7, 41, 2)");

    // Each list form against the rows.
    const struct {
        const char* pszName;
        int32_t nType;
        int64_t nDetail;
        const char* pszRows;
    } lists[] = {
        {"all but type 11", 0, 0, "2/1:1,7200,5,1000 2/2:1,3600,0,0 3/1:1,60,0,3000"},
        {"one type", 2, 0, "2/1:1,7200,5,1000 2/2:1,3600,0,0"},
        {"one detail with a status row", 2, 1, "2/1:1,7200,5,1000"},
        {"one detail without a status row", 2, 2, "2/2:1,3600,0,0"},
        {"a type without schedules", 5, 0, ""},
    };
    for (const auto& c : lists) {
        const Schedule_Response_Msg answer = ListSchedules(data, c.nType, c.nDetail);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszName << ": " << answer.m_Error.m_sText;
        const std::string sRows = Schedules(answer);
        EXPECT_EQ(sRows, c.pszRows) << c.pszName;
    }
    const Schedule_Response_Msg standby = ListSchedules(data, kStandbyType, 99);
    ASSERT_EQ(standby.m_Error.m_nNumber, 0) << standby.m_Error.m_sText;
    // One row per named set, the schedule that names none once with 0s.
    EXPECT_EQ(Schedules(standby, true), "11/7:1,600,0,7000,41,1 11/7:1,600,0,7000,41,2 11/8:1,900,0,8000,0,0");

    // Modifying: the standby schedule's last start goes back to 0, another
    // type's stays; an item without a row changes nothing and is no error.
    ScheduleList daily = MakeSchedule(2, 1, 10800, 2, 6);
    daily.type_para = 0x3e;
    const Schedule_Response_Msg modified =
        AskSchedule(data, kModify, {daily, MakeSchedule(kStandbyType, 7, 1200), MakeSchedule(4, 4, 1)});
    ASSERT_EQ(modified.m_Error.m_nNumber, 0) << modified.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT category, type_para, from_time, para1 FROM schedule_details WHERE schedule_type = 2 "
                    "AND detail_id = 1"),
              "2|62|10800|6\n");
    EXPECT_EQ(Query("SELECT schedule_type, detail_id, last_start_time FROM schedule_status ORDER BY 1, 2"),
              "2|1|1000\n3|1|3000\n11|7|0\n11|8|8000\n");
    EXPECT_EQ(Query("SELECT count(*) FROM schedule_details"), "5\n");
    const std::string sUpdates = Query("SELECT remark FROM qv_audit WHERE table_id = 34 AND type = 3 ORDER BY id");
    EXPECT_NE(sUpdates.find("category: '1'->'2'"), std::string::npos) << sUpdates;
    EXPECT_NE(sUpdates.find("from_time: '600'->'1200'"), std::string::npos) << sUpdates;
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 34 AND type = 3"), "2\n");

    // Deleting takes the status row along; a schedule that is not there is
    // no error.
    const Schedule_Response_Msg deleted = AskSchedule(data, kDelete, {MakeSchedule(2, 1, 0), MakeSchedule(6, 6, 0)});
    ASSERT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM schedule_details WHERE schedule_type = 2 AND detail_id = 1"), "0\n");
    EXPECT_EQ(Query("SELECT schedule_type, detail_id FROM schedule_status ORDER BY 1, 2"), "3|1\n11|7\n11|8\n");
    EXPECT_EQ(Query("SELECT userid, remark FROM qv_audit WHERE table_id = 34 AND type = 2"),
              "dataop|Delete: schedule_type='2', detail_id='1', category='2'\n");
}

TEST_F(OperSchedulesPg, ADuplicateKeyEndsTheRequestAndKeepsTheItemsBeforeIt)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_EQ(AskSchedule(data, kAdd, {MakeSchedule(2, 1, 60)}).m_Error.m_nNumber, 0);

    const Schedule_Response_Msg answer =
        AskSchedule(data, kAdd, {MakeSchedule(2, 2, 60), MakeSchedule(2, 1, 120), MakeSchedule(2, 3, 60)});
    EXPECT_EQ(answer.m_Error.m_nType, 0x304) << answer.m_Error.m_sText;
    EXPECT_NE(answer.m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT detail_id, from_time FROM schedule_details ORDER BY 1"), "1|60\n2|60\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 34"), "2\n");

    // An empty list is no error and changes nothing.
    const std::string sBefore = Tables();
    for (int nOperation : {kAdd, kDelete, kModify}) {
        const Schedule_Response_Msg empty = AskSchedule(data, nOperation, {});
        EXPECT_EQ(empty.m_Error.m_nNumber, 0) << nOperation << ": " << empty.m_Error.m_sText;
        const SpeedControl_Response_Msg none = AskSpeed(data, nOperation, {});
        EXPECT_EQ(none.m_Error.m_nNumber, 0) << nOperation << ": " << none.m_Error.m_sText;
    }
    EXPECT_EQ(Tables(), sBefore);
}

TEST_F(OperSchedulesPg, SpeedWindowsAreAddedListedInOrderModifiedAndDeleted)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Added out of order; the idx_id sent is not used.
    const SpeedControl_Response_Msg added =
        AskSpeed(data, kAdd,
                 {MakeWindow(99, 2, 5, 7200, 9000, 30), MakeWindow(0, 2, 5, 3600, 5400, 50),
                  MakeWindow(0, 2, 1, 600, 900, 70), MakeWindow(0, 1, 9, 0, 0, 10)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM speed_control WHERE idx_id = 99"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 35 AND type = 1 AND userid = 'dataop'"), "4\n");
    const std::string sAudit = AuditRows(35);
    EXPECT_NE(sAudit.find(", schedule_type='2', detail_id='5', start_time='7200', end_time='9000', speed='30'"),
              std::string::npos)
        << sAudit;

    const struct {
        const char* pszName;
        int32_t nType;
        int64_t nDetail;
        const char* pszWindows;
    } lists[] = {
        {"every window", 0, 0, "1/9:0-0@10 2/1:600-900@70 2/5:3600-5400@50 2/5:7200-9000@30"},
        {"one type", 2, 0, "2/1:600-900@70 2/5:3600-5400@50 2/5:7200-9000@30"},
        {"one schedule", 2, 5, "2/5:3600-5400@50 2/5:7200-9000@30"},
        {"no such schedule", 2, 6, ""},
    };
    for (const auto& c : lists) {
        // Lists are any operator's.
        const SpeedControl_Response_Msg answer = AskSpeed(viewer, kList, {}, c.nType, c.nDetail);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszName << ": " << answer.m_Error.m_sText;
        EXPECT_EQ(Windows(answer), c.pszWindows) << c.pszName;
    }

    // Modify one window by its idx_id: only start, end and speed change.
    const std::string sIdx = Query("SELECT idx_id FROM speed_control WHERE start_time = 3600");
    const int64_t nIdx = std::stoll(sIdx);
    const SpeedControl_Response_Msg modified = AskSpeed(data, kModify, {MakeWindow(nIdx, 7, 7, 4000, 5000, 40)});
    ASSERT_EQ(modified.m_Error.m_nNumber, 0) << modified.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT schedule_type, detail_id, start_time, end_time, speed FROM speed_control WHERE idx_id = " +
                    std::to_string(nIdx)),
              "2|5|4000|5000|40\n");
    EXPECT_EQ(Query("SELECT remark FROM qv_audit WHERE table_id = 35 AND type = 3"),
              "Update: idx_id='" + std::to_string(nIdx) +
                  "', start_time: '3600'->'4000', end_time: '5400'->'5000', speed: '50'->'40'\n");

    // Delete by idx_id: that window only; with idx_id 0: every window of the
    // item's schedule.
    const int64_t nOther = std::stoll(Query("SELECT idx_id FROM speed_control WHERE start_time = 600"));
    ASSERT_EQ(AskSpeed(data, kDelete, {MakeWindow(nOther, 0, 0, 0, 0, 0)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Windows(AskSpeed(data, kList, {}, 0)), "1/9:0-0@10 2/5:4000-5000@40 2/5:7200-9000@30");
    ASSERT_EQ(AskSpeed(data, kDelete, {MakeWindow(0, 2, 5, 0, 0, 0)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Windows(AskSpeed(data, kList, {}, 0)), "1/9:0-0@10");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 35 AND type = 2"), "3\n");
}

TEST_F(OperSchedulesPg, OnlyADataOperatorOrTheAdministratorChangesAndARefusalChangesNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole manager;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_EQ(AskSchedule(root, kAdd, {MakeSchedule(2, 1, 60)}).m_Error.m_nNumber, 0);
    ASSERT_EQ(AskSpeed(root, kAdd, {MakeWindow(0, 2, 1, 60, 120, 50)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT DISTINCT userid FROM qv_audit WHERE table_id IN (34, 35)"), "root\n");
    const std::string sIdx = Query("SELECT idx_id FROM speed_control");
    const int64_t nIdx = std::stoll(sIdx);

    const std::string sBefore = Tables();
    for (COperatorConsole* pConsole : {&viewer, &manager}) {
        for (int nOperation : {kAdd, kDelete, kModify}) {
            const Schedule_Response_Msg schedule =
                AskSchedule(*pConsole, nOperation, {MakeSchedule(2, nOperation == kAdd ? 2 : 1, 999)});
            EXPECT_TRUE(HasKey(schedule.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation << ": " << schedule.m_Error.m_sText;
            const SpeedControl_Response_Msg speed =
                AskSpeed(*pConsole, nOperation, {MakeWindow(nIdx, 2, 1, 0, 999, 1)});
            EXPECT_TRUE(HasKey(speed.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation << ": " << speed.m_Error.m_sText;
        }
        // Their lists pass.
        const Schedule_Response_Msg list = ListSchedules(*pConsole, 2);
        EXPECT_EQ(list.m_Error.m_nNumber, 0) << list.m_Error.m_sText;
        EXPECT_EQ(Schedules(list), "2/1:1,60,0,0");
        EXPECT_EQ(Windows(AskSpeed(*pConsole, kList, {}, 2, 1)), "2/1:60-120@50");
    }
    EXPECT_EQ(Tables(), sBefore);
}

// An operation past the listed ones is the dispatcher's refusal over the
// wire (test_operschedulemessages.cpp); called directly, the bodies refuse
// it themselves.
TEST(ScheduleBodies, AnotherOperationIsInvalidAndChangesNothing)
{
    for (int nOperation : {-1, 4, 5}) {
        Schedule_Request_Msg schedule;
        schedule.m_Items.push_back(MakeSchedule(2, 1, 60));
        Schedule_Response_Msg scheduleAnswer;
        EXPECT_EQ(OperOnSchedule(nullptr, nullptr, &schedule, &scheduleAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(scheduleAnswer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_EQ(scheduleAnswer.m_Error.m_nType, 0x301);
        SpeedControl_Request_Msg speed;
        SpeedControl_Response_Msg speedAnswer;
        EXPECT_EQ(OperOnSpeedControl(nullptr, nullptr, &speed, &speedAnswer, nOperation), 0);
        EXPECT_TRUE(HasKey(speedAnswer.m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_EQ(speedAnswer.m_Error.m_nType, 0x301);
    }
}

// ---- in process: the schedule manager's next pass acts on the changes ----

namespace {

constexpr int32_t kPassType = 40;  // a type no other test registers

// Records starts and stops; finished once told.
class CPassRecorder : public ISchedule {
public:
    bool StartSchedule(const ScheduleStartInfo& info) override
    {
        m_Calls.push_back("start " + std::to_string(info.detail_id) + " " + std::to_string(info.para1));
        return true;
    }
    void StopSchedule(int32_t nReason) override { m_Calls.push_back("stop " + std::to_string(nReason)); }
    bool IsScheduleFinished() override { return m_bFinished; }
    void SetSpeed(int32_t nPercent) override { m_Calls.push_back("speed " + std::to_string(nPercent)); }
    void ContinueSchedule() override {}

    std::vector<std::string> Take()
    {
        std::vector<std::string> calls;
        calls.swap(m_Calls);
        return calls;
    }
    bool m_bFinished = false;

private:
    std::vector<std::string> m_Calls;
};

using Calls = std::vector<std::string>;

class ScheduleRequestsPassPg : public CServerDatabaseTest {
protected:
    ScheduleRequestsPassPg() : CServerDatabaseTest(buildpaths::SqlDir(), false), m_Zone("Europe/Berlin") {}

    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_ScheduleManager.SetClock([this] { return m_tNow.load(); });
        g_ScheduleManager.SetManager(kPassType, &m_Recorder);
        m_bHooked = true;
        // Whatever an earlier case left: read this database's (empty) tables.
        g_ScheduleManager.SetReload();
        PassAt(0, 30);
        m_Recorder.Take();
    }
    void TearDown() override
    {
        if (m_bHooked) {
            g_ScheduleManager.StopRunning();
            g_ScheduleManager.SetManager(kPassType, nullptr);
            g_ScheduleManager.SetClock([] { return static_cast<int64_t>(std::time(nullptr)); });
            g_ScheduleManager.SetReload();
        }
    }

    void PassAt(int nHour, int nMinute)
    {
        m_tNow = LocalTime(2026, 3, 10, nHour, nMinute);
        g_ScheduleManager.RunPass();
    }
    static int64_t At(int nHour, int nMinute) { return LocalTime(2026, 3, 10, nHour, nMinute); }
    // The entry of the detail: "state@start", or "" without one.
    static std::string Entry(int64_t nDetail)
    {
        for (const ScheduleEntry& entry : g_ScheduleManager.GetEntries())
            if (entry.schedule_type == kPassType && entry.detail_id == nDetail)
                return std::to_string(static_cast<int>(entry.state)) + "@" + std::to_string(entry.start_time);
        return "";
    }
    static CApiError Change(int nOperation, const std::vector<ScheduleList>& items)
    {
        Schedule_Request_Msg request;
        for (const ScheduleList& item : items)
            request.m_Items.push_back(item);
        Schedule_Response_Msg response;
        OperOnSchedule(nullptr, nullptr, &request, &response, nOperation);
        return response.m_Error;
    }
    std::string Rows(const std::string& sSQL) { return m_Db.Query(sSQL); }

    CScopedTimeZone m_Zone;
    std::atomic<int64_t> m_tNow{0};
    CPassRecorder m_Recorder;
    bool m_bHooked = false;
};

constexpr int kWaiting = 1, kRunning = 2, kDone = 3;

std::string State(int nState, int64_t tStart)
{
    return std::to_string(nState) + "@" + std::to_string(tStart);
}

}  // namespace

TEST_F(ScheduleRequestsPassPg, TheNextPassActsOnEachChangeAndTheStatusFollows)
{
    // Added: the next pass has it waiting for 02:00.
    ASSERT_EQ(Change(kAdd, {MakeSchedule(kPassType, 5, At(2, 0), 1, 8)}).m_nNumber, 0);
    PassAt(1, 0);
    EXPECT_EQ(Entry(5), State(kWaiting, At(2, 0)));

    // Modified to 03:00: the next pass moves it; 02:00 starts nothing.
    ASSERT_EQ(Change(kModify, {MakeSchedule(kPassType, 5, At(3, 0), 1, 9)}).m_nNumber, 0);
    PassAt(1, 1);
    EXPECT_EQ(Entry(5), State(kWaiting, At(3, 0)));
    PassAt(2, 0);
    EXPECT_EQ(m_Recorder.Take(), Calls{});
    PassAt(3, 0);
    EXPECT_EQ(m_Recorder.Take(), (Calls{"start 5 9"}));
    EXPECT_EQ(Entry(5), State(kRunning, At(3, 0)));

    // The run ends: schedule_status gets its start, and the list shows it.
    m_Recorder.m_bFinished = true;
    PassAt(3, 1);
    EXPECT_EQ(Entry(5), State(kDone, At(3, 0)));
    EXPECT_EQ(Rows("SELECT schedule_type, detail_id, last_start_time FROM schedule_status"),
              std::to_string(kPassType) + "|5|" + std::to_string(At(3, 0)) + "\n");
    Schedule_Request_Msg list;
    list.m_Header.schedule_type = kPassType;
    list.m_Header.detail_id = 5;
    Schedule_Response_Msg listed;
    OperOnSchedule(nullptr, nullptr, &list, &listed, kList);
    ASSERT_EQ(listed.m_Items.size(), 1u) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Items[0].last_start_time, At(3, 0));

    // Deleted: the next pass drops it, and the status row is gone with it.
    ASSERT_EQ(Change(kDelete, {MakeSchedule(kPassType, 5, 0)}).m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM schedule_status"), "0\n");
    PassAt(3, 2);
    EXPECT_EQ(Entry(5), "");
    EXPECT_EQ(m_Recorder.Take(), Calls{});
}

TEST_F(ScheduleRequestsPassPg, DeletingARunningScheduleStopsItAtTheNextPass)
{
    ASSERT_EQ(Change(kAdd, {MakeSchedule(kPassType, 6, At(2, 0))}).m_nNumber, 0);
    PassAt(2, 0);
    EXPECT_EQ(m_Recorder.Take(), (Calls{"start 6 0"}));
    ASSERT_EQ(Change(kDelete, {MakeSchedule(kPassType, 6, 0)}).m_nNumber, 0);
    PassAt(2, 1);
    const Calls calls = m_Recorder.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().compare(0, 4, "stop"), 0) << calls.front();
    EXPECT_EQ(Entry(6), "");
    EXPECT_EQ(Rows("SELECT count(*) FROM schedule_status"), "0\n") << "a stopped run is not recorded";
}

TEST_F(ScheduleRequestsPassPg, AFailedRequestDoesNotAskForAReload)
{
    ASSERT_EQ(Change(kAdd, {MakeSchedule(kPassType, 1, At(2, 0))}).m_nNumber, 0);
    PassAt(1, 0);
    EXPECT_EQ(Entry(1), State(kWaiting, At(2, 0)));

    // Detail 2 is written, then the duplicate of 1 fails: no reload, so the
    // next pass does not know 2 yet.
    const CApiError failed = Change(kAdd, {MakeSchedule(kPassType, 2, At(2, 30)), MakeSchedule(kPassType, 1, 0)});
    EXPECT_EQ(failed.m_nType, 0x304) << failed.m_sText;
    EXPECT_EQ(Rows("SELECT detail_id FROM schedule_details ORDER BY 1"), "1\n2\n");
    PassAt(1, 1);
    EXPECT_EQ(Entry(2), "");
    // The next request that applies all its items brings it, an empty one
    // too.
    ASSERT_EQ(Change(kAdd, {}).m_nNumber, 0);
    PassAt(1, 2);
    EXPECT_EQ(Entry(1), State(kWaiting, At(2, 0)));
    EXPECT_EQ(Entry(2), State(kWaiting, At(2, 30)));
}

}  // namespace operschedules_pg
