#include "util/charbuffer.h"

#include <cstdlib>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

namespace {

// Catalogue numbers of the keys this buffer reports, used when the catalogue
// gives none (no resource package installed), so that the record always
// holds an error.
constexpr int64_t QVERR_NOT_ENOUGH_DATA_NUMBER = 102000;
constexpr int64_t QVERR_NOT_ENOUGH_MEMORY_NUMBER = 101002;

template <typename... Args>
void SetDataError(CApiError* pError, int64_t nNumber, const char* pszKey, const Args&... args)
{
    if (pError == nullptr)
        return;
    CTranslatedLocalizedString text(pszKey, args...);
    pError->SetError(static_cast<long>(text.m_nNumber > 0 ? text.m_nNumber : nNumber),
                     text.m_sText.c_str(), 0x301);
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
        SetDataError(pError, QVERR_NOT_ENOUGH_MEMORY_NUMBER, "QVERR_NOT_ENOUGH_MEMORY",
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
            SetDataError(pError, QVERR_NOT_ENOUGH_MEMORY_NUMBER, "QVERR_NOT_ENOUGH_MEMORY",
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

bool CCharBuffer::Extract(void* pDestination, unsigned nLength, CApiError* pError)
{
    if (nLength > m_nUsedLength) {
        SetDataError(pError, QVERR_NOT_ENOUGH_DATA_NUMBER, "QVERR_NOT_ENOUGH_DATA",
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
