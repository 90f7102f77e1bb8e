// The director's backup-set lock table.
#include "qvsystem/director/backupsetlocks.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/persistentlockstore.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Grants, refuses and releases locks on account, client and set triples kept in one vector. Lock
// applies the read-only, recovery and persistent refusals in that order, then ResolveLockRequest
// scans the vector, appends the new entry and hands back a CBackupSetLock whose destructor calls
// Unlock. A request that displaces granted locks gives up the mutex, has StopHolders ask their
// activities to stop and sleeps in WaitForLocksReleased until Unlock or Reset has removed the old
// entries. The vector is touched only under m_Mutex, which is not recursive, so methods that take
// it themselves must be called without it.
constexpr int32_t kLockRefusalType = 0x301;
// A lock's text is added to a refusal only while the text stays this short.
constexpr size_t kMaxLockTexts = 2889;

bool HasId(const std::vector<int64_t>& ids, int64_t nId)
{
    return std::find(ids.begin(), ids.end(), nId) != ids.end();
}

} // namespace

// Accounts decide whether sets count: {5,7,9} and {0,7,3} overlap although their sets differ,
// while {5,7,9} and {5,7,3} do not.
bool LockIdsOverlap(const LockIds& first, const LockIds& second)
{
    const bool bSameAccount = first.nAccountId == second.nAccountId;
    if (!bSameAccount && first.nAccountId != 0 && second.nAccountId != 0)
        return false;
    if (first.nClientId != second.nClientId && first.nClientId != 0 && second.nClientId != 0)
        return false;
    // Sets of different accounts (one of them a wildcard) are not compared.
    if (!bSameAccount)
        return true;
    // A wildcard client does not switch this comparison off: within one account, {5,0,9} overlaps
    // {5,7,9} but not {5,7,3}.
    return first.nSetId == second.nSetId || first.nSetId == 0 || second.nSetId == 0;
}

bool LocksConflict(const BSLockEntry& request, const BSLockEntry& entry)
{
    if (!LockIdsOverlap(request.ids, entry.ids))
        return false;
    // Read only shares with read only and with generic, so modes 1 and 3 coexist, while 3 against
    // 3 or 2 against anything conflicts. The test is symmetric; which side gives way is decided by
    // priority in ResolveLockRequest.
    return request.nMode == kLockModeReadWrite || entry.nMode == kLockModeReadWrite ||
           (request.nMode == kLockModeGeneric && entry.nMode == kLockModeGeneric);
}

std::string LockEntryText(const BSLockEntry& entry)
{
    char szText[512];
    // snprintf cuts the text at 511 characters plus the terminator. The name comes first, so a
    // very long one pushes the ids and the mode out of the text.
    std::snprintf(szText, sizeof szText,
                  "Lock:%s,Account:%ld,Client:%ld,BSet:%ld,Act ID:%ld,LockType:%ld,nUniqueID:%ld,bComplete:%ld,nMode:%ld)",
                  entry.sName.c_str(), static_cast<long>(entry.ids.nAccountId), static_cast<long>(entry.ids.nClientId),
                  static_cast<long>(entry.ids.nSetId), static_cast<long>(entry.nActivityId),
                  static_cast<long>(entry.nLockType), static_cast<long>(entry.nUniqueID),
                  static_cast<long>(entry.bComplete ? 1 : 0), static_cast<long>(entry.nMode));
    return szText;
}

// ---------------------------------------------------------------------------
// the handle

CBackupSetLock::CBackupSetLock(int64_t nLockId, std::string sName, std::shared_ptr<CBackupSetLockTable> pTable)
    : m_nLockId(nLockId), m_sName(std::move(sName)), m_pTable(std::move(pTable))
{
}

CBackupSetLock::CBackupSetLock(int64_t nLockId, std::string sName, std::shared_ptr<IBackupSetLockIssuer> pIssuer)
    : m_nLockId(nLockId), m_sName(std::move(sName)), m_pIssuer(std::move(pIssuer))
{
}

// Each constructor fills one of the two pointers, and that choice decides who is told here. Unlock
// takes the table's mutex, so the last owner must not let go while that mutex is held. If the
// entry is already gone, Unlock finds nothing and returns false.
CBackupSetLock::~CBackupSetLock()
{
    if (m_pTable)
        m_pTable->Unlock(m_nLockId);
    else if (m_pIssuer)
        m_pIssuer->ReleaseLock(m_nLockId);
}

// ---------------------------------------------------------------------------
// the table

CBackupSetLockTable::CBackupSetLockTable() = default;
CBackupSetLockTable::~CBackupSetLockTable() = default;

void CBackupSetLockTable::SetPersistentStore(std::shared_ptr<IPersistentLockStore> pStore)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_pStore = std::move(pStore);
    // Makes the next LoadPersistentLocks read from the new store instead of trusting what the
    // previous one delivered.
    m_bPersistentLoaded = false;
}

void CBackupSetLockTable::SetClock(Clock clock, std::chrono::milliseconds recheck)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Clock = std::move(clock);
    m_Recheck = recheck;
}

// Reads m_Clock without locking, so the caller must hold m_Mutex, as WaitForLocksReleased does. A
// replacement clock therefore runs under the mutex and must not call back into the table.
int64_t CBackupSetLockTable::Now() const
{
    return m_Clock ? m_Clock() : static_cast<int64_t>(time(nullptr));
}

// Smaller numbers win. With no priorities attached every lock gets 0, no request beats another,
// and each conflict ends in a refusal instead of a displacement.
int32_t CBackupSetLockTable::Priority(int64_t nClientId, int32_t nLockType)
{
    ILockPriorities* pPriorities = m_pPriorities.load();
    return pPriorities != nullptr ? pPriorities->GetLockPriority(nClientId, nLockType) : 0;
}

bool CBackupSetLockTable::RecoveryEnabled()
{
    ILockRecoveryState* pRecovery = m_pRecovery.load();
    return pRecovery != nullptr && pRecovery->IsRecoveryEnabled();
}

void CBackupSetLockTable::SetRecoveryRefusal(CApiError& error)
{
    SetKeyError(error, kLockRefusalType, "RODOZIRIZ_BSET_NOT_SYNC_ERR");
    error.AddErrorText("QVERR_BACKUPSET_LOCKED_BY_RECOVERY", true);
}

bool CBackupSetLockTable::Lock(const BSLockEntry& given, bool bIgnoreRecovery,
                               std::shared_ptr<CBackupSetLock>& pLock, CApiError& error, bool bDisplace,
                               const std::function<int64_t()>& nextId)
{
    BSLockEntry request = given;
    // Kept as a step of its own so that it can run after the early refusals. Without nextId the
    // caller's id stays and must be unique, because Unlock and the handle find the entry by it
    // alone.
    auto newId = [&] {
        if (nextId)
            request.nUniqueID = nextId();
    };
    if (request.nMode == kLockModeReadWrite && Settings().GetBool(configid::kReadOnlyServer)) {
        SetKeyError(error, kLockRefusalType, "QVERR_QVSYS_READ_ONLY");
        return false;
    }
    // The storage scan's lock over a whole location (account 0) ignores
    // recovery and the persistent locks alike.
    const bool bCheckPersistent = !bIgnoreRecovery || request.ids.nAccountId != 0;
    if (!bIgnoreRecovery) {
        ILockRecoveryState* pRecovery = m_pRecovery.load();
        if (pRecovery != nullptr && pRecovery->IsRecoveryEnabled() &&
            pRecovery->GetRecoveryState(request.ids.nClientId, request.ids.nSetId) != 0) {
            SetRecoveryRefusal(error);
            return false;
        }
    }
    // Must happen before m_Mutex is taken. If pLock still owned an older lock of this table,
    // replacing it inside ResolveLockRequest would run its destructor, whose Unlock would block on
    // the mutex this thread already holds.
    pLock.reset();
    // With bIgnoreRecovery set and account 5, recovery is skipped but the persistent locks still
    // count; with account 0 both are skipped. Without bIgnoreRecovery both apply, whatever the
    // account.
    if (bCheckPersistent) {
        // The persistent locks are checked and the entry appended under one
        // hold of the mutex, so no persistent lock can come in between.
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Comes before the mode test, so a failed load refuses read-only and generic requests as
        // well.
        if (!LoadPersistentLocks(error))
            return false;
        if (request.nMode == kLockModeReadWrite) {
            const bool bRecovery = RecoveryEnabled();
            for (const PersistentLockEntry& persistent : m_Persistent) {
                // While recovery is enabled, rows marked invalid do not refuse. With recovery off
                // the status is ignored and every overlapping row refuses.
                if (bRecovery && persistent.nStatus != 0)
                    continue;
                if (LockIdsOverlap(persistent.ids, request.ids)) {
                    SetKeyError(error, kLockRefusalType, "ACCESS_DENIED_LOCKED_ERR");
                    error.AddErrorText(persistent.sMessage.c_str());
                    return false;
                }
            }
        }
        // Runs under m_Mutex here, unlike in the path below, so nextId must not call anything that
        // locks this table. A conflict found afterwards has already used up the id.
        newId();
        return ResolveLockRequest(request, pLock, error, lock, bDisplace);
    }
    newId();
    std::unique_lock<std::mutex> lock(m_Mutex);
    return ResolveLockRequest(request, pLock, error, lock, bDisplace);
}

// Scans from the newest entry to the oldest and changes nothing until the scan has passed every
// entry. A refusal halfway therefore leaves the table as it was and no holder is stopped, even if
// earlier entries could have been displaced.
bool CBackupSetLockTable::ResolveLockRequest(const BSLockEntry& request, std::shared_ptr<CBackupSetLock>& pLock,
                                             CApiError& error, std::unique_lock<std::mutex>& lock, bool bDisplace)
{
    // Only the combination is invalid: all ids 0 with a non-zero lock type is a valid request that
    // covers everything.
    if (request.ids.nAccountId == 0 && request.ids.nClientId == 0 && request.ids.nSetId == 0 &&
        request.nLockType == 0) {
        SetKeyError(error, kLockRefusalType, "QVERR_INVALID_BSLOCK_REQUEST");
        return false;
    }
    const int32_t nPriority = Priority(request.ids.nClientId, request.nLockType);
    std::vector<int64_t> displacedActivities;
    std::vector<int64_t> displacedIds;
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
        if (!LocksConflict(request, *it))
            continue;
        // A request of priority 10 against a holder of 20 goes on to displace it, since 10 >= 20
        // is false. At 20 against 20, or 30 against 20, it is refused.
        if (!bDisplace || nPriority >= Priority(it->ids.nClientId, it->nLockType)) {
            SetKeyError(error, kLockRefusalType, "RODOZIRIZ_ACCESS_REVOKED_ERR");
            error.AddErrorText(it->sName.c_str());
            AppendLockTexts(request, error);
            return false;
        }
        // An incomplete entry is itself waiting for others to leave, so it is never displaced,
        // even by a stronger request.
        if (!it->bComplete) {
            SetKeyError(error, kLockRefusalType, "QVERR_CANNOT_RESOLVE_LOCK");
            error.AddErrorText(it->sName.c_str());
            AppendLockTexts(request, error);
            return false;
        }
        displacedActivities.push_back(it->nActivityId);
        displacedIds.push_back(it->nUniqueID);
    }
    BSLockEntry entry = request;
    entry.bComplete = displacedIds.empty();
    // Appended under the same hold of the mutex as the scan, so no other request slips in between.
    // While it waits the entry already blocks: conflicting newcomers are refused, stronger ones
    // because it is incomplete.
    m_Entries.push_back(entry);
    pLock = std::make_shared<CBackupSetLock>(entry.nUniqueID, entry.sName, shared_from_this());
    if (displacedIds.empty())
        return true;
    // The displaced holders need the mutex to remove their entries, and WaitForLocksReleased locks
    // it again itself, so keeping it here would deadlock.
    lock.unlock();

    StopHolders(displacedActivities, request.sName, true);
    if (WaitForLocksReleased(displacedIds, error)) {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Searches by id because other threads may have added or erased entries during the wait,
        // which moves elements and invalidates iterators. The local entry is only a copy.
        for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it)
            if (it->nUniqueID == entry.nUniqueID) {
                it->bComplete = true;
                break;
            }
        return true;
    }
    // Called before the guard because Unlock takes the mutex itself. Removing the entry first also
    // keeps the failed request out of the lock texts added to its own refusal.
    Unlock(entry.nUniqueID);
    std::lock_guard<std::mutex> guard(m_Mutex);
    AppendLockTexts(request, error);
    return false;
}

void CBackupSetLockTable::StopHolders(const std::vector<int64_t>& activityIds, const std::string& sRequesterName,
                                      bool bRecordConflict)
{
    ILockHolderActivities* pHolders = m_pHolders.load();
    if (pHolders == nullptr)
        return;
    // An activity that holds several displaced locks appears once for each of them, and
    // StopForConflict is expected to ignore the repeats. An id of -1 marks a holder that is not
    // known yet.
    for (int64_t nActivityId : activityIds)
        pHolders->StopForConflict(nActivityId, sRequesterName, bRecordConflict);
}

bool CBackupSetLockTable::WaitForLocksReleased(const std::vector<int64_t>& ids, CApiError& error)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (ids.empty())
        return true;
    // Read once, so wake-ups do not extend the wait. A wait begun at 1000 has its deadline at 1300
    // and, the test below being strict, can time out from 1301 on.
    const int64_t nDeadline = Now() + kReleaseWaitSeconds;
    for (;;) {
        bool bPresent = false;
        for (const BSLockEntry& entry : m_Entries)
            if (HasId(ids, entry.nUniqueID)) {
                bPresent = true;
                break;
            }
        // Tested before the deadline, so locks that went away just before a late wake-up still
        // count as released.
        if (!bPresent)
            return true;
        if (Now() > nDeadline) {
            SetKeyError(error, kLockRefusalType, "QVERR_LOCK_TIMEOUT");
            return false;
        }
        // Gives up the mutex while asleep, which lets Unlock run. The interval makes the time-out
        // noticeable when nobody notifies, so it may be seen up to one interval late. Spurious
        // wake-ups only cause another look.
        m_Released.wait_for(lock, m_Recheck);
    }
}

void CBackupSetLockTable::AppendLockTexts(const BSLockEntry& request, CApiError& error)
{
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
        // Lists everything that overlaps, not just what conflicts, so read-only locks can show up
        // in the refusal of a read-only request.
        if (!LockIdsOverlap(request.ids, it->ids))
            continue;
        const std::string sText = LockEntryText(*it);
        // A text that does not fit is skipped and the loop goes on: at 2800 characters a text of
        // 100 is left out, but a later one of 80 still gets in.
        if (error.m_sText.size() + sText.size() <= kMaxLockTexts)
            error.AddErrorText(sText.c_str());
    }
}

bool CBackupSetLockTable::Unlock(int64_t nUniqueID)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->nUniqueID == nUniqueID) {
            m_Entries.erase(it);
            // Wakes all waiters because each waits for its own set of ids; waking a single one
            // could pick a request this removal does not help.
            m_Released.notify_all();
            return true;
        }
    }
    return false;
}

// Until this is called an entry normally carries -1, and displacing it reaches no activity. An id
// no longer in the table is silently ignored.
void CBackupSetLockTable::SetActivityOwnership(int64_t nActivityId, int64_t nUniqueID)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
        if (it->nUniqueID == nUniqueID) {
            it->nActivityId = nActivityId;
            return;
        }
    }
}

// Appends to out without clearing it. Priorities are looked up afresh for each line, so they can
// differ from those a lock was granted under.
void CBackupSetLockTable::GetLockList(std::vector<LockListItem>& out)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const PersistentLockEntry& persistent : m_Persistent) {
        LockListItem item;
        item.ids = persistent.ids;
        item.sKind = "Persistent";
        item.sDetail = persistent.sMessage + "(type=" + std::to_string(persistent.nType) + ")";
        out.push_back(std::move(item));
    }
    for (const BSLockEntry& entry : m_Entries) {
        LockListItem item;
        item.nUniqueId = entry.nUniqueID;
        item.ids = entry.ids;
        switch (entry.nMode) {
        case kLockModeGeneric:
            item.sKind = "Generic Activity Lock";
            break;
        case kLockModeReadWrite:
            item.sKind = "Read/Write";
            break;
        case kLockModeReadOnly:
            item.sKind = "Read Only";
            break;
        default:
            item.sKind = "N/A";
            break;
        }
        // A read/write request still waiting for displaced locks shows as "Read/Write(Waiting)".
        if (!entry.bComplete)
            item.sKind += "(Waiting)";
        item.sDetail = entry.sName + "(lock_type=" + std::to_string(entry.nLockType) +
                       ", priority=" + std::to_string(Priority(entry.ids.nClientId, entry.nLockType)) +
                       ", act=" + std::to_string(entry.nActivityId) + ")";
        out.push_back(std::move(item));
    }
}

// Handles given out earlier stay valid: their destructors call Unlock, which finds no entry and
// returns false. m_Persistent keeps its old rows until the next load.
void CBackupSetLockTable::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Entries.clear();
    m_bPersistentLoaded = false;
    m_Released.notify_all();
}

std::vector<BSLockEntry> CBackupSetLockTable::Entries()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Entries;
}
