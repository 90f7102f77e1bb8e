#include "api/cryptofilter.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/keyerror.h"
#include "util/bigendian.h"

namespace {

constexpr uint32_t INITIAL_RESERVATION = 4096;

// Records the keyed error and answers false, so callers can return it.
template <typename... Args>
bool Fail(CApiError& error, const char* pszKey, const Args&... args)
{
    SetKeyError(error, 0x301, pszKey, args...);
    return false;
}

// Makes the block hold at least nSize bytes, keeping its contents; grows to
// the next multiple of the growth step.  On failure the buffer is unchanged.
bool Reserve(CCharBuffer& buffer, uint64_t nSize)
{
    if (buffer.m_pData != nullptr && buffer.m_nCapacity >= nSize)
        return true;
    if (nSize > UINT32_MAX)
        return false;
    const uint64_t nNewCapacity =
        (nSize + CCharBuffer::GROWTH_STEP - 1) / CCharBuffer::GROWTH_STEP * CCharBuffer::GROWTH_STEP;
    void* pBlock = realloc(buffer.m_pData, nNewCapacity == 0 ? CCharBuffer::GROWTH_STEP : nNewCapacity);
    if (pBlock == nullptr)
        return false;
    buffer.m_pData = static_cast<char*>(pBlock);
    buffer.m_nCapacity = nNewCapacity == 0 ? CCharBuffer::GROWTH_STEP : nNewCapacity;
    return true;
}

// The construction-time reservation; a failure leaves the buffer empty.
void ReserveInitial(CCharBuffer& buffer)
{
    buffer.m_pData = static_cast<char*>(malloc(INITIAL_RESERVATION));
    buffer.m_nCapacity = buffer.m_pData != nullptr ? INITIAL_RESERVATION : 0;
}

uint32_t Checksum(const char* pPayload, uint32_t nLength)
{
    return static_cast<uint32_t>(
        adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(pPayload), nLength));
}

} // namespace

CStreamCipher::~CStreamCipher() = default;

CStreamFilter::~CStreamFilter() = default;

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

CCryptoFilter::CCryptoFilter(CStreamCipher* pDecodeCipher, CStreamCipher* pEncodeCipher)
    : m_pDecodeCipher(pDecodeCipher), m_pEncodeCipher(pEncodeCipher)
{
    ReserveInitial(m_ReceiveBuffer);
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
    if (nLength != 0) {
        if (nLength > MAX_ENCODE_LENGTH)
            return Fail(error, "QVERR_INVALID_BUFFER_SIZE",
                        CFormattableData(static_cast<int64_t>(nLength)));
        // Room for the pending packet, the new data and the checksum.
        const uint64_t nSize = uint64_t(m_nPacketCount) + nLength + 4;
        if (!Reserve(m_PacketBuffer, nSize))
            return Fail(error, "QVERR_NOT_ENOUGH_MEMORY",
                        CFormattableData(static_cast<int64_t>(nSize)));
        memcpy(m_PacketBuffer.m_pData + m_nPacketCount, pData, nLength);
        m_nPacketCount += nLength;
        m_PacketBuffer.m_nUsedLength = m_nPacketCount;
    }

    if (m_nPacketCount <= PACKET_THRESHOLD && !(bFlush && m_nPacketCount > 4))
        return true;

    const uint32_t nPayload = m_nPacketCount - 4;
    char* pPacket = m_PacketBuffer.m_pData;
    PutBigEndian32(pPacket, nPayload);
    PutBigEndian32(pPacket + 4 + nPayload, Checksum(pPacket + 4, nPayload));
    m_pEncodeCipher->ProcessData(reinterpret_cast<unsigned char*>(pPacket), nPayload + 8);
    pPackets = pPacket;
    nPacketsLength = static_cast<int32_t>(nPayload + 8);
    m_nPacketCount = 4;
    m_PacketBuffer.m_nUsedLength = 0;
    return true;
}

bool CCryptoFilter::Decode(const char* pData, uint32_t nLength, const char*& pDecoded, int32_t& nDecodedLength,
                           CApiError& error)
{
    nDecodedLength = 0;
    if (nLength > MAX_DECODE_LENGTH)
        return Fail(error, "QVERR_INVALID_BUFFER_SIZE",
                    CFormattableData(static_cast<int64_t>(nLength)));
    if (nLength == 0)
        return true;

    // Received bytes are deciphered once, on arrival, whether or not they
    // complete a packet: the keystream must stay in step with the sender's.
    const uint64_t nNeeded = uint64_t(m_nReceiveCount) + nLength;
    if (!Reserve(m_ReceiveBuffer, nNeeded))
        return Fail(error, "QVERR_NOT_ENOUGH_MEMORY",
                    CFormattableData(static_cast<int64_t>(nNeeded)));
    char* pNew = m_ReceiveBuffer.m_pData + m_nReceiveCount;
    memcpy(pNew, pData, nLength);
    m_pDecodeCipher->ProcessData(reinterpret_cast<unsigned char*>(pNew), nLength);
    m_nReceiveCount += nLength;
    m_ReceiveBuffer.m_nUsedLength = m_nReceiveCount;

    if (m_nReceiveCount < 9)
        return true;

    const char* pReceived = m_ReceiveBuffer.m_pData;
    uint64_t nOffset = 0;
    uint64_t nJoined = 0;
    do {
        const uint32_t nPayload = GetBigEndian32(pReceived + nOffset);
        // A length the encoder can never produce (0, or above its largest
        // packet) means a broken or hostile peer; refusing it also keeps the
        // sums below far from any overflow.
        if (nPayload == 0 || nPayload > MAX_PACKET_PAYLOAD)
            return Fail(error, "QVERR_INVALID_BUFFER_SIZE",
                        CFormattableData(static_cast<int64_t>(nPayload)));
        if (nOffset + 8 + nPayload > m_nReceiveCount)
            break;
        const char* pPayload = pReceived + nOffset + 4;
        if (Checksum(pPayload, nPayload) != GetBigEndian32(pPayload + nPayload))
            return Fail(error, "QVERR_STREAM_CHECKSUM_INVALID");
        if (!Reserve(m_DecodedBuffer, nJoined + nPayload))
            return Fail(error, "QVERR_NOT_ENOUGH_MEMORY",
                        CFormattableData(static_cast<int64_t>(nJoined + nPayload)));
        memcpy(m_DecodedBuffer.m_pData + nJoined, pPayload, nPayload);
        nJoined += nPayload;
        nOffset += uint64_t(nPayload) + 8;
    } while (m_nReceiveCount - nOffset >= 9);

    if (nOffset > 0) {
        m_DecodedBuffer.m_nUsedLength = static_cast<uint32_t>(nJoined);
        pDecoded = m_DecodedBuffer.m_pData;
        nDecodedLength = static_cast<int32_t>(nJoined);
        const uint32_t nRest = m_nReceiveCount - static_cast<uint32_t>(nOffset);
        memmove(m_ReceiveBuffer.m_pData, m_ReceiveBuffer.m_pData + nOffset, nRest);
        m_nReceiveCount = nRest;
        m_ReceiveBuffer.m_nUsedLength = nRest;
    }
    return true;
}

int32_t CCryptoFilter::BytesNeeded()
{
    if (m_nReceiveCount <= 8)
        return static_cast<int32_t>(9 - m_nReceiveCount);
    const uint32_t nPayload = GetBigEndian32(m_ReceiveBuffer.m_pData);
    // The next Decode refuses such a length; one more byte brings that on.
    if (nPayload == 0 || nPayload > MAX_PACKET_PAYLOAD)
        return 1;
    const int64_t nMissing = int64_t(nPayload) + 8 - int64_t(m_nReceiveCount);
    return nMissing < 0 ? 0 : static_cast<int32_t>(nMissing);
}
