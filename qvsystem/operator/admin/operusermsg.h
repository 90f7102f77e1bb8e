// The operator's UserMsg request (228 version 3): the maintenance messages
// shown to users (table maintenance_message) and a notice pushed at once to
// the consoles of the listener that carries the request.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// 0 (administrators) stores the first request item only (none: nothing)
// under the next id of the director's sequence 16: an audited insert of
// message_id, message_text, expiry_date (a time), main_interval and
// message_type; the id is not answered.
// 1 (administrators) deletes each item's message_id, audited, stopping at
// the first failure.
// 2 (anyone) lists every message: id, text, expiry, interval, type 0.
// 3 "QVERR_OPERATOR_NOT_ALLOWED_OPERATION" (the clients' listing).
// 4 (administrators): per item one NotifyMsg of type 0 with the request
// header's text to every connection of the listener (its logged-in
// consoles), queued at once (CQvSApiServer::Notify).
// Others: "QVERR_INVALID_OPERATION".  Database and audit errors go into the
// answer (0x304).  Returns 0.  No locks of its own.
int OperOnUserMsg(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
