// The operator's AuditTrail and AdditionalChargesReport through the
// operator table's dispatcher, as a logged-in operator with the role the
// report needs, on temporary copies of the tables they read in the test
// PostgreSQL database.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/keynumber.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/activityauditmessages.h"
#include "ombrixapi/operator/countrycurrencymessages.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "qvsystem/operator/operatormessages.h"
#include "qvsystem/operator/logs/operaudittrail.h"
#include "serv/clnt/recordtext.h"

namespace {

class OperAuditReports : public CPgTestFixture {
protected:
    // The base SetUp must run first, since the shadow tables need its database connection. If it
    // skipped or failed, nothing more is set up and m_pOperator stays null; gtest then does not
    // run the test body.
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"qv_audit", "customer", "qvbox", "sale_reps", "sale_groups", "charges"})
            ShadowTable(pszTable);
        m_pOperator = std::make_unique<COperatorServerManager>(nullptr, OperatorMessages());
        m_pOperator->SetLoginEx("auditor", "", "127.0.0.1");
        m_pOperator->SetRoleBits(kRoleBitViewLogs | kRoleBitAccountManager);
    }

    // Dispatch is expected to return 0 even when the report fails, because the failure travels
    // inside the response. The response is the caller's own object, so its items can still be
    // examined after the error is returned.
    template <class Request, class Response>
    CApiError Ask(Request& request, Response& response, int nOperation)
    {
        EXPECT_EQ(m_pOperator->Dispatch(nullptr, &request, &response, nOperation), 0);
        return response.m_Error;
    }

    std::unique_ptr<COperatorServerManager> m_pOperator;
};

// A plain TEST without the fixture: looking up rows needs no database. The ASSERTs stop the test
// before a missing row would be dereferenced.
TEST(OperAuditReportRows, BothRowsCarryTheirHandlers)
{
    CApiMessageTable& table = OperatorMessages();
    const ApiMessageEntry* pTrail = table.Find(212, 4);
    const ApiMessageEntry* pCharges = table.Find(598, 1);
    ASSERT_NE(pTrail, nullptr);
    ASSERT_NE(pCharges, nullptr);
    EXPECT_EQ(pTrail->pfnHandler, &OperOnAuditTrail);
    EXPECT_EQ(pCharges->pfnHandler, &OperOnAdditionalChargesReport);
}

TEST_F(OperAuditReports, TheAuditTrailListsTheRowsOfEveryFilterSet)
{
    // Longer than the user field of an answer item: 70 characters are stored and the cases expect
    // the first 62 back. The 5000-character remark is expected whole.
    const std::string sLongUser(70, 'u');
    const std::string sLongRemark(5000, 'r');
    // The doubled quote is SQL escaping, so the stored user is o'neil, the same text the quote
    // case later sends as its filter.
    Exec("INSERT INTO qv_audit (time, userid, type, table_id, table_name, remark) VALUES "
         "(100, 'root', 1, 3, 'customer', 'a'), (200, 'root', 3, 3, 'customer', 'b'), "
         "(300, 'o''neil', 3, 10, 'qvbox', 'c'), (400, '" + sLongUser + "', 2, 3, 'customer', '" + sLongRemark +
         "')");
    // A filter left at 0 or empty does not restrict, and an upper bound of -1 does not either: 300
    // with -1 still returns the row at 400. Set filters combine: table 3 with type 3 gives only
    // the row at 200, since the row at 300 has type 3 but table 10, and those at 100 and 400 have
    // table 3 but other types.
    const struct {
        const char* pszCase;
        int64_t nFrom;
        int64_t nTo;
        const char* pszUser;
        int32_t nTable;
        int32_t nType;
        std::string sRows;  // time|user|type|table|remark, by time
    } cases[] = {
        {"no filter: every row", 0, 0, "", 0, 0,
         "100|root|1|3|a\n200|root|3|3|b\n300|o'neil|3|10|c\n400|" + sLongUser.substr(0, 62) + "|2|3|" +
             sLongRemark + "\n"},
        {"lower bound, inclusive", 300, -1, "", 0, 0, "300|o'neil|3|10|c\n400|" + sLongUser.substr(0, 62) + "|2|3|" +
                                                          sLongRemark + "\n"},
        {"upper bound, inclusive", 0, 200, "", 0, 0, "100|root|1|3|a\n200|root|3|3|b\n"},
        {"both bounds", 200, 300, "", 0, 0, "200|root|3|3|b\n300|o'neil|3|10|c\n"},
        {"updates of customer", 0, 0, "", 3, 3, "200|root|3|3|b\n"},
        {"a user with a quote", 0, 0, "o'neil", 0, 0, "300|o'neil|3|10|c\n"},
        {"a user and a type", 0, 0, "root", 0, 1, "100|root|1|3|a\n"},
        {"nothing matches", 500, 0, "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        AuditTrail_Request_Msg request;
        request.m_Header.m_nEarliestTime = c.nFrom;
        request.m_Header.m_nLatestTime = c.nTo;
        CopyRecordText(request.m_Header.m_szUserId, c.pszUser);
        request.m_Header.m_nTableId = c.nTable;
        request.m_Header.m_nType = c.nType;
        AuditTrail_Response_Msg response;
        const CApiError error = Ask(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << c.pszCase << ": " << error.m_sText;
        std::vector<std::string> rows;
        for (const AuditTrailList& item : response.m_Items)
            rows.push_back(std::to_string(item.m_nTime) + "|" + RecordFieldText(item.m_szUserId) + "|" +
                           std::to_string(item.m_nType) + "|" + std::to_string(item.m_nTableId) + "|" +
                           item.m_sRemark);
        // Makes the comparison independent of the answer's order. Sorting as text gives time order
        // only because all times here have three digits.
        std::sort(rows.begin(), rows.end());
        std::string sRows;
        for (const std::string& sRow : rows)
            sRows += sRow + "\n";
        EXPECT_EQ(sRows, c.sRows) << c.pszCase;
    }
}

TEST_F(OperAuditReports, TheChargesReportListsTheClientsOfTheFirstFilterWithTheirSums)
{
    Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (1, 'Group A'), (2, 'Group B')");
    // Representative 12 points to group 99, which does not exist. ACC3 and its BOX4 therefore
    // appear in no case, although BOX4 has a charge within the dates.
    Exec("INSERT INTO sale_reps (rep_id, group_id) VALUES (10, 1), (11, 2), (12, 99)");
    Exec("INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES "
         "(1, 'ACC1', 'Cust One', 10), (2, 'ACC2', 'Cust Two', 11), (3, 'ACC3', 'No Group', 12)");
    // BOX2 is inserted before BOX1, so the expected BOX1, BOX2 order cannot come from insertion
    // order.
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES "
         "(1, 'ACC1', 'BOX2'), (2, 'ACC1', 'BOX1'), (3, 'ACC2', 'BOX3'), (4, 'ACC3', 'BOX4')");
    // The request covers 100 to 200, both ends included. BOX1 sums 10 + 5.5 = 15.5 and loses the
    // 99 dated 201; the only charge of BOX2 is dated 99, so it is listed with 0 instead of being
    // dropped.
    Exec("INSERT INTO charges (charge_id, qvbox_snum, amount, effective_date) VALUES "
         "(1, 'BOX1', 10, 100), (2, 'BOX1', 5.5, 200), (3, 'BOX1', 99, 201), (4, 'BOX2', 7, 99), "
         "(5, 'BOX3', 1.25, 150), (6, 'BOX4', 3, 150)");
    const std::string sA1 = "Group A|ACC1|Cust One|BOX1|15.5\n";
    const std::string sA2 = "Group A|ACC1|Cust One|BOX2|0\n";
    const std::string sB3 = "Group B|ACC2|Cust Two|BOX3|1.25\n";
    // Only the first filter set counts, in the order account, client, group. ACC1 with BOX3 and
    // group 2 still gives both boxes of ACC1, though BOX3 and group 2 belong to ACC2. The account
    // with quotes must match as plain text, so it finds nothing; read as SQL, its OR would be true
    // for every row.
    const struct {
        const char* pszCase;
        const char* pszAccount;
        const char* pszClient;
        int64_t nGroup;
        std::string sItems;  // in the answer's order
    } cases[] = {
        {"every client with a sales group", "", "", 0, sA1 + sA2 + sB3},
        {"the account wins over the client", "ACC1", "BOX3", 2, sA1 + sA2},
        {"the client wins over the group", "", "BOX3", 1, sB3},
        {"a sales group", "", "", 2, sB3},
        {"a customer whose representative has no group", "ACC3", "", 0, ""},
        {"an account number with SQL in it", "x' OR '1'='1", "", 0, ""},
    };
    for (const auto& c : cases) {
        AdditionalChargesReport_Request_Msg request;
        request.m_Header.m_nStartDate = 100;
        request.m_Header.m_nEndDate = 200;
        CopyRecordText(request.m_Header.m_szAccountNum, c.pszAccount);
        CopyRecordText(request.m_Header.m_szBoxSnum, c.pszClient);
        request.m_Header.m_nGroupId = c.nGroup;
        AdditionalChargesReport_Response_Msg response;
        const CApiError error = Ask(request, response, 0);
        EXPECT_EQ(error.m_nNumber, 0) << c.pszCase << ": " << error.m_sText;
        std::string sItems;
        for (const AdditionalChargesReportList& item : response.m_Items) {
            char szAmount[32];
            // %g drops trailing zeros, giving "15.5", "1.25" and "0" as in the expected lines.
            // Unlike the audit rows, these are not sorted, so the answer's order is checked too.
            snprintf(szAmount, sizeof(szAmount), "%g", item.m_dAmount);
            sItems += RecordFieldText(item.m_szGroupCompanyName) + "|" + RecordFieldText(item.m_szAccountNum) + "|" +
                      RecordFieldText(item.m_szCustomerCompanyName) + "|" + RecordFieldText(item.m_szBoxSnum) + "|" +
                      szAmount + "\n";
            EXPECT_EQ(item.m_nField6, 0);
        }
        EXPECT_EQ(sItems, c.sItems) << c.pszCase;
    }
}

TEST_F(OperAuditReports, OtherOperationsAndDatabaseFailuresAreErrors)
{
    AuditTrail_Request_Msg trail;
    AuditTrail_Response_Msg trailAnswer;
    AdditionalChargesReport_Request_Msg charges;
    AdditionalChargesReport_Response_Msg chargesAnswer;
    // Operation 1: refused by the handlers themselves, nothing read.
    EXPECT_EQ(OperOnAuditTrail(nullptr, m_pOperator.get(), &trail, &trailAnswer, 1), 0);
    // The handlers are called directly, past the dispatcher, so the refusal seen here is their
    // own. They too return 0 and put the error in the answer.
    EXPECT_EQ(OperOnAdditionalChargesReport(nullptr, m_pOperator.get(), &charges, &chargesAnswer, 1), 0);
    for (const CApiError* pError : {&trailAnswer.m_Error, &chargesAnswer.m_Error}) {
        EXPECT_EQ(pError->m_nType, 0x301);
        EXPECT_EQ(pError->m_nNumber, KeyNumber("QVERR_INVALID_OPERATION"));
    }

    // Without the tables both reports answer the database's error and no
    // items; the charges report keeps the clients it listed before its
    // sums failed.
    Exec("DROP TABLE qv_audit");
    // A temporary table without the needed columns takes the name again. With the drop alone, the
    // name could resolve to a permanent qv_audit behind the temporary one, and the query might
    // succeed.
    Exec("CREATE TEMP TABLE qv_audit (remark text)");
    // A fresh response, so the error left by operation 1 cannot be mistaken for this one.
    AuditTrail_Response_Msg failed;
    const CApiError error = Ask(trail, failed, 0);
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_TRUE(failed.m_Items.empty());

    // One complete chain from group to representative, customer and box, so that listing the
    // clients succeeds and only the sums can fail.
    Exec("INSERT INTO sale_groups (group_id, company_name) VALUES (1, 'G')");
    Exec("INSERT INTO sale_reps (rep_id, group_id) VALUES (10, 1)");
    Exec("INSERT INTO customer (account_id, account_num, company_name, rep_id) VALUES (1, 'ACC1', 'C', 10)");
    Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (1, 'ACC1', 'BOX1')");
    Exec("DROP TABLE charges");
    // Has the box number but no amount column, which makes the sum query fail after the client was
    // listed.
    Exec("CREATE TEMP TABLE charges (qvbox_snum text)");
    AdditionalChargesReport_Response_Msg partial;
    const CApiError sumError = Ask(charges, partial, 0);
    EXPECT_EQ(sumError.m_nType, 0x304);
    // Must be an ASSERT, because the next lines index the first item. Its amount is still 0 as no
    // sum was filled in.
    ASSERT_EQ(partial.m_Items.size(), 1u);
    EXPECT_EQ(RecordFieldText(partial.m_Items[0].m_szBoxSnum), "BOX1");
    EXPECT_EQ(partial.m_Items[0].m_dAmount, 0);
}

}  // namespace
