// The directory store of a backup set (dirstore.h).
#include "system/stores/dirstore.h"

#include <vector>

#include "api/eventlog.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/scanmode.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedblockfile.h"
#include "util/configids.h"
#include "util/settings.h"

namespace dirstoredetail {

const char kSource[] = "cdirstore";
const int kDefaultBlockSize = 256;
const uint8_t kStoredVersion = 3;

bool ValidDirStoreRecord(const stores::BlockRecordHeader& header)
{
    return header.nPrefix >= 1 && header.nPrefix <= 3 && header.key.nFirst > 0 && header.key.nSecond >= 0;
}

const stores::BlockStoreLayout kDirStoreLayout = {
    "DIR_STORE", 10, 10, 14, 18, kDefaultBlockSize, "DIR_META", 1, &ValidDirStoreRecord, true, kSource, -1,
    stores::kMaxDataLength, stores::kWorkBufferSize,
};

// The fixed part of a description body of that version (no texts, no
// terminators): a body shorter than this cannot be decoded.
int FixedBodySize(int nVersion)
{
    const CDirDesc empty(nullptr);
    return empty.BodySize(nVersion) - 3;
}

}  // namespace dirstoredetail


const stores::BlockStoreLayout& CDirStore::Layout() { return dirstoredetail::kDirStoreLayout; }

CDirStore::CDirStore(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, CBasicPathManager* pPathManager,
                     int nBlockSize)
    : m_nAccountID(nAccountId),
      m_nBoxId(nBoxId),
      m_nSetId(nSetId),
      m_pPathManager(pPathManager),
      m_Core(dirstoredetail::kDirStoreLayout)
{
    m_pPathManager->GetSetPath(m_sPath, m_nAccountID, m_nBoxId, m_nSetId);
    platformfs::AddLastSlash(m_sPath);
    m_sPath += "_dir_store";
    m_Core.SetNewBlockSize(nBlockSize);
}

CDirStore::~CDirStore() { Close(); }

void CDirStore::CloseLocked()
{
    m_Core.Reset();
    m_File.Release();
    m_nMode = MODE_READ;
}

void CDirStore::Close()
{
    std::lock_guard<std::mutex> lock(m_mux);
    CloseLocked();
}

bool CDirStore::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen();
}

std::string CDirStore::DirectoryPath(int64_t nApplicationId, int64_t nDirectoryId) const
{
    std::string s;
    m_pPathManager->GetSetPath(s, m_nAccountID, m_nBoxId, m_nSetId, nApplicationId, nDirectoryId);
    return s;
}

bool CDirStore::Open(CApiError& error, int nMode)
{
    Close();
    std::lock_guard<std::mutex> lock(m_mux);
    m_nMode = nMode == MODE_READ_WRITE ? MODE_READ_WRITE : MODE_READ;
    const bool bWrite = m_nMode == MODE_READ_WRITE;

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = bWrite;
    const long nGroup = stores::StoreFileGroup(m_sPath);

    if (!pFS->CheckExists(m_sPath.c_str(), error, nullptr, scanMode)) {
        if (!bWrite) {
            m_nMode = MODE_READ;
            error.Clear();
            return true;
        }
        error.Clear();
        if (stores::CreateEmptyStoreFile(pFS, m_sPath, error, nullptr, scanMode, nGroup) !=
            stores::EmptyFileResult::kCreated) {
            stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, m_sPath);
            m_nMode = MODE_READ;
            return false;
        }
    }

    int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    if (bWrite)
        nFlags |= extendfs::ExtendBinaryFile::FLAG_WRITE;
    if (!stores::OpenStoreFile(m_File, pFS, m_sPath, nFlags, error, nullptr, extendfs::g_DefaultScanModeInfo,
                               nGroup)) {
        stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, m_sPath);
        CloseLocked();
        return false;
    }
    if (!stores::LoadStoreFile(m_Core, m_File, bWrite, m_sPath, error)) {
        CloseLocked();
        return false;
    }
    m_nMode = nMode == MODE_READ_WRITE ? MODE_READ_WRITE : MODE_READ;
    error.Clear();
    return true;
}

bool CDirStore::ReadIndexed(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, CApiError& error)
{
    if (m_Entry.size() < static_cast<size_t>(stores::kMaxDataLength))
        m_Entry.resize(stores::kMaxDataLength);
    stores::BlockRecordHeader header;
    const int32_t n = m_Core.ReadEntry({nApplicationId, nDirectoryId}, m_Entry.data(), &header, error);
    if (n < 0) {
        m_Core.SetDamaged();
        return false;
    }
    if (header.nPrefix < 1 || header.nPrefix > 3 || n < dirstoredetail::FixedBodySize(header.nPrefix)) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_INVALID_DATA_LEN", n);
        AddCheckpointText(error, dirstoredetail::kSource, __LINE__);
        m_Core.SetDamaged();
        return false;
    }
    desc.ParseBody(reinterpret_cast<const unsigned char*>(m_Entry.data()), n, header.nPrefix);
    return true;
}

bool CDirStore::GetEntry(int64_t nApplicationId, int64_t nDirectoryId, CDirDesc& desc, CApiError& error)
{
    const std::string sDirectory = DirectoryPath(nApplicationId, nDirectoryId);
    int nMode = MODE_READ;
    {
        std::lock_guard<std::mutex> lock(m_mux);
        nMode = m_nMode;
        if (m_File.IsOpen() && m_Core.HasEntry({nApplicationId, nDirectoryId})) {
            if (ReadIndexed(nApplicationId, nDirectoryId, desc, error)) {
                error.Clear();
                return true;
            }
            // The store's copy is the directory's description: an unreadable
            // one is reported, not replaced by a description file that may be
            // older.  It reads again once the directory is written or deleted.
            error.AddErrorText(sDirectory.c_str());
            return false;
        }
    }
    if (!desc.Load(sDirectory, error))
        return false;
    if (nApplicationId != 0 && nMode == MODE_READ_WRITE) {
        CApiError ignored;
        PutEntry(nApplicationId, nDirectoryId, desc, ignored, true);
    }
    error.Clear();
    return true;
}

bool CDirStore::PutEntry(int64_t nApplicationId, int64_t nDirectoryId, const CDirDesc& desc, CApiError& error,
                         bool bNoFileFallback)
{
    const std::string sDirectory = DirectoryPath(nApplicationId, nDirectoryId);
    bool bStored = false;
    {
        std::lock_guard<std::mutex> lock(m_mux);
        if (nApplicationId != 0 && m_File.IsOpen() && m_nMode == MODE_READ_WRITE) {
            std::vector<unsigned char> body;
            desc.SerializeBody(body, dirstoredetail::kStoredVersion);
            if (m_Core.WriteEntry({nApplicationId, nDirectoryId}, dirstoredetail::kStoredVersion, body.data(),
                                  static_cast<int32_t>(body.size()), error)) {
                bStored = true;
            } else {
                stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, sDirectory);
                LogApiError(error, "", 0, "");
            }
        }
    }
    error.Clear();
    // A description the store did not take always reaches the description
    // file, so that no caller is told of a success that stored nothing.
    if (bStored && (bNoFileFallback || !Settings().GetBool(configid::kDirectoryStore)))
        return true;
    return desc.Save(sDirectory, error);
}

bool CDirStore::DeleteEntry(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (!m_File.IsOpen() || !m_Core.HasEntry({nApplicationId, nDirectoryId}))
        return true;
    if (!m_Core.DeleteEntry({nApplicationId, nDirectoryId}, error)) {
        stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, DirectoryPath(nApplicationId, nDirectoryId));
        return false;
    }
    return true;
}

bool CDirStore::RenameEntry(int64_t nApplicationId, int64_t nDirectoryId, int64_t nNewApplicationId,
                            int64_t nNewDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (!m_File.IsOpen() || !m_Core.HasEntry({nApplicationId, nDirectoryId}))
        return true;
    if (nNewApplicationId <= 0 || nNewDirectoryId < 0) {
        // Such a record would be skipped by the next scan: the entry would vanish.
        SetKeyError(error, stores::kStoreErrorType, "QVERR_INVALID_ARG");
        stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, DirectoryPath(nApplicationId, nDirectoryId));
        return false;
    }
    if (!m_Core.RenameEntry({nApplicationId, nDirectoryId}, {nNewApplicationId, nNewDirectoryId}, error)) {
        stores::AddStoreTrail(error, dirstoredetail::kSource, __LINE__, DirectoryPath(nApplicationId, nDirectoryId));
        return false;
    }
    return true;
}

bool CDirStore::CloseAndCompact(CApiError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mux);
        if (!m_File.IsOpen() || m_nMode != MODE_READ_WRITE) {
            CloseLocked();
            return true;
        }
    }
    if (m_Core.EntryCount() != 0 && !m_Core.IsDamaged() &&
        stores::FreeShareWithinLimit(m_Core, configid::kDirStoreRewrite)) {
        Close();
        return true;
    }
    int nBlockSize = m_Core.GetBlockSize();
    if (nBlockSize < stores::kMinBlockSize || nBlockSize > stores::kMaxBlockSize)
        nBlockSize = dirstoredetail::kDefaultBlockSize;
    return stores::WriteCompactedStoreFile(m_pPathManager->GetExtendFS(), m_sPath, m_Core,
                                           dirstoredetail::kDirStoreLayout, nBlockSize, 0, [this] { Close(); },
                                           error);
}

bool CDirStore::HasEntry(int64_t nApplicationId, int64_t nDirectoryId)
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen() && m_Core.HasEntry({nApplicationId, nDirectoryId});
}

bool CDirStore::IsDamaged()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.IsDamaged();
}

int CDirStore::GetBlockSize()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.GetBlockSize();
}

int64_t CDirStore::GetEndOffset()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.GetEndOffset();
}

size_t CDirStore::EntryCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.EntryCount();
}

size_t CDirStore::FreeCount()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Core.FreeCount();
}
