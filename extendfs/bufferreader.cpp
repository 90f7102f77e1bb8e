#include <algorithm>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

QvBufferReader::QvBufferReader(const void* pBytes, int32_t nLength)
{
    if (nLength <= 0 || pBytes == nullptr)
        return;
    if (!m_Data.Reserve(static_cast<uint64_t>(nLength), nullptr))
        return;
    std::memcpy(m_Data.m_pData, pBytes, static_cast<size_t>(nLength));
    m_Data.m_nUsedLength = static_cast<uint32_t>(nLength);
    m_nSize = nLength;
}

int32_t QvBufferReader::Read(void* pBuffer, int32_t nLength, CApiError& /*error*/)
{
    if (nLength <= 0)
        return 0;
    const int32_t nCount = std::min(nLength, m_nSize - m_nPosition);
    if (nCount > 0) {
        std::memcpy(pBuffer, m_Data.m_pData + m_nPosition, static_cast<size_t>(nCount));
        m_nPosition += nCount;
    }
    return nCount;
}

bool QvBufferReader::Seek(int64_t nOffset, int nWhence, CApiError& error)
{
    // 64-bit arithmetic: an offset beyond the 32-bit range is refused rather
    // than cut to its low bits.  No target from 0 to size lies further than
    // 2^32 from the position, the start or the end.
    constexpr int64_t kReach = int64_t{1} << 32;
    const bool bInReach = nOffset > -kReach && nOffset < kReach;
    int64_t nTarget = -1;
    switch (nWhence) {
    case 0:
        nTarget = nOffset;
        break;
    case 1:
        if (bInReach)
            nTarget = m_nPosition + nOffset;
        break;
    case 2:
        if (bInReach)
            nTarget = m_nSize + nOffset;
        break;
    default:
        SetKeyError(error, 0x301, "QVERR_INVALID_SEEK_OFFSET", nOffset, nWhence);
        return false;
    }
    if (nTarget < 0 || nTarget > m_nSize) {
        SetKeyError(error, 0x301, "QVERR_INVALID_SEEK_OFFSET", nOffset, nWhence);
        return false;
    }
    m_nPosition = static_cast<int32_t>(nTarget);
    return true;
}
