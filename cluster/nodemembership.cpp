#include "cluster/nodemembership.h"

#include <utility>

#include "cluster/clustereventlog.h"
#include "cluster/joinnegotiator.h"
#include "qvlocale/localizedstring.h"

CNodeMembership::CNodeMembership(CClusterJoinNegotiator& negotiator, SHooks hooks)
    : m_Negotiator(negotiator), m_Hooks(std::move(hooks))
{
}

void CNodeMembership::Log(int nType, const CTranslatedLocalizedString& message) const
{
    if (m_Hooks.logEvent)
        m_Hooks.logEvent(nType, message);
    else
        LogClusterEvent(nType, message);
}

bool CNodeMembership::Run(const std::vector<NodeEntry>& nodes, int64_t nOwnId)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_bStop)
                return true;
            m_bRejoin = false;
        }
        const int32_t nResult = m_Negotiator.Negotiate(nodes, nOwnId);
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (nResult == joinresult::kFailed) {
            if (m_bStop)
                return true;
            return false;
        }
        m_bJoined = true;
        m_bDirector = nResult == joinresult::kDirector;
        // A link may have gone between the join's end and now.
        CheckLinks(lock);
        if (m_bDirector && !m_bRejoin && !m_bStop) {
            m_bServing = true;
            lock.unlock();
            if (m_Hooks.startServices)
                m_Hooks.startServices();
            lock.lock();
        }
        m_Changed.wait(lock, [this] { return m_bStop || m_bRejoin; });
        m_bJoined = false;
        const bool bServing = m_bServing;
        lock.unlock();
        if (bServing && m_Hooks.stopServices)
            m_Hooks.stopServices();
        lock.lock();
        m_bServing = false;
    }
}

void CNodeMembership::CheckLinks(std::unique_lock<std::mutex>& lock)
{
    if (!m_bJoined || m_bRejoin)
        return;
    if (m_bDirector) {
        if (m_Negotiator.GetLinkCount() < static_cast<uint32_t>(m_Negotiator.GetNodeCount()) / 2) {
            m_bRejoin = true;
            lock.unlock();
            Log(clusterevent::kError, CTranslatedLocalizedString("QVERR_N1_CONNECTIONS_TOO_FEW"));
            lock.lock();
        }
    } else if (!m_Negotiator.IsDirectorLinked()) {
        m_bRejoin = true;
        lock.unlock();
        Log(clusterevent::kError, CTranslatedLocalizedString("QVERR_N1_DIRECTOR_CONN_LOST"));
        lock.lock();
    }
    m_Changed.notify_all();
}

void CNodeMembership::SetStopState(int nState)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (nState == 1)
            m_bStop = true;
        else if (nState == 2)
            m_bRejoin = true;
        m_Changed.notify_all();
    }
    if (nState == 1)
        m_Negotiator.RequestStop();
}

void CNodeMembership::OnNodeConnectionLost(int64_t)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    CheckLinks(lock);
}

void CNodeMembership::OnDirectorEnded()
{
    SetStopState(2);
}

bool CNodeMembership::IsJoined() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bJoined;
}

bool CNodeMembership::IsServing() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bServing;
}

bool CNodeMembership::IsStopping() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bStop;
}
