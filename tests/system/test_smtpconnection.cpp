// The plain SMTP client against a scripted server on the loopback: the
// published HMAC-MD5 vectors, the login fallback (LOGIN and PLAIN refused,
// CRAM-MD5 taken, each on its own connection), a reply whose expected code
// is on its second line, a refused recipient that does not stop the mail,
// each refused step with its text and the server's reply (a silent server
// under a short time-out), LOGIN and PLAIN only with their switch, and no
// password in any error text or debug line.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/eventlog.h"
#include "common/scriptedsmtp.h"
#include "system/notify/smtpconnection.h"
#include "util/base64coder.h"

namespace {

std::string Hex(const unsigned char* p, size_t n)
{
    std::string s;
    char sz[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(sz, sizeof sz, "%02x", p[i]);
        s += sz;
    }
    return s;
}

std::string HmacHex(const std::string& sText, const std::string& sKey)
{
    unsigned char digest[16];
    HmacMd5(reinterpret_cast<const unsigned char*>(sText.data()), sText.size(),
            reinterpret_cast<const unsigned char*>(sKey.data()), sKey.size(), digest);
    return Hex(digest, 16);
}

std::string B64(const std::string& s)
{
    CBase64Coder coder;
    coder.Encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return coder.GetEncodedText();
}

}  // namespace

TEST(SmtpConnection, HmacMd5HoldsThePublishedVectors)
{
    EXPECT_EQ(HmacHex("Hi There", std::string(16, '\x0b')), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(HmacHex("what do ya want for nothing?", "Jefe"), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(HmacHex("Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa')),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(SmtpConnection, LoginFallsBackToCramMd5OnNewConnectionsAndARefusedRecipientIsSkipped)
{
    const std::string sChallenge = "<1896.697170952@postoffice.example.net>";
    CScriptedSmtp server(3, [&](int nConnection, const std::string& sLine) -> std::string {
        if (sLine.rfind("EHLO ", 0) == 0)
            return "250-test\r\n250 AUTH LOGIN PLAIN CRAM-MD5\r\n";
        if (sLine == "AUTH LOGIN" || sLine == "AUTH PLAIN")
            return nConnection < 2 ? "504 not here\r\n" : "";
        if (sLine == "AUTH CRAM-MD5")
            return "334 " + B64(sChallenge) + "\r\n";
        if (sLine == B64("tim " + HmacHex(sChallenge, "tanstaaftanstaaf")))
            return "235 welcome\r\n";
        if (sLine.rfind("MAIL FROM:", 0) == 0)
            return "250 ok\r\n";
        if (sLine == "RCPT TO:<bad@example.com>")
            return "550 no such user\r\n";
        if (sLine.rfind("RCPT TO:", 0) == 0)
            return "451 later\r\n250 ok\r\n";  // the expected code on the second line
        return "500 what\r\n";
    });
    CSMTPConnection connection;
    connection.SetReplyTimeout(5000);
    connection.SetPlainLoginAllowed(true);
    ASSERT_TRUE(connection.ConnectWithAuthFallback("127.0.0.1", "tim", "tanstaaftanstaaf", server.Port(), nullptr))
        << connection.GetLastError().m_sText;
    const std::vector<CSMTPAddress> to = ParseMailAddressList("Good <good@example.com>; bad@example.com");
    ASSERT_EQ(to.size(), 2u);
    const std::string sMail = "From: server@example.com\r\nSubject: s\r\n\r\nbody\r\n..dot\r\n";
    EXPECT_TRUE(connection.SendMessage(sMail.data(), sMail.size(), to, CSMTPAddress("server@example.com")))
        << connection.GetLastError().m_sText;
    EXPECT_EQ(connection.RefusedRecipients(), std::vector<std::string>{"bad@example.com"});
    EXPECT_TRUE(connection.Disconnect(true));
    EXPECT_EQ(connection.GetLastError().m_sText.find("tanstaaf"), std::string::npos);
}

TEST(SmtpConnection, AFailedLoginNamesTheStepButNeverThePassword)
{
    CScriptedSmtp server(3, [](int, const std::string& sLine) -> std::string {
        if (sLine.rfind("EHLO ", 0) == 0)
            return "250 test\r\n";
        if (sLine == "AUTH LOGIN")
            return "334 " + B64("Username:") + "\r\n";
        if (sLine == B64("tim"))
            return "334 " + B64("Password:") + "\r\n";
        return "535 no\r\n";
    });
    CSMTPConnection connection;
    connection.SetReplyTimeout(5000);
    connection.SetPlainLoginAllowed(true);
    EXPECT_FALSE(connection.ConnectWithAuthFallback("127.0.0.1", "tim", "sekrit-pw", server.Port(), nullptr));
    const CApiError error = connection.GetLastError();
    EXPECT_NE(error.m_nNumber, 0);
    EXPECT_NE(error.m_sText.find("CSMTPConnection::"), std::string::npos) << error.m_sText;
    EXPECT_EQ(error.m_sText.find("sekrit-pw"), std::string::npos) << error.m_sText;
    EXPECT_EQ(error.m_sText.find(B64("sekrit-pw")), std::string::npos) << error.m_sText;
}

namespace smtpconnectiontest {

struct SStepCase {
    const char* pszCase;
    const char* pszGreeting;
    const char* pszRefusedLine;  // the line answered with the refusal
    const char* pszRefusal;
    int nMethod;
    bool bSend;                  // the refusal comes in the mail transaction
    long nNumber;
    const char* pszText;
};

std::vector<std::string> g_DebugEvents;
std::mutex g_DebugLock;
void KeepEvent(int, int, int64_t, const char* pszText, const char*, int64_t, const char*)
{
    std::lock_guard<std::mutex> lock(g_DebugLock);
    g_DebugEvents.push_back(pszText != nullptr ? pszText : "");
}

}  // namespace smtpconnectiontest

using namespace smtpconnectiontest;

TEST(SmtpConnection, EachRefusedStepFailsWithItsTextAndTheServersReply)
{
    const SStepCase kCases[] = {
        {"greeting refused", "554 busy\r\n", nullptr, nullptr, 0, false, 89,
         "CSMTPConnection::Connect, An unexpected SMTP login response was received"},
        {"silent server", "", nullptr, nullptr, 0, false, 60,
         "CSMTPConnection::ReadResponse, Timed Out waiting for response from SMTP server"},
        {"HELO refused", "220 hi\r\n", "HELO", "501 who\r\n", 0, false, 89,
         "CSMTPConnection::Connect, failed to login to SMTP server 127.0.0.1"},
        {"EHLO refused", "220 hi\r\n", "EHLO", "500 what\r\n", 2, false, 60,
         "CSMTPConnection::ReadResponse, Timed Out"},
        {"AUTH LOGIN refused", "220 hi\r\n", "AUTH LOGIN", "504 no\r\n", 2, false, 89,
         "CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN"},
        {"wrong user prompt", "220 hi\r\n", "AUTH LOGIN", "334 VXNlcjo=\r\n", 2, false, 89,
         "CSMTPConnection::AuthLogin, An unexpected request received when expecting username request"},
        {"AUTH PLAIN refused", "220 hi\r\n", "AUTH PLAIN", "504 no\r\n", 3, false, 89,
         "CSMTPConnection::AuthLoginPlain, Server does not support AUTH PLAIN"},
        {"CRAM-MD5 refused", "220 hi\r\n", "AUTH CRAM-MD5", "504 no\r\n", 1, false, 89,
         "CSMTPConnection::CramLogin, Server does not support AUTH CRAM-MD5"},
        {"MAIL FROM refused", "220 hi\r\n", "MAIL FROM:<server@example.com>", "553 not you\r\n", 0, true, 89,
         "CSMTPConnection::SendMessage, An unexpected MAIL FROM response was received"},
    };
    for (const SStepCase& c : kCases) {
        SCOPED_TRACE(c.pszCase);
        CScriptedSmtp server(
            1,
            [&](int, const std::string& sLine) -> std::string {
                if (c.pszRefusedLine != nullptr && sLine.rfind(c.pszRefusedLine, 0) == 0)
                    return c.pszRefusal;
                if (sLine.rfind("EHLO", 0) == 0 || sLine.rfind("HELO", 0) == 0)
                    return "250 test\r\n";
                return "250 ok\r\n";
            },
            c.pszGreeting);
        CSMTPConnection connection;
        connection.SetReplyTimeout(300);  // the silent cases end quickly
        const bool bConnected = connection.Connect("127.0.0.1", c.nMethod, "tim", "pw", server.Port(), nullptr);
        if (c.bSend) {
            ASSERT_TRUE(bConnected) << connection.GetLastError().m_sText;
            CSMTPMessage message;
            message.m_From = CSMTPAddress("server@example.com");
            message.AddRecipient(CSMTPAddress("ops@example.com"));
            message.SetText("x");
            EXPECT_FALSE(connection.SendMessage(message));
        } else {
            EXPECT_FALSE(bConnected);
        }
        const CApiError error = connection.GetLastError();
        EXPECT_EQ(error.m_nNumber, c.nNumber) << error.m_sText;
        EXPECT_NE(error.m_sText.find(c.pszText), std::string::npos) << error.m_sText;
        // Number 60 is the time-out's, with the system's text for a time-out.
        if (c.nNumber == 60) {
            EXPECT_EQ(error.m_sText.rfind(std::strerror(ETIMEDOUT), 0), 0u) << error.m_sText;
        }
        if (c.pszRefusal != nullptr && c.nNumber == 89 && std::string(c.pszCase) != "HELO refused") {
            EXPECT_NE(error.m_sText.find(std::string("Response:") + c.pszRefusal), std::string::npos)
                << error.m_sText;
        }
        connection.Disconnect(true);
    }
}

TEST(SmtpConnection, PlainLoginsWaitForTheSwitchAndDebugLinesNeverCarryThePassword)
{
    const std::string sChallenge = "<1896.697170952@postoffice.reston.mci.net>";
    auto Reply = [&](int, const std::string& sLine) -> std::string {
        if (sLine.rfind("EHLO ", 0) == 0)
            return "250-test\r\n250 AUTH LOGIN PLAIN CRAM-MD5\r\n";
        if (sLine == "AUTH LOGIN")
            return "334 " + B64("Username:") + "\r\n";
        if (sLine == B64("tim"))
            return "334 " + B64("Password:") + "\r\n";
        if (sLine == B64("tanstaaftanstaaf"))
            return "235 ok\r\n";
        if (sLine == "AUTH CRAM-MD5")
            return "334 " + B64(sChallenge) + "\r\n";
        if (sLine == B64("tim b913a602c7eda7a495b4e6e7334d3890"))
            return "235 ok\r\n";
        return "504 no\r\n";
    };
    {
        // Switch off (the default): CRAM-MD5 only, on one connection.
        CScriptedSmtp server(3, Reply);
        CSMTPConnection connection;
        connection.SetReplyTimeout(5000);
        EXPECT_TRUE(connection.ConnectWithAuthFallback("127.0.0.1", "tim", "tanstaaftanstaaf", server.Port(), nullptr))
            << connection.GetLastError().m_sText;
        connection.Disconnect(true);
        std::vector<std::string> auths;
        for (const std::string& sLine : server.Finish())
            if (sLine.rfind("AUTH", 0) == 0)
                auths.push_back(sLine);
        EXPECT_EQ(auths, std::vector<std::string>{"AUTH CRAM-MD5"});
    }
    // Switch on, debug lines on: LOGIN, and the lines name each step.
    SetEventLogSink(KeepEvent);
    {
        CScriptedSmtp server(1, Reply);
        CSMTPConnection connection(true);
        connection.SetReplyTimeout(5000);
        connection.SetPlainLoginAllowed(true);
        EXPECT_TRUE(connection.ConnectWithAuthFallback("127.0.0.1", "tim", "tanstaaftanstaaf", server.Port(), nullptr))
            << connection.GetLastError().m_sText;
        connection.Disconnect(true);
    }
    SetEventLogSink(nullptr);
    std::lock_guard<std::mutex> lock(g_DebugLock);
    std::string sAll;
    for (const std::string& s : g_DebugEvents)
        sAll += s + "\n";
    EXPECT_NE(sAll.find("Connecting to SMTP Server"), std::string::npos) << sAll;
    EXPECT_NE(sAll.find("SMTP Send (Username)"), std::string::npos) << sAll;
    EXPECT_NE(sAll.find("SMTP Send (Password)"), std::string::npos) << sAll;
    EXPECT_NE(sAll.find("SMTP dialogue"), std::string::npos) << sAll;
    EXPECT_EQ(sAll.find("tanstaaf"), std::string::npos) << sAll;
    EXPECT_EQ(sAll.find(B64("tanstaaftanstaaf")), std::string::npos) << sAll;
}
