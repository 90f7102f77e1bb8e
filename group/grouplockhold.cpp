#include "group/grouplockhold.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "api/apimanager.h"
#include "qvsystem/director/backupsetlocks.h"

namespace {

std::atomic<int64_t> g_nGroupLockHoldLimitMs{120000};

// What the handle and its watching thread share.
struct SGroupLockHoldState {
    std::mutex lock;  // a leaf
    std::condition_variable ended;
    bool bEnded = false;
    std::shared_ptr<CBackupSetLock> pLock;
    std::weak_ptr<Api_Manager> connection;
};

// The handle the session holds: its end releases the lock and wakes the
// watch.
class CGroupLockHold {
public:
    explicit CGroupLockHold(std::shared_ptr<SGroupLockHoldState> pState) : m_pState(std::move(pState)) {}
    CGroupLockHold(const CGroupLockHold&) = delete;
    CGroupLockHold& operator=(const CGroupLockHold&) = delete;
    ~CGroupLockHold()
    {
        std::shared_ptr<CBackupSetLock> pLock;  // released after the mutex
        {
            std::lock_guard<std::mutex> guard(m_pState->lock);
            m_pState->bEnded = true;
            pLock = std::move(m_pState->pLock);
        }
        m_pState->ended.notify_all();
    }

private:
    std::shared_ptr<SGroupLockHoldState> m_pState;
};

// The watch: waits for the hold's end or its limit; at the limit the lock
// goes and the connection is closed.
void WatchGroupLockHold(std::shared_ptr<SGroupLockHoldState> pState, std::chrono::milliseconds limit)
{
    std::shared_ptr<CBackupSetLock> pLock;
    std::shared_ptr<Api_Manager> connection;
    {
        std::unique_lock<std::mutex> guard(pState->lock);
        if (pState->ended.wait_for(guard, limit, [&] { return pState->bEnded; }))
            return;
        pState->bEnded = true;
        pLock = std::move(pState->pLock);
        connection = pState->connection.lock();
    }
    pLock.reset();
    if (connection)
        connection->Close(true);
}

}  // namespace

std::shared_ptr<void> HoldGroupLock(std::shared_ptr<CBackupSetLock> pLock, std::shared_ptr<Api_Manager> connection)
{
    if (!pLock)
        return nullptr;
    auto pState = std::make_shared<SGroupLockHoldState>();
    pState->pLock = std::move(pLock);
    pState->connection = connection;
    auto pHold = std::make_shared<CGroupLockHold>(pState);
    // The thread owns only the shared state: it never waits on the
    // handle's owner, and the handle's end never waits on it.
    std::thread(WatchGroupLockHold, std::move(pState), GroupLockHoldLimit()).detach();
    return pHold;
}

void SetGroupLockHoldLimit(std::chrono::milliseconds limit)
{
    g_nGroupLockHoldLimitMs.store(limit.count());
}

std::chrono::milliseconds GroupLockHoldLimit()
{
    return std::chrono::milliseconds(g_nGroupLockHoldLimitMs.load());
}
