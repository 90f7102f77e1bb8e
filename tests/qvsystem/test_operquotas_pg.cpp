// The storage-quota requests (ClientQuota, CustomerQuota): the bodies called
// with a dispatcher of the test's own on shadowed tables of the test
// PostgreSQL (sizes from the process's director, which loads them from the
// shadowed size tables), then over the wire against the real server with
// logged-in consoles.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/records/storagesizerecords.h"
#include "qvsystem/director/director.h"
#include "qvsystem/operator/clients/operquotas.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace operquotas_pg {

namespace {

// Sizes are seeded in bytes and checked as multiples of this: 20971520 is 20 * kMiB and 31457280
// is 30 * kMiB. The quota unit 1 in these tests is the same 2^20 bytes.
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

// Client bits: 0x100 report, 0x80 the warning levels, 0x200/0x400/0x800 each
// level; customer bits: 0x1, 0x4, 0x8/0x10/0x20.
constexpr int64_t kClientReport = 0x100;
// On its own this bit makes no level count. A changed level 2 restarts the warnings when this bit
// and 0x400 are both set, as the update test's table shows.
constexpr int64_t kClientLevels = 0x80;
constexpr int64_t kClientLevel2 = 0x400;
constexpr int64_t kCustomerReport = 0x1;

// Calls the two request bodies directly, without a server, on freshly seeded shadow tables. SetUp
// prepares the rows and the operator, Clients and Customers run one operation each, and Rows or
// AuditRows then show what reached the database. The operations are 0 for update, 1 for list and 2
// for reading one row. The expected values throughout the tests depend on the numbers seeded here.
class OperQuotas : public CPgTestFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the shadowing and the inserts below need what it
        // sets up.
        CPgTestFixture::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be looked for here. Returning now leaves m_bLoaded false, and TearDown then leaves
        // the director alone.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shadowing must come before the first insert, so that the seeded rows land in the
        // shadows and not in the tables behind them.
        for (const char* pszTable : {"customer", "qvbox", "qvbox_quota", "customer_quota", "qv_audit",
                                     "qvset_size", "qvbox_size", "backup_sets"})
            ShadowTable(pszTable);
        // Customers 1 (clients 10 and 11), 2 (client 20) and 3 (client 30,
        // which has no quota row yet).  Client 10: 20 MiB stored, 30 MiB
        // protected, 5 MiB native; client 11: exactly 10 MiB stored; client
        // 20: a byte over 1 GiB native.
        Exec("INSERT INTO customer (account_id, account_num, company_name) VALUES "
             "(1, 'ACC1', 'Alpha Ltd'), (2, 'ACC2', 'Beta_Co'), (3, 'ACC3', 'Gamma')");
        // Customers are tied to their clients by account_num, not by account_id. Client 30 gets a
        // row here but none in qvbox_quota, which is what the default-row test needs.
        Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
             "(10, 'ACC1', 'C-10'), (11, 'ACC1', 'C-11'), (20, 'ACC2', 'C-20'), (30, 'ACC3', 'C-30')");
        // 1073741825 is 2^30 + 1, the smallest whole size above a 1 GB quota. Client 11's 10485760
        // is exactly 10 * 2^20, so a 10 MB quota is met but not passed.
        Exec("INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size) VALUES "
             "(10, 1, 20971520, 0, 31457280, 5242880), (11, 1, 10485760, 0, 0, 0), "
             "(20, 1, 0, 0, 0, 1073741825)");
        // The per-client totals repeat the sums of qvset_size, so both size tables tell the same
        // story. A change to one needs the same change in the other.
        Exec("INSERT INTO qvbox_size (box_id, qv_size, lib_size, prot_size, native_size) VALUES "
             "(10, 20971520, 0, 31457280, 5242880), (11, 10485760, 0, 0, 0), (20, 0, 0, 0, 1073741825), "
             "(30, 0, 0, 0, 0)");
        // Client quotas: 10 on the stored size, 11 on the protected one, 20
        // on the native one; the last warning sent was level 2 at 5000.
        Exec("INSERT INTO qvbox_quota (box_id, account_id, flag, quota, quota_unit, method, warning_level1, "
             "warning_level2, warning_level3, stop_level, last_warning_level, last_warning_time) VALUES "
             "(10, 1, 0, 100, 1, 1, 75, 85, 95, 10, 2, 5000), (11, 1, 0, 100, 1, 0, 75, 85, 95, 10, 2, 5000), "
             "(20, 2, 0, 5, 2, 2, 75, 85, 95, 10, 2, 5000)");
        // Customer quotas: 1 and 2, and the default row (account 0).
        Exec("INSERT INTO customer_quota (account_id, flag, quota, quota_unit, method, box_quota, box_quota_unit, "
             "box_method, last_warning_level, last_warning_time) VALUES "
             "(1, 0, 1, 2, 1, 7, 1, 2, 3, 6000), (2, 0, 2, 2, 2, 0, 2, 0, 0, 0), (0, 0, 9, 2, 0, 3, 2, 1, 1, 10)");
        // The director belongs to the process and outlives a single test. Its list is dropped
        // after the inserts, so that the sizes it loads next are the seeded ones and not those of
        // an earlier test.
        GetQvDirector().InvalidateInternalCustomerList();
        m_pManager = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        // This login name is the userid that the audit rows are expected to carry.
        m_pManager->SetLoginEx("acctmgr", "", "127.0.0.1");
        m_pManager->SetRoleBits(COperatorServerManager::kRoleAccountManager);
        // Set last, so that the flag stands for a SetUp that got through its seeding steps to the
        // end.
        m_bLoaded = true;
    }
    void TearDown() override
    {
        // Sizes loaded from the shadows must not stay in the process's director for a later test.
        // This is done before the base class takes its own part down.
        if (m_bLoaded)
            GetQvDirector().InvalidateInternalCustomerList();
        CPgTestFixture::TearDown();
    }

    // Runs one body with the fixture's manager and a null server. The request and response types
    // are deduced, and both are passed as pointers to their common base.
    template <class Response, class Request>
    void Ask(int (*pfnBody)(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure*, Abstract_Api_Structure*,
                            int),
             Request& request, Response& response, int nOperation)
    {
        // The return value is 0 even when the operation is refused or its statement fails. The
        // outcome is in the response's m_Error, so the tests look there.
        EXPECT_EQ(pfnBody(nullptr, m_pManager.get(), &request, &response, nOperation), 0);
    }
    ClientQuota_Response_Msg Clients(const ClientQuota_Request_Msg& sent, int nOperation)
    {
        // The body takes a request it may change, so it gets a copy. The caller's request stays as
        // it was and can be sent again, as the audit test does.
        ClientQuota_Request_Msg request = sent;
        ClientQuota_Response_Msg response;
        Ask(&OperOnClientQuota, request, response, nOperation);
        return response;
    }
    CustomerQuota_Response_Msg Customers(const CustomerQuota_Request_Msg& sent, int nOperation)
    {
        // A copy for the same reason as in Clients: the customer list test goes on changing and
        // resending one request.
        CustomerQuota_Request_Msg request = sent;
        CustomerQuota_Response_Msg response;
        Ask(&OperOnCustomerQuota, request, response, nOperation);
        return response;
    }
    // The stored client item of operation 2.
    ClientQuotaList StoredClient(int64_t nBoxId)
    {
        // Reading is not free of effects: for a known client without a quota row, operation 2
        // inserts the default row.
        ClientQuota_Request_Msg request;
        request.m_Header.m_nBoxId = nBoxId;
        const ClientQuota_Response_Msg read = Clients(request, 2);
        // This has to be EXPECT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value. The test therefore runs on after a failure, and the empty check below
        // keeps the index valid.
        EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
        return read.m_Items.empty() ? ClientQuotaList() : read.m_Items[0];
    }
    // Account 0 reads the default row. Unlike StoredClient, this makes no row: a customer without
    // one gives an item with its initial values.
    CustomerQuotaList StoredCustomer(int64_t nAccountId)
    {
        CustomerQuota_Request_Msg request;
        request.m_Header.m_nAccountID = nAccountId;
        const CustomerQuota_Response_Msg read = Customers(request, 2);
        EXPECT_EQ(read.m_Error.m_nNumber, 0) << read.m_Error.m_sText;
        return read.m_Items.empty() ? CustomerQuotaList() : read.m_Items[0];
    }
    // Table id 28 stands for qvbox_quota and 27 for customer_quota. The rows come in id order,
    // which is the order in which they were written, and the 4 is the number of selected columns.
    std::string AuditRows(int nTable)
    {
        return Rows("SELECT userid, type, table_name, remark FROM qv_audit WHERE table_id = " +
                        std::to_string(nTable) + " ORDER BY id",
                    4);
    }
    // A statement on the shadowed table that fails for the client's row.
    void FailUpdatesOf(const char* pszTable, const char* pszKey, int64_t nKey)
    {
        // The function lives in pg_temp and so goes away with the session. It raises for the one
        // row whose old key matches and returns NEW for the others, so their updates go through.
        Exec(std::string("CREATE FUNCTION pg_temp.refuse_quota() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                         "IF OLD.") + pszKey + " = " + std::to_string(nKey) +
             " THEN RAISE EXCEPTION 'quota row refused'; END IF; RETURN NEW; END $$");
        // A BEFORE UPDATE row trigger leaves selects and inserts alone, so items can still be read
        // with StoredClient after it is in place.
        Exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE ON ") + pszTable +
             " FOR EACH ROW EXECUTE FUNCTION pg_temp.refuse_quota()");
    }

    // The operator's session that both bodies run under. It is made anew for each test, with the
    // account manager's role.
    std::unique_ptr<COperatorServerManager> m_pManager;
    // Tells TearDown whether this test got as far as using the director.
    bool m_bLoaded = false;
};

// Joins the ids in the order of the answer, each followed by a space, so \"10 11 20 \" checks the
// members and the sorting at once. An empty list gives an empty text.
std::string ClientIds(const ApiItems<ClientQuotaList>& items)
{
    std::string s;
    for (const ClientQuotaList& item : items)
        s += std::to_string(item.m_nBoxId) + " ";
    return s;
}

// One filter is applied at most: the company pattern, else the account, else the serial. An empty
// field counts as not given.
TEST_F(OperQuotas, ClientListFiltersByTheFirstGivenFieldAndCarriesTheSizeOfEachMethod)
{
    // In the second wildcard case the pattern Bet__Co meets the name Beta_Co: its first underscore
    // matches the a, its second the underscore itself. In the precedence cases the losing fields
    // name other rows, so a combined filter would give a different or empty list.
    const struct {
        const char* pszCase;
        const char* pszPattern;
        const char* pszAccount;
        const char* pszSerial;
        const char* pszIds;
    } cases[] = {
        {"no filter: every row by client id", "", "", "", "10 11 20 "},
        {"a pattern with the operator's %", "Alpha%", "", "", "10 11 "},
        {"the operator's _ is a wildcard too", "Bet__Co", "", "", "20 "},
        {"the pattern wins over the account and serial", "Beta%", "ACC1", "C-10", "20 "},
        {"the account wins over the serial", "", "ACC1", "C-20", "10 11 "},
        {"a serial", "", "", "C-11", "11 "},
        {"a pattern with SQL in it matches nothing", "x' OR '1'='1", "", "", ""},
        {"a client without a quota row is not listed", "Gamma", "", "", ""},
    };
    // The refusals to match, such as the pattern with SQL in it, must be empty lists without an
    // error, so the error number is checked apart from the ids.
    for (const auto& c : cases) {
        ClientQuota_Request_Msg request;
        CopyRecordText(request.m_Header.m_szCompanyPattern, c.pszPattern);
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSerial, c.pszSerial);
        const ClientQuota_Response_Msg answer = Clients(request, 1);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
        EXPECT_EQ(ClientIds(answer.m_Items), c.pszIds) << c.pszCase;
    }
    // The indexes below rely on the client order checked above: 0 is client 10, 1 is client 11 and
    // 2 is client 20.
    const ClientQuota_Response_Msg all = Clients(ClientQuota_Request_Msg(), 1);
    ASSERT_EQ(all.m_Items.size(), 3u);
    const ClientQuotaList& first = all.m_Items[0];
    EXPECT_EQ(RecordFieldText(first.m_szBoxSerial), "C-10");
    EXPECT_EQ(first.m_nAccountID, 1);
    EXPECT_EQ(first.m_sCompanyName, "Alpha Ltd");
    EXPECT_EQ(RecordFieldText(first.m_szAccountNum), "ACC1");
    EXPECT_EQ(first.m_nQuota, 100);
    EXPECT_EQ(first.m_nQuotaUnit, 1);
    EXPECT_EQ(first.m_nMethod, 1);
    EXPECT_EQ(first.m_nWarningLevel2, 85);
    EXPECT_EQ(first.m_nStopLevel, 10);
    EXPECT_EQ(first.m_nLastWarningLevel, 2);
    EXPECT_EQ(first.m_nLastWarningTime, 5000);
    // The size follows the row's own method. Client 10 has method 1, which takes qv_size: 20971520
    // bytes, not its 30 MiB protected or 5 MiB native.
    EXPECT_EQ(first.m_dUsedSize, 20.0 * kMiB) << "stored";
    // Client 11 stores 10 MiB, but its method 0 takes prot_size, which is 0. A mix-up of the two
    // columns would show here.
    EXPECT_EQ(all.m_Items[1].m_dUsedSize, 0) << "protected";
    EXPECT_EQ(all.m_Items[2].m_dUsedSize, 1073741825.0) << "native";
}

TEST_F(OperQuotas, ReadingAClientWithoutARowMakesItsDefaultRowOnceAndAnUnknownClientGetsNothing)
{
    // This first read inserts the row and answers with it. The account id 3 comes from the
    // client's customer by way of ACC3, as no quota row could supply it.
    const ClientQuotaList made = StoredClient(30);
    EXPECT_EQ(made.m_nBoxId, 30);
    EXPECT_EQ(made.m_nAccountID, 3);
    EXPECT_EQ(RecordFieldText(made.m_szBoxSerial), "C-30");
    EXPECT_EQ(made.m_nQuota, 0);
    EXPECT_EQ(made.m_nQuotaUnit, 1);
    EXPECT_EQ(made.m_nMethod, 0);
    EXPECT_EQ(made.m_nWarningLevel1, 75);
    EXPECT_EQ(made.m_nWarningLevel2, 85);
    EXPECT_EQ(made.m_nWarningLevel3, 95);
    EXPECT_EQ(made.m_nStopLevel, 10);
    EXPECT_EQ(made.m_nFlag, 0);
    EXPECT_EQ(made.m_nLastWarningLevel, 0);
    // The second read has to find the row made by the first. The count of 1 below proves that it
    // did not insert another.
    EXPECT_EQ(StoredClient(30).m_nBoxId, 30);
    EXPECT_EQ(Rows("SELECT count(*) FROM qvbox_quota WHERE box_id = 30", 1), "1\n");
    EXPECT_EQ(AuditRows(28), "") << "the default row is not audited";

    ClientQuota_Request_Msg unknown;
    unknown.m_Header.m_nBoxId = 99;
    // A client missing from qvbox is no error. The answer is an empty list, and no quota row is
    // left behind for it.
    const ClientQuota_Response_Msg none = Clients(unknown, 2);
    EXPECT_EQ(none.m_Error.m_nNumber, 0) << none.m_Error.m_sText;
    EXPECT_TRUE(none.m_Items.empty());
    EXPECT_EQ(Rows("SELECT count(*) FROM qvbox_quota WHERE box_id = 99", 1), "0\n");
}

// Which changes restart the warning cycle: the stored row of client 10 has
// the case's flag and last warning level 2 at 5000; the item sends level 9
// at 777, which never survive.
TEST_F(OperQuotas, AClientUpdateRestartsTheWarningsOnlyWhenTheWarningSettingsChange)
{
    // Each case differs from the stored row in one setting. With flag 0x480, a level 2 going from
    // 85 to 80 sets the last level to 0. With 0x80 or 0x400 alone, the same change leaves it at 2.
    // The quota, unit, method and stop level count under a flag of 0 as well.
    const struct {
        const char* pszCase;
        int64_t nStoredFlag;
        int64_t nFlag;
        int64_t nQuota;
        int32_t nUnit;
        int64_t nMethod;
        int32_t nStop;
        int32_t nLevel2;
        int32_t nLastLevel;  // stored afterwards
    } cases[] = {
        {"nothing changed", kClientLevels, kClientLevels, 100, 1, 1, 10, 85, 2},
        {"level 2 under 0x80 and 0x400", kClientLevels | kClientLevel2, kClientLevels | kClientLevel2, 100, 1, 1,
         10, 80, 0},
        {"level 2 with 0x400 clear", kClientLevels, kClientLevels, 100, 1, 1, 10, 80, 2},
        {"level 2 with 0x80 clear", kClientLevel2, kClientLevel2, 100, 1, 1, 10, 80, 2},
        {"the quota", 0, 0, 101, 1, 1, 10, 85, 0},
        {"the unit", 0, 0, 100, 2, 1, 10, 85, 0},
        {"the method", 0, 0, 100, 1, 0, 10, 85, 0},
        {"the stop level", 0, 0, 100, 1, 1, 20, 85, 0},
        {"the report bit", 0, kClientReport, 100, 1, 1, 10, 85, 0},
        {"a level's bit", 0, 0x800, 100, 1, 1, 10, 85, 0},
        {"the levels' bit", 0, kClientLevels, 100, 1, 1, 10, 85, 0},
        {"a bit that takes no part", 0, 0x1, 100, 1, 1, 10, 85, 2},
    };
    for (const auto& c : cases) {
        // The row is put back before each case, since the previous update has overwritten it.
        // Without this a case would be compared with its predecessor's values, not with the ones
        // its name assumes.
        Exec("UPDATE qvbox_quota SET flag = " + std::to_string(c.nStoredFlag) +
             ", quota = 100, quota_unit = 1, method = 1, stop_level = 10, warning_level2 = 85, "
             "last_warning_level = 2, last_warning_time = 5000 WHERE box_id = 10");
        ClientQuota_Request_Msg request;
        ClientQuotaList& item = request.m_Items.emplace_back();
        item.m_nBoxId = 10;
        item.m_nFlag = c.nFlag;
        item.m_nQuota = c.nQuota;
        item.m_nQuotaUnit = c.nUnit;
        item.m_nMethod = c.nMethod;
        // Levels 1 and 3 are sent as they are stored, so they cannot be the cause of a restart.
        item.m_nWarningLevel1 = 75;
        item.m_nWarningLevel2 = c.nLevel2;
        item.m_nWarningLevel3 = 95;
        item.m_nStopLevel = c.nStop;
        // If the sent values were stored, the row would show 9 and 777. The expected level is 0 or
        // the stored 2.
        item.m_nLastWarningLevel = 9;
        item.m_nLastWarningTime = 777;
        const ClientQuota_Response_Msg answer = Clients(request, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
        // The time stays at 5000 in the restarted cases too: a restart clears the last warning
        // level and keeps the last warning time.
        EXPECT_EQ(Rows("SELECT flag, quota, quota_unit, method, stop_level, warning_level2, last_warning_level, "
                       "last_warning_time FROM qvbox_quota WHERE box_id = 10",
                       8),
                  std::to_string(c.nFlag) + "|" + std::to_string(c.nQuota) + "|" + std::to_string(c.nUnit) + "|" +
                      std::to_string(c.nMethod) + "|" + std::to_string(c.nStop) + "|" + std::to_string(c.nLevel2) +
                      "|" + std::to_string(c.nLastLevel) + "|5000\n")
            << c.pszCase;
    }
}

TEST_F(OperQuotas, AClientUpdateReportsTheClientsAlreadyOverTheirNewQuotaAndStillStoresIt)
{
    // A client is reported when its flag has 0x100 and its size is strictly above the quota. For
    // client 10, 20971520 is above 10 * 2^20 = 10485760. For client 11, 10485760 equals it and is
    // left out. For client 20, 1073741825 is above 1 * 2^30 by one byte. Method 9 gives a size of
    // 0, which is not above a quota of 0.
    const struct {
        const char* pszCase;
        int64_t nBoxId;
        int64_t nFlag;
        int64_t nQuota;
        int32_t nUnit;
        int64_t nMethod;
        double dReported;  // 0: not reported
    } cases[] = {
        {"20 MiB over 10 MB", 10, kClientReport, 10, 1, 1, 20.0 * kMiB},
        {"the same without the report bit", 10, 0, 10, 1, 1, 0},
        {"exactly at the quota", 11, kClientReport, 10, 1, 1, 0},
        {"a byte over 1 GB", 20, kClientReport, 1, 2, 2, 1073741825.0},
        {"any unit but 1 is gigabytes", 20, kClientReport, 1, 7, 2, 1073741825.0},
        {"an unknown method measures nothing", 10, kClientReport, 0, 1, 9, 0},
    };
    // Cases for the same client build on each other's stored row. That does no harm here, because
    // the report depends on the sent item and the client's size.
    for (const auto& c : cases) {
        ClientQuota_Request_Msg request;
        ClientQuotaList& item = request.m_Items.emplace_back();
        item.m_nBoxId = c.nBoxId;
        item.m_nFlag = c.nFlag;
        item.m_nQuota = c.nQuota;
        item.m_nQuotaUnit = c.nUnit;
        item.m_nMethod = c.nMethod;
        const ClientQuota_Response_Msg answer = Clients(request, 0);
        EXPECT_EQ(answer.m_Error.m_nNumber, 0) << c.pszCase << ": " << answer.m_Error.m_sText;
        // Zero can stand for \"not reported\" because a reported size lies above its quota, and no
        // quota here is negative.
        if (c.dReported == 0) {
            EXPECT_TRUE(answer.m_Items.empty()) << c.pszCase;
        } else {
            ASSERT_EQ(answer.m_Items.size(), 1u) << c.pszCase;
            EXPECT_EQ(answer.m_Items[0].m_nBoxId, c.nBoxId) << c.pszCase;
            // The reported item carries the quota just sent, not the one it replaces.
            EXPECT_EQ(answer.m_Items[0].m_nQuota, c.nQuota) << c.pszCase;
            EXPECT_EQ(answer.m_Items[0].m_dUsedSize, c.dReported) << c.pszCase;
        }
        // The report is a notice and not a refusal, so the new quota is stored in the reported
        // cases too. The unit is kept as sent: the 7 is stored as 7, though it is measured as
        // gigabytes.
        EXPECT_EQ(Rows("SELECT quota, quota_unit FROM qvbox_quota WHERE box_id = " + std::to_string(c.nBoxId), 2),
                  std::to_string(c.nQuota) + "|" + std::to_string(c.nUnit) + "\n")
            << c.pszCase;
    }
}

// The audit rows: one per changed row, under the operator's name; an
// unchanged update writes none; a large quota compares as the number it is.
TEST_F(OperQuotas, AClientUpdateIsAuditedPerChangedRowUnderTheOperatorsName)
{
    ClientQuota_Request_Msg request;
    // Starting from the stored item leaves the quota as the single difference. In the remark a
    // changed field reads name: 'old'->'new', and an unchanged one reads name='value'.
    ClientQuotaList item = StoredClient(10);
    item.m_nQuota = 2000000;
    request.m_Items.push_back(item);
    ASSERT_EQ(Clients(request, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(AuditRows(28),
              "acctmgr|3|qvbox_quota|Update: box_id='10', flag='0', quota: '100.000000'->'2000000.000000', "
              "quota_unit='1', warning_level1='75', warning_level2='85', warning_level3='95', stop_level='10', "
              "method='1'\n");
    // The same request again: 2000000 is now the stored value, so the update has to see it as
    // equal and write no audit row.
    ASSERT_EQ(Clients(request, 0).m_Error.m_nNumber, 0);
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "1\n") << "nothing changed the second time";
}

TEST_F(OperQuotas, AFailedUpdateEndsTheListWithTheItemsBeforeItWritten)
{
    // The refused client is the middle one of the list, so the test can tell what happens before
    // the failure from what happens after it.
    FailUpdatesOf("qvbox_quota", "box_id", 11);
    ClientQuota_Request_Msg request;
    for (const int64_t nBoxId : {10, 11, 20}) {
        ClientQuotaList item = StoredClient(nBoxId);
        item.m_nQuota = 42;
        request.m_Items.push_back(item);
    }
    const ClientQuota_Response_Msg answer = Clients(request, 0);
    // A failed statement gives the error type 0x304, and PostgreSQL's own message is passed on in
    // the text.
    EXPECT_EQ(answer.m_Error.m_nType, 0x304);
    EXPECT_NE(answer.m_Error.m_sText.find("quota row refused"), std::string::npos) << answer.m_Error.m_sText;
    // Client 10 keeps its 42, so the items are not one transaction that is undone as a whole.
    // Client 20 keeps its 5, because the list ends at the failure.
    EXPECT_EQ(Rows("SELECT box_id, quota FROM qvbox_quota ORDER BY box_id", 2), "10|42\n11|100\n20|5\n");
    // The one audit row belongs to client 10. Neither the failed item nor the one after it leaves
    // a trace.
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "1\n");
}

TEST_F(OperQuotas, CustomerListAndReadCarryTheSumOfTheClientsOnlyWhenAsked)
{
    CustomerQuota_Request_Msg request;
    const CustomerQuota_Response_Msg plain = Customers(request, 1);
    ASSERT_EQ(plain.m_Error.m_nNumber, 0) << plain.m_Error.m_sText;
    ASSERT_EQ(plain.m_Items.size(), 2u) << "the default row belongs to no customer";
    EXPECT_EQ(RecordFieldText(plain.m_Items[0].m_szCompanyName), "Alpha Ltd");
    EXPECT_EQ(RecordFieldText(plain.m_Items[1].m_szCompanyName), "Beta_Co");
    // Customer 1's clients do have sizes, so a 0 here means that the sum was not asked for, not
    // that it came out as nothing.
    for (const CustomerQuotaList& item : plain.m_Items)
        EXPECT_EQ(item.m_dUsedSize, 0) << item.m_nAccountID;
    const CustomerQuotaList& first = plain.m_Items[0];
    EXPECT_EQ(first.m_nAccountID, 1);
    EXPECT_EQ(RecordFieldText(first.m_szAccountNum), "ACC1");
    EXPECT_EQ(first.m_nQuota, 1);
    EXPECT_EQ(first.m_nMethod, 1);
    EXPECT_EQ(first.m_nBoxQuota, 7);
    EXPECT_EQ(first.m_nBoxQuotaUnit, 1);
    EXPECT_EQ(first.m_nBoxMethod, 2);
    EXPECT_EQ(first.m_nLastWarningLevel, 3);
    EXPECT_EQ(first.m_nLastWarningTime, 6000);

    // A non-zero m_nField2 asks for the used size, both in the list and in the read of one
    // customer.
    request.m_Header.m_nField2 = 1;
    const CustomerQuota_Response_Msg sized = Customers(request, 1);
    ASSERT_EQ(sized.m_Items.size(), 2u);
    // The customer's method is applied to all of its clients: 20 MiB + 10 MiB stored. By client
    // 11's own method, protected, it would add 0 and the sum would be 20 MiB.
    EXPECT_EQ(sized.m_Items[0].m_dUsedSize, 30.0 * kMiB) << "clients 10 and 11, stored";
    EXPECT_EQ(sized.m_Items[1].m_dUsedSize, 1073741825.0) << "client 20, native";

    // The underscore matches the a of Beta_Co and the percent sign the rest. ACC1 belongs to the
    // other customer, so the answer shows which filter was used.
    CopyRecordText(request.m_Header.m_szCompanyPattern, "Bet_%");
    CopyRecordText(request.m_Header.m_szAccountNum, "ACC1");
    const CustomerQuota_Response_Msg filtered = Customers(request, 1);
    ASSERT_EQ(filtered.m_Items.size(), 1u) << "the pattern wins";
    EXPECT_EQ(filtered.m_Items[0].m_nAccountID, 2);
    // Ending the text at its first character empties the pattern. The account left in the header
    // now takes effect, and customer 1 is listed.
    request.m_Header.m_szCompanyPattern[0] = '\0';
    ASSERT_EQ(Customers(request, 1).m_Items.size(), 1u);
    EXPECT_EQ(Customers(request, 1).m_Items[0].m_nAccountID, 1);

    CustomerQuota_Request_Msg one;
    one.m_Header.m_nAccountID = 1;
    one.m_Header.m_nField2 = 1;
    const CustomerQuota_Response_Msg read = Customers(one, 2);
    ASSERT_EQ(read.m_Items.size(), 1u);
    EXPECT_EQ(read.m_Items[0].m_dUsedSize, 30.0 * kMiB);
    // Account 0 has no customer to take names from, so its account number and company name come
    // back as a single space, not as empty texts.
    const CustomerQuotaList fallback = StoredCustomer(0);
    EXPECT_EQ(fallback.m_nAccountID, 0);
    EXPECT_EQ(RecordFieldText(fallback.m_szAccountNum), " ");
    EXPECT_EQ(RecordFieldText(fallback.m_szCompanyName), " ");
    EXPECT_EQ(fallback.m_nQuota, 9);
    EXPECT_EQ(fallback.m_nBoxMethod, 1);
    // Customer 3 exists but has no quota row. Where a client would be given its default row, a
    // customer gets an empty answer, and the count below stays at the three seeded rows.
    one.m_Header.m_nAccountID = 3;
    EXPECT_TRUE(Customers(one, 2).m_Items.empty()) << "no row is made for a customer";
    EXPECT_EQ(Rows("SELECT count(*) FROM customer_quota", 1), "3\n");
}

// One request carries three customers in the order 1, 0, 2. Each shows a different rule, and the
// table and audit checks at the end cover them together.
TEST_F(OperQuotas, ACustomerUpdateReportsWritesTheDefaultRowAndKeepsTheCycleUnderClientSettings)
{
    // Customer 1 is reported (30 MiB over 1 MB); its per-client quota
    // changes but its warning cycle stays; the default row's level 3
    // changes under 0x4 and 0x20 and restarts its cycle.
    CustomerQuota_Request_Msg request;
    // The item is read before the stored flag and unit are altered, so both are set twice, in the
    // item and in the table. They then agree and do not count as changes that would restart the
    // cycle.
    CustomerQuotaList one = StoredCustomer(1);
    one.m_nFlag = kCustomerReport;
    Exec("UPDATE customer_quota SET flag = 1 WHERE account_id = 1");
    one.m_nQuotaUnit = 1;
    Exec("UPDATE customer_quota SET quota_unit = 1 WHERE account_id = 1");
    one.m_nBoxQuota = 70;
    one.m_nBoxWarningLevel1 = 50;
    // The sent 0 must be ignored. Customer 1's stored level 3 is still expected afterwards, as its
    // box quota and box level changes do not touch the cycle.
    one.m_nLastWarningLevel = 0;
    request.m_Items.push_back(one);
    // 36 is 0x24, the levels' bit with level 3's bit. It must be stored before the read below, so
    // that the item carries the same flag and the level is the one difference.
    Exec("UPDATE customer_quota SET flag = 36 WHERE account_id = 0");  // 0x4 | 0x20
    CustomerQuotaList fallback = StoredCustomer(0);
    fallback.m_nWarningLevel3 = 90;
    request.m_Items.push_back(fallback);
    // Customer 2 without the report bit: not reported.
    CustomerQuotaList two = StoredCustomer(2);
    // Its gigabyte of native data is over a quota of 0, so it is the missing report bit that keeps
    // customer 2 out of the answer.
    two.m_nQuota = 0;
    request.m_Items.push_back(two);

    const CustomerQuota_Response_Msg answer = Customers(request, 0);
    ASSERT_EQ(answer.m_Error.m_nNumber, 0) << answer.m_Error.m_sText;
    ASSERT_EQ(answer.m_Items.size(), 1u);
    EXPECT_EQ(answer.m_Items[0].m_nAccountID, 1);
    EXPECT_EQ(answer.m_Items[0].m_dUsedSize, 30.0 * kMiB);
    // Account 0 goes from last level 1 to 0 and keeps its time 10. Customer 1 keeps 3 and 6000.
    // Customer 2's level was 0 from the start, so its row says nothing about a restart.
    EXPECT_EQ(Rows("SELECT account_id, flag, quota_unit, warning_level3, box_quota, box_warning_level1, "
                   "last_warning_level, last_warning_time FROM customer_quota ORDER BY account_id",
                   8),
              "0|36|2|90|3|75|0|10\n1|1|1|95|70|50|3|6000\n2|0|2|95|0|75|0|0\n");
    // The rows follow the order of the request, not that of the account ids. The default row is
    // audited like a customer's.
    EXPECT_EQ(Rows("SELECT userid, table_name, remark FROM qv_audit WHERE table_id = 27 ORDER BY id", 3),
              "acctmgr|customer_quota|Update: account_id='1', flag='1', quota='1.000000', quota_unit='1', "
              "warning_level1='75', warning_level2='85', warning_level3='95', stop_level='10', "
              "box_quota: '7.000000'->'70.000000', box_quota_unit='1', box_warning_level1: '75'->'50', "
              "box_warning_level2='85', box_warning_level3='95', box_stop_level='10', method='1', box_method='2'\n"
              "acctmgr|customer_quota|Update: account_id='0', flag='36', quota='9.000000', quota_unit='2', "
              "warning_level1='75', warning_level2='85', warning_level3: '95'->'90', stop_level='10', "
              "box_quota='3.000000', box_quota_unit='2', box_warning_level1='75', box_warning_level2='85', "
              "box_warning_level3='95', box_stop_level='10', method='0', box_method='1'\n"
              "acctmgr|customer_quota|Update: account_id='2', flag='0', quota: '2.000000'->'0.000000', quota_unit='2', "
              "warning_level1='75', warning_level2='85', warning_level3='95', stop_level='10', "
              "box_quota='0.000000', box_quota_unit='2', box_warning_level1='75', box_warning_level2='85', "
              "box_warning_level3='95', box_stop_level='10', method='2', box_method='0'\n");
}

TEST_F(OperQuotas, ACustomerUpdateWhoseClientsCannotBeReadWritesNothing)
{
    // Customers and clients are joined over this column, so renaming it makes the reading of the
    // customer's clients fail while customer_quota itself stays writable.
    Exec("ALTER TABLE qvbox RENAME COLUMN account_num TO other_num");
    CustomerQuota_Request_Msg request;
    CustomerQuotaList item;
    item.m_nAccountID = 2;
    item.m_nQuota = 77;
    request.m_Items.push_back(item);
    const CustomerQuota_Response_Msg answer = Customers(request, 0);
    EXPECT_EQ(answer.m_Error.m_nType, 0x304);
    // The clients are read before the update is written. If the order were turned round, the 77
    // would be stored although the caller is told of an error.
    EXPECT_EQ(Rows("SELECT quota FROM customer_quota WHERE account_id = 2", 1), "2\n");
    EXPECT_EQ(Rows("SELECT count(*) FROM qv_audit", 1), "0\n");
}

TEST_F(OperQuotas, AnOperationOutsideZeroToTwoIsRefused)
{
    // One value on each side of the valid range, so both bounds are checked. Both requests name
    // the error by the same key.
    for (const int nOperation : {3, -1}) {
        EXPECT_TRUE(HasKey(Clients(ClientQuota_Request_Msg(), nOperation).m_Error, "QVERR_INVALID_OPERATION"));
        EXPECT_TRUE(HasKey(Customers(CustomerQuota_Request_Msg(), nOperation).m_Error, "QVERR_INVALID_OPERATION"));
    }
}

// ---- over the wire

class OperQuotasServer : public COperatorServerTest {
protected:
    // Sends the request through the console's own connection, so the server applies that
    // operator's rights. Response has to be named in the call because it appears only as the
    // return type, while Request is deduced.
    template <class Response, class Request>
    Response Call(COperatorConsole& console, Request& request, int nOperation)
    {
        Response response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        return response;
    }
};

// An account manager sets a client's quota and a customer's, any operator
// reads them, the data operator's update is refused before anything is
// written; each change is one audit row under the operator's name.
TEST_F(OperQuotasServer, AnAccountManagerSetsQuotasAnyOperatorReadsThemAndTheDataOperatorChangesNothing)
{
    StartServer();
    // A fatal failure inside StartServer ends only that function, so the test has to stop itself
    // before it uses the server.
    ASSERT_FALSE(HasFatalFailure());
    // Client 10 is given no quota row, so that the viewer's read can make one. Customer 1 needs
    // its row, since a read does not create it. The columns left out take the table's defaults,
    // such as the unit 2 in the last audit row.
    ASSERT_TRUE(m_Install.Database().Exec(
        "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'ACC1', 'Alpha Ltd');"
        "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (10, 'ACC1', 'C-10');"
        "INSERT INTO customer_quota (account_id, quota) VALUES (1, 4)"));
    COperatorConsole manager, data, viewer;
    ASSERT_TRUE(LogIn(manager, "acctmgr"));
    ASSERT_TRUE(LogIn(data, "dataop"));
    ASSERT_TRUE(LogIn(viewer, "viewer"));

    // The viewer's read makes the client's default row.
    ClientQuota_Request_Msg read;
    read.m_Header.m_nBoxId = 10;
    // The viewer may not change quotas, yet its read inserts a row. The insert is part of reading
    // and is not checked as an update.
    const auto made = Call<ClientQuota_Response_Msg>(viewer, read, 2);
    ASSERT_EQ(made.m_Error.m_nNumber, 0) << made.m_Error.m_sText;
    ASSERT_EQ(made.m_Items.size(), 1u);
    EXPECT_EQ(made.m_Items[0].m_nQuota, 0);
    EXPECT_EQ(made.m_Items[0].m_nStopLevel, 10);

    ClientQuota_Request_Msg change;
    // The item just read is sent back with a new quota, so the audit row has a single changed
    // field, 0 to 25.
    ClientQuotaList item = made.m_Items[0];
    item.m_nQuota = 25;
    change.m_Items.push_back(item);
    const auto refused = Call<ClientQuota_Response_Msg>(data, change, 0);
    EXPECT_TRUE(HasKey(refused.m_Error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << refused.m_Error.m_sText;
    // The row exists thanks to the viewer's read, so the 0 shows that the refused update did not
    // reach it.
    EXPECT_EQ(Query("SELECT quota FROM qvbox_quota WHERE box_id = 10"), "0\n");
    // Covers two things: the refused update left no audit row, and neither did the making of the
    // default row.
    EXPECT_EQ(Query("SELECT count(*) FROM qv_audit WHERE table_id IN (27, 28)"), "0\n");

    // The very request that was refused to the data operator, so the login alone makes the
    // difference.
    const auto set = Call<ClientQuota_Response_Msg>(manager, change, 0);
    ASSERT_EQ(set.m_Error.m_nNumber, 0) << set.m_Error.m_sText;
    CustomerQuota_Request_Msg customer;
    customer.m_Header.m_nAccountID = 1;
    auto stored = Call<CustomerQuota_Response_Msg>(data, customer, 2);
    ASSERT_EQ(stored.m_Items.size(), 1u) << stored.m_Error.m_sText;
    CustomerQuota_Request_Msg customerChange;
    CustomerQuotaList customerItem = stored.m_Items[0];
    customerItem.m_nQuota = 8;
    customerChange.m_Items.push_back(customerItem);
    ASSERT_EQ(Call<CustomerQuota_Response_Msg>(manager, customerChange, 0).m_Error.m_nNumber, 0);

    // The header's client id is no filter of the list. With pattern, account and serial empty, the
    // single row comes back because it is the only one in the table.
    const auto listed = Call<ClientQuota_Response_Msg>(data, read, 1);
    ASSERT_EQ(listed.m_Items.size(), 1u) << listed.m_Error.m_sText;
    EXPECT_EQ(listed.m_Items[0].m_nQuota, 25);
    EXPECT_EQ(listed.m_Items[0].m_sCompanyName, "Alpha Ltd");
    // The viewer reads what the manager stored from another console, so the value comes from the
    // server and not from the session that set it.
    stored = Call<CustomerQuota_Response_Msg>(viewer, customer, 2);
    ASSERT_EQ(stored.m_Items.size(), 1u);
    EXPECT_EQ(stored.m_Items[0].m_nQuota, 8);
    EXPECT_EQ(Query("SELECT userid, type, table_id, table_name, remark FROM qv_audit "
                    "WHERE table_id IN (27, 28) ORDER BY id"),
              "acctmgr|3|28|qvbox_quota|Update: box_id='10', flag='0', quota: '0.000000'->'25.000000', "
              "quota_unit='1', warning_level1='75', warning_level2='85', warning_level3='95', stop_level='10', "
              "method='0'\n"
              "acctmgr|3|27|customer_quota|Update: account_id='1', flag='0', quota: '4.000000'->'8.000000', "
              "quota_unit='2', warning_level1='75', warning_level2='85', warning_level3='95', stop_level='10', "
              "box_quota='0.000000', box_quota_unit='2', box_warning_level1='75', box_warning_level2='85', "
              "box_warning_level3='95', box_stop_level='10', method='0', box_method='0'\n");
}

}  // namespace

}  // namespace operquotas_pg
