// The sales representatives (SalesRep, 146 version 21): the persons
// customers are sold by (customer.rep_id), each of one sales group, one
// sale_reps row each (audit table 2).  The operator dispatcher calls
// OperOnSalesRep (changes ACCOUNT_MANAGER, the lists any operator); the
// billing link calls it unchanged: nothing depends on the connection beyond
// the operator's user name (the user of the audit rows).
//
// Operations (header: field 1 a representative id, field 2 a group id;
// items SalesRepList):
//   0  add the one item (zero or several items "QVERR_MISSING_PARAMETER"):
//      a name its group already has is refused ("QVERR_DUPLICATE_SALESREP");
//      the id comes from the director's sequence 6 (answered in header
//      field 1), sales flag 0.
//   1  delete the header's representative unless a customer names it
//      ("QVERR_SALES_REP_IN_USE"); the in-house one too.
//   2  rename the items one by one (name checked in the item's group); the
//      first failure ends the loop, the items before it keep their names.
//   3  list the header's group's representatives (field 4 a single blank),
//      or for group 0 every representative whose group exists, with its
//      group's company name.
//   4  the header's representative (field 4 empty).
//   any other code "QVERR_INVALID_OPERATION".
// Database failures type 0x304, key errors 0x301.  Every change holds
// SaleChangesMutex() (opersalegroup.h), then the audit manager's mutex.
#pragma once

#include <cstdint>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

int OperOnSalesRep(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// True when no representative of the group other than nRepId bears the
// name; false with "QVERR_DUPLICATE_SALESREP" or the database error.
bool CheckSalesRepName(ApiDatabase& database, int64_t nGroupId, int64_t nRepId, const std::string& sName,
                       CApiError& error);
