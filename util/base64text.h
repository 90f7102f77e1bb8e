// Base64 text of RFC 4648 (standard alphabet, "=" padding) on in-memory
// strings, for the short base64 lines of the mail client's logins.
//
// The alphabet and the 6-bit split and join of a three-byte group are shared
// with the buffered coder (base64coder.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The 64 characters of the alphabet; a character's value is its position.
inline constexpr std::string_view g_Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace base64 {

// Three bytes -> four 6-bit values.
constexpr void SplitSextets(const unsigned char* pBytes, unsigned char* pSextets)
{
    pSextets[0] = static_cast<unsigned char>(pBytes[0] >> 2);
    pSextets[1] = static_cast<unsigned char>(((pBytes[0] & 3) << 4) | (pBytes[1] >> 4));
    pSextets[2] = static_cast<unsigned char>(((pBytes[1] & 15) << 2) | (pBytes[2] >> 6));
    pSextets[3] = static_cast<unsigned char>(pBytes[2] & 63);
}

// Four values, each taken modulo 64 -> three bytes.
constexpr void JoinSextets(const unsigned char* pSextets, unsigned char* pBytes)
{
    const unsigned s0 = pSextets[0] & 63u, s1 = pSextets[1] & 63u;
    const unsigned s2 = pSextets[2] & 63u, s3 = pSextets[3] & 63u;
    pBytes[0] = static_cast<unsigned char>((s0 << 2) | (s1 >> 4));
    pBytes[1] = static_cast<unsigned char>(((s1 & 15) << 4) | (s2 >> 2));
    pBytes[2] = static_cast<unsigned char>(((s2 & 3) << 6) | s3);
}

} // namespace base64

// The base64 text of nLength bytes, without line breaks.  A length of 0 or
// less, or a null pointer, gives the empty text.
std::string EncodeBase64Text(const void* pBytes, int32_t nLength);

// The bytes of a base64 text.  Decoding stops at the end of the text, at the
// first "=" and at the first character outside the alphabet (a line break
// ends it too).  A final 2 or 3 characters give 1 or 2 bytes; a single final
// character gives nothing.
std::string DecodeBase64Text(std::string_view sText);
