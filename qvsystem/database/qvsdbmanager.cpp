/*
 * Gives the process-wide manager its driver entry, passes driver errors on to the event log, hands
 * out stored connection parameters and answers two reachability probes. The parameter lookup reads
 * the shared database table and therefore takes the manager lock; the probes work on locals only
 * and take none. Both probes open a connection just to learn whether that succeeds and close it
 * again before they return.
 */
#include "qvsystem/database/qvsdbmanager.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/eventlog.h"
#include "api/socketsender.h"
#include "ombrixapi/apierror.h"

QVS_DBManager g_DBManager;

QVS_DBManager::QVS_DBManager()
{
    RegisterDriver(DB_TYPE_POSTGRESQL, "libqvdb_pgsql.so");
}

QVS_DBManager::~QVS_DBManager() = default;

void QVS_DBManager::ReportDatabaseError(int nStatus, const char* pszMessage,
                                        const char* pszStatement)
{
    // The values a database error of CApiError (type word 0x304) gets in
    // the event log: severity class 3 - 1, category 4.
    AddEventLog(2, 4, nStatus, pszMessage, "", 0, pszStatement);
}

bool QVS_DBManager::GetConnectionParameters(long nId, std::string& sHost, long& nPort,
                                            std::string& sDatabase, std::string& sUser,
                                            std::string& sPassword)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Databases.find(nId);
    if (it == m_Databases.end())
        return false;
    // The outputs are written only once the id is found, so after false they still hold what the
    // caller put in.
    sHost = it->second.sHost;
    nPort = it->second.nPort;
    sDatabase = it->second.sDatabase;
    sUser = it->second.sUser;
    sPassword = it->second.sPassword;
    return true;
}

bool QVS_DBManager::ProbePort(const char* pszHost, int nPort)
{
    SocketSender sender(0);
    // What Connect reports here is dropped; the caller learns only whether the port answered.
    CApiError error;
    const bool bConnected = sender.Connect(pszHost, nPort, &error);
    sender.Close(true);
    return bConnected;
}

bool QVS_DBManager::ProbeServerPort(const char* pszHost, int nPort, int nTimeoutMs)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFound = nullptr;
    if (getaddrinfo(pszHost, nullptr, &hints, &pFound) != 0 || pFound == nullptr)
        return false;
    sockaddr_in address {};
    // The hints allow IPv4 results only, so the first address fits a sockaddr_in. It is copied out
    // because freeaddrinfo releases the list it lives in.
    std::memcpy(&address, pFound->ai_addr, sizeof(address));
    freeaddrinfo(pFound);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool bOpen = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // A non-blocking connect normally fails at once with EINPROGRESS while the handshake runs on;
    // with another errno the port counts as closed without waiting.
    if (!bOpen && errno == EINPROGRESS) {
        pollfd pfd {fd, POLLOUT, 0};
        if (poll(&pfd, 1, nTimeoutMs) == 1) {
            int nError = 0;
            socklen_t nLength = sizeof(nError);
            // A socket also turns writable when its connect has failed, so SO_ERROR decides: 0
            // means connected, a refusal leaves ECONNREFUSED there.
            bOpen = getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 && nError == 0;
        }
    }
    close(fd);
    return bOpen;
}
