// The removable media types (CdSpecs, 342 version 11, table cdspecs) and
// their service items in the charge catalogue: media type t (0 to 3) has
// item 20 + t for its unit price and 24 + t for its fixed price; any other
// type item 0, which no item carries.  The billing link calls the same body
// with its own dispatcher: nothing depends on the connection beyond the
// operator's user name (the user of the audit rows).  Rights are the
// dispatcher's (changes ACCOUNT_MANAGER, the list any operator).
//
// OperOnCdSpecs, operations:
//   0  add the items (one audited insert each), then bring each one's
//      service items in line (SetMediaServicePrices); the first failure
//      ends the operation, the items before it stay with their prices.
//   1  delete the header's media type, unless a media request (cdrequests)
//      names it: "QVERR_MEDIA_IN_USE", nothing deleted.  The service items
//      stay.
//   2  update the items by media name, then their service items as in 0.
//   3  list the header's media type, or every one for an empty name.
//   any other code "QVERR_INVALID_OPERATION"; 0 and 2 without items
//   "QVERR_MISSING_PARAMETER".
// Database failures type 0x304; audit-manager errors stand as they are.
// Holds g_muxChargeItUpd while it changes the service items.  Any thread.
#pragma once

#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiError;
class CApiServer;

int OperOnCdSpecs(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                  Abstract_Api_Structure* pResponse, int nOperation);

// Brings the two service items of the media type in line with the prices,
// the unit-price item and the fixed-price item each on its own: an item
// with rows effective today (local midnight to the next) gets the new price
// on them (audited update); one without gets a row dated today's local
// midnight (audited insert) copying name, types and units from its oldest
// row; an item without rows is left alone.  A failing count is only
// written to the event log ("QVERR_FAILED_GET_CHARGE_COUNT" when it gives
// no row); a failing insert or update ends it with its error in error.
// Takes g_muxChargeItUpd; the caller holds none of the later locks.
void SetMediaServicePrices(int nMediaType, const std::string& sUser, CApiError& error, double dUnitPrice,
                           double dFixedPrice);
