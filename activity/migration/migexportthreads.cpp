// The export's scan thread (the stored tree walked into copy tasks and
// folder descriptions, the client's dump files, the library phase) and its
// copy threads (one file copied or moved per task, its item queued).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "activity/migration/migcopy.h"
#include "activity/migration/migexport.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/diriterator.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/relocation.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "system/stores/filestore.h"
#include "system/streams/pathdirectories.h"

namespace migexportthreads {

constexpr size_t kCopyBlock = 65536;

bool PathExists(const std::string& sPath)
{
    struct stat st {};
    return lstat(sPath.c_str(), &st) == 0;
}

// The stored-file header of a file already moved out: its first block
// decoded, its size the bytes written.
bool ReadMovedHeader(const std::string& sPath, std::vector<unsigned char>& buffer, extendfs::CDataHeader& header,
                     int64_t& rnBytes, CApiError& error)
{
    const int fd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        return false;
    }
    struct stat st {};
    const ssize_t nRead = fstat(fd, &st) == 0 ? read(fd, buffer.data(), buffer.size()) : -1;
    if (nRead < 0) {
        error.SetSystemError();
        error.AddErrorText(sPath.c_str());
        close(fd);
        return false;
    }
    close(fd);
    rnBytes = static_cast<int64_t>(st.st_size);
    if (nRead == 0)
        return true;
    if (extendfs::DecodeDataHeader(header, buffer.data(), static_cast<unsigned>(nRead), error) <= 0) {
        if (error.m_nNumber == 0)
            SetKeyError(error, 0x301, "QVERR_SHORT_FILE_HEADER_READ");
        error.AddErrorText(sPath.c_str());
        return false;
    }
    return true;
}

} // namespace migexportthreads

using namespace migexportthreads;

struct CQvMigExport::OpenStore {
    std::unique_ptr<CFileStore> pStore;
    // (client, set, application, directory) of the store; -1 for none.
    std::tuple<int64_t, int64_t, int64_t, int64_t> key{-1, -1, -1, -1};
    bool bOpen = false;
};

void CQvMigExport::ScanErrors::AddError(const CApiError& error)
{
    m_Owner.AddError(error);
    if (error.m_nType < 0x300)
        return;
    // A folder gone from every answering location held nothing to copy.
    if (IsStoredAbsence(error) && ProbeStorageLocations(*g_sPathManager.GetExtendFS(), &m_Owner))
        return;
    m_Owner.m_nMissedFiles.fetch_add(1);
}

std::string CQvMigExport::ExportPath(int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId,
                                     int64_t nFileId, int64_t nGeneration) const
{
    return MigExportPath(m_sDirectory, !IsClientExport(), nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                         nGeneration);
}

bool CQvMigExport::QueueTask(const ExportTask& task)
{
    std::unique_lock<std::mutex> queue(m_QueueMutex);
    m_QueueCondition.wait(queue, [this] { return IsStopRequested() || m_Tasks.size() < kQueueBound; });
    if (IsStopRequested())
        return false;
    m_Tasks.push_back(task);
    m_QueueCondition.notify_all();
    return true;
}

void CQvMigExport::ExportFolder(int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId)
{
    const std::string sDestination = ExportPath(nClientId, nSetId, nApplicationId, nDirectoryId);
    if (m_nScanState == 1 &&
        m_ExportedFolders.count(std::make_tuple(nClientId, nSetId, nApplicationId, nDirectoryId)) != 0)
        return;
    CApiError error;
    if (!CreatePathDirectories(sDestination, error)) {
        AddError(error);
        return;
    }
    std::string sStored;
    g_sPathManager.GetSetPath(sStored, m_nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId);
    int64_t nObjects = nDirectoryId > 0 ? 2 : 1;
    int64_t nSize = 0;
    CDirDesc description(g_sPathManager.GetExtendFS());
    if (!description.Load(sStored, error, extendfs::g_DefaultScanModeInfo, this)) {
        AddError(error);
    } else if (!description.SaveToEncStream(sDestination, error, nullptr, 0)) {
        AddError(error);
    } else {
        struct stat st {};
        if (stat(GetDirDescPath(sDestination).c_str(), &st) == 0)
            nSize = static_cast<int64_t>(st.st_size);
        nObjects += 1;
        if (nDirectoryId > 0)
            SetStatusText(4, CFixedLocalizedString(description.text1));
        else if (nApplicationId < 1)
            SetStatusText(3, CFixedLocalizedString(sStored + " - " + description.text1));
    }
    ExportItem item;
    item.m_nAccountId = m_nAccountId;
    item.m_nClientId = nClientId;
    item.m_nSetId = nSetId;
    item.m_nApplicationId = nApplicationId;
    item.m_nDirectoryId = nDirectoryId;
    item.m_nKind = 120;
    item.m_nLibraryId = nObjects;
    item.m_nStoredSize = nSize;
    std::lock_guard<std::mutex> lock(m_ItemMutex);
    m_Items.push_back(item);
}

void CQvMigExport::QueueMovedFiles()
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(m_sDirectory) / migdump::kRootFile;
    std::error_code code;
    // The store of the directory last looked at: (set, application, directory).
    CFileStore store(&g_sPathManager);
    std::tuple<int64_t, int64_t, int64_t> storeDirectory{-1, -1, -1};
    fs::recursive_directory_iterator it(root, code), end;
    for (; !code && it != end && !IsStopRequested(); it.increment(code)) {
        if (!it->is_regular_file(code) || it->is_symlink(code))
            continue;
        // set/application/bucket/directory/file[.generation]
        std::vector<int64_t> ids;
        bool bLayout = true;
        for (const fs::path& part : fs::relative(it->path(), root, code)) {
            int64_t nId = 0, nGeneration = 0;
            if (!extendfs::ParseStoredName(part.string(), nId, nGeneration) ||
                (nGeneration != 0 && ids.size() < 4)) {
                bLayout = false;
                break;
            }
            ids.push_back(nId);
            if (ids.size() == 5)
                ids.push_back(nGeneration);
        }
        if (!bLayout || ids.size() != 6 || ids[2] != (ids[3] >> 14) + 1)
            continue;
        const CMigExportLedger::FileKey key(m_nClientId, ids[0], ids[4], ids[5]);
        if (m_ExportedFiles.count(key) != 0 || m_TreeFiles.count(key) != 0)
            continue;
        const auto directory = std::make_tuple(ids[0], ids[1], ids[3]);
        if (directory != storeDirectory) {
            storeDirectory = directory;
            CApiError ignored;
            store.Open(m_nAccountId, m_nClientId, ids[0], ids[1], ids[3], ignored, CFileStore::MODE_READ);
        }
        if (store.IsOpen() && store.HasEntry(ids[4], ids[5]))
            continue;
        m_TreeFiles.insert(key);
        ExportTask task;
        task.nAccountId = m_nAccountId;
        task.nClientId = m_nClientId;
        task.nSetId = ids[0];
        task.nApplicationId = ids[1];
        task.nDirectoryId = ids[3];
        task.nFileId = ids[4];
        task.nGeneration = ids[5];
        task.nKind = kTaskMovedFile;
        if (!QueueTask(task))
            return;
    }
}

void CQvMigExport::ScanClient(int64_t nClientId)
{
    auto sets = g_sPathManager.NewDirectoryIterator(&m_ScanErrors, m_nAccountId, nClientId);
    int64_t nSetId = 0;
    while (sets && !IsStopRequested() && sets->Next(&nSetId, nullptr)) {
        ExportFolder(nClientId, nSetId, 0, 0);
        auto applications = g_sPathManager.NewDirectoryIterator(&m_ScanErrors, m_nAccountId, nClientId, nSetId);
        int64_t nApplicationId = 0;
        while (applications && !IsStopRequested() && applications->Next(&nApplicationId, nullptr)) {
            ExportFolder(nClientId, nSetId, nApplicationId, 0);
            auto directories =
                g_sPathManager.NewDirectoryIterator(&m_ScanErrors, m_nAccountId, nClientId, nSetId, nApplicationId);
            int64_t nDirectoryId = 0;
            while (directories && !IsStopRequested() && directories->Next(&nDirectoryId, nullptr)) {
                ExportFolder(nClientId, nSetId, nApplicationId, nDirectoryId);
                auto files = g_sPathManager.NewDirectoryIterator(&m_ScanErrors, m_nAccountId, nClientId, nSetId,
                                                                 nApplicationId, nDirectoryId);
                int64_t nFileId = 0, nGeneration = 0;
                while (files && !IsStopRequested() && files->Next(&nFileId, &nGeneration)) {
                    const CMigExportLedger::FileKey key(nClientId, nSetId, nFileId, nGeneration);
                    if ((m_nScanState == 1 && m_ExportedFiles.count(key) != 0) || m_TreeFiles.count(key) != 0)
                        continue;
                    ExportTask task;
                    task.nAccountId = m_nAccountId;
                    task.nClientId = nClientId;
                    task.nSetId = nSetId;
                    task.nApplicationId = nApplicationId;
                    task.nDirectoryId = nDirectoryId;
                    task.nFileId = nFileId;
                    task.nGeneration = nGeneration;
                    task.nKind = kTaskStoredFile;
                    task.pLocation = files->GetCurrentLocation();
                    if (!QueueTask(task))
                        return;
                }
                if (files && !IsStopRequested() &&
                    !QueueStoreEntries(nClientId, nSetId, nApplicationId, nDirectoryId))
                    return;
            }
        }
    }
}

bool CQvMigExport::QueueStoreEntries(int64_t nClientId, int64_t nSetId, int64_t nApplicationId,
                                     int64_t nDirectoryId)
{
    std::vector<std::pair<int32_t, int32_t>> entries;
    {
        CFileStore store(&g_sPathManager);
        CApiError error;
        if (!store.Open(m_nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, error, CFileStore::MODE_READ)) {
            if (!store.GetPath().empty() && error.m_sText.find(store.GetPath()) == std::string::npos)
                error.AddErrorText(store.GetPath().c_str());
            AddError(error);
            m_nMissedFiles.fetch_add(1);
            return true;
        }
        if (!store.IsOpen())
            return true;
        store.ListEntries(entries);
        store.Close();
    }
    for (const auto& [nFileId, nGeneration] : entries) {
        const CMigExportLedger::FileKey key(nClientId, nSetId, nFileId, nGeneration);
        if ((m_nScanState == 1 && m_ExportedFiles.count(key) != 0) || m_TreeFiles.count(key) != 0)
            continue;
        ExportTask task;
        task.nAccountId = m_nAccountId;
        task.nClientId = nClientId;
        task.nSetId = nSetId;
        task.nApplicationId = nApplicationId;
        task.nDirectoryId = nDirectoryId;
        task.nFileId = nFileId;
        task.nGeneration = nGeneration;
        task.nKind = kTaskStoreEntry;
        if (!QueueTask(task))
            return false;
    }
    return true;
}

void CQvMigExport::ExportClientDumps(int64_t nClientId)
{
    std::string sStored;
    g_sPathManager.GetSetPath(sStored, m_nAccountId, nClientId);
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    CApiError error;
    auto listing = fs.ListDirectory(sStored.c_str(), error, extendfs::g_DefaultScanModeInfo, &m_ScanErrors);
    if (!listing) {
        // A client without a stored folder has no dumps either.
        if (!IsStoredAbsence(error))
            m_ScanErrors.AddError(error);
        return;
    }
    std::vector<std::string> names;
    std::string sName;
    while (listing->Next(sName))
        if (sName.find(".dmp") != std::string::npos)
            names.push_back(sName);
    listing.reset();
    for (const std::string& s : names) {
        std::string sDestination = m_sDirectory + migdump::kRootFile + "/";
        if (!IsClientExport())
            sDestination += std::to_string(nClientId) + "/";
        CApiError made;
        if (!CreatePathDirectories(sDestination, made)) {
            m_ScanErrors.AddError(made);
            continue;
        }
        sDestination += s;
        if (PathExists(sDestination))
            continue;
        if ((m_nFlags & kOptionMove) != 0 && nClientId == m_nClientId)
            extendfs::MoveEntryOut(fs, sDestination, sStored + s, &m_ScanErrors);
        else
            extendfs::CopyEntryOut(fs, sDestination, sStored + s, &m_ScanErrors);
    }
}

void CQvMigExport::ScanLibraries()
{
    std::set<int64_t> referenced;
    {
        std::lock_guard<std::mutex> lock(m_ItemMutex);
        referenced = m_ReferencedLibraries;
    }
    if (referenced.empty())
        return;
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        m_ScanErrors.AddError(error);
        return;
    }
    ApiPreparedStatement select;
    select.m_sSQL = "SELECT pub_id, first_sig, full_sig, account_id, box_id, file_size, qv_size FROM public_files";
    std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(pDatabase));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        m_ScanErrors.AddError(error);
        return;
    }
    CApiError made;
    CreatePathDirectories(m_sDirectory + "mig_lib/", made);
    while (!IsStopRequested() && rows->Next() == 0) {
        MigLibraryFileRow row;
        row.m_nPubId = sysdb::ColumnLong(*rows, 0);
        if (referenced.count(row.m_nPubId) == 0)
            continue;
        char signature[16] = {};
        rows->getBinary(1, signature, 16);
        row.m_sFirstSig.assign(signature, 16);
        rows->getBinary(2, signature, 16);
        row.m_sFullSig.assign(signature, 16);
        row.m_nAccountId = sysdb::ColumnLong(*rows, 3);
        row.m_nBoxId = sysdb::ColumnLong(*rows, 4);
        row.m_dFileSize = sysdb::ColumnDouble(*rows, 5);
        row.m_dStoredSize = sysdb::ColumnDouble(*rows, 6);
        {
            std::lock_guard<std::mutex> lock(m_ItemMutex);
            m_Libraries.push_back(row);
        }
        if (m_nScanState == 2 && m_ExportedLibraries.count(row.m_nPubId) != 0)
            continue;
        ExportTask task;
        task.nAccountId = row.m_nAccountId;
        task.nClientId = row.m_nBoxId;
        task.nLibraryId = row.m_nPubId;
        task.nKind = kTaskLibraryFile;
        if (!QueueTask(task))
            return;
    }
}

void CQvMigExport::ScanThread()
{
    if (m_nScanState != 2 && (m_nFlags & kOptionMove) != 0 && IsClientExport())
        QueueMovedFiles();
    if (m_nScanState != 2) {
        std::vector<int64_t> clients;
        if (IsClientExport()) {
            clients.push_back(m_nClientId);
        } else {
            auto it = g_sPathManager.NewDirectoryIterator(&m_ScanErrors, m_nAccountId);
            int64_t nClientId = 0;
            while (it && it->Next(&nClientId, nullptr))
                clients.push_back(nClientId);
        }
        for (int64_t nClientId : clients) {
            if (IsStopRequested())
                break;
            ScanClient(nClientId);
            ExportClientDumps(nClientId);
        }
    }
    // The library phase starts when every stored file is copied, so the
    // referenced library ids are complete.
    while (!IsStopRequested()) {
        bool bEmpty = false;
        {
            std::lock_guard<std::mutex> queue(m_QueueMutex);
            bEmpty = m_Tasks.empty();
        }
        bool bIdle = false;
        {
            std::lock_guard<std::mutex> count(m_CountMutex);
            bIdle = m_nRunning == m_nIdle + 1;
        }
        if (bEmpty && bIdle)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!IsStopRequested())
        ScanLibraries();
    {
        std::lock_guard<std::mutex> queue(m_QueueMutex);
        m_bScanFinished = true;
        m_QueueCondition.notify_all();
    }
    CountThread(-1, 0);
}

void CQvMigExport::CopyThread()
{
    std::vector<unsigned char> buffer(kCopyBlock);
    OpenStore store;
    while (!IsStopRequested()) {
        CountThread(0, 1);
        ExportTask task;
        bool bTask = false;
        {
            std::unique_lock<std::mutex> queue(m_QueueMutex);
            m_QueueCondition.wait(queue,
                                  [this] { return IsStopRequested() || m_bScanFinished || !m_Tasks.empty(); });
            if (!IsStopRequested() && !m_Tasks.empty()) {
                task = m_Tasks.front();
                m_Tasks.pop_front();
                bTask = true;
                m_QueueCondition.notify_all();
            }
        }
        CountThread(0, -1);
        if (!bTask)
            break;
        CopyTask(task, buffer, store);
    }
    store.pStore.reset();
    CountThread(-1, 0);
}

void CQvMigExport::CopyTask(const ExportTask& task, std::vector<unsigned char>& buffer, OpenStore& store)
{
    std::string sSource, sDestination;
    if (task.nKind == kTaskStoreEntry) {
        sDestination = ExportPath(task.nClientId, task.nSetId, task.nApplicationId, task.nDirectoryId, task.nFileId,
                                  task.nGeneration);
    } else if (task.nKind == kTaskStoredFile) {
        g_sPathManager.GetSetPath(sSource, task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                                  task.nDirectoryId, task.nFileId, task.nGeneration);
        sDestination = ExportPath(task.nClientId, task.nSetId, task.nApplicationId, task.nDirectoryId, task.nFileId,
                                  task.nGeneration);
    } else if (task.nKind == kTaskMovedFile) {
        sDestination = ExportPath(task.nClientId, task.nSetId, task.nApplicationId, task.nDirectoryId, task.nFileId,
                                  task.nGeneration);
    } else if (task.nKind == kTaskLibraryFile) {
        g_sPathManager.GetIdDirName(sSource, task.nAccountId, task.nClientId, task.nLibraryId);
        sDestination = MigLibraryPath(m_sDirectory, task.nLibraryId);
    } else {
        return;
    }
    // Every return before the item is appended (or the file found empty)
    // counts the file as missed.
    struct MissedUnlessKept {
        std::atomic<int64_t>& nMissed;
        bool bKept = false;
        ~MissedUnlessKept()
        {
            if (!bKept)
                nMissed.fetch_add(1);
        }
    } kept{m_nMissedFiles};
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    int64_t nBytes = 0;
    CApiError error;
    // Only the exported client's own stored files move; library files
    // another client or the system owns are copied.
    const bool bMove = (m_nFlags & kOptionMove) != 0 && task.nKind == kTaskStoredFile &&
                       task.nAccountId == m_nAccountId && task.nClientId == m_nClientId;
    if (task.nKind == kTaskStoreEntry) {
        // One store open per thread, kept for the next entries of the same
        // directory; entries are copied, never moved.
        const auto key = std::make_tuple(task.nClientId, task.nSetId, task.nApplicationId, task.nDirectoryId);
        if (!store.pStore || store.key != key) {
            if (!store.pStore)
                store.pStore = std::make_unique<CFileStore>(&g_sPathManager);
            store.key = key;
            store.bOpen = store.pStore->Open(task.nAccountId, task.nClientId, task.nSetId, task.nApplicationId,
                                             task.nDirectoryId, error, CFileStore::MODE_READ);
            if (!store.bOpen) {
                AddError(error);
                return;
            }
        }
        if (!store.bOpen)
            return;
        sSource = store.pStore->GetPath() + " " + std::to_string(task.nFileId) + "." +
                  std::to_string(task.nGeneration);
        std::unique_ptr<QvBufferReader> pEntry = store.pStore->OpenEntry(task.nFileId, task.nGeneration, error);
        if (!pEntry) {
            error.AddErrorText(sSource.c_str());
            AddError(error);
            return;
        }
        const MigReadFunction read = [&pEntry](unsigned char* p, uint32_t nSize, CApiError& e) -> int64_t {
            return pEntry->Read(p, static_cast<int32_t>(nSize), e);
        };
        if (!CopyFileToExport(read, sSource, sDestination, buffer, header, nBytes, error)) {
            AddError(error);
            return;
        }
    } else if (task.nKind == kTaskMovedFile) {
        if (!ReadMovedHeader(sDestination, buffer, header, nBytes, error)) {
            AddError(error);
            return;
        }
    } else if (bMove) {
        if (!extendfs::MoveEntryOut(fs, sDestination, sSource, this,
                                    static_cast<extendfs::CStorageLocation*>(task.pLocation)))
            return;
        if (!ReadMovedHeader(sDestination, buffer, header, nBytes, error)) {
            AddError(error);
            return;
        }
    } else {
        extendfs::ExtendBinaryFile* pFile =
            fs.OpenFile(sSource.c_str(), extendfs::CExtendFSManager::OPEN_READ, error);
        if (pFile == nullptr) {
            error.AddErrorText(sSource.c_str());
            AddError(error);
            return;
        }
        const MigReadFunction read = [pFile](unsigned char* p, uint32_t nSize, CApiError& e) -> int64_t {
            return pFile->Read(p, static_cast<int32_t>(nSize), e);
        };
        const bool bCopied = CopyFileToExport(read, sSource, sDestination, buffer, header, nBytes, error);
        CApiError closed;
        pFile->Close(closed);
        pFile->Release();
        if (!bCopied) {
            AddError(error);
            return;
        }
    }
    kept.bKept = true;
    if (nBytes < 1)
        return;
    ExportItem item;
    item.m_nAccountId = task.nAccountId;
    item.m_nClientId = task.nClientId;
    item.m_nSetId = task.nSetId;
    item.m_nApplicationId = task.nApplicationId;
    item.m_nDirectoryId = task.nDirectoryId;
    item.m_nFileId = task.nFileId;
    item.m_nGeneration = task.nGeneration;
    item.m_nKind = ExportItemKind(header.fileFlags, task.nKind == kTaskLibraryFile);
    item.m_nLibraryId = item.m_nKind == 101 ? task.nLibraryId : item.m_nKind == 103 ? header.libraryLinkId : 0;
    item.m_nProtectedSize = static_cast<int64_t>(header.fileSize);
    item.m_nStoredSize = nBytes;
    item.m_pLocation = task.pLocation;
    std::lock_guard<std::mutex> lock(m_ItemMutex);
    m_Items.push_back(item);
    if (item.m_nKind == 101)
        return;
    m_nStoredBytes += nBytes;
    m_nCopiedFiles += 1;
    if (item.m_nKind == 103)
        m_ReferencedLibraries.insert(item.m_nLibraryId);
}
