// VDRESX (5232, version 2): the virtualisation hosts of table vuv_esx (audit
// table 55) with the account the standby-VM servers log in with.
//
// The account's password arrives in plain in the item's 33-byte field; it is
// stored only in the stored-secret form ("aes-128-cbc$..."), never listed,
// logged or put into an audit remark (which says "password changed").
//
// OperOnVDRESX, always 0; every outcome is in the response's error.  Items
// are worked in request order; no transaction spans a request.
//   0  add each item (addr, username, password, type) by an audited insert;
//      an item whose password cannot be encoded is skipped with the coder's
//      error, a failed insert does not stop the others; the response keeps
//      the last failure.
//   1  delete each item: when its esx_id is not 0 the standby settings
//      that name that host are withdrawn (vuv_vbs.flags 0) and the disks of
//      its machines (audit table 57) and the machines (56) go; then every
//      host row with the item's address and user name goes (also for
//      esx_id 0), audited, all of one item in one transaction.  The first
//      failure ends the loop, items before it stay deleted.
//   2  rewrite each item's row by esx_id (audited update of addr,
//      username, type, and psw when the item brings a password: an empty
//      password keeps the stored one); an item whose password cannot be
//      encoded is skipped with the coder's error; the first failed update
//      ends the loop.
//   3  list every host by address, each password field all zero.
// Another code: "QVERR_INVALID_OPERATION" (0x301).  Without the request's
// items (0, 1, 2): "QVERR_MISSING_PARAMETER".  Statement failures: the
// connection's error (type 0x304).  Rights are the dispatcher's: 0 to 2 the
// administrator's, 3 any operator's.  No locks of its own (the audited
// statements take the audit manager's); any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnVDRESX(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
