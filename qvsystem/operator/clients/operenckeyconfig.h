// The operator's EncKeyConfig request (4424 version 3): the server's
// key-escrow setting (configuration value -21) and what a client escrowed
// in qvbox_enckey.  Changing the setting and reading the keys need the
// administrator (the dispatcher's row); the other reads any operator.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 0: the header's value becomes setting -21 unless it equals the
// current one (then nothing is written, audited or reloaded): an audited
// update of qv_config (table 18; an audited insert when the row is
// missing) under the operator's name; with bit 0x40 every row of
// qvbox_enckey is deleted in the same transaction, so a failed deletion
// keeps the old setting and every key.  After the commit the director
// reloads the configuration on every node.
// Operation 1: one item with the client's recv_time and key kinds (no key
// texts); none when the client escrowed nothing.
// Operation 2: the same with both keys exactly as stored (never decoded);
// each read that returns keys writes an event_log row naming the operator
// and the client, never the keys.
// Operation 3: exactly one item with attributes 14, 15 and 16 of the
// client's qvclientinfo rows as numbers (0 when missing; a later row of an
// attribute wins), every other field 0 or empty.
// Operation 4: the current setting in the answer's header.
// Another operation: "QVERR_INVALID_OPERATION".  Database failures: type
// 0x304 with the connection's number and text.  Returns 0.
int OperOnEncKeyConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
