#include "activity/common/clientsessionhandles.h"

#include <utility>

#include "api/apimanager.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/chain/clientfilequeue.h"

CClientSessionHandles::CClientSessionHandles(std::shared_ptr<Api_Manager> pConnection,
                                             std::shared_ptr<IClientFileQueue> pFileQueue,
                                             std::shared_ptr<CBackupSetLock> pLock)
    : m_pConnection(std::move(pConnection)), m_pFileQueue(std::move(pFileQueue)), m_pSetLock(std::move(pLock))
{
}

CClientSessionHandles::~CClientSessionHandles() = default;

void CClientSessionHandles::HoldSetLock(std::shared_ptr<CBackupSetLock> pLock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pSetLock = std::move(pLock);
}

void CClientSessionHandles::ReleaseSetLock()
{
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pLock.swap(m_pSetLock);
    }
}

std::shared_ptr<Api_Manager> CClientSessionHandles::Connection()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pConnection;
}

std::shared_ptr<IClientFileQueue> CClientSessionHandles::FileQueue()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pFileQueue;
}

std::shared_ptr<CBackupSetLock> CClientSessionHandles::SetLock()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pSetLock;
}

bool CClientSessionHandles::ConnectionUp()
{
    std::shared_ptr<Api_Manager> pConnection = Connection();
    return pConnection && pConnection->IsConnected();
}

void CClientSessionHandles::Release(bool bStopped)
{
    std::shared_ptr<Api_Manager> pConnection;
    std::shared_ptr<IClientFileQueue> pFileQueue;
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pConnection.swap(m_pConnection);
        pFileQueue.swap(m_pFileQueue);
        pLock.swap(m_pSetLock);
    }
    if (bStopped && pConnection)
        pConnection->CloseAfterAnswers();
    pLock.reset();
    pFileQueue.reset();
    pConnection.reset();
}
