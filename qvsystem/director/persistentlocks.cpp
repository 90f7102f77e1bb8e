// The director's persistent locks: the in-memory copy of table
// persistent_locks kept by the backup-set lock table.
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/logger.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/persistentlockstore.h"

namespace {

constexpr int32_t kPersistentRefusalType = 0x301;
// Level of the system-log lines of failures nobody is told of otherwise.
constexpr int kPersistentLogLevel = 2;

std::atomic<LockFailureSink> g_pfnLockFailureSink{nullptr};

void LogPersistentFailure(const char* pszWhat, const CApiError& error)
{
    // The pointer is loaded once, so a sink removed meanwhile cannot turn null between test and
    // call. Both callers hold m_Mutex, so a sink must not call back into the lock table.
    if (const LockFailureSink pfnSink = g_pfnLockFailureSink.load()) {
        pfnSink(error, pszWhat);
        return;
    }
    const std::string sLine = std::string(pszWhat) + ": " + error.m_sText;
    g_PlatformLogger.LogMessage(sLine.c_str(), static_cast<long>(error.m_nNumber), kPersistentLogLevel);
}

bool SameLock(const PersistentLockEntry& entry, const LockIds& ids, int32_t nType)
{
    // All three ids and the type must be equal; a 0 is an ordinary value here, not the wildcard it
    // is in StatusFilterSelects.
    return entry.nType == nType && entry.ids.nAccountId == ids.nAccountId && entry.ids.nClientId == ids.nClientId &&
           entry.ids.nSetId == ids.nSetId;
}

// Whether the status filter selects the entry: account 0 selects every one,
// else client 0 every one of the account, else set 0 every one of the
// client, else the set's.
bool StatusFilterSelects(const LockIds& filter, const LockIds& ids)
{
    // The levels are tested from the top, and the first 0 ends the test. Account 7, client 3, set
    // 0 selects every set of client 3 in account 7; with account 0 the other two ids are not
    // looked at.
    if (filter.nAccountId == 0)
        return true;
    if (filter.nAccountId != ids.nAccountId)
        return false;
    if (filter.nClientId == 0)
        return true;
    if (filter.nClientId != ids.nClientId)
        return false;
    return filter.nSetId == 0 || filter.nSetId == ids.nSetId;
}

} // namespace

void SetLockFailureSink(LockFailureSink pfnSink)
{
    g_pfnLockFailureSink.store(pfnSink);
}

bool CBackupSetLockTable::LoadPersistentLocks(CApiError& error)
{
    // The rows are read on first need and then kept. The callers here hold m_Mutex. A failed read
    // leaves the flag false, so the next call tries again.
    if (m_bPersistentLoaded)
        return true;
    // Without a store the memory copy is the only one, so it is kept as it stands.
    if (!m_pStore) {
        m_bPersistentLoaded = true;
        return true;
    }
    std::vector<PersistentLockEntry> rows;
    // Read into a local list, so a failure leaves m_Persistent as it was.
    if (!m_pStore->LoadAll(rows, error))
        return false;
    const bool bRecovery = RecoveryEnabled();
    std::vector<PersistentLockEntry> stale;
    m_Persistent.clear();
    for (PersistentLockEntry& row : rows) {
        // Outside recovery a stored status no longer counts, and the entry starts at 0, the value
        // IsPersistentLockValid accepts. Only the memory copy changes, not the row.
        if (!bRecovery)
            row.nStatus = 0;
        if (m_pStore->IsPersistentLockWanted(row.ids.nClientId, row.ids.nSetId, row.nType))
            m_Persistent.push_back(std::move(row));
        else
            stale.push_back(std::move(row));
    }
    m_bPersistentLoaded = true;
    // Rows no longer wanted are already absent from memory. A failed delete is ignored, since the
    // next load that reads the row sorts it again.
    for (const PersistentLockEntry& row : stale) {
        CApiError ignored;
        m_pStore->Delete(row.ids, row.nType, ignored);
    }
    return true;
}

bool CBackupSetLockTable::CheckPersistentRequest(const PersistentLockEntry& request, int32_t nLockType,
                                                 bool bRecoveryTolerant, bool bDisplace,
                                                 std::vector<int64_t>& displacedActivities,
                                                 std::vector<int64_t>& displacedIds, CApiError& error)
{
    if (ILockRecoveryState* pRecovery = m_pRecovery.load(); pRecovery != nullptr && pRecovery->IsRecoveryEnabled()) {
        const int32_t nState = pRecovery->GetRecoveryState(request.ids.nClientId, request.ids.nSetId);
        // State 0 passes, state 5 passes only for a tolerant caller, and any other state refuses
        // the request before a lock is looked at.
        if (nState != 0 && !(bRecoveryTolerant && nState == 5)) {
            SetRecoveryRefusal(error);
            return false;
        }
    }
    const int32_t nPriority = Priority(request.ids.nClientId, nLockType);
    for (const BSLockEntry& entry : m_Entries) {
        if (entry.nMode != kLockModeReadWrite || !LockIdsOverlap(request.ids, entry.ids))
            continue;
        // A holder gives way only if its priority number is strictly above the request's: a
        // request of 2 displaces a holder of 3 but is refused by one of 2 or 1.
        if (!bDisplace || Priority(entry.ids.nClientId, entry.nLockType) <= nPriority) {
            SetKeyError(error, kPersistentRefusalType, "ACCESS_DENIED_LOCKED_ERR");
            error.AddErrorText(entry.sName.c_str());
            return false;
        }
        // Holders are only noted here, not stopped. A later refusal leaves the lists partly
        // filled, so they mean something only when the check returns true.
        displacedActivities.push_back(entry.nActivityId);
        displacedIds.push_back(entry.nUniqueID);
    }
    if (!LoadPersistentLocks(error))
        return false;
    for (const PersistentLockEntry& entry : m_Persistent) {
        // An identical lock refuses the request, with the message of the one that holds it, so a
        // request cannot add a second entry with the same ids and type.
        if (SameLock(entry, request.ids, request.nType)) {
            SetKeyError(error, kPersistentRefusalType, "ACCESS_DENIED_LOCKED_ERR");
            error.AddErrorText(entry.sMessage.c_str());
            return false;
        }
    }
    return true;
}

bool CBackupSetLockTable::PersistentLock(const PersistentLockEntry& request, int32_t nLockType, CApiError& error,
                                         bool bRecoveryTolerant)
{
    std::vector<int64_t> displacedActivities;
    std::vector<int64_t> displacedIds;
    {
        // The check and the recording share one hold of the mutex, so no competing request can
        // slip in between them.
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!CheckPersistentRequest(request, nLockType, bRecoveryTolerant, true, displacedActivities, displacedIds,
                                    error))
            return false;
        PersistentLockEntry entry = request;
        entry.nStatus = 0;
        // The row is written before the memory entry is added, so a failed insert leaves no lock
        // in memory. Without a store the lock lives in memory only.
        if (m_pStore && !m_pStore->Insert(entry, Now(), error)) {
            error.AddErrorText(entry.sMessage.c_str());
            return false;
        }
        m_Persistent.push_back(std::move(entry));
    }
    // The holders are only asked to stop; no conflict goes into their errors.
    StopHolders(displacedActivities, request.sMessage, false);
    // The mutex is free again by now, which the undo needs because PersistentUnlock locks it
    // itself. The lock is already recorded during the wait, so a second identical request is
    // refused.
    if (WaitForLocksReleased(displacedIds, error))
        return true;
    // Takes back the entry and its row when a holder did not go. PersistentUnlock uses an error
    // object of its own, so the caller keeps the reason from the wait.
    PersistentUnlock(request.ids, request.nType);
    return false;
}

bool CBackupSetLockTable::TestPersistentLock(const PersistentLockEntry& request, int32_t nLockType,
                                             CApiError& error, bool bRecoveryTolerant)
{
    std::vector<int64_t> none;
    std::vector<int64_t> noIds;
    std::lock_guard<std::mutex> guard(m_Mutex);
    // With bDisplace false any overlapping read-write lock refuses, whatever its priority, and
    // both lists stay empty. The check may still load the table and delete stale rows.
    return CheckPersistentRequest(request, nLockType, bRecoveryTolerant, false, none, noIds, error);
}

void CBackupSetLockTable::PersistentUnlock(const LockIds& ids, int32_t nType)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    CApiError error;
    if (!LoadPersistentLocks(error))
        LogPersistentFailure("PersistentUnlock", error);
    for (auto it = m_Persistent.begin(); it != m_Persistent.end(); ++it) {
        if (!SameLock(*it, ids, nType))
            continue;
        // The iterator is invalid after the erase, so the loop must not go on; the method returns
        // below.
        m_Persistent.erase(it);
        // A row that stays is read back by the next load.
        if (m_pStore && !m_pStore->Delete(ids, nType, error))
            m_bPersistentLoaded = false;
        return;
    }
}

bool CBackupSetLockTable::IsPersistentLockValid(const LockIds& ids, int32_t nType, CApiError& error)
{
    // Persistent locks are questioned only in recovery; otherwise the answer is true without a
    // look at the table.
    if (!RecoveryEnabled())
        return true;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (!LoadPersistentLocks(error))
        return false;
    for (const PersistentLockEntry& entry : m_Persistent) {
        if (!SameLock(entry, ids, nType))
            continue;
        // Only a lock that is found with a status other than 0 is invalid; one that is not in the
        // table falls through to true.
        if (entry.nStatus == 0)
            return true;
        SetKeyError(error, kPersistentRefusalType, "QVERR_INVALID_PERSISTENT_LOCK");
        return false;
    }
    return true;
}

void CBackupSetLockTable::SetPersistentLockStatus(const LockIds& ids, int32_t nStatus)
{
    if (!RecoveryEnabled())
        return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    CApiError ignored;
    LoadPersistentLocks(ignored);
    bool bSelected = false;
    for (PersistentLockEntry& entry : m_Persistent) {
        if (StatusFilterSelects(ids, entry.ids)) {
            // A filter may select many entries, and each gets the new status.
            entry.nStatus = nStatus;
            bSelected = true;
        }
    }
    CApiError error;
    // The store gets the same filter in one call, and none when nothing was selected. If it fails,
    // the new status stays in memory and the failure is only reported.
    if (bSelected && m_pStore && !m_pStore->UpdateStatus(ids, nStatus, error))
        LogPersistentFailure("setPersistentLockStatus", error);
}

std::vector<PersistentLockEntry> CBackupSetLockTable::PersistentEntries()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Returns a copy of the table as it stands, without loading it, so it may be empty before the
    // first load.
    return m_Persistent;
}
