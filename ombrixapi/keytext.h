// Message keys turned into text below the localisation library.
//
// The error record and the platform layer describe errors by message key, but
// they sit beneath the localisation library that knows the texts.  A program
// installs the translator once at start-up (InstallKeyTranslator of
// qvlocale/keytranslator.h); until then a key reads as itself with number 0,
// which callers treat as "no translation".
//
// The texts of the error keys are in the catalogue folders of
// qvsystem/locale: errors.txt of the base catalogue "root" in English, of
// "de" in German (a key without a German text falls back to English).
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

// One argument of a key's text: a number, or a UTF-8 text (a null pointer
// is the empty text).  A text argument points at the caller's characters,
// which must outlive the translation.
struct CKeyArg {
    CKeyArg(int32_t nValue) : m_nNumber(nValue) {}
    CKeyArg(const char* pszText) : m_pszText(pszText != nullptr ? pszText : ""), m_bText(true) {}

    int32_t m_nNumber = 0;
    const char* m_pszText = nullptr;
    bool m_bText = false;
};

// Formats the key with the arguments as {0}, {1}, ... by the message
// formatter of the catalogue (numbers in the current language's forms,
// plural and select patterns decided by them); never throws.
using KeyTranslatorFn = CKeyText (*)(const char* pszKey, const CKeyArg* pArgs, size_t nArgs);

// Installs the translator for the whole process (null restores the default).
// Every program calls InstallKeyTranslator() (qvlocale/keytranslator.h) at
// start-up, which installs the localisation library's.
// Safe to call from any thread; translations already running finish with the
// translator they started with.
void SetKeyTranslator(KeyTranslatorFn fn);

// The key's text through the installed translator.  A null key gives an empty
// text and number 0.
CKeyText TranslateKey(const char* pszKey, std::initializer_list<CKeyArg> args = {});
