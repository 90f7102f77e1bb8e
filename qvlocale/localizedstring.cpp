// Localized strings: lookup of a message key (or number) in the bundle of the
// current locale, ICU message formatting and conversion to UTF-8.
#include "qvlocale/localizedstring.h"

#include <cstdio>

#include <unicode/msgfmt.h>
#include <unicode/resbund.h>

#include "ombrixapi/apierror.h"
#include "qvlocale/keytranslator.h"
#include "qvlocale/resourcereader.h"
#include "qvlocale/utf8convert.h"

namespace {

// The library carries its own private copy of the error record: connect it
// to the catalogue when the library is loaded.
[[maybe_unused]] const bool s_bKeyTranslatorInstalled = (InstallKeyTranslator(), true);

const char kInvalidString[] = "<Error: invalid string>";
const char kFailurePrefix[] = "Failed to get translated message. Key = ";

icu::UnicodeString FromUtf8(const char* pszUtf8)
{
    return icu::UnicodeString::fromUTF8(pszUtf8 ? pszUtf8 : "");
}

// "Failed to get translated message. Resource ID = <number>, Error = <text>".
std::string NumberFailureText(int32_t nNumber, const char* pszError)
{
    std::string sText = "Failed to get translated message. Resource ID = ";
    sText += std::to_string(nNumber);
    sText += ", Error = ";
    sText += pszError;
    return sText;
}

} // namespace

// ---------------------------------------------------------- CLocalizedString

CLocalizedString::CLocalizedString() : m_sText(kInvalidString), m_nNumber(0) {}

CLocalizedString::~CLocalizedString() = default;

// ----------------------------------------------------- CFixedLocalizedString

CFixedLocalizedString::CFixedLocalizedString(int64_t nNumber, const char* pszText)
{
    m_nNumber = nNumber;
    m_sText = pszText ? pszText : "";
}

CFixedLocalizedString::CFixedLocalizedString(int64_t nNumber, const std::string& sText)
{
    m_nNumber = nNumber;
    m_sText = sText;
}

CFixedLocalizedString::CFixedLocalizedString(const char* pszText) : CFixedLocalizedString(0, pszText) {}

CFixedLocalizedString::CFixedLocalizedString(const std::string& sText) : CFixedLocalizedString(0, sText) {}

CFixedLocalizedString::~CFixedLocalizedString() = default;

// ---------------------------------------------------------- CFormattableData

CFormattableData::CFormattableData(int32_t nValue) : icu::Formattable(nValue) {}
CFormattableData::CFormattableData(int64_t nValue) : icu::Formattable(nValue) {}
CFormattableData::CFormattableData(double dValue) : icu::Formattable(dValue) {}
CFormattableData::CFormattableData(const char* pszUtf8) : icu::Formattable(FromUtf8(pszUtf8)) {}
CFormattableData::CFormattableData(const std::string& sUtf8)
    : icu::Formattable(icu::UnicodeString::fromUTF8(icu::StringPiece(sUtf8.data(), static_cast<int32_t>(sUtf8.size()))))
{
}
CFormattableData::CFormattableData(const icu::UnicodeString& sText) : icu::Formattable(sText) {}
CFormattableData::CFormattableData(uint32_t nValue) : icu::Formattable(static_cast<int64_t>(nValue)) {}
CFormattableData::CFormattableData(unsigned long nValue) : icu::Formattable(static_cast<int64_t>(nValue)) {}
CFormattableData::CFormattableData(unsigned long long nValue) : icu::Formattable(static_cast<int64_t>(nValue)) {}
CFormattableData::CFormattableData(long long nValue) : icu::Formattable(static_cast<int64_t>(nValue)) {}
CFormattableData::~CFormattableData() = default;

// ------------------------------------------------ CTranslatedLocalizedString

void CTranslatedLocalizedString::GetFailureText(std::string& sOut, const char* pszKey, UErrorCode nStatus)
{
    sOut = kFailurePrefix;
    sOut += pszKey ? pszKey : "";
    sOut += ", Error = ";
    sOut += u_errorName(nStatus);
}

bool CTranslatedLocalizedString::GetTranslatedString(icu::UnicodeString& sPattern, const char* pszKey)
{
    const char* pszSafeKey = pszKey ? pszKey : "";
    CApiError err;
    icu::ResourceBundle* pBundle = nullptr;
    if (!g_ResourceReader.getBundle(pBundle, err)) {
        m_sText = kFailurePrefix;
        m_sText += pszSafeKey;
        m_sText += ", Error = ";
        m_sText += err.m_sText;
        return false;
    }

    UErrorCode nStatus = U_ZERO_ERROR;
    {
        icu::ResourceBundle entry = pBundle->get(pszSafeKey, nStatus);
        if (U_SUCCESS(nStatus)) {
            icu::ResourceBundle text = entry.get("text", nStatus);
            if (U_SUCCESS(nStatus))
                sPattern = text.getString(nStatus);
        }
        if (U_SUCCESS(nStatus)) {
            // A missing or malformed "id" does not fail the lookup.
            UErrorCode nIdStatus = U_ZERO_ERROR;
            icu::ResourceBundle id = entry.get("id", nIdStatus);
            m_nNumber = -1;
            if (U_SUCCESS(nIdStatus)) {
                int32_t nLen = 0;
                const int32_t* pValues = id.getIntVector(nLen, nIdStatus);
                if (U_SUCCESS(nIdStatus) && pValues && nLen >= 1)
                    m_nNumber = pValues[0];
            }
        }
    }
    g_ResourceReader.freeBundle(pBundle);
    if (U_FAILURE(nStatus)) {
        GetFailureText(m_sText, pszSafeKey, nStatus);
        return false;
    }
    return true;
}

void CTranslatedLocalizedString::SetInternalText(const icu::UnicodeString& sText)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    switch (qvlocale_detail::ConvertToUtf8(sText, m_sText, nStatus)) {
    case qvlocale_detail::Utf8Result::Ok:
        break;
    case qvlocale_detail::Utf8Result::OpenFailed:
        GetFailureText(m_sText, "<Create Convert>", nStatus);
        break;
    case qvlocale_detail::Utf8Result::NoMemory:
        break;  // the text keeps its previous value
    case qvlocale_detail::Utf8Result::ConvertFailed:
        GetFailureText(m_sText, "<Convert>", nStatus);
        break;
    }
}

void CTranslatedLocalizedString::Translate(const char* pszKey, const D* const* ppArgs, int32_t nCount)
{
    icu::UnicodeString sPattern;
    if (!GetTranslatedString(sPattern, pszKey))
        return;
    if (nCount == 0) {
        // Without arguments the pattern is not formatted: placeholders and
        // quoting stay as stored.
        SetInternalText(sPattern);
        return;
    }
    icu::Formattable args[11];
    for (int32_t i = 0; i < nCount; ++i)
        args[i] = *ppArgs[i];
    icu::UnicodeString sResult;
    UErrorCode nStatus = U_ZERO_ERROR;
    icu::MessageFormat::format(sPattern, args, nCount, sResult, nStatus);
    if (U_SUCCESS(nStatus)) {
        SetInternalText(sResult);
        return;
    }
    SetInternalText(sPattern);
    char szErr[48];
    std::snprintf(szErr, sizeof(szErr), " (ERR: %ld)", static_cast<long>(nStatus));
    m_sText += szErr;
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey)
{
    Translate(pszKey, nullptr, 0);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0)
{
    const D* args[] = {&a0};
    Translate(pszKey, args, 1);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1)
{
    const D* args[] = {&a0, &a1};
    Translate(pszKey, args, 2);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2)
{
    const D* args[] = {&a0, &a1, &a2};
    Translate(pszKey, args, 3);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3)
{
    const D* args[] = {&a0, &a1, &a2, &a3};
    Translate(pszKey, args, 4);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4};
    Translate(pszKey, args, 5);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5};
    Translate(pszKey, args, 6);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5, const D& a6)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6};
    Translate(pszKey, args, 7);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5, const D& a6,
                                                       const D& a7)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7};
    Translate(pszKey, args, 8);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5, const D& a6,
                                                       const D& a7, const D& a8)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8};
    Translate(pszKey, args, 9);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5, const D& a6,
                                                       const D& a7, const D& a8, const D& a9)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    Translate(pszKey, args, 10);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                                                       const D& a3, const D& a4, const D& a5, const D& a6,
                                                       const D& a7, const D& a8, const D& a9, const D& a10)
{
    const D* args[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10};
    Translate(pszKey, args, 11);
}

CTranslatedLocalizedString::CTranslatedLocalizedString(int32_t nNumber)
{
    CApiError err;
    icu::ResourceBundle* pBundle = nullptr;
    if (!g_ResourceReader.getBundle(pBundle, err)) {
        m_sText = NumberFailureText(nNumber, err.m_sText.c_str());
        return;
    }

    // One status for the whole walk: a failure at any entry (an entry
    // without "id", say) ends the walk and is reported below.
    UErrorCode nStatus = U_ZERO_ERROR;
    pBundle->resetIterator();
    while (pBundle->hasNext()) {
        icu::ResourceBundle entry = pBundle->getNext(nStatus);
        if (U_FAILURE(nStatus))
            break;
        icu::ResourceBundle id = entry.get("id", nStatus);
        if (U_FAILURE(nStatus))
            continue;
        int32_t nLen = 0;
        const int32_t* pValues = id.getIntVector(nLen, nStatus);
        if (pValues && nLen != 0 && pValues[0] == nNumber) {
            m_nNumber = nNumber;
            icu::ResourceBundle text = entry.get("text", nStatus);
            if (U_SUCCESS(nStatus)) {
                icu::UnicodeString sText = text.getString(nStatus);
                if (U_SUCCESS(nStatus))
                    SetInternalText(sText);
            }
            break;
        }
    }
    if (U_FAILURE(nStatus)) {
        m_sText = NumberFailureText(nNumber, u_errorName(nStatus));
    }
    g_ResourceReader.freeBundle(pBundle);
}

CTranslatedLocalizedString::~CTranslatedLocalizedString() = default;
