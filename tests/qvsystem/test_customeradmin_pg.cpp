// Creating customers on a server database of the test's own: the numbers
// and names they get, the refusals that store nothing, a failing default
// row that leaves no customer behind; the removal of unused locations, the
// storage-group check and the sales groups' web ids.
#include <gtest/gtest.h>

#include <string>

#include "common/buildpaths.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvsystem/operator/customers/customersave.h"
#include "qvsystem/operator/customers/salegroupwebid.h"
#include "qvsystem/operator/customers/unusedlocations.h"
#include "qvsystem/operator/customers/extgroupstorage.h"

namespace {

// Fixture for the customer, location, storage-group and web-id calls. Tests seed tables through
// m_Db with plain SQL, make the call, then compare both the returned values and the rows left in
// the database. Rows seeded that way bypass SaveCustomer, so they bring no default rows and no
// audit rows of their own.
class CustomerAdmin : public CServerDatabaseTest {
protected:
    CustomerAdmin() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}

    // A console's new customer of that name and number (status 0x02).
    CustomerRecord Console(const std::string& sCompany, const std::string& sNumber = "",
                           const std::string& sContact = "Pat Doe")
    {
        CustomerRecord record;
        record.sCompanyName = sCompany;
        record.sAccountNumber = sNumber;
        record.sContact = sContact;
        // This status asks for the number and the name to be worked out. Tests that want another
        // path overwrite it after the call, as the import and plain-template records do.
        record.nStatus = kStatusPrepareNames;
        record.sUser = "acctmgr";
        record.sEmail = "pat@example.com";
        return record;
    }
    // Saves it; the stored "number|company" or the error's text.
    std::string Save(CustomerRecord record)
    {
        // The record is a by-value copy, so the number and name SaveCustomer fills in show up in
        // the returned text while the caller's record stays as it was.
        CApiError error;
        if (!SaveCustomer(record, error))
            return "error " + std::to_string(error.m_nType) + ": " + error.m_sText;
        return record.sAccountNumber + "|" + record.sCompanyName;
    }
    std::string Count(const std::string& sTable)
    {
        // The query result ends its row with a line break, so expected counts read "16\n" and
        // several counts can simply be joined.
        return m_Db.Query("SELECT count(*) FROM " + sTable);
    }
};

} // namespace

TEST_F(CustomerAdmin, NumbersAndNamesOfNewCustomers)
{
    // A name of 34 characters and one of 35.
    const std::string s34(34, 'N');
    // With " - " and a ten-character number, 34 characters grow to 47 and the completed name is
    // stored. 35 would grow to 48, and that duplicate keeps its name unchanged.
    const std::string s35 = std::string(35, 'L');
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                          "(900, 'X1', '" + s34 + "'), (901, 'X2', '" + s35 + "')"));
    // A number taken now and one that a renumbered customer had.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
                          "(902, 'TAKEN1', 'Old Co'), (903, 'GLOBE00001', 'Globex')"));
    // Old numbers count as taken too. For Globex the walk meets GLOBE00001 in customer and
    // GLOBE00002 here, so it ends at GLOBE00003.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_customer_num (old_account_num, new_account_num) VALUES "
                          "('RENUM1', 'X9'), ('GLOBE00002', 'X8')"));

    CustomerRecord imported = Console("Initech", "FREE1");
    imported.nStatus = kStatusImported;
    CustomerRecord importedTaken = Console("Initech Two", "TAKEN1");
    importedTaken.nStatus = kStatusImported;
    CustomerRecord importedRenumbered = Console("Hooli", "RENUM1");
    importedRenumbered.nStatus = kStatusImported;
    // With status 0 the # signs are not expanded: "AB###" is stored literally, which is why saving
    // it a second time collides with itself.
    CustomerRecord plainTemplate = Console("Plain", "AB###");
    plainTemplate.nStatus = 0;

    // The order of the cases matters, because later ones rely on rows stored by earlier ones: the
    // second Acme needs the first, and the used-up template needs FREE1 from the import. "Acme
    // Widgets Ltd" gives the letters ACMEW, skipping the blank, then a five-digit counter. In a
    // given template @ starts at A and # at 1, so "Z@#" becomes ZA1. "FREE?" runs through 1 to 9
    // and A to Z; FREE0 is free here and still not handed out.
    const struct {
        const char* pszCase;
        CustomerRecord record;
        std::string sExpected;
    } cases[] = {
        {"name template", Console("Acme Widgets Ltd"), "ACMEW00001|Acme Widgets Ltd"},
        {"its next number, the duplicate name completed", Console("Acme Widgets Ltd"),
         "ACMEW00002|Acme Widgets Ltd - ACMEW00002"},
        {"punctuation only", Console("*** ---"), "ACCNT00001|*** ---"},
        {"name from the contact", Console("", "", "John Smith"), "SMITH00001| Smith"},
        {"duplicate of 34 characters", Console(s34), "NNNNN00001|" + s34 + " - NNNNN00001"},
        {"duplicate of 35 characters", Console(s35), "LLLLL00001|" + s35},
        {"the template's walk skips taken and renumbered numbers", Console("Globex Inc"),
         "GLOBE00003|Globex Inc"},
        {"a given template", Console("Zeta", "Z@#"), "ZA1|Zeta"},
        {"an import keeps a free number", imported, "FREE1|Initech"},
        {"an import of a taken number gets one of its name", importedTaken, "INITE00001|Initech Two"},
        {"an import of a renumbered number too", importedRenumbered, "HOOLI00001|Hooli"},
        {"without name preparation a template is stored as it is", plainTemplate, "AB###|Plain"},
        {"and refused the second time", plainTemplate,
         "error 769: A customer with the same account number already exists."},
        {"a taken number", Console("Dup", "TAKEN1"),
         "error 769: A customer with the same account number already exists."},
        {"a lower-case template", Console("Lower", "ab#"),
         "error 769: The account number provided contains characters that are not allowed!"},
        {"a used-up template", Console("Full", "FREE?"),
         "error 769: Limit reached! You cannot create any more accounts with this Account Number Template!"},
    };
    // FREE1 to FREE9 and FREEA to FREEZ taken (FREE1 by the import above).
    for (char c : std::string("23456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        ASSERT_TRUE(m_Db.Exec("INSERT INTO history_customer_num (old_account_num) VALUES ('FREE" + std::string(1, c) +
                              "')"));
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the case name in
    // the message tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(Save(c.record), c.sExpected) << c.pszCase;

    // Twelve stored, each with its default rows and one audit row.
    EXPECT_EQ(Count("customer"), "16\n");
    // 16 customers less the four seeded by SQL leaves the twelve that went through SaveCustomer;
    // the four refused cases added no quota row.
    EXPECT_EQ(Count("customer_quota"), "12\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM storage_his_settings WHERE box_id = 0 AND interval = 1440"), "12\n");
    // The second Acme customer does not match this pattern, since its number and its completed
    // name both carry ACMEW00002. One row therefore means one audit entry for the first customer.
    EXPECT_EQ(m_Db.Query("SELECT userid, type, table_id, remark FROM qv_audit WHERE remark LIKE '%ACMEW00001%'"),
              "acctmgr|1|3|Insert: account_num='ACMEW00001', company_name='Acme Widgets Ltd'\n");
    // The status is stored as the console sent it, and the contact keeps its full text although
    // the company name was derived from it.
    EXPECT_EQ(m_Db.Query("SELECT status, email, contact FROM customer WHERE account_num = 'SMITH00001'"),
              "2|pat@example.com|John Smith\n");
}

TEST_F(CustomerAdmin, AnEmptyContactComesFromTheBillingDetailsOrIsUnknown)
{
    // Location 10 points to billing row 20, while 11 has billing id 0 and so offers no contact to
    // fall back on.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, location_billing_id) VALUES (10, 20), (11, 0)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location_billing (id, contact) VALUES (20, 'Billing Person')"));
    CustomerRecord billed = Console("Billed", "", "");
    billed.nLocationId = 10;
    CustomerRecord unknown = Console("Unknown", "", "");
    unknown.nLocationId = 11;
    CApiError error;
    ASSERT_TRUE(SaveCustomer(billed, error)) << error.m_sText;
    ASSERT_TRUE(SaveCustomer(unknown, error)) << error.m_sText;
    // The contact found is written back into the caller's record as well as into the row, so both
    // are checked.
    EXPECT_EQ(billed.sContact, "Billing Person");
    EXPECT_EQ(unknown.sContact, "<Unknown>");
    EXPECT_EQ(m_Db.Query("SELECT account_num, contact, location_id FROM customer ORDER BY account_id"),
              "BILLE00001|Billing Person|10\nUNKNO00001|<Unknown>|11\n");
}

TEST_F(CustomerAdmin, AFailingDefaultRowLeavesNoCustomerAndNoAuditRow)
{
    // A trigger that raises an exception makes the insert of a default row fail inside the
    // database, so the test needs no hook in the code under test.
    ASSERT_TRUE(m_Db.Exec("CREATE FUNCTION qv_injected_fault() RETURNS trigger LANGUAGE plpgsql "
                          "AS $$ BEGIN RAISE EXCEPTION 'injected fault'; END $$"));
    ASSERT_TRUE(m_Db.Exec("CREATE TRIGGER qv_injected_fault BEFORE INSERT ON storage_his_settings "
                          "FOR EACH ROW EXECUTE FUNCTION qv_injected_fault()"));
    CustomerRecord record = Console("Acme");
    CApiError error;
    EXPECT_FALSE(SaveCustomer(record, error));
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_NE(error.m_sText.find("injected fault"), std::string::npos) << error.m_sText;
    // The caller's record must not show a number that was never stored.
    EXPECT_EQ(record.sAccountNumber, "");
    // The three counts are joined into one string, one line per table. A customer, quota or audit
    // row that survived the failure would turn its 0 into something else.
    EXPECT_EQ(Count("customer") + Count("customer_quota") + Count("qv_audit"), "0\n0\n0\n");

    ASSERT_TRUE(m_Db.Exec("DROP TRIGGER qv_injected_fault ON storage_his_settings"));
    // The retry gets 00001 again, so the failed attempt did not use up a number. A name with fewer
    // than five letters gives a shorter prefix, here ACME.
    EXPECT_EQ(Save(Console("Acme")), "ACME00001|Acme");
}

TEST_F(CustomerAdmin, UnusedLocationsGoButTheNewestThoseInUseAndThoseJustAdded)
{
    // 1 a customer's, 2 a customer's billing, 3 a client's, 4 a client's
    // billing; 5, 6 and 8 unused (5 and 8 with billing rows), 7 unused only
    // once the test's client leaves it; all added long ago.  9 and 10
    // unused, added a moment ago (10 with a billing row).
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, location_billing_id, added_time) VALUES "
                          "(1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0), (5, 50, 0), (6, 0, 0), (7, 70, 0), "
                          "(8, 80, 0)"));
    // Leaving out added_time lets the column's default apply, which makes these two fresh; the
    // rows above set it to 0 explicitly.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, location_billing_id) VALUES (9, 0), (10, 100)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO location_billing (id) VALUES (50), (70), (80), (100)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, location_id, billing_location_id) "
                          "VALUES (1, 'A', 1, 2)"));
    // Client 2 uses location 7 both as its location and as its billing location, so deleting that
    // one row later frees 7 completely.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, location_id, billing_location_id) VALUES (1, 3, 4), (2, 7, 7)"));
    CApiError error;
    ASSERT_TRUE(DeleteUnusedLocations("tidy", error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location"), "1,2,3,4,7,9,10\n");
    // A billing row goes together with its location: 50 and 80 went with 5 and 8, while 70 and 100
    // stay because 7 and 10 do.
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location_billing"), "70,100\n");
    // Each removal audited: the billing rows first, then the locations.
    EXPECT_EQ(m_Db.Query("SELECT userid, type, table_id, remark FROM qv_audit ORDER BY id"),
              "tidy|2|14|Delete: id='50'\ntidy|2|14|Delete: id='80'\ntidy|2|13|Delete: id='5', name=''\n"
              "tidy|2|13|Delete: id='6', name=''\ntidy|2|13|Delete: id='8', name=''\n");

    // Nothing more to remove.
    ASSERT_TRUE(DeleteUnusedLocations("tidy", error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location"), "7\n");
    // Still the five entries of the first run, two billing rows and three locations: a run that
    // removes nothing writes no audit row.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), "5\n");
    // The client leaves 7: it goes; 9 stays while it is fresh.
    ASSERT_TRUE(m_Db.Exec("DELETE FROM qvbox WHERE box_id = 2"));
    ASSERT_TRUE(DeleteUnusedLocations("tidy", error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location"), "1,2,3,4,9,10\n");
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location_billing"), "100\n");
    // A day later 9 goes as well; 10, the newest, stays.
    ASSERT_TRUE(m_Db.Exec("UPDATE location SET added_time = added_time - " +
                          std::to_string(kFreshLocationSeconds + 1) + " WHERE id IN (9, 10)"));
    ASSERT_TRUE(DeleteUnusedLocations("tidy", error)) << error.m_sText;
    // Both were aged past the fresh period and neither is in use, so 10 survives purely as the
    // newest, and its billing row 100 with it.
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location"), "1,2,3,4,10\n");
    EXPECT_EQ(m_Db.Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM location_billing"), "100\n");
}

TEST_F(CustomerAdmin, StorageGroupsWithoutLocationsAreRefusedByName)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_groups (ext_group_id, ext_group_name) VALUES (5, 'Fast disks'), "
                          "(6, 'Archive')"));
    ApiDatabase* pDatabase = nullptr;
    CApiError error;
    {
        pDatabase = sysdb::Connection(error);
        ASSERT_NE(pDatabase, nullptr) << error.m_sText;
    }
    const std::string sEmpty =
        "This Storage Group is not associated with any Extensible Storage Location. Select another Storage Group.";
    // Group 0 has no row in storage_groups and is reported as Default. Group 9 has none either and
    // is still refused, with empty parentheses for the name.
    const struct {
        int64_t nGroup;
        std::string sExpected;
    } before[] = {{0, sEmpty + " (Default)"}, {5, sEmpty + " (Fast disks)"}, {9, sEmpty + " ()"}};
    for (const auto& c : before) {
        // A fresh error object for each case keeps the text of an earlier refusal from satisfying
        // a later check.
        CApiError refused;
        EXPECT_FALSE(CheckExtGroupHasStorage(*pDatabase, c.nGroup, refused)) << c.nGroup;
        // 0x301 is 769 in decimal, the same type the customer refusals above show as "error 769".
        EXPECT_EQ(refused.m_nType, 0x301) << c.nGroup;
        EXPECT_EQ(refused.m_sText, c.sExpected) << c.nGroup;
    }
    ASSERT_TRUE(m_Db.Exec("INSERT INTO storage_locations (path, ext_group_id) VALUES ('/a/', 0), ('/b/', 5)"));
    EXPECT_TRUE(CheckExtGroupHasStorage(*pDatabase, 0, error)) << error.m_sText;
    EXPECT_TRUE(CheckExtGroupHasStorage(*pDatabase, 5, error)) << error.m_sText;
    // Group 6 exists and other groups now have locations, yet it stays refused: a location counts
    // for its own group alone.
    EXPECT_FALSE(CheckExtGroupHasStorage(*pDatabase, 6, error));
}

TEST_F(CustomerAdmin, SalesGroupWebIdsAreRandomDigitsAndAFailedLookUpIsReported)
{
    CApiError error;
    std::string sFirst;
    std::string sSecond;
    ASSERT_TRUE(NewSaleGroupWebId(sFirst, error)) << error.m_sText;
    ASSERT_TRUE(NewSaleGroupWebId(sSecond, error)) << error.m_sText;
    for (const std::string& s : {sFirst, sSecond}) {
        ASSERT_EQ(s.size(), 10u) << s;
        EXPECT_EQ(s[0], 'V') << s;
        // The search starts at index 1 to pass over the leading V; npos means the other nine
        // characters are all digits.
        EXPECT_EQ(s.find_first_not_of("0123456789", 1), std::string::npos) << s;
    }
    // The test stores neither id, so the difference has to come from the random draw and not from
    // the first id being found as taken.
    EXPECT_NE(sFirst, sSecond);

    // Without the column the look-up for an id already in use fails in the database, which must
    // surface as an error instead of an unchecked id.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE sale_groups DROP COLUMN web_sid"));
    // A marker value shows that a failed call leaves the output string untouched.
    std::string sFailed = "unchanged";
    EXPECT_FALSE(NewSaleGroupWebId(sFailed, error));
    EXPECT_EQ(error.m_nType, sysdb::kDatabaseErrorType);
    EXPECT_EQ(sFailed, "unchanged");
}
