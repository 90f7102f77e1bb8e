// The receive session's deletion item and the comparison of one level of
// the sender's list with the replica.
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "activity/replication/replicadeletion.h"
#include "activity/replication/replicadeletionsupport.h"
#include "extendfs/dataheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "extendfs/scanmode.h"
#include "extendfs/storagelocation.h"
#include "qvsystem/director/director.h"
#include "system/stores/direntrycache.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace replica {
namespace {

// Guards the calls into the 32-bit keyed stores and caches. An id of 0 or above 2147483647 skips
// those steps, while the deletion in the storage itself still goes ahead.
bool FitsKey(int64_t nId)
{
    return nId >= 1 && nId <= std::numeric_limits<int32_t>::max();
}

// Ids left at 0 name the level above: (a) is the application, (a, d) the directory, (a, d, f, g)
// one generation.
std::string LevelPath(const SReplicaSet& set, int64_t a, int64_t d = 0, int64_t f = 0, int64_t g = 0)
{
    std::string s;
    g_sPathManager.GetSetPath(s, set.nAccountId, set.nClientId, set.nSetId, a, d, f, g);
    return s;
}

// What one generation's header counts for the set's sizes: its stored
// bytes (a hidden delta's only while configuration id 13 is off) and, for
// a live generation, its protected bytes.
void AddCounted(const extendfs::CDataHeader& header, int64_t nGeneration, int64_t& nStored, int64_t& nProtected)
{
    const bool bDelta = (header.fileFlags & extendfs::kFileFlagDelta) != 0;
    // For example, a delta of 700 stored bytes hidden as generation -5 adds 700 while id 13 is off
    // and nothing while it is on. Live generation 5, or a hidden generation that is no delta, adds
    // 700 either way.
    if (nGeneration >= 0 || !bDelta || !Settings().GetBool(configid::kSizeAccounting))
        nStored += header.userValue;
    if (nGeneration >= 0)
        nProtected += static_cast<int64_t>(header.fileSize);
}

}  // namespace

// Works on its own copy of held: each listed pair is erased from it, so what remains exists only
// on the replica. For example, in directory (3, 7) with (10, 1) and (10, 2) listed and (9, 4) and
// (10, 1) held, answer becomes (10, 2) and deletions becomes (3, 7, 9, 4).
void CompareReplicaLevel(int64_t nApplicationId, int64_t nDirectoryId, const std::vector<ReplicaPair>& listed,
                         std::set<ReplicaPair> held, const std::string& sLevelPath, IStoppableErrorHolder* pActivity,
                         std::vector<ReplicaPair>& answer, std::vector<SReplicaDeletion>& deletions)
{
    answer.clear();
    deletions.clear();
    const bool bLevelOfLevels = nDirectoryId == 0;
    bool bNewStub = false;
    for (const ReplicaPair& item : listed) {
        // Erased at every level, even where the item is answered anyway; otherwise a listed
        // application or directory would end up among the deletions.
        const bool bHeld = held.erase(item) != 0;
        if (bHeld && !bLevelOfLevels)
            continue;
        answer.push_back(item);
        // In a directory this is reached only for a stub the replica does not hold. A stub with
        // the same push time was matched above and sets no flag.
        if (item.first == -1)
            bNewStub = true;
    }
    // An empty directory list does not stop here: it goes on and deletes everything held in that
    // directory.
    if (bLevelOfLevels && listed.empty()) {
        if (!held.empty() && pActivity != nullptr) {
            CApiError warning;
            SetKeyError(warning, kWarningType, "QVERR_REPLICA_EMPTY_LEVEL_LIST", sLevelPath);
            pActivity->AddError(warning);
        }
        return;
    }
    // Walking backwards puts a file's later generations before the earlier ones they may depend
    // on, and the stub, with id -1, after the files.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->first == -1 && bNewStub)
            continue;  // the sender sends the directory's new stub
        if (nApplicationId == 0)
            deletions.push_back({it->first, nDirectoryId, 0, 0});
        else if (nDirectoryId == 0)
            deletions.push_back({nApplicationId, it->first, 0, 0});
        else
            deletions.push_back({nApplicationId, nDirectoryId, it->first, it->second});
    }
}

void ReplicationRecvDelFile::Queue(const SReplicaDeletion& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(entry);
}

int64_t ReplicationRecvDelFile::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int64_t>(m_Queue.size());
}

int64_t ReplicationRecvDelFile::BusyCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_nBusy;
}

// Testing and popping under one lock keeps two workers from getting the same entry. On false,
// entry is left unchanged.
bool ReplicationRecvDelFile::Take(SReplicaDeletion& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Queue.empty())
        return false;
    entry = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void ReplicationRecvDelFile::Process(IReplicaSession& session)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Between Take and the end of Handle an entry is no longer in the queue, and only this
        // count shows that work is going on. The lock is released before the loop because Take
        // locks the same non-recursive mutex.
        ++m_nBusy;
    }
    const SReplicaSet& set = session.ReplicaSet();
    // One reading of the lock for the whole run.
    const int32_t nLock = set.nDeleteLock;
    SReplicaDeletion entry;
    while (Take(entry))
        Handle(session, set, nLock, entry);
    std::lock_guard<std::mutex> lock(m_Mutex);
    --m_nBusy;
}

void ReplicationRecvDelFile::Handle(IReplicaSession& session, const SReplicaSet& set, int32_t nLock,
                                    const SReplicaDeletion& e)
{
    const int64_t a = e.nApplicationId;
    const int64_t d = e.nDirectoryId;
    // Checked before LevelPath builds a path from them. File and generation ids are checked later,
    // in DeleteStoredGeneration.
    if (a < 0 || d < 0) {
        ReportInvalidIds(set, a, d, e.nFileId, e.nGeneration);
        return;
    }
    // Stands before the choice of deletion, so a queued archive stub is refused too, although
    // DeleteStoredGeneration does not consult the lock for stubs.
    if (nLock != 0) {
        CApiError warning;
        SetKeyError(warning, kWarningType, "QVERR_DELETE_LOCKED_DENY_DELETION", nLock);
        extendfs::AddPathText(warning, LevelPath(set, a, d, e.nFileId, e.nGeneration).c_str());
        set.pActivity->AddError(warning);
        return;
    }
    // Application 0 would name the whole set, so such an entry is dropped without a report.
    if (a == 0)
        return;
    SSums sums;
    if (d == 0) {
        DeleteApplication(session, set, a, sums);
    } else if (e.nFileId == 0) {
        DeleteDirectory(session, set, a, d, sums);
    } else {
        // Sizes are the generation deletion's own.
        DeleteStoredGeneration(set, a, d, e.nFileId, e.nGeneration);
        session.RemoveDirEntry(a, d, e.nFileId, e.nGeneration);
    }
    // Sums stay zero for a single generation, which reports its own sizes, so nothing is
    // subtracted twice. A directory or application is reported in one call, however many files it
    // held.
    if (sums.nStored != 0 || sums.nProtected != 0)
        GetQvDirector().SubBackupSize(set.nClientId, set.nSetId, sums.nStored, sums.nProtected, kSource, __LINE__);
}

// Deletes the stored files, then the file store's entries, and last the remaining tree, so that
// sizes can be read from the headers first. Only a generation whose header was read and whose
// deletion succeeded adds to sums.
void ReplicationRecvDelFile::DeleteDirectory(IReplicaSession& session, const SReplicaSet& set, int64_t a, int64_t d,
                                             SSums& sums)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const std::string sDirectory = LevelPath(set, a, d);
    std::unique_ptr<extendfs::CIDIterator> it =
        g_sPathManager.NewDirectoryIterator(set.pActivity, set.nAccountId, set.nClientId, set.nSetId, a, d);
    if (it) {
        // The generations are listed first, then deleted.
        std::vector<ReplicaPair> generations;
        int64_t nHint = 0;
        int64_t nFile = 0;
        int64_t nGeneration = 0;
        while (it->Next(&nFile, &nGeneration)) {
            // The first location found serves as the hint for the header reads and for opening the
            // file store; 0 means none yet.
            if (nHint == 0 && it->GetCurrentLocation() != nullptr)
                nHint = it->GetCurrentLocation()->GetId();
            generations.emplace_back(nFile, nGeneration);
        }
        it.reset();
        for (const auto& [f, g] : generations) {
            const std::string sPath = LevelPath(set, a, d, f, g);
            extendfs::CDataHeader header;
            // Read before the deletion, as the sizes are gone with the file. An unreadable header
            // does not keep the file here, it only leaves its bytes uncounted.
            const bool bRead = ReadFileHeaderByPath(sPath, header, nHint, extendfs::g_DefaultScanModeInfo, nullptr);
            if (!pFS->DeleteFile(sPath.c_str(), set.pActivity))
                continue;
            if (bRead)
                AddCounted(header, g, sums.nStored, sums.nProtected);
            session.RemoveDirEntry(a, d, f, g);
        }
        if (set.pFileStores != nullptr && FitsKey(a) && FitsKey(d)) {
            std::shared_ptr<CFileStore> pStore = set.pFileStores->Get(a, d, CFileStore::MODE_WRITE_EXISTING, nHint);
            if (pStore && pStore->IsOpen()) {
                std::vector<std::pair<int32_t, int32_t>> entries;
                pStore->ListEntries(entries);
                for (const auto& [f, g] : entries) {
                    CApiError error;
                    QvDataReaderHold reader;
                    reader.Reset(pStore->OpenEntry(f, g, error).release());
                    if (reader.Get() == nullptr)
                        continue;  // an entry that does not open stays
                    extendfs::CDataHeader header;
                    const bool bRead = ReadFileHeaderFromSharedReader(*reader.Get(), header, error);
                    // The entry's reader is closed before the entry is deleted.
                    reader.Reset(nullptr);
                    if (!pStore->DeleteEntry(f, g, error))
                        continue;
                    if (bRead)
                        AddCounted(header, g, sums.nStored, sums.nProtected);
                    session.RemoveDirEntry(a, d, f, g);
                }
                pStore->Close();
            }
            // The store is closed and leaves the session's cache before the directory's tree is
            // removed.
            set.pFileStores->Remove(a, d);
        }
    }
    pFS->RemoveTree(sDirectory.c_str(), set.pActivity);
    if (set.pDirEntries != nullptr && FitsKey(a) && FitsKey(d))
        set.pDirEntries->Drop(a, d);
    ForgetDescription(set, a, d);
}

// Directory id 0 is allowed, unlike in FitsKey, because (a, 0) is the application's own entry.
void ReplicationRecvDelFile::ForgetDescription(const SReplicaSet& set, int64_t a, int64_t d)
{
    // Left in the set's directory store, the description would make the
    // deleted level appear again to whoever reads the store first.
    if (set.pDirStore == nullptr || !FitsKey(a) || d < 0 || d > std::numeric_limits<int32_t>::max())
        return;
    CApiError error;
    if (!set.pDirStore->DeleteEntry(a, d, error))
        set.pActivity->AddError(error);
}

// Lists the directories first, then empties them one by one into the same sums: two directories
// freeing 300 and 200 stored bytes give one report of 500.
void ReplicationRecvDelFile::DeleteApplication(IReplicaSession& session, const SReplicaSet& set, int64_t a,
                                               SSums& sums)
{
    std::unique_ptr<extendfs::CIDIterator> it =
        g_sPathManager.NewDirectoryIterator(set.pActivity, set.nAccountId, set.nClientId, set.nSetId, a);
    if (it) {
        std::vector<int64_t> directories;
        int64_t nDirectory = 0;
        while (it->Next(&nDirectory, nullptr))
            directories.push_back(nDirectory);
        it.reset();
        for (int64_t d : directories)
            DeleteDirectory(session, set, a, d, sums);
    }
    // Must follow the loop, since removing the tree counts no sizes.
    g_sPathManager.GetExtendFS()->RemoveTree(LevelPath(set, a).c_str(), set.pActivity);
    ForgetDescription(set, a, 0);
}

}  // namespace replica
