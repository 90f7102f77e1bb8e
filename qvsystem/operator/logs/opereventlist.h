// The operator's EventList request (184, version 19): the server's event
// log (event_log) and the clients' event log (clients_event_log) as lists,
// summaries by error number or counts, read on the system database of the
// node the console is connected to.
#pragma once

#include <string>

class Abstract_Api_Structure;
class ApiDatabase;
class ApiPreparedStatement;
class Api_Server_Manager;
class CApiServer;
struct EventListReq;

// Always 0; every outcome is in the response's error.  Operations (the
// header's filters in each, AppendEventListFilters):
//   1, 2  the server's / the clients' events, newest first (the clients'
//         by user name next when limited); a row limit of 1 or more is put
//         into the statement and no more rows are read
//   3, 4  one item per error number of the server's / the clients' events:
//         earliest time, highest type, the error, the number of events (in
//         the extra number) and the smallest text
//   5, 6  the number of the server's / the clients' events, in the answer's
//         header
// Another operation, or a request without its header: "QVERR_INVALID_OPERATION"
// (0x301), nothing read.  A failed query: the database error (0x304), no
// items and no count.  Right: VIEW_LOGS (checked by the dispatcher).
int OperOnEventList(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// Appends to sText one condition per filter the request sets, in this
// order: user name, type (0xFFFF: none), category (0xFFFF: none), extra
// number (-1: none; in the clients' log -2 and below match ex_long -2 - n,
// 0 and above client_ex_long), the time window (bounds above 0, inclusive),
// the error number (0: none), the excluded error numbers (field 9: items
// separated by commas; an item that is not a whole number is ignored, each
// number bound as a parameter of its own) and the extra text.  Every value
// is bound on the statement; none enters the text.
void AppendEventListFilters(const EventListReq& request, ApiPreparedStatement& statement, std::string& sText,
                            bool bClientLog);

// The statement of the operation (1 to 6) with the request's filters and,
// for the lists, its row limit in the database's form; false for another
// operation.  For the handler and for the tests that look at the plan.
bool BuildEventListQuery(const EventListReq& request, int nOperation, ApiDatabase& database,
                         ApiPreparedStatement& statement);
