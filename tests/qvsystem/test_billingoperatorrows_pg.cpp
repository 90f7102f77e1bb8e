// The operator requests of the billing link against the test PostgreSQL:
// each answers as the operator port answers it (result, error, the body
// parts its operation sends), in the process and on the running server's
// two ports; a change made through the billing dispatcher is audited under
// the user "Billing"; operations the billing link does not admit are
// refused with the stream in step.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/billingclient.h"
#include "common/keynumber.h"
#include "common/messagebody.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/pgtestfixture.h"
#include "common/recordcheck.h"
#include "common/waituntil.h"
#include "ombrixapi/operator/billingtablemessages.h"
#include "ombrixapi/operator/coremessages.h"
#include "qvsystem/billing/billingoperatorrows.h"
#include "qvsystem/billing/billingserver.h"
#include "qvsystem/operator/operatormessages.h"
#include "serv/clnt/recordtext.h"

namespace billingoperatorrowspg {
namespace {

// The operation each row is tried with: a read where the message has one.
const std::map<int, int>& ReadOperations()
{
    static const std::map<int, int> s_Operations = {
        {28, 0},   {122, 4},  {124, 4},  {146, 3},  {154, 3},   {168, 2},   {178, 1},   {190, 3},
        {256, 6},  {284, 3},  {286, 3},  {288, 4},  {290, 3},   {328, 2},   {342, 3},   {364, 6},
        {428, 1},  {482, 1},  {484, 1},  {486, 3},  {488, 1},   {620, 2},   {630, 0},   {4102, 1},
        {4144, 0}, {4240, 0}, {4274, 3}, {4276, 1}, {4306, 3},  {4370, 0},  {4412, 1},  {4414, 1},
        {4630, 1}, {4656, 1}, {4658, 1}, {5180, 1}, {5528, 6},
    };
    return s_Operations;
}

// Rows whose answers change between two calls by themselves: the free
// space of the storage (SpaceInfo) and the activity monitor's counters and
// times (Monitor).  Of these only the error and the body's size are
// compared.
bool AnswerChangesByItself(int nMessageId)
{
    return nMessageId == 4240 || nMessageId == 28;
}

struct Answer {
    int nResult = 0;
    CApiError error;
    Bytes body;
};

// One empty request of the row through the dispatcher; the response's
// parts of the operation as the transport would write them.
Answer RunEmptyRequest(Api_Server_Manager& dispatcher, const ApiMessageEntry& row, int nOperation)
{
    std::unique_ptr<Abstract_Api_Structure> pRequest(row.pfnRequest());
    std::unique_ptr<Abstract_Api_Structure> pResponse(row.pfnResponse());
    Answer answer;
    answer.nResult = dispatcher.Dispatch(nullptr, pRequest.get(), pResponse.get(), nOperation);
    answer.error = pResponse->m_Error;
    const int nParts = (row.operations.Flags(nOperation) >> 2) & 3;
    if (nParts != 0)
        answer.body = WriteBody(*pResponse, nParts);
    return answer;
}

class BillingOperatorRowsPg : public CPgTestFixture {};

TEST_F(BillingOperatorRowsPg, EveryRowAnswersAsTheOperatorPortDoes)
{
    COperatorServerManager operatorPort(nullptr, OperatorMessages());
    operatorPort.SetLoginEx("root", "", "127.0.0.1");
    operatorPort.SetRoleBits(COperatorServerManager::kRoleAdministrator);
    CBillingServerManager billingPort(nullptr);
    billingPort.SetLoginEx("Billing", "", "127.0.0.1");
    int nWithBody = 0;
    for (const ApiMessageEntry& row : kBillingOperatorRows) {
        SCOPED_TRACE(recordcheck::MessageName(row));
        const auto found = ReadOperations().find(row.nMessageId);
        ASSERT_NE(found, ReadOperations().end()) << "no operation chosen for " << row.nMessageId;
        const int nOperation = found->second;
        ASSERT_GE(row.operations.Flags(nOperation), 0) << "operation " << nOperation;
        const Answer expected = RunEmptyRequest(operatorPort, row, nOperation);
        const Answer actual = RunEmptyRequest(billingPort, row, nOperation);
        EXPECT_EQ(actual.nResult, expected.nResult);
        EXPECT_EQ(actual.nResult, 0);
        EXPECT_EQ(actual.error.m_nNumber, expected.error.m_nNumber) << actual.error.m_sText;
        EXPECT_EQ(actual.error.m_nType, expected.error.m_nType);
        EXPECT_EQ(actual.error.m_sText, expected.error.m_sText);
        if (AnswerChangesByItself(row.nMessageId))
            EXPECT_EQ(actual.body.size(), expected.body.size());
        else
            EXPECT_EQ(actual.body, expected.body);
        nWithBody += expected.error.m_nNumber == 0 && !expected.body.empty() ? 1 : 0;
    }
    // Most reads succeed on the installed database: the comparison is of
    // real answers, not of two refusals.
    EXPECT_GE(nWithBody, 25);
}

TEST_F(BillingOperatorRowsPg, AChangeThroughTheBillingLinkIsAuditedAsBilling)
{
    for (const char* pszTable : {"cdspecs", "cdrequests", "charge_items", "qv_audit"})
        ShadowTable(pszTable);
    // The login's own user text does not matter: the billing link is "Billing".
    CBillingServerManager billingPort(nullptr);
    billingPort.SetLoginEx("someone", "", "127.0.0.1");
    CdSpecs_Request_Msg request;
    CdSpecsList media;
    CopyRecordText(media.m_szMedia, "DVD");
    media.m_nType = 1;
    media.m_dCapacity = 4700;
    media.m_nGuardSize = 10;
    media.m_nBlockSize = 2048;
    media.m_dUnitPrice = 2.5;
    media.m_dFixedPrice = 10;
    request.m_Items.push_back(media);
    CdSpecs_Response_Msg response;
    ASSERT_EQ(billingPort.Dispatch(nullptr, &request, &response, 0), 0);
    ASSERT_EQ(response.m_Error.m_nNumber, 0) << response.m_Error.m_sText;
    EXPECT_EQ(Rows("SELECT media FROM cdspecs", 1), "DVD\n");
    const std::string sUsers = Rows("SELECT DISTINCT userid FROM qv_audit", 1);
    EXPECT_EQ(sUsers, "Billing\n");
}

// The billing service's side: its own rows, Bandwidth open to every
// operation (so that the server is what refuses), and the operator rows the
// billing link admits, with their parts.
const ApiMessageEntry kOpenBandwidth[] = {
    QV_MESSAGE_ROW(Bandwidth, {{0, 2}, {1, 8}, {2, 9}, {kAnyOperation, 2}}, ApiAccess::kAny, nullptr),
};

CApiMessageTable& BillingServiceMessages()
{
    static CApiMessageTable s_Table({BillingTestClientRows(), kOpenBandwidth, kBillingOperatorRows});
    return s_Table;
}

class BillingOperatorPortsRun : public COperatorServerTest {
protected:
    // A billing connection from 127.0.0.1, registered and logged in.
    void LogInBilling(CBillingTestClient& billing)
    {
        EXPECT_NE(Query("DELETE FROM billing_server"), "<failed>");
        EXPECT_NE(Query("INSERT INTO billing_server (ip, status, register_until) VALUES ('127.0.0.1', 0, "
                        "extract(epoch from now())::bigint + 3600)"),
                  "<failed>");
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return billing.Connect(m_nBillingPort, error, "127.0.0.1"); }, kServerDeadline))
            << error.m_sText;
        ASSERT_EQ(billing.LoginCookie(0, "operator-rows-cookie").m_nNumber, 0);
        ASSERT_EQ(billing.LoginCookie(2, "operator-rows-cookie").m_nNumber, 0);
    }
};

Answer CallOver(COperatorConsole& console, const ApiMessageEntry& row, int nOperation)
{
    std::unique_ptr<Abstract_Api_Structure> pRequest(row.pfnRequest());
    std::unique_ptr<Abstract_Api_Structure> pResponse(row.pfnResponse());
    Answer answer;
    answer.error = console.Call(*pRequest, *pResponse, nOperation);
    const int nParts = (row.operations.Flags(nOperation) >> 2) & 3;
    if (nParts != 0 && answer.error.m_nNumber == 0)
        answer.body = WriteBody(*pResponse, nParts);
    return answer;
}

TEST_F(BillingOperatorPortsRun, EveryRowAnswersOnTheBillingPortAsOnTheOperatorPort)
{
    StartServer(0, false, {"QV_TEST_BILLING_PAUSE_MS=0"});
    COperatorConsole console;
    LogIn(console, "root");
    CBillingTestClient billing(BillingServiceMessages());
    LogInBilling(billing);
    ASSERT_FALSE(HasFatalFailure());
    int nAnswered = 0;
    for (const ApiMessageEntry& row : kBillingOperatorRows) {
        SCOPED_TRACE(recordcheck::MessageName(row));
        const int nOperation = ReadOperations().at(row.nMessageId);
        const Answer expected = CallOver(console, row, nOperation);
        const Answer actual = CallOver(billing.Console(), row, nOperation);
        EXPECT_EQ(actual.error.m_nNumber, expected.error.m_nNumber) << actual.error.m_sText;
        EXPECT_EQ(actual.error.m_sText, expected.error.m_sText);
        if (AnswerChangesByItself(row.nMessageId))
            EXPECT_EQ(actual.body.size(), expected.body.size());
        else
            EXPECT_EQ(actual.body, expected.body);
        nAnswered += expected.error.m_nNumber == 0 ? 1 : 0;
    }
    EXPECT_GE(nAnswered, 25);

    // Bandwidth's operations 4 and 5 are no operations of the billing link:
    // refused before dispatch, and the connection goes on.
    for (const int nOperation : {4, 5}) {
        billing.Console().Send(428, 4, nOperation);
        EXPECT_TRUE(HasKey(billing.Console().LastError(), "QVERR_UNKNOWN_OPERATION"))
            << nOperation << ": " << billing.Console().LastError().m_sText;
    }
    EXPECT_EQ(billing.Console().Send(428, 4, 1).rfind("ok", 0), 0u) << billing.Console().LastError().m_sText;
    // MessageStatus after the login: the operator rows at their versions.
    EXPECT_EQ(billing.Console().MessageStatus(122, 60), 1);
    EXPECT_EQ(billing.Console().MessageStatus(122, 59), 0);
}

}  // namespace
}  // namespace billingoperatorrowspg
