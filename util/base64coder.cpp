#include "util/base64coder.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "util/base64text.h"

unsigned char CBase64Coder::m_DecodeTable[256];
std::atomic<bool> CBase64Coder::m_Init{false};

namespace {

constexpr uint64_t BUFFER_STEP = 4096;
constexpr unsigned char PAD_VALUE = 0xFF;
constexpr unsigned char OTHER_VALUE = 0xFE;

std::once_flag s_TableOnce;

// Makes the buffer hold more than nSize elements, zero-filled.  Capacity is
// the smallest multiple of the step above nSize, so one element always
// remains for the terminating NUL behind the data.
template <typename T>
void ReserveBuffer(std::unique_ptr<T[]>& pBuffer, uint64_t& nCapacity, uint64_t& nUsed, uint64_t nSize)
{
    if (nCapacity <= nSize) {
        if (nSize > UINT64_MAX - BUFFER_STEP)
            throw std::bad_alloc();
        const uint64_t nNew = (nSize / BUFFER_STEP + 1) * BUFFER_STEP;
        pBuffer.reset();
        nCapacity = 0;
        pBuffer = std::make_unique_for_overwrite<T[]>(nNew);
        nCapacity = nNew;
    }
    memset(pBuffer.get(), 0, nCapacity * sizeof(T));
    nUsed = 0;
}

// True when the nLength bytes at p share a byte with the buffer of nCapacity
// elements of type T.
template <typename T>
bool Overlaps(const void* p, uint64_t nLength, const std::unique_ptr<T[]>& pBuffer, uint64_t nCapacity)
{
    if (p == nullptr || nLength == 0 || !pBuffer)
        return false;
    const auto nStart = reinterpret_cast<uintptr_t>(p);
    const auto nBufferStart = reinterpret_cast<uintptr_t>(pBuffer.get());
    return nStart < nBufferStart + nCapacity * sizeof(T) && nBufferStart < nStart + nLength;
}

} // namespace

bool CBase64Coder::IsOwnBuffer(const void* p, uint64_t nLength) const
{
    return Overlaps(p, nLength, m_pDecoded, m_nDecodedCapacity) ||
           Overlaps(p, nLength, m_pEncoded, m_nEncodedCapacity);
}

void CBase64Coder::BuildDecodeTable()
{
    memset(m_DecodeTable, OTHER_VALUE, sizeof(m_DecodeTable));
    for (size_t i = 0; i < g_Base64Alphabet.size(); ++i) {
        const auto c = static_cast<unsigned char>(g_Base64Alphabet[i]);
        m_DecodeTable[c] = static_cast<unsigned char>(i);
        m_DecodeTable[c + 0x80] = static_cast<unsigned char>(i);
    }
    m_DecodeTable[static_cast<unsigned char>('=')] = PAD_VALUE;
    m_DecodeTable[static_cast<unsigned char>('=') + 0x80] = PAD_VALUE;
    m_Init.store(true, std::memory_order_release);
}

void CBase64Coder::Encode(const unsigned char* pBytes, uint64_t nLength)
{
    if (pBytes == nullptr && nLength > 0)
        return;
    // Both buffers are refilled below: input of our own is read from a copy.
    if (IsOwnBuffer(pBytes, nLength)) {
        const std::vector<unsigned char> copy(pBytes, pBytes + nLength);
        CBase64Coder::Encode(copy.data(), nLength);
        return;
    }
    SetDecodedInput(pBytes, nLength);
    if (nLength > UINT64_MAX / 2)
        throw std::bad_alloc();
    ReserveEncoded(2 * nLength);

    CBase64Group group;
    for (uint64_t i = 0; i < nLength; i += 3) {
        const uint64_t nLeft = nLength - i;
        group.m_nCount = nLeft < 3 ? static_cast<unsigned>(nLeft) : 3;
        for (unsigned k = 0; k < 3; ++k)
            group.m_Values[k] = k < group.m_nCount ? pBytes[i + k] : 0;
        EncodeGroup(group, m_pEncoded.get() + m_nEncodedSize);
        m_nEncodedSize += 4;
    }
}

void CBase64Coder::Decode(const char* pText, uint64_t nLength)
{
    if (!m_Init.load(std::memory_order_acquire))
        std::call_once(s_TableOnce, BuildDecodeTable);
    if (pText == nullptr && nLength > 0)
        return;
    if (IsOwnBuffer(pText, nLength)) {
        const std::vector<char> copy(pText, pText + nLength);
        CBase64Coder::Decode(copy.data(), nLength);
        return;
    }

    SetEncodedInput(pText, nLength);
    ReserveDecoded(nLength);

    const auto* pChars = reinterpret_cast<const unsigned char*>(m_pEncoded.get());
    uint64_t nWrittenEnd = 0;
    for (uint64_t i = 0; i < m_nEncodedSize; i += 4) {
        const uint64_t nLeft = m_nEncodedSize - i;
        CBase64Group group;
        group.m_nCount = nLeft < 4 ? static_cast<unsigned>(nLeft) : 4;
        bool bPad[4] = {false, false, false, false};
        for (unsigned k = 0; k < group.m_nCount; ++k) {
            const unsigned char value = m_DecodeTable[pChars[i + k]];
            bPad[k] = value == PAD_VALUE;
            // Padding in the third or fourth place, or anywhere in a final
            // short group, stands for zero bits; elsewhere the value is used
            // as it is (modulo 64).
            group.m_Values[k] = bPad[k] && (k >= 2 || group.m_nCount < 4) ? 0 : value;
        }
        DecodeGroup(group, m_pDecoded.get() + m_nDecodedSize);
        nWrittenEnd = m_nDecodedSize + 3;
        if (group.m_nCount < 4)
            m_nDecodedSize += group.m_nCount - 1;
        else if (bPad[2] && bPad[3])
            m_nDecodedSize += 1;
        else if (bPad[3])
            m_nDecodedSize += 2;
        else
            m_nDecodedSize += 3;
    }
    // The last group may leave leftover bits behind the data bytes; clear
    // them so that the data stays NUL-terminated.
    if (nWrittenEnd > m_nDecodedSize)
        memset(m_pDecoded.get() + m_nDecodedSize, 0, nWrittenEnd - m_nDecodedSize);
}

void CBase64Coder::EncodeString(const char* pszText)
{
    if (pszText != nullptr)
        Encode(reinterpret_cast<const unsigned char*>(pszText), strlen(pszText));
}

void CBase64Coder::DecodeString(const char* pszText)
{
    if (pszText != nullptr)
        Decode(pszText, strlen(pszText));
}

const unsigned char* CBase64Coder::GetDecodedData() const
{
    return m_pDecoded.get();
}

const char* CBase64Coder::GetEncodedText() const
{
    return m_pEncoded.get();
}

uint64_t CBase64Coder::GetDecodedSize() const
{
    return m_nDecodedSize;
}

uint64_t CBase64Coder::GetEncodedSize() const
{
    return m_nEncodedSize;
}

void CBase64Coder::ReserveEncoded(uint64_t nSize)
{
    ReserveBuffer(m_pEncoded, m_nEncodedCapacity, m_nEncodedSize, nSize);
}

void CBase64Coder::ReserveDecoded(uint64_t nSize)
{
    ReserveBuffer(m_pDecoded, m_nDecodedCapacity, m_nDecodedSize, nSize);
}

void CBase64Coder::SetEncodedInput(const char* pText, uint64_t nLength)
{
    ReserveEncoded(nLength);
    for (uint64_t i = 0; i < nLength; ++i) {
        if (!IsSkippedChar(pText[i]))
            m_pEncoded[m_nEncodedSize++] = pText[i];
    }
}

void CBase64Coder::SetDecodedInput(const unsigned char* pBytes, uint64_t nLength)
{
    ReserveDecoded(nLength);
    if (nLength > 0)
        memcpy(m_pDecoded.get(), pBytes, nLength);
    m_nDecodedSize = nLength;
}

void CBase64Coder::EncodeGroup(const CBase64Group& group, char* pOut) const
{
    // Only the real bytes count; the bits behind them are zero.
    unsigned char bytes[3] = {0, 0, 0};
    for (unsigned k = 0; k < group.m_nCount && k < 3; ++k)
        bytes[k] = group.m_Values[k];
    unsigned char sextets[4];
    SplitSextets(bytes, sextets);
    for (unsigned k = 0; k < 4; ++k)
        pOut[k] = k <= group.m_nCount ? g_Base64Alphabet[sextets[k]] : '=';
}

void CBase64Coder::DecodeGroup(const CBase64Group& group, unsigned char* pOut) const
{
    JoinSextets(group.m_Values, pOut);
}

void CBase64Coder::SplitSextets(const unsigned char* pBytes, unsigned char* pSextets) const
{
    base64::SplitSextets(pBytes, pSextets);
}

void CBase64Coder::JoinSextets(const unsigned char* pSextets, unsigned char* pBytes) const
{
    base64::JoinSextets(pSextets, pBytes);
}

bool CBase64Coder::IsSkippedChar(char c) const
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x07 && b <= 0x0D) || b == 0x20;
}
