// The id cache of a backup set (idcache.h).
#include "system/stores/idcache.h"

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

const char kIdCacheSource[] = "cbackupidcache";
constexpr int kIdCacheBufferSize = 32768;
// Record data of up to about four million pairs per directory.
constexpr int kIdCacheMaxData = 1 << 25;

bool ValidIdCacheRecord(const stores::BlockRecordHeader& header)
{
    return header.key.nFirst > 0 && header.key.nSecond > 0;
}

const stores::BlockStoreLayout kIdCacheLayout = {
    "FILEID-CACHE", 13, 13, 21, 25, 128, "ID-CACHE", 0, &ValidIdCacheRecord, true, kIdCacheSource, 17,
    kIdCacheMaxData, kIdCacheMaxData + 65536,
};

void IdCacheTrail(CApiError& error, int nLine, const std::string& sPath)
{
    AddCheckpointText(error, kIdCacheSource, nLine);
    error.AddErrorText(sPath.c_str());
}

}  // namespace


// The cache file as the scheme sees it.
class CBackupIDCache::CFileAdapter : public stores::IBlockFile {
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

const stores::BlockStoreLayout& CBackupIDCache::Layout() { return kIdCacheLayout; }

CBackupIDCache::CBackupIDCache(int32_t nAccountId, int32_t nBoxId, int32_t nSetId, int nMode,
                               CBasicPathManager* pPathManager)
    : m_nAccountId(nAccountId),
      m_nBoxId(nBoxId),
      m_nSetId(nSetId),
      m_nMode(nMode),
      m_pPathManager(pPathManager),
      m_Core(kIdCacheLayout)
{
}

CBackupIDCache::~CBackupIDCache() { Reset(false); }

void CBackupIDCache::ResetLocked(bool bForce, bool bWriteHeader)
{
    if (bWriteHeader && m_pFile != nullptr && m_nMode == MODE_READ_WRITE && (bForce || m_nInUse == 0)) {
        CApiError dropped;
        if (m_Core.WriteHeader(0, dropped))
            m_nInUse = 0;
    }
    m_Core.Reset();
    m_pAdapter.reset();
    if (m_pFile != nullptr) {
        m_pFile->Release();
        m_pFile = nullptr;
    }
}

void CBackupIDCache::Reset(bool bForce)
{
    std::lock_guard<std::mutex> lock(m_mux);
    ResetLocked(bForce);
}

bool CBackupIDCache::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_pFile != nullptr;
}

bool CBackupIDCache::IsTrusted()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_pFile != nullptr && m_nInUse == 0;
}

bool CBackupIDCache::IsDamaged()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.IsDamaged();
}

size_t CBackupIDCache::EntryCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.EntryCount();
}

size_t CBackupIDCache::FreeCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.FreeCount();
}

int CBackupIDCache::GetBlockSize()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.GetBlockSize();
}

void CBackupIDCache::AddKeyTexts(CApiError& error, int32_t nApplicationId, int32_t nDirectoryId) const
{
    const CTranslatedLocalizedString text("QVERR_INFO_APPL_DIR_ID", CFormattableData(nApplicationId),
                                          CFormattableData(nDirectoryId));
    error.AddErrorText(text.m_sText.c_str());
    error.AddErrorText(m_sPath.c_str());
}

void CBackupIDCache::MarkUntrusted(const stores::BlockKey& key)
{
    m_Core.ForgetEntry(key);
    m_Core.SetDamaged();
    m_nInUse = 1;
}

bool CBackupIDCache::Load(CApiError& error)
{
    Reset(false);
    std::lock_guard<std::mutex> lock(m_mux);
    m_nInUse = 0;
    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, m_nAccountId, m_nBoxId, m_nSetId);
    platformfs::AddLastSlash(m_sPath);
    m_sPath += "_id_cache";

    try {
        if (m_Buffer.size() < static_cast<size_t>(kIdCacheBufferSize))
            m_Buffer.assign(kIdCacheBufferSize, 0);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_NOT_ENOUGH_MEMORY", kIdCacheBufferSize);
        IdCacheTrail(error, __LINE__, m_sPath);
        return false;
    }

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    extendfs::ScanModeInfo scanMode;
    const long nGroup = static_cast<long>(extendfs::CExtendFSManager::GroupOfPath(extendfs::CExtFSPath(m_sPath)));
    if (!pFS->CheckExists(m_sPath.c_str(), error, nullptr, scanMode)) {
        if (m_nMode != MODE_READ_WRITE) {
            error.Clear();
            return true;
        }
        extendfs::ExtendBinaryFile* pNew = pFS->OpenFile(
            m_sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_WRITE | extendfs::ExtendBinaryFile::FLAG_CARRIED, error,
            nullptr, scanMode, nullptr, nGroup, true);
        if (pNew == nullptr) {
            IdCacheTrail(error, __LINE__, m_sPath);
            return false;
        }
        const bool bClosed = pNew->Close(error);
        pNew->Release();
        if (!bClosed) {
            IdCacheTrail(error, __LINE__, m_sPath);
            return false;
        }
        error.Clear();
    }

    int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    if (m_nMode == MODE_READ_WRITE)
        nFlags |= extendfs::ExtendBinaryFile::FLAG_WRITE;
    m_pFile = pFS->OpenFile(m_sPath.c_str(), nFlags, error, nullptr, scanMode, nullptr, nGroup, true);
    if (m_pFile == nullptr) {
        IdCacheTrail(error, __LINE__, m_sPath);
        return false;
    }
    m_pAdapter = std::make_unique<CFileAdapter>(m_pFile);
    bool bLogged = false;
    if (!m_Core.Load(m_pAdapter.get(), m_nMode == MODE_READ_WRITE, error, bLogged, 1)) {
        error.AddErrorText(m_sPath.c_str());
        ResetLocked(false, false);
        return false;
    }
    if (bLogged) {
        error.AddErrorText(m_sPath.c_str());
        LogApiError(error, "", 0, "");
    }
    m_nInUse = m_Core.LoadedInUse();
    if (m_nMode == MODE_READ_WRITE && m_nInUse == 0) {
        // The file says "in use" from now on while this object trusts it.
        CApiError failed;
        if (!m_Core.WriteHeader(1, failed)) {
            // Without the mark a crash could leave changed contents looking
            // clean: do not trust them in this run.
            IdCacheTrail(failed, __LINE__, m_sPath);
            LogApiError(failed, "", 0, "");
            m_nInUse = 1;
        }
    } else if (m_Core.WroteFreshHeader()) {
        // A new file: flag 1 on disk until its first clean close, trusted here.
        m_nInUse = 0;
    }
    error.Clear();
    return true;
}

bool CBackupIDCache::Lookup(int32_t nApplicationId, int32_t nDirectoryId, int64_t nBackupTime,
                            std::shared_ptr<CBackupIDCacheDirEntry>& rpOut, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    rpOut.reset();
    if (m_nInUse != 0) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_BACKUP_ID_CACHE_NOT_VALID");
        IdCacheTrail(error, __LINE__, m_sPath);
        return false;
    }
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    if (m_pFile == nullptr || !m_Core.HasEntry(key)) {
        SetKeyError(error, stores::kStoreErrorType, "RODOZIRIZ_DIR_NOT_FOUND_ERR");
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    const int32_t n = m_Core.ReadEntry(key, m_Buffer, nullptr, error);
    if (n < 0) {
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    auto pEntry = std::make_shared<CBackupIDCacheDirEntry>();
    if (pEntry->Deserialize(m_Buffer.data(), n) < 0) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_INVALID_DATA_LEN");
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        m_Core.SetDamaged();
        return false;
    }
    {
        std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
        if (pEntry->m_nBackupTime != nBackupTime) {
            SetKeyError(error, stores::kStoreErrorType, "QVERR_BACKUP_TIME_NOT_MATCH");
            AddCheckpointText(error, kIdCacheSource, __LINE__);
            AddKeyTexts(error, nApplicationId, nDirectoryId);
            return false;
        }
    }
    rpOut = std::move(pEntry);
    return true;
}

bool CBackupIDCache::Save(int32_t nApplicationId, int32_t nDirectoryId,
                          const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_pFile == nullptr || m_nMode != MODE_READ_WRITE || !pEntry) {
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    std::vector<char> data;
    const int32_t n = pEntry->Serialize(data);
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    if (!m_Core.WriteEntry(key, 0, data.data(), n, error)) {
        MarkUntrusted(key);
        {
            std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
            pEntry->m_bChanged = true;
        }
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    return true;
}

bool CBackupIDCache::Remove(int32_t nApplicationId, int32_t nDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    if (m_pFile == nullptr || !m_Core.HasEntry(key))
        return true;
    if (m_nMode != MODE_READ_WRITE) {
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    if (!m_Core.DeleteEntry(key, error)) {
        MarkUntrusted(key);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    return true;
}

bool CBackupIDCache::Rekey(int32_t nOldApplicationId, int32_t nOldDirectoryId, int32_t nNewApplicationId,
                           int32_t nNewDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const stores::BlockKey oldKey{nOldApplicationId, nOldDirectoryId};
    const stores::BlockKey newKey{nNewApplicationId, nNewDirectoryId};
    if (m_pFile == nullptr || !m_Core.HasEntry(oldKey))
        return true;
    if (m_nMode != MODE_READ_WRITE) {
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nOldApplicationId, nOldDirectoryId);
        return false;
    }
    if (!m_Core.RenameEntry(oldKey, newKey, error)) {
        MarkUntrusted(oldKey);
        MarkUntrusted(newKey);
        AddKeyTexts(error, nOldApplicationId, nOldDirectoryId);
        return false;
    }
    return true;
}

bool CBackupIDCache::CompactAndClose(CApiError& error)
{
    if (!IsOpen())
        return true;
    if (m_nMode != MODE_READ_WRITE) {
        // A reader never changes the file.
        Reset(false);
        return true;
    }
    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    if (m_Core.EntryCount() == 0) {
        Reset(true);
        CSimpleErrorHolder dropped;
        pFS->DeleteFile(m_sPath.c_str(), &dropped);
        return true;
    }
    if (!m_Core.IsDamaged()) {
        const size_t nFree = m_Core.FreeCount();
        const int nShare =
            static_cast<int>(static_cast<double>(nFree) * 100.0 / static_cast<double>(m_Core.EntryCount() + nFree));
        // The id cache shares the directory store's rewrite share.
        long nThreshold = Settings().GetLong(configid::kDirStoreRewrite);
        if (nThreshold < 0 || nThreshold > 100)
            nThreshold = 5;
        if (nShare <= nThreshold) {
            Reset(false);
            return true;
        }
    }
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(pFS->CreateFile(m_sPath.c_str(), 1, error));
    if (!pWriter) {
        IdCacheTrail(error, __LINE__, m_sPath);
        return false;
    }
    const int nBlockSize = m_Core.GetBlockSize();
    std::vector<char> header(static_cast<size_t>(nBlockSize));
    // An untrusted cache stays untrusted: its records may be stale.
    stores::BuildHeaderBlock(kIdCacheLayout, nBlockSize, header.data(), m_nInUse);
    extendfs::CStoredFileWriter* pRaw = pWriter.get();
    const stores::SlotSink sink = [pRaw](const void* pBytes, int32_t nLength, CApiError& err) {
        return pRaw->Write(pBytes, nLength, err);
    };
    if (!pWriter->Write(header.data(), nBlockSize, error) || !m_Core.CopyLiveSlots(sink, error)) {
        IdCacheTrail(error, __LINE__, m_sPath);
        CSimpleErrorHolder dropped;
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, &dropped);
        return false;
    }
    {
        // The old file is about to be replaced: release it without writing.
        std::lock_guard<std::mutex> lock(m_mux);
        m_Core.Reset();
        m_pAdapter.reset();
        m_pFile->Release();
        m_pFile = nullptr;
    }
    CSimpleErrorHolder holder;
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, &holder)) {
        if (!holder.m_Errors.empty())
            error = holder.m_Errors.front();
        IdCacheTrail(error, __LINE__, m_sPath);
        return false;
    }
    return true;
}
