// The billing service's configuration requests, run on the connection's
// worker (billingserver.h): the configuration values of qv_config
// (TovAdvConfig) and the server's tool block with its storage capacity
// (TovTools).  Both follow the billing handler contract: the response or
// its error is filled and the result is always 0.  They take no lock of
// their own.  Records: ../../ombrixapi/records/tovconfigrecords.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "process/apiservermanager.h"

// The tool bits a billing service is told this server offers (plain form,
// bytes 0 to 3 of the TovTools block): the bits every client gets and the
// tools a client's quotas can switch on.
uint32_t BillingServerToolMask();

// TovAdvConfig (5304, version 1).
// Operation 1 (read): for each request item in order, the qv_config row of
// its id: name, value, constraint and text from the row, the value state
// (1 when the stored value differs from the one the server runs with;
// otherwise 2 for the settings taken into use at the start, 4, 9, 10, 13,
// 18, 40, 55, 56, 65 and 92; else 0), id and spare value as sent; an id
// without a row is left out.  A failed query: the database error (0x304), no further item.
// Operation 0 (write): the items with id 20, all fields, go through the
// operator's OperOnAdvConfig (operation 0) with the same dispatcher, whose
// user the audit rows name; what it reports is not passed on (the response
// carries no error, also when the write failed).
// Items with other ids are ignored; without an item of id 20 nothing is
// done.  The response carries no items.
// Another operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovAdvConfig(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                          Abstract_Api_Structure* pResponse, int nOperation);

// TovTools (4820, version 2), operation 0: the tool block, scrambled
// (BillingServerToolMask and the low 16 bits of the current time, which is
// also the response's stamp), the capacity of the live storage's locations
// (GetTotalCapacity / 1024, whole KB) and what is used of it (that minus
// GetTotalFree / 1024); 0 and 0 without locations.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovTools(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
