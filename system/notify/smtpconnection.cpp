/*
 * Speaks the client side of SMTP over an IPv4 TCP socket: it connects, logs in if asked, and sends
 * a mail given either as raw bytes or as a message object with nested body parts. Connect must
 * succeed first; SendMessage then runs MAIL FROM, RCPT TO, DATA, the content and the closing dot
 * on the same socket, and Disconnect ends the session. Most steps send a command, read the answer
 * with ReadCommandResponse and pass errno to SetSmtpError on failure. m_Error collects these
 * texts, while m_sLastCommand and m_sLastReply hold what they quote. No lock is taken here, so
 * callers must not share a connection between threads at the same time.
 */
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
#include <exception>

#include "api/eventlog.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "util/base64coder.h"
#include "util/base64text.h"
#include "util/md5.h"

namespace {

// Longest command that Send keeps for the "Request:" part of an error text; a longer one leaves
// the previously kept command in place.
constexpr size_t kRememberedCommand = 255;
constexpr size_t kReplyBuffer = 256;
// Step by which the reply limit grows, and also the size of the stack buffer that one recv can
// fill.
constexpr size_t kReplyGrowth = 4096;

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
    // A dotted address is taken as it stands, without a name lookup.
    if (inet_pton(AF_INET, sName.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    // Restricting the lookup to AF_INET is what makes the cast of ai_addr to sockaddr_in below
    // valid; the first address found is the one used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(sName.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        // getaddrinfo reports through its return value and not dependably through errno, yet
        // Connect builds its error from errno, so a number is set here.
        errno = EINVAL;
        return false;
    }
    address = reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr;
    freeaddrinfo(pResult);
    return true;
}

}  // namespace

// HMAC with MD5: hash(outer pad + hash(inner pad + text)), each pad being the key stretched to the
// 64-byte MD5 block and XORed with a constant. CramLogin uses it with the password as key and the
// server's challenge as text.
void HmacMd5(const unsigned char* pText, size_t nTextLength, const unsigned char* pKey, size_t nKeyLength,
             unsigned char digest[16])
{
    unsigned char aKey[64] = {};
    // A key longer than a block is replaced by its 16-byte hash; a key of 70 bytes thus becomes 16
    // bytes followed by 48 zeros. Shorter keys are padded with the zeros aKey starts with.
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
    // The pads are wiped along with the key because XOR with the constant turns either of them
    // back into it.
    explicit_bzero(aKey, sizeof aKey);
    explicit_bzero(aInner, sizeof aInner);
    explicit_bzero(aOuter, sizeof aOuter);
}

CSMTPConnection::CSMTPConnection(bool bDebug) : m_bDebug(bDebug) {}

// Writes to the event log only in debug mode. Empty data adds no second text, which the password
// steps rely on to log their label without the value.
void CSMTPConnection::DebugLine(const char* pszLabel, const std::string& sData) const
{
    if (!m_bDebug)
        return;
    CApiError line;
    SetKeyError(line, 0x103, "RODOZIRIZ_SMTP_DEBUG");
    line.AddErrorText(pszLabel);
    if (!sData.empty())
        line.AddErrorText(sData.c_str());
    LogApiError(line, "", 0, "");
}


// A session still open gets its QUIT here; the second close covers a socket without a session and
// does nothing after Disconnect. A derived part is already destroyed by now, so virtual calls from
// here reach this class's versions.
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
        // The -1 marks the socket as closed, so repeated calls are harmless and cannot close a
        // descriptor number the process has since reused.
        m_nSocket = -1;
    }
}

// Records a failure in m_Error and keeps the earlier text behind the new one, so the outermost
// step comes first. The two flags choose whether the last command and the last reply are quoted;
// steps that carry credentials leave the command out.
void CSMTPConnection::SetSmtpError(long nNumber, bool bAddRequest, bool bAddReply, const std::string& sText)
{
    // errno can be 0 here, since recv does not set it when the peer closes; -1 keeps the failure
    // from being stored as number 0.
    if (nNumber == 0)
        nNumber = -1;
    // The same number again means an inner step has already described this failure, so its text
    // stays. After a time-out in ReadCommandResponse, for example, the caller's own report with
    // kTimedOut adds nothing.
    if (m_Error.m_nNumber == nNumber)
        return;
    // Copied before Clear, which empties the text that is appended again at the end.
    const std::string sPrevious = m_Error.m_sText;
    m_Error.Clear();
    if (nNumber == kUnexpectedReply)
        m_Error.SetError(nNumber, "Unexpected Response from SMTP Server", 0x301);
    else if (nNumber == kTimedOut)  // this system's time-out number, whatever errno 60 is here
        m_Error.SetError(nNumber, std::strerror(ETIMEDOUT), 0x307);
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

// Sends the whole buffer, going on after a partial send: if 600 of 1000 bytes are taken, the next
// call starts at 600 with 400 left. With bRemember false the data stays out of m_sLastCommand, and
// so out of error texts; passwords and mail content are sent that way.
bool CSMTPConnection::Send(const char* pData, size_t nLength, bool bRemember)
{
    if (bRemember && nLength <= kRememberedCommand)
        m_sLastCommand.assign(pData, nLength);
    size_t nSent = 0;
    while (nSent < nLength) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE could end the whole process.
        const ssize_t n = ::send(m_nSocket, pData + nSent, nLength - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// Collects one reply and looks for a line with the code nExpected. A time-out or an unexpected
// code is left in errno for the caller's SetSmtpError. On success m_sLastReplyLine begins at the
// matching line, where DecodedPrompt picks up the server's prompt.
bool CSMTPConnection::ReadCommandResponse(int nExpected, bool bWait250)
{
    std::string sReceived;
    size_t nRoom = kReplyBuffer;
    uint64_t tLast = PlatformClockCount();
    for (;;) {
        // The time runs from the last bytes received, not from the start of the call, so a slow
        // server that keeps sending is not cut off.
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
            // An idle round costs about 350 ms, 100 in poll and 250 here, so a time-out can be
            // noticed that much late.
            PlatformSleepMs(250);
            continue;
        }
        char buffer[kReplyGrowth];
        // Never 0, because nRoom grows as soon as the text fills it; a recv of 0 bytes would
        // return 0 and look like a closed connection. The first read asks for 255 bytes; once
        // those are in, nRoom becomes 4352 and the next asks for 4096.
        const size_t nWant = nRoom - sReceived.size() - 1;
        const ssize_t n = ::recv(m_nSocket, buffer, nWant < sizeof buffer ? nWant : sizeof buffer, 0);
        if (n <= 0) {
            m_sLastReply = m_sLastReplyLine = sReceived;
            return false;
        }
        sReceived.append(buffer, static_cast<size_t>(n));
        tLast = PlatformClockCount();
        DebugLine("Response", sReceived);
        if (sReceived.size() + 1 >= nRoom)
            nRoom += kReplyGrowth;
        // A reply can arrive in several pieces, and it counts as complete only when the text
        // received so far ends with a line end.
        if (sReceived.size() < 2 || sReceived.compare(sReceived.size() - 2, 2, "\r\n") != 0)
            continue;
        // In a multi-line reply, "250-" marks a line with more to follow and "250 " the last one.
        // ConnectESMTP asks for this wait so that the rest of the EHLO answer is not left in the
        // socket and taken for the reply to AUTH.
        if (bWait250 && sReceived.find("250 ") == std::string::npos)
            continue;
        break;
    }
    m_sLastReply = sReceived;
    // The final line end is cut off so that the scan does not meet an empty last line and
    // overwrite the code with 0.
    const std::string sText = sReceived.substr(0, sReceived.size() - 2);
    size_t nLine = 0;
    while (nLine <= sText.size()) {
        m_nLastReplyCode = std::atoi(sText.substr(nLine, 3).c_str());
        // Runs from this line to the end of the reply, not just to the end of the line.
        m_sLastReplyLine = sText.substr(nLine);
        if (m_nLastReplyCode == nExpected)
            return true;
        const size_t nNext = sText.find("\r\n", nLine);
        if (nNext == std::string::npos)
            break;
        nLine = nNext + 2;
    }
    // No text is recorded here; the caller knows which command was refused and adds it with this
    // number.
    errno = static_cast<int>(kUnexpectedReply);
    return false;
}

// Skips the three digits and the separator of the last reply line and decodes the rest from
// Base64. A line of four characters or fewer carries no prompt and gives the empty text. The
// decoded data is taken up to its first 0 byte.
std::string CSMTPConnection::DecodedPrompt() const
{
    if (m_sLastReplyLine.size() <= 4)
        return std::string();
    CBase64Coder coder;
    const std::string sPrompt = m_sLastReplyLine.substr(4);
    coder.Decode(sPrompt.data(), sPrompt.size());
    return std::string(reinterpret_cast<const char*>(coder.GetDecodedData()));
}

// Opens the socket, waits for the 220 greeting and logs in with the one method given. Errors of an
// earlier attempt are cleared and its socket closed first, so the object can be connected again. A
// failure on any step ends with the socket closed.
bool CSMTPConnection::Connect(const std::string& sServer, int nMethod, const std::string& sUser,
                              const std::string& sPassword, int nPort, const char* pszLocalAddress)
{
    m_Error.Clear();
    CloseSocket();
    DebugLine("Connecting to SMTP Server", sServer);
    m_nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_nSocket < 0) {
        SetSmtpError(errno, false, false, "CSMTPConnection::Connect, Failed to create client socket");
        return false;
    }
    bool bConnected = true;
    // Binding chooses the local address the mail leaves from; the port stays 0, so the system
    // picks one.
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
        // Reported before CloseSocket, whose shutdown and close could change errno.
        SetSmtpError(errno, false, false, sz);
        CloseSocket();
        return false;
    }
    // Set before the greeting is read, so that Disconnect(true) on the failure paths below still
    // sends QUIT.
    m_bConnected = true;
    if (!ReadCommandResponse(220)) {
        SetSmtpError(errno, false, true, "CSMTPConnection::Connect, An unexpected SMTP login response was received");
        Disconnect(true);
        return false;
    }
    // The host name replaces "auto" in the member itself, so later connections reuse it; if the
    // name cannot be read, "auto" is what gets sent. The last byte of szHost is kept back so the
    // text stays terminated.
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
        // Has to precede Disconnect, which reads the reply to QUIT and so changes errno.
        SetSmtpError(errno, false, false, sz);
        Disconnect(true);
        return false;
    }
    return true;
}

// Tries the login methods in turn, each on a new connection, because a failed Connect has closed
// its own. Each call of this class's Connect clears m_Error, so after a complete failure the error
// describes the last method tried. Without a user name there is one attempt, with no login.
bool CSMTPConnection::ConnectWithAuthFallback(const std::string& sServer, const std::string& sUser,
                                              const std::string& sPassword, int nPort, const char* pszLocalAddress)
{
    if (sUser.empty())
        return Connect(sServer, kAuthNone, sUser, sPassword, nPort, pszLocalAddress);
    // Connect is virtual: a secured client's own Connect is the one used, and
    // it decides for itself what its link allows.
    const bool bPlain = m_bPlainLoginAllowed || SecuredLink();
    for (int nMethod : {kAuthLogin, kAuthPlain, kAuthCramMd5}) {
        // LOGIN and PLAIN hand over the password in mere Base64, so they need a secured link or
        // explicit permission; otherwise CRAM-MD5 is the one method tried.
        if (nMethod != kAuthCramMd5 && !bPlain)
            continue;
        if (Connect(sServer, nMethod, sUser, sPassword, nPort, pszLocalAddress))
            return true;
    }
    return false;
}

// Greets without a login. A refused HELO adds no text of its own; errno carries the number to
// Connect, which reports it.
bool CSMTPConnection::ConnectSMTP()
{
    DebugLine("ESMTP Send", "HELO " + m_sHeloName);
    if (!SendText("HELO " + m_sHeloName + "\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::ConnectSMTP, An unexpected error occurred while sending the HELO command");
        return false;
    }
    return ReadCommandResponse(250);
}

// Greets with EHLO, then runs the given login. The server's list of extensions is not examined: a
// method it lacks shows up as a refused AUTH command.
bool CSMTPConnection::ConnectESMTP(const std::string& sUser, const std::string& sPassword, int nMethod)
{
    DebugLine("ESMTP Send", "EHLO " + m_sHeloName);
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

// The LOGIN dialogue: command, user name and password each wait for the server's answer, 334 twice
// and then 235. A step that fails returns at once, leaving it to Connect to end the session.
bool CSMTPConnection::AuthLogin(const std::string& sUser, const std::string& sPassword)
{
    DebugLine("SMTP Send", "AUTH LOGIN");
    if (!SendText("AUTH LOGIN\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::AuthLogin, An unexpected error occurred while sending the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::AuthLogin, Server does not support AUTH LOGIN");
        return false;
    }
    // The decoded prompt must match exactly, case and colon included, before the user name is
    // sent; the same check guards the password.
    if (DecodedPrompt() != "Username:") {
        SetSmtpError(kUnexpectedReply, false, true,
                     "CSMTPConnection::AuthLogin, An unexpected request received when expecting username request");
        return false;
    }
    DebugLine("SMTP Send (Username)", Base64(sUser));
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
    DebugLine("SMTP Send (Password)", std::string());
    std::string sLine = Base64(sPassword) + "\r\n";
    // false keeps the password line out of m_sLastCommand, which later errors may quote. The line
    // is wiped before the result is looked at, so a failed send does not leave it behind.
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
    DebugLine("SMTP Send", "AUTH PLAIN");
    if (!SendText("AUTH PLAIN\r\n")) {
        SetSmtpError(errno, true, false,
                     "CSMTPConnection::AuthLoginPlain, An unexpected error occurred while sending the AUTH command");
        return false;
    }
    if (!ReadCommandResponse(334)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::AuthLoginPlain, Server does not support AUTH PLAIN");
        return false;
    }
    DebugLine("SMTP Send (Username)", Base64(sUser));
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
    DebugLine("SMTP Send (Password)", std::string());
    std::string sLine = Base64(sPassword) + "\r\n";
    // Handled as in AuthLogin: not remembered, and wiped whether or not the send succeeded.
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

// Proves knowledge of the password without sending it, which is why the fallback allows this
// method on an unsecured link. The answer is the user name, a space and the HMAC-MD5 of the
// challenge in hex, all in Base64.
bool CSMTPConnection::CramLogin(const std::string& sUser, const std::string& sPassword)
{
    DebugLine("SMTP Send", "AUTH CRAM-MD5");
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
        // Two digits for every byte, so 0x0A gives "0a" and the digest is always 32 characters; sz
        // holds them and the ending 0.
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
        // The digest line is not quoted: it is made from the password and
        // would allow guessing it from the event log.
        SetSmtpError(errno, false, true, "CSMTPConnection::CramLogin, AUTH CRAM-MD5 authentication was unsuccessful");
        return false;
    }
    return true;
}

// Offers one recipient to the server. Both SendMessage forms note a false result in m_Refused and
// go on, so m_Error can hold a refusal although the mail itself was accepted.
bool CSMTPConnection::SendRCPTForRecipient(const CSMTPAddress& recipient)
{
    DebugLine("ESMTP Send", "RCPT TO:<" + recipient.m_sAddress + ">");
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

// Sends a finished mail, header included, as raw bytes. Nothing is escaped here: SMTP ends the
// data at a line holding a single dot, so the caller must already have doubled the dots that begin
// a line.
bool CSMTPConnection::SendMessage(const char* pData, size_t nLength, const std::vector<CSMTPAddress>& recipients,
                                  const CSMTPAddress& sender, size_t nChunk)
{
    m_Refused.clear();
    if (nChunk == 0)
        nChunk = 4096;
    DebugLine("ESMTP Send", "MAIL FROM:<" + sender.m_sAddress + ">");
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
    DebugLine("ESMTP Send", "DATA");
    if (!SendText("DATA\r\n")) {
        SetSmtpError(errno, true, false, "CSMTPConnection::SendMessage, Failed in call to send MAIL DATA command");
        return false;
    }
    if (!ReadCommandResponse(354)) {
        SetSmtpError(errno, true, true, "CSMTPConnection::SendMessage, An unexpected DATA response was received");
        return false;
    }
    // With 10000 bytes and pieces of 4096 this sends 4096, 4096 and 1808. An empty mail skips the
    // loop.
    for (size_t nSent = 0; nSent < nLength; nSent += nChunk) {
        const size_t nPiece = nLength - nSent < nChunk ? nLength - nSent : nChunk;
        // Asked before each piece with the total that piece will reach. A false stops the mail
        // without an error text and with the server still inside DATA, so the connection cannot
        // take another mail.
        if (!OnSendProgress(nSent + nPiece, nLength))
            return false;
        if (!Send(pData + nSent, nPiece, false)) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendMessage, Failed in call to send the message");
            return false;
        }
    }
    // The leading line end puts the dot on a line of its own even when the content does not end
    // with one.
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

// True only when the server answered QUIT with 221; closing without QUIT, or without a session,
// gives false although the socket is closed all the same.
bool CSMTPConnection::Disconnect(bool bQuit)
{
    bool bDone = false;
    if (m_bConnected && bQuit) {
        DebugLine("ESMTP Send", "QUIT");
        if (!SendText("QUIT\r\n"))
            SetSmtpError(errno, true, false, "CSMTPConnection::Disconnect, Failed in call to send QUIT command");
        if (ReadCommandResponse(221))
            bDone = true;
        else
            SetSmtpError(errno, true, true, "CSMTPConnection::Disconnect, An unexpected QUIT response was received");
    }
    // Cleared so that the destructor does not try a second QUIT on a closed socket.
    m_bConnected = false;
    CloseSocket();
    return bDone;
}

// Sends a part and, by recursion, the parts below it: header, body, children, footer. The root has
// no header sent here, because SendMessage has already sent the mail's header.
bool CSMTPConnection::SendBodyPart(const CSMTPBodyPart& part, bool bRoot)
{
    std::string sText;
    bool bOk = true;
    if (!bRoot) {
        part.GetHeader(sText);
        if (!SendText(sText, false)) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendBodyPart, Failed in call to send body parts header");
            bOk = false;
        }
    }
    if (!part.GetBody(sText)) {
        SetSmtpError(EIO, false, false, "CSMTPConnection::SendBodyPart, Failed in call to get body parts body");
        return false;
    }
    if (!SendText(sText, false)) {
        SetSmtpError(errno, false, false, "CSMTPConnection::SendBodyPart, Failed in call to send body parts body");
        bOk = false;
    }
    for (size_t n = 0; bOk && n < part.GetChildCount(); ++n)
        bOk = SendBodyPart(*part.GetChildPart(n), false);
    // The footer closes the list of children, so a part without any has none to send.
    if (part.GetChildCount() > 0) {
        part.GetFooter(sText);
        if (!SendText(sText, false)) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendBodyPart, Failed in call to send body parts footer");
            bOk = false;
        }
    }
    return bOk;
}

bool CSMTPConnection::SendMessage(const CSMTPMessage& message)
{
    m_Refused.clear();
    // Fields that fail the check stop the mail before anything is sent, with the reason in
    // m_Error.
    if (!message.CheckFields(m_Error))
        return false;
    // Every part's body must be there before the transaction starts: a mail
    // is sent whole or not at all.
    std::vector<const CSMTPBodyPart*> pending{&message.Root()};
    // Walks the tree with a stack instead of recursion; the order of visits does not matter, since
    // each attachment is only tested for being readable. One that disappears afterwards makes
    // SendBodyPart fail during DATA.
    while (!pending.empty()) {
        const CSMTPBodyPart* pPart = pending.back();
        pending.pop_back();
        if (!pPart->GetAttachment().empty() && access(pPart->GetAttachment().c_str(), R_OK) != 0) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendBodyPart, Failed in call to get body parts body");
            return false;
        }
        for (size_t n = 0; n < pPart->GetChildCount(); ++n)
            pending.push_back(pPart->GetChildPart(n));
    }
    try {
        DebugLine("ESMTP Send", "MAIL FROM:<" + message.m_From.m_sAddress + ">");
        if (!SendText("MAIL FROM:<" + message.m_From.m_sAddress + ">\r\n")) {
            SetSmtpError(errno, true, false, "CSMTPConnection::SendMessage, Failed in call to send MAIL FROM command");
            return false;
        }
        if (!ReadCommandResponse(250)) {
            SetSmtpError(errno, true, true,
                         "CSMTPConnection::SendMessage, An unexpected MAIL FROM response was received");
            return false;
        }
        // All three kinds are offered to the server alike, as the envelope knows no difference
        // between To, Cc and Bcc.
        for (int nType : {CSMTPMessage::kTo, CSMTPMessage::kCc, CSMTPMessage::kBcc})
            for (size_t n = 0; n < message.GetRecipientCount(nType); ++n)
                if (!SendRCPTForRecipient(*message.GetRecipient(n, nType)))
                    m_Refused.push_back(message.GetRecipient(n, nType)->m_sAddress);
        DebugLine("ESMTP Send", "DATA");
        if (!SendText("DATA\r\n")) {
            SetSmtpError(errno, true, false, "CSMTPConnection::SendMessage, Failed in call to send MAIL DATA command");
            return false;
        }
        if (!ReadCommandResponse(354)) {
            SetSmtpError(errno, true, true, "CSMTPConnection::SendMessage, An unexpected DATA response was received");
            return false;
        }
        std::string sHeader;
        message.GetHeader(sHeader);
        if (!SendText(sHeader, false)) {
            SetSmtpError(errno, false, false, "CSMTPConnection::SendMessage, Failed in call to send the header");
            return false;
        }
        // The empty line tells the receiver where the header ends; without it the start of the
        // body would be read as header fields.
        if (!SendText("\r\n", false)) {
            SetSmtpError(errno, false, false,
                         "CSMTPConnection::SendMessage, Failed in call to send the header / body separator");
            return false;
        }
        if (message.GetMime() || message.Root().GetChildCount() > 0) {
            if (!SendBodyPart(message.Root(), true))
                return false;
        } else if (!SendText(StuffDots(message.Root().GetText()), false)) {
            SetSmtpError(errno, false, false, "");
            return false;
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
    } catch (const std::exception& e) {
        // A standard exception during the dialogue, such as running out of memory while a part is
        // built, becomes an ordinary failure with number -1; earlier texts are dropped.
        m_Error.Clear();
        m_Error.SetError(-1, e.what(), 0x305);
        return false;
    }
}
