// The restore log request RestoreLog (5294 version 12): the rows of
// restore_log joined to their client, customer and backup set, the largest
// restores, their count, and the terms rows were recorded under.
//
// Operations: 0 the rows newest first (time, then row id); 1 the same for
// the current term (RestoreTermEnd of now replaces the term-end filter); 2
// the largest restore (of the rows the request's items select); 3 the
// largest restores, at most the row limit (nothing below 1); 4 the count in
// the answer's header; 5 the recorded term ends, the current one last and
// only once (with the flags filter not 0 the current one alone).  Any other
// operation: "QVERR_INVALID_OPERATION".  Filters are bound values; bad
// values match nothing.  A failed statement: the database error (type 772),
// the items appended before it kept.  Restores of deleted backup sets are
// not listed (inner joins).
//
// Rights: every logged-in operator.  Reads only; no lock of its own.
#pragma once

#include "ombrixapi/operator/restorelogmessages.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

// Operations 0 to 3 (see above) on database into items; false after a
// database error, set into error.
bool QueryRestoreLog(const RestoreLogReq& header, const ApiItems<RestoreLogList>& wanted,
                     ApiItems<RestoreLogList>& items, ApiDatabase& database, int nOperation, CApiError& error);

int OperOnRestoreLog(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
