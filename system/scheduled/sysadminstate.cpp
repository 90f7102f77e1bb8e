// The daily administration manager's client list: reading it, choosing the
// next entry and recording the administrations' events.
#include "system/scheduled/sysadminmanager.h"

#include <map>
#include <utility>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvsystem/director/director.h"
#include "system/scheduled/healingmanager.h"
#include "system/scheduled/sysadminselect.h"
#include "system/scheduled/sysadminstore.h"
#include "util/settings.h"

namespace {

// Failed writes are logged here and the caller goes on, so the entry in memory keeps its new value
// even when the database did not take it.
void LogSysAdminStoreError(const CApiError& error)
{
    LogApiError(error, "", 0, "");
}

} // namespace

// Rebuilds m_Entries with the clients first and the set requests appended behind them. It takes no
// lock itself: EnsureLoaded calls it with m_Mutex held.
void CQvSysAdminManager::LoadClients()
{
    // What was not idle keeps its state and attempts across the reload.
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> remembered;
    // The key needs both ids because a client entry (req_id 0) shares its box_id with that
    // client's set requests. An idle entry is not remembered, so attempts it had used start again
    // at 0.
    for (const SysAdminEntry& entry : m_Entries)
        if (entry.state != sysadmin::kStateIdle)
            remembered[{entry.box_id, entry.req_id}] = {entry.state, entry.attempts};
    const auto restore = [&remembered](SysAdminEntry& entry) {
        const auto it = remembered.find({entry.box_id, entry.req_id});
        if (it == remembered.end())
            return;
        // The exclusion just read from the database wins over the remembered state. A client
        // remembered as running whose status has now ended stays excluded, and one remembered as
        // excluded that is no longer ended becomes idle. The attempts are carried over in both
        // cases.
        if (entry.state != sysadmin::kStateExcluded)
            entry.state = it->second.first == sysadmin::kStateExcluded ? sysadmin::kStateIdle : it->second.first;
        entry.attempts = it->second.second;
    };

    std::vector<SysAdminEntry> clients;
    CApiError error;
    if (!sysadmin::ReadClientEntries(clients, error))
        return;   // the old list stays
    for (SysAdminEntry& entry : clients)
        restore(entry);
    m_Entries = std::move(clients);

    std::vector<SysAdminEntry> requests;
    // The clients are already in place here, so a failure leaves a usable list that merely lacks
    // the set requests.
    if (!sysadmin::ReadRequestEntries(requests, error)) {
        LogSysAdminStoreError(error);
        return;
    }
    for (SysAdminEntry& entry : requests) {
        restore(entry);
        m_Entries.push_back(std::move(entry));
    }
}

// With one administration running and two entries chosen the result is 3, so a limit of 3 admits
// no further one. A reported start moves its entry from chosen to running under the same lock that
// raises m_nRunning, so it is not counted twice. The caller holds m_Mutex.
int64_t CQvSysAdminManager::RunningOrStarting() const
{
    // An activity counts from its choice on, not only from its own report
    // of the start: otherwise each report of a start could start one more
    // while the starts before it have not reported yet.
    int64_t nCount = m_nRunning;
    if (m_bLocal)
        for (const SysAdminEntry& entry : m_Entries)
            if (entry.state == sysadmin::kStateChosen)
                ++nCount;
    return nCount;
}

// Loads on first use, with m_Mutex held by the caller. A server that is not in local mode keeps no
// list and only sets the flag.
void CQvSysAdminManager::EnsureLoaded()
{
    if (m_bLoaded)
        return;
    if (m_bLocal)
        LoadClients();
    m_bLoaded = true;
}

// In local mode the entry is picked, marked and copied under one lock. Otherwise a joined leaf
// passes the fields of out to the director as input and gets the choice back in them. False means
// that nothing is to be started now.
bool CQvSysAdminManager::SelectNextClient(SysAdminEntry& out, bool bCheckLimit)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EnsureLoaded();
        // The test shares the lock with the choice below, so two threads cannot both take the last
        // free place. A limit of 0 lets nothing start, since 0 >= 0 holds.
        if (bCheckLimit && RunningOrStarting() >= Settings().GetLong(sysadmin::kConfigRunningLimit))
            return false;
        if (m_bLocal) {
            if (!m_bActive.load() || m_Entries.empty())
                return false;
            // The pointer is read once so that the whole pick asks the same manager. Without a
            // manager no set counts as busy.
            CActivityManager* pActivities = m_pActivities.load();
            const sysadmin::SetBusyProbe busy = [pActivities](int64_t nBoxId, int64_t nReqId) {
                return pActivities != nullptr && pActivities->HasActivityForOwner(nBoxId, nReqId);
            };
            const int nBest = sysadmin::PickNextEntry(m_Entries, m_tWindowStart, busy);
            if (nBest < 0)
                return false;
            SysAdminEntry& best = m_Entries[static_cast<size_t>(nBest)];
            // The attempt is spent on the choice, not on a successful start, so a start that fails
            // uses one up too.
            best.state = sysadmin::kStateChosen;
            ++best.attempts;
            out = best;
            // Only the copy gets the run's option bits. The entry in the list keeps just the work
            // owed, which is what later goes to the database.
            out.flags |= sysadmin::ScheduledOptionBits(m_StartInfo.para1);
            return true;
        }
    }
    // A leaf asks the director, without the mutex.
    if (!IsJoinedLeaf())
        return false;
    // Copies are passed so that out stays unchanged when the director has nothing to offer.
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

// Adjusts the running count, then applies the event to the local list or hands it to the director,
// and last may start the next administration. StartNextAdmin reports its failed starts with
// bStartNext false, since true would call it again from within its own loop.
bool CQvSysAdminManager::UpdateClientAdminState(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId,
                                                bool bStartNext)
{
    // The flags can end up stored as the client's owed work, and this bit must not be stored with
    // them.
    nFlags &= ~sysadmin::kOptionScheduled;
    bool bResult = false;
    bool bLocal = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        EnsureLoaded();
        if (bStartNext) {
            // A failed start needs no change here: it was counted only through kStateChosen, which
            // ApplyEvent resets.
            if (nMode == sysadmin::kModeStarted)
                ++m_nRunning;
            else if ((nMode == sysadmin::kModeEndedWithWork || nMode == sysadmin::kModeCompleted ||
                      nMode == sysadmin::kModeStoppedByUser) &&
                     m_nRunning > 0)
                --m_nRunning;   // never below 0: ends of a run before SetLocalMode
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
    // This has to stay outside the locked block, because SelectNextClient takes m_Mutex again and
    // a std::mutex is not recursive. After a stop by the user no further administration is started
    // from here.
    if (nMode != sysadmin::kModeStoppedByUser && bStartNext)
        StartNextAdmin();
    return bResult;
}

void CQvSysAdminManager::RemoveHealingRequest(int64_t nBoxId, int64_t nSetId)
{
    g_HealingManager.DelBackupSet(nBoxId, nSetId);
}

// Moves an entry from chosen to running and back to idle, or removes it, with m_Mutex held by the
// caller. Only a request can yield false; an event for an entry that is not in the list counts as
// done.
bool CQvSysAdminManager::ApplyEvent(int nMode, int64_t nFlags, int64_t nBoxId, int64_t nSetId)
{
    if (nMode == sysadmin::kModeRequest)
        return AddRequestFlags(nFlags, nBoxId, nSetId);
    const int nIndex = sysadmin::FindEntry(m_Entries, nBoxId, nSetId);
    if (nIndex < 0)
        return true;
    SysAdminEntry& entry = m_Entries[static_cast<size_t>(nIndex)];
    const bool bClient = entry.req_id < 1;
    CApiError error;
    switch (nMode) {
    case sysadmin::kModeStartFailed:
        // An entry that has meanwhile left the chosen state is not touched by a late failure
        // report.
        if (entry.state == sysadmin::kStateChosen)
            entry.state = sysadmin::kStateIdle;
        break;
    case sysadmin::kModeStarted:
        entry.state = sysadmin::kStateRunning;
        break;
    case sysadmin::kModeEndedWithWork:
    case sysadmin::kModeStoppedByUser:
        entry.state = sysadmin::kStateIdle;
        // For a client, nFlags replaces the work owed and the day is recorded. A set request that
        // ended with work left keeps its flags and spent attempts.
        if (bClient) {
            entry.flags = nFlags;
            entry.last_sysadm = sysadmin::GetDayStart(Now());
            if (!sysadmin::WriteClientAdmin(entry.box_id, entry.flags, entry.last_sysadm, error))
                LogSysAdminStoreError(error);
        } else if (nMode == sysadmin::kModeStoppedByUser) {
            entry.attempts = sysadmin::kMaxAttempts;   // not again in this run
        }
        break;
    case sysadmin::kModeCompleted:
        if (bClient) {
            entry.state = sysadmin::kStateIdle;
            entry.flags = 0;
            entry.last_sysadm = sysadmin::GetDayStart(Now());
            if (!sysadmin::WriteClientAdmin(entry.box_id, 0, entry.last_sysadm, error))
                LogSysAdminStoreError(error);
        } else {
            // The id is copied first because erase invalidates the entry reference.
            const int64_t nReqId = entry.req_id;
            m_Entries.erase(m_Entries.begin() + nIndex);
            if (!sysadmin::DeleteSetRequest(nBoxId, nReqId, error))
                LogSysAdminStoreError(error);
        }
        break;
    default:
        break;
    }
    return true;
}

// Returns true only when a request adds something new. It tries the set's existing entry, then a
// new entry for a set that has a row, and last the client entries.
bool CQvSysAdminManager::AddRequestFlags(int64_t nFlags, int64_t nBoxId, int64_t nSetId)
{
    CApiError error;
    if (nSetId >= 1) {
        const int nIndex = sysadmin::FindEntry(m_Entries, nBoxId, nSetId);
        if (nIndex >= 0) {
            SysAdminEntry& entry = m_Entries[static_cast<size_t>(nIndex)];
            // With flags 1 a request for 3 gives 1 & 3 = 1, which is not 3, so the entry becomes
            // 3; repeating the request changes nothing.
            if ((entry.flags & nFlags) == nFlags)
                return false;
            entry.flags |= nFlags;
            if (!sysadmin::WriteSetRequestFlags(nBoxId, nSetId, entry.flags, error))
                LogSysAdminStoreError(error);
            return true;
        }
        int64_t nSetRowId = 0;
        if (!sysadmin::FindSetRowId(nBoxId, nSetId, nSetRowId, error)) {
            LogSysAdminStoreError(error);
            return false;
        }
        if (nSetRowId > 0) {
            SysAdminEntry entry;
            entry.box_id = nBoxId;
            entry.req_id = nSetId;
            entry.flags = nFlags;
            const int nClient = sysadmin::FindEntry(m_Entries, nBoxId, 0);
            if (nClient >= 0) {
                entry.account_id = m_Entries[static_cast<size_t>(nClient)].account_id;
                entry.qvbox_snum = m_Entries[static_cast<size_t>(nClient)].qvbox_snum;
            }
            m_Entries.push_back(std::move(entry));
            if (!sysadmin::StoreSetRequest(nSetRowId, nFlags, Now(), error))
                LogSysAdminStoreError(error);
            return true;
        }
        // A set without a row of its own: its whole client is asked.
    }
    // A box id of 0 addresses the entries of all clients. If three clients owe 0, 1 and 3 and the
    // request is 1, only the first is changed and written.
    bool bAdded = false;
    for (SysAdminEntry& entry : m_Entries) {
        if (entry.req_id >= 1 || (nBoxId != 0 && entry.box_id != nBoxId))
            continue;
        if ((entry.flags & nFlags) == nFlags)
            continue;
        entry.flags |= nFlags;
        bAdded = true;
        if (!sysadmin::WriteClientFlags(entry.box_id, entry.flags, error))
            LogSysAdminStoreError(error);
    }
    return bAdded;
}
