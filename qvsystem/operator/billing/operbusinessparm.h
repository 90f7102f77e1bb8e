// The dated business parameters (BusinessParm, 168 version 11, table
// business_parms): group and broker commissions and two tax rates, each
// row valid from its effective date.  Every change is audited (table
// number 8) as the operator's user.  Rights are the dispatcher's (changes
// ACCOUNT_MANAGER, the list any operator).
//
// OperOnBusinessParm, operations:
//   0  insert the listed rows in order (parm_id from the table's default,
//      no_connection_charge 0); the first failure ends it, earlier rows
//      stay.  No items: nothing done, no error.
//   1  update the rows whose effective date equals each item's (all of
//      them when several share it); the item's row id is not used and the
//      date never changes.  A date that matches no row changes nothing and
//      writes no audit row.  The first failure ends it.
//   2  list every row, in the order the database returns them.
//   any other code "QVERR_INVALID_OPERATION".
// 0 and 1 answer no items.  Database failures type 0x304; audit-manager
// errors stand as they are.  No locks of its own beyond the audit
// manager's; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnBusinessParm(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                       Abstract_Api_Structure* pResponse, int nOperation);
