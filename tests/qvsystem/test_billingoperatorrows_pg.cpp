// The operator requests of the billing link against the test PostgreSQL:
// each answers as the operator port answers it (result, error, the body
// parts its operation sends), and a change made through the billing
// dispatcher is audited under the user "Billing".
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/messagebody.h"
#include "common/pgtestfixture.h"
#include "common/recordcheck.h"
#include "ombrixapi/operator/billingtablemessages.h"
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

}  // namespace
}  // namespace billingoperatorrowspg
