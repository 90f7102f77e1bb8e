// The operators' billing plans: BillingPlan (178 version 11, table
// bill_plan: the invoicing party's company, address and contact under a
// plan number and a plan name).  This body never adds or deletes plans.
//
// It follows the operator frame (operframe.h): it answers 0 and reports in
// the response's error; the listener is not used; the user of the audit
// rows (g_sAuditManager, table 9 bill_plan) is the dispatcher's logged-in
// user and nothing else of the caller is read, so the billing link calls
// the same body.  Rights are the dispatcher's (changes account managers,
// the list any operator).  No state, no locks of its own; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Operation 1 lists every plan, each text cut to its field.  Operation 0
// stores each request item into the plan of its number, in order, as one
// audited update each: a plan name that another plan number carries (the
// first such row) is "QVERR_DUPLICATE_BILL_PLAN_NAME"; a plan number
// without a row changes nothing and passes.  The first error ends the
// loop; the items before it stay stored.  Another operation:
// "QVERR_INVALID_OPERATION"; a request without its items:
// "QVERR_MISSING_PARAMETER".  A failed query: the database error (0x304).
int OperOnBillingPlan(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
