#include "util/chunkedbytequeue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"

namespace {

// No queue can hold more than the address space allows: a wish beyond this
// fails at once instead of allocating blocks until memory runs out.
constexpr uint64_t MAX_QUEUE_BYTES = PTRDIFF_MAX;

// The system error of the failed allocation, followed by the translated
// "not enough memory" text with the requested amount.
void SetMemoryError(CApiError& error, int nSystemError, uint64_t nArgument)
{
    errno = nSystemError != 0 ? nSystemError : ENOMEM;
    error.SetSystemError();
    const CTranslatedLocalizedString text("QVERR_NOT_ENOUGH_MEMORY", CFormattableData(nArgument));
    error.AddErrorText(text.m_sText.c_str());
}

} // namespace

CChunkedByteQueue::~CChunkedByteQueue()
{
    Clear();
}

void CChunkedByteQueue::Clear()
{
    for (char* pBlock : m_Blocks)
        free(pBlock);
    m_Blocks.clear();
    m_nHead = 0;
    m_nLength = 0;
    m_nSpare = 0;
}

void* CChunkedByteQueue::AllocateBlock()
{
    return malloc(BLOCK_SIZE);
}

bool CChunkedByteQueue::GrowSpare(uint64_t nCount, uint64_t nArgument, CApiError& error)
{
    if (nCount > MAX_QUEUE_BYTES - m_nHead - m_nLength) {
        SetMemoryError(error, ENOMEM, nArgument);
        return false;
    }
    while (m_nSpare < nCount) {
        errno = 0;
        void* pBlock = AllocateBlock();
        if (pBlock == nullptr) {
            SetMemoryError(error, errno, nArgument);
            return false;
        }
        try {
            m_Blocks.push_back(static_cast<char*>(pBlock));
        } catch (const std::bad_alloc&) {
            free(pBlock);
            SetMemoryError(error, ENOMEM, nArgument);
            return false;
        }
        m_nSpare += BLOCK_SIZE;
    }
    return true;
}

bool CChunkedByteQueue::Reserve(uint64_t nTotal, CApiError& error)
{
    const uint64_t nUsed = m_nHead + m_nLength;
    if (nUsed + m_nSpare >= nTotal)
        return true;
    return GrowSpare(nTotal - nUsed, nTotal, error);
}

void CChunkedByteQueue::RegainConsumedSpace()
{
    const size_t nConsumedBlocks = m_nHead / BLOCK_SIZE;
    if (nConsumedBlocks > 0) {
        // Consumed blocks go to the back, where they become spare space.
        std::rotate(m_Blocks.begin(), m_Blocks.begin() + static_cast<ptrdiff_t>(nConsumedBlocks),
                    m_Blocks.end());
        m_nHead -= nConsumedBlocks * BLOCK_SIZE;
        m_nSpare += nConsumedBlocks * BLOCK_SIZE;
    }
    // Data that lies within the first block moves to its start.
    if (m_nHead > 0 && m_nHead + m_nLength <= BLOCK_SIZE - 1) {
        memmove(m_Blocks.front(), m_Blocks.front() + m_nHead, m_nLength);
        m_nSpare += m_nHead;
        m_nHead = 0;
    }
}

template <typename Fn>
void CChunkedByteQueue::ForEachPiece(size_t nPosition, size_t nCount, Fn fn) const
{
    size_t nDone = 0;
    while (nDone < nCount) {
        const size_t nBlock = nPosition / BLOCK_SIZE;
        const size_t nOffset = nPosition % BLOCK_SIZE;
        const size_t nPart = std::min(nCount - nDone, BLOCK_SIZE - nOffset);
        fn(m_Blocks[nBlock] + nOffset, nPart, nDone);
        nPosition += nPart;
        nDone += nPart;
    }
}

bool CChunkedByteQueue::Append(const void* pData, size_t nCount, CApiError& error)
{
    if (nCount == 0)
        return true;
    if (m_nSpare < nCount) {
        RegainConsumedSpace();
        if (m_nSpare < nCount && !GrowSpare(nCount, nCount, error))
            return false;
    }
    return AppendReserved(pData, nCount);
}

bool CChunkedByteQueue::AppendReserved(const void* pData, size_t nCount)
{
    if (nCount > m_nSpare)
        return false;
    const char* pSource = static_cast<const char*>(pData);
    ForEachPiece(m_nHead + m_nLength, nCount, [pSource](char* pBlock, size_t nPart, size_t nDone) {
        memcpy(pBlock, pSource + nDone, nPart);
    });
    m_nSpare -= nCount;
    m_nLength += nCount;
    return true;
}

bool CChunkedByteQueue::Overwrite(const void* pData, int64_t nOffset, size_t nCount)
{
    if (nOffset < 0 || static_cast<uint64_t>(nOffset) > m_nLength ||
        nCount > m_nLength - static_cast<size_t>(nOffset))
        return false;
    const char* pSource = static_cast<const char*>(pData);
    ForEachPiece(m_nHead + static_cast<size_t>(nOffset), nCount,
                 [pSource](char* pBlock, size_t nPart, size_t nDone) {
                     memcpy(pBlock, pSource + nDone, nPart);
                 });
    return true;
}

void CChunkedByteQueue::Consume(size_t nCount)
{
    m_nHead += nCount;
    m_nLength -= nCount;
    if (m_nLength == 0) {
        m_nSpare += m_nHead;
        m_nHead = 0;
    }
}

bool CChunkedByteQueue::Read(void* pBuffer, size_t nCount, CApiError& error)
{
    if (nCount > m_nLength) {
        if (nCount > 0)
            memset(pBuffer, 0, nCount);
        SetKeyError(error, 0x301, "QVERR_NOT_ENOUGH_DATA", nCount, m_nLength);
        return false;
    }
    char* pTarget = static_cast<char*>(pBuffer);
    ForEachPiece(m_nHead, nCount, [pTarget](char* pBlock, size_t nPart, size_t nDone) {
        memcpy(pTarget + nDone, pBlock, nPart);
    });
    Consume(nCount);
    return true;
}

size_t CChunkedByteQueue::Skip(size_t nCount)
{
    Consume(std::min(nCount, m_nLength));
    return m_nLength;
}
