// The operator's GrpRegister (4406 v9): the replication group of this
// server, made, changed, dissolved and listed.  The operator table admits
// only logged-in operators; the operator's user name is the audit user of
// every write and the holder of the group lock.
//
//   0  register: the list is pushed to every other member (link, their
//      group lock, GrpRegister 0 with the member's id and the change time:
//      now, or one past the list version held when that is not older),
//      and stored here only when every member took it
//   1  remove the member of header field 1 here (this server itself, or a
//      removal that leaves fewer than two members, dissolves the group)
//   2  store the list here only (header field 1 must be this server's id)
//   3  list the members (header field 1 of the answer: this server's id)
//   other: "QVERR_INVALID_OPERATION", no lock taken
//
// Every operation holds the director's group lock (-5, -5, -5, kind 20),
// shared for 3 and exclusive otherwise, until it returns.  A local change
// of the member table and its qv_config values (-19, -20) run in one
// transaction; the configuration is reloaded after the commit.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnGrpRegister(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
