// The walk of one stored set: set, shares, directories, files; counting,
// chain rebuilds, deletion of proven damage, packing, lib_files.
#include "activity/maintenance/sysadminactivity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "system/libraryservice/publicfilestatus.h"
#include "activity/validation/storedvalidation.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvdelta/cqvrecycle.h"
#include "qvdelta/restorer.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/librarylink.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedpathdelete.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kAdminWalkErrorType = 0x301;
constexpr int32_t kAdminHealedInfoType = 0x101;

// Tells a missing thing from other failures. Only the low byte of the type is compared, so 0x301
// and 0x101 both read as 1; type 7 goes with the errno ENOENT, type 1 with the number of the
// localized not-found text. CWalkHolder leans on it: an absence does not make a walk incomplete,
// another severe error does.
bool AdminIsAbsence(const CApiError& error)
{
    if ((error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT)
        return true;
    return (error.m_nType & 0xFF) == 1 &&
           error.m_nNumber == CTranslatedLocalizedString("RODOZIRIZ_RESOURCE_NOT_FOUND_ERR").m_nNumber;
}

// Forces the stored file at the logical path to disk, and its directory
// entry.
bool SyncStoreFile(const std::string& sPath, CApiError& error)
{
    extendfs::ExtendBinaryFile* pFile =
        g_sPathManager.GetExtendFS()->OpenFile(sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ, error);
    if (pFile == nullptr)
        return false;
    const bool bSynced = pFile->Sync(true, error);
    pFile->Release();
    return bSynced;
}

}  // namespace

// m_WalkHolder stands between the iterators and the activity. An error of severity 3 or more that
// is no absence sets m_bWalkIncomplete, which later keeps descriptions from being saved with
// figures that miss something. Code that reports to the activity directly leaves the flag alone
// unless it sets it by hand.
void CQvSysAdmin::CWalkHolder::AddError(const CApiError& error)
{
    if (error.Severity() >= 3 && !AdminIsAbsence(error))
        m_Owner.m_bWalkIncomplete = true;
    m_Owner.AddError(error);
}

// Walks one set if its description asks for it. The result tells only whether the run was stopped:
// reported errors still give true. The state of the set (links, problems, the incomplete flag, the
// two caches) is set up here before the first share, and the caches are let go at the end, so
// ProcessShare and the methods under it rely on being called in between.
bool CQvSysAdmin::ProcessBackupSet()
{
    const std::string sSetPath = SetPath();
    // A set without stored data has nothing to walk; one that cannot be
    // looked at is reported (by the check) and left as it is.
    if (StoredDirectoryPresence(sSetPath) != Presence::kPresent)
        return !StoppedOrRevoked();
    SizeStatistics set;
    // A set whose description is there but that has no active row gets its
    // row back from the description, with a warning.
    EnsureBackupSetRow(m_nAccountID, m_nBoxId, m_nCurrentSet, *this);
    // Healing needs the client's replication partner; without one the
    // walk deletes proven damage as it finds it.
    CApiError connectError;
    m_bRecovery = m_pChecker->Connect(m_nAccountID, m_nBoxId, m_nCurrentSet, connectError);
    if (!m_bRecovery && connectError.m_nNumber != 0)
        AddError(connectError);
    // The recount stands before the skip of the contents so that both options can be given
    // together: sizes are then recounted without a walk.
    if ((m_nFlags & SYSADMIN_OPT_STORED_SIZE) != 0)
        RecountStoredSize();
    if ((m_nFlags & SYSADMIN_OPT_SKIP_CONTENTS) != 0)
        return !StoppedOrRevoked();
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError loadError;
    if (!desc.Load(sSetPath, loadError)) {
        AddError(loadError);
        return !StoppedOrRevoked();
    }
    m_nFileStoreMode = desc.headerValue3;
    // headerValue2 is the start of the last complete walk. With 1000 there, a syncTime of 1000 or
    // later asks for a walk, since a change in the same second may have been missed; a syncTime of
    // 999 does not, unless the change mark, the full option or an age above kRecheckSeconds does.
    const bool bWalk = (desc.flags & kFlagChanged) != 0 || desc.syncTime >= desc.headerValue2 ||
                       m_tStart - desc.headerValue2 > kRecheckSeconds || (m_nFlags & SYSADMIN_OPT_FULL) != 0;
    if (!bWalk)
        return !StoppedOrRevoked();

    // Cleared before the iterators below get m_WalkHolder, so that it speaks of this set alone.
    m_bWalkIncomplete = false;
    m_pStores = std::make_shared<FileStoreCache>(&m_WalkHolder, m_nAccountID, m_nBoxId, m_nCurrentSet, 2, &g_sPathManager);
    SetStatusText(kMonitorKindTitle, CFixedLocalizedString(sSetPath));
    CDirStore dirStore(m_nAccountID, m_nBoxId, m_nCurrentSet, &g_sPathManager, 256);
    CApiError storeError;
    if (!dirStore.Load(storeError, CDirStore::MODE_READ_WRITE))
        AddError(storeError);
    m_pIdCache = std::make_shared<CBackupIDCache>(m_nAccountID, m_nBoxId, m_nCurrentSet,
                                                  CBackupIDCache::MODE_READ_WRITE, &g_sPathManager);
    CApiError cacheError;
    if (!m_pIdCache->Load(cacheError))
        AddError(cacheError);
    // ReconcileLibFiles matches the links against the rows of one set; links left over from
    // another set would be inserted under this one.
    m_LibraryLinks.clear();
    m_nSetProblems = 0;
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_SHARE"));
    std::vector<int64_t> shares;
    {
        // The listing is finished and its iterator gone before the first share is processed,
        // because the processing deletes and rewrites files below.
        std::unique_ptr<extendfs::CIDIterator> pShares =
            g_sPathManager.NewDirectoryIterator(&m_WalkHolder, m_nAccountID, m_nBoxId, m_nCurrentSet);
        int64_t nId = 0;
        while (pShares && !StoppedOrRevoked() && pShares->Next(&nId, nullptr))
            shares.push_back(nId);
    }
    for (int64_t nShare : shares) {
        if (StoppedOrRevoked())
            break;
        SizeStatistics share;
        ProcessShare(dirStore, nShare, share);
        set.Add(share);
    }
    // Packed directories still waiting for a full batch are settled here, after a stop as well;
    // otherwise their files would stay beside the copies in the stores.
    FinishPackedDirectories();
    const bool bInterrupted = StoppedOrRevoked();
    if (!bInterrupted && m_bWalkIncomplete) {
        // What could not be read is not counted as gone: the set keeps its
        // figures and its mark, and is walked again by the next run.
        m_bClientIncomplete = true;
        CApiError incomplete;
        SetKeyError(incomplete, kAdminWalkErrorType, "QVERR_ADMIN_WALK_INCOMPLETE");
        incomplete.AddErrorText(sSetPath.c_str());
        AddError(incomplete);
        CApiError rebuildError;
        // Shares and directories that were read in full have saved their descriptions already, so
        // the store is rebuilt here too; just the set's own description and row are left alone.
        if (!dirStore.Rebuild(rebuildError))
            AddError(rebuildError);
        // A partial list of links does no harm: ReconcileLibFiles inserts and updates rows and
        // deletes none.
        if (!m_LibraryLinks.empty())
            ReconcileLibFiles();
    } else if (!bInterrupted) {
        // The start of the run is stored, not its end. With a start at 1000 and an end at 1400, a
        // change at 1200 is later than the mark and brings the set back into the next walk.
        desc.headerValue2 = m_tStart;
        desc.flags &= ~kFlagChanged;
        if (m_nSetProblems > 0)
            desc.flags |= kFlagProblems;
        set.ToDirStats(desc.stats);
        CApiError saveError;
        if (!desc.Save(sSetPath, saveError))
            AddError(saveError);
        UpdateBackupSetRow(set);
        // Only a full run has read the directories anew; otherwise part of the figures may come
        // from descriptions, and the director's sizes are left as they are.
        if ((m_nFlags & SYSADMIN_OPT_FULL) != 0)
            GetQvDirector().SetBackupSize(m_nBoxId, m_nCurrentSet, set.StoredSum(), set.ProtectedSum(), __FILE__,
                                          __LINE__);
        CApiError rebuildError;
        if (!dirStore.Rebuild(rebuildError))
            AddError(rebuildError);
        if (!m_LibraryLinks.empty())
            ReconcileLibFiles();
    } else {
        dirStore.Close();
    }
    // The directories' parts were written as each was walked; the close
    // marks the cache as no longer in use.
    m_pIdCache->Reset(false);
    m_pIdCache.reset();
    m_pStores->Clear();
    return !bInterrupted;
}

// Adds the directories' figures into the share and, if nothing was missed, writes them into the
// share's own description. False means stopped; an incomplete share still gives true, so that the
// set goes on with the next one.
bool CQvSysAdmin::ProcessShare(CDirStore& dirStore, int64_t nShare, SizeStatistics& share)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_DIR"));
    // The flag is parked and cleared so that it speaks of this share alone, then joined with the
    // old value. If share 1 missed something and share 2 did not, share 2 still saves its figures,
    // while the set stays incomplete.
    const bool bIncompleteBefore = m_bWalkIncomplete;
    m_bWalkIncomplete = false;
    std::vector<int64_t> directories;
    {
        std::unique_ptr<extendfs::CIDIterator> pDirectories =
            g_sPathManager.NewDirectoryIterator(&m_WalkHolder, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare);
        int64_t nId = 0;
        while (pDirectories && !StoppedOrRevoked() && pDirectories->Next(&nId, nullptr))
            directories.push_back(nId);
    }
    for (int64_t nDirectory : directories) {
        if (StoppedOrRevoked()) {
            m_bWalkIncomplete = m_bWalkIncomplete || bIncompleteBefore;
            return false;
        }
        SizeStatistics directory;
        ProcessDirectory(dirStore, nShare, nDirectory, directory);
        share.Add(directory);
    }
    const bool bShareIncomplete = m_bWalkIncomplete;
    m_bWalkIncomplete = m_bWalkIncomplete || bIncompleteBefore;
    if (StoppedOrRevoked())
        return false;
    if (bShareIncomplete)
        return true;   // the share's figures would miss what was not read
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    // Directory 0 addresses the description of the share itself.
    if (dirStore.GetEntry(nShare, 0, desc, error)) {
        desc.headerValue2 = m_tStart;
        desc.flags &= ~kFlagChanged;
        share.ToDirStats(desc.stats);
        CApiError saveError;
        if (!dirStore.Save(nShare, 0, desc, saveError))
            AddError(saveError);
    }
    return true;
}

// Works in a fixed order: files first, then the entries of the file store, packing, healing of
// damaged entries, archived items, and last the id cache and the description. The earlier steps
// can delete, add or mark something incomplete, so the description is written after them and only
// if nothing was missed. A stop returns false before that point, leaving the old figures and
// change mark in place.
bool CQvSysAdmin::ProcessDirectory(CDirStore& dirStore, int64_t nShare, int64_t nDirectory, SizeStatistics& directory)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError descError;
    if (!dirStore.GetEntry(nShare, nDirectory, desc, descError)) {
        AddError(descError);
        return !StoppedOrRevoked();
    }
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(desc.text1));
    // Unchanged since its last administration, as the id cache knows it
    // under the same change time, and administered within 30 days: its
    // figures are those of its description.
    if ((desc.flags & kFlagChanged) == 0 && (m_nFlags & SYSADMIN_OPT_FULL) == 0 && m_pIdCache &&
        desc.syncTime < desc.headerValue2 && m_tStart - desc.headerValue2 <= kRecheckSeconds) {
        std::shared_ptr<CBackupIDCacheDirEntry> pState;
        CApiError lookupError;
        if (m_pIdCache->Lookup(nShare, nDirectory, desc.syncTime, pState, lookupError) && pState) {
            bool bSameStamp = false;
            {
                std::lock_guard<std::mutex> lock(pState->m_mux);
                bSameStamp = pState->m_nBackupTime == desc.syncTime;
            }
            if (bSameStamp) {
                directory.FromDirStats(desc.stats);
                return !StoppedOrRevoked();
            }
        }
    }
    m_nDirProblems = 0;
    // Parked and joined again as in ProcessShare, this time for one directory; packing below
    // relies on the narrow meaning.
    const bool bIncompleteBefore = m_bWalkIncomplete;
    m_bWalkIncomplete = false;

    std::map<int64_t, std::vector<int64_t>> files;
    int64_t nLocation = 0;
    {
        std::unique_ptr<extendfs::CIDIterator> pEntries = g_sPathManager.NewDirectoryIterator(
            &m_WalkHolder, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory);
        int64_t nFile = 0;
        int64_t nGeneration = 0;
        while (pEntries && !StoppedOrRevoked() && pEntries->Next(&nFile, &nGeneration)) {
            // The first location found stands for the whole directory and is passed to the later
            // reads and store openings; it stays 0 when the listing names none.
            if (nLocation == 0 && pEntries->GetCurrentLocation() != nullptr)
                nLocation = pEntries->GetCurrentLocation()->GetId();
            if (nGeneration != 0)
                files[nFile].push_back(nGeneration);
        }
    }
    std::vector<FileGen> candidates;
    for (auto& [nFile, generations] : files) {
        if (StoppedOrRevoked())
            return false;
        // Ascending order puts recycled generations first, for example -7, -3, 2, 9. The binary
        // search over the store's entries further down depends on it.
        std::sort(generations.begin(), generations.end());
        SizeStatistics file;
        if (ProcessFile(nShare, nDirectory, nFile, generations, nLocation, file, candidates)) {
            directory.Add(file);
            m_Totals.Add(file);
        }
        if (Now() - m_tLastRefresh >= 3) {
            m_tLastRefresh = Now();
            SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_FILES"));
            Publish();
        }
    }
    // Entries already in the directory's store.
    const long nLimit = Settings().GetLong(configid::kPackingCandidateLimit);
    // With a limit of 10, 11 candidates ask for MODE_READ_WRITE and 10 for MODE_WRITE_EXISTING.
    // Packing takes place only inside the branch for an open store, so what this mode opens
    // decides whether the candidates are packed.
    std::shared_ptr<CFileStore> pStore =
        m_pStores->Get(nShare, nDirectory,
                       static_cast<int64_t>(candidates.size()) > nLimit ? CFileStore::MODE_READ_WRITE
                                                                        : CFileStore::MODE_WRITE_EXISTING,
                       nLocation);
    // Healing opens the store by itself, and the partner may write into it, so damaged entries are
    // noted here and handled after this handle is gone.
    std::vector<std::pair<std::pair<int32_t, int32_t>, CApiError>> damagedEntries;
    if (pStore && pStore->IsOpen()) {
        std::vector<std::pair<int32_t, int32_t>> entries;
        pStore->ListEntries(entries);
        for (const auto& entry : entries) {
            if (StoppedOrRevoked())
                break;
            // A generation that is still a file of its own as well (a packing
            // cut off before its file went) counts once, as the file; the
            // packing writes its entry again and then deletes the file.
            const auto separate = files.find(entry.first);
            if (separate != files.end() &&
                std::binary_search(separate->second.begin(), separate->second.end(), int64_t{entry.second})) {
                // The listing dates from before the files were checked. A damaged file may since
                // have been deleted because the partner delivered into the store; then the entry
                // is what has to be counted, and the look at the storage settles it.
                std::string sSeparate;
                g_sPathManager.GetSetPath(sSeparate, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory,
                                          entry.first, entry.second);
                CApiError existError;
                if (g_sPathManager.GetExtendFS()->CheckExists(sSeparate.c_str(), existError))
                    continue;
            }
            CApiError error;
            std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(entry.first, entry.second, error);
            if (!pEntry) {
                m_WalkHolder.AddError(error);
                continue;
            }
            const int64_t nSize = static_cast<int64_t>(pEntry->GetSize());
            extendfs::CDataHeader header;
            if (!extendfs::ReadFileHeaderFromReader(*pEntry, header, error)) {
                // A damaged entry, or one that cannot be read, is offered to
                // the partner once the store is saved.  Without a partner
                // proven damage goes now; what could not be read is
                // reported and kept.
                const bool bProven = IsProvenValidationDamage(error);
                if (m_bRecovery && (bProven || IsValidationReadFailure(error))) {
                    damagedEntries.emplace_back(entry, error);
                } else if (bProven) {
                    pEntry.reset();
                    DropDamagedEntry(pStore.get(), nShare, nDirectory, entry.first, entry.second, nLocation, error);
                } else {
                    AddError(error);
                }
                continue;
            }
            const bool bLibrary = (header.fileFlags & extendfs::kFileFlagsLibrary) != 0;
            if (bLibrary && LibraryFileGone(header.fileFlags, header.libraryLinkId)) {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory,
                                          entry.first, entry.second);
                pEntry.reset();
                DropInvalidLink(nShare, nDirectory, entry.first, entry.second, header.libraryLinkId, sPath);
                CApiError deleteError;
                // The director's size and m_dOnlineDelta go down only once the entry is really
                // deleted; after a failure the data still lies there and stays in the recorded
                // size.
                if (pStore->DeleteEntry(entry.first, entry.second, deleteError)) {
                    GetQvDirector().SubBackupSize(m_nBoxId, m_nCurrentSet, nSize,
                                                  static_cast<int64_t>(header.fileSize), __FILE__, __LINE__);
                    m_dOnlineDelta -= static_cast<double>(header.fileSize);
                } else {
                    deleteError.AddErrorText(sPath.c_str());
                    AddError(deleteError);
                }
                continue;
            }
            CountStoreEntry(nShare, nDirectory, entry.first, entry.second, header, nSize, directory);
        }
        // Packing needs a directory in which nothing was missed. The candidates were already
        // counted as files by ProcessFile, so packing changes no figure here.
        if (!candidates.empty() && !StoppedOrRevoked() && !m_bWalkIncomplete)
            PackIntoStore(nShare, nDirectory, nLocation, candidates);
    }
    // Both this reference and the cache's must go before the healing below opens the same store
    // again.
    pStore.reset();
    m_pStores->Clear();
    for (const auto& [entry, error] : damagedEntries) {
        if (StoppedOrRevoked())
            AddError(error);   // kept for the next run
        else
            HealStoreEntry(nShare, nDirectory, entry.first, entry.second, nLocation, error, directory);
    }
    if (StoppedOrRevoked())
        return false;
    // Stands before the flag is read: a stub that cannot be looked at marks the directory
    // incomplete as well.
    CountArchivedItems(nShare, nDirectory, nLocation, directory);
    if (StoppedOrRevoked())
        return false;
    const bool bDirectoryIncomplete = m_bWalkIncomplete;
    m_bWalkIncomplete = m_bWalkIncomplete || bIncompleteBefore;
    if (bDirectoryIncomplete)
        return true;   // its description keeps its figures and its mark
    // The cache gets the same change time that the description carries; the shortcut at the head
    // of this method compares the two at the next run.
    UpdateIdCacheState(nShare, nDirectory, desc.syncTime);
    desc.headerValue2 = m_tStart;
    desc.flags &= ~kFlagChanged;
    if (m_nDirProblems > 0)
        desc.flags |= kFlagProblems;
    directory.ToDirStats(desc.stats);
    CApiError saveError;
    if (!dirStore.Save(nShare, nDirectory, desc, saveError))
        AddError(saveError);
    return true;
}

// Rebuilds the list of file and generation pairs for one directory from a fresh look at the
// storage. The list taken at the start of ProcessDirectory no longer holds after deletions,
// healing and packing. The set removes the double of a packed file that is still waiting for
// FinishPackedDirectories.
void CQvSysAdmin::UpdateIdCacheState(int64_t nShare, int64_t nDirectory, int64_t nChangeTime)
{
    if (!m_pIdCache || !m_pIdCache->IsOpen())
        return;
    // What is on storage after the checks: the deleted are gone, the healed
    // and the packed are there (a packed file and its entry are one pair).
    std::set<CBackupIDCacheDirEntry::Pair> pairs;
    {
        // Errors go to the activity directly: the incomplete flag was already read for this
        // directory. Without an iterator the old cache state is left alone rather than replaced by
        // an empty list.
        std::unique_ptr<extendfs::CIDIterator> pEntries =
            g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory);
        if (!pEntries)
            return;
        int64_t nFile = 0;
        int64_t nGeneration = 0;
        while (pEntries->Next(&nFile, &nGeneration)) {
            if (CBackupIDCacheDirEntry::FitsRecord(nFile) && CBackupIDCacheDirEntry::FitsRecord(nGeneration))
                pairs.insert({nFile, nGeneration});
        }
    }
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, error, CFileStore::MODE_READ) &&
            store.IsOpen()) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            store.ListEntries(entries);
            for (const auto& [nFile, nGeneration] : entries) {
                if (CBackupIDCacheDirEntry::FitsRecord(nFile) && CBackupIDCacheDirEntry::FitsRecord(nGeneration))
                    pairs.insert({nFile, nGeneration});
            }
        }
        store.Close();
    }
    std::shared_ptr<CBackupIDCacheDirEntry> pState;
    CApiError lookupError;
    if (!m_pIdCache->Lookup(nShare, nDirectory, nChangeTime, pState, lookupError) || !pState)
        pState = std::make_shared<CBackupIDCacheDirEntry>();
    {
        std::lock_guard<std::mutex> lock(pState->m_mux);
        // A new stamp alone is reason to save, even when the ids are the same: without it the next
        // run would not take the shortcut.
        if (pState->m_nBackupTime != nChangeTime) {
            pState->m_nBackupTime = nChangeTime;
            pState->m_bChanged = true;
        }
    }
    SetDirectoryFileIds(*pState, pairs);
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lock(pState->m_mux);
        bChanged = pState->m_bChanged;
    }
    CApiError saveError;
    if (bChanged && !m_pIdCache->Save(nShare, nDirectory, pState, saveError))
        AddError(saveError);
}

// Counts one entry as library or regular. The figures are gathered in a local SizeStatistics and
// added to the directory and to m_Totals alike, so both grow by the same amount. An entry of 300
// stored bytes for a file of 1000 adds 300, 1000 and 1 under its kind. It serves entries read in
// the walk and those a partner delivered into the store.
void CQvSysAdmin::CountStoreEntry(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                  const extendfs::CDataHeader& header, int64_t nSize, SizeStatistics& directory)
{
    SizeStatistics file;
    const bool bLibrary = (header.fileFlags & extendfs::kFileFlagsLibrary) != 0;
    const int nKind = bLibrary ? kSizeLibrary : kSizeRegular;
    file.storedSize[nKind] += nSize;
    file.protectedSize[nKind] += static_cast<int64_t>(header.fileSize);
    ++file.count[nKind];
    ++m_nFiles;
    if (bLibrary)
        m_LibraryLinks[LinkKey(nShare, nDirectory, nFile, nGeneration)] = header.libraryLinkId;
    directory.Add(file);
    m_Totals.Add(file);
}

// Reports a damaged entry with its path and deletes it. With pStore the caller's open store is
// used and saving is left to its holder; with nullptr, as from HealStoreEntry, the store is
// opened, changed and compacted here.
void CQvSysAdmin::DropDamagedEntry(CFileStore* pStore, int64_t nShare, int64_t nDirectory, int64_t nFile,
                                   int64_t nGeneration, int64_t nLocation, const CApiError& condemning)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, nGeneration);
    CApiError reported = condemning;
    reported.AddErrorText(sPath.c_str());
    AddError(reported);
    ++m_nSetProblems;
    ++m_nDirProblems;
    CApiError error;
    bool bDropped = false;
    if (pStore != nullptr) {
        bDropped = pStore->DeleteEntry(nFile, nGeneration, error);
    } else {
        CFileStore store(&g_sPathManager);
        bDropped = store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, error,
                              CFileStore::MODE_READ_WRITE, nLocation) &&
                   store.DeleteEntry(nFile, nGeneration, error) && store.CloseAndCompact(error);
    }
    if (!bDropped) {
        error.AddErrorText(sPath.c_str());
        AddError(error);
    }
}

// Asks the partner for a damaged or unreadable entry after the store was let go. Without a
// delivery, proven damage is dropped and anything else is reported and kept. With one, the copy is
// either in the store again or a file of its own, and is counted in the matching way; what cannot
// be counted then is a problem and adds no figures.
void CQvSysAdmin::HealStoreEntry(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                 int64_t nLocation, const CApiError& condemning, SizeStatistics& directory)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, nGeneration);
    std::map<int64_t, GenerationInfo> noChain;
    bool bInStore = false;
    int64_t nReceived = 0;
    CApiError checkError;
    if (!RecoverFromReplica(nShare, nDirectory, nFile, nGeneration, noChain, bInStore, nReceived, checkError)) {
        if (checkError.m_nNumber != 0)
            AddError(checkError);
        if (IsProvenValidationDamage(condemning))
            DropDamagedEntry(nullptr, nShare, nDirectory, nFile, nGeneration, nLocation, condemning);
        else
            AddError(condemning);   // nothing proven: the entry stays as it is
        return;
    }
    m_dTransmitSize += static_cast<double>(nReceived);
    CApiError recovered = condemning;
    // Turns the finding into information and keeps its low byte: 0x301 becomes 0x101, the same
    // form as kAdminHealedInfoType.
    recovered.m_nType = static_cast<int16_t>((recovered.m_nType & 0xFF) | 0x100);
    AddError(recovered);
    CApiError healed;
    SetKeyError(healed, kAdminHealedInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED");
    healed.AddErrorText(sPath.c_str());
    AddError(healed);
    const auto problem = [&](const CApiError& error) {
        CApiError reported = error;
        reported.AddErrorText(sPath.c_str());
        AddError(reported);
        ++m_nSetProblems;
        ++m_nDirProblems;
    };
    if (bInStore) {
        // The partner wrote the entry anew: it is read from the saved store.
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, error, CFileStore::MODE_READ,
                        nLocation)) {
            problem(error);
            return;
        }
        std::unique_ptr<QvBufferReader> pEntry =
            store.OpenEntry(nFile, nGeneration, error);
        extendfs::CDataHeader header;
        if (!pEntry || !extendfs::ReadFileHeaderFromReader(*pEntry, header, error)) {
            problem(error);
            return;
        }
        CountStoreEntry(nShare, nDirectory, nFile, nGeneration, header, static_cast<int64_t>(pEntry->GetSize()),
                        directory);
        return;
    }
    // Delivered as a file of its own: checked as every stored file is, and
    // only once it counts does the damaged entry leave the store.
    SizeStatistics file;
    const std::vector<int64_t> delivered{nGeneration};
    std::vector<FileGen> ignored;
    // ProcessFile returns true unless stopped, even when the file was not counted, so the count is
    // tested too. The list of candidates is thrown away: the delivered file is not packed in this
    // run.
    if (!ProcessFile(nShare, nDirectory, nFile, delivered, nLocation, file, ignored) || file.CountSum() == 0) {
        problem(condemning);
        return;
    }
    // Counted before the old entry is deleted. If that deletion fails, a later run finds file and
    // entry side by side and counts the file alone.
    directory.Add(file);
    m_Totals.Add(file);
    CFileStore store(&g_sPathManager);
    CApiError error;
    if (!store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, error, CFileStore::MODE_READ_WRITE,
                    nLocation) ||
        !store.DeleteEntry(nFile, nGeneration, error) ||
        !store.CloseAndCompact(error))
        problem(error);
}

// Reads all generations of one file, heals or deletes what is damaged, may have the chain rebuilt
// and then counts what is left. Chain members go to deltas, everything else to others, whose small
// files become packing candidates. False means a stop, with figures that must not be used;
// generations that could not be read still give true and are told through m_bWalkIncomplete.
bool CQvSysAdmin::ProcessFile(int64_t nShare, int64_t nDirectory, int64_t nFile,
                              const std::vector<int64_t>& generations, int64_t nLocation, SizeStatistics& file,
                              std::vector<FileGen>& candidates)
{
    const bool bRecycledDeltasCount = Settings().GetLong(configid::kSizeAccounting) == 0;
    // Fills info from the headers alone and leaves it untouched on failure. The stored size is the
    // header's userValue, whereas RecountStoredSize asks the storage for the size.
    auto read = [&](int64_t nGeneration, GenerationInfo& info, CApiError& error) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile,
                                  nGeneration);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, nLocation))
            return false;
        info.nGeneration = nGeneration;
        info.nBackupTime = header.backupTime;
        info.nFlags = header.fileFlags;
        info.nProtected = static_cast<int64_t>(header.fileSize);
        info.nStored = header.userValue;
        info.sPath = sPath;
        if ((header.fileFlags & extendfs::kFileFlagsDelta) != 0) {
            std::memcpy(info.iv, header.encryptIv, sizeof(info.iv));
            // The same header field serves two purposes: for a chain member it is the link to the
            // next generation, for a library stub below it is the library file's number.
            info.nNextLink = header.libraryLinkId;
            if ((header.fileFlags & extendfs::kFileFlagDelta) != 0)
                info.nPreviousLink = delta.previousId;
        } else if ((header.fileFlags & extendfs::kFileFlagsLibrary) != 0) {
            info.nLibraryId = header.libraryLinkId;
        }
        return true;
    };
    std::map<int64_t, GenerationInfo> deltas;
    std::map<int64_t, GenerationInfo> others;
    // Net change from deleted and delivered library stubs, sent to the director once at the end. A
    // deleted stub of 400 and a delivered file of 1000 come to +600.
    int64_t nStoredChange = 0;
    int64_t nProtectedChange = 0;
    // A generation proven damaged, or one that could not be read (a short
    // read, an early end, read twice), is offered to the partner (once)
    // before anything is deleted.  True when a copy it delivered as a
    // separate file reads now (info filled); every other outcome is settled
    // here: a copy delivered into the file store is counted with the
    // store's entries and the file of its own goes; without a delivery the
    // proven damage is deleted, and what could not be read is reported and
    // kept (the walk is then incomplete).
    std::set<int64_t> offered;
    // The set of offered generations outlives a single readAll, so the second reading after a
    // rebuild does not ask the partner again for the same one. A recycled generation fails the
    // test of g first and does not enter the set.
    auto healOrDelete = [&](int64_t g, CApiError condemning, bool bProven, GenerationInfo& info) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, g);
        bool bInStore = false;
        int64_t nReceived = 0;
        CApiError checkError;
        // A recycled generation is no backup of the client's: the partner is
        // not asked for it.
        const bool bHealed = g > 0 && offered.insert(g).second &&
                             RecoverFromReplica(nShare, nDirectory, nFile, g, deltas, bInStore, nReceived, checkError);
        if (bHealed) {
            m_dTransmitSize += static_cast<double>(nReceived);
            CApiError recovered = condemning;
            recovered.m_nType = static_cast<int16_t>((recovered.m_nType & 0xFF) | 0x100);
            AddError(recovered);
            CApiError healed;
            SetKeyError(healed, kAdminHealedInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED");
            healed.AddErrorText(sPath.c_str());
            AddError(healed);
            if (bInStore) {
                // The good copy lies in the directory's store now; the
                // damaged file of its own is what goes.
                DeleteStoredPath(sPath, this);
                ++m_nSetProblems;
                ++m_nDirProblems;
                return false;
            }
            CApiError again;
            if (read(g, info, again))
                return true;
            if (!IsProvenValidationDamage(again)) {
                // What the partner wrote cannot be read now: nothing proven.
                m_bWalkIncomplete = true;
                AddError(again);
                ++m_nSetProblems;
                ++m_nDirProblems;
                return false;
            }
            condemning = again;
        } else if (checkError.m_nNumber != 0) {
            AddError(checkError);
        }
        AddError(condemning);
        if (!bProven) {
            m_bWalkIncomplete = true;   // not counted, not known to be gone
            ++m_nSetProblems;
            ++m_nDirProblems;
            return false;
        }
        if (DeleteStoredPath(sPath, this)) {
            CApiError deleted;
            SetKeyError(deleted, kAdminWalkErrorType, "QVERR_DELETED_BAD_FILE");
            deleted.AddErrorText(sPath.c_str());
            AddError(deleted);
        }
        ++m_nSetProblems;
        ++m_nDirProblems;
        return false;
    };
    auto keep = [&](int64_t g, const GenerationInfo& info) {
        // kFileFlagsDelta matches masters as well as deltas, so a whole chain lands in one map;
        // the narrower kFileFlagDelta tells the two apart later.
        if ((info.nFlags & extendfs::kFileFlagsDelta) != 0)
            deltas[g] = info;
        else
            others[g] = info;
    };
    // Runs in two passes. The first reads every generation and sets damaged ones aside, the second
    // offers them, so that a request can carry the readable links of the chain. It starts by
    // emptying both maps because it runs again after a rebuild.
    auto readAll = [&]() {
        deltas.clear();
        others.clear();
        struct Offered {
            int64_t g;
            CApiError error;
            bool bProven;
        };
        std::vector<Offered> damaged;
        for (int64_t g : generations) {
            if (StoppedOrRevoked())
                return;
            GenerationInfo info;
            CApiError error;
            bool bRead = read(g, info, error);
            if (!bRead && IsValidationReadFailure(error) && !StoppedOrRevoked()) {
                // A failed read (a short read, an early end) may pass when
                // the generation is read again.
                error.Clear();
                bRead = read(g, info, error);
            }
            if (!bRead) {
                // Only proven damage goes: stored bytes of the file itself
                // proven wrong, or its absence with every location mounted.
                // A read that failed again is offered to the partner like
                // damage, but kept without a delivery.
                const bool bAbsent = AdminIsAbsence(error);
                const bool bDamage = bAbsent ? ProbeMounts() : IsProvenValidationDamage(error);
                const bool bUnread = !bAbsent && !bDamage && IsValidationReadFailure(error);
                // Absent with ProbeMounts agreeing: reported, and the walk stays complete. Absent
                // without that: reported, and the walk is incomplete. Neither damage nor a failed
                // read: the same. Proven damage or a repeated read failure of a file that is there
                // goes on to the second pass.
                if ((!bDamage && !bUnread) || bAbsent) {
                    if (!bDamage)
                        m_bWalkIncomplete = true;   // not counted, not known to be gone
                    AddError(error);
                    continue;
                }
                damaged.push_back({g, error, bDamage});
                continue;
            }
            keep(g, info);
        }
        // The partner is asked with every readable generation of the chain.
        for (const Offered& offer : damaged) {
            if (StoppedOrRevoked()) {
                AddError(offer.error);   // left as it is for the next run
                if (!offer.bProven)
                    m_bWalkIncomplete = true;
                continue;
            }
            GenerationInfo info;
            if (healOrDelete(offer.g, offer.error, offer.bProven, info))
                keep(offer.g, info);
        }
    };
    readAll();
    if (StoppedOrRevoked())
        return false;

    if (!deltas.empty()) {
        // Example in map order: recycled master -5 with 800 bytes, recycled delta -4 with 100,
        // live deltas 3 with 50 and 6 with 70. That gives two recycled, two live, 800 master
        // bytes, 100 delta bytes and a first live delta of 50; 6 adds nothing, since 3 ended the
        // stretch. ShouldRebuild finds no majority, but its share is (100 + 50) * 100 / 800 =
        // 18.75, enough for a threshold of 15 if that rule is on.
        RecycledFigures figures;
        bool bStretch = true;
        for (const auto& [g, info] : deltas) {
            const bool bDelta = (info.nFlags & extendfs::kFileFlagDelta) != 0;
            if (g < 0) {
                ++figures.nRecycled;
                (bDelta ? figures.nRecycledDeltaBytes : figures.nRecycledMasterBytes) += info.nStored;
                if (info.nBackupTime > figures.nLatestRecycledTime)
                    figures.nLatestRecycledTime = info.nBackupTime;
                bStretch = true;
            } else {
                ++figures.nLive;
                if (bDelta && bStretch) {
                    figures.nFirstLiveDeltaBytes += info.nStored;
                    bStretch = false;
                }
            }
        }
        if (ShouldRebuild(figures, CurrentRebuildRules(), Now())) {
            RecycleFlags flags;
            int64_t nIgnored = 0;
            StoredFileKey key{m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, 0};
            const bool bDone = RecycleMasterFile(flags, key, nIgnored, this);
            if (!bDone && IsStopRequested())
                return false;
            // The pass sent its own size changes; count what lies there now.
            std::vector<int64_t> now;
            // The rebuild can have changed which generations exist, so the directory is listed
            // anew and filtered for this file. The iterator reports to m_WalkHolder: a listing
            // that fails makes the walk incomplete.
            std::unique_ptr<extendfs::CIDIterator> pEntries = g_sPathManager.NewDirectoryIterator(
                &m_WalkHolder, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory);
            int64_t nId = 0;
            int64_t nGeneration = 0;
            while (pEntries && pEntries->Next(&nId, &nGeneration)) {
                if (nId == nFile && nGeneration != 0)
                    now.push_back(nGeneration);
            }
            std::sort(now.begin(), now.end());
            const_cast<std::vector<int64_t>&>(generations) = now;
            readAll();
        }
    }
    // Live generations count stored bytes, protected bytes and one each. Recycled ones add at most
    // their stored bytes: a master in any case, a delta only when kSizeAccounting is 0. A recycled
    // master of 800 and a recycled delta of 100 add 900 with the setting at 0 and 800 otherwise.
    for (const auto& [g, info] : deltas) {
        const bool bDelta = (info.nFlags & extendfs::kFileFlagDelta) != 0;
        if (g > 0)
            ++m_nFiles;
        if (bDelta) {
            if (g > 0) {
                file.storedSize[kSizeDelta] += info.nStored;
                file.protectedSize[kSizeDelta] += info.nProtected;
                ++file.count[kSizeDelta];
                m_dDeltaSize += static_cast<double>(info.nProtected);
            } else if (bRecycledDeltasCount) {
                file.storedSize[kSizeDelta] += info.nStored;
            }
        } else {
            file.storedSize[kSizeMaster] += info.nStored;
            if (g > 0) {
                file.protectedSize[kSizeMaster] += info.nProtected;
                ++file.count[kSizeMaster];
            }
        }
    }
    for (auto& [g, info] : others) {
        bool bLibrary = (info.nFlags & extendfs::kFileFlagsLibrary) != 0;
        if (bLibrary && LibraryFileGone(static_cast<uint64_t>(info.nFlags), info.nLibraryId)) {
            // The stub goes with its library file, and then a partner may
            // still hold the data.  The link's finding is told once the
            // partner has answered: as information when it delivered.
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, g);
            InvalidateLink(nShare, nDirectory, nFile, g, info.nLibraryId);
            CApiError condemning;
            SetKeyError(condemning, kAdminWalkErrorType, "QVERR_FILE_DELETE_BECAUSE_OF_LINK");
            condemning.AddErrorText(sPath.c_str());
            const auto problem = [&] {
                ++m_nSetProblems;
                ++m_nDirProblems;
            };
            if (!DeleteStoredPath(sPath, this)) {
                problem();
                continue;
            }
            nStoredChange -= info.nStored;
            nProtectedChange -= info.nProtected;
            m_dOnlineDelta -= static_cast<double>(info.nProtected);
            std::map<int64_t, GenerationInfo> noChain;
            bool bInStore = false;
            int64_t nReceived = 0;
            CApiError checkError;
            if (g < 1 || !RecoverFromReplica(nShare, nDirectory, nFile, g, noChain, bInStore, nReceived, checkError)) {
                if (checkError.m_nNumber != 0)
                    AddError(checkError);
                AddError(condemning);
                CApiError deleted;
                SetKeyError(deleted, kAdminWalkErrorType, "QVERR_DELETED_BAD_FILE");
                deleted.AddErrorText(sPath.c_str());
                AddError(deleted);
                problem();
                continue;
            }
            m_dTransmitSize += static_cast<double>(nReceived);
            CApiError recovered = condemning;
            recovered.m_nType = static_cast<int16_t>((recovered.m_nType & 0xFF) | 0x100);
            AddError(recovered);
            CApiError healed;
            SetKeyError(healed, kAdminHealedInfoType, "QVERR_HEALING_REPLIC_FILE_RECOVERED");
            healed.AddErrorText(sPath.c_str());
            AddError(healed);
            if (bInStore) {
                // Counted with the store's entries at the next run.
                problem();
                continue;
            }
            GenerationInfo again;
            CApiError readError;
            if (!read(g, again, readError)) {
                AddError(readError);
                if ((readError.m_nType & 0xFF) == 1 && DeleteStoredPath(sPath, this)) {
                    CApiError deleted;
                    SetKeyError(deleted, kAdminWalkErrorType, "QVERR_DELETED_BAD_FILE");
                    deleted.AddErrorText(sPath.c_str());
                    AddError(deleted);
                }
                problem();
                continue;
            }
            info = again;
            // The delivered copy may be an ordinary file where a stub lay before, so its kind is
            // determined anew before it is counted.
            bLibrary = (info.nFlags & extendfs::kFileFlagsLibrary) != 0;
            nStoredChange += info.nStored;
            nProtectedChange += info.nProtected;
            m_dOnlineDelta += static_cast<double>(info.nProtected);
        }
        const int nKind = bLibrary ? kSizeLibrary : kSizeRegular;
        file.storedSize[nKind] += info.nStored;
        file.protectedSize[nKind] += info.nProtected;
        ++file.count[nKind];
        ++m_nFiles;
        if (bLibrary) {
            // Reached only by stubs whose library file was not proven gone, so the links of
            // dropped stubs are not written to the database again.
            m_LibraryLinks[LinkKey(nShare, nDirectory, nFile, g)] = info.nLibraryId;
            m_dLibrarySize += static_cast<double>(info.nProtected);
        }
        // Chain members are not candidates, as this loop sees only the others; recycled
        // generations and files above kPackableSize are left out too.
        if (g > 0 && m_nFileStoreMode != kNoFileStore && info.nStored <= kPackableSize)
            candidates.emplace_back(nFile, g);
    }
    // Sent as a difference, since a normal walk does not replace the director's recorded sizes.
    if (nStoredChange != 0 || nProtectedChange != 0)
        GetQvDirector().AddBackupSize(m_nBoxId, m_nCurrentSet, nStoredChange, nProtectedChange, __FILE__, __LINE__);
    return true;
}

// Asks the partner for one generation through m_pChecker, handing over the readable chain as
// records. The outputs are reset first, so a caller may test error even if the partner was not
// reached: an error number of 0 with a false result means there is nothing more to report.
// bInStore tells whether the copy went into the directory's file store or became a file of its
// own.
bool CQvSysAdmin::RecoverFromReplica(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                     std::map<int64_t, GenerationInfo>& deltas, bool& bInStore, int64_t& nReceived,
                                     CApiError& error)
{
    error.Clear();
    bInStore = false;
    nReceived = 0;
    if (!m_bRecovery || !m_pChecker->IsConnected())
        return false;
    GroupDeltaRecords records;
    for (const auto& [g, info] : deltas) {
        auto pRecord = std::make_shared<ValidatedDeltaInfo>();
        pRecord->nBackupTime = info.nBackupTime;
        pRecord->nGeneration = g;
        pRecord->nNextLink = info.nNextLink;
        pRecord->nFlags = static_cast<int64_t>(info.nFlags);
        pRecord->nPreviousLink = info.nPreviousLink;
        pRecord->sPath = info.sPath;
        std::memcpy(pRecord->iv, info.iv, sizeof(pRecord->iv));
        records.push_back(std::move(pRecord));
    }
    const bool bDelivered =
        m_pChecker->CheckFiles(nShare, nDirectory, nFile, nGeneration, records, bInStore, nReceived, error);
    // The partner's view of the chain's forward links.
    for (const auto& pRecord : records) {
        // The links are copied back whatever the outcome was. Records without a counterpart in
        // deltas are passed over, so the map does not grow here.
        auto it = deltas.find(pRecord->nGeneration);
        if (it != deltas.end())
            it->second.nNextLink = pRecord->nNextLink;
    }
    return bDelivered;
}

// Adds the archive category, which the sums in SizeStatistics leave out. Protected sizes and
// counts come from the records, one by one; the stored size is the end offset of the whole stub,
// added once after the loop. Three records of 1000 in a stub ending at 500 therefore give 3000, 3
// and 500.
void CQvSysAdmin::CountArchivedItems(int64_t nShare, int64_t nDirectory, int64_t nLocation, SizeStatistics& directory)
{
    CZekStub stub(&g_sPathManager);
    CApiError error;
    if (!stub.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, error, nLocation, 0,
                   extendfs::g_DefaultScanModeInfo)) {
        // No stub is the common case; a stub that could not be looked at
        // leaves the directory's figures as they were.
        if (!AdminIsAbsence(error))
            m_WalkHolder.AddError(error);
        return;
    }
    if (error.m_nNumber != 0)
        AddError(error);   // damaged records: the intact ones count
    std::vector<CZekStub::Key> keys;
    stub.ListKeys(keys);
    for (const CZekStub::Key& key : keys) {
        if (StoppedOrRevoked())
            break;
        ZekStubRecord record;
        uint8_t nFlags = 0;
        CApiError readError;
        if (!stub.Read(key.first, key.second, record, nFlags, readError)) {
            AddError(readError);
            continue;
        }
        directory.protectedSize[kSizeArchive] += record.nFirstSize;
        ++directory.count[kSizeArchive];
    }
    directory.storedSize[kSizeArchive] += stub.GetEndOffset();
    // Only read: nothing of the stub is written back.
    stub.Reset();
}

// Answers true only for a proven loss: the link does not resolve, the first error found is an
// absence, and ProbeMounts agrees that this is not just a missing location. Callers delete stubs
// and entries on this answer, so a doubtful case must stay false.
bool CQvSysAdmin::LibraryFileGone(uint64_t nFlags, int64_t nLibraryId)
{
    CSimpleErrorHolder errors;
    const extendfs::ScanModeInfo scanMode;
    if (ResolveLibraryLink(nFlags, m_nAccountID, m_nBoxId, nLibraryId, &errors, scanMode))
        return false;
    for (const CApiError& error : errors.m_Errors)
        AddError(error);
    // Only a library file that is proven gone makes the link invalid; any
    // other failure of the check leaves the link as it is.
    const bool bAbsent = !errors.m_Errors.empty() && AdminIsAbsence(errors.m_Errors.front());
    return bAbsent && ProbeMounts();
}

// Carries out the part common to both places that find a dead link: the library number goes to
// InvalidatePublicFile and the link's position to the queues, if such are installed. Reporting and
// deleting stay with the callers.
void CQvSysAdmin::InvalidateLink(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                 int64_t nLibraryId)
{
    InvalidatePublicFile(*this, nLibraryId);
    if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues())
        pQueues->QueueLibFilesRemoval(m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, nFile, nGeneration);
}

// For entries of the file store: reports the dead link at once and counts it. ProcessFile calls
// InvalidateLink itself, because there the form of the report waits for the partner's answer. The
// entry is deleted by the caller afterwards.
void CQvSysAdmin::DropInvalidLink(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                  int64_t nLibraryId, const std::string& sPath)
{
    InvalidateLink(nShare, nDirectory, nFile, nGeneration, nLibraryId);
    CApiError invalid;
    SetKeyError(invalid, kAdminWalkErrorType, "QVERR_FILE_DELETE_BECAUSE_OF_LINK");
    invalid.AddErrorText(sPath.c_str());
    AddError(invalid);
    ++m_nSetProblems;
    ++m_nDirProblems;
}

// Copies small files into the directory's store and queues the originals for deletion. No original
// is deleted here: that waits for FinishPackedDirectories, after the store was saved and synced. A
// file that cannot be copied simply stays a separate file.
void CQvSysAdmin::PackIntoStore(int64_t nShare, int64_t nDirectory, int64_t nLocation,
                                const std::vector<FileGen>& candidates)
{
    std::shared_ptr<CFileStore> pStore = m_pStores->Get(nShare, nDirectory, CFileStore::MODE_READ_WRITE, nLocation);
    if (!pStore || !pStore->IsOpen())
        return;
    std::vector<std::pair<FileGen, std::string>> written;
    // The buffer holds 1024 bytes more than the limit so that an oversized file shows itself: it
    // reads past kPackableSize and is skipped below. With a buffer of exactly the limit it would
    // look like a full fit and be stored cut short.
    std::vector<char> buffer(kPackableSize + 1024);
    for (const FileGen& candidate : candidates) {
        if (StoppedOrRevoked())
            break;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nBoxId, m_nCurrentSet, nShare, nDirectory, candidate.first,
                                  candidate.second);
        CApiError error;
        // The walk has just listed the file: opened at once, looked up only
        // when that fails.
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenExistingFile(sPath.c_str(), error);
        if (pFile == nullptr) {
            AddError(error);
            continue;
        }
        int64_t nRead = 0;
        bool bOk = true;
        // A read may return less than asked for, so it is repeated until the end of the file or a
        // full buffer.
        for (;;) {
            const int32_t n = pFile->Read(buffer.data() + nRead, static_cast<int32_t>(buffer.size() - nRead), error);
            if (n < 0) {
                bOk = false;
                break;
            }
            if (n == 0)
                break;
            nRead += n;
            if (nRead >= static_cast<int64_t>(buffer.size()))
                break;
        }
        pFile->Release();
        if (!bOk) {
            AddError(error);
            continue;
        }
        if (nRead < 1 || nRead > kPackableSize)
            continue;
        if (!pStore->WriteEntry(candidate.first, candidate.second,
                                buffer.data(), nRead, error)) {
            error.AddErrorText(sPath.c_str());
            AddError(error);
            continue;
        }
        written.emplace_back(candidate, sPath);
    }
    CApiError closeError;
    if (StoppedOrRevoked()) {
        // Not finished: the copies leave the store again, the files stay.
        for (const auto& entry : written) {
            CApiError error;
            pStore->DeleteEntry(entry.first.first, entry.first.second,
                                error);
        }
        pStore->CloseAndCompact(closeError);
        return;
    }
    // Each file goes only after the store holding its copy was saved and is
    // on disk, its name in the directory too (FinishPackedDirectories):
    // until then a crash of the machine could take the store's new bytes
    // with it.
    const std::string sStore = pStore->GetPath();
    if (!pStore->CloseAndCompact(closeError)) {
        AddError(closeError);
        return;
    }
    if (written.empty())
        return;
    SPackedDirectory packed{nShare, nDirectory, nLocation, sStore, {}, {}};
    for (const auto& entry : written) {
        packed.vEntries.push_back(entry.first);
        packed.vFiles.push_back(entry.second);
    }
    m_vPacked.push_back(std::move(packed));
    // Collecting several directories lets their syncs run side by side; a remainder below the
    // batch size stays in m_vPacked until ProcessBackupSet settles it at the end of the walk.
    if (m_vPacked.size() >= kPackSyncBatch)
        FinishPackedDirectories();
}

// Syncs each packed store to disk and only then deletes the files it replaced. The order is what
// protects the data: until the sync is done the separate file is the copy to rely on. After a
// failed sync the copies are to leave the store again. The queue is empty afterwards, whatever the
// results, so no directory is handled twice.
void CQvSysAdmin::FinishPackedDirectories()
{
    if (m_vPacked.empty())
        return;
    // The syncs of different stores wait for the disk together.
    std::vector<char> synced(m_vPacked.size(), 0);
    // Both vectors have their full size before the threads start, and each element is written by
    // the one thread that drew its number, so no lock is needed. A vector of bool would pack
    // several flags into one byte and break this.
    std::vector<CApiError> errors(m_vPacked.size());
    std::atomic<size_t> nNext{0};
    auto sync = [&] {
        // The atomic counter gives out each index once; a thread ends when the number drawn is
        // past the last directory.
        for (size_t n = nNext++; n < m_vPacked.size(); n = nNext++)
            synced[n] = SyncStoreFile(m_vPacked[n].sStore, errors[n]) ? 1 : 0;
    };
    CThreadGroup syncers;
    // The calling thread takes part, hence one less. If kPackSyncThreads were 4, three directories
    // would start 2 extra threads and a single one none.
    const int nExtra = static_cast<int>(std::min<size_t>(kPackSyncThreads, m_vPacked.size())) - 1;
    for (int n = 0; n < nExtra; ++n)
        StartGroupThread(syncers, sync, __FILE__, __LINE__);
    sync();
    // The results are read, and the locals captured by reference may go, only after all threads
    // have ended.
    syncers.JoinAll();
    for (size_t n = 0; n < m_vPacked.size(); ++n) {
        const SPackedDirectory& packed = m_vPacked[n];
        if (synced[n] == 0) {
            // Not on disk: the copies leave the store again, the files stay.
            AddError(errors[n]);
            CFileStore store(&g_sPathManager);
            CApiError error;
            if (store.Open(m_nAccountID, m_nBoxId, m_nCurrentSet, packed.nShare, packed.nDirectory, error,
                           CFileStore::MODE_READ_WRITE, packed.nLocation)) {
                for (const FileGen& entry : packed.vEntries)
                    store.DeleteEntry(entry.first, entry.second, error);
                if (store.CloseAndCompact(error))
                    continue;
            }
            AddError(error);
            continue;
        }
        for (const std::string& sFile : packed.vFiles)
            g_sPathManager.GetExtendFS()->DeleteFile(sFile.c_str(), this);
    }
    m_vPacked.clear();
}

// Brings lib_files into line with the links the walk has seen. With links A to 5, B to 7 and C to
// 9 and rows A with 5, B with 6 and D with 3, A is left alone, B is updated to 7, C is inserted
// and D is not touched, as rows without a link are skipped here. A statement that fails is
// reported and the others still run.
void CQvSysAdmin::ReconcileLibFiles()
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT bckappl_id, dir_id, file_id, gen_id, pub_id FROM lib_files WHERE account_id = :AccountID "
                   "AND box_id = :BoxID AND req_id = :ReqID";
    query.SetLong(":AccountID", m_nAccountID);
    query.SetLong(":BoxID", m_nBoxId);
    query.SetLong(":ReqID", m_nCurrentSet);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows) {
        AddError(error);
        return;
    }
    std::map<LinkKey, int64_t> missing = m_LibraryLinks;
    std::map<LinkKey, int64_t> changed;
    // The test for an empty map comes first, so reading ends as soon as every link has found its
    // row.
    while (!missing.empty() && rows->Next() == 0) {
        const LinkKey key(sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2),
                          sysdb::ColumnLong(*rows, 3));
        auto it = missing.find(key);
        if (it == missing.end())
            continue;
        if (sysdb::ColumnLong(*rows, 4) != it->second)
            changed[key] = it->second;
        missing.erase(it);
    }
    // The result set is closed before the same table is written.
    rows.reset();
    bool bWritten = false;
    for (const auto& [key, nPublic] : missing) {
        ApiPreparedStatement insert;
        insert.m_sSQL = "INSERT INTO lib_files (pub_id, account_id, box_id, req_id, bckappl_id, dir_id, file_id, "
                        "gen_id, add_date) VALUES (:PubID, :AccountID, :BoxID, :ReqID, :ApplID, :DirID, :FileID, "
                        ":GenID, :Now)";
        insert.SetLong(":PubID", nPublic);
        insert.SetLong(":AccountID", m_nAccountID);
        insert.SetLong(":BoxID", m_nBoxId);
        insert.SetLong(":ReqID", m_nCurrentSet);
        insert.SetLong(":ApplID", std::get<0>(key));
        insert.SetLong(":DirID", std::get<1>(key));
        insert.SetLong(":FileID", std::get<2>(key));
        insert.SetLong(":GenID", std::get<3>(key));
        insert.SetLong(":Now", static_cast<int64_t>(Now()));
        CApiError insertError;
        if (sysdb::Execute(*pDatabase, insert, insertError))
            bWritten = true;
        else
            AddError(insertError);
    }
    for (const auto& [key, nPublic] : changed) {
        ApiPreparedStatement update;
        update.m_sSQL = "UPDATE lib_files SET pub_id = :PubID WHERE box_id = :BoxID AND req_id = :ReqID AND "
                        "bckappl_id = :ApplID AND dir_id = :DirID AND file_id = :FileID AND gen_id = :GenID";
        update.SetLong(":PubID", nPublic);
        update.SetLong(":BoxID", m_nBoxId);
        update.SetLong(":ReqID", m_nCurrentSet);
        update.SetLong(":ApplID", std::get<0>(key));
        update.SetLong(":DirID", std::get<1>(key));
        update.SetLong(":FileID", std::get<2>(key));
        update.SetLong(":GenID", std::get<3>(key));
        CApiError updateError;
        if (sysdb::Execute(*pDatabase, update, updateError))
            bWritten = true;
        else
            AddError(updateError);
    }
    // Called once for all rows together, and only when at least one of them was written.
    if (bWritten) {
        CApiError sizeError;
        if (!GetQvDirector().UpdateBoxLibSize(m_nBoxId, sizeError))
            AddError(sizeError);
    }
}
