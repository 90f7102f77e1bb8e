// Localized strings: a message key of the installed resource package turned
// into UTF-8 text in the current language, with its message number.
//
//   CTranslatedLocalizedString s("QVERR_NOT_ENOUGH_DATA", CFormattableData(nWanted),
//                                CFormattableData(nHeld));
//   err.SetError(s.m_nNumber, s.m_sText.c_str(), 0x301);
//
// The objects are short-lived: build, read m_sText / m_nNumber, drop.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/fmtable.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "qvlocale/qvlocale_export.h"

// Common base: the text (UTF-8) and the message number, read directly.
class QVLOCALE_API CLocalizedString {
public:
    CLocalizedString();
    CLocalizedString(const CLocalizedString&) = default;
    CLocalizedString& operator=(const CLocalizedString&) = default;
    virtual ~CLocalizedString();

    // UTF-8 text; "<Error: invalid string>" until a derived constructor sets it.
    std::string m_sText;
    // Message number; 0 when unknown, -1 when the entry has no usable "id".
    int64_t m_nNumber;
};

// A number and a text that are already known (an ICU error name, an operating
// system error text, a path), carried where a localized string is expected.
class QVLOCALE_API CFixedLocalizedString : public CLocalizedString {
public:
    CFixedLocalizedString(int64_t nNumber, const char* pszText);
    CFixedLocalizedString(int64_t nNumber, const std::string& sText);
    // Number 0.
    explicit CFixedLocalizedString(const char* pszText);
    explicit CFixedLocalizedString(const std::string& sText);
    ~CFixedLocalizedString() override;
};

// One formatting argument: a 32-bit or 64-bit integer, a double or a Unicode
// string (made from UTF-8 text).  The message pattern decides how it prints.
class QVLOCALE_API CFormattableData : public icu::Formattable {
public:
    CFormattableData(int32_t nValue);
    CFormattableData(int64_t nValue);
    CFormattableData(double dValue);
    // UTF-8 text; a null pointer is the empty string.
    CFormattableData(const char* pszUtf8);
    CFormattableData(const std::string& sUtf8);
    CFormattableData(const icu::UnicodeString& sText);
    // Other integer types, so that any integer argument has one meaning:
    // unsigned 32-bit values and long long become 64-bit integers, unsigned
    // 64-bit values too (values above INT64_MAX wrap).
    CFormattableData(uint32_t nValue);
    CFormattableData(unsigned long nValue);
    CFormattableData(unsigned long long nValue);
    CFormattableData(long long nValue);
    // (int64_t is long on this platform; a separate long overload is not needed.)
    CFormattableData(const CFormattableData&) = default;
    CFormattableData& operator=(const CFormattableData&) = default;
    ~CFormattableData() override;
};

// A message key looked up in g_ResourceReader's bundle of the current locale,
// formatted with up to eleven arguments as {0}, {1}, ... by ICU message
// formatting.  Without arguments the stored pattern is returned unformatted.
// Failures never throw: they are described in m_sText (m_nNumber stays 0).
class QVLOCALE_API CTranslatedLocalizedString : public CLocalizedString {
public:
    typedef CFormattableData D;

    explicit CTranslatedLocalizedString(const char* pszKey);
    CTranslatedLocalizedString(const char* pszKey, const D& a0);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5, const D& a6);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5, const D& a6,
                               const D& a7);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5, const D& a6,
                               const D& a7, const D& a8);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5, const D& a6,
                               const D& a7, const D& a8, const D& a9);
    CTranslatedLocalizedString(const char* pszKey, const D& a0, const D& a1, const D& a2,
                               const D& a3, const D& a4, const D& a5, const D& a6,
                               const D& a7, const D& a8, const D& a9, const D& a10);

    // Looks the message up by its number (the first element of "id") instead
    // of its key; the text is the stored pattern, unformatted.
    explicit CTranslatedLocalizedString(int32_t nNumber);

    ~CTranslatedLocalizedString() override;

    // The lookup step of the key constructors: the pattern of the key, and
    // m_nNumber set from its "id".  On failure m_sText holds the failure text.
    bool GetTranslatedString(icu::UnicodeString& sPattern, const char* pszKey);
    // Converts the text to UTF-8 and stores it as m_sText.
    void SetInternalText(const icu::UnicodeString& sText);
    // "Failed to get translated message. Key = <key>, Error = <ICU status name>".
    static void GetFailureText(std::string& sOut, const char* pszKey, UErrorCode nStatus);

private:
    void Translate(const char* pszKey, const D* const* ppArgs, int32_t nCount);
};
