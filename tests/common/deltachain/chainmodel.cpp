/*
 * Looks up a chain's files by generation id and sorts data header versions by delta header kind
 * and name width.
 */
#include "chainmodel.h"

namespace deltachain {

const SChainFile* SDeltaChain::Find(int64_t nGeneration) const
{
    // The first match wins if an id occurs twice.
    for (const SChainFile& f : files)
        if (f.generation == nGeneration)
            return &f;
    return nullptr;
}

SChainFile* SDeltaChain::Find(int64_t nGeneration)
{
    for (SChainFile& f : files)
        if (f.generation == nGeneration)
            return &f;
    return nullptr;
}

int DeltaKindOfVersion(int nVersion)
{
    if (nVersion == 10 || nVersion == 56)
        return 0;
    if (nVersion == 11 || nVersion == 12)
        return 1;
    return 2;
}

bool NarrowNameVersion(int nVersion) { return nVersion == 12 || nVersion == 56; }

}  // namespace deltachain
