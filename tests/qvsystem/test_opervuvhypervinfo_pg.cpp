// Hyper-V host questions (VUVHyperVInfo 5566/5) on the real server program
// through logged-in consoles, relayed to the scripted standby-VM server
// (common/vuvserver/) over the encrypted link: the host row's login always
// replaces what the console sent, the standby-VM server's answers come back
// whole, operation 1 is refused with nothing sent, a
// missing server or host row tries no link, an unreachable server and an
// over-long stored password are refused, and the password shows up in no
// answer and no log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/encryptedvalue.h"
#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/storedsecret.h"
#include "common/vuvserver/testvuvserver.h"
#include "ombrixapi/operator/vuvinventorymessages.h"

namespace opervuvhypervinfo_pg {

namespace {

constexpr int32_t kHyperVInfoId = 5566;
const char* const kHostPassword = "Hv-Secret-7";

// The stored-secret text ("aes-128-cbc$...") of sPlain under the test
// installation's key.
std::string StoredHostPassword(const std::string& sPlain)
{
    UseInstallationSecretsKey();
    std::string sStored;
    CApiError error;
    EXPECT_TRUE(CEncryptedValue(CEncryptedValue::TYPE_AES128)
                    .Encode(reinterpret_cast<const unsigned char*>(sPlain.data()), sPlain.size(), sStored, error))
        << error.m_sText;
    CEncryptedValue::ClearStoredSecretsKey();
    return sStored;
}

// An answer as "result: kind name value, ...".
std::string Describe(const VUVHyperVInfo_Response_Msg& response)
{
    std::string s = std::to_string(response.m_Header.m_lResult) + ":";
    for (const VUVHyperVInfoList& item : response.m_Items)
        s += " " + std::to_string(item.m_lKind) + " " + item.m_sName + " " +
             std::to_string(static_cast<int64_t>(item.m_dValue)) + ",";
    return s;
}

std::string Describe(const std::vector<CTestVuvServer::Entry>& entries, int64_t nResult)
{
    std::string s = std::to_string(nResult) + ":";
    for (const CTestVuvServer::Entry& entry : entries)
        s += " " + std::to_string(entry.nKind) + " " + entry.sName + " " +
             std::to_string(static_cast<int64_t>(entry.dValue)) + ",";
    return s;
}

class VuvHyperVInfoServer : public COperatorServerTest {
protected:
    // Starts the standby-VM server and the server with its key, and
    // registers the standby-VM server (id m_nServerId) and the host
    // (m_nHostId) with the given stored password.
    void StartWithHost(const std::string& sPassword = kHostPassword)
    {
        ASSERT_TRUE(m_Vuv.Start());
        m_sConfigLines = CTestVuvServer::ConfigFileLines();
        StartServer();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_nServerId = AddServer(m_Vuv.Port());
        m_nHostId = AddHost(sPassword);
    }

    int64_t AddServer(int nPort)
    {
        return std::stoll(QueryText("INSERT INTO vuv_servers (name, addr, port) VALUES ('standby', '127.0.0.1', " +
                                    std::to_string(nPort) + ") RETURNING server_id"));
    }

    int64_t AddHost(const std::string& sPassword)
    {
        return std::stoll(QueryText("INSERT INTO vuv_esx (addr, username, psw, type) VALUES ('hv01.test', "
                                    "'hvadmin', '" +
                                    StoredHostPassword(sPassword) + "', 2) RETURNING esx_id"));
    }

    // Asks as the console would, with login fields of its own that the
    // server must not pass on.
    CApiError Ask(COperatorConsole& console, int nOperation, int64_t nServerId, int64_t nHostId,
                  VUVHyperVInfo_Response_Msg& response)
    {
        VUVHyperVInfo_Request_Msg request;
        request.m_Header.m_lServerID = nServerId;
        request.m_Header.m_lEsxID = nHostId;
        request.m_Header.m_sPath = "C:\\VMs";
        request.m_Header.m_lArgument = 9;
        request.m_Header.m_sAddr = "elsewhere.test";
        request.m_Header.m_sUsername = "intruder";
        EXPECT_TRUE(request.m_Header.SetPswText("operator-pw"));
        return console.Call(request, response, nOperation);
    }

    CTestVuvServer m_Vuv;
    int64_t m_nServerId = 0;
    int64_t m_nHostId = 0;
};

}  // namespace

TEST_F(VuvHyperVInfoServer, ForwardedOperationsCarryTheStoredLoginAndBringTheAnswersBack)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));  // every operator may ask

    struct Case {
        int nOperation;
        std::string sAnswer;
    };
    const Case cases[] = {
        {0, Describe({}, CTestVuvServer::kHyperVResult)},
        {2, Describe(CTestVuvServer::HyperVFolder(), 3)},
        {3, Describe(CTestVuvServer::HyperVFolder(), 3)},
        {4, Describe(CTestVuvServer::HyperVFolder(), 3)},
        {5, Describe(CTestVuvServer::HyperVFileProperties(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("operation " + std::to_string(c.nOperation));
        m_Vuv.ClearRequests();
        VUVHyperVInfo_Response_Msg response;
        const CApiError error = Ask(viewer, c.nOperation, m_nServerId, m_nHostId, response);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_EQ(Describe(response), c.sAnswer);
        const std::vector<CTestVuvServer::Request> got = m_Vuv.RequestsOf(kHyperVInfoId);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].nId, kHyperVInfoId);
        EXPECT_EQ(got[0].nVersion, 5);
        EXPECT_EQ(got[0].nOperation, c.nOperation);
        EXPECT_EQ(got[0].nServerId, m_nServerId);
        EXPECT_EQ(got[0].nHostId, m_nHostId);
        EXPECT_EQ(got[0].sPath, "C:\\VMs");
        EXPECT_EQ(got[0].nArgument, 9);
        EXPECT_EQ(got[0].sAddr, "hv01.test");
        EXPECT_EQ(got[0].sUsername, "hvadmin");
        EXPECT_EQ(got[0].sPassword, kHostPassword);
    }
    // One link per request, none kept.
    EXPECT_EQ(m_Vuv.AcceptedConnections(), std::size(cases));
    const std::string sLog = ReadWholeTestFile(ErrorFile());
    EXPECT_EQ(sLog.find(kHostPassword), std::string::npos);
    EXPECT_EQ(Query("SELECT count(*) FROM event_log WHERE ex_text LIKE '%" + std::string(kHostPassword) + "%'"),
              "0\n");
}

TEST_F(VuvHyperVInfoServer, RefusalsSendNothingToTheStandbyVMServer)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const int64_t nNoServer = m_nServerId + 100;
    const int64_t nNoHost = m_nHostId + 100;
    // A standby-VM server row whose port nothing listens on.
    CTestVuvServer gone;
    ASSERT_TRUE(gone.Start());
    const int64_t nGoneServer = AddServer(gone.Port());
    gone.Stop();

    struct Case {
        const char* pszName;
        int nOperation;
        int64_t nServerId;
        int64_t nHostId;
        const char* pszKey;
        size_t nLinks;  // connections the standby-VM server accepted for it
    };
    const Case cases[] = {
        {"operation 1", 1, m_nServerId, m_nHostId, "QVERR_INVALID_OPERATION", 1},
        {"no server row, the host's exists", 0, nNoServer, m_nHostId, "VUV_VUV_NOT_FOUND", 0},
        {"no host row", 2, m_nServerId, nNoHost, "VUV_VUV_NOT_FOUND", 0},
        {"server not reachable", 0, nGoneServer, m_nHostId, "VUV_CONNECTION_NOT_FOUND", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const size_t nBefore = m_Vuv.AcceptedConnections();
        m_Vuv.ClearRequests();
        VUVHyperVInfo_Response_Msg response;
        const CApiError error = Ask(root, c.nOperation, c.nServerId, c.nHostId, response);
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(error.m_sText.find(kHostPassword), std::string::npos);
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(m_Vuv.RequestCount(kHyperVInfoId), 0u);
        EXPECT_EQ(m_Vuv.AcceptedConnections() - nBefore, c.nLinks);
    }
}

TEST_F(VuvHyperVInfoServer, APasswordFillsThePasswordFieldAtMostUpToItsClosingZero)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    const std::string sLongest(127, 'p');
    const int64_t nLongest = AddHost(sLongest);
    const int64_t nTooLong = AddHost(std::string(128, 'q'));

    VUVHyperVInfo_Response_Msg fits;
    CApiError error = Ask(root, 0, m_nServerId, nLongest, fits);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    std::vector<CTestVuvServer::Request> got = m_Vuv.RequestsOf(kHyperVInfoId);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sPassword, sLongest);

    m_Vuv.ClearRequests();
    VUVHyperVInfo_Response_Msg refused;
    error = Ask(root, 0, m_nServerId, nTooLong, refused);
    EXPECT_TRUE(HasKey(error, "QVERR_INVALID_DATA_LEN")) << error.m_nNumber << " " << error.m_sText;
    EXPECT_EQ(m_Vuv.RequestCount(kHyperVInfoId), 0u);
}

}  // namespace opervuvhypervinfo_pg
