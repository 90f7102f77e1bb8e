// The operator's RollingUpgrade request (5572, version 1): the settings of
// the rolling upgrade of clients (the one row of upgrade_config, read by the
// automatic upgrade) and each client's upgrade priority (qvbox).
//
//   0  header field 1 not 0: default_priority = the header's priority;
//      then each item's client (m_lBoxID) gets the header's priority, in
//      order, the first failure ending the loop; the director's customer
//      cache is dropped afterwards (also after a failure, as earlier rows
//      may have changed)
//   1  the window: upgrade_start = local 00:00:00 of the header's start
//      day, upgrade_end = local 23:59:59 of its end day, priority_period;
//      the director's customer cache is dropped after it
//   2  the settings in the answer's header (no row: 0); the items are every
//      customer by company name, then one item per client that has a
//      qvbox_cluster row, in client id order, with the version, time and
//      status of its node row of the latest last_upgrade and that version's
//      place against the server's compatible client versions (products 92
//      and 93 of the version table): -2 not four numbers, -1 below the
//      lowest, 1 above the highest, 0 inside (both ends included)
//   3  nothing, no error
//   other codes: "QVERR_INVALID_OPERATION"
//
// Statements on upgrade_config apply to every row.  A failed statement
// sets the database error (type 0x304) and ends the operation; earlier
// writes and items stay.  Always returns 0.  Rights are the dispatcher's.
// No lock of its own; one pooled connection per call.
#pragma once

#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

// The place of a client's version text against the compatible range
// [sLowest, sHighest]: -2 when the text (or a bound) is not four numbers,
// -1 below, 1 above, 0 inside.
int ClientVersionCompatibility(const std::string& sVersion, const std::string& sLowest, const std::string& sHighest);

int OperOnRollingUpgrade(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                         Abstract_Api_Structure* pResponse, int nOperation);
