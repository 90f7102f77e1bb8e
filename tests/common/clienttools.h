// Test support: a client's tools word as clients_tools.tools stores it (the
// six scrambled bytes: the word little-endian, two zero bytes), as an SQL
// value for an INSERT of a case's rows.
#pragma once

#include <cstdint>
#include <string>

#include "util/bytescrambler.h"

inline std::string StoredToolsValue(uint32_t nWord)
{
    unsigned char bytes[6] = {static_cast<unsigned char>(nWord), static_cast<unsigned char>(nWord >> 8),
                              static_cast<unsigned char>(nWord >> 16), static_cast<unsigned char>(nWord >> 24), 0, 0};
    ScrambleBuffer(bytes, 6);
    static const char kHex[] = "0123456789abcdef";
    std::string sHex;
    for (const unsigned char b : bytes) {
        sHex += kHex[b >> 4];
        sHex += kHex[b & 15];
    }
    return "decode('" + sHex + "', 'hex')";
}
