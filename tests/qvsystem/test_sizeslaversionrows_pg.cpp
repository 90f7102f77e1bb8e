// Set sizes, shared library files, SLA credit scales, the SLA calendar, the
// version list and process times in the client and operator tables: the
// parts each operation carries before and after the login, and over the
// loopback against the real server program, which knows each family in its
// own version only, refuses it before the login, and after the login reads
// each operation's parts in step (no handler answers yet: "operation
// unknown"), refuses operations its table does not list and versions it does
// not build.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "common/buildpaths.h"
#include "common/listenertest.h"
#include "common/loopback.h"
#include "common/recordcheck.h"
#include "common/serverinstall.h"
#include "common/serverrun.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "common/waituntil.h"
#include "ombrixapi/api_message.h"
#include "ombrixapi/records/versionrecords.h"
#include "process/apimessagetable.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/operator/operatormessages.h"

namespace {

// One (family, operation) and the parts it carries on each port after the
// login (-1: not listed); before the login the client port refuses all (-2)
// and the operator port all it lists but Version.
struct OperationCase {
    const char* pszName;
    int nId;
    int nVersion;
    int nOperation;
    int nClientParts;
    int nOperatorParts;
};

const OperationCase kOperations[] = {
    {"StoredSize", 406, 5, 0, 13, 13},       {"StoredSize", 406, 5, 1, -1, -1},
    {"DetailedSetSize", 466, 1, 0, 9, -1},   {"DetailedSetSize", 466, 1, 1, -1, -1},
    {"PubFile", 362, 1, 0, 9, -1},           {"PubFile", 362, 1, 1, -1, -1},
    {"SLACreditScale", 390, 5, 0, 10, 10},   {"SLACreditScale", 390, 5, 1, 1, 1},
    {"SLACreditScale", 390, 5, 2, 2, 2},     {"SLACreditScale", 390, 5, 3, 9, 9},
    {"SLACreditScale", 390, 5, 4, -1, -1},   {"SystemCalendar", 376, 3, 0, 9, 9},
    {"SystemCalendar", 376, 3, 1, 2, 2},     {"SystemCalendar", 376, 3, 2, -1, -1},
    {"Version", 324, 3, 0, 8, 8},            {"Version", 324, 3, 1, -1, -1},
    {"ProcessTime", 374, 2, 0, 3, 3},        {"ProcessTime", 374, 2, 1, 1, 1},
    {"ProcessTime", 374, 2, 2, 3, 3},        {"ProcessTime", 374, 2, 3, 9, 9},
    {"ProcessTime", 374, 2, 4, -1, -1},
};

// The families, each once: name, id, version, known on the operator port.
struct Family {
    const char* pszName;
    int nId;
    int nVersion;
    bool bOperator;
};
const Family kFamilies[] = {
    {"StoredSize", 406, 5, true},     {"DetailedSetSize", 466, 1, false}, {"PubFile", 362, 1, false},
    {"SLACreditScale", 390, 5, true}, {"SystemCalendar", 376, 3, true},   {"Version", 324, 3, true},
    {"ProcessTime", 374, 2, true},
};

CApiError KeyError(const char* pszKey, int nId, int nVersion)
{
    CApiError error;
    SetKeyError(error, 0x301, pszKey, nId, nVersion);
    return error;
}

constexpr int64_t kOperationUnknown = 3;  // QVERR_OPERATION_UNKNOWN: no handler yet

}  // namespace

TEST(SizeSlaVersionRows, PartsOfEachOperationBeforeAndAfterTheLogin)
{
    CApiMessageTable& client = ClientMessages();
    CClientServer clientSession(nullptr, client);
    CApiMessageTable& oper = OperatorMessages();
    COperatorServerManager operSession(nullptr, oper);
    for (const OperationCase& c : kOperations) {
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        EXPECT_EQ(client.GetOperationFlags(&clientSession, c.nId, c.nVersion, c.nOperation), -2);
        // The operator port: unknown operations are unknown at once, listed
        // ones wait for the login, except the version list's.
        const int nOperatorBefore = c.nId == 324 || c.nOperatorParts == -1 ? c.nOperatorParts : -2;
        EXPECT_EQ(oper.GetOperationFlags(&operSession, c.nId, c.nVersion, c.nOperation), nOperatorBefore);
    }
    clientSession.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    operSession.SetLoginEx("operator", "", "127.0.0.1");
    for (const OperationCase& c : kOperations) {
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        EXPECT_EQ(client.GetOperationFlags(&clientSession, c.nId, c.nVersion, c.nOperation), c.nClientParts);
        EXPECT_EQ(oper.GetOperationFlags(&operSession, c.nId, c.nVersion, c.nOperation), c.nOperatorParts);
    }
    // The neighbouring versions are unknown on both ports.
    for (const Family& f : kFamilies) {
        for (int nVersion : {f.nVersion - 1, f.nVersion + 1}) {
            EXPECT_EQ(client.GetOperationFlags(&clientSession, f.nId, nVersion, 0), -1) << f.pszName;
            EXPECT_EQ(oper.GetOperationFlags(&operSession, f.nId, nVersion, 0), -1) << f.pszName;
            EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(client.Create(f.nId, nVersion, 1)), nullptr);
        }
    }
}

namespace {

template <size_t N>
void FillBytes(unsigned char (&bytes)[N], unsigned nSeed, unsigned nStep)
{
    for (size_t n = 0; n < N; ++n)
        bytes[n] = static_cast<unsigned char>(nSeed + nStep * n + 1);
}

template <size_t N>
std::string ByteaLiteral(const unsigned char (&bytes)[N])
{
    std::string s = "'\\x";
    char sz[3];
    for (unsigned char n : bytes) {
        std::snprintf(sz, sizeof sz, "%02x", n);
        s += sz;
    }
    return s + "'::bytea";
}

// The real server on a database of its own with client 20 of account 1,
// its client and operator ports on the loopback.
class SizeSlaVersionServer : public ::testing::Test, protected CTestDir {
protected:
    SizeSlaVersionServer() : CTestDir("qvsizesla_") {}

    void SetUp() override
    {
        if (const char* pszReason = CServerDatabase::SkipReason())
            GTEST_SKIP() << pszReason;
        ASSERT_TRUE(IsCreated());
        m_nClientPort = ClosedPort();
        m_nOperatorPort = ClosedPort();
        m_pInstall = std::make_unique<CServerInstall>(Dir());
        ASSERT_TRUE(m_pInstall->Prepare(buildpaths::PgSQLPluginDir(), buildpaths::SqlDir(),
                                        "Qv-Client Port : " + std::to_string(m_nClientPort) +
                                            "\nQv-Operator Port : " + std::to_string(m_nOperatorPort) +
                                            "\nQv-System Billing Port : " + std::to_string(ClosedPort()) + "\n"));
        unsigned char aPrivate[16], aAccount[16], aMachine[32];
        FillBytes(aPrivate, 0x40, 7);
        FillBytes(aAccount, 0x10, 7);
        FillBytes(aMachine, 0x20, 13);
        CServerDatabase& db = m_pInstall->Database();
        ASSERT_TRUE(db.Exec("INSERT INTO customer (account_id, account_num, status, enc_cookie) VALUES "
                            "(1, 'ACC', 0, " + ByteaLiteral(aAccount) + ")") &&
                    db.Exec("INSERT INTO qvbox (box_id, account_num, qvbox_snum, status, flags, enc_cookie, "
                            "service_start_date, service_end_date, multiple, new_account_num, new_qvbox_snum, "
                            "new_system_ip) VALUES (20, 'ACC', 'C-20', 1, 0, " + ByteaLiteral(aPrivate) +
                            ", 0, 0, 0, '', '', '')") &&
                    db.Exec("INSERT INTO qvbox_address (box_id, from_addr, to_addr) VALUES "
                            "(20, '0.0.0.0', '255.255.255.255')") &&
                    db.Exec("INSERT INTO qvbox_cluster (box_id, box_cluster_id, reg_no) VALUES (20, 0, " +
                            ByteaLiteral(aMachine) + ")"));
        m_pRun = std::make_unique<CServerRun>(buildpaths::ServerProgram());
        ASSERT_TRUE(m_pRun->Start({"--no-daemon", "--config", m_pInstall->ConfigPath()}, Dir().c_str(),
                                  ErrorFile()));
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(m_nClientPort); }, kServerRunDeadline))
            << ReadFile(ErrorFile());
        CApiError error;
        ASSERT_TRUE(WaitUntil([&] { return m_Client.Connect(m_nClientPort, error); }, kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
        ASSERT_TRUE(WaitUntil(
            [&] { return m_Operator.ConnectEncrypted(m_nOperatorPort, CHANNEL_ALLOW_SALSA20, error); },
            kServerRunDeadline))
            << error.m_sText << ReadFile(ErrorFile());
    }

    void TearDown() override
    {
        m_Client.Connection().Close();
        m_Operator.Close();
        if (m_pRun && m_pRun->Pid() > 0) {
            kill(-m_pRun->Pid(), SIGTERM);
            int nStatus = 0;
            EXPECT_TRUE(m_pRun->WaitForEnd(nStatus, std::chrono::steady_clock::now() + kServerRunDeadline));
            EXPECT_TRUE(WaitUntil([&] { return LiveGroupMembers(m_pRun->Pid()).empty(); }, kServerRunDeadline));
        }
        m_pRun.reset();
        m_pInstall.reset();
    }

    std::string ErrorFile() const { return Path("stderr.txt"); }

    void LogIn()
    {
        TestClientLogin login;
        login.sClientNumber = "C-20";
        login.sAccountNumber = "ACC";
        login.nKind = 101;
        FillBytes(login.aPrivateCookie, 0x40, 7);
        FillBytes(login.aAccountCookie, 0x10, 7);
        FillBytes(login.aHardware, 0x20, 13);
        const TestClientLoginAnswers answers = m_Client.LogIn(kDefaultLoginScramblerKey, login);
        ASSERT_NE(answers.pAccept, nullptr) << (answers.pHandshake ? answers.pHandshake->m_Error.m_sText : "")
                                            << ReadFile(ErrorFile());
        ASSERT_EQ(answers.pAccept->m_Error.m_nNumber, 0) << answers.pAccept->m_Error.m_sText;
    }

    // The request of the family, its header and two items filled (the
    // longest texts in the first), sent with the operation's parts as the
    // client table gives them; the response's error, then a KeepAlive
    // behind it must be answered.
    CApiError Send(int nId, int nVersion, int nOperation)
    {
        CApiMessageTable& table = TestClientMessages();
        std::unique_ptr<Abstract_Api_Structure> pRequest(table.Create(nId, nVersion, Api_Creator::kRequest));
        std::unique_ptr<Abstract_Api_Structure> pResponse(table.Create(nId, nVersion, 2));
        if (pRequest == nullptr || pResponse == nullptr) {
            ADD_FAILURE() << "the client table has no row for " << nId << "/" << nVersion;
            return {};
        }
        auto* pMessage = dynamic_cast<Api_RecordMessage*>(pRequest.get());
        recordcheck::Fill(pMessage->HeaderLayout(), pMessage->MutableHeaderData(), 1);
        for (int nVariant : {1, 3})
            recordcheck::Fill(pMessage->ItemLayout(), pMessage->ItemList().AppendDefault(), nVariant);
        m_Client.Connection().Manager()->CallOperation(pRequest.get(), pResponse.get(), nOperation, 0);
        const CApiError answer = pResponse->m_Error;
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
        return answer;
    }

    int m_nClientPort = 0;
    int m_nOperatorPort = 0;
    std::unique_ptr<CServerInstall> m_pInstall;
    std::unique_ptr<CServerRun> m_pRun;
    CTestClient m_Client;
    CListenerTestClient m_Operator;
};

}  // namespace

TEST_F(SizeSlaVersionServer, EachFamilyIsKnownRefusedBeforeTheLoginAndReadInStepAfterIt)
{
    CApiError error;
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.pszName);
        EXPECT_EQ(m_Client.Connection().MessageStatus(f.nId, f.nVersion, error), 1) << error.m_sText;
        EXPECT_EQ(m_Client.Connection().MessageStatus(f.nId, f.nVersion - 1, error), 0) << error.m_sText;
        EXPECT_EQ(m_Client.Connection().MessageStatus(f.nId, f.nVersion + 1, error), 0) << error.m_sText;
        EXPECT_EQ(m_Operator.MessageStatus(f.nId, f.nVersion, error), f.bOperator ? 1 : 0) << error.m_sText;
        EXPECT_EQ(m_Operator.MessageStatus(f.nId, f.nVersion + 1, error), 0) << error.m_sText;
        const CApiError refused = Send(f.nId, f.nVersion, 0);
        const CApiError expected = KeyError("QVERR_UNAUTHORIZED_REQUEST", f.nId, f.nVersion);
        EXPECT_EQ(refused.m_nNumber, expected.m_nNumber) << refused.m_sText;
        EXPECT_EQ(refused.m_sText, expected.m_sText);
    }
    // The operator port answers the version list before the login (no
    // handler yet).
    Version_Request_Msg versions;
    Version_Response_Msg versionAnswer;
    m_Operator.Manager()->SendRequest(&versions, &versionAnswer, 0, API_FLAG_RESP_LIST);
    EXPECT_EQ(versionAnswer.m_Error.m_nNumber, kOperationUnknown) << versionAnswer.m_Error.m_sText;
    EXPECT_EQ(m_Operator.KeepAlive().m_nNumber, 0);

    LogIn();
    if (HasFatalFailure())
        return;
    for (const OperationCase& c : kOperations) {
        if (c.nClientParts < 0)
            continue;
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        const CApiError answer = Send(c.nId, c.nVersion, c.nOperation);
        EXPECT_EQ(answer.m_nNumber, kOperationUnknown) << answer.m_sText;
    }

    // Operations the table does not list (ProcessTime 4 among them) and
    // versions the server does not build: refused, the body read past.
    for (const OperationCase& c : kOperations) {
        if (c.nClientParts >= 0)
            continue;
        SCOPED_TRACE(std::string(c.pszName) + " op " + std::to_string(c.nOperation));
        std::unique_ptr<Abstract_Api_Structure> pRequest(TestClientMessages().Create(c.nId, c.nVersion, 1));
        std::unique_ptr<Abstract_Api_Structure> pResponse(TestClientMessages().Create(c.nId, c.nVersion, 2));
        m_Client.Connection().Manager()->SendRequest(pRequest.get(), pResponse.get(), c.nOperation,
                                                     API_FLAG_REQ_HEADER | API_FLAG_REQ_LIST);
        const CApiError expected = KeyError("QVERR_UNKNOWN_OPERATION", c.nId, c.nVersion);
        EXPECT_EQ(pResponse->m_Error.m_nNumber, expected.m_nNumber) << pResponse->m_Error.m_sText;
        EXPECT_EQ(pResponse->m_Error.m_sText, expected.m_sText);
        EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
    }
    Api_Structure<VersionReq, VersionList> otherVersion(324, 4);
    otherVersion.m_Items.push_back({"Platform", "LINUX"});
    Api_Structure<VersionResp, VersionList> otherAnswer(324, 4);
    m_Client.Connection().Manager()->SendRequest(&otherVersion, &otherAnswer, 0,
                                                 API_FLAG_REQ_LIST | API_FLAG_RESP_LIST);
    const CApiError expected = KeyError("QVERR_FAILED_MSG_DESC", 324, 4);
    EXPECT_EQ(otherAnswer.m_Error.m_nNumber, expected.m_nNumber) << otherAnswer.m_Error.m_sText;
    EXPECT_EQ(otherAnswer.m_Error.m_sText, expected.m_sText);
    EXPECT_EQ(m_Client.Connection().KeepAlive().m_nNumber, 0) << "the stream is out of step";
}
