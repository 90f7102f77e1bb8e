// The operators' billing set-up requests (Bandwidth, BandwidthSchedule,
// BandwidthScheduleDetails, BillingScale, BillingOptions, BillingPlan)
// against the real server with logged-in consoles, the rows and qv_audit
// rows each case leaves read back by the test's own client; and the options'
// roll-back flag, which travels only in the billing link's calls, with the
// body called in process on shadowed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/operator/groupbandwidthmessages.h"
#include "qvsystem/operator/billing/operbandwidth.h"
#include "qvsystem/operator/billing/operbillingplan.h"
#include "qvsystem/operator/billing/operbillingscale.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace operbillingsetup_pg {

namespace {

// Checks what the billing set-up requests store, answer and audit, by comparing table contents as
// text, with columns joined by "|" and a newline after each row. The console tests start a server,
// log in users with different rights and send requests through Call, then read the tables with the
// fixture's own queries. The later fixture calls the same request bodies directly, with triggers
// that make chosen inserts fail. Within a test the steps build on each other: ids answered by one
// request feed the next ones, and audit text saved before a step is cut off afterwards to see what
// that step added.
class OperBillingSetupServer : public COperatorServerTest {
protected:
    // Response has to be named by the caller, while Request is deduced from the argument. Each
    // call starts with a new response, so nothing from an earlier answer can pass for this one.
    // Nothing is checked here: callers judge the result by m_Error and the items.
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    // A failed assertion here returns from Seed and not from the test that called it, so the test
    // runs on with the failure recorded. Several statements may be given in one string, separated
    // by semicolons.
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // The audit rows of the tables (by number): "user|type|table|remark".
    std::string AuditRows(const std::string& sTables)
    {
        // The numbers go into the IN list as they stand, so "45, 46" selects two tables. Ordering
        // by id keeps the rows in the order they were written, which the callers need when they
        // cut a saved earlier text off the front of a later one.
        return Query("SELECT userid, type, table_id, remark FROM qv_audit WHERE table_id IN (" + sTables +
                     ") ORDER BY id");
    }
};

// The arguments come in the order in which LimitsText writes the fields, so the item of Limits(1,
// 11, 5, 6, 7, 8) reads back as "1|11|5|6|7|8". With six numbers of the same type, a swapped pair
// would compile without complaint.
BandwidthList Limits(int64_t nCust, int64_t nBox, int64_t nToSystem, int64_t nToClient, int64_t nSchedToSystem,
                     int64_t nSchedToClient)
{
    BandwidthList item;
    item.m_nCustId = nCust;
    item.m_nBoxId = nBox;
    item.m_nLimitToSystem = nToSystem;
    item.m_nLimitToClient = nToClient;
    item.m_nSchedIdToSystem = nSchedToSystem;
    item.m_nSchedIdToClient = nSchedToClient;
    return item;
}

// Joins the fields as the queries on the table do, so one comparison covers the whole item and a
// mismatch shows all six values at once.
std::string LimitsText(const BandwidthList& item)
{
    return std::to_string(item.m_nCustId) + "|" + std::to_string(item.m_nBoxId) + "|" +
           std::to_string(item.m_nLimitToSystem) + "|" + std::to_string(item.m_nLimitToClient) + "|" +
           std::to_string(item.m_nSchedIdToSystem) + "|" + std::to_string(item.m_nSchedIdToClient);
}

// Builds the request that stores a schedule together with its entries. An id of 0 asks for a new
// schedule, any other id for a change of that one. The entries are passed on in the given order
// and unchecked, which the cases with a repeated minute or an empty list rely on.
BandwidthScheduleDetails_Request_Msg ScheduleStore(int64_t nId, const char* pszName,
                                                   const std::vector<std::pair<int64_t, int64_t>>& entries)
{
    BandwidthScheduleDetails_Request_Msg request;
    request.m_Header.m_nScheduleId = nId;
    CopyRecordText(request.m_Header.m_szName, pszName);
    for (const auto& [nMinute, nLimit] : entries) {
        BandwidthScheduleDetailsList entry;
        entry.m_nWeekMinute = nMinute;
        entry.m_nLimit = nLimit;
        request.m_Items.push_back(entry);
    }
    return request;
}

}  // namespace

// Limits stored as inserts and updates, read and listed; schedules made,
// renamed, their entries replaced, read and deleted under the rules of who
// uses them; each change audited under the operator, a refusal writing
// nothing.
TEST_F(OperBillingSetupServer, BandwidthLimitsAndSchedulesKeepTheirRowsUsersAndAuditRows)
{
    StartServer();
    // A fatal assertion inside StartServer leaves only that function, so the test has to look for
    // it here before it logs in to a server that may not be running.
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data, manager, viewer;
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // ---- limits
    Bandwidth_Request_Msg store;
    store.m_Items.push_back(Limits(1, 10, 100, 200, 0, 0));
    store.m_Items.push_back(Limits(1, 11, 5, 6, 7, 8));
    // The refused store comes first, while the table is still empty, so a count of 0 proves that
    // nothing was written. The same request is then accepted from the data operator, which shows
    // that the user made the difference and not the content.
    const auto refused = Call<Bandwidth_Response_Msg>(viewer, store, 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM bandwidth"), "0\n");
    ASSERT_EQ(Call<Bandwidth_Response_Msg>(data, store, 0).m_Error.m_nNumber, 0);
    Bandwidth_Request_Msg change;
    // Customer 1 and box 10 already have a row, so the same operation now updates it. Only the
    // limit towards the system differs, and in the audit text below only that column appears as
    // '100'->'150'; the unchanged ones are given with their plain values.
    change.m_Items.push_back(Limits(1, 10, 150, 200, 0, 0));
    ASSERT_EQ(Call<Bandwidth_Response_Msg>(manager, change, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT cust_id, box_id, limit_tosystem, limit_toclient, schedid_tosystem, schedid_toclient "
                    "FROM bandwidth ORDER BY box_id"),
              "1|10|150|200|0|0\n1|11|5|6|7|8\n");
    // In the second column 1 marks an insert, 3 an update and, further down, 2 a delete. One
    // request with two items leaves two audit rows, in the order of the items.
    EXPECT_EQ(AuditRows("22"),
              "dataop|1|22|Insert: cust_id='1', box_id='10', limit_tosystem='100', limit_toclient='200', "
              "schedid_tosystem='0', schedid_toclient='0'\n"
              "dataop|1|22|Insert: cust_id='1', box_id='11', limit_tosystem='5', limit_toclient='6', "
              "schedid_tosystem='7', schedid_toclient='8'\n"
              "acctmgr|3|22|Update: cust_id='1', box_id='10', limit_tosystem: '100'->'150', limit_toclient='200', "
              "schedid_tosystem='0', schedid_toclient='0'\n");
    // The row is looked up by both ids: customer 1 has rows, but not for box 99, and still gets
    // zeros. A caller therefore can't tell a missing row from one whose limits are all 0.
    const struct {
        int64_t nCust;
        int64_t nBox;
        const char* pszItem;
    } reads[] = {
        {1, 11, "1|11|5|6|7|8"},
        {9, 99, "9|99|0|0|0|0"},  // no row: the asked ids and zeros
        {1, 99, "1|99|0|0|0|0"},
    };
    // Operation 2 takes the ids from the header, not from items, and answers with one item whether
    // or not a row exists. The viewer, who was refused the store, may read.
    for (const auto& r : reads) {
        Bandwidth_Request_Msg read;
        read.m_Header.m_nCustId = r.nCust;
        read.m_Header.m_nBoxId = r.nBox;
        const auto answer = Call<Bandwidth_Response_Msg>(viewer, read, 2);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        ASSERT_EQ(answer.m_Items.size(), 1u) << r.pszItem;
        EXPECT_EQ(LimitsText(answer.m_Items[0]), r.pszItem);
    }
    // Operation 1 lists the limits. Two rows stand in the table, because the manager's change
    // updated box 10 and added none.
    EXPECT_EQ(Call<Bandwidth_Response_Msg>(viewer, store, 1).m_Items.size(), 2u);

    // ---- schedules: made, refused under a taken name, renamed
    auto office = ScheduleStore(0, "Office", {{0, 100}, {540, 50}});
    // The request carries id 0, and the server gives the new id back in the answer's header. It is
    // asserted to be above 0 because the rest of the test builds its expected texts from it.
    const auto made = Call<BandwidthScheduleDetails_Response_Msg>(data, office, 0);
    ASSERT_EQ(made.m_Error.m_nNumber, 0) << made.m_Error.m_sText;
    const int64_t nOffice = made.m_Header.m_nScheduleId;
    ASSERT_GT(nOffice, 0);
    EXPECT_EQ(Query("SELECT bw_sched_id, week_minute, bw_limit FROM bandwidth_schedule_details ORDER BY week_minute"),
              std::to_string(nOffice) + "|0|100\n" + std::to_string(nOffice) + "|540|50\n");
    auto night = ScheduleStore(0, "Night", {{1320, 10}});
    const int64_t nNight = Call<BandwidthScheduleDetails_Response_Msg>(manager, night, 0).m_Header.m_nScheduleId;
    // The second id has to be the higher one: the expected texts list Office before Night, while
    // the queries sort by id.
    ASSERT_GT(nNight, nOffice);
    const std::string sSchedules = std::to_string(nOffice) + "|Office\n" + std::to_string(nNight) + "|Night\n";
    const std::string sOffice = std::to_string(nOffice);
    const std::string sNight = std::to_string(nNight);
    const std::string sEntriesBefore = sOffice + "|0|100\n" + sOffice + "|540|50\n" + sNight + "|1320|10\n";
    // Table 45 holds the audit rows of the schedules and 46 those of their entries. This text is
    // compared after each refusal, and its length later marks where the new rows begin.
    const std::string sAuditBefore = AuditRows("45, 46");
    // No refusal may touch anything, so one set of expected texts serves all three cases. The id
    // nNight + 50 is one that no schedule has been given at this point.
    const struct {
        const char* pszCase;
        int64_t nId;
        const char* pszName;
        const char* pszKey;
    } refusals[] = {
        {"a new schedule under a taken name", 0, "Office", "QVERR_DUPLICATE_BANDWIDTHSCHEDULENAME"},
        {"a rename to another schedule's name", nNight, "Office", "QVERR_DUPLICATE_BANDWIDTHSCHEDULENAME"},
        {"a schedule deleted meanwhile", nNight + 50, "Gone", "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID"},
    };
    for (const auto& c : refusals) {
        // Each refused request brings the entry {5, 5}. It would show up in the details table if
        // the old entries were replaced before the name and id had been checked.
        auto request = ScheduleStore(c.nId, c.pszName, {{5, 5}});
        const auto answer = Call<BandwidthScheduleDetails_Response_Msg>(data, request, 0);
        EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << c.pszCase << ": " << answer.m_Error.m_sText;
        EXPECT_EQ(Query("SELECT bw_sched_id, name FROM bandwidth_schedule ORDER BY bw_sched_id"), sSchedules)
            << c.pszCase;
        EXPECT_EQ(Query("SELECT bw_sched_id, week_minute, bw_limit FROM bandwidth_schedule_details "
                        "ORDER BY bw_sched_id, week_minute"),
                  sEntriesBefore)
            << c.pszCase;
        EXPECT_EQ(AuditRows("45, 46"), sAuditBefore) << c.pszCase;
    }
    // Its own name passes; the entries are replaced as given (a repeated
    // minute too); an empty list leaves none.
    auto renamed = ScheduleStore(nOffice, "Office", {{60, 10}, {60, 20}});
    // A schedule may be stored under the name it already has, so the search for a duplicate name
    // has to leave out the schedule itself.
    EXPECT_EQ(Call<BandwidthScheduleDetails_Response_Msg>(data, renamed, 0).m_Error.m_nNumber, 0);
    auto emptied = ScheduleStore(nNight, "Late night", {});
    EXPECT_EQ(Call<BandwidthScheduleDetails_Response_Msg>(manager, emptied, 0).m_Error.m_nNumber, 0);
    // The limit is part of the sort order because both entries share minute 60; without it the
    // database could return them in either order.
    EXPECT_EQ(Query("SELECT bw_sched_id, week_minute, bw_limit FROM bandwidth_schedule_details "
                    "ORDER BY bw_sched_id, week_minute, bw_limit"),
              sOffice + "|60|10\n" + sOffice + "|60|20\n");
    EXPECT_EQ(Query("SELECT name FROM bandwidth_schedule ORDER BY bw_sched_id"), "Office\nLate night\n");
    // Office had two entries, so its store writes two delete rows; they look alike because the
    // remark gives only the schedule's id. Its name stayed the same, so it has no row for table
    // 45. Night changes its name and loses its single entry, which gives one row in each table.
    EXPECT_EQ(AuditRows("45, 46").substr(sAuditBefore.size()),
              "dataop|2|46|Delete: bw_sched_id='" + sOffice + "'\n" +
              "dataop|2|46|Delete: bw_sched_id='" + sOffice + "'\n" +
              "dataop|1|46|Insert: bw_sched_id='" + sOffice + "', week_minute='60', bw_limit='10'\n" +
              "dataop|1|46|Insert: bw_sched_id='" + sOffice + "', week_minute='60', bw_limit='20'\n" +
              "acctmgr|3|45|Update: bw_sched_id='" + sNight + "', name: 'Night'->'Late night'\n" +
              "acctmgr|2|46|Delete: bw_sched_id='" + sNight + "'\n");

    // ---- reads
    BandwidthScheduleDetails_Request_Msg read;
    read.m_Header.m_nScheduleId = nOffice;
    const auto officeRead = Call<BandwidthScheduleDetails_Response_Msg>(viewer, read, 1);
    EXPECT_EQ(officeRead.m_Header.m_nScheduleId, nOffice);
    EXPECT_EQ(RecordFieldText(officeRead.m_Header.m_szName), "Office");
    EXPECT_EQ(officeRead.m_Items.size(), 2u);
    // An id of 0, a negative one and an unused one are all answered without an error, with id 0 in
    // the header and no entries. The header id is what tells "no such schedule" from a schedule
    // without entries.
    for (const int64_t nId : {int64_t{0}, int64_t{-3}, nNight + 50}) {
        read.m_Header.m_nScheduleId = nId;
        const auto none = Call<BandwidthScheduleDetails_Response_Msg>(viewer, read, 1);
        EXPECT_EQ(none.m_Error.m_nNumber, 0) << nId << ": " << none.m_Error.m_sText;
        EXPECT_EQ(none.m_Header.m_nScheduleId, 0) << nId;
        EXPECT_TRUE(none.m_Items.empty()) << nId;
    }
    BandwidthSchedule_Request_Msg all;
    const auto listed = Call<BandwidthSchedule_Response_Msg>(viewer, all, 1);
    // Office has the lower id and would come first in a list sorted by id, so finding "Late night"
    // in front shows that the names decide the order.
    ASSERT_EQ(listed.m_Items.size(), 2u);
    EXPECT_EQ(RecordFieldText(listed.m_Items[0].m_szName), "Late night") << "by name";

    // ---- deletes: who holds a schedule
    Seed("INSERT INTO bandwidth_schedule (bw_sched_id, name) VALUES (901, 'Limits'), (902, 'Active archiver'), "
         "(903, 'Inactive archiver'), (904, 'Group'), (905, 'Free');"
         "INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES (905, 0, 1);"
         "INSERT INTO bandwidth (cust_id, box_id, schedid_tosystem) VALUES (2, 20, 901);"
         "INSERT INTO zek_server (zekactive, bw_sched_id) VALUES (1, 902), (0, 903);"
         "INSERT INTO qvsys_group_bandwidth (grp_id, bw_sched_id) VALUES (4, 904)");
    // Each seeded schedule has at most one kind of holder, so a refusal can be put down to that
    // holder alone. 901 is held by the limits row of box 20, 902 by the server with zekactive 1
    // and 904 by the group; 903 belongs to a server with zekactive 0, and 905 to nobody.
    const struct {
        const char* pszCase;
        int64_t nId;
        const char* pszKey;   // null: deleted
        const char* pszName;  // the deleted schedule's
    } deletes[] = {
        {"no id", 0, "QVERR_BANDWIDTH_SCHEDULE_INVALID_ID", ""},
        {"a client's limit towards the system", 901, "QVERR_BANDWIDTH_SCHEDULE_IN_USE", ""},
        {"a client's limit towards the client", nOffice, "QVERR_BANDWIDTH_SCHEDULE_IN_USE", ""},
        {"the active archiving server", 902, "QVERR_BANDWIDTH_SCHEDULE_IN_USE", ""},
        {"an inactive archiving server holds nothing", 903, nullptr, "Inactive archiver"},
        {"a replication group", 904, "QVERR_BANDWIDTH_SCHEDULE_IN_USE", ""},
        {"nobody: its entries stay", 905, nullptr, "Free"},
    };
    Bandwidth_Request_Msg hold;
    // Gives Office its holder, through the field for the direction towards the client. This has to
    // be stored before the loop, where deleting Office is expected to be refused as in use.
    hold.m_Items.push_back(Limits(1, 12, 0, 0, 0, nOffice));
    ASSERT_EQ(Call<Bandwidth_Response_Msg>(data, hold, 0).m_Error.m_nNumber, 0);
    for (const auto& c : deletes) {
        BandwidthSchedule_Request_Msg request;
        request.m_Header.m_nScheduleId = c.nId;
        // The audit text is saved anew for each case, since the successful deletes in this loop
        // add rows of their own.
        const std::string sAudit = AuditRows("45");
        const auto answer = Call<BandwidthSchedule_Response_Msg>(data, request, 0);
        const std::string sLeft =
            Query("SELECT count(*) FROM bandwidth_schedule WHERE bw_sched_id = " + std::to_string(c.nId));
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << c.pszCase << ": " << answer.m_Error.m_sText;
            // A refused schedule must still be there, so one row is left. In the case without an
            // id there was no row to begin with, and the count is 0.
            EXPECT_EQ(sLeft, c.nId > 0 ? "1\n" : "0\n") << c.pszCase;
            EXPECT_EQ(AuditRows("45"), sAudit) << c.pszCase;
        } else {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
            EXPECT_TRUE(answer.m_Items.empty()) << c.pszCase;
            EXPECT_EQ(sLeft, "0\n") << c.pszCase;
            // The remark keeps the name as well as the id, so the deleted schedule can still be
            // recognised in the audit after its row is gone.
            EXPECT_EQ(AuditRows("45").substr(sAudit.size()),
                      "dataop|2|45|Delete: bw_sched_id='" + std::to_string(c.nId) + "', name='" + c.pszName + "'\n")
                << c.pszCase;
        }
    }
    EXPECT_EQ(Query("SELECT count(*) FROM bandwidth_schedule_details WHERE bw_sched_id = 905"), "1\n");

    // A new schedule's id lies above every id in use, also ones another
    // writer gave (and above a deleted one's).
    auto after = ScheduleStore(0, "After", {});
    const auto afterMade = Call<BandwidthScheduleDetails_Response_Msg>(data, after, 0);
    EXPECT_EQ(afterMade.m_Error.m_nNumber, 0) << afterMade.m_Error.m_sText;
    // Schedules 903 and 905 are gone, so the highest id left in bandwidth_schedule is 904, and
    // counting up from there would give 905. The entry of 905 is still stored, and a new schedule
    // with that id would take it over. The expected 906 keeps the two apart.
    EXPECT_EQ(afterMade.m_Header.m_nScheduleId, 906);
    EXPECT_EQ(Query("SELECT bw_sched_id FROM bandwidth_schedule WHERE name = 'After'"), "906\n");
}

// Scales added with ids of the director's sequence, refused under a taken
// name or with the wrong number of items; deleted unless a client uses
// them; their expiry moved under the rule of clients that use them; listed
// by mode; options added, refused as duplicates, changed, deleted and
// listed; the data operator refused.
TEST_F(OperBillingSetupServer, BillingScalesAndOptionsKeepTheirExpiryDeletionAndDuplicateRules)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, data;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    // The expiry that must lie in the future is set to this time plus 1000000 seconds, about
    // eleven and a half days, so the length of the test run can't change which scales count as
    // expired.
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));

    // Sends one scale per request, with fixed invoice and calculate methods of 1 and 2. They
    // differ from each other so that a mix-up of the two columns would show in the row read back.
    const auto add = [&](COperatorConsole& console, const char* pszName, int64_t nFrom, int64_t nTo) {
        BillingScale_Request_Msg request;
        BillingScaleList item;
        CopyRecordText(item.m_szName, pszName);
        item.m_nFromDate = nFrom;
        item.m_nToDate = nTo;
        item.m_nInvoiceMethod = 1;
        item.m_nCalculateMethod = 2;
        request.m_Items.push_back(item);
        return Call<BillingScale_Response_Msg>(console, request, 0);
    };
    // Tried while the table is empty, so the count below proves that the refusal wrote nothing.
    // The name "Standard" is free at this point and can't be the cause.
    const auto refusedAdd = add(data, "Standard", 1000, 0);
    EXPECT_TRUE(HasKey(refusedAdd.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refusedAdd.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM billing_scale"), "0\n");
    const auto standard = add(manager, "Standard", 1000, 0);
    ASSERT_EQ(standard.m_Error.m_nNumber, 0) << standard.m_Error.m_sText;
    ASSERT_EQ(standard.m_Items.size(), 1u);
    const int64_t nStandard = standard.m_Items[0].m_nScaleId;
    ASSERT_GT(nStandard, 0);
    EXPECT_EQ(RecordFieldText(standard.m_Items[0].m_szName), "Standard");
    EXPECT_EQ(Query("SELECT scale_id, name, from_date, to_date, invoice_method, calculate_method FROM billing_scale"),
              std::to_string(nStandard) + "|Standard|1000|0|1|2\n");
    // The start date differs from the stored scale's, 5 against 1000, so the name alone makes the
    // duplicate.
    EXPECT_TRUE(HasKey(add(manager, "Standard", 5, 0).m_Error, "QVERR_SCALE_WITH_SAME_NAME_EXISTS"));
    // An add takes exactly one item. No stored scale is called "Two", so the request with two
    // items isn't refused because of a name in the table.
    for (const size_t nItems : {size_t{0}, size_t{2}}) {
        BillingScale_Request_Msg request;
        request.m_Items.resize(nItems);
        for (BillingScaleList& item : request.m_Items)
            CopyRecordText(item.m_szName, "Two");
        EXPECT_TRUE(HasKey(Call<BillingScale_Response_Msg>(manager, request, 0).m_Error, "QVERR_MISSING_PARAMETER"))
            << nItems;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM billing_scale"), "1\n");
    // The id of a scale the account manager adds; 0 (and a failure) when none.
    const auto addId = [&](const char* pszName, int64_t nFrom, int64_t nTo) -> int64_t {
        const auto answer = add(manager, pszName, nFrom, nTo);
        // A fatal assertion can't be used in a function that returns a value, so a failure is
        // recorded here and 0 is returned in place of an id.
        EXPECT_EQ(answer.m_Items.size(), 1u) << pszName << ": " << answer.m_Error.m_sText;
        return answer.m_Items.empty() ? 0 : answer.m_Items[0].m_nScaleId;
    };
    // The scales differ in what the lists by mode look at. Expired ended at 2000, Later starts at
    // 1000000, after the reference date 5000, Expiring ends in the future, and Bare will be given
    // no options. Second and Unused differ in whether a client uses them.
    const int64_t nSecond = addId("Second", 1000, 0);
    const int64_t nUnused = addId("Unused", 1000, 0);
    const int64_t nExpired = addId("Expired", 1000, 2000);
    const int64_t nLater = addId("Later", 1000000, 0);
    const int64_t nExpiring = addId("Expiring", 1000, nNow + 1000000);
    const int64_t nBare = addId("Bare", 1000, 0);
    // The ids grow in the order of adding. The lists further down are compared with vectors
    // written in that order after the answers have been sorted by id.
    EXPECT_GT(nBare, nExpiring);
    // A client on the second scale as its second one.
    Seed("INSERT INTO qvbox (box_id, account_num, qvbox_snum, second_billing_scale) VALUES (10, 'ACC1', 'C-10', " +
         std::to_string(nSecond) + ")");

    // ---- options
    const auto option = [](int64_t nScale, int64_t nFrom, int64_t nMax, double dBase) {
        // The extra price and its unit are the same for each option, so the cases vary only the
        // scale, date, amount and base price. The previous amount is left unset here; a change has
        // to fill it in itself.
        BillingOptionsList item;
        item.m_nScaleId = nScale;
        item.m_nFromDate = nFrom;
        item.m_nMaxAmount = nMax;
        item.m_dBasePrice = dBase;
        item.m_dExtraPrice = 0.25;
        item.m_nExtraPriceUnit = 3;
        return item;
    };
    BillingOptions_Request_Msg options;
    // One option each for six scales. Bare is left out on purpose, so that the lists that ask for
    // options have a scale to drop.
    for (const int64_t nScale : {nStandard, nSecond, nUnused, nExpired, nLater, nExpiring})
        options.m_Items.push_back(option(nScale, 1000, 100, 1.5));
    // These two share the scale with an option above, the first also its date and the second also
    // its amount. Neither is a duplicate, since scale, date and amount must all agree. Six and two
    // make the eight rows counted below.
    options.m_Items.push_back(option(nStandard, 1000, 200, 2.5));
    options.m_Items.push_back(option(nStandard, 3000, 100, 1.0));
    ASSERT_EQ(Call<BillingOptions_Response_Msg>(manager, options, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM billing_options"), "8\n");
    // A repeated date and amount ends the request with both in the message.
    BillingOptions_Request_Msg repeated;
    // The second item repeats the stored option of date 1000 and amount 200. Its price of 9.0
    // differs from the stored 2.5, but the price has no say in what counts as a duplicate. The
    // items around it show what happens before and after the refusal.
    repeated.m_Items.push_back(option(nStandard, 5000, 100, 1.0));
    repeated.m_Items.push_back(option(nStandard, 1000, 200, 9.0));
    repeated.m_Items.push_back(option(nStandard, 6000, 100, 1.0));
    const auto duplicate = Call<BillingOptions_Response_Msg>(manager, repeated, 0);
    EXPECT_TRUE(HasKey(duplicate.m_Error, "QVERR_DUPLICATE_BILLINGOPT")) << duplicate.m_Error.m_sText;
    EXPECT_NE(duplicate.m_Error.m_sText.find("(200 MB)"), std::string::npos) << duplicate.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT from_date FROM billing_options WHERE scale_id = " + std::to_string(nStandard) +
                    " ORDER BY from_date, max_amount"),
              "1000\n1000\n3000\n5000\n")
        << "the option before the repeated one stays, the one after is not added";
    // Changed by its previous amount, deleted by its key.
    BillingOptions_Request_Msg changeOption;
    // The item carries the new amount, 250, while m_nOldMaxAmount names the stored row to change.
    // Without the old amount the row couldn't be found, because the amount is part of the key and
    // is itself being changed.
    BillingOptionsList changed = option(nStandard, 1000, 250, 3.0);
    changed.m_nOldMaxAmount = 200;
    changeOption.m_Items.push_back(changed);
    ASSERT_EQ(Call<BillingOptions_Response_Msg>(manager, changeOption, 2).m_Error.m_nNumber, 0);
    BillingOptions_Request_Msg deleteOption;
    // The base price is sent as 0 although 1.0 is stored, and the option is deleted all the same:
    // scale, date and amount are enough to find it.
    deleteOption.m_Items.push_back(option(nStandard, 5000, 100, 0));
    ASSERT_EQ(Call<BillingOptions_Response_Msg>(manager, deleteOption, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT from_date, max_amount, base_price, extra_price, extra_price_unit FROM billing_options "
                    "WHERE scale_id = " +
                    std::to_string(nStandard) + " ORDER BY from_date, max_amount"),
              "1000|100|1.5|0.25|3\n1000|250|3|0.25|3\n3000|100|1|0.25|3\n");
    const std::string sStd = std::to_string(nStandard);
    // The other scales' options are audited under the same table number, so the remark is searched
    // for this scale's name. The four inserts are the amounts 100, 200 and 100 from the first
    // request and the 100 of date 5000; the refused duplicate left no row. Prices are written with
    // six decimals.
    EXPECT_EQ(Query("SELECT userid, type, remark FROM qv_audit WHERE table_id = 12 AND remark LIKE '%Standard%' "
                    "ORDER BY id"),
              "acctmgr|1|Insert: max_amount='100', name='Standard'\n"
              "acctmgr|1|Insert: max_amount='200', name='Standard'\n"
              "acctmgr|1|Insert: max_amount='100', name='Standard'\n"
              "acctmgr|1|Insert: max_amount='100', name='Standard'\n"
              "acctmgr|3|Update: scale_id='" + sStd +
                  "', from_date='1000', max_amount: '200'->'250', base_price: '2.500000'->'3.000000', "
                  "extra_price='0.250000', extra_price_unit='3', name='Standard'\n"
                  "acctmgr|2|Delete: name='Standard', from_date='5000', max_amount='100'\n");
    BillingOptions_Request_Msg dates;
    dates.m_Header.m_nScaleId = nStandard;
    // With a scale but no date, operation 3 answers one item per different date. Three options are
    // stored, two of them for date 1000, so two items come back. They carry the date alone; amount
    // and scale stay 0.
    const auto byDate = Call<BillingOptions_Response_Msg>(data, dates, 3);
    ASSERT_EQ(byDate.m_Items.size(), 2u) << byDate.m_Error.m_sText;
    EXPECT_EQ(byDate.m_Items[0].m_nFromDate, 1000);
    EXPECT_EQ(byDate.m_Items[1].m_nFromDate, 3000);
    EXPECT_EQ(byDate.m_Items[0].m_nMaxAmount, 0);
    EXPECT_EQ(byDate.m_Items[0].m_nScaleId, 0);
    dates.m_Header.m_nFromDate = 1000;
    // Once a date is given, the same operation answers the full options of that date, the smaller
    // amount first: 100 and then the changed 250.
    const auto ofDate = Call<BillingOptions_Response_Msg>(data, dates, 3);
    ASSERT_EQ(ofDate.m_Items.size(), 2u);
    EXPECT_EQ(ofDate.m_Items[1].m_nMaxAmount, 250);
    EXPECT_EQ(ofDate.m_Items[1].m_dBasePrice, 3.0);
    EXPECT_EQ(ofDate.m_Items[1].m_nExtraPriceUnit, 3);
    EXPECT_EQ(ofDate.m_Items[1].m_nScaleId, nStandard);

    // ---- lists by mode
    const auto listIds = [&](int32_t nMode, int64_t nDate, int64_t nScale) {
        // The answer is sorted before it is returned, so these cases test which scales are listed
        // and not in what order.
        BillingScale_Request_Msg request;
        request.m_Header.m_nSelection = nMode;
        request.m_Header.m_nReferenceDate = nDate;
        request.m_Header.m_nScaleId = nScale;
        const auto answer = Call<BillingScale_Response_Msg>(data, request, 3);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::vector<int64_t> ids;
        for (const BillingScaleList& item : answer.m_Items)
            ids.push_back(item.m_nScaleId);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Mode 0 takes no notice of the date or of options: the expired scale and the one without
    // options are listed too. Given a scale id, it answers that scale alone, as the next case
    // shows.
    EXPECT_EQ(listIds(0, 0, 0),
              (std::vector<int64_t>{nStandard, nSecond, nUnused, nExpired, nLater, nExpiring, nBare}));
    EXPECT_EQ(listIds(0, 0, nLater), (std::vector<int64_t>{nLater}));
    // Of the seven scales, three drop out: Expired ended at 2000, Later starts after 5000, and
    // Bare has no options.
    EXPECT_EQ(listIds(1, 5000, 0), (std::vector<int64_t>{nStandard, nSecond, nUnused, nExpiring}))
        << "with options, started by the date, not expired now";
    // Mode 2 also leaves out Expiring, which mode 1 lists, because it has an expiry at all, even
    // one still to come.
    EXPECT_EQ(listIds(2, 5000, 0), (std::vector<int64_t>{nStandard, nSecond, nUnused})) << "without an expiry";
    // The day before the earliest start leaves nothing: each scale starts at 1000 or later.
    EXPECT_EQ(listIds(1, 999, 0), (std::vector<int64_t>{}));

    // ---- deletes
    BillingScale_Request_Msg remove;
    // The seeded client names this scale only in second_billing_scale, which is enough to block
    // the delete. The scale's option must survive as well, so the use has to be checked before
    // anything is removed.
    remove.m_Header.m_nScaleId = nSecond;
    EXPECT_TRUE(HasKey(Call<BillingScale_Response_Msg>(manager, remove, 1).m_Error,
                       "QVERR_CANNOT_DELETE_USED_BILL_SCALE_CLIENT"));
    EXPECT_EQ(Query("SELECT count(*) FROM billing_options WHERE scale_id = " + std::to_string(nSecond)), "1\n");
    const std::string sAudit11 = AuditRows("11");
    const std::string sAudit12 = AuditRows("12");
    // Unused has one option, and both it and the scale have to go. Options left behind would refer
    // to a scale that no longer exists.
    remove.m_Header.m_nScaleId = nUnused;
    ASSERT_EQ(Call<BillingScale_Response_Msg>(manager, remove, 1).m_Error.m_nNumber, 0);
    EXPECT_EQ(Query("SELECT count(*) FROM billing_scale WHERE scale_id = " + std::to_string(nUnused)), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM billing_options WHERE scale_id = " + std::to_string(nUnused)), "0\n");
    EXPECT_EQ(AuditRows("12"), sAudit12) << "the options go without audit rows";
    EXPECT_EQ(AuditRows("11").substr(sAudit11.size()), "acctmgr|2|11|Delete: name='Unused', from_date='1000'\n");

    // ---- expiry and names of a scale in use (the second scale) and of one
    // no client uses
    Seed("UPDATE billing_scale SET to_date = 5000 WHERE scale_id = " + std::to_string(nSecond));
    // The cases depend on their order, since each starts from what the one before left. The second
    // scale goes from 5000 to 6000, stays there through two refusals, is cleared to 0 and then
    // refuses 8000. While a client uses a scale, its expiry may be moved later or cleared, but not
    // moved earlier or set for the first time.
    const struct {
        const char* pszCase;
        int64_t nScale;
        const char* pszName;
        int64_t nTo;
        const char* pszKey;  // null: changed
        int64_t nStored;     // to_date afterwards
    } changes[] = {
        {"moved earlier while in use", nSecond, "Second", 4000, "RODOZIRIZ_BILLING_EXPIRY_DATE_ERR", 5000},
        {"moved later under its own name", nSecond, "Second", 6000, nullptr, 6000},
        {"under a new name the stored expiry counts as none", nSecond, "Renamed", 7000,
         "RODOZIRIZ_BILLING_EXPIRY_DATE_ERR", 6000},
        {"another scale's name", nSecond, "Standard", 0, "QVERR_SCALE_WITH_SAME_NAME_EXISTS", 6000},
        {"cleared, under a new name", nSecond, "Renamed", 0, nullptr, 0},
        {"set while in use", nSecond, "Renamed", 8000, "RODOZIRIZ_BILLING_EXPIRY_DATE_ERR", 0},
        {"set on a scale no client uses", nStandard, "Standard", 8000, nullptr, 8000},
    };
    for (const auto& c : changes) {
        BillingScale_Request_Msg request;
        BillingScaleList item;
        item.m_nScaleId = c.nScale;
        CopyRecordText(item.m_szName, c.pszName);
        item.m_nToDate = c.nTo;
        // A value other than the stored 1000, so that the query after each case would show it if
        // the operation wrote the start date.
        item.m_nFromDate = 1;  // never changed by this operation
        request.m_Items.push_back(item);
        const std::string sAudit = AuditRows("11");
        const auto answer = Call<BillingScale_Response_Msg>(manager, request, 2);
        if (c.pszKey != nullptr) {
            EXPECT_TRUE(HasKey(answer.m_Error, c.pszKey)) << c.pszCase << ": " << answer.m_Error.m_sText;
            EXPECT_EQ(AuditRows("11"), sAudit) << c.pszCase;
        } else {
            EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
            // It is enough here that something was audited; the exact text isn't compared. The
            // name is compared only on success, because after a refusal the table doesn't hold the
            // name that was asked for.
            EXPECT_NE(AuditRows("11"), sAudit) << c.pszCase;
            EXPECT_EQ(Query("SELECT name FROM billing_scale WHERE scale_id = " + std::to_string(c.nScale)),
                      std::string(c.pszName) + "\n")
                << c.pszCase;
        }
        // Checked after refusals and changes alike, so a refused request that had already written
        // its expiry would be noticed.
        EXPECT_EQ(Query("SELECT to_date, from_date FROM billing_scale WHERE scale_id = " + std::to_string(c.nScale)),
                  std::to_string(c.nStored) + "|1000\n")
            << c.pszCase;
    }
}

// Plans stored under their own or a new name, refused under another plan's
// name, an unknown plan number passing without a change; the list cuts
// each text to its field; the data operator refused.
TEST_F(OperBillingSetupServer, BillingPlansKeepOneNameEachAndAreListedCutToTheirFields)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    Seed("INSERT INTO bill_plan (plan_num, company_name, city, country, plan_name) VALUES "
         "(1, 'Alpha Billing', 'Springfield', 'CANADA', 'Basic'), (2, 'Beta Billing', 'Shelbyville', 'USA', "
         "'Premium')");
    COperatorConsole manager, data;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    BillingPlan_Request_Msg list;
    const auto listed = Call<BillingPlan_Response_Msg>(data, list, 1);
    ASSERT_EQ(listed.m_Items.size(), 2u) << listed.m_Error.m_sText;
    // The order of the list isn't taken for granted, so plan 1 is picked by its number.
    BillingPlanList basic = listed.m_Items[0].m_nPlanNum == 1 ? listed.m_Items[0] : listed.m_Items[1];
    EXPECT_EQ(RecordFieldText(basic.m_szCountry), "CAN") << "cut to its 3 characters";
    EXPECT_EQ(RecordFieldText(basic.m_szCompanyName), "Alpha Billing");
    EXPECT_EQ(RecordFieldText(basic.m_szPlanName), "Basic");

    // All columns are read, so a refused store that changed any part of a plan would show in the
    // comparison.
    const std::string sBefore = Query("SELECT * FROM bill_plan ORDER BY plan_num");
    BillingPlan_Request_Msg store;
    BillingPlanList renamed = basic;
    // Plan 1 is to take the name of plan 2. The same item is used again further down as the
    // duplicate that ends a longer request.
    CopyRecordText(renamed.m_szPlanName, "Premium");
    store.m_Items.push_back(renamed);
    // The name is taken for both users, but the data operator is told that the operation isn't
    // allowed: the right is checked before the name.
    EXPECT_TRUE(HasKey(Call<BillingPlan_Response_Msg>(data, store, 0).m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION"));
    EXPECT_TRUE(HasKey(Call<BillingPlan_Response_Msg>(manager, store, 0).m_Error, "QVERR_DUPLICATE_BILL_PLAN_NAME"));
    EXPECT_EQ(Query("SELECT * FROM bill_plan ORDER BY plan_num"), sBefore);
    EXPECT_EQ(AuditRows("9"), "");

    // Its own name with a new company, an unknown plan number, then a
    // duplicate: the first stays stored, the unknown one writes nothing.
    store.m_Items.clear();
    BillingPlanList kept = basic;
    CopyRecordText(kept.m_szCompanyName, "Alpha Invoicing");
    store.m_Items.push_back(kept);
    // No plan has the number 99. Its name is free, so the item gets past the check for duplicates
    // and simply finds no row to update; no plan is added for it.
    BillingPlanList unknown = basic;
    unknown.m_nPlanNum = 99;
    CopyRecordText(unknown.m_szPlanName, "Nowhere");
    store.m_Items.push_back(unknown);
    store.m_Items.push_back(renamed);
    EXPECT_TRUE(HasKey(Call<BillingPlan_Response_Msg>(manager, store, 0).m_Error, "QVERR_DUPLICATE_BILL_PLAN_NAME"));
    // Plan 1 now has the country CAN. The item was copied from the list, where the text had been
    // cut, so storing it back shortens the stored value even though the request was meant to
    // change only the company.
    EXPECT_EQ(Query("SELECT plan_num, company_name, country, plan_name FROM bill_plan ORDER BY plan_num"),
              "1|Alpha Invoicing|CAN|Basic\n2|Beta Billing|USA|Premium\n");
    // One row for three items: the unknown plan and the duplicate leave none. Unchanged columns
    // are listed with their values, and the cut country counts as a change.
    EXPECT_EQ(AuditRows("9"),
              "acctmgr|3|9|Update: plan_num='1', plan_name='Basic', company_name: 'Alpha Billing'->'Alpha "
              "Invoicing', addr1='', addr2='', city='Springfield', prov_state='', postal_zip='', country: "
              "'CANADA'->'CAN', phone='', fax='', contact=''\n");
}

// ---- the bodies in process: the roll-back flag, which no console sends,
// and what no console can send

class OperBillingSetupBodies : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        // The base set-up may have skipped the test or failed, and neither ends this function by
        // itself. The return keeps the statements below from running without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tables are shadowed before the first insert, so the seeds, the triggers and the
        // bodies' own writes all land on the shadows. The tests count whole tables, which works
        // because these start out empty.
        for (const char* pszTable : {"billing_scale", "billing_options", "qv_audit", "bandwidth", "bandwidth_schedule",
                                     "bandwidth_schedule_details", "bill_plan"})
            ShadowTable(pszTable);
        // Scale 7 with an option stored before; inserts of amount 666 fail.
        Exec("INSERT INTO billing_scale (scale_id, name, from_date) VALUES (7, 'Standard', 1000)");
        Exec("INSERT INTO billing_options (scale_id, from_date, max_amount, base_price) VALUES (7, 1000, 100, 1)");
        // A function in pg_temp lasts as long as the database session and needs no clean-up. It
        // has to be called with its schema, since PostgreSQL doesn't search pg_temp for functions.
        Exec("CREATE FUNCTION pg_temp.refuse_option() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.max_amount = 666 THEN RAISE EXCEPTION 'option refused'; END IF; RETURN NEW; END $$");
        Exec("CREATE TRIGGER refuse BEFORE INSERT ON billing_options FOR EACH ROW EXECUTE FUNCTION "
             "pg_temp.refuse_option()");
        // No login takes place here, so the user and the role are set by hand. The name given is
        // the one the audit rows are expected to carry, and the role is the one that may change
        // scales, options and plans.
        m_pManager = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pManager->SetLoginEx("acctmgr", "", "127.0.0.1");
        m_pManager->SetRoleBits(COperatorServerManager::kRoleAccountManager);
    }
    // Sends three options of one date: 200 is accepted, 666 is refused by the trigger, and 300
    // shows whether the request went on after the failure. The flag travels in the header field
    // m_nNewScale.
    BillingOptions_Response_Msg Add(int64_t nRollBack)
    {
        BillingOptions_Request_Msg request;
        request.m_Header.m_nNewScale = nRollBack;
        for (const int64_t nMax : {200, 666, 300}) {
            BillingOptionsList item;
            item.m_nScaleId = 7;
            item.m_nFromDate = 2000;
            item.m_nMaxAmount = nMax;
            request.m_Items.push_back(item);
        }
        BillingOptions_Response_Msg response;
        // The body returns 0 although an insert fails; the failure is reported in the response's
        // m_Error alone.
        EXPECT_EQ(OperOnBillingOptions(nullptr, m_pManager.get(), &request, &response, 0), 0);
        return response;
    }

    std::unique_ptr<COperatorServerManager> m_pManager;
};

// A failed insert under the roll-back flag ends the request and removes the
// first item's scale (the caller has just made it): every option of it,
// those stored before too, and then the scale, each with its audit rows;
// the insert's error is answered.
TEST_F(OperBillingSetupBodies, AFailedInsertUnderTheRollBackFlagRemovesTheScaleWithAllItsOptions)
{
    const auto failed = Add(1);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    EXPECT_NE(failed.m_Error.m_sText.find("option refused"), std::string::npos) << failed.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT count(*) FROM billing_scale", 1), "0\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM billing_options", 1), "0\n");
    // Sorted by type, table and remark, so the order in which the rows were written isn't tested.
    // The option of amount 200 appears twice, as added and as deleted, and 300 not at all, because
    // the request ended before it. Here each removed option has its audit row, unlike when a
    // console deletes a scale.
    EXPECT_EQ(Rows("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY type, table_id, remark", 4),
              "acctmgr|1|12|Insert: max_amount='200', name='Standard'\n"
              "acctmgr|2|11|Delete: name='Standard', from_date='1000'\n"
              "acctmgr|2|12|Delete: from_date='1000', max_amount='100'\n"
              "acctmgr|2|12|Delete: from_date='2000', max_amount='200'\n");
}

// Without the flag a failed insert is passed over: the others are added
// with their audit rows and the failure stays in the answer.
TEST_F(OperBillingSetupBodies, WithoutTheFlagAFailedInsertIsPassedOver)
{
    const auto failed = Add(0);
    EXPECT_EQ(failed.m_Error.m_nType, 0x304) << failed.m_Error.m_sText;
    // The option from the set-up stays, and 300 was added after 666 had failed. The answer
    // therefore carries an error even though part of the request was stored.
    EXPECT_EQ(Rows("SELECT scale_id, from_date, max_amount FROM billing_options ORDER BY from_date, max_amount", 3),
              "7|1000|100\n7|2000|200\n7|2000|300\n");
    EXPECT_EQ(Rows("SELECT userid, type, remark FROM qv_audit ORDER BY id", 3),
              "acctmgr|1|Insert: max_amount='200', name='Standard'\n"
              "acctmgr|1|Insert: max_amount='300', name='Standard'\n");
}

// Limits stored item by item: a failing second item leaves the first
// stored with its audit row, its own error in the answer, the third not
// tried.
TEST_F(OperBillingSetupBodies, AFailingLimitEndsTheListWithTheItemsBeforeItStored)
{
    // The failure hangs on the box id 666, so the test decides which item of the list fails.
    Exec("CREATE FUNCTION pg_temp.refuse_limit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.box_id = 666 THEN RAISE EXCEPTION 'limit refused'; END IF; RETURN NEW; END $$");
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON bandwidth FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse_limit()");
    Bandwidth_Request_Msg request;
    request.m_Items.push_back(Limits(1, 10, 100, 200, 0, 0));
    request.m_Items.push_back(Limits(1, 666, 1, 1, 0, 0));
    request.m_Items.push_back(Limits(1, 12, 3, 3, 0, 0));
    Bandwidth_Response_Msg response;
    EXPECT_EQ(OperOnBandwidth(nullptr, m_pManager.get(), &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nType, 0x304) << response.m_Error.m_sText;
    EXPECT_NE(response.m_Error.m_sText.find("limit refused"), std::string::npos) << response.m_Error.m_sText;
    // Box 12 is missing although nothing was wrong with it: a list of limits stops at its first
    // failure, where options without the flag go on. Box 10 stays, so the request isn't undone as
    // a whole.
    EXPECT_EQ(Rows("SELECT cust_id, box_id, limit_tosystem FROM bandwidth", 3), "1|10|100\n");
    EXPECT_EQ(Rows("SELECT userid, type, table_id FROM qv_audit", 3), "acctmgr|1|22\n");
}

// A schedule's store goes change by change: a failing second entry leaves
// the old entries deleted and the first new one stored, each with its
// audit row, and its own error in the answer; the third is not tried.
TEST_F(OperBillingSetupBodies, AFailingScheduleEntryLeavesTheChangesBeforeIt)
{
    // The schedule and its entry exist beforehand, so the store below is a change and has an old
    // entry to remove.
    Exec("INSERT INTO bandwidth_schedule (bw_sched_id, name) VALUES (9, 'Nights')");
    Exec("INSERT INTO bandwidth_schedule_details (bw_sched_id, week_minute, bw_limit) VALUES (9, 30, 50)");
    Exec("CREATE FUNCTION pg_temp.refuse_entry() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF NEW.week_minute = 666 THEN RAISE EXCEPTION 'entry refused'; END IF; RETURN NEW; END $$");
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON bandwidth_schedule_details FOR EACH ROW EXECUTE FUNCTION "
         "pg_temp.refuse_entry()");
    // The request changes the name as well as the entries, so the test can see how far each part
    // got before the second entry failed.
    BandwidthScheduleDetails_Request_Msg request = ScheduleStore(9, "Late nights", {{60, 100}, {666, 1}, {120, 200}});
    BandwidthScheduleDetails_Response_Msg response;
    EXPECT_EQ(OperOnBandwidthScheduleDetails(nullptr, m_pManager.get(), &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nType, 0x304) << response.m_Error.m_sText;
    EXPECT_NE(response.m_Error.m_sText.find("entry refused"), std::string::npos) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT bw_sched_id, name FROM bandwidth_schedule", 2), "9|Late nights\n");
    EXPECT_EQ(Rows("SELECT week_minute, bw_limit FROM bandwidth_schedule_details", 2), "60|100\n");
    // The rows show the order of the work: first the new name, then the removal of the old entry,
    // then the first new entry. Because nothing is rolled back, the schedule is left with fewer
    // entries than it was sent.
    EXPECT_EQ(Rows("SELECT type, table_id FROM qv_audit ORDER BY id", 2), "3|45\n2|46\n1|46\n");
}

// An operation code a body does not serve, and a request of another
// message (without the body's header or items), are refused with their keys
// and write nothing.
TEST_F(OperBillingSetupBodies, UnservedOperationsAndForeignRequestsAreRefusedAndWriteNothing)
{
    using Body = int (*)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*, int);
    // The codes listed are those that the console cases above don't use: they send 0 to 2 for
    // Bandwidth, 0 to 3 for BillingScale and BillingOptions, and 0 and 1 for the other three.
    const struct {
        const char* pszBody;
        Body pfnBody;
        std::vector<int> unserved;
    } bodies[] = {
        {"Bandwidth", &OperOnBandwidth, {-1, 3, 4}},
        {"BandwidthSchedule", &OperOnBandwidthSchedule, {-1, 2}},
        {"BandwidthScheduleDetails", &OperOnBandwidthScheduleDetails, {-1, 2}},
        {"BillingScale", &OperOnBillingScale, {-1, 4}},
        {"BillingOptions", &OperOnBillingOptions, {-2, 4}},
        {"BillingPlan", &OperOnBillingPlan, {-1, 2, 3}},
    };
    for (const auto& b : bodies) {
        // Requests with one item each: the plans' for the plan body, the
        // limits' for the others.
        Bandwidth_Request_Msg limits;
        limits.m_Items.push_back(BandwidthList{});
        BillingPlan_Request_Msg plans;
        plans.m_Items.push_back(BillingPlanList{});
        // The limits request belongs to the Bandwidth body alone, yet it also serves the schedule,
        // scale and option bodies here. That is enough for this check, because an operation that
        // isn't served is refused whatever message comes with it.
        const bool bPlans = b.pfnBody == &OperOnBillingPlan;
        // The cast gives both branches the base type; pointers to two different message classes
        // have no common type of their own that the conditional could take.
        Abstract_Api_Structure* pOwn = bPlans ? static_cast<Abstract_Api_Structure*>(&plans) : &limits;
        Abstract_Api_Structure* pForeign = bPlans ? static_cast<Abstract_Api_Structure*>(&limits) : &plans;
        for (const int nOperation : b.unserved) {
            BillingPlan_Response_Msg response;
            EXPECT_EQ(b.pfnBody(nullptr, m_pManager.get(), pOwn, &response, nOperation), 0);
            EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION"))
                << b.pszBody << " " << nOperation << ": " << response.m_Error.m_sText;
        }
        // Operation 0 (a change in each) on another message's request and
        // answer: neither the body's header nor its items.
        Bandwidth_Response_Msg limitsAnswer;
        BillingPlan_Response_Msg plansAnswer;
        // The answer is swapped along with the request, so the body finds neither of the two in
        // the type it works with.
        Abstract_Api_Structure* pAnswer =
            bPlans ? static_cast<Abstract_Api_Structure*>(&limitsAnswer) : &plansAnswer;
        EXPECT_EQ(b.pfnBody(nullptr, m_pManager.get(), pForeign, pAnswer, 0), 0);
        EXPECT_TRUE(HasKey(pAnswer->m_Error, "QVERR_MISSING_PARAMETER"))
            << b.pszBody << ": " << pAnswer->m_Error.m_sText;
    }
    // These tables start empty, so any row would come from one of the refused calls. The audit
    // table covers the bodies together.
    for (const char* pszTable :
         {"bandwidth", "bandwidth_schedule", "bandwidth_schedule_details", "bill_plan", "qv_audit"})
        EXPECT_EQ(Rows(std::string("SELECT count(*) FROM ") + pszTable, 1), "0\n") << pszTable;
    // The one row is the option stored in the set-up.
    EXPECT_EQ(Rows("SELECT count(*) FROM billing_options", 1), "1\n");
}

}  // namespace operbillingsetup_pg
