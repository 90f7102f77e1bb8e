// The connection handler: takes connections into manager threads, keeps the
// ready queue of its processing threads, counts its connections and stops
// and joins its threads.
#include "api/managerhandler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "api/apimanager.h"
#include "api/managerthread.h"
#include "api/processingthread.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "platform/threadstart.h"

std::atomic<int64_t> CManagerHandler::m_nMaxCommManPerThread{100};
std::atomic<int64_t> CManagerHandler::m_nMaxCommManPerProcThread{10};

namespace {

// Buffer sizes of the archive built over a new connection's channel.
constexpr int kArchiveBufferSize = 1024;

void WakeThreadHook(CManagerThread* pThread)
{
    CManagerThread::WakeHook(pThread);
}

void QueueReadyHook(CManagerHandler* pHandler, const std::shared_ptr<Api_Manager>& pManager)
{
    pHandler->QueueReady(pManager);
}

void ResourceClosedHook(CApiConnectionResource* pResource,
                        const std::shared_ptr<Api_Manager>& pManager)
{
    pResource->OnConnectionClosed(pManager);
}

// A limit below 1 would make every thread full: it counts as 1.
size_t Limit(int64_t nValue)
{
    return nValue < 1 ? 1 : static_cast<size_t>(nValue);
}

}  // namespace

void CManagerHandler::InstallHooks()
{
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        Api_Manager::s_pfnWakeThread = &WakeThreadHook;
        Api_Manager::s_pfnQueueReady = &QueueReadyHook;
        Api_Manager::s_pfnResourceClosed = &ResourceClosedHook;
    });
}

CManagerHandler::CManagerHandler()
{
    InstallHooks();
}

CManagerHandler::~CManagerHandler()
{
    Stop();
    JoinThreads();
    // Connections that closed but wait in the clean-up pool still list this
    // handler as a resource: it leaves them before it goes.
    std::map<int64_t, Member> members;
    {
        std::lock_guard<std::mutex> guard(m_muxReady);
        members.swap(m_Members);
    }
    for (auto& item : members) {
        if (std::shared_ptr<Api_Manager> pManager = item.second.m_pManager.lock())
            pManager->RemoveConnectionResource(this);
    }
}

// ---------------------------------------------------------------------------
// taking connections

CManagerThread* CManagerHandler::ChooseThreadLocked()
{
    const size_t nLimit = Limit(m_nMaxCommManPerThread.load());
    CManagerThread* pChosen = nullptr;
    size_t nChosenLoad = 0;
    for (CManagerThread* pThread : m_ManagerThreads) {
        if (pThread->IsStopping() || !pThread->IsRunning())
            continue;
        const size_t nLoad = pThread->GetLoad();
        if (nLoad >= nLimit)
            continue;
        if (pChosen == nullptr || nLoad < nChosenLoad) {
            pChosen = pThread;
            nChosenLoad = nLoad;
        }
    }
    return pChosen;
}

bool CManagerHandler::AddConnection(const std::shared_ptr<Api_Manager>& pManager,
                                    VirtualSender* pSender, CGenericSendReceiveBuffer* pChannel,
                                    CApiError& error)
{
    if (m_bStop.load()) {
        SetKeyError(error, 0x301, "QVERR_PROCESSING_STOPPED");
        return false;
    }
    if (!pManager || pChannel == nullptr) {
        SetKeyError(error, 0x301, "QVERR_CONNECTION_NOT_VALID");
        return false;
    }

    CManagerThread* pThread = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_muxThreads);
        // Looked at again under the lock: a Stop that has gone through the
        // thread list is seen here, so no thread is started after it.
        if (m_bStop.load()) {
            SetKeyError(error, 0x301, "QVERR_PROCESSING_STOPPED");
            return false;
        }
        pThread = ChooseThreadLocked();
        if (pThread == nullptr) {
            auto* pNew = new CManagerThread();
            try {
                pNew->Start();
            } catch (const std::exception& e) {
                delete pNew;
                SetKeyError(error, 0x301, "QVERR_CONNECTION_THREAD_START", e.what());
                return false;
            }
            m_ManagerThreads.push_back(pNew);
            pThread = pNew;
        }
        // Counted in the thread before its socket is added, so concurrent
        // calls cannot push a thread over its limit.  A thread being added
        // to is not destroyed by JoinThreads.
        pThread->BeginAdd();
    }

    // From here on the archive, and so the manager, owns the channel.  Out
    // of the thread-list lock: attaching tells the manager's observer, which
    // may call anything.  The chosen thread stays while it is being added to.
    try {
        pManager->Attach(std::make_shared<XDRArchive>(pChannel, kArchiveBufferSize,
                                                      kArchiveBufferSize),
                         this);
    } catch (...) {
        pThread->EndAdd(false);
        throw;
    }

    // Counted before the handler becomes a resource: a close reported at
    // once (the connection is already down) then finds it counted.
    std::chrono::milliseconds quietLimit{0};
    const bool bCallsEnded = AddMember(pManager, quietLimit);
    pManager->AddConnectionResource(this);
    if (bCallsEnded)
        pManager->EndCallsInFlight(quietLimit);

    CApiError addError;
    const bool bAdded = pThread->AddManager(pManager, pSender, addError);
    pThread->EndAdd(bAdded);
    if (!bAdded) {
        pManager->RemoveConnectionResource(this);
        RemoveMember(pManager);
        error = addError;
        return false;
    }

    GrowProcessingThreads();
    return true;
}

void CManagerHandler::GrowProcessingThreads()
{
    std::lock_guard<std::mutex> guard(m_muxProcessing);
    // A stopping handler starts nothing: the threads would end at once.
    if (m_bStop.load())
        return;
    uint32_t nConnections = 0;
    {
        std::lock_guard<std::mutex> ready(m_muxReady);
        nConnections = m_nConnections;
    }
    const size_t nPerThread = Limit(m_nMaxCommManPerProcThread.load());
    if (nConnections <= m_ProcessingThreads.size() * nPerThread)
        return;
    for (uint32_t i = 0; i < m_nProcessingBatch; ++i) {
        auto* pThread = new CProcessingThread(this);
        try {
            pThread->Start();
        } catch (const std::exception& e) {
            // The connection is served by the threads already there.
            delete pThread;
            LogException(e, __FILE__, __LINE__);
            return;
        }
        m_ProcessingThreads.push_back(pThread);
    }
}

bool CManagerHandler::AddMember(const std::shared_ptr<Api_Manager>& pManager, std::chrono::milliseconds& quietLimit)
{
    std::lock_guard<std::mutex> guard(m_muxReady);
    Member& member = m_Members[pManager->GetUniqueID()];
    // A manager taken twice is counted once.
    if (!member.m_bCounted || member.m_pManager.lock() != pManager)
        ++m_nConnections;
    member.m_bCounted = true;
    member.m_pManager = pManager;
    quietLimit = m_EndedQuietLimit;
    return m_bCallsEnded;
}

void CManagerHandler::RemoveMember(const std::shared_ptr<Api_Manager>& pManager)
{
    if (!pManager)
        return;
    std::lock_guard<std::mutex> guard(m_muxReady);
    auto it = m_Members.find(pManager->GetUniqueID());
    if (it == m_Members.end())
        return;
    if (it->second.m_bCounted && m_nConnections > 0)
        --m_nConnections;
    m_Members.erase(it);
}

void CManagerHandler::OnConnectionClosed(const std::shared_ptr<Api_Manager>& pManager)
{
    // Only connections this handler counted are counted out, once each:
    // one taken before a Reset, or told twice, leaves the count alone.
    RemoveMember(pManager);
}

// ---------------------------------------------------------------------------
// the ready queue

void CManagerHandler::QueueReady(const std::shared_ptr<Api_Manager>& pManager)
{
    {
        std::lock_guard<std::mutex> guard(m_muxReady);
        if (m_bStop.load() || !pManager)
            return;
        m_ReadyQueue.push_back(pManager);
    }
    // Outside the lock: the woken processing thread does not run into it.
    m_cvReady.notify_one();
}

std::shared_ptr<Api_Manager> CManagerHandler::WaitReady()
{
    std::unique_lock<std::mutex> lock(m_muxReady);
    for (;;) {
        if (m_bStop.load())
            return nullptr;
        if (!m_ReadyQueue.empty()) {
            std::shared_ptr<Api_Manager> pManager = std::move(m_ReadyQueue.front());
            m_ReadyQueue.pop_front();
            return pManager;
        }
        m_cvReady.wait_for(lock, std::chrono::seconds(kReadyWaitSeconds));
    }
}

bool CManagerHandler::HasReadyWork()
{
    std::lock_guard<std::mutex> guard(m_muxReady);
    return m_bStop.load() || !m_ReadyQueue.empty();
}

// ---------------------------------------------------------------------------
// stopping

void CManagerHandler::Stop()
{
    m_bStop.store(true);
    {
        std::lock_guard<std::mutex> guard(m_muxThreads);
        for (CManagerThread* pThread : m_ManagerThreads)
            pThread->Stop();
    }
    {
        std::lock_guard<std::mutex> guard(m_muxProcessing);
        for (CProcessingThread* pThread : m_ProcessingThreads)
            pThread->Stop();
    }
    std::deque<std::shared_ptr<Api_Manager>> dropped;
    {
        // Signalled under the lock: a processing thread between its look at
        // the stop flag and its wait cannot miss it.
        std::lock_guard<std::mutex> guard(m_muxReady);
        dropped.swap(m_ReadyQueue);
        m_cvReady.notify_all();
    }
    // The references go outside the lock.
    dropped.clear();
}

void CManagerHandler::JoinThreads()
{
    if (!m_bStop.load())
        Stop();

    for (;;) {
        CManagerThread* pThread = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_muxThreads);
            if (m_ManagerThreads.empty())
                break;
            pThread = m_ManagerThreads.front();
        }
        pThread->Stop();
        pThread->WaitStopped();
        CManagerThread* pDestroy = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_muxThreads);
            // Another JoinThreads may have taken it meanwhile; an
            // AddConnection that still holds a place in it is about to learn
            // that the selector has stopped.
            auto it = std::find(m_ManagerThreads.begin(), m_ManagerThreads.end(), pThread);
            if (it != m_ManagerThreads.end() && !pThread->IsBeingAdded()) {
                m_ManagerThreads.erase(it);
                pDestroy = pThread;
            }
        }
        if (pDestroy != nullptr)
            delete pDestroy;  // shuts down a connection still held, outside the lock
        else
            std::this_thread::yield();
    }

    for (;;) {
        CProcessingThread* pThread = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_muxProcessing);
            if (m_ProcessingThreads.empty())
                break;
            pThread = m_ProcessingThreads.front();
            m_ProcessingThreads.pop_front();
        }
        pThread->Stop();
        pThread->WaitExit();
        delete pThread;
    }
}

void CManagerHandler::Reset()
{
    // Threads left from the stop are joined first, so that the handler
    // starts afresh with threads that serve it.
    bool bJoin = false;
    {
        std::lock_guard<std::mutex> threads(m_muxThreads);
        bJoin = !m_ManagerThreads.empty();
    }
    {
        std::lock_guard<std::mutex> processing(m_muxProcessing);
        bJoin = bJoin || !m_ProcessingThreads.empty();
    }
    if (bJoin && m_bStop.load())
        JoinThreads();

    std::lock_guard<std::mutex> guard(m_muxReady);
    m_nConnections = 0;
    // Connections taken before are no longer counted; a late close of one
    // of them does not touch the new count.
    for (auto& item : m_Members)
        item.second.m_bCounted = false;
    m_bCallsEnded = false;
    m_bStop.store(false);
}

void CManagerHandler::EndCallsInFlight(std::chrono::milliseconds quietLimit)
{
    std::vector<std::shared_ptr<Api_Manager>> managers;
    {
        std::lock_guard<std::mutex> guard(m_muxReady);
        // A second call keeps the shorter limit, as a connection does.
        m_EndedQuietLimit = m_bCallsEnded ? std::min(m_EndedQuietLimit, quietLimit) : quietLimit;
        m_bCallsEnded = true;
        for (const auto& item : m_Members)
            if (std::shared_ptr<Api_Manager> pManager = item.second.m_pManager.lock())
                managers.push_back(std::move(pManager));
    }
    for (const std::shared_ptr<Api_Manager>& pManager : managers)
        pManager->EndCallsInFlight(quietLimit);
    // The last reference to a connection may be ours: it goes here, with no
    // lock held.
}

void CManagerHandler::ResumeCalls()
{
    std::lock_guard<std::mutex> guard(m_muxReady);
    m_bCallsEnded = false;
}

// ---------------------------------------------------------------------------
// status

uint32_t CManagerHandler::GetConnectionCount()
{
    std::lock_guard<std::mutex> guard(m_muxReady);
    return m_nConnections;
}

size_t CManagerHandler::GetManagerThreadCount()
{
    std::lock_guard<std::mutex> guard(m_muxThreads);
    return m_ManagerThreads.size();
}

size_t CManagerHandler::GetProcessingThreadCount()
{
    std::lock_guard<std::mutex> guard(m_muxProcessing);
    return m_ProcessingThreads.size();
}

std::vector<size_t> CManagerHandler::GetManagerThreadLoads()
{
    std::lock_guard<std::mutex> guard(m_muxThreads);
    std::vector<size_t> loads;
    for (CManagerThread* pThread : m_ManagerThreads)
        loads.push_back(pThread->GetConnectionCount());
    return loads;
}
