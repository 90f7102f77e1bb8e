// The parts of the error record that look a client's error number up in
// g_ErrorCodes.  Kept apart from apierror.cpp so that code which only fills
// records does not pull in the table.
#include "ombrixapi/apierror.h"

#include "ombrixapi/keytext.h"

CApiError::CApiError(long nNumber, const char* pszText, short nType)
    : m_nType(nType), m_nNumber(nNumber)
{
    if (pszText)
        m_sText = pszText;
    else
        CreateClnErrorText(m_sText);
}

void CApiError::SetError(long nNumber, bool bTranslate, const char* pszText, short nType)
{
    m_nNumber = nNumber;
    m_nType = nType;
    if (!pszText)
        CreateClnErrorText(m_sText);
    else if (bTranslate)
        m_sText = TranslateKey(pszText).m_sText;
    else
        m_sText = pszText;
}

void CApiError::CreateClnErrorText(std::string& sOut) const
{
    switch (Category()) {
    case 4:   // database errors carry the driver's text
    case 14:
        sOut.clear();
        return;
    case 7:   // operating-system errors: the strerror text
        CreateErrorText(sOut);
        return;
    default:
        break;
    }
    // First match wins: a few numbers occur more than once.  Codes are 32-bit
    // words: one that crossed the wire as an int32 comes back sign-extended
    // (0xC0000001 as -1073741823), so only the low 32 bits are compared.
    for (const ErrorCodeEntry* pEntry = g_ErrorCodes; pEntry->pszKey; ++pEntry) {
        if (static_cast<uint32_t>(pEntry->nCode) == static_cast<uint32_t>(m_nNumber)) {
            sOut = TranslateKey(pEntry->pszKey).m_sText;
            return;
        }
    }
    sOut = "<No Error Text Available>";
}
