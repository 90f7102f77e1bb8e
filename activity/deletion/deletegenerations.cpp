// The deletion of selected generations of the files of one directory: the
// chains of each requested file, the generations hidden (moved to -g) or the
// kept ones rebuilt so that every kept generation still restores, and the
// directory's id-cache entry, description and archive stub kept up to date.
//
// Order of the steps, so that a stop or a kill at any point leaves every
// kept generation restorable:
// - a rebuild is committed in place (the old file stays whole until then)
//   and the generations it no longer needs are removed only afterwards;
// - a hide moves g to -g first and then points the neighbours' links at -g;
//   a failed rewrite moves it back.  A link left at g by a kill in between
//   is read as -g by the chain builder (and rewritten there) and by the
//   delta restorer;
// - a generation is counted and logged once it is really gone or hidden.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/deletion/deleteactivity.h"
#include "activity/deletion/deletelogbatch.h"
#include "activity/deletion/deletesupport.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/deleterequestrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/headerpatch.h"
#include "system/stores/idcache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

// Passed with every SetKeyError call here. Failures raised directly as EIO, when StepAllowed
// refuses a listing or removal step, carry 0x307 instead.
constexpr int32_t kGenerationsErrorType = 0x301;
// The set type whose chains carry standby-machine disk records.
constexpr int64_t kVirtualMachineSetType = 29;

// A vuv_disks row is tied to its account, client and set only through its machine and that
// machine's vuv_vbs row, hence the join inside EXISTS. DeleteVuvDiskRecords binds all five
// parameters by name, so a name changed here must change there too.
const char kDeleteVuvDisks[] =
    "DELETE FROM vuv_disks WHERE EXISTS (SELECT 'x' FROM vuv_machines m , vuv_vbs v WHERE m.vm_id=vuv_disks.vm_id "
    "AND v.vbs_id = m.vbs_id AND v.acc_id = :AccID AND v.box_id = :BoxID AND v.req_id = :ReqID AND "
    "vuv_disks.file_id = :FileID AND vuv_disks.last_gen=:GenID)";

// How many generations of the file are marked for deletion (each one log row).
size_t MarkedCount(const deletion::GenerationMap& records)
{
    // The test must stay the same as the one before batch.Add in ProcessDeleteRequest, or batches
    // are cut by a count that differs from the rows they really get.
    size_t n = 0;
    for (const auto& entry : records)
        if ((entry.second.marks & deletion::kMarkDelete) != 0 && entry.second.generation > 0)
            ++n;
    return n;
}

// The next link of a chain record comes from the data header's libraryLinkId and the previous one
// from the delta header. Other records keep the default links of DeleteGenerationInfo.
deletion::DeleteGenerationInfo RecordOf(int64_t nGeneration, const extendfs::CDataHeader& header,
                                  const extendfs::CDeltaHeader& delta, const std::string& sName, bool bInStore)
{
    deletion::DeleteGenerationInfo record;
    record.generation = nGeneration;
    record.backupTime = header.backupTime;
    record.flags = header.fileFlags;
    // IsChain can judge only by what the record holds so far, so the flags have to be set before
    // this call.
    if (record.IsChain()) {
        record.nextLink = header.libraryLinkId;
        record.prevLink = delta.previousId;
    }
    record.dataSize = static_cast<int64_t>(header.fileSize);
    // userValue serves as the stored size and ends up in nFreed, while dataSize is summed apart in
    // nDataFreed.
    record.storedSize = header.userValue;
    record.name = sName;
    record.inFileStore = bInStore;
    record.header = header;
    return record;
}

}  // namespace

namespace deletion {

// Works in passes over the map: resolve links to hidden generations, make both directions agree,
// walk from each start, then collect what no walk reached. Every record lands in exactly one
// chain. The chains hold pointers into records, so the map must outlive them and lose no entry
// while they are used. Only links turned to -g are reported in pRepaired; the other corrections
// stay in memory.
std::vector<Chain> BuildChains(GenerationMap& records, std::vector<std::pair<DeleteGenerationInfo*, bool>>* pRepaired)
{
    auto find = [&](int64_t g) -> DeleteGenerationInfo* {
        const auto it = records.find(g);
        return it == records.end() ? nullptr : &it->second;
    };
    // A link to g where only -g is stored: a hide that was cut short.
    auto resolve = [&](DeleteGenerationInfo& record, int64_t& nLink, bool bNext) {
        // With -2, 1 and 3 stored, a next link 2 in generation 1 becomes -2. If both 2 and -2 are
        // stored the link stays at 2, and links that are 0 or already negative are not touched.
        if (nLink > 0 && find(nLink) == nullptr && find(-nLink) != nullptr) {
            nLink = -nLink;
            if (pRepaired != nullptr)
                pRepaired->emplace_back(&record, bNext);
        }
    };
    // All links are resolved before any two are compared. The map yields -2 before 3, so in a
    // single pass the next link 3 of -2 would be cut because 3 still named 2 as its previous one.
    for (auto& entry : records) {
        DeleteGenerationInfo& record = entry.second;
        record.marks &= static_cast<uint8_t>(~kMarkVisited);
        if (!record.IsChain())
            continue;
        resolve(record, record.nextLink, true);
        resolve(record, record.prevLink, false);
    }
    for (auto& entry : records) {
        DeleteGenerationInfo& record = entry.second;
        if (!record.IsChain())
            continue;
        // A next link counts only if its target names this record back. One cut here can still be
        // set again by the real successor: if 1 points to a missing 5 while 3 names 1 as previous,
        // the link first becomes 0 and then 3.
        if (record.nextLink != 0) {
            DeleteGenerationInfo* pNext = find(record.nextLink);
            if (pNext == nullptr || pNext->prevLink != record.generation)
                record.nextLink = 0;
        }
        // The previous link decides: it overrides a differing next link of its target and is
        // dropped only when the target is not stored, which makes the record the start of a chain.
        // If two records name the same previous one, the later in map order gets the next link.
        if (record.prevLink != 0) {
            DeleteGenerationInfo* pPrev = find(record.prevLink);
            if (pPrev == nullptr)
                record.prevLink = 0;
            else if (pPrev->nextLink != record.generation)
                pPrev->nextLink = record.generation;
        }
    }
    std::vector<DeleteGenerationInfo*> order;
    for (auto& entry : records)
        order.push_back(&entry.second);
    // DeleteGenerations carries its last kept generation from one chain to the following one, so
    // chains must come out oldest start first. Equal backup times fall back to the generation
    // number.
    std::stable_sort(order.begin(), order.end(), [](const DeleteGenerationInfo* a, const DeleteGenerationInfo* b) {
        return a->backupTime != b->backupTime ? a->backupTime < b->backupTime : a->generation < b->generation;
    });
    std::vector<Chain> chains;
    for (DeleteGenerationInfo* pStart : order) {
        if ((pStart->marks & kMarkVisited) != 0 || pStart->prevLink != 0)
            continue;
        Chain chain;
        // Stopping at a visited record ends the walk even if the links form a loop.
        for (DeleteGenerationInfo* p = pStart; p != nullptr && (p->marks & kMarkVisited) == 0;
             p = p->nextLink != 0 ? find(p->nextLink) : nullptr) {
            p->marks |= kMarkVisited;
            chain.push_back(p);
        }
        chains.push_back(std::move(chain));
    }
    for (auto& entry : records) {
        // Left over are records in a loop without a start and those whose previous record points
        // to another successor. Each becomes a chain of its own, so its marks are still acted on.
        if ((entry.second.marks & kMarkVisited) == 0) {
            entry.second.marks |= kMarkVisited;
            chains.push_back(Chain{&entry.second});
        }
    }
    return chains;
}

}  // namespace deletion

// Gathers the pairs of the directory and its file store, turns the items into marks, runs each
// file through BuildChains, ArchiveThenDelete and DeleteGenerations, and finally saves the
// description and the id-cache entry. The returns before the batch loop leave every stored
// generation as it was. From the loop on, a failure only sets bFailed, so that the closing steps
// still run for what has already gone.
bool CDeleteActivity::ProcessDeleteRequest(int64_t nAppId, int64_t nDirId, const std::vector<DeleteRequestList>& items,
                                           CApiError& error)
{
    using namespace deletion;
    CDirDesc desc(g_sPathManager.GetExtendFS());
    std::string sDirPath;
    if (!m_pDirStore->AddEntry(nAppId, nDirId, desc, sDirPath, error))
        return false;
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirPath));
    // Filled from scratch with the pairs of all files, not only the requested ones, because it
    // replaces the directory's whole cache record at the end. DeleteGenerations takes out the
    // pairs that go.
    auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();

    std::set<int64_t> requested;
    for (const DeleteRequestList& item : items)
        requested.insert(item.m_nFileId);
    std::map<int64_t, GenerationMap> files;
    // Files with a generation whose headers cannot be read: their chains are
    // not known whole, so nothing of them is touched.
    std::map<int64_t, CApiError> unreadable;

    deletion::CWalkErrors walkErrors;
    std::unique_ptr<extendfs::CIDIterator> pIterator =
        g_sPathManager.NewDirectoryIterator(&walkErrors, m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId);
    if (!pIterator) {
        SetKeyError(error, kGenerationsErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
        if (walkErrors.m_nCount > 0)
            error.AddErrorText(walkErrors.m_First.m_sText.c_str());
        return false;
    }
    int64_t nFileId = 0;
    int64_t nGeneration = 0;
    while (pIterator->Next(&nFileId, &nGeneration)) {
        if (IsStopping()) {
            deletion::SetStopError(error, "ProcessDeleteRequest");
            return false;
        }
        if (!StepAllowed(Step::kListEntry, nFileId, nGeneration)) {
            // Recorded as a walk error so that the check after the loop rejects the partial
            // listing just like a failed iteration.
            walkErrors.AddError(CApiError(EIO, sDirPath.c_str(), 0x307));
            break;
        }
        if (deletion::FitsIdKey(nFileId) && deletion::FitsIdKey(nGeneration))
            pEntry->AddEntry(nFileId, nGeneration);
        // A requested file has the headers of all its generations read, even if an item names just
        // one, since the neighbours are needed to build the chains.
        if (requested.count(nFileId) == 0)
            continue;
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        std::string sName;
        CApiError readError;
        if (!ReadFileHeaderNameAndDeltaByPath(StoredPath(nAppId, nDirId, nFileId, nGeneration), header, delta, sName,
                                              readError, 0)) {
            AddError(readError);
            // emplace keeps the first error of the file. Other generations of it may still get
            // into files, which is why the later loops look in unreadable again.
            unreadable.emplace(nFileId, readError);
            continue;
        }
        files[nFileId][nGeneration] = RecordOf(nGeneration, header, delta, sName, false);
    }
    pIterator.reset();
    if (walkErrors.m_nCount > 0) {
        // Without the whole listing the chains are not known: nothing goes.
        SetKeyError(error, kGenerationsErrorType, "QVERR_BROWSE_FAILED_SUBITEMS");
        error.AddErrorText(walkErrors.m_First.m_sText.c_str());
        return false;
    }

    // Shared: an archiving job may hold the store while it archives from it.
    auto pStore = std::make_shared<CFileStore>(&g_sPathManager);
    CFileStore& store = *pStore;
    CApiError storeError;
    // Without the store's entries the new entry does not hold every pair of
    // the directory, and must not be written over its record.
    const bool bStoreOpened =
        store.Open(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, storeError, CFileStore::MODE_WRITE_EXISTING);
    // Open may succeed with no store open. There is then nothing to add and the entry is complete,
    // so the saving step at the end tests bStoreOpened alone.
    if (bStoreOpened && store.IsOpen()) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        store.ListEntries(pairs);
        for (const auto& pair : pairs) {
            pEntry->AddEntry(pair.first, pair.second);
            if (requested.count(pair.first) == 0)
                continue;
            CApiError readError;
            QvDataReaderHold reader;
            reader.Reset(store.OpenEntry(pair.first, pair.second, readError).release());
            extendfs::CDataHeader header;
            extendfs::CDeltaHeader delta;
            std::string sName;
            if (reader.Get() == nullptr || !ReadFileHeaderNameAndDelta(*reader.Get(), header, delta, sName, readError)) {
                AddError(readError);
                unreadable.emplace(pair.first, readError);
                continue;
            }
            // Replaces a record the listing gave for the same pair, so a generation found in both
            // places is treated as one in the store.
            files[pair.first][pair.second] = RecordOf(pair.second, header, delta, sName, true);
        }
    }

    // The archive stub: items stored nowhere any more may still stand in it.
    CZekStub stub(&g_sPathManager);
    // Above 0, items whose generations are no longer stored are collected for removal from the
    // stub. At 0 they are passed over.
    const uint32_t nStubValue =
        stub.ReadPushTime(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, 0, extendfs::g_DefaultScanModeInfo);
    std::vector<const DeleteRequestList*> stubList;
    bool bArchiving = false;
    bool bStubRecords = false;
    const int32_t nSessionFlags = m_nDeleteFlags.load();
    for (const DeleteRequestList& item : items) {
        const auto nItemFlags = static_cast<int32_t>(item.m_nItemFlags);
        // An archived item needs the stub open for the record to be written, even when the stub
        // value is 0 and nothing has to be removed from it.
        if ((nItemFlags & deletearchive::kItemArchived) != 0)
            bStubRecords = true;
        const auto itFile = files.find(item.m_nFileId);
        if (itFile == files.end()) {
            // A file whose headers could not be read still has stored generations, so its stub
            // records are left alone.
            if (nStubValue > 0 && unreadable.count(item.m_nFileId) == 0)
                stubList.push_back(&item);
            continue;
        }
        GenerationMap& records = itFile->second;
        if (item.m_nGeneration < 1) {
            const uint8_t nMarks = deletearchive::ItemMarks(nSessionFlags, nItemFlags, true);
            for (auto& entry : records) {
                // Hidden generations get no marks from a whole-file item: with -2, 1 and 3 stored,
                // only 1 and 3 are marked. DeleteGenerations decides from the chain whether -2 can
                // go.
                if (entry.first < 1)
                    continue;
                // Marks of several items add up, so a generation one item keeps is still deleted
                // if another item deletes it. The bits come from deletearchive::ItemMarks but are
                // tested with the constants of namespace deletion, so the two sets must agree.
                entry.second.marks |= nMarks;
                if ((nMarks & kMarkArchive) != 0)
                    bArchiving = true;
            }
            // The file may also have stub records for generations that are no longer stored, so a
            // whole-file item goes to the stub as well.
            if (nStubValue > 0)
                stubList.push_back(&item);
            continue;
        }
        const auto itGeneration = records.find(item.m_nGeneration);
        if (itGeneration == records.end()) {
            if (nStubValue > 0)
                stubList.push_back(&item);
            continue;
        }
        // With session flags 0, item flags 0 give 2 (delete), and 0x1400, archived and kept, gives
        // 4 + 8 = 12 with no deletion. With kSessionArchiveFirst set, item flags 0 give 2 + 4 = 6.
        const uint8_t nMarks = deletearchive::ItemMarks(nSessionFlags, nItemFlags, false);
        itGeneration->second.marks |= nMarks;
        if ((nMarks & kMarkArchive) != 0)
            bArchiving = true;
    }
    if (!stubList.empty() || bStubRecords) {
        // Opened for update: a missing stub is made for the records to come.
        CApiError stubError;
        if (!stub.Open(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, stubError, 0, m_tDeleteTime,
                       extendfs::g_DefaultScanModeInfo)) {
            store.Close();
            error = stubError;
            return false;
        }
        for (const DeleteRequestList* pItem : stubList) {
            // An archived item is there to have a stub record, so its record must not be removed
            // here.
            if ((pItem->m_nItemFlags & deletearchive::kItemArchived) != 0)
                continue;
            CApiError removeError;
            // Whole-file items are all passed as generation 0, whatever value below 1 they carry.
            // A failed removal is reported but does not fail the request.
            if (!stub.Remove(pItem->m_nFileId, pItem->m_nGeneration < 1 ? 0 : pItem->m_nGeneration, removeError))
                AddError(removeError);
        }
    }

    const bool bVirtualMachineSet = m_nSetType == kVirtualMachineSetType;
    bool bFailed = false;
    for (const auto& failure : unreadable) {
        // The first of these errors becomes the result, yet the readable files are still processed
        // below.
        if (requested.count(failure.first) != 0 && !bFailed) {
            error = failure.second;
            bFailed = true;
        }
    }
    // Whole files in batches of about m_nLogBatchRows marked generations:
    // the rows of a batch are written before any of its generations goes or
    // is hidden, and those of the generations that stay are taken back
    // after it.
    CDeleteLogBatch batch(m_LogContext, desc.text1, m_PendingRows,
                          [this](const CApiError& cause) { AddError(cause); });
    // LogDeleted finds the batch through this member. The batch is a local object, so the pointer
    // has to be cleared before the function ends, and no return may come in between.
    m_pLogBatch = &batch;
    bool bBroken = false;
    for (auto itBatch = files.begin(); itBatch != files.end() && !bBroken;) {
        auto itBatchEnd = itBatch;
        // The first file enters the batch without a size check, so a file with more marked
        // generations than the limit still goes through whole. With a limit of 1000 and 900 rows
        // held, a file with 150 marked generations starts the next batch.
        do {
            if (unreadable.count(itBatchEnd->first) == 0) {
                for (auto& entry : itBatchEnd->second) {
                    DeleteGenerationInfo& record = entry.second;
                    // Only generations above 0 get a row; a hidden one was logged when it was
                    // hidden.
                    if ((record.marks & kMarkDelete) != 0 && record.generation > 0)
                        record.logEntry = batch.Add(record.name, record.header);
                }
            }
            ++itBatchEnd;
        } while (itBatchEnd != files.end() && batch.Size() + MarkedCount(itBatchEnd->second) <= m_nLogBatchRows);
        batch.Write();
        for (auto itFile = itBatch; itFile != itBatchEnd; ++itFile) {
            auto& file = *itFile;
            if (unreadable.count(file.first) != 0)
                continue;
            if (IsStopping()) {
                deletion::SetStopError(error, "ProcessDeleteRequest");
                bFailed = true;
                bBroken = true;
                break;
            }
            std::vector<std::pair<DeleteGenerationInfo*, bool>> repaired;
            // The chains point into file.second, and the repaired links are written back before
            // archiving or deletion relies on them.
            std::vector<Chain> chains = BuildChains(file.second, &repaired);
            for (const auto& link : repaired)
                RepairLink(nAppId, nDirId, file.first, *link.first, link.second, file.second);
            // Whatever must reach the archive (or the stub) first does so before
            // anything of the file is deleted.
            deletearchive::FilePlan plan;
            // ItemMarks sets the stub mark only together with the archive mark, so bArchiving
            // covers both lists.
            if (bArchiving) {
                for (const Chain& chain : chains) {
                    for (const DeleteGenerationInfo* pRecord : chain) {
                        if ((pRecord->marks & kMarkArchive) != 0)
                            plan.archive.push_back(pRecord->generation);
                        if ((pRecord->marks & kMarkStubRecord) != 0)
                            plan.stub.push_back(pRecord->generation);
                    }
                }
            }
            const int64_t nFile = file.first;
            auto deleteFile = [&](CApiError& deleteError) {
                return DeleteGenerations(pStore.get(), *pEntry, nAppId, nDirId, nFile, chains, desc.text1,
                                         bVirtualMachineSet, deleteError);
            };
            // The deletion is handed over as a callback so that ArchiveThenDelete can run it after
            // the archive and stub work. A false result ends the whole directory, unlike an
            // unreadable file, which is just skipped.
            if (!ArchiveThenDelete(pStore, stub.IsOpen() ? &stub : nullptr, nAppId, nDirId, nFile, plan,
                                   static_cast<int>(desc.headerValue3), extendfs::g_DefaultScanModeInfo, deleteFile,
                                   error)) {
                bFailed = true;
                bBroken = true;
                break;
            }
            ReportProgress(false);
        }
        // Also reached after a break, so the rows of files that were never processed are taken
        // back.
        batch.Finish();
        itBatch = itBatchEnd;
    }
    // True only if the loop was not broken off and every requested file could be read. Errors that
    // went only to AddError do not count.
    batch.Close(!bBroken && unreadable.empty());
    m_bLogWritten = m_bLogWritten || batch.WroteRows();
    m_pLogBatch = nullptr;

    CApiError finishError;
    // The stub writes each change as it is made: closing it finishes it.
    stub.Reset();
    store.Close();
    // Kept for the case that Save fails: the stored description then still has the old time, and
    // the cache entry must carry the same one.
    const int64_t tOldTime = desc.syncTime;
    desc.syncTime = m_tDeleteTime;
    const bool bSaved = m_pDirStore->Save(nAppId, nDirId, desc, finishError);
    {
        std::lock_guard<std::mutex> lock(pEntry->m_mux);
        const int64_t tTime = bSaved ? m_tDeleteTime : tOldTime;
        if (pEntry->m_nBackupTime != tTime) {
            pEntry->m_nBackupTime = tTime;
            pEntry->m_bChanged = true;
        }
    }
    // A store that could not be read left its pairs out: the record goes
    // instead (its readers list the directory), rather than lose them.
    CApiError cacheError;
    if (bStoreOpened ? !m_pIdCache->Save(nAppId, nDirId, pEntry, cacheError)
                     : !m_pIdCache->Remove(nAppId, nDirId, cacheError))
        AddError(cacheError);
    if (finishError.m_nNumber != 0)
        error = finishError;
    // Failures passed only to AddError, such as a generation that could not be removed or hidden,
    // do not turn the result to false.
    return bSaved && !bFailed;
}

// Each chain is split into kept, marked chain and directly deletable records. If chain records are
// marked, the chain is then either hidden in part or rebuilt, and last the delete list is removed.
// False is returned for a stop or a failed rebuild; a failed hide, link change or removal is
// reported and the work goes on.
bool CDeleteActivity::DeleteGenerations(CFileStore* pStore, CBackupIDCacheDirEntry& entry, int64_t nAppId,
                                        int64_t nDirId, int64_t nFileId, std::vector<deletion::Chain>& chains,
                                        const std::string& sDirName, bool bVirtualMachineSet, CApiError& error)
{
    using namespace deletion;
    // The number of links up to and including nLastKept. Both values pass from chain to chain, so
    // that a rebuilt chain can be attached to the one before it.
    int64_t nChainPosition = 0;
    int64_t nLastKept = 0;
    const bool bSizeAccounting = Settings().GetBool(configid::kSizeAccounting);
    // A hidden or deleted record frees its stored bytes in the accounts once:
    // a master when it goes, anything else when it is hidden (or goes
    // without having been hidden).
    auto countsWhenGone = [&](const DeleteGenerationInfo& record) {
        // Without size accounting, hiding a generation frees nothing and its later removal does.
        // With it, anything but a master is subtracted on hiding and skipped when the hidden file
        // goes. Changing one side alone would count the bytes twice or not at all.
        return (record.flags & kMasterBit) != 0 || !bSizeAccounting;
    };
    for (Chain& chain : chains) {
        if (IsStopping()) {
            deletion::SetStopError(error, "DeleteGenerations");
            return false;
        }
        std::vector<DeleteGenerationInfo*> deleteList;
        std::set<int64_t> keptSet;
        std::set<int64_t> deletedChain;
        int64_t nKeptCount = 0;
        int64_t nFreed = 0;
        int64_t nDataFreed = 0;
        int64_t nChainLastKept = 0;
        for (DeleteGenerationInfo* pRecord : chain) {
            if ((pRecord->marks & kMarkDelete) == 0) {
                // Hidden generations are still links, so they count for the chain position, but
                // only visible ones enter keptSet.
                if (pRecord->IsChain()) {
                    ++nKeptCount;
                    nChainLastKept = pRecord->generation;
                    if (pRecord->generation > 0)
                        keptSet.insert(pRecord->generation);
                }
            } else if (pRecord->IsChain()) {
                // Chain records wait, because a later generation may still need them; others can
                // go at once.
                deletedChain.insert(pRecord->generation);
            } else {
                deleteList.push_back(pRecord);
            }
        }

        if (!deletedChain.empty()) {
            const bool bHideMode = Settings().GetBool(configid::kRecycling);
            const int64_t nInterval = g_DeltaChainManager.GetDeltaChainInterval(m_nAccountID, m_nClientID, m_nSetKey);
            // Hiding needs the recycling setting, at least two visible kept generations and a
            // chain, hidden and marked links included, no longer than the interval. With an
            // interval of 10, a chain of 5 losing one generation is hidden in part, while a chain
            // of 12 is rebuilt.
            if (keptSet.size() > 1 && static_cast<int64_t>(chain.size()) <= nInterval && bHideMode) {
                bool bKeptMet = false;
                nKeptCount = 0;
                // Goes from newest to oldest, since whatever follows the last visible kept
                // generation has nothing left depending on it. For 1 to 5 with 2, 4 and 5 marked,
                // 5 and 4 are put on the delete list, 3 becomes the end, 2 is hidden and
                // nKeptCount ends at 3.
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    DeleteGenerationInfo& record = **it;
                    if (!record.IsChain())
                        continue;
                    const bool bMarked = (record.marks & kMarkDelete) != 0;
                    if (!bKeptMet) {
                        if (!bMarked && record.generation >= 0) {
                            if (record.nextLink != 0) {
                                CApiError linkError;
                                // Done before the successors are removed below. A failure is only
                                // reported, because BuildChains drops a next link whose target is
                                // not stored.
                                if (!SetHeaderLinkId(StoredPath(nAppId, nDirId, nFileId, record.generation), 0,
                                                     record.backupTime, linkError))
                                    AddError(linkError);
                            }
                            bKeptMet = true;
                            nKeptCount = 1;
                            nChainLastKept = record.generation;
                        } else {
                            deleteList.push_back(&record);
                        }
                        continue;
                    }
                    ++nKeptCount;
                    if (!bMarked)
                        continue;
                    CApiError hideError;
                    // On failure the generation stays visible and uncounted, and its log row is
                    // not confirmed.
                    if (!HideGeneration(nAppId, nDirId, nFileId, record, hideError)) {
                        AddError(hideError);
                        continue;
                    }
                    if (deletion::FitsIdKey(nFileId) && deletion::FitsIdKey(record.generation))
                        entry.RemoveEntry(nFileId, record.generation);
                    // Its neighbours now name -g.
                    for (DeleteGenerationInfo* pOther : chain) {
                        // The next HideGeneration call depends on this. With 2 and 3 marked in a
                        // chain of 1 to 4, 3 is moved first; 2 must then find its successor under
                        // -3 to rewrite its previous link.
                        if (pOther->prevLink == record.generation)
                            pOther->prevLink = -record.generation;
                        if (pOther->nextLink == record.generation)
                            pOther->nextLink = -record.generation;
                    }
                    if (!countsWhenGone(record))
                        nFreed += record.storedSize;
                    nDataFreed += record.dataSize;
                    CountDeleted(record, nAppId, nDirId, nFileId, sDirName, bVirtualMachineSet);
                }
            } else {
                int64_t nBase = nLastKept;
                // A chain that would reach the interval starts anew on base 0. With an interval of
                // 10 and position 6, 3 kept links are attached to the previous chain, and 4 are
                // not.
                if (nInterval <= nKeptCount + nChainPosition) {
                    nChainPosition = 0;
                    nBase = 0;
                }
                for (DeleteGenerationInfo* pRecord : chain) {
                    DeleteGenerationInfo& record = *pRecord;
                    // Hidden generations go too, since the kept ones are rebuilt to do without
                    // them.
                    if ((record.marks & kMarkDelete) != 0 || record.generation < 0) {
                        deleteList.push_back(&record);
                        continue;
                    }
                    if (!record.IsChain())
                        continue;
                    // Only a generation whose base changes is rebuilt. With 2 marked in 1, 2, 3
                    // and base 0, generation 1 stays as it is and 3 is rebuilt on 1.
                    if (record.prevLink != nBase) {
                        if (!StepAllowed(Step::kRebuild, nFileId, record.generation)) {
                            SetKeyError(error, kGenerationsErrorType, "QVERR_FAILED_TO_COMMIT_FILE",
                                        StoredPath(nAppId, nDirId, nFileId, record.generation), std::string());
                            return false;
                        }
                        CDeltaChainOptimizer optimizer(this);
                        SOptimizeResult result;
                        // Must succeed before the delete list is touched: returning here leaves
                        // the old bases stored, so generations not yet rebuilt keep what they
                        // need.
                        if (!optimizer.OptimizeFile(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, nFileId,
                                                    record.generation, nBase, error, result))
                            return false;
                        // A size change of 300 against 1000 stored bytes removed leaves 700 freed.
                        nFreed -= result.nSizeChange;
                        record.prevLink = nBase;
                    }
                    // The successor named here is about to go. BuildChains sets the next link
                    // again in memory from the previous link of the new successor.
                    if (record.nextLink < 0 || deletedChain.count(record.nextLink) != 0) {
                        CApiError linkError;
                        if (!SetHeaderLinkId(StoredPath(nAppId, nDirId, nFileId, record.generation), 0,
                                             record.backupTime, linkError))
                            AddError(linkError);
                    }
                    nChainPosition = nBase == 0 ? 1 : nChainPosition + 1;
                    nBase = record.generation;
                }
                nLastKept = nBase;
                // Position and last kept generation are already set by this branch; a count left
                // above 0 would let the block at the end of the loop overwrite them.
                nKeptCount = 0;
            }
        }

        for (DeleteGenerationInfo* pRecord : deleteList) {
            DeleteGenerationInfo& record = *pRecord;
            CApiError removeError;
            if (!StepAllowed(Step::kRemove, nFileId, record.generation)) {
                AddError(CApiError(EIO, StoredPath(nAppId, nDirId, nFileId, record.generation).c_str(), 0x307));
                continue;
            }
            if (!RemoveStoredGeneration(record.inFileStore ? pStore : nullptr,
                                        StoredPath(nAppId, nDirId, nFileId, record.generation), nFileId,
                                        record.generation, removeError)) {
                // The pair stays in the cache entry and the log row stays unconfirmed, matching
                // the file that is still stored.
                AddError(removeError);
                continue;
            }
            if (deletion::FitsIdKey(nFileId) && deletion::FitsIdKey(record.generation))
                entry.RemoveEntry(nFileId, record.generation);
            // The other case is a hidden generation, counted and logged when it was hidden; at
            // most its stored bytes are still due.
            if ((record.marks & kMarkDelete) != 0 && record.generation > 0) {
                nFreed += record.storedSize;
                nDataFreed += record.dataSize;
                CountDeleted(record, nAppId, nDirId, nFileId, sDirName, bVirtualMachineSet);
            } else if (countsWhenGone(record)) {
                nFreed += record.storedSize;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_CounterMutex);
            m_Counters.m_nStoredBytesFreed += nFreed;
        }
        // Both values may be negative or zero in effect: nFreed falls below 0 when rebuilds add
        // more than the removals free.
        m_sizeCache.SubtractSize(nFreed, nDataFreed);
        // What the next chain of the file builds on.
        if (nKeptCount > 0) {
            // Reached by chains left as they were or hidden in part. The position is replaced, not
            // added to, because such a chain keeps its own start.
            nChainPosition = nKeptCount;
            nLastKept = nChainLastKept;
        }
    }
    return true;
}

// To be called once a generation is hidden or removed, and once only, since it raises the
// counters, queues the follow-up removals and confirms the log row.
void CDeleteActivity::CountDeleted(const deletion::DeleteGenerationInfo& record, int64_t nAppId, int64_t nDirId,
                                   int64_t nFileId, const std::string& sDirName, bool bVirtualMachineSet)
{
    using namespace deletion;
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    {
        std::lock_guard<std::mutex> lock(m_CounterMutex);
        // A chain master has no delta bit and so counts as a plain file.
        if (record.IsChain() && (record.flags & kDeltaBit) != 0) {
            ++m_Counters.m_nDeltasDeleted;
            m_Counters.m_nDeltaBytesDeleted += record.dataSize;
        } else if (record.IsLibrary()) {
            ++m_Counters.m_nLibraryDeleted;
            m_Counters.m_nLibraryBytesDeleted += record.dataSize;
        } else {
            ++m_Counters.m_nFilesDeleted;
            m_Counters.m_nBytesDeleted += record.dataSize;
        }
    }
    if (record.IsChain()) {
        // Runs outside the counter lock. If no queues are installed, nothing is queued and the
        // deletion still counts.
        if (pQueues)
            pQueues->QueuePrivateFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, nFileId,
                                              record.generation);
        if (bVirtualMachineSet)
            DeleteVuvDiskRecords(nFileId, record.generation);
    } else if (record.IsLibrary() && pQueues) {
        pQueues->QueueLibFilesRemoval(m_nAccountID, m_nClientID, m_nSetKey, nAppId, nDirId, nFileId,
                                      record.generation);
    }
    LogDeleted(record, sDirName);
}

void CDeleteActivity::LogDeleted(const deletion::DeleteGenerationInfo& record, const std::string& sDirName)
{
    // A row written ahead by the batch is only confirmed, which keeps Finish from taking it back.
    // Without a batch or an entry the row is written directly.
    if (m_pLogBatch != nullptr && record.logEntry != deletion::DeleteGenerationInfo::kNoLogEntry) {
        m_pLogBatch->Gone(record.logEntry);
        return;
    }
    CApiError error;
    if (!LogGenerationDelete(m_LogContext, sDirName, record.name, record.header, error))
        AddError(error);
}

bool CDeleteActivity::HideGeneration(int64_t nAppId, int64_t nDirId, int64_t nFileId,
                                     const deletion::DeleteGenerationInfo& record, CApiError& error)
{
    const int64_t nGeneration = record.generation;
    const std::string sPath = StoredPath(nAppId, nDirId, nFileId, nGeneration);
    const std::string sHidden = StoredPath(nAppId, nDirId, nFileId, -nGeneration);
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    // Read before the move, because the links of the neighbours are rewritten with the backup
    // times from these headers.
    if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0))
        return false;
    if (!StepAllowed(Step::kHideMove, nFileId, nGeneration)) {
        SetKeyError(error, kGenerationsErrorType, "QVERR_FILE_DELETE_FAILED", sPath);
        return false;
    }
    deletion::CWalkErrors moveErrors;
    // The target comes first and the source second; undo passes them the other way round.
    if (!g_sPathManager.GetExtendFS()->MoveEntry(sHidden.c_str(), sPath.c_str(), &moveErrors)) {
        error = moveErrors.m_First;
        if (error.m_nNumber == 0)
            SetKeyError(error, kGenerationsErrorType, "QVERR_FILE_DELETE_FAILED", sPath);
        return false;
    }
    const int64_t nNext = record.nextLink;
    const int64_t nPrevious = record.prevLink;
    // Undoes what was done when a neighbour cannot be pointed at -g.
    auto undo = [&](bool bNextRewritten) {
        if (bNextRewritten) {
            CApiError back;
            if (!SetDeltaPreviousId(StoredPath(nAppId, nDirId, nFileId, nNext), nGeneration, header.backupTime, back))
                AddError(back);
        }
        deletion::CWalkErrors backErrors;
        if (!g_sPathManager.GetExtendFS()->MoveEntry(sPath.c_str(), sHidden.c_str(), &backErrors))
            AddError(backErrors.m_First);
        return false;
    };
    if (nNext != 0) {
        if (!StepAllowed(Step::kHideRelink, nFileId, nNext)) {
            SetKeyError(error, kGenerationsErrorType, "QVERR_FILE_DELETE_FAILED", sPath);
            return undo(false);
        }
        if (!SetDeltaPreviousId(StoredPath(nAppId, nDirId, nFileId, nNext), -nGeneration, header.backupTime, error))
            return undo(false);
    }
    if (nPrevious != 0) {
        if (!StepAllowed(Step::kHideRelink, nFileId, nPrevious)) {
            SetKeyError(error, kGenerationsErrorType, "QVERR_FILE_DELETE_FAILED", sPath);
            return undo(nNext != 0);
        }
        // The time is known only if the stored delta header names the same previous generation as
        // the record. If it says 2 while the record has -2, 0 is passed.
        const int64_t tExpected =
            delta.hasPreviousBackupTime && delta.previousId == nPrevious ? delta.previousBackupTime : 0;
        if (!SetHeaderLinkId(StoredPath(nAppId, nDirId, nFileId, nPrevious), static_cast<int32_t>(-nGeneration),
                             tExpected, error))
            return undo(nNext != 0);
    }
    return true;
}

// Writes to the stored file a link that BuildChains has turned to -g. The value is the one the
// record holds after all passes, so a next link cut in the meantime is written as 0.
void CDeleteActivity::RepairLink(int64_t nAppId, int64_t nDirId, int64_t nFileId,
                                 const deletion::DeleteGenerationInfo& record, bool bNextLink,
                                 const deletion::GenerationMap& records)
{
    const std::string sPath = StoredPath(nAppId, nDirId, nFileId, record.generation);
    const auto itPrevious = records.find(record.prevLink);
    const int64_t tPrevious = itPrevious != records.end() ? itPrevious->second.backupTime : 0;
    CApiError error;
    const bool bDone = bNextLink
                           ? SetHeaderLinkId(sPath, static_cast<int32_t>(record.nextLink), record.backupTime, error)
                           : SetDeltaPreviousId(sPath, record.prevLink, tPrevious, error);
    if (!bDone)
        AddError(error);
}

// Runs after the generation has been hidden or removed, so a missing connection or a failed
// statement is only reported. Rows whose last_gen is another generation stay.
void CDeleteActivity::DeleteVuvDiskRecords(int64_t nFileId, int64_t nGeneration)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement statement;
    statement.m_sSQL = kDeleteVuvDisks;
    statement.SetLong(":AccID", m_nAccountID);
    statement.SetLong(":BoxID", m_nClientID);
    statement.SetLong(":ReqID", m_nSetKey);
    statement.SetLong(":FileID", nFileId);
    statement.SetLong(":GenID", nGeneration);
    if (!sysdb::Execute(*pDatabase, statement, error))
        AddError(error);
}
