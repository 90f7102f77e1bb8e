// The media writer's producer: which stored files of the set go onto the
// media, in which order and with which generation, and the directories'
// catalogue records.  One thread per run; the queue is pendingitems.h's.
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "activity/media/mediaorderactivities.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/mediaitemset.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/restorer.h"
#include "qvdelta/restorerfactory.h"
#include "qvlocale/keyerror.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/vsscompinfo.h"
#include "util/charbuffer.h"

namespace mediaprepare {

constexpr int32_t kErrorType = 0x301;
constexpr int kStoredOpenFlags = 12;
constexpr int kDirStoreBlock = 256;
// For this set type the scan ranks a directory's chosen files against each other and queues only
// those that KeepLatestRanked returns.
constexpr int64_t kSetTypeLatestOnly = 3;
constexpr uint64_t kComponentInfoFlag = 0x2000000;
constexpr int32_t kComponentCheckFlags = 0x34;
// Size in bytes of the buffer for one read of restored component data.
constexpr int kComponentPiece = 131072;

// The ids the storage iterator lists at one level, in its order.
std::vector<int64_t> ListIds(std::unique_ptr<extendfs::CIDIterator> it)
{
    std::vector<int64_t> ids;
    int64_t nId = 0;
    // A null iterator gives an empty list, so the callers' loops do not run at all.
    while (it && it->Next(&nId, nullptr))
        ids.push_back(nId);
    return ids;
}

// One directory's generations as the two sources give them: the
// generation files the directory iterator lists and the entries of the
// directory's file store (when the activity has a cache and the directory a
// store).  The modes treat the two differently.
struct DirGenerations {
    IdValueMap listed;
    IdValueMap stored;
};

// Reads the two sources separately and does not merge them, because the callers filter them by
// different rules. Without a cache or a store for the directory, the stored map stays empty.
DirGenerations ListGenerations(CApiErrorHolder* pOwner, CBasicPathManager& pathManager,
                               const std::shared_ptr<FileStoreCache>& pFileStores, const MediaRequest& key,
                               int64_t nApp, int64_t nDir)
{
    DirGenerations out;
    DirGenerationMap listing(pOwner, nullptr, &pathManager);
    listing.Load(key.nAccountId, key.nClientId, key.nSetNumber, nApp, nDir);
    out.listed = listing.GetMap();
    if (pFileStores) {
        std::shared_ptr<CFileStore> pStore = pFileStores->Get(nApp, nDir, CFileStore::MODE_READ);
        if (pStore) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            pStore->ListEntries(entries);
            // Each entry pairs a file id with one of its generations.
            for (const auto& entry : entries)
                AppendToIdMap(out.stored, entry.first, static_cast<int64_t>(entry.second));
        }
    }
    return out;
}

}  // namespace mediaprepare

void CCDWriterActivity::SetFilesToWrite(int64_t nFiles)
{
    // The monitor record is updated under the status mutex.
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_pMonitor->m_nValue1 = nFiles;
}

void CCDWriterActivity::QueuePendingItem(const PendingItem& item, bool bMarkFinished)
{
    m_Queue.QueuePendingItem(item, bMarkFinished);
}

bool CCDWriterActivity::NextPendingItem(PendingItem& item)
{
    return m_Queue.NextPendingItem(item);
}

std::string CCDWriterActivity::StoredPath(const PendingItem& item)
{
    std::string sPath;
    ActivePathManager().GetSetPath(sPath, m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber,
                                   item.nApplicationId, item.nDirectoryId, item.nFileId, item.nGeneration);
    return sPath;
}

bool CCDWriterActivity::OpenStoredGeneration(const PendingItem& item, const std::shared_ptr<CFileStore>& pStore,
                                             QvDataReaderHold& reader, CApiError& error)
{
    // The store is asked only for a generation it lists. The opened reader's ownership moves from
    // the returned pointer to the hold.
    if (pStore && pStore->HasEntry(item.nFileId, item.nGeneration))
        reader.Reset(pStore->OpenEntry(item.nFileId, item.nGeneration, error).release());
    // Reached without a store entry and also after a failed open from the store. The error is
    // cleared first, so that it tells only of the open by path.
    if (reader.Get() == nullptr) {
        error = CApiError();
        reader.Reset(ActivePathManager().GetExtendFS()->OpenFile(StoredPath(item).c_str(),
                                                                 mediaprepare::kStoredOpenFlags, error));
    }
    return reader.Get() != nullptr;
}

void CCDWriterActivity::AddCatalogueDirectory(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc)
{
    const auto names = SplitCatalogueDirName(desc.text1);
    MediaPathRecord record;
    record.nId = nDirectoryId;
    record.nShareId = nApplicationId;
    record.nDirId = nDirectoryId;
    // The directory type is the low byte alone: 0x1203 gives 3. DirectoryKind uses the same mask,
    // so the record and the queued items agree.
    record.nDirType = desc.headerValue3 & 0xFF;
    record.sShareName = names.first;
    record.sDirName = names.second;
    m_Catalog.Add(record);
}

bool CCDWriterActivity::DirectoryKind(CDirStore& dirStore, int64_t nApplicationId, int64_t nDirectoryId,
                                      bool bAlwaysMap, int64_t& nKind)
{
    // On a hit no catalogue record is added, which keeps a directory already in the map from being
    // recorded again. On a fresh run without bAlwaysMap the map is neither read nor filled, and
    // each successful call adds a record.
    if (m_bResumed || bAlwaysMap) {
        const auto found = m_DirKinds.find(nDirectoryId);
        if (found != m_DirKinds.end()) {
            nKind = found->second;
            return true;
        }
    }
    CDirDesc desc(ActivePathManager().GetExtendFS());
    CApiError error;
    // The caller skips the directory on false; the error has already been reported here.
    if (!dirStore.GetEntry(nApplicationId, nDirectoryId, desc, error)) {
        AddError(error);
        return false;
    }
    nKind = desc.headerValue3 & 0xFF;
    AddCatalogueDirectory(nApplicationId, nDirectoryId, desc);
    if (m_bResumed || bAlwaysMap)
        m_DirKinds[nDirectoryId] = nKind;
    return true;
}

// Picks one of three ways to fill the queue and then signs the producer off. An order with options
// set uses its selection whatever the set type is; otherwise the set type decides between the
// VSS-aware walk and the plain scan.
void CCDWriterActivity::PreparePendingItems()
{
    // The run counted this thread in before starting it.
    try {
        CDirStore dirStore(m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber, &ActivePathManager(),
                           mediaprepare::kDirStoreBlock);
        CApiError error;
        // A failed load is reported and does not end the preparation by itself.
        if (!dirStore.Load(error, CDirStore::MODE_READ))
            AddError(error);
        if (m_Request.nOptions != 0)
            PrepareFromSelection(dirStore);
        else if (IsItemLevelSet(m_nSetType))
            PrepareVssAware(dirStore);
        else
            PrepareFromScan(dirStore);
        dirStore.Close();
    } catch (const std::exception& e) {
        // Caught here so that the steps below still run after a failure. The thread was counted in
        // before it started and must be counted out exactly once.
        FailOnException(e);
    }
    // On a stop the queue is not marked as complete, since files may be missing from it; the
    // writers then end through the stop instead.
    if (!IsStopRequested())
        m_Queue.SetPreparationFinished();
    WorkerLeft();
}

void CCDWriterActivity::PrepareFromSelection(CDirStore& dirStore)
{
    extendfs::CMediaItemSet selection;
    CApiError error;
    if (!selection.Load(static_cast<int32_t>(m_nRequestId), error))
        AddError(error);
    // Taken before finished files are skipped, so on a resumed run the count includes files that
    // were written earlier.
    SetFilesToWrite(static_cast<int64_t>(selection.Size()));
    selection.Rewind();
    extendfs::CMediaItemKey key;
    bool bHaveDir = false;
    int64_t nLastDir = 0;
    int64_t nKind = 0;
    while (!IsStopRequested() && selection.Next(key)) {
        // The kind is looked up when the directory changes: files in directories 5, 5, 8 make two
        // lookups. On a fresh run each lookup adds a catalogue record, so a directory gets a
        // single record only if its files follow one another.
        if (!bHaveDir || key.k2 != nLastDir) {
            if (!DirectoryKind(dirStore, key.k1, key.k2, false, nKind)) {
                // Forgetting the directory makes the next file look its kind up again, even if it
                // lies in the same directory.
                bHaveDir = false;
                continue;
            }
            bHaveDir = true;
            nLastDir = key.k2;
        }
        // The resumed run's finished files are keyed at the run's level.
        PendingItem item{key.k1, key.k2, key.k3, key.k4, nKind};
        if (m_bResumed) {
            const auto finished = m_Queue.FinishedKey(item);
            if (m_Queue.IsFinished(finished.first, finished.second))
                continue;
        }
        QueuePendingItem(item, false);
    }
}

// Walks applications, then directories, then files, and queues at most one generation of each file
// found in a directory. A directory's two sources are merged into one candidate list per file,
// from which ChooseScanGeneration picks.
void CCDWriterActivity::PrepareFromScan(CDirStore& dirStore)
{
    CBasicPathManager& pathManager = ActivePathManager();
    const int64_t nAccount = m_Request.nAccountId;
    const int64_t nClient = m_Request.nClientId;
    const int64_t nSet = m_Request.nSetNumber;
    int64_t nQueued = 0;
    for (int64_t nApp : mediaprepare::ListIds(pathManager.NewDirectoryIterator(this, nAccount, nClient, nSet))) {
        for (int64_t nDir :
             mediaprepare::ListIds(pathManager.NewDirectoryIterator(this, nAccount, nClient, nSet, nApp))) {
            // Leaving here on a stop also skips the file count at the end, so a partial number is
            // not published.
            if (IsStopRequested())
                return;
            int64_t nKind = 0;
            if (!DirectoryKind(dirStore, nApp, nDir, false, nKind))
                continue;
            // Listed generations above 0 and every file-store entry.
            const mediaprepare::DirGenerations generations =
                mediaprepare::ListGenerations(this, pathManager, m_pFileStores, m_Request, nApp, nDir);
            // With listed generations 0, 2, 3 and stored ones 3, 4 the candidates are 2, 3, 3, 4:
            // listed ones first, duplicates kept. A file whose listed generations are all 0 or
            // below, and which has no stored entry, gets no candidate list.
            IdValueMap files;
            for (const auto& file : generations.listed)
                for (int64_t g : file.second)
                    if (g > 0)
                        files[file.first].push_back(g);
            for (const auto& file : generations.stored)
                for (int64_t g : file.second)
                    files[file.first].push_back(g);
            // May be null; OpenStoredGeneration then goes straight to the file's path.
            std::shared_ptr<CFileStore> pStore =
                m_pFileStores ? m_pFileStores->Get(nApp, nDir, CFileStore::MODE_READ) : nullptr;
            // Declared per directory, so files are ranked only against others of the same
            // directory.
            std::vector<std::pair<PendingItem, int64_t>> ranked;
            for (const auto& file : files) {
                if (IsStopRequested())
                    return;
                const int64_t nFile = file.first;
                // The scan's finished key is the file id with 0 in place of the generation, as it
                // writes no more than one generation of a file.
                if (m_bResumed && m_Queue.IsFinished(nFile, 0))
                    continue;
                const std::vector<int64_t>& candidates = file.second;
                // Callback for ChooseScanGeneration: opens one candidate and takes the backup time
                // from its header. A failure is reported on the activity and answered with false,
                // and the scan goes on.
                auto readBackupTime = [&](int64_t nGeneration, int64_t& nBackupTime) {
                    const PendingItem probe{nApp, nDir, nFile, nGeneration, nKind};
                    QvDataReaderHold reader;
                    CApiError readError;
                    if (!OpenStoredGeneration(probe, pStore, reader, readError)) {
                        AddError(readError);
                        return false;
                    }
                    extendfs::CDataHeader header;
                    if (!ReadFileHeaderFromSharedReader(*reader.Get(), header, readError)) {
                        readError.AddErrorText(StoredPath(probe).c_str());
                        AddError(readError);
                        return false;
                    }
                    nBackupTime = static_cast<int32_t>(header.backupTime);
                    return true;
                };
                const ScanChoice choice = ChooseScanGeneration(candidates, readBackupTime);
                // A generation of 0 or below means that no candidate was chosen, so the file is
                // left out.
                if (choice.nGeneration <= 0)
                    continue;
                const PendingItem item{nApp, nDir, nFile, choice.nGeneration, nKind};
                // For this set type nothing can be queued yet, because the ranking needs the
                // chosen files of the whole directory. Other types queue at once, which lets the
                // writers start during the scan.
                if (m_nSetType == mediaprepare::kSetTypeLatestOnly) {
                    ranked.emplace_back(item, choice.nRank);
                } else {
                    QueuePendingItem(item, false);
                    ++nQueued;
                }
            }
            if (m_nSetType == mediaprepare::kSetTypeLatestOnly) {
                for (const PendingItem& item : KeepLatestRanked(ranked)) {
                    QueuePendingItem(item, false);
                    ++nQueued;
                }
            }
        }
    }
    // The total is known only after the walk, so it is published while writers may already be at
    // work.
    SetFilesToWrite(nQueued);
}

// Works in stages on lists in memory: collect the newest generations, follow the component
// information, sort, then queue. Nothing reaches the writers before the expansion is done, because
// it can still take items out of the list.
void CCDWriterActivity::PrepareVssAware(CDirStore& dirStore)
{
    std::vector<PendingItem> allItems;
    std::vector<PendingItem> checkItems;
    std::map<int64_t, int64_t> fileDirs;
    std::map<int64_t, int64_t> dirApps;
    CollectVssSetItems(dirStore, allItems, checkItems, fileDirs, dirApps);
    if (IsStopRequested())
        return;
    ExpandVssComponentItems(allItems, checkItems, fileDirs, dirApps);
    // The expansion appends its items at the end, so the sort has to come after it.
    std::sort(allItems.begin(), allItems.end());
    for (const PendingItem& item : allItems) {
        if (IsStopRequested())
            return;
        // This skips files finished in an earlier run and also duplicates. If file 9 with
        // generation 4 was both collected and named by a component, queueing the first marks its
        // key as finished and the second is passed over.
        const auto finished = m_Queue.FinishedKey(item);
        if (m_Queue.IsFinished(finished.first, finished.second))
            continue;
        QueuePendingItem(item, true);
    }
}

// Puts each file's newest generation into allItems and, for directories of a non-zero kind, into
// checkItems as well. The two maps record where each file and directory lies, so that the
// expansion can place a file known only by its id.
void CCDWriterActivity::CollectVssSetItems(CDirStore& dirStore, std::vector<PendingItem>& allItems,
                                           std::vector<PendingItem>& checkItems,
                                           std::map<int64_t, int64_t>& fileDirs, std::map<int64_t, int64_t>& dirApps)
{
    CBasicPathManager& pathManager = ActivePathManager();
    const int64_t nAccount = m_Request.nAccountId;
    const int64_t nClient = m_Request.nClientId;
    const int64_t nSet = m_Request.nSetNumber;
    for (int64_t nApp : mediaprepare::ListIds(pathManager.NewDirectoryIterator(this, nAccount, nClient, nSet))) {
        for (int64_t nDir :
             mediaprepare::ListIds(pathManager.NewDirectoryIterator(this, nAccount, nClient, nSet, nApp))) {
            if (IsStopRequested())
                return;
            dirApps[nDir] = nApp;
            int64_t nKind = 0;
            // The kind is always put into the map here, because ExpandVssComponentItems looks it
            // up there later.
            if (!DirectoryKind(dirStore, nApp, nDir, true, nKind))
                continue;
            // Listed generations below 1, and on a resumed run finished
            // ones, are no candidates; file-store entries always are.
            const mediaprepare::DirGenerations generations =
                mediaprepare::ListGenerations(this, pathManager, m_pFileStores, m_Request, nApp, nDir);
            std::map<int64_t, int64_t> newest;
            for (const auto& file : generations.listed) {
                const int64_t nFile = file.first;
                // Recorded even when no listed generation qualifies, since a component may still
                // name this file.
                fileDirs[nFile] = nDir;
                // A new entry starts at 0 and stays there without a candidate. Listed generations
                // 0, 2 and 5 on a fresh run give 5.
                int64_t& nNewest = newest[nFile];
                for (int64_t g : file.second)
                    if (g >= 1 && !(m_bResumed && m_Queue.IsFinished(nFile, g)))
                        nNewest = std::max(nNewest, g);
            }
            for (const auto& file : generations.stored) {
                fileDirs[file.first] = nDir;
                // A file found only in the store starts from its first entry. Otherwise the larger
                // value wins: a listed 5 with stored 4 and 7 gives 7.
                auto found = newest.find(file.first);
                for (int64_t g : file.second)
                    if (found == newest.end())
                        found = newest.emplace(file.first, g).first;
                    else
                        found->second = std::max(found->second, g);
            }
            for (const auto& [nFile, nNewest] : newest) {
                // Drops the files whose entry never rose above 0.
                if (nNewest <= 0)
                    continue;
                const PendingItem item{nApp, nDir, nFile, nNewest, nKind};
                allItems.push_back(item);
                // Only these files are opened later to look for component information.
                if (nKind != 0)
                    checkItems.push_back(item);
            }
        }
    }
}

// Reads the component information of the newest component files and adds the files it names to
// allItems. Named files can carry component information themselves, so they may join checkItems
// and are handled later in the same loop. Older component files found at the start are removed
// from allItems. A file that cannot be opened or parsed is reported and skipped, and the loop goes
// on.
void CCDWriterActivity::ExpandVssComponentItems(std::vector<PendingItem>& allItems,
                                                std::vector<PendingItem>& checkItems,
                                                const std::map<int64_t, int64_t>& fileDirs,
                                                const std::map<int64_t, int64_t>& dirApps)
{
    // The nothrow form gives null instead of an exception. The shortage is then reported and the
    // collected items stay unchanged.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[mediaprepare::kComponentPiece]);
    if (!buffer) {
        CApiError error;
        SetKeyError(error, mediaprepare::kErrorType, "QVERR_NOT_ENOUGH_MEMORY",
                    static_cast<int64_t>(mediaprepare::kComponentPiece));
        AddError(error);
        return;
    }
    // Taken before any header is read, so check items without component information count towards
    // the maximum too.
    int64_t nMaxGeneration = 0;
    for (const PendingItem& item : checkItems)
        nMaxGeneration = std::max(nMaxGeneration, item.nGeneration);
    // Marks where the collected items end. Items from this index on were named by a component and
    // are not held to the newest generation.
    const size_t nFirst = checkItems.size();
    std::set<int64_t> superseded;
    // Removes the items of each noted file id whatever their generation, then empties the set so
    // that a later call cannot remove items added in the meantime.
    auto dropSuperseded = [&] {
        allItems.erase(std::remove_if(allItems.begin(), allItems.end(),
                                      [&](const PendingItem& item) { return superseded.count(item.nFileId) != 0; }),
                       allItems.end());
        superseded.clear();
    };
    CRestorerFactory factory;
    // Runs by index and reads the size anew each time, because the body appends to checkItems.
    for (size_t n = 0; n < checkItems.size() && !IsStopRequested(); ++n) {
        // A copy, not a reference: the append further down can move the vector's elements.
        const PendingItem item = checkItems[n];
        const std::string sPath = StoredPath(item);
        std::shared_ptr<CFileStore> pStore =
            m_pFileStores ? m_pFileStores->Get(item.nApplicationId, item.nDirectoryId, CFileStore::MODE_READ)
                          : nullptr;
        QvDataReaderHold reader;
        CApiError error;
        if (!OpenStoredGeneration(item, pStore, reader, error)) {
            AddError(error);
            continue;
        }
        extendfs::CDataHeader header;
        if (!ReadFileHeaderFromSharedReader(*reader.Get(), header, error)) {
            // The header read can fail without setting an error number; a message is then supplied
            // here.
            if (error.m_nNumber == 0)
                SetKeyError(error, mediaprepare::kErrorType, "QVERR_SHORT_FILE_HEADER_READ");
            error.AddErrorText(sPath.c_str());
            AddError(error);
            continue;
        }
        // A file without this flag holds nothing to expand and simply stays in allItems.
        if ((header.fileFlags & mediaprepare::kComponentInfoFlag) == 0)
            continue;
        // If the collected component files have generations 7 and 9 and 9 is the maximum, the one
        // with 7 is noted for removal and its components are not read.
        if (n < nFirst && item.nGeneration != nMaxGeneration) {
            superseded.insert(item.nFileId);
            continue;
        }
        // The removal happens before the first named component file is expanded, so what that file
        // and later ones add is not removed with the superseded ids.
        if (n >= nFirst && !superseded.empty())
            dropSuperseded();
        // The restorer is chosen by the file's flags. It is not deleted here, only closed, and
        // that also after a failed Open.
        CGenericRestorer* pRestorer = factory.GetRestorer(static_cast<int>(header.fileFlags), &ActivePathManager(), 0,
                                                          0, -1, 0, 0, 0);
        if (pRestorer == nullptr) {
            SetKeyError(error, mediaprepare::kErrorType, "QVERR_BINFILE_INCONSISTENT_FLAGS");
            error.AddErrorText(sPath.c_str());
            AddError(error);
            continue;
        }
        StoredFileKey key{m_Request.nAccountId, m_Request.nClientId, m_Request.nSetNumber, item.nApplicationId,
                          item.nDirectoryId, item.nFileId, item.nGeneration};
        if (!pRestorer->Open(key, kRestoreNamedStream, error, reader.Get(), 0)) {
            error.AddErrorText(sPath.c_str());
            AddError(error);
            pRestorer->Close();
            continue;
        }
        // The hold is given up only after Open has been handed the reader; from here on the data
        // is read through the restorer.
        reader.Reset(nullptr);
        CVssCompInfoRestorer components;
        CCharBuffer output;
        VssComponentList list;
        // If this fails the loop is skipped, and the failure is closed and reported like one from
        // the loop.
        bool bParsed = components.Begin(&header, error);
        while (bParsed) {
            // Checked for each piece, so a stop does not wait for the whole file. The entries
            // parsed so far are then discarded.
            if (IsStopRequested()) {
                SetKeyError(error, mediaprepare::kErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
                bParsed = false;
                break;
            }
            bool bEof = false;
            const int nRead = pRestorer->Read(buffer.get(), mediaprepare::kComponentPiece, bEof, error);
            if (nRead < 0) {
                if (error.m_nNumber == 0)
                    SetKeyError(error, mediaprepare::kErrorType, "QVERR_FAILED_READ");
                bParsed = false;
                break;
            }
            // The final read of 0 bytes is fed in too before the loop ends. That empty read marks
            // the end of the data; bEof is not looked at.
            if (!FeedVssComponentData(components, buffer.get(), static_cast<size_t>(nRead), output, list, error)) {
                bParsed = false;
                break;
            }
            if (nRead == 0)
                break;
        }
        pRestorer->Close();
        // A partly parsed list is not used at all. The component file itself stays in allItems.
        if (!bParsed) {
            error.AddErrorText(sPath.c_str());
            AddError(error);
            continue;
        }
        for (const VssComponentEntry& entry : list.entries) {
            // The entry's first value serves as the file id and the second as its generation; an
            // entry with either at 0 names no stored file.
            if (entry.nFirst == 0 || entry.nSecond == 0)
                continue;
            // A file that the walk did not meet has no known directory and is left out.
            const auto dir = fileDirs.find(entry.nFirst);
            if (dir == fileDirs.end())
                continue;
            const auto kind = m_DirKinds.find(dir->second);
            const auto app = dirApps.find(dir->second);
            // The fallbacks to 0 are not reached for collected files: a directory's application
            // and kind are recorded before any of its files enters fileDirs.
            const PendingItem named{app != dirApps.end() ? app->second : 0, dir->second, entry.nFirst, entry.nSecond,
                                    kind != m_DirKinds.end() ? kind->second : 0};
            // The named generation may differ from the newest one collected; the list then holds
            // both.
            allItems.push_back(named);
            // Any one of these bits is enough: 0x10 puts the file on the check list, 0x08 does
            // not.
            if ((entry.nThird & mediaprepare::kComponentCheckFlags) != 0)
                checkItems.push_back(named);
        }
    }
    // Covers the case where no later item triggered the removal, for example when the components
    // named no further file to check.
    if (!superseded.empty())
        dropSuperseded();
}
