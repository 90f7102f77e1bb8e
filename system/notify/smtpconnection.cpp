#include "system/notify/smtpconnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "util/base64coder.h"
#include "util/base64text.h"
#include "util/md5.h"

namespace {

constexpr size_t kRememberedCommand = 255;
constexpr size_t kReplyBuffer = 256;
constexpr size_t kReplyGrowth = 4096;

std::string Trimmed(const std::string& s)
{
    const char* pszBlank = " \t\r\n";
    const size_t nFirst = s.find_first_not_of(pszBlank);
    if (nFirst == std::string::npos)
        return std::string();
    return s.substr(nFirst, s.find_last_not_of(pszBlank) - nFirst + 1);
}

std::string Base64(const std::string& s)
{
    CBase64Coder coder;
    coder.Encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return std::string(coder.GetEncodedText(), coder.GetEncodedSize());
}

// The IPv4 address of a dotted address or a host name; false (errno EINVAL)
// when it does not resolve.
bool ResolveIPv4(const std::string& sName, in_addr& address)
{
    if (inet_pton(AF_INET, sName.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(sName.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        errno = EINVAL;
        return false;
    }
    address = reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr;
    freeaddrinfo(pResult);
    return true;
}

bool IsAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// An RFC 2047 "Q" word of a text that is not plain ASCII, in pieces of 70
// bytes; plain ASCII as it is.
std::string EncodeHeaderText(const std::string& sText)
{
    if (IsAscii(sText))
        return sText;
    std::string sOut;
    for (size_t nStart = 0; nStart < sText.size(); nStart += 70) {
        sOut += "=?UTF-8?q?";
        for (unsigned char c : sText.substr(nStart, 70)) {
            if (c == ' ') {
                sOut += '_';
            } else if (c >= 0x80 || c == '=' || c == '?' || c == '_') {
                char sz[4];
                std::snprintf(sz, sizeof sz, "=%02X", c);
                sOut += sz;
            } else {
                sOut += static_cast<char>(c);
            }
        }
        sOut += "?=";
    }
    return sOut;
}

std::string FormatAddress(const CSMTPAddress& address)
{
    if (address.m_sName.empty())
        return address.m_sAddress;
    return EncodeHeaderText(address.m_sName) + " <" + address.m_sAddress + ">";
}

// Line breaks made CRLF, then quoted-printable with lines of at most 76
// characters (soft breaks), then dot transparency.
std::string QuotedPrintableBody(const std::string& sText)
{
    std::string sLines;
    for (size_t n = 0; n < sText.size(); ++n) {
        const char c = sText[n];
        if (c == '\r') {
            if (n + 1 < sText.size() && sText[n + 1] == '\n')
                ++n;
            sLines += "\r\n";
        } else if (c == '\n') {
            sLines += "\r\n";
        } else {
            sLines += c;
        }
    }
    std::string sOut;
    size_t nLine = 0;
    auto Put = [&](const std::string& sPiece) {
        if (nLine + sPiece.size() > 75) {
            sOut += "=\r\n";
            nLine = 0;
        }
        sOut += sPiece;
        nLine += sPiece.size();
    };
    for (size_t n = 0; n < sLines.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(sLines[n]);
        if (c == '\r' && n + 1 < sLines.size() && sLines[n + 1] == '\n') {
            sOut += "\r\n";
            nLine = 0;
            ++n;
            continue;
        }
        const bool bLineEnd = n + 1 >= sLines.size() || sLines[n + 1] == '\r';
        if ((c >= '!' && c <= '~' && c != '=') || (c == ' ' && !bLineEnd)) {
            Put(std::string(1, static_cast<char>(c)));
        } else {
            char sz[4];
            std::snprintf(sz, sizeof sz, "=%02X", c);
            Put(sz);
        }
    }
    // Dot transparency: a line that begins with '.' gets one more.
    std::string sStuffed;
    bool bLineStart = true;
    for (size_t n = 0; n < sOut.size(); ++n) {
        if (bLineStart && sOut[n] == '.')
            sStuffed += '.';
        sStuffed += sOut[n];
        bLineStart = sOut[n] == '\n';
    }
    return sStuffed;
}

}  // namespace

CSMTPAddress::CSMTPAddress(const std::string& sText)
{
    const std::string sPiece = Trimmed(sText);
    const size_t nOpen = sPiece.find('<');
    const size_t nClose = nOpen == std::string::npos ? std::string::npos : sPiece.find('>', nOpen);
    if (nClose != std::string::npos && nClose > nOpen + 1) {
        m_sAddress = sPiece.substr(nOpen + 1, nClose - nOpen - 1);
        m_sName = Trimmed(sPiece.substr(0, nOpen));
    } else {
        m_sAddress = sPiece;
    }
}

std::vector<CSMTPAddress> ParseMailAddressList(const std::string& sText)
{
    std::vector<CSMTPAddress> list;
    size_t nStart = 0;
    while (nStart <= sText.size()) {
        size_t nEnd = sText.find_first_of(",;", nStart);
        if (nEnd == std::string::npos)
            nEnd = sText.size();
        const std::string sPiece = Trimmed(sText.substr(nStart, nEnd - nStart));
        if (!sPiece.empty()) {
            CSMTPAddress address(sPiece);
            if (!address.m_sAddress.empty())
                list.push_back(address);
        }
        nStart = nEnd + 1;
    }
    return list;
}

void HmacMd5(const unsigned char* pText, size_t nTextLength, const unsigned char* pKey, size_t nKeyLength,
             unsigned char digest[16])
{
    unsigned char aKey[64] = {};
    if (nKeyLength > 64) {
        Md5Context context;
        Md5ContextStart(context);
        Md5ContextAdd(context, pKey, static_cast<uint32_t>(nKeyLength));
        Md5ContextFinish(aKey, context);
    } else if (nKeyLength > 0) {
        std::memcpy(aKey, pKey, nKeyLength);
    }
    unsigned char aInner[64], aOuter[64];
    for (size_t n = 0; n < 64; ++n) {
        aInner[n] = aKey[n] ^ 0x36;
        aOuter[n] = aKey[n] ^ 0x5C;
    }
    unsigned char aInnerDigest[16];
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, aInner, 64);
    Md5ContextAdd(context, pText, static_cast<uint32_t>(nTextLength));
    Md5ContextFinish(aInnerDigest, context);
    Md5ContextStart(context);
    Md5ContextAdd(context, aOuter, 64);
    Md5ContextAdd(context, aInnerDigest, 16);
    Md5ContextFinish(digest, context);
    explicit_bzero(aKey, sizeof aKey);
    explicit_bzero(aInner, sizeof aInner);
    explicit_bzero(aOuter, sizeof aOuter);
}

std::string BuildPlainTextMail(const CSMTPAddress& sender, const std::vector<CSMTPAddress>& recipients,
                               const std::string& sSubject, const std::string& sMailer, const std::string& sBody,
                               int64_t tNow)
{
    std::string sTo;
    for (const CSMTPAddress& recipient : recipients) {
        if (!sTo.empty())
            sTo += ",";
        sTo += FormatAddress(recipient);
    }
    char szDate[64] = "";
    const time_t t = static_cast<time_t>(tNow);
    tm local{};
    if (localtime_r(&t, &local) != nullptr)
        std::strftime(szDate, sizeof szDate, "%a, %d %b %Y %H:%M:%S %z", &local);
    std::string sMail = "From: " + FormatAddress(sender) + "\r\nTo: " + sTo + "\r\n";
    sMail += "Subject: " + EncodeHeaderText(sSubject) + "\r\n";
    sMail += std::string("Date: ") + szDate + "\r\n";
    sMail += "X-Mailer: " + sMailer + "\r\n";
    sMail += "Reply-To: " + FormatAddress(sender) + "\r\n";
    sMail += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    sMail += QuotedPrintableBody(sBody);
    return sMail;
}

std::string BuildMail(const CSMTPAddress& sender, const std::vector<CSMTPAddress>& recipients,
                      const std::string& sSubject, const std::string& sMailer, const std::string& sBody,
                      const std::vector<SMailAttachment>& attachments, int64_t tNow)
{
    std::string sMail = BuildPlainTextMail(sender, recipients, sSubject, sMailer, sBody, tNow);
    if (attachments.empty())
        return sMail;
    // The plain mail's header up to its content headers, then the parts.
    const std::string sContentHeaders = "Content-Type: text/plain; charset=UTF-8\r\n"
                                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const size_t nParts = sMail.find(sContentHeaders);
    if (nParts == std::string::npos)
        return sMail;
    const std::string sText = sMail.substr(nParts + sContentHeaders.size());
    const std::string sBoundary = "=_qvpart_" + std::to_string(tNow) + "_" + std::to_string(attachments.size());
    std::string sOut = sMail.substr(0, nParts);
    sOut += "Content-Type: multipart/mixed; boundary=\"" + sBoundary + "\"\r\n\r\n";
    sOut += "--" + sBoundary + "\r\n" + sContentHeaders + sText;
    if (sOut.size() < 2 || sOut.compare(sOut.size() - 2, 2, "\r\n") != 0)
        sOut += "\r\n";
    for (const SMailAttachment& file : attachments) {
        sOut += "--" + sBoundary + "\r\n";
        sOut += "Content-Type: application/octet-stream; name=\"" + file.sName + "\"\r\n";
        sOut += "Content-Transfer-Encoding: base64\r\n";
        sOut += "Content-Disposition: attachment; filename=\"" + file.sName + "\"\r\n\r\n";
        const std::string sEncoded =
            EncodeBase64Text(file.sContent.data(), static_cast<int32_t>(file.sContent.size()));
        for (size_t i = 0; i < sEncoded.size(); i += 76)
            sOut += sEncoded.substr(i, 76) + "\r\n";
    }
    sOut += "--" + sBoundary + "--\r\n";
    return sOut;
}

CSMTPConnection::CSMTPConnection() = default;

CSMTPConnection::~CSMTPConnection()
{
    if (m_bConnected)
        Disconnect(true);
    CloseSocket();
}

void CSMTPConnection::CloseSocket()
{
    if (m_nSocket >= 0) {
        shutdown(m_nSocket, SHUT_RDWR);
        close(m_nSocket);
        m_nSocket = -1;
    }
}

void CSMTPConnection::SetSmtpError(long nNumber, bool bAddRequest, bool bAddReply, const std::string& sText)
{
    if (nNumber == 0)
        nNumber = -1;
    if (m_Error.m_nNumber == nNumber)
        return;
    const std::string sPrevious = m_Error.m_sText;
    m_Error.Clear();
    if (nNumber == kUnexpectedReply)
        m_Error.SetError(nNumber, "Unexpected Response from SMTP Server", 0x301);
    else
        m_Error.SetError(nNumber, nNumber > 0 ? std::strerror(static_cast<int>(nNumber)) : "Unknown error", 0x307);
    m_Error.AddErrorText(sText.c_str());
    if (bAddRequest)
        m_Error.AddErrorText(("Request:" + m_sLastCommand).c_str());
    if (bAddReply && !m_sLastReply.empty())
        m_Error.AddErrorText(("Response:" + m_sLastReply).c_str());
    if (!sPrevious.empty())
        m_Error.AddErrorText(sPrevious.c_str());
}

bool CSMTPConnection::Send(const char* pData, size_t nLength, bool bRemember)
{
    if (bRemember && nLength <= kRememberedCommand)
        m_sLastCommand.assign(pData, nLength);
    size_t nSent = 0;
    while (nSent < nLength) {
        const ssize_t n = ::send(m_nSocket, pData + nSent, nLength - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

bool CSMTPConnection::ReadCommandResponse(int nExpected, bool bWait250)
{
    std::string sReceived;
    size_t nRoom = kReplyBuffer;
    uint64_t tLast = PlatformClockCount();
    for (;;) {
        if (PlatformClockCount() - tLast > static_cast<uint64_t>(m_nTimeoutMs)) {
            m_sLastReply = sReceived;
            m_sLastReplyLine = sReceived;
            SetSmtpError(kTimedOut, true, true,
                         "CSMTPConnection::ReadResponse, Timed Out waiting for response from SMTP server");
            errno = static_cast<int>(kTimedOut);
            return false;
        }
        pollfd fd{m_nSocket, POLLIN, 0};
        const int nReady = poll(&fd, 1, 100);
        if (nReady < 0) {
            if (errno == EINTR)
                continue;
            m_sLastReply = m_sLastReplyLine = sReceived;
            return false;
        }
        if (nReady == 0) {
            PlatformSleepMs(250);
            continue;
        }
        char buffer[kReplyGrowth];
        const size_t nWant = nRoom - sReceived.size() - 1;
        const ssize_t n = ::recv(m_nSocket, buffer, nWant < sizeof buffer ? nWant : sizeof buffer, 0);
        if (n <= 0) {
            m_sLastReply = m_sLastReplyLine = sReceived;
            return false;
        }
        sReceived.append(buffer, static_cast<size_t>(n));
        tLast = PlatformClockCount();
        if (sReceived.size() + 1 >= nRoom)
            nRoom += kReplyGrowth;
        if (sReceived.size() < 2 || sReceived.compare(sReceived.size() - 2, 2, "\r\n") != 0)
            continue;
        if (bWait250 && sReceived.find("250 ") == std::string::npos)
            continue;
        break;
    }
    m_sLastReply = sReceived;
    const std::string sText = sReceived.substr(0, sReceived.size() - 2);
    size_t nLine = 0;
    while (nLine <= sText.size()) {
        m_nLastReplyCode = std::atoi(sText.substr(nLine, 3).c_str());
        m_sLastReplyLine = sText.substr(nLine);
        if (m_nLastReplyCode == nExpected)
            return true;
        const size_t nNext = sText.find("\r\n", nLine);
        if (nNext == std::string::npos)
            break;
        nLine = nNext + 2;
    }
    errno = static_cast<int>(kUnexpectedReply);
    return false;
}

std::string CSMTPConnection::DecodedPrompt() const
{
    if (m_sLastReplyLine.size() <= 4)
        return std::string();
    CBase64Coder coder;
    const std::string sPrompt = m_sLastReplyLine.substr(4);
    coder.Decode(sPrompt.data(), sPrompt.size());
    return std::string(reinterpret_cast<const char*>(coder.GetDecodedData()));
}

bool CSMTPConnection::Connect(const std::string& sServer, int nMethod, const std::string& sUser,
                              const std::string& sPassword, int nPort, const char* pszLocalAddress)
{
    m_Error.Clear();
    CloseSocket();
    m_nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_nSocket < 0) {
        SetSmtpError(errno, false, false, "CSMTPConnection::Connect, Failed to create client socket");
        return false;
    }
    bool bConnected = true;
    if (pszLocalAddress != nullptr && *pszLocalAddress != '\0') {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        bConnected = ResolveIPv4(pszLocalAddress, local.sin_addr) &&
                     bind(m_nSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(nPort));
    if (bConnected)
        bConnected = ResolveIPv4(sServer, remote.sin_addr) &&
                     ::connect(m_nSocket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    if (!bConnected) {
        char sz[1024];
        if (pszLocalAddress != nullptr && *pszLocalAddress != '\0')
            std::snprintf(sz, sizeof sz,
                          "CSMTPConnection::Connect, Could not connect to the SMTP server %s on port %d from "
                          "LocalAddress:%s",
                          sServer.c_str(), nPort, pszLocalAddress);
        else
            std::snprintf(sz, sizeof sz, "CSMTPConnection::Connect, Could not connect to the SMTP server %s on port %d",
                          sServer.c_str(), nPort);
        SetSmtpError(errno, false, false, sz);
        CloseSocket();
        return false;
    }
    m_bConnected = true;
    if (!ReadCommandResponse(220)) {
        SetSmtpError(errno, false, true, "CSMTPConnection::Connect, An unexpected SMTP login response was received");
        Disconnect(true);
        return false;
    }
    if (m_sHeloName == "auto") {
        char szHost[260] = "";
        if (gethostname(szHost, sizeof szHost - 1) == 0)
            m_sHeloName = szHost;
    }
    const bool bLoggedIn = nMethod == kAuthNone ? ConnectSMTP() : ConnectESMTP(sUser, sPassword, nMethod);
    if (!bLoggedIn) {
        char sz[1024];
        std::snprintf(sz, sizeof sz, "CSMTPConnection::Connect, failed to login to SMTP server %s on port %d",
                      sServer.c_str(), nPort);
        SetSmtpError(errno, false, false, sz);
        Disconnect(true);
        return false;
    }
    return true;
}

bool CSMTPConnection::ConnectWithAuthFallback(const std::string& sServer, const std::string& sUser,
                                              const std::string& sPassword, int nPort, const char* pszLocalAddress)
{
    if (sUser.empty())
        return Connect(sServer, kAuthNone, sUser, sPassword, nPort, pszLocalAddress);
    for (int nMethod : {kAuthLogin, kAuthPlain, kAuthCramMd5})
        if (Connect(sServer, nMethod, sUser, sPassword, nPort, pszLocalAddress))
            return true;
    return false;
}

bool CSMTPConnection::ConnectSMTP()
{
    if (!SendText("HELO " + m_sHeloName + "\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::ConnectSMTP, An unexpected error occurred while sending the HELO command");
        return false;
    }
    return ReadCommandResponse(250);
}

bool CSMTPConnection::ConnectESMTP(const std::string& sUser, const std::string& sPassword, int nMethod)
{
    if (!SendText("EHLO " + m_sHeloName + "\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::ConnectESMTP, An unexpected error occurred while sending the EHLO command");
        return false;
    }
    if (!ReadCommandResponse(250, true)) {
        SetSmtpError(errno, true, true,
                     "CSMTPConnection::ConnectESMTP, An unexpected response was received occurred while sending the "
                     "EHLO command");
        return false;
    }
    switch (nMethod) {
    case kAuthCramMd5:
        return CramLogin(sUser, sPassword);
    case kAuthLogin:
        return AuthLogin(sUser, sPassword);
    case kAuthPlain:
        return AuthLoginPlain(sUser, sPassword);
    default:
        return false;
    }
}

bool CSMTPConnection::AuthLogin(const std::string& sUser, const std::string& sPassword)
{
    if (!SendText("AUTH LOGIN\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::AuthLogin, An unexpected error occurred while sending the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN");
        return false;
    }
    if (DecodedPrompt() != "Username:") {
        SetSmtpError(kUnexpectedReply, false, true,
                     "CSMTPConnection::AuthLogin, An unexpected request received when expecting username request");
        return false;
    }
    if (!SendText(Base64(sUser) + "\r\n")) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::AuthLogin, An unexpected error occurred while sending the username");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, false, true,
                     "CSMTPConnection::AuthLogin, Server did not respond correctly to AUTH LOGIN username field");
        return false;
    }
    if (DecodedPrompt() != "Password:") {
        SetSmtpError(kUnexpectedReply, false, true,
                     "CSMTPConnection::AuthLogin, An unexpected request received when expecting password request");
        return false;
    }
    std::string sLine = Base64(sPassword) + "\r\n";
    const bool bSent = SendText(sLine, false);
    explicit_bzero(sLine.data(), sLine.size());
    if (!bSent) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::AuthLogin, An unexpected error occurred while sending the password");
        return false;
    }
    if (!ReadCommandResponse(235)) {
        SetSmtpError(errno, false, true, "CSMTPConnection::AuthLogin, AUTH LOGIN authentication was unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::AuthLoginPlain(const std::string& sUser, const std::string& sPassword)
{
    if (!SendText("AUTH PLAIN\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::AuthLoginPlain, Server does not support AUTH PLAIN");
        return false;
    }
    if (!SendText(Base64(sUser) + "\r\n")) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending the username");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, false, true,
                     "CSMTPConnection::AuthLoginPlain, Server did not response correctly to AUTH LOGIN PLAIN "
                     "username field");
        return false;
    }
    std::string sLine = Base64(sPassword) + "\r\n";
    const bool bSent = SendText(sLine, false);
    explicit_bzero(sLine.data(), sLine.size());
    if (!bSent) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending the password");
        return false;
    }
    if (!ReadCommandResponse(235)) {
        SetSmtpError(errno, false, true,
                     "CSMTPConnection::AuthLoginPlain, AUTH PLAIN authentication was unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::CramLogin(const std::string& sUser, const std::string& sPassword)
{
    if (!SendText("AUTH CRAM-MD5\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::CramLogin, An unexpected error occurred while sending the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::CramLogin, Server does not support AUTH CRAM-MD5");
        return false;
    }
    const std::string sChallenge = DecodedPrompt();
    unsigned char digest[16];
    HmacMd5(reinterpret_cast<const unsigned char*>(sChallenge.data()), sChallenge.size(),
            reinterpret_cast<const unsigned char*>(sPassword.data()), sPassword.size(), digest);
    std::string sResponse = sUser + " ";
    for (unsigned char c : digest) {
        char sz[3];
        std::snprintf(sz, sizeof sz, "%02x", c);
        sResponse += sz;
    }
    const bool bSent = SendText(Base64(sResponse) + "\r\n", false);
    if (!bSent) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::CramLogin, An unexpected error occurred while sending the username");
        return false;
    }
    if (!ReadCommandResponse(235)) {
        // The request is the digest line, not the password: it may be quoted.
        SetSmtpError(errno, false, true, "CSMTPConnection::CramLogin, AUTH CRAM-MD5 authentication was unsuccessful");
        return false;
    }
    return true;
}

bool CSMTPConnection::SendRCPTForRecipient(const CSMTPAddress& recipient)
{
    if (!SendText("RCPT TO:<" + recipient.m_sAddress + ">\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::SendRCPTForRecipient, Failed in call to send RCPT command");
        return false;
    }
    if (!ReadCommandResponse(250)) {
        SetSmtpError(errno, true, true,
                     "CSMTPConnection::SendRCPTForRecipient, An unexpected RCPT response was received");
        return false;
    }
    return true;
}

bool CSMTPConnection::SendMessage(const char* pData, size_t nLength, const std::vector<CSMTPAddress>& recipients,
                                  const CSMTPAddress& sender, size_t nChunk)
{
    m_Refused.clear();
    if (nChunk == 0)
        nChunk = 4096;
    if (!SendText("MAIL FROM:<" + sender.m_sAddress + ">\r\n")) {
        SetSmtpError(errno, true, false, "CSMTPConnection::SendMessage, Failed in call to send MAIL FROM command");
        return false;
    }
    if (!ReadCommandResponse(250)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::SendMessage, An unexpected MAIL FROM response was received");
        return false;
    }
    for (const CSMTPAddress& recipient : recipients)
        if (!SendRCPTForRecipient(recipient))
            m_Refused.push_back(recipient.m_sAddress);
    if (!SendText("DATA\r\n")) {
        SetSmtpError(errno, true, false, "CSMTPConnection::SendMessage, Failed in call to send MAIL DATA command");
        return false;
    }
    if (!ReadCommandResponse(354)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::SendMessage, An unexpected DATA response was received");
        return false;
    }
    for (size_t nSent = 0; nSent < nLength; nSent += nChunk) {
        const size_t nPiece = nLength - nSent < nChunk ? nLength - nSent : nChunk;
        if (!Send(pData + nSent, nPiece, false)) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendMessage, Failed in call to send the message");
            return false;
        }
    }
    if (!SendText("\r\n.\r\n")) {
        SetSmtpError(errno, false, false,
                     "CSMTPConnection::SendMessage, Failed in call to send end of message indicator");
        return false;
    }
    if (!ReadCommandResponse(250)) {
        SetSmtpError(errno, false, true,
                     "CSMTPConnection::SendMessage, An unexpected end of message response was received");
        return false;
    }
    return true;
}

bool CSMTPConnection::Disconnect(bool bQuit)
{
    bool bDone = false;
    if (m_bConnected && bQuit) {
        if (!SendText("QUIT\r\n"))
            SetSmtpError(errno, true, false, "CSMTPConnection::Disconnect, Failed in call to send QUIT command");
        if (ReadCommandResponse(221))
            bDone = true;
        else
            SetSmtpError(errno, true, true, "CSMTPConnection::Disconnect, An unexpected QUIT response was received");
    }
    m_bConnected = false;
    CloseSocket();
    return bDone;
}
