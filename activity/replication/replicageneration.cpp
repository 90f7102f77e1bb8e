// DeleteStoredGeneration: one generation of a replicated set leaves the
// receiving server with its delta chain kept restorable.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/replication/replicadeletion.h"
#include "activity/replication/replicadeletionsupport.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/streams/stoppable.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replica {
namespace {

constexpr uint64_t kChainBits = extendfs::kFileFlagDelta | extendfs::kFileFlagMasterDelta;
constexpr uint64_t kLibraryBits = 0xE0000;

bool IsDelta(uint64_t nFlags)
{
    return (nFlags & extendfs::kFileFlagDelta) != 0;
}
bool IsMaster(uint64_t nFlags)
{
    return (nFlags & extendfs::kFileFlagMasterDelta) != 0;
}

// Whether a failed rebuild of the dependent must keep the chain as it is:
// a stop (or what counts as one) and a new file that could not be put in
// place; the old dependent still needs every generation below it then.
bool RebuildFailureKeepsChain(const CApiError& error)
{
    return IsStopInterruption(error) || error.m_nNumber == KeyNumber("QVERR_FAILED_TO_COMMIT_FILE");
}

// The size mark of the hidden bases behind the generation, whose bytes
// count as one group.
constexpr int64_t kBehindGroup = -1;

// The work of one call: the files to delete, each with the stored bytes
// its deletion frees, and what stays counted whatever is deleted.
struct SWork {
    std::vector<std::pair<std::string, int64_t>> deletes;
    int64_t nStored = 0;     // sizes changed by what is done already (a rebuild's growth: negative)
    int64_t nProtected = 0;  // the generation's protected size, once it left
    int64_t nBehindFreed = 0;  // what the files marked kBehindGroup free together
};

class CGenerationDeletion {
public:
    CGenerationDeletion(const SReplicaSet& set, int64_t a, int64_t d, int64_t f, int64_t g)
        : m_Set(set), m_Key{set.nAccountId, set.nClientId, set.nSetId, a, d, f, g}
    {
    }
    void Run();

private:
    std::string PathOf(int64_t nGeneration) const
    {
        std::string s;
        g_sPathManager.GetSetPath(s, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                                  m_Key.nDirectoryId, m_Key.nFileId, nGeneration);
        return s;
    }
    void Report(CApiError error, const std::string& sPath = std::string())
    {
        if (!sPath.empty())
            extendfs::AddPathText(error, sPath.c_str());
        m_Set.pActivity->AddError(error);
    }
    // True when the entry exists; false when it does not (bKnown) or when
    // that could not be told (reported, !bKnown).
    bool Exists(const std::string& sPath, bool& bKnown);
    // The chain deletion; false when nothing may be deleted (and no size
    // reported).
    bool DeleteFromChain(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta, SWork& work);
    int64_t ChainLengthBelow(int64_t nBase);
    // Deletes the work's files (the generation's own from pStore when it
    // lies there) and reports what left.
    void Account(const SWork& work, CFileStore* pStore = nullptr);

    const SReplicaSet& m_Set;
    const StoredFileKey m_Key;
    const bool m_bLiveDeltasOnly = Settings().GetBool(configid::kSizeAccounting);
};

bool CGenerationDeletion::Exists(const std::string& sPath, bool& bKnown)
{
    CApiError error;
    bKnown = true;
    if (g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error))
        return true;
    if (error.m_nNumber == ENOENT)
        return false;
    bKnown = false;
    Report(error, sPath);
    return false;
}

void CGenerationDeletion::Run()
{
    const int64_t g = m_Key.nGeneration;
    const std::string sPath = PathOf(g);
    if (m_Set.nDeleteLock != 0) {
        CApiError error;
        SetKeyError(error, kWarningType, "QVERR_DELETE_LOCKED_DENY_DELETION", m_Set.nDeleteLock);
        Report(error, sPath);
        return;
    }

    // The generation: its directory's file store first, else its stored file.
    std::shared_ptr<CFileStore> pStore;
    const bool bFitsStore = m_Key.nFileId <= std::numeric_limits<int32_t>::max() &&
                            g <= std::numeric_limits<int32_t>::max();
    if (m_Set.pFileStores != nullptr && bFitsStore)
        pStore = m_Set.pFileStores->Get(m_Key.nApplicationId, m_Key.nDirectoryId, CFileStore::MODE_WRITE_EXISTING);
    const int64_t nFileKey = m_Key.nFileId;
    const int64_t nGenerationKey = g;
    const bool bInStore = pStore && pStore->IsOpen() && pStore->HasEntry(nFileKey, nGenerationKey);
    QvDataReaderHold reader;
    CApiError error;
    if (bInStore) {
        reader.Reset(pStore->OpenEntry(nFileKey, nGenerationKey, error).release());
        if (reader.Get() == nullptr) {
            // An entry that cannot be read is of no use to anyone.
            error.m_nType = error.Category() | kInfoSeverity;
            Report(error, sPath);
            CApiError ignored;
            pStore->DeleteEntry(nFileKey, nGenerationKey, ignored);
            return;
        }
    } else {
        reader.Reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error));
        if (reader.Get() == nullptr) {
            Report(error, sPath);
            return;
        }
    }

    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    if (!ReadDeltaInfoHeader(*reader.Get(), header, delta, error)) {
        // Unread, its chain and its sizes are unknown: it stays.
        Report(error, sPath);
        return;
    }
    reader.Reset(nullptr);  // closed before it is moved or deleted

    SWork work;
    if ((header.fileFlags & kChainBits) != 0) {
        if (!DeleteFromChain(header, delta, work))
            return;
        Account(work, bInStore ? pStore.get() : nullptr);
        return;
    }
    if ((header.fileFlags & kLibraryBits) != 0) {
        if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
            pQueues->QueueLibFilesRemoval(m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                                          m_Key.nDirectoryId, m_Key.nFileId, g);
    }
    if (bInStore) {
        CApiError storeError;
        if (!pStore->DeleteEntry(nFileKey, nGenerationKey, storeError)) {
            Report(storeError, sPath);
            return;
        }
    } else if (!g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), m_Set.pActivity)) {
        return;
    }
    work.nStored = header.userValue;
    work.nProtected = static_cast<int64_t>(header.fileSize);
    Account(work);
}

int64_t CGenerationDeletion::ChainLengthBelow(int64_t nBase)
{
    int64_t nCount = 1;
    std::set<int64_t> visited;
    for (int64_t j = nBase; j != 0;) {
        const std::string sPath = PathOf(j);
        if (!visited.insert(j).second) {
            CApiError loop;
            SetKeyError(loop, kWarningType, "QVERR_DELTA_LINK_LOOP");
            Report(loop, sPath);
            break;
        }
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0))
            break;
        const int64_t nNext = IsDelta(header.fileFlags) ? delta.previousId : 0;
        j = nNext == j ? 0 : nNext;
        ++nCount;
    }
    return nCount;
}

bool CGenerationDeletion::DeleteFromChain(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta,
                                          SWork& work)
{
    const int64_t g = m_Key.nGeneration;
    int64_t nDependent = header.libraryLinkId == g ? 0 : header.libraryLinkId;
    int64_t nBase = IsDelta(header.fileFlags) ? delta.previousId : 0;
    if (nBase == g)
        nBase = 0;
    // A hidden delta's bytes no longer count while only live deltas do.
    const bool bHidingFrees = m_bLiveDeltasOnly && IsDelta(header.fileFlags);

    if (nDependent != 0) {
        bool bKnown = true;
        if (!Exists(PathOf(nDependent), bKnown)) {
            if (!bKnown)
                return false;  // whether a later generation needs it is unknown: it stays
            nDependent = 0;
        }
    }
    if (nDependent != 0) {
        // Hidden for its dependent while the chain below is short enough.
        bool bKnown = true;
        const bool bHide = Settings().GetBool(configid::kRecycling) && !Exists(PathOf(-g), bKnown) && bKnown &&
                           ChainLengthBelow(nBase) <
                               g_DeltaChainManager.GetDeltaChainInterval(m_Key.nAccountId, m_Key.nBoxId,
                                                                         m_Key.nSetId);
        if (bHide) {
            switch (recycle::HideGeneration(m_Key, nDependent, header, delta, m_Set.pActivity)) {
            case recycle::HideResult::kHidden:
                // Its protected bytes leave the set either way.
                work.nStored = bHidingFrees ? header.userValue : 0;
                work.nProtected = static_cast<int64_t>(header.fileSize);
                return true;
            case recycle::HideResult::kStuck:
                return false;
            case recycle::HideResult::kUnchanged:
                break;  // rebuilt instead
            }
        }
        // The hidden dependents go; the first live one is rebuilt on its own.
        std::set<int64_t> visited;
        int64_t i = nDependent;
        while (i < 0) {
            const std::string sPath = PathOf(i);
            if (!visited.insert(i).second) {
                CApiError loop;
                SetKeyError(loop, kWarningType, "QVERR_DELTA_LINK_LOOP");
                Report(loop, sPath);
                break;
            }
            extendfs::CDataHeader hidden;
            CApiError error;
            const bool bRead = LoadFileHeaderByPath(sPath, hidden, error, 0, nullptr);
            if (!bRead || (hidden.fileFlags & kChainBits) == 0) {
                work.deletes.emplace_back(sPath, 0);
                break;
            }
            const bool bCounted = IsMaster(hidden.fileFlags) || !m_bLiveDeltasOnly;
            work.deletes.emplace_back(sPath, bCounted ? hidden.userValue : 0);
            i = hidden.libraryLinkId == i ? 0 : hidden.libraryLinkId;
        }
        if (i >= 1) {
            CDeltaChainOptimizer optimizer(m_Set.pActivity);
            SOptimizeResult result;
            CApiError error;
            if (optimizer.OptimizeFile(m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                                       m_Key.nDirectoryId, m_Key.nFileId, i, 0, error, result)) {
                work.nStored -= result.nSizeChange;
            } else {
                Report(error);
                if (RebuildFailureKeepsChain(error))
                    return false;
                // Any other failure is one of the dependent's own data: it
                // cannot be restored with or without this generation.
            }
        }
    }

    work.deletes.emplace_back(PathOf(g), header.userValue);
    work.nProtected = static_cast<int64_t>(header.fileSize);
    std::vector<std::string> behind;
    int64_t nBehind = 0;
    recycle::ReleaseRecycledBases(m_Key, nBase, !m_bLiveDeltasOnly, m_Set.pActivity, behind, nBehind);
    // The hidden bases free their bytes only when every one of them went.
    for (const std::string& sPath : behind)
        work.deletes.emplace_back(sPath, kBehindGroup);
    work.nBehindFreed = -nBehind;
    return true;
}

void CGenerationDeletion::Account(const SWork& work, CFileStore* pStore)
{
    int64_t nStored = work.nStored;
    int64_t nProtected = work.nProtected;
    const std::string sOwn = PathOf(m_Key.nGeneration);
    bool bBehindGone = true;
    for (const auto& [sPath, nBytes] : work.deletes) {
        bool bGone = false;
        if (pStore != nullptr && sPath == sOwn) {
            CApiError error;
            bGone = pStore->DeleteEntry(m_Key.nFileId, m_Key.nGeneration,
                                        error);
            if (!bGone)
                Report(error, sPath);
        } else {
            bGone = g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), m_Set.pActivity);
        }
        if (nBytes == kBehindGroup) {
            bBehindGone = bBehindGone && bGone;
            continue;
        }
        if (bGone)
            nStored += nBytes;
        else if (sPath == sOwn)
            nProtected = 0;  // it stays listed
    }
    if (bBehindGone)
        nStored += work.nBehindFreed;
    if (nStored != 0 || nProtected != 0)
        GetQvDirector().SubBackupSize(m_Key.nBoxId, m_Key.nSetId, nStored, nProtected, kSource, __LINE__);
}

}  // namespace

void DeleteStoredGeneration(const SReplicaSet& set, int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                            int64_t nGeneration)
{
    if (!CheckGenerationIds(set, nApplicationId, nDirectoryId, nFileId, nGeneration))
        return;
    if (nFileId == -1) {
        // The archive stub: no size, whatever the delete lock says.
        std::string sStub;
        CZekStub(&g_sPathManager)
            .GetStubPath(sStub, set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nDirectoryId);
        g_sPathManager.GetExtendFS()->DeleteFile(sStub.c_str(), set.pActivity);
        return;
    }
    CGenerationDeletion(set, nApplicationId, nDirectoryId, nFileId, nGeneration).Run();
}

}  // namespace replica
