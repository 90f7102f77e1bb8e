/*
 * Watches the registered connections by comparing each manager's last activity with the clock,
 * pass after pass. A connection moves between the entry states 0 (no probe open), 1 (probe sent)
 * and 2 (traffic since the probe, but no answer to it), and only an answer brings it back to 0.
 * RunPass first collects actions under the list mutex, then carries them out through
 * SendKeepAlive, CloseManager or the manager itself. The answer comes back through
 * KeepAliveCallback, usually on another thread, and meets the pass only in the locked list.
 */
#include "api/apikeepalive.h"

#include <chrono>
#include <vector>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "platform/platform.h"
#include "platform/threadstart.h"

// Constant-initialised, so it already reads false while static objects built before the watchdog
// run their constructors.
std::atomic<bool> g_bKeepaliveOK{false};
CApiKeepAlive g_sKeepaliveWatchdog;

namespace {

std::atomic<KeepAliveRequestFactory> g_pfnKeepAliveRequest{nullptr};

// Catalogue numbers of the watchdog's keys, used when no resource package is
// installed so that the record always holds an error.
constexpr long kCloseSocketUselessNumber = 104602;   // RODOZIRIZ_CLOSE_SOCKET_USELESS_INF
constexpr long kCloseSocketNoRespNumber = 104603;    // RODOZIRIZ_CLOSE_SOCKET_NO_RESP_INF

}  // namespace

void SetKeepAliveRequestFactory(KeepAliveRequestFactory pfnFactory)
{
    g_pfnKeepAliveRequest.store(pfnFactory);
}

bool IsKeepAliveAvailable()
{
    return g_bKeepaliveOK;
}

void StartKeepAliveThread()
{
    // The thread is detached and cannot be joined; Stop waits for it through m_StopLock instead.
    StartDetachedThread([] { g_sKeepaliveWatchdog.run(); }, "api/Api_KeepaliveCheck", __LINE__);
}

void StopKeepAliveThread()
{
    g_sKeepaliveWatchdog.Stop();
}

CApiKeepAlive::CApiKeepAlive()
{
    // The global instance recognises itself by address, so further instances, such as those of
    // tests, leave the availability flag alone.
    if (this == &g_sKeepaliveWatchdog) {
        m_bGlobal = true;
        g_bKeepaliveOK = true;
    }
}

CApiKeepAlive::~CApiKeepAlive()
{
    // Cleared before anything is torn down, so that a later Api_Manager::Shutdown skips its call
    // to Remove.
    if (m_bGlobal)
        g_bKeepaliveOK = false;
    Stop();
    std::shared_ptr<Api_Manager> placeholder;
    std::list<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_PlaceholderLock);
        placeholder.swap(m_Placeholder);
    }
    {
        std::lock_guard<std::mutex> lock(m_ListLock);
        entries.swap(m_Entries);
    }
    // The references go here, outside the locks.
}

void CApiKeepAlive::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_ClockLock);
    m_Clock = std::move(clock);
}

void CApiKeepAlive::SetGraceSeconds(time_t nSeconds)
{
    if (nSeconds >= 1 && nSeconds <= kGraceSeconds)
        m_nGraceSeconds.store(nSeconds);
}

time_t CApiKeepAlive::Now()
{
    std::lock_guard<std::mutex> lock(m_ClockLock);
    // The installed clock runs under m_ClockLock, so it must not call Now or SetClock itself.
    return m_Clock ? m_Clock() : time(nullptr);
}

// A null manager is ignored. Duplicates are not detected: a manager added twice has two entries
// and needs two calls of Remove.
void CApiKeepAlive::Add(const std::shared_ptr<Api_Manager>& manager, bool bSpecial)
{
    if (!manager)
        return;
    Entry entry;
    entry.manager = manager;
    entry.nManagerId = manager->GetUniqueID();
    entry.nLastSeenActivity = Now();
    entry.nAdded = entry.nLastSeenActivity;
    entry.bSpecial = bSpecial;
    std::lock_guard<std::mutex> lock(m_ListLock);
    m_Entries.push_back(std::move(entry));
}

void CApiKeepAlive::Remove(const std::shared_ptr<Api_Manager>& manager)
{
    if (manager)
        Remove(manager->GetUniqueID());
}

void CApiKeepAlive::Remove(int64_t nManagerId)
{
    // Locals are destroyed in reverse order, so this must stay declared above the lock guard;
    // otherwise a last reference would run the manager's destructor under the list mutex.
    std::shared_ptr<Api_Manager> dropped;   // released after the mutex
    std::lock_guard<std::mutex> lock(m_ListLock);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->nManagerId == nManagerId) {
            dropped = std::move(it->manager);
            m_Entries.erase(it);
            break;
        }
    }
}

// A null response, or one bound to no manager, changes nothing, and the probe still counts as
// unanswered.
void CApiKeepAlive::KeepAliveCallback(Abstract_Api_Structure* pResponse)
{
    if (pResponse == nullptr)
        return;
    std::shared_ptr<Api_Manager> manager = pResponse->m_pManager;
    if (manager)
        KeepAliveAnswered(manager->GetUniqueID());
}

void CApiKeepAlive::KeepAliveAnswered(int64_t nManagerId)
{
    std::lock_guard<std::mutex> lock(m_ListLock);
    // The retry count stays as it is; RunPass resets it when it sends the next first probe from
    // state 0.
    for (Entry& entry : m_Entries)
        if (entry.nManagerId == nManagerId)
            entry.nState = 0;
}

void CApiKeepAlive::EnsurePlaceholder()
{
    std::lock_guard<std::mutex> lock(m_PlaceholderLock);
    if (!m_Placeholder)
        m_Placeholder = std::make_shared<Api_Manager>(0, false);
}

std::shared_ptr<Api_Manager> CApiKeepAlive::GetPlaceholder()
{
    std::lock_guard<std::mutex> lock(m_PlaceholderLock);
    return m_Placeholder;
}

void CApiKeepAlive::Stop()
{
    {
        // The flag changes under the mutex of the wait. Without it the notification could fall
        // between the waiter's test and its sleep, and the stop would wait out the pause.
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    // The thread holds the stop mutex for as long as it runs.
    std::lock_guard<std::mutex> lock(m_StopLock);
}

void CApiKeepAlive::run()
{
    std::lock_guard<std::mutex> stopLock(m_StopLock);
    EnsurePlaceholder();
    // The stop flag is not cleared again, so a run that begins after Stop leaves here at once.
    while (!m_bStop) {
        {
            std::unique_lock<std::mutex> lock(m_WakeLock);
            if (m_Wake.wait_for(lock, std::chrono::seconds(kPassSeconds), [this] { return m_bStop.load(); }))
                return;
        }
        RunPass();
    }
}

void CApiKeepAlive::RunPass()
{
    // Each action holds its own reference, so a manager stays alive even if Remove drops its entry
    // before the action is carried out.
    std::vector<Action> actions;
    {
        std::lock_guard<std::mutex> lock(m_ListLock);
        const time_t now = Now();
        for (auto it = m_Entries.begin(); it != m_Entries.end();) {
            Entry& entry = *it;
            if (!entry.manager) {
                it = m_Entries.erase(it);
                continue;
            }
            Api_Manager& manager = *entry.manager;
            // A closed connection removes itself when it is shut down.
            if (!manager.IsConnected()) {
                ++it;
                continue;
            }
            // A close that waits for answers the peer does not take.
            if (manager.CloseAfterAnswersDue(now)) {
                // Only a proposal: CloseIfAnswersOverdue tests the deadline again with a fresh
                // time and does nothing if the close has been done already.
                actions.push_back({Action::kCloseAnswersOverdue, entry.manager, entry.bSpecial, 0});
                ++it;
                continue;
            }
            const time_t failedLogin = manager.GetFailedLoginTime();
            // Values below 1 mean no failed login. A failure at 1000 leads to a close from 1601
            // on; the test stands before the grace, which therefore does not delay it.
            if (failedLogin >= 1 && now - failedLogin > kFailedLoginSeconds) {
                actions.push_back({Action::kCloseUseless, entry.manager, entry.bSpecial, 0});
                ++it;
                continue;
            }
            if (now - entry.nAdded < m_nGraceSeconds.load()) {
                ++it;
                continue;
            }
            const time_t limit = entry.bSpecial ? kIdleSpecial : kIdleNormal;
            const time_t activity = manager.GetLastActivity();
            const time_t idle = now - activity;
            // Silence is judged only when two passes saw the same activity. Normal connection,
            // last active at 1000: the pass at 1120 finds 120 idle seconds, which is not above the
            // limit, and the one at 1125 sends the probe. Writing that frame renews the activity,
            // so the next pass moves the entry to state 2. If nothing more happens, the pass at
            // 1250 finds both the idle time and the probe's age at 125 and goes on to a retry or
            // the close.
            if (activity == entry.nLastSeenActivity) {
                if (idle > limit) {
                    if (entry.nState == 0) {
                        entry.nState = 1;
                        entry.nRetries = 0;
                        entry.nKeepAliveSent = now;
                        actions.push_back(
                            {Action::kSendKeepAlive, entry.manager, entry.bSpecial, 0});
                    } else if (now - entry.nKeepAliveSent > limit) {
                        // With a maximum of 2 the peer gets three probes, carrying the counts 0, 1
                        // and 2, before the close.
                        if (static_cast<uint64_t>(entry.nRetries) <
                            manager.GetMaxKeepAliveRetries()) {
                            entry.nState = 1;
                            ++entry.nRetries;
                            entry.nKeepAliveSent = now;
                            actions.push_back({Action::kSendKeepAlive, entry.manager,
                                               entry.bSpecial, entry.nRetries});
                        } else {
                            actions.push_back(
                                {Action::kCloseNoResponse, entry.manager, entry.bSpecial, 0});
                        }
                    }
                }
            } else if (idle <= limit && entry.nState == 1) {
                // Traffic alone does not settle the probe. The next silence continues the retry
                // count from state 2 instead of starting afresh as from state 0.
                entry.nState = 2;
            }
            entry.nLastSeenActivity = activity;
            ++it;
        }
    }
    // Sending, logging and closing run without the watch-list mutex: a send
    // may wait for the manager's locks and logging must not hold up Add,
    // Remove or the keep-alive callbacks.
    for (const Action& action : actions) {
        // Caught for each action, so that a failure with one manager does not keep the rest from
        // being served.
        try {
            if (action.kind == Action::kSendKeepAlive)
                SendKeepAlive(action);
            else if (action.kind == Action::kCloseAnswersOverdue)
                action.manager->CloseIfAnswersOverdue(Now());
            else
                CloseManager(action);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }
}

void CApiKeepAlive::SendKeepAlive(const Action& action)
{
    // Loaded once, since the factory may be exchanged or removed between the test and the call.
    const KeepAliveRequestFactory pfnFactory = g_pfnKeepAliveRequest.load();
    if (pfnFactory == nullptr)
        return;
    Abstract_Api_Structure* pRequest = pfnFactory(action.bSpecial, action.nRetries);
    if (pRequest == nullptr)
        return;
    // The manager owns the request from here on.
    action.manager->CallOperationAsync(
        pRequest, [this](Abstract_Api_Structure* pResponse) { KeepAliveCallback(pResponse); }, 0,
        API_FLAG_URGENT);
}

// Each kind other than kCloseUseless is logged as a missing response, so a new kind needs its own
// branch in RunPass or here.
void CApiKeepAlive::CloseManager(const Action& action)
{
    CApiError error;
    if (action.kind == Action::kCloseUseless)
        error.SetError(kCloseSocketUselessNumber, true, "RODOZIRIZ_CLOSE_SOCKET_USELESS_INF",
                       0x301);
    else
        error.SetError(kCloseSocketNoRespNumber, true, "RODOZIRIZ_CLOSE_SOCKET_NO_RESP_INF",
                       0x301);
    std::string sPeer = action.manager->GetPeerAddressText();
    if (sPeer.size() > 1024)
        sPeer.resize(1024);
    LogApiError(error, "", action.manager->GetConnectionLogNumber(), sPeer.c_str());
    action.manager->Close(false);
}

size_t CApiKeepAlive::GetEntryCount()
{
    std::lock_guard<std::mutex> lock(m_ListLock);
    return m_Entries.size();
}

// When the id is not found, both output arguments keep the values the caller gave them.
bool CApiKeepAlive::GetEntryState(int64_t nManagerId, int32_t& nState, int32_t& nRetries)
{
    std::lock_guard<std::mutex> lock(m_ListLock);
    for (const Entry& entry : m_Entries) {
        if (entry.nManagerId == nManagerId) {
            nState = entry.nState;
            nRetries = entry.nRetries;
            return true;
        }
    }
    return false;
}
