#include "activity/backup/initialmanager.h"

#include <utility>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"

namespace {
constexpr int32_t kImportErrorType = 0x301;
}

CInitialManager::CInitialManager(const std::string& sPath, int64_t nAccountId, int64_t nClientId,
                                 int64_t nLocationId, int64_t nMaxImports, int64_t nThreads,
                                 std::vector<StartInitImportList> sets)
    : CGenericSystemActivity(kActivityType),
      m_sPath(sPath),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nLocationId(nLocationId),
      m_nMaxImports(nMaxImports < 1 ? 1 : nMaxImports),
      m_nThreads(nThreads < 1 ? 1 : nThreads),
      m_Sets(std::move(sets))
{
    SetActivityType(kActivityType);
    m_nClientKey = nClientId;
    SetDescription((g_ResourceReader.getActivityName("IMPORT_INITBACKUP") + " - " + sPath).c_str());
}

void CInitialManager::Run()
{
    for (const StartInitImportList& set : m_Sets) {
        if (IsStopRequested())
            break;
        CApiError error;
        SetKeyError(error, kImportErrorType, "QVERR_INITIAL_IMPORT_UNAVAILABLE", static_cast<int32_t>(set.m_nSetNumber));
        AddError(error);
    }
    SetResultCode(m_Sets.empty() ? kCompletionClean : kCompletionErrors);
}
