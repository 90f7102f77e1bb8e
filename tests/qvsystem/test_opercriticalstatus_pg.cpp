// The critical-status settings from consoles of the real server program:
// monitored events added, listed (category and type crosswise), sent back
// unchanged, deleted (an unknown id too); the activity rules replaced as a
// whole, a statement failing midway (a trigger) leaving the old rules; the
// three settings written as audited qv_config rows and reloaded; the server
// made critical by monitored events it logs itself and returned to normal
// by the clear; the refusals of operators who are no administrators, which
// change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/criticalstatusmessages.h"

namespace opercriticalstatus_pg {

namespace {

constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kList = 3;

constexpr int kSetRules = 0;
constexpr int kGetRules = 1;
constexpr int kClear = 2;

CriticalStatusErrorsList Event(int64_t nId, int64_t nNumber, int64_t nType, int64_t nCategory, const char* pszText)
{
    CriticalStatusErrorsList item;
    item.m_lID = nId;
    item.m_lEventNo = nNumber;
    item.m_lEventType = nType;
    item.m_lEventCategory = nCategory;
    item.m_sEventText = pszText;
    return item;
}

CriticalStatusAdminProcessList Rule(int64_t nType, int64_t nStatus)
{
    CriticalStatusAdminProcessList item;
    item.m_lActivityType = nType;
    item.m_lActivityStatus = nStatus;
    return item;
}

class OperCriticalStatusPg : public COperatorServerTest {
protected:
    static CriticalStatusErrors_Response_Msg Events(COperatorConsole& console, int nOperation,
                                                    const std::vector<CriticalStatusErrorsList>& items = {})
    {
        CriticalStatusErrors_Request_Msg request;
        for (const CriticalStatusErrorsList& item : items)
            request.m_Items.push_back(item);
        CriticalStatusErrors_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static CriticalStatusAdminProcess_Response_Msg Admin(COperatorConsole& console, int nOperation,
                                                         int64_t nThreshold = 0, int64_t nWindow = 0, int32_t nOn = 0,
                                                         const std::vector<CriticalStatusAdminProcessList>& items = {})
    {
        CriticalStatusAdminProcess_Request_Msg request;
        request.m_Header.m_lEventThreshold = nThreshold;
        request.m_Header.m_lEventPeriod = nWindow;
        request.m_Header.m_nMonitorEnabled = nOn;
        for (const CriticalStatusAdminProcessList& item : items)
            request.m_Items.push_back(item);
        CriticalStatusAdminProcess_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    // The listed events as "id:number/type/category/text" apart by blanks.
    static std::string Listed(const CriticalStatusErrors_Response_Msg& answer)
    {
        std::string s;
        for (const CriticalStatusErrorsList& item : answer.m_Items)
            s += (s.empty() ? "" : " ") + std::to_string(item.m_lID) + ":" + std::to_string(item.m_lEventNo) + "/" +
                 std::to_string(item.m_lEventType) + "/" + std::to_string(item.m_lEventCategory) + "/" +
                 item.m_sEventText;
        return s;
    }
    // The answer's header "status threshold window on" and its rules.
    static std::string State(const CriticalStatusAdminProcess_Response_Msg& answer)
    {
        const CriticalStatusAdminProcessResp& h = answer.m_Header;
        std::string s = std::to_string(h.m_nCriticalStatus) + " " + std::to_string(h.m_lEventThreshold) + " " +
                        std::to_string(h.m_lEventPeriod) + " " + std::to_string(h.m_nMonitorEnabled);
        for (const CriticalStatusAdminProcessList& item : answer.m_Items)
            s += " " + std::to_string(item.m_lActivityType) + "=" + std::to_string(item.m_lActivityStatus);
        return s;
    }
    std::string Rules()
    {
        return QueryText("SELECT activity_type, activity_status FROM critical_status_admin_processes "
                     "ORDER BY activity_type");
    }
    std::string MonitoredRows()
    {
        return QueryText("SELECT id, event_no, event_category, event_type, event_text FROM "
                     "critical_status_monitored_event ORDER BY id");
    }
};

} // namespace

TEST_F(OperCriticalStatusPg, MonitoredEventsAreAddedListedCrosswiseSentBackUnchangedAndDeleted)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    // An empty add is no error.
    CriticalStatusErrors_Response_Msg answer = Events(root, kAdd);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    answer = Events(root, kAdd, {Event(0, 880101, 2, 4, "disk"), Event(0, 880202, 1, 7, "l'ecriture")});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(MonitoredRows(), "1|880101|4|2|disk\n2|880202|7|1|l'ecriture");
    const CriticalStatusErrors_Response_Msg listed = Events(root, kList);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(Listed(listed), "1:880101/2/4/disk 2:880202/1/7/l'ecriture");

    // The listed items sent back: every row unchanged.
    std::vector<CriticalStatusErrorsList> items(listed.m_Items.begin(), listed.m_Items.end());
    answer = Events(root, kModify, items);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(MonitoredRows(), "1|880101|4|2|disk\n2|880202|7|1|l'ecriture");
    answer = Events(root, kModify, {Event(2, 880303, 3, 9, "net")});
    EXPECT_EQ(MonitoredRows(), "1|880101|4|2|disk\n2|880303|9|3|net");

    // An id that does not exist is no error.
    answer = Events(root, kDelete, {Event(99, 0, 0, 0, ""), Event(1, 0, 0, 0, "")});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(MonitoredRows(), "2|880303|9|3|net");

    // An unserved code, and the changes of an operator who is no
    // administrator, change nothing; the list is every operator's.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    for (COperatorConsole* pConsole : {&viewer, &data})
        for (int nOperation : {kAdd, kDelete, kModify}) {
            answer = Events(*pConsole, nOperation, {Event(2, 1, 1, 1, "x")});
            EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"))
                << nOperation << ": " << answer.m_Error.m_sText;
        }
    EXPECT_EQ(MonitoredRows(), "2|880303|9|3|net");
    EXPECT_EQ(Listed(Events(viewer, kList)), "2:880303/3/9/net");
}

TEST_F(OperCriticalStatusPg, RulesAreReplacedWholeAndAFailureMidwayKeepsTheOldOnes)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    EXPECT_EQ(State(Admin(root, kGetRules)), "0 100 60 1");

    CriticalStatusAdminProcess_Response_Msg answer = Admin(root, kSetRules, 5, 120, 1, {Rule(101, 1), Rule(104, 0)});
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Rules(), "101|1\n104|0");
    // The settings: audited rows (inserted, being at their defaults), then
    // reloaded.
    EXPECT_EQ(QueryText("SELECT cfg_id, cfg_value FROM qv_config WHERE cfg_id IN (-24, -25, -26) ORDER BY cfg_id"),
              "-26|1\n-25|120\n-24|5");
    EXPECT_EQ(QueryText("SELECT userid, type, remark FROM qv_audit WHERE table_id = 18 ORDER BY id"),
              "root|1|Insert: cfg_id='-24', cfg_name='Critical status error threshold', cfg_value='5'\n"
              "root|1|Insert: cfg_id='-25', cfg_name='Critical status time window (seconds)', cfg_value='120'\n"
              "root|1|Insert: cfg_id='-26', cfg_name='Critical status monitoring', cfg_value='1'");
    EXPECT_EQ(State(Admin(root, kGetRules)), "0 5 120 1 101=1 104=0");

    // A failing insert in the middle of the replacement: the old rules and
    // the old settings stay.
    QueryText("CREATE FUNCTION refuse_rule() RETURNS trigger AS $$ BEGIN IF NEW.activity_type = 666 THEN "
          "RAISE EXCEPTION 'rule refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    QueryText("CREATE TRIGGER refuse_rule BEFORE INSERT ON critical_status_admin_processes FOR EACH ROW "
          "EXECUTE FUNCTION refuse_rule()");
    answer = Admin(root, kSetRules, 9, 30, 0, {Rule(120, 0), Rule(666, 0), Rule(130, 0)});
    EXPECT_EQ(answer.m_Error.m_nType, 0x304);
    EXPECT_NE(answer.m_Error.m_sText.find("rule refused"), std::string::npos) << answer.m_Error.m_sText;
    EXPECT_EQ(Rules(), "101|1\n104|0");
    EXPECT_EQ(State(Admin(root, kGetRules)), "0 5 120 1 101=1 104=0");
    QueryText("DROP TRIGGER refuse_rule ON critical_status_admin_processes");

    // No items: the rules emptied, the settings still written (updates).
    answer = Admin(root, kSetRules, 7, 45, 0);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(Rules(), "");
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit WHERE table_id = 18 AND type = 3 ORDER BY id"),
              "Update: cfg_id='-24', cfg_name='Critical status error threshold', cfg_value: '5'->'7'\n"
              "Update: cfg_id='-25', cfg_name='Critical status time window (seconds)', cfg_value: '120'->'45'\n"
              "Update: cfg_id='-26', cfg_name='Critical status monitoring', cfg_value: '1'->'0'");
    // Monitoring off: field 4 and the status read 0.
    EXPECT_EQ(State(Admin(root, kGetRules)), "0 7 45 0");

    // The refusals change nothing; the read is every operator's; 3 is no
    // operation.
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const std::string sAudit = QueryText("SELECT count(*) FROM qv_audit");
    for (int nOperation : {kSetRules, kClear}) {
        answer = Admin(viewer, nOperation, 1, 1, 1, {Rule(1, 1)});
        EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << answer.m_Error.m_sText;
    }
    EXPECT_EQ(Rules(), "");
    EXPECT_EQ(QueryText("SELECT count(*) FROM qv_audit"), sAudit);
    EXPECT_EQ(State(Admin(viewer, kGetRules)), "0 7 45 0");
}

TEST_F(OperCriticalStatusPg, EventsTheServerLogsMakeItCriticalAndTheClearReturnsItToNormal)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // Clearing while not critical only answers the settings.
    CriticalStatusAdminProcess_Response_Msg answer = Admin(root, kClear);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(State(answer), "0 100 60 1");

    // Watch the accepted logins: each login writes one such event.
    const std::string sKey = KeyNumberText("RODOZIRIZ_LOGIN_ACCEPT_INF");
    ASSERT_TRUE(WaitUntil([&] { return !QueryText("SELECT category FROM event_log WHERE error = " + sKey).empty(); },
                          kServerDeadline));
    const std::string sCategory = QueryText("SELECT category FROM event_log WHERE error = " + sKey + " LIMIT 1");
    ASSERT_FALSE(Events(root, kAdd, {Event(0, KeyNumber("RODOZIRIZ_LOGIN_ACCEPT_INF"), 0, std::stoi(sCategory),
                                           "logins")})
                     .m_Error.m_nNumber);
    answer = Admin(root, kSetRules, 2, 600, 1);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(State(answer), "0 0 0 0");   // operation 0 answers no state

    COperatorConsole second;
    ASSERT_TRUE(LogIn(second, "viewer"));
    COperatorConsole third;
    ASSERT_TRUE(LogIn(third, "dataop"));
    ASSERT_TRUE(WaitUntil([&] { return Admin(root, kGetRules).m_Header.m_nCriticalStatus == 1; }, kServerDeadline))
        << State(Admin(root, kGetRules));

    // A log viewer cannot clear it.
    answer = Admin(second, kClear);
    EXPECT_TRUE(HasKey(answer.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << answer.m_Error.m_sText;
    EXPECT_EQ(Admin(second, kGetRules).m_Header.m_nCriticalStatus, 1);

    answer = Admin(root, kClear);
    EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    EXPECT_EQ(State(answer), "0 2 600 1");
    EXPECT_TRUE(answer.m_Items.empty());
    EXPECT_EQ(Admin(second, kGetRules).m_Header.m_nCriticalStatus, 0);
}

} // namespace opercriticalstatus_pg
