// What GrpReplication starts: the receive session of a set bound to the
// asking connection (operation 0) and the deletion of a replicated set
// (operation 1).  The activities live above the group handlers
// (activity/), so the program installs the starter at start-up
// (InstallServerHooks); tests install their own.  Without one, both
// operations answer "QVERR_INVALID_OPERATION" (type 0x301) and start
// nothing.
//
// The handler has already checked, before it calls a starter, that
// replication is on, that the wire ids are usable and that the customer
// and client are both shared under the request's account id.
//
// Thread safety: the starter is called on the connection's processing
// threads, several at once for several connections.
#pragma once

#include <cstdint>
#include <memory>

class Api_Server_Manager;
class CApiError;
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
};

// Installs the starter (null: none).  Start-up only; the object outlives
// every group connection.
void SetGroupReplicationStarter(IGroupReplicationStarter* pStarter);
// The installed starter, or null.
IGroupReplicationStarter* GroupReplicationStarter();
