// Socket selector of a connection-manager thread.
#include "api/socketselect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "api/apimanager.h"
#include "api/channelstart.h"
#include "api/encryptionbuffer.h"
#include "api/sendreceivebuffer.h"
#include "api/socketsender.h"
#include "api/xdrarchive.h"
#include "qvlocale/keyerror.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace {

// Error with a message key, type "error with key".
constexpr int32_t kKeyErrorType = 0x301;

// The channel clock and the handshake deadline of one pass over the
// connections, each read at most once and only when a channel needs it.
class CPassTimes {
public:
    uint64_t Now()
    {
        if (!m_bNow) {
            m_tNow = ChannelClockMs();
            m_bNow = true;
        }
        return m_tNow;
    }
    uint64_t DeadlineMs()
    {
        if (m_nDeadlineMs == 0)
            m_nDeadlineMs = ChannelStartDeadlineMs();
        return m_nDeadlineMs;
    }

private:
    bool m_bNow = false;
    uint64_t m_tNow = 0;
    uint64_t m_nDeadlineMs = 0;
};

// Lowers the poll time-out to nDueMs (at least 1 ms: a limit that has just
// passed is acted on by the channel's next call, not by polling at once).
void LowerTimeout(unsigned& nTimeoutMs, uint64_t nDueMs)
{
    nTimeoutMs = static_cast<unsigned>(std::min<uint64_t>(nTimeoutMs, std::max<uint64_t>(nDueMs, 1)));
}

// The time limits of an encrypted channel: false when its channel start has
// passed the handshake deadline (the connection is to be closed); otherwise
// lowers the poll time-out to the time left until that deadline or, for a
// channel closing after a reply, until its grace or limit ends.  Other
// channels have no time limits.
bool ChannelTimesAllow(CGenericSendReceiveBuffer* pChannel, CPassTimes& times, unsigned& nTimeoutMs)
{
    auto* pEncrypted = dynamic_cast<CEncryptionSendReceiveBuffer*>(pChannel);
    if (pEncrypted == nullptr)
        return true;
    if (pEncrypted->IsStarting()) {
        const uint64_t tNow = times.Now();
        const uint64_t tCreated = pEncrypted->GetCreatedAt();
        const uint64_t nAge = tNow > tCreated ? tNow - tCreated : 0;
        if (nAge >= times.DeadlineMs())
            return false;
        LowerTimeout(nTimeoutMs, times.DeadlineMs() - nAge);
    } else if (pEncrypted->IsClosingAfterReply()) {
        LowerTimeout(nTimeoutMs, pEncrypted->ClosingDueInMs(times.Now()));
    }
    return true;
}

}  // namespace

void CSocketSelect::SetKeyError(CApiError* pError, const char* pszKey)
{
    if (pError != nullptr)
        ::SetKeyError(*pError, kKeyErrorType, pszKey);
}

void CSocketSelect::SetKeyError(CApiError* pError, const char* pszKey, int64_t nArg)
{
    if (pError != nullptr)
        ::SetKeyError(*pError, kKeyErrorType, pszKey, nArg);
}

CSocketSelect::CSocketSelect() = default;

CSocketSelect::~CSocketSelect()
{
    Stop();
    Clear();
}

bool CSocketSelect::Add(SocketSender* pSender, std::shared_ptr<Api_Manager> pManager,
                        CApiError* pError)
{
    const int nSocket = pSender != nullptr ? pSender->GetSocket() : -1;
    std::unique_lock<std::mutex> lock(m_mux);
    while (m_Entries.count(nSocket) != 0 && !m_bStop.load()) {
        const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(kAddWaitSeconds);
        m_cvFree.wait_until(lock, deadline);
    }
    if (m_bStop.load()) {
        SetKeyError(pError, "QVERR_SOCKETSELECT_STOPPED_ADD_FAIL");
        return false;
    }
    Entry& entry = m_Entries[nSocket];
    entry.m_pManager = std::move(pManager);
    entry.m_pSender = pSender;
    return true;
}

bool CSocketSelect::Remove(int nSocket, CApiError* pError)
{
    std::shared_ptr<Api_Manager> pReleased;
    {
        std::lock_guard<std::mutex> guard(m_mux);
        auto it = m_Entries.find(nSocket);
        if (it == m_Entries.end()) {
            SetKeyError(pError, "QVERR_SOCKETSELECT_FAIL_REMOVE", nSocket);
            return false;
        }
        pReleased = std::move(it->second.m_pManager);
        m_Entries.erase(it);
        // Every waiting Add looks again: each waits for its own number.
        m_cvFree.notify_all();
    }
    // The last reference may go here: never destroy a manager under the lock.
    pReleased.reset();
    return true;
}

std::shared_ptr<Api_Manager> CSocketSelect::Find(int nSocket)
{
    std::lock_guard<std::mutex> guard(m_mux);
    auto it = m_Entries.find(nSocket);
    if (it == m_Entries.end())
        return nullptr;
    return it->second.m_pManager;
}

void CSocketSelect::GetAll(std::vector<std::shared_ptr<Api_Manager>>& managers)
{
    managers.clear();
    std::lock_guard<std::mutex> guard(m_mux);
    managers.reserve(m_Entries.size());
    for (const auto& item : m_Entries)
        if (item.second.m_pManager)
            managers.push_back(item.second.m_pManager);
}

size_t CSocketSelect::GetCount()
{
    std::lock_guard<std::mutex> guard(m_mux);
    return m_Entries.size();
}

void CSocketSelect::Wake()
{
    m_PollSet.Wake();
}

void CSocketSelect::Stop()
{
    m_bStop.store(true);
    m_PollSet.Wake();
    // Passing through the mutex orders the flag before the signal for an Add
    // that has checked the flag but not yet started to wait, so that it
    // cannot miss the signal and sleep out its 300 seconds.
    { std::lock_guard<std::mutex> guard(m_mux); }
    m_cvFree.notify_all();
}

void CSocketSelect::Clear()
{
    std::map<int, Entry> released;
    {
        std::lock_guard<std::mutex> guard(m_mux);
        released.swap(m_Entries);
        m_cvFree.notify_all();
    }
    // The managers are let go outside the lock.
    released.clear();
}

void CSocketSelect::AddToPollSet(int nSocket, int nInterest)
{
    if (m_PollSet.m_nCount >= m_PollSet.m_nCapacity)
        m_PollSet.Reserve(m_PollSet.m_nCapacity + 10);
    short nEvents = 0;
    if (nInterest & (kInterestRead | kInterestReadAlso))
        nEvents |= POLLIN;
    if (nInterest & kInterestWrite)
        nEvents |= POLLOUT;
    if (nInterest & kInterestError)
        nEvents |= POLLERR | POLLHUP | POLLNVAL;
    const int32_t nIndex = m_PollSet.m_nCount;
    pollfd& fd = m_PollSet.Entries()[nIndex];
    fd.fd = nSocket;
    fd.events = nEvents;
    fd.revents = 0;
    m_PollSet.Results()[nIndex - 1] = PollResult{nSocket, 0};
    m_PollSet.m_nCount = nIndex + 1;
}

bool CSocketSelect::SenderHolds(const Entry& entry, int nSocket)
{
    if (!entry.m_pManager || entry.m_pSender == nullptr || nSocket < 0)
        return false;
    std::shared_ptr<XDRArchive> pArchive = entry.m_pManager->GetArchive();
    if (!pArchive || pArchive->GetChannel() == nullptr)
        return false;
    if (pArchive->GetChannel()->GetSender() != entry.m_pSender)
        return false;
    return entry.m_pSender->GetSocket() == nSocket;
}

bool CSocketSelect::Wait(std::set<int>& readable, std::set<int>& writable, std::set<int>& toClose)
{
    for (;;) {
        if (m_bStop.load())
            return true;
        unsigned nTimeoutMs = kPollTimeoutMs;
        CPassTimes times;
        // Peers of connections closed for an overdue channel start, reported
        // once the lock is released.
        std::vector<uint64_t> overdue;
        {
            std::lock_guard<std::mutex> guard(m_mux);
            if (m_Entries.empty())
                return true;
            m_PollSet.Reserve(static_cast<int32_t>(m_Entries.size()) + 1);
            m_PollSet.m_nCount = 1;  // entry 0: the wake-up pipe
            const time_t tNow = time(nullptr);

            for (const auto& item : m_Entries) {
                const int nSocket = item.first;
                const Entry& entry = item.second;
                Api_Manager* pManager = entry.m_pManager.get();
                // Dead or replaced connections are handed back for closing.
                if (pManager == nullptr || nSocket < 0 || !pManager->IsConnected() ||
                    !SenderHolds(entry, nSocket)) {
                    toClose.insert(nSocket);
                    nTimeoutMs = 0;
                    continue;
                }
                std::shared_ptr<XDRArchive> pArchive = pManager->GetArchive();
                CGenericSendReceiveBuffer* pChannel = pArchive->GetChannel();
                SocketSender* pSender = entry.m_pSender;

                // The channel's time limits: the handshake deadline closes a
                // connection whose channel start is overdue; a closing
                // channel's grace bounds the poll.
                if (!ChannelTimesAllow(pChannel, times, nTimeoutMs)) {
                    toClose.insert(nSocket);
                    overdue.push_back(pSender->GetPeerAddress());
                    nTimeoutMs = 0;
                    continue;
                }

                // Reading: flow control unless a response is awaited (the
                // manager's may-read rule); errors are always polled.
                // Another thread that reads the connection itself holds
                // the read side: the channel's receive side is then not
                // looked at, and the poll is short (ReadResumeDueMs).
                int nInterest = kInterestRead | kInterestError;
                const bool bMayRead = pManager->MayRead() && pManager->HoldReadForThread();
                if (!bMayRead) {
                    nInterest = kInterestError;
                    const unsigned nResumeMs = pManager->ReadResumeDueMs();
                    if (nResumeMs != 0)
                        LowerTimeout(nTimeoutMs, nResumeMs);
                }
                if (bMayRead && (pSender->LastReceiveFilled() || pChannel->HasPendingReceive())) {
                    // Bytes are already there (or the last read filled its
                    // room, so more may be): read without polling.
                    readable.insert(nSocket);
                    nInterest = kInterestError;
                    nTimeoutMs = 0;
                }
                if (bMayRead)
                    pManager->ReleaseReadForThread();

                // Writing.
                if (pManager->HasMoreToSend() && !pChannel->GetHandshakeState()) {
                    const time_t tLastSend = pManager->GetLastSendStep();
                    if (pChannel->IsThrottled() && tLastSend == tNow) {
                        // The bandwidth window of this second is used up.
                    } else if (pSender->LastSendMoved() || tNow - tLastSend >= kStalledSendSeconds) {
                        writable.insert(nSocket);
                        nTimeoutMs = 0;
                    } else {
                        nInterest |= kInterestWrite;
                    }
                }
                AddToPollSet(nSocket, nInterest);
            }
        }
        for (const uint64_t nPeer : overdue)
            ReportOverdueChannelStart(nPeer, times.DeadlineMs());

        bool bTimedOut = false;
        m_PollSet.Wait(nTimeoutMs, bTimedOut);
        if (m_bStop.load())
            return true;

        if (!bTimedOut) {
            std::lock_guard<std::mutex> guard(m_mux);
            const PollResult* pResults = m_PollSet.Results();
            const int32_t nResults = m_PollSet.m_nCount - 1;
            for (int32_t i = 0; i < nResults; ++i) {
                const int nSocket = pResults[i].fd;
                const int nMask = pResults[i].mask;
                auto it = m_Entries.find(nSocket);
                if (it == m_Entries.end())
                    continue;
                if (!SenderHolds(it->second, nSocket)) {
                    toClose.insert(nSocket);
                    continue;
                }
                if (nMask & 1)
                    readable.insert(nSocket);
                if (nMask & 2)
                    writable.insert(nSocket);
                if (nMask & 4) {
                    // Closed without a read: what ended it (a reset by the
                    // peer) stays the sender's last error.
                    if (it->second.m_pSender != nullptr)
                        it->second.m_pSender->TakeSocketError();
                    toClose.insert(nSocket);
                }
            }
        }
        if (!readable.empty() || !writable.empty() || !toClose.empty())
            return true;
    }
}
