// Provinces (190, version 6): the provinces (states, regions) of the
// countries, table provinces, each named by (country_code, province_code).
// The billing link calls the same body with a null listener and
// dispatcher; the body reads nothing of the connection.
//
// OperOnProvinces, always 0; every outcome is in the response's error.
//   0  add the request's items (code, name, country), one after the other;
//      the first failure (a pair that exists already: the table's unique
//      key) sets the database error and ends the loop; earlier rows stay.
//   1  delete the items' provinces: one statement per item removes the
//      province only while none of the address tables (placereferences.h)
//      names its country and code.  A province still named:
//      "QVERR_PROVINCE_IN_USE" {0} = the item's name, and the next item
//      follows; the response keeps the last such error.  A failed statement
//      ends the operation with the database error.  A pair that names no
//      province is no error.
//   2  rename: province_name of each item's pair; the first failure ends
//      the loop.
//   3  list, ordered by name (then country and code): the provinces of the
//      header's country, narrowed to the header's province code when that
//      is set too; every province when the country is empty (a province
//      code alone is ignored).  Texts cut to their fields.
// Another code, negative ones too: "QVERR_INVALID_OPERATION", nothing read
// or written.  Rights are the dispatcher's (changes an account manager's,
// the list any operator's).  No locks of its own; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnProvinces(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                    Abstract_Api_Structure* pResponse, int nOperation);
