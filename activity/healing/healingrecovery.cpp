// The self-healing's two services for the file check and the repairs: a
// generation that had to go is asked back from the set's replication
// partners (through the activity's group file checker, which stores what a
// partner delivers), and the set's id cache is kept in step with the
// generations deleted, recovered, renamed or moved.
#include "activity/healing/qvhealing.h"

#include <cstring>

#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/dirstore.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"

namespace {

// One exchange item per generation of the file, in list order.
GroupDeltaRecords HealingPartnerItems(const std::vector<HealingGenInfoPtr>& vList)
{
    GroupDeltaRecords items;
    items.reserve(vList.size());
    for (const HealingGenInfoPtr& pGen : vList) {
        auto pItem = std::make_shared<ValidatedDeltaInfo>();
        pItem->nBackupTime = pGen->m_nBackupTime;
        pItem->nGeneration = pGen->m_nGenId;
        pItem->nNextLink = pGen->m_nLinkId;
        pItem->nFlags = static_cast<int64_t>(pGen->m_nFlags);
        pItem->nPreviousLink = pGen->m_nPrevGenId;
        pItem->sPath = pGen->m_sPath;
        std::memcpy(pItem->iv, pGen->m_IV, sizeof pItem->iv);
        items.push_back(std::move(pItem));
    }
    return items;
}

void TakeHealingPartnerLink(HealingGenInfo& gen, int64_t nLinkId)
{
    gen.m_nLinkId = nLinkId;
    // The header rewrite stores the link only for a generation marked so.
    gen.m_nMarks |= GEN_LINK_CHANGED;
}

}  // namespace

void CQvHealing::SetGroupFileChecker(std::unique_ptr<IGroupFileChecker> pChecker)
{
    if (pChecker)
        m_GroupChecker = std::move(pChecker);
}

bool CQvHealing::RecoverFromPartner(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGenId,
                                    std::vector<HealingGenInfoPtr>& vList, bool& bInFileStore, int64_t& nBytes,
                                    CApiError& error)
{
    bInFileStore = false;
    nBytes = 0;
    const GroupDeltaRecords items = HealingPartnerItems(vList);
    const bool bDelivered = m_GroupChecker->CheckFiles(nApplicationId, nDirectoryId, nFileId, nGenId, items,
                                                       bInFileStore, nBytes, error);
    // Link ids the partner changed, whether or not it delivered.
    for (size_t i = 0; i < items.size(); ++i) {
        const ValidatedDeltaInfo& item = *items[i];
        if (!item.bLinkChanged)
            continue;
        if (i < vList.size() && vList[i]->m_nGenId == item.nGeneration) {
            TakeHealingPartnerLink(*vList[i], item.nNextLink);
            continue;
        }
        // The list moved under the exchange: every entry of the generation.
        for (const HealingGenInfoPtr& pGen : vList)
            if (pGen->m_nGenId == item.nGeneration)
                TakeHealingPartnerLink(*pGen, item.nNextLink);
    }
    if (!bDelivered) {
        bInFileStore = false;
        nBytes = 0;
    }
    return bDelivered;
}

void CQvHealing::UpdateIdCache(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                               const std::set<int64_t>& genIds, bool bRemove, bool bCreate)
{
    if (!m_DirStore)
        return;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!m_DirStore->GetEntry(nApplicationId, nDirectoryId, desc, error)) {
        AddError(error);
        return;
    }

    std::lock_guard<std::mutex> lock(m_IdCacheMutex);
    CBackupIDCache* pCache = GetBackupSetCacheLocked();
    // A cache whose load failed is not open: nothing of it can be trusted.
    if (pCache == nullptr || !pCache->IsOpen())
        return;
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
    CApiError lookupError;
    if (!pCache->Lookup(nApplicationId, nDirectoryId, desc.syncTime, pEntry, lookupError)) {
        static const int64_t nNotFound = CTranslatedLocalizedString("RODOZIRIZ_DIR_NOT_FOUND_ERR").m_nNumber;
        if (!bCreate || lookupError.m_nNumber != nNotFound)
            return;
        pEntry.reset();
    }
    if (!pEntry) {
        if (bRemove || !bCreate)
            return;
        pEntry = std::make_shared<CBackupIDCacheDirEntry>();
        std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
        pEntry->m_nBackupTime = desc.syncTime;
        pEntry->m_bChanged = true;
    }
    for (int64_t nGenId : genIds) {
        if (bRemove)
            pEntry->RemoveEntry(nFileId, nGenId);
        else
            pEntry->AddEntry(nFileId, nGenId);
    }
    CApiError saveError;   // a failed write distrusts the cache; nothing to report
    pCache->Save(nApplicationId, nDirectoryId, pEntry, saveError);
}

void CQvHealing::UpdateIdCacheForGen(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                     int64_t nGenId, bool bRemove, bool bCreate)
{
    UpdateIdCache(nApplicationId, nDirectoryId, nFileId, std::set<int64_t>{nGenId}, bRemove, bCreate);
}

CBackupIDCache* CQvHealing::GetBackupSetCache()
{
    std::lock_guard<std::mutex> lock(m_IdCacheMutex);
    return GetBackupSetCacheLocked();
}

CBackupIDCache* CQvHealing::GetBackupSetCacheLocked()
{
    if (!m_IdCache) {
        HealingEntry entry;
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            entry = m_Entry;
        }
        m_IdCache = std::make_unique<CBackupIDCache>(entry.acc_id,
                                                     entry.box_id,
                                                     entry.req_id,
                                                     CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
        CApiError ignored;   // a cache that does not load stays closed
        m_IdCache->Load(ignored);
    }
    return m_IdCache.get();
}

int64_t CQvHealing::CheckerActivityId()
{
    return GetActivityId();
}

bool CQvHealing::CheckerStopRequested()
{
    return ShouldLeaveWork();
}

int64_t CQvHealing::CheckerErrorCount()
{
    return GetErrorCount();
}

void CQvHealing::CheckerAddError(const CApiError& error)
{
    AddError(error);
}

FileStoreCache* CQvHealing::CheckerFileStores()
{
    return m_FileStoreCache.get();
}
