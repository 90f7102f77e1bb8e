#include "sshconnection.h"

#include "pluginlog.h"
#include "settings.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

const unsigned int kWindowSize = 2097152;
const unsigned int kPacketSize = 32768;
const size_t kReadBuffer = 16384;
const size_t kMaxOutput = 64u * 1024 * 1024;
const int kLongestWaitMs = 10000;
// Waits of the closing steps once the deadline has passed.
const int kClosingWaitMs = 1000;
const int kClosingTries = 5;

// The password that kbd_callback answers with: process-wide, since the
// library's callback has no argument of ours (one login at a time).
std::string callback_password;

void DebugLine(const std::string& sText)
{
    if (Logger::Enabled(Logger::DEBUG)) {
        Logger line(Logger::DEBUG);
        line << sText;
    }
}

std::string LastLibraryError(LIBSSH2_SESSION* pSession)
{
    char* pMessage = nullptr;
    int nLength = 0;
    if (pSession == nullptr)
        return std::string();
    libssh2_session_last_error(pSession, &pMessage, &nLength, 0);
    return pMessage != nullptr ? std::string(pMessage, static_cast<size_t>(std::max(nLength, 0))) : std::string();
}

int KnownHostKeyType(int nHostKeyType)
{
    switch (nHostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    }
    return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
}

std::string HexFingerprint(LIBSSH2_SESSION* pSession)
{
    const char* p = libssh2_hostkey_hash(pSession, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (p == nullptr)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (i > 0)
            s += ':';
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s;
}

} // namespace

// Answers a keyboard-interactive request only when it is exactly one prompt
// that does not echo (a password prompt); the library frees the answer.
static LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(kbd_callback)
{
    (void)name;
    (void)name_len;
    (void)instruction;
    (void)instruction_len;
    (void)abstract;
    if (num_prompts != 1 || prompts[0].echo != 0)
        return;
    char* pCopy = static_cast<char*>(malloc(callback_password.size() + 1));
    if (pCopy == nullptr)
        return;
    memcpy(pCopy, callback_password.c_str(), callback_password.size() + 1);
    responses[0].text = pCopy;
    responses[0].length = static_cast<unsigned int>(callback_password.size());
}

SshConnection::SshConnection()
    : m_pSession(nullptr), m_nSocket(-1), m_bConnected(false), m_bLibraryStarted(false),
      m_Deadline(std::chrono::steady_clock::now())
{
}

SshConnection::~SshConnection()
{
    if (m_bConnected)
        disconnect();
    else
        Release();
    m_sPassword.assign(m_sPassword.size(), '\0');
}

void SshConnection::StartDeadline(int nSeconds)
{
    m_Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
}

int SshConnection::waitsocket(int nSocket, LIBSSH2_SESSION* pSession)
{
    struct pollfd pfd;
    pfd.fd = nSocket;
    pfd.events = 0;
    pfd.revents = 0;
    const int nDirections = libssh2_session_block_directions(pSession);
    if (nDirections & LIBSSH2_SESSION_BLOCK_INBOUND)
        pfd.events |= POLLIN;
    if (nDirections & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        pfd.events |= POLLOUT;
    if (pfd.events == 0)
        return 1;
    const auto msLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - std::chrono::steady_clock::now()).count();
    const int nWait = msLeft <= 0 ? kClosingWaitMs : static_cast<int>(std::min<long long>(msLeft, kLongestWaitMs));
    int n = 0;
    do {
        n = poll(&pfd, 1, nWait);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool SshConnection::ConnectSocket(const std::string& sHost, int nPort, std::string& sError)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(nPort));
    if (inet_pton(AF_INET, sHost.c_str(), &sin.sin_addr) != 1) {
        sError = "failed to connect!";
        return false;
    }
    m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_nSocket < 0) {
        sError = "failed to connect!";
        return false;
    }
    // A command's requests are small packets, each answered before the next:
    // without this every one may wait for the host's delayed acknowledgement.
    const int nNoDelay = 1;
    setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay));
    if (connect(m_nSocket, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)) == 0)
        return true;
    if (errno != EINPROGRESS) {
        sError = "failed to connect!";
        return false;
    }
    for (;;) {
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_Deadline - std::chrono::steady_clock::now()).count();
        if (msLeft <= 0) {
            sError = "failed to connect! (timed out)";
            return false;
        }
        struct pollfd pfd = {m_nSocket, POLLOUT, 0};
        const int n = poll(&pfd, 1, static_cast<int>(std::min<long long>(msLeft, kLongestWaitMs)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            sError = "failed to connect!";
            return false;
        }
        if (n == 0)
            continue;
        int nSocketError = 0;
        socklen_t cb = sizeof(nSocketError);
        if (getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &nSocketError, &cb) != 0 || nSocketError != 0) {
            sError = "failed to connect!";
            return false;
        }
        return true;
    }
}

bool SshConnection::CheckHostKey(int nPort, std::string& sError)
{
    size_t cbKey = 0;
    int nType = 0;
    const char* pKey = libssh2_session_hostkey(m_pSession, &cbKey, &nType);
    const std::string sFile = zfsplugin::KnownHostsFile();
    if (pKey == nullptr) {
        sError = "Host key verification failed: the host " + m_sHost + " sent no key";
        return false;
    }
    LIBSSH2_KNOWNHOSTS* pKnown = libssh2_knownhost_init(m_pSession);
    if (pKnown == nullptr) {
        sError = "Host key verification failed: " + LastLibraryError(m_pSession);
        return false;
    }
    bool bMatch = false;
    if (libssh2_knownhost_readfile(pKnown, sFile.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        sError = "Host key verification failed: the known hosts file " + sFile + " cannot be read";
    } else {
        struct libssh2_knownhost* pEntry = nullptr;
        const int nCheck = libssh2_knownhost_checkp(
            pKnown, m_sHost.c_str(), nPort, pKey, cbKey,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(nType), &pEntry);
        const std::string sWhat = " (key SHA256 " + HexFingerprint(m_pSession) + ")";
        switch (nCheck) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            bMatch = true;
            break;
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            sError = "Host key verification failed: the key of " + m_sHost + " has changed" + sWhat +
                     "; it does not match the known hosts file " + sFile;
            break;
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            sError = "Host key verification failed: " + m_sHost + " is not in the known hosts file " + sFile + sWhat;
            break;
        default:
            sError = "Host key verification failed: " + LastLibraryError(m_pSession);
            break;
        }
    }
    libssh2_knownhost_free(pKnown);
    return bMatch;
}

void SshConnection::Release()
{
    if (m_pSession != nullptr) {
        for (int i = 0; i < kClosingTries && libssh2_session_free(m_pSession) == LIBSSH2_ERROR_EAGAIN; ++i)
            waitsocket(m_nSocket, m_pSession);
        m_pSession = nullptr;
    }
    if (m_nSocket >= 0) {
        close(m_nSocket);
        m_nSocket = -1;
    }
    if (m_bLibraryStarted) {
        libssh2_exit();
        m_bLibraryStarted = false;
    }
}

bool SshConnection::sshconnect(const std::string& sHost, const std::string& sUser, const std::string& sPassword,
                               std::string& sError)
{
    DebugLine("sshconnect");
    if (sHost.empty() || sUser.empty() || sPassword.empty())
        return false;
    if (m_bConnected)
        disconnect();
    m_sHost = sHost;
    m_sUser = sUser;
    m_sPassword = sPassword;

    int nPort = 22;
    int nTimeout = 120;
    if (!zfsplugin::SshPort(nPort, sError) || !zfsplugin::CommandTimeoutSeconds(nTimeout, sError)) {
        DebugLine(sError);
        return false;
    }
    StartDeadline(nTimeout);

    const int rc = libssh2_init(0);
    if (rc != 0) {
        sError = "libssh2 initialization failed: " + std::to_string(rc);
        DebugLine(sError);
        return false;
    }
    m_bLibraryStarted = true;

    if (!ConnectSocket(sHost, nPort, sError)) {
        DebugLine(sError);
        Release();
        return false;
    }
    m_pSession = libssh2_session_init();
    if (m_pSession == nullptr) {
        Release();
        return false;
    }
    DebugLine("Session created");
    libssh2_session_set_blocking(m_pSession, 0);

    int r = 0;
    while ((r = libssh2_session_handshake(m_pSession, m_nSocket)) == LIBSSH2_ERROR_EAGAIN && !DeadlinePassed())
        waitsocket(m_nSocket, m_pSession);
    if (r != 0) {
        sError = "Failure establishing SSH session: " + std::to_string(r);
        DebugLine(sError);
        Release();
        return false;
    }

    if (!CheckHostKey(nPort, sError)) {
        DebugLine(sError);
        m_bConnected = true; // the disconnect sequence ends the session
        disconnect();
        return false;
    }

    callback_password = m_sPassword;
    while ((r = libssh2_userauth_keyboard_interactive_ex(m_pSession, m_sUser.c_str(),
                                                         static_cast<unsigned int>(m_sUser.size()), &kbd_callback)) ==
               LIBSSH2_ERROR_EAGAIN &&
           !DeadlinePassed())
        waitsocket(m_nSocket, m_pSession);
    if (r != 0 && !DeadlinePassed()) {
        while ((r = libssh2_userauth_password_ex(m_pSession, m_sUser.c_str(), static_cast<unsigned int>(m_sUser.size()),
                                                 m_sPassword.c_str(), static_cast<unsigned int>(m_sPassword.size()),
                                                 nullptr)) == LIBSSH2_ERROR_EAGAIN &&
               !DeadlinePassed())
            waitsocket(m_nSocket, m_pSession);
    }
    callback_password.assign(callback_password.size(), '\0');
    callback_password.clear();
    if (r == 0) {
        m_bConnected = true;
        return true;
    }
    if (r == LIBSSH2_ERROR_EAGAIN)
        sError = "Authentication by password failed: timed out after " + std::to_string(nTimeout) + " s";
    else
        sError = "Authentication by password failed: " + LastLibraryError(m_pSession);
    DebugLine(sError);
    m_bConnected = true;
    disconnect();
    return false;
}

LIBSSH2_CHANNEL* SshConnection::createchannel(std::string& sError)
{
    LIBSSH2_CHANNEL* pChannel = nullptr;
    while ((pChannel = libssh2_channel_open_ex(m_pSession, "session", sizeof("session") - 1, kWindowSize, kPacketSize,
                                               nullptr, 0)) == nullptr &&
           libssh2_session_last_errno(m_pSession) == LIBSSH2_ERROR_EAGAIN && !DeadlinePassed())
        waitsocket(m_nSocket, m_pSession);
    if (pChannel == nullptr) {
        sError = "Error";
        DebugLine("Error");
    }
    return pChannel;
}

bool SshConnection::closechannel(LIBSSH2_CHANNEL* pChannel)
{
    if (pChannel == nullptr)
        return false;
    for (int i = 0; i < kClosingTries && libssh2_channel_free(pChannel) == LIBSSH2_ERROR_EAGAIN; ++i)
        waitsocket(m_nSocket, m_pSession);
    return true;
}

bool SshConnection::execute(const std::string& sCommand, SshCommandResult& r, std::string& sError)
{
    if (!m_bConnected) {
        sError = "Connect has not been called yet.";
        return false;
    }
    int nTimeout = 120;
    if (!zfsplugin::CommandTimeoutSeconds(nTimeout, sError))
        return false;
    StartDeadline(nTimeout);
    LIBSSH2_CHANNEL* pChannel = createchannel(sError);
    if (pChannel == nullptr)
        return false;

    int rc = 0;
    while ((rc = libssh2_channel_process_startup(pChannel, "exec", sizeof("exec") - 1, sCommand.data(),
                                                 static_cast<unsigned int>(sCommand.size()))) == LIBSSH2_ERROR_EAGAIN &&
           !DeadlinePassed())
        waitsocket(m_nSocket, m_pSession);
    if (rc != 0) {
        sError = "Error";
        if (rc == LIBSSH2_ERROR_EAGAIN)
            Abandon(pChannel);
        else
            closechannel(pChannel);
        return false;
    }

    SshCommandResult result;
    std::string sReadError;
    char buffer[kReadBuffer];
    for (;;) {
        if (DeadlinePassed()) {
            sReadError = "the command did not end within " + std::to_string(nTimeout) + " s";
            break;
        }
        const ssize_t nOut = libssh2_channel_read_ex(pChannel, 0, buffer, sizeof(buffer));
        if (nOut > 0)
            result.sOutput.append(buffer, static_cast<size_t>(nOut));
        const ssize_t nErr = libssh2_channel_read_ex(pChannel, SSH_EXTENDED_DATA_STDERR, buffer, sizeof(buffer));
        if (nErr > 0)
            result.sErrorOutput.append(buffer, static_cast<size_t>(nErr));
        if ((nOut < 0 && nOut != LIBSSH2_ERROR_EAGAIN) || (nErr < 0 && nErr != LIBSSH2_ERROR_EAGAIN)) {
            sReadError = "libssh2_channel_read returned: " + LastLibraryError(m_pSession);
            break;
        }
        if (result.sOutput.size() + result.sErrorOutput.size() > kMaxOutput) {
            sReadError = "the command's output passed " + std::to_string(kMaxOutput) + " bytes";
            break;
        }
        if (nOut > 0 || nErr > 0)
            continue;
        if (libssh2_channel_eof(pChannel) == 1) {
            result.sReadEnd = "libssh2_channel_read returned: " + LastLibraryError(m_pSession);
            break;
        }
        waitsocket(m_nSocket, m_pSession);
    }
    if (!sReadError.empty()) {
        // The session's state is no longer known: it ends with the channel,
        // without waiting for the host.
        sError = sReadError;
        DebugLine(sError);
        Abandon(pChannel);
        return false;
    }

    while ((rc = libssh2_channel_close(pChannel)) == LIBSSH2_ERROR_EAGAIN && !DeadlinePassed())
        waitsocket(m_nSocket, m_pSession);
    if (rc == 0) {
        while ((rc = libssh2_channel_wait_closed(pChannel)) == LIBSSH2_ERROR_EAGAIN && !DeadlinePassed())
            waitsocket(m_nSocket, m_pSession);
    }
    if (rc != 0) {
        sError = rc == LIBSSH2_ERROR_EAGAIN ? "the channel did not close within " + std::to_string(nTimeout) + " s"
                                            : "libssh2_channel_close returned: " + LastLibraryError(m_pSession);
        DebugLine(sError);
        Abandon(pChannel);
        return false;
    }
    result.nExitStatus = libssh2_channel_get_exit_status(pChannel);
    char* pSignal = nullptr;
    size_t cbSignal = 0;
    if (libssh2_channel_get_exit_signal(pChannel, &pSignal, &cbSignal, nullptr, nullptr, nullptr, nullptr) == 0 &&
        pSignal != nullptr) {
        result.sExitSignal.assign(pSignal, cbSignal);
        libssh2_free(m_pSession, pSignal);
    }
    if (!result.sExitSignal.empty())
        result.nExitStatus = -1;
    closechannel(pChannel);
    r = std::move(result);
    return true;
}

void SshConnection::Abandon(LIBSSH2_CHANNEL* pChannel)
{
    // With the socket shut, the library's closing steps fail at once
    // instead of waiting for a host that does not answer.
    if (m_nSocket >= 0)
        shutdown(m_nSocket, SHUT_RDWR);
    closechannel(pChannel);
    disconnect();
}

void SshConnection::disconnect()
{
    if (m_pSession != nullptr) {
        for (int i = 0; i < kClosingTries &&
                        libssh2_session_disconnect_ex(m_pSession, SSH_DISCONNECT_BY_APPLICATION, "Shutdown Session", "") ==
                            LIBSSH2_ERROR_EAGAIN;
             ++i)
            waitsocket(m_nSocket, m_pSession);
    }
    Release();
    m_bConnected = false;
}

bool SshConnection::isFreeBSD()
{
    SshCommandResult r;
    std::string sError;
    if (!execute("uname -o | grep FreeBSD", r, sError))
        return true;
    return !r.sOutput.empty();
}
