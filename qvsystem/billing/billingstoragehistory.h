// The billing service's storage series, run on the connection's worker
// (billingserver.h): one item per client (operation 0, from
// storage_history) or per backup set (operation 1, from
// bset_storage_history) and per local calendar day, from the first sample
// recorded after the request's since_time to the last.  Only samples of
// clients still in qvbox (and, for operation 1, of sets still in
// backup_sets) count.
//
// A day with samples carries its earliest one; a day without samples
// between two that have some carries the latest sample of the day before
// it; nothing is made before the first or after the last sample of a
// client or set, and the filling never runs from one client or set into the
// next.  In the backup-set series the filling of a gap stops at the first
// missing day on which any set of the table (present or not) has a
// sample.  Each item's record_time is the local midnight that starts its
// day in the process's time zone (the zone's rules decide daylight saving,
// so such days may be 23 or 25 hours long).
//
// Both follow the billing handler contract: the response or its error is
// filled and the result is always 0.  Another operation:
// "QVERR_INVALID_OPERATION" (0x301), no items.  A query the database
// refuses: its error (0x304, the number or -2, its text), no items.  NULL
// values give 0.  Nothing is written; no lock is taken.
// Records: ../../ombrixapi/records/tovhistoryrecords.h.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

#include "process/apiservermanager.h"

namespace billingstorage {

// One sample of a client (req_id 0, local-only and VM figures from
// storage_history) or of a backup set (those 0); also one item of a series.
struct StorageSample {
    int64_t nBoxId = 0;
    int64_t nReqId = 0;
    int64_t nRecordTime = 0;
    double dProtected = 0;
    double dStored = 0;
    double dNative = 0;
    double dLocalProtected = 0;
    double dLocalStored = 0;
    double dLocalNative = 0;
    int64_t nVmRepCount = 0;
    double dVmRepNative = 0;
};

// The local calendar day of t in the process's zone as one number
// (year * 1000 + day of the year).
int64_t LocalDayKey(int64_t t);

// The walk that turns samples sorted by (box id, req id, record time) into
// the day series described above, one Add per sample; each item goes to
// the emitter as it is made.  pRecordedDays (LocalDayKey values; null in
// the client series) ends a gap's filling at its first day found there.
class CDaySeries {
public:
    using Emit = std::function<void(const StorageSample&)>;
    CDaySeries(const std::unordered_set<int64_t>* pRecordedDays, Emit emit)
        : m_pRecordedDays(pRecordedDays), m_Emit(std::move(emit))
    {
    }
    void Add(const StorageSample& sample);

private:
    const std::unordered_set<int64_t>* m_pRecordedDays;
    Emit m_Emit;
    bool m_bStarted = false;
    StorageSample m_Working;   // the last item made, with the sizes of the latest sample read
    int64_t m_nDayKey = 0;     // LocalDayKey of the last item made
};

}  // namespace billingstorage

// TovStorageHistory (5096, version 1), operations 0 (clients) and 1 (sets).
int BillingOnTovStorageHistory(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                               Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation);

// TovStorageHistory_v2 (5538, version 1): the same series with the client's
// VM-replica figures in each item (0 in the backup-set series).
int BillingOnTovStorageHistory_v2(CApiServer* pListener, Api_Server_Manager* pDispatcher,
                                  Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                  int nOperation);
