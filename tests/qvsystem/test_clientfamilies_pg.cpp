// The client protocol's message families as the real server program speaks
// them over the loopback before a login: MessageStatus on the client port
// knows each family in its own version only, the operator port knows only
// the families the operators share, every family that needs a login is
// refused with "QVERR_UNAUTHORIZED_REQUEST" after its body was read past, so
// the next request on the connection is answered in step, and a family in a
// version the server does not build gets "QVERR_FAILED_MSG_DESC".
//
// The families are one table line each; requests are built through the test
// client's table (common/testclient.h) from the line's id and version alone,
// with filled headers and items, so a family joins with its line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ostream>
#include <memory>
#include <span>
#include <string>

#include "api/apimanager.h"
#include "common/listenertest.h"
#include "common/recordcheck.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/loginrecords.h"
#include "process/apimessagetable.h"
#include "qvlocale/keyerror.h"
#include "serverprogramfixture.h"

namespace {

// One request family: its id and version, whether the operator port knows
// it too, and whether a connection that has not logged in may send it.
struct ClientFamily {
    const char* pszName;
    int32_t nId;
    int32_t nVersion;
    bool bOperator;
    bool bBeforeLogin;
};

void PrintTo(const ClientFamily& family, std::ostream* pOut)
{
    *pOut << family.pszName << " " << family.nId << "/" << family.nVersion;
}

// Directory synchronisation, backup resumption and status, the size cookie
// and the client contact.
const ClientFamily kSyncAndStatusFamilies[] = {
    {"BackupDir", 214, 14, false, false},
    {"SyncDir", 422, 9, false, false},
    {"ResumeAclBuffer", 4088, 1, false, false},
    {"ResumeFiles", 4090, 5, false, false},
    {"SyncUnconfirmed", 4182, 1, false, false},
    {"InitBackupStatus", 4298, 1, false, false},
    {"BackupSizeCookie", 5054, 1, false, false},
    {"QvClientContact", 5118, 2, false, false},
};

// Login, client lists, restore requests, user messages, media orders and
// session completion.  Their rows join the client and operator tables with
// the login and restore message changes made beside this one: until those
// are merged, these lines fail here (the server and the test client do not
// build the families yet).
const ClientFamily kLoginAndRestoreFamilies[] = {
    {"LoginW", 24, 2, true, true},
    {"UserID", 230, 19, false, false},
    {"RestoreReqFiles", 114, 26, false, false},
    {"RestoreRequest", 204, 21, false, false},
    {"RestoreReqFLR", 5460, 2, false, false},
    {"UserMsg", 228, 3, true, false},
    {"CDRstRequest", 334, 9, false, false},
    {"QvMedia", 354, 3, false, false},
    {"Complete", 260, 5, false, false},
    {"ActivityStatus", 4628, 4, false, false},
};

// The upgrade check, the configuration update and its download, the error
// report and the library re-send.
const ClientFamily kClientUpdateFamilies[] = {
    {"AutoUpgrade", 4104, 1, false, false},
    {"ConfigUpdate", 4166, 1, false, false},
    {"ConfigUpdateData", 4168, 2, false, false},
    {"ErrorReport", 4290, 1, false, false},
    {"CheckResendLib", 4294, 1, false, false},
};

CApiError FamilyKeyError(const char* pszKey, int32_t nId, int32_t nVersion)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey, nId, nVersion);
    return error;
}

// The real server on a system database of its own, its client and operator
// ports on the loopback; before login throughout.
class ClientFamiliesTest : public CServerProgramTest {
protected:
    ClientFamiliesTest() : CServerProgramTest("qvfamilies_test_") {}

    void SetUp() override
    {
        Install();
        if (IsSkipped() || HasFatalFailure())
            return;
        StartServer();
        if (HasFatalFailure())
            return;
        ConnectClientAndOperator(m_Client, m_Operator);
    }

    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Operator.Close();
        CServerProgramTest::TearDown();
    }

    // The checks of each family (each failure names its family).
    void CheckFamilies(std::span<const ClientFamily> families)
    {
        for (const ClientFamily& family : families) {
            SCOPED_TRACE(::testing::PrintToString(family));
            CheckKnownInItsVersionOnly(family);
            if (!family.bBeforeLogin)
                CheckRefusedBeforeLoginInStep(family);
        }
    }

    void CheckKnownInItsVersionOnly(const ClientFamily& family)
    {
        CApiError error;
        EXPECT_EQ(m_Client.Connection().MessageStatus(family.nId, family.nVersion, error), 1) << error.m_sText;
        EXPECT_EQ(m_Client.Connection().MessageStatus(family.nId, family.nVersion - 1, error), 0) << error.m_sText;
        EXPECT_EQ(m_Client.Connection().MessageStatus(family.nId, family.nVersion + 1, error), 0) << error.m_sText;
        EXPECT_EQ(m_Operator.MessageStatus(family.nId, family.nVersion, error), family.bOperator ? 1 : 0)
            << error.m_sText;
    }

    // A request of the family with operation 0, its header and two items
    // filled (the longest texts and full blocks in the first), sent with the
    // parts the client table gives; the answer is the refusal, and a
    // KeepAlive behind it is answered.
    void CheckRefusedBeforeLoginInStep(const ClientFamily& family)
    {
        CApiMessageTable& table = TestClientMessages();
        std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(family.nId, family.nVersion, Api_Creator::kRequest));
        std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(family.nId, family.nVersion, 2));
        ASSERT_NE(pRequest, nullptr) << "the client table has no row for the family";
        ASSERT_NE(pResponse, nullptr);
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
        ASSERT_NE(pMessage, nullptr);
        recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
        for (int nVariant : {1, 3})
            recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
        ASSERT_GT(table.GetOperationFlags(nullptr, family.nId, family.nVersion, 0), 0);

        m_Client.Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(), 0, 0);
        const CApiError expected = FamilyKeyError("QVERR_UNAUTHORIZED_REQUEST", family.nId, family.nVersion);
        EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << pResponse->m_Error.m_sText;
        EXPECT_EQ(pResponse->m_Error.m_sText, expected.m_sText);
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }

    CTestClient m_Client;
    CListenerTestClient m_Operator;
};

}  // namespace

TEST_F(ClientFamiliesTest, SyncResumptionStatusCookieAndContactAreKnownAndNeedALogin)
{
    CheckFamilies(kSyncAndStatusFamilies);

    // LoginW in a version the server does not build: its body (header and
    // an item) is read past, and the connection goes on.
    Api_Structure<LoginWReq, LoginWList> login(24, 1);
    recordcheck::Fill(LoginWReq::Layout(), &login.m_Header, 1);
    recordcheck::Fill(LoginWList::Layout(), &login.m_Items.emplace_back(), 3);
    Api_Structure<LoginWResp, LoginWList> answer(24, 1);
    m_Client.Connection().Manager()->SendRequest(&login, &answer, 0,
                                                 API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST | API_FLAG_RESP_HEADER);
    const CApiError expected = FamilyKeyError("QVERR_FAILED_MSG_DESC", 24, 1);
    EXPECT_EQ(answer.m_Error.m_nNumber, expected.m_nNumber) << answer.m_Error.m_sText;
    EXPECT_EQ(answer.m_Error.m_sText, expected.m_sText);
    EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
}

// Fails until the login and restore message rows are merged (see the table).
TEST_F(ClientFamiliesTest, LoginRestoreUserMessageMediaAndCompletionAreKnown)
{
    CheckFamilies(kLoginAndRestoreFamilies);
}

TEST_F(ClientFamiliesTest, UpgradeConfigurationUpdateErrorReportAndLibraryResendAreKnownAndNeedALogin)
{
    CheckFamilies(kClientUpdateFamilies);
}
