// Pushed shared customers and clients on the test PostgreSQL server: the
// rows, audit rows, record files and client root a new one gets, the refusals,
// a failure part-way that leaves nothing, and two simultaneous pushes of one
// customer that leave one row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "group/groupownersync.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcustomerrecords.h"
#include "qvsystem/app/groupownerstore.h"
#include "qvsystem/director/director.h"
#include "sysrecords/recordfiles.h"
#include "sysrecords/storagedbfixture.h"

namespace {

// Fails the customer insert: after the billing and location rows.
class CFailingCustomerStore : public CServerGroupOwnerStore {
public:
    // Overrides the store's insert and singles out one table. Every other table goes to the real
    // store, so the rows written before the customer really exist in the transaction when the
    // failure comes.
    bool AuditedInsert(CApiError& error, const std::string& sUser, const ApiPreparedStatement& values, int nTable,
                       const std::vector<std::pair<std::string, std::string>>& columns,
                       const std::vector<std::string>& entries, ApiDatabase& database) override
    {
        // The number must not be 0, because PushCustomer takes 0 for success and would then hide
        // the text the test looks for.
        if (nTable == kCustomer) {
            error.SetError(-7, "injected", 0x304);
            return false;
        }
        return CServerGroupOwnerStore::AuditedInsert(error, sUser, values, nTable, columns, entries, database);
    }
};

// The one cookie byte is repeated over the whole cookie, so a stored value is easy to recognise:
// 0xAB reads back in hex as ab sixteen times.
GrpCustomerReq Customer(int64_t nAccId, const char* pszNum, unsigned char cCookie)
{
    GrpCustomerReq request;
    request.m_nAccId = nAccId;
    request.m_sAccountNum = pszNum;
    request.m_sCompanyName = "Acme";
    request.m_sContact = "Ann";
    std::memset(request.m_AccCookie, cCookie, kGrpCookieSize);
    return request;
}

// The owner's id, number and cookie are copied from the customer request, so a client push names
// its customer just as the customer push did. A case that wants a wrong owner changes the customer
// passed in, and one that wants a wrong client changes the id, number or cookie given here.
GrpClientReq Client(const GrpCustomerReq& customer, int64_t nBoxId, const char* pszNum, unsigned char cCookie)
{
    GrpClientReq request;
    request.m_nAccId = customer.m_nAccId;
    request.m_sAccountNum = customer.m_sAccountNum;
    std::memcpy(request.m_AccCookie, customer.m_AccCookie, kGrpCookieSize);
    request.m_nBoxId = nBoxId;
    request.m_sBoxSnum = pszNum;
    std::memset(request.m_BoxCookie, cCookie, kGrpCookieSize);
    request.m_sContact = "Cid";
    request.m_sDescription = "Laptop";
    request.m_nFlags = 0x1;
    // Raw bytes without a terminator, copied by count. The length of 6 is what the test later
    // reads back from clients_tools.
    const char tools[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(request.m_Tools, tools, 6);
    return request;
}

// The copies are unbounded, so each address must fit its fixed array together with the terminating
// zero.
GrpClientList Range(const char* pszFrom, const char* pszTo)
{
    GrpClientList range;
    std::strcpy(range.m_szIPFrom, pszFrom);
    std::strcpy(range.m_szIPTo, pszTo);
    return range;
}

class GroupOwnerSync : public CStorageDbTest {
protected:
    GroupOwnerSync() : CStorageDbTest(true) {}
    void SetUp() override
    {
        CStorageDbTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the lines below would go on with a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        SetGroupOwnerStore(&g_ServerGroupOwnerStore);
        // The counters start at known values so the tests can predict the ids. From 300 the first
        // new location is 301 and the next 302; from 700, counter 5 gives billing row 701. The
        // account and box counters start below the ids that are pushed, so a test can see them
        // raised.
        g_LocalQvDirector.setSysID(CQvDirector::kLocationIds, 300);
        g_LocalQvDirector.setSysID(CQvDirector::kAccountIds, 40);
        g_LocalQvDirector.setSysID(CQvDirector::kBoxIds, 90);
        g_LocalQvDirector.setSysID(5, 700);
    }
    void TearDown() override
    {
        // A test may have installed a store that lives on its own stack. That object is gone once
        // the test body ends, so the global pointer must be set back here, before anything else
        // can use it.
        SetGroupOwnerStore(&g_ServerGroupOwnerStore);
        CStorageDbTest::TearDown();
    }

public:
    // Returns an empty string on success and the error text otherwise, decided by the error
    // number. The push helpers are public because the lambdas of the refusal table call them
    // through a GroupOwnerSync reference, which protected access would not allow.
    std::string PushCustomer(const GrpCustomerReq& request, GrpCustomerResp* pResponse = nullptr)
    {
        GrpCustomerResp response;
        CApiError error;
        SyncGroupCustomer("GROUP(2)", request, pResponse ? *pResponse : response, error);
        return error.m_nNumber == 0 ? std::string() : error.m_sText;
    }
    // Works like PushCustomer; a caller that passes no response gets the answer dropped into a
    // local one.
    std::string PushClient(const GrpClientReq& request, const std::vector<GrpClientList>& ranges,
                           GrpClientResp* pResponse = nullptr)
    {
        GrpClientResp response;
        CApiError error;
        SyncGroupClient("GROUP(2)", request, ranges, pResponse ? *pResponse : response, error);
        return error.m_nNumber == 0 ? std::string() : error.m_sText;
    }
};

TEST_F(GroupOwnerSync, NewCustomerAndClientTakeTheSendersIdsNumbersAndCookies)
{
    // Two representatives, the lower id inserted last. The customer row is expected to carry 4, so
    // neither the first row inserted nor the highest id would pass.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO sale_reps (rep_id) VALUES (9), (4)"));
    const GrpCustomerReq customer = Customer(57, "A-57", 0xAB);
    GrpCustomerResp answer;
    ASSERT_EQ(PushCustomer(customer, &answer), "");
    // The cast matters where char is signed: the stored byte then compares as a negative number
    // and would not equal the plain int 0xAB.
    EXPECT_EQ(answer.m_AccCookie[0], static_cast<char>(0xAB));
    EXPECT_EQ(m_Db.Query("SELECT id, contact, tax1, tax2 FROM location_billing"), "701|Ann|1|1\n");
    // billing_location_id names the customer's location, whose
    // location_billing_id names the billing row.
    EXPECT_EQ(m_Db.Query("SELECT account_id, account_num, company_name, flag, rep_id, location_id, "
                         "billing_location_id, bill_scale1, encode(enc_cookie, 'hex') FROM customer"),
              "57|A-57|Acme|48|4|301|301|1|abababababababababababababababab\n");
    EXPECT_EQ(m_Db.Query("SELECT name, prov_state, country, location_billing_id FROM location"), "A-57|??|???|701\n");
    // The audit ids also prove the order of the inserts: billing, location, customer.
    // CFailingCustomerStore depends on this order to fail after two rows have been written.
    EXPECT_EQ(m_Db.Query("SELECT table_name, userid FROM qv_audit ORDER BY id"),
              "location_billing|GROUP(2)\nlocation|GROUP(2)\ncustomer|GROUP(2)\n");
    // The account counter rises from 40 to the id that was pushed, so counting on from it does not
    // arrive at 57 a second time.
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kAccountIds), 57);
    RecordFileValues file;
    CApiError error;
    ASSERT_TRUE(LoadCustomerRecordFile(57, file, error)) << error.m_sText;
    EXPECT_EQ(file.sNumber, "A-57");

    const GrpClientReq client = Client(customer, 120, "C-120", 0xCD);
    ASSERT_EQ(PushClient(client, {Range("10.0.0.1", "10.0.0.9"), Range("192.168.1.1", "192.168.1.2")}), "");
    // The client gets a location of its own, 302, while its billing location stays the customer's
    // 301. Flags 49 is 48 + 1: the 0x1 that was sent, joined with the same 48 the new customer
    // got.
    EXPECT_EQ(m_Db.Query("SELECT box_id, account_num, flags, connect_type, billing_location_id, location_id "
                         "FROM qvbox"),
              "120|A-57|49|-12|301|302\n");
    // The client's own location points at the customer's billing row; no second billing row is
    // made for it.
    EXPECT_EQ(m_Db.Query("SELECT location_billing_id FROM location WHERE id = 302"), "701\n");
    EXPECT_EQ(m_Db.Query("SELECT from_addr, to_addr FROM qvbox_address ORDER BY from_addr"),
              "10.0.0.1|10.0.0.9\n192.168.1.1|192.168.1.2\n");
    EXPECT_EQ(m_Db.Query("SELECT length(tools) FROM clients_tools WHERE box_id = 120"), "6\n");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit WHERE table_name = 'clients_tools'"), "1\n");
    EXPECT_EQ(g_LocalQvDirector.getSysID(CQvDirector::kBoxIds), 120);
    ASSERT_TRUE(LoadClientRecordFile(57, 120, file, error)) << error.m_sText;
    EXPECT_EQ(file.sNumber, "C-120");

    // A second client without ranges ends with none (the default range goes).
    ASSERT_EQ(PushClient(Client(customer, 121, "C-121", 0), {}), "");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qvbox_address WHERE box_id = 121"), "0\n");
}

TEST_F(GroupOwnerSync, ExistingOwnersFollowTheirSharedFieldsAndKeepTheirCookies)
{
    // The row starts with flag 0 and no cookie. After the push the flag is 32, not the 48 of a
    // customer created by a push, so the two paths can be told apart by it.
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, company_name, contact, flag) "
                          "VALUES (57, 'A-57', 'Old', 'Ann', 0)"));
    // No stored cookie: the sent one is taken, the shared bit set.
    ASSERT_EQ(PushCustomer(Customer(57, "A-57", 0x11)), "");
    EXPECT_EQ(m_Db.Query("SELECT company_name, flag, encode(enc_cookie, 'hex') FROM customer"),
              "Acme|32|11111111111111111111111111111111\n");
    // Its audit row names the customer by id and number beside the changes.
    EXPECT_EQ(m_Db.Query("SELECT remark FROM qv_audit WHERE table_name = 'customer'"),
              "Update: account_id='57', account_num='A-57', flag: '0'->'32', company_name: 'Old'->'Acme', "
              "enc_cookie: ''->'<BINARY DATA>', contact='Ann'\n");
    // The same again: no update, no audit row; the cookie answered.
    const std::string sAudits = m_Db.Query("SELECT count(*) FROM qv_audit");
    // Filled by the next push and reused by the one after it.
    GrpCustomerResp answer;
    ASSERT_EQ(PushCustomer(Customer(57, "A-57", 0x11), &answer), "");
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM qv_audit"), sAudits);
    // None sent: the stored one answers.
    std::memset(answer.m_AccCookie, 0, kGrpCookieSize);
    // The answer was zeroed just before, so the 0x11 found next must come from this call. The last
    // of the sixteen bytes is checked, which a shortened copy would miss.
    ASSERT_EQ(PushCustomer(Customer(57, "A-57", 0), &answer), "");
    EXPECT_EQ(answer.m_AccCookie[15], 0x11);
}

TEST_F(GroupOwnerSync, RefusalsChangeNothing)
{
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_customer_num (old_account_num, new_account_num) VALUES ('OLD', 'N')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO history_box_num (old_box_num, new_box_num) VALUES ('OLDBOX', 'N')"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO customer (account_id, account_num, flag, enc_cookie) VALUES "
                          "(57, 'A-57', 48, decode(repeat('22', 16), 'hex')), (58, 'A-58', 0, NULL)"));
    ASSERT_TRUE(m_Db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, flags, enc_cookie) VALUES "
                          "(200, 'A-57', 'C-200', 32, decode(repeat('33', 16), 'hex')), "
                          "(201, 'A-58', 'C-201', 32, NULL)"));
    // Carries the cookie stored for customer 57, so the client cases built on it get past the
    // customer and fail for the reason they name.
    const GrpCustomerReq shared = Customer(57, "A-57", 0x22);
    const GrpCustomerReq unshared = Customer(58, "A-58", 0);
    struct Case {
        const char* pszName;
        // A plain function pointer, so the lambdas can capture nothing. The fixture and both
        // prepared customers are therefore passed in, even where a case ignores them.
        std::string (*pfnPush)(GroupOwnerSync&, const GrpCustomerReq&, const GrpCustomerReq&);
        const char* pszKeyText;  // a part of the expected error text
    };
    const Case cases[] = {
        {"renumbered account", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq&) {
             return t.PushCustomer(Customer(70, "OLD", 1)); }, "OLD"},
        {"number of another id", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq&) {
             return t.PushCustomer(Customer(71, "A-57", 0x22)); }, "A-57"},
        {"id of another number", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq&) {
             return t.PushCustomer(Customer(57, "NEW", 0x22)); }, "NEW"},
        {"customer cookie conflict", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq&) {
             return t.PushCustomer(Customer(57, "A-57", 0x99)); }, "A-57"},
        {"renumbered client", [](GroupOwnerSync& t, const GrpCustomerReq& s, const GrpCustomerReq&) {
             return t.PushClient(Client(s, 300, "OLDBOX", 1), {}); }, "OLDBOX"},
        {"customer missing", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq&) {
             return t.PushClient(Client(Customer(80, "NONE", 0), 300, "C-300", 1), {}); }, "NONE"},
        {"client id taken", [](GroupOwnerSync& t, const GrpCustomerReq& s, const GrpCustomerReq&) {
             return t.PushClient(Client(s, 200, "C-NEW", 1), {}); }, "C-NEW"},
        {"customer not shared", [](GroupOwnerSync& t, const GrpCustomerReq&, const GrpCustomerReq& u) {
             // Client 201 does carry flag 32; it is its customer 58, with flag 0, that causes the
             // refusal.
             return t.PushClient(Client(u, 201, "C-201", 0), {}); }, "A-58"},
        {"client under another id", [](GroupOwnerSync& t, const GrpCustomerReq& s, const GrpCustomerReq&) {
             // The cookie 0x33 is the stored one, so only the id 299 is wrong. The next case turns
             // this round, with the right id and the wrong cookie.
             return t.PushClient(Client(s, 299, "C-200", 0x33), {}); }, "C-200"},
        {"client cookie conflict", [](GroupOwnerSync& t, const GrpCustomerReq& s, const GrpCustomerReq&) {
             return t.PushClient(Client(s, 200, "C-200", 0x44), {}); }, "C-200"},
    };
    // UNION ALL keeps one line per table even when the counts are equal; a plain UNION would merge
    // them into one.
    const std::string sBefore = m_Db.Query("SELECT count(*) FROM location UNION ALL SELECT count(*) FROM qv_audit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string sError = c.pfnPush(*this, shared, unshared);
        // An empty string would mean the push was accepted. It is checked apart from the key text
        // so that a missing refusal is reported as such.
        EXPECT_NE(sError, "");
        EXPECT_NE(sError.find(c.pszKeyText), std::string::npos) << sError;
        // A cookie never shows in the error.
        EXPECT_EQ(sError.find("2222"), std::string::npos);
    }
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location UNION ALL SELECT count(*) FROM qv_audit"), sBefore);
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer UNION ALL SELECT count(*) FROM qvbox"), "2\n2\n");
}

TEST_F(GroupOwnerSync, AFailureAfterTheLocationLeavesNothing)
{
    CFailingCustomerStore failing;
    // The store lives in this test's body; TearDown puts the real one back.
    SetGroupOwnerStore(&failing);
    EXPECT_EQ(PushCustomer(Customer(57, "A-57", 1)), "injected");
    // The billing and location rows had gone through the real store with their audit rows. Four
    // zeros therefore show that the transaction was rolled back as a whole, not that nothing was
    // tried.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location_billing UNION ALL SELECT count(*) FROM location "
                         "UNION ALL SELECT count(*) FROM customer UNION ALL SELECT count(*) FROM qv_audit"),
              "0\n0\n0\n0\n");
}

TEST_F(GroupOwnerSync, SimultaneousPushesOfOneCustomerLeaveOneRow)
{
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // never moves. No lock is needed.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            GrpCustomerResp response;
            CApiError error;
            // The ids run from 60 to 63 and only the number is shared. The pushes thus compete for
            // the account number, not for the id, and a loser ends like the refused number of
            // another id.
            SyncGroupCustomer("GROUP(2)", Customer(60 + i, "A-SAME", 0x10), response, error);
            errors[i] = error.m_nNumber == 0 ? "" : error.m_sText;
        });
    // All threads must be joined before the error texts and the tables are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM customer WHERE account_num = 'A-SAME'"), "1\n");
    int nCreated = 0;
    // An empty text is a success, so this counts the pushes that created the customer.
    for (const std::string& s : errors) nCreated += s.empty() ? 1 : 0;
    EXPECT_EQ(nCreated, 1);
    // The losers' billing and location rows went with their transactions.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM location UNION ALL SELECT count(*) FROM location_billing"), "1\n1\n");
}

}  // namespace
