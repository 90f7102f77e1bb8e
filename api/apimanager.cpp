// Api_Manager: creation, sending, requests and responses, closing and
// shutdown.  The receive path and dispatch are in apimanager_receive.cpp.
#include "api/apimanager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "api/apicreator.h"
#include "api/apiemptymessage.h"
#include "api/apikeepalive.h"
#include "api/apioperationmanager.h"
#include "api/eventlog.h"
#include "api/sendreceivebuffer.h"
#include "api/xdrarchive.h"
#include "qvlocale/keyerror.h"
#include "platform/qvdebug.h"
#include "qvlocale/localizedstring.h"

std::atomic<int32_t> Api_Manager::m_nMaxReceiveQueueSize{20};
std::atomic<int32_t> Api_Manager::m_nMaxSendingQueueSize{20};
uint32_t Api_Manager::m_nMaxPartialMessages = 16;
uint64_t Api_Manager::m_nMaxMessageBytes = 256ULL * 1024 * 1024;
uint64_t Api_Manager::m_nMaxOutOfSyncBytes = 1024ULL * 1024;

void (*Api_Manager::s_pfnWakeThread)(CManagerThread*) = nullptr;
void (*Api_Manager::s_pfnQueueReady)(CManagerHandler*, const std::shared_ptr<Api_Manager>&) =
    nullptr;
void (*Api_Manager::s_pfnResourceClosed)(CApiConnectionResource*,
                                         const std::shared_ptr<Api_Manager>&) = nullptr;

namespace {
// Process-wide source of the managers' unique ids.  Taken under the
// keep-alive watchdog's placeholder lock and a manager's earlier mutexes;
// only the gate mutex comes after it.
std::mutex g_muxManUniqID;
int64_t g_nNextManagerID = 0;

// Lifecycle events of the debug trace.
enum : unsigned {
    TRACE_CREATE = 1,
    TRACE_DELETE = 2,
    TRACE_CONNECT = 3,
    TRACE_DISCONNECT = 4,
    TRACE_FINALIZE = 5,
    TRACE_INITIALIZE = 7,
};

// Waits on a condition in slices, so that a channel that went down without
// a Close (nobody broadcast) is still noticed.
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

}  // namespace

// ---------------------------------------------------------------------------
// response waiters

void ApiResponseWaiter::Signal()
{
    {
        std::lock_guard<std::mutex> guard(m_mux);
        m_bSignalled = true;
    }
    // Outside the lock: the woken caller does not run into it.
    m_cv.notify_one();
}

void ApiResponseWaiter::WaitFor(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(m_mux);
    m_cv.wait_for(lock, time, [this] { return m_bSignalled; });
    m_bSignalled = false;
}

// ---------------------------------------------------------------------------
// creation

Api_Manager::Api_Manager(int64_t nConnectionLogNumber, bool bSpecial)
    : m_nConnectionLogNumber(nConnectionLogNumber), m_tCreation(time(nullptr))
{
    m_tLastActivity.store(m_tCreation + (bSpecial ? 30 : 120));
    {
        std::lock_guard<std::mutex> guard(g_muxManUniqID);
        m_nUniqueID = g_nNextManagerID++;
    }
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_CREATE, nullptr);
}

Api_Manager::~Api_Manager()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (pArchive != nullptr)
        pArchive->Close(true);
    m_pArchiveRaw.store(nullptr);
    m_pArchive.reset();
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_DELETE, nullptr);
    FreeLists(true);
    const int nWakeFd = m_nOwnReadWakeFd.exchange(-1);
    if (nWakeFd >= 0)
        close(nWakeFd);
}

std::shared_ptr<Api_Manager> Api_Manager::Create(Api_Creator* pCreator,
                                                 Api_Operation_Manager* pOperationManager,
                                                 std::shared_ptr<IApiDispatcher> pServerManager,
                                                 CApiManagerEventListener* pObserver, bool bSpecial)
{
    auto pManager = std::make_shared<Api_Manager>(0, bSpecial);
    pManager->Init(pObserver, pCreator, pOperationManager, std::move(pServerManager), bSpecial);
    return pManager;
}

std::shared_ptr<Api_Manager> Api_Manager::Create(IApiListener* pListener, int64_t nConnectionLogNumber,
                                                 CApiManagerEventListener* pObserver, bool bSpecial)
{
    auto pManager = std::make_shared<Api_Manager>(nConnectionLogNumber, bSpecial);
    pManager->SetListener(pListener->GetApiServer());
    std::shared_ptr<IApiDispatcher> pDispatcher = pListener->CreateDispatcher(pManager);
    pManager->Init(pObserver, pListener->GetCreator(), pListener->GetOperationManager(),
                   std::move(pDispatcher), bSpecial);
    return pManager;
}

std::shared_ptr<Api_Manager> Api_Manager::Create(IApiListener* pListener, CApiManagerEventListener* pObserver,
                                                 bool bSpecial)
{
    return Create(pListener, 0, pObserver, bSpecial);
}

void Api_Manager::Init(CApiManagerEventListener* pObserver, Api_Creator* pCreator,
                       Api_Operation_Manager* pOperationManager,
                       std::shared_ptr<IApiDispatcher> pServerManager, bool bSpecial)
{
    m_pObserver = pObserver;
    m_pCreator = pCreator;
    m_pOperationManager = pOperationManager;
    m_pDispatcher = std::move(pServerManager);
    m_pServerManager = m_pDispatcher ? m_pDispatcher->GetServerManager() : nullptr;
    if (m_pDispatcher)
        m_pDispatcher->SetSelf(GetServerManager());
    m_pSelf = shared_from_this();
    if (IsKeepAliveAvailable())
        g_sKeepaliveWatchdog.Add(m_pSelf, bSpecial);
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_INITIALIZE, bSpecial ? "Special" : nullptr);
}

std::shared_ptr<Api_Server_Manager> Api_Manager::GetServerManager() const
{
    // Shares the dispatcher's ownership; the pointer is the same object as
    // the protocol code knows it.
    if (!m_pDispatcher)
        return nullptr;
    return std::shared_ptr<Api_Server_Manager>(m_pDispatcher, m_pServerManager);
}

void Api_Manager::Attach(std::shared_ptr<XDRArchive> pArchive, CManagerHandler* pHandler)
{
    {
        std::lock_guard<std::mutex> guard(m_muxClose);
        m_pArchive = std::move(pArchive);
        m_pArchiveRaw.store(m_pArchive.get());
    }
    m_pHandler = pHandler;
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        XDRArchive* pRaw = m_pArchiveRaw.load();
        if (pRaw != nullptr)
            PublishChannelStateLocked(pRaw);
    }
    {
        std::lock_guard<std::mutex> guard(m_muxReceived);
        m_bOwned = false;
    }
    if (m_pObserver != nullptr)
        m_pObserver->OnConnected(shared_from_this());

    bool bAccepted = false;
    XDRArchive* pRaw = m_pArchiveRaw.load();
    if (pRaw != nullptr && pRaw->GetChannel() != nullptr &&
        pRaw->GetChannel()->GetSender() != nullptr)
        bAccepted = pRaw->GetChannel()->GetSender()->IsAccepted();
    {
        std::lock_guard<std::mutex> guard(m_muxSequence);
        ApiAttachSequence(m_nSequence, bAccepted);
    }
    const std::string sPeer = GetPeerAddressText();
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_CONNECT, sPeer.c_str());
}

void Api_Manager::SetManagerThread(CManagerThread* pThread)
{
    m_pManagerThread.store(pThread);
}

bool Api_Manager::IsKeepAliveAvailable()
{
    return ::IsKeepAliveAvailable();
}

// ---------------------------------------------------------------------------
// state

bool Api_Manager::IsConnected() const
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    return pArchive != nullptr && pArchive->IsConnected();
}

std::shared_ptr<XDRArchive> Api_Manager::GetArchive() const
{
    std::lock_guard<std::mutex> guard(m_muxClose);
    return m_pArchive;
}

void Api_Manager::SetBandwidthControl(CBandwidthControl* pControl)
{
    const std::shared_ptr<XDRArchive> pArchive = GetArchive();
    std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
    m_pBandwidthControl.store(pControl);
    if (pArchive && pArchive->GetChannel() != nullptr)
        pArchive->GetChannel()->SetBandwidthControl(pControl);
}

std::string Api_Manager::GetPeerAddressText() const
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (pArchive == nullptr || pArchive->GetChannel() == nullptr ||
        pArchive->GetChannel()->GetSender() == nullptr)
        return "Invalid IP";
    const uint64_t nAddress = pArchive->GetChannel()->GetSender()->GetPeerAddress();
    return DottedAddress(nAddress);
}

int32_t Api_Manager::GetPendingCount()
{
    return m_nPendingCount.load();
}

int32_t Api_Manager::GetSendQueueCount()
{
    return m_nSendCount.load();
}

int32_t Api_Manager::GetReceivedCount()
{
    return m_nReceivedCount.load();
}

// ---------------------------------------------------------------------------
// helpers

std::shared_ptr<Api_Manager> Api_Manager::Self()
{
    return weak_from_this().lock();
}

void Api_Manager::BindMessage(Abstract_Api_Structure* pMessage)
{
    if (pMessage != nullptr)
        pMessage->m_pManager = Self();
}

void Api_Manager::DeleteMessage(Abstract_Api_Structure* pMessage)
{
    delete pMessage;
}

void Api_Manager::LogError(const CApiError& error)
{
    LogApiError(error, "", m_nConnectionLogNumber, "");
}

void Api_Manager::WakeThreadIfRecorded()
{
    CManagerThread* pThread = m_pManagerThread.load();
    if (pThread != nullptr && s_pfnWakeThread != nullptr)
        s_pfnWakeThread(pThread);
}

// ---------------------------------------------------------------------------
// requests

uint64_t Api_Manager::NextSequence()
{
    std::lock_guard<std::mutex> guard(m_muxSequence);
    return ApiNextSequence(m_nSequence);
}

void Api_Manager::CallOperation(Abstract_Api_Structure* pRequest,
                                Abstract_Api_Structure* pResponse, int32_t nOperation,
                                int32_t nFlags)
{
    int nOperationFlags = 0;
    if (m_pOperationManager != nullptr)
        nOperationFlags = m_pOperationManager->GetOperationFlags(
            m_pServerManager, pRequest->m_nMessageId, pRequest->m_nVersion, nOperation);
    if (nOperationFlags == Api_Operation_Manager::kUnknownOperation) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPER_GET_FAILED", pRequest->m_nMessageId,
                    pRequest->m_nVersion, nOperation);
        return;
    }
    if (nOperationFlags == Api_Operation_Manager::kNotAuthorised) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_REQ_NOT_AUTH");
        return;
    }
    SendRequest(pRequest, pResponse, nOperation, nFlags | nOperationFlags);
}

bool Api_Manager::CallOperationWithin(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                      int32_t nOperation, int32_t nFlags, int64_t nTimeoutMs)
{
    int nOperationFlags = 0;
    if (m_pOperationManager != nullptr)
        nOperationFlags = m_pOperationManager->GetOperationFlags(
            m_pServerManager, pRequest->m_nMessageId, pRequest->m_nVersion, nOperation);
    if (nOperationFlags == Api_Operation_Manager::kUnknownOperation) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPER_GET_FAILED", pRequest->m_nMessageId,
                    pRequest->m_nVersion, nOperation);
        return true;
    }
    if (nOperationFlags == Api_Operation_Manager::kNotAuthorised) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_REQ_NOT_AUTH");
        return true;
    }
    return SendRequestWithin(pRequest, pResponse, nOperation, nFlags | nOperationFlags, nTimeoutMs);
}

void Api_Manager::SendRequest(Abstract_Api_Structure* pRequest,
                              Abstract_Api_Structure* pResponse, int32_t nOperation,
                              int32_t nFlags)
{
    SendRequestWithin(pRequest, pResponse, nOperation, nFlags, 0);
}

bool Api_Manager::SendRequestWithin(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                    int32_t nOperation, int32_t nFlags, int64_t nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    bool bTimedOut = false;
    auto self = Self();
    const bool bNoResponse = (nFlags & API_FLAG_NO_RESPONSE) != 0;
    // EndCallsInFlight ends the waits of a call that expects a response: of
    // one in flight at once, of a later one once the peer has been quiet
    // for its limit.  The verdict holds once reached: an answer to another
    // call lifts the quiet limit's, and a wait that ended on it must still
    // take its entry back and say why.
    const uint64_t nCallEnds = m_nCallEnds.load();
    const uint64_t tBegan = ParkClockMs();
    bool bEnded = false;
    auto ended = [&] {
        if (!bEnded && !bNoResponse)
            bEnded = m_nCallEnds.load() != nCallEnds || QuietLimitPassed(tBegan);
        return bEnded;
    };
    const int32_t nId = pRequest->m_nMessageId;
    const int32_t nVersion = pRequest->m_nVersion;

    BindMessage(pRequest);
    BindMessage(pResponse);
    const uint64_t nSequence = NextSequence();
    pRequest->m_nSequence = nSequence;
    pResponse->m_nSequence = nSequence;

    // Flow control.  A caller that passes the pending-count wait reserves its
    // place at once, so the limit holds however many callers arrive together.
    // A call with a time limit waits for room within it too (its requests
    // are not sent then).
    auto outOfTime = [&] {
        if (nTimeoutMs > 0 && !bNoResponse && std::chrono::steady_clock::now() >= deadline)
            bTimedOut = true;
        return bTimedOut;
    };
    bool bReserved = false;
    if ((nFlags & API_FLAG_URGENT) == 0) {
        if (!bNoResponse) {
            std::unique_lock<std::mutex> lock(m_muxPending);
            while (m_nPendingCount.load() + m_nPendingReserved > m_nMaxReceiveQueueSize &&
                   IsConnected() && !ended() && !outOfTime()) {
                ++m_nPendingWaiters;
                m_cvPending.wait_for(lock, kWaitSlice);
                --m_nPendingWaiters;
            }
            ++m_nPendingReserved;
            bReserved = true;
        }
        std::unique_lock<std::mutex> lock(m_muxSend);
        while (m_nSendCount.load() > m_nMaxSendingQueueSize && IsConnected() && !ended() && !outOfTime())
            m_cvSend.wait_for(lock, kWaitSlice);
    }

    int32_t nDone = 0;
    std::shared_ptr<ApiResponseWaiter> pWaiter;
    if (!bNoResponse)
        pWaiter = std::make_shared<ApiResponseWaiter>();
    bool bDeleted = false;
    auto releaseReservation = [this, &bReserved] {
        if (bReserved) {
            --m_nPendingReserved;
            bReserved = false;
            PendingSlotFreedLocked();
        }
    };
    if (!IsConnected()) {
        {
            std::lock_guard<std::mutex> guard(m_muxPending);
            releaseReservation();
        }
        if (nFlags & API_FLAG_OWNED) {
            DeleteMessage(pRequest);
            DeleteMessage(pResponse);
            bDeleted = true;
        }
    } else {
        bool bQueued = true;
        if (!bNoResponse) {
            std::lock_guard<std::mutex> guard(m_muxPending);
            releaseReservation();
            if (m_bShutdown.load() || ended() || bTimedOut) {
                bQueued = false;
            } else {
                ApiPendingEntry entry;
                entry.m_nFlags = nFlags;
                entry.m_nOperation = nOperation;
                entry.m_nSequence = nSequence;
                entry.m_pnDone = &nDone;
                entry.m_pWaiter = pWaiter;
                entry.m_pResponse = pResponse;
                m_Pending.push_back(std::move(entry));
                m_nPendingCount.fetch_add(1);
            }
        }
        if (!bQueued) {
            // Shut down meanwhile (nothing can be sent any more), or the
            // calls in flight were ended.
            if (nFlags & API_FLAG_OWNED) {
                DeleteMessage(pRequest);
                DeleteMessage(pResponse);
                bDeleted = true;
            }
        } else {
            ApiSendItem item;
            item.m_nFlags = nFlags;
            item.m_nOperation = nOperation;
            item.m_nSequence = nSequence;
            item.m_nIsResponse = 0;
            item.m_pMessage = pRequest;
            if (bNoResponse) {
                // The caller does not wait for its request to leave: the
                // queue sends a copy of one that stays the caller's.
                if ((nFlags & API_FLAG_OWNED) == 0) {
                    item.m_pMessage = pRequest->Clone();
                    item.m_nFlags |= API_FLAG_OWNED;
                }
                {
                    // A peer that answers all the same is not at fault.
                    std::lock_guard<std::mutex> guard(m_muxPending);
                    RememberQuietAnswerLocked(nSequence, false);
                }
                if (item.m_pMessage != nullptr)
                    QueueSend(item, (nFlags & API_FLAG_URGENT) != 0);
                // Nobody reads a response of a request that expects none: a
                // response the manager owns is freed here.
                if (nFlags & API_FLAG_OWNED)
                    DeleteMessage(pResponse);
                return true;
            }
            QueueSend(item, (nFlags & API_FLAG_URGENT) != 0);

            // The caller reads the socket itself while nobody else does;
            // otherwise the reader hands it its response with a wake-up.
            bool bLostStep = false;
            std::unique_lock<std::mutex> lock(m_muxPending);
            while (nDone == 0 && IsConnected() && m_nPendingCount.load() != 0 && !ended()) {
                auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitSlice);
                const auto now = std::chrono::steady_clock::now();
                if (nTimeoutMs > 0) {
                    if (now >= deadline) {
                        bTimedOut = true;
                        break;
                    }
                    slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                                std::chrono::milliseconds(1));
                }
                slice = QuietWaitLeft(tBegan, slice);
                lock.unlock();
                if (!ReadForOwnResponse(nDone, nCallEnds))
                    pWaiter->WaitFor(slice);
                lock.lock();
            }
            if (nDone == 0 && (bTimedOut || !IsConnected() || ended())) {
                // Take the own entry back.  The manager thread may be reading
                // the response into it right now: wait for its step to end;
                // a body it has begun goes on into a copy.
                lock.unlock();
                std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
                lock.lock();
                for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
                    if (it->m_pnDone == &nDone) {
                        m_Pending.erase(it);
                        m_nPendingCount.fetch_sub(1);
                        PendingSlotFreedLocked();
                        ReadResumeCheck();
                        break;
                    }
                }
                if (nDone == 0)
                    bLostStep = !DetachResponseLocked(pResponse);
            }
            lock.unlock();
            if (bLostStep)
                Close(false);
            // However the call ends, its request is the caller's again.
            if ((nFlags & API_FLAG_OWNED) == 0)
                WithdrawRequest(pRequest);
        }
    }

    // A response that was read before the channel went down counts as
    // arrived.
    if (bTimedOut && nDone != API_DONE_ARRIVED)
        return false;
    if (!bDeleted && nDone != API_DONE_ARRIVED && ended()) {
        if (m_nCallEnds.load() == nCallEnds)
            NoteSilence(tBegan);
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        return true;
    }
    if (!bNoResponse && !bDeleted && nDone != API_DONE_ARRIVED && !IsConnected()) {
        SetKeyError(pResponse->m_Error, 0x301, "QVERR_CONNECTION_NOT_VALID");
        char szText[96];
        snprintf(szText, sizeof(szText), "ApiMsg: %d Ver: %d Op: %d", nId, nVersion, nOperation);
        pResponse->m_Error.AddErrorText(szText);
    }
    return true;
}

void Api_Manager::NoteAnswer()
{
    m_tLastAnswer.store(ParkClockMs());
    m_nAnswers.fetch_add(1);
}

bool Api_Manager::QuietLimitPassed(uint64_t tBegan) const
{
    const int64_t nLimit = m_nQuietLimitMs.load();
    if (nLimit == INT64_MAX)
        return false;
    if (m_nSilentAt.load() == m_nAnswers.load() + 1)
        return true;
    return ParkClockMs() >= std::max(tBegan, m_tLastAnswer.load()) + static_cast<uint64_t>(nLimit);
}

std::chrono::milliseconds Api_Manager::QuietWaitLeft(uint64_t tBegan, std::chrono::milliseconds slice) const
{
    const int64_t nLimit = m_nQuietLimitMs.load();
    if (nLimit == INT64_MAX)
        return slice;
    const uint64_t tEnd = std::max(tBegan, m_tLastAnswer.load()) + static_cast<uint64_t>(nLimit);
    const uint64_t tNow = ParkClockMs();
    // One past the end, so that the woken wait finds the limit passed.
    const auto left = std::chrono::milliseconds(tNow >= tEnd ? 0 : static_cast<int64_t>(tEnd - tNow) + 1);
    return std::min(slice, left);
}

void Api_Manager::NoteSilence(uint64_t tBegan)
{
    // The count first: a response read after it lifts the verdict at once.
    const uint64_t nAnswers = m_nAnswers.load();
    if (QuietLimitPassed(tBegan))
        m_nSilentAt.store(nAnswers + 1);
}

void Api_Manager::EndCallsInFlight(std::chrono::milliseconds quietLimit)
{
    const int64_t nLimitMs = std::max<int64_t>(0, quietLimit.count());
    int64_t nSet = m_nQuietLimitMs.load();
    while (nLimitMs < nSet && !m_nQuietLimitMs.compare_exchange_weak(nSet, nLimitMs)) {
    }
    m_nCallEnds.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(m_muxPending);
        WakePendingWaitersLocked();
    }
    std::lock_guard<std::mutex> guard(m_muxSend);
    m_cvSend.notify_all();
}

bool Api_Manager::TakePostable(Abstract_Api_Structure* pRequest, int32_t nOperation, int& nOperationFlags)
{
    nOperationFlags = 0;
    if (!IsConnected()) {
        DeleteMessage(pRequest);
        return false;
    }
    if (m_pOperationManager != nullptr)
        nOperationFlags = m_pOperationManager->GetOperationFlags(
            m_pServerManager, pRequest->m_nMessageId, pRequest->m_nVersion, nOperation);
    if (nOperationFlags == Api_Operation_Manager::kUnknownOperation ||
        nOperationFlags == Api_Operation_Manager::kNotAuthorised) {
        DeleteMessage(pRequest);
        return false;
    }
    return true;
}

void Api_Manager::PostRequest(Abstract_Api_Structure* pRequest, int32_t nOperation,
                              int32_t nFlags)
{
    int nOperationFlags = 0;
    if (!TakePostable(pRequest, nOperation, nOperationFlags))
        return;
    auto* pResponse = new Api_EmptyMessage(0, 0);
    SendRequest(pRequest, pResponse, nOperation,
                nFlags | nOperationFlags | API_FLAG_OWNED | API_FLAG_NO_RESPONSE);
}

void Api_Manager::PostRequests(const std::vector<ApiPostedRequest>& requests, int32_t nFlags)
{
    auto self = Self();
    const bool bUrgent = (nFlags & API_FLAG_URGENT) != 0;
    const size_t nGroupMax = static_cast<size_t>(std::max<int32_t>(1, m_nMaxSendingQueueSize));
    std::vector<ApiSendItem> group;
    group.reserve(std::min(requests.size(), nGroupMax));
    const auto queueGroup = [&] {
        if (group.empty())
            return;
        if (!bUrgent) {
            // The wait PostRequest makes for each, once for the group.
            std::unique_lock<std::mutex> lock(m_muxSend);
            while (m_nSendCount.load() > m_nMaxSendingQueueSize && IsConnected())
                m_cvSend.wait_for(lock, kWaitSlice);
        }
        for (size_t i = 0; i + 1 < group.size(); ++i)
            group[i].m_bGroupGoesOn = true;
        QueueSendItems(group.data(), group.size(), bUrgent);
        group.clear();
    };
    for (const ApiPostedRequest& posted : requests) {
        Abstract_Api_Structure* pRequest = posted.m_pRequest;
        int nOperationFlags = 0;
        if (pRequest == nullptr || !TakePostable(pRequest, posted.m_nOperation, nOperationFlags))
            continue;
        BindMessage(pRequest);
        const uint64_t nSequence = NextSequence();
        pRequest->m_nSequence = nSequence;
        {
            // A peer that answers all the same is not at fault.
            std::lock_guard<std::mutex> guard(m_muxPending);
            RememberQuietAnswerLocked(nSequence, false);
        }
        ApiSendItem item;
        item.m_nFlags = nFlags | nOperationFlags | API_FLAG_OWNED | API_FLAG_NO_RESPONSE;
        item.m_nOperation = posted.m_nOperation;
        item.m_nSequence = nSequence;
        item.m_nIsResponse = 0;
        item.m_pMessage = pRequest;
        group.push_back(item);
        if (group.size() >= nGroupMax)
            queueGroup();
    }
    queueGroup();
}

void Api_Manager::SendRequestAsync(Abstract_Api_Structure* pRequest, ApiResponseCallback callback,
                                   int32_t nOperation, int32_t nFlags)
{
    SendWithCallback(pRequest, std::move(callback), nOperation, nFlags, false);
}

uint64_t Api_Manager::Subscribe(Abstract_Api_Structure* pRequest, ApiResponseCallback callback,
                                int32_t nOperation, int32_t nFlags)
{
    return SendWithCallback(pRequest, std::move(callback), nOperation, nFlags, true);
}

uint64_t Api_Manager::SendWithCallback(Abstract_Api_Structure* pRequest, ApiResponseCallback callback,
                                       int32_t nOperation, int32_t nFlags, bool bSubscription)
{
    auto self = Self();
    if (!IsConnected()) {
        DeleteMessage(pRequest);
        return 0;
    }
    Abstract_Api_Structure* pResponse = nullptr;
    if (m_pCreator != nullptr)
        pResponse =
            m_pCreator->Create(pRequest->m_nMessageId, pRequest->m_nVersion, Api_Creator::kResponse);
    // A subscription without an object for its answers would drop them all.
    if (bSubscription && pResponse == nullptr) {
        DeleteMessage(pRequest);
        return 0;
    }
    BindMessage(pRequest);
    const uint64_t nSequence = NextSequence();
    pRequest->m_nSequence = nSequence;
    if (!IsConnected()) {
        DeleteMessage(pRequest);
        DeleteMessage(pResponse);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_muxPending);
        if (m_bShutdown.load()) {
            DeleteMessage(pRequest);
            DeleteMessage(pResponse);
            return 0;
        }
        ApiPendingEntry entry;
        entry.m_nFlags = nFlags | API_FLAG_OWNED | API_FLAG_CALLBACK | (bSubscription ? API_FLAG_SUBSCRIPTION : 0);
        entry.m_nOperation = nOperation;
        entry.m_nSequence = nSequence;
        entry.m_Callback = std::move(callback);
        entry.m_pResponse = pResponse;
        m_Pending.push_back(std::move(entry));
        // A subscription is no call in flight: the flow control of calls
        // and reads does not count it.
        if (!bSubscription)
            m_nPendingCount.fetch_add(1);
    }
    ApiSendItem item;
    item.m_nFlags = nFlags | API_FLAG_OWNED;
    item.m_nOperation = nOperation;
    item.m_nSequence = nSequence;
    item.m_nIsResponse = 0;
    item.m_pMessage = pRequest;
    QueueSend(item, false);
    return nSequence;
}

bool Api_Manager::EndSubscription(uint64_t nSequence)
{
    Abstract_Api_Structure* pResponse = nullptr;
    bool bFound = false;
    bool bLostStep = false;
    {
        // The channel first: a step reading an answer into the entry's
        // object is finished before the object goes.
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        std::lock_guard<std::mutex> guard(m_muxPending);
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
            if (it->m_nSequence == nSequence && (it->m_nFlags & API_FLAG_SUBSCRIPTION) != 0) {
                pResponse = it->m_pResponse;
                bLostStep = !DetachResponseLocked(pResponse);
                m_Pending.erase(it);
                RememberQuietAnswerLocked(nSequence, true);
                bFound = true;
                break;
            }
        }
    }
    if (bLostStep)
        Close(false);
    DeleteMessage(pResponse);
    return bFound;
}

void Api_Manager::CallOperationAsync(Abstract_Api_Structure* pRequest,
                                     ApiResponseCallback callback, int32_t nOperation,
                                     int32_t nFlags)
{
    int nOperationFlags = 0;
    if (m_pOperationManager != nullptr)
        nOperationFlags = m_pOperationManager->GetOperationFlags(
            m_pServerManager, pRequest->m_nMessageId, pRequest->m_nVersion, nOperation);
    if (nOperationFlags == Api_Operation_Manager::kUnknownOperation ||
        nOperationFlags == Api_Operation_Manager::kNotAuthorised) {
        DeleteMessage(pRequest);
        return;
    }
    SendRequestAsync(pRequest, std::move(callback), nOperation, nFlags | nOperationFlags);
}

// ---------------------------------------------------------------------------
// responses

void Api_Manager::SendResponse(Abstract_Api_Structure* pResponse, uint64_t nSequence,
                               int32_t nOperation)
{
    if (!IsConnected()) {
        DeleteMessage(pResponse);
        return;
    }
    int nOperationFlags = 0;
    if (m_pOperationManager != nullptr)
        nOperationFlags = m_pOperationManager->GetOperationFlags(
            m_pServerManager, pResponse->m_nMessageId, pResponse->m_nVersion, nOperation);
    QueueResponse(pResponse, nSequence, nOperation, nOperationFlags);
}

void Api_Manager::QueueResponse(Abstract_Api_Structure* pResponse, uint64_t nSequence,
                                int32_t nOperation, int32_t nFlags)
{
    auto self = Self();
    if (IsConnected()) {
        BindMessage(pResponse);
        pResponse->m_nSequence = nSequence;
        if (IsConnected()) {
            ApiSendItem item;
            item.m_nFlags = nFlags | API_FLAG_OWNED;
            item.m_nOperation = nOperation;
            item.m_nSequence = nSequence;
            item.m_nIsResponse = 1;
            item.m_pMessage = pResponse;
            QueueSend(item, false);
            return;
        }
    }
    DeleteMessage(pResponse);
}

// ---------------------------------------------------------------------------
// sending

void Api_Manager::QueueSend(const ApiSendItem& item, bool bUrgent)
{
    QueueSendItems(&item, 1, bUrgent);
}

void Api_Manager::QueueSendItems(const ApiSendItem* pItems, size_t nItems, bool bUrgent)
{
    if (nItems == 0)
        return;
    auto self = Self();
    bool bQueued = false;
    bool bWasEmpty = false;
    if (IsConnected()) {
        std::lock_guard<std::mutex> guard(m_muxSend);
        if (!m_bShutdown.load()) {
            bWasEmpty = m_SendQueue.empty();
            if (bUrgent)
                m_SendQueue.insert(m_SendQueue.begin(), pItems, pItems + nItems);
            else
                m_SendQueue.insert(m_SendQueue.end(), pItems, pItems + nItems);
            m_nSendCount.fetch_add(static_cast<int32_t>(nItems));
            m_cvSend.notify_all();
            bQueued = true;
        }
    }
    if (!bQueued) {
        for (size_t i = 0; i < nItems; ++i) {
            if (pItems[i].m_nFlags & API_FLAG_OWNED)
                DeleteMessage(pItems[i].m_pMessage);
        }
        return;
    }
    // A queue that already held frames has woken the manager thread (or a
    // sender on another thread is on it and wakes it for what it leaves).
    if (!bWasEmpty)
        return;
    // In the data phase a frame in progress or bytes the socket did not take
    // are the manager thread's already: it looks at the queue before it
    // waits again.
    const bool bBusy = m_bDataPhase.load() && (m_bSendInProgress.load() || m_bChannelBacklog.load());
    if (bBusy || SendOnCallingThread())
        return;
    WakeThreadIfRecorded();
}

bool Api_Manager::SendOnCallingThread()
{
    bool bLeft = true;
    bool bFailed = false;
    CApiError error;
    {
        // Never waits: a channel in a step of another thread is left to the
        // manager thread.
        std::unique_lock<std::recursive_mutex> channel(m_muxChannel, std::try_to_lock);
        if (!channel.owns_lock() || !m_bDataPhase.load() || m_pManagerThread.load() == nullptr)
            return false;
        XDRArchive* pArchive = m_pArchiveRaw.load();
        CGenericSendReceiveBuffer* pChannel = pArchive != nullptr ? pArchive->GetChannel() : nullptr;
        if (pChannel == nullptr || !pChannel->IsConnected() || !pChannel->IsDataPhase() ||
            pChannel->IsThrottled())
            return false;
        VirtualSender* pSender = pChannel->GetSender();
        // As many steps as the manager thread's write phase makes: a frame
        // larger than the archive's write block takes several.
        for (int32_t nSteps = 0; nSteps <= m_nMaxSendingQueueSize; ++nSteps) {
            if (!SendStepLocked(pArchive, error, kCallingThreadFrameMax)) {
                bFailed = true;
                // Closed under the channel lock already held: a thread that
                // queues a frame may hold locks of its own that a step of
                // the manager thread waits for.
                Close(false);
                break;
            }
            const bool bLongFrame = m_bSendInProgress.load() &&
                                    API_FRAME_PREFIX_SIZE + static_cast<uint64_t>(m_SendFrame.m_Prefix.m_nLength) >
                                        kCallingThreadFrameMax;
            if (!HasMoreToSend() || bLongFrame || !pChannel->IsConnected() || pChannel->HasPendingSend() ||
                pSender == nullptr || !pSender->LastSendMoved())
                break;
        }
        bLeft = HasMoreToSend();
    }
    if (bFailed) {
        LogError(error);
        return true;
    }
    // A frame that another thread queued meanwhile was either seen above (it
    // found the queue busy and left it to this thread) or found the queue
    // empty and the channel held, and woke the manager thread itself.
    return !bLeft;
}

void Api_Manager::PrepareFrame()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (m_CurrentSend.m_nIsResponse)
        m_SendFrame.PrepareResponse(pArchive, m_CurrentSend.m_pMessage, m_CurrentSend.m_nSequence,
                                    m_CurrentSend.m_nFlags);
    else
        m_SendFrame.PrepareRequest(pArchive, m_CurrentSend.m_pMessage, m_CurrentSend.m_nSequence,
                                   m_CurrentSend.m_nOperation, m_CurrentSend.m_nFlags);
}

void Api_Manager::WithdrawRequest(Abstract_Api_Structure* pRequest)
{
    {
        std::lock_guard<std::mutex> guard(m_muxSend);
        for (auto it = m_SendQueue.begin(); it != m_SendQueue.end(); ++it) {
            if (it->m_pMessage == pRequest && !it->m_nIsResponse && (it->m_nFlags & API_FLAG_OWNED) == 0) {
                m_SendQueue.erase(it);
                m_nSendCount.fetch_sub(1);
                m_cvSend.notify_all();
                return;
            }
        }
        // Not queued: taken already, and set as the frame in progress (under
        // this mutex) unless it has been written.
        if (m_pSendingRequest.load() != pRequest)
            return;
    }
    bool bClose = false;
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        if (m_bSendInProgress.load() && m_CurrentSend.m_pMessage == pRequest &&
            (m_CurrentSend.m_nFlags & API_FLAG_OWNED) == 0) {
            DetachSendingLocked();
            bClose = m_bSendInProgress.load() && m_CurrentSend.m_pMessage == nullptr;
            if (bClose) {
                m_CurrentSend = ApiSendItem();
                m_SendFrame.m_pMessage = nullptr;
                m_bSendInProgress.store(false);
            }
        }
    }
    if (bClose)
        Close(false);
    // A shorter send queue may let waiting senders and reading go on.
    ReadResumeCheck();
}

void Api_Manager::DetachSendingLocked()
{
    m_pSendingRequest.store(nullptr);
    XDRArchive* pArchive = m_pArchiveRaw.load();
    const bool bBegun = m_SendFrame.m_nStep != 0 || m_SendFrame.m_Prefix.m_nStep != 0;
    if (!bBegun) {
        // Nothing of it has been written: the frame is dropped, and the next
        // step takes the next one.
        m_CurrentSend = ApiSendItem();
        m_SendFrame.m_pMessage = nullptr;
        m_bSendInProgress.store(false);
        if (pArchive != nullptr)
            PublishChannelStateLocked(pArchive);
        return;
    }
    // The peer has part of the frame and reads the rest: it comes from a
    // copy with the request's values and write progress.
    Abstract_Api_Structure* pCopy = nullptr;
    try {
        pCopy = m_CurrentSend.m_pMessage->Clone();
    } catch (const std::exception&) {
        pCopy = nullptr;
    }
    m_CurrentSend.m_pMessage = pCopy;
    m_CurrentSend.m_nFlags |= API_FLAG_OWNED;
    m_SendFrame.m_pMessage = pCopy;
}

void Api_Manager::SendNext()
{
    auto self = Self();
    bool bClose = false;
    CApiError error;
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        XDRArchive* pArchive = m_pArchiveRaw.load();
        if (pArchive == nullptr)
            return;
        bClose = !SendStepLocked(pArchive, error);
    }
    if (bClose) {
        LogError(error);
        Close(false);
    }
}

bool Api_Manager::SendStepLocked(XDRArchive* pArchive, CApiError& error, uint64_t nMaxFrame)
{
    m_tLastSendStep.store(time(nullptr));
    bool bOk = true;
    try {
        // One frame, or the frames of a group queued at once (PostRequests)
        // one after the other into the archive's write block, flushed
        // together after the last.
        bool bGroupWritten = false;
        for (;;) {
            if (!m_bSendInProgress.load()) {
                std::lock_guard<std::mutex> guard(m_muxSend);
                if (!m_SendQueue.empty()) {
                    m_CurrentSend = m_SendQueue.front();
                    m_SendQueue.pop_front();
                    m_nSendCount.fetch_sub(1);
                    m_bSendInProgress.store(true);
                    if ((m_CurrentSend.m_nFlags & API_FLAG_OWNED) == 0 && !m_CurrentSend.m_nIsResponse)
                        m_pSendingRequest.store(m_CurrentSend.m_pMessage);
                    m_cvSend.notify_all();
                    PrepareFrame();
                }
            }
            // A shorter send queue may let reading go on (this step may run on
            // another thread than the manager thread's).
            ReadResumeCheck();
            if (m_bSendInProgress.load() &&
                API_FRAME_PREFIX_SIZE + static_cast<uint64_t>(m_SendFrame.m_Prefix.m_nLength) > nMaxFrame) {
                if (bGroupWritten)
                    break;  // the group's frames so far go now, the long one later
                // Left to the manager thread, which writes it as it reads.
                PublishChannelStateLocked(pArchive);
                return true;
            }
            bool bGroupGoesOn = false;
            if (m_bSendInProgress.load()) {
                bool bFinished = false;
                if (m_SendFrame.Write(pArchive)) {
                    m_tLastActivity.store(time(nullptr));
                    bFinished = true;
                    bGroupGoesOn = m_CurrentSend.m_bGroupGoesOn;
                } else if (!IsConnected()) {
                    bFinished = true;
                }
                if (bFinished) {
                    if (m_CurrentSend.m_nFlags & API_FLAG_OWNED)
                        DeleteMessage(m_CurrentSend.m_pMessage);
                    m_CurrentSend = ApiSendItem();
                    m_SendFrame.m_pMessage = nullptr;
                    m_pSendingRequest.store(nullptr);
                    m_bSendInProgress.store(false);
                }
            }
            if (!bGroupGoesOn)
                break;
            {
                std::lock_guard<std::mutex> guard(m_muxSend);
                if (m_SendQueue.empty())
                    break;
            }
            bGroupWritten = true;
        }
        pArchive->Flush();
        if (!m_bSendInProgress.load()) {
            std::lock_guard<std::mutex> guard(m_muxSend);
            if (m_SendQueue.empty() && pArchive->GetChannel() != nullptr)
                pArchive->GetChannel()->Send(nullptr, 0, true);
        }
    } catch (const std::exception& e) {
        error.SetError(-1, e.what(), 0x307);
        bOk = false;
    }
    PublishChannelStateLocked(pArchive);
    // The step that sends the last answer owed ends a close that waits for it.
    if (bOk)
        CloseIfAnswered();
    return bOk;
}

void Api_Manager::PublishChannelStateLocked(XDRArchive* pArchive)
{
    // Before the data phase the backlog is asked of the channel itself (and
    // asking an encrypted channel that closes after a reply does its closing
    // work, which is left to the manager thread's own queries).
    CGenericSendReceiveBuffer* pChannel = pArchive->GetChannel();
    const bool bDataPhase = pChannel != nullptr && pChannel->IsDataPhase();
    m_bChannelBacklog.store(bDataPhase && (pArchive->GetWritePosition() > 0 || pChannel->HasPendingSend()));
    m_bDataPhase.store(bDataPhase);
}

bool Api_Manager::HasMoreToSend()
{
    if (m_pArchiveRaw.load() == nullptr)
        return false;
    return m_bSendInProgress.load() || m_nSendCount.load() > 0 || HasChannelBacklog();
}

bool Api_Manager::HasChannelBacklog()
{
    XDRArchive* pArchive = m_pArchiveRaw.load();
    if (pArchive == nullptr)
        return false;
    // In the data phase other threads may be sending: the state the last
    // step left.  Before it only the manager thread touches the channel, and
    // asking it directly also does the closing work of a channel that waits
    // to close after a reply.
    if (m_bDataPhase.load())
        return m_bChannelBacklog.load();
    if (pArchive->GetWritePosition() > 0)
        return true;
    return pArchive->GetChannel() != nullptr && pArchive->GetChannel()->HasPendingSend();
}

// ---------------------------------------------------------------------------
// closing

void Api_Manager::Close(bool bHard)
{
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        std::lock_guard<std::mutex> guard(m_muxClose);
        if (m_pArchive)
            m_pArchive->Close(bHard);
        m_cvClosed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(m_muxPending);
        WakePendingWaitersLocked();
    }
    {
        std::lock_guard<std::mutex> guard(m_muxSend);
        m_cvSend.notify_all();
    }
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_DISCONNECT, bHard ? "True" : "False");
}

void Api_Manager::CloseAfterAnswers()
{
    time_t tNow = time(nullptr);
    if (tNow <= 0)
        tNow = 1;
    time_t tNone = 0;
    // A second call keeps the first one's time: the bound counts from there.
    m_tCloseAfterAnswers.compare_exchange_strong(tNone, tNow);
    CloseIfAnswered();
}

void Api_Manager::CloseIfAnswered()
{
    if (!CloseAfterAnswersAsked() || m_bCloseAfterAnswersDone.load())
        return;
    {
        std::lock_guard<std::recursive_mutex> channel(m_muxChannel);
        {
            std::lock_guard<std::mutex> guard(m_muxReceived);
            if (m_bOwned)
                return;
        }
        if (m_nAnswersOwed.load() > 0)
            return;
        // The channel's bytes as the last step left them; before the data
        // phase only the frames count (the channel is the manager thread's).
        const bool bBacklog = m_bDataPhase.load() && m_bChannelBacklog.load();
        if (m_bSendInProgress.load() || m_nSendCount.load() > 0 || bBacklog)
            return;
        // Whoever gets here first closes; the others find nothing to do.
        // The mark itself stays: no request is taken from here on.
        if (m_bCloseAfterAnswersDone.exchange(true))
            return;
        Close(false);
    }
}

std::shared_ptr<void> Api_Manager::HoldCloseForAnswer()
{
    std::shared_ptr<Api_Manager> self = Self();
    if (!self)
        return nullptr;
    m_nAnswersOwed.fetch_add(1);
    // The token keeps the manager alive until it is dropped.
    return std::shared_ptr<void>(self.get(), [self](void*) {
        self->m_nAnswersOwed.fetch_sub(1);
        self->CloseIfAnswered();
    });
}

bool Api_Manager::CloseIfAnswersOverdue(time_t tNow)
{
    if (!CloseAfterAnswersDue(tNow))
        return false;
    if (m_bCloseAfterAnswersDone.exchange(true))
        return false;
    Close(false);
    return true;
}

void Api_Manager::PendingSlotFreedLocked()
{
    if (m_nPendingWaiters > 0)
        m_cvPending.notify_all();
}

void Api_Manager::WakePendingWaitersLocked()
{
    m_cvPending.notify_all();
    InterruptOwnRead();
    for (ApiPendingEntry& entry : m_Pending) {
        if (entry.m_pWaiter)
            entry.m_pWaiter->Signal();
    }
}

void Api_Manager::WaitClosed()
{
    std::unique_lock<std::mutex> lock(m_muxClose);
    while (m_pArchive && m_pArchive->IsConnected())
        m_cvClosed.wait_for(lock, kWaitSlice);
}

void Api_Manager::AddConnectionResource(CApiConnectionResource* pResource)
{
    if (pResource == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_muxResources);
    if (m_pArchiveRaw.load() != nullptr && !IsConnected()) {
        if (s_pfnResourceClosed != nullptr)
            s_pfnResourceClosed(pResource, Self());
        return;
    }
    m_Resources.push_back(pResource);
}

void Api_Manager::RemoveConnectionResource(CApiConnectionResource* pResource)
{
    // Resources are told apart by identity: a live object's address is as
    // unique as its id.
    std::lock_guard<std::mutex> guard(m_muxResources);
    for (auto it = m_Resources.begin(); it != m_Resources.end(); ++it) {
        if (*it == pResource) {
            m_Resources.erase(it);
            return;
        }
    }
}

void Api_Manager::Shutdown()
{
    if (m_bShutdown.exchange(true))
        return;
    auto self = Self();

    if (IsConnected())
        Close(false);

    {
        std::lock_guard<std::mutex> guard(m_muxResources);
        for (CApiConnectionResource* pResource : m_Resources) {
            if (s_pfnResourceClosed != nullptr)
                s_pfnResourceClosed(pResource, self);
        }
        m_Resources.clear();
    }
    if (m_pObserver != nullptr)
        m_pObserver->OnClosed(m_nUniqueID, self);
    if (IsKeepAliveAvailable() && self)
        g_sKeepaliveWatchdog.Remove(self);
    if (m_pDispatcher)
        m_pDispatcher->DetachConnection();

    FreeLists(false);
    m_pSelf.reset();
    g_Debug.TraceObjectEvent(m_nUniqueID, TRACE_FINALIZE, nullptr);
}

// Frees what the lists and the receive state still hold.  Pending entries'
// response objects belong to their waiting callers unless the entry has
// API_FLAG_OWNED; partial responses are such response objects too.
void Api_Manager::FreeLists(bool bInDestructor)
{
    std::vector<Abstract_Api_Structure*> toDelete;
    {
        std::lock_guard<std::mutex> guard(m_muxPending);
        for (ApiPendingEntry& entry : m_Pending) {
            if (entry.m_pnDone != nullptr)
                *entry.m_pnDone = API_DONE_RELEASED;
            if (entry.m_nFlags & API_FLAG_OWNED)
                toDelete.push_back(entry.m_pResponse);
        }
        WakePendingWaitersLocked();
        m_Pending.clear();
        m_nPendingCount.store(0);
    }
    {
        std::lock_guard<std::mutex> guard(m_muxReceived);
        for (ApiReceivedItem& item : m_Received)
            toDelete.push_back(item.m_pMessage);
        m_Received.clear();
        m_nReceivedCount.store(0);
    }
    {
        std::lock_guard<std::mutex> guard(m_muxSend);
        for (ApiSendItem& item : m_SendQueue) {
            if (item.m_nFlags & API_FLAG_OWNED)
                toDelete.push_back(item.m_pMessage);
        }
        m_SendQueue.clear();
        m_nSendCount.store(0);
        m_cvSend.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(m_muxPartial);
        for (ApiPartialEntry& entry : m_PartialRequests)
            toDelete.push_back(entry.m_pMessage);
        m_PartialRequests.clear();
        m_PartialResponses.clear();
    }
    {
        std::unique_lock<std::recursive_mutex> channel(m_muxChannel, std::defer_lock);
        if (!bInDestructor)
            channel.lock();
        if (!m_bCurrentBorrowed)
            toDelete.push_back(m_pCurrentMessage);
        m_pCurrentMessage = nullptr;
        m_bCurrentBorrowed = false;
        toDelete.push_back(m_pDrainMessage);
        m_pDrainMessage = nullptr;
        if (m_bSendInProgress.load()) {
            if (m_CurrentSend.m_nFlags & API_FLAG_OWNED)
                toDelete.push_back(m_CurrentSend.m_pMessage);
            m_CurrentSend = ApiSendItem();
            m_SendFrame.m_pMessage = nullptr;
            m_pSendingRequest.store(nullptr);
            m_bSendInProgress.store(false);
        }
    }
    // Deleting a message drops its manager reference: done outside every
    // lock.
    for (Abstract_Api_Structure* pMessage : toDelete)
        DeleteMessage(pMessage);
}
