// Test support for texts in a chosen language.  The shared main
// (test_main.cpp) runs every case in English; a case that reads another
// language switches with this guard.
//
//   TEST(Foo, GermanText) {
//       CTestLocale german(CTestLocale::German);
//       ... CTranslatedLocalizedString now reads the German bundle ...
//   }   // back to English
#pragma once

#include <string>

#include <unicode/locid.h>

#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

// The server's resource package, embedded into the test programs.
extern "C" const char qvsystem_locale_dat[];

// Switches the resource reader's locale and the catalogue language for the
// lifetime of the guard, and restores both afterwards.
class CTestLocale {
public:
    enum Language { English, German, Chinese, French };

    explicit CTestLocale(Language eLanguage)
        : m_PreviousLocale(g_ResourceReader.getLocale()), m_sPreviousLanguage(getCurrentLanguage())
    {
        switch (eLanguage) {
        case English:
            Apply(icu::Locale::getEnglish(), "en");
            break;
        case German:
            Apply(icu::Locale::getGerman(), "de");
            break;
        case Chinese:
            Apply(icu::Locale::getSimplifiedChinese(), "cn");
            break;
        case French:
            // The catalogue has no French language: it stays as it is.
            Apply(icu::Locale::getFrench(), nullptr);
            break;
        }
    }
    // Any ICU locale for the resource reader, and the catalogue's language
    // code ("en", "de", "cn"); null leaves the catalogue's language as it is.
    CTestLocale(const icu::Locale& locale, const char* pszCatalogueLanguage)
        : m_PreviousLocale(g_ResourceReader.getLocale()), m_sPreviousLanguage(getCurrentLanguage())
    {
        Apply(locale, pszCatalogueLanguage);
    }
    ~CTestLocale()
    {
        g_ResourceReader.setLocale(m_PreviousLocale);
        setCurrentLanguage(m_sPreviousLanguage.c_str());
    }
    CTestLocale(const CTestLocale&) = delete;
    CTestLocale& operator=(const CTestLocale&) = delete;

private:
    static void Apply(const icu::Locale& locale, const char* pszCatalogueLanguage)
    {
        g_ResourceReader.setLocale(locale);
        if (pszCatalogueLanguage)
            setCurrentLanguage(pszCatalogueLanguage);
    }

    icu::Locale m_PreviousLocale;
    std::string m_sPreviousLanguage;
};
