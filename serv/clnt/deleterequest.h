// DeleteRequest (222, version 30) when no session activity of the
// connection takes it: inside a backup session the session serves
// operations 0 to 3 and a deletion session operation 5 (they never reach
// this handler then).
//
// SysOnDeleteRequest (the dispatch contract of process/apiservermanager.h;
// always 0):
//   - operation 4 deletes data of a whole backup set: it is served as the
//     StartDelete request made of the header's fourteen fields
//     (StartDeleteReq::FromDeleteRequest, the two-factor texts empty, no
//     items, no connection) by SysOnStartDelete with operation 0; a
//     StartDelete error (a number not 0) becomes this response's error
//     (type word, number, text), nothing else of that response is kept;
//   - every other operation: "QVERR_OPERATION_UNEXPECTED" (type 0x301)
//     naming the operation: "AddZek" (0), "DeleteLast" (1), "Delete
//     Generation" (2), "DeleteRequest" (3 and 5), else its number.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int SysOnDeleteRequest(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
