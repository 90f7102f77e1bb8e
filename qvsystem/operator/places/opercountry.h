// Country (486, version 2): the countries of table countries, with table
// provinces kept in step.  The billing link calls the same body with a
// null listener and dispatcher; the body reads nothing of the connection.
//
// OperOnCountry, always 0; every outcome is in the response's error.
//   0  add the request's items, one after the other, each
//      (country_code, country_name) as a new row; the first item's country
//      and its placeholder province (code and name two blanks) go in one
//      transaction, so that a failure of either leaves neither (a
//      placeholder the code has already is kept).  The first
//      failure (a code that exists already: the database's unique key) sets
//      the database error and ends the loop; earlier items stay.  No items:
//      "QVERR_MISSING_PARAMETER", nothing written.
//   1  delete the items' countries with their provinces: one statement per
//      item removes the country only while none of the address tables
//      (placereferences.h) names it, and its provinces with it.  A country
//      still named: "QVERR_COUNTRY_IN_USE" {0} = the item's name, and the
//      next item follows; the response keeps the last such error.  A failed
//      statement ends the operation with the database error; countries
//      deleted before stay deleted.  A code that names no country is no
//      error.
//   2  rename: country_name of the row of each item's code; the first
//      failure ends the loop.
//   3  list the country of the header's code, or every one when it is
//      empty, in code order; texts cut to their fields.
// Another code: "QVERR_INVALID_OPERATION", nothing read or written.  Rights
// are the dispatcher's (changes an account manager's, the list any
// operator's).  No locks of its own; any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnCountry(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);
