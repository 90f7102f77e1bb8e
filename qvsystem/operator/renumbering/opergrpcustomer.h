// GrpCustomer (4412 v2) on the operator and billing ports: a customer
// renumbered, shared with the replication group or withdrawn from it.  The
// operator's user name is the audit user and the lock holder; the table
// admits administrators only.
//
//   0  renumber the customer of header field 2 to the number of field 6
//      (field 1 of the request is set to the old account id):
//      refused with "QVERR_ACC_NUM_ALREADY_EXISTS" when the new number is
//      a customer's or was retired by an earlier renumbering, with
//      "QVERR_FAILED_RETREIVE_ACCOUNT_INFO" when the old one is no
//      customer's, with the director's error when the customer's exclusive
//      lock (kind 20) is refused.  The new row (a new account id, flag
//      bits 0x10 and 0x20 cleared), every reference of ownertables.h, the
//      old row's audited delete and the history rows (the new one, and
//      earlier ones led on to the new identity) are one transaction: a
//      failure leaves the old identity whole.  After the commit, under the
//      lock, the stored tree moves to the new account's directory (merged,
//      ownertree.h); its errors go to the event log and the answer, the
//      database change stays.
//   1  share the customer of field 2 (replication groups enabled, else
//      "RODOZIRIZ_DISABLED_FEATURE_ERR" "Share Customer")
//   2  stop sharing it (refused while one of its clients is shared)
//   other: "QVERR_INVALID_OPERATION"
//
// Before operation 0 the moves earlier renumberings left unfinished are
// finished (FinishPendingMoves).  Returns 0; errors in the answer.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnGrpCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
