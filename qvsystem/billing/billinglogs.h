// The billing service's log pages: the restore log (TovRestoreLog) and the
// drill log (TovDrill), run on the connection's worker (billingserver.h).
// The billing handler contract: the response or its error is filled, the
// result is always 0.  No lock of their own.  Records:
// ../../ombrixapi/records/tovreferencerecords.h.
#pragma once

#include "process/apiservermanager.h"

// Rows of one page.
constexpr unsigned kBillingLogPageRows = 5000;

// TovRestoreLog (5390, version 1).
// Operation 0: the restore_log rows after the header's last_id (every row
// when it is 0 or less), in ascending rst_id, at most kBillingLogPageRows,
// each with its client, the client's customer and its backup set (rows
// without one of them are left out); flags without the bit of value 2.
// Operation 1: the header's row_count, the restore_log rows after last_id,
// counted without the joins.
// A failed query: the database error (0x304), also put into the event log;
// no items, count 0.  Another operation: "QVERR_INVALID_OPERATION" (0x301).
int BillingOnTovRestoreLog(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                           Abstract_Api_Structure* pResponse, int nOperation);

// TovDrill (5392, version 2): the same over drill_log and its id, flags as
// stored.
int BillingOnTovDrill(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
