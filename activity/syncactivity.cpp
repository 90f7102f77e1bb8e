/*
 * Keeps a client's session, its opening request and the set lock alive by parking the activity's
 * thread until the connection ends or a stop is asked for. Run polls ShouldEnd, sleeps on
 * m_Changed in between and finally calls Release, after which the getters answer 0 or false.
 * Interrupt comes from another thread: it raises the flag, wakes the wait and then blocks on
 * m_RunMutex until Run is through. Once the activity is built, the held pointers are touched only
 * under m_StateMutex.
 */
#include "activity/syncactivity.h"

#include <chrono>
#include <utility>

#include "api/apimanager.h"
#include "ombrixapi/records/dirsyncrecords.h"
#include "process/apiservermanager.h"
#include "qvlocale/resourcereader.h"

CSyncActivity::CSyncActivity(std::shared_ptr<Api_Server_Manager> pSession,
                             std::unique_ptr<SyncDir_Request_Msg> pRequest)
    : CClientActivity(kActivityType), m_pSession(std::move(pSession)), m_pRequest(std::move(pRequest))
{
    SetActivityType(kActivityType);
    m_sActivityName = g_ResourceReader.getActivityName("SYNCHRONIZATION");
    // Tests the member because the move above has emptied the parameter. A null request leaves
    // both ids as the base class set them.
    if (m_pRequest) {
        m_nSetKey = m_pRequest->m_Header.m_nSetId;
        m_nBackupSetId = m_pRequest->m_Header.m_nSetId;
    }
}

CSyncActivity::~CSyncActivity() = default;

void CSyncActivity::HoldSetLock(std::shared_ptr<void> pLock)
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_pSetLock = std::move(pLock);
}

bool CSyncActivity::ShouldEnd()
{
    if (IsStopRequested() || m_bConnectionEnded.load())
        return true;
    // This copy keeps the connection alive while IsConnected is called outside the mutex. With no
    // session left, as after Release, the answer is true.
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        if (m_pSession)
            pConnection = m_pSession->GetConnection();
    }
    return !pConnection || !pConnection->IsConnected();
}

void CSyncActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    // The connection's end is told by Interrupt and a stop by OnStop (both
    // wake the wait); a second's poll also sees a connection that went down
    // without either.
    while (!ShouldEnd()) {
        // A wake that falls between the check and this wait is missed; the timeout then bounds the
        // delay to about a second.
        std::unique_lock<std::mutex> lock(m_StateMutex);
        m_Changed.wait_for(lock, std::chrono::seconds(1));
    }
    Release();
    ReportStopReason(m_sActivityName.c_str());
    SetResultCode(0);
}

void CSyncActivity::Release()
{
    // Let go outside the mutex: the session's or the lock's last owner may
    // be this activity, and their destructors must not run under it.
    std::shared_ptr<Api_Server_Manager> pSession;
    std::unique_ptr<SyncDir_Request_Msg> pRequest;
    std::shared_ptr<void> pLock;
    {
        std::lock_guard<std::mutex> lock(m_StateMutex);
        pSession.swap(m_pSession);
        pRequest.swap(m_pRequest);
        pLock.swap(m_pSetLock);
    }
    pRequest.reset();
    pLock.reset();
    pSession.reset();
}

void CSyncActivity::WakeIO()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    m_Changed.notify_all();
}

void CSyncActivity::Interrupt()
{
    // Set before the wake so that the woken loop finds it. It stays set, so if Run has not begun,
    // the wait below returns at once and a later Run skips its loop.
    m_bConnectionEnded.store(true);
    WakeIO();
    std::lock_guard<std::mutex> wait(m_RunMutex);
}

int64_t CSyncActivity::GetSetId()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pRequest ? m_pRequest->m_Header.m_nSetId : 0;
}

int64_t CSyncActivity::GetSetFlags()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pRequest ? m_pRequest->m_Header.m_nFlags : 0;
}

bool CSyncActivity::HoldsSession()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pSession != nullptr;
}

bool CSyncActivity::HoldsRequest()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pRequest != nullptr;
}

bool CSyncActivity::HoldsSetLock()
{
    std::lock_guard<std::mutex> lock(m_StateMutex);
    return m_pSetLock != nullptr;
}
