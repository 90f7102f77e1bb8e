// Message keys turned into text below the localisation library.
//
// The error record and the platform layer describe errors by message key, but
// they sit beneath the localisation library that knows the texts.  A program
// installs the translator once at start-up (InstallKeyTranslator of
// qvlocale/keytranslator.h); until then a key reads as itself with number 0,
// which callers treat as "no translation".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// The text of a key in the current language and the key's catalogue number
// (0 when the key could not be translated).
struct CKeyText {
    std::string m_sText;
    int64_t m_nNumber = 0;
};

// Formats the key with the arguments as {0}, {1}, ...; never throws.
using KeyTranslatorFn = CKeyText (*)(const char* pszKey, const int32_t* pArgs, size_t nArgs);

// Installs the translator for the whole process (null restores the default).
// Safe to call from any thread; translations already running finish with the
// translator they started with.
void SetKeyTranslator(KeyTranslatorFn fn);

// The key's text through the installed translator.  A null key gives an empty
// text and number 0.
CKeyText TranslateKey(const char* pszKey, std::initializer_list<int32_t> args = {});
