// The operator's Currency request (488, version 2): the currency text of
// prices and invoices and the position of its sign, kept in var_data's one
// row.  The billing link calls the same body.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// Always 0; every outcome is in the response's error.
//   0  the request's first item sets currency and currency_pos of every
//      var_data row through an audited update (one qv_audit row per changed
//      row, as the operator); further items are ignored, no items change
//      nothing, and an empty table gets no row
//   1  the first var_data row's currency and position as the one item; an
//      empty table answers no item and no error
// Another operation: "QVERR_INVALID_OPERATION" (0x301).  A failed
// statement: the database error (0x304), nothing changed.  Rights are the
// dispatcher's (the change an account manager's, the read any operator's).
int OperOnCurrency(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
