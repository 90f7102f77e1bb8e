// Message language of a program, chosen by the "--lang" option among the
// languages its message package holds.
#pragma once

#include <span>
#include <string>

#include <unicode/locid.h>

// One accepted "--lang" value and what it selects.
struct LanguageRow {
    const char* pszOption;
    const char* pszLanguage;  // ICU language
    const char* pszCountry;   // ICU country
    const char* pszCatalogue; // catalogue language
    const char* pszCType;     // LC_CTYPE locale
};

// English only: the package of a program that has no other language.
extern const LanguageRow kEnglishOnlyLanguages[1];

// What one "--lang" choice sets: the locale of the resource reader, the
// language of the message catalogue and the LC_CTYPE locale.
struct LanguageChoice {
    icu::Locale locale = icu::Locale::getEnglish();
    std::string sCatalogue = "en";
    std::string sCType = "en_US";
};

// A program's message package compiled into it, and its languages.
struct LanguagePackage {
    const void* pData;   // the package's data (the build embeds it)
    const char* pszName; // its name, e.g. "qvsystem_locale"
    std::span<const LanguageRow> languages;
};

// Scans the arguments for "--lang" (each occurrence takes the next argument).
// English is the starting value; "en" leaves the current choice unchanged,
// every other value among the languages replaces it.  On a missing value or
// one not among the languages answers false with the text to print.
bool ChooseLanguage(int argc, char** argv, std::span<const LanguageRow> languages, LanguageChoice& choice,
                    std::string& sError);

// The start-up language step: chooses the language among the package's,
// installs the package, and sets the reader's locale, the catalogue
// language and LC_CTYPE.  Prints (and, for the package, logs) a failure and
// answers 255; 0 on success.
int InitLanguage(int argc, char** argv, const LanguagePackage& package);
