// Current language and the message catalogue's lookup and decoding.  The
// message objects themselves are generated from catalog.txt at build time.
#include "qvlocale/catalogue.h"

#include <cctype>
#include <cstring>

#include "qvlocale/catalogue_scramble.h"
#include "platform/hextext.h"

namespace {

constexpr size_t kLanguageBufferSize = 1024;

// Constant-initialised, so it holds "en" before any constructor runs.
char g_szCurrentLanguage[kLanguageBufferSize] = "en";

const char kHexDigits[] = "0123456789ABCDEF";

} // namespace

const char* getCurrentLanguage()
{
    return g_szCurrentLanguage;
}

void setCurrentLanguage(const char* pszLanguage)
{
    if (!pszLanguage)
        return;
    char szWork[kLanguageBufferSize];
    size_t nLen = 0;
    while (nLen < kLanguageBufferSize - 1 && pszLanguage[nLen]) {
        szWork[nLen] = static_cast<char>(std::tolower(static_cast<unsigned char>(pszLanguage[nLen])));
        ++nLen;
    }
    szWork[nLen] = '\0';
    if (std::strcmp(szWork, "en") == 0 || std::strcmp(szWork, "de") == 0 || std::strcmp(szWork, "cn") == 0)
        std::memcpy(g_szCurrentLanguage, szWork, nLen + 1);
}

CEncodedSingleMessage::CEncodedSingleMessage(uint32_t nCount, const int32_t* pValues)
{
    m_sHex.reserve(static_cast<size_t>(nCount) * 2);
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint32_t nByte = static_cast<uint32_t>(pValues[i]) & 0xFF;
        m_sHex += kHexDigits[nByte >> 4];
        m_sHex += kHexDigits[nByte & 0x0F];
    }
}

void CEncodedMessage::add(const char* pszLanguage, const CEncodedSingleMessage& variant)
{
    m_Variants.insert_or_assign(std::string(pszLanguage ? pszLanguage : ""), variant);
}

const char* CEncodedMessage::c_str() const
{
    auto it = m_Variants.find(getCurrentLanguage());
    if (it == m_Variants.end())
        it = m_Variants.find("root");
    if (it == m_Variants.end())
        return "";
    return it->second.c_str();
}

int EncHexString2Binary(const char* pszHex, char* pszOut)
{
    if (!pszHex || !*pszHex) {
        pszOut[0] = '\0';
        return 0;
    }
    // Whole digit pairs only: an odd last digit is not part of the result.
    const size_t nPairs = std::strlen(pszHex) / 2;
    int nOut = 0;
    bool bEscape = false;
    for (size_t i = 0; i < nPairs; ++i) {
        const int nStored = (HexDigitValue(pszHex[2 * i]) << 4) | HexDigitValue(pszHex[2 * i + 1]);
        const char c = static_cast<char>(qvcatalogue::CatalogueUnscrambleByte(static_cast<uint8_t>(nStored)));
        if (bEscape) {
            pszOut[nOut++] = c == 'n' ? '\n' : c;
            bEscape = false;
        } else if (c == '\\') {
            bEscape = true;
        } else {
            pszOut[nOut++] = c;
        }
    }
    // A backslash that is the very last byte yields nothing.
    pszOut[nOut] = '\0';
    return nOut;
}
