// The AS400 object list that a stored file of an AS400 directory (kind 16)
// carries in its security-information stream instead of access-control
// data: the objects the stored file holds.
//
// Stream (little-endian): a signed 32-bit version word; 1: the entries
// follow at once; 4: a 16-byte head (the word and 12 more bytes) precedes
// them and the list counts as version 1; any other version: no entries.
// Each entry: the object name (0 to 32 bytes of text and a 0 byte), the
// object type (the same), the size (signed 64-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct As400Object {
    std::string sName;
    std::string sType;
    int64_t nSize = 0;
};

struct As400ObjectList {
    int64_t nVersion = 0;
    std::vector<As400Object> objects;
};

// Longest object name or type, in bytes (without its 0 byte).
constexpr size_t kAs400TextMax = 32;

// Replaces the list's entries with those of the nCount bytes at pBytes.
// True when the entries end exactly at nCount (or the version is neither 1
// nor 4: an empty list); false for a stream shorter than its version word
// or head, a text of more than 32 bytes or without its 0 byte inside the
// stream, an entry cut short.  The callers report
// "QVERR_FAIL_PARSE_AS400_OBJ_LIST".
bool ParseAs400ObjectList(As400ObjectList& list, const unsigned char* pBytes, size_t nCount);
