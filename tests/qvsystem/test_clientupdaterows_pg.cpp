// The upgrade check, the configuration update and its download and the
// library re-send as the real server program speaks them to a logged-in
// client: each operation of the client table, sent with its parts and the
// largest values, is answered "QVERR_OPERATION_UNKNOWN" until its handler
// comes, and a KeepAlive right behind it is answered; an operation the table
// does not list gets "QVERR_UNKNOWN_OPERATION", another version
// "QVERR_FAILED_MSG_DESC", each with the stream still in step.
#include <gtest/gtest.h>

#include <memory>

#include "api/apimanager.h"
#include "common/keynumber.h"
#include "common/recordcheck.h"
#include "common/testclient.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/clientupdaterecords.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/roundtripfixture.h"

namespace {

using roundtrip_pg::RoundTripFixture;

struct UpdateFamily {
    const char* pszName;
    int nId;
    int nVersion;
    bool bHandled;   // its operation reaches a handler (serv/clnt/)
};

// AutoUpgrade (tests/servclnt/test_upgraderequests_pg.cpp,
// test_upgradeprogram_pg.cpp) and CheckResendLib (serv/clnt/setchecks.h)
// have their handlers.
const UpdateFamily kUpdateFamilies[] = {
    {"AutoUpgrade", 4104, 1, true},
    {"ConfigUpdate", 4166, 1, true},
    {"ConfigUpdateData", 4168, 2, true},
    {"CheckResendLib", 4294, 1, true},
};

// The number SetKeyError gives the key formatted with a message id and version.
int64_t FormattedKeyNumber(const char* pszKey, int nId, int nVersion)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey, nId, nVersion);
    return error.m_nNumber;
}

class ClientUpdateRowsRun : public RoundTripFixture {};

}  // namespace

TEST_F(ClientUpdateRowsRun, LoggedInRequestsAreAnsweredInStepWithOrWithoutTheirHandlers)
{
    CTestClient client;
    LogIn(client);
    ASSERT_FALSE(HasFatalFailure());
    CApiMessageTable& table = TestClientMessages();
    std::shared_ptr<Api_Manager> pManager = client.Connection().Manager();

    for (const UpdateFamily& family : kUpdateFamilies) {
        SCOPED_TRACE(family.pszName);
        const int nParts = table.GetOperationFlags(nullptr, family.nId, family.nVersion, 0);
        ASSERT_GT(nParts, 0);
        struct Case {
            const char* pszWhy;
            int nVersion;
            int nOperation;
            int64_t nExpected;
        };
        const Case cases[] = {
            {"its operation", family.nVersion, 0, KeyNumber("QVERR_OPERATION_UNKNOWN")},
            {"an operation it does not list", family.nVersion, 1, KeyNumber("QVERR_UNKNOWN_OPERATION")},
            {"another version", family.nVersion + 1, 0, FormattedKeyNumber("QVERR_FAILED_MSG_DESC", family.nId, family.nVersion + 1)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszWhy);
            ASSERT_NE(c.nExpected, 0);
            const bool bAnswered = family.bHandled && c.nOperation == 0 && c.nVersion == family.nVersion;
            // Built in the family's version, sent with the version of the case.
            std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(family.nId, family.nVersion, Api_Creator::kRequest));
            std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(family.nId, family.nVersion, 2));
            ASSERT_NE(pRequest, nullptr);
            ASSERT_NE(pResponse, nullptr);
            auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
            ASSERT_NE(pMessage, nullptr);
            recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
            recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), 1);
            pRequest->m_nVersion = c.nVersion;
            pResponse->m_nVersion = c.nVersion;
            pManager->SendRequest(pRequest.get(), pResponse.get(), c.nOperation, nParts);
            if (bAnswered)
                EXPECT_NE(pResponse->m_Error.m_nNumber, c.nExpected) << pResponse->m_Error.m_sText;
            else
                EXPECT_EQ(pResponse->m_Error.m_nNumber, c.nExpected) << pResponse->m_Error.m_sText;
            EXPECT_EQ(client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
        }
    }
    client.Connection().Close();
}
