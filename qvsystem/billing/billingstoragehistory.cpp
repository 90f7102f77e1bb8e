// The billing service's storage series over the system database.
#include "qvsystem/billing/billingstoragehistory.h"

#include <ctime>
#include <memory>

#include "ombrixapi/api_message.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/tovhistoryrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/platform.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/operator/operframe.h"
#include "util/datetime.h"

namespace billingstorage {
namespace {

// Builds daily storage series, per client or per backup set, and closes gaps between recorded
// days. Handle checks the message and the operation, Answer runs the queries and feeds the sorted
// rows to a CDaySeries, and that object emits one item per day through a callback into the
// response's list. For sets, a query of all sample times runs first, because the days it finds
// limit how far a gap is filled. Both message versions take this path and differ only in their
// record types.
constexpr int kPerClient = 0;
constexpr int kPerSet = 1;

// Add recognises a series only by comparing neighbouring rows, so the order by client and time is
// required. EXISTS tests for the client without multiplying samples, as a join could.
constexpr const char* kClientSamplesSQL =
    "SELECT s.box_id, s.record_time, s.stored_size, s.protected_size, s.native_size, s.local_prot_size, "
    "s.local_stored_size, s.local_native_size, s.vm_rep_count_used, s.vm_rep_native_size FROM storage_history s "
    "WHERE s.record_time > :time AND EXISTS (SELECT 1 FROM qvbox b WHERE b.box_id = s.box_id) "
    "ORDER BY s.box_id, s.record_time";
// Every set's sample times count for the stop, also those of sets since
// removed.
constexpr const char* kSetSampleTimesSQL =
    "SELECT DISTINCT record_time FROM bset_storage_history WHERE record_time > :time";
// Has the set's id as a second column and no local or vm columns; the reading loop in Answer
// depends on this layout.
constexpr const char* kSetSamplesSQL =
    "SELECT h.box_id, h.req_id, h.record_time, h.stored_size, h.protected_size, h.native_size "
    "FROM bset_storage_history h WHERE h.record_time > :time "
    "AND EXISTS (SELECT 1 FROM backup_sets s WHERE s.box_id = h.box_id AND s.req_id = h.req_id) "
    "AND EXISTS (SELECT 1 FROM qvbox b WHERE b.box_id = h.box_id) "
    "ORDER BY h.box_id, h.req_id, h.record_time";

std::unique_ptr<ApiResultSet> RunSince(const char* pszSQL, int64_t nSince, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = pszSQL;
    query.SetLong(":time", nSince);
    return sysdb::Query(query, error);
}

// The series of the operation into the items (left empty on a failure,
// which sets the error).
template <typename List>
void Answer(int nOperation, int64_t nSince, ApiItems<List>& items, CApiError& error)
{
    std::unordered_set<int64_t> recordedDays;
    if (nOperation == kPerSet) {
        // Takes the same lower bound as the samples below, so the recorded days cover the same
        // period.
        std::unique_ptr<ApiResultSet> times = RunSince(kSetSampleTimesSQL, nSince, error);
        if (!times)
            return;
        while (times->Next() == 0)
            recordedDays.insert(LocalDayKey(sysdb::ColumnLong(*times, 0)));
    }
    std::unique_ptr<ApiResultSet> rows =
        RunSince(nOperation == kPerSet ? kSetSamplesSQL : kClientSamplesSQL, nSince, error);
    if (!rows)
        return;
    // Collected aside and moved over at the end, so an exception on the way leaves the response's
    // list untouched. Declared before the walk, whose callback refers to it.
    ApiItems<List> series;
    CDaySeries walk(nOperation == kPerSet ? &recordedDays : nullptr, [&series](const StorageSample& day) {
        List item;
        item.m_nBoxId = day.nBoxId;
        item.m_nReqId = day.nReqId;
        item.m_nRecordTime = day.nRecordTime;
        item.m_dProtectedSize = day.dProtected;
        item.m_dStoredSize = day.dStored;
        item.m_dNativeSize = day.dNative;
        item.m_dLocalProtSize = day.dLocalProtected;
        item.m_dLocalStoredSize = day.dLocalStored;
        item.m_dLocalNativeSize = day.dLocalNative;
        // Decided at compile time: a list type without this field is built without both
        // assignments, so one template serves both versions.
        if constexpr (requires { item.m_nVmRepCountUsed; }) {
            item.m_nVmRepCountUsed = day.nVmRepCount;
            item.m_dVmRepNativeSize = day.dVmRepNative;
        }
        series.push_back(std::move(item));
    });
    while (rows->Next() == 0) {
        StorageSample sample;
        // A running index, because the layouts differ: the time is column 1 for clients but column
        // 2 for sets, where the set's id comes before it.
        int nColumn = 0;
        sample.nBoxId = sysdb::ColumnLong(*rows, nColumn++);
        if (nOperation == kPerSet)
            sample.nReqId = sysdb::ColumnLong(*rows, nColumn++);
        sample.nRecordTime = sysdb::ColumnLong(*rows, nColumn++);
        sample.dStored = sysdb::ColumnDouble(*rows, nColumn++);
        sample.dProtected = sysdb::ColumnDouble(*rows, nColumn++);
        sample.dNative = sysdb::ColumnDouble(*rows, nColumn++);
        if (nOperation == kPerClient) {
            sample.dLocalProtected = sysdb::ColumnDouble(*rows, nColumn++);
            sample.dLocalStored = sysdb::ColumnDouble(*rows, nColumn++);
            sample.dLocalNative = sysdb::ColumnDouble(*rows, nColumn++);
            sample.nVmRepCount = sysdb::ColumnLong(*rows, nColumn++);
            sample.dVmRepNative = sysdb::ColumnDouble(*rows, nColumn++);
        }
        // Add emits a day as soon as it begins, so no closing call is needed after the last row.
        walk.Add(sample);
    }
    items = std::move(series);
}

template <typename Req, typename List>
int Handle(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse, int nOperation)
{
    CApiError& error = pResponse->m_Error;
    const Req* pAsked = MessageHeader<Req>(pRequest);
    ApiItems<List>* pItems = MessageItems<List>(pResponse);
    // Tested before any query runs; the null tests also protect the header access in the call
    // below.
    if ((nOperation != kPerClient && nOperation != kPerSet) || pAsked == nullptr || pItems == nullptr) {
        operframe::SetInvalidOperation(error);
        return 0;
    }
    Answer<List>(nOperation, pAsked->m_nSinceTime, *pItems, error);
    return 0;
}

}  // namespace

// 1 March 2024 gives 124 * 1000 + 60 = 124060. The day of the year stays below 1000, so years
// cannot collide. The keys suit only tests for equality: 31 December 2023 is 123364 and the next
// day 124000.
int64_t LocalDayKey(int64_t t)
{
    struct tm tmLocal = {};
    PlatformLocalTime(static_cast<long>(t), &tmLocal);
    return static_cast<int64_t>(tmLocal.tm_year) * 1000 + tmLocal.tm_yday;
}

// Samples must arrive grouped by client and set and ascending in time. m_Working holds the figures
// of the latest sample, but dated to the midnight of its day.
void CDaySeries::Add(const StorageSample& sample)
{
    const int64_t nDayKey = LocalDayKey(sample.nRecordTime);
    const bool bSameSeries = m_bStarted && sample.nBoxId == m_Working.nBoxId && sample.nReqId == m_Working.nReqId;
    if (bSameSeries && nDayKey == m_nDayKey) {
        // A later sample of the day: the day's item keeps its earliest
        // sample, a following gap takes this one.
        const int64_t nDay = m_Working.nRecordTime;
        // With 100 at 08:00 and 120 at 20:00, the item already emitted says 100, and missing days
        // after it are filled with 120.
        m_Working = sample;
        m_Working.nRecordTime = nDay;
        return;
    }
    int64_t nMidnight = sample.nRecordTime;
    GetStartOfDay(nMidnight);
    // Gaps are filled only between two samples of one series: nothing is added before the first or
    // after the last.
    if (bSameSeries) {
        // After a sample of 3 March, one of 7 March first emits 4, 5 and 6 March. The step is a
        // calendar day, not 86,400 seconds, since a day with a clock change is shorter or longer.
        for (int64_t nDay = AddCalendarDays(m_Working.nRecordTime, 1); nDay > 0 && nDay < nMidnight;) {
            // Ends the filling altogether instead of skipping a day. If some set was recorded on 5
            // March, the example above emits only 4 March, and 6 March stays missing too.
            if (m_pRecordedDays != nullptr && m_pRecordedDays->count(LocalDayKey(nDay)) != 0)
                break;
            StorageSample filled = m_Working;
            filled.nRecordTime = nDay;
            m_Emit(filled);
            const int64_t nNext = AddCalendarDays(nDay, 1);
            // A step that does not move forward would otherwise keep the loop running forever.
            if (nNext <= nDay)
                break;
            nDay = nNext;
        }
    }
    // Comes after the gap loop, which still needs the previous figures; this also keeps the
    // emitted days ascending.
    m_Working = sample;
    m_Working.nRecordTime = nMidnight;
    m_nDayKey = nDayKey;
    m_bStarted = true;
    m_Emit(m_Working);
}

}  // namespace billingstorage

int BillingOnTovStorageHistory(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                               Abstract_Api_Structure* pResponse, int nOperation)
{
    return billingstorage::Handle<TovStorageHistoryReq, TovStorageHistoryList>(pRequest, pResponse, nOperation);
}

// Differs from the first version only in the record types, whose list can also carry the vm
// figures.
int BillingOnTovStorageHistory_v2(CApiServer*, Api_Server_Manager*, Abstract_Api_Structure* pRequest,
                                  Abstract_Api_Structure* pResponse, int nOperation)
{
    return billingstorage::Handle<TovStorageHistory_v2Req, TovStorageHistory_v2List>(pRequest, pResponse,
                                                                                    nOperation);
}
