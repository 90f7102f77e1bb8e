#include "api/encryptionbuffer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/apiframe.h"
#include "api/buffersender.h"
#include "api/channelcipher.h"
#include "api/channelstart.h"
#include "api/cryptofilter.h"
#include "api/eventlog.h"
#include "api/handshake.h"
#include "api/socketsender.h"
#include "api/sourcereports.h"
#include "api/xdrarchive.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace {

// Type word of the channel's errors (error class, category 1).
constexpr int32_t kChannelErrorType = 0x301;
// Scratch blocks up to this size live on the stack.
constexpr unsigned kStackScratch = 1024;
// Room a read asks of the filter beyond the unit in progress.
constexpr uint64_t kReadAhead = 65536;
// The refusal reply is built in a block of this size.
constexpr unsigned kRefusalBlock = 1024;
// Bytes of the first frame taken from the inner channel per step.
constexpr unsigned kRefusalChunk = 16;

uint64_t RoundUpKilo(uint64_t n)
{
    return (n + 1023) / 1024 * 1024;
}

// A block for bytes moved in one call: on the stack when small, else on the
// heap (in whole kilobytes), kept and grown across the passes of the call.
class CScratch {
public:
    CScratch() = default;
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    ~CScratch() { free(m_pHeap); }

    // nSize bytes, or null when the memory cannot be had.
    unsigned char* Get(uint64_t nSize)
    {
        if (nSize <= kStackScratch)
            return m_Stack;
        if (nSize > m_nHeapSize) {
            const uint64_t nAlloc = RoundUpKilo(nSize);
            void* pNew = realloc(m_pHeap, nAlloc);
            if (pNew == nullptr)
                return nullptr;
            m_pHeap = static_cast<unsigned char*>(pNew);
            m_nHeapSize = nAlloc;
        }
        return m_pHeap;
    }

private:
    unsigned char m_Stack[kStackScratch];
    unsigned char* m_pHeap = nullptr;
    uint64_t m_nHeapSize = 0;
};

void SetMemoryError(CApiError& error, uint64_t nSize)
{
    SetKeyError(error, kChannelErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nSize));
}

} // namespace

std::vector<const CEncryptionAlgorithm*> ChannelAlgorithmsFromFlags(unsigned nFlags)
{
    std::vector<const CEncryptionAlgorithm*> algorithms;
    if (nFlags & CHANNEL_ALLOW_NONE)
        algorithms.push_back(&g_NoneEncryptionAlgorithm);
    if (nFlags & CHANNEL_ALLOW_MARC4)
        algorithms.push_back(&g_MARC4EncryptionAlgorithm);
    if (nFlags & CHANNEL_ALLOW_SALSA20)
        algorithms.push_back(&g_Salsa20EncryptionAlgorithm);
    return algorithms;
}

CGenericSendReceiveBuffer* NewServerEncryptionBuffer(VirtualSender* pSender, const unsigned char* pKey,
                                                     unsigned nKeyLength, unsigned nFlags)
{
    auto* pHandshake = new CServerHandshake(pKey, nKeyLength, ChannelAlgorithmsFromFlags(nFlags));
    return new CEncryptionSendReceiveBuffer(true, (nFlags & CHANNEL_ALLOW_NONE) != 0, pSender, pHandshake);
}

CGenericSendReceiveBuffer* NewClientEncryptionBuffer(VirtualSender* pSender, const unsigned char* pModulus,
                                                     unsigned nModulusLength, const unsigned char* pExponent,
                                                     unsigned nExponentLength, unsigned nFlags)
{
    auto* pHandshake = new CClientHandshake(pModulus, nModulusLength, pExponent, nExponentLength,
                                            ChannelAlgorithmsFromFlags(nFlags));
    return new CEncryptionSendReceiveBuffer(false, false, pSender, pHandshake);
}

// ---------------------------------------------------------------------------
// inner channel

unsigned CEncryptionSendReceiveBuffer::CInnerChannel::ReceiveInto(void* pDst, unsigned nMax)
{
    if (nMax == 0)
        return 0;
    ++m_nReceiveCalls;
    if (m_nReceiveWaiting != 0) {
        const unsigned n = std::min(m_nReceiveWaiting, nMax);
        memcpy(pDst, m_ReceiveBlock.m_pData + m_nReceiveOffset, n);
        m_nReceiveOffset += n;
        m_nReceiveWaiting -= n;
        if (m_nReceiveWaiting == 0)
            m_nReceiveOffset = 0;
        ++m_nReceiveProgress;
        return n;
    }
    if (m_pSender == nullptr)
        return 0;
    const long nMoved = m_pSender->Receive(pDst, nMax);
    if (nMoved <= 0)
        return 0;
    ++m_nReceiveProgress;
    return static_cast<unsigned long>(nMoved) > nMax ? nMax : static_cast<unsigned>(nMoved);
}

// ---------------------------------------------------------------------------
// construction

CEncryptionSendReceiveBuffer::CEncryptionSendReceiveBuffer(bool bAccepting, bool bPlainAllowed,
                                                           VirtualSender* pSender,
                                                           CGenericHandshake* pHandshake)
    : m_Inner(pSender, 1024, 1024),
      m_pHandshake(pHandshake),
      m_nStartState(bAccepting ? START_ACCEPTING : START_CONNECTING),
      m_bAccepting(bAccepting),
      m_bPlainAllowed(bAccepting && bPlainAllowed),
      m_tCreated(ChannelClockMs())
{
    if (m_pHandshake != nullptr) {
        int nDirection = 0;
        unsigned nLength = 0;
        NextStep(nDirection, nLength);
    }
}

CChannelStartOutcome::State CChannelStartOutcome::WaitFor(std::chrono::milliseconds wait, CApiError& error) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Ended.wait_for(lock, wait, [this] { return m_State != kStarting; });
    error = m_Error;
    return m_State;
}

void CChannelStartOutcome::Set(State state, const CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_State != kStarting)
            return;
        m_State = state;
        m_Error = error;
    }
    m_Ended.notify_all();
}

CEncryptionSendReceiveBuffer::~CEncryptionSendReceiveBuffer()
{
    m_pStartOutcome->Set(CChannelStartOutcome::kFailed, CApiError());
    delete m_pHandshake;
    delete m_pFilter;
}

// ---------------------------------------------------------------------------
// receiving

bool CEncryptionSendReceiveBuffer::Receive(void* pDst, unsigned nLen)
{
    if (m_bClosingAfterReply) {
        ServiceClosing();
        return false;
    }
    if (!m_Inner.IsConnected())
        return false;

    // The connecting side reads nothing before its first byte is queued.
    if (m_nStartState == START_CONNECTING)
        return false;

    if (m_nStartState == START_ACCEPTING) {
        unsigned char nFirst = 0;
        if (!m_Inner.Receive(&nFirst, 1))
            return false;
        m_nStartState = START_DONE;
        if (nFirst == FIRST_BYTE_PLAIN) {
            if (!m_bPlainAllowed) {
                RefusePlainConnection();
                return false;
            }
            // The byte is the first byte of the peer's first frame.
            DeleteHandshake();
            m_pFilter = new CNoFilter();
            CApiError error;
            const char cFirst = static_cast<char>(nFirst);
            if (!AppendDecoded(&cFirst, 1, error)) {
                Fail(error, true);
                return false;
            }
        } else if (nFirst != FIRST_BYTE_ENCRYPTED) {
            // Not a peer of this protocol: no reply.
            m_Inner.Close(true);
            return false;
        }
    }

    if (m_pHandshake != nullptr) {
        ReceiveHandshake();
        if (m_pHandshake != nullptr || m_pFilter == nullptr)
            return false;
        // The key exchange has just ended: bytes already received may be data.
    }
    if (m_pFilter == nullptr)
        return false;

    if (DecodedAvailable() < nLen && !ReceiveIntoFilter(nLen))
        return false;
    if (DecodedAvailable() < nLen) {
        m_nLastReceiveLength = nLen;
        return false;
    }
    // The one copy of the plain bytes: from the filter to the reader.
    m_pFilter->TakeDecoded(pDst, nLen);
    m_nLastReceiveLength = 1;
    return true;
}

bool CEncryptionSendReceiveBuffer::ReceiveIntoFilter(unsigned nLen)
{
    CApiError error;
    while (DecodedAvailable() < nLen) {
        // Room for the rest of the unit in progress, and for a good part of
        // what the reader still wants beyond it: units after this one are
        // read into room the next pass makes, once their sizes are known.
        const int32_t nNeeded = std::max<int32_t>(m_pFilter->BytesNeeded(), 1);
        const uint64_t nMissing = nLen - DecodedAvailable();
        uint64_t nWant = std::max<uint64_t>(std::min<uint64_t>(nMissing, kReadAhead), static_cast<uint64_t>(nNeeded));
        nWant = std::min<uint64_t>(nWant, CStreamFilter::MAX_RECEIVE_SPACE);
        uint32_t nRoom = 0;
        char* pSpace = m_pFilter->ReceiveSpace(static_cast<uint32_t>(nWant), nRoom, error);
        if (pSpace == nullptr) {
            Fail(error, true);
            return false;
        }
        // Whatever has arrived, up to the room the filter has anyway: small
        // reads then cost one socket read per filled space, not one each.
        const unsigned nGot = m_Inner.ReceiveInto(pSpace, nRoom);
        if (nGot == 0)
            break;
        if (!m_pFilter->CommitReceived(nGot, error)) {
            Fail(error, true);
            return false;
        }
    }
    return true;
}

uint64_t CEncryptionSendReceiveBuffer::DecodedAvailable() const
{
    return m_pFilter != nullptr ? m_pFilter->DecodedReady() : 0;
}

bool CEncryptionSendReceiveBuffer::AppendDecoded(const char* pData, unsigned nLength, CApiError& error)
{
    uint32_t nRoom = 0;
    char* pSpace = m_pFilter->ReceiveSpace(nLength, nRoom, error);
    if (pSpace == nullptr)
        return false;
    memcpy(pSpace, pData, nLength);
    return m_pFilter->CommitReceived(nLength, error);
}

void CEncryptionSendReceiveBuffer::ReceiveHandshake()
{
    ++m_nHandshakeSteps;
    int nDirection = 0;
    unsigned nLength = 0;
    NextStep(nDirection, nLength);
    if (nDirection == HANDSHAKE_READ) {
        CScratch scratch;
        unsigned char* pIn = scratch.Get(nLength);
        if (pIn == nullptr) {
            CApiError error;
            SetMemoryError(error, nLength);
            Fail(error, true);
            return;
        }
        if (m_Inner.Receive(pIn, nLength)) {
            CApiError error;
            if (!m_pHandshake->Consume(pIn, error)) {
                Fail(error, true);
                return;
            }
        }
        NextStep(nDirection, nLength);
    }
    if (nDirection == HANDSHAKE_DONE) {
        CApiError error;
        if (!TakeHandshakeResult(error)) {
            // The peer's error reply ended the exchange: nothing more to say.
            Fail(error, false);
        }
    }
}

// ---------------------------------------------------------------------------
// sending

bool CEncryptionSendReceiveBuffer::Send(const void* pSrc, unsigned nLen, bool bFlag)
{
    if (m_bClosingAfterReply) {
        ServiceClosing();
        return false;
    }
    if (!m_Inner.IsConnected())
        return false;

    if (m_nStartState == START_CONNECTING) {
        const char cFirst = static_cast<char>(FIRST_BYTE_ENCRYPTED);
        CApiError error;
        if (!m_Outgoing.Append(&cFirst, 1, &error)) {
            Fail(error, true);
            return false;
        }
        m_nStartState = START_DONE;
    }
    if (m_nStartState == START_ACCEPTING) {
        // Nothing may go out before the peer's first byte.
        return false;
    }

    if (m_pHandshake != nullptr) {
        SendHandshake();
        return false;
    }
    if (m_pFilter == nullptr)
        return false;

    if (!OfferOutgoing())
        return false;

    CApiError error;
    const char* pData = static_cast<const char*>(pSrc);
    unsigned nLeft = nLen;
    // The block goes to the filter in one call, so it leaves as one packet;
    // only a block larger than one call takes (MAX_ENCODE_LENGTH) goes in
    // several, all of which are taken (queued) before the answer.
    do {
        const unsigned nChunk = std::min<unsigned>(nLeft, CCryptoFilter::MAX_ENCODE_LENGTH);
        const bool bLast = nChunk == nLeft;
        const char* pEncoded = nullptr;
        int32_t nEncoded = 0;
        if (!m_pFilter->Encode(pData, nChunk, bLast && bFlag, pEncoded, nEncoded, error)) {
            Fail(error, true);
            // Bytes of earlier chunks are queued; the channel is closed anyway.
            return false;
        }
        if (nEncoded > 0 && !QueueOutgoing(pEncoded, static_cast<unsigned>(nEncoded), error)) {
            Fail(error, true);
            return false;
        }
        pData += nChunk;
        nLeft -= nChunk;
    } while (nLeft != 0);
    OfferOutgoing();
    return true;
}

bool CEncryptionSendReceiveBuffer::OfferOutgoing()
{
    if (m_Outgoing.m_nUsedLength == 0) {
        // Nothing of ours waits: let the inner channel push its own bytes.
        m_Inner.Send(nullptr, 0, false);
        return true;
    }
    if (!m_Inner.Send(m_Outgoing.m_pData, m_Outgoing.m_nUsedLength, true))
        return false;
    m_Outgoing.m_nUsedLength = 0;
    return true;
}

bool CEncryptionSendReceiveBuffer::QueueOutgoing(const char* pData, unsigned nLength, CApiError& error)
{
    if (m_Outgoing.m_nUsedLength == 0 && m_Inner.Send(pData, nLength, true))
        return true;
    return m_Outgoing.Append(pData, nLength, &error);
}

void CEncryptionSendReceiveBuffer::SendHandshake()
{
    if (!OfferOutgoing())
        return;
    for (;;) {
        int nDirection = 0;
        unsigned nLength = 0;
        NextStep(nDirection, nLength);
        if (nDirection == HANDSHAKE_DONE) {
            CApiError error;
            if (!TakeHandshakeResult(error)) {
                LogChannelEvent(error, true);
                // The accepting side has just queued its error reply: let
                // it reach the peer before the connection goes.
                if (m_bAccepting)
                    CloseAfterReply();
                else
                    m_Inner.Close(true);
                return;
            }
            break;
        }
        if (nDirection != HANDSHAKE_WRITE)
            break;
        CApiError error;
        CScratch scratch;
        unsigned char* pOut = scratch.Get(RoundUpKilo(nLength));
        if (pOut == nullptr) {
            SetMemoryError(error, nLength);
            Fail(error, true);
            return;
        }
        if (!m_pHandshake->Produce(pOut, error) ||
            !m_Outgoing.Append(pOut, nLength, &error)) {
            Fail(error, true);
            return;
        }
    }
    OfferOutgoing();
}

// ---------------------------------------------------------------------------
// key exchange

void CEncryptionSendReceiveBuffer::NextStep(int& nDirection, unsigned& nLength)
{
    nDirection = HANDSHAKE_DONE;
    nLength = 0;
    if (m_pHandshake != nullptr)
        m_pHandshake->GetNextStep(nDirection, nLength);
    m_nStepDirection = nDirection;
    m_nStepLength = nLength;
}

bool CEncryptionSendReceiveBuffer::TakeHandshakeResult(CApiError& error)
{
    CStreamFilter* pFilter = nullptr;
    const bool bDone = m_pHandshake->GetResult(pFilter, error);
    DeleteHandshake();
    if (bDone && pFilter != nullptr) {
        delete m_pFilter;
        m_pFilter = pFilter;
        m_pStartOutcome->Set(CChannelStartOutcome::kStarted, CApiError());
        return true;
    }
    delete pFilter;
    if (error.m_nNumber == 0)
        SetKeyError(error, kChannelErrorType, "QVERR_INVALID_HANDSHAKE_STATE");
    m_pStartOutcome->Set(CChannelStartOutcome::kFailed, error);
    return false;
}

void CEncryptionSendReceiveBuffer::DeleteHandshake()
{
    delete m_pHandshake;
    m_pHandshake = nullptr;
    m_nStepDirection = HANDSHAKE_DONE;
}

// ---------------------------------------------------------------------------
// refusal of a plain connection

void CEncryptionSendReceiveBuffer::RefusePlainConnection()
{
    CApiError rejected;
    SetKeyError(rejected, kChannelErrorType, "QVERR_UNENCRYPTED_CONNECTION_REJECTED");
    m_pStartOutcome->Set(CChannelStartOutcome::kFailed, rejected);
    LogChannelEvent(rejected, true);
    DeleteHandshake();

    // The first frame as far as it has arrived: the 0xFF byte and what the
    // inner channel already holds (zeros beyond).
    unsigned char block[kRefusalBlock];
    memset(block, 0, sizeof(block));
    block[0] = FIRST_BYTE_PLAIN;
    const unsigned nFurther = std::min(m_Inner.Waiting(), kRefusalBlock - 1);
    unsigned nHeld = 1;
    bool bComplete = true;
    while (nHeld < 1 + nFurther) {
        const unsigned nChunk = std::min(kRefusalChunk, 1 + nFurther - nHeld);
        if (!m_Inner.Receive(block + nHeld, nChunk)) {
            bComplete = false;
            break;
        }
        nHeld += nChunk;
    }
    const unsigned nReply = bComplete ? BuildRefusalReply(block) : 0;
    if (nReply == 0 || !m_Inner.Send(block, nReply, true)) {
        m_Inner.Close(true);
        return;
    }
    CloseAfterReply();
}

unsigned CEncryptionSendReceiveBuffer::BuildRefusalReply(unsigned char* pBlock)
{
    // The block is read as the frame and then overwritten with the reply; the
    // archive's channel has copied the input before the first write.
    auto* pSender = new BufferSender(pBlock, kRefusalBlock, pBlock, kRefusalBlock);
    XDRArchive archive(new CSendReceiveBuffer(pSender, kRefusalBlock, kRefusalBlock), kRefusalBlock,
                       kRefusalBlock);

    ApiFramePrefix prefix;
    bool bBad = false;
    if (!prefix.Read(&archive, bBad) || bBad)
        return 0;
    ApiRequestHeader request;
    int nMessageId = 0;
    if (!archive.GetInt32(&nMessageId) || !request.Read(&archive))
        return 0;
    request.m_nMessageId = nMessageId;

    CApiError unsupported;
    SetKeyError(unsupported, kChannelErrorType, "QVERR_UNENCRYPTED_CONNECTION_UNSUPPORTED");
    auto pResponse = std::make_unique<ApiResponseHeader>();
    pResponse->SetFrom(static_cast<int32_t>(static_cast<uint32_t>(request.m_nMessageId) + 1), unsupported,
                       request.m_nStatus);
    pResponse->m_nFlags = static_cast<uint32_t>(unsupported.m_nType) & API_FLAG_CATEGORY_MASK;
    pResponse->m_nBodySize = 0;

    prefix.m_nStep = 0;
    prefix.m_nContinuation = 0;
    prefix.m_nLength =
        API_RESPONSE_HEADER_SIZE + pResponse->ErrorTextWireSize() + (pResponse->m_bHasExtra ? 4 : 0);
    const int64_t nFrame = API_FRAME_PREFIX_SIZE + prefix.m_nLength;
    // A reply that does not fit the block is not sent cut short.
    if (nFrame > static_cast<int64_t>(kRefusalBlock))
        return 0;
    if (!prefix.Write(&archive) || !pResponse->Write(&archive) || !archive.Flush())
        return 0;
    if (pSender->GetWritePosition() != nFrame)
        return 0;
    return static_cast<unsigned>(nFrame);
}

// ---------------------------------------------------------------------------
// failures and closing

void CEncryptionSendReceiveBuffer::Fail(const CApiError& error, bool bHard)
{
    if (IsStarting())
        m_pStartOutcome->Set(CChannelStartOutcome::kFailed, error);
    LogChannelEvent(error, IsStarting());
    m_Inner.Close(bHard);
}

void CEncryptionSendReceiveBuffer::LogChannelEvent(const CApiError& error, bool bStarting)
{
    VirtualSender* pSender = m_Inner.GetSender();
    const uint64_t nPeer = pSender != nullptr ? pSender->GetPeerAddress() : 0;
    if (m_bAccepting && bStarting && nPeer != 0)
        ReportFromSource(nPeer, error, 0);
    else
        LogApiError(error, "", 0, PeerText());
}

void CEncryptionSendReceiveBuffer::CloseAfterReply()
{
    m_bClosingAfterReply = true;
    m_tClosingSince = ChannelClockMs();
    ServiceClosing();
}

void CEncryptionSendReceiveBuffer::ServiceClosing()
{
    if (!m_bClosingAfterReply)
        return;
    if (!m_Inner.IsConnected()) {
        // A socket error has closed it already.
        m_bClosingAfterReply = false;
        return;
    }
    OfferOutgoing();
    const bool bPeerClosed = DiscardInput();
    const bool bFlushed = m_Outgoing.m_nUsedLength == 0 && m_Inner.PendingSend() == 0;
    const uint64_t nElapsed = ClosingElapsedMs(ChannelClockMs());
    const uint64_t nGrace = static_cast<uint64_t>(s_CloseGrace.Get().count());
    if ((bFlushed && (bPeerClosed || nElapsed >= nGrace)) || nElapsed >= CLOSE_LIMIT_MS ||
        !m_Inner.IsConnected()) {
        m_bClosingAfterReply = false;
        m_Inner.Close(true);
    }
}

bool CEncryptionSendReceiveBuffer::DiscardInput()
{
    m_Inner.DropReceived();
    VirtualSender* pSender = m_Inner.GetSender();
    if (pSender == nullptr)
        return true;
    char discard[4096];
    // Read through the sender, so that its "receive moved" flag follows what
    // was read: once the input is drained the flag is clear and the selector
    // waits in poll for the peer instead of coming back at once.  Bounded,
    // so a peer that keeps sending cannot hold the thread.
    for (int nPass = 0; nPass < 16; ++nPass) {
        if (pSender->Receive(discard, sizeof(discard)) > 0)
            continue;
        if (!pSender->IsConnected())
            return true;
        // Nothing to read: the peer has closed when the stream is at its end.
        auto* pSocket = dynamic_cast<SocketSender*>(pSender);
        if (pSocket == nullptr)
            return false;
        const int nSocket = pSocket->GetSocket();
        if (nSocket < 0)
            return true;
        char cPeek = 0;
        const ssize_t n = recv(nSocket, &cPeek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        // A byte has just arrived: the next call takes it.
        return false;
    }
    return false;
}

uint64_t CEncryptionSendReceiveBuffer::ClosingElapsedMs(uint64_t tNow) const
{
    return tNow > m_tClosingSince ? tNow - m_tClosingSince : 0;
}

uint64_t CEncryptionSendReceiveBuffer::ClosingDueInMs(uint64_t tNow) const
{
    if (!m_bClosingAfterReply)
        return UINT64_MAX;
    const uint64_t nElapsed = ClosingElapsedMs(tNow);
    const uint64_t nGrace = static_cast<uint64_t>(s_CloseGrace.Get().count());
    if (nElapsed < nGrace)
        return nGrace - nElapsed;
    return nElapsed < CLOSE_LIMIT_MS ? CLOSE_LIMIT_MS - nElapsed : 0;
}

bool CEncryptionSendReceiveBuffer::IsStarting() const
{
    return m_nStartState != START_DONE || m_pHandshake != nullptr;
}

const char* CEncryptionSendReceiveBuffer::PeerText()
{
    VirtualSender* pSender = m_Inner.GetSender();
    const uint64_t nAddress = pSender != nullptr ? pSender->GetPeerAddress() : 0;
    snprintf(m_szPeer, sizeof(m_szPeer), "%s", DottedAddress(nAddress).c_str());
    return m_szPeer;
}

// ---------------------------------------------------------------------------
// queries and delegation

bool CEncryptionSendReceiveBuffer::HasPendingSend()
{
    if (m_bClosingAfterReply) {
        ServiceClosing();
        return m_bClosingAfterReply && (m_Outgoing.m_nUsedLength != 0 || m_Inner.HasPendingSend());
    }
    return m_Inner.HasPendingSend() || m_Outgoing.m_nUsedLength != 0 ||
           (m_pHandshake != nullptr && m_nStepDirection == HANDSHAKE_WRITE);
}

void CEncryptionSendReceiveBuffer::Close(bool bHard)
{
    m_pStartOutcome->Set(CChannelStartOutcome::kFailed, CApiError());
    m_bClosingAfterReply = false;
    m_Inner.Close(bHard);
}

VirtualSender* CEncryptionSendReceiveBuffer::GetSender()
{
    return m_Inner.GetSender();
}

// Only reports: other threads ask whether the connection is up, while the
// closing work (sending the rest of the reply, discarding input) belongs to
// the manager thread's calls (Receive, Send, HasPendingSend).
bool CEncryptionSendReceiveBuffer::IsConnected()
{
    return m_Inner.IsConnected();
}

bool CEncryptionSendReceiveBuffer::HasPendingReceive()
{
    if (m_bClosingAfterReply || m_nStartState == START_CONNECTING)
        return false;
    if (m_nStartState == START_ACCEPTING)
        return m_Inner.Waiting() != 0;
    if (m_pHandshake != nullptr) {
        // Only a complete step is worth a read: a partial one would make the
        // selector come back at once for nothing.
        return m_nStepDirection == HANDSHAKE_READ && m_Inner.Waiting() >= std::max(m_nStepLength, 1u);
    }
    if (DecodedAvailable() >= m_nLastReceiveLength)
        return true;
    const int32_t nNeeded = m_pFilter != nullptr ? std::max<int32_t>(m_pFilter->BytesNeeded(), 1) : 1;
    return m_Inner.Waiting() >= static_cast<unsigned>(nNeeded);
}

uint64_t CEncryptionSendReceiveBuffer::GetReceiveProgressCount()
{
    return m_Inner.GetReceiveProgressCount();
}

uint64_t CEncryptionSendReceiveBuffer::GetReceiveCallCount()
{
    return m_Inner.GetReceiveCallCount() + m_nHandshakeSteps;
}

void CEncryptionSendReceiveBuffer::SetBandwidthControl(CBandwidthControl* pControl)
{
    m_Inner.SetBandwidthControl(pControl);
}

bool CEncryptionSendReceiveBuffer::IsEncrypted()
{
    return m_pFilter != nullptr && m_pFilter->FilterKind() == 2;
}

bool CEncryptionSendReceiveBuffer::GetHandshakeState()
{
    return m_nStartState == START_ACCEPTING ||
           (m_pHandshake != nullptr && m_nStepDirection == HANDSHAKE_READ);
}

bool CEncryptionSendReceiveBuffer::IsThrottled()
{
    return m_Inner.IsThrottled();
}

bool CEncryptionSendReceiveBuffer::IsDataPhase()
{
    return m_nStartState == START_DONE && m_pHandshake == nullptr && m_pFilter != nullptr && !m_bClosingAfterReply;
}
