/*
 * Moves bytes over one IPv4 TCP socket without blocking and keeps the outcome of the latest calls
 * in flags that other threads can read. A socket comes in through Attach or Connect, and both run
 * SetSocketOptions before data moves. Send and SendPair finish in AfterSend, while Receive does
 * its own bookkeeping. A serious send or receive error stores errno in m_nLastErrno and
 * hard-closes the socket; the caller just gets 0 and learns the rest from IsConnected and
 * GetLastErrno. Moved bytes also feed class-wide totals, from which GetTransferRates derives rates
 * over a sliding window.
 */
#include "api/socketsender.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/platform.h"

namespace {

// Type word of an operating-system error.
constexpr short kSystemErrorType = 0x307;
// Waits for an outgoing connection: passes (each of s_ConnectWait).
constexpr int kConnectPollPasses = 3;
// Type word of a message error (a message key).
constexpr int32_t kMessageErrorType = 0x301;
// Work block of the host-name look-up.
constexpr size_t kResolverBlockSize = 4096;

// Does nothing without a record, so Connect can pass its optional pError straight through.
void SetSystemError(CApiError* pError, long nNumber, const char* pszText, const char* pszCall)
{
    if (pError == nullptr)
        return;
    pError->SetError(nNumber, pszText, kSystemErrorType);
    pError->AddErrorText(pszCall);
}

} // namespace

std::atomic<int> SocketSender::sm_nTCPBufSize{0};
std::atomic<uint64_t> SocketSender::sm_nDeltaSent{0};
std::atomic<uint64_t> SocketSender::sm_nDeltaRecv{0};
// The first rate window starts when the program starts, so that the first
// report covers the bytes moved since then.
uint64_t SocketSender::sm_tDeltaTime = PlatformClockCount();
// Estimated bytes that the last cut of the rate window left in the totals. GetTransferRates takes
// them out again later; sm_bNeedAdjust tells that this is still to be done.
uint64_t SocketSender::sm_nSentDiscard = 0;
uint64_t SocketSender::sm_nRecvDiscard = 0;
bool SocketSender::sm_bNeedAdjust = false;
std::mutex SocketSender::sm_muxRateGet;

SocketSender::SocketSender(int nMaxSendPerCall) : m_nMaxSendPerCall(nMaxSendPerCall)
{
}

SocketSender::~SocketSender()
{
    // Frees a descriptor that is still held, also after a soft close, which leaves it open.
    Close(true);
}

void SocketSender::Attach(int nSocket, uint64_t nPeerAddress)
{
    // Stored first, because SetSocketOptions works on m_nSocket.
    m_nSocket = nSocket;
    SetSocketOptions();
    m_nPeerAddress = nPeerAddress;
    m_bAccepted = true;
}

void SocketSender::SetSocketOptions()
{
    int nOn = 1;
    setsockopt(m_nSocket, SOL_SOCKET, SO_KEEPALIVE, &nOn, sizeof(nOn));
    // Frames go out as soon as they are written: with the small-segment
    // delay, the second of two frames written back to back waits for the
    // acknowledgement of the first, which the peer delays (tens of
    // milliseconds) while it has nothing to send.
    setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    // On the connecting side this runs before connect, so the receive size is in place when TCP
    // negotiates its window scaling.
    int nSize = sm_nTCPBufSize.load();
    if (nSize != 0) {
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &nSize, sizeof(nSize));
        setsockopt(m_nSocket, SOL_SOCKET, SO_SNDBUF, &nSize, sizeof(nSize));
    }
    // Keeps the present flags and adds O_NONBLOCK; if they cannot be read, 0 stands in for them.
    const int nFlags = fcntl(m_nSocket, F_GETFL, 0);
    fcntl(m_nSocket, F_SETFL, (nFlags < 0 ? 0 : nFlags) | O_NONBLOCK);
    // What was learned about an earlier connection must not carry over to this one.
    m_bLastSendMoved = false;
    m_bLastReceiveMoved = false;
    m_bLastReceiveFilled = false;
    m_bPeerEnded = false;
}

long SocketSender::Send(const void* pData, unsigned nLen)
{
    errno = 0;
    size_t nOffer = nLen;
    // A limit of 0 or less offers the whole block. The result can be shorter than nLen, so the
    // rest is left to the caller.
    if (m_nMaxSendPerCall > 0 && nOffer > static_cast<size_t>(m_nMaxSendPerCall))
        nOffer = static_cast<size_t>(m_nMaxSendPerCall);
    // MSG_NOSIGNAL: a peer that has gone away must not raise SIGPIPE.
    return AfterSend(send(m_nSocket, pData, nOffer, MSG_DONTWAIT | MSG_NOSIGNAL));
}

long SocketSender::SendPair(const void* p1, unsigned n1, const void* p2, unsigned n2)
{
    errno = 0;
    size_t nFirst = n1;
    size_t nSecond = n2;
    if (m_nMaxSendPerCall > 0) {
        const auto nLimit = static_cast<size_t>(m_nMaxSendPerCall);
        // The first block uses up the limit before the second: with a limit of 100, blocks of 80
        // and 50 give 80 and 20, blocks of 150 and 50 give 100 and 0.
        nFirst = std::min(nFirst, nLimit);
        nSecond = std::min(nSecond, nLimit - nFirst);
    }
    iovec parts[2];
    int nParts = 0;
    if (nFirst != 0)
        parts[nParts++] = iovec{const_cast<void*>(p1), nFirst};
    if (nSecond != 0)
        parts[nParts++] = iovec{const_cast<void*>(p2), nSecond};
    // Two empty blocks make no system call and leave the flags as they were.
    if (nParts == 0)
        return 0;
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(nParts);
    // The result counts both blocks together, so a value above nFirst means that part of the
    // second went out too.
    return AfterSend(sendmsg(m_nSocket, &message, MSG_DONTWAIT | MSG_NOSIGNAL));
}

// Must directly follow the send call, since it reads the errno which that call left. A full socket
// buffer or an interrupting signal gives 0 with the socket still open.
long SocketSender::AfterSend(ssize_t nSent)
{
    if (nSent > 0) {
        sm_nDeltaSent.fetch_add(static_cast<uint64_t>(nSent));
        m_bLastSendMoved = true;
        return static_cast<long>(nSent);
    }
    m_bLastSendMoved = false;
    if (nSent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        // Kept before Close, whose system calls may change errno.
        m_nLastErrno = errno;
        Close(true);
    }
    return 0;
}

long SocketSender::Receive(void* pBuf, unsigned nSize)
{
    const ssize_t n = recv(m_nSocket, pBuf, nSize, MSG_DONTWAIT);
    // A call that filled the buffer exactly may have left more bytes waiting in the socket.
    m_bLastReceiveFilled = n > 0 && static_cast<size_t>(n) == nSize;
    if (n > 0) {
        m_bLastReceiveMoved = true;
        sm_nDeltaRecv.fetch_add(static_cast<uint64_t>(n));
        return static_cast<long>(n);
    }
    if (n == 0) {
        // End of stream (a call without room answers 0 too, and says
        // nothing): the manager thread closes the connection.
        if (nSize != 0)
            m_bPeerEnded = true;
        m_bLastReceiveMoved = false;
        return 0;
    }
    // An interrupted call tells nothing about the stream, so m_bLastReceiveMoved keeps its earlier
    // value.
    if (errno == EINTR)
        return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        m_nLastErrno = errno;
        Close(true);
        if (nSize != 0)
            memset(pBuf, 0, nSize);
    }
    m_bLastReceiveMoved = false;
    return 0;
}

void SocketSender::Close(bool bHard)
{
    if (!bHard) {
        // Only the answer of IsConnected changes here; the descriptor stays open until a hard
        // close.
        m_bSoftClosed = true;
        return;
    }
    // The exchange hands the descriptor to just one of several closing threads. Closing the same
    // number twice could hit a descriptor that the process has opened since.
    const int nSocket = m_nSocket.exchange(-1);
    if (nSocket != -1) {
        shutdown(nSocket, SHUT_RDWR);
        close(nSocket);
    }
}

bool SocketSender::IsConnected()
{
    return !m_bSoftClosed && m_nSocket != -1;
}

uint64_t SocketSender::GetPeerAddress()
{
    return m_nPeerAddress;
}

bool SocketSender::LastSendMoved()
{
    return m_bLastSendMoved;
}

bool SocketSender::LastReceiveMoved()
{
    return m_bLastReceiveMoved;
}

bool SocketSender::LastReceiveFilled()
{
    return m_bLastReceiveFilled;
}

bool SocketSender::PeerEnded()
{
    return m_bPeerEnded;
}

int SocketSender::GetLastErrno()
{
    return m_nLastErrno;
}

// Reading SO_ERROR also clears it in the kernel, so the value is kept here. Without a pending
// error the earlier m_nLastErrno stays.
void SocketSender::TakeSocketError()
{
    const int nSocket = m_nSocket.load();
    int nError = 0;
    socklen_t nLength = sizeof(nError);
    if (nSocket >= 0 && getsockopt(nSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 && nError != 0)
        m_nLastErrno = nError;
}

bool SocketSender::IsAccepted()
{
    return m_bAccepted;
}

// Resolves the name, sets up and optionally binds the socket, then connects and waits for the
// outcome. Each failure after the socket exists closes it again, so a false result leaves no
// descriptor behind.
bool SocketSender::Connect(const char* pszHost, int nPort, CApiError* pError)
{
    errno = 0;

    // The resolver's work block.
    std::unique_ptr<char, decltype(&free)> pWork(static_cast<char*>(malloc(kResolverBlockSize)), &free);
    if (!pWork) {
        if (pError != nullptr)
            SetKeyError(*pError, kMessageErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                        static_cast<int64_t>(kResolverBlockSize));
        return false;
    }
    struct hostent entry {};
    struct hostent* pEntry = nullptr;
    int nResolverError = 0;
    const int nCall = gethostbyname_r(pszHost ? pszHost : "", &entry, pWork.get(), kResolverBlockSize,
                                      &pEntry, &nResolverError);
    // The length check protects the memcpy below, which copies exactly one IPv4 address.
    if (nCall != 0 || pEntry == nullptr || pEntry->h_addr_list == nullptr ||
        pEntry->h_addr_list[0] == nullptr || pEntry->h_length != static_cast<int>(sizeof(in_addr))) {
        m_nLastErrno = EINVAL;
        // A failing call names the resolver call itself; a name without an
        // (IPv4) address the look-up.
        SetSystemError(pError, nResolverError, hstrerror(nResolverError),
                       nCall != 0 ? "gethostbyname_r" : "gethostbyname");
        return false;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    memcpy(&addr.sin_addr, pEntry->h_addr_list[0], sizeof(addr.sin_addr));
    // The address list lies inside the work block, so the block is released only after the copy.
    pWork.reset();
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));

    m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nSocket == -1) {
        m_nLastErrno = errno;
        SetSystemError(pError, m_nLastErrno, nullptr, "socket");
        return false;
    }

    // Also makes the socket non-blocking, which is why connect below can answer EINPROGRESS and
    // poll does the waiting.
    SetSocketOptions();
    if (m_nSourceAddress != 0) {
        struct sockaddr_in source {};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(m_nSourceAddress);
        // The source port is left at 0, so the system picks one.
        if (::bind(m_nSocket.load(), reinterpret_cast<struct sockaddr*>(&source), sizeof(source)) != 0) {
            m_nLastErrno = errno;
            Close(true);
            SetSystemError(pError, m_nLastErrno, nullptr, "bind");
            return false;
        }
    }
    errno = 0;
    auto succeed = [&]() {
        m_nPeerAddress = ntohl(addr.sin_addr.s_addr);
        m_bAccepted = false;
        return true;
    };
    // nErr holds the errno as it was before Close could change it.
    auto fail = [&](int nErr, const char* pszCall) {
        m_nLastErrno = nErr;
        Close(true);
        SetSystemError(pError, nErr, nullptr, pszCall);
        return false;
    };

    if (connect(m_nSocket, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0)
        return succeed();
    if (errno != EINPROGRESS)
        return fail(errno, "connect");

    // Silence for one whole wait fails at once. A further pass comes only when poll reported
    // something other than POLLOUT and the socket holds no error.
    for (int nPass = 0; nPass < kConnectPollPasses; ++nPass) {
        struct pollfd pfd;
        pfd.fd = m_nSocket;
        pfd.events = POLLOUT | POLLERR | POLLHUP | POLLNVAL;
        pfd.revents = 0;
        const int nReady = poll(&pfd, 1, s_ConnectWait.Ms());
        if (nReady < 0)
            return fail(errno, "poll");
        if (nReady == 0)
            return fail(ETIMEDOUT, "poll timeout");
        int nSoError = 0;
        socklen_t nLen = sizeof(nSoError);
        // A refused connection makes the socket ready as well, so readiness alone proves nothing;
        // SO_ERROR tells success from failure.
        if (getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &nSoError, &nLen) != 0) {
            m_nLastErrno = errno;
            if (pError != nullptr) {
                pError->SetSystemError();
                pError->AddErrorText("getsockopt");
            }
            Close(true);
            return false;
        }
        if (nSoError != 0)
            return fail(nSoError, "getsockopt");
        if (pfd.revents & POLLOUT)
            return succeed();
    }
    return fail(ETIMEDOUT, "nothing selected");
}

void SocketSender::GetTransferRates(uint64_t& nSentRate, uint64_t& nRecvRate)
{
    // Guards the window's start and discard values. The totals are atomic because senders add to
    // them without this lock.
    std::lock_guard<std::mutex> lock(sm_muxRateGet);
    const uint64_t nNow = PlatformClockCount();
    // Keeps the unsigned subtraction below from wrapping when the clock went back.
    if (nNow < sm_tDeltaTime)
        sm_tDeltaTime = 0;
    uint64_t t0 = sm_tDeltaTime;
    uint64_t nElapsed = nNow - t0;

    // Drops the estimated 3000 ms once enough measured time follows the cut. A cut at 50000 sets
    // the start to 47000; a call at 53001 sees 6001 ms, moves the start to 50000 and keeps 3001 ms
    // of really counted bytes.
    if (nElapsed >= 6001 && sm_bNeedAdjust) {
        t0 += 3000;
        sm_tDeltaTime = t0;
        nElapsed -= 3000;
        sm_nDeltaRecv.fetch_sub(sm_nRecvDiscard);
        sm_nDeltaSent.fetch_sub(sm_nSentDiscard);
        sm_bNeedAdjust = false;
    }

    const uint64_t nSent = sm_nDeltaSent.load();
    const uint64_t nRecv = sm_nDeltaRecv.load();
    // No time has passed, so the plain totals are returned instead of dividing by zero.
    if (nElapsed == 0) {
        nSentRate = nSent;
        nRecvRate = nRecv;
        return;
    }
    nSentRate = nSent * 1000 / nElapsed;
    nRecvRate = nRecv * 1000 / nElapsed;

    if (nElapsed >= 10000) {
        // Keep only the last 3000 ms of the window: the totals shrink to what
        // the window's average rate gives over those 3000 ms, so that the
        // rate stays the same across the cut.  Bytes counted by other threads
        // since the totals were read are kept.
        const uint64_t nNewSent = nSent * 3000 / nElapsed;
        const uint64_t nNewRecv = nRecv * 3000 / nElapsed;
        // With 20000 bytes in 10000 ms the rate is 2000 per second; 6000 bytes stay and 14000 go,
        // and 6000 over 3000 ms is again 2000.
        sm_nDeltaSent.fetch_sub(nSent - nNewSent);
        sm_nDeltaRecv.fetch_sub(nRecv - nNewRecv);
        sm_tDeltaTime = nNow - 3000;
        sm_nSentDiscard = nNewSent;
        sm_nRecvDiscard = nNewRecv;
        sm_bNeedAdjust = true;
    }
}
