// Customer and client record files in a temporary storage location, kept in
// line with their rows on the test PostgreSQL server: what is written, when
// nothing is written, how keys and the cookie are read, the read limit, and
// a value the file cannot hold; and the restore_log insert.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "api/eventlog.h"
#include "common/overridesettings.h"
#include "common/timezone.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "storagedbfixture.h"
#include "sysrecords/recordfiles.h"

namespace {

// 32 hex digits for 16 bytes. The letters A to F make the digit case visible: the files are
// expected with upper-case digits, and one test feeds the lower-case form.
constexpr const char* kCookieHex = "00112233445566778899AABBCCDDEEFF";

// Gives each test two customers and one client. Customer 57 and its client 12 have a cookie and a
// location, customer 58 has neither. The folders exist but hold no record file yet, so a test that
// needs an older file puts it there itself.
class RecordFiles : public CStorageDbTest {
protected:
    void SetUp() override
    {
        CStorageDbTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp only returns from that function, so it has
        // to be asked for here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Customer and client get different locations, so an address taken from the wrong row
        // shows up in the file comparison.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO location (id, email_addr) VALUES (900, 'ann@example.com'), "
                              "(901, 'box@example.com')"));
        // After C++ escaping the server sees '\x0011...', PostgreSQL's hex form for bytea.
        // Customer 58 points at location 0, for which no row is inserted.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, enc_cookie, "
                              "location_id) VALUES (57, 'A-57', 'Acme', 'Ann', '\\x" +
                              std::string(kCookieHex) + "', 900), (58, 'A-58', 'Nowhere', 'Bob', NULL, 0)"));
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, description, contact, "
                              "enc_cookie, location_id) VALUES (12, 'A-57', 'C-12', 'Laptop', 'Cid', '\\x" +
                              std::string(kCookieHex) + "', 901)"));
        // Saving needs the folder to be there already; SaveFailures relies on this with account
        // 70, which gets none.
        PutDir(CustomerFolder(57));
        PutDir(CustomerFolder(58));
        PutDir(ClientFolder());
    }
    // Logical path with its trailing slash, "data/1/57/" for account 57, so a file name can be
    // appended directly. Physical() turns it into the path on disk.
    static std::string CustomerFolder(int64_t nAccountId)
    {
        std::string s;
        g_sPathManager.GetSetPath(s, nAccountId);
        return s;
    }
    static std::string ClientFolder()
    {
        std::string s;
        g_sPathManager.GetSetPath(s, 57, 12);
        return s;
    }
    std::string CustomerFile(int64_t nAccountId = 57) const
    {
        return ReadFile(CustomerFolder(nAccountId) + "_cust.ini");
    }
    // The exact bytes of a written file: keys in alphabetical order, padded to the longest one
    // ("Customer Name", 13 characters), then " : " and the value. The client file follows the same
    // pattern with a width of 11.
    static std::string ExpectedCustomer57()
    {
        return std::string("Account Num   : A-57\n"
                           "Contact       : Ann\n"
                           "Customer Name : Acme\n"
                           "E-Mail        : ann@example.com\n"
                           "Enc Cookie    : ") +
               kCookieHex + "\n";
    }
};

TEST_F(RecordFiles, CustomerFileIsWrittenFromItsRow)
{
    EXPECT_EQ(CustomerRecordFilePath(57), "data/1/57/_cust.ini");
    CApiError error;
    // A stale number from an earlier call; a successful save must reset it to 0.
    error.m_nNumber = 99;
    ASSERT_TRUE(SaveCustomerRecordFile(57, error)) << error.m_sText;
    EXPECT_EQ(error.m_nNumber, 0);
    EXPECT_EQ(CustomerFile(), ExpectedCustomer57());
}

TEST_F(RecordFiles, FileThatMatchesTheRowIsNotRewritten)
{
    // Other key case, other padding, lower-case cookie digits and a comment
    // line that a rewrite would drop.
    const std::string sFile = std::string("; written by hand\n"
                                          "account num:A-57\n"
                                          "  CONTACT      :    Ann\n"
                                          "customer name : Acme\n"
                                          "e-mail : ann@example.com\n"
                                          "enc cookie : ") +
                              "00112233445566778899aabbccddeeff\n";
    PutFile(CustomerFolder(57) + "_cust.ini", sFile);
    CApiError error;
    ASSERT_TRUE(SaveCustomerRecordFile(57, error)) << error.m_sText;
    // The save returns true whether or not it writes, so only the unchanged bytes show that the
    // file was left alone.
    EXPECT_EQ(CustomerFile(), sFile);
}

TEST_F(RecordFiles, ChangedValuesAndCookieAreRewritten)
{
    // Several differences at once: the contact in another case, a cookie of 2 bytes instead of 16,
    // and no name or e-mail key. The test does not tell which of them caused the rewrite.
    PutFile(CustomerFolder(57) + "_cust.ini", "Account Num : A-57\nContact : ann\nEnc Cookie : 0011\n");
    CApiError error;
    ASSERT_TRUE(SaveCustomerRecordFile(57, error)) << error.m_sText;
    EXPECT_EQ(CustomerFile(), ExpectedCustomer57());
}

TEST_F(RecordFiles, CustomerWithoutLocationOrCookie)
{
    // No location row: "E-Mail" empty; no cookie in the row nor in the file:
    // no "Enc Cookie" key.
    CApiError error;
    ASSERT_TRUE(SaveCustomerRecordFile(58, error)) << error.m_sText;
    // An empty value keeps its key, the colon and the space after it, whereas a missing cookie
    // drops the whole line.
    EXPECT_EQ(CustomerFile(58), "Account Num   : A-58\n"
                                "Contact       : Bob\n"
                                "Customer Name : Nowhere\n"
                                "E-Mail        : \n");
}

// A missing customer row is no error for the save: with the folder in place it succeeds and writes
// the four text keys without values.
TEST_F(RecordFiles, MissingRowWritesEmptyValues)
{
    PutDir(CustomerFolder(60));
    CApiError error;
    ASSERT_TRUE(SaveCustomerRecordFile(60, error)) << error.m_sText;
    EXPECT_EQ(CustomerFile(60), "Account Num   : \n"
                                "Contact       : \n"
                                "Customer Name : \n"
                                "E-Mail        : \n");
}

TEST_F(RecordFiles, OnlyTheFirst32768BytesAreRead)
{
    // The keys lie behind a comment line that fills the read limit: they are
    // not seen, so the file is rewritten.
    const std::string sFile = "; " + std::string(32800, 'x') + "\n" + ExpectedCustomer57();
    PutFile(CustomerFolder(57) + "_cust.ini", sFile);
    CApiError error;
    ASSERT_TRUE(SaveCustomerRecordFile(57, error)) << error.m_sText;
    EXPECT_EQ(CustomerFile(), ExpectedCustomer57());
}

TEST_F(RecordFiles, RefusedValueFailsTheSaveAndKeepsTheOldFile)
{
    // The server turns \n in the E'' string into a real line break. Written as it is, the contact
    // would add a line to the file that reads as a key of its own.
    ASSERT_TRUE(m_Db.Exec("UPDATE customer SET contact = E'Ann\\nInjected : 1' WHERE account_id = 57"));
    // Differs from the row, so the save has a reason to write and the unchanged file proves the
    // refusal.
    const std::string sOld = "Account Num : A-57\n";
    PutFile(CustomerFolder(57) + "_cust.ini", sOld);
    CApiError error;
    EXPECT_FALSE(SaveCustomerRecordFile(57, error));
    EXPECT_EQ(error.m_nNumber, extendfs::KeyNumber("QVERR_RECORD_FILE_VALUE_REFUSED"));
    EXPECT_NE(error.m_sText.find("Contact"), std::string::npos) << error.m_sText;
    EXPECT_EQ(CustomerFile(), sOld);
    // The refusal is also logged as an event; the flush comes before the count so that the row is
    // in the table when it is queried.
    FlushEventLog();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM event_log WHERE error = " +
                         std::to_string(extendfs::KeyNumber("QVERR_RECORD_FILE_VALUE_REFUSED"))),
              "1\n");
}

TEST_F(RecordFiles, SaveFailures)
{
    // No customer folder in the storage: the write fails.
    CApiError error;
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (70, 'A-70')"));
    EXPECT_FALSE(SaveCustomerRecordFile(70, error));
    EXPECT_NE(error.m_nNumber, 0);

    // A failing query: the database error.
    ASSERT_TRUE(m_Db.Exec("ALTER TABLE qvbox RENAME TO qvbox_gone"));
    // Start from a fresh error, so that the type checked below comes from this call and not from
    // the failed write above.
    error = CApiError();
    EXPECT_FALSE(SaveClientRecordFile(57, 12, error));
    EXPECT_EQ(error.m_nType, 0x304);
    // The client folder does exist, so the missing file shows that nothing is written after a
    // failed query.
    EXPECT_FALSE(std::filesystem::exists(Physical(ClientFolder() + "_client.ini")));
}

TEST_F(RecordFiles, ClientFileRoundTrip)
{
    EXPECT_EQ(ClientRecordFilePath(57, 12), "data/1/57/12/_client.ini");
    CApiError error;
    ASSERT_TRUE(SaveClientRecordFile(57, 12, error)) << error.m_sText;
    EXPECT_EQ(ReadFile(ClientFolder() + "_client.ini"), std::string("Client Num  : C-12\n"
                                                                    "Contact     : Cid\n"
                                                                    "Description : Laptop\n"
                                                                    "E-Mail      : box@example.com\n"
                                                                    "Enc Cookie  : ") +
                                                            kCookieHex + "\n");
    // Reading back maps the keys to shared fields: "Client Num" to sNumber and "Description" to
    // sName.
    RecordFileValues values;
    ASSERT_TRUE(LoadClientRecordFile(57, 12, values, error)) << error.m_sText;
    EXPECT_EQ(values.sNumber, "C-12");
    EXPECT_EQ(values.sName, "Laptop");
    EXPECT_EQ(values.sContact, "Cid");
    EXPECT_EQ(values.sEmail, "box@example.com");
    EXPECT_EQ(values.cookie[0], 0x00);
    EXPECT_EQ(values.cookie[15], 0xFF);
}

TEST_F(RecordFiles, LoadingTakesWhatTheFileHas)
{
    RecordFileValues values;
    CApiError error;
    EXPECT_FALSE(LoadCustomerRecordFile(57, values, error));
    // A missing file is reported with the system's errno value.
    EXPECT_EQ(error.m_nNumber, ENOENT);

    // Keys in any case; a short cookie reads as none.
    PutFile(CustomerFolder(57) + "_cust.ini", "CUSTOMER NAME : Acme\nenc cookie : 0011\n");
    ASSERT_TRUE(LoadCustomerRecordFile(57, values, error)) << error.m_sText;
    EXPECT_EQ(values.sNumber, "");
    EXPECT_EQ(values.sName, "Acme");
    // "0011" gives 2 of the 16 bytes. The load still succeeds and keeps the other values.
    EXPECT_FALSE(values.HasCookie());

    PutFile(CustomerFolder(57) + "_cust.ini", std::string("Enc Cookie : ") + kCookieHex + "\n");
    ASSERT_TRUE(LoadCustomerRecordFile(57, values, error)) << error.m_sText;
    // A full cookie counts as present even though its first byte is zero.
    EXPECT_TRUE(values.HasCookie());
}

TEST_F(RecordFiles, RestoreLogRows)
{
    CApiError error;
    // The size is above the 32-bit range, so a narrowed value would show. The two booleans end up
    // in flags, the first as 1 and the second as 2: true/true is stored as 3, false/true as 2,
    // true/false as 1.
    ASSERT_TRUE(InsertRestoreLog(2, 1700000000, 44, true, true, 7, 1.5e10, 12, 3, error)) << error.m_sText;
    ASSERT_TRUE(InsertRestoreLog(1, 1700000001, 45, false, true, 0, 10, 12, 4, error)) << error.m_sText;
    ASSERT_TRUE(InsertRestoreLog(1, 1700000002, 46, true, false, 0, 10, 12, 5, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT rst_type, rst_size::float8, rst_time, session_id, box_id, req_id, flags, reason "
                         "FROM restore_log ORDER BY session_id"),
              "2|15000000000|1700000000|44|12|3|3|7\n"
              "1|10|1700000001|45|12|4|2|0\n"
              "1|10|1700000002|46|12|5|1|0\n");

    ASSERT_TRUE(m_Db.Exec("DROP TABLE restore_log"));
    EXPECT_FALSE(InsertRestoreLog(1, 1, 1, false, false, 0, 0, 1, 1, error));
    EXPECT_EQ(error.m_nType, 0x304);
}

// The end of the current restore term in local time, across both clock
// changes, February of a leap year and not, the year's last short term and
// a setting out of range; each time is worked out by the database from the
// local wall-clock text.
TEST_F(RecordFiles, RestoreTermEndsAtTheLastLocalSecondOfTheTermsLastMonth)
{
    // Must be the same zone as in the SQL text below, since RestoreTermEnd works in the local time
    // of the process.
    CScopedTimeZone berlin("Europe/Berlin");
    COverrideSettings settings;
    // AT TIME ZONE reads the text as Berlin wall-clock time and the epoch gives UTC seconds, so
    // the expected values do not depend on the code under test.
    const auto Local = [&](const std::string& sWallClock) {
        const std::string sValue =
            m_Db.Query("SELECT extract(epoch FROM timestamp '" + sWallClock + "' AT TIME ZONE 'Europe/Berlin')::bigint");
        return std::stoll(sValue);
    };
    struct Case {
        long nMonths;
        const char* pszNow;
        const char* pszEnd;  // nullptr: no terms, 0
    };
    // Terms are counted from January: 5 months give January to May, June to October and a short
    // November to December. On 10 March 2026 Berlin is at UTC+1 but on 31 March at UTC+2, so an
    // end worked out with the offset of "now" would be an hour off. A time equal to the last
    // second still belongs to its term.
    const Case cases[] = {
        {0, "2026-03-10 12:00:00", nullptr},
        {1, "2026-03-10 12:00:00", "2026-03-31 23:59:59"},  // ends after the spring change
        {1, "2026-03-31 23:59:59", "2026-03-31 23:59:59"},
        {1, "2026-04-01 00:00:00", "2026-04-30 23:59:59"},
        {1, "2026-10-24 12:00:00", "2026-10-31 23:59:59"},  // ends after the autumn change
        {1, "2024-02-10 08:00:00", "2024-02-29 23:59:59"},
        {1, "2025-02-10 08:00:00", "2025-02-28 23:59:59"},
        {3, "2026-02-15 00:00:00", "2026-03-31 23:59:59"},
        {3, "2026-10-26 03:00:00", "2026-12-31 23:59:59"},
        {5, "2026-12-01 00:00:00", "2026-12-31 23:59:59"},  // the year's last, shorter term
        {12, "2024-02-29 00:00:00", "2024-12-31 23:59:59"},
        {13, "2026-01-05 00:00:00", "2026-12-31 23:59:59"},  // held at 12
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nMonths) + " " + c.pszNow);
        settings.SetLong(configid::kRestoreTermMonths, c.nMonths);
        EXPECT_EQ(RestoreTermEnd(Local(c.pszNow)), c.pszEnd == nullptr ? 0 : Local(c.pszEnd));
    }
}

// A logged restore keeps the term end of the moment it was written.
TEST_F(RecordFiles, ARestoreKeepsTheCurrentTermEnd)
{
    COverrideSettings settings;
    settings.SetLong(configid::kRestoreTermMonths, 1);
    CApiError error;
    // Taken before and after the insert, because a month may end in between; the stored value has
    // to match one of the two.
    const int64_t nBefore = RestoreTermEnd(time(nullptr));
    // The restore time passed is 1, in January 1970, so a term end derived from it instead of the
    // current clock would match neither value.
    ASSERT_TRUE(InsertRestoreLog(1, 1, 1, false, false, 0, 1, 1, 1, error)) << error.m_sText;
    const int64_t nAfter = RestoreTermEnd(time(nullptr));
    const std::string sStored = m_Db.Query("SELECT term_end FROM restore_log");
    EXPECT_TRUE(sStored == std::to_string(nBefore) + "\n" || sStored == std::to_string(nAfter) + "\n") << sStored;
    // Without this the test would also pass with terms switched off, when all the values are 0.
    EXPECT_GT(nBefore, 0);
}

}  // namespace
