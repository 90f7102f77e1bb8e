// ESX host questions (ESXInfo 5228/2) on the real server program through
// logged-in consoles, asked of the scripted standby-VM server
// (common/vuvserver/) over the encrypted link: what each operation sends
// (operation, address, path, number, the stored login) and how the answers
// come back (kinds in order), the two-part path forms, the login test's
// failure, a failed exchange reported by every operation, and a stored
// password that cannot be decoded or does not fit.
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
#include "ombrixapi/vuv/vuvesxmessages.h"

namespace operesxinfo_pg {

namespace {

// The scripted server's answers are set, and its recorded requests picked out, by this id. It
// belongs to the link to that server and differs from the number of the operator's own message.
constexpr int32_t kESXInfoLinkId = 5240;
const char* const kHostPassword = "Esx-Secret-5";

// The key must be set before Encode, so that the server under test can decode the result with its
// installation's key. It is cleared again afterwards and does not stay set in the test process. A
// failed encoding is reported, but the function still returns.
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

// An answer's items as "kind name value, ...".
std::string Items(const ESXInfo_Response_Msg& response)
{
    // The order of the items is kept, so comparing the text also checks their order. Values are
    // cut to whole numbers, which keeps decimals out of the expected strings.
    std::string s;
    for (const ESXInfoList& item : response.m_Items)
        s += std::to_string(item.m_lKind) + " " + item.m_sName + " " +
             std::to_string(static_cast<int64_t>(item.m_dValue)) + ", ";
    return s;
}

// The inventory entries as kKind would list them, with or without values.
std::string Inventory(int64_t nKind, bool bValues)
{
    // A negative nKind keeps each entry's own kind, any other replaces it. An entry of kind 2
    // named x with value 7 becomes "1 x 0, " for (1, false) and "2 x 7, " for (-1, true).
    std::string s;
    for (const CTestVuvServer::Entry& entry : CTestVuvServer::EsxInventory())
        s += std::to_string(nKind < 0 ? entry.nKind : nKind) + " " + entry.sName + " " +
             std::to_string(bValues ? static_cast<int64_t>(entry.dValue) : 0) + ", ";
    return s;
}

// What the standby-VM server was asked: "operation address|path|number".
std::string Asked(const std::vector<CTestVuvServer::Request>& requests)
{
    // An empty path still leaves both bars, as in "1 esx01.test||1; ". User name and password are
    // not part of this text and are compared separately.
    std::string s;
    for (const CTestVuvServer::Request& r : requests)
        s += std::to_string(r.nOperation) + " " + r.sAddr + "|" + r.sPath + "|" + std::to_string(r.nArgument) + "; ";
    return s;
}

class ESXInfoServer : public COperatorServerTest {
protected:
    // The scripted server starts first, and its configuration lines must be in place before
    // StartServer. A fatal failure in here only leaves this method, so each test checks for a skip
    // or a failure again before it goes on.
    void StartWithHost()
    {
        ASSERT_TRUE(m_Vuv.Start());
        m_sConfigLines = CTestVuvServer::ConfigFileLines();
        StartServer();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The port is known only once the scripted server runs, and the id is taken from the
        // database instead of being assumed.
        m_nServerId = std::stoll(QueryText("INSERT INTO vuv_servers (name, addr, port) VALUES ('standby', "
                                           "'127.0.0.1', " +
                                           std::to_string(m_Vuv.Port()) + ") RETURNING server_id"));
        m_nHostId = AddHost(StoredHostPassword(kHostPassword));
    }
    // Hosts added here differ only in their stored password, so a different outcome between them
    // can only come from that password.
    int64_t AddHost(const std::string& sStored)
    {
        return std::stoll(QueryText("INSERT INTO vuv_esx (addr, username, psw, type) VALUES ('esx01.test', "
                                    "'esxadmin', '" +
                                    sStored + "', 2) RETURNING esx_id"));
    }
    CApiError Ask(COperatorConsole& console, int nOperation, const std::string& sPath, ESXInfo_Response_Msg& response,
                  int64_t nHostId = 0, int64_t nServerId = 0)
    {
        // An id of 0 stands for the server or host made by StartWithHost, so these two parameters
        // cannot be used to ask for id 0 itself.
        ESXInfo_Request_Msg request;
        request.m_Header.m_lServerID = nServerId != 0 ? nServerId : m_nServerId;
        request.m_Header.m_lEsxID = nHostId != 0 ? nHostId : m_nHostId;
        request.m_Header.m_sPath = sPath;
        return console.Call(request, response, nOperation);
    }

    CTestVuvServer m_Vuv;
    int64_t m_nServerId = 0;
    int64_t m_nHostId = 0;
};

}  // namespace

TEST_F(ESXInfoServer, EachOperationSendsItsRequestWithTheStoredLoginAndListsTheAnswersKinds)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Only operation 0 gets this status, and the first case expects the same 17 as its result
    // while the others expect 0.
    m_Vuv.SetAnswerOf<VDRESXInfo_Response_Msg>(kESXInfoLinkId, 0, [](VDRESXInfo_Response_Msg& answer) {
        answer.m_Header.m_lStatus = 17;
    });
    COperatorConsole viewer;
    ASSERT_TRUE(LogIn(viewer, "viewer"));  // every operator may ask

    // Operation 1 lists two levels: each top entry as kind 2 without its value, followed at once
    // by the whole inventory as kind 6 with values. With two entries that would be 2 * (1 + 2) = 6
    // items.
    std::string sTwoLevels;
    for (const CTestVuvServer::Entry& entry : CTestVuvServer::EsxInventory())
        sTwoLevels += "2 " + entry.sName + " 0, " + Inventory(6, true);
    // One request fetches the top level, then one per entry found fetches what lies below it, with
    // "DC" moved from the path into the address. Two entries would give three requests.
    std::string sTwoLevelsAsked = "2 esx01.test|DC|0; ";
    for (const CTestVuvServer::Entry& entry : CTestVuvServer::EsxInventory())
        sTwoLevelsAsked += "3 esx01.test\\DC|" + entry.sName + "|0; ";
    struct Case {
        int nOperation;
        const char* pszPath;
        std::string sAsked;
        std::string sItems;
        int64_t nResult;
    };
    // Operation 3 needs exactly two path parts: "DC/Folder" is split into the address
    // "esx01.test\DC" and the path "Folder", and backslashes around the parts make no difference.
    // One part or three send nothing and still succeed with an empty list. Operation 2 drops its
    // path. The numbers sent differ from those asked, for example 5 goes out as 6 and 6 as 7.
    const Case cases[] = {
        {0, "DC/vm", "0 esx01.test|esx01.test\\DC/vm|0; ", "", 17},
        {1, "DC", sTwoLevelsAsked, sTwoLevels, 0},
        {2, "ignored", "1 esx01.test||1; ", Inventory(1, false), 0},
        {3, "DC/Folder", "3 esx01.test\\DC|Folder|0; ", Inventory(-1, false), 0},
        {3, "\\DC\\Folder\\", "3 esx01.test\\DC|Folder|0; ", Inventory(-1, false), 0},
        {3, "DC", "", "", 0},
        {3, "DC/Folder/vm", "", "", 0},
        {4, "DC/host", "4 esx01.test|DC/host|2; ", Inventory(-1, true), 0},
        {5, "", "6 esx01.test||0; ", "", 0},
        {6, "", "7 esx01.test||0; ", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("operation " + std::to_string(c.nOperation) + " " + c.pszPath);
        // Requests are collected until cleared, so without this a case would also see those of the
        // cases before it.
        m_Vuv.ClearRequests();
        ESXInfo_Response_Msg response;
        const CApiError error = Ask(viewer, c.nOperation, c.pszPath, response);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_EQ(response.m_Header.m_lResult, c.nResult);
        EXPECT_EQ(Items(response), c.sItems);
        const std::vector<CTestVuvServer::Request> got = m_Vuv.RequestsOf(kESXInfoLinkId);
        // The whole text is compared, so an extra, missing or reordered request fails the case.
        EXPECT_EQ(Asked(got), c.sAsked);
        for (const CTestVuvServer::Request& r : got) {
            EXPECT_EQ(r.sUsername, "esxadmin");
            EXPECT_EQ(r.sPassword, kHostPassword);
        }
    }
    // The log is read after all cases, so it covers each operation that sent the password.
    const std::string sLog = ReadWholeTestFile(ErrorFile());
    EXPECT_EQ(sLog.find(kHostPassword), std::string::npos);
}

TEST_F(ESXInfoServer, TheHostsResultsAndTheLoginTestReachTheOperatorAFailedExchangeOnlyInTheTest)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));

    // A nonzero result of the top level comes with its text.
    m_Vuv.SetAnswerOf<VDRESXInfo_Response_Msg>(kESXInfoLinkId, 1, [](VDRESXInfo_Response_Msg& answer) {
        answer.m_Header.m_lStatus = 5;
        answer.m_Header.m_sMessage = "host busy";
    });
    ESXInfo_Response_Msg top;
    CApiError error = Ask(root, 2, "", top);
    EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
    // The host's status arrives as a result in the header while the request itself counts as
    // successful, so a console has to look at both.
    EXPECT_EQ(top.m_Header.m_lResult, 5);
    EXPECT_EQ(top.m_Header.m_sMessage, "host busy");

    // The login test's failure: the host's number and text, type 3.
    m_Vuv.SetESXLogin(3, "login refused by the host");
    ESXInfo_Response_Msg login;
    error = Ask(root, 5, "", login);
    EXPECT_EQ(error.m_nNumber, 3);
    // Only the low byte of the type is compared; other bits may be set.
    EXPECT_EQ(error.m_nType & 0xFF, 3);
    EXPECT_NE(error.m_sText.find("login refused by the host"), std::string::npos) << error.m_sText;

    // A failed exchange reaches the operator only in the login test, as the
    // host's refusal (type 3); the other operations answer what they
    // collected: nothing, operation 0 result 0.
    for (int nOperation = 0; nOperation <= 7; ++nOperation)
        m_Vuv.SetAnswer(kESXInfoLinkId, nOperation, [](Abstract_Api_Structure*, Abstract_Api_Structure* pResponse) {
            // This replaces the status 5 and the text set earlier. The loop runs to 7 because the
            // operator's operation 6 is sent on as 7.
            pResponse->m_Error.SetError(4711, "the host cannot be reached", 1);
        });
    // The paths matter: operation 3 with one part would send nothing and pass without meeting the
    // failed exchange. Operation 5 is left out because it does report the failure and is checked
    // below.
    for (const auto& [nOperation, pszPath] : std::vector<std::pair<int, const char*>>{
             {0, "DC"}, {1, "DC"}, {2, ""}, {3, "DC/Folder"}, {4, "DC"}, {6, ""}}) {
        SCOPED_TRACE(nOperation);
        ESXInfo_Response_Msg response;
        error = Ask(root, nOperation, pszPath, response);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(response.m_Header.m_lResult, 0);
    }
    ESXInfo_Response_Msg tested;
    error = Ask(root, 5, "", tested);
    EXPECT_EQ(error.m_nNumber, 4711) << error.m_sText;
    EXPECT_NE(error.m_sText.find("the host cannot be reached"), std::string::npos) << error.m_sText;
    // The error was set with 1 as its last argument, yet the login test must answer with type 3.
    EXPECT_EQ(error.m_nType & 0xFF, 3);

    // Without a server row every operation is refused before any link.
    const size_t nLinks = m_Vuv.AcceptedConnections();
    for (const int nOperation : {0, 5, 6}) {
        ESXInfo_Response_Msg missing;
        // The host id is the valid default, so only the server row is missing.
        EXPECT_TRUE(HasKey(Ask(root, nOperation, "", missing, 0, m_nServerId + 100), "VUV_VUV_NOT_FOUND"));
    }
    // An unchanged count shows that the refusals came without even a connection being opened.
    EXPECT_EQ(m_Vuv.AcceptedConnections(), nLinks);
}

TEST_F(ESXInfoServer, AStoredPasswordThatCannotBeDecodedOrDoesNotFitSendsNothing)
{
    StartWithHost();
    if (IsSkipped() || HasFatalFailure())
        return;
    COperatorConsole root;
    ASSERT_TRUE(LogIn(root, "root"));
    // This text was never produced by the encoder. The next two hosts mark the length limit: 32
    // characters still fit, 33 do not.
    const int64_t nUndecodable = AddHost("aes-128-cbc$not-a-stored-secret");
    const int64_t nLongest = AddHost(StoredHostPassword(std::string(32, 'p')));
    const int64_t nTooLong = AddHost(StoredHostPassword(std::string(33, 'q')));

    for (const int nOperation : {0, 1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(nOperation);
        m_Vuv.ClearRequests();
        ESXInfo_Response_Msg response;
        // A two-part path is used because operation 3 would send nothing for other forms, and the
        // zero count below would then prove nothing about the password.
        const CApiError error = Ask(root, nOperation, "DC/Folder", response, nUndecodable);
        EXPECT_NE(error.m_nNumber, 0);
        EXPECT_TRUE(response.m_Items.empty());
        EXPECT_EQ(m_Vuv.RequestCount(kESXInfoLinkId), 0u);
    }

    m_Vuv.ClearRequests();
    ESXInfo_Response_Msg fits;
    EXPECT_EQ(Ask(root, 6, "", fits, nLongest).m_nNumber, 0);
    const std::vector<CTestVuvServer::Request> got = m_Vuv.RequestsOf(kESXInfoLinkId);
    ASSERT_EQ(got.size(), 1u);
    // The longest password that fits must arrive whole, with no character cut off.
    EXPECT_EQ(got[0].sPassword, std::string(32, 'p'));

    // Cleared once before the loop, so the count after it covers both operations.
    m_Vuv.ClearRequests();
    for (const int nOperation : {0, 5}) {
        ESXInfo_Response_Msg refused;
        const CApiError error = Ask(root, nOperation, "", refused, nTooLong);
        EXPECT_TRUE(HasKey(error, "QVERR_INVALID_DATA_LEN")) << error.m_nNumber << " " << error.m_sText;
        EXPECT_EQ(error.m_nType & 0xFF, nOperation == 5 ? 3 : 1) << "the login test's failures are the host's";
    }
    EXPECT_EQ(m_Vuv.RequestCount(kESXInfoLinkId), 0u);
}

}  // namespace operesxinfo_pg
