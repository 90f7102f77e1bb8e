// The library's own small message catalogue: message texts compiled into the
// library in several language variants, stored scrambled as integer arrays
// and turned into plain text only when used:
//
//   const char* pszHex = ENC_MSG_PORT_IN_USE.c_str();
//   std::vector<char> buf(std::strlen(pszHex) / 2 + 2);
//   EncHexString2Binary(pszHex, buf.data());
//
// The message and variant objects themselves are generated at build time from
// qvlocale/catalog.txt (see catalogue_messages.h in the build tree).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qvlocale/qvlocale_export.h"

// The process-wide language code that selects a message's variant: "en"
// (the default), "de" or "cn".  Valid until the next setCurrentLanguage.
QVLOCALE_API const char* getCurrentLanguage();
// Accepts "en", "de" or "cn" in any case; anything else (and null) is ignored.
// Not guarded: set at start-up before other threads run.
QVLOCALE_API void setCurrentLanguage(const char* pszLanguage);

// One language variant: its stored bytes as upper-case hexadecimal text.
class QVLOCALE_API CEncodedSingleMessage {
public:
    // The stored bytes are the low bytes of the integers, in order.
    CEncodedSingleMessage(uint32_t nCount, const int32_t* pValues);
    const char* c_str() const { return m_sHex.c_str(); }

private:
    std::string m_sHex;
};

// One message: its variants by language code ("root", "de", "cn", "fr").
class QVLOCALE_API CEncodedMessage {
public:
    // Inserts the variant under the code or replaces the one there.
    void add(const char* pszLanguage, const CEncodedSingleMessage& variant);
    // Hex text of the current language's variant, else of "root", else "".
    const char* c_str() const;

private:
    std::map<std::string, CEncodedSingleMessage> m_Variants;
};

// Its constructor adds all variants to their messages; the one instance is
// g_ENCRYPT_MSG_INITIALISER, constructed at load after the objects it fills.
class QVLOCALE_API ENCRYPT_MSG_INITIALISER {
public:
    ENCRYPT_MSG_INITIALISER();
};

extern QVLOCALE_API ENCRYPT_MSG_INITIALISER g_ENCRYPT_MSG_INITIALISER;

// Writes the plain text of a stored variant's hex text, NUL-terminated, into
// pszOut (at least half the hex length, rounded up, plus one byte) and returns
// its length without the NUL.
QVLOCALE_API int EncHexString2Binary(const char* pszHex, char* pszOut);

#include "qvlocale/catalogue_messages.h"
