// The number of a message key, as the errors and events raised with the key
// carry it: what a test compares an error's or an event row's number with.
#pragma once

#include <cstdint>
#include <string>

#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"

// The key's number in the installed resource package (the shared main
// installs the server's): 0 for a key the package lacks, -1 for an entry
// without a usable "id".  pszKey is a key, never null.
inline int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// KeyNumber as decimal text, for SQL conditions and expected rows.
inline std::string KeyNumberText(const char* pszKey)
{
    return std::to_string(KeyNumber(pszKey));
}

// Whether the error was raised with the key: it holds an error (number not
// 0) and the number is the key's.
inline bool HasKey(const CApiError& error, const char* pszKey)
{
    return error.m_nNumber != 0 && error.m_nNumber == KeyNumber(pszKey);
}
