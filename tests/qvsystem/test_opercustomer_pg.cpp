// The operator's Customer request through the operator dispatcher, on a
// server database and a live storage location of the test's own: adding
// (its refusals store nothing; the directories are made), listing, reading,
// updating, the status and the clients' suspension bit, deleting (refused
// while clients remain; a failing step keeps every row and the tree; no row
// of any table keeps the deleted customer's id, another's stay), the
// history export's refusal outside the export root and the roles; the
// invoice subjects of customers and clients no longer there and the users
// of a scale.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/filledrow.h"
#include "common/lockwaitwatch.h"
#include "common/serverstoragefixture.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/operator/coremessages.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/operatormessages.h"
#include "util/configids.h"

namespace {

// Refusals are compared with the whole text, so any change to the server's wording of this message
// fails the role checks below.
const char kNotAllowed[] = "The user is not allowed to perform this operation on the Qv-System.";

// Fixture with two operators on the test's own database: an account manager who may change
// customers, and a viewer who may only read. Both are driven in process through Dispatch, without
// a listener or a login exchange. The storage location, an empty storage group and an office are
// laid down before each test, and no customer exists until a test adds one.
class OperCustomer : public CServerStorageTest {
protected:
    OperCustomer() : CServerStorageTest("qvopercustomer_", true) {}

    void SetUp() override
    {
        CServerStorageTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here; otherwise the inserts below would run without a usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // This login name is what the audit rows carry: the add test expects it as userid in
        // qv_audit.
        m_Manager.SetLoginEx("acctmgr", "", "127.0.0.1");
        m_Manager.SetRoleBits(COperatorServerManager::kRoleAccountManager);
        m_Viewer.SetLoginEx("viewer", "", "127.0.0.1");
        m_Viewer.SetRoleBits(COperatorServerManager::kRoleViewLogs);
        // The only location belongs to group 0, while group 5 in the next statement exists without
        // any location. That gap is what makes an add with group 5 fail with the message naming
        // 'Fast disks'.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (id, path, ext_group_id) VALUES (1, '" +
                              LocationRoot(1) + "/', 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (5, 'Fast disks')"));
        // Item points every customer at this office by its id 77, and reading a customer must
        // bring back its name.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, name, email_addr) VALUES (77, 'Head office', 'a@b.c')"));
    }

    // Builds one customer row for an add or an update. An empty number leaves the server to make
    // one up; for an update the number names the customer to change. snprintf cuts an overlong
    // text and still ends it with a zero.
    static CustomerList Item(const char* pszCompany, const char* pszNumber = "", int64_t nGroup = 0)
    {
        CustomerList item;
        std::snprintf(item.m_szCompanyName, sizeof(item.m_szCompanyName), "%s", pszCompany);
        std::snprintf(item.m_szAccountNum, sizeof(item.m_szAccountNum), "%s", pszNumber);
        std::snprintf(item.m_szContact, sizeof(item.m_szContact), "Pat Doe");
        // Status 2 is the starting point the later checks rely on: the suspension test expects it
        // unchanged, and the lock tests move it to 3 and back.
        item.m_nStatus = 2;
        item.m_nLocationId = 77;
        item.m_nStorageGroupId = nGroup;
        return item;
    }
    // Sends one request through the dispatcher. The operation codes used here are 0 add, 1 delete,
    // 2 status, 3 update, 4 customers, 5 clients, 6 users of a scale, 7 ending services, 8 one
    // customer and 11 history export.
    Customer_Response_Msg Ask(COperatorServerManager& op, int nOperation, const CustomerReq& header,
                              const std::vector<CustomerList>& items = {})
    {
        Customer_Request_Msg request;
        request.m_Header = header;
        for (const CustomerList& item : items)
            request.m_Items.push_back(item);
        Customer_Response_Msg response;
        // Dispatch has to return 0 even when the request is refused; the refusal itself travels in
        // the response's m_Error, which the caller must check.
        EXPECT_EQ(op.Dispatch(nullptr, &request, &response, nOperation), 0);
        return response;
    }
    // Most operations find their customer by the account number in the header; the empty default
    // names none, as an add or a full list needs.
    static CustomerReq Header(const char* pszNumber = "")
    {
        CustomerReq header;
        std::snprintf(header.m_szAccountNum, sizeof(header.m_szAccountNum), "%s", pszNumber);
        return header;
    }
    // Adds the customer; its account id.
    int64_t Add(const CustomerList& item)
    {
        // The manager is used because the viewer's adds are refused. A failed add is only
        // recorded, since a function that returns a value cannot use ASSERT, so the caller goes on
        // with whatever id the answer holds.
        const Customer_Response_Msg answer = Ask(m_Manager, 0, Header(), {item});
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        return answer.m_Header.m_nAccountID;
    }
    // The path manager gives a path relative to a location, so the root of location 1 goes in
    // front. This holds as long as the fixture has that one location.
    std::string DataFolder(int64_t nAccountId)
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAccountId);
        return LocationRoot(1) + "/" + sPath;
    }
    std::string Count(const std::string& sTable, const std::string& sWhere = "true")
    {
        // The result is the query's text, not a number: one matching row gives "1\n". Comparisons
        // therefore need the line end, and adding two results joins strings instead of summing
        // them.
        return m_Db.Query("SELECT count(*) FROM " + sTable + " WHERE " + sWhere);
    }

    // The rows of customer, customer_quota, storage_his_settings and
    // history_customer_num.
    std::string Kept()
    {
        // Gives one line with the four counts in the order customer, quota, history settings,
        // number history. "1|1|1|1\n" is one customer with everything in place, "0|0|0|0\n" a
        // complete delete. The counts cover whole tables, so they only speak for one customer when
        // no other exists.
        return m_Db.Query("SELECT (SELECT count(*) FROM customer), (SELECT count(*) FROM customer_quota), "
                          "(SELECT count(*) FROM storage_his_settings), (SELECT count(*) FROM history_customer_num)");
    }

    COperatorServerManager m_Manager{nullptr, OperatorMessages()};
    COperatorServerManager m_Viewer{nullptr, OperatorMessages()};
};

} // namespace

// The refusals run first, on empty tables, so that a single stray row left by one of them shows up
// in the counts before the good add is made.
TEST_F(OperCustomer, RefusedAddsStoreNothingAndAnAddMakesTheRowsAndDirectories)
{
    // Each case names its operator, because the last one sends a valid item and is refused for the
    // role alone.
    const struct {
        const char* pszCase;
        COperatorServerManager* pOp;
        std::vector<CustomerList> items;
        std::string sText;
    } refusals[] = {
        {"no item", &m_Manager, {}, "Required paramter missing. Unable to process request."},
        {"two items", &m_Manager, {Item("A"), Item("B")}, "Required paramter missing. Unable to process request."},
        {"a group without locations", &m_Manager, {Item("A", "", 5)},
         "This Storage Group is not associated with any Extensible Storage Location. Select another Storage "
         "Group. (Fast disks)"},
        {"a viewer", &m_Viewer, {Item("A")}, kNotAllowed},
    };
    // The cases share one database without a reset between them, which works only because a
    // refused add must leave nothing behind.
    for (const auto& c : refusals) {
        const Customer_Response_Msg answer = Ask(*c.pOp, 0, Header(), c.items);
        EXPECT_EQ(answer.m_Error.m_sText, c.sText) << c.pszCase;
    }
    // The three counts are joined as text, so all of them must be zero on their own. Including
    // qv_audit shows that a refused add is not logged as an add either.
    EXPECT_EQ(Count("customer") + Count("customer_quota") + Count("qv_audit"), "0\n0\n0\n");

    const Customer_Response_Msg answer = Ask(m_Manager, 0, Header(), {Item("Acme Widgets")});
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    // The number is made from the company name: its first five letters in capitals without the
    // blank, ACMEW, and then a five-digit counter starting at 00001. Later tests rely on this
    // number instead of asking for it.
    EXPECT_STREQ(answer.m_Header.m_szAccountNum, "ACMEW00001");
    const int64_t nId = answer.m_Header.m_nAccountID;
    EXPECT_EQ(m_Db.Query("SELECT account_id, company_name, contact, location_id, status FROM customer"),
              std::to_string(nId) + "|Acme Widgets|Pat Doe|77|2\n");
    // The add also makes a quota row for the new customer, which the delete tests later expect to
    // find and to lose.
    EXPECT_EQ(Count("customer_quota", "account_id = " + std::to_string(nId)), "1\n");
    // Audit type 1 is the add and table 3 the customer table; the delete test finds the same table
    // id with type 2. Exactly one row is expected, so the quota row made alongside is not logged
    // separately.
    EXPECT_EQ(m_Db.Query("SELECT userid, type, table_id FROM qv_audit"), "acctmgr|1|3\n");
    EXPECT_TRUE(std::filesystem::is_directory(DataFolder(nId))) << DataFolder(nId);
    // The add makes two directories, the customer's data folder and this account path, and the
    // path manager names them through different calls. Both are relative to the location's root.
    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, nId, 0);
    EXPECT_TRUE(std::filesystem::is_directory(LocationRoot(1) + "/" + sLibrary)) << sLibrary;
}

// One customer is followed through listing, reading, an update, suspension and a status change.
// The steps build on each other: the status and client checks depend on the rows left by the steps
// above them.
TEST_F(OperCustomer, ListsReadsUpdatesAndStatuses)
{
    const int64_t nId = Add(Item("Acme Widgets"));
    // The name holds a real underscore and a real percent sign, the two characters LIKE treats as
    // wildcards, so the patterns below can tell a wildcard from a literal.
    Add(Item("A_me 100%"));
    Add(Item("Other"));

    // Patterns: ? and * are LIKE's _ and %, whose own meaning stays.
    const struct {
        const char* pszPattern;
        std::vector<std::string> names;
    } patterns[] = {{"Ac?e*", {"Acme Widgets"}}, {"A_me*", {"A_me 100%", "Acme Widgets"}}, {"*100%", {"A_me 100%"}},
                    {"", {"A_me 100%", "Acme Widgets", "Other"}}};
    // "Ac?e*" becomes "Ac_e%" and finds only Acme Widgets, as the second letter of the other name
    // is no c. "A_me*" becomes "A_me%", whose underscore also matches the c, so both names come
    // back. An empty pattern lists every customer.
    for (const auto& p : patterns) {
        CustomerReq header = Header();
        std::snprintf(header.m_szCompanyPattern, sizeof(header.m_szCompanyPattern), "%s", p.pszPattern);
        const Customer_Response_Msg answer = Ask(m_Viewer, 4, header);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
        std::vector<std::string> names;
        for (const CustomerList& item : answer.m_Items)
            names.push_back(item.m_szCompanyName);
        // Only the set of names is checked, not the server's order. The expected lists are in byte
        // order, where the underscore sorts before the small c and "A_me 100%" thus comes before
        // "Acme Widgets".
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, p.names) << p.pszPattern;
    }

    // One customer with its location.
    Customer_Response_Msg read = Ask(m_Viewer, 8, Header("ACMEW00001"));
    // Must stop the test here, because the next lines read the first item and would run past an
    // empty list.
    ASSERT_EQ(read.m_Items.size(), 1u) << read.m_Error.m_sText;
    EXPECT_EQ(read.m_Items[0].m_nAccountID, nId);
    EXPECT_STREQ(read.m_Items[0].m_szLocationName, "Head office");
    // A customer read this way carries "x" in the client serial field, although no client has been
    // inserted at this point.
    EXPECT_STREQ(read.m_Items[0].m_szBoxSerial, "x");

    // An update keeps the stored flag bits 0x10 and 0x20.
    ASSERT_TRUE(m_Db.Exec("UPDATE customer SET flag = 48 WHERE account_num = 'ACMEW00001'"));
    // The update finds its customer by the account number; no account id is set in the item.
    CustomerList change = Item("Acme Renamed", "ACMEW00001");
    // The stored flag is 48, that is 0x10 and 0x20 together. Sending 1 must give 48 + 1 = 49: the
    // sent bit is taken over and the two kept bits survive, even though the request leaves them
    // out.
    change.m_nFlag = 1;
    // The viewer goes first with the same change. Its refusal has to come from the role, as the
    // manager's identical request on the next line succeeds.
    EXPECT_EQ(Ask(m_Viewer, 3, Header(), {change}).m_Error.m_sText, kNotAllowed);
    EXPECT_EQ(Ask(m_Manager, 3, Header(), {change}).m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT company_name, flag FROM customer WHERE account_id = " + std::to_string(nId)),
              "Acme Renamed|49\n");

    // The clients' suspension bit, and the customer's status.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags, status) VALUES "
                          "(1, 'ACMEW00001', 'C1', 1, 1), (2, 'ACMEW00001', 'C2', 1048577, 3), "
                          "(3, 'OTHER00001', 'C3', 0, 1)"));
    CustomerReq suspend = Header("ACMEW00001");
    // The value -999 turns operation 2 from setting the customer's status into setting or clearing
    // the suspension bit of its clients, with m_nMode as the switch.
    suspend.m_nRepId = -999;
    suspend.m_nMode = 1;
    EXPECT_EQ(Ask(m_Manager, 2, suspend).m_Error.m_nNumber, 0);
    // The bit is 1048576 (0x100000). Client 1 goes from 1 to 1048577, client 2 already had the bit
    // and stays the same, and client 3 of another customer keeps 0.
    EXPECT_EQ(m_Db.Query("SELECT box_id, flags FROM qvbox ORDER BY box_id"), "1|1048577\n2|1048577\n3|0\n");
    // Had the mode been taken as a status, this would now be 1; it has to stay at the 2 given by
    // the add.
    EXPECT_EQ(m_Db.Query("SELECT status FROM customer WHERE account_id = " + std::to_string(nId)), "2\n");
    suspend.m_nMode = 0;
    EXPECT_EQ(Ask(m_Manager, 2, suspend).m_Error.m_nNumber, 0);
    // Clearing takes away only the suspension bit: 1048577 goes back to 1, so the lowest flag of
    // both clients is kept.
    EXPECT_EQ(m_Db.Query("SELECT box_id, flags FROM qvbox ORDER BY box_id"), "1|1\n2|1\n3|0\n");
    // A fresh header is needed here, since the one above still holds -999 and would touch the
    // clients again instead of the status.
    CustomerReq status = Header("ACMEW00001");
    status.m_nMode = 3;
    EXPECT_EQ(Ask(m_Manager, 2, status).m_Error.m_nNumber, 0);
    EXPECT_EQ(m_Db.Query("SELECT status FROM customer WHERE account_id = " + std::to_string(nId)), "3\n");

    // Clients: a serial with the account lists it whatever its status; a
    // serial alone not a client of status 3.
    CustomerReq clients = Header("ACMEW00001");
    // C2 is the client inserted with status 3, so the same serial gives one row with the account
    // and none without it.
    std::snprintf(clients.m_szBoxSerial, sizeof(clients.m_szBoxSerial), "C2");
    EXPECT_EQ(Ask(m_Viewer, 5, clients).m_Items.size(), 1u);
    // Only the account is emptied; the serial stays in the header, which makes this a search by
    // serial alone.
    clients.m_szAccountNum[0] = '\0';
    EXPECT_EQ(Ask(m_Viewer, 5, clients).m_Items.size(), 0u);
    const Customer_Response_Msg all = Ask(m_Viewer, 5, Header("ACMEW00001"));
    // Without a serial the account lists both clients, C2 with its status 3 included, and C1 is
    // expected first.
    ASSERT_EQ(all.m_Items.size(), 2u) << all.m_Error.m_sText;
    EXPECT_STREQ(all.m_Items[0].m_szBoxSerial, "C1");
    EXPECT_EQ(all.m_Items[0].m_nAccountID, 1);         // the client's id
    EXPECT_EQ(all.m_Items[0].m_nLocationId, nId);      // the customer's

    // Services ending within 30 days.
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    // 2592000 seconds are 30 days of 86400. C1 ends 60 seconds inside that limit, and as the clock
    // moves on during the test the limit only moves further away from it. C2 ended a second ago
    // and C3 has 0, meaning no end date; neither may be listed.
    ASSERT_TRUE(m_Db.Exec("UPDATE qvbox SET service_end_date = CASE box_id WHEN 1 THEN " +
                          std::to_string(nNow + 2592000 - 60) + " WHEN 2 THEN " + std::to_string(nNow - 1) +
                          " ELSE 0 END"));
    const Customer_Response_Msg ending = Ask(m_Viewer, 7, Header());
    ASSERT_EQ(ending.m_Items.size(), 1u) << ending.m_Error.m_sText;
    EXPECT_STREQ(ending.m_Items[0].m_szBoxSerial, "C1");

    // The table's codes without an operation answer nothing, no error.
    for (int nOperation : {9, 10}) {
        // The manager asks, so an empty answer cannot come from a missing role, and the customer
        // named does exist.
        const Customer_Response_Msg none = Ask(m_Manager, nOperation, Header("ACMEW00001"));
        EXPECT_TRUE(none.m_Items.empty()) << nOperation;
        EXPECT_EQ(none.m_Error.m_nNumber, 0) << nOperation << ": " << none.m_Error.m_sText;
    }
}

// The refusals come first and the successful delete last, on the same customer. In between, each
// table's delete is made to fail once, and what remains is compared after each try.
TEST_F(OperCustomer, ADeleteIsRefusedWhileClientsRemainAndAFailedStepKeepsEveryRowAndTheTree)
{
    const int64_t nId = Add(Item("Acme Widgets"));
    const std::string sId = std::to_string(nId);
    ASSERT_TRUE(std::filesystem::is_directory(DataFolder(nId)));
    // This row ties an old number to the customer's present one. It brings the history count in
    // Kept to 1 and gives the delete a row to remove in that table too.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_customer_num (old_account_num, new_account_num) VALUES "
                          "('OLD1', 'ACMEW00001')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'ACMEW00001', 'C1')"));

    // An unknown account number is reported with the number in the text, before anything could be
    // deleted.
    EXPECT_EQ(Ask(m_Manager, 1, Header("NOPE")).m_Error.m_sText,
              "Failed to retrieve account information (Account # NOPE).");
    EXPECT_EQ(Ask(m_Viewer, 1, Header("ACMEW00001")).m_Error.m_sText, kNotAllowed);
    // With an allowed role and a known account, the one client C1 is the only thing left that
    // blocks the delete.
    EXPECT_EQ(Ask(m_Manager, 1, Header("ACMEW00001")).m_Error.m_sText,
              "The customer (Account # ACMEW00001) still has clients and cannot be deleted.");
    // Clears the last obstacle, so that the tries below get as far as the delete statements.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvbox"));

    // Each step failing in turn keeps everything.
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql "
                          "AS $$ BEGIN RAISE EXCEPTION 'injected fault'; END $$"));
    // A trigger for each row fires only when a row is really deleted. All four tables must
    // therefore hold a row, or the fault would never be raised and the loop would prove nothing.
    ASSERT_EQ(Kept(), "1|1|1|1\n");
    // Failing later tables matters as much as failing the first: a delete that had already removed
    // rows elsewhere must get them back through the rollback.
    for (const char* pszTable : {"customer_quota", "storage_his_settings", "customer", "history_customer_num"}) {
        ASSERT_TRUE(m_Db.Exec(std::string("CREATE TRIGGER qv_injected_fault BEFORE DELETE ON ") + pszTable +
                              " FOR EACH ROW EXECUTE FUNCTION qv_injected_fault()"));
        const Customer_Response_Msg failed = Ask(m_Manager, 1, Header("ACMEW00001"));
        // The database's own message has to reach the operator, which also proves that the
        // injected fault, and not some other refusal, stopped the delete.
        EXPECT_NE(failed.m_Error.m_sText.find("injected fault"), std::string::npos)
            << pszTable << ": " << failed.m_Error.m_sText;
        // The trigger must go before the next round so that only one table fails at a time, and so
        // that the delete after the loop can succeed.
        ASSERT_TRUE(m_Db.Exec(std::string("DROP TRIGGER qv_injected_fault ON ") + pszTable));
        EXPECT_EQ(Kept(), "1|1|1|1\n") << pszTable;
        // Directories cannot be rolled back as rows can. The tree may therefore go only once the
        // rows are surely deleted, and it must still stand after each failed try.
        EXPECT_TRUE(std::filesystem::is_directory(DataFolder(nId))) << pszTable;
    }

    // The very same request succeeds now, so the four failures left nothing behind that would
    // hinder a later delete.
    const Customer_Response_Msg deleted = Ask(m_Manager, 1, Header("ACMEW00001"));
    EXPECT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    EXPECT_EQ(Kept(), "0|0|0|0\n");
    // Exactly two delete entries are expected, the customer and then its number history row. The
    // four failed tries before this must have left no delete entry of their own.
    EXPECT_EQ(m_Db.Query("SELECT type, table_id, remark FROM qv_audit WHERE type = 2 ORDER BY id"),
              "2|3|Delete: account_num='ACMEW00001', company_name='Acme Widgets'\n"
              "2|43|Delete: old_account_num='OLD1', new_account_num='ACMEW00001'\n");
    EXPECT_FALSE(std::filesystem::exists(DataFolder(nId)));
}

// Every table that refers to a customer by its id loses the deleted
// customer's rows and keeps another customer's; the suspension lock the
// director holds goes too.
TEST_F(OperCustomer, ADeleteLeavesNoRowOfTheCustomerAndKeepsAnotherCustomersRows)
{
    // Two customers get the same rows in every table, so a delete that forgets its condition on
    // the id is caught just as well as one that forgets a table.
    const int64_t nGone = Add(Item("Acme Widgets"));
    const int64_t nKept = Add(Item("Bolt Works"));
    ASSERT_NE(nGone, nKept);
    // Each table and its column that holds a customer's id.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"customer_quota", "account_id"},        {"public_files", "account_id"},
        {"lib_files", "account_id"},             {"private_files", "account_id"},
        {"bandwidth", "cust_id"},                {"storage_his_settings", "cust_id"},
        {"qvbox_quota", "account_id"},           {"persistent_locks", "account_id"},
        {"resume_files", "acc_id"},              {"extfs_root_cache", "acc_id"},
        {"client_backup_policy", "account_id"},  {"delete_lock", "account_id"},
        {"ldap_customer", "account_id"},         {"vuv_vbs", "acc_id"},
        {"hotfix_dir", "cust_id"},               {"monitoring_clients", "acc_id"},
        {"client_trace_config", "account_id"},   {"retire_storage", "acc_id"},
        {"replication_resume", "acc_id"},        {"deltachain_change_log", "account_id"},
    };
    int64_t nFill = 900000;
    for (const auto& [sTable, sColumn] : tables) {
        // A new table that refers to a customer belongs in the list above together with its id
        // column; the fill here and the check after the delete then cover it without further code.
        for (int64_t nId : {nGone, nKept}) {
            // The add's own default rows are there already (one per customer).
            // A set has one standby row: each customer's names a client of
            // its own.
            std::vector<std::pair<std::string, std::string>> values = {{sColumn, std::to_string(nId)}};
            if (sTable == "vuv_vbs")
                values.emplace_back("box_id", std::to_string(nId));
            // The add has already made rows such as the quota and the history settings. Filling
            // only where the count is zero keeps it at exactly one row per customer and table, the
            // number checked after the delete.
            if (Count(sTable, sColumn + " = " + std::to_string(nId)) == "0\n") {
                // An empty text means the row went in; otherwise it tells what failed. Stopping is
                // right, since a table without a row would pass the later check for nothing.
                ASSERT_EQ(InsertFilledRow(m_Db, sTable, values, nFill), "");
            }
        }
    }

    // With this setting on, an odd customer status also makes the director hold a lock on the
    // customer, which is what the delete has to release.
    g_Configure.SetValue(configid::kCustomerByAccount, "1");
    // The setting is global to the process. A destructor puts it back even when an ASSERT leaves
    // the test early, so that later tests do not run with it.
    struct Off {
        ~Off() { g_Configure.SetValue(configid::kCustomerByAccount, "0"); }
    } off;
    CustomerReq suspend = Header("ACMEW00001");
    // Status 3 is odd and therefore takes the lock; m_nRepId is left alone, so this sets the
    // customer's status and not the clients' bit.
    suspend.m_nMode = 3;
    ASSERT_EQ(Ask(m_Manager, 2, suspend).m_Error.m_nNumber, 0);
    // Counts the director's locks that carry this account id and a unique id of 0. The list is
    // fetched anew on each call, so the same lambda serves before and after the delete.
    const auto held = [](int64_t nId) {
        std::vector<LockListItem> list;
        GetQvDirector().GetLockList(list);
        return std::count_if(list.begin(), list.end(), [nId](const LockListItem& lock) {
            return lock.nUniqueId == 0 && lock.ids.nAccountId == nId;
        });
    };
    // Proves that the lock was there; without this the zero at the end of the test could mean that
    // it was never taken.
    ASSERT_EQ(held(nGone), 1);

    const Customer_Response_Msg deleted = Ask(m_Manager, 1, Header("ACMEW00001"));
    ASSERT_EQ(deleted.m_Error.m_nNumber, 0) << deleted.m_Error.m_sText;
    for (const auto& [sTable, sColumn] : tables) {
        EXPECT_EQ(Count(sTable, sColumn + " = " + std::to_string(nGone)), "0\n") << sTable;
        // The other customer's row count must be exactly 1: 0 would mean that the delete reached
        // too far.
        EXPECT_EQ(Count(sTable, sColumn + " = " + std::to_string(nKept)), "1\n") << sTable;
    }
    EXPECT_EQ(Count("customer"), "1\n");
    EXPECT_EQ(held(nGone), 0);
}

// Two consoles in two threads on connections of their own, each deleting
// the customers whose details and quotas the other saves at that moment:
// a delete's rows go in one transaction, and neither console waits on a
// lock the other's transaction holds while the other waits for it (a lock
// wait the watch cancels fails a request).
TEST_F(OperCustomer, TwoConsolesDeletingTheCustomersTheOtherSavesNeverWaitOnEachOther)
{
    // The two threads need sessions of their own: on a single connection there would be only one
    // transaction at a time and no lock wait could ever arise.
    ASSERT_TRUE(m_Connection.AddPooled(m_Db, 3)) << m_Connection.Error();
    // 25 rounds with a P and a Q customer each make 50 customers, and 50 deletes in the audit at
    // the end.
    constexpr int kRounds = 25;
    // Round i: console 1 deletes P<i> and saves Q<i>, console 2 the other
    // way round.
    std::string sRows;
    for (int i = 0; i < kRounds; ++i) {
        for (const char* pszSide : {"P", "Q"}) {
            // P gets the even and Q the odd id of a round: P3 is 1006 and Q3 is 1007. The console
            // lambda works out the same ids again, so both formulas have to change together.
            const std::string sId = std::to_string(1000 + 2 * i + (pszSide[0] == 'Q' ? 1 : 0));
            const std::string sNumber = std::string(pszSide) + std::to_string(i);
            // The rows are written directly, not through an add, which fixes the ids and numbers
            // in advance.
            ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, location_id) "
                                  "VALUES (" + sId + ", '" + sNumber + "', 'Co " + sNumber + "', 77)"));
            // Each customer starts with a quota and a settings row, so that a delete has rows to
            // lock in those tables as well while the other console saves.
            ASSERT_TRUE(m_Db.Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit) VALUES (" +
                                  sId + ", 0, 1, 2)"));
            ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_his_settings (cust_id, box_id, interval, keeplog) VALUES (" +
                                  sId + ", 0, 1440, 3)"));
        }
    }
    // Each thread has an operator object of its own with its own login, so the two share none of
    // the operator's state.
    COperatorServerManager second{nullptr, OperatorMessages()};
    second.SetLoginEx("acctmgr2", "", "127.0.0.1");
    second.SetRoleBits(COperatorServerManager::kRoleAccountManager);

    // Both threads wait here at the start of every round. Without it one could run ahead, and the
    // delete and the saves of the same customer would seldom meet.
    std::barrier rounds(2);
    std::mutex failuresLock;
    std::vector<std::string> failures;
    // Called from both threads, hence the mutex around the list. An answer counts as good only
    // when its error number and its type are both zero.
    const auto note = [&](const std::string& sWhat, const CApiError& error) {
        if (error.m_nNumber == 0 && error.m_nType == 0)
            return;
        std::lock_guard<std::mutex> lock(failuresLock);
        failures.push_back(sWhat + ": " + error.m_sText);
    };
    // One console's work: in each round it deletes its own side's customer and then saves the
    // quota, details and status of the customer that the other console is deleting at that time.
    const auto console = [&](COperatorServerManager& op, const char* pszDeletes, const char* pszSaves) {
        for (int i = 0; i < kRounds; ++i) {
            // The barrier needs both threads in every round. An early return or an ASSERT inside
            // this loop would leave the other thread waiting forever, so failures are only noted.
            rounds.arrive_and_wait();
            const std::string sDeleted = pszDeletes + std::to_string(i);
            const std::string sSaved = pszSaves + std::to_string(i);
            const int64_t nSavedId = 1000 + 2 * i + (pszSaves[0] == 'Q' ? 1 : 0);

            Customer_Request_Msg remove;
            remove.m_Header = Header(sDeleted.c_str());
            Customer_Response_Msg removed;
            op.Dispatch(nullptr, &remove, &removed, 1);
            // The saves may run before, during or after the other console's delete, and no order
            // may give an error: saving a customer that is already gone has to pass quietly.
            note("delete " + sDeleted, removed.m_Error);

            CustomerQuota_Request_Msg quota;
            CustomerQuotaList item;
            item.m_nAccountID = nSavedId;
            // The quota differs from round to round and from the stored 1, so each save brings a
            // real change.
            item.m_nQuota = 5 + i;
            item.m_nQuotaUnit = 2;
            item.m_nWarningLevel1 = 75;
            item.m_nWarningLevel2 = 85;
            item.m_nWarningLevel3 = 95;
            item.m_nStopLevel = 10;
            quota.m_Items.push_back(item);
            CustomerQuota_Response_Msg quoted;
            // The quota operation is called directly, not through the dispatcher, with this
            // thread's operator as the one who asks.
            OperOnCustomerQuota(nullptr, &op, &quota, &quoted, 0);
            note("quota of " + sSaved, quoted.m_Error);

            Customer_Request_Msg update;
            CustomerList details = Item(("Renamed " + sSaved).c_str(), sSaved.c_str());
            update.m_Items.push_back(details);
            Customer_Response_Msg updated;
            op.Dispatch(nullptr, &update, &updated, 3);
            note("update of " + sSaved, updated.m_Error);

            Customer_Request_Msg status;
            status.m_Header = Header(sSaved.c_str());
            // Sets the status to 2, and as m_nRepId is untouched it writes to the customer row
            // itself, the row the other console deletes.
            status.m_Header.m_nMode = 2;
            Customer_Response_Msg statused;
            op.Dispatch(nullptr, &status, &statused, 2);
            note("status of " + sSaved, statused.m_Error);
        }
    };
    int nCancelled = 0;
    {
        // The watch has to be running before the threads start. It turns a lock wait into a failed
        // request, so a deadlock between the consoles ends the test instead of hanging it.
        CLockWaitWatch watch(m_Db, 5);
        std::thread first([&] { console(m_Manager, "P", "Q"); });
        std::thread other([&] { console(second, "Q", "P"); });
        // Both joins must come before the block ends, as the threads use the barrier, the list and
        // the operators by reference, and before the watch is stopped.
        first.join();
        other.join();
        nCancelled = watch.Stop();
    }
    EXPECT_EQ(nCancelled, 0);
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Every customer is gone with its rows, whichever came first.
    EXPECT_EQ(Kept(), "0|0|0|0\n");
    // Type 2 on table 3 is a deleted customer. 2 * 25 = 50 entries mean that each customer was
    // deleted and logged exactly once, and that no save brought one back to be deleted again.
    EXPECT_EQ(Count("qv_audit", "type = 2 AND table_id = 3"), std::to_string(2 * kRounds) + "\n");
}

// No customer is added in this test, so neither refusal can depend on finding the account.
TEST_F(OperCustomer, AHistoryExportOutsideTheExportRootIsRefusedAndNeedsItsRole)
{
    CustomerReq header = Header("ACMEW00001");
    // One step up from the export root, so the resulting path lies outside it however the root is
    // set.
    header.m_sExportDir = "../x";
    // The manager has no export role. Getting this text for a bad path too shows that the role is
    // checked before the directory.
    EXPECT_EQ(Ask(m_Manager, 11, header).m_Error.m_sText, kNotAllowed);
    COperatorServerManager exporter{nullptr, OperatorMessages()};
    exporter.SetLoginEx("bigmember", "", "127.0.0.1");
    // This operator has the export role alone; it passes the first check and the same header now
    // fails on the directory.
    exporter.SetRoleBits(COperatorServerManager::kRoleExportCri);
    const Customer_Response_Msg refused = Ask(exporter, 11, header);
    EXPECT_NE(refused.m_Error.m_sText.find("does not lie inside the export directory"), std::string::npos)
        << refused.m_Error.m_sText;
}

// The lock and the stored status have to agree at every step: after a change, after the change
// back and after a write that fails.
TEST_F(OperCustomer, WithCustomersByAccountAnOddStatusLocksTheCustomerAndAFailedWriteLeavesNoLock)
{
    const int64_t nId = Add(Item("Acme Widgets"));
    // The director's persistent locks of the customer.
    const auto locks = [nId] {
        std::vector<LockListItem> list;
        GetQvDirector().GetLockList(list);
        return std::count_if(list.begin(), list.end(), [nId](const LockListItem& lock) {
            return lock.nUniqueId == 0 && lock.ids.nAccountId == nId;
        });
    };
    // Switched on only after the add, and switched off again by the destructor below on every way
    // out of the test.
    g_Configure.SetValue(configid::kCustomerByAccount, "1");
    struct Off {
        ~Off() { g_Configure.SetValue(configid::kCustomerByAccount, "0"); }
    } off;
    CustomerReq status = Header("ACMEW00001");
    status.m_nMode = 3;
    EXPECT_EQ(Ask(m_Manager, 2, status).m_Error.m_nNumber, 0);
    // Status 3 is odd, so one lock is held; the even status 2 sent next must release it again.
    EXPECT_EQ(locks(), 1);
    status.m_nMode = 2;
    EXPECT_EQ(Ask(m_Manager, 2, status).m_Error.m_nNumber, 0);
    EXPECT_EQ(locks(), 0);
    EXPECT_EQ(m_Db.Query("SELECT status FROM customer"), "2\n");

    // With the setting on, a status for an unknown account is refused by name instead of passing
    // without effect.
    CustomerReq unknown = Header("NOPE");
    unknown.m_nMode = 3;
    EXPECT_EQ(Ask(m_Manager, 2, unknown).m_Error.m_sText, "Failed to retrieve account information (Account # NOPE).");

    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql "
                          "AS $$ BEGIN RAISE EXCEPTION 'injected fault'; END $$"));
    // Only updates of customer fail from here on. The status write itself is thus the step that
    // breaks, while reading the account still works.
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qv_injected_fault BEFORE UPDATE ON customer "
                          "FOR EACH ROW EXECUTE FUNCTION qv_injected_fault()"));
    status.m_nMode = 3;
    EXPECT_NE(Ask(m_Manager, 2, status).m_Error.m_sText.find("injected fault"), std::string::npos);
    // The customer has status 2 and no lock before the failed change to 3, and the same must hold
    // after it. A lock left behind would shut out a customer whose stored status says otherwise.
    EXPECT_EQ(locks(), 0);
    EXPECT_EQ(m_Db.Query("SELECT status FROM customer"), "2\n");
}

namespace {

// A local time's seconds (the lists' months are local months).
int64_t LocalSeconds(int nYear, int nMonth, int nDay)
{
    // Starts with every field zero, so the minutes and seconds not set below are defined.
    struct tm local {};
    // The struct counts years from 1900 and months from 0: 2026 becomes 126 and March becomes 2.
    local.tm_year = nYear - 1900;
    local.tm_mon = nMonth - 1;
    local.tm_mday = nDay;
    // Noon stays on the same day even when the clocks change by an hour, and -1 in the next field
    // lets mktime find out for itself whether summer time applies.
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

} // namespace

// Operations 4 and 5 are asked here for names taken from invoices, operation 6 for the clients
// that use a scale. One set of invoices and clients serves all the cases, each differing from its
// neighbours in one condition.
TEST_F(OperCustomer, InvoiceSubjectsOfGoneCustomersAndClientsAndTheUsersOfAScale)
{
    // Gives the one customer that is present, ACMEW00001; the invoices refer to it by that number,
    // and the other numbers in them belong to nobody.
    Add(Item("Acme Widgets"));
    const int64_t nMarch = LocalSeconds(2026, 3, 15);
    // The last day of the month tests its edge: as a start date it must still find the invoice of
    // 15 March, because the whole month counts.
    const int64_t nMarchLast = LocalSeconds(2026, 3, 31);
    const int64_t nMay = LocalSeconds(2026, 5, 15);
    const std::string sMarch = std::to_string(nMarch);
    const std::string sMarchLast = std::to_string(nMarchLast);
    const std::string sMay = std::to_string(nMay);
    // Customers' invoices (no client): two of a customer no longer there
    // (one subject), one of a present customer, one not consolidated.
    // Clients' invoices: two of a client no longer there (the later
    // counts), one of a present client, one of a gone client with lines.
    // The customers' own invoices belong to no client: never among the
    // clients gone.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO head_inv (invoice_num, c_account_id, c_company_name, b_account_num, b_qvbox_snum, "
        "s_rep_id, s_group_id, consolidation, to_date) VALUES "
        "(1, 41, 'Gone Ltd', 'GONE00001', '', 3, 2, 1, " + sMarch + "), "
        "(2, 41, 'Gone Ltd', 'GONE00001', '', 3, 2, 1, " + sMay + "), "
        "(3, 1, 'Acme Widgets', 'ACMEW00001', '', 0, 0, 1, " + sMarch + "), "
        "(4, 42, 'Loose Ltd', 'LOOSE0001', '', 0, 0, 0, " + sMarch + "), "
        "(5, 41, 'Gone Ltd', 'GONE00001', 'OLD1', 0, 0, 0, " + sMarch + "), "
        "(6, 41, 'Gone Ltd', 'GONE00001', 'OLD1', 0, 0, 0, " + sMarchLast + "), "
        "(7, 1, 'Acme Widgets', 'ACMEW00001', 'C1', 0, 0, 0, " + sMarch + "), "
        "(8, 43, 'Lined Ltd', 'LINED0001', 'OLD2', 0, 0, 0, " + sMay + ")"));
    // Invoices 5 and 8 have lines, 6 has none. The subjects with lines therefore show OLD1 with 15
    // March from invoice 5, while the list of gone clients takes the later 31 March from invoice
    // 6.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO addch_inv (invoice_num) VALUES (5), (8)"));
    // C1 uses scale 4 as its first and C2 as its second billing scale, and both must be found. C3
    // would match every one of the three scale questions, but its customer NOBODY001 does not
    // exist.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, billing_scale, "
                          "second_billing_scale, credit_scale, zek_scale_id) VALUES "
                          "(1, 'ACMEW00001', 'C1', 4, 0, 9, 0), (2, 'ACMEW00001', 'C2', 0, 4, 0, 11), "
                          "(3, 'NOBODY001', 'C3', 4, 0, 9, 11)"));

    // Sets the four header fields that choose among the invoice lists: whether to look for the
    // gone, the two dates and the mode. A date of 0 leaves the month open.
    const auto Header4or5 = [](int32_t nFromInvoices, int64_t nFrom, int64_t nTo, int32_t nMode) {
        CustomerReq header = Header();
        header.m_nFromInvoices = nFromInvoices;
        header.m_nFromDate = nFrom;
        header.m_nToDate = nTo;
        header.m_nMode = nMode;
        return header;
    };
    CustomerReq scale = Header();
    // For operation 6 this field carries the id of the scale. The mode picks the column: unset for
    // the billing scales, 1 for the credit scale and 2 for zek_scale_id.
    scale.m_nRepId = 4;
    CustomerReq credit = scale;
    credit.m_nMode = 1;
    credit.m_nRepId = 9;
    CustomerReq zek = scale;
    zek.m_nMode = 2;
    zek.m_nRepId = 11;
    // The 80 in the consolidated case lists the customers' own invoices marked as consolidated,
    // with Acme Widgets among them although it is present; Loose Ltd is missing because its
    // invoice is not consolidated.
    const struct {
        const char* pszCase;
        int nOperation;
        CustomerReq header;
        // Sorted lines "company|account|serial|date|contact|account id|rep|group".
        std::vector<std::string> items;
    } cases[] = {
        {"customers gone, every month", 4, Header4or5(1, 0, 0, 0), {"Gone Ltd|GONE00001||0||41|3|2"}},
        {"customers gone, March", 4, Header4or5(1, nMarchLast, 0, 0), {"Gone Ltd|GONE00001||0||41|3|2"}},
        {"customers gone, April", 4, Header4or5(1, LocalSeconds(2026, 4, 2), 0, 0), {}},
        {"consolidated subjects, March", 5, Header4or5(0, nMarch, nMarchLast, 80),
         {"Acme Widgets|ACMEW00001||" + sMarch + "||0|0|0", "Gone Ltd|GONE00001||" + sMarch + "||0|0|0"}},
        {"client subjects with lines, March to May", 5, Header4or5(0, nMarch, nMay, 0),
         {"Gone Ltd|GONE00001|OLD1|" + sMarch + "||0|0|0", "Lined Ltd|LINED0001|OLD2|" + sMay + "||0|0|0"}},
        {"client subjects with lines, April", 5, Header4or5(0, LocalSeconds(2026, 4, 1), LocalSeconds(2026, 4, 30), 0),
         {}},
        {"clients gone, their last invoice", 5, Header4or5(1, 0, 0, 0),
         {"Gone Ltd|GONE00001|OLD1|" + sMarchLast + "|31/03/2026|0|0|0",
          "Lined Ltd|LINED0001|OLD2|" + sMay + "|15/05/2026|0|0|0"}},
        // Operation 6: a client of a customer that is not there is left out.
        {"users of billing scale 4", 6, scale, {"Acme Widgets|ACMEW00001|C1|0||0|0|0",
                                                "Acme Widgets|ACMEW00001|C2|0||0|0|0"}},
        {"users of credit scale 9", 6, credit, {"Acme Widgets|ACMEW00001|C1|0||0|0|0"}},
        {"users of scale 11 of the other kind", 6, zek, {"Acme Widgets|ACMEW00001|C2|0||0|0|0"}},
    };
    for (const auto& c : cases) {
        // The viewer's role is enough for all of these lists, as they change nothing.
        const Customer_Response_Msg answer = Ask(m_Viewer, c.nOperation, c.header);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
        std::vector<std::string> items;
        // Every field a case could fill goes into the line, so a value turning up where none
        // belongs fails the comparison as well. For gone clients the contact field holds the
        // invoice's date as day, month and year.
        for (const CustomerList& item : answer.m_Items)
            items.push_back(std::string(item.m_szCompanyName) + "|" + item.m_szAccountNum + "|" +
                            item.m_szBoxSerial + "|" + std::to_string(item.m_nStatusDate) + "|" + item.m_szContact +
                            "|" + std::to_string(item.m_nAccountID) + "|" + std::to_string(item.m_nRepId) + "|" +
                            std::to_string(item.m_nStorageGroupId));
        // The server's order is not part of the check; the expected lines are written in sorted
        // order.
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.items) << c.pszCase;
    }
}
