/*
 * Keeps backup-set lock handles by lock id, each with the id of the connection it came over, so
 * that a closing connection can give up its own. AddLock, FindLock, RemoveLock and the close
 * notice share one map under one mutex. The mutex is not recursive, so a method holding it must
 * not call another that takes it.
 */
#include "cluster/lockarray.h"

#include <vector>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"

CLockArray& LockArrayHandler()
{
    static CLockArray s_Array;
    return s_Array;
}

namespace {

constexpr int32_t kLockFreedType = 0x301;

} // namespace

void CLockArray::AddLock(const std::shared_ptr<Api_Manager>& pConnection, const std::shared_ptr<CBackupSetLock>& pLock)
{
    if (!pConnection || !pLock || !pConnection->IsConnected())
        return;
    // Declared before the guard and so destroyed after it: a handle displaced by the same lock id
    // is let go once the mutex is free.
    std::shared_ptr<CBackupSetLock> pReplaced;
    std::lock_guard<std::mutex> lock(m_Mutex);
    SEntry& entry = m_Entries[static_cast<uint64_t>(pLock->LockId())];
    pReplaced = std::move(entry.m_pLock);
    entry.m_pLock = pLock;
    // Storing the id rather than the pointer means an entry does not keep its connection alive.
    entry.m_nConnectionId = pConnection->GetUniqueID();
}

std::shared_ptr<CBackupSetLock> CLockArray::FindLock(int64_t nLockId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Entries.find(static_cast<uint64_t>(nLockId));
    return it != m_Entries.end() ? it->second.m_pLock : nullptr;
}

void CLockArray::RemoveLock(int64_t nLockId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries.erase(static_cast<uint64_t>(nLockId));
}

size_t CLockArray::Count()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries.size();
}

void CLockArray::OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager)
{
    if (!pManager)
        return;
    const int64_t nConnectionId = pManager->GetUniqueID();
    // The ids are collected first and dropped in a second pass, because RemoveLock takes the mutex
    // itself and erases from the map being walked here.
    std::vector<int64_t> lost;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& [nLockId, entry] : m_Entries)
            if (entry.m_nConnectionId == nConnectionId)
                lost.push_back(static_cast<int64_t>(nLockId));
    }
    for (int64_t nLockId : lost) {
        RemoveLock(nLockId);
        CApiError error;
        SetKeyError(error, kLockFreedType, "QVERR_N1_CONNECTION_LOST_LOCK_FREE", static_cast<int32_t>(nLockId));
        LogApiError(error, "", 0, "");
    }
}
