/*
 * Keeps the list of recovery requests, hands them out one by one and follows each through its
 * events until the list is empty. On the node that owns the table, Initialize fills m_Requests
 * from the database, NextRecovery marks an entry assigned, and UpdateRequest returns it to
 * pending, marks it started or removes it. On other nodes the same calls release m_Mutex and go to
 * the director, while the running count stays local. Initialize has to come first, since it
 * decides which of the two ways is taken.
 */
#include "system/scheduled/recoverymanager.h"

#include <vector>

#include "api/eventlog.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitynode.h"
#include "system/scheduled/recoveryrebuild.h"
#include "system/scheduled/recoverytable.h"
#include "util/configids.h"
#include "util/settings.h"

CQvRecoveryManager g_RecoveryManager;

namespace {

constexpr int32_t kRecoveryInitErrorType = 0x301;

} // namespace

CQvRecoveryManager::CQvRecoveryManager() = default;

CQvRecoveryManager::~CQvRecoveryManager() = default;

void CQvRecoveryManager::SetActivityManager(CActivityManager* pManager)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pActivities = pManager;
}

void CQvRecoveryManager::SetPathManager(CBasicPathManager* pPathManager)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pPathManager = pPathManager;
}

void CQvRecoveryManager::SetEventSink(EventSink sink)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_EventSink = std::move(sink);
}

void CQvRecoveryManager::SetConfigReset(ConfigReset reset)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ConfigReset = std::move(reset);
}

void CQvRecoveryManager::SetStarter(Starter starter)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Starter = std::move(starter);
}

void CQvRecoveryManager::LogEvent(const CApiError& error, const char* pszExText)
{
    // Under m_Mutex (Initialize); StartNextRecovery copies the sink instead.
    if (m_EventSink)
        m_EventSink(error, pszExText);
    else
        LogApiError(error, "", 0, pszExText);
}

bool CQvRecoveryManager::CanForward()
{
    return ActivityNodeIsLeaf() && !ActivityNodeIsJoining();
}

bool CQvRecoveryManager::Initialize(bool bOwnsTable)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bInRecovery = false;
    m_bLibrariesDone = true;
    m_nRunning = 0;
    m_bOwnsTable = bOwnsTable;
    m_Requests.clear();
    if (!bOwnsTable) {
        // The director is asked without m_Mutex. Until its answer is stored, m_bInRecovery is
        // false and other callers are told that there is no recovery.
        lock.unlock();
        const bool bInRecovery = GetQvDirector().isRecovery();
        lock.lock();
        m_bInRecovery = bInRecovery;
        return true;
    }
    return LoadOwned();
}

// Runs in a fixed order: client accounts, optional rebuild, pending rows. The rebuild and the
// loading of rows both need the account map, and the rows are read last so that they include what
// a rebuild has just written.
bool CQvRecoveryManager::LoadOwned()
{
    CApiError error;
    std::map<int64_t, int64_t> clientAccounts;
    if (!recoverytable::ReadClientAccounts(clientAccounts, error))
        return false;

    const int64_t nMode = Settings().GetLong(configid::kRecoveryManager);
    if (nMode != 0) {
        CBasicPathManager& paths = m_pPathManager != nullptr ? *m_pPathManager : g_sPathManager;
        // Called while Initialize holds m_Mutex, so it may only use LogEvent, which does not lock;
        // std::mutex cannot be locked twice by one thread.
        const recoveryrebuild::EventSink sink = [this](const CApiError& e, const char* pszExText) {
            LogEvent(e, pszExText);
        };
        CApiError rebuildError;
        if (recoveryrebuild::RebuildRequests(clientAccounts, nMode, paths, sink, rebuildError)) {
            CApiError resetError;
            const bool bReset = m_ConfigReset ? m_ConfigReset(resetError)
                                              : recoverytable::ResetRebuildSetting(resetError);
            // Without the reset the next start would rebuild again, so this failure ends the
            // initialization, while a failure to invalidate the locks is only logged.
            if (!bReset)
                return false;
            CApiError lockError;
            if (!recoverytable::InvalidatePersistentLocks(lockError))
                LogEvent(lockError, "DR");
        } else {
            // The table is as it was; the setting stays for the next start.
            LogEvent(rebuildError, "DR");
        }
    }

    std::vector<recoverytable::Row> rows;
    if (!recoverytable::ReadPendingRows(rows, error))
        return false;
    for (recoverytable::Row& row : rows) {
        int64_t nAccountId = 0;
        // Client id 0 belongs to no customer, so it skips the lookup and keeps account 0.
        if (row.nBoxId != 0) {
            const auto known = clientAccounts.find(row.nBoxId);
            if (known == clientAccounts.end()) {
                CApiError unknown;
                SetKeyError(unknown, kRecoveryInitErrorType, "QVERR_FAILED_TO_GET_QVBOX_INFO", row.nBoxId);
                LogEvent(unknown, "DR Init");
                continue;
            }
            nAccountId = known->second;
        }
        RecoveryRequest request;
        request.nAccountId = nAccountId;
        request.nBoxId = row.nBoxId;
        request.nSetId = row.nSetId;
        request.sSetName = std::move(row.sSetName);
        request.nStatus = row.nStatus;
        // One row with set id 0 is enough to hold back the set requests until a finish event for
        // set id 0 arrives.
        if (row.nSetId == 0)
            m_bLibrariesDone = false;
        m_Requests[Key(row.nBoxId, row.nSetId)] = std::move(request);
    }
    m_bInRecovery = !m_Requests.empty();
    return true;
}

bool CQvRecoveryManager::NextRecovery(int64_t& nAccountId, int64_t& nBoxId, int64_t& nSetId, std::string& sSetName,
                                      bool bLimit)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bInRecovery)
        return false;
    // With a limit of 3, a third activity may start while 2 run, but with 3 running nothing is
    // handed out. This node's own count is tested before the director is asked.
    if (bLimit && m_nRunning >= Settings().GetLong(configid::kRecoveryLimit))
        return false;
    if (!m_bOwnsTable) {
        lock.unlock();
        return CanForward() && GetQvDirector().NextRecovery(nAccountId, nBoxId, nSetId, sSetName, bLimit ? 1 : 0);
    }
    RecoveryRequest* pNext = nullptr;
    if (m_bLibrariesDone) {
        // The map is ordered by client id, then set id, so a request put back to pending is
        // offered again before those with higher keys.
        for (auto& [key, request] : m_Requests)
            if (request.nStatus == kStatusPending) {
                pNext = &request;
                break;
            }
    } else {
        // While the libraries request is assigned or started, this branch finds nothing and the
        // set requests wait.
        const auto libraries = m_Requests.find(Key(0, 0));
        if (libraries != m_Requests.end() && libraries->second.nStatus == kStatusPending)
            pNext = &libraries->second;
    }
    if (pNext == nullptr)
        return false;
    // Marked under the same lock as the search, so that two callers cannot receive the same
    // request.
    pNext->nStatus = kStatusAssigned;
    nAccountId = pNext->nAccountId;
    nBoxId = pNext->nBoxId;
    nSetId = pNext->nSetId;
    sSetName = pNext->sSetName;
    return true;
}

void CQvRecoveryManager::UpdateRequest(int64_t nBoxId, int64_t nSetId, int32_t nEvent, bool bCounted)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Counted before the recovery test, so the number also falls for an activity that ends when
    // recovery is already over. kEventFinishedUncounted and kEventStartFailed leave it alone.
    if (bCounted) {
        if (nEvent == kEventRuns)
            ++m_nRunning;
        else if ((nEvent == kEventInterrupted || nEvent == kEventFinished) && m_nRunning > 0)
            --m_nRunning;
    }
    const bool bStartNext = nSetId > 0 && nEvent == kEventFinished && bCounted;
    if (m_bInRecovery) {
        if (!m_bOwnsTable) {
            // Only the owner changes m_Requests; this node passes the event on, and returns
            // without starting another request if it cannot forward.
            lock.unlock();
            if (!CanForward())
                return;
            GetQvDirector().setRecoveryStatus(nBoxId, nSetId, nEvent, bCounted);
        } else {
            const auto found = m_Requests.find(Key(nBoxId, nSetId));
            if (found != m_Requests.end()) {
                switch (nEvent) {
                case kEventStartFailed:
                case kEventInterrupted:
                    found->second.nStatus = kStatusPending;
                    break;
                case kEventRuns:
                    found->second.nStatus = kStatusStarted;
                    break;
                case kEventFinishedUncounted:
                case kEventFinished: {
                    if (nSetId == 0)
                        m_bLibrariesDone = true;
                    // A failed delete is not reported; the request leaves the memory list all the
                    // same.
                    CApiError ignored;
                    recoverytable::DeleteRow(nBoxId, nSetId, ignored);
                    m_Requests.erase(found);
                    // Removing the last request ends the recovery on this node.
                    m_bInRecovery = !m_Requests.empty();
                    break;
                }
                default:
                    break;
                }
            }
        }
    }
    // The forwarding path has already released the lock, and unlocking a unique_lock that owns
    // nothing throws. It must be free here because StartNextRecovery reaches the director and the
    // starter.
    if (lock.owns_lock())
        lock.unlock();
    if (bStartNext)
        StartNextRecovery();
}

int32_t CQvRecoveryManager::GetRequestState(int64_t nBoxId, int64_t nSetId)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bInRecovery)
        return 0;
    if (!m_bOwnsTable) {
        lock.unlock();
        return CanForward() ? GetQvDirector().getRecoveryStatus(nBoxId, nSetId) : 0;
    }
    const auto found = m_Requests.find(Key(nBoxId, nSetId));
    // 0 is none of the status constants, so it can stand for a request that does not exist.
    return found != m_Requests.end() ? found->second.nStatus : 0;
}

bool CQvRecoveryManager::IsRecovery()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bInRecovery;
}

bool CQvRecoveryManager::OwnsRequests()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bOwnsTable;
}

int64_t CQvRecoveryManager::RunningCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nRunning;
}
