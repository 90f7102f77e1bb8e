#include "util/configids.h"

#include <cstdlib>

const ConfigIdEntry* FindConfigId(int nId)
{
    for (const ConfigIdEntry& entry : kConfigIds) {
        if (entry.nId == nId)
            return &entry;
    }
    return nullptr;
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
    if (pEntry == nullptr || !pEntry->bRanged)
        return nValue;
    if (nValue < pEntry->nMin || nValue > pEntry->nMax)
        return std::atol(pEntry->pszDefault);
    return nValue;
}
