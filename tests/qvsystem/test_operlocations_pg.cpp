// The operators' locations and their billing details (Location,
// LocationBilling) against the real server with logged-in consoles, the
// rows and qv_audit rows of each case read back by the test's own client;
// two consoles and the billing caller's direct calls at once; and, with the
// bodies called in process on a database of the test's own, a billing
// delete failing after each of its statements.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/serverconnection.h"
#include "ombrixapi/operator/billingplanmessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/locations/operlocation.h"
#include "qvsystem/operator/locations/operlocationbilling.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace operlocations_pg {

namespace {

LocationList Address(const char* pszName, const char* pszCity, int32_t nPlaceholders = 0)
{
    LocationList item;
    CopyRecordText(item.m_szName, pszName);
    CopyRecordText(item.m_szCity, pszCity);
    item.m_nField14 = nPlaceholders;
    return item;
}

LocationBillingList Billing(const char* pszContact, int32_t nPlan, int32_t nPlaceholders = 0)
{
    LocationBillingList item;
    CopyRecordText(item.m_szPoNum, "PO-1");
    CopyRecordText(item.m_szBankName, "Bank");
    CopyRecordText(item.m_szBankAddr, "Bank Street");
    CopyRecordText(item.m_szBankAccount, "ACC-9");
    CopyRecordText(item.m_szContact, pszContact);
    CopyRecordText(item.m_szTax1Exemp, "E1");
    item.m_nBillingPlan = nPlan;
    item.m_nBillOn = 3;
    item.m_nTax1 = 1;
    item.m_nTax2 = 2;
    item.m_nCreationMode = nPlaceholders;
    return item;
}

// The rows of the concurrent adds whose one audit insert row names them
// (locations by id and name, under the user who added them: city "c1-" the
// account manager, "c2-" the administrator, else the billing caller;
// billing details by id and contact).
const char kLocationAuditJoin[] =
    "SELECT count(*) FROM location l JOIN qv_audit a ON a.table_id = 13 AND a.type = 1 AND a.remark = "
    "'Insert: id=''' || l.id || ''', name=''' || l.name || '''' AND a.userid = CASE l.city WHEN 'c1-' THEN "
    "'acctmgr' WHEN 'c2-' THEN 'root' ELSE 'billing' END";
const char kBillingAuditJoin[] =
    "SELECT count(*) FROM location_billing b JOIN qv_audit a ON a.table_id = 14 AND a.type = 1 AND a.remark LIKE "
    "'Insert: id=''' || b.id || ''', %contact=''' || b.contact || ''''";

// The listed ids and billing ids: "id:billing" joined by blanks.
std::string Ids(const ApiItems<LocationList>& items)
{
    std::string sIds;
    for (const LocationList& item : items)
        sIds += (sIds.empty() ? "" : " ") + std::to_string(item.m_nId) + ":" +
                std::to_string(item.m_nLocationBillingId);
    return sIds;
}

class OperLocationsServer : public COperatorServerTest {
protected:
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
    Location_Response_Msg CallLocation(COperatorConsole& console, int nOperation,
                                       const std::vector<LocationList>& items, int64_t nId = 0,
                                       const char* pszAccount = "", int32_t nNoPurge = 0)
    {
        Location_Request_Msg request;
        request.m_Header.m_nId = nId;
        CopyRecordText(request.m_Header.m_szField2, pszAccount);
        request.m_Header.m_nField3 = nNoPurge;
        for (const LocationList& item : items)
            request.m_Items.push_back(item);
        return Call<Location_Response_Msg>(console, request, nOperation);
    }
    LocationBilling_Response_Msg CallBilling(COperatorConsole& console, int nOperation,
                                             const std::vector<LocationBillingList>& items, int64_t nId = 0)
    {
        LocationBilling_Request_Msg request;
        request.m_Header.m_nId = nId;
        for (const LocationBillingList& item : items)
            request.m_Items.push_back(item);
        return Call<LocationBilling_Response_Msg>(console, request, nOperation);
    }
    void Seed(const std::string& sSQL) { ASSERT_TRUE(m_Install.Database().Exec(sSQL)) << sSQL; }
    // The audit rows of the tables (by number): "user|type|table|remark".
    std::string AuditRows(const std::string& sTables)
    {
        return Query("SELECT userid, type, table_id, remark FROM qv_audit WHERE table_id IN (" + sTables +
                     ") ORDER BY id");
    }
};

}  // namespace

// Adds, refusals, placeholders, lists (with the purge and per account),
// modifies, the company data and deletes, each change with its audit rows.
TEST_F(OperLocationsServer, LocationsAreAddedListedModifiedAndDeletedWithTheirAuditRows)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // Refusals write nothing.
    struct Refusal {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
        std::vector<LocationList> items;
        const char* pszKey;
    };
    const std::vector<Refusal> refusals = {
        {"viewer add", &viewer, operlocation::kAdd, {Address("A", "B")}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer delete", &viewer, operlocation::kDelete, {Address("A", "B")}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer company", &viewer, operlocation::kWriteCompany, {Address("A", "B")},
         "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"add without items", &manager, operlocation::kAdd, {}, "QVERR_MISSING_PARAMETER"},
        {"add of two", &manager, operlocation::kAdd, {Address("A", "B"), Address("C", "D")},
         "QVERR_MISSING_PARAMETER"},
        {"company without items", &manager, operlocation::kWriteCompany, {}, "QVERR_MISSING_PARAMETER"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.pszCase);
        const auto answer = CallLocation(*refusal.pConsole, refusal.nOperation, refusal.items);
        EXPECT_TRUE(HasKey(answer.m_Error, refusal.pszKey)) << answer.m_Error.m_sText;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM location"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");

    // A plain add and one with placeholders: only the empty fields are filled.
    const auto first = CallLocation(manager, operlocation::kAdd, {Address("Ann", "Bonn")});
    ASSERT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    const int64_t nFirst = first.m_Header.m_nField1;
    ASSERT_GT(nFirst, 0);
    LocationList filled = Address("Bob", "Köln", 2);
    CopyRecordText(filled.m_szAddr1, "Ring 1");
    const auto second = CallLocation(manager, operlocation::kAdd, {filled});
    ASSERT_EQ(second.m_Error.m_nNumber, 0) << second.m_Error.m_sText;
    const int64_t nSecond = second.m_Header.m_nField1;
    EXPECT_GT(nSecond, nFirst);
    const std::string sFirst = std::to_string(nFirst), sSecond = std::to_string(nSecond);
    EXPECT_EQ(Query("SELECT id, name, addr1, city, prov_state, postal_zip, country, phone, email_addr, "
                    "location_billing_id FROM location ORDER BY id"),
              sFirst + "|Ann||Bonn||||||0\n" + sSecond + "|Bob|Ring 1|Köln|??|<Unknown>|???|<Unknown>|<Unknown>|0\n");
    EXPECT_EQ(AuditRows("13"), "acctmgr|1|13|Insert: id='" + sFirst + "', name='Ann'\nacctmgr|1|13|Insert: id='" +
                                   sSecond + "', name='Bob'\n");

    // A customer whose location and billing location are the first one, and
    // two clients on it too; another client of it on the second.
    Seed("INSERT INTO customer (account_id, account_num, location_id, billing_location_id) VALUES (10, 'ACC-1', " +
         sFirst + ", " + sFirst + ")");
    Seed("INSERT INTO qvbox (box_id, account_num, location_id, billing_location_id) VALUES (100, 'ACC-1', " + sFirst +
         ", " + sFirst + "), (101, 'ACC-1', " + sFirst + ", 0), (102, 'ACC-1', " + sSecond + ", 0)");
    const auto own = CallLocation(manager, operlocation::kAccountLocations, {}, 0, "ACC-1");
    ASSERT_EQ(own.m_Error.m_nNumber, 0) << own.m_Error.m_sText;
    EXPECT_EQ(Ids(own.m_Items), sFirst + ":-1 " + sSecond + ":-1");
    const auto viewerList = CallLocation(viewer, operlocation::kAccountLocations, {}, 0, "NONE");
    EXPECT_EQ(viewerList.m_Error.m_nNumber, 0) << viewerList.m_Error.m_sText;
    EXPECT_EQ(viewerList.m_Items.size(), 0u);

    // Billing details on the second: operation 6 lists only it, 4 shows 0
    // for the first.
    Seed("INSERT INTO location_billing (id, contact) VALUES (55, 'Cid')");
    Seed("UPDATE location SET location_billing_id = 55 WHERE id = " + sSecond);
    const auto billed = CallLocation(viewer, operlocation::kAccountBillingLocations, {}, 0, "ACC-1");
    EXPECT_EQ(Ids(billed.m_Items), sSecond + ":55");
    // Unused locations of a lower id added long ago go with the purge of a
    // list; the newest unused one and one added a moment ago stay.
    Seed("INSERT INTO location (id, name, added_time) VALUES (900001, 'old', 0), (900002, 'newer unused', 0)");
    Seed("DELETE FROM qvbox WHERE box_id = 102");
    Seed("INSERT INTO location (id, name) VALUES (999999, 'newest unused')");
    const auto all = CallLocation(viewer, operlocation::kList, {});
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    EXPECT_EQ(Ids(all.m_Items), sFirst + ":0 " + sSecond + ":55 999999:0");
    const auto one = CallLocation(viewer, operlocation::kList, {}, nFirst);
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szCity), "Bonn");
    EXPECT_EQ(CallLocation(viewer, operlocation::kList, {}, 424242).m_Items.size(), 0u);

    // A modify changes the address, never the billing id; the audit row
    // names every column, the changed one old and new.
    Seed("UPDATE location SET location_billing_id = 77 WHERE id = " + sFirst);
    LocationList changed = Address("Ann", "Berlin");
    changed.m_nId = nFirst;
    changed.m_nLocationBillingId = 5;
    const auto modified = CallLocation(manager, operlocation::kModify, {changed});
    ASSERT_EQ(modified.m_Error.m_nNumber, 0) << modified.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT city, location_billing_id FROM location WHERE id = " + sFirst), "Berlin|77\n");
    EXPECT_EQ(Query("SELECT remark FROM qv_audit WHERE type = 3 AND table_id = 13"),
              "Update: id='" + sFirst +
                  "', name='Ann', addr1='', addr2='', city: 'Bonn'->'Berlin', prov_state='', postal_zip='', "
                  "country='', phone='', fax='', email_addr=''\n");

    // The company data: every var_data row written, read back from var_data
    // and from qv_data.
    Seed("INSERT INTO var_data (stop_type) VALUES (0)");
    Seed("UPDATE qv_data SET company_name = 'Shipped Co', contact = 'Dora'");
    LocationList company = Address("Eve", "Mainz");
    CopyRecordText(company.m_szCompany, "Provider Ltd");
    CopyRecordText(company.m_szField13, "S1");
    CopyRecordText(company.m_szEmailAddr, "eve@example.org");
    const auto written = CallLocation(manager, operlocation::kWriteCompany, {company});
    ASSERT_EQ(written.m_Error.m_nNumber, 0) << written.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT company_name, contact, city, sys_id, email_addr FROM var_data"),
              "Provider Ltd|Eve|Mainz|S1|eve@example.org\nProvider Ltd|Eve|Mainz|S1|eve@example.org\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id = 15 AND type = 3 AND userid = 'acctmgr'"), "2\n");
    const auto mine = CallLocation(viewer, operlocation::kReadCompany, {}, 0);
    ASSERT_EQ(mine.m_Items.size(), 1u) << mine.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(mine.m_Items[0].m_szCompany), "Provider Ltd");
    EXPECT_EQ(RecordFieldText(mine.m_Items[0].m_szName), "Eve");
    EXPECT_EQ(RecordFieldText(mine.m_Items[0].m_szField13), "S1");
    const auto shipped = CallLocation(viewer, operlocation::kReadCompany, {}, 1);
    ASSERT_EQ(shipped.m_Items.size(), 1u) << shipped.m_Error.m_sText;
    EXPECT_EQ(RecordFieldText(shipped.m_Items[0].m_szCompany), "Shipped Co");
    EXPECT_EQ(RecordFieldText(shipped.m_Items[0].m_szName), "Dora");
    EXPECT_EQ(RecordFieldText(shipped.m_Items[0].m_szField13), " ");

    // Deletes in order, each with its audit row.
    LocationList gone;
    gone.m_nId = nFirst;
    LocationList also;
    also.m_nId = nSecond;
    LocationList newest;
    newest.m_nId = 999999;
    const auto deleted = CallLocation(manager, operlocation::kDelete, {gone, also, newest});
    ASSERT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT count(*) FROM location"), "0\n");
    // After the purge's rows, under the lister's name.
    EXPECT_EQ(Query("SELECT userid, remark FROM qv_audit WHERE type = 2 AND table_id = 13 ORDER BY id"),
              "viewer|Delete: id='900001', name='old'\nviewer|Delete: id='900002', name='newer unused'\n"
              "acctmgr|Delete: id='" + sFirst + "', name='Ann'\nacctmgr|Delete: id='" + sSecond +
                  "', name='Bob'\nacctmgr|Delete: id='999999', name='newest unused'\n");
}

// An operator adds a customer's location and its billing location before
// the customer is saved: a listing in between keeps both.  What the purge
// removes, an unused location of long ago with its billing details, it
// removes audited under the lister's name; the newest unused one stays.
TEST_F(OperLocationsServer, LocationsAddedAMomentAgoOutliveTheNextListingAndThePurgeIsAudited)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    Seed("INSERT INTO location_billing (id, contact) VALUES (81, 'Old Payer')");
    Seed("INSERT INTO location (id, name, location_billing_id, added_time) VALUES (800001, 'stale', 81, 0), "
         "(800002, 'stale too', 0, 0)");
    const auto office = CallLocation(manager, operlocation::kAdd, {Address("Office", "Bonn")});
    const auto invoices = CallLocation(manager, operlocation::kAdd, {Address("Invoices", "Bonn")});
    ASSERT_EQ(office.m_Error.m_nNumber, 0) << office.m_Error.m_sText;
    ASSERT_EQ(invoices.m_Error.m_nNumber, 0) << invoices.m_Error.m_sText;
    const std::string sOffice = std::to_string(office.m_Header.m_nField1);
    const std::string sInvoices = std::to_string(invoices.m_Header.m_nField1);

    const auto listed = CallLocation(viewer, operlocation::kList, {});
    ASSERT_EQ(listed.m_Error.m_nNumber, 0) << listed.m_Error.m_sText;
    // The list asks no order of the database.
    std::vector<std::string> ids;
    for (const LocationList& item : listed.m_Items)
        ids.push_back(std::to_string(item.m_nId));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{sOffice, sInvoices, "800002"}));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(Query("SELECT id FROM location_billing"), "");
    EXPECT_EQ(Query("SELECT userid, type, table_id, remark FROM qv_audit WHERE type = 2 ORDER BY id"),
              "viewer|2|14|Delete: id='81'\nviewer|2|13|Delete: id='800001', name='stale'\n");

    // The customer saved on them: a listing of its account shows both.
    Seed("INSERT INTO customer (account_id, account_num, location_id, billing_location_id) VALUES (10, 'ACC-1', " +
         sOffice + ", " + sInvoices + ")");
    const auto account = CallLocation(manager, operlocation::kAccountLocations, {}, 0, "ACC-1");
    ASSERT_EQ(account.m_Error.m_nNumber, 0) << account.m_Error.m_sText;
    EXPECT_EQ(Ids(account.m_Items), sOffice + ":-1 " + sInvoices + ":-1");
}

// Billing details added (with placeholders too), listed, modified only
// while a location names them, and deleted with the locations' billing ids.
TEST_F(OperLocationsServer, BillingDetailsAreAddedListedModifiedAndDeletedWithTheirLocations)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole manager, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    struct Refusal {
        const char* pszCase;
        COperatorConsole* pConsole;
        int nOperation;
        std::vector<LocationBillingList> items;
        const char* pszKey;
    };
    const std::vector<Refusal> refusals = {
        {"viewer add", &viewer, operlocationbilling::kAdd, {Billing("A", 1)}, "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"viewer modify", &viewer, operlocationbilling::kModify, {Billing("A", 1)},
         "QVERR_USER_NOT_ALLOWED_OPERATION"},
        {"add without items", &manager, operlocationbilling::kAdd, {}, "QVERR_MISSING_PARAMETER"},
        {"add of two", &manager, operlocationbilling::kAdd, {Billing("A", 1), Billing("B", 1)},
         "QVERR_MISSING_PARAMETER"},
        {"modify without items", &manager, operlocationbilling::kModify, {}, "QVERR_MISSING_PARAMETER"},
        {"modify of two", &manager, operlocationbilling::kModify, {Billing("A", 1), Billing("B", 1)},
         "QVERR_MISSING_PARAMETER"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.pszCase);
        const auto answer = CallBilling(*refusal.pConsole, refusal.nOperation, refusal.items);
        EXPECT_TRUE(HasKey(answer.m_Error, refusal.pszKey)) << answer.m_Error.m_sText;
    }
    EXPECT_EQ(Query("SELECT count(*) FROM location_billing"), "0\n");
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), "0\n");

    // A plain add and one with placeholders, which replace what it carried.
    LocationBillingList plain = Billing("Ann", 4);
    plain.m_nExpDate = 1700000000;
    const auto first = CallBilling(manager, operlocationbilling::kAdd, {plain});
    ASSERT_EQ(first.m_Error.m_nNumber, 0) << first.m_Error.m_sText;
    const int64_t nFirst = first.m_Header.m_nId;
    const auto second = CallBilling(manager, operlocationbilling::kAdd, {Billing("Bob", 4, 2)});
    ASSERT_EQ(second.m_Error.m_nNumber, 0) << second.m_Error.m_sText;
    const int64_t nSecond = second.m_Header.m_nId;
    ASSERT_GT(nFirst, 0);
    EXPECT_GT(nSecond, nFirst);
    const std::string sFirst = std::to_string(nFirst), sSecond = std::to_string(nSecond);
    EXPECT_EQ(Query("SELECT id, po_num, billing_plan, bank_name, bank_account, exp_date, bank_addr, tax1, tax2, "
                    "tax1_exemp, contact, bill_on FROM location_billing ORDER BY id"),
              sFirst + "|PO-1|4|Bank|ACC-9|1700000000|Bank Street|1|2|E1|Ann|3\n" + sSecond +
                  "|<Unknown>|0|<Unknown>|ACC-9|0|<Unknown>|1|2|E1|Bob|0\n");
    EXPECT_EQ(Query("SELECT userid, type, table_id FROM qv_audit ORDER BY id"),
              "acctmgr|1|14\nacctmgr|1|14\n");
    EXPECT_EQ(QueryText("SELECT remark FROM qv_audit ORDER BY id DESC LIMIT 1"),
              "Insert: id='" + sSecond +
                  "', exp_date='', po_num='<Unknown>', billing_plan='0', tax1='1', tax1_exemp='E1', tax2='2', "
                  "tax2_exemp='', contact='Bob'");

    // Lists: all, one, none.
    const auto all = CallBilling(viewer, operlocationbilling::kList, {});
    ASSERT_EQ(all.m_Error.m_nNumber, 0) << all.m_Error.m_sText;
    ASSERT_EQ(all.m_Items.size(), 2u);
    EXPECT_EQ(all.m_Items[0].m_nId + all.m_Items[1].m_nId, nFirst + nSecond);
    const auto one = CallBilling(viewer, operlocationbilling::kList, {}, nFirst);
    ASSERT_EQ(one.m_Items.size(), 1u);
    EXPECT_EQ(one.m_Items[0].m_nExpDate, 1700000000);
    EXPECT_EQ(RecordFieldText(one.m_Items[0].m_szBankAddr), "Bank Street");
    EXPECT_EQ(one.m_Items[0].m_nBillOn, 3);
    EXPECT_EQ(one.m_Items[0].m_nCreationMode, 0);
    EXPECT_EQ(CallBilling(viewer, operlocationbilling::kList, {}, 424242).m_Items.size(), 0u);

    // A modify of details no location names is refused with their id.
    LocationBillingList change = Billing("Ann", 9);
    change.m_nId = nFirst;
    const auto unused = CallBilling(manager, operlocationbilling::kModify, {change});
    EXPECT_TRUE(HasKey(unused.m_Error, "QVERR_FAILED_GET_LOCATION_INFO")) << unused.m_Error.m_sText;
    EXPECT_NE(unused.m_Error.m_sText.find(sFirst), std::string::npos) << unused.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT billing_plan FROM location_billing WHERE id = " + sFirst), "4\n");

    // Named by location 70 (and 71): the modify passes, its audit row names
    // the location.
    Seed("INSERT INTO location (id, name, location_billing_id) VALUES (70, 'L70', " + sFirst + "), (71, 'L71', " +
         sFirst + "), (72, 'L72', " + sSecond + ")");
    const auto modified = CallBilling(manager, operlocationbilling::kModify, {change});
    ASSERT_EQ(modified.m_Error.m_nNumber, 0) << modified.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT billing_plan, exp_date FROM location_billing WHERE id = " + sFirst), "9|0\n");
    const std::string sUpdate = QueryText("SELECT remark FROM qv_audit WHERE type = 3");
    EXPECT_EQ(sUpdate.rfind("Update: id='" + sFirst + "', location='7", 0), 0u) << sUpdate;
    EXPECT_NE(sUpdate.find("billing_plan: '4'->'9'"), std::string::npos) << sUpdate;

    // A delete takes the record and every location's reference to it, with
    // audit rows for both.
    LocationBillingList gone;
    gone.m_nId = nFirst;
    const auto deleted = CallBilling(manager, operlocationbilling::kDelete, {gone});
    ASSERT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Query("SELECT id FROM location_billing"), sSecond + "\n");
    EXPECT_EQ(Query("SELECT id, location_billing_id FROM location ORDER BY id"), "70|0\n71|0\n72|" + sSecond + "\n");
    EXPECT_EQ(Query("SELECT table_id, remark FROM qv_audit WHERE type <> 1 AND type <> 3 OR (type = 3 AND "
                    "table_id = 13) ORDER BY id"),
              "14|Delete: id='" + sFirst + "'\n13|Update: id='70', location_billing_id: '" + sFirst +
                  "'->'0'\n13|Update: id='71', location_billing_id: '" + sFirst + "'->'0'\n");
}

// Two consoles and the billing caller's direct calls add locations and
// billing details at once: every id is handed out once, and every row is
// whole, with exactly its own audit row.  The direct calls run in this
// process on the server's database with its own director, whose sequences
// stand far above the server's.
TEST_F(OperLocationsServer, TwoConsolesAndTheBillingCallerAddAtOnceWithDistinctIdsAndWholeRows)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole first, second;
    ASSERT_TRUE(LogIn(first, "acctmgr"));
    ASSERT_TRUE(LogIn(second, "root"));
    CServerConnection connection;
    ASSERT_TRUE(connection.Connect(m_Install.Database())) << connection.Error();
    ASSERT_TRUE(connection.AddPooled(m_Install.Database(), 3)) << connection.Error();
    g_LocalQvDirector.setSysID(CQvDirector::kLocationIds, 1000000);
    g_LocalQvDirector.setSysID(5, 1000000);
    COperatorServerManager billing(nullptr, OperatorMessages());
    billing.SetLoginEx("billing", "", "127.0.0.1");

    constexpr int kRounds = 25;
    std::vector<std::string> failures(3);
    auto consoleRun = [&](COperatorConsole& console, const std::string& sTag, std::string& sFailure) {
        for (int n = 0; n < kRounds && sFailure.empty(); ++n) {
            const std::string sName = sTag + std::to_string(n);
            const auto location = CallLocation(console, operlocation::kAdd, {Address(sName.c_str(), sTag.c_str())});
            const auto details = CallBilling(console, operlocationbilling::kAdd, {Billing(sName.c_str(), n)});
            if (location.m_Error.m_nNumber != 0 || details.m_Error.m_nNumber != 0)
                sFailure = sName + ": " + location.m_Error.m_sText + details.m_Error.m_sText;
        }
    };
    std::thread one(consoleRun, std::ref(first), "c1-", std::ref(failures[0]));
    std::thread two(consoleRun, std::ref(second), "c2-", std::ref(failures[1]));
    for (int n = 0; n < kRounds && failures[2].empty(); ++n) {
        const std::string sName = "bl-" + std::to_string(n);
        Location_Request_Msg request;
        request.m_Items.push_back(Address(sName.c_str(), "bl-"));
        Location_Response_Msg response;
        OperOnLocation(nullptr, &billing, &request, &response, operlocation::kAdd);
        LocationBilling_Request_Msg detailsRequest;
        detailsRequest.m_Items.push_back(Billing(sName.c_str(), n));
        LocationBilling_Response_Msg detailsResponse;
        OperOnLocationBilling(nullptr, &billing, &detailsRequest, &detailsResponse, operlocationbilling::kAdd);
        if (response.m_Error.m_nNumber != 0 || detailsResponse.m_Error.m_nNumber != 0)
            failures[2] = sName + ": " + response.m_Error.m_sText + detailsResponse.m_Error.m_sText;
    }
    one.join();
    two.join();
    for (const std::string& sFailure : failures)
        EXPECT_EQ(sFailure, "");

    const std::string sRows = std::to_string(3 * kRounds) + "\n";
    EXPECT_EQ(Query("SELECT count(DISTINCT id) FROM location"), sRows);
    EXPECT_EQ(Query("SELECT count(DISTINCT id) FROM location_billing"), sRows);
    // Each row's name and city (contact) agree, and its one audit row names
    // it by id and name, under the user who added it.
    EXPECT_EQ(Query("SELECT count(*) FROM location WHERE name NOT LIKE city || '%'"), "0\n");
    EXPECT_EQ(Query(kLocationAuditJoin), sRows);
    EXPECT_EQ(Query(kBillingAuditJoin), sRows);
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit"), std::to_string(6 * kRounds) + "\n");
}

// ---- the bodies in process, on a database of the test's own

namespace {

class OperLocationBodies : public CServerDatabaseTest {
protected:
    OperLocationBodies() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pBilling = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pBilling->SetLoginEx("billing", "", "127.0.0.1");
    }
    void Exec(const std::string& sSQL) { ASSERT_TRUE(m_Db.Exec(sSQL)) << sSQL; }

    std::unique_ptr<COperatorServerManager> m_pBilling;
};

}  // namespace

// A billing delete whose second item fails at any of its statements (a
// test trigger refusing it) leaves that record, the references to it and
// the audit table as they were; the item before it stays deleted, the one
// after it is not tried.
TEST_F(OperLocationBodies, ABillingDeleteFailingAtAnyStepLeavesNoPartialRows)
{
    struct Step {
        const char* pszCase;
        const char* pszTable;
        const char* pszWhen;  // the refused statement's rows
    };
    const Step steps[] = {
        {"the record's audit row", "qv_audit", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 14 AND "
                                               "NEW.remark LIKE '%''8''%')"},
        {"the record's delete", "location_billing", "BEFORE DELETE ON location_billing FOR EACH ROW WHEN (OLD.id = 8)"},
        {"the locations' audit rows", "qv_audit", "BEFORE INSERT ON qv_audit FOR EACH ROW WHEN (NEW.table_id = 13 AND "
                                                  "NEW.remark LIKE '%''8''%')"},
        {"the locations' update", "location", "BEFORE UPDATE ON location FOR EACH ROW WHEN (OLD.id = 81)"},
    };
    Exec("CREATE FUNCTION refuse_step() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "RAISE EXCEPTION 'step refused'; END $$");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pszCase);
        Exec("DELETE FROM location_billing; DELETE FROM location; DELETE FROM qv_audit");
        Exec("INSERT INTO location_billing (id, contact) VALUES (7, 'first'), (8, 'second'), (9, 'third')");
        Exec("INSERT INTO location (id, name, location_billing_id) VALUES (70, 'L70', 7), (80, 'L80', 8), "
             "(81, 'L81', 8), (90, 'L90', 9)");
        Exec(std::string("CREATE TRIGGER refuse ") + step.pszWhen + " EXECUTE FUNCTION refuse_step()");
        LocationBilling_Request_Msg request;
        for (const int64_t nId : {7, 8, 9}) {
            LocationBillingList item;
            item.m_nId = nId;
            request.m_Items.push_back(item);
        }
        LocationBilling_Response_Msg response;
        EXPECT_EQ(OperOnLocationBilling(nullptr, m_pBilling.get(), &request, &response, operlocationbilling::kDelete),
                  0);
        EXPECT_EQ(response.m_Error.m_nType, 0x304) << response.m_Error.m_sText;
        EXPECT_NE(response.m_Error.m_sText.find("step refused"), std::string::npos) << response.m_Error.m_sText;
        Exec(std::string("DROP TRIGGER refuse ON ") + step.pszTable);
        EXPECT_EQ(m_Db.Query("SELECT id FROM location_billing ORDER BY id"), "8\n9\n");
        EXPECT_EQ(m_Db.Query("SELECT id, location_billing_id FROM location ORDER BY id"), "70|0\n80|8\n81|8\n90|9\n");
        EXPECT_EQ(m_Db.Query("SELECT userid, table_id, remark FROM qv_audit ORDER BY id"),
                  "billing|14|Delete: id='7'\nbilling|13|Update: id='70', location_billing_id: '7'->'0'\n");
    }
}

// In one process, as the server runs them: two operators' workers and the
// billing thread add locations and billing details at once through the
// same director and the same lock; every id once, every row with its own
// audit row under its caller.
TEST_F(OperLocationBodies, ThreeCallersAddingAtOnceGetDistinctIdsAndWholeRows)
{
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
    COperatorServerManager first(nullptr, OperatorMessages()), second(nullptr, OperatorMessages());
    first.SetLoginEx("acctmgr", "", "127.0.0.1");
    second.SetLoginEx("root", "", "127.0.0.1");
    constexpr int kRounds = 40;
    std::vector<std::string> failures(3);
    auto run = [&](COperatorServerManager* pCaller, std::string sTag, std::string* pFailure) {
        for (int n = 0; n < kRounds && pFailure->empty(); ++n) {
            const std::string sName = sTag + std::to_string(n);
            Location_Request_Msg request;
            request.m_Items.push_back(Address(sName.c_str(), sTag.c_str()));
            Location_Response_Msg response;
            OperOnLocation(nullptr, pCaller, &request, &response, operlocation::kAdd);
            LocationBilling_Request_Msg detailsRequest;
            detailsRequest.m_Items.push_back(Billing(sName.c_str(), n));
            LocationBilling_Response_Msg detailsResponse;
            OperOnLocationBilling(nullptr, pCaller, &detailsRequest, &detailsResponse, operlocationbilling::kAdd);
            if (response.m_Error.m_nNumber != 0 || detailsResponse.m_Error.m_nNumber != 0)
                *pFailure = sName + ": " + response.m_Error.m_sText + detailsResponse.m_Error.m_sText;
        }
    };
    std::thread one(run, &first, "c1-", &failures[0]);
    std::thread two(run, &second, "c2-", &failures[1]);
    run(m_pBilling.get(), "bl-", &failures[2]);
    one.join();
    two.join();
    for (const std::string& sFailure : failures)
        EXPECT_EQ(sFailure, "");
    const std::string sRows = std::to_string(3 * kRounds) + "\n";
    EXPECT_EQ(m_Db.Query("SELECT count(DISTINCT id) FROM location"), sRows);
    EXPECT_EQ(m_Db.Query("SELECT count(DISTINCT id) FROM location_billing"), sRows);
    EXPECT_EQ(m_Db.Query(kLocationAuditJoin), sRows);
    EXPECT_EQ(m_Db.Query(kBillingAuditJoin), sRows);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), std::to_string(6 * kRounds) + "\n");
}

// What no console can send: codes outside the messages' rows.
TEST_F(OperLocationBodies, UnservedOperationCodesAnswerAsTheirMessagesSay)
{
    Location_Request_Msg request;
    Location_Response_Msg response;
    EXPECT_EQ(OperOnLocation(nullptr, m_pBilling.get(), &request, &response, 9), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(response.m_Items.size(), 0u);
    LocationBilling_Request_Msg billingRequest;
    LocationBilling_Response_Msg billingResponse;
    EXPECT_EQ(OperOnLocationBilling(nullptr, m_pBilling.get(), &billingRequest, &billingResponse, 4), 0);
    EXPECT_TRUE(HasKey(billingResponse.m_Error, "QVERR_INVALID_OPERATION")) << billingResponse.m_Error.m_sText;
}

}  // namespace operlocations_pg
