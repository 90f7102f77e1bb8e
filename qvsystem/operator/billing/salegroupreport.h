// The sales group commission report (SalesGroupsReport, 240 version 14) and
// its month rule, which the billing-plan report shares.
//
// OperOnSalesGroupsReport, operation 0 (any other code
// "QVERR_INVALID_OPERATION"): for header field 2's group and the local month
// of header field 1, the group's address block (sale_groups; field 20 the
// country's name from countries, else its code), the commission rate and
// type in force one second after field 1 (group_commission), and the
// group's invoice lines of head_inv whose to_date lies in that month, in
// the order of representative, customer, account, consolidation and
// client.  An account-level line (no client number) is held back until the
// next listed line of another account or of an account invoiced per client,
// so a consolidated account's line follows its client lines; client lines
// without a billing scale (sc_scale_id 0 or less) are left out and release
// nothing.  Reads only; any role.  Database failures type 0x304 end the
// answer with what was filled.  No state, no locks; any thread.
#pragma once

#include <cstdint>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnSalesGroupsReport(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                            Abstract_Api_Structure* pResponse, int nOperation);

// True when both times, in the server's local time zone, lie in the same
// calendar year and month.
bool IsSameLocalMonth(int64_t nFirst, int64_t nSecond);
