// The import of one seeded backup set ("IMPORT_INITBACKUP", type 111): the
// set's folder of a seed (an initial backup written outside the server) is
// walked and every generation is stored in the client's storage as if the
// client had backed it up.  Made and started only by CInitialManager, which
// holds the set's backup-set lock and has marked the set as awaiting its
// import (flag 8 of its description); the end of a run that was not stopped
// clears that flag (and sets flag 4 when errors were logged).
//
// Seed layout below the set folder (ids positive, decimal):
//   _dirdesc                 the set's description (plain)
//   LibInfo.db, setinfo.dat  the library index, the file count (bytes 4-7)
//   <app>/_dirdesc           an application
//   <app>/<bucket>/<dir>/    a directory: _dirdesc and <file>.<gen> files
// Every file but the set's _dirdesc is read through CQvEncFileStream with
// the set's key (no key: plain).  Only regular files are read; a symbolic
// link is never followed.
//
// A generation the library index names whose contents an active library
// entry of this client, its account or everyone holds is stored as a link
// (header and name only) and handed to the library queues as received; one
// that matches another client's entry has that entry invalidated and is
// stored whole as a library candidate.  Seed folders must be real
// directories.
//
// Work: a queue of items (set root, application, directory, generation),
// depth-first, taken by the body thread and the configured number of extra
// workers.  A generation that storage already holds (as a stored file or a
// file-store entry) is not queued again, so a stopped import resumes.
//
// Locks: m_BodyMutex is held by Run throughout (Interrupt waits for it);
// m_QueueMutex guards the queue and, taken inside it briefly, m_CountMutex
// the worker counters; m_LibMutex the library index; m_StatsMutex the
// counts, with the status block's mutex taken inside it to publish them.
// The stores, the size cache and the store waits guard themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "activity/backup/importstorewaits.h"
#include "system/chain/systemactivity.h"
#include "system/sizes/backupsizecache.h"

class CApiError;
class CBackupSetLock;
class CDirStore;
class CQvEncFileStream;
class FileStoreCache;
namespace extendfs {
struct CDataHeader;
}

namespace initialimport {

// One unit of work; the deepest id above 0 gives its kind.
struct ImportItem {
    int64_t nApplication = 0;
    int64_t nDirectory = 0;
    int64_t nFile = 0;
    int64_t nGeneration = 0;
    bool operator<(const ImportItem& o) const
    {
        return std::tie(nApplication, nDirectory, nFile, nGeneration) <
               std::tie(o.nApplication, o.nDirectory, o.nFile, o.nGeneration);
    }
};

// A row of the seed's library index.
struct LibInfoEntry {
    int64_t nFileSize = 0;
    unsigned char firstSig[16] = {};
    unsigned char fullSig[16] = {};
};
using LibInfoKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

// Whole positive decimal number (no sign, nothing after it) into nValue.
bool ParsePositive(const std::string& sText, int64_t& nValue);
// "<file>.<gen>", both positive decimal numbers.
bool ParseGenerationName(const std::string& sText, int64_t& nFile, int64_t& nGeneration);

}  // namespace initialimport

class CInitialImport : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 111;
    static constexpr uint32_t kMaxKey = 32;
    static constexpr uint32_t kBufferSize = 32768;
    // Generations of at most this size that are no deltas go into the
    // directory's file store.
    static constexpr int64_t kSmallGeneration = 32767;

    // A key over 32 bytes is cut to 32; the copy is wiped with the object.
    // sFolder gets a trailing separator.  nMoveLocation above 0: plain seed
    // files are moved into storage on that location instead of copied.
    CInitialImport(const std::string& sSetName, int64_t nAccountId, int64_t nClientId, int64_t nSetNumber,
                   int64_t nMoveLocation, int32_t nWorkers, const std::string& sFolder, const unsigned char* pKey,
                   uint32_t nKeyLength, std::shared_ptr<CBackupSetLock> pLock);
    ~CInitialImport() override;

    // The whole import; errors go to the activity's log, the result code
    // follows the error count.
    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void WakeIO();
    // Returns once Run has finished.
    void Interrupt() override;

    // The safety-net wait of an idle worker (120 s; tests shorten it).
    static void SetIdleWait(std::chrono::milliseconds wait);

    int64_t ImportedFiles();
    int64_t StoredBytes();
    const std::string& GetFolder() const { return m_sFolder; }

private:
    using ImportItem = initialimport::ImportItem;

    struct Worker {
        std::unique_ptr<unsigned char[]> buffer;
        int64_t nLastReport = 0;
    };

    void ProcessItems();
    bool ProcessItem(const ImportItem& item, Worker& worker, CApiError& error);
    bool GetNextItem(ImportItem& item);
    void QueueItems(const std::set<ImportItem>& items);

    // Reads the library index into m_LibInfo through a 0600 temporary copy
    // that is removed on every path.  False when the seed's file cannot be
    // read or the copy not made; an index that does not query is empty.
    bool LoadLibInfo(CApiError& error);
    bool FindLibInfo(const ImportItem& item, initialimport::LibInfoEntry& entry);
    // Forces the file systems of the storage locations to disk, each once.
    bool SyncLocations(CApiError& error);
    // The summary and, unless stopped, the set description's flags (after
    // SyncLocations).
    bool FinishImport(CApiError& error);

    bool ImportSetRoot(Worker& worker, CApiError& error);
    bool ImportApplication(int64_t nApp, Worker& worker, CApiError& error);
    bool ImportDirectory(int64_t nApp, int64_t nDir, Worker& worker, CApiError& error);
    bool ImportGeneration(const ImportItem& item, Worker& worker, CApiError& error);
    bool CopyStoredFile(CQvEncFileStream& in, const std::string& sTarget, Worker& worker, CApiError& error);
    // A library link: the header as changed, then nCopy bytes (the name and
    // the block after it) from the seed after its own header.
    bool CopyLink(CQvEncFileStream& in, const extendfs::CDataHeader& header, int nSeedHeaderSize, int64_t nCopy,
                  const std::string& sTarget, Worker& worker, CApiError& error);
    void AccountImportedFile(uint64_t nFlags, int64_t nProtected, int64_t nStored);
    // A generation item of the directory done: after its last one, the
    // directory's store is forced to disk and its small generations counted.
    void GenerationDone(const ImportItem& item);
    // Forces the stores to disk and counts the entries in them, or logs each
    // entry's failure when a store cannot be forced.
    void SyncAndAccount(CImportStoreWaits::Directory& directory);
    // The statistics into the monitor line, status kind 1 refreshed;
    // m_StatsMutex held.
    void PublishStatistics();

    // The seed path of the ids (a folder ends with '/').
    std::string SeedPath(int64_t nApp, int64_t nDir = 0, int64_t nFile = 0, int64_t nGen = 0) const;
    std::string StoredPath(int64_t nApp, int64_t nDir = 0, int64_t nFile = 0, int64_t nGen = 0) const;
    // Status text kind 4: at once, or at most once a second per worker.
    void Report(const std::string& sPath, Worker& worker, bool bAlways);

    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetNumber;
    const int64_t m_nMoveLocation;
    const int32_t m_nWorkers;
    std::string m_sFolder;
    unsigned char m_Key[kMaxKey] = {};
    uint32_t m_nKeyLength = 0;
    std::shared_ptr<CBackupSetLock> m_pLock;
    long m_nGroup = 0;
    std::unique_ptr<FileStoreCache> m_pFileStores;
    std::unique_ptr<CDirStore> m_pDirStore;
    CImportStoreWaits m_StoreWaits;

    std::mutex m_LibMutex;
    std::map<initialimport::LibInfoKey, initialimport::LibInfoEntry> m_LibInfo;

    std::mutex m_QueueMutex;
    std::condition_variable m_QueueCond;
    std::deque<ImportItem> m_Queue;
    std::mutex m_CountMutex;
    int m_nActive = 0;
    int m_nWaiting = 0;

    std::mutex m_StatsMutex;
    CBackupSizeCache m_Sizes;
    int64_t m_nImported = 0;
    int64_t m_nStored = 0;
    int64_t m_nKindFiles[3] = {};
    int64_t m_nKindBytes[3] = {};

    std::mutex m_BodyMutex;
};
