// What a logged-in client may read of its storage: its own quota and its
// customer's, each with the size it limits, and the sizes of its backup
// sets.  The handlers only read; the client is always the session's.
//
// ClientQuota (484, version 6) and CustomerQuota (482, version 5), operation
// 1 (0 and 2 are the operators' and answer "QVERR_INVALID_OPERATION"): the
// client's qvbox_quota row (at most one), or its customer's customer_quota
// row, as stored, with the used size: the client's size of the row's
// method (0 protected, 1 stored, 2 native, any other 0) from the director's
// size figures, for a customer summed over the customer's clients (qvbox by
// account number).  No row: no item and no error.
//
// DetailedSetSize (466, version 1; operation 0): one item per backup set of
// the client in ascending set order (stored and library size, the third
// size 0), from the operator helpers' set sizes after the director wrote
// its size list out; a failure answers its error and no item.
//
// StoredSize (406, version 5; operation 0): first an item with bit 20 of the
// client's qvbox.flags (value 0 or 1, size 0); then, for kind 0 or 2, the
// amount of the client's invoice lines of services 1 to 3 whose invoice
// starts after the request's date (qty x price, rounded down to hundredths;
// a sum a hair below a whole cent, as binary fractions give, counts as that
// cent), else -1.0; for kind 1 or 2 one item per set (the set and its
// stored plus library size).  A failed amount query answers its error and
// adds no set items.
//
// Every failure goes into the response's error (the dispatch contract of
// process/apiservermanager.h: always 0); a missing set-size source
// ("QVERR_OPERATION_UNKNOWN") stands for a program that did not install it.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnClientQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int SysOnCustomerQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int SysOnDetailedSetSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
int SysOnStoredSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// The charged amount as the client sees it: rounded down to hundredths,
// where a sum within a millionth of a cent below a whole cent is that cent.
double ChargedAmount(double dSum);
