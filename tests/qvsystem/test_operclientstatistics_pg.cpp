// The client size statistics over a small mixed fixture: two customers, a
// client with active, inactive and unsized sets, a client with sizes but no
// active set, and a customer of its own.  In process (no listener, no
// dispatcher) on shadowed tables: the three levels, the header filters, the
// request's wanted lists and the refusal, each figure also checked against
// a query of its own.  Then the real server through a console with the
// archive refresh asked and no archiving server registered: the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "ombrixapi/operator/salesstatisticsmessages.h"
#include "qvsystem/operator/clients/operclientstatistics.h"

namespace operclientstatistics_pg {

// Customers A1 (clients C11, C12) and A2 (C21).  C11: sets 1 and 2 active
// and sized, 3 inactive; C12: sizes, its only set inactive; C21: set 1
// active without a qvset_size row.
const char* const kFixture[] = {
    "INSERT INTO customer (account_id, account_num, company_name) VALUES (81, 'A1', 'One'), (82, 'A2', 'Two')",
    "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (811, 'A1', 'C11'), (812, 'A1', 'C12'), "
    "(821, 'A2', 'C21')",
    "INSERT INTO backup_sets (box_id, req_id, set_id, active, set_name, lastbkup_time) VALUES "
    "(811, 1, 9001, 1, 'Docs', 1700000100), (811, 2, 9002, 1, 'Mail', 1700000500), "
    "(811, 3, 9003, 0, 'Old', 1700009999), (812, 1, 9004, 0, 'Gone', 1700000700), "
    "(821, 1, 9005, 1, 'Disk', 1700000300)",
    "INSERT INTO qvbox_size (box_id, prot_size, prot_avg, prot_max, qv_size, lib_size, qv_avg, qv_max, "
    "native_size, native_avg, native_max, zek_prot_size, zek_prot_size_avg, zek_prot_size_max, zek_qv_size, "
    "zek_qv_size_avg, zek_qv_size_max) VALUES "
    "(811, 1000, 900, 1100, 400, 50, 380, 420, 1200, 1150, 1250, 30, 31, 32, 20, 21, 22), "
    "(812, 200, 190, 210, 80, 5, 70, 90, 220, 215, 225, 0, 0, 0, 0, 0, 0), "
    "(821, 3000, 2900, 3100, 1500, 100, 1400, 1600, 3300, 3200, 3400, 7, 8, 9, 4, 5, 6)",
    "INSERT INTO qvset_size (box_id, req_id, qv_size, lib_size, prot_size, native_size, zek_prot_size, "
    "zek_qv_size) VALUES (811, 1, 300, 40, 700, 800, 25, 15), (811, 2, 100, 10, 300, 400, 5, 5), "
    "(811, 3, 9, 9, 9, 9, 9, 9)",
};

// Every answer row as text, the rows sorted (the statements give no order):
// account|client|req|sizes 4 to 19|time|set id, sizes as whole numbers.
std::string RowsText(const ApiItems<ClientStatisticsList>& items)
{
    std::vector<std::string> lines;
    for (const ClientStatisticsList& r : items) {
        std::ostringstream line;
        line << r.m_szAccountNum << "|" << r.m_szBoxSnum << "|" << r.m_nReqId;
        for (double d : {r.m_dProtSize, r.m_dProtAvg, r.m_dProtMax, r.m_dQvSize, r.m_dStoredSize, r.m_dQvAvg,
                         r.m_dQvMax, r.m_dNativeSize, r.m_dNativeAvg, r.m_dNativeMax, r.m_dZekProtSize,
                         r.m_dZekProtSizeAvg, r.m_dZekProtSizeMax, r.m_dZekQvSize, r.m_dZekQvSizeAvg,
                         r.m_dZekQvSizeMax})
            line << "|" << static_cast<long long>(d);
        line << "|" << r.m_nLastBkupTime << "|" << r.m_nSetId;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string sText;
    for (const std::string& s : lines)
        sText += s + "\n";
    return sText;
}

// Golden answers of the three levels without filters.
const char* const kPerCustomer = "A1||0|1200|0|0|480|535|0|0|1420|0|0|30|0|0|20|0|0|0|0\n"
                                 "A2||0|3000|0|0|1500|1600|0|0|3300|0|0|7|0|0|4|0|0|0|0\n";
const char* const kPerClient = "A1|C11|0|1000|900|1100|400|450|380|420|1200|1150|1250|30|31|32|20|21|22|1700000500|0\n"
                               "A1|C12|0|200|190|210|80|85|70|90|220|215|225|0|0|0|0|0|0|0|0\n"
                               "A2|C21|0|3000|2900|3100|1500|1600|1400|1600|3300|3200|3400|7|8|9|4|5|6|1700000300|0\n";
const char* const kPerSet = "|C11|1|700|0|0|300|340|0|0|800|0|0|25|0|0|15|0|0|1700000100|9001\n"
                            "|C11|2|300|0|0|100|110|0|0|400|0|0|5|0|0|5|0|0|1700000500|9002\n"
                            "|C21|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|1700000300|9005\n";

struct SWantedItem {
    const char* pszAccount;
    const char* pszClient;
    int64_t nReqId;
};

ClientStatistics_Request_Msg MakeRequest(const char* pszAccount, const char* pszClient, int64_t nReqId,
                                         std::initializer_list<SWantedItem> wanted, int32_t nRefresh = 0)
{
    ClientStatistics_Request_Msg request;
    std::strncpy(request.m_Header.m_szAccountNum, pszAccount, sizeof(request.m_Header.m_szAccountNum) - 1);
    std::strncpy(request.m_Header.m_szBoxSnum, pszClient, sizeof(request.m_Header.m_szBoxSnum) - 1);
    request.m_Header.m_nReqId = nReqId;
    request.m_Header.m_nRefreshZekSizes = nRefresh;
    for (const SWantedItem& w : wanted) {
        ClientStatisticsList& item = request.m_Items.emplace_back();
        std::strncpy(item.m_szAccountNum, w.pszAccount, sizeof(item.m_szAccountNum) - 1);
        std::strncpy(item.m_szBoxSnum, w.pszClient, sizeof(item.m_szBoxSnum) - 1);
        item.m_nReqId = w.nReqId;
    }
    return request;
}

class OperClientStatisticsInProcess : public CPgTestFixture {
protected:
    void SetUp() override
    {
        CPgTestFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* pszTable : {"customer", "qvbox", "backup_sets", "qvbox_size", "qvset_size", "zek_server"})
            ShadowTable(pszTable);
        for (const char* pszStatement : kFixture)
            Exec(pszStatement);
    }
    static ClientStatistics_Response_Msg Ask(const ClientStatistics_Request_Msg& request, int nOperation)
    {
        ClientStatistics_Response_Msg response;
        EXPECT_EQ(OperOnClientStatistics(nullptr, nullptr, const_cast<ClientStatistics_Request_Msg*>(&request),
                                         &response, nOperation),
                  0);
        EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        return response;
    }
    static std::string Answer(int nOperation, const char* pszAccount = "", const char* pszClient = "",
                              int64_t nReqId = 0, std::initializer_list<SWantedItem> wanted = {})
    {
        return RowsText(Ask(MakeRequest(pszAccount, pszClient, nReqId, wanted), nOperation).m_Items);
    }
};

// The three levels without filters, with the archive refresh asked and no
// archiving server registered: the stored figures.  Each level is checked
// against a query written apart from the handler's.
TEST_F(OperClientStatisticsInProcess, TheThreeLevelsAnswerTheStoredSizesAndAgreeWithIndependentQueries)
{
    for (int nRefresh : {0, 1}) {
        SCOPED_TRACE(nRefresh);
        EXPECT_EQ(RowsText(Ask(MakeRequest("", "", 0, {}, nRefresh), 0).m_Items), kPerCustomer);
        EXPECT_EQ(RowsText(Ask(MakeRequest("", "", 0, {}, nRefresh), 1).m_Items), kPerClient);
        EXPECT_EQ(RowsText(Ask(MakeRequest("", "", 0, {}, nRefresh), 2).m_Items), kPerSet);
    }
    // Totals per customer: sums over the customer's clients.
    EXPECT_EQ(Rows("SELECT c.account_num, (SELECT sum(z.prot_size)::bigint FROM qvbox_size z WHERE z.box_id IN "
                   "(SELECT box_id FROM qvbox WHERE account_num = c.account_num)), (SELECT sum(z.qv_size + "
                   "z.lib_size)::bigint FROM qvbox_size z JOIN qvbox b USING (box_id) WHERE b.account_num = "
                   "c.account_num) FROM customer c ORDER BY 1",
                   3),
              "A1|1200|535\nA2|3000|1600\n");
    // Latest backup per client: over its active sets only.
    EXPECT_EQ(Rows("SELECT b.qvbox_snum, coalesce((SELECT max(lastbkup_time) FROM backup_sets s WHERE s.box_id = "
                   "b.box_id AND s.active = 1), 0) FROM qvbox b ORDER BY 1",
                   2),
              "C11|1700000500\nC12|0\nC21|1700000300\n");
    // Per set: every active set once, sized or not.
    EXPECT_EQ(Rows("SELECT s.set_id, coalesce(z.qv_size + z.lib_size, 0)::bigint FROM backup_sets s LEFT JOIN "
                   "qvset_size z ON z.box_id = s.box_id AND z.req_id = s.req_id WHERE s.active = 1 ORDER BY 1",
                   2),
              "9001|340\n9002|110\n9005|0\n");
}

// The header narrows the statement; each level uses the fields it lists.
TEST_F(OperClientStatisticsInProcess, HeaderFilters)
{
    struct Case {
        int nOperation;
        const char* pszAccount;
        const char* pszClient;
        int64_t nReqId;
        std::string sExpected;
    };
    const std::string sC11Set2 = "|C11|2|300|0|0|100|110|0|0|400|0|0|5|0|0|5|0|0|1700000500|9002\n";
    const Case cases[] = {
        // Totals: the client number is not used, the account number is.
        {0, "", "C21", 0, kPerCustomer},
        {0, "A2", "", 0, "A2||0|3000|0|0|1500|1600|0|0|3300|0|0|7|0|0|4|0|0|0|0\n"},
        // Per client: the client wins over the account.
        {1, "A2", "C12", 0, "A1|C12|0|200|190|210|80|85|70|90|220|215|225|0|0|0|0|0|0|0|0\n"},
        {1, "A2", "", 0, "A2|C21|0|3000|2900|3100|1500|1600|1400|1600|3300|3200|3400|7|8|9|4|5|6|1700000300|0\n"},
        // Per set: every field that is set, together.
        {2, "A1", "", 2, sC11Set2},
        {2, "", "C11", 2, sC11Set2},
        {2, "A2", "C11", 0, ""},
        {2, "", "NOSUCH", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nOperation) + " " + c.pszAccount + "/" + c.pszClient + "/" +
                     std::to_string(c.nReqId));
        EXPECT_EQ(Answer(c.nOperation, c.pszAccount, c.pszClient, c.nReqId), c.sExpected);
    }
}

// The request's items: a set pair, a client, a customer; all-empty items
// want everything.
TEST_F(OperClientStatisticsInProcess, WantedListsNarrowTheAnswer)
{
    // A client with request id 0: every active set of that client, no other.
    EXPECT_EQ(Answer(2, "", "", 0, {{"", "C11", 0}}),
              "|C11|1|700|0|0|300|340|0|0|800|0|0|25|0|0|15|0|0|1700000100|9001\n"
              "|C11|2|300|0|0|100|110|0|0|400|0|0|5|0|0|5|0|0|1700000500|9002\n");
    // A customer and the pair (C11, 2): per set only that set (set rows
    // carry no account number); per customer only that customer.
    const std::initializer_list<SWantedItem> customerAndSet = {{"A2", "", 0}, {"", "C11", 2}};
    EXPECT_EQ(Answer(2, "", "", 0, customerAndSet),
              "|C11|2|300|0|0|100|110|0|0|400|0|0|5|0|0|5|0|0|1700000500|9002\n");
    EXPECT_EQ(Answer(0, "", "", 0, customerAndSet), "A2||0|3000|0|0|1500|1600|0|0|3300|0|0|7|0|0|4|0|0|0|0\n");
    // A pair's client and request id must both match: (C21, 2) names no set.
    EXPECT_EQ(Answer(2, "", "", 0, {{"", "C21", 2}}), "");
    // Per client: a customer names its clients, a client itself.
    EXPECT_EQ(Answer(1, "", "", 0, {{"A1", "C21", 0}}),
              "A2|C21|0|3000|2900|3100|1500|1600|1400|1600|3300|3200|3400|7|8|9|4|5|6|1700000300|0\n");
    EXPECT_EQ(Answer(1, "", "", 0, {{"A1", "", 0}}),
              "A1|C11|0|1000|900|1100|400|450|380|420|1200|1150|1250|30|31|32|20|21|22|1700000500|0\n"
              "A1|C12|0|200|190|210|80|85|70|90|220|215|225|0|0|0|0|0|0|0|0\n");
    // Items that are all empty want every row.
    EXPECT_EQ(Answer(2, "", "", 0, {{"", "", 0}, {"", "", -4}}), kPerSet);
    // Names compare exactly.
    EXPECT_EQ(Answer(0, "", "", 0, {{"a1", "", 0}}), "");
}

// The filter on its own, for the rows each level fills.
TEST(OperClientStatisticsFilter, MatchesTheNamedCustomersClientsAndSets)
{
    ClientStatisticsList row;
    std::strcpy(row.m_szAccountNum, "A1");
    std::strcpy(row.m_szBoxSnum, "C11");
    row.m_nReqId = 2;
    const std::set<std::string> none;
    const std::set<std::pair<std::string, int64_t>> noSets;
    EXPECT_TRUE(MatchesStatisticsFilter(row, none, none, noSets));
    EXPECT_TRUE(MatchesStatisticsFilter(row, {"A1"}, none, {{"C99", 1}}));
    EXPECT_TRUE(MatchesStatisticsFilter(row, {"A9"}, {"C11"}, noSets));
    EXPECT_FALSE(MatchesStatisticsFilter(row, {"A9"}, none, noSets));
    EXPECT_FALSE(MatchesStatisticsFilter(row, none, {"C12"}, noSets));
    EXPECT_TRUE(MatchesStatisticsFilter(row, {"A9"}, none, {{"C11", 2}}));
    EXPECT_FALSE(MatchesStatisticsFilter(row, none, none, {{"C11", 1}, {"C12", 2}}));
}

TEST_F(OperClientStatisticsInProcess, AnUnlistedOperationIsRefused)
{
    for (int nOperation : {-1, 3}) {
        SCOPED_TRACE(nOperation);
        ClientStatistics_Request_Msg request = MakeRequest("", "", 0, {});
        ClientStatistics_Response_Msg response;
        EXPECT_EQ(OperOnClientStatistics(nullptr, nullptr, &request, &response, nOperation), 0);
        EXPECT_TRUE(HasKey(response.m_Error, "QVERR_INVALID_OPERATION")) << response.m_Error.m_sText;
        EXPECT_EQ(response.m_Error.m_nType, 769);
        EXPECT_TRUE(response.m_Items.empty());
    }
}

constexpr int kCallMs = 60000;

class OperClientStatisticsConsole : public COperatorServerTest {};

// A viewer asks the three levels with the archive refresh and no archiving
// server: the stored figures, the same rows as in process.
TEST_F(OperClientStatisticsConsole, AViewerGetsTheStoredSizesOfEachLevel)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* pszStatement : kFixture)
        ASSERT_TRUE(m_Install.Database().Exec(pszStatement)) << pszStatement;
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));
    const char* const expected[] = {kPerCustomer, kPerClient, kPerSet};
    for (int nOperation = 0; nOperation < 3; ++nOperation) {
        SCOPED_TRACE(nOperation);
        ClientStatistics_Request_Msg request = MakeRequest("", "", 0, {}, 1);
        ClientStatistics_Response_Msg response;
        ASSERT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, nOperation, 0, kCallMs));
        ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        EXPECT_EQ(RowsText(response.m_Items), expected[nOperation]);
    }
    // A wanted list travels with the request.
    ClientStatistics_Request_Msg request = MakeRequest("", "", 0, {{"", "C11", 2}});
    ClientStatistics_Response_Msg response;
    ASSERT_TRUE(viewer.Client().Manager()->CallOperationWithin(&request, &response, 2, 0, kCallMs));
    EXPECT_EQ(RowsText(response.m_Items), "|C11|2|300|0|0|100|110|0|0|400|0|0|5|0|0|5|0|0|1700000500|9002\n");
}

}  // namespace operclientstatistics_pg
