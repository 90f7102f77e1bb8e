// The operators' locations (Location, 288 version 23): the postal and
// contact addresses of table location that customers and clients name
// (location_id, billing_location_id), and the service provider's own
// company data (var_data, written and read; qv_data, read).
//
// The body follows the operator frame (operframe.h): it answers 0 and
// reports in the response's error; of its caller it reads only the
// dispatcher's user name (the user of the qv_audit rows, tables 13
// location, 14 location_billing of the purge and 15 var_data), so the
// billing link calls it unchanged.
// Rights are the dispatcher's (changes account managers, reads any
// operator).  A failed query: the database error (0x304).
//
// Locks: an add holds g_SystemLocks.m_LocationLock around its insert (the
// id is taken just before), a modify around each item's update; the audit
// manager's mutex comes under it.  Deletes and reads take no lock of
// their own; the purge before a list holds m_LocationLock while it runs.
#pragma once

#include "ombrixapi/apirecordlist.h"

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;
struct LocationList;
struct LocationReq;
class CApiError;

// Operation codes of Location.
namespace operlocation {
constexpr int kAdd = 0;
constexpr int kDelete = 1;
constexpr int kModify = 2;
constexpr int kWriteCompany = 3;
constexpr int kList = 4;
constexpr int kAccountLocations = 5;
constexpr int kAccountBillingLocations = 6;
constexpr int kReadCompany = 7;
}  // namespace operlocation

// Operation 0 adds the one request item (not exactly one:
// "QVERR_MISSING_PARAMETER", nothing written) with an id of the
// director's location sequence (kind 4), answered in the header; with
// field 14 = 2 an empty addr1, phone or e-mail address is stored as the
// translated "STATUS_UNKNOWN", an empty postal code as "POSTALZIP_UNKNOWN",
// an empty province as "??" and an empty country as "???" (each cut to
// its field).  location_billing_id stays 0.
// Operation 1 deletes the items' locations in order; operation 2 updates
// each item's address (never its billing id), the header naming the last
// one updated.  In both the first failure ends the loop and the items
// before it stay done; no items: nothing done.
// Operation 3 writes the first item's company data into every var_data
// row (no item: "QVERR_MISSING_PARAMETER").
// Operation 4 removes the unused locations (DeleteUnusedLocations; its
// failure lists nothing) and lists every location, or the header's one
// when its id is above 0.
// Operations 5 and 6 list the locations of the header's customer account
// (ListAccountLocations); 5 first removes the unused locations unless
// header field 3 is set.
// Operation 7 reads the company data of var_data (header id 0) or of
// qv_data (else; field 13 then a single blank): one item for the first
// row, none without a row.
// Other codes: nothing happens, no error.
int OperOnLocation(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);

// The locations of the customer account of header field 2 into items
// (emptied first): those the customer names, then those its clients name
// that the customer does not; with bBillingOnly only locations with
// billing details.  Sorted by id, each id once, a billing id of 0 given as
// -1.  A failed query sets the database error and ends the list (the
// first query's rows stay).
void ListAccountLocations(const LocationReq& header, ApiItems<LocationList>& items, bool bBillingOnly,
                          CApiError& error);

// True when the first record's location id is below the second's.
bool LocSorter(const LocationList& first, const LocationList& second);
