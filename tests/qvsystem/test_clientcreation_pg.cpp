// New clients on a server database of the test's own: SaveClient's
// completion of the record, the customer look-up, the audited row with
// its defaults in one transaction, and the copy of a template client.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/database/qvsdbmanager.h"
#include "qvsystem/director/clientcreation.h"
#include "qvsystem/operator/clients/saveclient.h"
#include "upgradefixture.h"
#include "util/datetime.h"

namespace {

// The rows every new client gets, as one text per table, for a box id.
const char* const kDefaultTables[] = {"qvbox_quota", "qvbox_size", "storage_his_settings", "clients_tools",
                                      "qvbox_cluster", "qvbox_address"};

// Every test starts from one customer: account id 5, number ACC, contact Ann Owner, location 50.
// The expectations below use these values. The helpers return what m_Db.Query gives as text:
// columns joined by "|", a newline after each row, "t" for true.
class ClientCreation : public CUpgradeTest {
protected:
    void SetUp() override
    {
        CUpgradeTest::SetUp();
        // A skip or a failed assertion in the base SetUp returns only from that function. Without
        // this check the inserts below would still run, on a database that was not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_Db.Exec("UPDATE var_data SET sys_id = 'X7'"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, contact, location_id) VALUES "
                              "(5, 'ACC', 'Ann Owner', 50)"));
    }

    // How many rows of the client each default table holds, "n n n n n n".
    std::string DefaultCounts(int64_t nBoxId)
    {
        // The counts stand in the order of kDefaultTables, so a position names its table: in "0 0
        // 0 0 1 0" only qvbox_cluster has a row. The newline that ends each query result is
        // trimmed, since it would otherwise break the single line.
        std::string sCounts;
        for (const char* pszTable : kDefaultTables)
            sCounts += (sCounts.empty() ? "" : " ") +
                       Trim(m_Db.Query(std::string("SELECT count(*) FROM ") + pszTable +
                                       " WHERE box_id = " + std::to_string(nBoxId)));
        return sCounts;
    }
    static std::string Trim(std::string s)
    {
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // The newline at the end stays in the result, so expected texts must end in "\n". sColumns
    // goes into the statement as it stands and may hold expressions such as "enc_cookie IS NULL".
    std::string Row(int64_t nBoxId, const std::string& sColumns)
    {
        return m_Db.Query("SELECT " + sColumns + " FROM qvbox WHERE box_id = " + std::to_string(nBoxId));
    }
};

// Builds a complete input except for the box id, client number, account id, location and contact,
// which the tests set or expect SaveClient to fill. Status, connect type and flags differ from
// what a trial is rewritten to, so a value left unchanged shows up. The default account is the
// customer from SetUp.
NewClientRecord Record(int64_t nType, const char* pszAccount = "ACC")
{
    NewClientRecord record;
    record.sAccountNumber = pszAccount;
    record.nType = nType;
    record.nStatus = 1;
    record.nConnectType = 4;
    record.nFlags = 0x40;
    record.nServiceStart = 1700000000;
    record.nServiceEnd = 1800000000;
    record.sIpPhone = "10.1.2.3";
    record.sDescription = "desk";
    record.sActingUser = "acctmgr";
    record.nStorageGroupId = 3;
    record.nMultiple = 2;
    return record;
}

} // namespace

// Type 0 together with status 2 makes the record a trial. With type 0 and status 1, as in the next
// test, the record is not looked up and keeps its open location and contact.
TEST_F(ClientCreation, ATrialRecordIsRewrittenAndTakesItsCustomersContactAndLocation)
{
    NewClientRecord record = Record(0);
    record.nStatus = 2;
    // The start is open here, but the end keeps the 1800000000 from Record, so the row below also
    // shows that a given end date is replaced.
    record.nServiceStart = 0;
    CApiError error;
    ASSERT_TRUE(SaveClient(record, error)) << error.m_sText;
    const int64_t nMidnight = GetPeriodBoundary(PeriodUnitDay, true, static_cast<int64_t>(std::time(nullptr)));
    // SaveClient changes the caller's record in place, so the completed values are checked there
    // first and then in the stored row.
    EXPECT_EQ(record.nServiceStart, nMidnight);
    EXPECT_EQ(record.nAccountId, 5);
    EXPECT_EQ(record.nLocationId, 50);
    EXPECT_EQ(record.sContact, "Ann Owner");
    EXPECT_FALSE(record.sClientNumber.empty());
    // "0|-12|1|3" is status, connect type, type and flags, which went in as 2, 4, 0 and 0x40. The
    // service ends 30 * 86400 = 2592000 seconds after its start. This test adds no upgrade_config
    // row and expects priority 0; the next one adds a default of 7 and expects 7.
    EXPECT_EQ(Row(record.nBoxId, "qvbox_snum, account_num, status, connect_type, type, flags, service_start_date, "
                                 "service_end_date, contact, location_id, ip_phone, description, ext_group_id, "
                                 "multiple, enc_cookie IS NULL, upgrade_priority"),
              record.sClientNumber + "|ACC|0|-12|1|3|" + std::to_string(nMidnight) + "|" +
                  std::to_string(nMidnight + 30 * 86400) + "|Ann Owner|50|10.1.2.3|desk|3|2|t|0\n");
    // The query has no WHERE, so it also proves that the creation wrote exactly one audit row. The
    // user in it is the record's sActingUser.
    EXPECT_EQ(m_Db.Query("SELECT userid, table_id, remark FROM qv_audit"),
              "acctmgr|10|Insert: qvbox_snum='" + record.sClientNumber + "', account_num='ACC'\n");
    EXPECT_EQ(DefaultCounts(record.nBoxId), "1 1 1 1 1 1");
    EXPECT_EQ(m_Db.Query("SELECT account_id FROM qvbox_quota WHERE box_id = " + std::to_string(record.nBoxId)),
              "5\n");
}

TEST_F(ClientCreation, TheCustomerLookUpFollowsTheTypeAndWhatTheRecordLeavesOpen)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO upgrade_config (default_priority) VALUES (7)"));
    struct Case {
        const char* pszCase;
        int64_t nType;
        const char* pszAccount;
        int64_t nLocation;
        const char* pszContact;
        const char* pszRow;       // account_num, location_id, contact, upgrade_priority
        int64_t nDefaultsAccount; // the account id of the client's quota row
    };
    // A location other than 0 and a contact that is not empty win over the customer's. In the
    // third case both stay open in the row, although the account id 5 is still found. The last
    // case succeeds with account id 0, whereas type 1 with the same unknown number is refused, as
    // AFailedCreationLeavesNoClientAuditOrDefaultRows shows.
    const Case cases[] = {
        {"type 1, open location and contact", 1, "ACC", 0, "", "ACC|50|Ann Owner|7", 5},
        {"type 1 keeps its own location and contact", 1, "ACC", 9, "Bob", "ACC|9|Bob|7", 5},
        {"another type is not looked up, its account id is read after", 0, "ACC", 0, "", "ACC|0||7", 5},
        {"another type without a customer gets account id 0", 0, "NOBODY", 0, "", "NOBODY|0||7", 0},
    };
    // The cases share one database and their clients pile up, so each check selects by the box id
    // that SaveClient put in the record.
    for (const Case& c : cases) {
        NewClientRecord record = Record(c.nType, c.pszAccount);
        record.nLocationId = c.nLocation;
        record.sContact = c.pszContact;
        CApiError error;
        ASSERT_TRUE(SaveClient(record, error)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(Row(record.nBoxId, "account_num, location_id, contact, upgrade_priority"),
                  std::string(c.pszRow) + "\n")
            << c.pszCase;
        EXPECT_EQ(record.nAccountId, c.nDefaultsAccount) << c.pszCase;
        EXPECT_EQ(m_Db.Query("SELECT account_id FROM qvbox_quota WHERE box_id = " + std::to_string(record.nBoxId)),
                  std::to_string(c.nDefaultsAccount) + "\n")
            << c.pszCase;
        EXPECT_EQ(DefaultCounts(record.nBoxId), "1 1 1 1 1 1") << c.pszCase;
    }
}

TEST_F(ClientCreation, AContactLongerThanItsFieldIsCutAtACharacterBoundary)
{
    // 94 ASCII bytes and a two-byte character: the field holds 95 bytes.
    const std::string sLong = std::string(94, 'a') + "\xC3\xA9" + "tail";
    ASSERT_TRUE(m_Db.Exec("UPDATE customer SET contact = '" + sLong + "'"));
    // Type 1 with an open contact is needed here, because only then is the customer's long contact
    // taken over.
    NewClientRecord record = Record(1);
    CApiError error;
    ASSERT_TRUE(SaveClient(record, error)) << error.m_sText;
    // The two-byte character would fill bytes 95 and 96. A plain cut at 95 would keep its first
    // byte alone, which is not valid UTF-8, so the whole character goes and 94 bytes remain.
    EXPECT_EQ(record.sContact, std::string(94, 'a'));
    EXPECT_EQ(Row(record.nBoxId, "length(contact)"), "94\n");
}

TEST_F(ClientCreation, AFailedCreationLeavesNoClientAuditOrDefaultRows)
{
    // An unknown customer of a type-1 client.
    {
        // The type matters: a type 0 client with this account number would be created with account
        // id 0.
        NewClientRecord record = Record(1, "NOBODY");
        CApiError error;
        EXPECT_FALSE(SaveClient(record, error));
        EXPECT_TRUE(HasKey(error, "QVERR_FAILED_TO_GET_ACC_INFO")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("NOBODY"), std::string::npos) << error.m_sText;
    }
    // A failure at every later step: the client row, each default table.
    std::vector<std::string> failing = {"qvbox"};
    for (const char* pszTable : kDefaultTables)
        failing.push_back(pszTable);
    // The later the failing table, the more inserts have already succeeded in the same
    // transaction. With qvbox_address, the last one, the client and five default rows have to be
    // rolled back. The counts after the loop would show anything left by any round.
    for (const std::string& sTable : failing) {
        // Each round must take its fault away again with StopFailing. Otherwise the next creation
        // would already stop at the earlier table and never reach its own. The checks in between
        // are EXPECTs, so a failed one does not skip that call.
        FailOn(sTable, "INSERT", "true");
        NewClientRecord record = Record(1);
        CApiError error;
        EXPECT_FALSE(SaveClient(record, error)) << sTable;
        EXPECT_EQ(error.m_nType, 0x304) << sTable;
        EXPECT_NE(error.m_sText.find("injected fault"), std::string::npos) << sTable << ": " << error.m_sText;
        StopFailing(sTable);
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox"), "0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), "0\n");
    std::string sAll;
    // Rows with box id 0 are left out because they belong to no client; storage_his_settings, for
    // one, keeps an account's own settings under that id.
    for (const char* pszTable : kDefaultTables)
        sAll += m_Db.Query(std::string("SELECT count(*) FROM ") + pszTable + " WHERE box_id <> 0");
    EXPECT_EQ(sAll, "0\n0\n0\n0\n0\n0\n");
    // The lock and the connection are free again: the next creation works.
    NewClientRecord record = Record(1);
    CApiError error;
    ASSERT_TRUE(SaveClient(record, error)) << error.m_sText;
    EXPECT_EQ(DefaultCounts(record.nBoxId), "1 1 1 1 1 1");
}

TEST_F(ClientCreation, ATemplateCopyGivesEveryTablesRowsUnderTheNewIds)
{
    // The template with a value of its own in every column the copy takes.
    const std::string sCopied =
        "account_num, status, status_date, type, connect_type, ip_phone, service_start_date, service_end_date, "
        "contact, billing_location_id, billing_scale, billing_scale_due, second_billing_scale, enc_cookie, "
        "last_invoice, consolidation, scan_flag, last_sysadm, backup_status, clear_date, credit_scale, "
        "zek_scale_id, new_system_ip, new_qvbox_snum, description, new_account_num, ext_group_id, "
        "activation_date, upgrade_priority";
    // The columns in sCopied get values that differ from one another, so two swapped columns would
    // show in the comparison. The same list serves the insert and that comparison, which keeps
    // them in step. Flags, location and multiple stand apart because the copy does not take them
    // over unchanged.
    ASSERT_TRUE(m_Db.Exec(
        "INSERT INTO qvbox (box_id, qvbox_snum, flags, location_id, multiple, " + sCopied +
        ") VALUES (110, 'TMPL', " + std::to_string(0x7F) +
        ", 60, 3, 'ACC', 1, 11, 2, 3, '10.0.0.1', 12, 13, 'Con', 14, 15, 16, 17, '\\x0102', 18, 19, 20, 21, 22, "
        "23, 24, 25, '10.9.9.9', 'NEWSN', 'Desc', 'NEWACC', 26, 27, 28)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, name, addr1, city, country, location_billing_id, email_addr) "
                          "VALUES (60, 'Office', 'Street 1', 'Town', 'CH', 61, 'a@b.c')"));
    const char* const kRows[] = {
        "INSERT INTO qvbox_quota (box_id, quota, quota_unit, method, warning_level1, warning_level2, "
        "warning_level3, stop_level, flag, account_id, last_warning_level, last_warning_time) "
        "VALUES (110, 5, 2, 1, 50, 60, 70, 5, 1, 5, 60, 99)",
        "INSERT INTO qvbox_size (box_id, qv_size, prot_size, lib_size, reset_time, prot_update_time, "
        "qv_update_time, prot_avg, qv_avg, prot_max, qv_max) VALUES (110, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
        "INSERT INTO storage_his_settings (cust_id, box_id, interval, keeplog) VALUES (5, 110, 60, 12)",
        "INSERT INTO clients_tools (box_id, tools, tool_detail, local_type) VALUES (110, '\\x0a0b', '\\x0c', 2)",
        "INSERT INTO qvbox_cluster (box_id, box_cluster_id) VALUES (110, 4)",
        "INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES (110, '10.0.0.0', '10.0.0.255'), "
        "(110, '192.168.0.0', '192.168.0.255')",
        "INSERT INTO bandwidth (box_id, cust_id, limit_toclient, schedid_toclient, limit_tosystem, "
        "schedid_tosystem) VALUES (110, 5, 100, 1, 200, 2)",
        "INSERT INTO client_backup_policy (account_id, box_id, flags, cookie, policy_text) "
        "VALUES (5, 110, 3, '\\x0d', 'policy')",
        "INSERT INTO hotfix_dir (cust_id, box_id, hotfix_dir) VALUES (5, 110, 'fixes')",
    };
    // qvbox_address gets two rows for the template, so the copy has to carry over several rows per
    // client and not just the first.
    for (const char* pszSQL : kRows)
        ASSERT_TRUE(m_Db.Exec(pszSQL)) << pszSQL;

    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(pDatabase, nullptr);
    CApiError error;
    // The new box id, client number and location id come from the caller; unlike SaveClient,
    // nothing here is read back from a record.
    ASSERT_TRUE(CreateClientFromTemplate(*pDatabase, "TMPL", 2000, "QVCX702000", 70, error)) << error.m_sText;

    // Making a copy uses up one of the template's multiple: 3 becomes 2. The copy itself starts
    // with 0.
    EXPECT_EQ(Row(110, "multiple"), "2\n");
    // -53 is the complement of 52 (0x34), so the mask clears bits 0x04, 0x10 and 0x20 and keeps
    // the others: 0x7F becomes 0x4B, that is 75.
    EXPECT_EQ(Row(2000, "qvbox_snum, flags, location_id, template_qvbox_snum, multiple, creation_date > 0"),
              "QVCX702000|" + std::to_string(0x7F & -53) + "|70|TMPL|0|t\n");
    EXPECT_EQ(Row(2000, sCopied), Row(110, sCopied));
    // The copy is a location of its own, added when it was made.
    EXPECT_EQ(m_Db.Query("SELECT to_jsonb(l) - 'id' - 'added_time' FROM location l WHERE id = 70"),
              m_Db.Query("SELECT to_jsonb(l) - 'id' - 'added_time' FROM location l WHERE id = 60"));
    // Each copied table: the template's rows, under the new box id.
    const char* const kTables[] = {"qvbox_quota", "qvbox_size", "storage_his_settings", "qvbox_address",
                                   "bandwidth", "client_backup_policy", "hotfix_dir"};
    // clients_tools and qvbox_cluster are not in this list and are checked after the loop. The
    // cluster row could not pass here, since its value changes in the copy.
    for (const char* pszTable : kTables) {
        const std::string sRows = std::string("SELECT to_jsonb(t) - 'box_id' FROM ") + pszTable +
                                  " t WHERE box_id = %1 ORDER BY 1::text";
        // Puts the box id in place of the %1 in a fresh copy of the text, so both sides are read
        // by the same query.
        auto Rows = [&](int64_t nBoxId) {
            std::string s = sRows;
            s.replace(s.find("%1"), 2, std::to_string(nBoxId));
            return m_Db.Query(s);
        };
        // Two empty results would compare equal, so the template must be seen to have rows before
        // the comparison means anything.
        EXPECT_FALSE(Rows(110).empty()) << pszTable;
        EXPECT_EQ(Rows(2000), Rows(110)) << pszTable;
    }
    // The bytes are read as hex text, which makes the result independent of the server's output
    // format for bytea.
    EXPECT_EQ(m_Db.Query("SELECT encode(tools, 'hex'), encode(tool_detail, 'hex'), local_type FROM clients_tools "
                         "WHERE box_id = 2000"),
              "0a0b|0c|2\n");
    // The template is in cluster 4, but its copy gets a row with cluster 0: membership is not
    // inherited.
    EXPECT_EQ(m_Db.Query("SELECT box_cluster_id FROM qvbox_cluster WHERE box_id = 2000"), "0\n");
}

TEST_F(ClientCreation, ATemplateMissingFromACopiedTableYieldsNoCopyThere)
{
    // This template has no rows in the side tables and no location: its location_id is 0.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, qvbox_snum, flags, location_id, multiple, account_num) "
                          "VALUES (111, 'BARE', 4, 0, 1, 'ACC')"));
    ApiDatabase* pDatabase = g_DBManager.GetConnection(0, false);
    ASSERT_NE(pDatabase, nullptr);
    CApiError error;
    ASSERT_TRUE(CreateClientFromTemplate(*pDatabase, "BARE", 2001, "QVCX702001", 71, error)) << error.m_sText;
    // Flag 4 is among the bits the copy clears, so 4 & -53 gives 0. The new location id is stored
    // in the client although no location row is made for it.
    EXPECT_EQ(Row(2001, "flags, location_id"), "0|71\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location"), "0\n");
    // The single 1 is qvbox_cluster, whose row is written for a copy even when the template has
    // none.
    EXPECT_EQ(DefaultCounts(2001), "0 0 0 0 1 0");
}

// Each new client adds a row to these tables, and each client made or
// removed reads or replaces its own rows: with many clients already there
// those look-ups go by index, never through the whole table.
TEST_F(ClientCreation, ThePerClientLookUpsOfTheSideRowsGoByIndexWithManyClients)
{
    const std::string sClients = " FROM generate_series(1, 20000) g";
    // g % 50 spreads the clients over accounts 0 to 49, 400 for each. Account 7 thus has many
    // rows, among which the first look-up wants only the one with box id 0.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_his_settings (cust_id, box_id) SELECT g % 50, g" + sClients));
    // These are the accounts' own settings, stored under box id 0, one for each of the accounts 1
    // to 50.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_his_settings (cust_id, box_id) SELECT g, 0 FROM "
                          "generate_series(1, 50) g"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id) SELECT g, 0" + sClients));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox_address (box_id) SELECT g" + sClients));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO clients_tools (box_id, local_type) SELECT g, 1" + sClients));
    // The planner chooses by its statistics. Without fresh ones after the bulk inserts, the plans
    // would depend on whether autovacuum had already run.
    ASSERT_TRUE(m_Db.Exec("ANALYZE storage_his_settings, qvbox_cluster, qvbox_address, clients_tools"));
    const char* const kLookUps[] = {
        // A new client's defaults, from its account's settings.
        "SELECT interval, keeplog FROM storage_his_settings WHERE cust_id = 7 AND box_id = 0",
        // A client made from a template, from the template's.
        "SELECT cust_id, 30000, interval, keeplog FROM storage_his_settings WHERE box_id = 7007",
        // The customer import's replaced rows and tools of a new client.
        "DELETE FROM qvbox_cluster WHERE box_id = 7007",
        "DELETE FROM qvbox_address WHERE box_id = 7007",
        "UPDATE clients_tools SET tools = NULL WHERE box_id = 7007",
        // A client's removal.
        "DELETE FROM storage_his_settings WHERE box_id = 7007",
        "DELETE FROM clients_tools WHERE box_id = 7007",
    };
    for (const char* pszSQL : kLookUps) {
        // Plain EXPLAIN plans a statement without running it, so the DELETEs and the UPDATE change
        // nothing and the later look-ups still find the same rows.
        const std::string sPlan = m_Db.Query(std::string("EXPLAIN ") + pszSQL);
        // "Index Cond" appears for plain, index-only and bitmap index scans alike. Asking for it,
        // rather than for the word "Index Scan", also rules out a plan that walks a whole index
        // and filters afterwards.
        EXPECT_NE(sPlan.find("Index Cond"), std::string::npos) << pszSQL << "\n" << sPlan;
        EXPECT_EQ(sPlan.find("Seq Scan"), std::string::npos) << pszSQL << "\n" << sPlan;
    }
}
