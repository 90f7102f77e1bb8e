// The check of one stored file by the self-healing: every generation read
// and validated, lost ones asked back from the replication partners, the
// name and id checked against the rest of the directory, session conflicts,
// library links, delta chains and blocks proven, what cannot be restored
// removed (its dependent delta rebuilt into a master first), header fields
// and delta links rewritten, and the size change reported.
//
// While some generation could not be read for a reason that may pass (the
// retry flag), nothing is deleted, rebuilt or reported as a size change; a
// later run checks the file again.  A file id that another directory uses
// stops the checks at once, so that nothing is deleted on a wrong grouping.
#include <algorithm>
#include <atomic>
#include <map>

#include "activity/healing/healingstoreentry.h"
#include "activity/healing/qvhealing.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedpathdelete.h"

namespace {

constexpr int32_t kFileInfoType = 0x101;
constexpr int32_t kFileErrorType = 0x301;
// Marks that make the first header rewrite write the generation's header.
constexpr uint64_t kHeaderRewriteMarks = GEN_FLAGS_CHANGED | GEN_SIZES_CHANGED | GEN_LINK_CHANGED;
// The second rewrite writes the headers whose only pending change is a link
// the orphan fix cleared.
constexpr uint64_t kClearedLinkMarks = GEN_FLAGS_CHANGED | GEN_LINK_CLEARED | GEN_SIZES_CHANGED | GEN_LINK_CHANGED;

// The error with the generation's path appended (once), to the activity.
void ReportGenError(CQvHealing& activity, CApiError error, const std::string& sPath)
{
    if (error.m_sText.find(sPath) == std::string::npos)
        error.AddErrorText(sPath.c_str());
    activity.AddError(error);
}

// Writes gen's corrected delta link, in its file or in its file-store
// entry.  A corrected base time is written with the id; the stored file
// must still hold the time it was read with.
bool RewriteDeltaLink(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, const HealingGenInfo& gen,
                      CApiError& error)
{
    const bool bWithTime = (gen.m_nMarks & GEN_PREV_TIME_CHANGED) != 0;
    const int64_t nExpected = bWithTime ? gen.m_nStoredPrevBackupTime : gen.m_nPrevBackupTime;
    if ((gen.m_nMarks & GEN_IN_FILE_STORE) == 0)
        return bWithTime ? ReadDeltaChainLink(gen.m_sPath, gen.m_nPrevGenId, nExpected, gen.m_nPrevBackupTime, error)
                         : SetDeltaPreviousId(gen.m_sPath, gen.m_nPrevGenId, nExpected, error);
    return healing::RewriteStoreEntry(
        pStore, nFileId, gen.m_nGenId,
        [&](unsigned char* pBytes, size_t nLength, bool& bChanged, CApiError& entryError) {
            return bWithTime ? SetDeltaPreviousLinkBytes(pBytes, nLength, gen.m_nPrevGenId, nExpected,
                                                         gen.m_nPrevBackupTime, bChanged, entryError)
                             : SetDeltaPreviousIdBytes(pBytes, nLength, gen.m_nPrevGenId, nExpected, bChanged,
                                                       entryError);
        },
        error);
}

void ReportGenKey(CQvHealing& activity, int32_t nType, const char* pszKey, const std::string& sPath)
{
    CApiError error;
    SetKeyError(error, nType, pszKey);
    ReportGenError(activity, error, sPath);
}

// The number of a finding of the name checker that the file check tells
// apart, looked up once: a key's number does not change while the program
// runs, and looking it up costs more than the rest of a small file's name
// check.  Without a key translator (no number yet) it is looked up again.
int64_t NameFindingNumber(const char* pszKey, std::atomic<int64_t>& known)
{
    int64_t nNumber = known.load(std::memory_order_relaxed);
    if (nNumber == 0) {
        nNumber = extendfs::KeyNumber(pszKey);
        known.store(nNumber, std::memory_order_relaxed);
    }
    return nNumber;
}

std::atomic<int64_t> g_nDupFileIdNumber{0};
std::atomic<int64_t> g_nInconsistentNameNumber{0};
std::atomic<int64_t> g_nDupFileNameNumber{0};

HealingGenInfo* FindGen(const std::vector<HealingGenInfoPtr>& vList, int64_t nGenId)
{
    for (const HealingGenInfoPtr& p : vList)
        if (p->m_nGenId == nGenId)
            return p.get();
    return nullptr;
}

bool IsLibraryLinked(const HealingGenInfo& gen)
{
    return (gen.m_nFlags & HDR_LIB_ANY) != 0;
}

// Whether G shares its backup time with another generation in a way that
// one backup session cannot have written: looked at downwards from G and,
// for a recycled G, upwards.
bool HasSessionConflict(const std::vector<HealingGenInfoPtr>& vList, size_t nPos)
{
    const HealingGenInfo& g = *vList[nPos];
    for (size_t j = nPos; j-- > 0 && vList[j]->m_nBackupTime == g.m_nBackupTime;) {
        const HealingGenInfo& n = *vList[j];
        const bool bAllowed =
            (g.m_nGenId < 0 && IsLibraryLinked(n)) || (g.m_nGenId > 0 && n.m_nGenId < 0);
        if (g.m_nGenId == 0 || !bAllowed)
            return true;
    }
    if (g.m_nGenId < 0)
        for (size_t j = nPos + 1; j < vList.size() && vList[j]->m_nBackupTime == g.m_nBackupTime; ++j)
            if (vList[j]->m_nGenId >= 0 && !IsLibraryLinked(*vList[j]))
                return true;
    return false;
}

// The working state of one file check.
struct FileCheckState {
    std::set<int64_t> deleted;
    std::vector<healing::HealingReadError> errors;
    bool bRetry = false;
    healing::FixActions fixActions;
    std::set<int64_t> optimize;
    std::set<int64_t> libraryRemovals;   // stubs whose library rows go with them
    int64_t nStoredChange = 0;
    int64_t nProtectedChange = 0;
    bool bOk = true;
    bool bNameConflict = false;
    bool bStopped = false;
};

// G is to be removed by the fix actions.
void MarkForDeletion(HealingGenInfo& gen, FileCheckState& state)
{
    gen.m_nMarks |= GEN_DELETED;
    state.fixActions[gen.m_nGenId] |=
        (gen.m_nMarks & GEN_IN_FILE_STORE) != 0 ? healing::FIX_DELETE_ENTRY : healing::FIX_DELETE_FILE;
}

// A delta or master that passed: its forward link must name a live delta.
void CheckForwardLink(const std::vector<HealingGenInfoPtr>& vList, HealingGenInfo& gen)
{
    if (gen.m_nLinkId == 0)
        return;
    const HealingGenInfo* pNext = FindGen(vList, gen.m_nLinkId);
    if (pNext == nullptr || (pNext->m_nFlags & HDR_DELTA) == 0 || (pNext->m_nMarks & GEN_DELETED) != 0) {
        gen.m_nLinkId = 0;
        gen.m_nMarks |= GEN_LINK_CHANGED;
    }
}

// Whether a failed rebuild of a dependent delta says nothing about the
// delta: a stop, memory, a system failure, or a missing file while some
// location does not answer.  Then the dependent may still need its bases.
bool RebuildMayHaveBeenStopped(const healing::HealingReadContext& context, const CApiError& error,
                               CQvHealing& activity)
{
    if (IsStoredAbsence(error))
        return !(context.probeLocations ? context.probeLocations()
                                        : ProbeStorageLocations(*g_sPathManager.GetExtendFS(), &activity));
    return IsStopInterruption(error);
}

// Whether a delta whose blocks were not all found down its chain may only
// lack a base that lies on a location not answering now: the absence of a
// base is no proof while some location's probe fails.
bool BaseMayBeOutOfReach(const healing::HealingReadContext& context, const CApiError& error, CQvHealing& activity)
{
    if (error.m_nNumber != extendfs::KeyNumber("QVERR_FAILED_FIND_ALL_DELTA_BLOCKS"))
        return false;
    return !(context.probeLocations ? context.probeLocations()
                                    : ProbeStorageLocations(*g_sPathManager.GetExtendFS(), &activity));
}

// The generations a delta link of the file names (a forward link, or a
// delta's base) that are neither among those read nor deleted at reading:
// lost from storage, though the chain still leads to them.  Only positive
// ids (a recycled generation is no backup of the client's).
std::set<int64_t> LinkedButMissing(const std::vector<HealingGenInfoPtr>& vList, const std::set<int64_t>& deleted)
{
    std::set<int64_t> missing;
    const auto lost = [&](int64_t nGenId) {
        return nGenId > 0 && deleted.count(nGenId) == 0 && FindGen(vList, nGenId) == nullptr;
    };
    for (const HealingGenInfoPtr& p : vList) {
        if ((p->m_nFlags & HDR_DELTA_OR_MASTER) == 0)
            continue;
        if (lost(p->m_nLinkId))
            missing.insert(p->m_nLinkId);
        if ((p->m_nFlags & HDR_DELTA) != 0 && lost(p->m_nPrevGenId))
            missing.insert(p->m_nPrevGenId);
    }
    return missing;
}

}  // namespace

healing::HealingReadContext CQvHealing::FileReadContext()
{
    healing::HealingReadContext context = MakeReadContext();
    context.pBuffers = &m_ReadBuffers;
    return context;
}

void CQvHealing::RecoverLostGenerations(const std::shared_ptr<CFileStore>& pStore,
                                        const healing::HealingReadContext& context, int64_t nApplicationId,
                                        int64_t nDirectoryId, int64_t nFileId, const std::set<int64_t>& lost,
                                        std::vector<HealingGenInfoPtr>& vList,
                                        std::vector<healing::HealingReadError>& vErrors, bool& bRetry,
                                        std::set<int64_t>& recovered)
{
    for (int64_t nGenId : lost) {
        bool bInStore = false;
        int64_t nBytes = 0;
        CApiError error;
        if (!RecoverFromPartner(nApplicationId, nDirectoryId, nFileId, nGenId, vList, bInStore, nBytes, error)) {
            UpdateIdCacheForGen(nApplicationId, nDirectoryId, nFileId, nGenId, true, false);
            m_bDirChanged = true;
            continue;
        }
        recovered.insert(nGenId);
        GetQvDirector().AddBackupSize(m_Entry.box_id, m_Entry.req_id, nBytes, 0, __FILE__, __LINE__);
        m_dRecoveredBytes += static_cast<double>(nBytes);
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id, nApplicationId,
                                  nDirectoryId, nFileId, nGenId);
        ReportGenKey(*this, kFileInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED", sPath);

        const size_t nEarlierErrors = vErrors.size();
        std::set<int64_t> again;
        const std::vector<int64_t> one{nGenId};
        if (!bInStore)
            healing::LoadDiskGenerations(context, nApplicationId, nDirectoryId, nFileId, one, vList, again, bRetry,
                                         vErrors);
        else if (pStore)
            healing::LoadStoreGenerations(context, pStore, nApplicationId, nDirectoryId, nFileId, one, vList, again,
                                          bRetry, vErrors);
        else
            bRetry = true;  // stored where this check cannot read it now
        if (!again.empty()) {
            UpdateIdCache(nApplicationId, nDirectoryId, nFileId, again, true, false);
            m_bDirChanged = true;
        } else {
            // The failure that lost it is history now: information only.
            for (size_t i = 0; i < nEarlierErrors; ++i)
                if (vErrors[i].nGenId == nGenId)
                    vErrors[i].error.m_nType = 0x100 | vErrors[i].error.Category();
        }
        std::sort(vList.begin(), vList.end(), CompareGenByTime);
    }
}

bool CQvHealing::CheckFile(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId, int64_t nDirectoryId,
                           int64_t nFileId, const std::vector<int64_t>& vFileGens,
                           const std::vector<int64_t>& vStoreGens, bool bFirstRun)
{
    const int64_t nAccountId = m_Entry.acc_id, nClientId = m_Entry.box_id, nSetId = m_Entry.req_id;
    {
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        m_Entry.breakpoint[0] = nApplicationId;
        m_Entry.breakpoint[1] = nDirectoryId;
        m_Entry.breakpoint[2] = nFileId;
    }
    std::vector<HealingGenInfoPtr> vList;
    vList.reserve(vFileGens.size() + vStoreGens.size());
    FileCheckState st;
    const healing::HealingReadContext context = FileReadContext();

    // Reading.
    healing::LoadDiskGenerations(context, nApplicationId, nDirectoryId, nFileId, vFileGens, vList, st.deleted,
                                 st.bRetry, st.errors);
    healing::LoadStoreGenerations(context, pStore, nApplicationId, nDirectoryId, nFileId, vStoreGens, vList,
                                  st.deleted, st.bRetry, st.errors);
    std::sort(vList.begin(), vList.end(), CompareGenByTime);

    // The deleted generations asked of the partners (first run only).  A
    // partner's bytes are stored bytes only: a generation back in place
    // protects its data again, as much as its removal took off
    // (removedStream, by generation).
    const auto recoverLost = [&](const std::map<int64_t, int64_t>& removedStream, std::set<int64_t>& recovered) {
        RecoverLostGenerations(pStore, context, nApplicationId, nDirectoryId, nFileId, st.deleted, vList, st.errors,
                               st.bRetry, recovered);
        int64_t nProtectedBack = 0;
        for (int64_t nGenId : recovered)
            if (const auto it = removedStream.find(nGenId); it != removedStream.end())
                nProtectedBack += it->second;
        if (nProtectedBack != 0) {
            GetQvDirector().AddBackupSize(nClientId, nSetId, 0, nProtectedBack, __FILE__, __LINE__);
            m_dProtectedChange += static_cast<double>(nProtectedBack);
        }
    };
    // Without partner rounds the deleted generations leave the id cache.
    const auto forgetDeleted = [&] {
        if (st.deleted.empty())
            return;
        UpdateIdCache(nApplicationId, nDirectoryId, nFileId, st.deleted, true, false);
        m_bDirChanged = true;
    };

    // What reading had to delete, and what the chain names that is no
    // longer in storage: a partner may hold it.  Absence counts only while
    // every location answers, the directory's file store was read (or there
    // is none), and never while a read may pass.
    if (bFirstRun && !st.bRetry && (!pStore || pStore->IsOpen() || pStore->IsAbsent())) {
        const std::set<int64_t> missing = LinkedButMissing(vList, st.deleted);
        if (!missing.empty() && (context.probeLocations ? context.probeLocations()
                                                        : ProbeStorageLocations(*g_sPathManager.GetExtendFS(), this)))
            st.deleted.insert(missing.begin(), missing.end());
    }
    if (bFirstRun) {
        // Protected bytes the loaders took off, by generation.
        std::map<int64_t, int64_t> removedStream;
        for (const healing::HealingReadError& e : st.errors)
            if (e.nProtectedRemoved != 0 && st.deleted.count(e.nGenId) != 0)
                removedStream[e.nGenId] += e.nProtectedRemoved;
        std::set<int64_t> recovered;
        recoverLost(removedStream, recovered);
    } else {
        forgetDeleted();
    }

    const int64_t nDupFileIdNumber = NameFindingNumber("QVERR_DUPLICATE_FILE_ID", g_nDupFileIdNumber);
    const int64_t nInconsistentNameNumber =
        NameFindingNumber("QVERR_INCONSISTENT_FILE_NAME", g_nInconsistentNameNumber);
    const int64_t nDupFileNameNumber = NameFindingNumber("QVERR_DUPLICATE_FILE_NAME", g_nDupFileNameNumber);

    // The checks, newest generation first.
    for (size_t nPos = vList.size(); nPos-- > 0;) {
        if (ShouldLeaveWork()) {
            st.bStopped = true;
            break;
        }
        Pace(m_nOptions);
        HealingGenInfo& gen = *vList[nPos];

        CApiError nameError;
        if (!m_FileChecker.CheckFile(nFileId, gen.m_sName,
                                     (gen.m_nFlags & HDR_CASE_SENSITIVE) != 0, nameError)) {
            if (nameError.m_nNumber == nDupFileIdNumber) {
                m_DupFileIds.push_back({nApplicationId, nDirectoryId, nFileId, 0, ""});
                st.bOk = false;
                break;
            }
            if (nameError.m_nNumber == nInconsistentNameNumber) {
                st.bNameConflict = true;
            } else if (nameError.m_nNumber == nDupFileNameNumber) {
                m_DupFileNames.push_back(
                    {nApplicationId, nDirectoryId, nFileId, m_FileChecker.GetConflictingId(), gen.m_sName});
            } else {
                ReportGenError(*this, nameError, gen.m_sPath);
            }
        }

        ++m_nProcessedItems;
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            ++m_Entry.checked_files;
            if (gen.m_nGenId > 0)
                m_Entry.checked_size += gen.m_nStreamSize;
            m_Entry.checked_qvsize += gen.m_nDiskSize;
        }
        m_nPassStoredBytes += gen.m_nDiskSize;

        if (HasSessionConflict(vList, nPos)) {
            ReportGenKey(*this, kFileErrorType, "QVERR_SESSION_CONFLICT", gen.m_sPath);
            MarkForDeletion(gen, st);
            continue;
        }

        const int64_t nLiveStream = gen.m_nGenId > 0 ? gen.m_nStreamSize : 0;
        if (IsLibraryLinked(gen)) {
            ++m_nLibCount;
            m_nLibBytes += nLiveStream;
            if (!CheckLibraryLink(gen)) {
                MarkForDeletion(gen, st);
                ReportGenKey(*this, kFileErrorType, "QVERR_FILE_DELETE_BECAUSE_OF_LINK", gen.m_sPath);
                InvalidatePublicFile(*this, gen.m_nLinkId);
                // The library rows go when the stub itself is gone.
                st.libraryRemovals.insert(gen.m_nGenId);
            }
        } else if ((gen.m_nFlags & HDR_DELTA) != 0) {
            ++m_nDeltaCount;
            m_nDeltaBytes += nLiveStream;
            if (st.bRetry)
                continue;
            CApiError error;
            if (CheckDeltaChain(vList, nPos, error) && CheckDeltaBlocks(gen, error)) {
                CheckForwardLink(vList, gen);
                continue;
            }
            if (BaseMayBeOutOfReach(context, error, *this)) {
                // Kept, and nothing of the file is removed in this run.
                ReportGenError(*this, error, gen.m_sPath);
                st.bRetry = true;
                continue;
            }
            if (gen.m_nLinkId != 0)
                st.optimize.insert(gen.m_nLinkId);
            MarkForDeletion(gen, st);
            for (const HealingGenInfoPtr& p : vList)
                if (p->m_nGenId == gen.m_nPrevGenId && p->m_nLinkId != 0) {
                    p->m_nLinkId = 0;
                    p->m_nMarks |= GEN_LINK_CHANGED;
                }
            ReportGenError(*this, error, gen.m_sPath);
        } else if ((gen.m_nFlags & HDR_MASTER) != 0) {
            CApiError error;
            if (!st.bRetry && !CheckDeltaBlocks(gen, error)) {
                if (gen.m_nLinkId != 0)
                    st.optimize.insert(gen.m_nLinkId);
                MarkForDeletion(gen, st);
                ReportGenError(*this, error, gen.m_sPath);
                continue;
            }
            ++m_nPlainCount;
            m_nPlainBytes += nLiveStream;
            if (gen.m_nPrevGenId != 0) {
                gen.m_nPrevGenId = 0;
                gen.m_nMarks |= GEN_PREV_CHANGED;
            }
            if (!st.bRetry)
                CheckForwardLink(vList, gen);
        } else {
            ++m_nPlainCount;
            m_nPlainBytes += nLiveStream;
        }
    }

    const bool bMayRepair = st.bOk && !st.bRetry;
    if (st.bNameConflict && bMayRepair)
        m_SplitFiles.push_back({nApplicationId, nDirectoryId, nFileId, 0, ""});
    else
        st.bNameConflict = false;
    if (bMayRepair)
        FixOrphanedRecycledGens(vList, st.fixActions);

    // Header fields and delta links found wrong.
    for (const HealingGenInfoPtr& p : vList) {
        if (ShouldLeaveWork())
            break;
        HealingGenInfo& gen = *p;
        if ((gen.m_nMarks & kHeaderRewriteMarks) != 0)
            RewriteGenHeader(pStore, nFileId, gen);
        if ((gen.m_nMarks & GEN_PREV_CHANGED) != 0 && (gen.m_nMarks & GEN_DELETED) == 0) {
            CApiError error;
            const bool bLinked = RewriteDeltaLink(pStore, nFileId, gen, error);
            if (bLinked) {
                if (gen.m_nPrevGenId == 0)
                    gen.m_nPrevBackupTime = 0;
                ReportGenKey(*this, kFileInfoType, "QVERR_PREVIOUS_ID_UPDATED", gen.m_sPath);
            } else {
                ReportGenError(*this, error, gen.m_sPath);
            }
        }
    }

    if (bMayRepair) {
        // Dependents of what goes are rebuilt into masters first.
        bool bStopLike = false;
        for (int64_t nGenId : st.optimize) {
            if (ShouldLeaveWork())
                break;
            HealingGenInfo* pGen = FindGen(vList, nGenId);
            if (pGen != nullptr && ((pGen->m_nMarks & GEN_DELETED) != 0 || (pGen->m_nFlags & HDR_DELTA) == 0))
                continue;
            CDeltaChainOptimizer optimizer(this);
            SOptimizeResult result;
            CApiError error;
            if (optimizer.OptimizeFile(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId, nGenId,
                                       0, error, result)) {
                st.nStoredChange += result.nSizeChange;
                if (pGen != nullptr) {
                    pGen->m_nFlags = (pGen->m_nFlags & ~HDR_DELTA_OR_MASTER) | HDR_MASTER;
                    pGen->m_nPrevBackupTime = 0;
                    pGen->m_nPrevGenId = 0;
                }
            } else {
                // A dependent that may still be there as a delta keeps its
                // bases when the rebuild could not run.
                bStopLike = bStopLike || RebuildMayHaveBeenStopped(context, error, *this);
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId,
                                          nFileId, nGenId);
                ReportGenError(*this, error, sPath);
            }
        }

        // The removals.  Sizes change by what is really gone.
        st.deleted.clear();
        for (const auto& [nGenId, nAction] : st.fixActions) {
            if (bStopLike || ShouldLeaveWork())
                break;
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                                      nGenId);
            bool bGone = false;
            // An entry's stored bytes are what the store counts for it; a
            // file's, what it was read with.
            const bool bEntry = (nAction & healing::FIX_DELETE_ENTRY) != 0;
            if (bEntry) {
                CApiError error;
                if (pStore && pStore->DeleteEntry(nFileId, nGenId, error,
                                                  &st.nStoredChange))
                    bGone = true;
                else if (error.m_nNumber != 0)
                    ReportGenError(*this, error, sPath);
            } else if ((nAction & healing::FIX_DELETE_FILE) != 0) {
                bGone = DeleteStoredPath(sPath, this);
            } else if ((nAction & healing::FIX_DELETE_RECYCLED) != 0) {
                bGone = g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), this);
            }
            if (!bGone)
                continue;
            if ((nAction & (healing::FIX_DELETE_ENTRY | healing::FIX_DELETE_FILE)) != 0)
                st.deleted.insert(nGenId);
            if (const HealingGenInfo* pGen = FindGen(vList, nGenId)) {
                if (!bEntry)
                    st.nStoredChange -= pGen->m_nDiskSize;
                if (nGenId > 0)
                    st.nProtectedChange -= pGen->m_nStreamSize;
            }
            if (st.libraryRemovals.count(nGenId) != 0)
                if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
                    pQueues->QueueLibFilesRemoval(nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId,
                                                  nFileId, nGenId);
        }

        for (const HealingGenInfoPtr& p : vList)
            if ((p->m_nMarks & kClearedLinkMarks) == GEN_LINK_CLEARED)
                RewriteGenHeader(pStore, nFileId, *p);

        if (st.nStoredChange != 0 || st.nProtectedChange != 0) {
            GetQvDirector().AddBackupSize(nClientId, nSetId, st.nStoredChange, st.nProtectedChange, __FILE__,
                                          __LINE__);
            m_dProtectedChange += static_cast<double>(st.nProtectedChange);
            m_bDirChanged = true;
        }
    }

    if (st.bNameConflict)
        CutChainsAtNameChange(vList);

    // What the removals took: a partner may hold a good copy.
    std::set<int64_t> recovered;
    if (bFirstRun) {
        // Protected bytes the removals took off, by generation.
        std::map<int64_t, int64_t> removedStream;
        for (int64_t nGenId : st.deleted)
            if (const HealingGenInfo* pGen = FindGen(vList, nGenId); pGen != nullptr && nGenId > 0)
                removedStream[nGenId] = pGen->m_nStreamSize;
        recoverLost(removedStream, recovered);
    } else {
        forgetDeleted();
    }

    for (const HealingGenInfoPtr& p : vList)
        p->Reset();
    vList.clear();
    vList.shrink_to_fit();
    for (const healing::HealingReadError& e : st.errors) {
        AddError(e.error);
        m_dProtectedChange -= static_cast<double>(e.nProtectedRemoved);
    }

    if (bFirstRun && !recovered.empty()) {
        // The second run reads each generation a partner gave back where it
        // lies now: a small copy went into the directory's file store (made
        // for it when the directory had none), not where the lost one was.
        std::shared_ptr<CFileStore> pInnerStore = pStore;
        if ((!pInnerStore || !pInnerStore->IsOpen()) && m_FileStoreCache)
            pInnerStore = m_FileStoreCache->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING, 0,
                                                m_bCheckLinks ? 1 : 0);
        std::vector<int64_t> vInnerFiles = vFileGens, vInnerStore = vStoreGens;
        for (int64_t nGenId : recovered) {
            vInnerFiles.erase(std::remove(vInnerFiles.begin(), vInnerFiles.end(), nGenId), vInnerFiles.end());
            vInnerStore.erase(std::remove(vInnerStore.begin(), vInnerStore.end(), nGenId), vInnerStore.end());
            const bool bInStore = pInnerStore && pInnerStore->IsOpen() &&
                                  pInnerStore->HasEntry(nFileId, nGenId);
            (bInStore ? vInnerStore : vInnerFiles).push_back(nGenId);
        }
        return CheckFile(pInnerStore, nApplicationId, nDirectoryId, nFileId, vInnerFiles, vInnerStore, false);
    }
    return !st.bStopped && !ShouldLeaveWork();
}
