#include "util/configids.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

const ConfigIdEntry* FindConfigId(int nId)
{
    // The list ascends by id (checked where it is defined).
    const ConfigIdEntry* pEnd = std::end(kConfigIds);
    const ConfigIdEntry* pEntry = std::lower_bound(
        std::begin(kConfigIds), pEnd, nId,
        [](const ConfigIdEntry& entry, int nKey) { return entry.nId < nKey; });
    return pEntry != pEnd && pEntry->nId == nId ? pEntry : nullptr;
}

const char* ConfigDefaultText(int nId)
{
    const ConfigIdEntry* pEntry = FindConfigId(nId);
    return pEntry != nullptr ? pEntry->pszDefault : "";
}

long ConfigDefaultLong(int nId)
{
    return std::atol(ConfigDefaultText(nId));
}

long ConfigValueInRange(int nId, long nValue)
{
    const ConfigIdEntry* pEntry = FindConfigId(nId);
    if (pEntry == nullptr || pEntry->eRange == ConfigRange::kNone)
        return nValue;
    if (nValue >= pEntry->nMin && nValue <= pEntry->nMax)
        return nValue;
    if (pEntry->eRange == ConfigRange::kClamp)
        return nValue < pEntry->nMin ? pEntry->nMin : pEntry->nMax;
    return std::atol(pEntry->pszDefault);
}
