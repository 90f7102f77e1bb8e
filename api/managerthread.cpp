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
#include "qvlocale/keyerror.h"
#include "platform/threadstart.h"

namespace {

// The threads alive in the process.  A manager reaches its thread through a
// plain pointer that another thread may read just before the manager thread
// is destroyed; the wake hook therefore wakes only threads found here, and
// holds the lock while it does, so that a thread cannot go away in between.
// Never destroyed: a handler that is a static object of another file (the
// standby-VM link's) ends its threads while the process exits, after this
// file's static objects may be gone.
struct SLiveThreads {
    std::mutex mutex;
    std::set<CManagerThread*> threads;
};
SLiveThreads& LiveThreads()
{
    static SLiveThreads* const pLive = new SLiveThreads;
    return *pLive;
}

// Gives a connection's read side back at the end of the thread's reading,
// also when a step throws.
class CThreadReadHold {
public:
    explicit CThreadReadHold(Api_Manager& manager) : m_Manager(manager) {}
    CThreadReadHold(const CThreadReadHold&) = delete;
    CThreadReadHold& operator=(const CThreadReadHold&) = delete;
    ~CThreadReadHold() { m_Manager.ReleaseReadForThread(); }

private:
    Api_Manager& m_Manager;
};

}  // namespace

CManagerThread::CManagerThread()
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> guard(live.mutex);
    live.threads.insert(this);
}

CManagerThread::~CManagerThread()
{
    Stop();
    WaitStopped();
    // A stopped thread whose run never reached its end (never started) may
    // still hold connections: they are shut down like at the end of a run.
    if (m_Selector.GetCount() != 0)
        ShutdownAll();
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> guard(live.mutex);
    live.threads.erase(this);
}

void CManagerThread::WakeHook(CManagerThread* pThread)
{
    SLiveThreads& live = LiveThreads();
    std::lock_guard<std::mutex> guard(live.mutex);
    if (live.threads.count(pThread) != 0)
        pThread->Wake();
}

void CManagerThread::Start()
{
    // Counted as running before the thread exists, so that the handler does
    // not take a thread it has just started for a dead one.
    m_Run.Start(m_bStop, [this] { Run(); }, __FILE__, __LINE__);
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
    m_Run.WaitCleared();
}

bool CManagerThread::IsRunning()
{
    return m_Run.IsSet();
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
    m_Run.Set();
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

    // Stopping before not running: nobody sees an ended thread that is not
    // stopping.
    m_bStop.store(true);
    m_Run.Clear();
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

bool CManagerThread::FindConnection(int nSocket, CPhaseConnection& conn)
{
    conn.pManager = m_Selector.Find(nSocket);
    if (!conn.pManager)
        return false;
    conn.pArchive = conn.pManager->GetArchive();
    conn.pChannel = conn.pArchive ? conn.pArchive->GetChannel() : nullptr;
    conn.pSender = conn.pChannel != nullptr ? conn.pChannel->GetSender() : nullptr;
    return true;
}

bool CManagerThread::StillConnected(const CPhaseConnection& conn, int nSocket, std::set<int>& failed)
{
    if (conn.pSender != nullptr && conn.pManager->IsConnected())
        return true;
    failed.insert(nSocket);
    return false;
}

void CManagerThread::ReadPhase(std::set<int>& readable, std::set<int>& failed)
{
    for (const int nSocket : readable) {
        CPhaseConnection conn;
        if (!FindConnection(nSocket, conn))
            continue;
        // Another thread (a caller waiting for its response, a processing
        // thread waiting for the next request) may be reading the connection
        // itself: it is left out then, and polled again in short turns.
        if (!conn.pManager->HoldReadForThread())
            continue;
        const CThreadReadHold hold(*conn.pManager);
        // The may-read rule again: a receive gate that closed while the
        // thread polled holds back the next message too (the refusal is
        // remembered, the gate's opening wakes the thread).
        if (!conn.pManager->MayRead())
            continue;
        ReadConnection(conn, nSocket, failed);
    }
}

void CManagerThread::ReadConnection(const CPhaseConnection& conn, int nSocket, std::set<int>& failed)
{
    while (StillConnected(conn, nSocket, failed)) {
        const uint64_t nProgress = conn.pChannel->GetReceiveProgressCount();
        const uint64_t nCalls = conn.pChannel->GetReceiveCallCount();

        conn.pManager->ReceiveNext();

        const bool bCalledWithoutProgress = conn.pChannel->GetReceiveCallCount() != nCalls &&
                                            conn.pChannel->GetReceiveProgressCount() == nProgress;
        // The peer has closed only when a receive found the end of its
        // stream.  A receive that finds nothing on a socket the poll called
        // readable proves nothing: the poll's answer may be stale, another
        // thread (a caller waiting for its response, the processing thread
        // looking for the next request) may have taken the bytes since.
        if (conn.pSender->PeerEnded()) {
            failed.insert(nSocket);
            break;
        }
        // Flow control: the manager's may-read rule (a manager that waits
        // for responses is always read).
        if (!conn.pManager->MayRead())
            break;
        if (!conn.pChannel->HasPendingReceive())
            break;
        if (bCalledWithoutProgress)
            break;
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
        CPhaseConnection conn;
        if (!FindConnection(nSocket, conn))
            continue;
        for (int32_t nSteps = 0; StillConnected(conn, nSocket, failed); ++nSteps) {
            conn.pManager->SendNext();
            if (nSteps >= nMaxSteps || !conn.pManager->IsConnected() || !conn.pManager->HasMoreToSend() ||
                conn.pChannel->GetHandshakeState() || conn.pChannel->IsThrottled() ||
                !conn.pSender->LastSendMoved())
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
