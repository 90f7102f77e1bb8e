/*
 * Cleans the library in steps that Run makes in a fixed order under the library lock: link rows
 * are checked against their stored files, public entries that nothing links to are marked and
 * later deleted, and library links whose target is gone are removed. The row check reads files on
 * several threads, but these only leave findings in a batch; the activity's own thread reports and
 * queues them. A missing file counts as gone only after the mount probe, whose answer the row
 * check and the link check share through m_nProbe. Stop requests are looked for between units of
 * work, and failures go to the activity's error list.
 */
#include "activity/maintenance/cleanlibraryactivity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/headerreaders.h"
#include "extendfs/readerref.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/filesysmonitor.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kLibraryInformationType = 0x101;
constexpr int32_t kLibraryErrorType = 0x301;
constexpr int64_t kLibraryStatusActive = 1;
constexpr int64_t kLibraryStatusOrphaned = 2;
// Widest id range one marking statement covers (both ends inclusive).
constexpr int64_t kMarkingWidth = 10000;
// Most expired entries chosen at a time.
constexpr unsigned kDeletionBatch = 10000;
// The library-link bits of a stored header's flags.
constexpr uint64_t kLinkBits = 0xE0000;
// Together with 0x20000 these two bits make up kLinkBits. CheckLibraryLinks tests this one first,
// then the account bit, and takes what is left, such as flags of 0x20000, as a link to the public
// library.
constexpr uint64_t kLinkToClientLibrary = 0x40000;
constexpr uint64_t kLinkToAccountLibrary = 0x80000;

std::string ActivityName()
{
    return g_ResourceReader.getActivityName("CLEANLIB");
}

// Keeps the first error it is given.
class CFirstErrorHolder : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        if (!m_bSet)
            m_First = error;
        m_bSet = true;
    }
    // Tells a recorded m_First from a default one; callers test it before they pass m_First on.
    bool m_bSet = false;
    CApiError m_First;
};

// Lets a unique_ptr own a reader reference: the reference is given back through Release and must
// not be deleted directly.
struct ReleaseReaderRef {
    void operator()(QvDataReaderRef* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using HeldReaderRef = std::unique_ptr<QvDataReaderRef, ReleaseReaderRef>;

// Only the low byte of the type is compared, so 0x107 and 0x307 both match when the number is
// ENOENT. Callers treat any other failure as "not known" and keep the row or link.
bool IsMissingError(const CApiError& error)
{
    return (error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT;
}

} // namespace

CCleanLibrary::CCleanLibrary(std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_pLibraryLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetOwner(kSystemOwnerId, "");
    SetDescription(ActivityName().c_str());
}

// Reads the pointer under m_Lock because Run clears it under the same mutex, possibly while
// another thread asks.
bool CCleanLibrary::HoldsLock() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pLibraryLock != nullptr;
}

// The path becomes an extra text of the error beside the keyed message; an empty path adds none.
void CCleanLibrary::AddKeyError(int32_t nType, const char* pszKey, const std::string& sPath)
{
    CApiError error;
    SetKeyError(error, nType, pszKey);
    if (!sPath.empty())
        error.AddErrorText(sPath.c_str());
    AddError(error);
}

// m_RunMutex keeps two calls from overlapping. The steps have no early return here: a stop only
// skips the steps that remain, so the lock release and the result code at the end are reached on
// every normal path.
void CCleanLibrary::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A copy of its own keeps the lock alive through the run without holding m_Lock while the
        // steps work.
        pLock = m_pLibraryLock;
    }
    const std::string sName = ActivityName();
    if (pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), pLock);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));

    // Makes this run ask the mount probe again, since an answer from an earlier run may no longer
    // hold.
    m_nProbe = 0;
    const bool bLinks = Settings().GetBool(configid::kRemoveOrphanedLinks);
    if (bLinks && !IsStopRequested()) {
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_CLEAN_ORPHANED_LINKS"));
        CheckLibFilesRows();
    }
    if (!IsStopRequested()) {
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_CLEAN_ORPHANED_LIB_FILES"));
        // Comes before the link walk, so that a public entry deleted here is already missing when
        // the links to it are checked, and those links can go in the same run.
        CleanOrphanedEntries(time(nullptr));
    }
    if (bLinks && !IsStopRequested()) {
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_CLEAN_ORPHANED_LINKS"));
        struct Pass {
            const char* pszSQL;
            bool bClients;
        } const passes[] = {
            {"SELECT account_id FROM customer ORDER BY account_id", false},
            {"SELECT account_id, box_id FROM customer c, qvbox b WHERE c.account_num = b.account_num "
             "ORDER BY account_id, box_id",
             true},
        };
        // The first pass visits account libraries, passing client id 0; the second visits one
        // library for each account and client pair. A query that fails is reported and skips only
        // its own pass.
        for (const Pass& pass : passes) {
            if (IsStopRequested())
                break;
            CApiError error;
            ApiPreparedStatement select;
            select.m_sSQL = pass.pszSQL;
            std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
            if (!rows) {
                AddError(error);
                continue;
            }
            while (!IsStopRequested() && rows->Next() == 0)
                CheckLibraryLinks(sysdb::ColumnLong(*rows, 0), pass.bClients ? sysdb::ColumnLong(*rows, 1) : 0);
        }
    }

    // The next run may take the lock once this one is over.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pLibraryLock.reset();
    }
    // The local copy would still keep the lock after the member is cleared, so both references
    // have to be dropped.
    pLock.reset();
    ReportStopReason(sName.c_str());
    SetResultCode(0);
}

// Runs two updates over the same inclusive id range: the first orphans entries without a lib_files
// row, the second reactivates orphaned entries that have one. The first skips entries already
// orphaned because stamping pub_date again would restart their 30 days on every run, and they
// would never expire.
bool CCleanLibrary::MarkRange(ApiDatabase& database, int64_t nFirst, int64_t nLast, time_t tNow)
{
    static const char* const kStatements[] = {
        "UPDATE public_files SET status = :ORPHANED, pub_date = :NOW WHERE pub_id IN (SELECT p.pub_id FROM "
        "public_files p LEFT OUTER JOIN lib_files l ON p.pub_id = l.pub_id WHERE p.pub_id >= :MinID AND "
        "p.pub_id <= :MaxID AND l.pub_id IS NULL AND p.status != :ORPHANED)",
        "UPDATE public_files SET status = :ACTIVE, pub_date = :NOW WHERE pub_id IN (SELECT DISTINCT p.pub_id "
        "FROM public_files p, lib_files l WHERE p.pub_id >= :MinID AND p.pub_id <= :MaxID AND "
        "p.pub_id = l.pub_id AND p.status = :ORPHANED)",
    };
    for (const char* pszSQL : kStatements) {
        ApiPreparedStatement update;
        update.m_sSQL = pszSQL;
        update.SetLong(":ORPHANED", kLibraryStatusOrphaned);
        update.SetLong(":ACTIVE", kLibraryStatusActive);
        update.SetLong(":NOW", tNow);
        update.SetLong(":MinID", nFirst);
        update.SetLong(":MaxID", nLast);
        CApiError error;
        if (!sysdb::Execute(database, update, error)) {
            AddError(error);
            return false;
        }
    }
    return true;
}

// Marks first and deletes afterwards, on one connection. A failed or stopped marking returns
// before the deletion, so nothing is deleted on the strength of a half-finished marking.
void CCleanLibrary::CleanOrphanedEntries(time_t tNow)
{
    if (IsStopRequested())
        return;
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    int64_t nMin = 0;
    int64_t nMax = 0;
    {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT MIN(pub_id), MAX(pub_id) FROM public_files";
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            AddError(error);
            return;
        }
        if (rows->Next() == 0) {
            nMin = sysdb::ColumnLong(*rows, 0);
            nMax = sysdb::ColumnLong(*rows, 1);
        }
    }
    // Halves the whole span until it fits. Ids 1 to 25000 give 25000, 12500, then 6250, so the
    // ranges are 1-6251, 6251-12501, 12501-18751 and 18751-25001. The last may reach past nMax,
    // which is harmless because no selected id lies there.
    int64_t nWidth = nMax - nMin + 1;
    while (nWidth > kMarkingWidth)
        nWidth /= 2;
    // Neighbouring ranges share one id: both ends are inclusive.
    for (int64_t m = nMin; nMin < nMax;) {
        if (IsStopRequested() || !MarkRange(*pDatabase, m, m + nWidth, tNow))
            return;
        m += nWidth;
        if (m >= nMax)
            break;
    }

    // The deletion walks the expired entries in id order, so that an entry
    // whose row stays (linked again, or a failed delete) is not chosen again.
    const time_t tExpired = tNow - kOrphanExpirySeconds;
    // Below every id from 0 up, so the first selection starts at the lowest expired entry.
    int64_t nAfter = -1;
    bool bMore = true;
    while (bMore && !IsStopRequested()) {
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT account_id, box_id, pub_id, qv_size FROM public_files WHERE status = :ORPHANED "
                        "AND pub_date < :EXPIRED AND pub_id > :After ORDER BY pub_id";
        pDatabase->ConstructLimitStatement(select.m_sSQL, kDeletionBatch);
        select.SetLong(":ORPHANED", kLibraryStatusOrphaned);
        select.SetLong(":EXPIRED", tExpired);
        select.SetLong(":After", nAfter);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
        if (!rows) {
            sysdb::SetDatabaseError(error, *pDatabase);
            AddError(error);
            return;
        }
        struct Entry {
            int64_t nAccount, nClient, nPubId;
            double dSize;
        };
        std::vector<Entry> entries;
        while (rows->Next() == 0) {
            Entry entry{sysdb::ColumnLong(*rows, 0), sysdb::ColumnLong(*rows, 1), sysdb::ColumnLong(*rows, 2), 0};
            rows->getDouble(3, entry.dSize);
            entries.push_back(entry);
        }
        // The entries are copied out and the result set closed before the deletes run on the same
        // connection.
        rows.reset();
        // Only an empty selection ends the loop. With 25000 expired entries the batches hold
        // 10000, 10000 and 5000, and a fourth selection finds nothing.
        bMore = !entries.empty();
        for (const Entry& entry : entries) {
            if (IsStopRequested())
                return;
            DeleteOrphanedEntry(*pDatabase, entry.nAccount, entry.nClient, entry.nPubId, entry.dSize, tExpired);
            // Moves on whether or not the row was deleted; without this an entry that stays would
            // be selected again and again.
            nAfter = entry.nPubId;
        }
    }
}

// Row and file go in that order: the conditional DELETE decides, and the file is touched only when
// the statement returns the deleted id. The other order could leave a row whose file is already
// gone.
void CCleanLibrary::DeleteOrphanedEntry(ApiDatabase& database, int64_t nAccountId, int64_t nClientId,
                                        int64_t nPubId, double dSize, time_t tExpired)
{
    // The row goes only while it is still orphaned, expired and unlinked: a
    // link made since the selection keeps the entry and its file.
    ApiPreparedStatement remove;
    remove.m_sSQL = "DELETE FROM public_files p WHERE p.pub_id = :PubID AND p.status = :ORPHANED AND "
                    "p.pub_date < :EXPIRED AND NOT EXISTS (SELECT 1 FROM lib_files l WHERE l.pub_id = p.pub_id) "
                    "RETURNING p.pub_id";
    remove.SetLong(":PubID", nPubId);
    remove.SetLong(":ORPHANED", kLibraryStatusOrphaned);
    remove.SetLong(":EXPIRED", tExpired);
    std::unique_ptr<ApiResultSet> rows(remove.ExecuteQuery(&database));
    if (!rows) {
        CApiError error;
        sysdb::SetDatabaseError(error, database);
        AddError(error);
        return;
    }
    // No returned id means a condition no longer held, for example because a link was added
    // meanwhile; the entry is then kept without a message.
    if (rows->Next() != 0)
        return;
    rows.reset();
    // The totals follow the deleted row, whatever becomes of the file below.
    ++m_nFiles;
    m_dLibrarySize += dSize;
    {
        CApiError info;
        SetKeyError(info, kLibraryInformationType, "QVERR_DEL_ORPHANED_LIB_REC", nPubId);
        AddError(info);
    }
    std::string sPath;
    g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nPubId);
    CFirstErrorHolder holder;
    if (g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), &holder)) {
        CApiError info;
        SetKeyError(info, kLibraryInformationType, "RODOZIRIZ_DELETE_ORPHAN_FILE_INF", sPath);
        AddError(info);
    } else {
        AddKeyError(kLibraryErrorType, "RODOZIRIZ_DELETE_ORPHAN_FILE_ERR", sPath);
        if (holder.m_bSet)
            AddError(holder.m_First);
    }
}

// Writes the mount markers on the first call and remembers the outcome, so a failed probe is
// reported once and answers false for the rest of the run. m_nProbe has no lock of its own, which
// is why the reader threads must not call this.
bool CCleanLibrary::LocationsMounted()
{
    if (m_nProbe == 0) {
        CApiError probeError;
        m_nProbe = g_FileSysMonitor.WriteMountMarkers(*g_sPathManager.GetExtendFS(), probeError) ? 1 : -1;
        if (m_nProbe < 0)
            AddError(probeError);
    }
    return m_nProbe > 0;
}

// False covers three cases: the entry exists, the check failed for another reason, or it is
// missing while a location fails the probe. A caller that needs to know whether the entry can be
// read must therefore check again.
bool CCleanLibrary::IsEntryGone(const std::string& sPath)
{
    CApiError error;
    if (g_sPathManager.GetExtendFS()->CheckExists(sPath.c_str(), error))
        return false;
    if (!IsMissingError(error)) {
        AddError(error);
        return false;
    }
    // Storage that is not mounted must never read as empty.
    return LocationsMounted();
}

namespace {

// Rows a reader takes from its batch at a time.
constexpr size_t kLibFilesChunk = 64;

// One lib_files row and what its stored file showed.
struct SLibFileRow {
    enum Result : uint8_t {
        kNotChecked,   // a stop came first
        kSound,        // a library link
        kMissing,      // the file is not there (gone only while every location is mounted)
        kNoLink,       // a stored file that is no library link
        kOpenFailed,   // open failed otherwise: the error is reported, the row kept
        kHeaderFailed  // the header could not be read: reported, the row kept
    };
    int64_t ids[7] = {};
    // Starts as not checked, so a row that a stop left unread leads to no report and no removal.
    Result eResult = kNotChecked;
    std::unique_ptr<CApiError> pError;
};

// One reader's open stores: those of one set at a time.
struct SLibFileReader {
    CFirstErrorHolder storeErrors;  // a store that does not open: its rows fall back to the files
    std::unique_ptr<FileStoreCache> pCache;
    int64_t nSet[3] = {};
};

// Opens the row's file (its directory's store first) and reads its header.
// Safe on several threads at once, each with a reader of its own.
void CheckLibFileRow(SLibFileRow& row, SLibFileReader& reader, int nStores)
{
    const int64_t* ids = row.ids;
    if (!reader.pCache || ids[0] != reader.nSet[0] || ids[1] != reader.nSet[1] || ids[2] != reader.nSet[2]) {
        // Closes the previous set's stores before the new cache is built, so a reader does not
        // hold two sets open at once.
        reader.pCache.reset();
        reader.pCache = std::make_unique<FileStoreCache>(&reader.storeErrors, ids[0], ids[1], ids[2], nStores,
                                                         &g_sPathManager);
        std::copy(ids, ids + 3, reader.nSet);
    }
    CApiError openError;
    HeldReaderRef pReader;
    std::shared_ptr<CFileStore> pStore = reader.pCache->Get(ids[3], ids[4], 0);
    // The plain file is tried only when the store is absent, not open or without the entry. When
    // the store has the entry but cannot open it, openError decides the row's result and no second
    // attempt is made.
    if (pStore && pStore->IsOpen() && pStore->HasEntry(ids[5], ids[6])) {
        std::unique_ptr<QvBufferReader> pEntry = pStore->OpenEntry(ids[5], ids[6], openError);
        if (pEntry)
            pReader.reset(QvDataReaderRef::Create(pEntry.release()));
    } else {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]);
        extendfs::ExtendBinaryFile* pFile = g_sPathManager.GetExtendFS()->OpenFile(
            sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED,
            openError);
        if (pFile != nullptr)
            pReader.reset(QvDataReaderRef::Create(pFile));
    }
    if (!pReader) {
        // Only a file that is gone makes its row invalid; any other failure
        // leaves the row as it is.
        if (IsMissingError(openError)) {
            row.eResult = SLibFileRow::kMissing;
        } else {
            row.eResult = SLibFileRow::kOpenFailed;
            row.pError = std::make_unique<CApiError>(openError);
        }
        return;
    }
    extendfs::CDataHeader header;
    CApiError headerError;
    // A header that cannot be read says nothing about the link, so it is kept apart from kNoLink,
    // which leads to removal.
    if (!extendfs::ReadFileHeaderFromReader(*pReader->Get(), header, headerError))
        row.eResult = SLibFileRow::kHeaderFailed;
    else
        row.eResult = (header.fileFlags & kLinkBits) == 0 ? SLibFileRow::kNoLink : SLibFileRow::kSound;
}

} // namespace

// Works batch by batch: rows are fetched on this thread, their files read by several, and the
// findings handled here again once all readers have finished. The sort order puts rows of one set
// and directory next to each other, so a reader can reuse its open stores.
void CCleanLibrary::CheckLibFilesRows(size_t nBatchRows)
{
    if (IsStopRequested())
        return;
    if (nBatchRows < 1)
        nBatchRows = 1;
    CApiError error;
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT account_id, box_id, req_id, bckappl_id, dir_id, file_id, gen_id FROM lib_files "
                    "ORDER BY account_id, box_id, req_id, bckappl_id, dir_id";
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(select, error);
    if (!rows) {
        AddError(error);
        return;
    }
    const int nStores = static_cast<int>(Settings().GetLong(configid::kDataWriterLimit));
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    // Sized once and never resized afterwards, so the readers can write to separate elements
    // without a lock.
    std::vector<SLibFileRow> batch(nBatchRows);
    int64_t nQueued = 0;
    bool bMore = true;
    while (bMore && !IsStopRequested()) {
        size_t nRows = 0;
        while (nRows < nBatchRows && rows->Next() == 0) {
            SLibFileRow& row = batch[nRows++];
            for (int n = 0; n < 7; ++n)
                row.ids[n] = sysdb::ColumnLong(*rows, n);
            // The elements are reused from batch to batch. Without this a row that a stop left
            // unread would show the result of an earlier one.
            row.eResult = SLibFileRow::kNotChecked;
            row.pError.reset();
        }
        // A short batch is the last. When the row count is an exact multiple of the batch size,
        // one more round finds no rows and ends the loop.
        bMore = nRows == nBatchRows;
        if (nRows == 0)
            break;

        // The readers take chunks of the batch in turn; each keeps the open
        // stores of its own rows.
        std::atomic<size_t> nNext{0};
        auto read = [&] {
            SLibFileReader reader;
            for (;;) {
                // Each fetch_add hands out a different block of 64 rows, so no two readers touch
                // the same row. A stop is seen between blocks; a block already taken is finished.
                const size_t nFirst = nNext.fetch_add(kLibFilesChunk);
                if (nFirst >= nRows || IsStopRequested())
                    break;
                const size_t nEnd = std::min(nRows, nFirst + kLibFilesChunk);
                for (size_t n = nFirst; n < nEnd; ++n)
                    CheckLibFileRow(batch[n], reader, nStores);
            }
        };
        const size_t nChunks = (nRows + kLibFilesChunk - 1) / kLibFilesChunk;
        // This thread reads too, so one fewer is started: 100 rows make 2 chunks and 1 extra
        // thread, 4096 rows make 64 chunks and 3 extra, and up to 64 rows are read without any.
        const int nExtra = static_cast<int>(std::min<size_t>(kLibFilesReaders, nChunks)) - 1;
        CThreadGroup readers;
        for (int n = 0; n < nExtra; ++n)
            StartGroupThread(readers, read, __FILE__, __LINE__);
        read();
        // The threads use batch, nNext and other locals by reference, so they must have ended
        // before the results are read or these variables go out of scope.
        readers.JoinAll();

        // The findings in row order, as a row-by-row check makes them.
        for (size_t n = 0; n < nRows; ++n) {
            SLibFileRow& row = batch[n];
            const int64_t* ids = row.ids;
            bool bInvalid = false;
            switch (row.eResult) {
            case SLibFileRow::kNotChecked:
            case SLibFileRow::kSound:
                break;
            case SLibFileRow::kMissing:
                // Asked here rather than by the readers, because the probe's state belongs to the
                // activity's thread. While a location fails it, missing files leave their rows
                // alone.
                bInvalid = LocationsMounted();
                break;
            case SLibFileRow::kNoLink:
                bInvalid = true;
                break;
            case SLibFileRow::kOpenFailed:
                AddError(*row.pError);
                break;
            case SLibFileRow::kHeaderFailed: {
                std::string sPath;
                g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]);
                AddKeyError(kLibraryErrorType, "QVERR_FAILED_GET_FILE_HEADER", sPath);
                break;
            }
            }
            // Without an installed queue the rows are still checked and failures reported, but no
            // removal is requested. Only accepted requests are counted.
            if (bInvalid && pQueues &&
                pQueues->QueueLibFilesRemoval(ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]))
                ++nQueued;
        }
    }
    if (nQueued > 0) {
        CApiError info;
        SetKeyError(info, kLibraryInformationType, "QVERR_DELETED_INVALID_LIB_FILES_REC", nQueued);
        AddError(info);
    }
}

void CCleanLibrary::DeleteOrphanedLink(const std::string& sPath)
{
    CFirstErrorHolder holder;
    if (g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), &holder)) {
        CApiError info;
        SetKeyError(info, kLibraryInformationType, "RODOZIRIZ_DELETE_ORPHAN_LINK_INF", sPath);
        AddError(info);
    } else {
        AddKeyError(kLibraryErrorType, "RODOZIRIZ_DELETE_ORPHAN_LINK_ERR", sPath);
        if (holder.m_bSet)
            AddError(holder.m_First);
    }
}

// Walks one library, that of the account when nClientId is 0, and reads each entry's header to see
// what it links to. Entries without link bits are stored files and are passed over.
void CCleanLibrary::CheckLibraryLinks(int64_t nAccountId, int64_t nClientId)
{
    std::string sLibrary;
    g_sPathManager.GetAccountPath(sLibrary, nAccountId, nClientId);
    CApiError existError;
    if (!g_sPathManager.GetExtendFS()->CheckExists(sLibrary.c_str(), existError))
        return;
    CFirstErrorHolder listHolder;
    std::unique_ptr<extendfs::CIDIterator> pEntries =
        g_sPathManager.NewSubElementsIterator(&listHolder, nAccountId, nClientId);
    if (!pEntries) {
        CApiError error;
        SetKeyError(error, kLibraryErrorType, "QVERR_FAIL_GET_LIBRARY_SUB_ELEMENTS", nAccountId, nClientId);
        AddError(error);
        return;
    }
    int64_t nId = 0;
    while (!IsStopRequested() && pEntries->Next(&nId, nullptr)) {
        std::string sPath;
        g_sPathManager.GetIdDirName(sPath, nAccountId, nClientId, nId);
        SetStatusText(kMonitorKindProgress, CFixedLocalizedString(sPath));
        extendfs::CDataHeader header;
        if (!ReadFileHeaderByPath(sPath, header, 0, extendfs::g_DefaultScanModeInfo, nullptr)) {
            AddKeyError(kLibraryErrorType, "QVERR_FAILED_GET_FILE_HEADER", sPath);
            continue;
        }
        if ((header.fileFlags & kLinkBits) == 0)
            continue;
        // A target id below 1 can name no entry, so the link is reported before any path is built
        // from it.
        if (header.libraryLinkId < 1) {
            AddKeyError(kLibraryErrorType, "QVERR_INVALID_LIB_LINK_NEGATIVE", sPath);
        } else if ((header.fileFlags & kLinkToClientLibrary) != 0) {
            AddKeyError(kLibraryErrorType, "QVERR_INVALID_CLIENT_LIB_LINK", sPath);
        } else if ((header.fileFlags & kLinkToAccountLibrary) != 0) {
            // An account library must not link to an account library. For client 12 of account 3
            // and link id 57 the target path is built from account 3, client 0 and id 57.
            if (nClientId == 0) {
                AddKeyError(kLibraryErrorType, "QVERR_INVALID_ACCOUNT_LIB_LINK", sPath);
                continue;
            }
            std::string sTarget;
            g_sPathManager.GetIdDirName(sTarget, nAccountId, 0, header.libraryLinkId);
            if (IsEntryGone(sTarget))
                DeleteOrphanedLink(sPath);
        } else {
            std::string sTarget;
            g_sPathManager.GetIdDirName(sTarget, 0, 0, header.libraryLinkId);
            if (IsEntryGone(sTarget)) {
                DeleteOrphanedLink(sPath);
                continue;
            }
            extendfs::CDataHeader target;
            CApiError existsAgain;
            // IsEntryGone also answers false for a target that could not be checked, so existence
            // is asked again before the header is read. The header then shows whether the target
            // is itself a link, which is reported but not deleted.
            if (!g_sPathManager.GetExtendFS()->CheckExists(sTarget.c_str(), existsAgain))
                continue; // not proven gone: left alone (the failure is recorded)
            if (!ReadFileHeaderByPath(sTarget, target, 0, extendfs::g_DefaultScanModeInfo, nullptr))
                AddKeyError(kLibraryErrorType, "QVERR_FAILED_TO_READ_FILE_HEADER", sTarget);
            else if ((target.fileFlags & kLinkBits) != 0)
                AddKeyError(kLibraryErrorType, "QVERR_LINK_INSIDE_PUBLIC_LIB", sTarget);
        }
    }
}

// On success pLock holds the lock that is meant for the CCleanLibrary constructor.
bool LockLibraryForCleaning(std::shared_ptr<CBackupSetLock>& pLock, CApiError& error)
{
    return GetQvDirector().LockBackupSet(CCleanLibrary::kLockAccountId, CCleanLibrary::kLockClientId,
                                         CCleanLibrary::kLockSetId, kLockModeReadWrite, CCleanLibrary::kLockType,
                                         ActivityName(), pLock, error, -1, false);
}
