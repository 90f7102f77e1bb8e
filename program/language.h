// Message language of the server, chosen by the "--lang" option.
#pragma once

#include <string>

#include <unicode/locid.h>

// What one "--lang" choice sets: the locale of the resource reader, the
// language of the message catalogue and the LC_CTYPE locale.
struct LanguageChoice {
    icu::Locale locale = icu::Locale::getEnglish();
    std::string sCatalogue = "en";
    std::string sCType = "en_US";
};

// Scans the arguments for "--lang" (each occurrence takes the next argument).
// English is the starting value; "en" leaves the current choice unchanged,
// every other accepted value (de, cn, zh, zh_CN, fr) replaces it.  On a
// missing or unknown value answers false with the text to print.
bool ChooseLanguage(int argc, char** argv, LanguageChoice& choice, std::string& sError);

// The start-up language step: chooses the language, installs the message
// package "qvsystem_locale" compiled into the program, and sets the reader's
// locale, the catalogue language and LC_CTYPE.  Prints and logs a failure and
// answers 255; 0 on success.
int InitLanguage(int argc, char** argv);
