#include "cluster/activityarray.h"

#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "ombrixapi/apierror.h"
#include "system/chain/activitymanager.h"

CActivityArray::CActivityArray(CActivityManager& manager) : m_Manager(manager) {}

CActivityArray::~CActivityArray()
{
    std::map<int64_t, std::weak_ptr<Api_Manager>> links;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        links.swap(m_Links);
    }
    // A link whose close notice to this array is running holds its resource
    // mutex until the notices end: leaving it waits for that, so no notice
    // runs or comes once this returns.  A link already freed sends none.
    for (auto& item : links) {
        if (std::shared_ptr<Api_Manager> pLink = item.second.lock())
            pLink->RemoveConnectionResource(this);
    }
}

void CActivityArray::AttachLink(const std::shared_ptr<Api_Manager>& pConnection)
{
    if (!pConnection)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Links[pConnection->GetUniqueID()] = pConnection;
    }
    // Listed first: a link that is down already sends its notice from
    // inside this call, which takes the array's mutex and unlists it.
    pConnection->AddConnectionResource(this);
}

bool CActivityArray::AddActivity(const std::shared_ptr<Api_Manager>& pConnection,
                                 const std::shared_ptr<CGenericActivity>& pActivity, int64_t nActivityId,
                                 CApiError& error)
{
    std::shared_ptr<CGenericActivity> pReplaced;   // let go after the lock
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Manager.RegisterActivity(pActivity, nActivityId, error))
        return false;
    SEntry& entry = m_Entries[pActivity->GetActivityId()];
    pReplaced = std::move(entry.m_pActivity);
    entry.m_pActivity = pActivity;
    entry.m_nConnectionId = pConnection ? pConnection->GetUniqueID() : 0;
    return true;
}

void CActivityArray::RemoveActivity(const std::shared_ptr<CGenericActivity>& pActivity)
{
    if (!pActivity)
        return;
    std::shared_ptr<CGenericActivity> pRemoved;   // let go after the lock
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Entries.find(pActivity->GetActivityId());
    if (it == m_Entries.end())
        return;
    pRemoved = std::move(it->second.m_pActivity);
    m_Entries.erase(it);
    m_Manager.RemoveActivity(pRemoved);
}

std::shared_ptr<CGenericActivity> CActivityArray::FindActivity(int64_t nActivityId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Entries.find(nActivityId);
    return it != m_Entries.end() ? it->second.m_pActivity : nullptr;
}

void CActivityArray::Clear()
{
    std::map<int64_t, SEntry> dropped;   // let go after the lock
    std::lock_guard<std::mutex> lock(m_Mutex);
    dropped.swap(m_Entries);
}

size_t CActivityArray::Count()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries.size();
}

void CActivityArray::OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager)
{
    if (!pManager)
        return;
    const int64_t nConnectionId = pManager->GetUniqueID();
    std::vector<std::shared_ptr<CGenericActivity>> removed;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Links.erase(nConnectionId);
        for (auto it = m_Entries.begin(); it != m_Entries.end();) {
            if (it->second.m_nConnectionId != nConnectionId) {
                ++it;
                continue;
            }
            m_Manager.RemoveActivity(it->second.m_pActivity);
            removed.push_back(std::move(it->second.m_pActivity));
            it = m_Entries.erase(it);
        }
    }
    // The proxies (and their references to the link) go here, unlocked.
}
