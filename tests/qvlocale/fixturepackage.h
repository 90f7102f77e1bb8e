// The small resource package of the localisation tests (fixture/), and a
// guard that installs it in g_ResourceReader for one test.
#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "common/testlocale.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/resourcereader.h"

extern "C" const char qvlocale_fixture_dat[];

inline constexpr char kFixturePackage[] = "qvlocale_fixture";

// Makes g_ResourceReader read the given package (the pool emptied first, so
// no bundle of the other package is handed out) and restores the server's
// package in English afterwards.
class CReaderPackageGuard {
public:
    CReaderPackageGuard(const void* pData, const char* pszName, const icu::Locale& locale)
    {
        m_bInstalled = Install(pData, pszName, locale, m_Error);
    }
    ~CReaderPackageGuard()
    {
        CApiError err;
        Install(qvsystem_locale_dat, "qvsystem_locale", icu::Locale::getEnglish(), err);
    }
    CReaderPackageGuard(const CReaderPackageGuard&) = delete;
    CReaderPackageGuard& operator=(const CReaderPackageGuard&) = delete;

    bool Installed() const { return m_bInstalled; }
    const CApiError& Error() const { return m_Error; }

private:
    static bool Install(const void* pData, const char* pszName, const icu::Locale& locale, CApiError& err)
    {
        g_ResourceReader.clear();
        const bool bOk = g_ResourceReader.Init(pData, pszName, err);
        g_ResourceReader.setLocale(locale);
        return bOk;
    }

    bool m_bInstalled = false;
    CApiError m_Error;
};
