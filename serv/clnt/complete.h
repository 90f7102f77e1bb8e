// Complete (260, version 5) when no session activity takes it: the client's
// completion code for its session and its own event records.
//
//   - an operation other than 0: "QVERR_INVALID_OPERATION", nothing written;
//   - a completion code other than -3 goes to the session's connection_log
//     row (session_id = the session's activity id); a failed update answers
//     the database's error and no event row is written;
//   - the items' event blocks become clients_event_log rows with the
//     client's number (qvbox_snum) as user, the session's login name when
//     it cannot be read (system/chain/clienteventlog.h: a block
//     announced above 32800 or below 2 bytes stops the request with
//     "QVERR_INVALID_DATA_LEN", a record that does not fit ends its block
//     with it, a failed insert ends its block with the database's error; the
//     last error met is answered and rows written before it stay).
// A running backup session takes Complete itself and stores the same rows
// (CGenericSystemActivity::LogClientEvent).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0, every failure in the response's error).
int SysOnComplete(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
