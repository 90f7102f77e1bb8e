// The error record, the exception object and their text helpers.  What needs
// the client error-code table lives in errorlookup.cpp, so that programs and
// libraries that only fill records do not link the table.
#include "ombrixapi/apierror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ombrixapi/keytext.h"

namespace {

constexpr int kCategorySystem = 7;

// strerror is not required to be thread-safe; strerror_r fills our own buffer.
// Both the GNU form (returns a pointer) and the XSI form (returns int) are
// handled.
[[maybe_unused]] const char* PickStrError(int nRet, const char* pszBuf) { return nRet == 0 ? pszBuf : ""; }
[[maybe_unused]] const char* PickStrError(const char* pszRet, const char*) { return pszRet ? pszRet : ""; }

std::string ApiSystemErrorText(long nNumber)
{
    char szBuf[256] = {};
    return PickStrError(strerror_r(static_cast<int>(nNumber), szBuf, sizeof(szBuf)), szBuf);
}

char* CopyText(const char* pszText)
{
    const size_t nLen = std::strlen(pszText);
    char* pszCopy = new char[nLen + 1];
    std::memcpy(pszCopy, pszText, nLen + 1);
    return pszCopy;
}

// Text of a message key in the current language.
std::string Translate(const char* pszKey)
{
    return TranslateKey(pszKey).m_sText;
}

} // namespace

// ---------------------------------------------------------------- CApiError

void CApiError::Clear()
{
    m_nNumber = 0;
    m_sText.clear();
}

void CApiError::SetError(long nNumber, const char* pszText, short nType)
{
    m_nNumber = nNumber;
    m_nType = nType;
    if (pszText)
        m_sText = pszText;
    else
        CreateErrorText(m_sText);
}

void CApiError::SetError(ApiException* pException)
{
    m_nNumber = pException->getErrorNumber();
    m_nType = pException->getErrorCategory() | 0x300;
    const char* pszText = pException->getErrorText();
    m_sText = pszText ? pszText : "";
}

void CApiError::SetSystemError()
{
    const int nErr = errno;
    m_nNumber = nErr;
    m_nType = 0x300 | kCategorySystem;
    m_sText = ApiSystemErrorText(nErr);
}

void CApiError::AddErrorText(const char* pszText, bool bTranslate)
{
    m_sText += " (";
    if (bTranslate && pszText)
        m_sText += Translate(pszText);
    else
        m_sText += pszText ? pszText : "NULL";
    m_sText += ")";
}

void CApiError::CreateErrorText(std::string& sOut) const
{
    if (Category() == kCategorySystem) {
        sOut = ApiSystemErrorText(static_cast<long>(m_nNumber));
        return;
    }
    const int32_t nSeverity = ((m_nType >> 8) & 7) - 1;
    sOut = TranslateKey("QVERR_NO_ERRORTEXT",
                        {int32_t(Category()), nSeverity, static_cast<int32_t>(m_nNumber)})
               .m_sText;
}

// ------------------------------------------------------------- ApiException

ApiException::~ApiException()
{
    delete[] m_pszText;
}

void ApiException::setError(int nCategory, long nNumber, char* pszText)
{
    m_nNumber = nNumber;
    m_nCategory = nCategory;
    if (pszText)
        setErrorText(pszText);
    else if (nCategory == kCategorySystem)
        setErrorText(ApiSystemErrorText(nNumber).c_str());
    else
        setErrorText("");
}

char* ApiException::getErrorText()
{
    return m_pszText;
}

void ApiException::setErrorText(const char* pszText)
{
    // Copy first: the argument may point into the old text.
    char* pszNew = pszText ? CopyText(pszText) : nullptr;
    delete[] m_pszText;
    m_pszText = pszNew;
}

void ApiException::addErrorText(const char* pszText)
{
    std::string sText = m_pszText ? m_pszText : "";
    sText += " (";
    sText += pszText ? pszText : "<NULL>";
    sText += ")";
    setErrorText(sText.c_str());
}

void ApiException::clearErrorText()
{
    delete[] m_pszText;
    m_pszText = nullptr;
}
