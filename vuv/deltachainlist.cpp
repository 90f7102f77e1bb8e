#include "vuv/deltachainlist.h"

#include "system/stores/filestore.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "vuv/generationmark.h"

namespace {

// Defined for every value, the most negative one included.
uint64_t AbsoluteGeneration(int64_t nGeneration)
{
    return nGeneration < 0 ? 0 - static_cast<uint64_t>(nGeneration) : static_cast<uint64_t>(nGeneration);
}

}  // namespace

bool deltaCompare(const DeltaChainEntry& left, const DeltaChainEntry& right)
{
    return AbsoluteGeneration(left.first) < AbsoluteGeneration(right.first);
}

bool BuildDeltaChainList(CBasicPathManager& pathManager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                         int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, DeltaChainList& out,
                         CApiError& error)
{
    // The layout ends a path at the first id of 0 or below: such a key
    // would list a folder above the directory and take its sub-folders for
    // generations.
    for (int64_t nId : {nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId}) {
        if (nId <= 0) {
            extendfs::SetSystemErrorNumber(error, EINVAL, nullptr);
            return false;
        }
    }
    std::string sDirectory;
    pathManager.GetSetPath(sDirectory, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId);

    // The iterator reports each name "<file>[.<generation>]" of this file;
    // a directory it cannot list is handed to the holder.
    CSimpleErrorHolder holder;
    extendfs::CSubElementsIterator names(pathManager.GetExtendFS(), sDirectory, &holder, 1, nFileId);
    DeltaChainList found;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (names.Next(&nId, &nGeneration)) {
        if (nId != nFileId)
            continue;
        found.emplace_back(nGeneration, ReadGenerationMark(pathManager, nAccountId, nClientId, nSetId,
                                                           nApplicationId, nDirectoryId, nFileId, nGeneration));
    }
    if (!holder.m_Errors.empty() && holder.m_Errors.front().m_nNumber != ENOENT) {
        error = holder.m_Errors.front();
        return false;
    }
    out.insert(out.end(), found.begin(), found.end());

    // Generations packed into the directory's file store: never marked
    // (a master is always a stored file of its own).  No store file is no
    // failure; a store that cannot be opened is, and the list stays as the
    // directory gave it, unsorted.
    CFileStore store(&pathManager);
    if (!store.Open(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, error, CFileStore::MODE_READ))
        return false;
    std::vector<std::pair<int32_t, int32_t>> vKeys;
    store.ListEntries(vKeys);
    for (const auto& key : vKeys) {
        if (key.first == nFileId)
            out.emplace_back(key.second, false);
    }
    std::sort(out.begin(), out.end(), deltaCompare);
    return true;
}

bool BuildDeltaChainList(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                         int64_t nDirectoryId, int64_t nFileId, DeltaChainList& out, CApiError& error)
{
    return BuildDeltaChainList(g_sPathManager, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                               out, error);
}

int32_t FindDeltaChainEntry(const DeltaChainList& list, int64_t nGeneration)
{
    const uint64_t nWanted = AbsoluteGeneration(nGeneration);
    for (size_t i = 0; i < list.size(); ++i) {
        if (AbsoluteGeneration(list[i].first) == nWanted)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t FindNextMarkedChainEntry(const DeltaChainList& list, int32_t nStart)
{
    if (nStart < 0)
        return -1;
    for (size_t i = static_cast<size_t>(nStart); i < list.size(); ++i) {
        if (list[i].second)
            return static_cast<int32_t>(i);
    }
    return -1;
}
