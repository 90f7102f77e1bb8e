#include "api/sendreceivebuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/bandwidthcontrol.h"

std::string DottedAddress(uint64_t nAddress)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%u.%u.%u.%u", static_cast<unsigned>((nAddress >> 24) & 0xFF),
                  static_cast<unsigned>((nAddress >> 16) & 0xFF), static_cast<unsigned>((nAddress >> 8) & 0xFF),
                  static_cast<unsigned>(nAddress & 0xFF));
    return szText;
}

namespace {

// Sends of at least this many bytes skip the send block while it is empty.
constexpr unsigned kDirectSendMin = 4096;

// Blocks are allocated in whole kilobytes.
uint64_t RoundedAllocation(uint64_t nSize)
{
    return (nSize + 1023) / 1024 * 1024;
}

// Makes the block's logical size at least nSize, keeping its bytes.  A failed
// allocation leaves the block as it was.
bool GrowBlock(CCharBuffer& block, unsigned nSize)
{
    if (nSize <= block.m_nUsedLength)
        return true;
    if (nSize > block.m_nCapacity) {
        const uint64_t nAlloc = RoundedAllocation(nSize);
        char* pNew = static_cast<char*>(realloc(block.m_pData, nAlloc));
        if (pNew == nullptr)
            return false;
        block.m_pData = pNew;
        block.m_nCapacity = nAlloc;
    }
    block.m_nUsedLength = nSize;
    block.m_nRequestedSize = nSize;
    return true;
}

// First allocation of a block: the size asked for, or an empty block when
// the allocation fails (it grows on first use).
void InitBlock(CCharBuffer& block, unsigned nSize)
{
    if (nSize == 0)
        return;
    const uint64_t nAlloc = RoundedAllocation(nSize);
    block.m_pData = static_cast<char*>(malloc(nAlloc));
    if (block.m_pData == nullptr)
        return;
    block.m_nCapacity = nAlloc;
    block.m_nUsedLength = nSize;
    block.m_nRequestedSize = nSize;
}

} // namespace

long VirtualSender::SendPair(const void* p1, unsigned n1, const void* p2, unsigned n2)
{
    const long nFirst = n1 != 0 ? Send(p1, n1) : 0;
    if (nFirst < static_cast<long>(n1))
        return nFirst > 0 ? nFirst : 0;
    const long nSecond = n2 != 0 ? Send(p2, n2) : 0;
    return nFirst + (nSecond > 0 ? nSecond : 0);
}

unsigned CGenericSendReceiveBuffer::ReceiveSome(void* pDst, unsigned nLen)
{
    return Receive(pDst, nLen) ? nLen : 0;
}

bool CGenericSendReceiveBuffer::SendDirect(const void* pHead, unsigned nHead, const void* pData,
                                           unsigned nLen, unsigned* pnMoved)
{
    *pnMoved = 0;
    if (nHead != 0 && !Send(pHead, nHead, false))
        return false;
    if (nLen != 0 && Send(pData, nLen, false))
        *pnMoved = nLen;
    return true;
}

CSendReceiveBuffer::CSendReceiveBuffer(VirtualSender* pSender, unsigned nSendSize,
                                       unsigned nReceiveSize)
    : m_pSender(pSender)
{
    InitBlock(m_SendBlock, nSendSize);
    InitBlock(m_ReceiveBlock, nReceiveSize);
}

CSendReceiveBuffer::~CSendReceiveBuffer()
{
    delete m_pSender;
}

bool CSendReceiveBuffer::Send(const void* pSrc, unsigned nLen, bool /*bFlag*/)
{
    // A caller that sends through the block has no direct block left over.
    m_bDirectShort = false;
    if (m_nSendPending == 0)
        m_nSendOffset = 0;

    // Nothing waits and no bandwidth control: a large block is offered to the
    // sender straight from the caller's memory, and only what the sender does
    // not take is copied into the send block (which is not pushed again in
    // this call: the sender has just said it is full).  The block is made big
    // enough first, so that once bytes have left the call cannot fail.
    bool bTriedDirect = false;
    if (nLen >= kDirectSendMin && m_nSendPending == 0 && m_pBandwidthControl == nullptr &&
        m_pSender != nullptr) {
        if (!GrowBlock(m_SendBlock, nLen))
            return false;
        const long nMoved = m_pSender->Send(pSrc, nLen);
        if (nMoved > 0) {
            const unsigned nDone = static_cast<unsigned long>(nMoved) >= nLen
                                       ? nLen
                                       : static_cast<unsigned>(nMoved);
            pSrc = static_cast<const char*>(pSrc) + nDone;
            nLen -= nDone;
            if (nLen == 0)
                return true;
        }
        bTriedDirect = true;
    }

    if (nLen != 0 && !AppendPending(pSrc, nLen)) {
        // No room while older bytes wait: the caller repeats this call.
        if (m_nSendPending != 0)
            PushPending();
        return false;
    }
    if (!bTriedDirect)
        PushPending();
    return true;
}

bool CSendReceiveBuffer::AppendPending(const void* pSrc, unsigned nLen)
{
    const unsigned nSize = m_SendBlock.m_nUsedLength;
    if (nSize - m_nSendOffset - m_nSendPending >= nLen) {
        memcpy(m_SendBlock.m_pData + m_nSendOffset + m_nSendPending, pSrc, nLen);
    } else if (nSize - m_nSendPending > nLen) {
        memmove(m_SendBlock.m_pData, m_SendBlock.m_pData + m_nSendOffset, m_nSendPending);
        m_nSendOffset = 0;
        memcpy(m_SendBlock.m_pData + m_nSendPending, pSrc, nLen);
    } else if (m_nSendPending != 0) {
        return false;
    } else {
        if (!GrowBlock(m_SendBlock, nLen))
            return false;
        m_nSendOffset = 0;
        memcpy(m_SendBlock.m_pData, pSrc, nLen);
    }
    m_nSendPending += nLen;
    return true;
}

bool CSendReceiveBuffer::SendDirect(const void* pHead, unsigned nHead, const void* pData,
                                    unsigned nLen, unsigned* pnMoved)
{
    // Throttled bytes go through the block and the bandwidth control.
    if (m_pSender == nullptr || m_pBandwidthControl != nullptr)
        return CGenericSendReceiveBuffer::SendDirect(pHead, nHead, pData, nLen, pnMoved);
    *pnMoved = 0;
    m_bDirectShort = false;
    if (m_nSendPending == 0)
        m_nSendOffset = 0;

    // What goes out before pData: the older bytes and the head.  With no
    // older bytes the head is offered from the caller's memory, and only
    // what the sender leaves of it is copied (the block is made big enough
    // first, so that once bytes have left the call cannot fail).
    const char* pFirst = static_cast<const char*>(pHead);
    unsigned nFirst = nHead;
    if (m_nSendPending != 0) {
        if (nHead != 0 && !AppendPending(pHead, nHead)) {
            PushPending();
            return false;
        }
        pFirst = m_SendBlock.m_pData + m_nSendOffset;
        nFirst = m_nSendPending;
    } else if (nHead != 0 && !GrowBlock(m_SendBlock, nHead)) {
        return false;
    }

    long nMoved = m_pSender->SendPair(pFirst, nFirst, pData, nLen);
    if (nMoved < 0)
        nMoved = 0;
    const unsigned nFirstDone =
        static_cast<unsigned long>(nMoved) >= nFirst ? nFirst : static_cast<unsigned>(nMoved);
    if (m_nSendPending != 0) {
        m_nSendOffset += nFirstDone;
        m_nSendPending -= nFirstDone;
        if (m_nSendPending == 0)
            m_nSendOffset = 0;
    } else if (nFirstDone < nFirst) {
        memcpy(m_SendBlock.m_pData, pFirst + nFirstDone, nFirst - nFirstDone);
        m_nSendOffset = 0;
        m_nSendPending = nFirst - nFirstDone;
    }
    const unsigned long nDataDone = static_cast<unsigned long>(nMoved) - nFirstDone;
    *pnMoved = nDataDone >= nLen ? nLen : static_cast<unsigned>(nDataDone);
    m_bDirectShort = *pnMoved < nLen;
    return true;
}

void CSendReceiveBuffer::PushPending()
{
    if (m_nSendPending == 0 || m_pSender == nullptr)
        return;
    const char* pData = m_SendBlock.m_pData + m_nSendOffset;
    long nMoved;
    if (m_pBandwidthControl != nullptr) {
        bool bThrottled = false;
        nMoved = m_pBandwidthControl->Send(m_pSender, pData, m_nSendPending, bThrottled);
    } else {
        nMoved = m_pSender->Send(pData, m_nSendPending);
    }
    if (nMoved <= 0)
        return;
    const unsigned nDone =
        static_cast<unsigned long>(nMoved) > m_nSendPending ? m_nSendPending
                                                           : static_cast<unsigned>(nMoved);
    m_nSendOffset += nDone;
    m_nSendPending -= nDone;
    if (m_nSendPending == 0)
        m_nSendOffset = 0;
}

bool CSendReceiveBuffer::Refill(unsigned nWanted)
{
    // Make room behind the waiting bytes for the whole request.
    if (m_nReceiveOffset != 0 &&
        static_cast<uint64_t>(m_nReceiveOffset) + nWanted > m_ReceiveBlock.m_nUsedLength) {
        memmove(m_ReceiveBlock.m_pData, m_ReceiveBlock.m_pData + m_nReceiveOffset,
                m_nReceiveWaiting);
        m_nReceiveOffset = 0;
    }
    if (m_ReceiveBlock.m_nUsedLength < nWanted && !GrowBlock(m_ReceiveBlock, nWanted))
        return false;

    const unsigned nRoom = m_ReceiveBlock.m_nUsedLength - m_nReceiveOffset - m_nReceiveWaiting;
    if (nRoom != 0 && m_pSender != nullptr) {
        const long nMoved = m_pSender->Receive(
            m_ReceiveBlock.m_pData + m_nReceiveOffset + m_nReceiveWaiting, nRoom);
        if (nMoved > 0) {
            const unsigned nTaken =
                static_cast<unsigned long>(nMoved) > nRoom ? nRoom : static_cast<unsigned>(nMoved);
            m_nReceiveWaiting += nTaken;
            ++m_nReceiveProgress;
            // Two full refills in a row: a stream is arriving, the next
            // refill may take more at once.  (A failed growth keeps the
            // block as it is.)
            const bool bFull = nTaken == nRoom;
            if (bFull && m_bLastRefillFull && m_ReceiveBlock.m_nUsedLength < kReadAheadSize)
                GrowBlock(m_ReceiveBlock, kReadAheadSize);
            m_bLastRefillFull = bFull;
        } else {
            m_bLastRefillFull = false;
        }
    }
    return true;
}

unsigned CSendReceiveBuffer::ReceiveSome(void* pDst, unsigned nLen)
{
    if (nLen == 0)
        return 0;
    ++m_nReceiveCalls;
    char* pOut = static_cast<char*>(pDst);
    unsigned nDone = 0;
    if (m_nReceiveWaiting == 0 && nLen < kDirectReceiveMin && m_pSender != nullptr)
        Refill(nLen);
    if (m_nReceiveWaiting != 0) {
        nDone = m_nReceiveWaiting < nLen ? m_nReceiveWaiting : nLen;
        memcpy(pOut, m_ReceiveBlock.m_pData + m_nReceiveOffset, nDone);
        m_nReceiveOffset += nDone;
        m_nReceiveWaiting -= nDone;
        if (m_nReceiveWaiting == 0)
            m_nReceiveOffset = 0;
    }
    // The block is empty now: a large rest comes straight from the sender.
    if (nLen - nDone >= kDirectReceiveMin && m_pSender != nullptr) {
        const long nMoved = m_pSender->Receive(pOut + nDone, nLen - nDone);
        if (nMoved > 0)
            nDone += static_cast<unsigned long>(nMoved) > nLen - nDone ? nLen - nDone
                                                                       : static_cast<unsigned>(nMoved);
    }
    if (nDone != 0)
        ++m_nReceiveProgress;
    return nDone;
}

bool CSendReceiveBuffer::Receive(void* pDst, unsigned nLen)
{
    if (nLen != 0)
        ++m_nReceiveCalls;

    if (m_nReceiveWaiting < nLen) {
        if (!Refill(nLen))
            return false;
        if (m_nReceiveWaiting < nLen)
            return false;
    }

    if (nLen != 0)
        memcpy(pDst, m_ReceiveBlock.m_pData + m_nReceiveOffset, nLen);
    m_nReceiveOffset += nLen;
    m_nReceiveWaiting -= nLen;
    if (m_nReceiveWaiting == 0)
        m_nReceiveOffset = 0;
    ++m_nReceiveProgress;
    return true;
}

bool CSendReceiveBuffer::HasPendingSend()
{
    return m_nSendPending != 0 || m_bDirectShort;
}

void CSendReceiveBuffer::Close(bool bHard)
{
    if (m_pSender != nullptr)
        m_pSender->Close(bHard);
}

VirtualSender* CSendReceiveBuffer::GetSender()
{
    return m_pSender;
}

bool CSendReceiveBuffer::IsConnected()
{
    return m_pSender != nullptr && m_pSender->IsConnected();
}

bool CSendReceiveBuffer::HasPendingReceive()
{
    return m_nReceiveWaiting != 0;
}

uint64_t CSendReceiveBuffer::GetReceiveProgressCount()
{
    return m_nReceiveProgress;
}

uint64_t CSendReceiveBuffer::GetReceiveCallCount()
{
    return m_nReceiveCalls;
}

void CSendReceiveBuffer::SetBandwidthControl(CBandwidthControl* pControl)
{
    m_pBandwidthControl = pControl;
}

bool CSendReceiveBuffer::IsEncrypted()
{
    return false;
}

bool CSendReceiveBuffer::GetHandshakeState()
{
    return false;
}

bool CSendReceiveBuffer::IsThrottled()
{
    return m_pBandwidthControl != nullptr && m_pBandwidthControl->IsOverLimit();
}
