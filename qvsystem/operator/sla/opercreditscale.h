// The operator's SLA credit scales (SLACreditScale, 390 version 5): named
// sets of service-level limits with the credit granted when each is missed,
// kept in sla_credit_scale.  Clients (qvbox.credit_scale) and customers
// (customer.sla_scale) name a scale.  The billing link calls the same body.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0; every outcome is in the response's error.
//   0  adds the request's one item (none or several: "QVERR_MISSING_PARAMETER")
//      under a new id of the director's sequence 14; a name in use:
//      "QVERR_SLA_CREDIT_SCALE_WITH_SAME_NAME_EXISTS".  The stored item, with
//      its id and the currency, is the answer's one item.
//   1  deletes the scale of the header's scale id; one a client names:
//      "QVERR_CANNOT_DELETE_USED_SCALE_CLIENT", else one a customer names:
//      "QVERR_CANNOT_DELETE_USED_SCALE_CUSTOMER".  An unknown id deletes
//      nothing and is no error.
//   2  updates each item's scale (by its id) in order; a name another scale
//      holds ends the request there, the items before it stay changed.
//   3  lists: the scale of the client of the header's client id (1 or
//      more; none without one), else the scale of the header's scale id
//      (above 0), else every scale; scale id -1: "QVERR_INVALID_OPERATION".
//      Every item carries currency and currency_pos of the first var_data
//      row (empty without one).
// Another operation: "QVERR_INVALID_OPERATION".  Changes are audited
// statements (audit table 17, as the operator), each its own transaction,
// and run one at a time, so that a name check and its write are not
// interleaved with another change's.  A failed statement: the database
// error (0x304).  Rights are the dispatcher's.
int OperOnSLACreditScale(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
