// The login's place in the protocol tables (LoginW on the client and the
// operator port, UserID and UserMsg behind the login) and the login
// scrambler's key as the server and the test client read it from the
// server's configuration file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "common/messagebody.h"
#include "common/rawframes.h"
#include "common/tempdir.h"
#include "common/testclient.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/loginblocks.h"
#include "ombrixapi/records/loginrecords.h"
#include "process/apimessagetable.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/listeners/clientmessages.h"
#include "qvsystem/listeners/clientserver.h"
#include "qvsystem/operator/operatormessages.h"
#include "system/chain/filequeuemessage.h"
#include "util/config/configfile.h"

namespace {

// What the table answers for the operation before and after the login.
struct LoginOperationCase {
    int nId;
    int nVersion;
    int nOperation;
    int nBefore;
    int nAfter;
};

void ExpectLoginParts(CApiMessageTable& table, Api_Server_Manager& session, std::span<const LoginOperationCase> cases,
                 bool bLoggedIn)
{
    for (const LoginOperationCase& c : cases) {
        EXPECT_EQ(table.GetOperationFlags(&session, c.nId, c.nVersion, c.nOperation),
                  bLoggedIn ? c.nAfter : c.nBefore)
            << c.nId << "/" << c.nVersion << " op " << c.nOperation << (bLoggedIn ? " after" : " before");
    }
}

bool NoLoginServicePort(const char*, int&)
{
    return false;
}

} // namespace

TEST(LoginRows, ClientTable)
{
    // Before the login only KeepAlive, MessageStatus, LoginW and
    // LoginCookie pass, each in its version and with operation 0; anything
    // else, known or not, is unauthorised.  After it the rows decide.
    static const LoginOperationCase cases[] = {
        {24, 2, 0, 13, 13},  {24, 2, 1, -2, -1},                      // LoginW: only operation 0
        {24, 1, 0, -2, -1},  {24, 3, 0, -2, -1},                      // other versions are unknown
        {10, 1, 0, 0, 0},    {10, 1, 3, -2, 5},  {10, 2, 0, -2, -1},  // KeepAlive: no body before
        {5562, 1, 0, 5, 5},  {5562, 1, 1, -2, 5},                     // MessageStatus
        {4318, 1, 0, 1, 1},  {4318, 1, 1, -2, -1}, {4318, 2, 0, -2, -1},  // LoginCookie
        {330, 1, 0, -2, 1},  {330, 1, 1, -2, -1}, {4290, 1, 0, -2, 2},  // FileQueue, ErrorReport
        {230, 19, 0, -2, 2}, {230, 19, 3, -2, 2}, {230, 19, 4, -2, 8},  // UserID: only after it
        {230, 19, 6, -2, 9}, {230, 19, 9, -2, 9}, {230, 19, 10, -2, -1},
        {230, 18, 6, -2, -1}, {230, 20, 6, -2, -1}, {9999, 1, 0, -2, -1},
    };
    CApiMessageTable& table = g_ClientCreator;
    CClientServer session(nullptr, table);
    ExpectLoginParts(table, session, cases, false);
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    ExpectLoginParts(table, session, cases, true);
    EXPECT_EQ(std::unique_ptr<Abstract_Api_Structure>(table.Create(24, 1, 1)), nullptr);

    // The login's handler: a logged-in session logs in only once.
    LoginW_Request_Msg request;
    LoginW_Response_Msg response;
    EXPECT_EQ(session.Dispatch(nullptr, &request, &response, 0), 0);
    EXPECT_EQ(response.m_Error.m_nNumber, 114801);  // RODOZIRIZ_LOGIN_REJECT_ERR
}

TEST(LoginRows, OperatorTable)
{
    static const LoginOperationCase cases[] = {
        // LoginW: operation 0 before the login, too; the rest waits for it,
        // unknown or not.
        {24, 2, 0, 13, 13}, {24, 2, 1, -2, -1}, {24, 1, 0, -2, -1},
        {228, 3, 0, -2, 3}, {228, 3, 1, -2, 2}, {228, 3, 2, -2, 8},    // UserMsg: only after it
        {228, 3, 3, -2, 9}, {228, 3, 4, -2, 3}, {228, 3, 5, -2, -1},
        {228, 2, 2, -2, -1}, {230, 19, 6, -2, -1},                      // UserID is the clients' only
    };
    CApiMessageTable& table = OperatorMessages();
    COperatorServerManager session(nullptr, table);
    ExpectLoginParts(table, session, cases, false);
    session.SetLoginEx("operator", "", "127.0.0.1");
    ExpectLoginParts(table, session, cases, true);
}

// FileQueue (330/1) has operation 0 alone, whose request is its header: the
// value in 4 bytes, no item count.  The server's own pause (0) goes out so,
// and the client side's table reads exactly those bytes.
TEST(LoginRows, FileQueueTravelsAsItsHeaderAlone)
{
    CApiMessageTable& table = g_ClientCreator;
    CClientServer session(nullptr, table);
    session.SetSession(nullptr, "SNUM", "ACC", "127.0.0.1");
    const int nFlags = table.GetOperationFlags(&session, 330, 1, 0);
    ASSERT_EQ(nFlags, API_FLAG_REQ_HEADER);
    EXPECT_EQ(table.GetOperationFlags(&session, 330, 1, 1), -1);

    const std::unique_ptr<Abstract_Api_Structure> pPause = MakeFileQueueRequest(0);
    const Bytes frame = RequestFrameBytes(*pPause, 4, 0, nFlags);
    // id 330, operation 0, status 0, body size 4; the body: the value 0.
    EXPECT_EQ(ToHex(frame), ToHex(FrameWithPrefix(1, 4, FromHex("0000014a 00000000 00000000 00000004 00000000"))));

    std::unique_ptr<Abstract_Api_Structure> pRead(TestClientMessages().Create(330, 1, 1));
    ASSERT_NE(pRead, nullptr);
    const int nReadFlags = TestClientMessages().GetOperationFlags(&session, 330, 1, 0);
    const Bytes body(frame.end() - 4, frame.end());
    EXPECT_TRUE(ReadBody(body, *pRead, ApiBodyParts(nReadFlags, false)).bExact);
}

// Over a real connection to the client listener: a first exchange as a
// client sends it is read whole before the login and reaches the login's
// handler (which refuses the unknown client); UserID is refused until the
// session has logged in.
TEST(LoginRows, OverTheClientPortOnlyLoginWPassesBeforeTheLogin)
{
    CTestClientServer server;
    ASSERT_TRUE(server.Start());
    CTestClient client;
    CApiError error;
    ASSERT_TRUE(client.Connect(server.Port(), error)) << error.m_sText;

    LoginW_Request_Msg login;
    const unsigned char aNonce[4] = {9, 8, 7, 6};
    LoginBlock block;
    SetFirstExchangeNonce(kDefaultLoginScramblerKey, aNonce, block);
    PutLoginBlock(block, login.m_Header);
    SetLoginClientType(kFirstExchangeClientType, login.m_Header);
    ASSERT_TRUE(PutLoginText(kDefaultLoginScramblerKey, "100000000020", login.m_Header));
    strcpy(login.m_Header.m_szAccountNum, "ACC1");
    const auto answer = client.Call<LoginW_Response_Msg>(login, 0);
    EXPECT_NE(answer->m_Error.m_nNumber, 0);
    EXPECT_NE(answer->m_Error.m_nNumber, 104403);  // not QVERR_UNAUTHORIZED_REQUEST
    EXPECT_NE(answer->m_Error.m_nNumber, 3);       // nor QVERR_OPERATION_UNKNOWN

    UserID_Request_Msg list;
    EXPECT_EQ(client.Call<UserID_Response_Msg>(list, 6)->m_Error.m_nNumber, 104403);  // QVERR_UNAUTHORIZED_REQUEST
    ASSERT_TRUE(server.LogIn({1, 20, 0}, "100000000020", "ACC1"));
    // Logged in, the handler answers (here without a system database).
    const int64_t nAnswered = client.Call<UserID_Response_Msg>(list, 6)->m_Error.m_nNumber;
    EXPECT_NE(nAnswered, 104403);
    EXPECT_NE(nAnswered, 3);

    client.Connection().Close();
    server.Finish();
}

// The key comes from the server's configuration file; a changed setting
// reaches the server and the test client alike, and both ends then agree
// with each other but no longer with the default.
TEST(LoginScramblerSetting, AChangedSettingChangesBothEnds)
{
    CTestDir dir("qvlogin_");
    ASSERT_TRUE(dir.IsCreated());
    const std::string sPath = dir.Path("qvsys.cfg");
    std::ofstream(sPath) << "Backup Root : /srv/backup\n" << kLoginScramblerSetting << " : 0x5A, 5\n";

    CConfigFile file;
    CApiError error;
    ASSERT_TRUE(file.LoadFile(sPath.c_str(), error));
    CQvConfig server;
    server.SetServicePortLookup(&NoLoginServicePort);
    ASSERT_TRUE(server.ReadConfigFile(file, error)) << error.m_sText;
    const LoginScramblerKey serverKey = server.GetLoginScramblerKey();
    LoginScramblerKey clientKey;
    ASSERT_TRUE(ReadTestClientScramblerKey(sPath, clientKey, error)) << error.m_sText;
    EXPECT_EQ(serverKey, (LoginScramblerKey{0x5A, 5}));
    EXPECT_EQ(clientKey, serverKey);

    // The client number the client scrambles reads back at the server, and
    // the first-exchange block the server scrambles reads back at the client.
    LoginWReq request;
    ASSERT_TRUE(PutLoginText(clientKey, "SNUM-20", request));
    char szNumber[kLoginTextBufferSize];
    GetLoginText(serverKey, request, szNumber);
    EXPECT_STREQ(szNumber, "SNUM-20");
    GetLoginText(kDefaultLoginScramblerKey, request, szNumber);
    EXPECT_STRNE(szNumber, "SNUM-20");
    ClearLoginSecret(szNumber, sizeof szNumber);

    FirstExchangeBlock issued;
    issued.nSessionValue = 1766041200;
    issued.nBandwidthLimit = 512;
    LoginWResp answer;
    PutFirstExchangeBlock(serverKey, issued, answer);
    FirstExchangeBlock received;
    ASSERT_TRUE(GetFirstExchangeBlock(clientKey, answer, received));
    EXPECT_EQ(received.nSessionValue, 1766041200u);
    EXPECT_EQ(received.nBandwidthLimit, 512);
    ASSERT_TRUE(GetFirstExchangeBlock(kDefaultLoginScramblerKey, answer, received));
    EXPECT_NE(received.nSessionValue, 1766041200u);
}

TEST(LoginScramblerSetting, DefaultAndRefusedValues)
{
    const struct {
        const char* pszFile;
        bool bValid;
    } cases[] = {
        {"", true},
        {"Login Scrambler :\n", true},
        {"login scrambler : 0xF7 3\n", true},
        {"Login Scrambler : 0xF7\n", false},
        {"Login Scrambler : 0 3\n", false},
        {"Login Scrambler : 0x5A 9\n", false},
    };
    for (const auto& c : cases) {
        CConfigFile file;
        file.ParseText(c.pszFile, strlen(c.pszFile));
        CQvConfig config;
        config.SetServicePortLookup(&NoLoginServicePort);
        // An earlier reading's ports stay when the file is refused.
        CConfigFile ports;
        const std::string sPorts = "Qv-Operator Port : 5404\n";
        ports.ParseText(sPorts.data(), sPorts.size());
        CApiError error;
        ASSERT_TRUE(config.ReadConfigFile(ports, error));
        EXPECT_EQ(config.ReadConfigFile(file, error), c.bValid) << c.pszFile;
        EXPECT_EQ(config.GetLoginScramblerKey(), kDefaultLoginScramblerKey) << c.pszFile;
        EXPECT_EQ(config.GetOperatorPort(), c.bValid ? 4404 : 5404) << c.pszFile;
        if (!c.bValid) {
            EXPECT_EQ(error.m_nNumber, 114700) << c.pszFile;
            EXPECT_NE(error.m_sText.find("Login Scrambler"), std::string::npos) << error.m_sText;
        }
    }
}
