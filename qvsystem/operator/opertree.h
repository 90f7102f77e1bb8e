// The operator's QvTree (270 v25), as far as it concerns one node: command
// 8 of operation 1 starts the daily administration of one client or backup
// set (the administrator's: "QVERR_USER_NOT_ALLOWED_OPERATION" otherwise,
// checked where the operator is connected) on the node that holds it (the request's node id; forwarded by the
// director, cluster/noderoute.h; a node id of 0 or below, or above the node
// count, is "QVERR_INVALID_N_PLUS_1_ID" on a clustered node).  There: the
// client number of the request's client ("QVERR_FAILED_TO_GET_QVBOX_INFO"
// with the client id when it has no row; the database's error when the
// query fails), the run options from the letters of the request's text
// ("S"/"s" no scan of the contents, "F"/"f" the stored size, "U"/"u" a full
// scan; other letters ignored), the backup-set lock of (account, client, set
// or -1 for the whole client) through the director (read/write, the
// administration's lock type and display name), and the activity started
// with the lock as its own.  A refused lock or start is the answer's error.
//
// Request fields as this command reads them: m_nCommand the command,
// m_sText the option letters, m_nAccountID the account id, m_nBoxId the
// client id, m_nNodeId the node, m_nSetId the set id (below 1: the whole
// client).
// Every other command and operation is answered "QVERR_OPERATION_UNKNOWN"
// where it arrives, without forwarding: the tree's own commands are not
// served here yet.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The command of operation 1 that starts an administration run.
constexpr int32_t kQvTreeStartAdministration = 8;

// The administration's option bits the letters of a request's text ask for.
int64_t QvTreeAdministrationOptions(const std::string& sLetters);

int OperOnQvTree(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
