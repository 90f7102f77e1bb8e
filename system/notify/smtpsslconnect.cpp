/*
 * Acts as an SMTP client over plain, STARTTLS or implicit TLS connections: it connects, logs in
 * and sends mail. Connect leads through ConnectRemoteServer to the greeting, EHLO and Login;
 * SendMessage needs the open session this leaves, and Disconnect or the destructor ends it with
 * QUIT. Commands go out from m_sSend through SendCommand, and ReadReply leaves the server's text
 * in m_sReply, where the next step looks for offers, challenges or error text, so the order of
 * exchanges matters. The socket is non-blocking, and waits run through WaitFor, under limits from
 * command_list or fixed constants.
 */
#include "system/notify/smtpsslconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ombrixapi/records/secrettext.h"
#include "util/base64text.h"
#include "util/md5.h"

// Each row starts with its id, then the send and receive limits in seconds and the reply code that
// counts as success. Rows must stay in id order, because the greeting and the data block are
// fetched by index while other commands are looked up by id. Row 13 allows 600 seconds for the
// verdict on a whole mail.
const SmtpCommandEntry command_list[kSmtpCommandCount] = {
    {0, 0, 30, 220, 402},    {1, 30, 30, 250, 301},   {2, 30, 30, 334, 302},   {3, 30, 30, 334, 303},
    {4, 30, 30, 334, 304},   {5, 30, 30, 334, 305},   {6, 30, 30, 335, 306},   {7, 30, 30, 334, 407},
    {8, 30, 30, 235, 406},   {9, 30, 30, 250, 300},   {10, 30, 30, 250, 309},  {11, 30, 30, 354, 307},
    {12, 30, 0, 0, 415},     {13, 180, 600, 250, 310}, {14, 30, 30, 221, 308}, {15, 30, 30, 220, 413},
};

namespace smtpssl_detail {
namespace {

// The values are ids in command_list, so a change here needs the same change there.
enum Command {
    kGreeting = 0, kEhlo = 1, kAuthPlainCmd = 2, kAuthLoginCmd = 3, kAuthCramCmd = 4, kAuthDigestCmd = 6,
    kLoginName = 7, kPassword = 8, kMailFrom = 9, kRcptTo = 10, kData = 11, kDataBlock = 12, kEndOfData = 13,
    kQuit = 14, kStartTlsCmd = 15
};
constexpr int64_t kConnectWaitMs = 20000;
constexpr int64_t kHandshakeWaitMs = 20000;
// Bounds both what one TLS read may add to a reply and how much of a reply is kept in m_sReply.
constexpr size_t kReplyLimit = 10239;
// A reply that keeps growing without ending is refused past this size.
constexpr size_t kAccumulatedLimit = 1 << 20;

// Returns 32 lower-case hex digits. The case matters, since DigestMd5Response hashes this text
// again and the server must arrive at the same bytes.
std::string Md5Hex(const std::string& s)
{
    unsigned char digest[16];
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, s.data(), static_cast<uint32_t>(s.size()));
    Md5ContextFinish(digest, context);
    char sz[33];
    // Each pass writes two digits and a terminator that the next pass overwrites; the last one
    // starts at offset 30 and ends exactly at the 33rd byte.
    for (int n = 0; n < 16; ++n)
        std::snprintf(sz + 2 * n, 3, "%02x", digest[n]);
    return std::string(sz, 32);
}

// Gives the 16 digest bytes themselves, which may include zeros, so the length is passed
// explicitly. DIGEST-MD5 needs this form for its innermost hash.
std::string Md5Raw(const std::string& s)
{
    unsigned char digest[16];
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, s.data(), static_cast<uint32_t>(s.size()));
    Md5ContextFinish(digest, context);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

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

// The value after `name="` in the challenge, up to the next '"'; false when
// the name is there without a closing quote.
bool QuotedValue(const std::string& sChallenge, const char* pszName, std::string& sValue, bool& bFound)
{
    const std::string sKey = std::string(pszName) + "=\"";
    const size_t nAt = sChallenge.find(sKey);
    bFound = nAt != std::string::npos;
    // A missing name is no error: the result is true with bFound false and sValue untouched. The
    // caller decides what is required; AuthDigestMd5 insists on the nonce but goes on without a
    // realm.
    if (!bFound)
        return true;
    const size_t nStart = nAt + sKey.size();
    const size_t nEnd = sChallenge.find('"', nStart);
    if (nEnd == std::string::npos)
        return false;
    sValue = sChallenge.substr(nStart, nEnd - nStart);
    return true;
}

bool IsIpLiteral(const std::string& s)
{
    in_addr a4{};
    in6_addr a6{};
    return inet_pton(AF_INET, s.c_str(), &a4) == 1 || inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Drains this thread's OpenSSL error queue, oldest entry first, joined with "; ". Emptying it
// keeps old entries out of a later message; an empty queue gives an empty string.
std::string OpenSslText()
{
    std::string s;
    for (unsigned long n; (n = ERR_get_error()) != 0;) {
        char sz[256];
        ERR_error_string_n(n, sz, sizeof sz);
        if (!s.empty())
            s += "; ";
        s += sz;
    }
    return s;
}

}  // namespace
}  // namespace smtpssl_detail

using namespace smtpssl_detail;

// Returns null for an id outside the table. SendLine dereferences the result directly, so its ids
// must come from the table.
const SmtpCommandEntry* FindCommandEntry(int nId)
{
    for (const SmtpCommandEntry& entry : command_list)
        if (entry.nId == nId)
            return &entry;
    return nullptr;
}

// Uses the first three characters, so "250-SIZE" gives 250. Null or text without leading digits
// gives 0, and the zeroed fourth byte ends the string that atoi reads.
int GetReplyCode(const char* pszLine)
{
    if (pszLine == nullptr)
        return 0;
    char sz[4] = {};
    std::strncpy(sz, pszLine, 3);
    return std::atoi(sz);
}

// Looks for the keyword as a whole word anywhere in a reply, with case taken into account. In
// "250-AUTH LOGIN PLAIN\r\n", LOGIN matches between two blanks and PLAIN matches before the line
// end, while "XAUTH" does not count as AUTH.
bool HasEhloKeyword(const std::string& sText, const std::string& sKeyword)
{
    if (sKeyword.empty() || sText.size() < sKeyword.size())
        return false;
    // The search starts at 1 because a match must have a character before it, which also keeps nAt
    // - 1 in range.
    for (size_t nAt = sText.find(sKeyword, 1); nAt != std::string::npos; nAt = sText.find(sKeyword, nAt + 1)) {
        const char cBefore = sText[nAt - 1];
        if (cBefore != ' ' && cBefore != '-' && cBefore != '=')
            continue;
        const size_t nAfter = nAt + sKeyword.size();
        // A keyword that ends the text without a line break is not accepted, as the word might
        // have been cut short.
        if (nAfter >= sText.size())
            continue;
        const char cAfter = sText[nAfter];
        if (cAfter == ' ' || cAfter == '=' ||
            (cAfter == '\r' && nAfter + 1 < sText.size() && sText[nAfter + 1] == '\n'))
            return true;
    }
    return false;
}

// Computes the client's response for DIGEST-MD5 with qop "auth". The nonce, cnonce, count and URI
// must be the same strings that AuthDigestMd5 puts in its message, since the server repeats the
// calculation from those.
std::string DigestMd5Response(const std::string& sUser, const std::string& sRealm, const std::string& sPassword,
                              const std::string& sNonce, const std::string& sCnonce, const std::string& sNc,
                              const std::string& sDigestUri)
{
    std::string sSecret = sUser + ":" + sRealm + ":" + sPassword;
    // The inner hash goes in as 16 raw bytes and not as hex; the outer results are hex. Mixing the
    // two forms up gives a response that the server refuses.
    const std::string sHa1 = Md5Hex(Md5Raw(sSecret) + ":" + sNonce + ":" + sCnonce);
    WipeSecretText(sSecret);
    const std::string sHa2 = Md5Hex("AUTHENTICATE:" + sDigestUri);
    return Md5Hex(sHa1 + ":" + sNonce + ":" + sNc + ":" + sCnonce + ":auth:" + sHa2);
}

CSmtpSSLConnect::CSmtpSSLConnect(int nSecurityMode, bool bDebug) : CSMTPConnection(bDebug), m_nMode(nSecurityMode)
{
    // One byte is held back from gethostname so that a name cut to fit still ends in a zero. The
    // name is what EHLO announces.
    char sz[256] = "";
    if (gethostname(sz, sizeof sz - 1) == 0 && sz[0] != '\0')
        m_sHostName = sz;
    else
        m_sHostName = "localhost";
}

// QUIT has to go out while the socket and the TLS session still exist, so it comes before both are
// released.
CSmtpSSLConnect::~CSmtpSSLConnect()
{
    if (m_bSessionOpen)
        SendQuit();
    CloseSocket();
    FreeTls();
    WipeSecretText(m_sPassword);
}

// Releases the context as well as the session. ConnectRemoteServer uses it to drop the settings of
// an earlier connection before it builds new ones.
void CSmtpSSLConnect::FreeTls()
{
    if (m_pSsl != nullptr) {
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    if (m_pContext != nullptr) {
        SSL_CTX_free(m_pContext);
        m_pContext = nullptr;
    }
}

// Can be called repeatedly, as each handle is reset once released. It keeps m_pContext and
// m_sReply, so an error path can still quote the last reply. Clearing m_bSessionOpen stops a later
// QUIT on a dead connection.
void CSmtpSSLConnect::CloseSocket()
{
    if (m_pSsl != nullptr) {
        SSL_free(m_pSsl);
        m_pSsl = nullptr;
    }
    // SSL_free does not close a descriptor given by SSL_set_fd, so the socket is closed here.
    if (m_nSocket >= 0) {
        shutdown(m_nSocket, SHUT_RDWR);
        close(m_nSocket);
        m_nSocket = -1;
    }
    m_bSessionOpen = false;
}

// Caps a wait when m_nWaitLimitMs is positive. With a cap of 5000, 30000 becomes 5000, 2000 stays,
// and 0 becomes 5000; without a cap the value passes unchanged.
int64_t CSmtpSSLConnect::Limit(int64_t nMs) const
{
    return m_nWaitLimitMs > 0 && (nMs <= 0 || nMs > m_nWaitLimitMs) ? m_nWaitLimitMs : nMs;
}

// Returns 1 when the socket is ready, 0 on timeout and -1 on a poll error with errno set. Ready
// includes error and hang-up states, which the following read, write or SO_ERROR query then
// reports.
int CSmtpSSLConnect::WaitFor(bool bWrite, int64_t nMs) const
{
    pollfd fd{m_nSocket, static_cast<short>(bWrite ? POLLOUT : POLLIN), 0};
    // The deadline is fixed once, so signals that interrupt poll cannot stretch the wait.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limit(nMs));
    for (;;) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        const int n = poll(&fd, 1, nLeft > 0 ? static_cast<int>(nLeft) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        return 1;
    }
}

// Sends the whole of m_sSend, in several writes if needed, and leaves it in place. The entry's
// limit applies to each wait for the socket, not to the whole transfer, so a large part may take
// longer while it progresses. No reply is read here.
bool CSmtpSSLConnect::SendCommand(const SmtpCommandEntry& entry)
{
    size_t nSent = 0;
    const int64_t nWait = static_cast<int64_t>(entry.nSendTimeout) * 1000;
    while (nSent < m_sSend.size()) {
        if (m_pSsl != nullptr) {
            const int n = SSL_write(m_pSsl, m_sSend.data() + nSent, static_cast<int>(m_sSend.size() - nSent));
            if (n > 0) {
                nSent += static_cast<size_t>(n);
                continue;
            }
            // TLS may have to read before it can write. After the wait the loop repeats SSL_write
            // with the same pointer and length, as OpenSSL requires, so m_sSend must not change in
            // between.
            const int nWhy = SSL_get_error(m_pSsl, n);
            if ((nWhy != SSL_ERROR_WANT_READ && nWhy != SSL_ERROR_WANT_WRITE) ||
                WaitFor(nWhy == SSL_ERROR_WANT_WRITE, nWait) != 1)
                return false;
        } else {
            if (WaitFor(true, nWait) != 1)
                return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the process.
            const ssize_t n = ::send(m_nSocket, m_sSend.data() + nSent, m_sSend.size() - nSent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            nSent += static_cast<size_t>(n);
        }
    }
    return true;
}

// Appends to sChunk and does not clear it, so ReadReply can gather a reply over several calls.
// Without TLS one call adds at most 1024 bytes; a closed connection, an error or a timeout gives
// false.
bool CSmtpSSLConnect::ReceiveChunk(const SmtpCommandEntry& entry, std::string& sChunk)
{
    const int64_t nWait = static_cast<int64_t>(entry.nReceiveTimeout) * 1000;
    char buffer[1024];
    if (m_pSsl != nullptr) {
        // One read through the session takes what it holds decrypted, but
        // never more than a reply may hold: more is a failed read.
        const size_t nBefore = sChunk.size();
        bool bWantWrite = false;
        for (;;) {
            // Bytes already decrypted inside the session are invisible to poll, so waiting while
            // some are pending could time out with the data at hand.
            if (SSL_pending(m_pSsl) == 0 && WaitFor(bWantWrite, nWait) != 1)
                return false;
            const int n = SSL_read(m_pSsl, buffer, sizeof buffer);
            if (n > 0) {
                sChunk.append(buffer, static_cast<size_t>(n));
                while (SSL_pending(m_pSsl) > 0 && sChunk.size() - nBefore <= kReplyLimit) {
                    const int m = SSL_read(m_pSsl, buffer, sizeof buffer);
                    if (m <= 0)
                        break;
                    sChunk.append(buffer, static_cast<size_t>(m));
                }
                return sChunk.size() - nBefore <= kReplyLimit;
            }
            const int nWhy = SSL_get_error(m_pSsl, n);
            if (nWhy == SSL_ERROR_WANT_READ || nWhy == SSL_ERROR_WANT_WRITE) {
                bWantWrite = nWhy == SSL_ERROR_WANT_WRITE;
                continue;
            }
            return false;
        }
    }
    for (;;) {
        if (WaitFor(false, nWait) != 1)
            return false;
        const ssize_t n = ::recv(m_nSocket, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sChunk.append(buffer, static_cast<size_t>(n));
        return true;
    }
}

// Reads until a final reply line has arrived and succeeds if its code is the expected one. The
// text lands in m_sReply on success and on failure, with whatever came in before a failed read, so
// that callers can report it.
bool CSmtpSSLConnect::ReadReply(const SmtpCommandEntry& entry)
{
    std::string sText;
    for (;;) {
        if (!ReceiveChunk(entry, sText) || sText.size() > kAccumulatedLimit) {
            m_sReply = sText.substr(0, kReplyLimit);
            return false;
        }
        if (sText.size() < 2)
            continue;
        size_t nLine = 0;
        // Scanning starts again at the first line after each chunk, so a line split between two
        // reads is recognised once its line break arrives.
        for (size_t nEnd; (nEnd = sText.find("\r\n", nLine)) != std::string::npos; nLine = nEnd + 2) {
            const size_t nLength = nEnd - nLine;
            const char* p = sText.data() + nLine;
            const bool bDigits = nLength >= 3 && std::isdigit(static_cast<unsigned char>(p[0])) &&
                                 std::isdigit(static_cast<unsigned char>(p[1])) &&
                                 std::isdigit(static_cast<unsigned char>(p[2]));
            // A final line has a blank after the code or consists of the code alone. For
            // "250-host\r\n250 AUTH LOGIN\r\n" the first line is passed over and the second ends
            // the reply, though both are kept in m_sReply.
            if (bDigits && (nLength == 3 || p[3] == ' ')) {
                m_sReply = sText.substr(0, kReplyLimit);
                return GetReplyCode(p) == entry.nExpected;
            }
        }
    }
}

// Sends one command with its line break and, if bReply is set, waits for the reply that the table
// expects for nId. False can mean a failed send, a failed read or another code.
bool CSmtpSSLConnect::SendLine(const std::string& sText, int nId, bool bReply)
{
    const SmtpCommandEntry& entry = *FindCommandEntry(nId);
    m_sSend.clear();
    m_sSend.append(sText).append("\r\n");
    const bool bSent = SendCommand(entry);
    // The line may carry a password, so the send buffer is wiped whether or not the send worked.
    WipeSecretText(m_sSend);
    if (!bSent) {
        // Without this, an error message could quote the reply to an earlier command.
        m_sReply.clear();
        return false;
    }
    return !bReply || ReadReply(entry);
}

bool CSmtpSSLConnect::SendEhlo()
{
    const bool bOk = SendLine("EHLO " + m_sHostName, kEhlo);
    // Set even if EHLO was refused, because the server is still connected and should get a QUIT.
    m_bSessionOpen = true;
    return bOk;
}

// The outcome is ignored, but the reply to QUIT replaces m_sReply. A caller that needs the earlier
// text has to copy it first.
void CSmtpSSLConnect::SendQuit()
{
    SendLine("QUIT", kQuit);
    m_bSessionOpen = false;
}

// Must directly follow EHLO, since the offer is looked up in m_sReply. Both refusals close the
// connection, so STARTTLS mode never falls back to plain text.
bool CSmtpSSLConnect::SendStartTls()
{
    if (!HasEhloKeyword(m_sReply, "STARTTLS")) {
        CloseSocket();
        SetSmtpError(kTlsRefused, false, false,
                     "CSmtpSSLConnect::ConnectRemoteServer, the server does not offer STARTTLS; nothing was sent "
                     "in clear");
        return false;
    }
    if (!SendLine("STARTTLS", kStartTlsCmd)) {
        const std::string sReply = m_sReply;
        CloseSocket();
        SetSmtpError(kTlsRefused, false, false, "CSmtpSSLConnect::ConnectRemoteServer, STARTTLS was refused");
        if (!sReply.empty())
            m_Error.AddErrorText(("Response:" + sReply).c_str());
        return false;
    }
    return StartTlsHandshake(m_sServer);
}

// Wraps the connected socket in TLS and checks the certificate against sServer. Without a context
// there is nothing to do and it returns true. On failure it closes the socket and records the
// reason.
bool CSmtpSSLConnect::StartTlsHandshake(const std::string& sServer)
{
    if (m_pContext == nullptr)
        return true;
    m_pSsl = SSL_new(m_pContext);
    bool bOk = m_pSsl != nullptr && SSL_set_fd(m_pSsl, m_nSocket) == 1;
    if (bOk) {
        SSL_set_mode(m_pSsl, SSL_MODE_AUTO_RETRY);
        // An address is compared with the IP entries of the certificate and is not sent as SNI,
        // which carries host names only. A name is used for both SNI and the host check; without
        // that check a valid certificate for some other host would pass.
        if (IsIpLiteral(sServer)) {
            bOk = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), sServer.c_str()) == 1;
        } else {
            bOk = SSL_set_tlsext_host_name(m_pSsl, sServer.c_str()) == 1 && SSL_set1_host(m_pSsl, sServer.c_str()) == 1;
        }
    }
    std::string sWhy;
    while (bOk) {
        const int n = SSL_connect(m_pSsl);
        if (n == 1)
            break;
        const int nWhy = SSL_get_error(m_pSsl, n);
        if (nWhy == SSL_ERROR_WANT_READ || nWhy == SSL_ERROR_WANT_WRITE) {
            // The limit holds for each step of the handshake, not for all of them together.
            const int nReady = WaitFor(nWhy == SSL_ERROR_WANT_WRITE, kHandshakeWaitMs);
            if (nReady == 1)
                continue;
            sWhy = nReady == 0 ? "the handshake timed out" : std::strerror(errno);
            bOk = false;
            break;
        }
        // A certificate problem is reported in preference to the OpenSSL queue, because it tells
        // the user more.
        const long nVerify = SSL_get_verify_result(m_pSsl);
        sWhy = nVerify != X509_V_OK ? std::string("certificate check: ") + X509_verify_cert_error_string(nVerify)
                                    : OpenSslText();
        bOk = false;
    }
    if (bOk)
        return true;
    CloseSocket();
    SetSmtpError(kTlsRefused, false, false,
                 "CSmtpSSLConnect::StartTlsHandshake, the TLS handshake with " + sServer + " failed: " + sWhy);
    return false;
}

// An already open socket gives true at once and the arguments are ignored; call Disconnect first
// to change server or user. nMethod only decides whether to log in: the mechanism is chosen in
// Login from what the server offers.
bool CSmtpSSLConnect::Connect(const std::string& sServer, int nMethod, const std::string& sUser,
                              const std::string& sPassword, int nPort, const char* pszLocalAddress)
{
    (void)pszLocalAddress;
    if (m_nSocket >= 0)
        return true;
    m_Error.Clear();
    const bool bLogin = nMethod != kAuthNone && !sUser.empty();
    return ConnectRemoteServer(sServer, static_cast<uint16_t>(nPort), kStoredMode, bLogin, sUser.c_str(),
                               sPassword.c_str());
}

// Runs TCP connect, TLS, greeting, EHLO and login in that order, each failure closing what was
// opened. True means connected, not necessarily logged in: the login is skipped if none was asked
// for or the server does not offer AUTH.
bool CSmtpSSLConnect::ConnectRemoteServer(const std::string& sServer, uint16_t nPort, int nMode, bool bAuthenticate,
                                          const char* pszLogin, const char* pszPassword)
{
    CloseSocket();
    m_sServer = sServer;
    // Port 0 means the system's "mail" service, or 25 if that is not listed. s_port is in network
    // byte order, hence ntohs.
    if (nPort == 0) {
        const servent* pService = getservbyname("mail", "tcp");
        nPort = pService != nullptr ? ntohs(static_cast<uint16_t>(pService->s_port)) : 25;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(nPort);
    if (inet_pton(AF_INET, sServer.c_str(), &remote.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* pResult = nullptr;
        if (getaddrinfo(sServer.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
            SetSmtpError(EINVAL, false, false, "CSmtpSSLConnect::ConnectRemoteServer, Failed to get host IP");
            return false;
        }
        remote.sin_addr = reinterpret_cast<sockaddr_in*>(pResult->ai_addr)->sin_addr;
        freeaddrinfo(pResult);
    }
    m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        SetSmtpError(errno, false, false, "Failed to create client socket");
        return false;
    }
    // Non-blocking mode is set before connect, so that the wait for the server is bounded by
    // kConnectWaitMs and not by the system's own timeout.
    const int nFlags = fcntl(m_nSocket, F_GETFL, 0);
    if (nFlags < 0 || fcntl(m_nSocket, F_SETFL, nFlags | O_NONBLOCK) != 0) {
        // errno is saved before CloseSocket, whose calls may overwrite it.
        const int nErr = errno;
        CloseSocket();
        SetSmtpError(nErr, false, false, "CSmtpSSLConnect::ConnectRemoteServer, Failed to set socket non-block");
        return false;
    }
    if (::connect(m_nSocket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS) {
            const int nErr = errno;
            CloseSocket();
            SetSmtpError(nErr, false, false, "CSmtpSSLConnect::ConnectRemoteServer, Failed to connect host");
            return false;
        }
        const int nReady = WaitFor(true, kConnectWaitMs);
        int nSoError = 0;
        socklen_t nLength = sizeof nSoError;
        // A socket also becomes writable when the connect has failed, so SO_ERROR has to tell
        // success from refusal.
        if (nReady == 1 && getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &nSoError, &nLength) != 0)
            nSoError = errno;
        if (nReady != 1 || nSoError != 0) {
            const int nErr = nReady == 0 ? static_cast<int>(kTimedOut) : (nReady < 0 ? errno : nSoError);
            CloseSocket();
            SetSmtpError(nErr, false, false,
                         nReady == 0 ? "CSmtpSSLConnect::ConnectRemoteServer, waiting timeout"
                         : nReady < 0 ? "CSmtpSSLConnect::ConnectRemoteServer, Failed to set socket timeout"
                                      // the connect failed while it was under way (refused, unreachable)
                                      : "CSmtpSSLConnect::ConnectRemoteServer, Exception in setuping socket");
            return false;
        }
    }
    // A mode given here is stored and stays in force for later calls that pass kStoredMode.
    if (nMode != kStoredMode)
        m_nMode = nMode;
    FreeTls();
    if (m_nMode == kStartTls || m_nMode == kImplicitTls) {
        m_pContext = SSL_CTX_new(TLS_client_method());
        bool bReady = m_pContext != nullptr && SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION) == 1;
        if (bReady)
            bReady = m_sCaFile.empty() ? SSL_CTX_set_default_verify_paths(m_pContext) == 1
                                       : SSL_CTX_load_verify_locations(m_pContext, m_sCaFile.c_str(), nullptr) == 1;
        if (!bReady) {
            const std::string sWhy = OpenSslText();
            CloseSocket();
            SetSmtpError(kTlsRefused, false, false,
                         "CSmtpSSLConnect::ConnectRemoteServer, the TLS set-up failed: " + sWhy);
            return false;
        }
        // Makes a failed certificate check end the handshake. It must come before
        // StartTlsHandshake, as SSL_new copies the context's settings.
        SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
        if (m_nMode == kImplicitTls && !StartTlsHandshake(sServer))
            return false;
    }
    // With implicit TLS the greeting arrives encrypted, so the handshake is already done by now;
    // with STARTTLS it still arrives in clear.
    if (!ReadReply(command_list[kGreeting])) {
        CloseSocket();
        SetSmtpError(CSMTPConnection::kUnexpectedReply, false, false,
                     "CSmtpSSLConnect::ConnectRemoteServer, Get response from the server failed!");
        return false;
    }
    SendEhlo();
    if (m_nMode == kStartTls) {
        if (!SendStartTls())
            return false;
        // The server may offer other mechanisms once the connection is encrypted, and m_sReply
        // holds the STARTTLS answer at this point, so EHLO is sent again.
        SendEhlo();
    }
    if (!bAuthenticate || pszLogin == nullptr || *pszLogin == '\0' || !HasEhloKeyword(m_sReply, "AUTH"))
        return true;
    return Login(pszLogin, pszPassword);
}

// Always returns false, which lets Login write "try, or else fail" in one expression. It ends the
// session, so a new login needs a new connect.
bool CSmtpSSLConnect::LoginFailed(const char* pszReason)
{
    // Copied first, because the QUIT below overwrites m_sReply.
    const std::string sReply = m_sReply;
    if (m_bSessionOpen)
        SendQuit();
    CloseSocket();
    SetSmtpError(CSMTPConnection::kUnexpectedReply, false, false,
                 "CSmtpSSLConnect::ConnectRemoteServer, login failed, please check account and password and try "
                 "again");
    // A refused AUTH LOGIN says no more; the other ends name their reason
    // and the server's last reply.
    if (pszReason != nullptr) {
        m_Error.AddErrorText(pszReason, false);
        if (!sReply.empty())
            m_Error.AddErrorText(("Response:" + sReply).c_str(), false);
    }
    return false;
}

// Expects m_sReply to hold the EHLO reply still. Empty or null arguments keep the stored name and
// password. The first usable mechanism in the order LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5 is tried,
// and if it fails no other follows.
bool CSmtpSSLConnect::Login(const char* pszLogin, const char* pszPassword)
{
    if (pszLogin != nullptr && *pszLogin != '\0')
        m_sLogin = pszLogin;
    if (pszPassword != nullptr && *pszPassword != '\0') {
        // The old password is wiped before the new one is copied, so pszPassword must not point
        // into m_sPassword.
        WipeSecretText(m_sPassword);
        m_sPassword = pszPassword;
    }
    if (m_sLogin.empty() || m_sPassword.empty())
        return LoginFailed("no login name or password");
    // LOGIN and PLAIN send the password merely base64-encoded, so they need TLS or explicit
    // permission. The MD5 mechanisms do not send the password itself.
    const bool bPlain = m_pSsl != nullptr || PlainLoginAllowed();
    if (bPlain && HasEhloKeyword(m_sReply, "LOGIN"))
        return AuthLogin() || LoginFailed(nullptr);
    if (bPlain && HasEhloKeyword(m_sReply, "PLAIN"))
        return AuthPlain() || LoginFailed("PLAIN");
    if (HasEhloKeyword(m_sReply, "CRAM-MD5"))
        return AuthCramMd5() || LoginFailed("CRAM-MD5");
    if (HasEhloKeyword(m_sReply, "DIGEST-MD5"))
        return AuthDigestMd5() || LoginFailed("DIGEST-MD5");
    return LoginFailed("no mechanism in common");
}

// Takes three exchanges: the command and the name are each answered with 334, the password with
// 235. The encoded password is as good as the password, so its local copy is wiped too.
bool CSmtpSSLConnect::AuthLogin()
{
    if (!SendLine("AUTH LOGIN", kAuthLoginCmd) || !SendLine(EncodeBase64Text(m_sLogin.data(),
                                                                              static_cast<int32_t>(m_sLogin.size())),
                                                             kLoginName))
        return false;
    std::string sLine = EncodeBase64Text(m_sPassword.data(), static_cast<int32_t>(m_sPassword.size()));
    const bool bOk = SendLine(sLine, kPassword);
    WipeSecretText(sLine);
    return bOk;
}

bool CSmtpSSLConnect::AuthPlain()
{
    // The layout is an empty authorization identity, the name and the password, separated by zero
    // bytes: name "a" and password "b" make 4 bytes. The zeros are built by count because a "\0"
    // literal would add nothing.
    std::string sMessage = std::string(1, '\0') + m_sLogin + std::string(1, '\0') + m_sPassword;
    std::string sLine = "AUTH PLAIN " + EncodeBase64Text(sMessage.data(), static_cast<int32_t>(sMessage.size()));
    WipeSecretText(sMessage);
    // The reply is the final one: 235, as entry 8 expects.
    m_sSend.clear();
    const bool bOk = SendLine(sLine, kPassword);
    WipeSecretText(sLine);
    return bOk;
}

// Proves knowledge of the password by using it as the HMAC key over the server's challenge, and
// answers with the name, a blank and 32 hex digits.
bool CSmtpSSLConnect::AuthCramMd5()
{
    if (!SendLine("AUTH CRAM-MD5", kAuthCramCmd) || m_sReply.size() < 5)
        return false;
    // The challenge starts after "334 " and runs to the line end: in "334 QUJD\r\n" the '\r' is at
    // 8, so 8 - 4 = 4 characters are decoded.
    const size_t nEnd = m_sReply.find('\r');
    const std::string sChallenge = DecodeBase64Text(m_sReply.substr(4, nEnd == std::string::npos ? std::string::npos
                                                                                                   : nEnd - 4));
    unsigned char digest[16];
    HmacMd5(reinterpret_cast<const unsigned char*>(sChallenge.data()), sChallenge.size(),
            reinterpret_cast<const unsigned char*>(m_sPassword.data()), m_sPassword.size(), digest);
    const std::string sResponse = m_sLogin + " " + Hex(digest, 16);
    return SendLine(EncodeBase64Text(sResponse.data(), static_cast<int32_t>(sResponse.size())), kPassword);
}

// Answers the server's challenge, then acknowledges its second 334 with an empty line to receive
// the final 235. It fills m_sSend itself because SendLine would use the table's entry unchanged.
bool CSmtpSSLConnect::AuthDigestMd5()
{
    // The server's two 334 replies: the table's 335 is not what servers send.
    SmtpCommandEntry entry = *FindCommandEntry(kAuthDigestCmd);
    // The entry is a copy, so the shared table keeps its value.
    entry.nExpected = 334;
    m_sSend = "AUTH DIGEST-MD5\r\n";
    if (!SendCommand(entry) || !ReadReply(entry) || m_sReply.size() < 5)
        return false;
    const size_t nEnd = m_sReply.find('\r');
    const std::string sChallenge =
        DecodeBase64Text(m_sReply.substr(4, nEnd == std::string::npos ? std::string::npos : nEnd - 4));
    std::string sNonce, sRealm;
    bool bNonce = false, bRealm = false;
    if (!QuotedValue(sChallenge, "nonce", sNonce, bNonce) || !bNonce ||
        !QuotedValue(sChallenge, "realm", sRealm, bRealm))
        return false;
    // The digest URI is built from the peer's numeric address. IPv4 is enough, as
    // ConnectRemoteServer opens no other kind of socket.
    sockaddr_in peer{};
    socklen_t nLength = sizeof peer;
    char szPeer[INET_ADDRSTRLEN] = "";
    if (getpeername(m_nSocket, reinterpret_cast<sockaddr*>(&peer), &nLength) != 0 ||
        inet_ntop(AF_INET, &peer.sin_addr, szPeer, sizeof szPeer) == nullptr)
        return false;
    unsigned char aNonce[16];
    // A source that has been set replaces the OpenSSL random generator; otherwise a generator
    // failure ends the login, since the cnonce must not be predictable.
    if (m_NonceSource)
        m_NonceSource(aNonce, sizeof aNonce);
    else if (RAND_bytes(aNonce, sizeof aNonce) != 1)
        return false;
    const std::string sCnonce = Hex(aNonce, sizeof aNonce);
    const std::string sUri = std::string("smtp/") + szPeer;
    // The count is 1 because each login works with a newly received nonce and uses it once.
    const std::string sNc = "00000001";
    std::string sText = "charset=utf-8,username=\"" + m_sLogin + "\"";
    // An empty realm is left out of the message but still takes its empty place in the hash.
    if (!sRealm.empty())
        sText += ",realm=\"" + sRealm + "\"";
    sText += ",nonce=\"" + sNonce + "\",nc=" + sNc + ",cnonce=\"" + sCnonce + "\",digest-uri=\"" + sUri +
             "\",response=" + DigestMd5Response(m_sLogin, sRealm, m_sPassword, sNonce, sCnonce, sNc, sUri) +
             ",qop=auth";
    m_sSend = EncodeBase64Text(sText.data(), static_cast<int32_t>(sText.size())) + "\r\n";
    if (!SendCommand(entry) || !ReadReply(entry))
        return false;
    return SendLine("", kPassword);
}

// Leaves the stored login and the TLS context in place, and does nothing harmful when no
// connection is open.
bool CSmtpSSLConnect::Disconnect(bool bQuit)
{
    (void)bQuit;
    if (m_bSessionOpen)
        SendQuit();
    CloseSocket();
    return true;
}

// Records the error with the server's last reply and, unlike LoginFailed, leaves the connection
// open.
void CSmtpSSLConnect::FailTransfer(const std::string& sText)
{
    const std::string sReply = m_sReply;
    SetSmtpError(CSMTPConnection::kUnexpectedReply, false, false, sText);
    if (!sReply.empty())
        m_Error.AddErrorText(("Response:" + sReply).c_str());
}

// Writes the mail header and also the header of the first body part, up to the empty line. The
// first body must therefore be sent next, without a part header of its own.
void CSmtpSSLConnect::BuildHeader(std::string& sTarget, const std::string* pBoundary,
                                  const CSMTPMessage& message) const
{
    sTarget = "Date: " + MailDateText(message.DateTime()) + "\r\n";
    sTarget += "From: " + EncodeHeaderText(message.m_From.m_sName, message.GetCharset()) + " <" +
               message.m_From.m_sAddress + ">\r\n";
    if (!message.m_sXMailer.empty())
        sTarget += "X-Mailer: " + message.m_sXMailer + "\r\n";
    if (!message.m_ReplyTo.m_sAddress.empty())
        sTarget += "Reply-To: " + message.m_ReplyTo.m_sAddress + "\r\n";
    sTarget += "X-Priority: 3 (Normal)\r\nTo: ";
    for (size_t n = 0; n < m_To.size(); ++n)
        sTarget += (n > 0 ? "," : "") + m_To[n].first + "<" + m_To[n].second + ">";
    // This client writes two blanks after "Subject:", an empty subject too.
    sTarget += "\r\nSubject:  " + EncodeHeaderText(message.m_sSubject, message.GetCharset()) + "\r\n";
    sTarget += "MIME-Version: 1.0\r\n";
    // A message without child parts describes its root instead.
    const CSMTPBodyPart* pFirst = message.Root().GetChildPart(0);
    const CSMTPBodyPart& first = pFirst != nullptr ? *pFirst : message.Root();
    const std::string sType = message.GetHtmlText().empty() ? "text/plain" : "text/html";
    // With a boundary, the outer header ends here and the first part opens, so the type lines
    // below belong to that part. Without one they belong to the mail itself.
    if (pBoundary != nullptr) {
        sTarget += "Content-Type: multipart/mixed; boundary=\"" + *pBoundary + "\"\r\n\r\n--" + *pBoundary + "\r\n";
    }
    sTarget += "Content-Type: " + sType + "; charset=\"" + first.GetCharset() + "\"\r\n";
    sTarget += "Content-Transfer-Encoding: " + first.TransferEncoding() + "\r\n\r\n";
}

// A null address is ignored. The list feeds both the To header and the RCPT TO commands, so an
// entry added before SendMessage receives the mail too.
void CSmtpSSLConnect::AddToRecipient(const char* pszAddress, const char* pszName)
{
    if (pszAddress != nullptr)
        m_To.emplace_back(pszName != nullptr ? pszName : "", pszAddress);
}

// Checks the message locally before the first command, then runs MAIL FROM, RCPT TO, DATA, the
// parts and the end mark. True means that the server took the mail for at least one recipient; the
// others are listed in Refused().
bool CSmtpSSLConnect::SendMessage(const CSMTPMessage& message)
{
    Refused().clear();
    if (message.m_From.m_sAddress.empty()) {
        SetSmtpError(-1, true, true, "CSmtpSSLConnect::SendMessage, MAIL FROM is empty");
        return false;
    }
    if (!message.CheckFields(m_Error))
        return false;
    if (message.GetRecipientCount(CSMTPMessage::kTo) == 0) {
        SetSmtpError(-1, false, false, "CSmtpSSLConnect::SendMessage, the mail has no recipient");
        return false;
    }
    if (m_nSocket < 0 || !m_bSessionOpen) {
        SetSmtpError(ENOTCONN, false, false, "CSmtpSSLConnect::SendMessage, not connected");
        return false;
    }
    const CSMTPBodyPart& root = message.Root();
    // Attachments are tested before DATA, because after it the mail can only be abandoned by
    // dropping the connection.
    for (size_t n = 0; n < root.GetChildCount(); ++n) {
        const std::string& sPath = root.GetChildPart(n)->GetAttachment();
        if (!sPath.empty() && access(sPath.c_str(), R_OK) != 0) {
            SetSmtpError(errno, false, false, "CSmtpSSLConnect::SendMessage, an attachment cannot be read: " + sPath);
            return false;
        }
    }
    for (size_t n = 0; n < message.GetRecipientCount(CSMTPMessage::kTo); ++n)
        AddToRecipient(message.GetRecipient(n, CSMTPMessage::kTo)->m_sAddress.c_str());

    if (!SendLine("MAIL FROM:<" + message.m_From.m_sAddress + ">", kMailFrom)) {
        FailTransfer("CSmtpSSLConnect::SendMessage, MAIL FROM was refused");
        return false;
    }
    size_t nAccepted = 0;
    // A refused recipient does not stop the loop; the transfer fails only if none is accepted.
    for (const auto& to : m_To) {
        if (SendLine("RCPT TO:<" + to.second + ">", kRcptTo))
            ++nAccepted;
        else
            Refused().push_back(to.second);
    }
    if (nAccepted == 0) {
        FailTransfer("CSmtpSSLConnect::SendMessage, every recipient was refused");
        return false;
    }
    if (!SendLine("DATA", kData)) {
        FailTransfer("CSmtpSSLConnect::SendMessage, DATA was refused");
        return false;
    }
    const SmtpCommandEntry& block = command_list[kDataBlock];
    const std::string sBoundary = root.GetBoundary();
    // A single child is sent as a simple mail without boundaries, so multipart starts at two.
    const bool bMultipart = root.GetChildCount() >= 2;
    BuildHeader(m_sSend, bMultipart ? &sBoundary : nullptr, message);
    bool bSent = SendCommand(block);
    std::string sChunk;
    // Sends one part, and does nothing once an earlier step has failed, so the calls below need no
    // checks of their own. The server does not answer between blocks; its verdict comes after the
    // end mark.
    auto SendChunk = [&](const CSMTPBodyPart& part, bool bHeader) {
        if (!bSent)
            return;
        if (bHeader) {
            // The part header ends with its own empty line.
            part.GetHeader(m_sSend);
            bSent = SendCommand(block);
            if (!bSent)
                return;
        }
        if (!part.GetBody(sChunk)) {
            bSent = false;
            SetSmtpError(EIO, false, false, "CSmtpSSLConnect::SendMessage, a body part could not be read");
            return;
        }
        // The part headers and the closing line begin with their own line
        // breaks: a CRLF here would add an empty line to the text.
        m_sSend.swap(sChunk);
        sChunk.clear();
        bSent = SendCommand(block);
    };
    if (root.GetChildCount() > 0) {
        // The first part's header has already gone out with BuildHeader, hence false here and true
        // for the rest.
        SendChunk(*root.GetChildPart(0), false);
        for (size_t n = 1; n < root.GetChildCount(); ++n)
            SendChunk(*root.GetChildPart(n), true);
    } else if (!root.GetText().empty()) {
        SendChunk(root, false);
    } else {
        // A mail with no text still gets a body, made of one blank and a line break.
        m_sSend = " \r\n";
        bSent = SendCommand(block);
    }
    // The two dashes after the boundary mark the end of the last part; a reader could take the
    // mail as cut off without them.
    if (bSent && bMultipart) {
        m_sSend = "\r\n--" + sBoundary + "--\r\n";
        bSent = SendCommand(block);
    }
    if (!bSent) {
        // Without the end of data the server keeps nothing; a QUIT now would
        // only be more data.
        CloseSocket();
        // An error already recorded, such as an unreadable body part, is more exact and is kept.
        if (m_Error.m_nNumber == 0)
            SetSmtpError(EIO, false, false, "CSmtpSSLConnect::SendMessage, the mail could not be sent whole");
        return false;
    }
    // SendLine adds the final line break, so "\r\n.\r\n" goes out: a dot alone on its line ends
    // the data. The leading break makes this hold even if the body does not end with one.
    if (!SendLine("\r\n.", kEndOfData)) {
        FailTransfer("CSmtpSSLConnect::SendMessage, the mail was not accepted");
        return false;
    }
    return true;
}
