// What the replica deletions (replicageneration.cpp, replicadelfile.cpp)
// share: their error types, the id check before a path is built, and the
// number of a message key.  No state.
#pragma once

#include <cstdint>
#include <string>

#include "activity/replication/replicadeletion.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpwireids.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/streams/stoppable.h"

namespace replica {

constexpr int32_t kWarningType = 0x201;
constexpr int32_t kErrorType = 0x301;
constexpr int32_t kInfoSeverity = 0x100;
constexpr const char* kSource = "activity/replicadeletion";

inline int64_t KeyNumber(const char* pszKey)
{
    return CTranslatedLocalizedString(pszKey).m_nNumber;
}

// "QVERR_INVALID_DIR_LOCATION" with the ids, to the activity.
inline void ReportInvalidIds(const SReplicaSet& set, int64_t a, int64_t d, int64_t f, int64_t g)
{
    CApiError error;
    SetKeyError(error, kErrorType, "QVERR_INVALID_DIR_LOCATION");
    error.AddErrorText((std::to_string(a) + "/" + std::to_string(d) + "/" + std::to_string(f) + "/" +
                        std::to_string(g)).c_str());
    set.pActivity->AddError(error);
}

// Whether the ids name one generation (file and generation 1 or above) or
// an archive stub (file -1) of a directory (both ids 1 or above), the wire
// check of CheckGrpStoredFileIds; checked before a path is built from them,
// so that no hidden generation and no level above the directory is ever
// named.  Otherwise reported.
inline bool CheckGenerationIds(const SReplicaSet& set, int64_t a, int64_t d, int64_t f, int64_t g)
{
    CApiError ignored;
    if (CheckGrpStoredFileIds(a, d, f, g, ignored))
        return true;
    ReportInvalidIds(set, a, d, f, g);
    return false;
}

}  // namespace replica
