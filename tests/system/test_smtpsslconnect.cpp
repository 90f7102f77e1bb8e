// The SMTP client with TLS: against the real mail server (Exim, with a
// configuration and a host certificate of a test CA of the test's own) over
// STARTTLS and TLS from the first byte, with the wire captured between
// them: the mail arrives in the maildir, Exim's log names the TLS cipher,
// and neither the login nor the body crossed the wire in clear; an untrusted CA, a wrong host name and a server without STARTTLS
// refuse with nothing sent in clear.  Against a scripted peer: the EHLO
// keyword test, the choice of the login mechanism, refusals at each step,
// a greeting that never comes, the DIGEST-MD5 values of RFC 2831, and the
// transfer's own header block.  Against a scripted TLS peer: one read
// through the session of more than a reply holds fails the greeting.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>

#include "common/scriptedsmtp.h"
#include "common/testmailca.h"
#include "common/eximserver.h"
#include "common/loopback.h"
#include "common/pythonmailview.h"
#include "common/tempdir.h"
#include "common/tcpforwarder.h"
#include "common/waituntil.h"
#include "ombrixapi/apierror.h"
#include "system/notify/smtpsslconnect.h"
#include "util/base64text.h"

namespace smtpssltest {

// The length is passed along, so bytes after an embedded NUL are encoded too; the AUTH PLAIN
// answer and the binary attachment below depend on it.
std::string TlsB64(const std::string& s) { return EncodeBase64Text(s.data(), static_cast<int32_t>(s.size())); }

CSMTPMessage Mail(const std::string& sBody)
{
    CSMTPMessage message;
    message.m_From = CSMTPAddress("Qv Server <server@example.com>");
    message.m_sSubject = "TLS check";
    message.AddRecipient(CSMTPAddress("ops@example.com"));
    message.SetText(sBody);
    return message;
}

// A mail server with TLS from the first byte that sends its greeting in
// one write through the session (one record, so the client's read takes it
// whole), then answers EHLO with 250 and QUIT with 221.  One connection.
class CTlsGreetingServer {
public:
    // A failure in the set-up shows in Ready(), which the test asserts before it connects. The
    // thread starts only when the certificate, the key and the listening socket are in place.
    CTlsGreetingServer(const CTestMailCa& ca, std::string sGreeting) : m_sGreeting(std::move(sGreeting))
    {
        m_pContext = SSL_CTX_new(TLS_server_method());
        m_bReady = m_pContext != nullptr &&
                   SSL_CTX_use_certificate_chain_file(m_pContext, ca.HostCert().c_str()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(m_pContext, ca.HostKey().c_str(), SSL_FILETYPE_PEM) == 1;
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        m_bReady = m_bReady && BindTo(m_nListen, LoopbackAddress()) == 0 && listen(m_nListen, 1) == 0;
        m_nPort = BoundPort(m_nListen);
        if (m_bReady)
            m_Thread = std::thread([this] { Serve(); });
    }
    ~CTlsGreetingServer()
    {
        // If no client came, Serve() still waits in accept(); shutting the listening socket down
        // wakes it on Linux, so that the join can end. The descriptor and the context are released
        // after the join, because the thread uses both until then.
        shutdown(m_nListen, SHUT_RDWR);
        if (m_Thread.joinable())
            m_Thread.join();
        close(m_nListen);
        SSL_CTX_free(m_pContext);
    }
    CTlsGreetingServer(const CTlsGreetingServer&) = delete;
    CTlsGreetingServer& operator=(const CTlsGreetingServer&) = delete;
    bool Ready() const { return m_bReady; }
    int Port() const { return m_nPort; }

private:
    void Serve()
    {
        const int nSocket = accept(m_nListen, nullptr, nullptr);
        if (nSocket < 0)
            return;
        SSL* pSsl = SSL_new(m_pContext);
        SSL_set_fd(pSsl, nSocket);
        // The greeting goes out in one SSL_write. A TLS record carries up to 16384 bytes, so the
        // 10240 bytes of the longest greeting used here still fit in one.
        if (SSL_accept(pSsl) == 1 && SSL_write(pSsl, m_sGreeting.data(), static_cast<int>(m_sGreeting.size())) > 0) {
            std::string sIn;
            char buffer[512];
            // Ends when the client closes or on an error; QUIT is answered but does not end the
            // loop by itself.
            for (int n; (n = SSL_read(pSsl, buffer, sizeof buffer)) > 0;) {
                sIn.append(buffer, static_cast<size_t>(n));
                // One read may bring part of a line or several lines. Whole lines are answered and
                // cut off, and a rest stays in sIn for the next read: "EHLO x\r\nQU" gives one
                // reply and leaves "QU".
                for (size_t nEnd; (nEnd = sIn.find("\r\n")) != std::string::npos; sIn.erase(0, nEnd + 2)) {
                    // EHLO gets a single line without extensions, so no login is on offer, and
                    // "250 ok" is what the test expects as the last reply after connecting.
                    const std::string sReply = sIn.compare(0, 4, "QUIT") == 0 ? "221 bye\r\n" : "250 ok\r\n";
                    SSL_write(pSsl, sReply.data(), static_cast<int>(sReply.size()));
                }
            }
        }
        SSL_free(pSsl);
        close(nSocket);
    }

    std::string m_sGreeting;
    SSL_CTX* m_pContext = nullptr;
    int m_nListen = -1;
    int m_nPort = 0;
    bool m_bReady = false;
    std::thread m_Thread;
};

// A greeting of nBytes in all (at least 11): 100-byte continuation lines
// and a final line padded to the rest.
std::string LongGreeting(size_t nBytes)
{
    // The final line takes at least 11 bytes: "220 ready" is 9 and the line end 2. For 10239,
    // (10239 - 11) / 100 gives 102 full lines, and 10239 - 11 - 10200 = 28 padding bytes complete
    // the sum. Below 11 the unsigned subtraction would wrap.
    const size_t nLines = (nBytes - 11) / 100;
    std::string sText;
    for (size_t n = 0; n < nLines; ++n)
        sText += "220-" + std::string(94, 'x') + "\r\n";
    return sText + "220 ready" + std::string(nBytes - 11 - nLines * 100, 'x') + "\r\n";
}

}  // namespace smtpssltest

using namespace smtpssltest;

class SmtpTlsExim : public ::testing::Test {
protected:
    // A skip in SetUp() keeps the test body from running, so the tests of this fixture need no
    // check of their own.
    void SetUp() override
    {
        if (const char* pszWhy = CEximServer::SkipReason())
            GTEST_SKIP() << pszWhy;
    }
};

TEST_F(SmtpTlsExim, StartTlsAndImplicitTlsDeliverWithNothingReadableOnTheWire)
{
    CEximServer exim;
    ASSERT_TRUE(exim.Start()) << exim.Log();
    // Counts across both passes, since one Exim and its maildir serve both: the first pass waits
    // for one mail, the second for two.
    size_t nMails = 0;
    for (const int nClientMode : {CSmtpSSLConnect::kStartTls, CSmtpSSLConnect::kImplicitTls}) {
        SCOPED_TRACE(nClientMode);
        // The forwarder stands between client and server, so what it records is what an onlooker
        // on the network would see of the client's side.
        CTcpForwarder wire("127.0.0.1",
                           nClientMode == CSmtpSSLConnect::kStartTls ? exim.StartTlsPort() : exim.ImplicitTlsPort());
        ASSERT_TRUE(wire.Start());
        wire.CaptureClientBytes(true);

        // The mode in the marker tells the two mails apart, so the second pass finds its own mail
        // exactly once although the first is still in the maildir.
        const std::string sMarker = "body-marker-7f3a9c-" + std::to_string(nClientMode);
        CSmtpSSLConnect client(nClientMode, false);
        // The host certificate comes from the test's own CA, so the client needs this file to
        // verify it. The name "localhost" passed below has to match the certificate as well.
        client.SetCaFile(exim.CaFile());
        ASSERT_TRUE(client.ConnectWithAuthFallback("localhost", CEximServer::kUser, CEximServer::kPassword,
                                                   wire.Port(), nullptr))
            << client.GetLastError().m_sText << "\n" << exim.Log();
        EXPECT_TRUE(client.TlsActive());
        EXPECT_TRUE(client.SendMessage(Mail("first line\n" + sMarker))) << client.GetLastError().m_sText;
        EXPECT_TRUE(client.Disconnect(true));

        ++nMails;
        // The server may accept a mail before it is in the maildir, so the delivery is polled for
        // up to 20 seconds.
        ASSERT_TRUE(WaitUntil([&] { return exim.Mails().size() == nMails; }, std::chrono::seconds(20))) << exim.Log();
        const std::vector<std::string> mails = exim.Mails();
        EXPECT_EQ(std::count_if(mails.begin(), mails.end(),
                                [&](const std::string& sMail) { return sMail.find(sMarker) != std::string::npos; }),
                  1);
        const std::string sWire = wire.CapturedFromClients();
        // An empty capture would let the searches below pass without proving anything.
        EXPECT_FALSE(sWire.empty());
        // The password is looked for in base64, the form in which AUTH LOGIN sends it, and as it
        // is. AUTH and MAIL FROM show that the dialogue itself was hidden, not just its secrets.
        for (const std::string& sSecret :
             {std::string("AUTH"), TlsB64(CEximServer::kPassword), std::string(CEximServer::kPassword), sMarker,
              std::string("MAIL FROM")})
            EXPECT_EQ(sWire.find(sSecret), std::string::npos) << sSecret;
        // The STARTTLS command has to cross in clear, since TLS begins after it. Finding it also
        // shows that the capture does see readable text when there is some.
        if (nClientMode == CSmtpSSLConnect::kStartTls) {
            EXPECT_NE(sWire.find("STARTTLS\r\n"), std::string::npos);
        }
    }
    // Exim's log: both mails came over TLS, logged in.
    const std::string sLog = exim.MainLog();
    size_t nTls = 0;
    // In Exim's main log "<=" marks the arrival of a mail and is followed by its sender. Resuming
    // at n + 1 moves past the hit just handled.
    for (size_t n = sLog.find("<= server@example.com"); n != std::string::npos;
         n = sLog.find("<= server@example.com", n + 1)) {
        // Cut to one log line, so that a field of the next mail cannot satisfy the check for this
        // one. If the last line has no line end, find() gives npos and substr() stops at the end
        // of the log.
        const std::string sLine = sLog.substr(n, sLog.find('\n', n) - n);
        EXPECT_NE(sLine.find(" X=TLS1."), std::string::npos) << sLine;
        EXPECT_NE(sLine.find(" A=login"), std::string::npos) << sLine;
        ++nTls;
    }
    EXPECT_EQ(nTls, 2u) << sLog;
}

TEST_F(SmtpTlsExim, AnUncheckedPeerIsRefusedWithNothingSentInClear)
{
    CEximServer exim;
    ASSERT_TRUE(exim.Start()) << exim.Log();
    CEximServer plainExim(false);
    ASSERT_TRUE(plainExim.Start()) << plainExim.Log();
    // bOtherCa makes the client trust a CA that did not issue the host certificate. pszText is a
    // word the error must contain: one error number covers the four cases, so the text has to tell
    // the reason.
    const struct {
        const char* pszCase;
        int nPort;
        int nClientMode;
        bool bOtherCa;
        const char* pszHost;
        const char* pszText;
    } kCases[] = {
        {"untrusted CA", exim.StartTlsPort(), CSmtpSSLConnect::kStartTls, true, "localhost", "certificate"},
        {"untrusted CA, implicit", exim.ImplicitTlsPort(), CSmtpSSLConnect::kImplicitTls, true, "localhost",
         "certificate"},
        {"wrong host name", exim.StartTlsPort(), CSmtpSSLConnect::kStartTls, false, "127.0.0.1", "certificate"},
        {"no STARTTLS offered", plainExim.StartTlsPort(), CSmtpSSLConnect::kStartTls, false, "localhost",
         "STARTTLS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        CTcpForwarder wire("127.0.0.1", c.nPort);
        ASSERT_TRUE(wire.Start());
        wire.CaptureClientBytes(true);
        CSmtpSSLConnect client(c.nClientMode, false);
        client.SetCaFile(c.bOtherCa ? exim.OtherCaFile() : exim.CaFile());
        EXPECT_FALSE(client.ConnectWithAuthFallback(c.pszHost, CEximServer::kUser, CEximServer::kPassword,
                                                    wire.Port(), nullptr));
        const CApiError error = client.GetLastError();
        EXPECT_EQ(error.m_nNumber, CSmtpSSLConnect::kTlsRefused) << error.m_sText;
        EXPECT_NE(error.m_sText.find(c.pszText), std::string::npos) << error.m_sText;
        EXPECT_FALSE(client.SendMessage(Mail("never")));
        client.Disconnect(true);
        const std::string sWire = wire.CapturedFromClients();
        // EHLO and STARTTLS may show in the capture, as they come before TLS; the login and the
        // envelope may not.
        EXPECT_EQ(sWire.find("AUTH"), std::string::npos) << sWire;
        EXPECT_EQ(sWire.find("MAIL FROM"), std::string::npos) << sWire;
    }
    EXPECT_TRUE(exim.Mails().empty());
    EXPECT_TRUE(plainExim.Mails().empty());
}

TEST(SmtpTlsClient, EhloKeywordsCountOnlyBetweenSeparators)
{
    // The rows pin that a keyword needs a separator on both sides: '-', ' ' or '=' before it and '
    // ', '=' or '\r' after it. "XAUTH" and "AUTHX" therefore do not match AUTH, nor does a word at
    // the very start or end of the text, and a bare '\n' does not close one.
    const struct {
        const char* pszText;
        const char* pszKeyword;
        bool bOffered;
    } kCases[] = {
        {"250-AUTH LOGIN PLAIN\r\n", "AUTH", true},   {"250-AUTH LOGIN PLAIN\r\n", "LOGIN", true},
        {"250-AUTH LOGIN PLAIN\r\n", "PLAIN", true},  {"250-AUTH=LOGIN\r\n", "LOGIN", true},
        {"250-AUTH=LOGIN\r\n", "AUTH", true},         {"250-XAUTH LOGIN\r\n", "AUTH", false},
        {"250-AUTHX LOGIN\r\n", "AUTH", false},       {"250-AUTH LOGIN", "LOGIN", false},
        {"AUTH LOGIN\r\n", "AUTH", false},            {"250 STARTTLS\r\n", "STARTTLS", true},
        {"250-STARTTLS\n", "STARTTLS", false},        {"", "AUTH", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HasEhloKeyword(c.pszText, c.pszKeyword), c.bOffered) << c.pszText << " / " << c.pszKeyword;
}

TEST(SmtpTlsClient, DigestMd5GivesTheValuesOfRfc2831)
{
    // RFC 2831's example (an IMAP URI; the computation is the same).
    EXPECT_EQ(DigestMd5Response("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                                "00000001", "imap/elwood.innosoft.com"),
              "d388dad90d4bbd760a152321f2143af7");
    EXPECT_EQ(FindCommandEntry(13)->nReceiveTimeout, 600);
    EXPECT_EQ(FindCommandEntry(16), nullptr);
}

namespace smtpssltest {

// A scripted EHLO reply and the login's answers.
struct SLoginCase {
    const char* pszCase;
    const char* pszAuthLine;   // the EHLO reply's AUTH line
    // Passed to SetPlainLoginAllowed(). When false, LOGIN and PLAIN are passed over even if
    // offered, as both send the password merely encoded in base64.
    bool bPlainAllowed;
    const char* pszChosen;     // the AUTH command expected, or null: none sent
    bool bAccept;              // the server accepts the login
};

}  // namespace smtpssltest

// The client's own order decides, not the server's: "AUTH PLAIN LOGIN CRAM-MD5" leads to LOGIN,
// and "AUTH DIGEST-MD5 CRAM-MD5" to CRAM-MD5. Taken together the rows give LOGIN, PLAIN, CRAM-MD5,
// DIGEST-MD5.
TEST(SmtpTlsClient, TheLoginTakesTheFirstOfferedMechanismAndEveryRefusalCloses)
{
    // Challenge, user and password belong to one published example: change one of them and the
    // digest the script expects further down no longer fits.
    const std::string sChallenge = "<1896.697170952@postoffice.reston.mci.net>";
    const SLoginCase kCases[] = {
        {"login first", "250 AUTH PLAIN LOGIN CRAM-MD5\r\n", true, "AUTH LOGIN", true},
        {"plain before cram", "250 AUTH CRAM-MD5 PLAIN\r\n", true, "AUTH PLAIN", true},
        {"cram before digest", "250 AUTH DIGEST-MD5 CRAM-MD5\r\n", false, "AUTH CRAM-MD5", true},
        {"no plain in clear", "250 AUTH LOGIN PLAIN CRAM-MD5\r\n", false, "AUTH CRAM-MD5", true},
        {"digest alone", "250 AUTH DIGEST-MD5\r\n", false, "AUTH DIGEST-MD5", true},
        {"login refused", "250 AUTH LOGIN\r\n", true, "AUTH LOGIN", false},
        {"cram refused", "250 AUTH CRAM-MD5\r\n", false, "AUTH CRAM-MD5", false},
        {"plain refused", "250 AUTH PLAIN\r\n", true, "AUTH PLAIN", false},
        {"nothing in common", "250 AUTH XOAUTH2\r\n", true, nullptr, false},
        {"only plain offered in clear", "250 AUTH PLAIN\r\n", false, nullptr, false},
    };
    for (const SLoginCase& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        std::string sDigestResponse;
        // The script goes by the text of the line and, apart from sDigestResponse, keeps no state.
        // The order of its tests matters: the known lines come before the one that is recognised
        // by length.
        CScriptedSmtp server(1, [&](int, const std::string& sLine) -> std::string {
            if (sLine.rfind("EHLO ", 0) == 0)
                return std::string("250-test\r\n") + c.pszAuthLine;
            const std::string sOk = c.bAccept ? "235 welcome\r\n" : "535 no\r\n";
            if (sLine == "AUTH LOGIN")
                return "334 " + TlsB64("Username:") + "\r\n";
            if (sLine == TlsB64("tim"))
                return "334 " + TlsB64("Password:") + "\r\n";
            if (sLine == TlsB64("tanstaaftanstaaf"))
                return sOk;
            // PLAIN sends an empty identity, the user and the password in one go, parted by NULs:
            // 1 + 3 + 1 + 16 = 21 bytes. The length is given because a string built from the
            // pointer alone would end at the first NUL.
            if (sLine.rfind("AUTH PLAIN ", 0) == 0)
                return sLine == "AUTH PLAIN " + TlsB64(std::string("\0tim\0tanstaaftanstaaf", 21)) ? sOk
                                                                                                  : "535 bad\r\n";
            if (sLine == "AUTH CRAM-MD5")
                return "334 " + TlsB64(sChallenge) + "\r\n";
            if (sLine == TlsB64("tim b913a602c7eda7a495b4e6e7334d3890"))  // RFC 2195's example
                return sOk;
            if (sLine == "AUTH DIGEST-MD5")
                return "334 " + TlsB64("nonce=\"abc\",qop=\"auth\",algorithm=md5-sess,charset=utf-8") + "\r\n";
            // The digest answer is recognised by its length, since its text is checked after the
            // dialogue and not here. It is taken once; the rspauth challenge sent back is the
            // second step of the mechanism.
            if (sLine.size() > 40 && sDigestResponse.empty()) {
                sDigestResponse = DecodeBase64Text(sLine);
                return "334 " + TlsB64("rspauth=00") + "\r\n";
            }
            // The client's empty answer to rspauth closes the DIGEST-MD5 exchange, and only then
            // does the server give its verdict.
            if (sLine.empty())
                return sOk;
            return "500 what\r\n";
        });
        CSmtpSSLConnect client(CSmtpSSLConnect::kNoTls, false);
        client.SetWaitLimit(5000);
        client.SetPlainLoginAllowed(c.bPlainAllowed);
        // Fixed bytes in place of random ones make the client nonce predictable: the 16 bytes 0 to
        // 15 appear as cnonce="000102030405060708090a0b0c0d0e0f" in the check below.
        client.SetNonceSource([](unsigned char* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                p[i] = static_cast<unsigned char>(i);
        });
        // Success takes both a mechanism the client may use and a server that accepts it. The last
        // two rows offer no usable mechanism and must fail without an AUTH command.
        const bool bExpected = c.pszChosen != nullptr && c.bAccept;
        EXPECT_EQ(client.ConnectRemoteServer("127.0.0.1", static_cast<uint16_t>(server.Port()), CSmtpSSLConnect::kNoTls,
                                             true, "tim", "tanstaaftanstaaf"),
                  bExpected)
            << client.GetLastError().m_sText;
        EXPECT_EQ(client.SessionOpen(), bExpected);
        if (!bExpected) {
            EXPECT_EQ(client.GetLastError().m_nNumber, 89);
            EXPECT_NE(client.GetLastError().m_sText.find("login failed"), std::string::npos);
            // Half of the password is searched for, so that a part of it in the error text is
            // found too.
            EXPECT_EQ(client.GetLastError().m_sText.find("tanstaaf"), std::string::npos);
            if (std::string(c.pszCase) == "login refused") {
                EXPECT_EQ(client.GetLastError().m_sText,
                          "Unexpected Response from SMTP Server (CSmtpSSLConnect::ConnectRemoteServer, login failed, "
                          "please check account and password and try again)");
            }
        }
        client.Disconnect(true);
        const std::vector<std::string>& lines = server.Finish();
        // Counts the login attempts: one where a mechanism was chosen, also after a refusal, so a
        // refused login is not repeated; none where no mechanism fits.
        size_t nAuth = 0;
        for (const std::string& sLine : lines)
            if (sLine.rfind("AUTH", 0) == 0) {
                ++nAuth;
                if (c.pszChosen != nullptr) {
                    // A prefix is compared, because AUTH PLAIN carries the credentials on the same
                    // line.
                    EXPECT_EQ(sLine.substr(0, std::string(c.pszChosen).size()), c.pszChosen);
                }
            }
        EXPECT_EQ(nAuth, c.pszChosen != nullptr ? 1u : 0u);
        if (std::string(c.pszCase) == "digest alone") {
            // The challenge named no realm, so the answer must not make one up. The digest-uri is
            // built from the service and the host the client connected to.
            EXPECT_EQ(sDigestResponse.find("realm="), std::string::npos) << sDigestResponse;
            EXPECT_NE(sDigestResponse.find(",nc=00000001,cnonce=\"000102030405060708090a0b0c0d0e0f\","
                                           "digest-uri=\"smtp/127.0.0.1\",response="),
                      std::string::npos)
                << sDigestResponse;
            EXPECT_EQ(sDigestResponse.rfind("charset=utf-8,username=\"tim\",nonce=\"abc\"", 0), 0u);
        }
    }
}

TEST(SmtpTlsClient, AGreetingThatIsRefusedOrNeverComesFails)
{
    // With the empty greeting the scripted server stays silent. Both rows must give the same
    // number and text, so a refusal with 554 and a timeout look alike to the caller.
    for (const char* pszGreeting : {"554 go away\r\n", ""}) {
        SCOPED_TRACE(pszGreeting);
        CScriptedSmtp server(1, [](int, const std::string&) { return std::string("250 ok\r\n"); }, pszGreeting);
        CSmtpSSLConnect client(CSmtpSSLConnect::kNoTls, false);
        client.SetWaitLimit(300);  // the silent server: a short wait, not the table's 30 s
        EXPECT_FALSE(client.Connect("127.0.0.1", 0, "", "", server.Port(), nullptr));
        EXPECT_EQ(client.GetLastError().m_nNumber, 89);
        // The set-up's failures quote neither the request nor the reply.
        EXPECT_EQ(client.GetLastError().m_sText,
                  "Unexpected Response from SMTP Server (CSmtpSSLConnect::ConnectRemoteServer, Get response from the "
                  "server failed!)");
        EXPECT_FALSE(client.SessionOpen());
    }
}

// Over TLS one read takes what the session holds: up to 10239 bytes the
// greeting is read and the session opens; a byte more in that one read
// fails the greeting as one that never came.
TEST(SmtpTlsClient, OneTlsReadOfMoreThanAReplyHoldsFailsTheGreeting)
{
    if (access(CTestMailCa::kOpenSsl, X_OK) != 0)
        GTEST_SKIP() << "no openssl program to make the test certificates";
    CTestMailCa ca;
    ASSERT_TRUE(ca.Make());
    struct Case {
        size_t nBytes;
        bool bOpens;
    } const cases[] = {{10239, true}, {10240, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBytes);
        const std::string sGreeting = LongGreeting(c.nBytes);
        // Checks the helper first: a greeting one byte off would test the wrong side of the limit.
        ASSERT_EQ(sGreeting.size(), c.nBytes);
        CTlsGreetingServer server(ca, sGreeting);
        ASSERT_TRUE(server.Ready());
        // The server's thread leaves its read loop when the client's connection closes. The client
        // is declared after the server and so destroyed first, before the server's destructor
        // joins that thread.
        CSmtpSSLConnect client(CSmtpSSLConnect::kImplicitTls, false);
        client.SetCaFile(ca.CaFile());
        client.SetWaitLimit(5000);
        EXPECT_EQ(client.Connect("localhost", 0, "", "", server.Port(), nullptr), c.bOpens)
            << client.GetLastError().m_sText;
        if (c.bOpens) {
            // The last reply is the one to EHLO. Had a part of the greeting been left unread, it
            // would show up here instead.
            EXPECT_EQ(client.LastReply(), "250 ok\r\n");
            EXPECT_TRUE(client.Disconnect(true));
            continue;
        }
        EXPECT_EQ(client.GetLastError().m_nNumber, 89);
        EXPECT_EQ(client.GetLastError().m_sText,
                  "Unexpected Response from SMTP Server (CSmtpSSLConnect::ConnectRemoteServer, Get response from the "
                  "server failed!)");
        EXPECT_FALSE(client.SessionOpen());
    }
}

TEST(SmtpTlsClient, AConnectThatFailsUnderWayIsAnExceptionOfTheSocketWithTheSystemsNumber)
{
    // A loopback port that nobody listens on: the connect is under way
    // first, then refused.
    const int nPort = ClosedPort();
    CSmtpSSLConnect client(CSmtpSSLConnect::kNoTls, false);
    client.SetWaitLimit(5000);
    EXPECT_FALSE(client.Connect("127.0.0.1", 0, "", "", nPort, nullptr));
    // The system's errno is reported, not the 89 of a bad server reply, so a caller can tell a
    // refused connection from a refused dialogue.
    EXPECT_EQ(client.GetLastError().m_nNumber, ECONNREFUSED);
    EXPECT_NE(client.GetLastError().m_sText.find("CSmtpSSLConnect::ConnectRemoteServer, Exception in setuping socket"),
              std::string::npos)
        << client.GetLastError().m_sText;
    EXPECT_FALSE(client.SessionOpen());
}

TEST(SmtpTlsClient, TheTransferWritesItsOwnHeaderAndChecksEveryReply)
{
    CTestDir dir("qvtlsxfer_");
    const std::string sFile = dir.Path("result.txt");
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the message reads it as an attachment.
    std::ofstream(sFile) << "standby result\n";
    struct SCase {
        const char* pszCase;
        const char* pszRefused;  // the command the server refuses, or null
        bool bAttach;
    };
    for (const SCase& c : {SCase{"one part", nullptr, false}, SCase{"attachments", nullptr, true},
                           SCase{"recipient refused", "RCPT TO:<ops@example.com>", false},
                           SCase{"sender refused", "MAIL FROM:<server@example.com>", false}}) {
        SCOPED_TRACE(c.pszCase);
        // The refused command is compared as a whole line, so the rows also fix the exact form of
        // MAIL FROM and RCPT TO: written otherwise, it would get "250 ok" and the expected failure
        // would not come.
        CScriptedSmtp server(1, [&](int, const std::string& sLine) -> std::string {
            if (c.pszRefused != nullptr && sLine == c.pszRefused)
                return "550 refused\r\n";
            return "250 ok\r\n";
        });
        CSmtpSSLConnect client(CSmtpSSLConnect::kNoTls, false);
        client.SetWaitLimit(5000);
        ASSERT_TRUE(client.Connect("127.0.0.1", 0, "", "", server.Port(), nullptr)) << client.GetLastError().m_sText;
        CSMTPMessage message = Mail(".dot line\nsecond");
        // A fixed date, 5 March 2019 08:07:03 UTC, keeps the header checkable. The test looks just
        // for the year, which holds in whatever time zone the date is written.
        message.SetDate(1551773223);
        message.m_sXMailer = "OMBRIX Qv-System";
        if (c.bAttach) {
            // Two ways to attach the same file: by path, where the name result.txt is its last
            // component, and under a name of its own, copy.txt.
            message.AddMultipleAttachments(sFile);
            message.AddAttachment("copy.txt", sFile);
        }
        const bool bSent = client.SendMessage(message);
        client.Disconnect(true);
        server.Finish();
        if (c.pszRefused != nullptr) {
            EXPECT_FALSE(bSent);
            EXPECT_EQ(client.GetLastError().m_nNumber, 89);
            // A refusal during the transfer quotes the server's reply, unlike a failure in the
            // set-up.
            EXPECT_NE(client.GetLastError().m_sText.find("550 refused"), std::string::npos)
                << client.GetLastError().m_sText;
            EXPECT_TRUE(server.m_Data.empty());
            continue;
        }
        EXPECT_TRUE(bSent) << client.GetLastError().m_sText;
        const std::string& sData = server.m_Data;
        // One search string covers the block, so the order of the fields and the two blanks after
        // "Subject:" are pinned along with the values.
        EXPECT_NE(sData.find("\r\nFrom: Qv Server <server@example.com>\r\nX-Mailer: OMBRIX Qv-System\r\n"
                             "X-Priority: 3 (Normal)\r\nTo: <ops@example.com>\r\nSubject:  TLS check\r\n"
                             "MIME-Version: 1.0\r\n"),
                  std::string::npos)
            << sData;
        EXPECT_EQ(sData.rfind("Date: ", 0), 0u);
        EXPECT_NE(sData.find(" 2019 "), std::string::npos);
        // The dot line arrives with its dot doubled on the wire (the server
        // here keeps the data as sent).
        EXPECT_NE(sData.find("\r\n\r\n..dot line\r\nsecond"), std::string::npos) << sData;
        EXPECT_NE(sData.find("Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n"),
                  std::string::npos)
            << sData;
        const std::string sBoundary = message.Root().GetBoundary();
        if (c.bAttach) {
            EXPECT_NE(sData.find("Content-Type: multipart/mixed; boundary=\"" + sBoundary + "\"\r\n\r\n--" + sBoundary),
                      std::string::npos);
            EXPECT_NE(sData.find("filename=\"result.txt\"\r\n\r\n" + TlsB64("standby result\n") + "\r\n\r\n"),
                      std::string::npos)
                << sData;
            EXPECT_NE(sData.find("filename=\"copy.txt\""), std::string::npos);
            // Two hyphens after the boundary mark the end of the last part; without that line a
            // reader could take the mail as cut short.
            EXPECT_NE(sData.find("\r\n--" + sBoundary + "--\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(sData.find("multipart"), std::string::npos);
        }
    }
    // No sender address: nothing is sent at all.
    CScriptedSmtp server(1, [](int, const std::string&) { return std::string("250 ok\r\n"); });
    CSmtpSSLConnect client(CSmtpSSLConnect::kNoTls, false);
    client.SetWaitLimit(5000);
    ASSERT_TRUE(client.Connect("127.0.0.1", 0, "", "", server.Port(), nullptr));
    CSMTPMessage message = Mail("x");
    // A default address is empty. SendMessage() must notice this before it sends a MAIL command,
    // which the loop over the received lines confirms.
    message.m_From = CSMTPAddress();
    EXPECT_FALSE(client.SendMessage(message));
    EXPECT_NE(client.GetLastError().m_sText.find("MAIL FROM is empty"), std::string::npos);
    client.Disconnect(true);
    for (const std::string& sLine : server.Finish())
        EXPECT_EQ(sLine.rfind("MAIL", 0), std::string::npos) << sLine;
}

TEST_F(SmtpTlsExim, OverAClearLinkCramMd5LogsInAtExim)
{
    CEximServer exim;
    ASSERT_TRUE(exim.Start()) << exim.Log();
    {
        CSMTPConnection plain;
        plain.SetReplyTimeout(10000);
        ASSERT_TRUE(plain.ConnectWithAuthFallback("127.0.0.1", CEximServer::kUser, CEximServer::kPassword,
                                                  exim.StartTlsPort(), nullptr))
            << plain.GetLastError().m_sText << "\n" << exim.Log();
        EXPECT_TRUE(plain.SendMessage(Mail("plain client"))) << plain.GetLastError().m_sText;
        plain.Disconnect(true);
    }
    {
        CSmtpSSLConnect clear(CSmtpSSLConnect::kNoTls, false);
        ASSERT_TRUE(clear.ConnectWithAuthFallback("127.0.0.1", CEximServer::kUser, CEximServer::kPassword,
                                                  exim.StartTlsPort(), nullptr))
            << clear.GetLastError().m_sText;
        EXPECT_TRUE(clear.SendMessage(Mail("clear client"))) << clear.GetLastError().m_sText;
        clear.Disconnect(true);
    }
    ASSERT_TRUE(WaitUntil([&] { return exim.Mails().size() == 2; }, std::chrono::seconds(20))) << exim.Log();
    const std::string sLog = exim.MainLog();
    size_t nCram = 0;
    // A= names the authenticator in Exim's log; two hits mean that neither client fell back to a
    // mechanism that shows the password.
    for (size_t n = sLog.find(" A=cram "); n != std::string::npos; n = sLog.find(" A=cram ", n + 1))
        ++nCram;
    EXPECT_EQ(nCram, 2u) << sLog;
    // A wrong password: refused, with the server's reply, and closed.
    CSmtpSSLConnect wrong(CSmtpSSLConnect::kNoTls, false);
    EXPECT_FALSE(wrong.ConnectWithAuthFallback("127.0.0.1", CEximServer::kUser, "not-it", exim.StartTlsPort(),
                                               nullptr));
    EXPECT_NE(wrong.GetLastError().m_sText.find("535"), std::string::npos) << wrong.GetLastError().m_sText;
    EXPECT_FALSE(wrong.SessionOpen());
}

TEST_F(SmtpTlsExim, PythonsEmailPackageReadsTheTlsClientsMailAsItWentIn)
{
    CEximServer exim;
    ASSERT_TRUE(exim.Start()) << exim.Log();
    CTestDir dir("qvtlsview_");
    std::string sBinary;
    // A repeatable pattern cut to the low 8 bits: n = 0 gives a NUL, n = 14 gives 14 * 37 + 4 =
    // 522, low byte 10, a line feed, and other values lie above 127. Such bytes would suffer if
    // the attachment were treated as text.
    for (int n = 0; n < 5000; ++n)
        sBinary += static_cast<char>(n * 37 + n / 3);
    std::ofstream(dir.Path("image.bin"), std::ios::binary) << sBinary;
    std::ofstream(dir.Path("note.txt"), std::ios::binary) << "note\n";

    // The literal is split because a \x escape takes in as many hex digits as follow: unsplit, it
    // would swallow the "be" of the next word.
    const std::string sSubject = "Standby \xC3\x9C" "berweisung";
    // A leading dot, a '=' and a non-ASCII letter are what dot doubling and quoted-printable
    // change on the way; the receiver must get them back as they were.
    CSMTPMessage message = Mail(".dot first\nline with = and \xC3\xA4");
    message.m_sSubject = sSubject;
    message.AddMultipleAttachments(dir.Path("image.bin") + ";" + dir.Path("note.txt"));
    CSmtpSSLConnect client(CSmtpSSLConnect::kStartTls, false);
    client.SetCaFile(exim.CaFile());
    ASSERT_TRUE(client.ConnectWithAuthFallback("localhost", CEximServer::kUser, CEximServer::kPassword,
                                               exim.StartTlsPort(), nullptr))
        << client.GetLastError().m_sText;
    ASSERT_TRUE(client.SendMessage(message)) << client.GetLastError().m_sText;
    client.Disconnect(true);
    ASSERT_TRUE(WaitUntil([&] { return exim.Mails().size() == 1; }, std::chrono::seconds(20))) << exim.Log();
    // The view gives a line per part with type, file name and base64 content. The dot is single
    // again, and the text ends with a line feed that the body passed in did not have.
    EXPECT_EQ(PythonMailView(dir, exim.Mails()[0]),
              "subject=" + sSubject + "\nfrom=Qv Server <server@example.com>\nto=ops@example.com\n" +
                  "part=text/plain||" + TlsB64(".dot first\nline with = and \xC3\xA4\n") + "\n" +
                  "part=application/octet-stream|image.bin|" + TlsB64(sBinary) + "\n" +
                  "part=application/octet-stream|note.txt|" + TlsB64("note\n") + "\n");
}
