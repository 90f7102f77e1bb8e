/*
 * Picks a language row from the command line and applies it to the resource reader, the message
 * catalogue and the C library's character type locale. The choice is made first and changes only
 * the caller's structure, so a bad option ends start-up before the package is installed.
 */
#include "program/language.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "ombrixapi/apierror.h"
#include "platform/logger.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/resourcereader.h"

const LanguageRow kEnglishOnlyLanguages[1] = {
    {"en", "en", "", "en", "en_US"},
};

bool ChooseLanguage(int argc, char** argv, std::span<const LanguageRow> languages, LanguageChoice& choice,
                    std::string& sError)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") != 0)
            continue;
        if (i + 1 >= argc) {
            sError = "--lang : missing language";
            return false;
        }
        // Stepping over the value keeps it from being scanned as an option itself.
        const char* pszValue = argv[++i];
        const LanguageRow* pRow = nullptr;
        for (const LanguageRow& row : languages)
            if (std::strcmp(row.pszOption, pszValue) == 0)
                pRow = &row;
        if (pRow == nullptr) {
            sError = " --lang : invalid language. Please see ''--help'' for supported languages. ";
            return false;
        }
        // With rows for both, "--lang de --lang en" therefore keeps the de choice, while "--lang
        // en --lang de" ends with de as well.
        if (std::strcmp(pszValue, "en") == 0)
            continue;
        choice.locale = icu::Locale(pRow->pszLanguage, pRow->pszCountry);
        choice.sCatalogue = pRow->pszCatalogue;
        choice.sCType = pRow->pszCType;
    }
    return true;
}

int InitLanguage(int argc, char** argv, const LanguagePackage& package)
{
    LanguageChoice choice;
    std::string sError;
    if (!ChooseLanguage(argc, argv, package.languages, choice, sError)) {
        // Fixed English text, because no package is installed yet that could supply a translation.
        std::printf("%s\n", sError.c_str());
        return 255;
    }

    CApiError err;
    if (!g_ResourceReader.Init(package.pData, package.pszName, err)) {
        std::printf("%s\n", err.m_sText.c_str());
        g_PlatformLogger.LogMessage(err.m_sText.c_str(), 0, 2);
        return 255;
    }
    g_ResourceReader.setLocale(choice.locale);
    setCurrentLanguage(choice.sCatalogue.c_str());
    std::setlocale(LC_CTYPE, choice.sCType.c_str());
    return 0;
}
