// The admission of a set's receive session on the test PostgreSQL server:
// the owner refusals in their order, cookie conflicts that leave both
// cookies as they were, and all-zero cookies that take the sender's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "activity/replication/replicationrecvadmit.h"
#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/serverconnection.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpreplicationrecords.h"

namespace replicationrecvadmit_pg {

// Runs receive-session admission requests against a small set of customer and client rows and
// checks both the answer and what is left in the database. SetUp inserts the rows, Request builds
// a sender's request, and Cookies takes a text snapshot of the stored cookies. One test sends
// requests that must be refused and compares the snapshot after each. The other sends requests
// that must pass and reads back which cookies were filled in.
class ReplicationRecvAdmit : public CServerDatabaseTest {
protected:
    ReplicationRecvAdmit() : CServerDatabaseTest(buildpaths::SqlDir(), false) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure inside the base SetUp only leaves that function, so without this
        // check the inserts would still run with no usable database.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Customer 3 shared with cookie 0xaa.. and client 30 (cookie
        // 0xbb..); client 31 of customer 3 has no cookie; customer 4 is
        // shared without a cookie, its client 40 too; client 41 of customer
        // 4 is not shared; customer 5 is not shared.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag, enc_cookie) VALUES "
                              "(3, 'A3', 48, decode(repeat('aa', 16), 'hex')), (4, 'A4', 32, NULL), "
                              "(5, 'A5', 0, NULL)"));
        // Client 50 is itself shared although its customer 5 is not, so a refusal for it can only
        // come from the customer's row. Only client 30 has a nonzero ext_group_id, which the
        // passing test looks for in the owner.
        ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags, enc_cookie, ext_group_id) "
                              "VALUES (30, 'A3', 'C30', 49, decode(repeat('bb', 16), 'hex'), 6), "
                              "(31, 'A3', 'C31', 32, NULL, 0), (40, 'A4', 'C40', 32, NULL, 0), "
                              "(41, 'A4', 'C41', 0, NULL, 0), (50, 'A5', 'C50', 32, NULL, 0)"));
    }

    // One byte fills a whole cookie: cAcc 0xaa gives the same bytes as the repeat('aa', 16) stored
    // for customer 3.
    static GrpReplicationReq Request(int64_t nAccId, const char* pszAccNum, unsigned char cAcc, int64_t nBoxId,
                                     const char* pszSnum, unsigned char cBox)
    {
        GrpReplicationReq request;
        request.m_nAccId = nAccId;
        request.m_sAccountNum = pszAccNum;
        std::memset(request.m_AccCookie, cAcc, kGrpCookieSize);
        request.m_nBoxId = nBoxId;
        request.m_sBoxSnum = pszSnum;
        std::memset(request.m_BoxCookie, cBox, kGrpCookieSize);
        request.m_nReqId = 2;
        return request;
    }
    // A missing cookie reads as '-', so a cookie written where there was none changes the text.
    // The 'c' and 'b' prefixes keep customer and client ids apart, and the ordering makes two
    // snapshots comparable as plain strings.
    std::string Cookies()
    {
        return m_Db.Query("SELECT 'c' || account_id, COALESCE(encode(enc_cookie, 'hex'), '-') FROM customer "
                          "UNION ALL SELECT 'b' || box_id, COALESCE(encode(enc_cookie, 'hex'), '-') FROM qvbox "
                          "ORDER BY 1");
    }
};

TEST_F(ReplicationRecvAdmit, RefusalsInOrderLeaveEveryCookieAsItWas)
{
    struct {
        const char* pszCase;
        GrpReplicationReq request;
        const char* pszKey;
        // Where the request disagrees with a row, the text must name the stored value: sending A9
        // for client 30 expects A3, and sending C39 expects C30.
        const char* pszInText;
    } const kCases[] = {
        {"unknown client", Request(3, "A3", 0xaa, 99, "C99", 0xbb), "QVERR_FAILED_TO_GET_QVBOX_INFO", "99"},
        {"other account number", Request(3, "A9", 0xaa, 30, "C30", 0xbb), "RODOZIRIZ_CONFIGURATION_ERR", "A3"},
        {"another customer's account id", Request(4, "A3", 0xaa, 30, "C30", 0xbb), "RODOZIRIZ_CONFIGURATION_ERR",
         "AccountID"},
        {"customer not shared", Request(5, "A5", 0, 50, "C50", 0), "QVERR_GROUP_ACCOUNT_NOT_SHARED", "A5"},
        {"other serial", Request(3, "A3", 0xaa, 30, "C39", 0xbb), "RODOZIRIZ_CONFIGURATION_ERR", "C30"},
        {"client not shared", Request(4, "A4", 0x11, 41, "C41", 0x22), "QVERR_GROUP_CLIENT_NOT_SHARED", "C41"},
        {"account cookie conflict", Request(3, "A3", 0xa1, 31, "C31", 0x33), "QVERR_HANDSHAKE_ACC_ENC", ""},
        {"client cookie conflict", Request(3, "A3", 0xaa, 30, "C30", 0xb1), "QVERR_HANDSHAKE_PRIV_ENC", ""},
    };
    // Taken once for all cases, so a cookie changed by one refusal also fails the cases after it.
    // The account conflict uses client 31, which has no cookie: storing 0x33 for it before the
    // customer's cookie is checked would show here.
    const std::string sBefore = Cookies();
    for (const auto& c : kCases) {
        // Fresh objects for each case keep an earlier error number or text from satisfying a later
        // check.
        ReplicationRecvOwner owner;
        CApiError error;
        EXPECT_FALSE(AdmitReplicationRecv(c.request, owner, error)) << c.pszCase;
        EXPECT_EQ(error.m_nNumber, KeyNumber(c.pszKey)) << c.pszCase << ": " << error.m_sText;
        EXPECT_EQ(error.m_nType, 0x301) << c.pszCase;
        EXPECT_NE(error.m_sText.find(c.pszInText), std::string::npos) << c.pszCase << ": " << error.m_sText;
        // No cookie byte in the text.
        EXPECT_EQ(error.m_sText.find("aaaa"), std::string::npos) << c.pszCase;
        EXPECT_EQ(Cookies(), sBefore) << c.pszCase;
    }
}

TEST_F(ReplicationRecvAdmit, MatchingCookiesPassAndZeroCookiesTakeTheSenders)
{
    ReplicationRecvOwner owner;
    CApiError error;
    ASSERT_TRUE(AdmitReplicationRecv(Request(3, "A3", 0xaa, 30, "C30", 0xbb), owner, error)) << error.m_sText;
    EXPECT_EQ(owner.sBoxSnum, "C30");
    // The request carries no group id, so 6 has to come from client 30's row. Both owner checks
    // stand before the next admission, which reuses the same object.
    EXPECT_EQ(owner.nExtGroupId, 6);

    // Client 31 has no cookie: it takes the sender's; the customer's stays.
    ASSERT_TRUE(AdmitReplicationRecv(Request(3, "A3", 0xaa, 31, "C31", 0x31), owner, error)) << error.m_sText;
    // Customer 4 and client 40 have none: both take the sender's.
    ASSERT_TRUE(AdmitReplicationRecv(Request(4, "A4", 0x44, 40, "C40", 0x40), owner, error)) << error.m_sText;
    // The byte 0x31 sent 16 times reads back as 32 hex digits, and the query result ends its row
    // with a newline.
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM qvbox WHERE box_id = 31"),
              "31313131313131313131313131313131\n");
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM customer WHERE account_id = 4"),
              "44444444444444444444444444444444\n");
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM qvbox WHERE box_id = 40"),
              "40404040404040404040404040404040\n");
    // Customer 3 was admitted twice with its matching cookie, and filling in client 31's cookie
    // must not have touched the customer's row.
    EXPECT_EQ(m_Db.Query("SELECT encode(enc_cookie, 'hex') FROM customer WHERE account_id = 3"),
              "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n");
}

}  // namespace replicationrecvadmit_pg
