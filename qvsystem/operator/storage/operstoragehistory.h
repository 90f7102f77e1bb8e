// The operator's storage history: the size samples of storage_history
// (StorageHistory, 618 v5; written by the sampler of system/sizes/, only
// read here) and the sampling settings of storage_his_settings
// (StorageHistorySettings, 620 v2; the billing link calls it too).
//
// OperOnStorageHistory (the request's header; every value bound):
//   0  one client's samples (box id, From inclusive, To exclusive) in time
//      order, thinned to the header's interval of minutes
//      (CSampleThinning, storagehistoryfilter.h; 0 every sample)
//   1  the samples of one customer's clients (account_id) summed per time
//   2  every client's samples summed per time
//   1 and 2 answer only local midnights and the last second of a month
//   (IsDayOrMonthPoint), box id 0.  Items carry the stored value before
//   the protected one of each pair.
// OperOnStorageHistorySettings:
//   0  one audited insert per item (audit table 36, the operator's name),
//   1  one audited update per item of the row (cust_id, box_id): interval
//      and keeplog; before each write an interval below 1 becomes 1440 and
//      a keeplog below 1 becomes 3; the first failure ends the batch with
//      its error, earlier items stay written
//   2  every row; 3 the row of the header's ids (negative ones taken as 0)
// Any other operation: "QVERR_INVALID_OPERATION".  A failed statement
// answers the database error (0x304); rows read before stay in the answer.
// Rights (the rows): StorageHistorySettings 0 and 1 an account manager's,
// the reads any logged-in operator's.  Neither needs its listener or
// dispatcher (without one the audit rows carry no user).  Any thread; no
// locks of their own.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiPreparedStatement;
class CApiServer;
struct StorageHistoryReq;

int OperOnStorageHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
// The statement of StorageHistory operation 0, 1 or 2 (any other: 2's) for
// the header, its values bound on query; the rows still pass the thinning
// or the day and month points above.  For the handler and for the
// benchmark that runs the same statement in psql.
void BuildStorageHistoryQuery(const StorageHistoryReq& ask, int nOperation, ApiPreparedStatement& query);

int OperOnStorageHistorySettings(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                 Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);
