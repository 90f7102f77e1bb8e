// The per-directory file store (filestore.h).
#include "system/stores/filestore.h"

#include <vector>

#include "api/eventlog.h"
#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfspath.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

const char kSource[] = "cfilestore";

bool ValidFileStoreRecord(const stores::BlockRecordHeader& header)
{
    return header.key.nFirst > 0 && header.key.nSecond > 0;
}

const stores::BlockStoreLayout kFileStoreLayout = {
    "FILESTORE", 10, 10, 14, 18, 512, "FILEDATA", 0, &ValidFileStoreRecord, false, kSource,
};

// The checkpoint, the store's path and, for entry operations, the ids.
void Trail(CApiError& error, int nLine, const std::string& sPath)
{
    AddCheckpointText(error, kSource, nLine);
    error.AddErrorText(sPath.c_str());
}

}  // namespace

// The store file as the scheme sees it.
class CFileStore::CFileAdapter : public stores::IBlockFile {
public:
    explicit CFileAdapter(extendfs::ExtendBinaryFile* pFile) : m_pFile(pFile) {}
    int32_t Read(void* pBuffer, int32_t nLength, CApiError& error) override
    {
        return m_pFile->Read(pBuffer, nLength, error);
    }
    bool Write(const void* pBuffer, int32_t nLength, CApiError& error) override
    {
        return m_pFile->Write(pBuffer, nLength, error);
    }
    bool Seek(int64_t nOffset, CApiError& error) override { return m_pFile->Seek(nOffset, 0, error); }
    int64_t GetSize() override { return m_pFile->GetSize(); }

private:
    extendfs::ExtendBinaryFile* m_pFile;
};

const stores::BlockStoreLayout& CFileStore::Layout() { return kFileStoreLayout; }

CFileStore::CFileStore(CBasicPathManager* pPathManager) : m_pPathManager(pPathManager), m_Core(kFileStoreLayout) {}

CFileStore::~CFileStore() { Close(); }

void CFileStore::CloseLocked()
{
    m_Core.Reset();
    m_pAdapter.reset();
    if (m_pFile != nullptr) {
        m_pFile->Release();
        m_pFile = nullptr;
    }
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
    return m_pFile != nullptr;
}

void CFileStore::AddEntryTexts(CApiError& error, int32_t nFileId, int32_t nGenerationId) const
{
    error.AddErrorText(m_sPath.c_str());
    const CTranslatedLocalizedString text("QVERR_INFO_FILE_GENERATION_ID", CFormattableData(nFileId),
                                          CFormattableData(nGenerationId));
    error.AddErrorText(text.m_sText.c_str());
}

bool CFileStore::Open(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nApplicationId,
                      int64_t nDirectoryId, CApiError& error, int nMode, int64_t nLocationHint, uint8_t nScanMode,
                      bool bCloseFirst)
{
    if (bCloseFirst)
        Close();
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile != nullptr)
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
        CApiError ignored;
        pStart = pFS->FindLocation(nLocationHint, ignored);
    }
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = nScanMode != 0;
    const long nGroup = static_cast<long>(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath(m_sPath)));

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
        extendfs::ExtendBinaryFile* pNew =
            pFS->OpenFile(m_sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_WRITE | extendfs::ExtendBinaryFile::FLAG_CARRIED,
                          error, pStart, scanMode, nullptr, nGroup, true);
        if (pNew != nullptr) {
            m_bAbsent = false;
            if (!pNew->Close(error)) {
                Trail(error, __LINE__, m_sPath);
                LogApiError(error, "", 0, "");
            }
            pNew->Release();
        } else {
            LogApiError(error, "", 0, "");
        }
        error.Clear();
    }

    int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    if (m_bAbsent)
        nFlags = extendfs::ExtendBinaryFile::FLAG_WRITE | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    else if (nMode != MODE_READ)
        nFlags |= extendfs::ExtendBinaryFile::FLAG_WRITE;
    m_pFile = pFS->OpenFile(m_sPath.c_str(), nFlags, error, pStart, scanMode, nullptr, nGroup, true);
    if (m_pFile == nullptr) {
        Trail(error, __LINE__, m_sPath);
        return false;
    }
    m_bAbsent = false;
    m_pAdapter = std::make_unique<CFileAdapter>(m_pFile);
    bool bLogged = false;
    if (!m_Core.Load(m_pAdapter.get(), nMode != MODE_READ, error, bLogged)) {
        error.AddErrorText(m_sPath.c_str());
        CloseLocked();
        return false;
    }
    if (bLogged) {
        error.AddErrorText(m_sPath.c_str());
        LogApiError(error, "", 0, "");
    }
    return true;
}

bool CFileStore::HasEntry(int32_t nFileId, int32_t nGenerationId)
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_pFile != nullptr && m_Core.HasEntry({nFileId, nGenerationId});
}

void CFileStore::ListEntries(std::vector<std::pair<int32_t, int32_t>>& vOut)
{
    std::lock_guard<std::mutex> lock(m_mux);
    vOut.clear();
    std::vector<stores::BlockKey> vKeys;
    m_Core.ListEntries(vKeys);
    for (const auto& key : vKeys)
        vOut.emplace_back(key.nFirst, key.nSecond);
}

int32_t CFileStore::ReadEntry(int32_t nFileId, int32_t nGenerationId, char* pBuffer, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile == nullptr) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_FILE_ALREADY_CLOSED");
        AddCheckpointText(error, kSource, __LINE__);
        AddEntryTexts(error, nFileId, nGenerationId);
        return -1;
    }
    const int32_t n = m_Core.ReadEntry({nFileId, nGenerationId}, pBuffer, nullptr, error);
    if (n < 0)
        AddEntryTexts(error, nFileId, nGenerationId);
    return n;
}

std::unique_ptr<QvBufferReader> CFileStore::OpenEntry(int32_t nFileId, int32_t nGenerationId, CApiError& error)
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

bool CFileStore::WriteEntry(int32_t nFileId, int32_t nGenerationId, const void* pData, int32_t nLength,
                            CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile == nullptr) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_FILE_ALREADY_CLOSED");
        AddCheckpointText(error, kSource, __LINE__);
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    if (!m_Core.WriteEntry({nFileId, nGenerationId}, 0, pData, nLength, error)) {
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    return true;
}

bool CFileStore::DeleteEntry(int32_t nFileId, int32_t nGenerationId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile == nullptr) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_FILE_ALREADY_CLOSED");
        AddCheckpointText(error, kSource, __LINE__);
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    if (!m_Core.DeleteEntry({nFileId, nGenerationId}, error)) {
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    return true;
}

bool CFileStore::RenameEntry(int32_t nFileId, int32_t nGenerationId, int32_t nNewFileId, int32_t nNewGenerationId,
                             CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile == nullptr) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_FILE_ALREADY_CLOSED");
        AddCheckpointText(error, kSource, __LINE__);
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    if (!m_Core.RenameEntry({nFileId, nGenerationId}, {nNewFileId, nNewGenerationId}, error)) {
        AddEntryTexts(error, nFileId, nGenerationId);
        return false;
    }
    return true;
}

bool CFileStore::CloseAndCompact(CApiError& error)
{
    if (!IsOpen())
        return true;
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    if (m_Core.EntryCount() == 0) {
        Close();
        CSimpleErrorHolder dropped;
        pFS->DeleteFile(m_sPath.c_str(), &dropped);
        return true;
    }
    if (!m_Core.IsDamaged()) {
        const size_t nFree = m_Core.FreeCount();
        const int nShare =
            static_cast<int>(static_cast<double>(nFree) * 100.0 / static_cast<double>(m_Core.EntryCount() + nFree));
        long nThreshold = Settings().GetLong(configid::kFileStoreRewrite);
        if (nThreshold < 0 || nThreshold > 100)
            nThreshold = 5;
        if (nShare <= nThreshold) {
            Close();
            return true;
        }
    }
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(pFS->CreateFile(m_sPath.c_str(), 1, error));
    if (!pWriter) {
        Trail(error, __LINE__, m_sPath);
        return false;
    }
    int nBlockSize = m_Core.GetBlockSize();
    if (nBlockSize < stores::kMinBlockSize || nBlockSize > stores::kMaxBlockSize)
        nBlockSize = 512;
    std::vector<char> header(static_cast<size_t>(nBlockSize));
    stores::BuildHeaderBlock(kFileStoreLayout, nBlockSize, header.data());
    extendfs::CStoredFileWriter* pRaw = pWriter.get();
    const stores::SlotSink sink = [pRaw](const void* pBytes, int32_t nLength, CApiError& err) {
        return pRaw->Write(pBytes, nLength, err);
    };
    if (!pWriter->Write(header.data(), nBlockSize, error) || !m_Core.CopyLiveSlots(sink, error)) {
        Trail(error, __LINE__, m_sPath);
        CSimpleErrorHolder dropped;
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, &dropped);
        return false;
    }
    Close();
    CSimpleErrorHolder holder;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder)) {
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        Trail(error, __LINE__, m_sPath);
        return false;
    }
    return true;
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
