// The plain SMTP client against a scripted server on the loopback: the
// published HMAC-MD5 vectors, the login fallback (LOGIN and PLAIN refused,
// CRAM-MD5 taken, each on its own connection), a reply whose expected code
// is on its second line, a refused recipient that does not stop the mail,
// and no password in any error text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
