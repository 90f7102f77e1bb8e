// Threads that drive one Api_Manager the way the manager thread and a
// processing thread of the server do: send steps, receive steps (closing a
// connection whose peer has gone), and taking, dispatching and releasing the
// received requests.
//
// Two ways of waiting when there is nothing to do:
// - ApiPumpWait::Sleep: both threads sleep 100 microseconds and look again
//   (what the unit tests use; simple and independent of any hook).
// - ApiPumpWait::Events: the manager loop makes the passes of a manager
//   thread (CManagerThread) over this one connection: it reads without
//   polling while bytes are buffered or the last read filled its room,
//   writes without polling after a send the socket took, and otherwise
//   waits in poll() on the socket (readable when it may read, writable
//   while unsent bytes wait) and on an eventfd that the manager's wake hook
//   signals when something is queued for sending or reading may resume; its
//   read phase stops once nothing is buffered, as the manager thread's does.
//   The processing loop waits on a condition variable that the manager loop
//   signals right after the receive step that queued a request, as the
//   handler's ready queue is fed from within that step.  As the server's
//   threads, the manager loop leaves the connection out while another
//   thread reads it (Api_Manager::HoldReadForThread; a waiting caller, or
//   the processing loop serving the connection's next requests with
//   TakeNextWhileOwned) and then polls in short turns (ReadResumeDueMs).
//   Needs the connection's socket.  Used by the throughput program, where a
//   fixed sleep would measure the sleep.
//
// Header-only so that programs outside the test suite can use it without
// linking the test support library.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/apimanager.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"

enum class ApiPumpWait { Sleep, Events };

class CApiPump {
public:
    // nSocket: the connection's socket, polled to notice a peer that has
    // closed (and waited on in Events mode); -1 for in-memory channels,
    // which only work with Sleep.
    explicit CApiPump(std::shared_ptr<Api_Manager> pManager, int nSocket = -1,
                      ApiPumpWait eWait = ApiPumpWait::Sleep)
        : m_pManager(std::move(pManager)), m_nSocket(nSocket),
          m_eWait(nSocket >= 0 ? eWait : ApiPumpWait::Sleep)
    {
        if (m_eWait == ApiPumpWait::Events) {
            m_nWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            InstallWakeHook();
            // The manager hands this pointer back to the hook only; it is
            // never used as a manager thread object.
            m_pManager->SetManagerThread(reinterpret_cast<CManagerThread*>(this));
        }
        m_Threads.emplace_back([this] { ManagerLoop(); });
        m_Threads.emplace_back([this] { ProcessingLoop(); });
    }
    CApiPump(const CApiPump&) = delete;
    CApiPump& operator=(const CApiPump&) = delete;
    ~CApiPump()
    {
        Stop();
        if (m_nWakeFd >= 0)
            close(m_nWakeFd);
    }

    void Stop()
    {
        if (m_eWait == ApiPumpWait::Events && m_pManager)
            m_pManager->SetManagerThread(nullptr);
        m_bStop = true;
        Wake();
        {
            std::lock_guard<std::mutex> guard(m_muxWork);
            m_cvWork.notify_all();
        }
        for (std::thread& t : m_Threads)
            if (t.joinable())
                t.join();
    }

    // Close the connection right after a receive step that answered a
    // pending request.
    std::atomic<bool> m_bCloseAfterResponse{false};
    std::atomic<bool> m_bPauseReading{false};

private:
    static void WakeHook(CManagerThread* pThread)
    {
        reinterpret_cast<CApiPump*>(pThread)->Wake();
    }
    static void InstallWakeHook()
    {
        static std::once_flag s_Once;
        std::call_once(s_Once, [] {
            if (Api_Manager::s_pfnWakeThread == nullptr)
                Api_Manager::s_pfnWakeThread = &CApiPump::WakeHook;
        });
    }
    void Wake()
    {
        // One signal until the loop has taken it, as the selector's wake-up.
        if (m_nWakeFd >= 0 && !m_bWakePending.exchange(true)) {
            const uint64_t nOne = 1;
            [[maybe_unused]] ssize_t n = write(m_nWakeFd, &nOne, sizeof(nOne));
        }
    }

    void ManagerLoop()
    {
        if (m_eWait == ApiPumpWait::Events) {
            EventLoop();
            return;
        }
        CGenericSendReceiveBuffer* pChannel = m_pManager->GetArchive()->GetChannel();
        while (!m_bStop) {
            if (!m_pManager->IsConnected()) {
                m_pManager->Close(true);
                return;
            }
            for (int n = 0; n <= Api_Manager::m_nMaxSendingQueueSize && m_pManager->HasMoreToSend();
                 ++n)
                m_pManager->SendNext();
            // A readable socket that gives no bytes: the peer has closed.
            bool bReadable = false;
            if (m_nSocket >= 0) {
                pollfd fd{m_nSocket, POLLIN, 0};
                bReadable = poll(&fd, 1, 0) == 1;
            }
            for (int n = 0; n < 64 && !m_bPauseReading && m_pManager->MayRead(); ++n) {
                const uint64_t nBefore = pChannel->GetReceiveProgressCount();
                const uint64_t nCalls = pChannel->GetReceiveCallCount();
                const bool bBuffered = pChannel->HasPendingReceive();
                const int32_t nPending = m_pManager->GetPendingCount();
                m_pManager->ReceiveNext();
                if (m_bCloseAfterResponse && m_pManager->GetPendingCount() < nPending) {
                    m_pManager->Close(true);
                    return;
                }
                if (pChannel->GetReceiveProgressCount() == nBefore) {
                    if (n == 0 && bReadable && !bBuffered &&
                        pChannel->GetReceiveCallCount() != nCalls) {
                        m_pManager->Close(true);
                        return;
                    }
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Events mode: the passes of a manager thread over the connection.
    void EventLoop()
    {
        CGenericSendReceiveBuffer* pChannel = m_pManager->GetArchive()->GetChannel();
        VirtualSender* pSender = pChannel->GetSender();
        while (!m_bStop) {
            if (!m_pManager->IsConnected()) {
                m_pManager->Close(true);
                return;
            }
            bool bRead = false;
            bool bWrite = false;
            bool bHangUp = false;
            WaitForWork(pChannel, pSender, bRead, bWrite, bHangUp);
            if (bRead && !ReadPhase(pChannel, pSender))
                return;
            if (bWrite)
                WritePhase(pChannel, pSender);
            if (bHangUp) {
                m_pManager->Close(true);
                return;
            }
        }
    }

    // As the selector: bytes buffered or a last read that filled its room
    // are read, and a frame after a send the socket took is written, without
    // polling; otherwise poll (at most 20 ms, so that a missed wake-up only
    // slows down).  An error or hang-up of the socket: bHangUp.
    void WaitForWork(CGenericSendReceiveBuffer* pChannel, VirtualSender* pSender, bool& bRead,
                     bool& bWrite, bool& bHangUp)
    {
        short nEvents = 0;
        // Another thread that reads the connection itself holds the read
        // side: the socket is then polled for errors only, as the selector
        // does.
        if (!m_bPauseReading && m_pManager->MayRead() && m_pManager->HoldReadForThread()) {
            if (pSender->LastReceiveFilled() || pChannel->HasPendingReceive())
                bRead = true;
            else
                nEvents |= POLLIN;
            m_pManager->ReleaseReadForThread();
        }
        if (m_pManager->HasMoreToSend() && !pChannel->GetHandshakeState()) {
            if (pSender->LastSendMoved())
                bWrite = true;
            else
                nEvents |= POLLOUT;
        }
        if (bRead || bWrite)
            return;
        // Short turns while a caller reads or has just read (the selector's
        // lowered time-out).
        int nTimeoutMs = 20;
        if ((nEvents & POLLIN) == 0 && m_pManager->ReadResumeDueMs() != 0)
            nTimeoutMs = std::min<int>(nTimeoutMs, static_cast<int>(m_pManager->ReadResumeDueMs()));
        pollfd fds[2];
        fds[0] = {m_nSocket, nEvents, 0};
        fds[1] = {m_nWakeFd, POLLIN, 0};
        if (poll(fds, 2, nTimeoutMs) <= 0)
            return;
        if (fds[1].revents & POLLIN) {
            m_bWakePending.store(false);
            uint64_t nCount = 0;
            [[maybe_unused]] ssize_t n = read(m_nWakeFd, &nCount, sizeof(nCount));
        }
        bRead = (fds[0].revents & POLLIN) != 0;
        bWrite = (fds[0].revents & POLLOUT) != 0;
        bHangUp = (fds[0].revents & ~(POLLIN | POLLOUT)) != 0;
    }

    // As the manager thread's read phase: receive steps while bytes stay
    // buffered and steps make progress; a receive that finds the end of the
    // peer's stream closes the connection (false), one that finds nothing
    // does not (another thread may have read the bytes since the poll).
    bool ReadPhase(CGenericSendReceiveBuffer* pChannel, VirtualSender* pSender)
    {
        // Left out while another thread reads (polled in short turns).
        if (!m_pManager->HoldReadForThread())
            return true;
        const bool bOpen = ReadSteps(pChannel, pSender);
        m_pManager->ReleaseReadForThread();
        return bOpen;
    }
    bool ReadSteps(CGenericSendReceiveBuffer* pChannel, VirtualSender* pSender)
    {
        while (m_pManager->IsConnected()) {
            const uint64_t nProgress = pChannel->GetReceiveProgressCount();
            const uint64_t nCalls = pChannel->GetReceiveCallCount();
            const int32_t nReceived = m_pManager->GetReceivedCount();
            m_pManager->ReceiveNext();
            // A request made ready is handed over at once, as the handler's
            // ready queue is fed within the receive step.
            if (m_pManager->GetReceivedCount() > nReceived)
                NotifyProcessing();
            const bool bCalledWithoutProgress = pChannel->GetReceiveCallCount() != nCalls &&
                                                pChannel->GetReceiveProgressCount() == nProgress;
            if (pSender->PeerEnded()) {
                m_pManager->Close(true);
                return false;
            }
            if (m_bPauseReading || !m_pManager->MayRead() || !pChannel->HasPendingReceive() ||
                bCalledWithoutProgress)
                break;
        }
        return true;
    }

    // As the manager thread's write phase.
    void WritePhase(CGenericSendReceiveBuffer* pChannel, VirtualSender* pSender)
    {
        for (int32_t nSteps = 0; m_pManager->IsConnected(); ++nSteps) {
            m_pManager->SendNext();
            if (nSteps >= Api_Manager::m_nMaxSendingQueueSize || !m_pManager->HasMoreToSend() ||
                pChannel->GetHandshakeState() || pChannel->IsThrottled() || !pSender->LastSendMoved())
                break;
        }
    }

    void NotifyProcessing()
    {
        // Through the lock, so that a processing loop between its look at
        // the queue and its wait cannot miss the signal; signalled outside
        // it, so that the woken loop does not run into it.
        { std::lock_guard<std::mutex> guard(m_muxWork); }
        m_cvWork.notify_one();
    }

    void ProcessingLoop()
    {
        while (!m_bStop) {
            ApiReceivedItem item;
            if (m_pManager->TakeReceived(item)) {
                m_pManager->ProcessReceived(item);
                // As the processing thread: the next request is read and
                // served here while it follows at once.
                while (!m_bStop && m_pManager->TakeNextWhileOwned(item))
                    m_pManager->ProcessReceived(item);
                m_pManager->ReleaseOwnership();
            } else if (m_eWait == ApiPumpWait::Sleep) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            } else {
                std::unique_lock<std::mutex> lock(m_muxWork);
                m_cvWork.wait_for(lock, std::chrono::milliseconds(20), [this] {
                    return m_bStop.load() || m_pManager->GetReceivedCount() > 0;
                });
            }
        }
    }

    std::shared_ptr<Api_Manager> m_pManager;
    int m_nSocket = -1;
    ApiPumpWait m_eWait;
    int m_nWakeFd = -1;
    std::atomic<bool> m_bWakePending{false};
    std::atomic<bool> m_bStop{false};
    std::mutex m_muxWork;
    std::condition_variable m_cvWork;
    std::vector<std::thread> m_Threads;
};
