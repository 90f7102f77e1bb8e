// The billing service's reference lists, run on the connection's worker
// (billingserver.h): the countries (TovCountry) and the provinces
// (TovProvince) of the system database brought into line with the lists it
// sends.  Both follow the billing handler contract: the response's error is
// filled on failure, the response carries no body, the result is always 0.
// Each statement stands on its own: a statement that fails ends the
// request, and what ran before it stays.  Codes and names compare byte for
// byte.  No
// lock of their own.  Records: ../../ombrixapi/records/tovreferencerecords.h.
#pragma once

#include "process/apiservermanager.h"

// TovCountry (4934, version 1), operation 0.  Reads countries; per item in
// list order: the codes "??" and "???" (an unknown country) are never
// written, and never deleted whether the list names them or not; a code
// not read is inserted, one read with another name gets the item's name,
// one read with the same name is left alone.  Then each stored code the
// list did not name, in ascending order, is deleted with its provinces
// unless a row of location, qv_data, bill_plan, var_data or sale_groups
// names it in its country column.  A failure: the database error (0x304),
// and nothing after it runs.  Refused with nothing read or written (0x301):
// another operation ("QVERR_INVALID_OPERATION"), a list whose count was
// out of range and read as empty ("QVERR_BILLING_LIST_COUNT_OUT_OF_RANGE",
// with the largest count), a list that names a code other than the
// placeholders twice ("QVERR_BILLING_COUNTRY_REPEATED", with the code).
int BillingOnTovCountry(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// TovProvince (4936, version 1), operation 0.  Gives every location row
// without a country the country "???" and the province "??"; reads the
// country codes and the provinces; per item in list order: an item whose
// country is not stored is skipped, a (country, province) pair not read is
// inserted, one read with another name gets the item's name, one with the
// same name is left alone.  Then each stored pair the list did not name is
// deleted unless its province code is two blanks or a row of location,
// qv_data, bill_plan, var_data or sale_groups names that country and
// prov_state.  Failure, other operations and a list whose count was out of
// range as BillingOnTovCountry.
int BillingOnTovProvince(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
