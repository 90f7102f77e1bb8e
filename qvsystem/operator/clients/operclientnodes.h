// QvBoxCluster (4472, version 1): the nodes a client installation
// registered (table qvbox_cluster); BoxIPAddr (4630, version 1): the IPv4
// address ranges a client may connect from (table qvbox_address, which the
// director's admission reads at each client's login).
//
// Both return 0; every outcome is in the response's error.  Statement
// failures: the connection's error (type 0x304).  Another operation:
// "QVERR_INVALID_OPERATION".  Any thread; no lock of their own.
//
// OperOnQvBoxCluster, 0: one item per node of the header's client (box_id,
// node number, name), in the database's order.  Any logged-in operator.
//
// OperOnBoxIPAddr (the header names the client by box_id, or by its
// client number when box_id is 0 or less):
//   1  list the client's ranges (from, to) as stored.  Any operator.
//   0  replace every range of the client by the request's items, in their
//      order, the texts stored as sent (the admission skips a range it
//      cannot read: "from" an IPv4 address, "to" empty for the single
//      address or an IPv4 address no lower than "from").  The delete and
//      the inserts are one transaction: a
//      failed statement leaves the old ranges.  An empty list leaves the
//      client without ranges (it can no longer connect); a client number no
//      client has changes nothing and is no error.  Afterwards the
//      director's customer cache is dropped, so the next login reads the
//      new ranges.  Account managers only (the table's right).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnQvBoxCluster(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int OperOnBoxIPAddr(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
