#include "main/peeradmission.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t kAdmissionErrorType = 0x301;

class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Asks the kernel for the TCP sockets whose local end is `local` and whose
// remote end is `remote` (in any state); the owner of the first that
// matches both addresses exactly.  0: found, 1: none, 2: one that is no
// longer held open by a process, -1: system error.
int QueryOwner(const sockaddr_in& local, const sockaddr_in& remote, uid_t& nOwner)
{
    CFd netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.Get() < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The dump compares the ports; the addresses are compared below.
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.Get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0)
        return -1;

    std::vector<char> buffer(32 * 1024);
    int nResult = 1;
    for (;;) {
        const ssize_t nRead = recv(netlink.Get(), buffer.data(), buffer.size(), 0);
        if (nRead < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (nRead == 0)
            return nResult;
        size_t nLeft = static_cast<size_t>(nRead);
        for (auto* pHeader = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(pHeader, nLeft);
             pHeader = NLMSG_NEXT(pHeader, nLeft)) {
            if (pHeader->nlmsg_type == NLMSG_DONE)
                return nResult;
            if (pHeader->nlmsg_type == NLMSG_ERROR) {
                const auto* pError = static_cast<const nlmsgerr*>(NLMSG_DATA(pHeader));
                errno = pError->error < 0 ? -pError->error : EPROTO;
                return -1;
            }
            if (pHeader->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                pHeader->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* pSocket = static_cast<const inet_diag_msg*>(NLMSG_DATA(pHeader));
            if (nResult == 1 && pSocket->idiag_family == AF_INET &&
                pSocket->id.idiag_sport == local.sin_port && pSocket->id.idiag_dport == remote.sin_port &&
                pSocket->id.idiag_src[0] == local.sin_addr.s_addr &&
                pSocket->id.idiag_dst[0] == remote.sin_addr.s_addr) {
                // Only a live, open socket tells its owner: the kernel
                // reports 0 (root) for the time-wait remains of a closed one
                // and for orphans, which no process holds.
                if (pSocket->idiag_state == TCP_ESTABLISHED && pSocket->idiag_inode != 0) {
                    nOwner = pSocket->idiag_uid;
                    nResult = 0;
                } else {
                    nResult = 2;
                }
            }
        }
    }
}

} // namespace

bool FindPeerSocketOwner(int nSocket, uid_t& nOwner, CApiError& error)
{
    sockaddr_in own{}, peer{};
    socklen_t nOwnLength = sizeof(own), nPeerLength = sizeof(peer);
    if (getsockname(nSocket, reinterpret_cast<sockaddr*>(&own), &nOwnLength) != 0 ||
        getpeername(nSocket, reinterpret_cast<sockaddr*>(&peer), &nPeerLength) != 0) {
        error.SetSystemError();
        return false;
    }
    if (own.sin_family != AF_INET || peer.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        error.SetSystemError();
        return false;
    }
    // The peer's socket has the connection's addresses the other way round.
    const int nFound = QueryOwner(peer, own, nOwner);
    if (nFound < 0) {
        error.SetSystemError();
        error.AddErrorText("socket diagnostics");
        return false;
    }
    if (nFound > 0) {
        SetKeyError(error, kAdmissionErrorType, "QVERR_QVCMDD_PEER_NOT_FOUND", AddressText(peer));
        return false;
    }
    return true;
}

bool ResolveClientUser(const std::string& sUser, uid_t& nUser, CApiError& error)
{
    if (sUser.empty()) {
        nUser = geteuid();
        return true;
    }
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* pFound = nullptr;
    const int nError = getpwnam_r(sUser.c_str(), &entry, buffer.data(), buffer.size(), &pFound);
    if (nError != 0 || pFound == nullptr) {
        SetKeyError(error, kAdmissionErrorType, "QVERR_QVCMDD_CLIENT_USER_UNKNOWN", sUser);
        return false;
    }
    nUser = pFound->pw_uid;
    return true;
}
