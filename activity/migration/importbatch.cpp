// Array literals of a batch and its writing, with the record-by-record
// writing when the batch's statement fails.
#include "activity/migration/importbatch.h"

#include "ombrixapi/apierror.h"
#include "platform/hextext.h"

namespace migimport {

void CArrayLiteral::Separate()
{
    if (m_nCount++ > 0)
        m_sText += ',';
}

void CArrayLiteral::Add(int64_t nValue)
{
    Separate();
    m_sText += std::to_string(nValue);
}

void CArrayLiteral::Add(std::string_view sValue)
{
    Separate();
    m_sText += '"';
    for (const char c : sValue) {
        if (c == '\0')
            break;
        if (c == '"' || c == '\\')
            m_sText += '\\';
        m_sText += c;
    }
    m_sText += '"';
}

void CArrayLiteral::AddHex(const void* pData, size_t nLength)
{
    Separate();
    const auto* p = static_cast<const unsigned char*>(pData);
    for (size_t i = 0; i < nLength; ++i) {
        char digits[2];
        ByteToLowerHex(p[i], digits);
        m_sText.append(digits, 2);
    }
    if (nLength == 0)
        m_sText += "\"\"";
}

void CArrayLiteral::AddNull()
{
    Separate();
    m_sText += "NULL";
}

bool WriteBatch(size_t nCount, const std::function<bool()>& fnBatch,
                const std::function<bool(size_t, CApiError&)>& fnRecord, CApiError& error)
{
    if (nCount == 0 || fnBatch())
        return true;
    for (size_t i = 0; i < nCount; ++i) {
        if (!fnRecord(i, error))
            return false;
    }
    return true;
}

}  // namespace migimport
