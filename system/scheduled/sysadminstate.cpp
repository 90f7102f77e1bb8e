// The daily administration manager's client list: reading it, choosing the
// next entry and recording the administrations' events.
#include "system/scheduled/sysadminmanager.h"

#include <map>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "system/scheduled/sysadminselect.h"
#include "system/scheduled/sysadminstore.h"
#include "util/settings.h"

using namespace sysadmin;

namespace {

void LogStoreError(const CApiError& error)
{
    LogApiError(error, "", 0, "");
}

} // namespace

void CQvSysAdminManager::LoadClients()
{
    // What was not idle keeps its state and attempts across the reload.
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> remembered;
    for (const SysAdminEntry& entry : m_Entries)
        if (entry.state != kStateIdle)
            remembered[{entry.box_id, entry.req_id}] = {entry.state, entry.attempts};
    const auto restore = [&remembered](SysAdminEntry& entry) {
        const auto it = remembered.find({entry.box_id, entry.req_id});
        if (it == remembered.end())
            return;
        if (entry.state != kStateExcluded)
            entry.state = it->second.first == kStateExcluded ? kStateIdle : it->second.first;
        entry.attempts = it->second.second;
    };

    std::vector<SysAdminEntry> clients;
    CApiError error;
    if (!ReadClientEntries(clients, error))
        return;   // the old list stays
    for (SysAdminEntry& entry : clients)
        restore(entry);
    m_Entries = std::move(clients);

    std::vector<SysAdminEntry> requests;
    if (!ReadRequestEntries(requests, error)) {
        LogStoreError(error);
        return;
    }
    for (SysAdminEntry& entry : requests) {
        restore(entry);
        m_Entries.push_back(std::move(entry));
    }
}

int64_t CQvSysAdminManager::RunningOrStarting() const
{
    // An activity counts from its choice on, not only from its own report
    // of the start: otherwise each report of a start could start one more
    // while the starts before it have not reported yet.
    int64_t nCount = m_nRunning;
    if (m_bLocal)
        for (const SysAdminEntry& entry : m_Entries)
            if (entry.state == kStateChosen)
                ++nCount;
    return nCount;
}

void CQvSysAdminManager::EnsureLoaded()
{
    if (m_bLoaded)
        return;
    if (m_bLocal)
        LoadClients();
    m_bLoaded = true;
}

bool CQvSysAdminManager::SelectNextClient(SysAdminEntry& out, bool bCheckLimit)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EnsureLoaded();
        if (bCheckLimit && RunningOrStarting() >= Settings().GetLong(kConfigRunningLimit))
            return false;
        if (m_bLocal) {
            if (!m_bActive.load() || m_Entries.empty())
                return false;
            CActivityManager* pActivities = m_pActivities.load();
            const SetBusyProbe busy = [pActivities](int64_t nBoxId, int64_t nReqId) {
                return pActivities != nullptr && pActivities->HasActivityForOwner(nBoxId, nReqId);
            };
            const int nBest = PickNextEntry(m_Entries, m_tWindowStart, busy);
            if (nBest < 0)
                return false;
            SysAdminEntry& best = m_Entries[static_cast<size_t>(nBest)];
            best.state = kStateChosen;
            ++best.attempts;
            out = best;
            out.flags |= ScheduledOptionBits(m_StartInfo.para1);
            return true;
        }
    }
    // A leaf asks the director, without the mutex.
    if (!IsJoinedLeaf())
        return false;
    int64_t nAccountId = out.account_id, nBoxId = out.box_id, nSetId = out.req_id, nFlags = out.flags;
    std::string sClientNumber = out.qvbox_snum;
    if (!Director().NextSysAdm(nAccountId, nBoxId, nSetId, nFlags, sClientNumber, bCheckLimit ? 1 : 0))
        return false;
    out.account_id = nAccountId;
    out.box_id = nBoxId;
    out.req_id = nSetId;
    out.flags = nFlags;
    out.qvbox_snum = sClientNumber;
    return true;
}

bool CQvSysAdminManager::UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                                bool bStartNext)
{
    nFlags &= ~kOptionScheduled;
    bool bResult = false;
    bool bLocal = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EnsureLoaded();
        if (bStartNext) {
            if (nMode == kModeStarted)
                ++m_nRunning;
            else if (nMode == kModeEndedWithWork || nMode == kModeCompleted || nMode == kModeStoppedByUser)
                --m_nRunning;
        }
        bLocal = m_bLocal;
        if (bLocal)
            bResult = ApplyEvent(nMode, nFlags, nBoxId, nSetId);
    }
    if (!bLocal) {
        if (!IsJoinedLeaf())
            return false;
        bResult = Director().updateSysAdmin(nMode, nFlags, nBoxId, nSetId, bStartNext);
    }
    if (nMode != kModeStoppedByUser && bStartNext)
        StartNextAdmin();
    return bResult;
}

bool CQvSysAdminManager::ApplyEvent(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId)
{
    if (nMode == kModeRequest)
        return AddRequestFlags(nFlags, nBoxId, nSetId);
    const int nIndex = FindEntry(m_Entries, nBoxId, nSetId);
    if (nIndex < 0)
        return true;
    SysAdminEntry& entry = m_Entries[static_cast<size_t>(nIndex)];
    const bool bClient = entry.req_id < 1;
    CApiError error;
    switch (nMode) {
    case kModeStartFailed:
        if (entry.state == kStateChosen)
            entry.state = kStateIdle;
        break;
    case kModeStarted:
        entry.state = kStateRunning;
        break;
    case kModeEndedWithWork:
    case kModeStoppedByUser:
        entry.state = kStateIdle;
        if (bClient) {
            entry.flags = nFlags;
            entry.last_sysadm = LocalDayStart(Now());
            if (!WriteClientAdmin(entry.box_id, entry.flags, entry.last_sysadm, error))
                LogStoreError(error);
        } else if (nMode == kModeStoppedByUser) {
            entry.attempts = kMaxAttempts;   // not again in this run
        }
        break;
    case kModeCompleted:
        if (bClient) {
            entry.state = kStateIdle;
            entry.flags = 0;
            entry.last_sysadm = LocalDayStart(Now());
            if (!WriteClientAdmin(entry.box_id, 0, entry.last_sysadm, error))
                LogStoreError(error);
        } else {
            const int64_t nReqId = entry.req_id;
            m_Entries.erase(m_Entries.begin() + nIndex);
            if (!DeleteSetRequest(nBoxId, nReqId, error))
                LogStoreError(error);
        }
        break;
    default:
        break;
    }
    return true;
}

bool CQvSysAdminManager::AddRequestFlags(int64_t nFlags, int64_t nBoxId, int64_t nSetId)
{
    CApiError error;
    if (nSetId >= 1) {
        const int nIndex = FindEntry(m_Entries, nBoxId, nSetId);
        if (nIndex >= 0) {
            SysAdminEntry& entry = m_Entries[static_cast<size_t>(nIndex)];
            if ((entry.flags & nFlags) == nFlags)
                return false;
            entry.flags |= nFlags;
            if (!WriteSetRequestFlags(nBoxId, nSetId, entry.flags, error))
                LogStoreError(error);
            return true;
        }
        int64_t nSetRowId = 0;
        if (!FindSetRowId(nBoxId, nSetId, nSetRowId, error)) {
            LogStoreError(error);
            return false;
        }
        if (nSetRowId > 0) {
            SysAdminEntry entry;
            entry.box_id = nBoxId;
            entry.req_id = nSetId;
            entry.flags = nFlags;
            const int nClient = FindEntry(m_Entries, nBoxId, 0);
            if (nClient >= 0) {
                entry.account_id = m_Entries[static_cast<size_t>(nClient)].account_id;
                entry.qvbox_snum = m_Entries[static_cast<size_t>(nClient)].qvbox_snum;
            }
            m_Entries.push_back(std::move(entry));
            if (!StoreSetRequest(nSetRowId, nFlags, Now(), error))
                LogStoreError(error);
            return true;
        }
        // A set without a row of its own: its whole client is asked.
    }
    bool bAdded = false;
    for (SysAdminEntry& entry : m_Entries) {
        if (entry.req_id >= 1 || (nBoxId != 0 && entry.box_id != nBoxId))
            continue;
        if ((entry.flags & nFlags) == nFlags)
            continue;
        entry.flags |= nFlags;
        bAdded = true;
        if (!WriteClientFlags(entry.box_id, entry.flags, error))
            LogStoreError(error);
    }
    return bAdded;
}
