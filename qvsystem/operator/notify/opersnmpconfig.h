// The operator's SNMPConfig request (414, version 5): the trap sender's
// monitoring values (the one row of snmp_config) and trap destinations
// (snmp_dest, one row per community and destination).
//
//   0  stores: the header's five values over the row as an audited update
//      (table 32; an audited insert while the table has no row), then the
//      items against the stored destinations: each stored row pairs with
//      the first item left of the same destination and community, both
//      compared ignoring letter case (an item with an empty community
//      pairs by its destination alone and so keeps the stored community);
//      unpaired rows are removed, unpaired items added (audited, table 33).
//      Then the trap sender reads its settings again and, on a cluster,
//      the other nodes are told (event 1 with the login name).
//   1  reads: the values of the first row (none: 0) with bit 0x10000 of the
//      monitor flag following setting 40, answer field 11 = 2, and one item
//      per destination with its community answered empty
//   other codes: "QVERR_INVALID_OPERATION"
//
// Communities are secrets: stored only in the stored-secret form
// (api/encryptedvalue.h, "aes-256-cbc$..."), never answered, never in an
// audit remark.  A stored community that is not in that form (or cannot be
// decoded) pairs with no item that names a community, so a store that
// names it again writes it in the stored-secret form.
//
// Steps done stay done when a later one fails (the error is answered); the
// trap sender is told only after a complete store.  Database failures are
// type 0x304; always returns 0.  Rights are the dispatcher's.  No lock of
// its own; the audit manager serialises each write.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSNMPConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
