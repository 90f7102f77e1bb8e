// The resource reader: installs the program's ICU resource package and pools
// open bundles of the current locale.
#include "qvlocale/resourcereader.h"

#include <unicode/udata.h>

#include "qvlocale/utf8convert.h"

QVLOCALE_API CResourceReader g_ResourceReader;

namespace {

constexpr short kIcuErrorType = 0x301;

void SetIcuError(CApiError& err, UErrorCode nStatus)
{
    err.SetError(static_cast<long>(nStatus), u_errorName(nStatus), kIcuErrorType);
}

} // namespace

CResourceReader::CResourceReader() = default;

CResourceReader::~CResourceReader()
{
    clear();
}

bool CResourceReader::Init(const void* pData, const char* pszPackageName, CApiError& err)
{
    UErrorCode nStatus = U_ZERO_ERROR;
    if (!pszPackageName || !*pszPackageName)
        nStatus = U_ILLEGAL_ARGUMENT_ERROR;
    else
        udata_setAppData(pszPackageName, pData, &nStatus);
    // A warning (such as the package being installed already) is success.
    if (U_FAILURE(nStatus)) {
        SetIcuError(err, nStatus);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Bundles pooled for another package must not answer for this one.
        if (m_sPackageName != pszPackageName) {
            for (icu::ResourceBundle* pPooled : m_Pool)
                delete pPooled;
            m_Pool.clear();
        }
        m_sPackageName = pszPackageName;
    }
    icu::ResourceBundle* pBundle = nullptr;
    if (!getBundle(pBundle, err))
        return false;
    freeBundle(pBundle);
    return true;
}

bool CResourceReader::getBundle(icu::ResourceBundle*& pBundle, CApiError& err)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Pool.empty()) {
        pBundle = m_Pool.front();
        m_Pool.pop_front();
        return true;
    }
    UErrorCode nStatus = U_ZERO_ERROR;
    // Falls back to parent locales and root the usual ICU way (a warning).
    auto* pNew = new icu::ResourceBundle(m_sPackageName.c_str(), m_Locale, nStatus);
    if (U_FAILURE(nStatus)) {
        SetIcuError(err, nStatus);
        delete pNew;
        pBundle = nullptr;
        return false;
    }
    pBundle = pNew;
    return true;
}

void CResourceReader::freeBundle(icu::ResourceBundle* pBundle)
{
    if (!pBundle)
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    // The bundle reports the locale of the data actually found ("root" after
    // a fallback to root); only bundles of exactly the current locale are
    // reused, so a bundle opened before a locale change is never pooled.
    if (pBundle->getLocale() == m_Locale)
        m_Pool.push_back(pBundle);
    else
        delete pBundle;
}

void CResourceReader::clear()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (icu::ResourceBundle* pBundle : m_Pool)
        delete pBundle;
    m_Pool.clear();
}

void CResourceReader::setLocale(const icu::Locale& locale)
{
    m_Locale = locale;
    UErrorCode nStatus = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, nStatus);
    clear();
}

std::string CResourceReader::getActivityName(const char* pszKey)
{
    if (!pszKey)
        return std::string();
    std::string sResult = pszKey;

    CApiError err;
    icu::ResourceBundle* pBundle = nullptr;
    if (!getBundle(pBundle, err))
        return sResult;

    icu::UnicodeString sName;
    {
        UErrorCode nStatus = U_ZERO_ERROR;
        icu::ResourceBundle activities = pBundle->get("activities", nStatus);
        if (U_SUCCESS(nStatus)) {
            icu::ResourceBundle entry = activities.get(pszKey, nStatus);
            if (U_SUCCESS(nStatus))
                sName = entry.getString(nStatus);
        }
        if (U_FAILURE(nStatus)) {
            freeBundle(pBundle);
            return sResult;
        }
    }
    freeBundle(pBundle);

    UErrorCode nStatus = U_ZERO_ERROR;
    switch (qvlocale_detail::ConvertToUtf8(sName, sResult, nStatus)) {
    case qvlocale_detail::Utf8Result::Ok:
        break;
    case qvlocale_detail::Utf8Result::NoMemory:
        sResult = "MEMORY ERROR";
        break;
    case qvlocale_detail::Utf8Result::OpenFailed:
    case qvlocale_detail::Utf8Result::ConvertFailed:
        sResult = u_errorName(nStatus);
        break;
    }
    return sResult;
}
