// The database manager's pool: hand-out of connections (GetConnection,
// TryGetConnection), reconnecting, the retry log, removal and the
// process-wide manager.  Loading plug-ins and adding databases are in
// dbmanager_load.cpp, keep-alive and the reports in dbmanager_status.cpp.
#include "ombrixapi/dbmanager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/logger.h"
#include "qvlocale/localizedstring.h"

namespace {

// The process's manager and the count of its users that keeps it alive.
// A user counts itself in and out under the gate's mutex and never waits,
// neither for another user nor for a setter; a setter waits until no user
// is left.  No lock is held for a user's lifetime: a user that takes other
// locks, or runs while another thread holds one and becomes a user, can
// never close a cycle through the gate (a reader-writer lock held by every
// user would, as soon as a setter waits and the lock lets new readers
// queue behind it).
struct ProcessManagerGate {
    std::mutex mutex;
    std::condition_variable idle;
    size_t nUsers = 0;
};
// Never destroyed: threads that end after main (the event log's writer
// flushing its last rows) still count themselves out through it while the
// process's statics are destroyed.
ProcessManagerGate& Gate()
{
    static ProcessManagerGate* const pGate = new ProcessManagerGate;
    return *pGate;
}
std::atomic<DBManager*> g_pProcessManager{nullptr};

} // namespace

int DBManager::sm_nRetryPauseMs = 1000;

DBManager::DBManager() = default;

DBManager::~DBManager()
{
    {
        ProcessManagerGate& gate = Gate();
        std::unique_lock<std::mutex> guard(gate.mutex);
        gate.idle.wait(guard, [&] { return gate.nUsers == 0; });
        DBManager* pSelf = this;
        g_pProcessManager.compare_exchange_strong(pSelf, nullptr);
    }
    DBManager::RemoveAllDatabases();
}

void DBManager::AddConnection(long nId, ApiDatabase* pDatabase)
{
    if (pDatabase == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Databases[nId].pool.push_back(pDatabase);
}

size_t DBManager::GetPoolSize(long nId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Databases.find(nId);
    return it == m_Databases.end() ? 0 : it->second.pool.size();
}

int DBManager::ConnectDatabaseObject(ApiDatabase* pDatabase)
{
    std::lock_guard<std::mutex> guard(pDatabase->m_ConnectLock);
    return pDatabase->Connect(pDatabase->m_sHost.c_str(), pDatabase->m_sInstance.c_str(),
                              pDatabase->m_sUser.c_str(), pDatabase->m_sPassword.c_str(),
                              pDatabase->m_sDatabaseName.c_str(), pDatabase->m_nPort,
                              pDatabase->m_sDriver.c_str());
}

bool DBManager::IsUsable(ApiDatabase* pDatabase)
{
    return !pDatabase->m_bConnecting && pDatabase->isValid() && !pDatabase->IsExclusivelyHeld();
}

void DBManager::ReconnectUnlocked(std::unique_lock<std::mutex>& lock, long nId, DatabaseEntry& entry,
                                  ApiDatabase* pDatabase)
{
    // The connecting flag is read and written under the manager lock, so two
    // threads never connect the same object and nobody looks at an object
    // while it is being connected.
    if (pDatabase->m_bConnecting)
        return;
    pDatabase->m_bConnecting = true;
    lock.unlock();
    const bool bConnected = ConnectDatabaseObject(pDatabase) == 0;
    lock.lock();
    pDatabase->m_bConnecting = false;
    NoteConnectResult(nId, entry, pDatabase, bConnected);
}

void DBManager::NoteConnectResult(long nId, DatabaseEntry& entry, ApiDatabase* pDatabase, bool bConnected)
{
    entry.bLastConnectFailed = !bConnected;
    const CFormattableData id(static_cast<int64_t>(nId));
    if (bConnected) {
        if (!entry.bUnreachable)
            return;
        entry.bUnreachable = false;
        const std::string sText = nId == 0 ? CTranslatedLocalizedString("QVMSG_SYSTEM_DATABASE_REACHABLE").m_sText
                                           : CTranslatedLocalizedString("QVMSG_DATABASE_REACHABLE", id).m_sText;
        g_PlatformLogger.LogMessage(sText.c_str(), 0, 0);
        return;
    }
    if (entry.bUnreachable)
        return;
    for (ApiDatabase* pOther : entry.pool)
        if (pOther->isValid())
            return;
    entry.bUnreachable = true;
    const CFormattableData why(pDatabase->GetErrorString());
    const std::string sText = nId == 0
                                  ? CTranslatedLocalizedString("QVERR_SYSTEM_DATABASE_UNREACHABLE", why).m_sText
                                  : CTranslatedLocalizedString("QVERR_DATABASE_UNREACHABLE", id, why).m_sText;
    g_PlatformLogger.LogMessage(sText.c_str(), 0, 2);
}

bool DBManager::DeadlinePassed(Clock::time_point tDeadline)
{
    return Clock::now() >= std::min(tDeadline, m_tWaitLimit);
}

bool DBManager::AwayUnderWaitLimit(const DatabaseEntry& entry) const
{
    return m_tWaitLimit != Clock::time_point::max() && entry.bLastConnectFailed;
}

ApiDatabase* DBManager::GiveUpAway()
{
    m_bWaitLimitReached = true;
    return nullptr;
}

ApiDatabase* DBManager::GiveUp()
{
    if (Clock::now() >= m_tWaitLimit)
        m_bWaitLimitReached = true;
    return nullptr;
}

void DBManager::LimitWaits(Clock::time_point tDeadline)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_tWaitLimit = std::min(m_tWaitLimit, tDeadline);
}

void DBManager::EndWaitLimit()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_tWaitLimit = Clock::time_point::max();
    m_bWaitLimitReached = false;
}

bool DBManager::WaitLimitReached()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_bWaitLimitReached;
}

void DBManager::CountRetry(std::unique_lock<std::mutex>& lock, long& nRetries, Clock::time_point tDeadline,
                           const std::function<bool()>& isFree)
{
    ++nRetries;
    if (nRetries == 60 || nRetries % 3600 == 3599) {
        char szText[256];
        snprintf(szText, sizeof(szText),
                 "Retried connecting to database %ld times, please check and make sure the "
                 "database server is running normally.",
                 nRetries);
        g_PlatformLogger.LogMessage(szText, 0, 2);
    }
    // The pause ends early at the caller's deadline; a wait limit set
    // meanwhile is seen at the next try.
    const Clock::time_point tWake =
        std::min(tDeadline, Clock::now() + std::chrono::milliseconds(sm_nRetryPauseMs));
    if (!isFree) {
        lock.unlock();
        std::this_thread::sleep_until(tWake);
        lock.lock();
        return;
    }
    // In short steps: a connection that another thread's statement kept
    // busy for a moment is taken when that statement ends, not a whole
    // pause later (with a pool of one every such meeting would cost it).
    while (Clock::now() < tWake) {
        lock.unlock();
        std::this_thread::sleep_until(std::min(tWake, Clock::now() + std::chrono::milliseconds(kFreeCheckMs)));
        lock.lock();
        if (isFree() || DeadlinePassed(tDeadline))
            return;
    }
}

ApiDatabase* DBManager::GetConnection(long nId, bool bDedicated)
{
    return GetConnection(nId, bDedicated, Clock::time_point::max());
}

ApiDatabase* DBManager::GetConnection(long nId, bool bDedicated, Clock::time_point tDeadline)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    auto it = m_Databases.find(nId);
    if (it == m_Databases.end() || it->second.pool.empty())
        return nullptr;
    DatabaseEntry& entry = it->second;
    long nRetries = 0;

    if (m_bDedicatedConnection && (entry.pool.size() < 2 || bDedicated)) {
        ApiDatabase* pDatabase = entry.pool.back();
        while (!IsUsable(pDatabase)) {
            if (DeadlinePassed(tDeadline))
                return GiveUp();
            // A held connection is waited for; an invalid one reconnected.
            if (!pDatabase->m_bConnecting && !pDatabase->isValid()) {
                ReconnectUnlocked(lock, nId, entry, pDatabase);
                if (IsUsable(pDatabase))
                    break;
                if (AwayUnderWaitLimit(entry))
                    return GiveUpAway();
            }
            CountRetry(lock, nRetries, tDeadline);
        }
        return pDatabase;
    }

    for (;;) {
        // The range may grow while the lock is released; read it each pass.
        const size_t nRange = m_bDedicatedConnection ? entry.pool.size() - 1 : entry.pool.size();
        if (static_cast<size_t>(entry.nCursor) >= nRange)
            entry.nCursor = 0;
        const int nStart = entry.nCursor;
        for (size_t i = static_cast<size_t>(nStart); i < nRange; ++i) {
            ApiDatabase* pDatabase = entry.pool[i];
            if (!IsUsable(pDatabase) || pDatabase->m_nStatementsExecuting.load() != 0)
                continue;
            entry.nCursor = i + 1 >= nRange ? 0 : static_cast<int>(i + 1);
            return pDatabase;
        }
        if (nStart == 0 && DeadlinePassed(tDeadline)) {
            // At the deadline a usable connection that runs a statement
            // serves as well (the driver queues the statements of one
            // connection): null only when none is usable.
            for (size_t i = 0; i < nRange; ++i)
                if (IsUsable(entry.pool[i]))
                    return entry.pool[i];
            return GiveUp();
        }
        for (size_t i = 0; i < nRange; ++i) {
            ApiDatabase* pDatabase = entry.pool[i];
            if (!pDatabase->m_bConnecting && !pDatabase->isValid() && !DeadlinePassed(tDeadline))
                ReconnectUnlocked(lock, nId, entry, pDatabase);
        }
        // A stop does not wait out its limit for a server that refuses
        // every reconnect: what it would write is lost either way.
        if (AwayUnderWaitLimit(entry)) {
            bool bUsable = false;
            for (size_t i = 0; i < nRange && !bUsable; ++i)
                bUsable = IsUsable(entry.pool[i]);
            if (!bUsable)
                return GiveUpAway();
        }
        if (nStart == 0)
            CountRetry(lock, nRetries, tDeadline, [this, &entry] {
                const size_t nFreeRange = m_bDedicatedConnection ? entry.pool.size() - 1 : entry.pool.size();
                for (size_t i = 0; i < nFreeRange; ++i)
                    if (IsUsable(entry.pool[i]) && entry.pool[i]->m_nStatementsExecuting.load() == 0)
                        return true;
                return false;
            });
        entry.nCursor = 0;
    }
}

ApiDatabase* DBManager::TryGetConnection(long nId)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    auto it = m_Databases.find(nId);
    if (it == m_Databases.end() || it->second.pool.empty())
        return nullptr;
    DatabaseEntry& entry = it->second;

    for (int nPass = 0; nPass < 2; ++nPass) {
        // The range GetConnection(id, false) chooses from.
        const size_t nRange = m_bDedicatedConnection && entry.pool.size() >= 2
                                  ? entry.pool.size() - 1
                                  : entry.pool.size();
        ApiDatabase* pBusy = nullptr;
        for (size_t n = 0; n < nRange; ++n) {
            const size_t i = (static_cast<size_t>(entry.nCursor) + n) % nRange;
            ApiDatabase* pDatabase = entry.pool[i];
            if (!IsUsable(pDatabase))
                continue;
            if (pDatabase->m_nStatementsExecuting.load() == 0) {
                entry.nCursor = static_cast<int>((i + 1) % nRange);
                return pDatabase;
            }
            if (pBusy == nullptr)
                pBusy = pDatabase;
        }
        if (pBusy != nullptr)
            return pBusy;
        if (nPass == 0) {
            for (size_t i = 0; i < nRange; ++i) {
                ApiDatabase* pDatabase = entry.pool[i];
                if (!pDatabase->m_bConnecting && !pDatabase->isValid())
                    ReconnectUnlocked(lock, nId, entry, pDatabase);
            }
        }
    }
    return nullptr;
}

bool DBManager::HasHeldConnection(long nId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Databases.find(nId);
    if (it == m_Databases.end())
        return false;
    const DatabaseEntry& entry = it->second;
    const size_t nRange = m_bDedicatedConnection && entry.pool.size() >= 2 ? entry.pool.size() - 1
                                                                           : entry.pool.size();
    for (size_t i = 0; i < nRange; ++i) {
        ApiDatabase* pDatabase = entry.pool[i];
        if (pDatabase->m_bConnecting || (pDatabase->isValid() && pDatabase->IsExclusivelyHeld()))
            return true;
    }
    return false;
}

void DBManager::RemoveAllDatabases()
{
    for (auto& item : m_Databases) {
        // The objects' code lives in the plug-in: delete them before it is
        // unloaded.
        for (ApiDatabase* pDatabase : item.second.pool)
            delete pDatabase;
        item.second.pool.clear();
        item.second.library.reset();
    }
    m_Databases.clear();
    m_bDedicatedConnection = false;
}

void DBManager::AbandonAllDatabasesInChild()
{
    // Placement new over the old lock: its state is whatever the parent's
    // threads left in it.
    new (&m_Lock) std::mutex();
    // Kept alive for the rest of the process, never touched again.
    new std::map<long, DatabaseEntry>(std::move(m_Databases));
    m_Databases.clear();
    m_bDedicatedConnection = false;
}

void DBManager::SetProcessManager(DBManager* pManager)
{
    ProcessManagerGate& gate = Gate();
    std::unique_lock<std::mutex> guard(gate.mutex);
    gate.idle.wait(guard, [&] { return gate.nUsers == 0; });
    g_pProcessManager.store(pManager);
}

void DBManager::ForgetProcessManagerUsersInChild()
{
    ProcessManagerGate& gate = Gate();
    // Placement new over the old lock and condition: their state is
    // whatever the parent's threads left in them.
    new (&gate.mutex) std::mutex();
    new (&gate.idle) std::condition_variable();
    gate.nUsers = 0;
}

DBManager* DBManager::GetProcessManager()
{
    return g_pProcessManager.load();
}

DBManager::ProcessManagerUser::ProcessManagerUser()
{
    ProcessManagerGate& gate = Gate();
    std::lock_guard<std::mutex> guard(gate.mutex);
    ++gate.nUsers;
    m_pManager = g_pProcessManager.load();
}

DBManager::ProcessManagerUser::~ProcessManagerUser()
{
    ProcessManagerGate& gate = Gate();
    std::lock_guard<std::mutex> guard(gate.mutex);
    if (--gate.nUsers == 0)
        gate.idle.notify_all();
}
