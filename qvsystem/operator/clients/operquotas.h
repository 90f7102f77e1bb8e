// The storage-quota requests of the operators: ClientQuota (484 version 6,
// table qvbox_quota, one row per client) and CustomerQuota (482 version 5,
// table customer_quota, one row per customer and the default row of
// account id 0).  Each item carries the current size in bytes of the kind
// its method names (0 protected, 1 stored with the library, 2 native, any
// other 0), from the director's size figures (CQuotaChecker).  A quota in
// bytes is the quota times 2^20 for unit 1, times 2^30 for any other unit.
//
// OperOnClientQuota, operations:
//   1  list: every client's row with its serial, customer and size, by
//      client id; at most one filter, in this order: a non-empty company
//      pattern (header field 4, LIKE with the operator's own % and _,
//      bound), the account number (field 5), the serial (field 3).
//   2  read the client of header field 1; a client without a row gets the
//      default one first (quota 0 MB, method 0, warning levels 75/85/95,
//      stop level 10, flag 0; not audited).  An unknown client: no item.
//   0  update the request's items: first each item with flag 0x100 whose
//      size is greater than its new quota is copied, with its size, into
//      the answer (the update goes on); then each item's stored row is read
//      as operation 2 does, and the item takes its time of the last warning
//      and, when the warning settings are unchanged, its last warning level
//      (else 0); settings changed: flag bits 0x100, 0x80, 0x200, 0x400 or
//      0x800, the method, quota, unit or stop level differ, or, with 0x80
//      set, warning level 1/2/3 differs while 0x200/0x400/0x800 is set.  A
//      failed read leaves the item's values as sent.  Then one audited
//      update per item in order (audit table 28); the first failure ends
//      the operation, the items before it stay written.
// OperOnCustomerQuota, operations:
//   1  list: every customer's row with its number and name, by company
//      name; one filter: the pattern (field 3), else the account number
//      (field 4).  With header field 2 non-zero each item's size is the sum
//      over the customer's clients; when they cannot be read the error
//      stands and the sizes stay 0.
//   2  read the account of field 1 (below 1: the default row, whose number
//      and name are one blank each); sizes as in 1.  No row is made.
//   0  update: the clients of every customer are read (a failure ends it
//      with its error, nothing written); each item with flag 0x1 and an
//      account id above 0 whose customer size is greater than its new
//      quota is copied into the answer; the stored rows are read and the
//      last warning level and time taken as for a client (settings: flag
//      bits 0x1, 0x4, 0x8, 0x10, 0x20, the customer method, quota, unit and
//      stop level, and with 0x4 the levels 1/2/3 under 0x8/0x10/0x20; the
//      per-client settings do not count); then one audited update per item
//      (audit table 27; account id 0 is the default row).
//   any other code: "QVERR_INVALID_OPERATION".
// Database failures: type 0x304.  Rights are the dispatcher's (updates
// ACCOUNT_MANAGER, reads any operator); the billing link calls the same
// bodies with its own dispatcher.  The user of audit rows is the
// dispatcher's (none: empty).  No lock of their own: two updates of one
// quota at once both write, the later one wins.  Any thread.
#pragma once

class Abstract_Api_Structure;
class Api_Server_Manager;
class CApiServer;

int OperOnClientQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                      Abstract_Api_Structure* pResponse, int nOperation);
int OperOnCustomerQuota(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);
