// The sales groups (SaleGroup, 124 version 20): the resellers customers are
// sold under, one sale_groups row each (audit table 1), made with their
// in-house representative (sale_reps, audit table 2, sales_flag 1) and their
// first commission rate (group_commission, audit table 16).  The operator
// dispatcher calls OperOnSaleGroup (changes ACCOUNT_MANAGER, the list and a
// new web id any operator); the billing link calls it unchanged with its own
// dispatcher: nothing depends on the connection beyond the operator's user
// name (the user of the audit rows and of last_user).
//
// Operations (header field 1 the group id; items SaleGroupList):
//   0  add the first item: a company name another group has is refused
//      ("QVERR_DUPLICATE_COMPANYNAME"); the group (id from the director's
//      sequence 7, answered in header field 1), its in-house representative
//      (sequence 6, named by "IDS_SALES_REP_INHOUSE") and its rate of the
//      current local month (InsertInitialGroupCommission) are stored in one
//      transaction: a failure leaves none of them nor their audit rows.
//   1  delete the header's group with its in-house representative, in one
//      transaction: a further representative ("QVERR_VARREF_HAS_REPS") or a
//      customer sold by one of them ("QVERR_VARREF_IN_USE") refuses it.
//      The group's commission rates stay (history of past invoices).
//   2  change the first item's group (name checked as in 0).
//   3  change only the first item's address and contact fields.
//   4  list the header's group, or every group for 0; an empty branding
//      lists "Default", field 18 the branding's description.
//   5  a fresh web id (nothing stored) with the header's group id.
//   any other code "QVERR_INVALID_OPERATION"; 0, 2 and 3 without items
//   "QVERR_MISSING_PARAMETER".
// Database failures type 0x304, key errors 0x301.  Every change holds
// SaleChangesMutex() and then the audit manager's mutex; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

int OperOnSaleGroup(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);

// True when no group other than nGroupId bears the company name; false with
// "QVERR_DUPLICATE_COMPANYNAME" or the database error.
bool CheckSaleGroupCompanyName(ApiDatabase& database, int64_t nGroupId, const std::string& sName, CApiError& error);

// Stores the group's first commission rate: the default of business_parms
// in force now (broker_commission for a non-zero type, group_commission for
// 0; 0.0 without a row), effective at 00:00 local time of the first of the
// current month, stype nType, last_user sUser; audited on the caller's
// connection (inside its transaction).  False with the error filled.
bool InsertInitialGroupCommission(ApiDatabase& database, int64_t nGroupId, const std::string& sUser, int32_t nType,
                                  CApiError& error);

// Held by every change of sale_groups and sale_reps (both bodies), before
// the audit manager's mutex: an add or delete holds its rows in its
// transaction across several audited statements, and no other change of
// them may wait for those rows under the audit manager's mutex meanwhile.
// Not recursive.
std::mutex& SaleChangesMutex();
