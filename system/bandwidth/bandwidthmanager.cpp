/*
 * Reads bandwidth limits from the system database and loads them into shared limiters, which
 * callers receive as plain pointers. A call finds or creates the limiter in its map or slot, reads
 * the limit row and, if that names one, the schedule, and then sets either a flat limit or a
 * schedule in bytes per second. For clients the row can first be combined with what the client
 * asks for. All values are combined in kilobytes, and the conversion to bytes is the last step
 * before the limiter.
 */
#include "system/bandwidth/bandwidthmanager.h"

#include <memory>

#include "api/bandwidthcontrol.h"
#include "api/eventlog.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"

CQvBandWidthManager g_BandWidthManager;

// Named so that the helpers stay apart from other files' in a unity build.
namespace bwload {
namespace {

const char kEventExtraText[] = "Bandwidth Limits";

// ReadLimitRow reads by position, so the three limit queries must give the limit first and the
// schedule id second.
const char kClientLimitSQL[] = "SELECT limit_toclient,schedid_toclient FROM bandwidth WHERE box_id = :BoxID";
const char kZekLimitSQL[] = "SELECT bandwidth,bw_sched_id FROM zek_server WHERE zekactive = 1";
const char kGroupLimitSQL[] = "SELECT bandwidth,bw_sched_id FROM qvsys_group_bandwidth WHERE grp_id = :GroupID";
const char kScheduleSQL[] =
    "SELECT week_minute,bw_limit FROM bandwidth_schedule_details WHERE bw_sched_id = :ScheduleID ORDER BY week_minute";

// A limit row: flat limit and schedule id (kilobytes per second; no row
// reads as 0 and 0).
struct SLimitRow {
    int64_t nLimit = 0;
    int64_t nScheduleId = 0;
};

// The first row of the limit query (parameter pszName = nId when named).
bool ReadLimitRow(const char* pszSQL, const char* pszName, int64_t nId, SLimitRow& row, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = pszSQL;
    if (pszName != nullptr)
        statement.SetLong(pszName, nId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    // Reset only once the query has run: a failed query leaves the caller's row alone, while a
    // missing row gives 0 and 0, which is no limit.
    row = SLimitRow();
    if (rows->Next() == 0) {
        long nValue = 0;
        rows->getLong(0, nValue);
        row.nLimit = nValue;
        // Zeroed again so that the limit just read cannot pass for a schedule id if getLong leaves
        // the variable unset.
        nValue = 0;
        rows->getLong(1, nValue);
        row.nScheduleId = nValue;
    }
    return true;
}

// The schedule's entries in kilobytes per second, ordered by minute.
bool ReadSchedule(int64_t nScheduleId, BandwidthSchedule& schedule, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kScheduleSQL;
    statement.SetLong(":ScheduleID", nScheduleId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(statement, error);
    if (!rows)
        return false;
    schedule.clear();
    while (rows->Next() == 0) {
        long nMinute = 0;
        long nLimit = 0;
        rows->getLong(0, nMinute);
        rows->getLong(1, nLimit);
        schedule.push_back({nMinute, nLimit});
    }
    return true;
}

// The limit row and, when it names one, its schedule.  False (logged) when
// a query failed.
bool ReadLimits(const char* pszSQL, const char* pszName, int64_t nId, SLimitRow& row, BandwidthSchedule& schedule)
{
    CApiError error;
    schedule.clear();
    // The schedule query runs only after the row was read and only for an id of 1 or more. With id
    // 0 the row alone decides and schedule stays empty.
    const bool bRead =
        ReadLimitRow(pszSQL, pszName, nId, row, error) && (row.nScheduleId < 1 || ReadSchedule(row.nScheduleId, schedule, error));
    if (!bRead)
        LogApiError(error, "", 0, kEventExtraText);
    return bRead;
}

// Loads a limiter from its row: the flat limit without a schedule id, else
// the schedule.  A failed query leaves the limiter as it was.
void LoadControl(CBandwidthControl& control, const char* pszSQL, const char* pszName, int64_t nId)
{
    // Everything is read into locals before the limiter is touched, so a connection using it never
    // sees half of a new setting from a failed read.
    SLimitRow row;
    BandwidthSchedule schedule;
    if (!ReadLimits(pszSQL, pszName, nId, row, schedule))
        return;
    // A schedule id of 1 or more wins outright: the flat limit in the same row is then not used.
    if (row.nScheduleId < 1)
        control.SetLimit(LimitBytes(row.nLimit));
    else
        control.SetSchedule(ScheduleBytes(schedule));
}

} // namespace
} // namespace bwload

CQvBandWidthManager::~CQvBandWidthManager() = default;

CBandwidthControl* CQvBandWidthManager::FindOrAddClient(int64_t nBoxId)
{
    std::lock_guard<std::mutex> lock(m_ClientMutex);
    // The index operator adds an empty slot for a new id, which is filled below under the same
    // lock, so two first callers get one limiter. The pointer stays valid after the lock is
    // released because the map owns the object through unique_ptr and no method erases entries.
    std::unique_ptr<CBandwidthControl>& pControl = m_ClientControls[nBoxId];
    if (!pControl)
        pControl = std::make_unique<CBandwidthControl>();
    return pControl.get();
}

CBandwidthControl* CQvBandWidthManager::GetClientControl(int64_t nBoxId)
{
    CBandwidthControl* pControl = FindOrAddClient(nBoxId);
    bwload::LoadControl(*pControl, bwload::kClientLimitSQL, ":BoxID", nBoxId);
    return pControl;
}

CBandwidthControl* CQvBandWidthManager::GetClientControlWithRequest(int64_t nBoxId, int64_t nRequested,
                                                                    const BandwidthSchedule& requested)
{
    CBandwidthControl* pControl = FindOrAddClient(nBoxId);
    bwload::SLimitRow row;
    BandwidthSchedule server;
    // When the server's limits cannot be read, the client's request is not applied either; the
    // limiter goes back as it stood.
    if (!bwload::ReadLimits(bwload::kClientLimitSQL, ":BoxID", nBoxId, row, server))
        return pControl;
    // With a row limit of 200 and a flat request of 500 the limiter gets 200 * 1024 = 204800 bytes
    // per second; with a row limit of 0 the request of 500 holds.
    if (row.nScheduleId < 1) {
        if (requested.empty())
            pControl->SetLimit(LimitBytes(SmallerNonZero(nRequested, row.nLimit)));
        else
            pControl->SetSchedule(ScheduleBytes(LimitScheduleBy(requested, row.nLimit)));
    } else if (requested.empty()) {
        // For a request of 300, server entries of 0 and 1000 become 0 and 300: the free time stays
        // free.
        pControl->SetSchedule(ScheduleBytes(CapScheduleAt(server, nRequested)));
    } else {
        pControl->SetSchedule(ScheduleBytes(MergeSchedules(requested, server)));
    }
    return pControl;
}

void CQvBandWidthManager::ShiftSchedule(BandwidthSchedule& schedule, int64_t nClientOffset, int64_t nServerOffset)
{
    ShiftWeekSchedule(schedule, nClientOffset, nServerOffset);
}

CBandwidthControl* CQvBandWidthManager::GetZekServerControl(bool bReload)
{
    // Held through the load, so a second caller waits and does not get a new limiter before its
    // first load has ended.
    std::lock_guard<std::mutex> lock(m_ZekMutex);
    bool bLoad = bReload;
    // Creation forces a load whatever bReload says. Later calls without bReload return the limiter
    // without a query.
    if (!m_pZekServerControl) {
        m_pZekServerControl = std::make_unique<CBandwidthControl>();
        bLoad = true;
    }
    if (bLoad)
        bwload::LoadControl(*m_pZekServerControl, bwload::kZekLimitSQL, nullptr, 0);
    return m_pZekServerControl.get();
}

CBandwidthControl* CQvBandWidthManager::GetGroupControl(int64_t nGroupId, bool bReload)
{
    // One mutex serves all groups, so a load for one group also holds up callers asking for
    // another.
    std::lock_guard<std::mutex> lock(m_GroupMutex);
    std::unique_ptr<CBandwidthControl>& pControl = m_GroupControls[nGroupId];
    bool bLoad = bReload;
    if (!pControl) {
        pControl = std::make_unique<CBandwidthControl>();
        bLoad = true;
    }
    if (bLoad)
        bwload::LoadControl(*pControl, bwload::kGroupLimitSQL, ":GroupID", nGroupId);
    return pControl.get();
}
