// The operator's RestoreCD (336 v20): media orders (rows of cdrequests) and
// the buffer directories they are produced into.
//
//   0  cancel: state -3, then the buffer's removal (CDelCDActivity mode 0)
//   1  mark produced: state -4 with the prices, counts and production time,
//      a copy into cdrequests_history, for a client with tool bit 1 the SLA
//      credit of a late order (one charges row of item 162 and the notice
//      "QVERR_SLA_CREDIT_CD_PROCESS"/"_S" as the answer's error, type 0x301,
//      with its event), all in one transaction, then the buffer's removal
//      (mode 1)
//   2  list every order, ascending id
//   3  the buffer path recorded for node m_nNodeId (cd_buffer_path)
//   4  produce: the buffer directory checked, made and proven writable,
//      recorded, then the media writer (CCDWriterActivity)
//   5  the state of the order's image in m_sBufferDir (inside the roots, as
//      for 4)
//   other: "QVERR_INVALID_OPERATION"
//
// Operations 0 and 1 change the order with one conditional update that
// only takes an order no activity works on (state not 3, -3 or -4); of two
// operators who race, one wins and the other gets
// "QVERR_CD_USED_BY_ANOTHER_ACTIVITY", and only the winner's removal runs.
// The buffer directory of operation 4 must lie inside this node's recorded
// buffer path or a configured media root (noderoots.h), resolved, before
// anything is made; a key text of kind 2 must decode to at most 32 bytes
// ("QVERR_INVALID_DATA_LEN"), checked before anything is written too.
//
// In a cluster the director hands operations 0, 1, 4 and 5 to the node that
// holds the buffer: PrepareRestoreCD says which node that is, and the node
// runs RunRestoreCD.  OperOnRestoreCD, the table's handler, does both for
// this node alone.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CActivityManager;
class CApiError;
class CApiServer;
class RestoreCD_Request_Msg;
class RestoreCD_Response_Msg;

// What happens before any routing: an empty user name is filled with
// sConnectionUser; operations 0 and 1 refuse an m_nState of -3 or -4
// ("QVERR_CD_USED_BY_ANOTHER_ACTIVITY") and read the order's cluster_id;
// operation 4 needs the set's persistent lock of type 2 (the director's
// error otherwise) and takes m_nNodeId; operation 5 takes m_nNodeId.  False
// with the error when the request ends here; otherwise nNode is the node
// that must run it (0: this one; for 0 and 1 the route runs it here when
// that node has no link).  nOwnNode: this node's cluster id (0: none).
bool PrepareRestoreCD(RestoreCD_Request_Msg& request, int nOperation, int64_t nOwnNode,
                      const std::string& sConnectionUser, int64_t& nNode, CApiError& error);

// Runs the operation here (after PrepareRestoreCD); the outcome is in the
// response's error.  Activities start in the given manager.  Always 0.
int RunRestoreCD(CActivityManager& activities, int64_t nOwnNode, RestoreCD_Request_Msg& request,
                 RestoreCD_Response_Msg& response, int nOperation);

// The handler of the operator table and of the cluster workers:
// PrepareRestoreCD, then the node route (cluster/noderoute.h) for a request
// another node must run (a cancel or mark whose node has no link runs here)
// or one that came over a node link, then RunRestoreCD with the caller's
// activities.  Always 0.
int OperOnRestoreCD(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
