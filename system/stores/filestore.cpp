// The per-directory file store (filestore.h).
#include "system/stores/filestore.h"

#include <vector>

#include "api/eventlog.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedblockfile.h"
#include "util/configids.h"

namespace {

// Packs one directory's small file generations into a single store file, using a block-record core
// for the index and a separate handle for the file. Open works out the path, creates the file
// where the mode allows it and loads the index. Entry operations then go to the core and add the
// path and ids to an error; on a closed store, reading, writing, deleting and renaming are
// refused. CloseAndCompact ends the work by deleting an empty store or rewriting a damaged or
// wasteful one. The mutex is not recursive, so no method calls another locking one while holding
// it.
const char kSource[] = "cfilestore";

// Both ids must be above 0: key (5, 1) passes, (5, 0) does not. The directory store differs here,
// as its second id may be 0.
bool ValidFileStoreRecord(const stores::BlockRecordHeader& header)
{
    return header.key.nFirst > 0 && header.key.nSecond > 0;
}

const stores::BlockStoreLayout kFileStoreLayout = {
    "FILESTORE", 10, 10, 14, 18, 512, "FILEDATA", 0, &ValidFileStoreRecord, false, kSource, -1,
    stores::kMaxDataLength, stores::kWorkBufferSize,
};

}  // namespace

const stores::BlockStoreLayout& CFileStore::Layout() { return kFileStoreLayout; }

CFileStore::CFileStore(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager), m_Core(kFileStoreLayout) {}

CFileStore::~CFileStore() { Close(); }

// Expects m_mux to be held. Clearing m_bAbsent makes the next open look at the storage again;
// m_sPath stays, because CloseAndCompact needs it after closing and later error texts name it.
void CFileStore::CloseLocked()
{
    m_Core.Reset();
    m_File.Release();
    m_bAbsent = false;
}

void CFileStore::Close()
{
    std::lock_guard<std::mutex> lock(m_mux);
    CloseLocked();
}

bool CFileStore::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen();
}

bool CFileStore::IsAbsent()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return !m_File.IsOpen() && m_bAbsent;
}

void CFileStore::AddEntryTexts(CApiError& error, int64_t nFileId, int64_t nGenerationId) const
{
    error.AddErrorText(m_sPath.c_str());
    const CTranslatedLocalizedString text("QVERR_INFO_FILE_GENERATION_ID", CFormattableData(nFileId),
                                          CFormattableData(nGenerationId));
    error.AddErrorText(text.m_sText.c_str());
}

// Called with m_mux held, so it asks m_File directly; IsOpen would lock the mutex a second time.
// True means refused, and the caller returns its failure value at once.
bool CFileStore::RefusedClosed(CApiError& error, int64_t nFileId, int64_t nGenerationId) const
{
    if (m_File.IsOpen())
        return false;
    SetKeyError(error, stores::kStoreErrorType, "QVERR_FILE_ALREADY_CLOSED");
    AddCheckpointText(error, kSource, __LINE__);
    AddEntryTexts(error, nFileId, nGenerationId);
    return true;
}

bool CFileStore::Open(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                      int64_t nDirectoryId, CApiError& error, int nMode, int64_t nLocationHint, uint8_t nScanMode,
                      bool bCloseFirst)
{
    // Close takes the mutex itself, so it has to run before the lock below.
    if (bCloseFirst)
        Close();
    std::lock_guard<std::mutex> lock(m_mux);
    // An open store keeps the file and access it already has; the ids, mode and hint of this call
    // are not looked at.
    if (m_File.IsOpen())
        return true;
    const bool bMayStayClosed = nMode == MODE_READ || nMode == MODE_WRITE_EXISTING;
    if (bMayStayClosed && m_bAbsent)
        return true;

    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, nAccountId, nBoxId, nSetId, nApplicationId, nDirectoryId);
    platformfs::AddLastSlash(m_sPath);
    m_sPath += "_file_store";

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    extendfs::CStorageLocation* pStart = nullptr;
    if (nLocationHint != 0) {
        // The lookup's error goes into a throwaway object, so an unknown hint does not by itself
        // fail the open.
        CApiError ignored;
        pStart = pFS->FindLocation(nLocationHint, ignored);
    }
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = nScanMode != 0;
    const long nGroup = stores::StoreFileGroup(m_sPath);

    if (pFS->CheckExists(m_sPath.c_str(), error, pStart, scanMode)) {
        m_bAbsent = false;
    } else {
        m_bAbsent = true;
        if (bMayStayClosed) {
            error.Clear();
            return true;
        }
        // Modes 1 and 3 create an empty file and then open it for reading and
        // writing, so that the entries written can be read back.
        const stores::EmptyFileResult created =
            stores::CreateEmptyStoreFile(pFS, m_sPath, error, pStart, scanMode, nGroup);
        // Any result but kNotOpened means the file now exists, even if closing it failed, so the
        // open below can ask for read access too.
        if (created != stores::EmptyFileResult::kNotOpened)
            m_bAbsent = false;
        if (created == stores::EmptyFileResult::kNotClosed)
            stores::AddStoreTrail(error, kSource, __LINE__, m_sPath);
        if (created != stores::EmptyFileResult::kCreated)
            LogApiError(error, "", 0, "");
        // A creation problem is only logged; the open below decides whether this call succeeds.
        error.Clear();
    }

    // Mode 0 on an existing file asks for reading, mode 3 for reading and writing, also on a file
    // just created. m_bAbsent is still true here only when creation could not open the file, and
    // then write access alone is requested.
    int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    if (m_bAbsent)
        nFlags = extendfs::ExtendBinaryFile::FLAG_WRITE | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    else if (nMode != MODE_READ)
        nFlags |= extendfs::ExtendBinaryFile::FLAG_WRITE;
    if (!stores::OpenStoreFile(m_File, pFS, m_sPath, nFlags, error, pStart, scanMode, nGroup)) {
        stores::AddStoreTrail(error, kSource, __LINE__, m_sPath);
        return false;
    }
    m_bAbsent = false;
    if (!stores::LoadStoreFile(m_Core, m_File, nMode != MODE_READ, m_sPath, error)) {
        // Without this, a store whose index failed to load would count as open and the next Open
        // without bCloseFirst would return true at once. The mutex is held, hence not Close.
        CloseLocked();
        return false;
    }
    return true;
}

bool CFileStore::HasEntry(int64_t nFileId, int64_t nGenerationId)
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen() && m_Core.HasEntry({nFileId, nGenerationId});
}

void CFileStore::ListEntries(std::vector<std::pair<int32_t, int32_t>>& vOut)
{
    std::lock_guard<std::mutex> lock(m_mux);
    vOut.clear();
    std::vector<stores::BlockKey> vKeys;
    m_Core.ListEntries(vKeys);
    // The index keeps 64-bit ids and the output 32-bit ones; the values fit because the record
    // stores them as signed 32-bit.
    for (const auto& key : vKeys)
        vOut.emplace_back(key.nFirst, key.nSecond);
}

int32_t CFileStore::ReadEntry(int64_t nFileId, int64_t nGenerationId, char* pBuffer, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (RefusedClosed(error, nFileId, nGenerationId))
        return -1;
    const int32_t n = m_Core.ReadEntry({nFileId, nGenerationId}, pBuffer, nullptr, error);
    if (n < 0)
        AddEntryTexts(error, nFileId, nGenerationId);
    return n;
}

// Takes no lock of its own, since ReadEntry does. The buffer has the largest entry size because
// the length is known only after the read.
std::unique_ptr<QvBufferReader> CFileStore::OpenEntry(int64_t nFileId, int64_t nGenerationId, CApiError& error)
{
    std::vector<char> buffer;
    try {
        buffer.resize(stores::kMaxDataLength);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_NOT_ENOUGH_MEMORY", stores::kMaxDataLength);
        AddEntryTexts(error, nFileId, nGenerationId);
        return nullptr;
    }
    const int32_t n = ReadEntry(nFileId, nGenerationId, buffer.data(), error);
    if (n < 0)
        return nullptr;
    return std::make_unique<QvBufferReader>(buffer.data(), n);
}

bool CFileStore::WriteEntry(int64_t nFileId, int64_t nGenerationId, const void* pData, int32_t nLength,
                            CApiError& error, int64_t* pnStoredChange)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (RefusedClosed(error, nFileId, nGenerationId))
        return false;
    // Asked before the write, while the old length can still be found. Replacing 300 bytes with
    // 500 adds 200 to the caller's total; a failed write leaves the total untouched.
    const int32_t nReplaced = pnStoredChange != nullptr ? m_Core.EntryLength({nFileId, nGenerationId}) : 0;
    if (!m_Core.WriteEntry({nFileId, nGenerationId}, 0, pData, nLength, error)) {
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    if (pnStoredChange != nullptr)
        *pnStoredChange += static_cast<int64_t>(nLength) - nReplaced;
    return true;
}

bool CFileStore::Sync(CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    // No single entry is concerned, so the error text carries the ids 0 and 0.
    if (RefusedClosed(error, 0, 0))
        return false;
    if (!m_File.Sync(error)) {
        error.AddErrorText(m_sPath.c_str());
        return false;
    }
    return true;
}

bool CFileStore::DeleteEntry(int64_t nFileId, int64_t nGenerationId, CApiError& error, int64_t* pnStoredChange)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (RefusedClosed(error, nFileId, nGenerationId))
        return false;
    // Has to be read before the entry is gone. Deleting one of 300 bytes takes 300 off the total,
    // and only once the core reports success.
    const int32_t nLength = pnStoredChange != nullptr ? m_Core.EntryLength({nFileId, nGenerationId}) : 0;
    if (!m_Core.DeleteEntry({nFileId, nGenerationId}, error)) {
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    if (pnStoredChange != nullptr)
        *pnStoredChange -= nLength;
    return true;
}

bool CFileStore::RenameEntry(int64_t nFileId, int64_t nGenerationId, int64_t nNewFileId, int64_t nNewGenerationId,
                             CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (RefusedClosed(error, nFileId, nGenerationId))
        return false;
    if (!m_Core.RenameEntry({nFileId, nGenerationId}, {nNewFileId, nNewGenerationId}, error)) {
        // The texts name the old key, even when the new one caused the failure.
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    return true;
}

bool CFileStore::CloseAndCompact(CApiError& error)
{
    // IsOpen and Close each lock for themselves, so this method must not hold the mutex across its
    // steps.
    if (!IsOpen())
        return true;
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    if (m_Core.EntryCount() == 0) {
        // The file is released before it is deleted. A failed deletion is dropped and the call
        // still succeeds.
        Close();
        CSimpleErrorHolder dropped;
        pFS->DeleteFile(m_sPath.c_str(), &dropped);
        return true;
    }
    if (!m_Core.IsDamaged() && stores::FreeShareWithinLimit(m_Core, configid::kFileStoreRewrite)) {
        Close();
        return true;
    }
    // A size outside the limits is replaced by the default of 512; a valid one, such as 1024,
    // carries over to the new file.
    int nBlockSize = m_Core.GetBlockSize();
    if (nBlockSize < stores::kMinBlockSize || nBlockSize > stores::kMaxBlockSize)
        nBlockSize = kFileStoreLayout.nDefaultBlockSize;
    // Close is handed over as a callback rather than called first, so that a failed rewrite can
    // leave the old store open.
    return stores::WriteCompactedStoreFile(pFS, m_sPath, m_Core, kFileStoreLayout, nBlockSize, 0,
                                           [this] { Close(); }, error);
}

bool CFileStore::IsDamaged()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.IsDamaged();
}

int CFileStore::GetBlockSize()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.GetBlockSize();
}

int64_t CFileStore::GetEndOffset()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.GetEndOffset();
}

size_t CFileStore::FreeCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.FreeCount();
}
