// ActivityStatus (4628, version 4): the client reports its own session.
//
// Operation 1: the session's client session number := the request's; the
// activity registered under the session's activity id (when there is one)
// takes it at once, every activity bound later receives it on binding.
// Operation 0: the client's stop code, error and warning counts and
// completion for that number:
//   - when the activity registered under the session's activity id carries
//     that client session number: the activity keeps the three values, the
//     session's connection_log row (session_id) takes the four, and for a
//     backup (request type 101) the set's backup_sets row (the activity's
//     set id) takes the last-backup columns (the server's session id and
//     the activity's own error and warning counts beside the client's);
//   - otherwise, for a number above 0: the connection_log rows of the
//     client (by its number) with that client session number take the four
//     values, and for a backup the client's backup_sets rows whose last
//     client session is that number take the client's columns;
//   - a number of 0 or less there writes nothing and answers no error.
// A failed connection_log update answers the database's error and leaves
// backup_sets alone (the activity keeps the values it took); a failed
// backup_sets update answers its error.
// Any other operation: "QVERR_INVALID_OPERATION", nothing changes (the
// client table lists 0 and 1 only, so the dispatcher refuses the others
// before they come here).
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0, every failure in the response's error).
int SysOnActivityStatus(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
