// The sales relations: customers with their clients, representatives
// (sale_reps) and sales groups (sale_groups), and the groups' commission
// rates (group_commission, one row per group and effective date, audit
// table 16).  Rights are the dispatcher's (rate changes ACCOUNT_MANAGER,
// the lists any operator).  The billing link calls OperOnGroupCommission
// with its own dispatcher: nothing depends on the connection beyond the
// operator's user name (the user of the audit rows and last_user).
//
// OperOnCustomerSalesGroup (4360 version 3), operation 0: every customer
// with each of its clients (a customer without clients once, client fields
// 0 and empty), its representative and group; filters, each when set: the
// clients' account number, the client serial, a group id above 0.
// OperOnGetSalesInfo (600 version 1), operation 0: the representative and
// group of the customer that the first set field names (account number,
// account id, client id, client serial; none: the first customer); no such
// customer leaves the answer empty, without an error.
// OperOnGroupCommission (328 version 5), operations:
//   0  delete the items' rates: first every item's date is checked (a month
//      before now: "RODOZIRIZ_USED_SETTINGS_ERR"; not the first of its
//      month: "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR"), then per item the
//      group must keep a rate in force ("RODOZIRIZ_DELETE_COMMISION_ERR")
//      and the rate is deleted; the first failure ends it, earlier items
//      stay deleted.
//   1  add (header field 1 0) or change the items' rates: the dates are
//      checked as in 0 (a past month when adding:
//      "RODOZIRIZ_EFFECTIVE_DATE_ERR"); an added rate takes its group's
//      stype (a group without row: "QVERR_FAIL_GET_SALESREP_INFO" with the
//      group id); the first failure ends it, earlier items stay.
//   2  list the rates by group name and date; with header field 2 not 0
//      only each group's rate in force at that time.
//   any other code "QVERR_INVALID_OPERATION"; 0 and 1 without items
//   "QVERR_MISSING_PARAMETER".
// Months are local months.  Database failures type 0x304.  No lock of their
// own (the audit manager serialises the writes).  Any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

int OperOnCustomerSalesGroup(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                             Abstract_Api_Structure* pResponse, int nOperation);
int OperOnGetSalesInfo(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
int OperOnGroupCommission(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// Whether a rate may take effect at the date: not in a local month before
// now's, and on the first day of its month.  Mode 0 (adding) fails a past
// month with "RODOZIRIZ_EFFECTIVE_DATE_ERR", any other mode with
// "RODOZIRIZ_USED_SETTINGS_ERR"; the wrong day with
// "RODOZIRIZ_EFFECTIVE_DATE_FIRST_DAY_ERR".  The error is filled on false.
bool CheckCommissionEffectiveDate(int64_t tDate, int nMode, CApiError& error);
// Whether the group's rate of the date may go: the group keeps a rate that
// took effect before now (one more when the date lies in now's month, where
// the rate itself counts).  False with the error: a database error,
// "QVERR_FAILED_GET_COMMISION_COUNT" without a count,
// "RODOZIRIZ_DELETE_COMMISION_ERR".
bool CheckCommissionDeletable(int64_t tDate, int64_t nGroupId, CApiError& error);

// The clock of the two checks: null (the default) is the current time.
// Tests set their own and null again; not to be changed while a check runs.
using CommissionClock = int64_t (*)();
void SetCommissionClock(CommissionClock pfnNow);
