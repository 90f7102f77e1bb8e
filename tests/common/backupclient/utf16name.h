// File names as the backup client stores them: UTF-16LE code units, with
// characters outside the basic plane as surrogate pairs.
#pragma once

#include <string>

#include "common/bytes.h"

namespace backupclient {

// The UTF-16LE bytes of a UTF-8 name.  False when the UTF-8 is malformed
// (overlong forms, surrogates, values above U+10FFFF, cut sequences).
bool Utf16FromUtf8(const std::string& sUtf8, Bytes& utf16);
// The UTF-8 of UTF-16LE bytes.  False on an odd length or an unpaired
// surrogate.
bool Utf8FromUtf16(const unsigned char* pBytes, size_t nBytes, std::string& sUtf8);

}  // namespace backupclient
