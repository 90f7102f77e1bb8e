// The id cache of a backup set (idcache.h).
#include "system/stores/idcache.h"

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

const char kIdCacheSource[] = "cbackupidcache";
// The least size Load gives m_Buffer; a larger buffer from an earlier load is kept.
constexpr int kIdCacheBufferSize = 32768;
// Record data of up to about four million pairs per directory.
constexpr int kIdCacheMaxData = 1 << 25;

// Both ids of a key must be positive; a record with a zero or negative id does not count as valid.
bool ValidIdCacheRecord(const stores::BlockRecordHeader& header)
{
    return header.key.nFirst > 0 && header.key.nSecond > 0;
}

// CompactAndClose hands this same layout to the rewrite, so the compacted file has the format Load
// expects. The last two values are the data limit, 33554432, and that limit plus 65536, 33619968.
const stores::BlockStoreLayout kIdCacheLayout = {
    "FILEID-CACHE", 13, 13, 21, 25, 128, "ID-CACHE", 0, &ValidIdCacheRecord, true, kIdCacheSource, 17,
    kIdCacheMaxData, kIdCacheMaxData + 65536,
};

}  // namespace


const stores::BlockStoreLayout& CBackupIDCache::Layout() { return kIdCacheLayout; }

// Opens nothing: until Load has succeeded, Lookup finds no directory and Save fails. The path
// manager is used again by Load and CompactAndClose, so it must live as long as they may be
// called.
CBackupIDCache::CBackupIDCache(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int nMode,
                               CBasicPathManager* pPathManager)
    : m_nAccountID(nAccountId),
      m_nBoxId(nBoxId),
      m_nSetId(nSetId),
      m_nMode(nMode),
      m_pPathManager(pPathManager),
      m_Core(kIdCacheLayout)
{
}

CBackupIDCache::~CBackupIDCache() { Reset(false); }

// The caller holds m_mux. m_sPath is left alone, so CompactAndClose can still delete the file by
// its name afterwards.
void CBackupIDCache::ResetLocked(bool bForce, bool bWriteHeader)
{
    // The header must be written before the core is reset and the file released. An untrusted
    // cache keeps the flag 1 on disk, so the next Load does not trust it either; bForce overrides
    // this. A reader writes nothing.
    if (bWriteHeader && m_File.IsOpen() && m_nMode == MODE_READ_WRITE && (bForce || m_nInUse == 0)) {
        // The error is dropped because closing goes on regardless. If the 0 does not reach the
        // file, the earlier mark normally stays, and the next Load treats the contents as
        // untrusted.
        CApiError dropped;
        if (m_Core.WriteHeader(0, dropped))
            m_nInUse = 0;
    }
    m_Core.Reset();
    m_File.Release();
}

void CBackupIDCache::Reset(bool bForce)
{
    std::lock_guard<std::mutex> lock(m_mux);
    ResetLocked(bForce);
}

// Changes only the memory flag. Lookup refuses from now on, while Save and Remove, which do not
// ask for trust, go on working; an unforced Reset then leaves the header unwritten.
void CBackupIDCache::Distrust()
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (m_File.IsOpen())
        m_nInUse = 1;
}

bool CBackupIDCache::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen();
}

// Not the same as a successful Load: Load also returns true for a reader without a file, and for a
// file that was left marked in use.
bool CBackupIDCache::IsTrusted()
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_File.IsOpen() && m_nInUse == 0;
}

// Damage and trust are separate: a record that cannot be decoded sets only the damage, which makes
// CompactAndClose rewrite the file, while other directories can still be looked up.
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

// Reads m_sPath, which Load replaces, so the caller must hold m_mux.
void CBackupIDCache::AddKeyTexts(CApiError& error, int64_t nApplicationId, int64_t nDirectoryId) const
{
    const CTranslatedLocalizedString text("QVERR_INFO_APPL_DIR_ID", CFormattableData(nApplicationId),
                                          CFormattableData(nDirectoryId));
    error.AddErrorText(text.m_sText.c_str());
    error.AddErrorText(m_sPath.c_str());
}

// For a failed change of a record, when the file may hold the old state, the new one or a mixture.
// Forgetting the entry hides it, the damage forces a rewrite at CompactAndClose, and the flag
// stops Lookup for all directories.
void CBackupIDCache::MarkUntrusted(const stores::BlockKey& key)
{
    m_Core.ForgetEntry(key);
    m_Core.SetDamaged();
    m_nInUse = 1;
}

bool CBackupIDCache::Load(CApiError& error)
{
    // Reset takes m_mux itself, and std::mutex is not recursive, so it has to run before the lock
    // below.
    Reset(false);
    std::lock_guard<std::mutex> lock(m_mux);
    // Starting at 0 matters for a reader without a file: Lookup then reports the directory as not
    // found instead of the cache as not valid.
    m_nInUse = 0;
    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, m_nAccountID, m_nBoxId, m_nSetId);
    platformfs::AddLastSlash(m_sPath);
    m_sPath += "_id_cache";

    try {
        if (m_Buffer.size() < static_cast<size_t>(kIdCacheBufferSize))
            m_Buffer.assign(kIdCacheBufferSize, 0);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_NOT_ENOUGH_MEMORY", kIdCacheBufferSize);
        stores::AddStoreTrail(error, kIdCacheSource, __LINE__, m_sPath);
        return false;
    }

    extendfs::CExtendFSManager* pFS = m_pPathManager->GetExtendFS();
    // A writer's look-up repairs the way to the file (a copy found only on
    // another location is linked, not shadowed by a new empty file).
    extendfs::ScanModeInfo scanMode;
    scanMode.m_bRecoveryMode = m_nMode == MODE_READ_WRITE;
    const long nGroup = stores::StoreFileGroup(m_sPath);
    if (!pFS->CheckExists(m_sPath.c_str(), error, nullptr, scanMode)) {
        // For a reader a missing file is an empty cache, not an error; the file stays closed and
        // nothing is created.
        if (m_nMode != MODE_READ_WRITE) {
            error.Clear();
            return true;
        }
        if (stores::CreateEmptyStoreFile(pFS, m_sPath, error, nullptr, scanMode, nGroup) !=
            stores::EmptyFileResult::kCreated) {
            stores::AddStoreTrail(error, kIdCacheSource, __LINE__, m_sPath);
            return false;
        }
        // The look-up that did not find the file may have left an error, which no longer applies
        // once the file exists.
        error.Clear();
    }

    int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | extendfs::ExtendBinaryFile::FLAG_CARRIED;
    if (m_nMode == MODE_READ_WRITE)
        nFlags |= extendfs::ExtendBinaryFile::FLAG_WRITE;
    if (!stores::OpenStoreFile(m_File, pFS, m_sPath, nFlags, error, nullptr, extendfs::g_DefaultScanModeInfo,
                               nGroup)) {
        stores::AddStoreTrail(error, kIdCacheSource, __LINE__, m_sPath);
        return false;
    }
    if (!stores::LoadStoreFile(m_Core, m_File, m_nMode == MODE_READ_WRITE, m_sPath, error, 1)) {
        // No header write here: m_nInUse is still 0, so a normal close could mark a file as clean
        // whose contents were never loaded.
        ResetLocked(false, false);
        return false;
    }
    // A flag other than 0 means the last writer did not close cleanly or is still at work.
    // Example: a writer loads a file with 0, writes 1 and keeps 0 in memory; if it crashes, the
    // next Load reads 1 and Lookup refuses.
    m_nInUse = m_Core.LoadedInUse();
    if (m_nMode == MODE_READ_WRITE && m_nInUse == 0) {
        // The file says "in use" from now on while this object trusts it.
        CApiError failed;
        if (!m_Core.WriteHeader(1, failed)) {
            // Without the mark a crash could leave changed contents looking
            // clean: do not trust them in this run.
            stores::AddStoreTrail(failed, kIdCacheSource, __LINE__, m_sPath);
            LogApiError(failed, "", 0, "");
            m_nInUse = 1;
        }
    } else if (m_Core.WroteFreshHeader()) {
        // A new file: flag 1 on disk until its first clean close, trusted here.
        m_nInUse = 0;
    }
    // Success leaves the error empty, which also wipes whatever the caller had in it before.
    error.Clear();
    return true;
}

bool CBackupIDCache::Lookup(int64_t nApplicationId, int64_t nDirectoryId, int64_t nBackupTime,
                            std::shared_ptr<CBackupIDCacheDirEntry>& rpOut, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    // Cleared first, so every failure leaves the caller with a null pointer and not with an entry
    // from an earlier call.
    rpOut.reset();
    // Tested before the presence of the key, so callers can tell an unusable cache from a
    // directory that is merely not recorded.
    if (m_nInUse != 0) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_BACKUP_ID_CACHE_NOT_VALID");
        stores::AddStoreTrail(error, kIdCacheSource, __LINE__, m_sPath);
        return false;
    }
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    if (!m_File.IsOpen() || !m_Core.HasEntry(key)) {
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
        // Lock order is the cache's mutex first, then the entry's; Save follows the same order.
        std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
        // The time must be equal, without the 3600-second tolerance of the header patches: a
        // record of time 1000 is refused for 4600. The record stays in the file.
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

// Does not ask whether the cache is trusted, so records can be written while Lookup still refuses.
// A thread must not hold the entry's mutex when it calls this, because the failure path locks it.
bool CBackupIDCache::Save(int64_t nApplicationId, int64_t nDirectoryId,
                          const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    if (!m_File.IsOpen() || m_nMode != MODE_READ_WRITE || !pEntry) {
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    if (!key.FitsRecord()) {
        // No record can hold the directory: refused, and the cache stays
        // as trusted as it was.
        SetKeyError(error, stores::kStoreErrorType, "QVERR_INVALID_ARG");
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    std::vector<char> data;
    const int32_t n = pEntry->Serialize(data);
    if (!m_Core.WriteEntry(key, 0, data.data(), n, error)) {
        MarkUntrusted(key);
        {
            std::lock_guard<std::mutex> entryLock(pEntry->m_mux);
            // The contents did not reach the file, so the entry has to count as unsaved.
            pEntry->m_bChanged = true;
        }
        AddKeyTexts(error, nApplicationId, nDirectoryId);
        return false;
    }
    return true;
}

bool CBackupIDCache::Remove(int64_t nApplicationId, int64_t nDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const stores::BlockKey key{nApplicationId, nDirectoryId};
    // An absent entry is already the wanted result, so removing twice succeeds, and so does a
    // reader's call for an unknown directory.
    if (!m_File.IsOpen() || !m_Core.HasEntry(key))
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

bool CBackupIDCache::Rekey(int64_t nOldApplicationId, int64_t nOldDirectoryId, int64_t nNewApplicationId,
                           int64_t nNewDirectoryId, CApiError& error)
{
    std::lock_guard<std::mutex> lock(m_mux);
    const stores::BlockKey oldKey{nOldApplicationId, nOldDirectoryId};
    const stores::BlockKey newKey{nNewApplicationId, nNewDirectoryId};
    // Nothing recorded under the old key means nothing to move; the new key is not even checked
    // then.
    if (!m_File.IsOpen() || !m_Core.HasEntry(oldKey))
        return true;
    if (m_nMode != MODE_READ_WRITE) {
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nOldApplicationId, nOldDirectoryId);
        return false;
    }
    // Checked before the rename, so a key no record can hold is refused without costing the cache
    // its trust. The error names the new directory, the other failures the old one.
    if (!newKey.FitsRecord()) {
        SetKeyError(error, stores::kStoreErrorType, "QVERR_INVALID_ARG");
        AddCheckpointText(error, kIdCacheSource, __LINE__);
        AddKeyTexts(error, nNewApplicationId, nNewDirectoryId);
        return false;
    }
    if (!m_Core.RenameEntry(oldKey, newKey, error)) {
        // After a failed rename the record may stand under either key, so both are forgotten.
        MarkUntrusted(oldKey);
        MarkUntrusted(newKey);
        AddKeyTexts(error, nOldApplicationId, nOldDirectoryId);
        return false;
    }
    return true;
}

// Does not hold m_mux throughout, because IsOpen, Reset and the callback below each lock it and
// would deadlock. The core is read in between without it, so callers must keep other threads off
// the object during the call.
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
    // With no entries there is nothing to copy: the file is closed first and then deleted. A
    // failed delete is dropped and the call still succeeds; a later Load for writing creates the
    // file again if it is gone.
    if (m_Core.EntryCount() == 0) {
        Reset(true);
        CSimpleErrorHolder dropped;
        pFS->DeleteFile(m_sPath.c_str(), &dropped);
        return true;
    }
    // The id cache shares the directory store's rewrite share.
    if (!m_Core.IsDamaged() && stores::FreeShareWithinLimit(m_Core, configid::kDirStoreRewrite)) {
        // An undamaged file whose free share is within the limit is closed as it is, which saves
        // the full rewrite.
        Reset(false);
        return true;
    }
    // An untrusted cache stays untrusted: its records may be stale.  The old
    // file is released without writing once the new one is complete.
    return stores::WriteCompactedStoreFile(pFS, m_sPath, m_Core, kIdCacheLayout, m_Core.GetBlockSize(), m_nInUse,
                                           [this] {
                                               // Lets go of the old file directly instead of
                                               // through Reset, which could write a header into it.
                                               std::lock_guard<std::mutex> lock(m_mux);
                                               m_Core.Reset();
                                               m_File.Release();
                                           },
                                           error);
}
