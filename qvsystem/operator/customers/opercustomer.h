// The operator's customer requests: Customer (122 version 60).  The
// billing link's dispatchers call the same body; it does not depend on the
// caller.  Request header CustomerReq, items CustomerList both ways,
// answer header CustomerResp.  Operator: the dispatcher's user (audit rows,
// event rows, lock texts).
//
// Operations:
//   0  add the one item (else "QVERR_MISSING_PARAMETER"): its storage group
//      must have a location (CheckExtGroupHasStorage), SaveCustomer stores
//      it with its defaults, then its data and library directories are made
//      on a location of its group (a failure: the first error collected, or
//      "QVERR_DIRECTORY_CREATION_FAILED" with the path; the row stays).
//      Answer: account id and number; tree refresh 3; _cust.ini written (a
//      failure there is not reported).
//   1  delete the customer of header field 2: unknown
//      "QVERR_FAILED_RETREIVE_ACCOUNT_INFO"; a customer with clients
//      "QVERR_CUSTOMER_HAS_CLIENTS".  Its rows (library and shared files,
//      quota, storage history, bandwidth, the customer audited, its old
//      numbers audited, the locations nobody uses any more) go in one
//      transaction; only after the commit is its data tree removed (each
//      error to the event log, none to the answer), the root cache and the
//      customer list dropped and tree refresh 5 sent.
//   2  status (header field 3) of the customer of field 2; with field 5 =
//      -999 instead bit 0x100000 of every client's flags (set for a status
//      other than 0).  With setting -15 on, an odd status takes the
//      customer's persistent lock (type 1) first and an even one removes it;
//      an unknown customer is then "QVERR_FAILED_RETREIVE_ACCOUNT_INFO",
//      and a status write that fails removes the lock it took.
//      Tree refresh 4.
//   3  update each item (names, location, flags (bits 0x10 and 0x20 of the
//      stored row kept), storage group) under
//      g_SystemLocks.m_CustomerClientLock, one item at a time; tree refresh
//      4 and _cust.ini per item.
//   4  list customers (by add-on, by sales group or representative, by name
//      pattern: "?" one character, "*" any run), or the invoice subjects of
//      customers no longer there.
//   5  list invoice subjects, the last invoice of each client no longer
//      there (a customer's own invoice, without a serial, is none), or
//      clients with their bandwidth settings.
//   6  the customers and clients that use a scale.
//   7  the clients whose service ends within 30 days.
//   8  read one customer (after DeleteUnusedLocations).
//   11 export the customer's history below the configuration file's
//      "Export Root" (a target outside it: "QVERR_EXPORT_TARGET_REFUSED").
//   other: an empty answer, no error.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnCustomer(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                   Abstract_Api_Structure* pResponse, int nOperation);
