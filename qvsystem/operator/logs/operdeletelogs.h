// The file deletion log: DeleteLogs (5732 version 5) reads the rows of
// file_delete_logs that the deleting code of other areas writes.
//
// Operator frame (operframe.h): answers 0, every outcome in the response's
// error.  Rights are the dispatcher's (the log viewers').  Another operation:
// "QVERR_INVALID_OPERATION"; a request without its header or the answer
// without items: "QVERR_MISSING_PARAMETER".  A failed statement: the
// database error (0x304) and no items.  No state; any thread.
#pragma once

#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class ApiPreparedStatement;
class CApiServer;
struct DeleteLogsReq;

// The request's filter as conditions appended to sSQL (each starting
// " AND ") with their values bound in statement: start and end time above
// 0, client number, set name and user name when not empty, set type 0 or
// more, delete type above 0.
void AppendDeleteLogsFilter(const DeleteLogsReq& filter, std::string& sSQL, ApiPreparedStatement& statement);

// The whole statement of operation 0 (bSummary false) or 1 with its values
// bound, in the database's limit form.
void BuildDeleteLogsQuery(const DeleteLogsReq& filter, bool bSummary, ApiDatabase& database,
                          ApiPreparedStatement& statement);

// Operation 0: the matching rows by deletion time, then row id.  With a
// last row id above 0 the page starts after that row's (delete_time,
// idx_id), read by its id, so that ids running against the times neither
// lose nor repeat rows; when that row no longer exists the rows with an id
// above it are listed.
// A row limit above 0 limits the page.  Operation 1: the distinct (client
// number, set name, delete type, user name, set type) of the matching rows,
// limit and last row id not applied.
int OperOnDeleteLogs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
