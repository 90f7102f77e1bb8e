// The files of one directory request of an archiving job: the stored
// headers of the meant generations and of the delta bases they need
// (ReadGenerationHeaders), and the file scans that ask the archiving server
// which of them it wants, at most 10,000 files a scan (CZekScanBatch).
// No locks; the job's body thread uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "activity/archiving/archiveitemqueue.h"
#include "activity/archiving/zekfileprocessing.h"
#include "util/idmap.h"

class CApiError;
class CBasicPathManager;
class CFileStore;

// The outcome of reading one entry's headers.
enum class EZekHeaderRead {
    kRead,     // the table holds every needed generation
    kFailed,   // error set (the generation's path in its text)
    kMissing,  // a stored file is missing and the job skips missing files
};

// Job option: a missing stored file is skipped silently.
constexpr int64_t kZekOptionSkipMissing = 0x40000;

// Fills table (emptied first) with every generation of generations and,
// following each delta's chain, the bases they need; each header is read
// once.  key names the directory and entry (its generation is ignored);
// pStore (may be null) is tried before the stored path.  sName gets the
// file name of the first generation opened (UTF-8).  A generation in the
// list is marked requested, also when first met as a base.
EZekHeaderRead ReadGenerationHeaders(CBasicPathManager& pathManager, CFileStore* pStore, const StoredFileKey& key,
                                     const std::vector<int64_t>& generations, int64_t nOptions, std::string& sName,
                                     ZekGenerationTable& table, CApiError& error);

// Phase one of a directory request: entry number -> the generations to
// archive.  An entry of -1, or a generation list holding -1, takes the
// directory's stored generations (listed once, the file store's entries
// added when pStore is given): -1 all entries, else that entry's; a listed
// entry without stored generations adds "QVERR_GENERATIONS_NOT_FOUND"
// (entry, directory number, directory id) through addError and is
// skipped.  Any other list is taken as it is.  False, with error, when
// the directory cannot be listed or isStopped answers true meanwhile.
bool BuildArchiveList(CBasicPathManager& pathManager, CFileStore* pStore, int64_t nAccountId, int64_t nClientId,
                      int64_t nSetId, const DirectoryRequest& request, const std::function<bool()>& isStopped,
                      const std::function<void(const CApiError&)>& addError, IdValueMap& archiveList,
                      CApiError& error);

// One file scan's worth of wanted-file candidates.
class CZekScanBatch {
public:
    static constexpr size_t kMostFiles = 10000;
    // Each wanted file with its generation table.
    using Dispatch = std::function<bool(const SZekScannedFile& file, ZekGenerationTable& table)>;

    CZekScanBatch(std::shared_ptr<CZekArchiverConnection> pConnection, int64_t nJobId, int64_t nZekDirId,
                  bool bHeaderFlag, Dispatch dispatch, std::function<void(const CApiError&)> addError);

    // Adds an entry; a full batch is scanned first.  False when a dispatch
    // failed (the request then fails).
    bool Add(int64_t nEntry, const std::string& sName, ZekGenerationTable table);
    // Scans what is left.  False when a dispatch failed; a failed scan is
    // an error of the job and drops the batch.
    bool Flush();
    size_t Size() const { return m_Names.size(); }

private:
    std::shared_ptr<CZekArchiverConnection> m_pConnection;
    int64_t m_nJobId;
    int64_t m_nZekDirId;
    bool m_bHeaderFlag;
    Dispatch m_Dispatch;
    std::function<void(const CApiError&)> m_AddError;
    std::map<int64_t, std::string> m_Names;
    std::map<int64_t, ZekGenerationTable> m_Tables;
};

class CZekDirectoryAnnouncer;

// Hands one wanted file on: processed at once or queued for the workers.
// False fails the request (a synchronous request's failed file).
using ZekFileDispatch = std::function<bool(const ScannedFile& file, ZekGenerationTable& table)>;

// One directory request: its archive list, the directory announced, each
// listed entry's headers read (a file that cannot be read counts as
// failed, a missing one under 0x40000 not at all), the files scanned in
// batches and each wanted file dispatched, while the job is not stopped.
// False, with error, when the listing or the announcement fails, the job
// stops, or a dispatch fails; single files' errors go to job.addError.
bool ArchiveDirectoryRequest(const SZekFileJob& job, CZekDirectoryAnnouncer& announcer, CFileStore* pStore,
                             bool bHeaderFlag, const DirectoryRequest& request, const ZekFileDispatch& dispatch,
                             CApiError& error);
