/*
 * Relays TCP connections from a loopback port to a target host and can break them on request or
 * after a number of client bytes. One thread, in Run, accepts, copies and closes; the caller's
 * methods change state under m_Mutex, wake that thread through a pipe and, for Cut and Restore,
 * wait on m_Applied until it has acted. Start must succeed before Cut or Restore, since both wait
 * without a time limit for the thread's answer.
 */
#include "common/tcpforwarder.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Connects a blocking socket to the target; -1 on failure.
int ConnectTo(const std::string& sHost, int nPort)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (getaddrinfo(sHost.c_str(), std::to_string(nPort).c_str(), &hints, &pList) != 0 ||
        pList == nullptr)
        return -1;
    // Only the first address of the list is tried. The connect blocks, and AcceptOne calls it on
    // the relay thread, so nothing is forwarded meanwhile.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, pList->ai_addr, pList->ai_addrlen) != 0) {
        close(fd);
        freeaddrinfo(pList);
        return -1;
    }
    freeaddrinfo(pList);
    return fd;
}

// Closes with a reset, so that the peer fails at once.
void Reset(int fd)
{
    // Linger on with zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger lingerOption = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption));
    close(fd);
}

bool WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the whole process. A short write continues with the rest.
        const ssize_t nWritten = send(fd, p, n, MSG_NOSIGNAL);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        p += nWritten;
        n -= static_cast<size_t>(nWritten);
    }
    return true;
}

} // namespace

CTcpForwarder::CTcpForwarder(const std::string& sTargetHost, int nTargetPort)
    : m_sTargetHost(sTargetHost), m_nTargetPort(nTargetPort)
{
}

CTcpForwarder::~CTcpForwarder()
{
    // The thread is joined before the descriptors it polls are closed; after that the pairs need
    // no lock. If Start failed, there is no thread to stop.
    if (m_Thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_bStop = true;
        }
        const char c = 0;
        (void)!write(m_WakePipe[1], &c, 1);
        m_Thread.join();
    }
    for (const Pair& pair : m_Pairs)
        ClosePair(pair);
    for (int fd : {m_nListen, m_WakePipe[0], m_WakePipe[1]})
        if (fd >= 0)
            close(fd);
}

bool CTcpForwarder::Start()
{
    // Non-blocking at both ends: the drain loop in Run ends when the pipe is empty, and a writer
    // never hangs on a full pipe, whose unread bytes wake the thread anyway.
    if (pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListen < 0)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    // The port is left zero, so the system picks a free one and getsockname reads it back. The
    // thread starts last, when the socket already listens.
    if (bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_nListen, 64) != 0 ||
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
        return false;
    m_nPort = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void CTcpForwarder::Cut()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bWantCut = true;
    const uint64_t nRequest = ++m_nRequests;
    const char c = 0;
    (void)!write(m_WakePipe[1], &c, 1);
    // The wait releases the mutex, which the thread needs to apply the request. On return the
    // request has been handled by the thread, not merely queued.
    m_Applied.wait(lock, [&] { return m_nRequestsDone >= nRequest; });
}

void CTcpForwarder::Restore()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Connections closed by a cut do not come back; only new ones are forwarded again.
    m_bWantCut = false;
    const uint64_t nRequest = ++m_nRequests;
    const char c = 0;
    (void)!write(m_WakePipe[1], &c, 1);
    m_Applied.wait(lock, [&] { return m_nRequestsDone >= nRequest; });
}

void CTcpForwarder::CutAfterClientBytes(uint64_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bCutByCount = false;
    // The threshold counts from the bytes already seen: after 500, asking for 100 sets 600. Zero
    // means no cut is pending, so a request for 0 becomes 1.
    m_nCutAtBytes = m_nClientBytes + std::max<uint64_t>(nBytes, 1);
}

bool CTcpForwarder::WaitForCut(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // True only for a cut by count, not for Cut. The flag outlasts Restore and is reset by the
    // next CutAfterClientBytes.
    return m_Applied.wait_for(lock, timeout, [&] { return m_bCutByCount; });
}

int CTcpForwarder::OpenConnections()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return static_cast<int>(m_Pairs.size());
}

int CTcpForwarder::ForwardedCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nForwarded;
}

int CTcpForwarder::RefusedCount()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_nRefused;
}

void CTcpForwarder::ClosePair(const Pair& pair)
{
    shutdown(pair.nClient, SHUT_RDWR);
    shutdown(pair.nServer, SHUT_RDWR);
    close(pair.nClient);
    close(pair.nServer);
}

// Runs on the relay thread with m_Mutex held by Run.
void CTcpForwarder::ApplyRequest()
{
    m_bCut = m_bWantCut;
    if (m_bCut) {
        // A cut asked for takes the place of a counted one still pending:
        // the count must not cut a later run after Restore.
        m_nCutAtBytes = 0;
        for (const Pair& pair : m_Pairs)
            ClosePair(pair);
        m_Pairs.clear();
    }
    // One pass answers every request made so far: with 3 and 4 both waiting, the count becomes 4,
    // both callers wake, and the later one's wish holds.
    m_nRequestsDone = m_nRequests;
    m_Applied.notify_all();
}

void CTcpForwarder::AcceptOne()
{
    const int nClient = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (nClient < 0)
        return;
    // The system completes the handshake from the listen queue, so during a cut a client may see
    // its connect succeed and then a reset. Only these count as refused, not a failed connect to
    // the target.
    if (m_bCut) {
        Reset(nClient);
        std::lock_guard<std::mutex> guard(m_Mutex);
        ++m_nRefused;
        return;
    }
    const int nServer = ConnectTo(m_sTargetHost, m_nTargetPort);
    if (nServer < 0) {
        Reset(nClient);
        return;
    }
    const int nOn = 1;
    setsockopt(nClient, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    setsockopt(nServer, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Pairs.push_back({nClient, nServer});
    ++m_nForwarded;
}

void CTcpForwarder::CaptureClientBytes(bool bOn)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_bCapture = bOn;
}

std::string CTcpForwarder::CapturedFromClients()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_sCaptured;
}

// False means the pair is finished: end of stream, an error or a failed write. An end from either
// side therefore closes both directions.
bool CTcpForwarder::Copy(int nFrom, int nTo, uint64_t& nCopied, std::string* pCapture)
{
    char buffer[65536];
    const ssize_t n = recv(nFrom, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    nCopied += static_cast<uint64_t>(n);
    if (pCapture != nullptr)
        pCapture->append(buffer, static_cast<size_t>(n));
    return WriteAll(nTo, buffer, static_cast<size_t>(n));
}

void CTcpForwarder::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (m_bStop)
                return;
            // Checked before each poll. A request arriving after this check has left a byte in the
            // pipe, so the poll returns at once.
            if (m_nRequestsDone != m_nRequests)
                ApplyRequest();
        }
        std::vector<pollfd> fds;
        fds.push_back({m_WakePipe[0], POLLIN, 0});
        fds.push_back({m_nListen, POLLIN, 0});
        for (const Pair& pair : m_Pairs) {
            fds.push_back({pair.nClient, POLLIN, 0});
            fds.push_back({pair.nServer, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 1000) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (read(m_WakePipe[0], drain, sizeof(drain)) > 0) {
            }
        }
        // Data first, then closes: indexes of fds follow m_Pairs as it was.
        std::vector<size_t> closing;
        uint64_t nFromClients = 0;
        std::string sFromClients;
        for (size_t i = 0; i < m_Pairs.size(); ++i) {
            // Two fixed entries come first, so pair 1 has its client at 4 and its server at 5.
            const pollfd& client = fds[2 + 2 * i];
            const pollfd& server = fds[3 + 2 * i];
            bool bOpen = true;
            uint64_t nBack = 0;
            if (client.revents != 0)
                bOpen = Copy(m_Pairs[i].nClient, m_Pairs[i].nServer, nFromClients, &sFromClients);
            if (bOpen && server.revents != 0)
                bOpen = Copy(m_Pairs[i].nServer, m_Pairs[i].nClient, nBack);
            if (!bOpen)
                closing.push_back(i);
        }
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_nClientBytes += nFromClients;
            if (m_bCapture)
                m_sCaptured += sFromClients;
            // Tested after the round's data was passed on, so the target may receive more than the
            // threshold.
            if (m_nCutAtBytes != 0 && m_nClientBytes >= m_nCutAtBytes) {
                // As a Cut the test asked for: every pair closed, new
                // connections refused until Restore.
                m_nCutAtBytes = 0;
                m_bWantCut = m_bCut = true;
                for (const Pair& pair : m_Pairs)
                    ClosePair(pair);
                m_Pairs.clear();
                // These indexes point into the list just emptied; using them would close
                // descriptors twice.
                closing.clear();
                m_bCutByCount = true;
                m_Applied.notify_all();
            }
        }
        if (!closing.empty()) {
            std::lock_guard<std::mutex> guard(m_Mutex);
            // Erased from the back so that earlier indexes stay valid: for 1 and 3, removing 3
            // first leaves 1 in place.
            for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
                ClosePair(m_Pairs[*it]);
                m_Pairs.erase(m_Pairs.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
        // Accepting comes last because a new pair has no entry in this round's fds.
        if (fds[1].revents != 0)
            AcceptOne();
    }
}
