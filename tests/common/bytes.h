// Byte strings for tests: hex text in both directions, bytes from text,
// random and deterministic byte strings, and the small operations the
// cipher and framing tests build their inputs from.
//
//   const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
//   EXPECT_EQ(ToHex(Encrypt(key, Pattern(48, 3))), "...");
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/testrandom.h"

using Bytes = std::vector<unsigned char>;

// Hex text of n bytes at p, lower-case unless bUpper.
inline std::string ToHex(const unsigned char* p, size_t n, bool bUpper = false)
{
    const char* digits = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Written through a pointer: tests compare the hex of whole restored
    // files, and unoptimised builds call a function per appended character.
    std::string s(2 * n, '0');
    char* pOut = s.data();
    for (const unsigned char* pEnd = p + n; p != pEnd; ++p) {
        *pOut++ = digits[*p >> 4];
        *pOut++ = digits[*p & 15];
    }
    return s;
}

inline std::string ToHex(const Bytes& b, bool bUpper = false) { return ToHex(b.data(), b.size(), bUpper); }

// Bytes from hex text; spaces between the digits are allowed (test vectors
// are often written in groups).  Anything else that is not a hex digit, or
// an odd number of digits, is a mistake in the test and throws.
inline Bytes FromHex(std::string_view s)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Written through a pointer into room for every digit pair, cut to the
    // pairs found (spaces take room they do not fill).
    Bytes out(s.size() / 2);
    unsigned char* pOut = out.data();
    const char* p = s.data();
    int high = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = p[i];
        if (c == ' ')
            continue;
        const int v = value(c);
        if (v < 0)
            throw std::invalid_argument("not a hex digit in \"" + std::string(s) + "\"");
        if (high < 0) {
            high = v;
        } else {
            *pOut++ = static_cast<unsigned char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits in \"" + std::string(s) + "\"");
    out.resize(static_cast<size_t>(pOut - out.data()));
    return out;
}

// The characters of s as bytes, without a terminator.
inline Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// n bytes drawn from rng (a std::mt19937 or the tests' CTestMt19937, one
// draw a byte): reproducible for a fixed seed.
template <class Generator>
Bytes RandomBytes(Generator& rng, size_t n)
{
    // Index loops through data() here and below: unoptimised builds call
    // iterator functions for every byte of a range-for.
    Bytes b(n);
    unsigned char* p = b.data();
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(rng());
    return b;
}

// nCount bytes of a std::mt19937 seeded with nSeed, drawn by the tests'
// faster copy of it: the same bytes for the same seed.
inline Bytes SeededBytes(size_t nCount, unsigned nSeed)
{
    CTestMt19937 rng(nSeed);
    return RandomBytes(rng, nCount);
}

// A 32-byte key whose byte i is nStart ^ (i * nStep) (its low eight bits):
// the same key for the same pair, a different key for each pair a test
// picks.
inline std::array<unsigned char, 32> PatternKey(unsigned nStart, unsigned nStep)
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(nStart ^ (i * nStep));
    return key;
}

// n bytes from a small linear congruential generator started from nSeed:
// the same bytes on every platform, different bytes for different seeds.
inline Bytes Pattern(size_t nLength, unsigned nSeed)
{
    Bytes v(nLength);
    unsigned char* p = v.data();
    uint32_t x = nSeed * 2654435761u + 1;
    for (size_t i = 0; i < nLength; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

// a ^ b byte by byte over the length of a; b must be at least as long.
inline Bytes Xor(const Bytes& a, const Bytes& b)
{
    if (b.size() < a.size())
        throw std::invalid_argument("Xor: second operand shorter than the first");
    const size_t n = a.size();
    Bytes v(n);
    const unsigned char* pA = a.data();
    const unsigned char* pB = b.data();
    unsigned char* pV = v.data();
    for (size_t i = 0; i < n; ++i)
        pV[i] = pA[i] ^ pB[i];
    return v;
}

// a followed by b.
inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Appends n as four bytes, most significant first.
inline void PutBE32(Bytes& out, uint32_t n)
{
    const size_t nAt = out.size();
    out.resize(nAt + 4);
    unsigned char* p = out.data() + nAt;
    for (size_t i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(n >> (24 - 8 * i));
}

// n as four bytes, most significant first: an XDR int32 on the wire.
// The 32-bit words one after the other, most significant byte first (an
// XDR stream of unsigned integers).
inline Bytes BE32Words(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t n : words)
        PutBE32(out, n);
    return out;
}

inline Bytes BE32(uint32_t n)
{
    Bytes out;
    PutBE32(out, n);
    return out;
}

// Appends d as an XDR double: its eight IEEE 754 bytes, most significant first.
inline void PutBEDouble(Bytes& out, double d)
{
    uint64_t n = 0;
    std::memcpy(&n, &d, sizeof n);
    PutBE32(out, static_cast<uint32_t>(n >> 32));
    PutBE32(out, static_cast<uint32_t>(n));
}

// A counted UTF-16 text of ASCII letters as the wire carries it: the count
// nCount, each unit high byte first, zero padding to a multiple of 4.
inline Bytes CountedText(uint32_t nCount, const std::string& sAscii)
{
    Bytes out;
    PutBE32(out, nCount);
    for (char c : sAscii) {
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(c));
    }
    while (out.size() % 4 != 0)
        out.push_back(0);
    return out;
}

// CountedText with the unit count, as a character-array field carries it.
inline Bytes CountedUnits(const std::string& sAscii)
{
    return CountedText(static_cast<uint32_t>(sAscii.size()), sAscii);
}

// CountedText with the byte count (two per unit), as a string member carries it.
inline Bytes ByteCountedUnits(const std::string& sAscii)
{
    return CountedText(static_cast<uint32_t>(2 * sAscii.size()), sAscii);
}

// The four bytes at p, most significant first.
inline uint32_t GetBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
