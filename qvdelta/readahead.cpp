#include "qvdelta/readahead.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ombrixapi/apierror.h"

QvReadAheadReader::QvReadAheadReader(QvDataReader* pInner, int32_t nBuffer)
    : m_pInner(pInner), m_nCapacity(nBuffer > 0 ? nBuffer : kDefaultBuffer)
{
}

QvReadAheadReader::~QvReadAheadReader() = default;

int64_t QvReadAheadReader::GetPosition()
{
    return m_nFilled > 0 ? m_nStart + m_nUsed : m_pInner->GetPosition();
}

int32_t QvReadAheadReader::Fill(CApiError& error)
{
    // One read of the wrapped reader: a short piece is handed out as it is
    // and the next fill goes on from its end.
    const int64_t nStart = m_pInner->GetPosition();
    Drop();
    const int32_t nGot = m_pInner->Read(m_pBuffer.get(), m_nCapacity, error);
    if (nGot > 0) {
        m_nStart = nStart;
        m_nFilled = nGot;
    }
    return nGot;
}

int32_t QvReadAheadReader::Read(void* pBuffer, int32_t nLength, CApiError& error)
{
    if (nLength <= 0)
        return 0;
    if (!m_pBuffer && !m_bNoBuffer) {
        m_pBuffer.reset(new (std::nothrow) unsigned char[static_cast<size_t>(m_nCapacity)]);
        m_bNoBuffer = !m_pBuffer;
    }
    auto* pOut = static_cast<unsigned char*>(pBuffer);
    int32_t nDone = 0;
    while (nDone < nLength) {
        if (m_nUsed < m_nFilled) {
            const int32_t nCopy = std::min(nLength - nDone, m_nFilled - m_nUsed);
            std::memcpy(pOut + nDone, m_pBuffer.get() + m_nUsed, static_cast<size_t>(nCopy));
            m_nUsed += nCopy;
            nDone += nCopy;
            continue;
        }
        // The buffer is spent: the wrapped reader stands at the position.
        Drop();
        const int32_t nLeft = nLength - nDone;
        int32_t nGot = 0;
        if (m_bNoBuffer || nLeft >= m_nCapacity)
            nGot = m_pInner->Read(pOut + nDone, nLeft, error);
        else
            nGot = Fill(error);
        if (nGot < 0) {
            Drop();
            return -1;
        }
        if (nGot == 0)
            break;
        if (m_nFilled == 0)
            nDone += nGot;
    }
    return nDone;
}

bool QvReadAheadReader::Seek(int64_t nOffset, int nWhence, CApiError& error)
{
    if (m_nFilled > 0) {
        const int64_t nPosition = m_nStart + m_nUsed;
        int64_t nBase = -1;
        if (nWhence == 0)
            nBase = 0;
        else if (nWhence == 1)
            nBase = nPosition;
        else if (nWhence == 2)
            nBase = m_pInner->GetSize();
        int64_t nTarget = 0;
        // A wrapped file may hold bytes beyond its recorded size: a target
        // there is the wrapped reader's to refuse.
        if (nBase >= 0 && !__builtin_add_overflow(nBase, nOffset, &nTarget) && nTarget >= m_nStart &&
            nTarget <= m_nStart + m_nFilled && nTarget <= m_pInner->GetSize()) {
            m_nUsed = static_cast<int32_t>(nTarget - m_nStart);
            return true;
        }
        // The wrapped reader stands at the buffer's end, ahead of the
        // position seen from outside.
        const int64_t nAhead = m_nStart + m_nFilled - nPosition;
        Drop();
        int64_t nInner = nOffset;
        if (nWhence == 1 && __builtin_sub_overflow(nOffset, nAhead, &nInner))
            nInner = INT64_MIN;
        if (m_pInner->Seek(nInner, nWhence, error))
            return true;
        // A refused target leaves the position where it was.
        CApiError ignored;
        m_pInner->Seek(nPosition, 0, ignored);
        return false;
    }
    return m_pInner->Seek(nOffset, nWhence, error);
}
