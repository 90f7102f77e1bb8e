// The outside login check's manager on a server database of the test's
// own.  Loading: the installation's row reads as disabled, a configured row
// is taken with its time-out limited to 1 to 300 (else 5), no row reads as
// disabled with 10 s, and a failing query leaves the manager not loaded
// with the database's error.  Calls, against the SOAP peer of
// common/soaploginpeer.h on the loopback: the request's wire form
// (parameters, cookie in Base64, qualified names, the action header,
// credentials only when asked for), kept-alive connections, the answers
// read (another prefix of the return element, none, a wrong response
// namespace, SOAP 1.1 and 1.2 faults), a silent peer's time-out, and the
// stored settings (the password in its stored form, settings that cannot
// work refused before anything is stored, the row made again when missing).
// Without a peer: an empty service namespace is left undeclared on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include "common/buildpaths.h"
#include "common/keynumber.h"
#include "common/loopbacklistener.h"
#include "common/serverconnection.h"
#include "common/serverdatabase.h"
#include "common/soaploginpeer.h"
#include "common/testmailca.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/operator/storagegrouprolemessages.h"
#include "system/links/soapclient.h"
#include "system/links/soapintegration.h"
#include "system/links/soappassword.h"

namespace {

// Tests that change the row of soap_config by SQL and look at what LoadSettings makes of it. They
// make no login check, so no peer is needed.
class SoapIntegrationLoad : public CServerDatabaseTest {
protected:
    SoapIntegrationLoad() : CServerDatabaseTest(buildpaths::SqlDir(), true) {}
};

} // namespace

TEST_F(SoapIntegrationLoad, InstallationRowIsDisabledAndAConfiguredRowIsTakenAsStored)
{
    // One manager serves both halves of the test, so the second load also shows that a reload
    // replaces the settings of the first.
    CSoapIntegrationManager manager;
    EXPECT_FALSE(manager.IsLoaded());
    CApiError error;
    ASSERT_TRUE(manager.LoadSettings(error)) << error.m_sText;
    EXPECT_TRUE(manager.IsLoaded());
    EXPECT_FALSE(manager.LoadedSettings().IsEnabled());
    EXPECT_EQ(manager.LoadedSettings().nTimeout, 10u);

    // Flags 7 is the enabled bit 1 plus 6, the two options for qualified names and credentials.
    // The fixture sets no password key itself, and the load is still expected to succeed with a
    // text in psw.
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 7, url = 'http://login.example/check', "
                          "namespace = 'urn:check', action = 'Check', timeout = 30, usr = 'gate', "
                          "psw = 'c3RvcmVk'"));
    ASSERT_TRUE(manager.LoadSettings(error)) << error.m_sText;
    const SSoapIntegrationSettings settings = manager.LoadedSettings();
    EXPECT_TRUE(settings.IsEnabled());
    EXPECT_EQ(settings.nFlags, 7);
    EXPECT_EQ(settings.sUrl, "http://login.example/check");
    EXPECT_EQ(settings.sNamespace, "urn:check");
    EXPECT_EQ(settings.sAction, "Check");
    EXPECT_EQ(settings.nTimeout, 30u);
    EXPECT_EQ(settings.sUser, "gate");
}

// A value out of range is not moved to the nearest limit: 301 becomes 5, not 300. The limits 1 and
// 300 themselves are used as they are.
TEST_F(SoapIntegrationLoad, TimeOutsOutsideOneToThreeHundredAreUsedAsFiveAndStayStored)
{
    const struct {
        int nStored;
        uint32_t nUsed;
    } cases[] = {{0, 5}, {-3, 5}, {301, 5}, {1, 1}, {300, 300}};
    CSoapIntegrationManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nStored);
        ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET timeout = " + std::to_string(c.nStored)));
        CApiError error;
        ASSERT_TRUE(manager.LoadSettings(error)) << error.m_sText;
        EXPECT_EQ(manager.LoadedSettings().nTimeout, c.nUsed);
        // The replacement happens only in the loaded settings; a load must not write the row back.
        EXPECT_EQ(m_Db.Query("SELECT timeout FROM soap_config"), std::to_string(c.nStored) + "\n");
    }
}

TEST_F(SoapIntegrationLoad, NoRowIsDisabledAndAFailedQueryLeavesItNotLoaded)
{
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 1, timeout = 60"));
    ASSERT_TRUE(m_Db.Exec("DELETE FROM soap_config"));
    CSoapIntegrationManager manager;
    CApiError error;
    ASSERT_TRUE(manager.LoadSettings(error)) << error.m_sText;
    EXPECT_FALSE(manager.LoadedSettings().IsEnabled());
    // A missing row gives 10 seconds, unlike a stored value out of range, which gives 5.
    EXPECT_EQ(manager.LoadedSettings().nTimeout, 10u);

    ASSERT_TRUE(m_Db.Exec("DROP TABLE soap_config"));
    // The manager was loaded a moment ago; a failed load must take that state away and not go on
    // with the earlier settings.
    EXPECT_FALSE(manager.LoadSettings(error));
    EXPECT_FALSE(manager.IsLoaded());
    EXPECT_EQ(error.m_nType, 0x304);
    EXPECT_NE(error.m_nNumber, 0);
    // The text must name the table, which shows that the database's own message reaches the
    // caller.
    EXPECT_NE(error.m_sText.find("soap_config"), std::string::npos) << error.m_sText;
}

namespace {

// The peer and the settings must agree on this namespace. The raw answers and the expected request
// texts below spell it out again, so a change here has to be made there too.
const char kServiceNamespace[] = "urn:example:logincheck";
// Passed to SetSoapPasswordKey for each test of the fixture. No expectation contains a stored text
// made with it; the tests need a key to be present, whatever its value.
const unsigned char kPasswordKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Runs a manager against a peer on the loopback: Use stores enabled settings and puts them into
// effect, Check makes one login check and folds its outcome into a string. The password key, the
// warning callback, the CA file and the qualification flag live outside the fixture, so TearDown
// has to reset them.
class SoapIntegrationCalls : public CServerDatabaseTest {
protected:
    SoapIntegrationCalls() : CServerDatabaseTest(buildpaths::SqlDir(), true), m_Peer(kServiceNamespace) {}
    void SetUp() override
    {
        CServerDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only ends that function, so it has to be asked
        // for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The key has to be there before the first Use: an update with credentials and a password
        // is refused without it.
        SetSoapPasswordKey(kPasswordKey);
        SetSoapPlainEndpointWarning([this] { ++m_nPlainWarnings; });
        ASSERT_TRUE(m_Peer.Start());
    }
    // GoogleTest calls this even when SetUp was skipped or failed half way, so each reset has to
    // work without its counterpart having run.
    void TearDown() override
    {
        // The callback holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        SetSoapPlainEndpointWarning(nullptr);
        SetSoapCaFile("");
        ClearSoapPasswordKey();
        // Loading disabled settings leaves this flag alone, so a value set by one test could
        // otherwise reach a later one.
        g_bQualifyParameters = false;
        CServerDatabaseTest::TearDown();
    }

    // Enabled settings at the peer; flags beyond bit 0 as given.
    bool Use(int64_t nFlags, const std::string& sAction = "urn:check", const std::string& sUser = "gate",
             const std::string& sPassword = "pass:w\xc3\xb6rd")
    {
        CApiError error;
        // Only the two option bits are taken from nFlags; the check is enabled in any case, so
        // Use(0) stores flags 1. No separate LoadSettings is needed before Check.
        const bool bDone = m_Manager.UpdateSettings(true, m_Peer.Url(), kServiceNamespace, sAction, 10,
                                                    (nFlags & kSoapFlagQualified) != 0,
                                                    (nFlags & kSoapFlagCredentials) != 0, sUser, sPassword, error);
        EXPECT_TRUE(bDone) << error.m_sText;
        return bDone;
    }
    // A check; the reply or "failed: <key number> <text>".
    std::string Check(const std::string& sCookie = "cookie")
    {
        std::string sReply;
        CApiError error;
        // The error object is new for each check, so a number in the result comes from this call
        // and not from an earlier one.
        if (!m_Manager.CheckClientLogin("C-100", "ACC-7", sCookie, sReply, error))
            return "failed: " + std::to_string(error.m_nNumber) + " " + error.m_sText;
        return sReply;
    }
    // The start of a failed Check. The trailing blank ends the number, so 12 does not match 123.
    // Callers compare with rfind(..., 0) == 0, which looks at the start of the text only.
    static std::string Failed(const char* pszKey) { return "failed: " + KeyNumberText(pszKey) + " "; }

    // Declared before the manager and so destroyed after it, as the manager may still hold a
    // kept-alive connection to this peer.
    CSoapLoginPeer m_Peer;
    CSoapIntegrationManager m_Manager;
    int m_nPlainWarnings = 0;
};

}  // namespace

TEST_F(SoapIntegrationCalls, TheRequestCarriesTheParametersTheActionAndCredentialsOnlyWhenAsked)
{
    ASSERT_TRUE(Use(0));
    // The length 3 is needed because the cookie begins with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(Check(std::string("\x00\xff\x10", 3)), "");
    m_Peer.Answer(" ");
    EXPECT_EQ(Check(), " ") << "a single space refuses the login";
    // Markup characters can stand in XML text only in escaped form; the reply has to come back
    // with them restored and with its two-byte letter intact.
    m_Peer.Answer("Account <locked> & \xc3\xa4");
    EXPECT_EQ(Check(), "Account <locked> & \xc3\xa4");
    std::vector<SSoapLoginCall> calls = m_Peer.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(m_Peer.Connections(), 1u) << "the connection is not kept alive";
    const SSoapLoginCall& first = calls[0];
    EXPECT_EQ(first.sClientNumber, "C-100");
    EXPECT_EQ(first.sAccountNumber, "ACC-7");
    EXPECT_EQ(first.sCookie, std::string("\x00\xff\x10", 3));
    EXPECT_FALSE(first.bCredentials);
    EXPECT_FALSE(first.bQualified);
    EXPECT_NE(first.sRequest.find("POST /logincheck HTTP/1.1"), std::string::npos) << first.sRequest;
    EXPECT_NE(first.sRequest.find("Content-Type: text/xml; charset=utf-8"), std::string::npos);
    EXPECT_NE(first.sRequest.find("SOAPAction: \"urn:check\""), std::string::npos);
    EXPECT_NE(first.sRequest.find("Content-Length: "), std::string::npos);
    // The cookie bytes 00 ff 10 split into the six-bit values 0, 15, 60 and 16, which Base64
    // writes as AP8Q. The parameter elements carry no prefix because the qualified option is off.
    EXPECT_NE(first.sRequest.find("<ns1:ClientLoginCheck><ClientNumber>C-100</ClientNumber>"
                                  "<AccountNumber>ACC-7</AccountNumber><Cookie>AP8Q</Cookie></ns1:ClientLoginCheck>"),
              std::string::npos)
        << first.sRequest;
    EXPECT_NE(first.sRequest.find("xmlns:ns1=\"urn:example:logincheck\""), std::string::npos);
    EXPECT_EQ(first.sRequest.find("encodingStyle"), std::string::npos);
    EXPECT_EQ(first.sRequest.find("SOAP-ENV:Header"), std::string::npos);

    // Qualified names, credentials, an empty action.
    m_Peer.Answer("");
    ASSERT_TRUE(Use(kSoapFlagQualified | kSoapFlagCredentials, ""));
    EXPECT_TRUE(g_bQualifyParameters);
    EXPECT_EQ(Check(), "");
    calls = m_Peer.Calls();
    // The peer keeps the calls of the whole test, so the first call after the new settings is
    // number four, at index 3.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[3].bQualified) << calls[3].sRequest;
    EXPECT_NE(calls[3].sRequest.find("<ns1:ClientLoginCheck><ns1:ClientNumber>C-100</ns1:ClientNumber>"
                                     "<ns1:AccountNumber>ACC-7</ns1:AccountNumber><ns1:Cookie>"),
              std::string::npos)
        << calls[3].sRequest;
    EXPECT_EQ(calls[3].sClientNumber, "C-100") << "the peer could not read the qualified names";
    // The line end in the search text makes sure that the header holds just the two quotes; an
    // empty action still sends the header.
    EXPECT_NE(calls[3].sRequest.find("SOAPAction: \"\"\r\n"), std::string::npos) << calls[3].sRequest;
    EXPECT_FALSE(calls[3].bCredentials) << "credentials never go to a plain http endpoint";
    EXPECT_EQ(calls[3].sRequest.find("Authorization"), std::string::npos) << calls[3].sRequest;
    // The two calls of Use make two loads; the four checks add no warning.
    EXPECT_EQ(m_nPlainWarnings, 2) << "one warning for each load of enabled http settings";

    // Disabled settings with a full URL: no traffic, the qualification as it was.
    CApiError error;
    ASSERT_TRUE(m_Manager.UpdateSettings(false, m_Peer.Url(), kServiceNamespace, "a", 10, false, true, "gate", "p",
                                         error))
        << error.m_sText;
    // A disabled check answers with an empty reply, the same as a login the peer lets through. The
    // unchanged count of four calls is what shows that nothing was sent.
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(m_Peer.Calls().size(), 4u);
    // The update asked for unqualified names, yet the flag stays true, since only enabled settings
    // change it.
    EXPECT_TRUE(g_bQualifyParameters);
}

TEST_F(SoapIntegrationCalls, AnHttpsEndpointGetsTheCredentialsOnlyWhenItsCertificateIsTrusted)
{
    CTestMailCa ca;
    ASSERT_TRUE(ca.Make()) << ca.Log();
    const std::string sKeyAndCert = ca.Path("host-key-and-cert.pem");
    {
        // The peer takes key and certificate from one file. The inner block closes the stream, so
        // that the contents are on disk before the peer starts.
        std::ofstream out(sKeyAndCert, std::ios::binary);
        out << ReadFile(ca.HostKey()) << ReadFile(ca.HostCert());
    }
    CSoapLoginPeer secured(kServiceNamespace);
    ASSERT_TRUE(secured.Start(sKeyAndCert));
    // Without this check a peer that fell back to plain http would make the rest of the test
    // meaningless.
    ASSERT_EQ(secured.Url().rfind("https://", 0), 0u);

    SetSoapCaFile(ca.CaFile());
    CApiError error;
    ASSERT_TRUE(m_Manager.UpdateSettings(true, secured.Url(), kServiceNamespace, "urn:check", 10, false, true, "gate",
                                         "pass:w\xc3\xb6rd", error))
        << error.m_sText;
    // The warning is for enabled http settings; an https address must not raise it.
    EXPECT_EQ(m_nPlainWarnings, 0);
    secured.Answer("closed");
    EXPECT_EQ(Check(), "closed");
    std::vector<SSoapLoginCall> calls = secured.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sClientNumber, "C-100");
    EXPECT_TRUE(calls[0].bCredentials);
    EXPECT_EQ(calls[0].sUser, "gate");
    // The password contains a colon and a two-byte letter. Both must arrive, so user and password
    // may be split only at the first colon.
    EXPECT_EQ(calls[0].sPassword, "pass:w\xc3\xb6rd");

    // A certificate of a CA not trusted: the call fails before any request.
    SetSoapCaFile(ca.OtherCaFile());
    // The connection of the first check was already accepted under the other CA. After the new
    // load the next check has to prove the certificate again.
    ASSERT_TRUE(m_Manager.LoadSettings(error)) << error.m_sText;
    EXPECT_EQ(Check().rfind(Failed("QVERR_SOAP_CALL_ERROR"), 0), 0u);
    EXPECT_EQ(secured.Calls().size(), 1u);
}

TEST_F(SoapIntegrationCalls, CookiesOfZeroToThreeBytesAreBase64WithTheirPadding)
{
    ASSERT_TRUE(Use(0));
    // One byte gives two padding signs, two bytes give one and three give none. For the long
    // cookie only the start is compared: enp6 stands for its first three letters z.
    const struct {
        std::string sCookie;
        const char* pszElement;
    } cookies[] = {
        {"", "<Cookie></Cookie>"}, {"a", "<Cookie>YQ==</Cookie>"}, {"ab", "<Cookie>YWI=</Cookie>"},
        {"abc", "<Cookie>YWJj</Cookie>"}, {std::string(100, 'z'), "<Cookie>enp6"},
    };
    for (const auto& c : cookies) {
        SCOPED_TRACE(c.pszElement);
        ASSERT_EQ(Check(c.sCookie), "");
        const SSoapLoginCall call = m_Peer.Calls().back();
        // An empty element may be written in either XML form, and both are accepted for the empty
        // cookie.
        const bool bEmptyElement = call.sRequest.find("<Cookie/>") != std::string::npos;
        EXPECT_TRUE(call.sRequest.find(c.pszElement) != std::string::npos || (c.sCookie.empty() && bEmptyElement))
            << call.sRequest;
        EXPECT_EQ(call.sCookie, c.sCookie);
    }
    // This relies on the 100-byte cookie being last in the table. It encodes to 136 characters,
    // more than the 76 after which MIME encoders break lines, and no line feed may appear in it.
    const std::string sLong = m_Peer.Calls().back().sRequest;
    const size_t nAt = sLong.find("<Cookie>");
    EXPECT_EQ(sLong.substr(nAt, sLong.find("</Cookie>") - nAt).find('\n'), std::string::npos);
}

TEST_F(SoapIntegrationCalls, AnswersAreReadByTheirShapeAndFailuresBecomeCallErrors)
{
    ASSERT_TRUE(Use(0));
    // Prefix r is the service's namespace and o a foreign one. Both are declared here so that the
    // cases differ only in their bodies.
    const std::string sEnvelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "xmlns:r=\"urn:example:logincheck\" xmlns:o=\"urn:other\"><SOAP-ENV:Body>";
    const std::string sEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string sSoap12 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
                                "<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code>"
                                "<env:Reason><env:Text xml:lang=\"en\">no such account</env:Text></env:Reason>"
                                "</env:Fault></env:Body></env:Envelope>";
    // The namespace of the return element does not matter, while that of the response element
    // does: the first case is read, the fourth fails. With two return elements the first one, x,
    // is the reply.
    const struct {
        const char* pszCase;
        std::string sRaw;
        std::string sExpected;  // the reply, or the start of "failed: ..."
        const char* pszInText;  // in the failure's text
    } answers[] = {
        {"return in another namespace",
         sEnvelope + "<r:ClientLoginCheckResponse><o:ClientLoginCheckReturn>denied</o:ClientLoginCheckReturn>"
                     "</r:ClientLoginCheckResponse>" + sEnd,
         "denied", nullptr},
        {"return without a prefix, a default namespace on the response",
         sEnvelope + "<ClientLoginCheckResponse xmlns=\"urn:example:logincheck\"><ClientLoginCheckReturn>x"
                     "</ClientLoginCheckReturn><ClientLoginCheckReturn>second</ClientLoginCheckReturn>"
                     "</ClientLoginCheckResponse>" + sEnd,
         "x", nullptr},
        {"no return element", sEnvelope + "<r:ClientLoginCheckResponse/>" + sEnd, "", nullptr},
        {"response in another namespace",
         sEnvelope + "<o:ClientLoginCheckResponse><ClientLoginCheckReturn>ok</ClientLoginCheckReturn>"
                     "</o:ClientLoginCheckResponse>" + sEnd,
         Failed("QVERR_SOAP_CALL_ERROR"), nullptr},
        {"SOAP 1.2 fault", sSoap12, Failed("QVERR_SOAP_CALL_ERROR"), "no such account"},
        {"SOAP 1.1 fault with an actor and a detail",
         sEnvelope + "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>checker offline"
                     "</faultstring><faultactor>urn:gate</faultactor><detail><o:why>maintenance</o:why></detail>"
                     "</SOAP-ENV:Fault>" + sEnd,
         Failed("QVERR_SOAP_CALL_ERROR"), "'checker offline'"},
        {"not XML", "this is not a SOAP answer", Failed("QVERR_SOAP_CALL_ERROR"), nullptr},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.pszCase);
        m_Peer.AnswerRaw(a.sRaw);
        const std::string sResult = Check();
        EXPECT_EQ(sResult.substr(0, a.sExpected.size()), a.sExpected) << sResult;
        // A failure is compared by its start only, as its text goes on. A reply must match in
        // full: for the case without a return element the expected text is empty, and an empty
        // start would match anything.
        if (a.sExpected.rfind("failed", 0) != 0) {
            EXPECT_EQ(sResult, a.sExpected);
        }
        if (a.pszInText != nullptr) {
            EXPECT_NE(sResult.find(a.pszInText), std::string::npos) << sResult;
        }
    }

    m_Peer.AnswerFault("the account is closed");
    const std::string sFault = Check();
    EXPECT_EQ(sFault.rfind(Failed("QVERR_SOAP_CALL_ERROR"), 0), 0u) << sFault;
    EXPECT_NE(sFault.find("'the account is closed'"), std::string::npos) << sFault;
    // The client and its context stay: the next check works.
    m_Peer.Answer("");
    // A fault must not leave the manager unusable; this check runs with no new load in between.
    EXPECT_EQ(Check(), "");
    EXPECT_TRUE(m_Manager.IsLoaded());
}

TEST_F(SoapIntegrationCalls, ASilentPeerEndsTheCallAtTheTimeOut)
{
    // Nothing here accepts a connection or answers. The system can still complete the connection
    // from the listen queue, so the call has to end by waiting for a reply in vain.
    CLoopbackListener silent;
    ASSERT_TRUE(silent.IsListening());
    CApiError error;
    ASSERT_TRUE(m_Manager.UpdateSettings(true, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x",
                                         kServiceNamespace, "", 1, false, false, "", "", error))
        << error.m_sText;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check().rfind(Failed("QVERR_SOAP_CALL_ERROR"), 0), 0u);
    // The time-out set is 1 second. The limit leaves room for a slow machine but is still below
    // what a call with the 10 seconds of Use would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SoapIntegrationCalls, SettingsThatCannotWorkAreRefusedAndStoreNothing)
{
    ASSERT_TRUE(Use(0));
    // The snapshot includes user and password, and each refused update brings different ones, so a
    // partial write would show.
    const std::string sStored = m_Db.Query("SELECT flags, url, timeout, usr, psw FROM soap_config");
    const struct {
        bool bEnabled;
        std::string sUrl;
        int64_t nTimeout;
        const char* pszKey;
    } cases[] = {
        {true, "http://", 10, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT"},
        {true, "", 10, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT"},
        {false, "ftp://", 10, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT"},
        {true, "http://x/" + std::string(2040, 'a'), 10, "QVERR_SOAP_INTEGRATION_URL_TOO_LONG"},
        {true, "ftp://login.example/check", 10, "QVERR_SOAP_INTEGRATION_URL_SCHEME"},
        {true, "login.example/check", 10, "QVERR_SOAP_INTEGRATION_URL_SCHEME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sUrl.substr(0, 30) + " " + std::to_string(c.nTimeout));
        CApiError error;
        EXPECT_FALSE(m_Manager.UpdateSettings(c.bEnabled, c.sUrl, kServiceNamespace, "", c.nTimeout, false, true,
                                              "other", "other-password", error));
        EXPECT_TRUE(HasKey(error, c.pszKey)) << error.m_sText;
        EXPECT_EQ(m_Db.Query("SELECT flags, url, timeout, usr, psw FROM soap_config"), sStored);
        // A refused update leaves the settings loaded before it in effect.
        EXPECT_TRUE(m_Manager.IsLoaded());
    }
    // The limits themselves pass: eight characters, 2048, HTTPS in
    // capitals, 1 and 300 seconds; a switched-off check keeps no URL.
    for (const std::string& sUrl : {std::string("http://x"), "http://x/" + std::string(2039, 'a'),
                                    std::string("HTTPS://login.example/")}) {
        CApiError error;
        EXPECT_TRUE(m_Manager.UpdateSettings(false, sUrl, kServiceNamespace, "", 1, false, false, "", "", error))
            << error.m_sText;
        EXPECT_EQ(m_Db.Query("SELECT url FROM soap_config"), sUrl + "\n");
    }
    CApiError error;
    // With the check off an empty URL passes, although the same URL is too short when the check is
    // on.
    EXPECT_TRUE(m_Manager.UpdateSettings(false, "", kServiceNamespace, "", 300, false, false, "", "", error))
        << error.m_sText;

    // A short URL that reached the row some other way: the load fails and
    // every check is refused until the settings are mended.
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET flags = 1, url = 'http://'"));
    EXPECT_FALSE(m_Manager.LoadSettings(error));
    EXPECT_TRUE(HasKey(error, "QVERR_SOAP_INTEGRATION_URL_TOO_SHORT")) << error.m_sText;
    EXPECT_NE(error.m_sText.find('8'), std::string::npos) << error.m_sText;
    EXPECT_FALSE(m_Manager.IsLoaded());
    // Check hands in a new error object, so the key must come from the manager: it reports why the
    // settings are unusable, not a failed call.
    EXPECT_EQ(Check().rfind(Failed("QVERR_SOAP_INTEGRATION_URL_TOO_SHORT"), 0), 0u);
}

TEST_F(SoapIntegrationCalls, AnUpdateMakesTheRowAgainWhenTheTableHasNone)
{
    ASSERT_TRUE(m_Db.Exec("DELETE FROM soap_config"));
    // An SQL UPDATE on an empty table succeeds and changes no row, so the manager has to notice
    // this and insert one.
    ASSERT_TRUE(Use(0));
    EXPECT_EQ(m_Db.Query("SELECT flags, url, timeout FROM soap_config"), "1|" + m_Peer.Url() + "|10\n");
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(m_Peer.Calls().size(), 1u);
    ASSERT_TRUE(Use(0));
    // The second update must find the row made by the first and not add another.
    EXPECT_EQ(m_Db.Query("SELECT count(*) FROM soap_config"), "1\n");
}

TEST_F(SoapIntegrationCalls, StoredSettingsKeepThePasswordOnlyInItsStoredFormAndReadBackAsStored)
{
    CApiError error;
    ASSERT_TRUE(m_Manager.UpdateSettings(false, "http://login.example/check", "urn:n", "act", 300, true, true, "gate",
                                         "s3cret-pass", error))
        << error.m_sText;
    const std::string sStored = m_Db.Query("SELECT psw FROM soap_config");
    EXPECT_EQ(sStored.find("s3cret"), std::string::npos);
    // The stored text counts 44 characters and its own line feed; Query adds one more at the end
    // of the row.
    EXPECT_EQ(sStored.size(), 44u + 2u) << sStored;  // the text's own line feed and the row's
    // Flags 6 are the two options without the enabled bit 1: they are kept although the check is
    // off.
    EXPECT_EQ(m_Db.Query("SELECT flags, url, namespace, action, timeout, usr FROM soap_config"),
              "6|http://login.example/check|urn:n|act|300|gate\n");
    // A time-out outside 1 to 300 can only come from the row itself.
    ASSERT_TRUE(m_Db.Exec("UPDATE soap_config SET timeout = 0"));
    SOAPIntegrationResp settings;
    // The row was changed without a new load. That 5 comes back, and not the 300 of the update,
    // shows that GetSettings reads the table and not the loaded settings.
    ASSERT_TRUE(m_Manager.GetSettings(settings, error)) << error.m_sText;
    EXPECT_EQ(settings.m_nFlags, 6);
    EXPECT_EQ(settings.m_sUrl, "http://login.example/check");
    EXPECT_EQ(settings.m_sNamespace, "urn:n");
    EXPECT_EQ(settings.m_sAction, "act");
    EXPECT_EQ(settings.m_nTimeout, 5) << "a stored 0 reads as 5";
    EXPECT_EQ(settings.m_sUser, "gate");
    EXPECT_EQ(settings.m_sPassword, "s3cret-pass");

    // The same password again: another stored text.
    ASSERT_TRUE(m_Manager.UpdateSettings(false, "http://login.example/check", "urn:n", "act", 300, true, true, "gate",
                                         "s3cret-pass", error));
    // Equal passwords give different stored texts, so comparing the texts cannot tell whether a
    // password changed.
    EXPECT_NE(m_Db.Query("SELECT psw FROM soap_config"), sStored);

    // Without the installation's key a password cannot be stored; the row stays.
    ClearSoapPasswordKey();
    // All columns are compared, because the refused update brings another URL and time-out that
    // must not be stored without the password.
    const std::string sRow = m_Db.Query("SELECT * FROM soap_config");
    EXPECT_FALSE(m_Manager.UpdateSettings(false, "http://other.example/", "", "", 9, false, true, "u", "pw", error));
    EXPECT_TRUE(HasKey(error, "QVERR_SOAP_PASSWORD_KEY_MISSING")) << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT * FROM soap_config"), sRow);
    error = CApiError();
    // With no credentials and an empty password there is nothing to convert, so the update works
    // without the key and empties psw.
    EXPECT_TRUE(m_Manager.UpdateSettings(false, "http://other.example/", "", "", 9, false, false, "", "", error))
        << error.m_sText;
    EXPECT_EQ(m_Db.Query("SELECT psw, timeout FROM soap_config"), "|9\n");

    // No row: reads as disabled, its time-out 5 (an update makes the row
    // again, AnUpdateMakesTheRowAgainWhenTheTableHasNone).
    ASSERT_TRUE(m_Db.Exec("DELETE FROM soap_config"));
    EXPECT_TRUE(m_Manager.LoadSettings(error)) << error.m_sText;
    EXPECT_FALSE(m_Manager.LoadedSettings().IsEnabled());
    SOAPIntegrationResp none;
    ASSERT_TRUE(m_Manager.GetSettings(none, error));
    // GetSettings gives 5 for a missing row, whereas LoadedSettings gives 10 after a load without
    // one.
    EXPECT_EQ(none.m_nTimeout, 5);
    EXPECT_EQ(Check(), "");
    EXPECT_TRUE(m_Peer.Calls().empty());
}

// Uses the client directly, without database or manager, and looks at the raw bytes it sends.
TEST(SoapLoginCheckWire, AnEmptyServiceNamespaceIsNotDeclaredOnTheWire)
{
    // A listener that keeps the request as it came and then closes.
    CLoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    std::string sRequest;
    // The call below blocks until it gets an answer or the connection ends, so the other side
    // needs its own thread.
    std::thread reader([&] {
        uint64_t nPeer = 0;
        const int nSocket = listener.Accept(nPeer);
        if (nSocket < 0)
            return;
        char buffer[4096];
        // A request may arrive in several pieces, so reading goes on to the closing tag. The
        // opening tag does not match, as its name is followed by a declaration and not by the
        // bracket.
        while (sRequest.find("Envelope>") == std::string::npos) {
            const ssize_t n = recv(nSocket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            sRequest.append(buffer, static_cast<size_t>(n));
        }
        // Closing without an answer ends the call, which is why it is expected to return false.
        close(nSocket);
    });
    CQvSystemSoapClient client("http://127.0.0.1:" + std::to_string(listener.Port()) + "/logincheck", "", "a", 10);
    std::string sReply;
    CApiError error;
    EXPECT_FALSE(client.CallLoginCheck("C-1", "A-1", "x", 1, sReply, error));
    // The thread writes sRequest, so it has to be joined before the text is read here.
    reader.join();
    EXPECT_NE(sRequest.find("<ns1:ClientLoginCheck>"), std::string::npos) << sRequest;
    // XML namespaces 1.0 does not allow a prefix to be bound to an empty name, so the declaration
    // is left out while the element keeps its prefix.
    EXPECT_EQ(sRequest.find("xmlns:ns1"), std::string::npos) << sRequest;
    // The envelope's own declaration must still be there, so only the empty one is dropped.
    EXPECT_NE(sRequest.find("xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos)
        << sRequest;
}
