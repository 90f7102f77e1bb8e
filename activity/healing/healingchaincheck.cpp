// The delta chain and block checks of the self-healing's file check: a
// delta's bases are found by backup time on the file's generation list, the
// links between them corrected on the way, and the references of its block
// index followed down the chain; a delta's or master's own blocks are read
// and verified against their checksums.  A failure here makes the caller
// delete the generation, so only proof fails a check: what could not be
// read now is reported and passes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "activity/healing/healingblockcheck.h"
#include "activity/healing/healingimage.h"
#include "activity/healing/qvhealing.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "util/files/qvvector.h"

namespace {

constexpr int32_t kChainErrorType = 0x301;
constexpr int32_t kChainInfoType = 0x101;

// The position of the base of a generation whose previous backup time is
// tTime: the last delta or master of the list with that backup time.
bool FindBaseByTime(const std::vector<HealingGenInfoPtr>& vList, int64_t tTime, size_t& nPos)
{
    for (size_t i = vList.size(); i-- > 0;) {
        if (vList[i]->m_nBackupTime == tTime && (vList[i]->m_nFlags & HDR_DELTA_OR_MASTER) != 0) {
            nPos = i;
            return true;
        }
    }
    return false;
}

// The base a generation's previous id names, for a generation whose
// recorded base time is its own backup time: a delta or master of the list
// with that id, backed up before it and not on its way out.
bool FindPlausibleBaseById(const std::vector<HealingGenInfoPtr>& vList, const HealingGenInfo& gen, size_t& nPos)
{
    if (gen.m_nPrevGenId == 0 || gen.m_nPrevGenId == gen.m_nGenId)
        return false;
    for (size_t i = 0; i < vList.size(); ++i) {
        const HealingGenInfo& base = *vList[i];
        if (base.m_nGenId == gen.m_nPrevGenId && (base.m_nFlags & HDR_DELTA_OR_MASTER) != 0 &&
            base.m_nBackupTime < gen.m_nBackupTime && (base.m_nMarks & GEN_DELETED) == 0) {
            nPos = i;
            return true;
        }
    }
    return false;
}

// Releases an extended file system's reference at the end of the scope.
struct BlockFileRelease {
    void operator()(extendfs::ExtendBinaryFile* pFile) const { pFile->Release(); }
};

}  // namespace

bool CQvHealing::CheckDeltaChain(std::vector<HealingGenInfoPtr>& vList, size_t nPos, CApiError& error)
{
    if (nPos >= vList.size())
        return true;
    HealingGenInfo& gen = *vList[nPos];
    // A generation that records its own backup time as its base's, while
    // its previous id names a generation that can be its base: the wrong
    // time is taken from that base (the file's delta link is rewritten
    // later) and the chain is checked on.  The restore follows the id, so
    // the generation and those built on it still restore.
    auto correctBaseTime = [&](HealingGenInfo& g) {
        size_t nBasePos = 0;
        if (!FindPlausibleBaseById(vList, g, nBasePos))
            return false;
        if ((g.m_nMarks & GEN_PREV_TIME_CHANGED) == 0)
            g.m_nStoredPrevBackupTime = g.m_nPrevBackupTime;
        g.m_nPrevBackupTime = vList[nBasePos]->m_nBackupTime;
        g.m_nMarks |= GEN_PREV_CHANGED | GEN_PREV_TIME_CHANGED;
        CApiError info;
        SetKeyError(info, kChainInfoType, "QVERR_DELTA_BASE_TIME_CORRECTED", g.m_nPrevGenId);
        info.AddErrorText(g.m_sPath.c_str());
        AddError(info);
        return true;
    };
    if (gen.m_nBackupTime == gen.m_nPrevBackupTime && !correctBaseTime(gen)) {
        SetKeyError(error, kChainErrorType, "QVERR_INVALID_DELTA_BACKUP_TIME_AND_LAST_SAME");
        return false;
    }
    // A table page that cannot be had is no proof against the chain: the
    // failure is reported and the chain counts as usable.
    auto unreadable = [&](CApiError& pageError) {
        pageError.AddErrorText(gen.m_sPath.c_str());
        AddError(pageError);
        return true;
    };

    const bool bIndex = m_nCheckLevel != 1;
    CQvVector<int64_t> pendingA, pendingB;
    CQvVector<int64_t>* pPending = &pendingA;
    CQvVector<int64_t>* pNext = &pendingB;
    if (bIndex) {
        // No list holds more than the delta's index entries: a small index
        // needs no full page.
        constexpr auto kFullPage = static_cast<int64_t>(CQvVector<int64_t>::kPageElements);
        const auto nPage = static_cast<uint64_t>(std::clamp<int64_t>(gen.m_Index.m_nEntryCount, 1, kFullPage));
        pendingA.SetPageSize(nPage);
        pendingB.SetPageSize(nPage);
        for (int64_t i = 0; i < gen.m_Index.m_nEntryCount; ++i) {
            int64_t nEntry = 0;
            CApiError pageError;
            if (!gen.m_Index.GetEntry(i, nEntry, pageError))
                return unreadable(pageError);
            if (nEntry >= 0) {
                if (!pPending->PushBack(nEntry, pageError))
                    return unreadable(pageError);
            } else if (~nEntry >= gen.m_nDeltaBlocks) {
                SetKeyError(error, kChainErrorType, "QVERR_DELTA_INDEX_OUT_OF_RANGE", ~nEntry);
                return false;
            }
        }
    }

    std::set<size_t> visited{nPos};
    int64_t nLength = 1;
    HealingGenInfo* pCurrent = &gen;
    size_t nCurrentPos = nPos;
    int64_t tTime = gen.m_nPrevBackupTime;
    while (tTime != 0) {
        size_t nBasePos = 0;
        if (!FindBaseByTime(vList, tTime, nBasePos))
            break;
        if (nBasePos == nCurrentPos) {
            // A base further down that names its own time: mended as
            // above, else the chain comes back to itself.
            if (!correctBaseTime(*pCurrent)) {
                SetKeyError(error, kChainErrorType, "QVERR_DELTA_LINK_LOOP");
                return false;
            }
            tTime = pCurrent->m_nPrevBackupTime;
            continue;
        }
        HealingGenInfo& base = *vList[nBasePos];
        if (pCurrent->m_nPrevGenId != base.m_nGenId) {
            pCurrent->m_nPrevGenId = base.m_nGenId;
            pCurrent->m_nMarks |= GEN_PREV_CHANGED;
        }
        if (base.m_nLinkId != pCurrent->m_nGenId) {
            base.m_nLinkId = pCurrent->m_nGenId;
            base.m_nMarks |= GEN_LINK_CHANGED;
        }
        if (!visited.insert(nBasePos).second) {
            SetKeyError(error, kChainErrorType, "QVERR_DELTA_LINK_LOOP");
            return false;
        }
        if (std::memcmp(pCurrent->m_IV, base.m_IV, sizeof(base.m_IV)) != 0) {
            CApiError ivError;
            SetKeyError(ivError, kChainInfoType, "QVERR_ENCRYPT_IV_INCOMPATIBLE");
            ivError.AddErrorText(pCurrent->m_sPath.c_str());
            ivError.AddErrorText(base.m_sPath.c_str());
            AddError(ivError);
        }
        if (bIndex) {
            pNext->Clear();
            for (uint64_t i = 0; i < pPending->GetSize(); ++i) {
                CApiError pageError;
                int64_t nBlock = 0;
                if (!pPending->GetAt(i, nBlock, pageError))
                    return unreadable(pageError);
                if (nBlock >= base.m_nBlockCount) {
                    SetKeyError(error, kChainErrorType, "QVERR_DELTA_INDEX_OUT_OF_RANGE", nBlock);
                    return false;
                }
                int64_t nEntry = 0;
                if (!base.m_Index.GetEntry(nBlock, nEntry, pageError))
                    return unreadable(pageError);
                if (nEntry >= 0 && !pNext->PushBack(nEntry, pageError))
                    return unreadable(pageError);
            }
            std::swap(pPending, pNext);
        }
        tTime = base.m_nPrevBackupTime;
        if (tTime == 0)
            break;
        if ((base.m_nFlags & HDR_MASTER) != 0)
            break;
        ++nLength;
        pCurrent = &base;
        nCurrentPos = nBasePos;
    }

    const HealingEntry entry = GetEntry();
    if (nLength > g_DeltaChainManager.GetDeltaChainInterval(entry.acc_id, entry.box_id, entry.req_id)) {
        CApiError longError;
        SetKeyError(longError, kChainInfoType, "QVERR_DELTA_CHAIN_TOO_LONG", nLength);
        longError.AddErrorText(gen.m_sPath.c_str());
        AddError(longError);
    }
    if (bIndex && pPending->GetSize() > 0) {
        SetKeyError(error, kChainErrorType, "QVERR_FAILED_FIND_ALL_DELTA_BLOCKS");
        return false;
    }
    return true;
}

bool CQvHealing::CheckDeltaBlocks(HealingGenInfo& gen, CApiError& error)
{
    if (m_nCheckLevel != 2 || !gen.m_Index.m_bChecksumsPresent)
        return true;
    Pace(GetOptions());

    // Anything that keeps the blocks from being read says nothing about
    // them: reported with the path, and the generation stays.
    CApiError readError;
    auto unreadable = [&] {
        readError.AddErrorText(gen.m_sPath.c_str());
        AddError(readError);
        return true;
    };
    const auto stopPending = [this] { return ShouldLeaveWork(); };

    healing::BlockCheck eResult = healing::BlockCheck::Verified;
    if ((gen.m_nMarks & GEN_IN_FILE_STORE) != 0) {
        // The store of the file's directory: the file check keeps the
        // position of the file it checks in the entry's breakpoint.
        const HealingEntry entry = GetEntry();
        std::shared_ptr<CFileStore> pStore =
            m_FileStoreCache ? m_FileStoreCache->Get(entry.breakpoint[0], entry.breakpoint[1], CFileStore::MODE_READ)
                             : nullptr;
        if (!pStore) {
            SetKeyError(readError, kChainErrorType, "QVERR_FILE_ALREADY_CLOSED");
            return unreadable();
        }
        std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(entry.breakpoint[2],
                                                                   gen.m_nGenId, readError);
        if (!pEntry)
            return unreadable();
        eResult = healing::VerifyStoredBlocks(*pEntry, gen, stopPending, readError);
    } else if (gen.m_bImageKept) {
        // The bytes the file check read the generation with.
        healing::CImageReader image(gen.m_Image.data(), static_cast<int64_t>(gen.m_Image.size()));
        eResult = healing::VerifyStoredBlocks(image, gen, stopPending, readError);
    } else {
        const healing::HealingReadContext context = MakeReadContext();
        CBasicPathManager& paths = context.pPathManager != nullptr ? *context.pPathManager : g_sPathManager;
        // The activity's scan mode (link-verifying when the pass checks
        // links), as every read of the pass opens its files.
        std::unique_ptr<extendfs::ExtendBinaryFile, BlockFileRelease> pFile(paths.GetExtendFS()->OpenFile(
            gen.m_sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ, readError, context.scanMode));
        if (!pFile)
            return unreadable();
        eResult = healing::VerifyStoredBlocks(*pFile, gen, stopPending, readError);
    }
    switch (eResult) {
    case healing::BlockCheck::Damaged:
        error = readError;
        return false;
    case healing::BlockCheck::Unreadable:
        return unreadable();
    case healing::BlockCheck::Verified:
    case healing::BlockCheck::Stopped:
        break;
    }
    return true;
}
