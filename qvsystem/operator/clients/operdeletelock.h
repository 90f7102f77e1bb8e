// The operator's DeleteLock request (5164 version 3): the delete locks of
// customers and their clients, kept as a history in delete_lock.  Setting
// needs the account manager (the dispatcher's row); listing any operator.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: the header's state (0 unlocked, 1 locked; anything else,
// negative values too: "QVERR_INVALID_STATUS_CODE" with the value) for the
// customer of the header's account number ("QVERR_FAILED_TO_GET_ACC_INFO"
// when none) or, with a client number, for that client of the customer
// ("QVERR_FAILED_TO_GET_QVBOX_INFO" when the customer has no such client,
// also when another customer has).  The scope's current rows
// become history (0 -> 2, 1 -> 3; a customer's scope holds its clients'
// rows too) and the new row is added with the operator's name, the header's
// description and the current time, all in one transaction: a failure
// leaves every row as it was.  After the commit every console is told to
// refresh the customer (kind 1) or the client (kind 2).
// Operation 1: the history rows the header filters (account number, client
// number, which never lists customer-level rows, state at 0 or above, from
// and to time above 0), in no particular order.
// Another operation: "QVERR_INVALID_OPERATION".  Database failures: type
// 0x304 with the connection's number and text.  Returns 0.
int OperOnDeleteLock(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
