#include "qvsystem/app/language.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

// The server's message package, embedded at build time.
extern "C" const char qvsystem_locale_dat[];

namespace {

struct LanguageRow {
    const char* pszOption;
    const char* pszLanguage;  // ICU language
    const char* pszCountry;   // ICU country
    const char* pszCatalogue; // catalogue language
    const char* pszCType;     // LC_CTYPE locale
};

const LanguageRow kLanguages[] = {
    {"en", "en", "", "en", "en_US"},
    {"de", "de", "", "de", "de_DE"},
    {"cn", "zh", "CN", "cn", "zh_CN.UTF8"},
    {"zh", "zh", "CN", "cn", "zh_CN.UTF8"},
    {"zh_CN", "zh", "CN", "cn", "zh_CN.UTF8"},
    // The catalogue accepts only en, de and cn, so "fr" leaves English there.
    {"fr", "fr", "", "fr", "fr_FR"},
};

} // namespace

bool ChooseLanguage(int argc, char** argv, LanguageChoice& choice, std::string& sError)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") != 0)
            continue;
        if (i + 1 >= argc) {
            sError = "--lang : missing language";
            return false;
        }
        const char* pszValue = argv[++i];
        const LanguageRow* pRow = nullptr;
        for (const LanguageRow& row : kLanguages)
            if (std::strcmp(row.pszOption, pszValue) == 0)
                pRow = &row;
        if (pRow == nullptr) {
            sError = " --lang : invalid language. Please see ''--help'' for supported languages. ";
            return false;
        }
        if (std::strcmp(pszValue, "en") == 0)
            continue;
        choice.locale = icu::Locale(pRow->pszLanguage, pRow->pszCountry);
        choice.sCatalogue = pRow->pszCatalogue;
        choice.sCType = pRow->pszCType;
    }
    return true;
}

int InitLanguage(int argc, char** argv)
{
    LanguageChoice choice;
    std::string sError;
    if (!ChooseLanguage(argc, argv, choice, sError)) {
        std::printf("%s\n", sError.c_str());
        return 255;
    }

    CApiError err;
    if (!g_ResourceReader.Init(qvsystem_locale_dat, "qvsystem_locale", err)) {
        std::printf("%s\n", err.m_sText.c_str());
        g_PlatformLogger.LogMessage(err.m_sText.c_str(), 0, 2);
        return 255;
    }
    g_ResourceReader.setLocale(choice.locale);
    setCurrentLanguage(choice.sCatalogue.c_str());
    std::setlocale(LC_CTYPE, choice.sCType.c_str());
    return 0;
}
