// BoxHistoryList and CustomerHistoryList from a console of the real server
// program, over history rows written with psql: every row in id order from
// id 0, only the newer ones after the last id received (none when there are
// none), a new account number cut to its first 10 characters, any role,
// and the refusal of another operation code.
#include <gtest/gtest.h>

#include <string>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "ombrixapi/operator/renumberinghistorymessages.h"
#include "serv/clnt/recordtext.h"

namespace operrenumberhistory_pg {

namespace {

// Turns each answer of a console call into one string, a line per row, so that a single comparison
// checks the rows, their fields and their order. Both helpers work alike: without pError the call
// must succeed, and with it the error is handed to the test unchecked. The rows are joined in
// either case, so an empty string means an answer without items.
class OperRenumberHistoryPg : public COperatorServerTest {
protected:
    // The client history after nId as "id|new|old|date" lines.
    static std::string Clients(COperatorConsole& console, int64_t nId, int nOperation = 0,
                               CApiError* pError = nullptr)
    {
        // The header's id is the last one the caller already knows, so 0 asks for the whole
        // history as long as the ids are positive.
        BoxHistoryList_Request_Msg request;
        request.m_Header.m_nId = nId;
        BoxHistoryList_Response_Msg response;
        console.Call(request, response, nOperation);
        if (pError != nullptr)
            *pError = response.m_Error;
        else
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sRows;
        for (const BoxHistoryListList& item : response.m_Items)
            sRows += std::to_string(item.m_nId) + "|" + RecordFieldText(item.m_szNewBoxNum) + "|" +
                     item.m_sOldBoxNum + "|" + std::to_string(item.m_nAddDate) + "\n";
        return sRows;
    }
    // The customer history after nId as "id|new id|new|old id|old|date".
    static std::string Customers(COperatorConsole& console, int64_t nId, int nOperation = 0,
                                 CApiError* pError = nullptr)
    {
        CustomerHistoryList_Request_Msg request;
        request.m_Header.m_nId = nId;
        CustomerHistoryList_Response_Msg response;
        console.Call(request, response, nOperation);
        // A failed EXPECT does not leave the helper, so whatever rows came are still returned and
        // compared by the caller.
        if (pError != nullptr)
            *pError = response.m_Error;
        else
            EXPECT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
        std::string sRows;
        for (const CustomerHistoryListList& item : response.m_Items)
            sRows += std::to_string(item.m_nId) + "|" + std::to_string(item.m_nNewAccId) + "|" +
                     RecordFieldText(item.m_szNewAccountNum) + "|" + std::to_string(item.m_nOldAccId) + "|" +
                     item.m_sOldAccountNum + "|" + std::to_string(item.m_nAddDate) + "\n";
        return sRows;
    }
};

}  // namespace

TEST_F(OperRenumberHistoryPg, EachListGivesTheRowsAfterTheKnownIdInIdOrderToAnyOperator)
{
    StartServer();
    // A failed ASSERT inside StartServer returns only from StartServer, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    // Ids out of insertion order, so the order is the statement's.
    Query("INSERT INTO history_box_num (id, old_box_num, old_box_id, new_box_num, new_box_id, add_date) VALUES "
          "(5, 'C-OLD-5', 50, 'C-NEW-5', 51, 1700000500), (2, 'C-OLD-2', 20, 'C-NEW-2', 21, 1700000200), "
          "(9, 'C-OLD-9', 90, 'C-NEW-9', 91, 1700000900)");
    Query("INSERT INTO history_customer_num (id, old_account_num, new_account_num, old_acc_id, new_acc_id, "
          "add_date) VALUES (7, 'ACC-OLD-7', 'ACC-NEW-7', 70, 71, 1700000700), "
          "(3, 'ACC-OLD-3', 'ACC-NEW-3-LONGER-THAN-TEN', 30, 31, 1700000300)");
    // The results of the two inserts are not looked at, so this count, 3 box rows and 2 customer
    // rows, shows that they were stored.
    ASSERT_EQ(QueryText("SELECT (SELECT count(*) FROM history_box_num) + (SELECT count(*) FROM "
                        "history_customer_num)"),
              "5");
    for (const char* pszAccount : {"root", "viewer"}) {
        // The helpers' own checks fail at a line shared by both accounts, and the trace tells
        // which one was logged in.
        SCOPED_TRACE(pszAccount);
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        EXPECT_EQ(Clients(console, 0), "2|C-NEW-2|C-OLD-2|1700000200\n5|C-NEW-5|C-OLD-5|1700000500\n"
                                       "9|C-NEW-9|C-OLD-9|1700000900\n");
        // The known id itself is left out: after 5 only 9 remains, and after 9 nothing does.
        EXPECT_EQ(Clients(console, 5), "9|C-NEW-9|C-OLD-9|1700000900\n");
        EXPECT_EQ(Clients(console, 9), "");
        // ACC-NEW-3-LONGER-THAN-TEN comes back as its first 10 characters, ACC-NEW-3-, while the 9
        // characters of ACC-NEW-7 arrive whole.
        EXPECT_EQ(Customers(console, 0), "3|31|ACC-NEW-3-|30|ACC-OLD-3|1700000300\n"
                                         "7|71|ACC-NEW-7|70|ACC-OLD-7|1700000700\n");
        EXPECT_EQ(Customers(console, 3), "7|71|ACC-NEW-7|70|ACC-OLD-7|1700000700\n");
        EXPECT_EQ(Customers(console, 7), "");
    }
}

TEST_F(OperRenumberHistoryPg, AnotherOperationIsRefusedWithNoItems)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    // Each table gets a row, so an empty answer below comes from the refusal and not from an empty
    // history.
    Query("INSERT INTO history_box_num (old_box_num, new_box_num) VALUES ('C-1', 'C-2')");
    Query("INSERT INTO history_customer_num (old_account_num, new_account_num) VALUES ('A-1', 'A-2')");
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    CApiError error;
    EXPECT_EQ(Clients(root, 0, 1, &error), "");
    // The same error object is overwritten by the next call, so it is checked before that call is
    // made.
    EXPECT_NE(error.m_nNumber, 0) << "operation 1 of BoxHistoryList";
    EXPECT_EQ(Customers(root, 0, 1, &error), "");
    EXPECT_NE(error.m_nNumber, 0) << "operation 1 of CustomerHistoryList";
}

}  // namespace operrenumberhistory_pg
