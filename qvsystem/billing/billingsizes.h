// The billing service's size read-outs, run on the connection's worker
// (billingserver.h): the backup sets' sizes (TovSetSize), the clients' daily
// size samples (TovBoxSizeHistory) and their local-only sizes
// (TovLocalOnlySize, TovLocalOnlySize_v2).  Each follows the billing handler
// contract: the response's list or its error is filled and the result is
// always 0; an operation other than 0 is "QVERR_INVALID_OPERATION" (0x301)
// with nothing read; a query the database refuses is its error (0x304,
// -2 without a number) and no items.  They only read the system database
// and take no lock of their own.  Records:
// ../../ombrixapi/records/tovsizerecords.h.
#pragma once

#include <cstdint>

#include "process/apiservermanager.h"

// The 31 days (2,678,400 seconds) the size samples and the ended sessions
// of the billing read-outs reach back.
constexpr int64_t kBillingLookBackSeconds = 2678400;

// The clock of those bounds: seconds since 1970; null restores the system
// clock.  For tests; set it while no billing request runs.
using BillingClock = int64_t (*)();
void SetBillingClock(BillingClock pfnNow);
// The current time by that clock.
int64_t BillingNow();

// TovSetSize (4728, version 1), operation 0: one item per qvset_size row
// that has its backup_sets row and whose client (qvbox) is not in status 3:
// box, set, qv_size + lib_size, prot_size, native_size; in the database's
// order.
int BillingOnTovSetSize(CApiServer* pListener, Api_Server_Manager* pDispatcher, Abstract_Api_Structure* pRequest,
                        Abstract_Api_Structure* pResponse, int nOperation);

// TovBoxSizeHistory (4834, version 1), operation 0: the storage_history
// samples of clients in qvbox taken after BillingNow() less 31 days, by
// client and time, of each client the earliest of each local calendar day
// (the day of the year in the process's time zone; a sample whose client and
// day equal the last item's is skipped), with its own time and its stored,
// protected and two archive sizes.  Missing days are not filled.
int BillingOnTovBoxSizeHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                               int nOperation);

// TovLocalOnlySize (5094, version 1), operation 0: one item per qvbox_size
// row whose client is in qvbox (any status), with its three local-only
// sizes, in the database's order.
int BillingOnTovLocalOnlySize(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                              Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// TovLocalOnlySize_v2 (5542, version 1), operation 0: the same clients and
// figures, each with vm_rep_count_used and vm_rep_native_size of its
// clients_tools row (0 without one).
int BillingOnTovLocalOnlySize_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                 Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                 int nOperation);
