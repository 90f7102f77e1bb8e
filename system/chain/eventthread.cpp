/*
 * Delivers the status lines of activities to the connections subscribed to them, from one
 * background thread that works in timed passes. Publishers only append to a queue; each pass picks
 * for every subscription the lines worth sending, empties the queue and posts the answers. m_Lock
 * guards the queue, the subscriptions, the set of watched ids and the run flags. Start and Stop
 * are serialised by m_StartLock, which is taken before m_Lock. The watched set mirrors the
 * activity ids of the subscriptions, so lines nobody wants are discarded at once.
 */
#include "system/chain/eventthread.h"

#include <exception>
#include <set>

#include "api/apimanager.h"
#include "api/apioperationmanager.h"
#include "process/apiservermanager.h"

std::unique_ptr<MonitorSubscription> MakeMonitorSubscription(Api_Server_Manager* pDispatcher,
                                                             const SysMonitorLog_Request_Msg& request,
                                                             uint64_t nSequence, int nOperation,
                                                             int64_t nActivityId)
{
    auto pSubscription = std::make_unique<MonitorSubscription>();
    pSubscription->m_nSequence = nSequence;
    pSubscription->m_pConnection = request.m_pManager;
    pSubscription->m_Request = request.m_Header;
    pSubscription->m_Request.m_nActivityId = nActivityId;
    Api_Operation_Manager* pOperations =
        request.m_pManager ? request.m_pManager->GetOperationManager() : nullptr;
    if (pOperations != nullptr) {
        const int nFlags = pOperations->GetOperationFlags(pDispatcher, SysMonitorLog_Response_Msg::MESSAGE_ID,
                                                          SysMonitorLog_Response_Msg::MESSAGE_VERSION, nOperation);
        // Zero or a negative result means no flags, the same as having no operation manager.
        pSubscription->m_nSendFlags = nFlags > 0 ? nFlags : 0;
    }
    return pSubscription;
}

CEventThread::CEventThread(std::chrono::milliseconds tPassInterval) : m_tPassInterval(tPassInterval) {}

CEventThread::~CEventThread()
{
    Stop();
}

bool CEventThread::Start()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bRunning)
            return true;
        // Both flags are set before the thread exists: Run returns as soon as it sees m_bStop, so
        // a value left from the last Stop would end the new thread at once.
        m_bStop = false;
        m_bRunning = true;
    }
    try {
        StartGroupThread(m_Thread, [this] { Run(); }, __FILE__, __LINE__);
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bRunning = false;
        return false;
    }
    return true;
}

void CEventThread::Stop()
{
    std::lock_guard<std::mutex> start(m_StartLock);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bRunning)
            return;
        m_bStop = true;
    }
    m_Wake.notify_all();
    // Joined without m_Lock, because Run needs that lock to see the stop flag and a pass needs it
    // to finish; holding it here would deadlock.
    m_Thread.JoinAll();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bRunning = false;
    m_Subscriptions.clear();
    m_Queue.clear();
    m_Watched.clear();
}

bool CEventThread::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // While Stop waits for the thread, m_bRunning is still true, so both flags are needed to
    // refuse new work in that phase.
    return m_bRunning && !m_bStop;
}

void CEventThread::QueueMonitorLog(int64_t nActivityId, const SysMonitorLogList& line)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bRunning && !m_bStop && m_Watched.count(nActivityId) != 0)
        m_Queue.emplace_back(nActivityId, line);
}

bool CEventThread::AddSubscription(std::unique_ptr<MonitorSubscription> pSubscription)
{
    if (!pSubscription)
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_bRunning || m_bStop)
        return false;
    m_Watched.insert(pSubscription->ActivityId());
    m_Subscriptions.push_back(std::move(pSubscription));
    return true;
}

bool CEventThread::RemoveSubscription(const std::shared_ptr<Api_Manager>& pConnection, int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Subscriptions.begin(); it != m_Subscriptions.end(); ++it) {
        if ((*it)->m_pConnection == pConnection && (*it)->ActivityId() == nActivityId) {
            m_Subscriptions.erase(it);
            // Called after the erase, since the search would otherwise find the removed
            // subscription and keep the id watched.
            ForgetIdIfUnwatched(nActivityId);
            return true;
        }
    }
    return false;
}

size_t CEventThread::CountSubscriptions() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Subscriptions.size();
}

void CEventThread::ForgetIdIfUnwatched(int64_t nActivityId)
{
    for (const auto& pSubscription : m_Subscriptions)
        if (pSubscription->ActivityId() == nActivityId)
            return;
    m_Watched.erase(nActivityId);
}

// Picks from the queue what one subscription gets in this pass: the newest line of each kind up to
// the limit, or a final line alone. Lines queued as kind 1, kind 2, kind 1 are read backwards, the
// oldest is dropped as a duplicate kind, and kind 2 then kind 1 are sent. The caller holds m_Lock,
// as the pointers lead into m_Queue.
void CEventThread::Choose(MonitorSubscription& subscription) const
{
    const int64_t nActivityId = subscription.ActivityId();
    std::vector<const SysMonitorLogList*> chosen;  // newest first
    std::set<int32_t> kinds;
    for (auto it = m_Queue.rbegin(); it != m_Queue.rend(); ++it) {
        if (it->first != nActivityId)
            continue;
        const SysMonitorLogList& line = it->second;
        if (line.m_nKind == kMonitorKindFinal) {
            // Replaces everything chosen so far, including newer lines of other kinds.
            chosen.assign(1, &line);
            break;
        }
        // Goes on rather than breaking off, because an older line may still be the final one.
        if (subscription.IsFinalOnly() || chosen.size() >= kMaxLinesPerAnswer)
            continue;
        if (kinds.insert(line.m_nKind).second)
            chosen.push_back(&line);
    }
    subscription.m_Chosen.clear();
    // Reversed back to the order of publishing, and copied because the queue is cleared after the
    // choice.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        subscription.m_Chosen.push_back(**it);
}

void CEventThread::CollectAnswers(std::vector<SAnswer>& answers)
{
    for (auto it = m_Subscriptions.begin(); it != m_Subscriptions.end();) {
        MonitorSubscription& subscription = **it;
        // Copied now, because the id is still needed after the erase has destroyed the
        // subscription.
        const int64_t nActivityId = subscription.ActivityId();
        if (!subscription.m_pConnection || !subscription.m_pConnection->IsConnected()) {
            it = m_Subscriptions.erase(it);
            ForgetIdIfUnwatched(nActivityId);
            continue;
        }
        if (subscription.m_Chosen.empty()) {
            ++it;
            continue;
        }
        SAnswer answer;
        answer.m_pConnection = subscription.m_pConnection;
        answer.m_pResponse = std::make_unique<SysMonitorLog_Response_Msg>();
        for (const SysMonitorLogList& line : subscription.m_Chosen)
            answer.m_pResponse->m_Items.push_back(line);
        answer.m_nSequence = subscription.m_nSequence;
        answer.m_nOperation = subscription.m_nOperation;
        answer.m_nSendFlags = subscription.m_nSendFlags;
        answers.push_back(std::move(answer));
        // A final-only subscription has had its one answer.
        if (subscription.IsFinalOnly()) {
            it = m_Subscriptions.erase(it);
            ForgetIdIfUnwatched(nActivityId);
            continue;
        }
        ++it;
    }
}

void CEventThread::DeliverPass()
{
    std::vector<SAnswer> answers;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& pSubscription : m_Subscriptions)
            Choose(*pSubscription);
        // Cleared only once every subscription has chosen, since several may watch the same
        // activity; the lock is held throughout, so no line can slip in between and be lost.
        m_Queue.clear();
        CollectAnswers(answers);
    }
    // Sent after m_Lock is released, so a slow connection holds up neither publishers nor new
    // subscriptions. The shared pointer in the answer keeps the connection alive even if its
    // subscription has gone meanwhile.
    for (SAnswer& answer : answers)
        answer.m_pConnection->QueueResponse(answer.m_pResponse.release(), answer.m_nSequence,
                                            answer.m_nOperation, answer.m_nSendFlags);
}

void CEventThread::Run()
{
    auto tNext = std::chrono::steady_clock::now() + m_tPassInterval;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // The predicate ignores spurious wake-ups, and a stop set before the wait begins is
            // seen without waiting.
            m_Wake.wait_until(lock, tNext, [this] { return m_bStop; });
            if (m_bStop)
                return;
        }
        // An exception ends only this pass; if it left Run, the thread would end while m_bRunning
        // still said it was working.
        try {
            DeliverPass();
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
        // Counted from the end of the pass, so a slow one is followed by a full interval and not
        // by a burst of overdue passes.
        tNext = std::chrono::steady_clock::now() + m_tPassInterval;
    }
}
