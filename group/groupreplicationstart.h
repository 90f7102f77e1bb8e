// What GrpReplication starts: the receive session of a set bound to the
// asking connection (operation 0), the deletion of a replicated set
// (operation 1) and the send of a set back to the asking member (operation
// 2); the group replication thread starts the same deletions and sends for
// its queued requests.  The activities live above the group handlers
// (activity/), so the program installs the starter at start-up
// (InstallServerHooks); tests install their own.  Without one, the three
// operations answer "QVERR_INVALID_OPERATION" (type 0x301) and start
// nothing, and the thread starts nothing.  Operation 3 (a healing member
// asks for copies of files) goes to StartHealingSend.
//
// The handler has already checked, before it calls a starter, that
// replication is on, that the wire ids are usable and (but for operation 3)
// that the customer and client are both shared under the request's account
// id.
//
// Thread safety: the starter is called on the connection's processing
// threads, several at once for several connections, and on the group
// replication thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Api_Server_Manager;
class CApiError;
struct GrpAdminList;
struct GrpReplicationReq;

class IGroupReplicationStarter {
public:
    virtual ~IGroupReplicationStarter() = default;

    // Operation 0: checks the owner and cookies, locks the set, starts the
    // receive activity and binds it to pConnection (the dispatcher of the
    // asking connection, held shared; empty when it is no longer owned).
    // False with the refusal in error.
    virtual bool StartReceive(const GrpReplicationReq& request, const std::shared_ptr<Api_Server_Manager>& pConnection,
                              CApiError& error) = 0;
    // Operation 1: starts the replicated deletion of the set.  False with
    // the refusal in error.
    virtual bool StartDelete(int64_t nAccId, int64_t nBoxId, int64_t nReqId, CApiError& error) = 0;
    // Operation 2 and queued pushes: starts the send of the set to member
    // nMemberId over a link of its own.  False with the refusal in error.
    virtual bool StartSend(int64_t nAccId, int64_t nBoxId, int64_t nReqId, int64_t nMemberId,
                           CApiError& error) = 0;
    // The administration pass: starts the replication administration's
    // check of every client given (operation 5, user "Qv-System") with the
    // whole list.  False with the refusal in error; the list is then
    // dropped.
    virtual bool StartClientChecks(const std::vector<GrpAdminList>& clients, CApiError& error) = 0;
    // Operation 3: a healing member asks for good copies of the set's
    // files; checks the owner and cookies, locks the set, starts the
    // healing send bound to pConnection (as StartReceive).  The handler has
    // checked only that replication is on and the wire ids are usable: the
    // shared bits are the starter's, in its order.  A starter without it
    // refuses ("QVERR_INVALID_OPERATION").
    virtual bool StartHealingSend(const GrpReplicationReq& request,
                                  const std::shared_ptr<Api_Server_Manager>& pConnection, CApiError& error);
};

// Installs the starter (null: none).  Start-up only (InstallServerHooks:
// the program's CServerGroupReplicationStarter); the object outlives every
// group connection.  Without one a start is refused and the refusal goes to
// the event log.
void SetGroupReplicationStarter(IGroupReplicationStarter* pStarter);
// The installed starter, or null.
IGroupReplicationStarter* GroupReplicationStarter();
