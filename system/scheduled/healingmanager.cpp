#include "system/scheduled/healingmanager.h"

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"

CQvHealingManager g_HealingManager;

bool CQvHealingManager::ClearRunningFlags(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE qvset_healing SET options = options & ~CAST(:Running AS bigint) "
                    "WHERE (options & :Running) <> 0";
    update.SetLong(":Running", kOptionRunning);
    return sysdb::Execute(*pDatabase, update, error);
}

bool CQvHealingManager::AddHealingSet(int64_t nBoxId, int64_t nReqId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    ApiPreparedStatement insert;
    insert.m_sSQL = "INSERT INTO qvset_healing (box_id, req_id, priority, original_priority) "
                    "SELECT :Box, :Req, 0, 0 WHERE NOT EXISTS "
                    "(SELECT 1 FROM qvset_healing WHERE box_id = :Box AND req_id = :Req)";
    insert.SetLong(":Box", nBoxId);
    insert.SetLong(":Req", nReqId);
    return sysdb::Execute(*pDatabase, insert, error);
}

HealingRequest* CQvHealingManager::Find(int64_t nBoxId, int64_t nSetId)
{
    for (HealingRequest& request : m_Queue)
        if (request.nBoxId == nBoxId && request.nSetId == nSetId)
            return &request;
    return nullptr;
}

int64_t CQvHealingManager::SetPriorityByUser(const HealingRequest& request)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (HealingRequest* pQueued = Find(request.nBoxId, request.nSetId)) {
        pQueued->nPriority = request.nPriority;
        pQueued->nOptions = (pQueued->nOptions & kOptionRunning) | (request.nOptions & ~kOptionRunning);
    } else {
        HealingRequest queued = request;
        queued.nOptions &= ~kOptionRunning;
        m_Queue.push_back(queued);
    }
    return static_cast<int64_t>(m_Queue.size());
}

int64_t CQvHealingManager::UpdateHealingRequest(HealingRequest& out, int64_t /*nOptions*/, int64_t& nOut)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    HealingRequest* pNext = nullptr;
    for (HealingRequest& request : m_Queue)
        if ((request.nOptions & kOptionRunning) == 0 && (pNext == nullptr || request.nPriority < pNext->nPriority))
            pNext = &request;
    if (pNext == nullptr)
        return 0;
    pNext->nOptions |= kOptionRunning;
    out = *pNext;
    nOut = pNext->nPriority;
    return 1;
}

int64_t CQvHealingManager::StartHealing(const HealingRequest& request, int64_t nValue, int64_t& nOut)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    HealingRequest* pQueued = Find(request.nBoxId, request.nSetId);
    if (pQueued == nullptr)
        return 0;
    pQueued->nOptions |= nValue;
    nOut = pQueued->nOptions;
    return 1;
}

void CQvHealingManager::DelBackupSet(int64_t nBoxId, int64_t nSetId)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
        if (it->nBoxId == nBoxId && it->nSetId == nSetId) {
            m_Queue.erase(it);
            return;
        }
    }
}
