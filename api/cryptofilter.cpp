#include "api/cryptofilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/adler32.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/keyerror.h"
#include "util/bigendian.h"

namespace {

constexpr uint32_t INITIAL_RESERVATION = 4096;
// Receive blocks grow in steps of this size.
constexpr uint64_t RECEIVE_GROWTH_STEP = 4096;
// Held bytes up to this many are moved to the front whenever room is made:
// the move costs little and the block's front stays warm in the cache.
constexpr uint32_t CHEAP_MOVE = 4096;
// A growing block gets room for up to four wants (at most this much), so
// that the held rest of a unit moves once per few units, not once per unit.
constexpr uint64_t SPARE_ROOM_LIMIT = 256 * 1024;

// Records the keyed error and answers false, so callers can return it.
template <typename... Args>
bool Fail(CApiError& error, const char* pszKey, const Args&... args)
{
    SetKeyError(error, 0x301, pszKey, args...);
    return false;
}

bool FailMemory(CApiError& error, uint64_t nSize)
{
    return Fail(error, "QVERR_NOT_ENOUGH_MEMORY", CFormattableData(static_cast<int64_t>(nSize)));
}

// Makes the block hold at least nSize bytes, keeping its contents; grows to
// the next multiple of nStep.  On failure the buffer is unchanged.
bool Reserve(CCharBuffer& buffer, uint64_t nSize, uint64_t nStep = CCharBuffer::GROWTH_STEP)
{
    if (buffer.m_pData != nullptr && buffer.m_nCapacity >= nSize)
        return true;
    if (nSize > UINT32_MAX)
        return false;
    uint64_t nNewCapacity = (nSize + nStep - 1) / nStep * nStep;
    if (nNewCapacity == 0)
        nNewCapacity = nStep;
    void* pBlock = realloc(buffer.m_pData, nNewCapacity);
    if (pBlock == nullptr)
        return false;
    buffer.m_pData = static_cast<char*>(pBlock);
    buffer.m_nCapacity = nNewCapacity;
    return true;
}

// The construction-time reservation; a failure leaves the buffer empty.
void ReserveInitial(CCharBuffer& buffer)
{
    buffer.m_pData = static_cast<char*>(malloc(INITIAL_RESERVATION));
    buffer.m_nCapacity = buffer.m_pData != nullptr ? INITIAL_RESERVATION : 0;
}

unsigned char* AsBytes(char* p)
{
    return reinterpret_cast<unsigned char*>(p);
}

} // namespace

CStreamCipher::~CStreamCipher() = default;

void CStreamCipher::ProcessInto(const unsigned char* pIn, unsigned char* pOut, uint32_t nLength)
{
    if (pIn != pOut && nLength != 0)
        memcpy(pOut, pIn, nLength);
    ProcessData(pOut, nLength);
}

CStreamFilter::~CStreamFilter() = default;

// ---------------------------------------------------------------------------
// receive block

char* CReceiveBlock::MakeRoom(uint32_t nWant, uint32_t& nRoom, uint32_t& nShift)
{
    nShift = 0;
    const uint32_t nHeld = m_nEnd - m_nStart;
    const uint64_t nFree = m_Block.m_pData != nullptr ? m_Block.m_nCapacity - m_nEnd : 0;
    if (m_nStart != 0 && (nHeld <= CHEAP_MOVE || nFree < nWant)) {
        if (nHeld != 0)
            memmove(m_Block.m_pData, m_Block.m_pData + m_nStart, nHeld);
        nShift = m_nStart;
        m_nStart = 0;
        m_nEnd = nHeld;
    }
    // Growing by half at least keeps a stream of rising wants from moving
    // the block again and again.
    const uint64_t nRequired = uint64_t(m_nEnd) + nWant;
    if (m_Block.m_pData == nullptr || m_Block.m_nCapacity < nRequired) {
        const uint64_t nHalfMore = m_Block.m_pData != nullptr ? m_Block.m_nCapacity + m_Block.m_nCapacity / 2 : 0;
        const uint64_t nGrown = std::max(nHalfMore, std::min(uint64_t(nWant) * 4, SPARE_ROOM_LIMIT));
        if (!Reserve(m_Block, std::max(nRequired, std::min<uint64_t>(nGrown, UINT32_MAX)), RECEIVE_GROWTH_STEP))
            return nullptr;
    }
    nRoom = static_cast<uint32_t>(
        std::min<uint64_t>(m_Block.m_nCapacity - m_nEnd, CStreamFilter::MAX_RECEIVE_SPACE));
    return m_Block.m_pData + m_nEnd;
}

// ---------------------------------------------------------------------------
// pass-through filter

bool CNoFilter::Encode(const char* pData, uint32_t nLength, bool, const char*& pPackets,
                       int32_t& nPacketsLength, CApiError&)
{
    pPackets = pData;
    nPacketsLength = static_cast<int32_t>(nLength);
    return true;
}

bool CNoFilter::Decode(const char* pData, uint32_t nLength, const char*& pDecoded, int32_t& nDecodedLength,
                       CApiError&)
{
    pDecoded = pData;
    nDecodedLength = static_cast<int32_t>(nLength);
    return true;
}

char* CNoFilter::ReceiveSpace(uint32_t nWant, uint32_t& nRoom, CApiError& error)
{
    uint32_t nShift = 0;
    char* pSpace = m_Received.MakeRoom(std::max<uint32_t>(nWant, 1), nRoom, nShift);
    if (pSpace == nullptr)
        FailMemory(error, uint64_t(m_Received.m_nEnd) + nWant);
    return pSpace;
}

bool CNoFilter::CommitReceived(uint32_t nLength, CApiError&)
{
    m_Received.m_nEnd += nLength;
    return true;
}

void CNoFilter::TakeDecoded(void* pDst, uint32_t nLength)
{
    if (nLength == 0)
        return;
    memcpy(pDst, m_Received.m_Block.m_pData + m_Received.m_nStart, nLength);
    m_Received.m_nStart += nLength;
    if (m_Received.m_nStart == m_Received.m_nEnd)
        m_Received.m_nStart = m_Received.m_nEnd = 0;
}

// ---------------------------------------------------------------------------
// crypto filter: sending

CCryptoFilter::CCryptoFilter(CStreamCipher* pDecodeCipher, CStreamCipher* pEncodeCipher)
    : m_pDecodeCipher(pDecodeCipher), m_pEncodeCipher(pEncodeCipher)
{
    ReserveInitial(m_Received.m_Block);
    ReserveInitial(m_PacketBuffer);
}

CCryptoFilter::~CCryptoFilter()
{
    delete m_pDecodeCipher;
    delete m_pEncodeCipher;
}

bool CCryptoFilter::Encode(const char* pData, uint32_t nLength, bool bFlush, const char*& pPackets,
                           int32_t& nPacketsLength, CApiError& error)
{
    nPacketsLength = 0;
    if (nLength > MAX_ENCODE_LENGTH)
        return Fail(error, "QVERR_INVALID_BUFFER_SIZE", CFormattableData(static_cast<int64_t>(nLength)));
    if (nLength != 0) {
        // Room for the pending packet, the new data and the checksum.
        const uint64_t nSize = uint64_t(m_nPacketCount) + nLength + 4;
        if (!Reserve(m_PacketBuffer, nSize))
            return FailMemory(error, nSize);
        if (m_nPacketCount == 4 && nLength > PACKET_THRESHOLD - 4) {
            // The input makes a packet on its own: it is summed and
            // enciphered from the caller's memory into the packet, step by
            // step, without a copy of its own.
            char* pPacket = m_PacketBuffer.m_pData;
            PutBigEndian32(pPacket, nLength);
            m_pEncodeCipher->ProcessData(AsBytes(pPacket), 4);
            const auto* pIn = reinterpret_cast<const unsigned char*>(pData);
            uint32_t nSum = ADLER32_START;
            for (uint32_t nDone = 0; nDone < nLength;) {
                const uint32_t nStep = std::min(nLength - nDone, CACHE_STEP);
                nSum = Adler32Update(nSum, pIn + nDone, nStep);
                m_pEncodeCipher->ProcessInto(pIn + nDone, AsBytes(pPacket + 4 + nDone), nStep);
                nDone += nStep;
            }
            PutBigEndian32(pPacket + 4 + nLength, nSum);
            m_pEncodeCipher->ProcessData(AsBytes(pPacket + 4 + nLength), 4);
            pPackets = pPacket;
            nPacketsLength = static_cast<int32_t>(nLength + 8);
            m_PacketBuffer.m_nUsedLength = 0;
            return true;
        }
        memcpy(m_PacketBuffer.m_pData + m_nPacketCount, pData, nLength);
        m_nPacketCount += nLength;
        m_PacketBuffer.m_nUsedLength = m_nPacketCount;
    }

    if (m_nPacketCount <= PACKET_THRESHOLD && !(bFlush && m_nPacketCount > 4))
        return true;

    const uint32_t nPayload = m_nPacketCount - 4;
    SealPacket(nPayload);
    pPackets = m_PacketBuffer.m_pData;
    nPacketsLength = static_cast<int32_t>(nPayload + 8);
    m_nPacketCount = 4;
    m_PacketBuffer.m_nUsedLength = 0;
    return true;
}

void CCryptoFilter::SealPacket(uint32_t nPayload)
{
    char* pPacket = m_PacketBuffer.m_pData;
    PutBigEndian32(pPacket, nPayload);
    // The payload is summed a step ahead of the cipher, which enciphers the
    // length field with the first step and the checksum with the last.
    uint32_t nSum = ADLER32_START;
    uint32_t nCiphered = 0;
    for (uint32_t nSummed = 0; nSummed < nPayload;) {
        const uint32_t nStep = std::min(nPayload - nSummed, CACHE_STEP);
        nSum = Adler32Update(nSum, pPacket + 4 + nSummed, nStep);
        nSummed += nStep;
        if (nSummed == nPayload)
            break;
        m_pEncodeCipher->ProcessData(AsBytes(pPacket + nCiphered), 4 + nSummed - nCiphered);
        nCiphered = 4 + nSummed;
    }
    PutBigEndian32(pPacket + 4 + nPayload, nSum);
    m_pEncodeCipher->ProcessData(AsBytes(pPacket + nCiphered), nPayload + 8 - nCiphered);
}

// ---------------------------------------------------------------------------
// crypto filter: receiving

char* CCryptoFilter::ReceiveSpace(uint32_t nWant, uint32_t& nRoom, CApiError& error)
{
    uint32_t nShift = 0;
    char* pSpace = m_Received.MakeRoom(std::max<uint32_t>(nWant, 1), nRoom, nShift);
    m_nCheckedEnd -= nShift;
    if (pSpace == nullptr)
        FailMemory(error, uint64_t(m_Received.m_nEnd) + nWant);
    return pSpace;
}

bool CCryptoFilter::CommitReceived(uint32_t nLength, CApiError& error)
{
    // Received bytes are deciphered once, on arrival, whether or not they
    // complete a packet: the keystream must stay in step with the sender's.
    // Each step is checked while it is still in the cache.
    char* pData = m_Received.m_Block.m_pData;
    for (uint32_t nDone = 0; nDone < nLength;) {
        const uint32_t nStep = std::min(nLength - nDone, CACHE_STEP);
        m_pDecodeCipher->ProcessData(AsBytes(pData + m_Received.m_nEnd), nStep);
        m_Received.m_nEnd += nStep;
        nDone += nStep;
        if (!CheckPackets(m_Received.m_nEnd, error))
            return false;
    }
    return true;
}

bool CCryptoFilter::CheckPackets(uint32_t nEnd, CApiError& error)
{
    const char* pData = m_Received.m_Block.m_pData;
    // A packet is looked at once its length field and at least one more
    // byte than the smallest packet needs are there.
    while (nEnd - m_nCheckedEnd >= 9) {
        const char* pPacket = pData + m_nCheckedEnd;
        const uint32_t nHeld = nEnd - m_nCheckedEnd;
        const uint32_t nPayload = GetBigEndian32(pPacket);
        // A length the encoder can never produce (0, or above its largest
        // packet) means a broken or hostile peer; refusing it also keeps the
        // sums below far from any overflow.
        if (nPayload == 0 || nPayload > MAX_PACKET_PAYLOAD)
            return Fail(error, "QVERR_INVALID_BUFFER_SIZE", CFormattableData(static_cast<int64_t>(nPayload)));
        const uint32_t nArrived = std::min(nHeld - 4, nPayload);
        if (nArrived > m_nSummed) {
            m_nRunningSum = Adler32Update(m_nRunningSum, pPacket + 4 + m_nSummed, nArrived - m_nSummed);
            m_nSummed = nArrived;
        }
        if (uint64_t(nHeld) < uint64_t(nPayload) + 8)
            return true;
        if (m_nRunningSum != GetBigEndian32(pPacket + 4 + nPayload))
            return Fail(error, "QVERR_STREAM_CHECKSUM_INVALID");
        if (m_nTakeLeft == 0) {
            m_Received.m_nStart = m_nCheckedEnd + 4;
            m_nTakeLeft = nPayload;
        }
        m_nReady += nPayload;
        m_nCheckedEnd += nPayload + 8;
        m_nSummed = 0;
        m_nRunningSum = ADLER32_START;
    }
    return true;
}

void CCryptoFilter::TakeDecoded(void* pDst, uint32_t nLength)
{
    auto* pOut = static_cast<char*>(pDst);
    const char* pData = m_Received.m_Block.m_pData;
    while (nLength != 0 && m_nTakeLeft != 0) {
        const uint32_t n = std::min(nLength, m_nTakeLeft);
        memcpy(pOut, pData + m_Received.m_nStart, n);
        pOut += n;
        nLength -= n;
        m_nReady -= n;
        m_nTakeLeft -= n;
        m_Received.m_nStart += n;
        if (m_nTakeLeft == 0) {
            // Past the checksum to the next checked packet's payload, if any.
            m_Received.m_nStart += 4;
            if (m_Received.m_nStart != m_nCheckedEnd) {
                m_nTakeLeft = GetBigEndian32(pData + m_Received.m_nStart);
                m_Received.m_nStart += 4;
            }
        }
    }
}

bool CCryptoFilter::Decode(const char* pData, uint32_t nLength, const char*& pDecoded, int32_t& nDecodedLength,
                           CApiError& error)
{
    nDecodedLength = 0;
    if (nLength > MAX_DECODE_LENGTH)
        return Fail(error, "QVERR_INVALID_BUFFER_SIZE", CFormattableData(static_cast<int64_t>(nLength)));
    if (nLength == 0)
        return true;
    uint32_t nRoom = 0;
    char* pSpace = ReceiveSpace(nLength, nRoom, error);
    if (pSpace == nullptr)
        return false;
    memcpy(pSpace, pData, nLength);
    if (!CommitReceived(nLength, error))
        return false;
    if (m_nReady == 0)
        return true;
    // A call takes at most MAX_DECODE_LENGTH bytes, so what is ready fits.
    const uint64_t nJoined = m_nReady;
    if (!Reserve(m_DecodedBuffer, nJoined))
        return FailMemory(error, nJoined);
    TakeDecoded(m_DecodedBuffer.m_pData, static_cast<uint32_t>(nJoined));
    m_DecodedBuffer.m_nUsedLength = static_cast<uint32_t>(nJoined);
    pDecoded = m_DecodedBuffer.m_pData;
    nDecodedLength = static_cast<int32_t>(nJoined);
    return true;
}

int32_t CCryptoFilter::BytesNeeded()
{
    const uint32_t nHeld = m_Received.m_nEnd - m_nCheckedEnd;
    if (nHeld <= 8)
        return static_cast<int32_t>(9 - nHeld);
    const uint32_t nPayload = GetBigEndian32(m_Received.m_Block.m_pData + m_nCheckedEnd);
    // The next Decode refuses such a length; one more byte brings that on.
    if (nPayload == 0 || nPayload > MAX_PACKET_PAYLOAD)
        return 1;
    const int64_t nMissing = int64_t(nPayload) + 8 - int64_t(nHeld);
    return nMissing < 0 ? 0 : static_cast<int32_t>(nMissing);
}
