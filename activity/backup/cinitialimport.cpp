/*
 * Fills a backup set in storage from a seed folder that holds the same set as a tree of
 * applications, directories and generations, possibly enciphered. Run loads the library
 * information, queues the root item and lets its own thread and the extra workers take items from
 * one queue; each folder item queues the items below it, down to single generations. A generation
 * ends up in its directory's shared file store, as a link to a known library file, or as a file
 * moved or copied into storage. Small generations are counted once their store is forced to disk,
 * and FinishImport clears the set's waiting flag after everything else.
 */
#include "activity/backup/cinitialimport.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <ctime>
#include <list>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/monitorrecords.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/backupsets.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/libraryservice/publicfilestatus.h"
#include "system/libraryservice/storedfilerecord.h"
#include "system/sqlite/sqlitedb.h"
#include "system/sqlite/sqlitequery.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/streams/encfilestream.h"
#include "system/streams/filehelpers.h"
#include "system/streams/filestream.h"
#include "util/configids.h"
#include "util/settings.h"

namespace initialimport {

// The limit of 18 digits keeps the sum within 64 bits without an overflow test, since the largest
// value is 999999999999999999. Signs, blanks and zero are refused, and nValue changes on success
// alone.
bool ParsePositive(const std::string& sText, int64_t& nValue)
{
    if (sText.empty() || sText.size() > 18)
        return false;
    int64_t n = 0;
    for (char c : sText) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1)
        return false;
    nValue = n;
    return true;
}

// Splits at the first dot: "12.3" gives file 12 and generation 3. "12.3.4" fails because the
// second part still has a dot. A false result may leave nFile already set, so the outputs count
// only when true is returned.
bool ParseGenerationName(const std::string& sText, int64_t& nFile, int64_t& nGeneration)
{
    const size_t nDot = sText.find('.');
    if (nDot == std::string::npos)
        return false;
    return ParsePositive(sText.substr(0, nDot), nFile) && ParsePositive(sText.substr(nDot + 1), nGeneration);
}

}  // namespace initialimport

namespace {

using initialimport::ImportItem;
using initialimport::LibInfoEntry;
using initialimport::LibInfoKey;

constexpr int32_t kSeedErrorType = 0x301;
constexpr int32_t kSeedInfoType = 0x101;
constexpr int32_t kSeedWarningType = 0x201;
constexpr int32_t kSeedExceptionType = 0x305;
constexpr int kSeedStopReasonFault = 8;
constexpr int kSeedDirStoreBlock = 256;
// The three kinds are also the indexes into m_nKindFiles and m_nKindBytes, so they must stay 0 to
// 2 as long as those arrays are laid out this way.
constexpr int kSeedKindRegular = 0;
constexpr int kSeedKindDelta = 1;
constexpr int kSeedKindLibrary = 2;
constexpr const char kSeedActivityName[] = "IMPORT_INITBACKUP";
// LoadLibInfo reads these columns by position: 0 to 3 are the ids, 4 the size, 5 the full and 6
// the first signature. A change of order here needs the same change there.
constexpr const char kSeedLibInfoQuery[] =
    "SELECT appl_id, dir_id, file_id, gen_id, file_size, full_sig, first_sig FROM libinfo";

// Two minutes by default, shared by every import of the process. It bounds how long an idle worker
// sleeps before it looks at the queue and the stop request again without being woken.
std::atomic<int64_t> g_nIdleWaitMs{120000};

// File names are appended straight to the folder, so the slash has to be there.
std::string SeedFolderWithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

// Opens a seed file for reading: a regular file only, no symbolic link
// followed (also not for the last component).
bool OpenSeedFile(CQvEncFileStream& stream, const std::string& sPath, CApiError& error)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        extendfs::SetSystemErrorNumber(error, errno, sPath.c_str());
        return false;
    }
    // The check is made on the open descriptor and not on the path, so the file tested is the very
    // one that is read, even if the name is replaced in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        extendfs::SetSystemErrorNumber(error, EINVAL, sPath.c_str());
        return false;
    }
    if (!stream.Attach(fd, CQvBinaryFileStream::OPEN_READ, error)) {
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

// A seed folder must be a real directory: a symbolic link (which could lead
// out of the import roots) is refused.
bool CheckSeedFolder(const std::string& sFolder, CApiError& error)
{
    // With a slash at its end, lstat would resolve a link and report the directory behind it. The
    // slashes are removed so that the link itself is seen; a lone "/" is kept.
    std::string sPath = sFolder;
    while (sPath.size() > 1 && sPath.back() == '/')
        sPath.pop_back();
    struct stat st {};
    if (::lstat(sPath.c_str(), &st) != 0) {
        extendfs::SetSystemErrorNumber(error, errno, sFolder.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        extendfs::SetSystemErrorNumber(error, ENOTDIR, sFolder.c_str());
        return false;
    }
    return true;
}

// Reads exactly nSize bytes (fewer only at the end of the data).
bool ReadSeedFully(CQvEncFileStream& in, unsigned char* pOut, uint32_t nSize, uint32_t& nGot, CApiError& error)
{
    // One Read may deliver less than asked, hence the loop. Reaching the end of the data is not an
    // error here: the result is true with nGot below nSize, and a caller that needs all the bytes
    // must compare the two.
    nGot = 0;
    while (nGot < nSize) {
        if (!in.Read(pOut + nGot, nSize - nGot, error))
            return false;
        const int n = in.GetLastCount();
        if (n <= 0)
            break;
        nGot += static_cast<uint32_t>(n);
    }
    return true;
}

// The library flags are tested first, so a file that has both library and delta flags counts as a
// library file.
int SeedKindOf(uint64_t nFlags)
{
    if ((nFlags & extendfs::kFileFlagsLibrary) != 0)
        return kSeedKindLibrary;
    if ((nFlags & extendfs::kFileFlagDelta) != 0)
        return kSeedKindDelta;
    return kSeedKindRegular;
}

}  // namespace

// Takes effect for all running imports at their next wait; a worker already asleep finishes its
// old wait first.
void CInitialImport::SetIdleWait(std::chrono::milliseconds wait)
{
    g_nIdleWaitMs.store(wait.count());
}

// Copies the key, so the caller may drop its own. A negative worker count becomes 0, in which case
// the thread that calls Run does all the work.
CInitialImport::CInitialImport(const std::string& sSetName, int64_t nAccountId, int64_t nClientId,
                               int64_t nSetNumber, int64_t nMoveLocation, int32_t nWorkers,
                               const std::string& sFolder, const unsigned char* pKey, uint32_t nKeyLength,
                               std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType),
      m_nAccountId(nAccountId),
      m_nClientId(nClientId),
      m_nSetNumber(nSetNumber),
      m_nMoveLocation(nMoveLocation),
      m_nWorkers(nWorkers < 0 ? 0 : nWorkers),
      m_sFolder(SeedFolderWithSlash(sFolder)),
      m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetDescription(sSetName.c_str());
    m_nClientKey = nClientId;
    m_nSetKey = nSetNumber;
    if (pKey && nKeyLength > 0) {
        // A key longer than kMaxKey is cut to that length, which keeps the copy inside m_Key.
        m_nKeyLength = std::min(nKeyLength, kMaxKey);
        std::memcpy(m_Key, pKey, m_nKeyLength);
    }
    m_nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(nClientId));
    // The setting limits how many file stores the cache is created with; a missing or senseless
    // value below 1 is replaced by 2.
    int64_t nStores = Settings().GetLong(configid::kDataWriterLimit);
    if (nStores < 1)
        nStores = 2;
    m_pFileStores = std::make_unique<FileStoreCache>(this, nAccountId, nClientId, nSetNumber,
                                                     static_cast<int>(nStores), &g_sPathManager);
}

CInitialImport::~CInitialImport()
{
    // A plain memset on an object about to vanish could be optimised away; explicit_bzero is not,
    // so the key does not stay in freed memory.
    explicit_bzero(m_Key, sizeof(m_Key));
}

// Account, client and set are passed as 0, because the seed tree starts at the application level
// directly below m_sFolder.
std::string CInitialImport::SeedPath(int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) const
{
    std::string s = m_sFolder;
    g_sPathManager.GetSetPath(s, 0, 0, 0, nApp, nDir, nFile, nGen);
    return s;
}

// Takes the same ids as SeedPath but gives the place in storage. FinishImport calls it with
// application 0 for the folder of the set itself.
std::string CInitialImport::StoredPath(int64_t nApp, int64_t nDir, int64_t nFile, int64_t nGen) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_nAccountId, m_nClientId, m_nSetNumber, nApp, nDir, nFile, nGen);
    return s;
}

// Lets through at most one text per second for each worker unless bAlways is set. nLastReport is
// shared with the progress text of CopyStoredFile, so the two together keep to that rate.
void CInitialImport::Report(const std::string& sPath, Worker& worker, bool bAlways)
{
    const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    if (!bAlways && nNow == worker.nLastReport)
        return;
    worker.nLastReport = nNow;
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath.c_str()));
}

// Items that a worker has already taken are not in this figure.
int64_t CInitialImport::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Queue.size());
}

// Wakes sleeping workers so that they notice the stop now and not after the idle wait has run out.
void CInitialImport::OnStop()
{
    WakeIO();
}

void CInitialImport::WakeIO()
{
    // GetNextItem tests for a stop and goes to sleep under this mutex. Holding it here means no
    // worker can be between the two, where it would miss the wake-up.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueCond.notify_all();
}

// Run holds m_BodyMutex for its whole length, so this returns when the import body has ended, or
// at once if none is running. It does not ask for a stop by itself.
void CInitialImport::Interrupt()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
}

int64_t CInitialImport::ImportedFiles()
{
    std::lock_guard<std::mutex> lock(m_StatsMutex);
    return m_nImported;
}

int64_t CInitialImport::StoredBytes()
{
    std::lock_guard<std::mutex> lock(m_StatsMutex);
    return m_nStored;
}

// The order matters: the sizes, the directory store and the library information are set up before
// any worker starts, and the closing steps follow after all of them have been joined. Failures
// during setup are recorded, and the import goes on.
void CInitialImport::Run()
{
    std::lock_guard<std::mutex> body(m_BodyMutex);
    CApiError setError;
    int64_t nSetId = 0;
    if (::GetBackupSetId(m_nAccountId, m_nClientId, m_nSetNumber, nSetId, setError))
        SetBackupSet(nSetId);
    else
        AddError(setError);
    // Ties the lock on the backup set to this activity's id in the director.
    if (m_pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);
    m_Sizes.SetBackupSet(m_nClientId, m_nSetNumber);
    const std::string sName = g_ResourceReader.getActivityName(kSeedActivityName);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));

    m_pDirStore = std::make_unique<CDirStore>(m_nAccountId, m_nClientId, m_nSetNumber, &g_sPathManager,
                                              kSeedDirStoreBlock);
    CApiError storeError;
    if (!m_pDirStore->Load(storeError, CDirStore::MODE_READ_WRITE))
        AddError(storeError);
    CApiError libError;
    // Without library information FindLibInfo finds nothing, so the generations are imported with
    // their data and no links are made.
    if (!LoadLibInfo(libError))
        AddError(libError);

    // The item with all ids 0 stands for the root of the set. It must be queued before any worker
    // runs, since a worker that finds an empty queue and nobody busy takes the import as finished.
    QueueItems({ImportItem{}});
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(m_nWorkers));
    for (int32_t i = 0; i < m_nWorkers; ++i)
        threads.emplace_back([this] { ProcessItems(); });
    // This thread works as well, so m_nWorkers counts the additional threads: a value of 3 means
    // four threads taking items.
    ProcessItems();
    // This thread no longer counts as active, so those still asleep must compare the counters
    // again before they can be joined.
    WakeIO();
    for (std::thread& t : threads)
        t.join();
    // Directories whose items did not all run (a stop, an exception): what
    // their stores got is forced and counted now.
    std::vector<CImportStoreWaits::Directory> vLeft;
    // After the joins no worker can add to a directory any more, so what is taken here is final.
    m_StoreWaits.TakeAll(vLeft);
    for (CImportStoreWaits::Directory& directory : vLeft)
        SyncAndAccount(directory);
    // Has to follow the loop above, which still adds sizes for the directories left over.
    m_Sizes.Flush();

    CApiError finishError;
    if (!FinishImport(finishError))
        AddError(finishError);
    // The stores are given up after FinishImport, when no step needs them any longer.
    m_pDirStore.reset();
    m_pFileStores->Clear();
    {
        std::lock_guard<std::mutex> lock(m_StatsMutex);
        m_nFiles = m_nImported;
        m_dOnlineSize = static_cast<double>(m_nStored);
        PublishStatistics();
    }
    SetResultCode(0);
    ReportStopReason(sName.c_str());
}

// New items go to the front, inserted in reverse so that they come out in ascending order. With D
// waiting and A, B, C added, the order is A, B, C, D. The tree is thus worked through depth first,
// and the queue stays shorter than if every folder were opened before the first file.
void CInitialImport::QueueItems(const std::set<ImportItem>& items)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        m_Queue.push_front(*it);
    m_QueueCond.notify_all();
}

// Returns false when a stop is requested or when no work is left. Work is over when the queue is
// empty and every active worker is waiting, because only a busy worker could still queue items.
bool CInitialImport::GetNextItem(ImportItem& item)
{
    {
        // Counted before the queue is looked at, so that this worker is included in its own
        // comparison below. m_CountMutex is released first; where both are held, m_QueueMutex is
        // taken before it.
        std::lock_guard<std::mutex> counts(m_CountMutex);
        ++m_nWaiting;
    }
    bool bGot = false;
    {
        std::unique_lock<std::mutex> lock(m_QueueMutex);
        while (!IsStopRequested()) {
            int nActive = 0;
            int nWaiting = 0;
            {
                std::lock_guard<std::mutex> counts(m_CountMutex);
                nActive = m_nActive;
                nWaiting = m_nWaiting;
            }
            // With four active and three waiting, the fourth may be reading a folder and about to
            // queue its contents, so the others sleep on. At four and four nothing more can come.
            if (!m_Queue.empty() || nActive == nWaiting)
                break;
            m_QueueCond.wait_for(lock, std::chrono::milliseconds(g_nIdleWaitMs.load()));
        }
        if (!IsStopRequested()) {
            if (m_Queue.empty()) {
                // The worker that sees the end wakes the others, which would otherwise sleep until
                // their wait runs out.
                m_QueueCond.notify_all();
            } else {
                item = m_Queue.front();
                m_Queue.pop_front();
                bGot = true;
            }
        }
    }
    std::lock_guard<std::mutex> counts(m_CountMutex);
    --m_nWaiting;
    return bGot;
}

// The body of every worker, including the thread of Run. Each has its own buffer and report time,
// so the import functions share neither.
void CInitialImport::ProcessItems()
{
    {
        std::lock_guard<std::mutex> counts(m_CountMutex);
        // Must happen before the first GetNextItem, which compares the waiting workers with the
        // active ones.
        ++m_nActive;
    }
    Worker worker;
    // Allocated without throwing, so a lack of memory becomes a recorded error and this worker
    // ends while others may go on.
    worker.buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
    worker.nLastReport = static_cast<int64_t>(std::time(nullptr));
    if (!worker.buffer) {
        CApiError error;
        SetKeyError(error, kSeedErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kBufferSize));
        AddError(error);
    } else {
        ImportItem item;
        try {
            while (GetNextItem(item)) {
                CApiError error;
                // A failed item is recorded and the loop continues, so one bad file does not end
                // the import.
                if (!ProcessItem(item, worker, error))
                    AddError(error);
                // Reported for failed generations too: ImportDirectory announced every generation
                // it queued, and the directory's store is forced when the last of them is done.
                if (item.nFile > 0)
                    GenerationDone(item);
            }
        } catch (const std::exception& e) {
            CApiError error;
            error.m_nNumber = -1;
            error.m_nType = kSeedExceptionType;
            error.m_sText = e.what();
            AddError(error);
            // An exception ends the whole import and not just this worker. The generation that
            // threw never reaches GenerationDone; Run collects its directory afterwards.
            StopWithReason(kSeedStopReasonFault, e.what());
        }
    }
    std::lock_guard<std::mutex> counts(m_CountMutex);
    --m_nActive;
}

// The deepest id that is set decides what the item is: {5,0,0,0} is an application, {5,7,0,0} a
// directory, {5,7,12,3} a generation.
bool CInitialImport::ProcessItem(const ImportItem& item, Worker& worker, CApiError& error)
{
    if (item.nFile > 0)
        return ImportGeneration(item, worker, error);
    if (item.nDirectory > 0)
        return ImportDirectory(item.nApplication, item.nDirectory, worker, error);
    if (item.nApplication > 0)
        return ImportApplication(item.nApplication, worker, error);
    return ImportSetRoot(worker, error);
}

// SQLite opens a file by its name, so the seed's database is first deciphered into a temporary
// file. Failing to make that copy is an error for the caller.
bool CInitialImport::LoadLibInfo(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_LibMutex);
    const std::string sSeed = m_sFolder + "LibInfo.db";
    CQvEncFileStream in(m_nKeyLength ? m_Key : nullptr, m_nKeyLength);
    if (!OpenSeedFile(in, sSeed, error))
        return false;
    std::string sTemp;
    int fd = -1;
    if (!platformfs::FileTemporary(Settings().GetTempDir().c_str(), sTemp, fd, error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    // The deciphered copy is readable by the server only and goes on every
    // path out of here.
    struct Remove {
        // Refers to sTemp, which is declared earlier and therefore outlives this object.
        const std::string& s;
        ~Remove() { ::unlink(s.c_str()); }
    } remove{sTemp};
    ::fchmod(fd, 0600);
    CQvBinaryFileStream out;
    if (!out.Attach(fd, CQvBinaryFileStream::OPEN_WRITE, error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer) {
        SetKeyError(error, kSeedErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kBufferSize));
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    // Copies until a read delivers no more bytes.
    for (;;) {
        if (!in.Read(buffer.get(), kBufferSize, error)) {
            error.AddErrorText(sSeed.c_str());
            return false;
        }
        const int n = in.GetLastCount();
        if (n <= 0)
            break;
        if (!out.Write(buffer.get(), static_cast<uint32_t>(n), error)) {
            error.AddErrorText(sSeed.c_str());
            return false;
        }
    }
    // Both files are closed before SQLite opens the copy, so that everything written is in the
    // file and a late write error is still noticed.
    if (!out.Close(error) || !in.Close(error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    CSQLiteDB db("libinfo");
    CApiError dbError;
    // From here on a failure counts as having no further library information: the rows read so far
    // are kept, and files without an entry are imported without a library lookup.
    if (!db.Open(sTemp.c_str(), dbError))
        return true;
    std::unique_ptr<CSQLitePreparedQuery> query = db.CreateQuery(kSeedLibInfoQuery, dbError);
    if (query && query->Execute(dbError)) {
        bool bRow = false;
        while (query->Next(bRow, dbError) && bRow) {
            // The ids are 32 bits wide here, and FindLibInfo narrows its ids in the same way to
            // match.
            int32_t ids[4] = {};
            for (unsigned c = 0; c < 4; ++c)
                query->GetInt(c, ids[c]);
            LibInfoEntry entry;
            query->GetInt64(4, entry.nFileSize);
            unsigned nLength = 0;
            if (!query->GetBlob(6, entry.firstSig, sizeof(entry.firstSig), nLength, dbError) ||
                !query->GetBlob(5, entry.fullSig, sizeof(entry.fullSig), nLength, dbError))
                break;
            // If the same ids occur in two rows, the later row replaces the earlier one.
            m_LibInfo[LibInfoKey{ids[0], ids[1], ids[2], ids[3]}] = entry;
        }
    }
    // The statement is released before its database is closed.
    query.reset();
    db.Close(dbError);
    return true;
}

// Hands out a copy made under the lock, so the caller holds nothing that points into the map.
bool CInitialImport::FindLibInfo(const ImportItem& item, LibInfoEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_LibMutex);
    const auto it = m_LibInfo.find(LibInfoKey{static_cast<int32_t>(item.nApplication),
                                              static_cast<int32_t>(item.nDirectory), static_cast<int32_t>(item.nFile),
                                              static_cast<int32_t>(item.nGeneration)});
    if (it == m_LibInfo.end())
        return false;
    entry = it->second;
    return true;
}

bool CInitialImport::SyncLocations(CApiError& error)
{
    extendfs::LocationMap locations;
    g_sPathManager.GetExtendFS()->GetLocationMap(locations);
    // A set, so a location that appears under several entries of the map is forced just once.
    std::set<extendfs::CStorageLocation*> present;
    for (const auto& entry : locations) {
        // A location whose root is not there holds nothing of this import.
        struct stat st {};
        if (entry.second != nullptr && ::stat(entry.second->GetRootPath().c_str(), &st) == 0)
            present.insert(entry.second);
    }
    return extendfs::ForceLocationsToDisk(present, error);
}

// Compares the number of imported files with the number the seed declares, and clears the waiting
// flag if the import was not stopped. Must run after all workers have ended.
bool CInitialImport::FinishImport(CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_LibMutex);
        m_LibInfo.clear();
    }
    // Stays 0 if setinfo.dat cannot be read, and the summary is then a warning as soon as one file
    // was imported.
    int32_t nExpected = 0;
    {
        const std::string sInfo = m_sFolder + "setinfo.dat";
        CQvEncFileStream in(m_nKeyLength ? m_Key : nullptr, m_nKeyLength);
        CApiError readError;
        unsigned char record[28] = {};
        uint32_t nGot = 0;
        if (!OpenSeedFile(in, sInfo, readError) || !ReadSeedFully(in, record, sizeof(record), nGot, readError)) {
            AddError(readError);
        } else if (nGot < sizeof(record)) {
            SetKeyError(readError, kSeedErrorType, "QVERR_SHORT_DATA_READ");
            readError.AddErrorText(sInfo.c_str());
            AddError(readError);
        } else {
            // The declared number of files is stored in bytes 4 to 7, lowest byte first: 10 27 00
            // 00 in hexadecimal is 10000.
            nExpected = static_cast<int32_t>(static_cast<uint32_t>(record[4]) | (static_cast<uint32_t>(record[5]) << 8) |
                                             (static_cast<uint32_t>(record[6]) << 16) |
                                             (static_cast<uint32_t>(record[7]) << 24));
        }
    }
    const int64_t nImported = ImportedFiles();
    CApiError summary;
    // Equal numbers give an informational entry, different ones a warning: 1000 declared and 998
    // imported is a warning that shows both.
    SetKeyError(summary, nExpected == nImported ? kSeedInfoType : kSeedWarningType, "QVERR_INITIAL_BACKUP_IMPORTED_FILES",
                static_cast<int64_t>(nExpected), nImported);
    summary.AddErrorText(m_sFolder.c_str());
    AddError(summary);
    // A stopped import leaves before the descriptor is touched. The set goes on awaiting its
    // import, and a later run skips what storage already holds.
    if (IsStopRequested())
        return true;

    // The large generations, links and moved files were written unforced:
    // they are on disk before the set stops awaiting its import (a failure
    // leaves the flag, and the next request resumes the import).
    if (!SyncLocations(error))
        return false;
    const std::string sSet = StoredPath(0);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSet, error))
        return false;
    // Bit 8 is the flag for awaiting the import; the other flags of the set are kept as loaded.
    desc.flags &= ~static_cast<uint64_t>(8);
    // Any error counted during the activity leaves bit 4 behind in the set's descriptor.
    if (GetErrorCount() > 0)
        desc.flags |= 4;
    return desc.Save(sSet, error);
}

// Applications are the entries whose names are positive numbers; LibInfo.db and setinfo.dat are
// passed over by the same test.
bool CInitialImport::ImportSetRoot(Worker& worker, CApiError& error)
{
    Report(m_sFolder, worker, true);
    std::list<std::string> names;
    if (!CheckSeedFolder(m_sFolder, error) || !ListDirectoryEntries(m_sFolder, names, error))
        return false;
    std::set<ImportItem> items;
    for (const std::string& s : names) {
        ImportItem item;
        if (initialimport::ParsePositive(s, item.nApplication))
            items.insert(item);
    }
    QueueItems(items);
    return true;
}

// Takes over the application's descriptor, then collects its directories, which lie one level
// deeper in numbered bucket folders.
bool CInitialImport::ImportApplication(int64_t nApp, Worker& worker, CApiError& error)
{
    const std::string sSeed = SeedPath(nApp);
    Report(sSeed, worker, true);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!CheckSeedFolder(sSeed, error) || !desc.LoadFromEncStream(sSeed, error, m_nKeyLength ? m_Key : nullptr, m_nKeyLength))
        return false;
    CSimpleErrorHolder ignored;
    g_sPathManager.GetExtendFS()->CreateDirectory(StoredPath(nApp).c_str(), &ignored, m_nGroup, 0, false);
    // The descriptor is saved before any directory is queued, so no directory is imported below an
    // application whose descriptor failed.
    if (!m_pDirStore->Save(nApp, 0, desc, error))
        return false;
    std::list<std::string> buckets;
    if (!ListDirectoryEntries(sSeed, buckets, error))
        return false;
    std::set<ImportItem> items;
    for (const std::string& sBucket : buckets) {
        int64_t nBucket = 0;
        if (!initialimport::ParsePositive(sBucket, nBucket))
            continue;
        const std::string sBucketPath = sSeed + sBucket + "/";
        Report(sBucketPath, worker, false);
        // Listing many buckets can take long, so a stop is noticed between them. Nothing has been
        // queued at that point.
        if (IsStopRequested()) {
            SetKeyError(error, kSeedErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            error.AddErrorText(sBucketPath.c_str());
            return false;
        }
        std::list<std::string> dirs;
        // The directories are queued after the loop, so one unreadable bucket means that none of
        // this application's directories are imported.
        if (!CheckSeedFolder(sBucketPath, error) || !ListDirectoryEntries(sBucketPath, dirs, error))
            return false;
        for (const std::string& sDir : dirs) {
            ImportItem item;
            // The bucket is not kept in the item: SeedPath needs just the application and
            // directory ids.
            item.nApplication = nApp;
            if (initialimport::ParsePositive(sDir, item.nDirectory))
                items.insert(item);
        }
    }
    QueueItems(items);
    return true;
}

// Saves the directory's descriptor and queues the generations that storage does not hold yet. This
// comparison is what lets an interrupted import be repeated without storing files twice.
bool CInitialImport::ImportDirectory(int64_t nApp, int64_t nDir, Worker& worker, CApiError& error)
{
    const std::string sSeed = SeedPath(nApp, nDir);
    Report(sSeed, worker, false);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!CheckSeedFolder(sSeed, error) || !desc.LoadFromEncStream(sSeed, error, m_nKeyLength ? m_Key : nullptr, m_nKeyLength))
        return false;
    CSimpleErrorHolder ignored;
    extendfs::CStorageLocation* pLocation = nullptr;
    g_sPathManager.GetExtendFS()->CreateDirectory(StoredPath(nApp, nDir).c_str(), &ignored, m_nGroup, 0, false,
                                                  &pLocation);
    if (!m_pDirStore->Save(nApp, nDir, desc, error))
        return false;

    // What storage already holds is not imported again.
    std::set<std::pair<int64_t, int64_t>> existing;
    {
        // Generations can be stored in two ways, and both are gathered in one set: this walk finds
        // those with a file of their own, and the file store opened below lists the rest.
        CSimpleErrorHolder walkErrors;
        std::unique_ptr<extendfs::CIDIterator> it = g_sPathManager.NewDirectoryIterator(
            &walkErrors, m_nAccountId, m_nClientId, m_nSetNumber, nApp, nDir);
        int64_t nFile = 0;
        int64_t nGen = 0;
        while (it && it->Next(&nFile, &nGen))
            existing.insert({nFile, nGen});
    }
    {
        // Listed through a store of its own: the cache's store of the
        // directory must be the one opened for writing.
        CFileStore store(&g_sPathManager);
        CApiError listError;
        // A store that cannot be opened adds nothing to the set, and the seed's generations are
        // then compared with the single files alone.
        if (store.Open(m_nAccountId, m_nClientId, m_nSetNumber, nApp, nDir, listError, CFileStore::MODE_READ) &&
            store.IsOpen()) {
            std::vector<std::pair<int32_t, int32_t>> entries;
            store.ListEntries(entries);
            for (const auto& e : entries)
                existing.insert({e.first, e.second});
        }
        store.Close();
    }

    std::list<std::string> names;
    if (!ListDirectoryEntries(sSeed, names, error))
        return false;
    std::set<ImportItem> items;
    for (const std::string& s : names) {
        ImportItem item{nApp, nDir, 0, 0};
        // An entry that is not named like "12.3", such as a descriptor, is ignored.
        if (initialimport::ParseGenerationName(s, item.nFile, item.nGeneration) &&
            existing.count({item.nFile, item.nGeneration}) == 0)
            items.insert(item);
    }
    // Announced before the items are queued: another worker could otherwise finish a generation
    // before the directory's count is known.
    m_StoreWaits.Expect(nApp, nDir, items.size());
    QueueItems(items);
    return true;
}

// The worker that finishes the directory's last expected generation is handed all of its stores
// and entries, and forces them to disk for everyone.
void CInitialImport::GenerationDone(const ImportItem& item)
{
    CImportStoreWaits::Directory directory;
    if (m_StoreWaits.Done(item.nApplication, item.nDirectory, directory))
        SyncAndAccount(directory);
}

// Forces the stores once for the whole directory and not after each small file. The entries are
// counted only if every store was forced; otherwise each is recorded as an error under its own
// seed path.
void CInitialImport::SyncAndAccount(CImportStoreWaits::Directory& directory)
{
    CApiError error;
    bool bSynced = true;
    // Sync stands before the old result, so the remaining stores are still forced after one has
    // failed.
    for (const std::shared_ptr<CFileStore>& pStore : directory.vStores)
        bSynced = pStore->Sync(error) && bSynced;
    directory.vStores.clear();
    for (const CImportStoreWaits::Entry& entry : directory.vEntries) {
        if (bSynced) {
            AccountImportedFile(entry.nFlags, entry.nProtected, entry.nStored);
            continue;
        }
        CApiError entryError = error;
        entryError.AddErrorText(entry.sSeed.c_str());
        AddError(entryError);
    }
}

// Reads the header first, since its flags and sizes decide how the generation is stored. The order
// of the cases counts: small files go to the shared store before any library lookup, then a link
// is preferred to a move, and a move to a copy.
bool CInitialImport::ImportGeneration(const ImportItem& item, Worker& worker, CApiError& error)
{
    const std::string sSeed = SeedPath(item.nApplication, item.nDirectory, item.nFile, item.nGeneration);
    Report(sSeed, worker, false);
    CQvEncFileStream in(m_nKeyLength ? m_Key : nullptr, m_nKeyLength);
    if (!OpenSeedFile(in, sSeed, error))
        return false;
    const int64_t nDataSize = in.GetDataSize();
    uint32_t nGot = 0;
    // Asks for the largest possible header. A shorter file delivers less, and the decoder gets the
    // true number of bytes.
    if (!ReadSeedFully(in, worker.buffer.get(), extendfs::MaxDataHeaderSize(), nGot, error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    const int nHeaderSize = extendfs::DecodeDataHeader(header, worker.buffer.get(), nGot, error);
    if (nHeaderSize <= 0) {
        // The decoder may fail without an error of its own; one is supplied so that the record is
        // not empty.
        if (error.m_nNumber == 0)
            SetKeyError(error, kSeedErrorType, "QVERR_SHORT_DATA_READ");
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    // The header belongs to the stored data, so the paths that read the stream through must begin
    // at its first byte again.
    if (!in.Seek(0, 0, error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    // The size of the file that was backed up, as opposed to nDataSize, the bytes its generation
    // takes up in the seed.
    const auto nProtected = static_cast<int64_t>(header.fileSize);

    // The generation is read in one go and written as one entry, so kSmallGeneration must not
    // exceed kBufferSize. If no store can be opened, the generation is stored as a file of its own
    // further down.
    if (nDataSize <= kSmallGeneration && (header.fileFlags & extendfs::kFileFlagsDelta) == 0) {
        std::shared_ptr<CFileStore> pStore = m_pFileStores->Get(item.nApplication, item.nDirectory,
                                                                CFileStore::MODE_READ_WRITE);
        if (pStore && pStore->IsOpen()) {
            if (!ReadSeedFully(in, worker.buffer.get(), kBufferSize, nGot, error) ||
                (nGot > 0 && !pStore->WriteEntry(item.nFile, item.nGeneration, worker.buffer.get(),
                                                 static_cast<int32_t>(nGot), error))) {
                error.AddErrorText(sSeed.c_str());
                return false;
            }
            // Counted once the directory's store is on the disk.
            if (m_StoreWaits.Add(item.nApplication, item.nDirectory, pStore,
                                 CImportStoreWaits::Entry{header.fileFlags, nProtected, nDataSize, sSeed}))
                return true;
            // The entry was not taken up for the common sync, so this store is forced right away
            // and the file counted directly.
            if (!pStore->Sync(error)) {
                error.AddErrorText(sSeed.c_str());
                return false;
            }
            AccountImportedFile(header.fileFlags, nProtected, nDataSize);
            return true;
        }
    }

    const std::string sTarget = StoredPath(item.nApplication, item.nDirectory, item.nFile, item.nGeneration);
    StoredFileRecord record;
    const int64_t ids[7] = {m_nAccountId, m_nClientId, m_nSetNumber, item.nApplication, item.nDirectory,
                            item.nFile, item.nGeneration};
    std::copy(ids, ids + 7, record.ids);
    record.nBackupTime = header.backupTime;
    record.nLinkId = -1;
    initialimport::LibInfoEntry lib;
    // A generation listed in LibInfo.db is a candidate: its contents may already exist as a
    // library file, or may become one.
    const bool bCandidate = FindLibInfo(item, lib);
    bool bLinked = false;
    int64_t nStored = nDataSize;
    if (bCandidate) {
        record.nSize = lib.nFileSize;
        std::memcpy(record.trailer, lib.firstSig, sizeof(record.trailer));
        std::memcpy(record.digest, lib.fullSig, sizeof(record.digest));
        LibraryFileMatch match;
        if (!FindLibraryFile(match, lib.fullSig, 0, Settings().GetBool(configid::kCommonFilesAllAccounts),
                             m_nAccountId, error)) {
            error.AddErrorText(sSeed.c_str());
            return false;
        }
        if (match.bFound) {
            // Kept even if the match cannot be linked to, because the library step near the end
            // needs to know which file was found.
            record.nLinkId = match.nPublicId;
            // An id of 0 means that the library file is not limited to one client or account. A
            // file of another client of the same account is found but not linked.
            bLinked = (match.nClientId == 0 || match.nClientId == m_nClientId) &&
                      (match.nAccountId == 0 || match.nAccountId == m_nAccountId);
        }
        if (bLinked) {
            // The old library bits, among them bits 18 and 19 for client and account, are removed
            // before the new one is set. A mixture would be refused as a conflict when the link is
            // resolved.
            header.fileFlags &= ~static_cast<uint64_t>(0xEC000);
            // The narrowest owner decides: a client id gives a client link, an account id alone an
            // account link, neither a public one.
            header.fileFlags |= match.nClientId != 0    ? extendfs::kFileFlagClientLibrary
                                : match.nAccountId != 0 ? extendfs::kFileFlagAccountLibrary
                                                        : extendfs::kFileFlagPublicLibrary;
            header.libraryLinkId = match.nPublicId;
        }
    }
    // Only a plain seed file can be moved: an enciphered one must be
    // deciphered on the way in.
    const bool bMove = !bLinked && m_nMoveLocation > 0 && !in.IsEnciphered();
    if (bMove) {
        CApiError ignored;
        // Closed before the move, because the file itself changes its place and nothing more is
        // read from it.
        in.Close(ignored);
        if (!g_sPathManager.GetExtendFS()->MoveIntoStorage(sTarget.c_str(), sSeed, m_nMoveLocation, error)) {
            error.AddErrorText(sSeed.c_str());
            return false;
        }
    } else if (bLinked) {
        // The link: the changed header, the name and the block after it,
        // no data.
        const int64_t nNameBytes = static_cast<int64_t>(header.nameLength) * (header.nameIsUnicode ? 2 : 1);
        // A name of 10 Unicode characters takes 20 bytes; with an access control block of 100
        // bytes, 120 are copied.
        const int64_t nCopy = nNameBytes + static_cast<int64_t>(header.aclLength);
        if (!CopyLink(in, header, nHeaderSize, nCopy, sTarget, worker, error)) {
            error.AddErrorText(sSeed.c_str());
            return false;
        }
        // A link takes up just its header and these bytes, so the seed's data size would overstate
        // what was stored.
        nStored = static_cast<int64_t>(extendfs::DataHeaderSize(header)) + nCopy;
    } else if (!CopyStoredFile(in, sTarget, worker, error)) {
        error.AddErrorText(sSeed.c_str());
        return false;
    }
    // Follows the storing, so no record reaches the library queues for a generation that failed.
    // Without installed queues the import is complete without this step.
    if (std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues()) {
        if (bLinked) {
            record.nBackupTime = -1;
            pQueues->AddReceivedFile(record);
        } else if (bCandidate) {
            // A match that was found but could not be linked is invalidated, and this generation
            // is then offered as a new candidate without a link.
            if (record.nLinkId > 0) {
                CSimpleErrorHolder holder;
                InvalidatePublicFile(holder, record.nLinkId);
                for (const CApiError& e : holder.m_Errors)
                    AddError(e);
            }
            record.nLinkId = -1;
            pQueues->AddLibraryCandidate(record);
        }
    }
    // For a link the flags were changed above, so it is counted as a library file whatever the
    // seed's header said.
    AccountImportedFile(header.fileFlags, nProtected, nStored);
    return true;
}

// Writes the link in place of the full generation. An early return leaves the writer without the
// commit made at the end.
bool CInitialImport::CopyLink(CQvEncFileStream& in, const extendfs::CDataHeader& header, int nSeedHeaderSize,
                              int64_t nCopy, const std::string& sTarget, Worker& worker, CApiError& error)
{
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        g_sPathManager.GetExtendFS()->CreateFile(sTarget.c_str(), 0, error));
    if (!pWriter)
        return false;
    // The new header may differ in length from the seed's, so the input is placed after the old
    // header by nSeedHeaderSize and not by nEncoded.
    const int nEncoded = header.Encode(worker.buffer.get(), kBufferSize, true);
    if (nEncoded <= 0 || !pWriter->Write(worker.buffer.get(), nEncoded, error) ||
        !in.Seek(nSeedHeaderSize, 0, error)) {
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    int64_t nLeft = nCopy;
    while (nLeft > 0) {
        const auto nAsk = static_cast<uint32_t>(std::min<int64_t>(nLeft, kBufferSize));
        uint32_t nGot = 0;
        if (!ReadSeedFully(in, worker.buffer.get(), nAsk, nGot, error))
            return false;
        // The header promises these bytes, so here the end of the data is an error, unlike in
        // ReadSeedFully itself.
        if (nGot < nAsk) {
            SetKeyError(error, kSeedErrorType, "QVERR_SHORT_DATA_READ");
            error.AddErrorText(sTarget.c_str());
            return false;
        }
        if (!pWriter->Write(worker.buffer.get(), static_cast<int32_t>(nGot), error))
            return false;
        nLeft -= nGot;
    }
    CSimpleErrorHolder closeErrors;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &closeErrors)) {
        SetKeyError(error, kSeedErrorType, "QVERR_FILE_CLOSE_FAILED");
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    return true;
}

// Copies the whole stream block by block, deciphered if a key is in use, and commits it only when
// the full length has arrived.
bool CInitialImport::CopyStoredFile(CQvEncFileStream& in, const std::string& sTarget, Worker& worker,
                                    CApiError& error)
{
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        g_sPathManager.GetExtendFS()->CreateFile(sTarget.c_str(), 0, error));
    if (!pWriter)
        return false;
    const int64_t nTotal = in.GetDataSize();
    int64_t nDone = 0;
    for (;;) {
        // Tested before each block, so a large file does not hold up a stop. The copy is left
        // uncommitted.
        if (IsStopRequested()) {
            SetKeyError(error, kSeedErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            error.AddErrorText(sTarget.c_str());
            return false;
        }
        const int64_t nNow = static_cast<int64_t>(std::time(nullptr));
        if (nNow != worker.nLastReport) {
            worker.nLastReport = nNow;
            SetStatusText(kMonitorKindStatus,
                          CTranslatedLocalizedString("QVERR_REGULAR_VALIDATION_IN_PROGRESS", nDone, nTotal,
                                                     sTarget.c_str()));
        }
        if (!in.Read(worker.buffer.get(), kBufferSize, error)) {
            error.AddErrorText(sTarget.c_str());
            return false;
        }
        const int n = in.GetLastCount();
        if (n <= 0)
            break;
        if (!pWriter->Write(worker.buffer.get(), n, error)) {
            error.AddErrorText(sTarget.c_str());
            return false;
        }
        nDone += n;
    }
    // A read that delivers nothing ends the loop without an error, so a truncated seed file is
    // recognised here, before the commit.
    if (nDone != nTotal) {
        SetKeyError(error, kSeedErrorType, "QVERR_SHORT_DATA_READ");
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    CSimpleErrorHolder closeErrors;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &closeErrors)) {
        SetKeyError(error, kSeedErrorType, "QVERR_FILE_CLOSE_FAILED");
        error.AddErrorText(sTarget.c_str());
        return false;
    }
    return true;
}

// Called by several workers, hence the lock over all figures together. A link to a file of 1000000
// bytes that takes up 300 adds 300 to the stored bytes and 1000000 to the bytes of its kind.
void CInitialImport::AccountImportedFile(uint64_t nFlags, int64_t nProtected, int64_t nStored)
{
    std::lock_guard<std::mutex> lock(m_StatsMutex);
    m_Sizes.AddSize(nStored, nProtected);
    ++m_nImported;
    m_nStored += nStored;
    const int nKind = SeedKindOf(nFlags);
    ++m_nKindFiles[nKind];
    m_nKindBytes[nKind] += nProtected;
    PublishStatistics();
}

// The caller must hold m_StatsMutex, as Run and AccountImportedFile do; taking it here again would
// lock up. m_StatusMutex is taken inside it, and that order has to be kept.
void CInitialImport::PublishStatistics()
{
    // The monitor line: bytes by kind (library, regular, delta) and the
    // stored bytes, then the counts by kind; the other figures stay 0.
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        m_StatusMonitor.m_dCounter1 = static_cast<double>(m_nKindBytes[kSeedKindLibrary]);
        m_StatusMonitor.m_dCounter2 = static_cast<double>(m_nKindBytes[kSeedKindRegular]);
        m_StatusMonitor.m_dCounter3 = static_cast<double>(m_nKindBytes[kSeedKindDelta]);
        m_StatusMonitor.m_dCounter4 = static_cast<double>(m_nStored);
        m_StatusMonitor.m_nValue1 = m_nKindFiles[kSeedKindLibrary];
        m_StatusMonitor.m_nValue2 = m_nKindFiles[kSeedKindRegular];
        m_StatusMonitor.m_nValue3 = m_nKindFiles[kSeedKindDelta];
    }
    // Sent after m_StatusMutex has been released, with the figures already in place.
    SetStatus(kMonitorKindProgress);
}
