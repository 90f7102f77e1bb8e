// The repairs of a pass that change ids of the stored tree: a directory
// given a new id, a directory merged into the one of the same name, a file
// given a new file id, and the description mark they share.
//
// What they keep in step: the generation files, the directory's file store,
// the directory store, the set's id cache and the rows of private_files and
// lib_files.  What they never do: move anything onto an entry that is
// already there (the target is looked up first; a taken or unknown target
// is a failed move), or remove a source directory that still holds data
// that could not be moved.  A repair that stops part-way leaves every
// generation readable at the place it is then in, and the rows of exactly
// the generations that moved follow them.
#include "activity/healing/qvhealing.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storagelocation.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/storagegroup.h"
#include "system/stores/blockstore.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcache.h"

namespace {

constexpr int32_t kDirRepairErrorType = 0x301;
constexpr int32_t kRepairWarningType = 0x201;
constexpr int32_t kDirRepairInfoType = 0x101;
// Description flags of a directory the healing changed (0x1) and healed (0x4).
constexpr uint64_t kHealedDescBits = 0x1 | 0x4;

// The set the repairs work on.
struct RepairSet {
    int64_t nAccountId;
    int64_t nClientId;
    int64_t nSetId;

    std::string Path(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId = 0, int64_t nGenId = 0) const
    {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                                  nGenId);
        return sPath;
    }
};

std::string MoveText(const std::string& sFrom, const std::string& sTo)
{
    return sFrom + " => " + sTo;
}

void ReportKey(CApiErrorHolder& holder, int32_t nType, const char* pszKey, const std::string& sText)
{
    CApiError error;
    SetKeyError(error, nType, pszKey);
    error.AddErrorText(sText.c_str());
    holder.AddError(error);
}

// A move that was not made: "QVERR_FILE_RENAME_FAILED" with the move's
// text and, when there is one, why.
void ReportMoveFailed(CApiErrorHolder& holder, const std::string& sText, const CApiError* pWhy = nullptr)
{
    CApiError error;
    SetKeyError(error, kDirRepairErrorType, "QVERR_FILE_RENAME_FAILED");
    error.AddErrorText(sText.c_str());
    if (pWhy != nullptr && !pWhy->m_sText.empty())
        error.AddErrorText(pWhy->m_sText.c_str());
    holder.AddError(error);
}

// Whether the logical path is free for a move: true only when the lookup
// says it does not exist.  An entry there (pbExists set), or a lookup that
// fails for another reason, gives false with the reason in why.
bool PathIsFree(const std::string& sPath, CApiError& why, bool* pbExists = nullptr)
{
    extendfs::CExtendFSManager::EntryStat stat;
    CApiError error;
    if (g_sPathManager.GetExtendFS()->GetFileStat(sPath.c_str(), stat, error)) {
        SetKeyError(why, kDirRepairErrorType, "QVERR_FILE_ALREADY_EXISTS");
        why.AddErrorText(sPath.c_str());
        if (pbExists != nullptr)
            *pbExists = true;
        return false;
    }
    if ((error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT)
        return true;
    why = error;
    return false;
}

// The generation files of a stored directory, listed before anything is
// moved out of it.
struct ListedGeneration {
    int64_t nFileId;
    int64_t nGenId;
    extendfs::CStorageLocation* pLocation;
};

// False when the directory cannot be listed (the error went to the holder).
bool ListGenerations(CApiErrorHolder& holder, const RepairSet& set, int64_t nApplicationId, int64_t nDirectoryId,
                     std::vector<ListedGeneration>& vOut, extendfs::CStorageLocation*& rpLast)
{
    std::unique_ptr<extendfs::CIDIterator> pIterator = g_sPathManager.NewDirectoryIterator(
        &holder, set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nDirectoryId);
    if (!pIterator)
        return false;
    int64_t nFileId = 0, nGenId = 0;
    while (pIterator->Next(&nFileId, &nGenId)) {
        extendfs::CStorageLocation* pLocation = pIterator->GetCurrentLocation();
        vOut.push_back({nFileId, nGenId, pLocation});
        if (pLocation != nullptr)
            rpLast = pLocation;
    }
    return true;
}

int64_t LocationId(const extendfs::CStorageLocation* pLocation)
{
    return pLocation != nullptr ? pLocation->GetId() : 0;
}

// Reads the directory's description and sets the healing bits; false (the
// failure reported) when it cannot be read or written back.
bool MarkDescription(CApiErrorHolder& holder, CDirStore& store, int64_t nApplicationId, int64_t nDirectoryId)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!store.GetEntry(nApplicationId, nDirectoryId, desc, error)) {
        holder.AddError(error);
        return false;
    }
    desc.flags |= kHealedDescBits;
    if (!store.PutEntry(nApplicationId, nDirectoryId, desc, error)) {
        holder.AddError(error);
        return false;
    }
    return true;
}

bool OpenDirStore(CApiErrorHolder& holder, CDirStore& store)
{
    CApiError error;
    if (store.Open(error, CDirStore::MODE_READ_WRITE))
        return true;
    holder.AddError(error);
    return false;
}

// The rows of private_files and lib_files that follow a repair.  With no
// generation listed every row of the directory (or file) changes; with a
// list only the rows of those generations (a repair that stopped part-way).
enum class RowChange { kDirectory, kFile };

void UpdateRows(CApiErrorHolder& holder, const RepairSet& set, RowChange eChange, int64_t nApplicationId,
                int64_t nDirectoryId, int64_t nOldId, int64_t nNewId,
                const std::vector<std::pair<int64_t, int64_t>>* pGenerations)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        holder.AddError(error);
        return;
    }
    for (const char* pszTable : {"private_files", "lib_files"}) {
        std::string sSQL = std::string("UPDATE ") + pszTable;
        if (eChange == RowChange::kDirectory)
            sSQL += " SET dir_id = :NEWDirID WHERE box_id = :BoxID AND req_id = :ReqID AND bckappl_id = :ApplID AND "
                    "dir_id = :OLDDirID";
        else
            sSQL += " SET file_id = :NEWFileID WHERE box_id = :BoxID AND req_id = :ReqID AND bckappl_id = :ApplID "
                    "AND dir_id = :DirID AND file_id = :OLDFileID";
        const auto bind = [&](ApiPreparedStatement& statement) {
            statement.SetLong(":BoxID", set.nClientId);
            statement.SetLong(":ReqID", set.nSetId);
            statement.SetLong(":ApplID", nApplicationId);
            if (eChange == RowChange::kDirectory) {
                statement.SetLong(":OLDDirID", nOldId);
                statement.SetLong(":NEWDirID", nNewId);
            } else {
                statement.SetLong(":DirID", nDirectoryId);
                statement.SetLong(":OLDFileID", nOldId);
                statement.SetLong(":NEWFileID", nNewId);
            }
        };
        if (pGenerations == nullptr) {
            ApiPreparedStatement statement;
            statement.m_sSQL = sSQL;
            bind(statement);
            CApiError failure;
            if (!sysdb::Execute(*pDatabase, statement, failure))
                holder.AddError(failure);
            continue;
        }
        const std::string sOne = sSQL + (eChange == RowChange::kDirectory ? " AND file_id = :FileID" : "") +
                                 " AND gen_id = :GenID";
        for (const auto& [nFileId, nGenId] : *pGenerations) {
            ApiPreparedStatement statement;
            statement.m_sSQL = sOne;
            bind(statement);
            if (eChange == RowChange::kDirectory)
                statement.SetLong(":FileID", nFileId);
            statement.SetLong(":GenID", nGenId);
            CApiError failure;
            if (!sysdb::Execute(*pDatabase, statement, failure))
                holder.AddError(failure);
        }
    }
}

// Whether a file-store entry's data starts with a delta or master header.
// Data whose header cannot be read counts as one: it is not moved apart
// from what it may belong to.
bool IsChainEntry(const char* pData, int32_t nLength)
{
    size_t nOffset = 0;
    const auto read = [&](unsigned char* pBuffer, unsigned nCount, CApiError& error) {
        if (nOffset + nCount > static_cast<size_t>(nLength)) {
            SetKeyError(error, kDirRepairErrorType, "QVERR_SHORT_FILE_HEADER_READ");
            return false;
        }
        std::memcpy(pBuffer, pData + nOffset, nCount);
        nOffset += nCount;
        return true;
    };
    extendfs::CDataHeader header;
    int nLayout = 0;
    CApiError error;
    if (!extendfs::ReadFileHeader(read, header, nLayout, error))
        return true;
    return (header.fileFlags & extendfs::kFileFlagsDelta) != 0;
}

// The copy buffer of the file-store moves; null after reporting that it
// could not be had.
std::unique_ptr<char[]> CopyBuffer(CApiErrorHolder& holder)
{
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[stores::kMaxDataLength]);
    if (!pBuffer) {
        CApiError error;
        SetKeyError(error, kDirRepairErrorType, "QVERR_NOT_ENOUGH_MEMORY", stores::kMaxDataLength);
        holder.AddError(error);
    }
    return pBuffer;
}

// Moves one entry from the source store to the target store: written to
// the target first, then freed in the source (a source entry that cannot be
// freed stays as a copy).  False, reported, when it could not be read or
// written.
bool MoveStoreEntry(CApiErrorHolder& holder, CFileStore& source, CFileStore& target, int64_t nFileId,
                    int64_t nGenId, char* pBuffer, const std::string& sText)
{
    CApiError error;
    const int32_t nLength = source.ReadEntry(nFileId, nGenId, pBuffer, error);
    if (nLength <= 0) {
        if (nLength == 0)
            SetKeyError(error, kDirRepairErrorType, "QVERR_SHORT_DATA_READ");
        ReportMoveFailed(holder, sText, &error);
        return false;
    }
    if (!target.WriteEntry(nFileId, nGenId, pBuffer, nLength, error)) {
        ReportMoveFailed(holder, sText, &error);
        return false;
    }
    CApiError freeError;
    if (!source.DeleteEntry(nFileId, nGenId, freeError))
        holder.AddError(freeError);
    return true;
}

} // namespace

void CQvHealing::MarkDirectoryChanged(int64_t nApplicationId, int64_t nDirectoryId)
{
    CDirStore store(m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id, &g_sPathManager);
    if (OpenDirStore(*this, store))
        MarkDescription(*this, store, nApplicationId, nDirectoryId);
}

void CQvHealing::RenumberDirectory(int64_t nApplicationId, int64_t nOldDirectoryId, int64_t nNewDirectoryId)
{
    const RepairSet set{m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id};
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const std::string sNewPath = set.Path(nApplicationId, nNewDirectoryId);
    const std::string sOldPath = set.Path(nApplicationId, nOldDirectoryId);

    CApiError why;
    bool bExists = false;
    if (!PathIsFree(sNewPath, why, &bExists)) {
        CApiError error;
        SetKeyError(error, kDirRepairErrorType, "QVERR_DIRECTORY_ALREADY_EXISTS");
        error.AddErrorText(sNewPath.c_str());
        if (!bExists)
            error.AddErrorText(why.m_sText.c_str());
        AddError(error);
        return;
    }

    // Everything that can refuse is asked before the new directory is made.
    CDirStore dirStore(set.nAccountId, set.nClientId, set.nSetId, &g_sPathManager);
    if (!OpenDirStore(*this, dirStore))
        return;
    CDirDesc desc(pFS);
    CApiError error;
    if (!dirStore.GetEntry(nApplicationId, nOldDirectoryId, desc, error)) {
        AddError(error);
        return;
    }
    std::vector<ListedGeneration> vElements;
    extendfs::CStorageLocation* pLastLocation = nullptr;
    if (!ListGenerations(*this, set, nApplicationId, nOldDirectoryId, vElements, pLastLocation))
        return;
    const uint8_t nScanMode = m_bCheckLinks ? 1 : 0;
    CFileStore oldStore(&g_sPathManager);
    std::vector<std::pair<int32_t, int32_t>> vStoreEntries;
    if (oldStore.Open(set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nOldDirectoryId, error,
                      CFileStore::MODE_WRITE_EXISTING, LocationId(pLastLocation), nScanMode) &&
        oldStore.IsOpen())
        oldStore.ListEntries(vStoreEntries);
    if (vStoreEntries.empty())
        oldStore.Close();
    std::unique_ptr<char[]> pBuffer;
    if (!vStoreEntries.empty() && !(pBuffer = CopyBuffer(*this)))
        return;

    extendfs::CStorageLocation* pNewLocation = nullptr;
    const long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(set.nClientId));
    if (!pFS->CreateDirectory(sNewPath.c_str(), this, nGroup, 0, false, &pNewLocation))
        return;
    desc.flags |= kHealedDescBits;
    if (!dirStore.PutEntry(nApplicationId, nNewDirectoryId, desc, error)) {
        AddError(error);
        return;
    }
    CFileStore newStore(&g_sPathManager);
    if (!vStoreEntries.empty() &&
        !newStore.Open(set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nNewDirectoryId, error,
                       CFileStore::MODE_READ_WRITE, LocationId(pNewLocation))) {
        AddError(error);
        return;
    }

    std::vector<std::pair<int64_t, int64_t>> vMoved;
    bool bComplete = true;
    for (const ListedGeneration& element : vElements) {
        const std::string sFrom = set.Path(nApplicationId, nOldDirectoryId, element.nFileId, element.nGenId);
        const std::string sTo = set.Path(nApplicationId, nNewDirectoryId, element.nFileId, element.nGenId);
        const std::string sText = MoveText(sFrom, sTo);
        CApiError taken;
        if (!PathIsFree(sTo, taken)) {
            ReportMoveFailed(*this, sText, &taken);
            bComplete = false;
            break;
        }
        if (!pFS->RenameEntry(sTo.c_str(), sFrom.c_str(), this, pNewLocation, element.pLocation)) {
            ReportMoveFailed(*this, sText);
            bComplete = false;
            break;
        }
        vMoved.emplace_back(element.nFileId, element.nGenId);
        UpdateIdCacheForGen(nApplicationId, nOldDirectoryId, element.nFileId, element.nGenId, true, false);
        UpdateIdCacheForGen(nApplicationId, nNewDirectoryId, element.nFileId, element.nGenId, false, true);
    }

    if (bComplete) {
        for (const auto& [nFileId, nGenId] : vStoreEntries) {
            const std::string sText = MoveText(set.Path(nApplicationId, nOldDirectoryId, nFileId, nGenId),
                                               set.Path(nApplicationId, nNewDirectoryId, nFileId, nGenId));
            if (!MoveStoreEntry(*this, oldStore, newStore, nFileId, nGenId, pBuffer.get(), sText)) {
                bComplete = false;
                continue;
            }
            vMoved.emplace_back(nFileId, nGenId);
            UpdateIdCacheForGen(nApplicationId, nNewDirectoryId, nFileId, nGenId, false, true);
        }
        // A damaged store may hold entries its scan did not reach: it is
        // not removed with the directory.
        if (oldStore.IsOpen() && oldStore.IsDamaged())
            bComplete = false;
    }
    newStore.Close();
    oldStore.Close();

    if (!bComplete) {
        // What moved stays at its new place, with its rows; the old
        // directory keeps the rest and is found again by the next pass.
        ReportKey(*this, kRepairWarningType, "QVERR_HEAL_SOURCE_DIR_KEPT", sOldPath);
        if (!vMoved.empty())
            UpdateRows(*this, set, RowChange::kDirectory, nApplicationId, 0, nOldDirectoryId, nNewDirectoryId,
                       &vMoved);
        return;
    }
    ReportKey(*this, kDirRepairInfoType, "QVERR_RENAMED_DIRECTORY", MoveText(sOldPath, sNewPath));
    pFS->RemoveTree(sOldPath.c_str(), this);
    CApiError dropError;
    if (!dirStore.DeleteEntry(nApplicationId, nOldDirectoryId, dropError))
        AddError(dropError);
    if (CBackupIDCache* pCache = GetBackupSetCache()) {
        CApiError cacheError;
        if (!pCache->Remove(nApplicationId, nOldDirectoryId, cacheError))
            AddError(cacheError);
    }
    UpdateRows(*this, set, RowChange::kDirectory, nApplicationId, 0, nOldDirectoryId, nNewDirectoryId, nullptr);
}

void CQvHealing::MergeDirectory(const healing::RepairItem& item)
{
    const RepairSet set{m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id};
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const int64_t nApplicationId = item.nApplicationId;
    const int64_t nSource = item.nDirectoryId;
    const int64_t nTarget = item.nOtherId;

    MarkDirectoryChanged(nApplicationId, nTarget);
    const std::string sTargetPath = set.Path(nApplicationId, nTarget);
    const std::string sSourcePath = set.Path(nApplicationId, nSource);
    extendfs::CStorageLocation* pTargetLocation = nullptr;
    const long nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(set.nClientId));
    if (!pFS->CreateDirectory(sTargetPath.c_str(), this, nGroup, 0, false, &pTargetLocation))
        return;

    std::vector<ListedGeneration> vElements;
    extendfs::CStorageLocation* pLastLocation = nullptr;
    if (!ListGenerations(*this, set, nApplicationId, nSource, vElements, pLastLocation))
        return;

    // Both stores are open before anything moves, so that a clash with an
    // entry of the target's store is seen.
    const uint8_t nScanMode = m_bCheckLinks ? 1 : 0;
    CApiError error;
    CFileStore sourceStore(&g_sPathManager);
    std::vector<std::pair<int32_t, int32_t>> vStoreEntries;
    if (sourceStore.Open(set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nSource, error,
                         CFileStore::MODE_WRITE_EXISTING, LocationId(pLastLocation), nScanMode) &&
        sourceStore.IsOpen())
        sourceStore.ListEntries(vStoreEntries);
    if (vStoreEntries.empty())
        sourceStore.Close();
    std::unique_ptr<char[]> pBuffer;
    if (!vStoreEntries.empty() && !(pBuffer = CopyBuffer(*this)))
        return;
    CFileStore targetStore(&g_sPathManager);
    const int nTargetMode = vStoreEntries.empty() ? CFileStore::MODE_READ : CFileStore::MODE_READ_WRITE;
    if (!targetStore.Open(set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nTarget, error, nTargetMode,
                          LocationId(pTargetLocation), nScanMode)) {
        AddError(error);
        return;
    }

    // A file moves as a whole or not at all, so that no chain is split
    // between the two directories: it stays when one of its generations is
    // already in the target, or when the source's store holds a delta or
    // master of it (such entries are left where they are).
    std::map<int64_t, std::vector<const ListedGeneration*>> byFile;
    for (const ListedGeneration& element : vElements)
        byFile[element.nFileId].push_back(&element);
    std::map<int64_t, std::vector<int32_t>> storeByFile;
    for (const auto& [nFileId, nGenId] : vStoreEntries) {
        storeByFile[nFileId].push_back(nGenId);
        byFile[nFileId];
    }

    std::vector<std::pair<int64_t, int64_t>> vMoved;
    bool bComplete = true;
    for (const auto& [nFileId, vFileGens] : byFile) {
        const std::vector<int32_t>& vStoreGens = storeByFile[nFileId];
        std::vector<std::pair<int64_t, bool>> vAll;  // generation, held in the store
        for (const ListedGeneration* pElement : vFileGens)
            vAll.emplace_back(pElement->nGenId, false);
        for (int32_t nGenId : vStoreGens)
            vAll.emplace_back(nGenId, true);

        bool bKeep = false;
        for (const auto& [nGenId, bInStore] : vAll) {
            const std::string sFrom = set.Path(nApplicationId, nSource, nFileId, nGenId);
            const std::string sTo = set.Path(nApplicationId, nTarget, nFileId, nGenId);
            CApiError taken;
            if (targetStore.HasEntry(nFileId, nGenId)) {
                SetKeyError(taken, kDirRepairErrorType, "QVERR_FILE_ALREADY_EXISTS");
                taken.AddErrorText(sTo.c_str());
            } else if (PathIsFree(sTo, taken)) {
                if (!bInStore)
                    continue;
                CApiError readError;
                const int32_t nLength = sourceStore.ReadEntry(nFileId,
                                                              nGenId, pBuffer.get(), readError);
                if (nLength > 0 && !IsChainEntry(pBuffer.get(), nLength))
                    continue;
                if (nLength > 0) {
                    ReportKey(*this, kRepairWarningType, "QVERR_HEAL_CHAIN_ENTRY_KEPT", sFrom);
                    bKeep = true;
                    continue;
                }
                if (nLength == 0)
                    SetKeyError(readError, kDirRepairErrorType, "QVERR_SHORT_DATA_READ");
                taken = readError;
            }
            ReportMoveFailed(*this, MoveText(sFrom, sTo), &taken);
            bKeep = true;
        }
        if (bKeep) {
            bComplete = false;
            continue;
        }
        for (const ListedGeneration* pElement : vFileGens) {
            const std::string sFrom = set.Path(nApplicationId, nSource, nFileId, pElement->nGenId);
            const std::string sTo = set.Path(nApplicationId, nTarget, nFileId, pElement->nGenId);
            if (!pFS->RenameEntry(sTo.c_str(), sFrom.c_str(), this, pTargetLocation, pElement->pLocation)) {
                ReportMoveFailed(*this, MoveText(sFrom, sTo));
                bComplete = false;
                continue;
            }
            vMoved.emplace_back(nFileId, pElement->nGenId);
            UpdateIdCacheForGen(nApplicationId, nSource, nFileId, pElement->nGenId, true, false);
            UpdateIdCacheForGen(nApplicationId, nTarget, nFileId, pElement->nGenId, false, false);
        }
        for (int32_t nGenId : vStoreGens) {
            const std::string sText = MoveText(set.Path(nApplicationId, nSource, nFileId, nGenId),
                                               set.Path(nApplicationId, nTarget, nFileId, nGenId));
            if (!MoveStoreEntry(*this, sourceStore, targetStore, nFileId, nGenId, pBuffer.get(),
                                sText)) {
                bComplete = false;
                continue;
            }
            vMoved.emplace_back(nFileId, nGenId);
            UpdateIdCacheForGen(nApplicationId, nSource, nFileId, nGenId, true, false);
            UpdateIdCacheForGen(nApplicationId, nTarget, nFileId, nGenId, false, false);
        }
    }
    if (sourceStore.IsOpen() && sourceStore.IsDamaged())
        bComplete = false;
    targetStore.Close();
    sourceStore.Close();

    if (!bComplete) {
        ReportKey(*this, kRepairWarningType, "QVERR_HEAL_SOURCE_DIR_KEPT", sSourcePath);
        if (!vMoved.empty())
            UpdateRows(*this, set, RowChange::kDirectory, nApplicationId, 0, nSource, nTarget, &vMoved);
        return;
    }
    {
        CDirStore dirStore(set.nAccountId, set.nClientId, set.nSetId, &g_sPathManager);
        if (OpenDirStore(*this, dirStore)) {
            CApiError moveError;
            if (!dirStore.RenameEntry(nApplicationId, nSource, nApplicationId, nTarget, moveError))
                AddError(moveError);
            // The entry that now stands for the target carries the marks
            // too, in the store and in the target's description file.
            MarkDescription(*this, dirStore, nApplicationId, nTarget);
        }
    }
    ReportKey(*this, kDirRepairInfoType, "RODOZIRIZ_HEAL_FIX_MERGE_DIR", MoveText(sSourcePath, sTargetPath));
    pFS->RemoveTree(sSourcePath.c_str(), this);
    if (CBackupIDCache* pCache = GetBackupSetCache()) {
        CApiError cacheError;
        if (!pCache->Remove(nApplicationId, nSource, cacheError))
            AddError(cacheError);
    }
    UpdateRows(*this, set, RowChange::kDirectory, nApplicationId, 0, nSource, nTarget, nullptr);
}

void CQvHealing::RenumberFile(int64_t nApplicationId, int64_t nDirectoryId, int64_t nOldFileId, int64_t nNewFileId,
                              DirGenerationMap& genMap, extendfs::CStorageLocation* pLocationHint)
{
    const RepairSet set{m_Entry.acc_id, m_Entry.box_id, m_Entry.req_id};
    {
        CDirStore dirStore(set.nAccountId, set.nClientId, set.nSetId, &g_sPathManager);
        if (!OpenDirStore(*this, dirStore) || !MarkDescription(*this, dirStore, nApplicationId, nDirectoryId))
            return;
    }
    const std::optional<std::vector<int64_t>> gens = genMap.Lookup(nOldFileId);
    if (!gens || gens->empty())
        return;

    const uint8_t nScanMode = m_bCheckLinks ? 1 : 0;
    std::shared_ptr<CFileStore> pStore;
    if (m_FileStoreCache) {
        pStore = m_FileStoreCache->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING, 0, nScanMode);
    } else {
        pStore = std::make_shared<CFileStore>(&g_sPathManager);
        CApiError error;
        if (!pStore->Open(set.nAccountId, set.nClientId, set.nSetId, nApplicationId, nDirectoryId, error,
                          CFileStore::MODE_WRITE_EXISTING, LocationId(pLocationHint), nScanMode))
            AddError(error);
    }
    const bool bStore = pStore && pStore->IsOpen();

    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    std::vector<std::pair<int64_t, int64_t>> vMoved;
    bool bComplete = true;
    for (int64_t nGenId : *gens) {
        const std::string sFrom = set.Path(nApplicationId, nDirectoryId, nOldFileId, nGenId);
        const std::string sTo = set.Path(nApplicationId, nDirectoryId, nNewFileId, nGenId);
        const std::string sText = MoveText(sFrom, sTo);
        CApiError taken;
        if (bStore && pStore->HasEntry(nNewFileId, nGenId)) {
            SetKeyError(taken, kDirRepairErrorType, "QVERR_FILE_ALREADY_EXISTS");
            taken.AddErrorText(sTo.c_str());
        }
        if (!taken.m_sText.empty() || !PathIsFree(sTo, taken)) {
            ReportMoveFailed(*this, sText, &taken);
            bComplete = false;
            break;
        }
        if (bStore && pStore->HasEntry(nOldFileId, nGenId)) {
            CApiError error;
            if (!pStore->RenameEntry(nOldFileId, nGenId, nNewFileId, nGenId, error)) {
                error.AddErrorText(sText.c_str());
                AddError(error);
                bComplete = false;
                break;
            }
        } else if (!pFS->RenameEntry(sTo.c_str(), sFrom.c_str(), this, pLocationHint, pLocationHint)) {
            ReportMoveFailed(*this, sText);
            bComplete = false;
            break;
        }
        ReportKey(*this, kDirRepairInfoType, "QVERR_FILE_RENAMED", sText);
        vMoved.emplace_back(nOldFileId, nGenId);
        UpdateIdCacheForGen(nApplicationId, nDirectoryId, nOldFileId, nGenId, true, false);
        UpdateIdCacheForGen(nApplicationId, nDirectoryId, nNewFileId, nGenId, false, false);
    }
    if (bComplete)
        UpdateRows(*this, set, RowChange::kFile, nApplicationId, nDirectoryId, nOldFileId, nNewFileId, nullptr);
    else if (!vMoved.empty())
        UpdateRows(*this, set, RowChange::kFile, nApplicationId, nDirectoryId, nOldFileId, nNewFileId, &vMoved);
}
