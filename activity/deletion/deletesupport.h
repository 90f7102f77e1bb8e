// Small helpers the deletion session's parts share (deletegenerations.cpp,
// deletetree.cpp).
#pragma once

#include <cstdint>
#include <limits>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace deletion {

// Whether an id fits the 32-bit keys of the id cache and the archive stub.
inline bool FitsIdKey(int64_t nId)
{
    return nId >= 1 && nId <= std::numeric_limits<int32_t>::max();
}

// The error of a deletion step that a stop broke off, naming the step.
inline void SetStopError(CApiError& error, const char* pszContext)
{
    SetKeyError(error, 0x301, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
    error.AddErrorText(pszContext);
}

// Collects the errors a walk reports: how many, and the first.
class CWalkErrors : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        if (m_nCount++ == 0)
            m_First = error;
    }
    int m_nCount = 0;
    CApiError m_First;
};

}  // namespace deletion
