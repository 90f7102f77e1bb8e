// The charge catalogue and the charges booked to clients: ChargeItem (154
// version 19, table charge_items, one row per item number and effective
// date) and ChargeDetails (156 version 23, table charges).  The billing
// link calls the same bodies with its own dispatcher: nothing depends on
// the connection beyond the operator's user name (the user of the audit
// rows; none: empty).  Rights are the dispatcher's (changes
// ACCOUNT_MANAGER, lists any operator).
//
// OperOnChargeItem, operations (the whole request under g_muxChargeItUpd):
//   0  add the items: an item number of 0 takes the next free one, one
//      above the highest stored number and at least 171; the stored
//      effective date is the item's less one second.  One audited insert
//      per item; the first failure ends the operation, the items before it
//      stay.
//   1  delete the items' rows (by row id): the stored item number of every
//      row is read first, and when any of them is a system item (170 or
//      below) the request is refused with
//      "RODOZIRIZ_DELETE_SYSTEM_CHARGE_ERR" and nothing is deleted.
//   2  update the items' price, units and effective date (less one second)
//      by row id, one audited update per item, until the first failure.
//   3  list: every row, or with header field 1 0 only the row in force at
//      the reference time (field 3, 0 now) of each item; charge-type filter
//      -1 none, -999 items 20 to 29, else that type; by item number and
//      date.
// OperOnChargeDetails, operations:
//   0  add the items' charges, each with a new charge id (sequence 12)
//   1  delete the first item's charge (by charge id); further items are
//      ignored
//   2  update the items' charges (by charge id): date, item, quantity,
//      amount, remark
//   3  list one client's charges (header field 4) with the item filter
//      (field 3, 0 none) and the local days from field 1 to field 2 (each
//      when above 0); field 9 of each is 1 when the client's last invoice
//      covers it.
//   Before anything is written by 0, 1 or 2, every item is checked against
//   its client's last invoice: a date (the new one, and for 1 and 2 the
//   stored one) before it refuses the request with
//   "RODOZIRIZ_BEFORE_LAST_INVOICE_ERR"; a client serial no client has,
//   with "QVERR_FAILED_TO_GET_QVBOX_INFO".  Nothing is written then.
// Both: an empty item list does nothing; no list at all for 0-2:
// "QVERR_MISSING_PARAMETER"; any other code "QVERR_INVALID_OPERATION".
// Database failures type 0x304; audit-manager errors stand as they are.
// Each audited statement is its own transaction.  Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class Abstract_Api_Structure;
class Api_Server_Manager;
class ApiDatabase;
class CApiError;
class CApiServer;

// Held by every ChargeItem request from start to end, so two additions
// never take the same new item number.  Comes before g_SystemLocks' and the
// audit manager's mutexes; not recursive.
extern std::mutex g_muxChargeItUpd;

// The lowest item number that is no system item.
constexpr int64_t kFirstCustomChargeItem = 171;

int OperOnChargeItem(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                     Abstract_Api_Structure* pResponse, int nOperation);
int OperOnChargeDetails(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// The last invoice time of the client with the serial: true with it in
// nLastInvoice; false with the error filled ("QVERR_FAILED_TO_GET_QVBOX_INFO"
// for a serial no client has, a database error when the query fails).
bool ReadClientLastInvoice(ApiDatabase& database, const std::string& sSerial, int64_t& nLastInvoice,
                           CApiError& error);
