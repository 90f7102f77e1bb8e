// How the set description code records its failures: the key with its
// arguments (type 769), optionally the file path, then the checkpoint text
// naming "inc/cqvsetdesc" and the check's number.  Internal to inc/.
#pragma once

#include <cstdint>
#include <string>

#include "inc/setdesc.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

template <typename... Args>
bool SetDescFail(CApiError& error, int32_t nCheck, const char* pszKey, const Args&... args)
{
    SetKeyError(error, kSetDescErrorType, pszKey, args...);
    AddCheckpointText(error, kSetDescSource, nCheck);
    return false;
}

template <typename... Args>
bool SetDescFailAt(CApiError& error, const std::string& sPath, int32_t nCheck, const char* pszKey,
                   const Args&... args)
{
    SetKeyError(error, kSetDescErrorType, pszKey, args...);
    error.AddErrorText(sPath.c_str());
    AddCheckpointText(error, kSetDescSource, nCheck);
    return false;
}
