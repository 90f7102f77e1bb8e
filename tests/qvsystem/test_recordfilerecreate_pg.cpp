// Customers and clients re-created from their record files in a temporary
// storage location, on the test PostgreSQL server: the location, owner and
// default rows, the audit rows, the director's sequences, and that a failed
// re-creation leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/database/recordfilerecreate.h"
#include "qvsystem/director/director.h"
#include "sysrecords/storagedbfixture.h"

namespace {

// Cases put a small "key : value" record file into the folder of a customer or client, call the
// re-creation function and read the tables back as text, with columns joined by "|" and one line
// per row. The fixture sets the director's sequences to known numbers first, so the ids that a
// re-creation draws or raises can be stated exactly. Success is checked in the rows, the audit and
// the sequences; failure is checked by all three staying as they were.
constexpr const char* kCookieHex = "00112233445566778899AABBCCDDEEFF";

class RecordFileRecreate : public CStorageDbTest {
protected:
    RecordFileRecreate() : CStorageDbTest(true) {}

    void SetUp() override
    {
        CStorageDbTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before the director is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A sequence holds the last id used: from 300 the next locations are 301 and 302. The
        // other two start below the ids 57 and 121 used in the cases, so raising them is visible.
        g_LocalQvDirector.setSysID(CQvDirector::kLocationIds, 300);
        g_LocalQvDirector.setSysID(CQvDirector::kAccountIds, 40);
        g_LocalQvDirector.setSysID(CQvDirector::kBoxIds, 90);
    }
    void PutCustomerFile(int64_t nAccountId, const std::string& sText)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId);
        // The file name is appended without a separator, so the folder text has to end in one
        // already.
        PutFile(sFolder + "_cust.ini", sText);
    }
    void PutClientFile(int64_t nAccountId, int64_t nBoxId, const std::string& sText)
    {
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, nAccountId, nBoxId);
        PutFile(sFolder + "_client.ini", sText);
    }
    // Rows of the tables a re-creation writes, as one text.
    std::string Written()
    {
        // One row per table in the order of the branches. A table added here also needs its line
        // in the expected text of the callers.
        return m_Db.Query("SELECT 'location', count(*) FROM location UNION ALL "
                          "SELECT 'customer', count(*) FROM customer UNION ALL "
                          "SELECT 'qvbox', count(*) FROM qvbox UNION ALL "
                          "SELECT 'customer_quota', count(*) FROM customer_quota UNION ALL "
                          "SELECT 'qvbox_quota', count(*) FROM qvbox_quota");
    }
};

TEST_F(RecordFileRecreate, CustomerRowsComeFromTheFile)
{
    // The key is in lower case here and capitalised in the other cases, so keys must match
    // regardless of case.
    PutCustomerFile(57, std::string("account num : A-57\nCustomer Name : Acme\nContact : Ann\n"
                                    "E-Mail : ann@example.com\nEnc Cookie : ") +
                            kCookieHex + "\n");
    CApiError error;
    ASSERT_TRUE(RecreateCustomerFromRecordFile(57, error)) << error.m_sText;
    EXPECT_EQ(error.m_nNumber, 0);

    // The account number becomes the location's name, and address fields the file lacks get
    // placeholders. Id 301 is the sequence's 300 plus one.
    EXPECT_EQ(m_Db.Query("SELECT id, name, addr1, city, prov_state, postal_zip, country, phone, email_addr "
                         "FROM location"),
              "301|A-57|<Unknown>|<Unknown>|??|<Unknown>|???|<Unknown>|ann@example.com\n");
    // The date depends on the clock, so only its being set is compared. encode() prints lower-case
    // hex, hence the cookie's changed case.
    EXPECT_EQ(m_Db.Query("SELECT account_id, account_num, company_name, contact, status, status_date > 0, "
                         "encode(enc_cookie, 'hex'), location_id, flag, email FROM customer"),
              "57|A-57|Acme|Ann|0|t|00112233445566778899aabbccddeeff|301|0|ann@example.com\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer_quota"), "1\n");
    // The location is written before the customer, whose location_id refers to it. The quota row
    // leaves no audit row.
    EXPECT_EQ(m_Db.Query("SELECT table_name, userid FROM qv_audit ORDER BY id"), "location|qvsys\ncustomer|qvsys\n");
    // Raised from 40 to the re-created id, so that the next new account cannot be given 57 again.
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kAccountIds), 57);
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kLocationIds), 301);
}

TEST_F(RecordFileRecreate, HigherAccountSequenceStaysAndMissingCookieIsNull)
{
    // Already above 57: lowering it would hand out the ids 58 to 80 a second time.
    g_LocalQvDirector.setSysID(CQvDirector::kAccountIds, 80);
    PutCustomerFile(57, "Account Num : A-57\n");
    CApiError error;
    ASSERT_TRUE(RecreateCustomerFromRecordFile(57, error)) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT account_num, company_name, enc_cookie IS NULL, email FROM customer"),
              "A-57||t|\n");
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kAccountIds), 80);
}

TEST_F(RecordFileRecreate, FailuresLeaveNoRowBehind)
{
    // No record file: its read error, nothing written.
    CApiError error;
    EXPECT_FALSE(RecreateCustomerFromRecordFile(57, error));
    EXPECT_EQ(error.m_nNumber, ENOENT);

    // The customer row cannot be inserted (its id is taken): the location
    // row written before it is rolled back with it.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (57, 'taken')"));
    PutCustomerFile(57, "Account Num : A-57\n");
    // Cleared so that the type checked below can only come from this call.
    error = CApiError();
    EXPECT_FALSE(RecreateCustomerFromRecordFile(57, error));
    EXPECT_EQ(error.m_nType, 0x304);
    // The single customer is the row inserted above, not a re-created one.
    EXPECT_EQ(Written(), "location|0\ncustomer|1\nqvbox|0\ncustomer_quota|0\nqvbox_quota|0\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), "0\n");
    // The sequence is not raised to 57 when the re-creation fails.
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kAccountIds), 40);

    // The same for a client whose default rows fail.
    ASSERT_TRUE(m_Db.Exec("DROP TABLE qvbox_quota"));
    PutClientFile(57, 12, "Client Num : C-12\n");
    error = CApiError();
    EXPECT_FALSE(RecreateClientFromRecordFile(57, 12, error));
    EXPECT_EQ(error.m_nType, 0x304);
    // UNION ALL keeps both zeros; a plain UNION would merge the equal rows into one.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location UNION ALL SELECT count(*) FROM qvbox"), "0\n0\n");
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kBoxIds), 90);
}

TEST_F(RecordFileRecreate, ClientRowsTakeTheCustomersAccountNumber)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num) VALUES (57, 'A-57')"));
    PutClientFile(57, 120, std::string("Client Num : C-120\nDescription : Laptop\nContact : Cid\n"
                                       "E-Mail : box@example.com\nEnc Cookie : ") +
                               kCookieHex + "\n");
    // A client whose customer row is missing gets an empty account number.
    PutClientFile(58, 121, "Client Num : C-121\n");
    CApiError error;
    ASSERT_TRUE(RecreateClientFromRecordFile(57, 120, error)) << error.m_sText;
    ASSERT_TRUE(RecreateClientFromRecordFile(58, 121, error)) << error.m_sText;

    // Client 121 has no cookie in its file and no customer 58 to take a number from, so both
    // columns print empty.
    EXPECT_EQ(m_Db.Query("SELECT box_id, account_num, qvbox_snum, contact, status, status_date > 0, flags, "
                         "creation_date > 0, description, location_id, encode(enc_cookie, 'hex') FROM qvbox "
                         "ORDER BY box_id"),
              "120|A-57|C-120|Cid|0|t|0|t|Laptop|301|00112233445566778899aabbccddeeff\n"
              "121||C-121||0|t|0|t||302|\n");
    EXPECT_EQ(m_Db.Query("SELECT id, name, email_addr FROM location ORDER BY id"),
              "301|C-120|box@example.com\n302|C-121|\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_quota"), "2\n");
    // Raised from 90 to the higher of the two re-created ids.
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kBoxIds), 121);
}

}  // namespace
