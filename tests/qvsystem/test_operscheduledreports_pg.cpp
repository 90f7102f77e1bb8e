// The scheduled reports' requests from consoles of the real server program:
// ScheduledReport adds (ids 1 and up, also under two concurrent adds),
// modifies, deletes and lists definitions with their audit rows, a failed
// insert keeps the ones before it; ScheduledReportSelection replaces a
// report's customers or clients in one transaction (a failure injected
// mid-replace keeps the old selection) and lists them; ReportLocalCapacity
// lists the clients with a local-only quota, filtered and ordered.  Changes
// are a data operator's, reads any operator's; a refusal changes nothing.
// The report run's direct calls (the selection list and LoadReport with no
// listener and no dispatcher) and the schedule manager's reload are checked
// in process on the test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/reportviewmessages.h"
#include "ombrixapi/operator/schedulemessages.h"
#include "ombrixapi/operator/schedulesetmessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/reports/operreportselection.h"
#include "qvsystem/operator/reports/operscheduledreport.h"
#include "serv/clnt/recordtext.h"
#include "system/schedule/schedulemanager.h"

namespace operscheduledreports_pg {

namespace {

ScheduledReportList Definition(const char* pszDescription, int64_t nScheduleType, int64_t nDetailId)
{
    ScheduledReportList item;
    CopyRecordText(item.description, pszDescription);
    item.report_type = 3;
    item.schedule_type = nScheduleType;
    item.detail_id = nDetailId;
    item.report_format = 1;
    item.selection = 2;
    item.report_opt = 5;
    item.order_by = 4;
    item.email = "ops@example.com";
    return item;
}

ScheduledReportSelectionList Selected(int64_t nReportId, const char* pszAccount, const char* pszBox)
{
    ScheduledReportSelectionList item;
    item.m_nReportId = nReportId;
    CopyRecordText(item.m_szAccountNum, pszAccount);
    CopyRecordText(item.m_szBoxSerial, pszBox);
    return item;
}

// Four clients with a local-only quota (one of them 2^30 bytes native),
// one with quota 0, one with no quota at all, one without a size row.
const char kCapacitySeed[] =
    "INSERT INTO customer (account_id, account_num, company_name) VALUES "
    "  (1, 'A1', 'Zulu'), (2, 'A2', 'Alpha');"
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
    "  (11, 'A1', 'S11'), (12, 'A1', 'S12'), (13, 'A2', 'S13'), (14, 'A2', 'S14'),"
    "  (15, 'A2', 'S15'), (16, 'A2', 'S16'), (17, 'A2', 'S17');"
    "INSERT INTO clients_tools (box_id, local_type, local_capacity, local_renew) VALUES "
    "  (11, 1, 50, 300), (12, 2, 20, 100), (13, 0, 80, NULL), (14, 1, 10, 200),"
    "  (15, 1, 0, 10), (16, 1, NULL, 10), (17, 1, 99, 10);"
    "INSERT INTO qvbox_size (box_id, local_stored_size, local_native_size, local_prot_size) VALUES "
    "  (11, 3221225472, 1, 1), (12, 5, 1073741824, 7), (13, 9, 9, 536870912), (14, 0, 0, 0),"
    "  (15, 4294967296, 0, 0), (16, 4294967296, 0, 0)";

// The serials of the answer in its order, "S11,S12".
std::string Serials(const ReportLocalCapacity_Response_Msg& answer)
{
    std::string sSerials;
    for (const ReportLocalCapacityList& item : answer.m_Items)
        sSerials += (sSerials.empty() ? "" : ",") + item.m_sBoxSerial;
    return sSerials;
}

std::string SelectionText(const ApiItems<ScheduledReportSelectionList>& items)
{
    std::string sRows;
    for (const ScheduledReportSelectionList& item : items)
        sRows += std::to_string(item.m_nReportId) + "|" + RecordFieldText(item.m_szAccountNum) + "|" +
                 RecordFieldText(item.m_szBoxSerial) + "\n";
    return sRows;
}

class OperScheduledReportsServer : public COperatorServerTest {
protected:
    static ScheduledReport_Response_Msg Reports(COperatorConsole& console, int nOperation,
                                                const std::vector<ScheduledReportList>& items,
                                                int64_t nScheduleType = 0, int64_t nDetailId = 0)
    {
        ScheduledReport_Request_Msg request;
        request.m_Header.schedule_type = nScheduleType;
        request.m_Header.detail_id = nDetailId;
        for (const ScheduledReportList& item : items)
            request.m_Items.push_back(item);
        ScheduledReport_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static ScheduledReportSelection_Response_Msg Selection(COperatorConsole& console, int nOperation,
                                                           int64_t nReportId,
                                                           const std::vector<ScheduledReportSelectionList>& items)
    {
        ScheduledReportSelection_Request_Msg request;
        request.m_Header.m_nReportId = nReportId;
        for (const ScheduledReportSelectionList& item : items)
            request.m_Items.push_back(item);
        ScheduledReportSelection_Response_Msg response;
        console.Call(request, response, nOperation);
        return response;
    }
    static ReportLocalCapacity_Response_Msg Capacity(COperatorConsole& console, int64_t nSort,
                                                     const char* pszAccount = "", const char* pszBox = "")
    {
        ReportLocalCapacity_Request_Msg request;
        request.m_Header.m_nSortOrder = nSort;
        CopyRecordText(request.m_Header.m_szAccountNum, pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSerial, pszBox);
        ReportLocalCapacity_Response_Msg response;
        console.Call(request, response, 0);
        return response;
    }
};

} // namespace

// A data operator adds, modifies and deletes definitions, every operator
// lists them by each filter; psql reads the rows and their audit rows; the
// other operators' changes are refused and change nothing; a failed insert
// keeps the definitions before it and stops the rest.
TEST_F(OperScheduledReportsServer, DefinitionsAreKeptByDataOperatorsListedByAnyoneAndAudited)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, viewer, manager;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));

    const ScheduledReport_Response_Msg added =
        Reports(data, 0, {Definition("weekly sets", 6, 41), Definition("to disk", 9, 42)});
    ASSERT_EQ(added.m_Error.m_nNumber, 0) << added.m_Error.m_sText;
    ASSERT_EQ(added.m_Items.size(), 2u);
    EXPECT_EQ(added.m_Items[0].id, 1);
    EXPECT_EQ(added.m_Items[1].id, 2);
    EXPECT_EQ(RecordFieldText(added.m_Items[1].description), "to disk");
    EXPECT_EQ(Query("SELECT id, description, report_type, schedule_type, detail_id, report_format, selection, "
                    "report_opt, order_by, email FROM scheduled_report ORDER BY id"),
              "1|weekly sets|3|6|41|1|2|5|4|ops@example.com\n2|to disk|3|9|42|1|2|5|4|ops@example.com\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY id"),
              "dataop|1|38|Insert: id='1', description='weekly sets'\n"
              "dataop|1|38|Insert: id='2', description='to disk'\n");

    // Refused: nothing changes, not even the audit.
    const std::string sBefore = Query("SELECT * FROM scheduled_report ORDER BY id");
    for (COperatorConsole* pConsole : {&viewer, &manager}) {
        for (const int nOperation : {0, 1, 2}) {
            ScheduledReportList changed = Definition("changed", 6, 41);
            changed.id = 1;
            const ScheduledReport_Response_Msg refused = Reports(*pConsole, nOperation, {changed});
            EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << nOperation;
            EXPECT_TRUE(refused.m_Items.empty()) << nOperation;
        }
    }
    EXPECT_EQ(Query("SELECT * FROM scheduled_report ORDER BY id"), sBefore);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "2\n");

    // The list filters: kind alone, schedule alone, both, neither.
    struct ListCase {
        int64_t nScheduleType;
        int64_t nDetailId;
        const char* pszIds;
    };
    const ListCase kLists[] = {{0, 0, "1,2"}, {6, 0, "1"}, {0, 42, "2"}, {9, 42, "2"}, {6, 42, ""}, {-1, -1, "1,2"}};
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(std::to_string(c.nScheduleType) + "/" + std::to_string(c.nDetailId));
        const ScheduledReport_Response_Msg listed = Reports(viewer, 3, {}, c.nScheduleType, c.nDetailId);
        EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
        std::string sIds;
        for (const ScheduledReportList& item : listed.m_Items)
            sIds += (sIds.empty() ? "" : ",") + std::to_string(item.id);
        EXPECT_EQ(sIds, c.pszIds);
    }
    const ScheduledReport_Response_Msg one = Reports(manager, 3, {}, 0, 41);
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].email, "ops@example.com");
    EXPECT_EQ(one.m_Items[0].order_by, 4);

    ScheduledReportList modified = Definition("weekly sets", 6, 43);
    modified.id = 1;
    modified.email = "boss@example.com";
    EXPECT_EQ(Reports(data, 2, {modified}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT detail_id, email FROM scheduled_report WHERE id = 1"), "43|boss@example.com\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id FROM qv_audit WHERE type = 3"), "dataop|3|38\n");
    ScheduledReportList gone;
    gone.id = 2;
    EXPECT_EQ(Reports(data, 1, {gone}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT id FROM scheduled_report"), "1\n");
    EXPECT_EQ(Query("SELECT type, remark FROM qv_audit WHERE type = 2"), "2|Delete: id='2', description='to disk'\n");
    // Empty lists change nothing and answer no error.
    EXPECT_EQ(Reports(data, 1, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Reports(data, 2, {}).m_Error.m_nNumber, 0);

    // The second of three inserts fails: the first stays, the console gets
    // the database error (an error answer travels without its items; the
    // in-process case below sees the first item with its id), the third is
    // never tried.
    ASSERT_TRUE(m_Install.Database().Exec(
        "ALTER TABLE scheduled_report ADD CONSTRAINT no_broken CHECK (description <> 'broken')"));
    const ScheduledReport_Response_Msg partial = Reports(
        data, 0, {Definition("kept", 6, 50), Definition("broken", 6, 51), Definition("never", 6, 52)});
    EXPECT_EQ(partial.m_Error.m_nType, 0x304) << partial.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE type = 1"), "3\n");
    EXPECT_EQ(Query("SELECT id, description FROM scheduled_report ORDER BY id"), "1|weekly sets\n2|kept\n");
}

// Two data operators add five definitions each at the same time: ten rows,
// ten distinct ids 1 to 10, each answer's ids its own rows'.
TEST_F(OperScheduledReportsServer, ConcurrentAddsGetDistinctIds)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole first, second;
    ASSERT_TRUE(LogIn(first, "dataop"));
    ASSERT_TRUE(LogIn(second, "root"));
    ScheduledReport_Response_Msg answers[2];
    auto add = [&](COperatorConsole& console, const char* pszName, ScheduledReport_Response_Msg& answer) {
        std::vector<ScheduledReportList> items;
        for (int n = 0; n < 5; ++n)
            items.push_back(Definition((std::string(pszName) + std::to_string(n)).c_str(), 6, 1));
        answer = Reports(console, 0, items);
    };
    std::thread one(add, std::ref(first), "first", std::ref(answers[0]));
    std::thread two(add, std::ref(second), "second", std::ref(answers[1]));
    one.join();
    two.join();
    std::vector<std::pair<int64_t, std::string>> answered;
    for (const ScheduledReport_Response_Msg& answer : answers) {
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(answer.m_Items.size(), 5u);
        for (const ScheduledReportList& item : answer.m_Items)
            answered.emplace_back(item.id, RecordFieldText(item.description));
    }
    std::sort(answered.begin(), answered.end());
    std::string sAnswered;
    for (const auto& [nId, sName] : answered)
        sAnswered += std::to_string(nId) + "|" + sName + "\n";
    EXPECT_EQ(Query("SELECT count(DISTINCT id), min(id), max(id) FROM scheduled_report"), "10|1|10\n");
    EXPECT_EQ(Query("SELECT id, description FROM scheduled_report ORDER BY id"), sAnswered);
}

// A data operator replaces a report's selection, anyone lists it; an item
// of another report id goes under its own id; an empty replace clears it; a
// failure mid-replace keeps the old selection; others are refused.
TEST_F(OperScheduledReportsServer, SelectionsAreReplacedWholeOrNotAtAll)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const char kRows[] = "SELECT report_id, account_num, qvbox_snum FROM sched_report_selection "
                         "ORDER BY report_id, account_num, qvbox_snum";

    EXPECT_EQ(Selection(data, 0, 7, {Selected(7, "A1", ""), Selected(7, "A2", "S13")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Selection(data, 0, 9, {Selected(9, "A3", "")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "7|A1|\n7|A2|S13\n9|A3|\n");
    const ScheduledReportSelection_Response_Msg listed = Selection(viewer, 1, 7, {});
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(SelectionText(listed.m_Items), Query("SELECT report_id, account_num, qvbox_snum FROM "
                                                   "sched_report_selection WHERE report_id = 7"));

    // Refused: nothing changes.
    const ScheduledReportSelection_Response_Msg refused = Selection(viewer, 0, 7, {});
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(Query(kRows), "7|A1|\n7|A2|S13\n9|A3|\n");

    // The insert of the second item fails: the delete and the first insert
    // go back with it.
    ASSERT_TRUE(m_Install.Database().Exec(
        "ALTER TABLE sched_report_selection ADD CONSTRAINT no_fail CHECK (qvbox_snum <> 'FAIL')"));
    const ScheduledReportSelection_Response_Msg failed =
        Selection(data, 0, 7, {Selected(7, "B1", ""), Selected(7, "B2", "FAIL"), Selected(7, "B3", "")});
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_EQ(Query(kRows), "7|A1|\n7|A2|S13\n9|A3|\n");

    // Items of another report: the header's rows go, the items are stored
    // under their own id.
    EXPECT_EQ(Selection(data, 0, 7, {Selected(8, "C1", "S1")}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "8|C1|S1\n9|A3|\n");
    // No items: the report's selection is removed, no error.
    EXPECT_EQ(Selection(data, 0, 9, {}).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query(kRows), "8|C1|S1\n");
    EXPECT_TRUE(Selection(viewer, 1, 9, {}).m_Items.empty());
}

// Any operator lists the local-only quotas: each sort code's order, the
// filters, the used size of each local type in GiB; clients without a
// quota or without a size row are left out.
TEST_F(OperScheduledReportsServer, LocalCapacityRowsAreFilteredOrderedAndSizedInGiB)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(m_Install.Database().Exec(kCapacitySeed));
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    struct SortCase {
        int64_t nSort;
        const char* pszAccount;
        const char* pszBox;
        const char* pszSerials;
    };
    const SortCase kCases[] = {
        {0, "", "", "S11,S12,S13,S14"},      // by serial
        {1, "", "", "S13,S14,S11,S12"},      // company Alpha before Zulu
        {12, "", "", "S13,S12,S14,S11"},     // last renewal, never (0) first
        {13, "", "", "S13,S11,S12,S14"},     // largest quota first
        {14, "", "", "S11,S12,S13,S14"},     // largest used size first: 3, 1, 0.5, 0 GiB
        {0, "A1", "", "S11,S12"},            // one customer
        {0, "", "S13", "S13"},               // one client
        {0, "A1", "S13", ""},                // both filters, which exclude each other
        {0, "A1'--", "", ""},                // a value, never SQL
    };
    for (const SortCase& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nSort) + " " + c.pszAccount + " " + c.pszBox);
        const ReportLocalCapacity_Response_Msg answer = Capacity(viewer, c.nSort, c.pszAccount, c.pszBox);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_EQ(Serials(answer), c.pszSerials);
    }

    // Sort code 5: the database's order, the same rows.
    const ReportLocalCapacity_Response_Msg unordered = Capacity(viewer, 5);
    std::vector<std::string> serials;
    for (const ReportLocalCapacityList& item : unordered.m_Items)
        serials.push_back(item.m_sBoxSerial);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"S11", "S12", "S13", "S14"}));

    const ReportLocalCapacity_Response_Msg all = Capacity(viewer, 0);
    ASSERT_EQ(all.m_Items.size(), 4u);
    struct RowCase {
        const char* pszAccount;
        const char* pszCompany;
        int64_t nRenew;
        int64_t nType;
        double dCapacity;
        double dUsed;
    };
    const RowCase kRows[] = {{"A1", "Zulu", 300, 1, 50, 3.0},   // stored size
                             {"A1", "Zulu", 100, 2, 20, 1.0},   // native size, 2^30 bytes
                             {"A2", "Alpha", 0, 0, 80, 0.5},    // type 0: protected size
                             {"A2", "Alpha", 200, 1, 10, 0.0}};
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(all.m_Items[n].m_sBoxSerial);
        EXPECT_EQ(RecordFieldText(all.m_Items[n].m_szAccountNum), kRows[n].pszAccount);
        EXPECT_EQ(all.m_Items[n].m_sCompanyName, kRows[n].pszCompany);
        EXPECT_EQ(all.m_Items[n].m_nLocalRenew, kRows[n].nRenew);
        EXPECT_EQ(all.m_Items[n].m_nLocalType, kRows[n].nType);
        EXPECT_EQ(all.m_Items[n].m_dLocalCapacity, kRows[n].dCapacity);
        EXPECT_EQ(all.m_Items[n].m_dLocalUsed, kRows[n].dUsed);
    }
    EXPECT_EQ(all.m_Header.m_dReserved1, 0);
    EXPECT_EQ(all.m_Header.m_dReserved2, 0);
}

namespace {

// The report run's own calls on the test database, on copies of the tables
// of the case's own; the operator table's dispatcher for the change that
// needs an operator's name.
class OperScheduledReportsInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable :
             {"scheduled_report", "sched_report_selection", "qv_audit", "customer", "qvbox", "clients_tools",
              "qvbox_size"})
            ShadowTable(pszTable);
        g_ScheduleManager.TakeReload();
    }
};

} // namespace

// The selection list and LoadReport with no listener and no dispatcher, as
// the report run calls them; the schedule manager reloads after a whole
// change (also an empty one), not after a failed or refused one.
TEST_F(OperScheduledReportsInProcess, TheReportRunsCallsNeedNoConnectionAndOnlyWholeChangesReload)
{
    Exec("INSERT INTO sched_report_selection (report_id, account_num, qvbox_snum) VALUES "
         "(4, 'A1', ''), (4, '', 'S12'), (5, 'A9', '')");
    ScheduledReportSelection_Request_Msg list;
    list.m_Header.m_nReportId = 4;
    ScheduledReportSelection_Response_Msg listed;
    EXPECT_EQ(OperOnScheduledReportSelection(nullptr, nullptr, &list, &listed, 1), 0);
    EXPECT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    EXPECT_EQ(SelectionText(listed.m_Items), "4|A1|\n4||S12\n");
    EXPECT_FALSE(g_ScheduleManager.TakeReload());

    ScheduledReportSelection_Response_Msg invalid;
    EXPECT_EQ(OperOnScheduledReportSelection(nullptr, nullptr, &list, &invalid, 2), 0);
    EXPECT_TRUE(HasKey(invalid.m_Error, "QVERR_INVALID_OPERATION"));
    EXPECT_TRUE(invalid.m_Items.empty());

    // A replace that fails on its second insert: old rows, no reload.
    Exec("ALTER TABLE sched_report_selection ADD CONSTRAINT no_fail CHECK (qvbox_snum <> 'FAIL')");
    ScheduledReportSelection_Request_Msg replace;
    replace.m_Header.m_nReportId = 4;
    replace.m_Items.push_back(Selected(4, "B1", ""));
    replace.m_Items.push_back(Selected(4, "B2", "FAIL"));
    ScheduledReportSelection_Response_Msg failed;
    EXPECT_EQ(OperOnScheduledReportSelection(nullptr, nullptr, &replace, &failed, 0), 0);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304);
    EXPECT_EQ(Rows("SELECT report_id, account_num, qvbox_snum FROM sched_report_selection ORDER BY 1, 2, 3", 3),
              "4||S12\n4|A1|\n5|A9|\n");
    EXPECT_FALSE(g_ScheduleManager.TakeReload());
    replace.m_Items.pop_back();
    ScheduledReportSelection_Response_Msg replaced;
    EXPECT_EQ(OperOnScheduledReportSelection(nullptr, nullptr, &replace, &replaced, 0), 0);
    EXPECT_EQ(replaced.m_Error.m_nNumber, 0) << replaced.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT report_id, account_num FROM sched_report_selection ORDER BY 1, 2", 2), "4|B1\n5|A9\n");
    EXPECT_TRUE(g_ScheduleManager.TakeReload());

    // LoadReport straight from the request, as the scheduled report does.
    Exec(kCapacitySeed);
    ReportLocalCapacity_Request_Msg capacity;
    capacity.m_Header.m_nSortOrder = 14;
    ReportLocalCapacity_Response_Msg rows;
    EXPECT_TRUE(capacity.LoadReport(rows));
    EXPECT_EQ(rows.m_Error.m_nNumber, 0) << rows.m_Error.m_sText;
    EXPECT_EQ(Serials(rows), "S11,S12,S13,S14");
    ASSERT_EQ(rows.m_Items.size(), 4u);
    EXPECT_EQ(rows.m_Items[1].m_dLocalUsed, 1.0);
    // A size table without the local sizes: the query fails.
    Exec("DROP TABLE pg_temp.qvbox_size");
    Exec("CREATE TEMP TABLE qvbox_size (box_id bigint)");
    ReportLocalCapacity_Response_Msg broken;
    EXPECT_FALSE(capacity.LoadReport(broken));
    EXPECT_EQ(broken.m_Error.m_nType, 0x304);
    EXPECT_TRUE(broken.m_Items.empty());

    // Definitions through the dispatcher: the second of three inserts
    // fails, the first stays with id 1 in the answer, no reload; an empty
    // delete or modify reloads.
    COperatorServerManager dispatcher(nullptr, OperatorMessages());
    dispatcher.SetLoginEx("planner", "", "127.0.0.1");
    Exec("ALTER TABLE scheduled_report ADD CONSTRAINT no_broken CHECK (description <> 'broken')");
    ScheduledReport_Request_Msg add;
    add.m_Items.push_back(Definition("kept", 6, 1));
    add.m_Items.push_back(Definition("broken", 6, 1));
    add.m_Items.push_back(Definition("never", 6, 1));
    ScheduledReport_Response_Msg added;
    EXPECT_EQ(OperOnScheduledReport(nullptr, &dispatcher, &add, &added, 0), 0);
    EXPECT_EQ(added.m_Error.m_nType, 0x304);
    ASSERT_EQ(added.m_Items.size(), 1u);
    EXPECT_EQ(added.m_Items[0].id, 1);
    EXPECT_EQ(Rows("SELECT id, description FROM scheduled_report", 2), "1|kept\n");
    EXPECT_EQ(Rows("SELECT userid, table_id FROM qv_audit", 2), "planner|38\n");
    EXPECT_FALSE(g_ScheduleManager.TakeReload());
    for (const int nOperation : {1, 2}) {
        ScheduledReport_Request_Msg none;
        ScheduledReport_Response_Msg answer;
        EXPECT_EQ(OperOnScheduledReport(nullptr, &dispatcher, &none, &answer, nOperation), 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        EXPECT_TRUE(g_ScheduleManager.TakeReload()) << nOperation;
    }
    ScheduledReport_Request_Msg listing;
    ScheduledReport_Response_Msg listingAnswer;
    EXPECT_EQ(OperOnScheduledReport(nullptr, &dispatcher, &listing, &listingAnswer, 3), 0);
    EXPECT_EQ(listingAnswer.m_Items.size(), 1u);
    EXPECT_FALSE(g_ScheduleManager.TakeReload());
}

} // namespace operscheduledreports_pg
