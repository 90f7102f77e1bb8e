// The starts of a set's validation and recompression (SysValidation,
// SysCompression) against the real server with logged-in consoles: a server
// outside a cluster runs them whatever node they name; the director of
// three nodes sends each to the node named and refuses ids outside the
// node list.  The client's escrowed keys are stored under the test
// installation's secrets key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/keynumber.h"
#include "common/operatorclusterfixture.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "ombrixapi/records/noderequestrecords.h"

namespace opermaintenancestart_pg {

namespace {

// One start request: account, client, set, node.
struct SStart {
    int64_t nAccount;
    int64_t nClient;
    int64_t nSet;
    int64_t nNode;
};

template <class Request, class Response>
CApiError Start(COperatorConsole& console, const SStart& start)
{
    Request request;
    request.m_Header.m_nAccountId = start.nAccount;
    request.m_Header.m_nBoxId = start.nClient;
    request.m_Header.m_nSetId = start.nSet;
    request.m_Header.m_sBoxNumber = "sent-number";
    request.m_Header.m_sSetName = "SetName";
    request.m_Header.m_nNodeId = start.nNode;
    Response response;
    console.Client().Manager()->CallOperation(&request, &response, 0, 0);
    return response.m_Error;
}
CApiError Validation(COperatorConsole& console, const SStart& start)
{
    return Start<SysValidation_Request_Msg, SysValidation_Response_Msg>(console, start);
}
CApiError Compression(COperatorConsole& console, const SStart& start)
{
    return Start<SysCompression_Request_Msg, SysCompression_Response_Msg>(console, start);
}

// Client 20 ("C-20", account 1) with set 7 and its keys (types 8 and 6);
// client 21 (account 1) whose private key type is nKeyType21.
std::string ClientRows(int nKeyType21)
{
    const std::string sClientKey = InstallationStoredSecret(std::string(32, 'k'));
    const std::string sAccountKey = InstallationStoredSecret(std::string(16, 'a'));
    return "INSERT INTO customer (account_id, account_num, company_name) VALUES (1, 'ACC', 'First'), "
           "(2, 'AC2', 'Second');"
           "INSERT INTO qvbox (box_id, account_num, qvbox_snum) VALUES (20, 'ACC', 'C-20'), (21, 'ACC', 'C-21');"
           "INSERT INTO backup_sets (box_id, req_id, set_name, active) VALUES (20, 7, 'Set', 1), "
           "(21, 7, 'Set', 1);"
           "INSERT INTO qvbox_enckey (box_id, acc_enc_type, acc_key, box_enc_type, box_key) VALUES (20, 6, '" +
           sAccountKey + "', 8, '" + sClientKey + "'), (21, 0, NULL, " + std::to_string(nKeyType21) + ", '" +
           sClientKey + "')";
}

class OperMaintenanceStart : public COperatorServerTest {};

class OperClusterMaintenanceStart : public COperatorClusterTest {
protected:
    OperClusterMaintenanceStart() : COperatorClusterTest("qvopermaintstart_") {}
};

}  // namespace

// Outside a cluster each start runs here, whatever node it names; the
// recompression takes the client's account and keys from the tables and
// refuses another account's ids or a client without a usable private key.
TEST_F(OperMaintenanceStart, AServerOutsideAClusterStartsEachHereAndChecksTheClient)
{
    StartServer();
    ASSERT_FALSE(HasFatalFailure());
    for (const int nBadType : {0, 9}) {
        SCOPED_TRACE(nBadType);
        ASSERT_NE(Query("DELETE FROM qvbox_enckey; DELETE FROM backup_sets; DELETE FROM qvbox; DELETE FROM customer"),
                  "<failed>");
        ASSERT_NE(Query(ClientRows(nBadType)), "<failed>");
        COperatorConsole data;
        ASSERT_TRUE(LogIn(data, "dataop"));

        const struct {
            const char* pszCase;
            CApiError (*start)(COperatorConsole&, const SStart&);
            SStart request;
            const char* pszKey;  // null: started
            const char* pszText; // in the error text
        } kCases[] = {
            {"no such client", &Validation, {1, 99, 7, 5}, "QVERR_FAILED_GET_ACC_CLN_NUMBER", nullptr},
            {"no such client", &Compression, {1, 99, 7, 5}, "QVERR_FAILED_GET_ACC_CLN_NUMBER", nullptr},
            {"another account", &Compression, {2, 20, 7, 5}, "QVERR_SYS_COMPRESS_OTHER_ACCOUNT", nullptr},
            {"no private key", &Compression, {1, 21, 7, 0}, "QVERR_HANDSHAKE_PRIV_ENC_MANDATORY", "C-21"},
            {"validation", &Validation, {0, 20, 7, 5}, nullptr, nullptr},
            {"recompression", &Compression, {1, 20, 7, 5}, nullptr, nullptr},
        };
        for (const auto& c : kCases) {
            const CApiError error = c.start(data, c.request);
            if (c.pszKey == nullptr)
                EXPECT_EQ(error.m_nNumber, 0) << c.pszCase << ": " << error.m_sText;
            else
                EXPECT_TRUE(HasKey(error, c.pszKey)) << c.pszCase << ": " << error.m_sText;
            if (c.pszText != nullptr) {
                EXPECT_NE(error.m_sText.find(c.pszText), std::string::npos) << error.m_sText;
            }
            EXPECT_EQ(error.m_sText.find("sent-number"), std::string::npos) << error.m_sText;
        }
    }

    // The starts are the data operators'.
    for (const char* pszAccount : {"viewer", "acctmgr"}) {
        COperatorConsole console;
        ASSERT_TRUE(LogIn(console, pszAccount));
        EXPECT_TRUE(HasKey(Validation(console, {1, 20, 7, 0}), "QVERR_USER_NOT_ALLOWED_OPERATION")) << pszAccount;
        EXPECT_TRUE(HasKey(Compression(console, {1, 20, 7, 0}), "QVERR_USER_NOT_ALLOWED_OPERATION")) << pszAccount;
    }
}

// The director sends each start to the node named (the node's own answer
// comes back: here the missing client's), and refuses 0 and the node
// count + 1.
TEST_F(OperClusterMaintenanceStart, TheDirectorSendsEachStartToItsNodeAndRefusesOthers)
{
    ASSERT_FALSE(HasFatalFailure());
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    for (auto* start : {&Validation, &Compression}) {
        for (int64_t nNode = 0; nNode <= 4; ++nNode) {
            const char* pszKey = nNode >= 1 && nNode <= 3 ? "QVERR_FAILED_GET_ACC_CLN_NUMBER"
                                                          : "QVERR_INVALID_N_PLUS_1_ID";
            CApiError error;
            // A leaf that has just joined may not have its link yet.
            WaitUntil(
                [&] {
                    error = start(data, {1, 99, 7, nNode});
                    return HasKey(error, pszKey);
                },
                std::chrono::seconds(30));
            EXPECT_TRUE(HasKey(error, pszKey)) << "node " << nNode << ": " << error.m_sText;
        }
    }
}

}  // namespace opermaintenancestart_pg
