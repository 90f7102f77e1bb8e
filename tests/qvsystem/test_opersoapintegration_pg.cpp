// The outside login check's settings over the real server with logged-in
// consoles: SOAPIntegration stores the settings (the password in its
// stored form under the installation's "SOAP Password Key"; an empty
// password keeps the stored one), reads them back without the password and
// with the time-out limited, and tries calls at the SOAP peer of
// common/soaploginpeer.h with candidate settings: one item exactly,
// credentials only with bit 1, the stored password only to the stored URL,
// the qualification for that call alone, nothing stored.  A data operator
// is refused every operation.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/keynumber.h"
#include "common/operatorconsole.h"
#include "common/operatorservertest.h"
#include "common/soaploginpeer.h"
#include "common/testmailca.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"

namespace opersoapintegration_pg {
namespace {

// These three codes are passed as the nOperation argument of Call(), so each test names the
// operation it sends.
constexpr int kStore = 0;
constexpr int kTrial = 1;
constexpr int kRead = 2;
// The peers are built with this namespace and Settings() sends the same one, so the two must stay
// equal.
const char kServiceNamespace[] = "urn:example:operator-check";
// Its length matters: the first test expects a stored text of 65 characters for these 15 bytes.
const char kPassword[] = "stored-Secret-1";

// Each test starts with a running server, a root console and two HTTPS peers. The tests store the
// URL of m_Peer, while m_Other stands for any URL that differs from the stored one.
class OperSoapIntegration : public COperatorServerTest {
protected:
    OperSoapIntegration() : m_Peer(kServiceNamespace), m_Other(kServiceNamespace) {}
    // The order is fixed: the CA has to exist before the peers can use its certificate, and the
    // configuration lines have to be added before StartServer() for the server to start with them.
    void SetUp() override
    {
        COperatorServerTest::SetUp();
        // A skip in the base SetUp() returns from that function alone, so without this check the
        // set-up would go on.
        if (IsSkipped())
            return;
        // HTTPS peers under a test CA the server trusts: credentials go to
        // https endpoints only.
        ASSERT_TRUE(m_Ca.Make()) << m_Ca.Log();
        const std::string sKeyAndCert = m_Ca.Path("host-key-and-cert.pem");
        {
            // The inner block closes the stream, so the whole file is written out before the peers
            // open it.
            std::ofstream out(sKeyAndCert, std::ios::binary);
            out << ReadFile(m_Ca.HostKey()) << ReadFile(m_Ca.HostCert());
        }
        ASSERT_TRUE(m_Peer.Start(sKeyAndCert));
        ASSERT_TRUE(m_Other.Start(sKeyAndCert));
        m_sConfigLines += "SOAP Password Key : 00112233445566778899aabbccddeeff\n";
        m_sConfigLines += "SOAP CA File : " + m_Ca.CaFile() + "\n";
        StartServer();
        // A fatal assertion inside StartServer() leaves just that function; this stops the set-up
        // before a login to a server that did not start.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(LogIn(m_Root, "root"));
    }

    // The user name is filled in whatever the flags say, so a call without credentials shows that
    // the flag decides and not an empty field.
    static SOAPIntegrationReq Settings(const std::string& sUrl, int64_t nFlags, const std::string& sPassword,
                                       int64_t nTimeout = 20)
    {
        SOAPIntegrationReq settings;
        settings.m_nFlags = nFlags;
        settings.m_sUrl = sUrl;
        settings.m_sNamespace = kServiceNamespace;
        settings.m_sAction = "urn:check";
        settings.m_nTimeout = nTimeout;
        settings.m_sUser = "gate";
        settings.m_sPassword = sPassword;
        return settings;
    }
    // The cookie is copied without a terminating zero, its length field alone tells where it ends,
    // and it must fit into m_Cookie. The login check return is a marker: a trial must answer the
    // peer's text in its place.
    static SOAPIntegrationList Item(const std::string& sCookie = "ck")
    {
        SOAPIntegrationList item;
        item.m_sClientNumber = "C-42";
        item.m_sAccountNumber = "A-7";
        item.m_nCookieLength = static_cast<int32_t>(sCookie.size());
        sCookie.copy(item.m_Cookie, sCookie.size());
        item.m_sLoginCheckReturn = "ignored";
        return item;
    }
    // Each call uses a new response, so no error or item of an earlier call can remain. The
    // optional outputs are overwritten on failure too, which lets callers check that a refused
    // call left them empty.
    CApiError Call(COperatorConsole& console, int nOperation, const SOAPIntegrationReq& header,
                   const std::vector<SOAPIntegrationList>& items = {}, SOAPIntegrationResp* pAnswer = nullptr,
                   std::vector<SOAPIntegrationList>* pItems = nullptr)
    {
        SOAPIntegration_Request_Msg request;
        request.m_Header = header;
        for (const SOAPIntegrationList& item : items)
            request.m_Items.push_back(item);
        SOAPIntegration_Response_Msg response;
        console.Client().Manager()->CallOperation(&request, &response, nOperation, 0);
        if (pAnswer != nullptr)
            *pAnswer = response.m_Header;
        if (pItems != nullptr)
            pItems->assign(response.m_Items.begin(), response.m_Items.end());
        return response.m_Error;
    }
    // The check is an EXPECT because gtest's ASSERT macros need a function returning void; after a
    // failed read the caller gets whatever header the response held.
    SOAPIntegrationResp Read()
    {
        SOAPIntegrationResp answer;
        const CApiError error = Call(m_Root, kRead, {}, {}, &answer);
        EXPECT_EQ(error.m_nNumber, 0) << error.m_sText;
        return answer;
    }
    // The password comes last, so settings read back without one end in a bare "|".
    static std::string Fields(const SOAPIntegrationResp& r)
    {
        return std::to_string(r.m_nFlags) + "|" + r.m_sUrl + "|" + r.m_sNamespace + "|" + r.m_sAction + "|" +
               std::to_string(r.m_nTimeout) + "|" + r.m_sUser + "|" + r.m_sPassword;
    }

    CTestMailCa m_Ca;
    CSoapLoginPeer m_Peer;
    CSoapLoginPeer m_Other;
    COperatorConsole m_Root;
};

}  // namespace

TEST_F(OperSoapIntegration, StoresWithTheStoredPasswordFormReadsBackWithoutItAndAnEmptyPasswordKeepsIt)
{
    // Disabled settings with credentials: stored, no call.
    // A time-out outside 1 to 300 is stored as given and read back as 5;
    // 300 stays 300.
    for (const int64_t nTimeout : {int64_t{301}, int64_t{300}, int64_t{0}}) {
        // Flags 2 | 4 leave bit 0 clear, which keeps the settings disabled. The time-out 0 has to
        // come last in the loop, since the checks below expect the row to hold 0 and the read to
        // answer 5.
        const CApiError stored = Call(m_Root, kStore, Settings(m_Peer.Url(), 2 | 4, kPassword, nTimeout));
        ASSERT_EQ(stored.m_nNumber, 0) << nTimeout << ": " << stored.m_sText;
        // The table is queried directly because the read limits the value: 301 is in the row while
        // Read() gives 5.
        EXPECT_EQ(QueryText("SELECT timeout FROM soap_config"), std::to_string(nTimeout));
        EXPECT_EQ(Read().m_nTimeout, nTimeout == 300 ? 300 : 5) << nTimeout;
    }
    CApiError error;
    const std::string sStored = QueryText("SELECT psw FROM soap_config");
    EXPECT_EQ(sStored.find(kPassword), std::string::npos) << "the password is stored in clear";
    EXPECT_EQ(sStored.size(), 64u + 1u) << sStored;  // 15 bytes: two blocks
    EXPECT_EQ(Query("SELECT flags, url, namespace, action, timeout, usr FROM soap_config"),
              "6|" + m_Peer.Url() + "|" + kServiceNamespace + "|urn:check|0|gate\n");
    EXPECT_EQ(Fields(Read()), "6|" + m_Peer.Url() + "|" + kServiceNamespace + "|urn:check|5|gate|")
        << "a stored time-out of 0 reads as 5, the password never";

    // An empty password keeps the stored one (a new stored text, the same
    // password: the peer gets it from the enabled settings' login check).
    error = Call(m_Root, kStore, Settings(m_Peer.Url(), 1 | 2, "", 30));
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    EXPECT_NE(QueryText("SELECT psw FROM soap_config"), sStored);
    EXPECT_EQ(Fields(Read()), "3|" + m_Peer.Url() + "|" + kServiceNamespace + "|urn:check|30|gate|");
    std::vector<SOAPIntegrationList> answer;
    // The trial sends no password of its own and goes to the stored URL, so the password the peer
    // receives must come from the row.
    error = Call(m_Root, kTrial, Settings(m_Peer.Url(), 2, ""), {Item()}, nullptr, &answer);
    ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
    std::vector<SSoapLoginCall> calls = m_Peer.Calls();
    // Exactly one call also shows that none of the stores before it, the enabled one included,
    // contacted the peer.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].bCredentials);
    EXPECT_EQ(calls[0].sPassword, kPassword);

    // Enabled with a short URL: the URL error answered, nothing stored.
    error = Call(m_Root, kStore, Settings("http:/", 1, ""));
    EXPECT_TRUE(HasKey(error, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT")) << error.m_sText;
    EXPECT_EQ(QueryText("SELECT url FROM soap_config"), m_Peer.Url());
    EXPECT_EQ(EventsOf("QVERR_SOAP_INTEGRATION_URL_TOO_SHORT"), "") << "nothing of it is logged";
    const std::string sErrors = ReadWholeTestFile(ErrorFile());
    EXPECT_EQ(sErrors.find(kPassword), std::string::npos);
}

TEST_F(OperSoapIntegration, ATrialCallsWithItsOwnSettingsAnswersTheReplyAndStoresNothing)
{
    // This row is the baseline: trials below either match its URL and may use its password, or
    // differ from it.
    ASSERT_EQ(Call(m_Root, kStore, Settings(m_Peer.Url(), 2, kPassword)).m_nNumber, 0);
    const std::string sStoredRead = Fields(Read());
    // The whole row is compared as well, because a changed password would not show in Fields(),
    // where it is blank.
    const std::string sRow = Query("SELECT * FROM soap_config");

    // Item counts other than one.
    for (const size_t nItems : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(nItems);
        // This makes nItems copies of one valid item, so the count is the sole reason for a
        // refusal.
        const std::vector<SOAPIntegrationList> items(nItems, Item());
        std::vector<SOAPIntegrationList> answer;
        const CApiError error = Call(m_Root, kTrial, Settings(m_Peer.Url(), 0, ""), items, nullptr, &answer);
        EXPECT_TRUE(HasKey(error, "QVERR_INVALID_LIST_ITEM_COUNT")) << error.m_sText;
        EXPECT_NE(error.m_sText.find("carry 1 "), std::string::npos) << error.m_sText;
        EXPECT_NE(error.m_sText.find("carries " + std::to_string(nItems)), std::string::npos) << error.m_sText;
        EXPECT_TRUE(answer.empty());
    }
    // The count is checked before the outside call: neither request reached the peer.
    EXPECT_TRUE(m_Peer.Calls().empty());

    m_Peer.Answer("not today");
    const struct {
        const char* pszCase;
        CSoapLoginPeer* pPeer;
        // Value 2 sends the credentials and value 4 qualifies the request, independently of each
        // other: 4 gives only the qualification, 2 only the credentials, and 2 | 4 both.
        int64_t nFlags;
        const char* pszPassword;
        bool bCredentials;
        // An empty text has two meanings here: no credentials were sent, or, for the other URL
        // without a typed password, they were sent with an empty password.
        const char* pszSent;  // the password the peer got
        bool bQualified;
    } trials[] = {
        {"bit 1 clear: no credentials though fields 6 and 7 are filled", &m_Peer, 4, "typed", false, "", true},
        {"its own password", &m_Peer, 2, "typed", true, "typed", false},
        {"the stored password to the stored URL", &m_Peer, 2 | 4, "", true, kPassword, true},
        {"another URL: not the stored password", &m_Other, 2, "", true, "", false},
        {"another URL with its own password", &m_Other, 2, "own", true, "own", false},
    };
    for (const auto& t : trials) {
        SCOPED_TRACE(t.pszCase);
        // The reply is set on the peer of this row, as m_Other has not been given one before.
        t.pPeer->Answer("not today");
        std::vector<SOAPIntegrationList> answer;
        const CApiError error =
            Call(m_Root, kTrial, Settings(t.pPeer->Url(), t.nFlags, t.pszPassword), {Item()}, nullptr, &answer);
        ASSERT_EQ(error.m_nNumber, 0) << error.m_sText;
        ASSERT_EQ(answer.size(), 1u);
        // The item sent carried C-42, A-7 and a cookie of two bytes; the answer returns none of
        // them, just the peer's reply.
        EXPECT_EQ(answer[0].m_sClientNumber, "");
        EXPECT_EQ(answer[0].m_sAccountNumber, "");
        EXPECT_EQ(answer[0].m_nCookieLength, 0);
        EXPECT_EQ(answer[0].m_sLoginCheckReturn, "not today");
        // back() picks the newest call, as one peer serves several rows. It needs at least one
        // recorded call, so it stands after the assertions that the trial succeeded.
        const SSoapLoginCall call = t.pPeer->Calls().back();
        EXPECT_EQ(call.sClientNumber, "C-42");
        EXPECT_EQ(call.sAccountNumber, "A-7");
        EXPECT_EQ(call.sCookie, "ck");
        EXPECT_EQ(call.bCredentials, t.bCredentials);
        EXPECT_EQ(call.sPassword, t.pszSent);
        EXPECT_EQ(call.bQualified, t.bQualified) << call.sRequest;
    }
    EXPECT_EQ(Fields(Read()), sStoredRead) << "a trial changed the stored settings";
    EXPECT_EQ(Query("SELECT * FROM soap_config"), sRow);

    // Failures: the client's error, no item.
    m_Peer.AnswerFault("service says no");
    std::vector<SOAPIntegrationList> answer;
    CApiError error = Call(m_Root, kTrial, Settings(m_Peer.Url(), 0, ""), {Item()}, nullptr, &answer);
    EXPECT_TRUE(HasKey(error, "QVERR_SOAP_CALL_ERROR")) << error.m_sText;
    EXPECT_NE(error.m_sText.find("service says no"), std::string::npos) << error.m_sText;
    EXPECT_TRUE(answer.empty());
    // Flags 0 show that a trial refuses a short URL even with the settings disabled; the store in
    // the first test met this error with bit 0 set.
    error = Call(m_Root, kTrial, Settings("http:/", 0, ""), {Item()}, nullptr, &answer);
    EXPECT_TRUE(HasKey(error, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT")) << error.m_sText;
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(Fields(Read()), sStoredRead);
}

TEST_F(OperSoapIntegration, ADataOperatorIsRefusedEveryOperation)
{
    // A row must exist first, so that a change by the refused console could be seen.
    ASSERT_EQ(Call(m_Root, kStore, Settings(m_Peer.Url(), 2, kPassword)).m_nNumber, 0);
    const std::string sRow = Query("SELECT * FROM soap_config");
    COperatorConsole data;
    ASSERT_TRUE(LogIn(data, "dataop"));
    for (const int nOperation : {kStore, kTrial, kRead}) {
        SCOPED_TRACE(nOperation);
        SOAPIntegrationResp answer;
        std::vector<SOAPIntegrationList> items;
        // The request is valid apart from the role: it has one item, and its flags 3 and password
        // differ from the stored ones, so a store that got through would alter the row.
        const CApiError error =
            Call(data, nOperation, Settings(m_Peer.Url(), 1 | 2, "other"), {Item()}, &answer, &items);
        EXPECT_TRUE(HasKey(error, "QVERR_USER_NOT_ALLOWED_OPERATION")) << error.m_sText;
        // An empty URL shows that the refused read gave away none of the stored settings.
        EXPECT_EQ(answer.m_sUrl, "");
        EXPECT_TRUE(items.empty());
    }
    EXPECT_EQ(Query("SELECT * FROM soap_config"), sRow);
    // The refused trial must also end before the outside call is made.
    EXPECT_TRUE(m_Peer.Calls().empty());
}

}  // namespace opersoapintegration_pg
