// Texts between the database and the fixed character fields of the records
// the account handlers answer with.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Copies the text into the field, cut to the field's size less its NUL at
// the start of a UTF-8 character (the record's writer then cuts it to the
// field's unit limit).
template <size_t N>
void CopyRecordText(char (&field)[N], const std::string& sText)
{
    size_t nLength = sText.size() < N - 1 ? sText.size() : N - 1;
    while (nLength > 0 && nLength < sText.size() &&
           (static_cast<unsigned char>(sText[nLength]) & 0xC0) == 0x80)
        --nLength;
    std::memcpy(field, sText.data(), nLength);
    field[nLength] = '\0';
}

// A field's text up to its first NUL (or its whole size).
template <size_t N>
std::string RecordFieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}
