// The chain repairs of the self-healing's file check: recycled generations
// no delta needs any more are selected for deletion, corrected header
// fields are written back, a delta is rebuilt into a master (dropping the
// recycled bases only it needed), and the chains of a file whose name
// changes are cut at each change so that every name keeps whole chains.
// Nothing is deleted before what depends on it stands on its own.
#include <algorithm>
#include <vector>

#include "activity/healing/healingstoreentry.h"
#include "activity/healing/qvhealing.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"

namespace {

constexpr int32_t kChainRepairInfoType = 0x101;

bool IsDeleted(const HealingGenInfo& gen)
{
    return (gen.m_nMarks & GEN_DELETED) != 0;
}

bool IsLiveDelta(const HealingGenInfo& gen)
{
    return (gen.m_nFlags & HDR_DELTA) != 0 && !IsDeleted(gen);
}

// The base of gen: the first entry of the list with gen's previous
// generation id; null when gen names none.
HealingGenInfo* BaseOf(const std::vector<HealingGenInfoPtr>& vList, const HealingGenInfo& gen)
{
    if (gen.m_nPrevGenId == 0)
        return nullptr;
    for (const HealingGenInfoPtr& p : vList)
        if (p->m_nGenId == gen.m_nPrevGenId)
            return p.get();
    return nullptr;
}

// The position of the next generation of gen: the entry that names gen as
// its base and that gen's link names.
bool NextOf(const std::vector<HealingGenInfoPtr>& vList, const HealingGenInfo& gen, size_t& nPos)
{
    if (gen.m_nLinkId == 0)
        return false;
    for (size_t i = 0; i < vList.size(); ++i) {
        if (vList[i]->m_nPrevGenId == gen.m_nGenId && vList[i]->m_nGenId == gen.m_nLinkId) {
            nPos = i;
            return true;
        }
    }
    return false;
}

// Whether a live delta other than pExcept names gen as its base.
bool NamedAsBase(const std::vector<HealingGenInfoPtr>& vList, const HealingGenInfo& gen,
                 const HealingGenInfo* pExcept)
{
    for (const HealingGenInfoPtr& p : vList)
        if (p.get() != pExcept && p.get() != &gen && IsLiveDelta(*p) && p->m_nPrevGenId == gen.m_nGenId)
            return true;
    return false;
}

void AppendPathOnce(CApiError& error, const std::string& sPath)
{
    if (error.m_sText.find(sPath) == std::string::npos)
        error.AddErrorText(sPath.c_str());
}

}  // namespace

void CQvHealing::FixOrphanedRecycledGens(std::vector<HealingGenInfoPtr>& vList, healing::FixActions& fixActions)
{
    for (size_t i = vList.size(); i-- > 0;) {
        HealingGenInfo& recycled = *vList[i];
        if (recycled.m_nGenId >= 0 || IsDeleted(recycled))
            continue;
        bool bNeeded = false;
        if ((recycled.m_nFlags & HDR_DELTA_OR_MASTER) != 0 && recycled.m_nLinkId != 0) {
            for (size_t j = i + 1; j < vList.size(); ++j) {
                if (vList[j]->m_nGenId == recycled.m_nLinkId) {
                    bNeeded = IsLiveDelta(*vList[j]);
                    break;
                }
            }
        }
        // A live delta that names it as its base needs it too, whatever the
        // forward link says: a link left stale is no reason to lose a base.
        if (bNeeded || NamedAsBase(vList, recycled, nullptr))
            continue;

        fixActions[recycled.m_nGenId] |= healing::FIX_DELETE_RECYCLED;
        recycled.m_nMarks |= GEN_DELETED;
        CApiError note;
        SetKeyError(note, kChainRepairInfoType, "QVERR_FIX_DELETE_ORPHANED_RECYCLEDGEN");
        note.AddErrorText(recycled.m_sPath.c_str());
        AddError(note);

        if (recycled.m_nPrevGenId < 1)
            continue;
        for (size_t j = i; j-- > 0;) {
            HealingGenInfo& base = *vList[j];
            if (base.m_nGenId != recycled.m_nPrevGenId)
                continue;
            if (base.m_nLinkId == recycled.m_nGenId && !IsDeleted(base) &&
                (base.m_nFlags & HDR_DELTA_OR_MASTER) != 0) {
                base.m_nLinkId = 0;
                base.m_nMarks |= GEN_LINK_CLEARED;
            }
            break;
        }
    }
}

bool CQvHealing::RewriteGenHeader(const std::shared_ptr<CFileStore>& pStore, int64_t nFileId, HealingGenInfo& gen)
{
    if (IsDeleted(gen))
        return true;
    CApiError error;
    const uint64_t nMarks = gen.m_nMarks;
    auto edit = [&](extendfs::CDataHeader& header) {
        bool bWrite = false;
        if ((nMarks & GEN_SIZES_CHANGED) != 0) {
            header.streamSize = static_cast<uint64_t>(gen.m_nStreamSize);
            header.fileSize = static_cast<uint64_t>(gen.m_nFileSize);
            bWrite = true;
        }
        if ((nMarks & GEN_FLAGS_CHANGED) != 0) {
            header.fileFlags = gen.m_nFlags;
            bWrite = true;
        }
        if ((nMarks & (GEN_LINK_CHANGED | GEN_LINK_CLEARED)) != 0 && header.libraryLinkId != gen.m_nLinkId) {
            SetKeyError(error, kChainRepairInfoType, "QVERR_LINKID_UPDATED", header.libraryLinkId, gen.m_nLinkId);
            header.libraryLinkId = gen.m_nLinkId;
            bWrite = true;
        }
        return bWrite;
    };

    bool bResult = false;
    if ((gen.m_nMarks & GEN_IN_FILE_STORE) == 0) {
        bResult = RewriteFileHeader(gen.m_sPath, edit, error);
    } else {
        bResult = healing::RewriteStoreEntry(
            pStore, nFileId, gen.m_nGenId,
            [&](unsigned char* pBytes, size_t nLength, bool& bChanged, CApiError& entryError) {
                return RewriteHeaderBytes(pBytes, nLength, edit, bChanged, entryError);
            },
            error);
    }
    if (error.m_nNumber != 0) {
        AppendPathOnce(error, gen.m_sPath);
        AddError(error);
    }
    return bResult;
}

void CQvHealing::OptimizeGen(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                             std::vector<HealingGenInfoPtr>& vList, size_t nPos, bool bDropRecycledBases)
{
    if (nPos >= vList.size())
        return;
    HealingGenInfo& gen = *vList[nPos];
    const HealingEntry entry = GetEntry();
    CDeltaChainOptimizer optimizer(this);
    CApiError error;
    SOptimizeResult result;
    if (!optimizer.OptimizeFile(entry.acc_id, entry.box_id, entry.req_id, nApplicationId, nDirectoryId, nFileId,
                                gen.m_nGenId, 0, error, result)) {
        // Whatever the reason, a stop among them, the delta and its bases
        // stay as they were.
        AddError(error);
        return;
    }
    int64_t nStoredChange = result.nSizeChange;
    gen.m_nDiskSize += result.nSizeChange;

    // The recycled bases the rebuilt generation alone needed go; a base that
    // another live delta still names, or one held in the file store, ends
    // the walk.
    if (bDropRecycledBases) {
        HealingGenInfo* pCurrent = &gen;
        for (;;) {
            HealingGenInfo* pBase = BaseOf(vList, *pCurrent);
            if (pBase == nullptr || pBase->m_nGenId >= 0 || IsDeleted(*pBase) ||
                (pBase->m_nMarks & GEN_IN_FILE_STORE) != 0 || NamedAsBase(vList, *pBase, pCurrent))
                break;
            if (!g_sPathManager.GetExtendFS()->DeleteFile(pBase->m_sPath.c_str(), this))
                break;
            pBase->m_nMarks |= GEN_DELETED;
            nStoredChange -= pBase->m_nDiskSize;
            pCurrent = pBase;
        }
    }
    GetQvDirector().AddBackupSize(entry.box_id, entry.req_id, nStoredChange, 0, __FILE__, __LINE__);
    m_bDirChanged = true;

    gen.m_nFlags = (gen.m_nFlags & ~HDR_DELTA_OR_MASTER) | HDR_MASTER;
    gen.m_nPrevBackupTime = 0;
    gen.m_nPrevGenId = 0;
}

void CQvHealing::CutChainsAtNameChange(std::vector<HealingGenInfoPtr>& vList)
{
    // The file's position, as the file check keeps it.
    const HealingEntry entry = GetEntry();
    const int64_t nApplicationId = entry.breakpoint[0];
    const int64_t nDirectoryId = entry.breakpoint[1];
    const int64_t nFileId = entry.breakpoint[2];

    // A delta built on a recycled generation stands on its own first.
    for (size_t i = vList.size(); i-- > 0;) {
        if (ShouldLeaveWork())
            return;
        const HealingGenInfo& recycled = *vList[i];
        if (recycled.m_nGenId >= 0 || IsDeleted(recycled) || recycled.m_nLinkId <= 0)
            continue;
        size_t nNext = 0;
        if (NextOf(vList, recycled, nNext) && !IsDeleted(*vList[nNext]))
            OptimizeGen(nApplicationId, nDirectoryId, nFileId, vList, nNext, true);
    }
    if (IsStopRequested())
        return;

    // Then along each master's chain: the first generation of another name
    // becomes a master.
    size_t nStart = 0;
    for (;;) {
        if (IsStopPending())
            return;
        size_t nMaster = nStart;
        while (nMaster < vList.size() &&
               ((vList[nMaster]->m_nFlags & HDR_MASTER) == 0 || IsDeleted(*vList[nMaster])))
            ++nMaster;
        if (nMaster >= vList.size())
            return;
        nStart = nMaster + 1;
        size_t nCurrent = nMaster;
        // A chain visits each entry once at most, whatever its links say.
        for (size_t nSteps = 0; nSteps < vList.size(); ++nSteps) {
            size_t nNext = 0;
            if (!NextOf(vList, *vList[nCurrent], nNext) || IsDeleted(*vList[nNext]))
                break;
            if (CompareFileNames(*vList[nNext], *vList[nCurrent]) != 0)
                OptimizeGen(nApplicationId, nDirectoryId, nFileId, vList, nNext, true);
            nCurrent = nNext;
        }
        if (IsStopRequested())
            return;
    }
}
