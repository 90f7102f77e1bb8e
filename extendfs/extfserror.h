// How the extended file system fills error records: catalogue errors with the
// server error type word, system errors with an errno value, both usually
// followed by the path they concern.
#pragma once

#include <cstdint>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace extendfs {

// Type word of the errors this subsystem sets from its message keys.
constexpr int32_t kExtFSErrorType = 0x301;

// The key's error, then " (text)" for every given text (null texts skipped).
template <typename... Args>
void SetExtError(CApiError& error, const char* pszKey, const Args&... args)
{
    SetKeyError(error, kExtFSErrorType, pszKey, args...);
}

// The operating-system error nErrno with its text, then " (path)" when a
// path is given.
void SetSystemErrorNumber(CApiError& error, int nErrno, const char* pszPath);

// Appends " (path)" unless the text already ends with it (the platform's
// errors carry the path themselves).
void AddPathText(CApiError& error, const char* pszPath);

// Hands the error to the holder, or records it in the event log when there
// is none.
void ReportError(CApiErrorHolder* pHolder, const CApiError& error);

// The catalogue number of a message key (-1 when the key is unknown), for
// recognising errors by their number.
int64_t KeyNumber(const char* pszKey);

// The error of a look-up says the entry is not there: ENOENT as a system
// error, or "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR".
bool IsNotFoundError(const CApiError& error);

}  // namespace extendfs
