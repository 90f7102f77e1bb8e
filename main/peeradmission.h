// Who is at the other end of a loopback TCP connection: the owner of the
// peer's socket, as the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// inet_diag) report it for the connection's two addresses.  The command
// service admits only root and its client user.
#pragma once

#include <sys/types.h>

#include <string>

class CApiError;

// The user id owning the socket at the other end of the connected IPv4 TCP
// socket nSocket, when that end is on this machine.  False with the error:
// the addresses cannot be read (system error), the socket is not IPv4, the
// diagnostics cannot be asked (system error), or no open socket of this
// machine has the connection's addresses ("QVERR_QVCMDD_PEER_NOT_FOUND"
// with the peer's address and port: the peer is elsewhere, has closed its
// end, or is no longer held by a process; such remains report root as
// their owner and are never taken as such).  Any thread.
bool FindPeerSocketOwner(int nSocket, uid_t& nOwner, CApiError& error);

// The user id of the user name; an empty name is the effective user of
// this process.  False with "QVERR_QVCMDD_CLIENT_USER_UNKNOWN" (the name)
// when there is no such user.
bool ResolveClientUser(const std::string& sUser, uid_t& nUser, CApiError& error);

// Whether a socket owner may use the command service: root, or the client
// user.
inline bool IsAdmittedOwner(uid_t nOwner, uid_t nClientUser)
{
    return nOwner == 0 || nOwner == nClientUser;
}
