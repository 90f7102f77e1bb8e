/*
 * Answers path questions for a single backup set against a storage layout read from a response
 * file. LoadSnapshotInfo has to succeed first: it turns the file's entries into the locations of
 * m_ExtendFS. GetSetPath then forms paths that count from those locations' roots, so they carry no
 * account, client or set part. IsOwnSet guards GetSetPath and NewDirectoryIterator, which turn
 * other sets away, while NewSubElementsIterator passes straight to the live path manager.
 */
#include "system/lockers/snapshotpathmanager.h"

#include <vector>

#include "api/eventlog.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/lockers/snapshotinfofile.h"
#include "util/settings.h"

namespace {

constexpr int32_t kForeignSetErrorType = 0x301;
// GetSetPath has no return value, so this text in sOut is the caller's only direct sign of a
// refused set.
constexpr const char* kInvalidRequestPath = "invalid_request";

void SetForeignSetError(CApiError& error, int64_t nAccountId, int64_t nClientId, int64_t nSetId)
{
    // The ids as plain digits, never grouped.
    SetKeyError(error, kForeignSetErrorType, "QVERR_INVALID_SNAP_PATH_REQUESTED", std::to_string(nAccountId),
                std::to_string(nClientId), std::to_string(nSetId));
}

}  // namespace

CSnapshotPathManager::CSnapshotPathManager(int64_t nAccountId, int64_t nClientId, int64_t nSetId)
    : m_nAccountId(nAccountId), m_nClientId(nClientId), m_nSetId(nSetId), m_ExtendFS(this)
{
}

CSnapshotPathManager::~CSnapshotPathManager() = default;

// A call that leaves the client or set at its default of 0 is refused unless this manager was made
// with 0 there too.
bool CSnapshotPathManager::IsOwnSet(int64_t nAccountId, int64_t nClientId, int64_t nSetId) const
{
    return nAccountId == m_nAccountId && nClientId == m_nClientId && nSetId == m_nSetId;
}

bool CSnapshotPathManager::LoadSnapshotInfo(const std::string& sFile, CApiError& error)
{
    std::vector<SnapshotInfoEntry> entries;
    if (!ReadSnapshotInfoFile(sFile, Settings().GetSnapshotAgentRoots(), entries, error))
        return false;
    std::vector<extendfs::CStorageLocation*> others;
    // Entry 0 becomes the primary, so the loop starts at 1. A response without lines already
    // failed in the read, which is why entries[0] exists below.
    for (size_t i = 1; i < entries.size(); ++i)
        others.push_back(new extendfs::CStorageLocation(entries[i].nLocationId, entries[i].sPath));
    m_ExtendFS.SetStorageLocations(new extendfs::CStorageLocation(entries[0].nLocationId, entries[0].sPath),
                                   others);
    return true;
}

void CSnapshotPathManager::GetSetPath(std::string& sOut, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                      int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                      int64_t nGeneration)
{
    if (!IsOwnSet(nAccountId, nClientId, nSetId)) {
        CApiError error;
        SetForeignSetError(error, nAccountId, nClientId, nSetId);
        LogApiError(error, "", 0, nullptr);
        sOut = kInvalidRequestPath;
        return;
    }
    // With all the optional ids 0 the path stays empty, which means the set folder itself.
    sOut.clear();
    if (nApplicationId > 0)
        sOut += std::to_string(nApplicationId) + "/";
    // Directories are grouped by 16384 ids: 16383 falls in bucket 1, 16384 in bucket 2, and 40000
    // gives "3/40000/".
    if (nDirectoryId > 0)
        sOut += std::to_string((nDirectoryId >> 14) + 1) + "/" + std::to_string(nDirectoryId) + "/";
    if (nFileId > 0)
        sOut += std::to_string(nFileId);
    if (nGeneration != 0)
        sOut += "." + std::to_string(nGeneration);
}

std::unique_ptr<extendfs::CIDIterator> CSnapshotPathManager::NewDirectoryIterator(
    CApiErrorHolder* pHolder, int64_t nAccountId, int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
    int64_t nDirectoryId, int64_t nFileFilter)
{
    if (!IsOwnSet(nAccountId, nClientId, nSetId)) {
        // No walk of whatever might lie at a made-up path of the snapshot.
        if (pHolder) {
            CApiError error;
            SetForeignSetError(error, nAccountId, nClientId, nSetId);
            pHolder->AddError(error);
        }
        return nullptr;
    }
    return MakeDirectoryIterator(pHolder, false, nullptr, nAccountId, nClientId, nSetId, nApplicationId,
                                 nDirectoryId, nFileFilter);
}

std::unique_ptr<extendfs::CIDIterator> CSnapshotPathManager::NewSubElementsIterator(CApiErrorHolder* pHolder,
                                                                                   int64_t nAccountId,
                                                                                   int64_t nClientId)
{
    // No set id comes in here, so there is nothing for IsOwnSet to compare.
    return g_sPathManager.NewSubElementsIterator(pHolder, nAccountId, nClientId);
}

extendfs::CExtendFSManager* CSnapshotPathManager::GetExtendFS()
{
    return &m_ExtendFS;
}
