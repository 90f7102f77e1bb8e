/*
 * Gives one configured length for every backup set; the ids are ignored.
 */
#include "system/deltachainmanager.h"

#include "util/configids.h"
#include "util/settings.h"

CDeltaChainManager g_DeltaChainManager;

long CDeltaChainManager::GetDeltaChainLength(int64_t, int64_t, int64_t)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Settings().GetLong(configid::kDeltaChainLength);
}

// Locks nothing itself: GetDeltaChainLength takes the non-recursive m_Mutex. A length of 9 gives
// 19.
long CDeltaChainManager::GetDeltaChainInterval(int64_t nCustomerId, int64_t nClientId, int64_t nBackupSetId)
{
    return GetDeltaChainLength(nCustomerId, nClientId, nBackupSetId) * 2 + 1;
}
