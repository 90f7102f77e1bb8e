// GrpClient (4414 v5) on the operator and billing ports: a client
// renumbered, shared with the replication group or withdrawn from it.  The
// operator's user name is the audit user and the lock holder; the table
// admits administrators only.
//
//   0  renumber the client of header field 5 (fields 1 and 4 of the
//      request are set to its account and client id): a new client id and
//      number; "QVERR_FAILED_TO_GET_QVBOX_INFO" with the number when no
//      client has it, the director's error when the client's exclusive
//      lock (kind 20) is refused, NewClientNumber's error.  The new row
//      (flag bits 0x10 and 0x20 cleared), every reference of
//      ownertables.h (a failing table named in the error), the old row's
//      audited delete and the history rows are one transaction: a failure
//      leaves the old identity whole.  After the commit, under the lock,
//      the client's stored tree moves to the new client's directory
//      (merged, ownertree.h); its errors go to the event log and the
//      answer, the database change stays.  The answer's fields 2 and 3:
//      the new id and number.
//   1  share the client of field 5 (replication groups enabled, else
//      "RODOZIRIZ_DISABLED_FEATURE_ERR" "Share Qv-Client")
//   2  stop sharing it
//   other: "QVERR_INVALID_OPERATION"
//
// Before operation 0 the moves earlier renumberings left unfinished are
// finished (FinishPendingMoves).  Returns 0; errors in the answer.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnGrpClient(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
