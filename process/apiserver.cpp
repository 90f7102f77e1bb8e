// CApiServer: binding, the accept loop, opening and closing connections,
// stopping.
#include "process/apiserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "api/apimanager.h"
#include "api/encryptionbuffer.h"
#include "api/eventlog.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/logger.h"
#include "platform/platform.h"
#include "platform/qvdebug.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"
#include "process/udpresponder.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/localizedstring.h"

namespace {

// Type words of the records this file writes.
constexpr int32_t kInfoType = 0x102;      // information, category 2
constexpr int32_t kSystemType = 0x307;    // operating-system error
constexpr int32_t kListenerErrorType = 0x302;

// strerror_r comes in two forms; both end up as text here.
inline const char* PickErrorText(const char* pszResult, const char*)
{
    // The GNU form returns the address of the text, which need not lie in the buffer passed in.
    return pszResult;
}
inline const char* PickErrorText(int nResult, const char* pszBuffer)
{
    // The POSIX form returns a status and writes into the buffer. Overload resolution on the
    // return type of strerror_r picks the right function at compile time.
    return nResult == 0 ? pszBuffer : "Unknown error";
}

std::string SystemErrorText(int nError)
{
    char szBuffer[256] = {};
    return PickErrorText(strerror_r(nError, szBuffer, sizeof(szBuffer)), szBuffer);
}

// "<prefix>: <system error text>" on standard error, as perror writes it.
void WriteSystemError(const char* pszPrefix, int nError)
{
    std::fprintf(stderr, "%s: %s\n", pszPrefix, SystemErrorText(nError).c_str());
}

// The localisation library's port-in-use message, formatted with the port
// and the system's text for the error, to the system log at error level.
void LogPortInUse(int nPort, int nError)
{
    const char* pszHex = ENC_MSG_PORT_IN_USE.c_str();
    // One byte for every two hex digits and two more, all zero at first, so the decoded format
    // ends in a zero byte.
    std::vector<char> format(std::strlen(pszHex) / 2 + 2, '\0');
    EncHexString2Binary(pszHex, format.data());
    const std::string sError = SystemErrorText(nError);
    char szLine[1024];
    // The format comes from the library's own catalogue ("%ld" then "%s").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(szLine, sizeof(szLine), format.data(), static_cast<long>(nPort), sError.c_str());
#pragma GCC diagnostic pop
    g_PlatformLogger.LogMessage(szLine, -1, 2);
}

void CloseSocket(int nSocket)
{
    if (nSocket < 0)
        return;
    // shutdown acts on the connection itself and wakes a thread blocked on it, which close alone
    // does not do.
    shutdown(nSocket, SHUT_RDWR);
    close(nSocket);
}

// Accept errors that a peer causes (Linux reports a connection that failed
// before it was taken as an error of accept): the next connection is fine.
bool IsPeerAcceptError(int nError)
{
    switch (nError) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

// Accept errors from a shortage of descriptors or memory: they pass, but
// retrying at once only spins.
bool IsShortageAcceptError(int nError)
{
    return nError == EMFILE || nError == ENFILE || nError == ENOBUFS || nError == ENOMEM;
}

int AcceptCall(int nSocket, sockaddr* pAddress, socklen_t* pLength, int nFlags)
{
    // Gives accept4 the plain function type that m_pfnAccept holds; AcceptPass calls through that
    // pointer.
    return accept4(nSocket, pAddress, pLength, nFlags);
}

// Closes an accepted socket unless it has been handed on.
class CAcceptedSocket {
public:
    explicit CAcceptedSocket(int nSocket) : m_nSocket(nSocket) {}
    ~CAcceptedSocket() { CloseSocket(m_nSocket); }
    CAcceptedSocket(const CAcceptedSocket&) = delete;
    CAcceptedSocket& operator=(const CAcceptedSocket&) = delete;
    // Hands the descriptor to the caller. The destructor then finds -1, for which CloseSocket does
    // nothing.
    int Release()
    {
        const int nSocket = m_nSocket;
        m_nSocket = -1;
        return nSocket;
    }

private:
    int m_nSocket;
};

}  // namespace

// ---------------------------------------------------------------------------
// construction

CApiServer::CApiServer(Api_Creator* pCreator, Api_Operation_Manager* pOperationManager)
    : m_pCreator(pCreator), m_pOperationManager(pOperationManager), m_pfnAccept(&AcceptCall)
{
}

CApiServer::~CApiServer()
{
    // A running accept loop has ended once its lock can be taken.
    { std::lock_guard<std::mutex> accept(m_muxAccept); }
    // The handler's threads are joined before the connections are detached, and the sockets go
    // last.
    m_Handler.Stop();
    m_Handler.JoinThreads();
    DetachConnections();
    std::lock_guard<std::mutex> sockets(m_muxSockets);
    CloseSocketsLocked();
    m_Sockets.clear();
    m_Ports.clear();
}

void CApiServer::DetachConnections()
{
    // Connections still listed must not call back into a listener that is
    // going: take it out of their resources (which waits for a close notice
    // of theirs already running) and shut them down.
    std::list<std::shared_ptr<Api_Manager>> left;
    {
        std::lock_guard<std::mutex> guard(m_muxConnections);
        // The list is emptied under the lock but worked on outside it: RemoveConnectionResource
        // waits for a running OnConnectionClosed, which needs this same mutex, so holding it here
        // would deadlock.
        left.swap(m_Connections);
    }
    for (const auto& pManager : left)
        pManager->RemoveConnectionResource(this);
    {
        // Notices of connections that had already left the list.
        std::unique_lock<std::mutex> lock(m_muxConnections);
        // OnConnectionClosed raises m_nClosing on entry and lowers it as its last step, so zero
        // means that no notice is still using this object.
        m_cvConnections.wait(lock, [this] { return m_nClosing == 0; });
        m_ClosedBeforeListed.clear();
    }
    for (const auto& pManager : left) {
        pManager->Close(true);
        pManager->Shutdown();
    }
}

bool CApiServer::AdmitsConnection(int)
{
    // A false result would make AcceptPass close the socket before anything is logged or created
    // for it.
    return true;
}

unsigned CApiServer::ChannelCipherFlags()
{
    // The bit for an unencrypted channel is offered only when AllowUnencrypted() agrees.
    // OpenConnection passes the set on when it creates the channel.
    return CHANNEL_ALLOW_MARC4 | CHANNEL_ALLOW_SALSA20 | (AllowUnencrypted() ? CHANNEL_ALLOW_NONE : 0u);
}

int64_t CApiServer::GetConnectionLogNumber()
{
    // Asked once per admitted socket; the number then goes into the accept record, the manager and
    // any record of a failed opening.
    return 0;
}

std::shared_ptr<IApiDispatcher> CApiServer::CreateDispatcher(
    const std::shared_ptr<Api_Manager>& pManager)
{
    return CreateServerManager(pManager);
}

// ---------------------------------------------------------------------------
// the accept loop

void CApiServer::ListenOnPort(int nPort, const std::string& sName, const std::string& sServiceTag,
                              int nSendLimit, bool bUdp)
{
    AcceptLoop(std::vector<int>{nPort}, sName, sServiceTag, nSendLimit, bUdp);
}

// Opens one socket per port, then repeats AcceptPass on the calling thread until the listener is
// closed, stopped or paused. The result is false only when a socket could not be created, bound or
// listened on. A pause returns at once; the other ends first wait for the open connections.
bool CApiServer::AcceptLoop(const std::vector<int>& ports, const std::string& sName,
                            const std::string& sServiceTag, int nSendLimit, bool bUdp)
{
    // Held for the whole run, so a second caller waits here, and the destructor and EndAcceptLoop
    // can tell that the loop has ended by taking it.
    std::lock_guard<std::mutex> acceptLock(m_muxAccept);
    // While the listener is paused no socket is opened; ListenAgain must come first.
    if (m_bSocketsClosed.load())
        return true;
    m_bStopping = false;
    m_bBackingOff = false;
    m_nBackoffMs = 0;
    // Entry 0 is not a listening socket and stays in the set; the listening sockets start at entry
    // 1.
    m_PollSet.m_nCount = 1;

    bool bFailed = false;
    {
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        CloseSocketsLocked();
        m_Sockets.clear();
        m_Ports.clear();

        // Sockets and their addresses: any local IPv4 address, the port.
        std::vector<sockaddr_in> addresses;
        for (const int nPort : ports) {
            const int nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (nSocket < 0) {
                WriteSystemError("socket", errno);
                bFailed = true;
                break;
            }
            m_Sockets.push_back(nSocket);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            const uint32_t nBind = m_nBindAddress.load();
            address.sin_addr.s_addr = htonl(nBind != 0 ? nBind : INADDR_ANY);
            address.sin_port = htons(static_cast<uint16_t>(nPort));
            // m_Sockets, addresses and ports share one index, on which the bind loop below relies.
            addresses.push_back(address);
        }

        if (bUdp && !bFailed) {
            const std::string sHost = GetHostName();
            const LocateAnnouncement announcement = CurrentLocateAnnouncement();
            // The host name is the responders' one string: with it they
            // announce the cluster size inside a cluster.
            const char* const strings[] = {sHost.c_str()};
            for (const int nPort : ports)
                StartUdpResponder(nPort, sHost, sName.c_str(), sServiceTag.c_str(), 1, strings,
                                  announcement);
        }

        const int nOne = 1;
        // This has to come before bind. It lets a restarted listener take its port while old
        // connections on it are still in TIME_WAIT.
        for (const int nSocket : m_Sockets)
            setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));

        for (size_t i = 0; i < m_Sockets.size() && !bFailed; ++i) {
            const int nPort = ports[i];
            if (bind(m_Sockets[i], reinterpret_cast<const sockaddr*>(&addresses[i]),
                     sizeof(sockaddr_in)) != 0) {
                // Saved at once, because writing the first report may change errno before the
                // second one is made.
                const int nError = errno;
                WriteSystemError("bind", nError);
                LogPortInUse(nPort, nError);
                bFailed = true;
                break;
            }
            if (listen(m_Sockets[i], kListenBacklog) != 0) {
                const int nError = errno;
                WriteSystemError("listen", nError);
                LogPortInUse(nPort, nError);
                bFailed = true;
                break;
            }
            // For port 0 the system picks a free port, so the real number is read back.
            // GetListeningPorts and the accept error reports then show that number.
            sockaddr_in bound{};
            socklen_t nLength = sizeof(bound);
            if (getsockname(m_Sockets[i], reinterpret_cast<sockaddr*>(&bound), &nLength) == 0)
                m_Ports.push_back(ntohs(bound.sin_port));
            else
                m_Ports.push_back(nPort);
        }

        for (const int nSocket : m_Sockets) {
            // Non-blocking mode matters because a connection may vanish between poll and accept. A
            // blocking accept would then hang with m_muxSockets held, and nobody could close the
            // sockets.
            const int nFlags = fcntl(nSocket, F_GETFL, 0);
            if (nFlags >= 0)
                fcntl(nSocket, F_SETFL, nFlags | O_NONBLOCK);
            if (m_PollSet.m_nCount >= m_PollSet.m_nCapacity)
                m_PollSet.Reserve(m_PollSet.m_nCapacity + 10);
            pollfd& entry = m_PollSet.Entries()[m_PollSet.m_nCount];
            entry.fd = nSocket;
            entry.events = POLLIN;
            entry.revents = 0;
            ++m_PollSet.m_nCount;
        }
    }

    bool bStopped = false;      // the loop has run Stop itself
    bool bSkipStop = false;     // ended by StopListening: the handler goes on
    bool bPaused = false;       // ended by CloseSockets: nothing else changes
    if (!bFailed) {
        m_bListening = true;
        while (!m_bClosed.load()) {
            // Tested before the pause flag, so StopListening wins when both are set.
            if (m_bStopping.load()) {
                bSkipStop = true;
                break;
            }
            if (m_bSocketsClosed.load()) {
                bPaused = true;
                break;
            }
            // An exception from one pass is logged and the loop goes on with the next, so one
            // failed connection does not end the listener.
            try {
                if (!AcceptPass(sName, nSendLimit, bStopped, bUdp)) {
                    // AcceptPass also returns false when it finds its sockets closed. That counts
                    // as a pause only if CloseSockets set its flag, the listener is not closed and
                    // the pass has not run Stop itself.
                    bPaused = !bStopped && !m_bClosed.load() && m_bSocketsClosed.load();
                    break;
                }
            } catch (const std::exception& e) {
                LogException(e, __FILE__, __LINE__);
            }
        }
        m_bListening = false;
    }

    // The handler and the open connections are left running, so AcceptLoop can be called again
    // after ListenAgain.
    if (bPaused) {
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        CloseSocketsLocked();
        m_Sockets.clear();
        m_Ports.clear();
        m_PollSet.m_nCount = 1;
        return true;
    }
    // Covers the ends at which nobody has run Stop yet, such as a failed bind. m_bStopping is read
    // again because StopListening may have closed the sockets during a pass, which then returned
    // false before the test at the loop's head could set bSkipStop.
    if (!bSkipStop && !bStopped && !m_bStopping.load())
        Stop();

    WaitForConnections(sName);
    {
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        CloseSocketsLocked();
        m_Sockets.clear();
        m_Ports.clear();
    }
    m_PollSet.m_nCount = 1;
    return !bFailed;
}

// One turn of the loop: waits, checks whether the listener should end, takes at most one
// connection from each readable socket and opens those taken. False ends the loop; bStopped then
// tells the caller whether Stop has already run.
bool CApiServer::AcceptPass(const std::string& sName, int nSendLimit, bool& bStopped, bool bUdp)
{
    bool bTimedOut = false;
    m_PollSet.Wait(ArmPollSet(), bTimedOut);

    // bStopped stays false here, so AcceptLoop still decides between a pause and Stop.
    if (!IsListenerEnabled()) {
        if (bUdp)
            StopUdpResponders();
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        CloseSocketsLocked();
        return false;
    }
    if (m_bClosed.load()) {
        if (g_Debug.IsEnabled()) {
            g_Debug << "Stopped because m_bClosed is set to true " << sName;
            g_Debug.EndLine(0);
        }
        Stop();
        bStopped = true;
        return false;
    }
    // Nothing is readable. The checks above still run on every timeout, so a disabled listener is
    // noticed within one poll interval.
    if (bTimedOut)
        return true;

    // One accept per readable listening socket, under the socket lock so
    // that no socket is closed in between; the connections are opened after
    // the lock is released.
    struct Accepted {
        int nSocket;
        uint64_t nPeer;
    };
    std::vector<Accepted> accepted;
    {
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        // any_of is false for an empty list too, so this covers both a cleared list and one whose
        // entries are all -1.
        const bool bAnyOpen =
            std::any_of(m_Sockets.begin(), m_Sockets.end(), [](int s) { return s >= 0; });
        if (!bAnyOpen) {
            // Closed from outside (Stop): nothing is left to listen on.
            if (g_Debug.IsEnabled()) {
                g_Debug << "Stopped because the listening sockets are closed " << sName;
                g_Debug.EndLine(0);
            }
            return false;
        }
        for (int32_t i = 1; i < m_PollSet.m_nCount; ++i) {
            // Results have no slot for entry 0: the result of entry 1 is at index 0.
            const PollResult& result = m_PollSet.Results()[i - 1];
            // Entries with no events are those BackOff has taken out of the poll.
            if ((result.mask & 8) == 0 || m_PollSet.Entries()[i].events == 0)
                continue;
            // The sockets may have been closed between the wait and the lock, so a descriptor is
            // used only if it is still listed.
            const auto it = std::find(m_Sockets.begin(), m_Sockets.end(), result.fd);
            if (it == m_Sockets.end())
                continue;
            const size_t nIndex = static_cast<size_t>(it - m_Sockets.begin());
            const int nPort = nIndex < m_Ports.size() ? m_Ports[nIndex] : 0;

            sockaddr_in peer{};
            socklen_t nLength = sizeof(peer);
            // Linux does not pass O_NONBLOCK on to an accepted socket, so the new connection
            // starts in blocking mode although the listening socket is not.
            const int nSocket = m_pfnAccept.load()(result.fd, reinterpret_cast<sockaddr*>(&peer),
                                                   &nLength, SOCK_CLOEXEC);
            if (nSocket < 0) {
                const int nError = errno;
                // The connection has gone or the call was interrupted; the next poll reports the
                // socket again if anything is waiting.
                if (nError == EAGAIN || nError == EWOULDBLOCK || nError == EINTR)
                    continue;
                if (IsPeerAcceptError(nError)) {
                    ReportAcceptError(nPort, nError);
                    continue;
                }
                if (IsShortageAcceptError(nError)) {
                    BackOff(nPort, nError);
                    // A shortage affects every listening socket, so the others are not tried.
                    // Connections already taken in this pass are still opened below.
                    break;
                }
                WriteSystemError("Accepting failed", nError);
                if (g_Debug.IsEnabled()) {
                    g_Debug << "Stopped because accepting failed " << sName;
                    g_Debug.EndLine(0);
                }
                // Any other error ends the listener, so the connections taken in this pass are
                // closed unopened.
                for (const Accepted& a : accepted)
                    CloseSocket(a.nSocket);
                accepted.clear();
                bStopped = true;
                break;
            }
            // A successful accept ends the series: the next shortage starts again at
            // kBackoffFirstMs.
            m_nBackoffMs = 0;
            accepted.push_back(Accepted{nSocket, static_cast<uint64_t>(ntohl(peer.sin_addr.s_addr))});
        }
    }
    // Stop is called only here, after the block above has released m_muxSockets, because Stop
    // locks that mutex itself and a std::mutex cannot be taken twice by one thread.
    if (bStopped) {
        Stop();
        return false;
    }

    for (size_t i = 0; i < accepted.size(); ++i) {
        // Closes the socket on either continue below and on an exception before Release.
        CAcceptedSocket socketGuard(accepted[i].nSocket);
        try {
            if (!AdmitsConnection(accepted[i].nSocket))
                continue;
            const int64_t nLogNumber = GetConnectionLogNumber();
            if (!AcceptsConnections())
                continue;
            const std::string sPeer = DottedAddress(accepted[i].nPeer);
            CApiError acceptRecord;
            SetKeyError(acceptRecord, kInfoType, "RODOZIRIZ_ACCEPT_SOCKET_INF");
            LogApiError(acceptRecord, "", nLogNumber, sPeer.c_str());

            const unsigned char* pKey = GetPrivateKey();
            const int nKeyLength = GetPrivateKeyLength();
            CApiError error;
            // Release runs as the arguments are evaluated, so from this call on OpenConnection has
            // to dispose of the socket, also when it fails.
            if (!OpenConnection(socketGuard.Release(), accepted[i].nPeer, nLogNumber, nSendLimit,
                                pKey, nKeyLength, error))
                LogApiError(error, "", nLogNumber, sPeer.c_str());
        } catch (const std::exception& e) {
            // The sockets of this pass not yet handed on are closed here.
            for (size_t j = i + 1; j < accepted.size(); ++j)
                CloseSocket(accepted[j].nSocket);
            // Goes to AcceptLoop, which logs it and starts the next pass.
            throw;
        }
    }
    return true;
}

// Returns how long the next poll may wait and ends a back-off that has run out. With 300 ms of
// back-off left, a poll interval of 1000 gives 300 and one of 200 gives 200.
unsigned CApiServer::ArmPollSet()
{
    const unsigned nPollMs = m_nPollMs.load();
    if (!m_bBackingOff)
        return nPollMs;
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow < m_tBackoffUntil) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_tBackoffUntil - tNow).count();
        // The lower bound is 1 because a remainder under a millisecond is cut to 0, and a zero
        // wait would spin until the time is up.
        return static_cast<unsigned>(std::clamp<long long>(nLeft, 1, nPollMs));
    }
    m_bBackingOff = false;
    // The listening sockets are polled again; connections that queued up meanwhile show as
    // readable at once.
    for (int32_t i = 1; i < m_PollSet.m_nCount; ++i)
        m_PollSet.Entries()[i].events = POLLIN;
    return nPollMs;
}

void CApiServer::BackOff(int nPort, int nError)
{
    ReportAcceptError(nPort, nError);
    // The wait starts at kBackoffFirstMs and doubles with each shortage in a row, up to
    // kBackoffMaxMs.
    m_nBackoffMs = m_nBackoffMs == 0 ? kBackoffFirstMs : std::min(2 * m_nBackoffMs, kBackoffMaxMs);
    m_tBackoffUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nBackoffMs);
    m_bBackingOff = true;
    // The listening sockets stay readable while the connection waits: they
    // are left out of the poll until the back-off has run out (the wake-up
    // pipe is still polled, so closing the listener ends the wait).
    for (int32_t i = 1; i < m_PollSet.m_nCount; ++i)
        m_PollSet.Entries()[i].events = 0;
}

void CApiServer::ReportAcceptError(int nPort, int nError)
{
    // Counted before the time check, so silent errors appear in the next report. If one error is
    // reported and four more follow within the interval, the first error after it reports 5.
    ++m_nUnreportedAcceptErrors;
    const auto tNow = std::chrono::steady_clock::now();
    // m_bAcceptReported lets the first error through, when there is no earlier report to measure
    // from.
    if (m_bAcceptReported &&
        tNow - m_tLastAcceptReport < std::chrono::seconds(kAcceptErrorReportSeconds))
        return;
    const CTranslatedLocalizedString text(
        "QVERR_LISTENER_ACCEPT_RETRY", CFormattableData(std::to_string(nPort)),
        CFormattableData(SystemErrorText(nError)),
        CFormattableData(static_cast<int64_t>(m_nUnreportedAcceptErrors)));
    g_PlatformLogger.LogMessage(text.m_sText.c_str(), -1, 1);
    m_nUnreportedAcceptErrors = 0;
    m_tLastAcceptReport = tNow;
    m_bAcceptReported = true;
}

// ---------------------------------------------------------------------------
// opening a connection

bool CApiServer::OpenConnection(int nSocket, uint64_t nPeerAddress, int64_t nLogNumber,
                                int nSendLimit, const unsigned char* pKey, int nKeyLength,
                                CApiError& error)
{
    // Keeps an error that a called function has already filled in and otherwise records the
    // general one. It returns false so that a failing path can return its result directly.
    auto fail = [&error](const char* pszWhat) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kListenerErrorType, "QVERR_LISTENER_OPEN_FAILED",
                        std::string(pszWhat != nullptr ? pszWhat : ""));
        return false;
    };

    // From here on the socket goes with its sender.
    SocketSender* pSender = nullptr;
    try {
        pSender = new SocketSender(nSendLimit);
        pSender->Attach(nSocket, nPeerAddress);
    } catch (const std::exception& e) {
        // If the constructor threw, no sender owns the socket and it is closed directly. If Attach
        // threw, deleting the sender takes care of it.
        if (pSender != nullptr)
            delete pSender;
        else
            CloseSocket(nSocket);
        return fail(e.what());
    }

    std::shared_ptr<Api_Manager> pManager;
    try {
        pManager = Api_Manager::Create(this, nLogNumber, nullptr, false);
    } catch (const std::exception& e) {
        // There is no manager to release yet, only the sender with its socket.
        delete pSender;
        return fail(e.what());
    }

    // Undoes what was made for the connection once the manager exists: the
    // manager leaves the watchdog and drops its self reference; this listener
    // is taken out of its resources first, so no close is recorded for a
    // connection that never opened.
    auto releaseManager = [this, &pManager] {
        pManager->RemoveConnectionResource(this);
        pManager->Close(true);
        pManager->Shutdown();
    };

    CGenericSendReceiveBuffer* pChannel = nullptr;
    try {
        pManager->AddConnectionResource(this);
        const unsigned nFlags = ChannelCipherFlags();
        pChannel = NewServerEncryptionBuffer(pSender, pKey,
                                             nKeyLength > 0 ? static_cast<unsigned>(nKeyLength) : 0u,
                                             nFlags);
    } catch (const std::exception& e) {
        // The channel takes over the sender only when it is created. After an exception or a null
        // result the sender is still ours and is deleted separately; later, deleting the channel
        // is enough.
        delete pSender;
        releaseManager();
        return fail(e.what());
    }
    if (pChannel == nullptr) {
        delete pSender;
        releaseManager();
        return fail(nullptr);
    }

    bool bAdded = false;
    try {
        bAdded = m_Handler.AddConnection(pManager, pSender, pChannel, error);
    } catch (const std::exception& e) {
        // The exception's text is recorded here; the cleanup is left to the common path below,
        // which also handles a plain false.
        bAdded = false;
        fail(e.what());
    }
    if (!bAdded) {
        // Until the manager holds the archive the channel (with its sender
        // and socket) is still ours.
        if (!pManager->GetArchive())
            delete pChannel;
        releaseManager();
        return fail(nullptr);
    }

    // A connection whose close was reported already (OnConnectionClosed
    // takes the same lock) is not listed: nothing would remove it again.
    {
        std::lock_guard<std::mutex> guard(m_muxConnections);
        // erase returns 1 when the close notice came first. If connection 17 closed before this
        // point, OnConnectionClosed found it unlisted and stored 17; that entry is used up here
        // and the connection stays off the list.
        if (m_ClosedBeforeListed.erase(pManager->GetUniqueID()) == 0)
            m_Connections.push_back(pManager);
        m_cvConnections.notify_all();
    }
    return true;
}

// ---------------------------------------------------------------------------
// closing connections

void CApiServer::OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager)
{
    // Runs for a connection that has ended: takes it off the list, then logs the close with its
    // user and peer. The logging is done without the lock, and m_nClosing keeps DetachConnections
    // waiting meanwhile.
    if (!pManager)
        return;
    {
        std::lock_guard<std::mutex> guard(m_muxConnections);
        ++m_nClosing;
        const size_t nBefore = m_Connections.size();
        m_Connections.remove_if(
            [&pManager](const std::shared_ptr<Api_Manager>& p) { return p.get() == pManager.get(); });
        // An unchanged size means the connection was not listed, so its id is left for
        // OpenConnection to find.
        if (m_Connections.size() == nBefore)
            m_ClosedBeforeListed.insert(pManager->GetUniqueID());
        // A running count rather than the list's size, because one removal and one new connection
        // together would leave the size unchanged.
        ++m_nRemovals;
        m_cvConnections.notify_all();
    }
    try {
        uint64_t nPeer = 0;
        int nError = 0;
        const std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
        // The archive, its channel or the sender may be absent. Address and error then stay 0, and
        // the ordinary close record is written.
        if (pArchive && pArchive->GetChannel() != nullptr &&
            pArchive->GetChannel()->GetSender() != nullptr) {
            VirtualSender* pSender = pArchive->GetChannel()->GetSender();
            nPeer = pSender->GetPeerAddress();
            nError = pSender->GetLastErrno();
        }
        CApiError record;
        if (nError != 0)
            record.SetError(nError, nullptr, kSystemType);
        else
            SetKeyError(record, kInfoType, "RODOZIRIZ_CLOSE_SOCKET_INF");
        // Stays empty when the connection has no dispatcher.
        std::string sUser;
        if (const std::shared_ptr<Api_Server_Manager> pDispatcher = pManager->GetServerManager())
            sUser = pDispatcher->GetUserName();
        LogApiError(record, sUser.c_str(), pManager->GetConnectionLogNumber(),
                    DottedAddress(nPeer).c_str());
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
    // Reached after a logging failure too, since standard exceptions are caught above; otherwise
    // DetachConnections would wait forever. No member may be used after this block, because the
    // listener may be destroyed once the count is zero.
    std::lock_guard<std::mutex> guard(m_muxConnections);
    --m_nClosing;
    m_cvConnections.notify_all();
}

// Blocks until the list is empty or no listed connection is still connected. Once m_bClosed is
// set, each round also asks the connections and the handler to stop again; without it, as after
// StopListening, the connections may finish in their own time.
void CApiServer::WaitForConnections(const std::string& sName)
{
    for (;;) {
        std::vector<std::shared_ptr<Api_Manager>> connections;
        uint64_t nRemovals = 0;
        {
            std::lock_guard<std::mutex> guard(m_muxConnections);
            if (m_Connections.empty())
                return;
            // The copy allows the managers to be called without the lock, which OnConnectionClosed
            // needs in order to remove them.
            connections.assign(m_Connections.begin(), m_Connections.end());
            // Read together with the copy, so a removal that happens before the wait below makes
            // its condition true at once and is not missed.
            nRemovals = m_nRemovals;
        }
        const bool bClosed = m_bClosed.load();
        bool bConnected = false;
        for (const auto& pManager : connections) {
            if (!pManager->IsConnected())
                continue;
            if (bClosed)
                pManager->Close(false);
            bConnected = true;
        }
        if (!bConnected)
            return;
        // Drops the shared pointers before the wait, so that this thread does not keep closed
        // connections alive for up to a second.
        connections.clear();
        if (bClosed) {
            if (g_Debug.IsEnabled()) {
                g_Debug << "Have active connections for " << sName << " ... "
                        << "Notify to stop again...";
                g_Debug.EndLine(0);
            }
            m_Handler.Stop();
        }
        // A second, or less when a connection leaves the list.
        std::unique_lock<std::mutex> lock(m_muxConnections);
        m_cvConnections.notify_all();
        m_cvConnections.wait_for(lock, std::chrono::seconds(1), [this, nRemovals] {
            return m_nRemovals != nRemovals || m_Connections.empty();
        });
    }
}

// Ignores negative ids and does nothing for an unknown one. It walks a copy of the list, so Close
// runs without m_muxConnections held.
void CApiServer::CloseConnectionById(int64_t nId)
{
    if (nId < 0)
        return;
    for (const auto& pManager : GetConnections()) {
        if (pManager->GetUniqueID() == nId)
            pManager->Close(false);
    }
}

// ---------------------------------------------------------------------------
// stopping

void CApiServer::CloseSocketsLocked()
{
    // The caller holds m_muxSockets. Each closed entry becomes -1, so a second call cannot close a
    // descriptor number that the system has since given to something else.
    for (int& nSocket : m_Sockets) {
        if (nSocket >= 0) {
            CloseSocket(nSocket);
            nSocket = -1;
        }
    }
}

void CApiServer::CloseListeningSockets()
{
    {
        std::lock_guard<std::mutex> sockets(m_muxSockets);
        CloseSocketsLocked();
        m_Sockets.clear();
        m_Ports.clear();
    }
    // Woken after the lock is released, because AcceptPass takes the same mutex soon after its
    // wait ends.
    m_PollSet.Wake();
}

// Sets no flag of its own: a running loop ends because AcceptPass finds no open socket.
// Connections are asked to close before the handler is stopped.
void CApiServer::Stop()
{
    CloseListeningSockets();
    for (const auto& pManager : GetConnections())
        pManager->Close(false);
    m_Handler.Stop();
}

void CApiServer::CloseSockets()
{
    // Set before the sockets are closed. The accept loop would otherwise wake to closed sockets
    // without the flag, and would run Stop instead of pausing.
    m_bSocketsClosed = true;
    CloseListeningSockets();
}

void CApiServer::ListenAgain()
{
    // Only lifts the pause; the sockets are opened by the next call of AcceptLoop.
    m_bSocketsClosed = false;
}

void CApiServer::StopListening()
{
    // Set first for the same reason as in CloseSockets: the woken loop must see it, or it would
    // stop the handler and close the connections that are meant to go on.
    m_bStopping = true;
    CloseListeningSockets();
}

void CApiServer::SetClosed()
{
    // The sockets are left to the accept loop, which closes them once the wake-up has ended its
    // wait.
    m_bClosed = true;
    m_PollSet.Wake();
}

void CApiServer::EndAcceptLoop()
{
    // Ends the loop and waits for it by taking its lock, then detaches in the same order as the
    // destructor. It must not be called on the accept thread, which would wait for itself.
    SetClosed();
    { std::lock_guard<std::mutex> accept(m_muxAccept); }
    m_Handler.Stop();
    m_Handler.JoinThreads();
    DetachConnections();
}

// ---------------------------------------------------------------------------
// state

std::vector<int> CApiServer::GetListeningPorts()
{
    std::lock_guard<std::mutex> sockets(m_muxSockets);
    // Empty until every port is bound and the loop has started, so a caller does not see a partly
    // opened listener.
    return m_bListening.load() ? m_Ports : std::vector<int>();
}

std::vector<std::shared_ptr<Api_Manager>> CApiServer::GetConnections()
{
    std::lock_guard<std::mutex> guard(m_muxConnections);
    // The shared pointers in the copy keep each manager alive even if it leaves the list while the
    // caller is still using it.
    return std::vector<std::shared_ptr<Api_Manager>>(m_Connections.begin(), m_Connections.end());
}

size_t CApiServer::GetConnectionCount()
{
    std::lock_guard<std::mutex> guard(m_muxConnections);
    // Counts listed connections, so one still being opened is not included.
    return m_Connections.size();
}
