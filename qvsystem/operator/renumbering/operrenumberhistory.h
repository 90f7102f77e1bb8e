// The renumbering history lists: BoxHistoryList (5018) and
// CustomerHistoryList (5020), version 1
// (ombrixapi/operator/renumberinghistorymessages.h).  Operation 0 answers
// every row of history_box_num or history_customer_num whose id is above the
// request header's id (0: all rows), in id order; any other code
// "QVERR_INVALID_OPERATION" (type 0x301).  A failed query: the database's
// error (type 0x304) and no items.  Text columns are cut to their record
// fields (the new client number to 38 bytes, the new account number to 10).
// Only reads; no locks; any thread.  Always returns 0.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBoxHistoryList(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int OperOnCustomerHistoryList(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
