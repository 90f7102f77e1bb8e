// Clearing of the texts of records that carry secrets (passwords, keys):
// their destructors overwrite the text's whole buffer, the part behind the
// current value too, where a longer earlier value or one moved out may have
// left bytes, before the memory goes back.
#pragma once

#include <string.h>

#include <string>

inline void WipeSecretText(std::string& sText)
{
    // Growing to the capacity never moves the buffer; it makes every byte of
    // it part of the value.
    sText.resize(sText.capacity());
    explicit_bzero(sText.data(), sText.size());
    sText.clear();
}
