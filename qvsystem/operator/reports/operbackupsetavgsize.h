// BackupSetAvgSize (5408 v3): for the calendar month (local time) holding
// the header's time, the average sizes of the size history per backup set
// (operation 0, bset_storage_history) or the latest averages per client
// (operation 1, storage_history), with the days the history covers, the
// customer's id, the client's country, company size and industry
// attributes (14, 15, 16) and the month's restores (flags 0).  Four
// statements over the month or the whole customer base, each matched to the
// items in one pass through a map keyed by the client (and set) ids as a
// pair.  Items in the order of the history statement's rows; a month
// without history answers none.
//
//   0  per backup set, 1  per client; other: "QVERR_INVALID_OPERATION"
//
// A failed statement sets the database error and ends the request: the
// items built so far stay, later fields 0.  Returns 0; any logged-in
// operator; reads only, no lock.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBackupSetAvgSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
