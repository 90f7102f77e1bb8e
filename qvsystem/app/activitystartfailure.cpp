#include "qvsystem/app/activitystartfailure.h"

#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"

namespace {

constexpr int32_t kNotStartedType = 0x301;

} // namespace

CApiError ActivityNotStartedError(const CApiError& refusal, const char* pszActivityKey,
                                  const char* pszFallbackKey)
{
    CApiError error = refusal;
    if (error.m_nNumber == 0 && error.m_sText.empty())
        SetKeyError(error, kNotStartedType, pszFallbackKey);
    error.AddErrorText(g_ResourceReader.getActivityName(pszActivityKey).c_str());
    return error;
}
