// The billing service's sync requests, run on the connection's worker
// (billingserver.h) after login: the customers and their branding folders
// (TovCustomer), the clients in both forms (TovQvBox, TovQvBox_v2), the
// backup sets (TovBackupSet) and the archive servers (TovZekServers).  All
// follow the billing handler contract: the response or its error is filled
// and the result is always 0.  An operation the body does not serve is
// "QVERR_INVALID_OPERATION" (0x301) with nothing read or written; a query
// that fails is the database error (0x304), which makes the response travel
// without its list.  No locks of their own.  Records:
// ../../ombrixapi/records/tovsyncrecords.h and, for the archive servers,
// ../../ombrixapi/records/tovconfigrecords.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "process/apiservermanager.h"

// TovCustomer (4706, version 2).
// Operation 1: one item per customer row, in the database's order.
// Operation 0: for each request item in order, the branding folder of the
// customer of its account id is set to the item's folder; the other fields
// are ignored.  A folder must be empty or a plain folder name of the
// branding list (IsStorableBrandingFolder of
// ../operator/branding/opercustomerbrandingdir.h, the list read once per
// request); any other name is refused with "RODOZIRIZ_DIR_NOT_FOUND_ERR"
// and the name, and neither that item nor a later one is applied.  The
// first failing update (0x304) stops the same way; earlier items stay set.
// An account id without a customer changes nothing and is no error.  The
// response carries no items.
int BillingOnTovCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

// TovQvBox (4708, version 9) and TovQvBox_v2 (5540, version 2), operation 0:
// every client with a customer of its account number, joined with its
// clients_tools row where it has one (zeros without), in the database's
// order, less the clients whose box id is the first field of a request
// item (bound as one array parameter).  A zero service start date is
// answered as the creation date; after the read such dates are set to the
// creation date in qvbox.  When that repair fails the response carries the
// database error (0x304), so its list does not travel.  The tool block is
// re-stamped per item with the current time, whose low 32 bits are the
// item's stamp; the stored one is not changed.
int BillingOnTovQvBox(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
int BillingOnTovQvBox_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);

// TovBackupSet (4726, version 2), operation 0: every backup_sets row of an
// existing client, active and deleted alike, in the database's order.
int BillingOnTovBackupSet(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// TovZekServers (4756, version 1), operation 0: every zek_server row (id,
// address, system id).  The cookie field carries 16 zero bytes, length 16:
// the stored cookie is this server's login secret at the archiving server
// and never leaves the server.
int BillingOnTovZekServers(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);
