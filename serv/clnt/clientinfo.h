// A client's report of named facts about itself, QvClientInfo (468, version
// 4): the attributes of the client node are kept in table qvclientinfo (one
// row per box_id, box_cluster_id and attr_id), and the client's type
// (qvbox.type) follows from its platform word.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Attribute ids with a meaning to the server.
namespace clientattr {
constexpr int64_t kPlatform = 6;      // the platform word
constexpr int64_t kReceived = 10;     // "Received At": when the server got the report
constexpr int64_t kTypeChoice = 12;   // picks one of two types of some Windows words
}  // namespace clientattr

// The handler (the dispatch contract of process/apiservermanager.h; always
// 0; failures in the response's error):
//   - clientNumber must name the session's own client: a number of no
//     client gets "QVERR_FAILED_GET_CLIENT_ID" (the number as argument,
//     type 0x301), one of another client, of this customer or another,
//     "QVERR_CLIENT_NOT_ALLOWED_OPERATION"; a failed look-up the database's
//     error (0x304); nothing is stored;
//   - operation 1: "QVERR_CLIENT_NOT_ALLOWED_OPERATION"; operations other
//     than 0 and 1, or a dispatcher that is no client session:
//     "QVERR_INVALID_OPERATION"; nothing is stored;
//   - operation 0: rows of the client whose node is no longer one of its
//     qvbox_cluster nodes are deleted; the reported items and, after them,
//     the server's own item 10 "Received At" (now, seconds since 1970,
//     "%lu") are stored for the session's node in order: a new id is
//     inserted, a changed name or value updated, an unchanged row left; an
//     id that came before in the report is skipped with the warning
//     "QVERR_DUPLICATE_CLIENTINFO" (the attribute's name, type 0x201) in
//     the event log (user, activity id and peer address of the
//     session).  Then the node's rows whose id the report does not carry go
//     (id 0 takes rows with a null id along), and qvbox.type is set from the
//     last value of attribute 6 and of attribute 12, repeats included
//     (without attribute 12 the first type of the platform word).  A failed
//     insert, update or read ends the handling with the database's error
//     (0x304); what was written before it stays.  The two deletions are
//     not checked: a failed one leaves its rows and the report goes on.
int SysOnQvClientInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);

// QvMedia (354, version 3), the media kinds offered for media orders:
// operation 0 answers one item per cdspecs row (media name, type) in the
// database's order; any other operation "QVERR_INVALID_OPERATION".  A failed
// query answers the database's error.
int SysOnQvMedia(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                 Abstract_Api_Structure* pResponse, int nOperation);
