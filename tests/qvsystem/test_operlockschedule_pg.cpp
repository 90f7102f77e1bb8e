// LockSchedule, LockDetail, LockPriority and LockClient from consoles of the
// real server program: a new schedule copies schedule 0's windows with
// their lock types, names are unique, a schedule in use stays, windows list
// in their order and take their lock types along, clients move between
// schedules (one that does not exist refused), every change audited; the
// refusals of operators without the data operator's role; a failed copy
// and used-up id sequences leave nothing.  In process: the director's
// lock-schedule cache sees each change at the next look-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/lockschedulemessages.h"
#include "qvsystem/operator/schedules/operlockschedule.h"
#include "system/schedule/lockschedulecache.h"

namespace operlockschedule_pg {

namespace {

// Sends the lock-schedule requests along two paths: over a logged-in console to a running server,
// or straight into the request bodies inside the test process. SLockRequests builds the messages
// and picks the path, so both kinds of test read alike. The server tests start the server, insert
// their rows by SQL, log in, send requests and then compare the answers with the tables and the
// qv_audit rows. The in-process tests look at the answers and at g_LockScheduleCache, which they
// share as a global, so their fixture empties it before and after each test.
constexpr int kAdd = 0, kDelete = 1, kChange = 2, kList = 3;
// LockClient counts its operations on its own: its list is 1, the number that means delete for the
// three other messages. The two sets must not be mixed.
constexpr int kAssign = 0, kClients = 1;

LockScheduleList Schedule(int64_t nId, const std::string& sName)
{
    LockScheduleList item;
    item.lock_sched_id = nId;
    item.lock_sched_name = sName;
    return item;
}
// The arguments stand in the order flag, from, to, as in the lines of kWindowsOf. Times are
// minutes of the day, so 60 to 120 is 01:00 to 02:00 and 1439 is 23:59. An add ignores nId and a
// new one is given out; change and delete find the window by it.
LockDetailList Window(int64_t nId, int64_t nFlag, int64_t nFrom, int64_t nTo)
{
    LockDetailList item;
    item.lock_sched_const_id = nId;
    item.lock_flag = nFlag;
    item.from_time = nFrom;
    item.to_time = nTo;
    return item;
}
// The item does not say which window it belongs to; that id travels in the request header, see
// Entries.
LockPriorityList Entry(int64_t nType, int64_t nPriority)
{
    LockPriorityList item;
    item.lock_type = nType;
    item.lock_priority = nPriority;
    return item;
}
LockClientList Client(const std::string& sClient, int64_t nScheduleId)
{
    LockClientList item;
    item.qvbox_snum = sClient;
    item.lock_sched_id = nScheduleId;
    return item;
}

// The requests, over a console or called in process (null console).
struct SLockRequests {
    // Not owned: the console must outlive this object. Left null, Send calls the bodies in this
    // process and needs no login.
    COperatorConsole* pConsole = nullptr;

    // The return values of Call and of the body are dropped, so a caller learns of a refusal only
    // from m_Error in the returned response. Response cannot be deduced from the arguments, which
    // is why callers name both types. With a console pfnBody goes unused; without one the body
    // gets null for the server and for the manager.
    template <class Request, class Response>
    Response Send(Request& request, int nOperation, int (*pfnBody)(CApiServer*, Api_Server_Manager*,
                                                                    Abstract_Api_Structure*, Abstract_Api_Structure*,
                                                                    int))
    {
        Response response;
        if (pConsole != nullptr)
            pConsole->Call(request, response, nOperation);
        else
            pfnBody(nullptr, nullptr, &request, &response, nOperation);
        return response;
    }
    // A list is sent with no items, hence the default; the other operations carry one item per
    // schedule.
    LockSchedule_Response_Msg Schedules(int nOperation, const std::vector<LockScheduleList>& items = {})
    {
        LockSchedule_Request_Msg request;
        for (const LockScheduleList& item : items)
            request.m_Items.push_back(item);
        return Send<LockSchedule_Request_Msg, LockSchedule_Response_Msg>(request, nOperation, &OperOnLockSchedule);
    }
    // The schedule id goes into the header and counts for every item, so one request can only
    // touch the windows of one schedule.
    LockDetail_Response_Msg Windows(int nOperation, int64_t nScheduleId, const std::vector<LockDetailList>& items = {})
    {
        LockDetail_Request_Msg request;
        request.m_Header.lock_sched_id = nScheduleId;
        for (const LockDetailList& item : items)
            request.m_Items.push_back(item);
        return Send<LockDetail_Request_Msg, LockDetail_Response_Msg>(request, nOperation, &OperOnLockDetail);
    }
    LockPriority_Response_Msg Entries(int nOperation, int64_t nWindowId,
                                      const std::vector<LockPriorityList>& items = {})
    {
        LockPriority_Request_Msg request;
        request.m_Header.lock_sched_const_id = nWindowId;
        for (const LockPriorityList& item : items)
            request.m_Items.push_back(item);
        return Send<LockPriority_Request_Msg, LockPriority_Response_Msg>(request, nOperation, &OperOnLockPriority);
    }
    // The three trailing arguments are the filter of kClients. For kAssign they keep their
    // defaults, and each item names its own schedule. Note that the default 0 is a real filter,
    // the clients of schedule 0; a list of all clients needs -1.
    LockClient_Response_Msg Clients(int nOperation, const std::vector<LockClientList>& items,
                                    int64_t nScheduleId = 0, const std::string& sAccount = "",
                                    const std::string& sClient = "")
    {
        LockClient_Request_Msg request;
        request.m_Header.lock_sched_id = nScheduleId;
        request.m_Header.account_num = sAccount;
        request.m_Header.qvbox_snum = sClient;
        for (const LockClientList& item : items)
            request.m_Items.push_back(item);
        return Send<LockClient_Request_Msg, LockClient_Response_Msg>(request, nOperation, &OperOnLockClient);
    }
};

// The clients of a LockClient answer as "account/company/client:schedule"
// apart by blanks.
std::string Listed(const LockClient_Response_Msg& answer)
{
    std::string s;
    // Items are joined in the order of the answer, so comparing the text checks the order of the
    // list as well as its content.
    for (const LockClientList& item : answer.m_Items)
        s += (s.empty() ? "" : " ") + item.account_num + "/" + item.company_name + "/" + item.qvbox_snum + ":" +
             std::to_string(item.lock_sched_id);
    return s;
}

// Schedule 0's two windows with their lock types, customers and clients.
const char kDefaultRows[] =
    "INSERT INTO lock_schedule VALUES (0, 'Default');"
    "INSERT INTO lock_sched_const VALUES (9001, 0, 127, 60, 120), (9002, 0, 31, 0, 30);"
    "INSERT INTO lock_sched_detail VALUES (9001, 1, 5), (9001, 2, 6), (9002, 3, 7);"
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'Acme'), (12, 'A012', 'Bolt');"
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum, lock_sched_id) VALUES (21, 'A011', 'QV21', NULL), "
    "(22, 'A011', 'QV22', 0), (23, 'A012', 'QV23', NULL)";

// The windows of a schedule with their lock types, ids left out:
// "flag,from,to[type=priority ...]" a line.
const char kWindowsOf[] =
    "SELECT c.lock_flag || ',' || c.from_time || ',' || c.to_time || '[' || COALESCE((SELECT string_agg("
    "d.lock_type || '=' || d.lock_priority, ' ' ORDER BY d.lock_type) FROM lock_sched_detail d WHERE "
    "d.lock_sched_const_id = c.lock_sched_const_id), '') || ']' FROM lock_sched_const c WHERE c.lock_sched_id = ";

class OperLockSchedulePg : public COperatorServerTest {
protected:
    // The rows are sorted as text because the ids are left out and differ between copies. Thus
    // "127,60,120" comes before "31,0,30", since '1' sorts before '3'. Two schedules with equal
    // windows give equal strings.
    std::string WindowsOf(int64_t nScheduleId)
    {
        return Query(kWindowsOf + std::to_string(nScheduleId) + " ORDER BY 1");
    }
    // The name must be in the table, as std::stoll throws on text that holds no number.
    int64_t IdOf(const std::string& sName)
    {
        return std::stoll(QueryText("SELECT lock_sched_id FROM lock_schedule WHERE lock_sched_name = '" + sName + "'"));
    }
    // Everything the requests change, for a refusal's before and after.
    std::string Tables()
    {
        // Each query is ordered, since SQL promises no row order without it and two snapshots
        // could differ with nothing changed. The audit table counts only by its number of rows,
        // which is enough to show that a refusal wrote none.
        return Query("SELECT * FROM lock_schedule ORDER BY 1") + Query("SELECT * FROM lock_sched_const ORDER BY 1") +
               Query("SELECT * FROM lock_sched_detail ORDER BY 1, 2") +
               Query("SELECT box_id, lock_sched_id FROM qvbox ORDER BY 1") + Query("SELECT count(*) FROM qv_audit");
    }
};

}  // namespace

TEST_F(OperLockSchedulePg, SchedulesCopyTheDefaultWindowsAndKeepUniqueNames)
{
    StartServer();
    // A fatal assertion inside StartServer returns from that function only, so the test has to
    // stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    Query(kDefaultRows);
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SLockRequests ask{&data};

    // A two-item add whose second name is taken: the first stays.
    ASSERT_EQ(ask.Schedules(kAdd, {Schedule(77, "Night")}).m_Error.m_nNumber, 0);
    // Items are handled one by one: "Weekend" is stored before "Night" is refused, and the error
    // of the second does not undo the first. The error text must name the item that failed, as the
    // caller could not tell otherwise.
    const LockSchedule_Response_Msg twice = ask.Schedules(kAdd, {Schedule(0, "Weekend"), Schedule(0, "Night")});
    EXPECT_TRUE(HasKey(twice.m_Error, "QVERR_LOCK_SCHEDULE_DUPLICATE_NAME")) << twice.m_Error.m_sText;
    EXPECT_NE(twice.m_Error.m_sText.find("Night"), std::string::npos) << twice.m_Error.m_sText;
    const int64_t nNight = IdOf("Night"), nWeekend = IdOf("Weekend");
    EXPECT_NE(nNight, 77) << "the sent id is not used";
    // Default, Night and Weekend; the refused second Night added no row.
    EXPECT_EQ(Query("SELECT count(*) FROM lock_schedule"), "3\n");

    // Each new schedule has copies of schedule 0's windows under new ids,
    // with the same lock types and priorities; the copies are not audited.
    const std::string sDefault = WindowsOf(0);
    EXPECT_EQ(sDefault, "127,60,120[1=5 2=6]\n31,0,30[3=7]\n");
    EXPECT_EQ(WindowsOf(nNight), sDefault);
    EXPECT_EQ(WindowsOf(nWeekend), sDefault);
    // Three schedules with two windows each. A copy that reused an id of schedule 0 would bring
    // the distinct count below six.
    EXPECT_EQ(Query("SELECT count(DISTINCT lock_sched_const_id) FROM lock_sched_const"), "6\n");
    // In qv_audit table_id 48 stands for lock_schedule, 49 for its windows, 50 for their lock
    // types and 10 for the clients; type 1 is an insert, 2 a delete and 3 an update. These numbers
    // recur in the checks below.
    EXPECT_EQ(Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = 48 ORDER BY id"),
              "dataop|1|Insert: lock_sched_id='" + std::to_string(nNight) + "', lock_sched_name='Night'\n"
              "dataop|1|Insert: lock_sched_id='" + std::to_string(nWeekend) + "', lock_sched_name='Weekend'\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id IN (49, 50)"), "0\n");

    // Renames: to its own name passes, to another's is refused.
    const LockSchedule_Response_Msg same = ask.Schedules(kChange, {Schedule(nNight, "Night")});
    // The check for a taken name must leave out the row being changed, or saving a schedule under
    // its old name would fail.
    EXPECT_EQ(same.m_Error.m_nNumber, 0) << same.m_Error.m_sText;
    const LockSchedule_Response_Msg taken = ask.Schedules(kChange, {Schedule(nWeekend, "Night")});
    EXPECT_TRUE(HasKey(taken.m_Error, "QVERR_LOCK_SCHEDULE_DUPLICATE_NAME")) << taken.m_Error.m_sText;
    ASSERT_EQ(ask.Schedules(kChange, {Schedule(nWeekend, "Sat/Sun")}).m_Error.m_nNumber, 0);
    // An update's remark gives the key as a plain value and the changed column as old->new.
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit WHERE table_id = 48 AND type = 3"),
              "Update: lock_sched_id='" + std::to_string(nWeekend) + "', lock_sched_name: 'Weekend'->'Sat/Sun'");

    const LockSchedule_Response_Msg listed = ask.Schedules(kList);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::string sListed;
    for (const LockScheduleList& item : listed.m_Items)
        sListed += std::to_string(item.lock_sched_id) + ":" + item.lock_sched_name + " ";
    EXPECT_EQ(sListed, "0:Default " + std::to_string(nNight) + ":Night " + std::to_string(nWeekend) + ":Sat/Sun ");

    // A schedule in use stays; one nobody uses goes with its windows and
    // their lock types.
    ASSERT_EQ(ask.Clients(kAssign, {Client("QV23", nNight)}).m_Error.m_nNumber, 0);
    const LockSchedule_Response_Msg used = ask.Schedules(kDelete, {Schedule(nNight, "Night")});
    EXPECT_TRUE(HasKey(used.m_Error, "QVERR_LOCK_SCHEDULE_IN_USE")) << used.m_Error.m_sText;
    EXPECT_NE(used.m_Error.m_sText.find("Night"), std::string::npos) << used.m_Error.m_sText;
    const LockSchedule_Response_Msg gone = ask.Schedules(kDelete, {Schedule(nWeekend, "Sat/Sun")});
    EXPECT_EQ(gone.m_Error.m_nNumber, 0) << gone.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT lock_sched_id FROM lock_schedule ORDER BY 1"), "0\n" + std::to_string(nNight) + "\n");
    EXPECT_EQ(WindowsOf(nWeekend), "");
    // Nine rows before the delete, three per schedule; Weekend's three went with its windows.
    EXPECT_EQ(Query("SELECT count(*) FROM lock_sched_detail"), "6\n") << "schedule 0's and Night's";
    EXPECT_EQ(QueryText("SELECT userid || '|' || remark FROM qv_audit WHERE table_id = 48 AND type = 2"),
              "dataop|Delete: lock_sched_id='" + std::to_string(nWeekend) + "', lock_sched_name='Sat/Sun'");

    // Schedule 0 is in use by the clients without a schedule too.
    Query("UPDATE qvbox SET lock_sched_id = NULL WHERE box_id = 22");
    // After the update QV21 and QV22 have NULL and QV23 is on Night, so no client names schedule 0
    // outright. The refusal can therefore rest only on NULL being counted as schedule 0.
    const LockSchedule_Response_Msg defaultUsed = ask.Schedules(kDelete, {Schedule(0, "Default")});
    EXPECT_TRUE(HasKey(defaultUsed.m_Error, "QVERR_LOCK_SCHEDULE_IN_USE")) << defaultUsed.m_Error.m_sText;
    EXPECT_EQ(WindowsOf(0), sDefault);
}

TEST_F(OperLockSchedulePg, WindowsAndTheirLockTypesAreKeptListedInOrderAndAudited)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // The added statement starts with a semicolon because kDefaultRows ends without one. Schedule
    // 5 is inserted by SQL and not by a request, so nothing is copied into it and it starts
    // without windows.
    Query(kDefaultRows + std::string(";INSERT INTO lock_schedule VALUES (5, 'Own')"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SLockRequests ask{&data};

    // Added out of order (the sent ids are not used), times stored as sent.
    const LockDetail_Response_Msg added = ask.Windows(
        kAdd, 5, {Window(9999, 3, 600, 700), Window(9999, 1, 60, 100), Window(9999, 2, 60, 900), Window(9999, 4, 800, 10)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM lock_sched_const WHERE lock_sched_const_id = 9999"),
              "0\n");
    // The doubled quotes are SQL's way of writing one quote inside a literal, and the % stands for
    // the new window id, which the test cannot know beforehand.
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 49 AND type = 1 AND userid = 'dataop' AND "
                    "remark LIKE 'Insert: lock_sched_id=''5'', lock_sched_const_id=''%'', lock_flag=%'"),
              "4\n");
    // By from_time ascending, to_time descending, then id.
    const LockDetail_Response_Msg listed = ask.Windows(kList, 5);
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    std::string sOrder;
    for (const LockDetailList& item : listed.m_Items)
        sOrder += std::to_string(item.lock_flag) + ":" + std::to_string(item.from_time) + "-" +
                  std::to_string(item.to_time) + " ";
    // Both windows from 60 come first, the one to 900 ahead of the one to 100, then 600 and 800.
    // The window 800-10 ends before it starts and is still accepted and listed by its start.
    EXPECT_EQ(sOrder, "2:60-900 1:60-100 3:600-700 4:800-10 ");
    // The second window listed is 1:60-100. Its flag and times are the old values expected in the
    // audit row below.
    const int64_t nWindow = listed.m_Items[1].lock_sched_const_id;

    // A window changed: flag and times, audited with the old values.
    ASSERT_EQ(ask.Windows(kChange, 5, {Window(nWindow, 9, 61, 101)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT lock_sched_id, lock_flag, from_time, to_time FROM lock_sched_const WHERE "
                    "lock_sched_const_id = " + std::to_string(nWindow)),
              "5|9|61|101\n");
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit WHERE table_id = 49 AND type = 3"),
              "Update: lock_sched_id='5', lock_sched_const_id='" + std::to_string(nWindow) +
                  "', lock_flag: '1'->'9', from_time: '60'->'61', to_time: '100'->'101'");

    // Its lock types: added, changed, listed by priority then type, deleted.
    ASSERT_EQ(ask.Entries(kAdd, nWindow, {Entry(4, 30), Entry(2, 10), Entry(3, 10)}).m_Error.m_nNumber, 0);
    ASSERT_EQ(ask.Entries(kChange, nWindow, {Entry(4, 5)}).m_Error.m_nNumber, 0);
    // The window id and the lock type make up the key; the priority 0 sent along plays no part and
    // does not appear in the delete's audit row.
    ASSERT_EQ(ask.Entries(kDelete, nWindow, {Entry(2, 0)}).m_Error.m_nNumber, 0);
    const LockPriority_Response_Msg entries = ask.Entries(kList, nWindow);
    ASSERT_EQ(entries.m_Error.m_nNumber, 0) << entries.m_Error.m_sText;
    std::string sEntries;
    for (const LockPriorityList& item : entries.m_Items)
        sEntries += std::to_string(item.lock_type) + "=" + std::to_string(item.lock_priority) + " ";
    // Type 4 was added at 30 and changed to 5, which puts it ahead of type 3 at 10; type 2 is
    // gone.
    EXPECT_EQ(sEntries, "4=5 3=10 ");
    const std::string sWindow = std::to_string(nWindow);
    // Sorting by id gives the order of writing: the three adds in the order they were sent, then
    // the change, then the delete.
    EXPECT_EQ(Query("SELECT type, remark FROM qv_audit WHERE table_id = 50 ORDER BY id"),
              "1|Insert: lock_sched_const_id='" + sWindow + "', lock_type='4', lock_priority='30'\n"
              "1|Insert: lock_sched_const_id='" + sWindow + "', lock_type='2', lock_priority='10'\n"
              "1|Insert: lock_sched_const_id='" + sWindow + "', lock_type='3', lock_priority='10'\n"
              "3|Update: lock_sched_const_id='" + sWindow + "', lock_type='4', lock_priority: '30'->'5'\n"
              "2|Delete: lock_sched_const_id='" + sWindow + "', lock_type='2'\n");

    // Deleting the window takes its lock types along.
    ASSERT_EQ(ask.Windows(kDelete, 5, {Window(nWindow, 0, 0, 0)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM lock_sched_detail WHERE lock_sched_const_id = " + sWindow), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM lock_sched_const WHERE lock_sched_id = 5"), "3\n");
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit WHERE table_id = 49 AND type = 2"),
              "Delete: lock_sched_id='5', lock_sched_const_id='" + sWindow + "'");
}

TEST_F(OperLockSchedulePg, ClientsMoveToTheScheduleIdSentAndListByTheFilter)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query(kDefaultRows + std::string(";INSERT INTO lock_schedule VALUES (5, 'Own')"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SLockRequests ask{&data};

    // The schedule id is stored as sent, one lock_schedule lacks too.
    const LockClient_Response_Msg moved = ask.Clients(kAssign, {Client("QV21", 5), Client("QV22", 6)});
    EXPECT_EQ(moved.m_Error.m_nNumber, 0) << moved.m_Error.m_sText;
    // COALESCE shows NULL as -1, which keeps QV23, never moved, apart from a client stored on
    // schedule 0.
    EXPECT_EQ(Query("SELECT box_id, COALESCE(lock_sched_id, -1) FROM qvbox ORDER BY 1"), "21|5\n22|6\n23|-1\n");
    // QV22 now holds an explicit 0 while QV23 still has NULL, so the lists below meet both forms
    // of belonging to schedule 0.
    ASSERT_EQ(ask.Clients(kAssign, {Client("QV22", 0)}).m_Error.m_nNumber, 0);
    const std::string sAudit = Query("SELECT userid, remark FROM qv_audit WHERE table_id = 10 ORDER BY id");
    // QV21 had NULL before. The prefix stops just short of the old value and the next check starts
    // after it, so the test does not settle how NULL is written in the remark.
    EXPECT_EQ(sAudit.rfind("dataop|Update: box_id='21', qvbox_snum='QV21', lock_sched_id: '", 0), 0u) << sAudit;
    EXPECT_NE(sAudit.find("'->'5'\n"), std::string::npos) << sAudit;
    EXPECT_NE(sAudit.find("lock_sched_id: '0'->'6'\n"), std::string::npos) << sAudit;
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 10"), "3\n");

    // A schedule id from 0 up filters alone: the first case also sends A011 and QV21, yet gets
    // QV22 and QV23 of two customers. With -1 the client number counts first, so A011 with QV23
    // finds QV23 although it belongs to A012. Without a client the account decides, and with
    // neither all clients are listed. A client whose schedule is NULL is shown with 0.
    const struct {
        const char* pszName;
        int64_t nScheduleId;
        const char* pszAccount;
        const char* pszClient;
        const char* pszListed;
    } lists[] = {
        {"schedule 0 takes NULL", 0, "A011", "QV21", "A011/Acme/QV22:0 A012/Bolt/QV23:0"},
        {"a schedule", 5, "", "", "A011/Acme/QV21:5"},
        {"one client", -1, "A011", "QV23", "A012/Bolt/QV23:0"},
        {"one customer", -1, "A011", "", "A011/Acme/QV21:5 A011/Acme/QV22:0"},
        {"everyone", -1, "", "", "A011/Acme/QV21:5 A011/Acme/QV22:0 A012/Bolt/QV23:0"},
        {"nobody's", 9, "", "", ""},
    };
    for (const auto& c : lists) {
        const LockClient_Response_Msg answer = ask.Clients(kClients, {}, c.nScheduleId, c.pszAccount, c.pszClient);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszName << ": " << answer.m_Error.m_sText;
        EXPECT_EQ(Listed(answer), c.pszListed) << c.pszName;
    }
}

TEST_F(OperLockSchedulePg, OnlyADataOperatorChangesAndTheListsAreEveryoness)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query(kDefaultRows + std::string(";INSERT INTO lock_schedule VALUES (5, 'Own')"));
    const std::string sBefore = Tables();
    for (const char* pszAccount : {"viewer", "acctmgr"}) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        SLockRequests ask{&console};
        // Two accounts, three operations and three messages make eighteen refusals, each expected
        // with the same key. The ids sent are those of existing rows, so a request that got
        // through would show in the snapshot below.
        for (int nOperation : {kAdd, kDelete, kChange}) {
            const CApiError errors[] = {
                ask.Schedules(nOperation, {Schedule(5, "Other")}).m_Error,
                ask.Windows(nOperation, 5, {Window(9001, 1, 1, 1)}).m_Error,
                ask.Entries(nOperation, 9001, {Entry(1, 1)}).m_Error,
            };
            for (const CApiError& error : errors)
                EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                    << pszAccount << " " << nOperation << ": " << error.m_sText;
        }
        EXPECT_TRUE(HasKey(ask.Clients(kAssign, {Client("QV21", 5)}).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
            << pszAccount;
        EXPECT_EQ(Tables(), sBefore) << pszAccount;
        // Default and Own, then windows 9001 and 9002, the lock types 1 and 2 of window 9001, and
        // all three clients by the filter -1.
        EXPECT_EQ(ask.Schedules(kList).m_Items.size(), 2u) << pszAccount;
        EXPECT_EQ(ask.Windows(kList, 0).m_Items.size(), 2u) << pszAccount;
        EXPECT_EQ(ask.Entries(kList, 9001).m_Items.size(), 2u) << pszAccount;
        EXPECT_EQ(ask.Clients(kClients, {}, -1).m_Items.size(), 3u) << pszAccount;
    }
}

TEST_F(OperLockSchedulePg, AFailedCopyAndUsedUpIdsLeaveNothing)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Query(kDefaultRows);
    const std::string sBefore = Tables();
    {
    // The block ends this console's life before RestartServer takes its server down.
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    SLockRequests ask{&data};

    // The second window's lock types cannot be copied: neither the schedule
    // nor its first window nor an audit row stays.
    Query("CREATE FUNCTION refuse_copy() RETURNS trigger AS $$ BEGIN IF NEW.lock_type = 3 AND "
          "NEW.lock_sched_const_id <> 9002 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ "
          "LANGUAGE plpgsql");
    // The trigger spares the original row under 9002, but raises for type 3 under a copy's new id.
    // By then part of the new schedule has been written, so the tables match the snapshot only if
    // the whole add is undone.
    Query("CREATE TRIGGER refuse_copy BEFORE INSERT ON lock_sched_detail FOR EACH ROW EXECUTE FUNCTION "
          "refuse_copy()");
    const LockSchedule_Response_Msg failed = ask.Schedules(kAdd, {Schedule(0, "Broken")});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_EQ(Tables(), sBefore);
    // Without this the trigger would still be in force for the requests after the restart.
    Query("DROP TRIGGER refuse_copy ON lock_sched_detail");
    }

    // Sequences 23 and 24 at their last value: a new schedule and a new
    // window are refused (the director reads the largest keys at its start).
    Query("INSERT INTO lock_schedule VALUES (2147483647, 'Last');"
          "INSERT INTO lock_sched_const VALUES (2147483647, 2147483647, 1, 1, 1)");
    // 2147483647 is the largest signed 32-bit number, so no higher key is left to give out. Rows
    // inserted by SQL do not move the running server's sequences; the restart is what makes it see
    // them.
    RestartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole again;
    ASSERT_TRUE(LogIn(again, "dataop"));
    SLockRequests retry{&again};
    // A fresh snapshot, since the two rows just inserted make sBefore out of date.
    const std::string sFull = Tables();
    const LockSchedule_Response_Msg schedule = retry.Schedules(kAdd, {Schedule(0, "One more")});
    EXPECT_TRUE(HasKey(schedule.m_Error, "QVERR_LOCK_SCHEDULE_ID_UNAVAILABLE")) << schedule.m_Error.m_sText;
    // The window goes into the existing schedule 0, so it needs no new schedule id and the refusal
    // comes from the window sequence alone.
    const LockDetail_Response_Msg window = retry.Windows(kAdd, 0, {Window(0, 1, 2, 3)});
    EXPECT_TRUE(HasKey(window.m_Error, "QVERR_LOCK_WINDOW_ID_UNAVAILABLE")) << window.m_Error.m_sText;
    EXPECT_EQ(Tables(), sFull);
}

// ---- in process: the director's cache sees each change ----

namespace {

class LockScheduleCacheFollowsPg : public CServerDatabaseTest {
protected:
    LockScheduleCacheFollowsPg() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A return inside the base SetUp does not end this one, and a skipped or failed set-up may
        // leave no database to write to.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("INSERT INTO lock_schedule VALUES (0, 'Default');"
                              "INSERT INTO customer (account_id, account_num, company_name) VALUES (11, 'A011', 'A');"
                              "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (21, 'A011', 'QV21')"));
        // The cache is a global that outlives a test, and rows inserted by SQL do not announce
        // themselves to it. It must be emptied after the inserts, or a look-up could answer from
        // what was loaded earlier.
        g_LockScheduleCache.Invalidate();
    }
    void TearDown() override { g_LockScheduleCache.Invalidate(); }
    // The priority of lock type 1 for client 21 now.
    static int32_t Priority() { return g_LockScheduleCache.GetLockPriority(21, 1); }
    // With no console set the bodies run in this process and reach the same g_LockScheduleCache
    // that Priority reads. A server process would have a cache of its own, out of the test's
    // sight.
    SLockRequests m_Ask;   // in process
};

}  // namespace

TEST_F(LockScheduleCacheFollowsPg, EachChangeReachesTheNextLookUp)
{
    const int32_t nBuiltIn = CLockScheduleCache::DefaultPriority(1);
    // This look-up matters for the rest: it gives the cache a chance to load the state without
    // windows, so a later change that failed to reach it would show as an old priority. The
    // look-ups between the steps below do the same.
    EXPECT_EQ(Priority(), nBuiltIn);
    // A window of schedule 0 over every minute of every day, lock type 1 at 77.
    ASSERT_EQ(m_Ask.Windows(kAdd, 0, {Window(0, 127, 0, 1439)}).m_Error.m_nNumber, 0);
    // This is the only window so far, so no filter is needed; after the copy below there are two
    // and the query has to name the schedule.
    const int64_t nGlobal = std::stoll(m_Db.Query("SELECT lock_sched_const_id FROM lock_sched_const"));
    ASSERT_EQ(m_Ask.Entries(kAdd, nGlobal, {Entry(1, 77)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Priority(), 77);
    ASSERT_EQ(m_Ask.Entries(kChange, nGlobal, {Entry(1, 78)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Priority(), 78);

    // A schedule of the client's own (its copy of the window) at 55.
    ASSERT_EQ(m_Ask.Schedules(kAdd, {Schedule(0, "Own")}).m_Error.m_nNumber, 0);
    const std::string sOwn = m_Db.Query("SELECT lock_sched_id FROM lock_schedule WHERE lock_sched_name = 'Own'");
    const int64_t nOwn = std::stoll(sOwn);
    ASSERT_EQ(m_Ask.Clients(kAssign, {Client("QV21", nOwn)}).m_Error.m_nNumber, 0);
    const int64_t nCopy = std::stoll(
        m_Db.Query("SELECT lock_sched_const_id FROM lock_sched_const WHERE lock_sched_id = " + std::to_string(nOwn)));
    ASSERT_EQ(m_Ask.Entries(kChange, nCopy, {Entry(1, 55)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Priority(), 55);

    // The copy's window deleted: schedule 0's again; the client back on 0
    // and the global window gone: the built-in priority.
    ASSERT_EQ(m_Ask.Windows(kDelete, nOwn, {Window(nCopy, 0, 0, 0)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Priority(), 78);
    ASSERT_EQ(m_Ask.Clients(kAssign, {Client("QV21", 0)}).m_Error.m_nNumber, 0);
    ASSERT_EQ(m_Ask.Windows(kDelete, 0, {Window(nGlobal, 0, 0, 0)}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Priority(), nBuiltIn);
}

// Called directly, the bodies refuse an operation they do not serve.
TEST(LockScheduleBodies, AnotherOperationIsInvalid)
{
    SLockRequests ask;
    // The three larger messages serve 0 to 3, so -1 and 4 are the nearest numbers on either side.
    // No database is set up for this test, so the refusal has to come from the operation number
    // alone.
    for (int nOperation : {-1, 4}) {
        EXPECT_TRUE(HasKey(ask.Schedules(nOperation).m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(HasKey(ask.Windows(nOperation, 0).m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
        EXPECT_TRUE(HasKey(ask.Entries(nOperation, 0).m_Error, "QVERR_INVALID_OPERATION")) << nOperation;
    }
    // LockClient serves only 0 and 1, so 2, a change for the other messages, is already out of its
    // range.
    EXPECT_TRUE(HasKey(ask.Clients(2, {}).m_Error, "QVERR_INVALID_OPERATION"));
}

}  // namespace operlockschedule_pg
