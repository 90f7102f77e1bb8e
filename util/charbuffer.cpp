#include "util/charbuffer.h"

#include <cstdlib>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/keyerror.h"

namespace {

template <typename... Args>
void SetDataError(CApiError* pError, const char* pszKey, const Args&... args)
{
    if (pError != nullptr)
        SetKeyError(*pError, 0x301, pszKey, args...);
}

} // namespace

CCharBuffer::~CCharBuffer()
{
    free(m_pData);
}

bool CCharBuffer::Append(const void* pBytes, unsigned nLength, CApiError* pError)
{
    const uint64_t nOldRequested = m_nRequestedSize;
    // The used length is a 32-bit count: a sum that does not fit cannot be
    // held and is reported like a failed growth instead of wrapping around.
    const uint64_t nNeeded = static_cast<uint64_t>(m_nUsedLength) + nLength;
    m_nRequestedSize = nNeeded;

    if (nNeeded > UINT32_MAX) {
        m_nRequestedSize = nOldRequested;
        SetDataError(pError, "QVERR_NOT_ENOUGH_MEMORY",
                     CFormattableData(static_cast<int64_t>(nNeeded)));
        return false;
    }
    if (nLength == 0)
        return true;

    if (m_pData == nullptr || m_nCapacity < nNeeded) {
        const uint64_t nNewCapacity = (nNeeded + GROWTH_STEP - 1) / GROWTH_STEP * GROWTH_STEP;
        void* pBlock = realloc(m_pData, nNewCapacity);
        if (pBlock == nullptr) {
            m_nRequestedSize = nOldRequested;
            SetDataError(pError, "QVERR_NOT_ENOUGH_MEMORY",
                         CFormattableData(static_cast<int64_t>(nNeeded)));
            return false;
        }
        m_pData = static_cast<char*>(pBlock);
        m_nCapacity = nNewCapacity;
    }
    memcpy(m_pData + m_nUsedLength, pBytes, nLength);
    m_nUsedLength += nLength;
    return true;
}

bool CCharBuffer::Reserve(uint64_t nLength, CApiError* pError)
{
    const uint64_t nOldRequested = m_nRequestedSize;
    m_nRequestedSize = nLength;
    if (m_pData != nullptr && m_nCapacity >= nLength)
        return true;
    if (nLength == 0)
        return true;
    const uint64_t nNewCapacity = (nLength + GROWTH_STEP - 1) / GROWTH_STEP * GROWTH_STEP;
    // A size that wrapped while rounding cannot be held.
    void* pBlock = nNewCapacity >= nLength ? realloc(m_pData, nNewCapacity) : nullptr;
    if (pBlock == nullptr) {
        m_nRequestedSize = nOldRequested;
        SetDataError(pError, "QVERR_NOT_ENOUGH_MEMORY", CFormattableData(static_cast<int64_t>(nLength)));
        return false;
    }
    m_pData = static_cast<char*>(pBlock);
    m_nCapacity = nNewCapacity;
    return true;
}

bool CCharBuffer::Extract(void* pDestination, unsigned nLength, CApiError* pError)
{
    if (nLength > m_nUsedLength) {
        SetDataError(pError, "QVERR_NOT_ENOUGH_DATA",
                     CFormattableData(static_cast<int64_t>(nLength)),
                     CFormattableData(static_cast<int64_t>(m_nUsedLength)));
        return false;
    }
    if (nLength == 0)
        return true;
    memcpy(pDestination, m_pData, nLength);
    memmove(m_pData, m_pData + nLength, m_nUsedLength - nLength);
    m_nUsedLength -= nLength;
    return true;
}
