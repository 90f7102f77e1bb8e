#include "util/base64text.h"

#include <array>

namespace {

constexpr unsigned char NOT_IN_ALPHABET = 0xFF;

// Value of each byte: its position in the alphabet, or NOT_IN_ALPHABET.
constexpr std::array<unsigned char, 256> MakeValueTable()
{
    std::array<unsigned char, 256> table{};
    table.fill(NOT_IN_ALPHABET);
    for (size_t i = 0; i < g_Base64Alphabet.size(); ++i)
        table[static_cast<unsigned char>(g_Base64Alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

constexpr std::array<unsigned char, 256> s_Values = MakeValueTable();

} // namespace

std::string EncodeBase64Text(const void* pBytes, int32_t nLength)
{
    std::string sText;
    if (pBytes == nullptr || nLength <= 0)
        return sText;

    const auto* pIn = static_cast<const unsigned char*>(pBytes);
    const size_t nTotal = static_cast<size_t>(nLength);
    sText.reserve((nTotal + 2) / 3 * 4);
    for (size_t i = 0; i < nTotal; i += 3) {
        const size_t nReal = nTotal - i < 3 ? nTotal - i : 3;
        unsigned char group[3] = {0, 0, 0};
        for (size_t k = 0; k < nReal; ++k)
            group[k] = pIn[i + k];
        unsigned char sextets[4];
        base64::SplitSextets(group, sextets);
        // n real bytes give n + 1 characters; the rest of the four is "=".
        for (size_t k = 0; k < 4; ++k)
            sText += k <= nReal ? g_Base64Alphabet[sextets[k]] : '=';
    }
    return sText;
}

std::string DecodeBase64Text(std::string_view sText)
{
    std::string sBytes;
    sBytes.reserve(sText.size() / 4 * 3 + 2);

    unsigned char sextets[4] = {0, 0, 0, 0};
    size_t nHeld = 0;
    for (const char c : sText) {
        const unsigned char value = s_Values[static_cast<unsigned char>(c)];
        if (value == NOT_IN_ALPHABET)
            break;
        sextets[nHeld++] = value;
        if (nHeld == 4) {
            unsigned char bytes[3];
            base64::JoinSextets(sextets, bytes);
            sBytes.append(reinterpret_cast<const char*>(bytes), 3);
            nHeld = 0;
        }
    }
    if (nHeld >= 2) {
        for (size_t k = nHeld; k < 4; ++k)
            sextets[k] = 0;
        unsigned char bytes[3];
        base64::JoinSextets(sextets, bytes);
        sBytes.append(reinterpret_cast<const char*>(bytes), nHeld - 1);
    }
    return sBytes;
}
