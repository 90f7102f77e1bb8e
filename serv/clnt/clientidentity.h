// What a logged-in backup client asks about itself and its customer, and
// the registration of its nodes:
//   - UserID (230, version 19): the other clients of the session's
//     customer;
//   - UserMsg (228, version 3): the operators' maintenance notices that
//     have not expired (table maintenance_message);
//   - Version (324, version 3): the server's version list;
//   - BoxStatus (5466, version 2): the status of the client's qvbox row;
//   - RegisterClientCluster (4470, version 1): the complete list of the
//     client's nodes (table qvbox_cluster).
//
// Every handler keeps the dispatch contract of process/apiservermanager.h:
// it returns 0; a failed statement answers the database's error (type word
// 0x304) and ends the request, keeping the items appended before; a
// dispatcher that is no client session gets "QVERR_INVALID_OPERATION".  The
// client and customer are always the session's own, never the request's.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operations 0 to 5 (the operators' and the older clients'):
// "QVERR_CLIENT_NOT_ALLOWED_OPERATION"; 7: an empty answer; 6: one item per
// other client of the session's customer (qvbox joined with customer on the
// account number), in box_id order: its box_id, its client number in both
// number fields and 1 in the fifth field; the session's own client is never
// listed.  Any other operation: "QVERR_INVALID_OPERATION".
int SysOnUserID(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                Abstract_Api_Structure* pResponse, int nOperation);

// Operations 0, 1, 2 and 4 (the operators'): "QVERR_CLIENT_NOT_ALLOWED_OPERATION";
// 3: one item per notice whose expiry lies after now, by id and then by
// expiry, latest first (id, text, expiry, interval).  Any other operation:
// "QVERR_INVALID_OPERATION".
int SysOnUserMsg(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);

// Whatever the operation: marks the session as having asked
// (IClientSession::SetVersionReported) and answers "Platform" "LINUX", then
// the name and version of products 2, 3, 4, 13, 14, 5, 19, 6 and 8 of the
// program's version table (programservices.h; without the program's
// services only the platform item).
int SysOnVersion(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0 only ("QVERR_INVALID_OPERATION" otherwise): the status of the
// client's qvbox row, -1 without one; status 2 (suspended) is answered
// together with "QVERR_BOX_SUSPENDED".
int SysOnBoxStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// Operation 0 only ("QVERR_INVALID_OPERATION" otherwise).  The items are the
// client's nodes, in order: a node already registered (or met before in the
// same request) gets the item's name, a new one a row of its own; the
// registered nodes the list leaves out are deleted.  A client of status 0
// or 4 becomes active (status 1, status_date now); a suspended or
// deactivated client keeps its status.  When a node was deleted, the
// client's qvclientinfo rows of nodes it no longer has go too.  When a node
// was added or deleted or the status changed, the director drops its
// customer cache and tells the operators (refresh kind 7 with the client's
// id).  A failed statement ends the request; rows written before stay.
int SysOnRegisterClientCluster(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
