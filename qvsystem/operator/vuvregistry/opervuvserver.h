// VUVServer (5236, version 3): the remote standby-VM servers of table
// vuv_servers (audit table 54), kept by the operators, and the connection
// test of given servers.
//
// OperOnVUVServer, always 0; every outcome is in the response's error or,
// for the test, in the items.  Items are worked in request order; no
// transaction spans a request.
//   0  add each item (name, description, addr, port, vuv_type) by an
//      audited insert; a failed item does not stop the others, the
//      response keeps the last failure.
//   1  delete each item: when its server_id is not 0 the standby settings
//      that name that server are withdrawn (vuv_vbs.flags 0 for every set
//      with a machine row on it) and the disks of those machines (audit
//      table 57) and the machines (56) go; then every server row with the
//      item's name goes (also for server_id 0), audited, all of one item in
//      one transaction.  The first failure ends the loop, items before it
//      stay deleted.  Machine rows that inherit the default server
//      (vuv_id 0) are not touched.
//   2  rewrite each item's row by server_id (audited update); the first
//      failure ends the loop.
//   3  list every server by name, status 0, and in the answer's header the
//      oldest standby-VM server version this server accepts.
//   4  test each item's addr and port with a standby-VM link: status bit 0
//      and an empty description when the link opens, else status 0 and the
//      link's error text in the description; the response's error stays
//      empty.
// Another code: "QVERR_INVALID_OPERATION" (0x301).  Without the request's
// items (0, 1, 2, 4): "QVERR_MISSING_PARAMETER".  Statement failures: the
// connection's error (type 0x304).  Rights are the dispatcher's: 0, 1, 2
// and 4 the administrator's, 3 any operator's.  No locks of its own (the
// audited statements take the audit manager's); any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnVUVServer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
