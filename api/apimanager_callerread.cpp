// Api_Manager: who reads the socket.  The manager thread reads a connection
// unless another thread that waits for input of its own reads it itself:
// a caller waiting for its response, or the processing thread (or a
// protocol's own worker) that has just answered a request and looks for the
// next one.  Such a thread polls the
// socket and runs the receive steps on its own thread, so that what it
// waits for reaches it without the manager thread's wake-up and its own.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "api/apimanager.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"

namespace {

// The longest single poll of a reading caller: after it the caller looks at
// its own state (connection, pending list) again, as a waiting caller does.
constexpr int kCallerPollMs = 200;

}  // namespace

bool Api_Manager::HoldReadForThread()
{
    // Marked first, as MayRead does: a thread whose read ends after the look
    // below sees the mark and wakes the manager thread.
    m_bReadHeld.store(true);
    int32_t nFree = READ_FREE;
    if (!m_nReadSide.compare_exchange_strong(nFree, READ_THREAD))
        return false;
    if (MayReadNow())
        m_bReadHeld.store(false);
    return true;
}

void Api_Manager::ReleaseReadForThread()
{
    int32_t nThread = READ_THREAD;
    m_nReadSide.compare_exchange_strong(nThread, READ_FREE);
}

uint64_t Api_Manager::ParkClockMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void Api_Manager::EndReadParkIfDue()
{
    int32_t nSide = m_nReadSide.load();
    if (nSide != READ_PARKED)
        return;
    if (ParkClockMs() >= m_tReadParked.load() + kReadParkMs)
        m_nReadSide.compare_exchange_strong(nSide, READ_FREE);
}

unsigned Api_Manager::ReadResumeDueMs()
{
    const int32_t nSide = m_nReadSide.load();
    if (nSide == READ_OTHER) {
        if (ParkClockMs() < m_tOwnReadBegan.load() + kOwnReadShortTurnsMs)
            return kReadParkMs;
        // A long read: no more turns; the read's end wakes this thread.  The
        // mark is set before the side is looked at again, and the reader
        // gives the side back before it takes the mark: one of the two sees
        // the other.
        m_bOwnReadUnwatched.store(true);
        return m_nReadSide.load() == READ_OTHER ? 0 : 1;
    }
    if (nSide != READ_PARKED)
        return 0;
    const uint64_t tNow = ParkClockMs();
    const uint64_t tEnd = m_tReadParked.load() + kReadParkMs;
    return tNow >= tEnd ? 1 : static_cast<unsigned>(tEnd - tNow);
}

int Api_Manager::OwnReadWakeFd()
{
    int nFd = m_nOwnReadWakeFd.load();
    if (nFd >= 0)
        return nFd;
    const int nNew = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (nNew < 0)
        return -1;
    if (m_nOwnReadWakeFd.compare_exchange_strong(nFd, nNew))
        return nNew;
    close(nNew);
    return nFd;
}

void Api_Manager::InterruptOwnRead()
{
    const int nFd = m_nOwnReadWakeFd.load();
    if (nFd >= 0 && m_nReadSide.load() == READ_OTHER) {
        const uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = write(nFd, &nOne, sizeof(nOne));
    }
}

bool Api_Manager::BeginOwnRead(COwnRead& read)
{
    // Only where a manager thread would read otherwise, and only in the data
    // phase: the channel's start and closing belong to the manager thread.
    if (m_pManagerThread.load() == nullptr || !m_bDataPhase.load())
        return false;
    read.pArchive = GetArchive();
    read.pChannel = read.pArchive ? read.pArchive->GetChannel() : nullptr;
    read.pSender = read.pChannel != nullptr ? read.pChannel->GetSender() : nullptr;
    read.nSocket = read.pSender != nullptr ? read.pSender->GetPollHandle() : -1;
    if (read.nSocket < 0)
        return false;
    read.nWakeFd = OwnReadWakeFd();
    if (read.nWakeFd < 0)
        return false;
    // Free, or parked after another thread's read.
    int32_t nSide = m_nReadSide.load();
    if (!((nSide == READ_FREE || nSide == READ_PARKED) && m_nReadSide.compare_exchange_strong(nSide, READ_OTHER)))
        return false;
    // A manager thread that still sees an earlier start takes this read for
    // a long one: it marks it and is woken at its end, one wake-up too many.
    m_tOwnReadBegan.store(ParkClockMs());
    return true;
}

Api_Manager::OwnReadEnd Api_Manager::RunOwnRead(COwnRead& read, int nTimeMs,
                                                const std::function<bool()>& done)
{
    // After a receive call that found nothing the socket is polled before
    // the channel is read again, as the selector does.
    bool bPollFirst = false;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeMs);
    for (;;) {
        if (done())
            return OwnReadEnd::Done;
        if (!IsConnected())
            return OwnReadEnd::ToThread;
        const bool bBuffered =
            !bPollFirst && (read.pSender->LastReceiveFilled() || read.pChannel->HasPendingReceive());
        if (!bBuffered) {
            const auto tNow = std::chrono::steady_clock::now();
            if (tNow >= tEnd)
                return OwnReadEnd::TimeUp;
            const auto nLeft = std::chrono::ceil<std::chrono::milliseconds>(tEnd - tNow).count();
            pollfd fds[2] = {{read.nSocket, POLLIN, 0}, {read.nWakeFd, POLLIN, 0}};
            const int n = poll(fds, 2, static_cast<int>(nLeft));
            if (n < 0 && errno != EINTR)
                return OwnReadEnd::ToThread;
            if (n <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                // Interrupted (closing): the waiter's wake-up tells it why.
                uint64_t nCount = 0;
                [[maybe_unused]] const ssize_t nRead = ::read(read.nWakeFd, &nCount, sizeof(nCount));
                return OwnReadEnd::ToThread;
            }
            // An error or hang-up without input: the manager thread's.
            if ((fds[0].revents & POLLIN) == 0)
                return OwnReadEnd::ToThread;
        }
        const uint64_t nProgress = read.pChannel->GetReceiveProgressCount();
        const uint64_t nCalls = read.pChannel->GetReceiveCallCount();
        ReceiveNext();
        const bool bCalledWithoutProgress = read.pChannel->GetReceiveCallCount() != nCalls &&
                                            read.pChannel->GetReceiveProgressCount() == nProgress;
        // The peer has closed (a receive found the end of its stream): the
        // manager thread, which reads the same end, closes the connection.
        if (read.pSender->PeerEnded())
            return OwnReadEnd::ToThread;
        bPollFirst = bCalledWithoutProgress;
    }
}

void Api_Manager::EndOwnRead(COwnRead& read, OwnReadEnd end, bool bPark)
{
    // Looked at while still the reader: bytes this thread took from the
    // socket but did not consume are in no poll's sight, and bytes behind a
    // read that filled its room (the next requests of a peer with several
    // in flight) are for the manager thread to read while this thread
    // goes on.
    bool bLeft = read.pChannel->HasPendingReceive();
    if (!bLeft && read.pSender->LastReceiveFilled() && end != OwnReadEnd::ToThread) {
        pollfd fd{read.nSocket, POLLIN, 0};
        bLeft = poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
    }
    // Responses that others wait for are not parked either.
    if (bLeft || end == OwnReadEnd::ToThread || !IsConnected() || m_nPendingCount.load() != 0) {
        m_nReadSide.store(READ_FREE);
        m_bReadHeld.store(false);
        m_bOwnReadUnwatched.store(false);
        WakeThreadIfRecorded();
        return;
    }
    if (!bPark) {
        // The manager thread, polling in short turns while another thread
        // reads, finds the side free within kReadParkMs, unwoken; after a
        // long read it waits without a time-out and is woken.
        m_nReadSide.store(READ_FREE);
        if (m_bOwnReadUnwatched.exchange(false))
            WakeThreadIfRecorded();
        return;
    }
    // Parked: the thread's next wait usually follows at once, and its read
    // then starts without the manager thread having polled the socket in
    // between.  The manager thread, which polls in short turns while
    // another thread reads or the side is parked, reads again once the park
    // is over.
    m_tReadParked.store(ParkClockMs());
    m_nReadSide.store(READ_PARKED);
    if (m_bOwnReadUnwatched.exchange(false))
        WakeThreadIfRecorded();
}

bool Api_Manager::ReadForOwnResponse(const int32_t& nDone, uint64_t nCallEnds)
{
    // With other requests in flight the manager thread reads for all: it
    // reads the next response while the callers write their requests.
    if (m_nPendingCount.load() > 1)
        return false;
    COwnRead read;
    if (!BeginOwnRead(read))
        return false;
    const OwnReadEnd end = RunOwnRead(read, kCallerPollMs, [&] {
        std::lock_guard<std::mutex> guard(m_muxPending);
        return nDone != 0 || m_nPendingCount.load() == 0 || m_nCallEnds.load() != nCallEnds;
    });
    EndOwnRead(read, end, true);
    return end != OwnReadEnd::ToThread;
}

bool Api_Manager::TakeNextWhileOwned(ApiReceivedItem& item, bool bWaitForNew)
{
    // A connection that closes after its answers takes no new request.
    if (CloseAfterAnswersAsked())
        return false;
    auto takeReceived = [&] {
        std::lock_guard<std::mutex> guard(m_muxReceived);
        if (!m_bOwned || m_Received.empty() || CloseAfterAnswersAsked())
            return false;
        item = std::move(m_Received.front());
        m_Received.pop_front();
        m_nReceivedCount.fetch_sub(1);
        ReadResumeCheck();
        return true;
    };
    if (takeReceived())
        return true;
    if (!bWaitForNew)
        return false;
    // Not read while the receive gate or the queues hold reading back.
    if (!FlowAllowsRead())
        return false;
    COwnRead read;
    if (!BeginOwnRead(read))
        return false;
    const OwnReadEnd end =
        RunOwnRead(read, static_cast<int>(kReadParkMs), [&] { return m_nReceivedCount.load() != 0; });
    // Parked when a request came (the next one usually follows its answer);
    // when none came the manager thread may read at once.  Requests that
    // follow at once (several in flight) go to the manager thread either
    // way, and this thread takes them from the received queue.
    EndOwnRead(read, end, end == OwnReadEnd::Done);
    return end == OwnReadEnd::Done && takeReceived();
}

void Api_Manager::ServeNextAfterAnswer()
{
    m_bWorkerServesNext.store(true);
    {
        // Not held and nothing received: the connection is on no ready
        // queue, so no processing thread looks for it while this thread
        // holds it.
        std::lock_guard<std::mutex> guard(m_muxReceived);
        if (m_bOwned || !m_Received.empty() || CloseAfterAnswersAsked())
            return;
        m_bOwned = true;
    }
    try {
        ApiReceivedItem item;
        while (TakeNextWhileOwned(item))
            if (!ProcessReceived(item))
                break;
    } catch (...) {
        // Given back, so that the connection's further requests are not
        // stranded.
        ReleaseOwnership();
        throw;
    }
    ReleaseOwnership();
}
