// The two-factor users of shared clients (clients_users, with the time of
// the client's last change of its list, clients_tools.last_users_update)
// kept in step between the servers of a replication group: per client, the
// side with the later time replaces the other side's list.
//
// GrpOnClient2FA is the handler of GrpClient2FA (5696, version 1; a row of
// the group table); SyncClient2FAUsers also calls it without a connection
// for the local side:
//   1 (kClient2FATimes)    one entry (box_id, time) per shared client with
//                          a clients_tools row;
//   2 (kClient2FAUsers)    the users of the named clients shared here, each
//                          with the requested time; a client without any
//                          (or not shared here) answers one placeholder
//                          (both texts empty);
//   0 (kClient2FAReplace)  replaces the users of the named clients and
//                          records the first entry's time per client; a
//                          placeholder adds no user.  Only clients shared
//                          here are touched; the others' entries are
//                          ignored.  Each client's removal, inserts and time
//                          are one transaction, clients in ascending id: a
//                          failure keeps that client's old users and time,
//                          ends the call, and the next exchange sends the
//                          client again.
//   other                  "QVERR_INVALID_OPERATION" (0x301).
// Database failures answer the connection's error (0x304).
//
// SyncClient2FAUsers runs one exchange with a member over its open group
// link: times on both sides, the clients newer here sent to the member
// (operation 0 there), the clients newer there fetched (operation 2 there)
// and replaced here.  Every failure goes to the event log and ends the
// exchange; what was written stays.  Called by the replication thread, one
// exchange at a time per member; no state of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "ombrixapi/apirecordlist.h"

class Abstract_Api_Structure;
class Api_Manager;
class Api_Server_Manager;
class CApiServer;
struct GrpClient2FAList;

constexpr int kClient2FAReplace = 0;
constexpr int kClient2FATimes = 1;
constexpr int kClient2FAUsers = 2;

// box_id -> last_users_update.
using Client2FATimes = std::map<int64_t, int64_t>;

// The handler form of the group table; pRequest is a
// GrpClient2FA_Request_Msg, pResponse a GrpClient2FA_Response_Msg (the
// listener and dispatcher are not used and may be null).  Always 0.
int GrpOnClient2FA(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// One exchange with the member behind pPeer (held for the call).
void SyncClient2FAUsers(std::shared_ptr<Api_Manager> pPeer);

// The times of operation 1: asked of pPeer, or locally when it is null.
// False, with the error in the event log, when the answer carries one.
// A client listed twice keeps the later entry's time.
bool GetClient2FAUserTimes(const std::shared_ptr<Api_Manager>& pPeer, Client2FATimes& times);

// Appends (box_id, first's time, empty texts) for every client, in
// ascending id, whose time in first is greater than in second (missing
// there: 0).
void CollectNewerClient2FABoxes(const Client2FATimes& first, const Client2FATimes& second,
                                ApiItems<GrpClient2FAList>& list);
