// The connection-manager thread: idle wait, readiness wait, read phase,
// write phase and close phase of every pass, and the shutdown of its
// connections when it stops.
#include "api/managerthread.h"

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "api/apimanager.h"
#include "api/eventlog.h"
#include "api/managercleanup.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/keyerror.h"
#include "platform/threadstart.h"

namespace {

// The threads alive in the process.  A manager reaches its thread through a
// plain pointer that another thread may read just before the manager thread
// is destroyed; the wake hook therefore wakes only threads found here, and
// holds the lock while it does, so that a thread cannot go away in between.
std::mutex g_muxLiveThreads;
std::set<CManagerThread*> g_LiveThreads;

}  // namespace

CManagerThread::CManagerThread()
{
    std::lock_guard<std::mutex> guard(g_muxLiveThreads);
    g_LiveThreads.insert(this);
}

CManagerThread::~CManagerThread()
{
    Stop();
    WaitStopped();
    // A stopped thread whose run never reached its end (never started) may
    // still hold connections: they are shut down like at the end of a run.
    if (m_Selector.GetCount() != 0)
        ShutdownAll();
    std::lock_guard<std::mutex> guard(g_muxLiveThreads);
    g_LiveThreads.erase(this);
}

void CManagerThread::WakeHook(CManagerThread* pThread)
{
    std::lock_guard<std::mutex> guard(g_muxLiveThreads);
    if (g_LiveThreads.count(pThread) != 0)
        pThread->Wake();
}

void CManagerThread::Start()
{
    {
        std::lock_guard<std::mutex> guard(m_muxRun);
        // Counted as running before the thread exists, so that the handler
        // does not take a thread it has just started for a dead one.
        m_bRunning = true;
    }
    m_bStop.store(false);
    try {
        StartDetachedThread([this] { Run(); }, __FILE__, __LINE__);
    } catch (...) {
        m_bStop.store(true);
        std::lock_guard<std::mutex> guard(m_muxRun);
        m_bRunning = false;
        m_cvRun.notify_all();
        throw;
    }
}

void CManagerThread::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_muxThread);
        m_bStop.store(true);
        m_cvThread.notify_all();
    }
    m_Selector.Stop();
}

void CManagerThread::WaitStopped()
{
    std::unique_lock<std::mutex> lock(m_muxRun);
    while (m_bRunning)
        m_cvRun.wait(lock);
    // A second waiter wakes too.
    m_cvRun.notify_all();
}

bool CManagerThread::IsRunning()
{
    std::lock_guard<std::mutex> guard(m_muxRun);
    return m_bRunning;
}

void CManagerThread::Wake()
{
    m_Selector.Wake();
}

void CManagerThread::SignalThread()
{
    std::lock_guard<std::mutex> guard(m_muxThread);
    m_cvThread.notify_all();
}

bool CManagerThread::AddManager(const std::shared_ptr<Api_Manager>& pManager,
                                VirtualSender* pSender, CApiError& error)
{
    auto* pSocket = dynamic_cast<SocketSender*>(pSender);
    if (!pManager || pSocket == nullptr || pSocket->GetSocket() < 0) {
        if (pManager)
            pManager->SetManagerThread(nullptr);
        SetKeyError(error, 0x301, "QVERR_CONNECTION_NOT_SOCKET");
        return false;
    }
    pManager->SetManagerThread(this);
    if (!m_Selector.Add(pSocket, pManager, &error)) {
        pManager->SetManagerThread(nullptr);
        return false;
    }
    // Ends the idle wait, and a poll that does not know the socket yet.
    SignalThread();
    m_Selector.Wake();
    return true;
}

void CManagerThread::Run()
{
    {
        std::lock_guard<std::mutex> guard(m_muxRun);
        m_bRunning = true;
    }
    m_bDescending = true;
    m_tLastWritable = time(nullptr);

    while (!m_bStop.load()) {
        try {
            Pass();
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        }
    }

    try {
        ShutdownAll();
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }

    std::lock_guard<std::mutex> guard(m_muxRun);
    m_bRunning = false;
    m_bStop.store(true);
    m_cvRun.notify_all();
}

void CManagerThread::Pass()
{
    {
        std::unique_lock<std::mutex> lock(m_muxThread);
        while (!m_bStop.load() && m_Selector.GetCount() == 0)
            m_cvThread.wait_until(lock, std::chrono::steady_clock::now() +
                                            std::chrono::seconds(kIdleWaitSeconds));
    }
    if (m_bStop.load())
        return;

    std::set<int> readable;
    std::set<int> writable;
    std::set<int> failed;
    m_Selector.Wait(readable, writable, failed);
    ReadPhase(readable, failed);
    WritePhase(writable, failed);
    ClosePhase(failed);
}

void CManagerThread::ReadPhase(std::set<int>& readable, std::set<int>& failed)
{
    for (const int nSocket : readable) {
        std::shared_ptr<Api_Manager> pManager = m_Selector.Find(nSocket);
        if (!pManager)
            continue;
        // The archive stays alive as long as this reference.
        std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
        CGenericSendReceiveBuffer* pChannel = pArchive ? pArchive->GetChannel() : nullptr;
        VirtualSender* pSender = pChannel != nullptr ? pChannel->GetSender() : nullptr;
        for (;;) {
            if (pSender == nullptr || !pManager->IsConnected()) {
                failed.insert(nSocket);
                break;
            }
            const uint64_t nProgress = pChannel->GetReceiveProgressCount();
            const uint64_t nCalls = pChannel->GetReceiveCallCount();
            const bool bMovedBefore = pSender->LastReceiveMoved();
            const bool bBufferedBefore = pChannel->HasPendingReceive();

            pManager->ReceiveNext();

            const bool bCalledWithoutProgress = pChannel->GetReceiveCallCount() != nCalls &&
                                                pChannel->GetReceiveProgressCount() == nProgress;
            // Readable, nothing buffered, and a receive call found no byte:
            // the peer has closed.
            if (!bMovedBefore && !bBufferedBefore && bCalledWithoutProgress) {
                failed.insert(nSocket);
                break;
            }
            // Flow control: the manager's may-read rule (a manager that waits
            // for responses is always read).
            if (!pManager->MayRead())
                break;
            if (!pChannel->HasPendingReceive())
                break;
            if (bCalledWithoutProgress)
                break;
        }
    }
}

void CManagerThread::WritePhase(std::set<int>& writable, std::set<int>& failed)
{
    if (writable.empty())
        return;
    const time_t tNow = time(nullptr);
    if (tNow != m_tLastWritable) {
        m_bDescending = !m_bDescending;
        m_tLastWritable = tNow;
    }
    std::vector<int> order(writable.begin(), writable.end());
    if (m_bDescending)
        order.assign(writable.rbegin(), writable.rend());

    const int32_t nMaxSteps = Api_Manager::m_nMaxSendingQueueSize;
    for (const int nSocket : order) {
        std::shared_ptr<Api_Manager> pManager = m_Selector.Find(nSocket);
        if (!pManager)
            continue;
        std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
        CGenericSendReceiveBuffer* pChannel = pArchive ? pArchive->GetChannel() : nullptr;
        VirtualSender* pSender = pChannel != nullptr ? pChannel->GetSender() : nullptr;
        for (int32_t nSteps = 0;; ++nSteps) {
            if (pSender == nullptr || !pManager->IsConnected()) {
                failed.insert(nSocket);
                break;
            }
            pManager->SendNext();
            if (nSteps >= nMaxSteps || !pManager->IsConnected() || !pManager->HasMoreToSend() ||
                pChannel->GetHandshakeState() || pChannel->IsThrottled() ||
                !pSender->LastSendMoved())
                break;
        }
    }
}

void CManagerThread::ClosePhase(std::set<int>& failed)
{
    if (failed.empty())
        return;
    std::vector<std::shared_ptr<Api_Manager>> closing;
    for (const int nSocket : failed) {
        std::shared_ptr<Api_Manager> pManager = m_Selector.Find(nSocket);
        if (pManager) {
            // Cleared before the close: nothing wakes this thread for the
            // connection any more.
            pManager->SetManagerThread(nullptr);
            closing.push_back(std::move(pManager));
        }
        CApiError error;
        if (m_Selector.Remove(nSocket, &error))
            m_nAssigned.fetch_sub(1);
        else
            LogApiError(error, "", 0, "");
        SignalThread();
    }
    for (std::shared_ptr<Api_Manager>& pManager : closing) {
        pManager->Close(true);
        // The pool takes the last reference of this thread: the manager is
        // shut down and destroyed there, never here.
        g_ManagerCleanup.Add(std::move(pManager));
    }
}

void CManagerThread::ShutdownAll()
{
    // Stopped first: no connection can be added after the snapshot.
    m_Selector.Stop();
    std::vector<std::shared_ptr<Api_Manager>> managers;
    m_Selector.GetAll(managers);
    m_Selector.Clear();
    m_nAssigned.fetch_sub(static_cast<int>(managers.size()));
    SignalThread();
    for (std::shared_ptr<Api_Manager>& pManager : managers) {
        pManager->SetManagerThread(nullptr);
        pManager->Close(true);
        pManager->Shutdown();
        pManager.reset();
    }
}
