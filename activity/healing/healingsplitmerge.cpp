// Split and merge of stored files: the generations of one file id that
// carry different names are spread over file ids of their own names, and a
// file id whose name another file id of the directory already holds is
// merged into that one.
//
// What these repairs promise beyond moving generations:
// - nothing is moved onto a generation that exists: a rename whose target
//   is taken (on storage or in the file store), or whose absence cannot be
//   proven, is refused;
// - the deltas and masters of a file move as one unit: when one of them
//   cannot be moved, those already moved go back, so a chain never ends up
//   split over two file ids.  A unit that has a member held in the file
//   store (its links cannot be rewritten there), a member that could not be
//   read, or a link across the boundary of what would move, stays where it
//   is and is reported;
// - a generation is deleted (a merge's duplicate of a backup the target
//   already holds) only after the generation built on it stands on its own:
//   a failed or interrupted rebuild deletes nothing.
#include "activity/healing/healingsplitmerge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "activity/healing/healingread.h"
#include "activity/healing/qvhealing.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedabsence.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvsystem/director/director.h"
#include "system/stores/deltatail.h"
#include "system/stores/dirgenerationmap.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedpathdelete.h"
#include "util/configids.h"
#include "util/settings.h"
#include "util/unicodeconv.h"

namespace healing {

// Takes the span of the target's generation ids, by which Shift moves the source's ids clear of
// them. Target ids -3, 2 and 7 bring nLow to -3 or below and nHigh to 7 or above.
MergeShift MergeShift::OfTarget(const std::vector<int64_t>& vTargetIds)
{
    MergeShift shift;
    for (int64_t nId : vTargetIds) {
        // Ids beyond the limit are left out of the span because Shift does not move such ids
        // either; one outlier would push the shifted ids out of range.
        if (std::llabs(nId) > kMergeShiftLimit)
            continue;
        shift.nLow = std::min(shift.nLow, nId);
        shift.nHigh = std::max(shift.nHigh, nId);
    }
    return shift;
}

// Negative ids move down and the others up, so the two ranges stay apart. With nLow -3 and nHigh
// 7, source id 2 becomes 9 and -1 becomes -4. The same shift must be applied to a generation's id
// and to the links that name it, or the chain breaks.
int64_t MergeShift::Shift(int64_t nId) const
{
    // An id this large keeps its value, so it may meet the same id in the target; RenameGeneration
    // then refuses the move.
    if (std::llabs(nId) > kMergeShiftLimit)
        return nId;
    // An id of 0 counts as not negative and would become nHigh. Callers must test a link for 0,
    // meaning no link, before shifting it.
    if (nId < 0)
        return nId + nLow;
    return nId + nHigh;
}

}  // namespace healing

namespace {

constexpr int32_t kSplitInfo = 0x101;
constexpr int32_t kSplitWarning = 0x201;
constexpr int32_t kSplitError = 0x301;
constexpr size_t kSplitNameBuffer = 8192;

// The renames and deletions below run on both tables, since nothing here tells which one holds the
// generation; a statement that matches no row changes nothing. The WHERE clause names the full
// key, so generations of other files or sets are not touched.
const char* const kSplitRenamePrivateFile =
    "UPDATE private_files SET file_id = :NEWFileID, gen_id = :NEWGenID WHERE box_id = :BoxID AND req_id = :ReqID "
    "AND bckappl_id = :ApplID AND dir_id = :DirID AND file_id = :OLDFileID AND gen_id = :GenID";
const char* const kSplitRenameLibFile =
    "UPDATE lib_files SET file_id = :NEWFileID, gen_id = :NEWGenID WHERE box_id = :BoxID AND req_id = :ReqID "
    "AND bckappl_id = :ApplID AND dir_id = :DirID AND file_id = :OLDFileID AND gen_id = :GenID";
const char* const kSplitDeletePrivateFile =
    "DELETE from private_files  WHERE box_id = :BoxID AND req_id = :ReqID AND bckappl_id = :ApplID "
    "AND dir_id = :DirID AND file_id = :FileID AND gen_id = :GenID";
const char* const kSplitDeleteLibFile =
    "delete from lib_files WHERE box_id = :BoxID AND req_id = :ReqID AND bckappl_id = :ApplID "
    "AND dir_id = :DirID AND file_id = :FileID AND gen_id = :GenID";

// Releases the extended file system's reference at the end of the scope.
struct SplitFileRelease {
    // Stays null when the generation is read from the file store, and the destructor then has
    // nothing to release.
    extendfs::ExtendBinaryFile* pFile = nullptr;
    ~SplitFileRelease()
    {
        if (pFile != nullptr)
            pFile->Release();
    }
};

// Keeps an error the failed call already set, since it is closer to the cause, and supplies the
// key where none was set.
void SplitKeyUnlessSet(CApiError& error, const char* pszKey)
{
    if (error.m_nNumber == 0)
        SetKeyError(error, kSplitError, pszKey);
}

// Also tells how to read m_nLinkId. In a chain member it is the id of the generation built on this
// one, within the same file; in a library link it points elsewhere and must not be shifted or
// followed as a generation.
bool IsSplitChainMember(const HealingGenInfo& gen)
{
    return (gen.m_nFlags & HDR_DELTA_OR_MASTER) != 0;
}

// Whether two names are one: byte-wise with HDR_CASE_SENSITIVE in nFlags,
// else without regard to case.
bool SameFileName(const std::string& a, const std::string& b, uint64_t nFlags)
{
    return (nFlags & HDR_CASE_SENSITIVE) != 0 ? a == b : strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether a delta link of the generations crosses the boundary of the ones
// in vGroup: a chain member in it links to a generation of the file outside
// it, or one outside links into it.  Ids the file does not have (a stale
// link) cross nothing.
bool ChainLinksCross(const std::vector<HealingGenInfoPtr>& vAll, const std::set<int64_t>& fileIds,
                     const std::set<int64_t>& groupIds)
{
    // vAll holds the generations that could be read, while fileIds holds every id the map lists. A
    // link to a generation that exists but could not be read therefore still counts as crossing,
    // and the unit stays.
    for (const HealingGenInfoPtr& p : vAll) {
        if (!IsSplitChainMember(*p))
            continue;
        const bool bInside = groupIds.count(p->m_nGenId) != 0;
        for (int64_t nLink : {p->m_nLinkId, p->m_nPrevGenId}) {
            if (nLink == 0 || fileIds.count(nLink) == 0)
                continue;
            // Both ends inside or both outside is harmless. In a chain 5, 6, 7 with the group {5,
            // 6}, the link from 6 to 7 has one end on each side, and moving the group would tear
            // the chain.
            if ((groupIds.count(nLink) != 0) != bInside)
                return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// The directory's file store of the pass, or none.
std::shared_ptr<CFileStore> SplitMergeStore(const std::shared_ptr<FileStoreCache>& pCache, int64_t nApplicationId,
                                            int64_t nDirectoryId, bool bCheckLinks)
{
    // The result may be null, and a store that is returned may still be closed; the users below
    // test both before they ask it for an entry.
    if (!pCache)
        return nullptr;
    return pCache->Get(nApplicationId, nDirectoryId, CFileStore::MODE_WRITE_EXISTING, 0, bCheckLinks ? 1 : 0);
}

std::string GenerationPathOf(const HealingEntry& entry, int64_t nApplicationId, int64_t nDirectoryId,
                             int64_t nFileId, int64_t nGenId)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, entry.acc_id, entry.box_id, entry.req_id, nApplicationId, nDirectoryId, nFileId,
                              nGenId);
    return sPath;
}

// Runs one statement on the system database; a failure goes to the holder.
void RunGenerationStatement(CApiErrorHolder& holder, ApiPreparedStatement& statement)
{
    // Returns nothing: a database failure is reported but does not undo or stop the move or
    // deletion that the statement follows.
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr || !sysdb::Execute(*pDatabase, statement, error))
        holder.AddError(error);
}

}  // namespace

// Reads what split and merge need: header, name and, with bDelta, the chain links. Unlike
// getFileInfo it corrects no fields and loads no block index. The file store is asked before
// storage, the same precedence RenameGeneration relies on.
bool CQvHealing::ReadGenHeader(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                               int64_t nDirectoryId, int64_t nFileId, int64_t nGenId, HealingGenInfo& gen,
                               CApiError& error, bool bDelta)
{
    gen.Reset();
    const std::string sPath = GenerationPathOf(GetEntry(), nApplicationId, nDirectoryId, nFileId, nGenId);
    auto fail = [&] {
        error.AddErrorText(sPath.c_str());
        return false;
    };
    std::vector<char> buffer;
    try {
        buffer.assign(kSplitNameBuffer, '\0');
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kSplitError, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kSplitNameBuffer));
        return fail();
    }

    std::unique_ptr<QvBufferReader> pEntry;
    if (pStore && pStore->IsOpen()) {
        CApiError storeError;
        // A miss or an error in the store is not reported here; either way the generation file is
        // tried next, and the error of that attempt is the one the caller gets.
        pEntry = pStore->OpenEntry(nFileId, nGenId, storeError);
    }
    SplitFileRelease file;
    QvDataReader* pReader = pEntry.get();
    if (pReader == nullptr) {
        file.pFile = g_sPathManager.GetExtendFS()->OpenFile(sPath.c_str(), extendfs::CExtendFSManager::OPEN_READ,
                                                            error, extendfs::g_DefaultScanModeInfo);
        if (file.pFile == nullptr)
            return false;
        pReader = file.pFile;
    }
    QvDataReader& reader = *pReader;

    extendfs::CDataHeader header;
    if (!extendfs::ReadFileHeaderFromReader(reader, header, error)) {
        SplitKeyUnlessSet(error, "QVERR_SHORT_FILE_HEADER_READ");
        return fail();
    }
    if (header.nameLength == 0) {
        SetKeyError(error, kSplitError, "QVERR_INVALID_HEADER_EMPTY_NAME");
        return fail();
    }
    const int nUnits = header.nameLength;
    const int64_t nNameBytes = static_cast<int64_t>(nUnits) * (header.nameIsUnicode ? 2 : 1);
    // The buffer starts at 8192 bytes, enough for 4096 UTF-16 units or 8192 single bytes; longer
    // names get exactly the room they need.
    if (buffer.size() < static_cast<size_t>(nNameBytes)) {
        try {
            buffer.assign(static_cast<size_t>(nNameBytes), '\0');
        } catch (const std::bad_alloc&) {
            SetKeyError(error, kSplitError, "QVERR_NOT_ENOUGH_MEMORY", nNameBytes);
            return fail();
        }
    }
    if (healing::ReadUpTo(reader, buffer.data(), nNameBytes, error) != nNameBytes) {
        SplitKeyUnlessSet(error, "QVERR_SHORT_FILE_NAME_READ");
        return fail();
    }
    // The length is passed explicitly, because the stored name has no terminator the code could
    // rely on.
    if (header.nameIsUnicode)
        unicode2str(buffer.data(), gen.m_sName, nUnits, true);
    else
        gen.m_sName.assign(buffer.data(), static_cast<size_t>(nUnits));

    gen.m_nGenId = nGenId;
    gen.m_sPath = sPath;
    gen.m_nBackupTime = header.backupTime;
    gen.m_nFlags = header.fileFlags;
    gen.m_nLinkId = header.libraryLinkId;
    gen.m_nStreamSize = static_cast<int64_t>(header.streamSize);
    gen.m_nFileSize = static_cast<int64_t>(header.fileSize);
    std::copy(std::begin(header.encryptIv), std::end(header.encryptIv), gen.m_IV);
    // The mark later decides whether a rename or deletion goes to the store or to storage, so it
    // must tell where this read really found the generation.
    gen.m_nMarks = pEntry ? GEN_IN_FILE_STORE : 0;
    gen.m_nDiskSize = CountedDiskSize(gen, reader.GetSize(), Settings().GetBool(configid::kSizeAccounting));

    // Without bDelta the previous id and the counts stay as Reset left them. That is enough for a
    // merge's target, of which only the id and the backup time are compared.
    if (!bDelta || !IsSplitChainMember(gen))
        return true;
    extendfs::CDeltaHeader delta;
    int64_t nInfoFromEnd = 0;
    if (!storeditems::ReadDeltaTail(reader, header, delta, nInfoFromEnd, error, true))
        return fail();
    gen.m_nPrevBackupTime = delta.hasPreviousBackupTime ? delta.previousBackupTime : 0;
    gen.m_nPrevGenId = delta.previousId;
    gen.m_nBlockCount = delta.firstTableCount;
    gen.m_nDeltaBlocks = delta.secondTableCount;
    gen.m_nDataOffset = delta.dataOffset;
    return true;
}

// Works in a fixed order: prove the target free, move the data, then update the database rows. A
// refused or failed move returns before the rows are touched, so they keep naming the old place.
bool CQvHealing::RenameGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                  int64_t nDirectoryId, int64_t nOldFileId, int64_t nOldGenId, int64_t nNewFileId,
                                  int64_t nNewGenId, uint64_t nMarks)
{
    const HealingEntry entry = GetEntry();
    const std::string sOld = GenerationPathOf(entry, nApplicationId, nDirectoryId, nOldFileId, nOldGenId);
    const std::string sNew = GenerationPathOf(entry, nApplicationId, nDirectoryId, nNewFileId, nNewGenId);
    const std::string sText = sOld + " => " + sNew;
    auto refuse = [&](const char* pszCause) {
        CApiError error;
        SetKeyError(error, kSplitError, "QVERR_FILE_RENAME_FAILED");
        error.AddErrorText(sText.c_str());
        if (pszCause != nullptr)
            error.AddErrorText(CTranslatedLocalizedString(pszCause).m_sText.c_str());
        AddError(error);
        return false;
    };

    // The target must be free: in the store and on storage, for either kind
    // of move (a reader asks the store first, so an entry would hide a file
    // of the same ids, and a file would come back when the entry goes).  A
    // file counts as absent only when every location answers its probe.
    const bool bStoreOpen = pStore && pStore->IsOpen();
    if (bStoreOpen && pStore->HasEntry(nNewFileId, nNewGenId))
        return refuse("QVERR_FILE_ALREADY_EXISTS");
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    CApiError existsError;
    if (fs.CheckExists(sNew.c_str(), existsError))
        return refuse("QVERR_FILE_ALREADY_EXISTS");
    // A check that failed for another reason, such as an I/O error, says nothing about the target,
    // and the rename must not risk covering an existing file.
    if (!IsStoredAbsence(existsError)) {
        AddError(existsError);
        return refuse(nullptr);
    }
    // A file on a location that does not answer looks absent as well. Without this probe the move
    // could create a second generation of the same ids, noticed only when the location returns.
    if (!ProbeStorageLocations(fs, this))
        return refuse(nullptr);

    // The caller's mark, taken when the header was read, chooses the kind of move. A store that is
    // closed by now is an error, since looking on storage instead would search for a file that is
    // not there.
    if ((nMarks & GEN_IN_FILE_STORE) != 0) {
        CApiError error;
        if (!bStoreOpen) {
            SetKeyError(error, kSplitError, "QVERR_FILE_ALREADY_CLOSED");
            error.AddErrorText(sText.c_str());
            AddError(error);
            return false;
        }
        if (!pStore->RenameEntry(nOldFileId, nOldGenId, nNewFileId, nNewGenId, error)) {
            error.AddErrorText(sText.c_str());
            AddError(error);
            return false;
        }
    } else if (!fs.RenameEntry(sNew.c_str(), sOld.c_str(), this, nullptr, nullptr)) {
        return refuse(nullptr);
    }

    // Generations with negative ids get no database update; for them the move itself is the whole
    // job.
    if (nOldGenId < 0)
        return true;
    for (const char* pszSql : {kSplitRenamePrivateFile, kSplitRenameLibFile}) {
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSql;
        statement.SetLong(":NEWFileID", nNewFileId);
        statement.SetLong(":NEWGenID", nNewGenId);
        statement.SetLong(":BoxID", entry.box_id);
        statement.SetLong(":ReqID", entry.req_id);
        statement.SetLong(":ApplID", nApplicationId);
        statement.SetLong(":DirID", nDirectoryId);
        statement.SetLong(":OLDFileID", nOldFileId);
        // The WHERE clause must be given the old generation id and :NEWGenID the new one. In a
        // merge they differ: 2 may become 9.
        statement.SetLong(":GenID", nOldGenId);
        RunGenerationStatement(*this, statement);
    }
    return true;
}

// Answers yes whenever absence cannot be proven: the entry is in the store, the file exists, the
// check fails for an unclear reason, or a location does not answer its probe. A wrong yes costs a
// rebuild attempt; a wrong no would delete the base of a living delta.
bool CQvHealing::DependentMayExist(const std::shared_ptr<CFileStore>& pStore, const HealingEntry& entry,
                                   int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId, int64_t nGenId)
{
    if (pStore && pStore->IsOpen() && pStore->HasEntry(nFileId, nGenId))
        return true;
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    const std::string sPath = GenerationPathOf(entry, nApplicationId, nDirectoryId, nFileId, nGenId);
    CApiError error;
    if (fs.CheckExists(sPath.c_str(), error) || !IsStoredAbsence(error))
        return true;
    return !ProbeStorageLocations(fs, this);
}

// The order is what protects the chain: first the dependent generation is rebuilt to stand alone,
// then this one's data goes, then its rows. A false return from the rebuild or the file deletion
// comes before the rows are touched, and the caller must treat the generation as still there.
bool CQvHealing::DeleteGeneration(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                  int64_t nDirectoryId, int64_t nFileId, HealingGenInfo& gen)
{
    const HealingEntry entry = GetEntry();
    extendfs::CExtendFSManager& fs = *g_sPathManager.GetExtendFS();
    const bool bStoreOpen = pStore && pStore->IsOpen();
    // Only for chain members is the link a generation of this file. A link of 0 means nothing is
    // built on this one, and a link whose target is proven absent needs no rebuild.
    if (IsSplitChainMember(gen) && gen.m_nLinkId != 0 &&
        DependentMayExist(pStore, entry, nApplicationId, nDirectoryId, nFileId, gen.m_nLinkId)) {
        // The generation built on this one must stand on its own first; a
        // rebuild that fails leaves it in need of this one.
        CDeltaChainOptimizer optimizer(this);
        SOptimizeResult result;
        CApiError error;
        if (!optimizer.OptimizeFile(entry.acc_id, entry.box_id, entry.req_id, nApplicationId, nDirectoryId, nFileId,
                                    gen.m_nLinkId, 0, error, result)) {
            AddError(error);
            return false;
        }
        // The rebuild changes how many bytes the dependent generation occupies, so the set's
        // stored size at the director is adjusted by the difference.
        GetQvDirector().AddBackupSize(entry.box_id, entry.req_id, result.nSizeChange, 0, __FILE__, __LINE__);
    }

    if ((gen.m_nMarks & GEN_IN_FILE_STORE) != 0) {
        CApiError ignored;
        if (bStoreOpen)
            pStore->DeleteEntry(nFileId, gen.m_nGenId, ignored);
    } else {
        CApiError existsError;
        // A file already gone counts as deleted, so that its rows are still cleared; one that
        // exists and cannot be deleted keeps its rows.
        if (fs.CheckExists(gen.m_sPath.c_str(), existsError) && !DeleteStoredPath(gen.m_sPath, this))
            return false;
    }

    if (gen.m_nGenId < 0)
        return true;
    for (const char* pszSql : {kSplitDeletePrivateFile, kSplitDeleteLibFile}) {
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSql;
        statement.SetLong(":BoxID", entry.box_id);
        statement.SetLong(":ReqID", entry.req_id);
        statement.SetLong(":ApplID", nApplicationId);
        statement.SetLong(":DirID", nDirectoryId);
        statement.SetLong(":FileID", nFileId);
        statement.SetLong(":GenID", gen.m_nGenId);
        RunGenerationStatement(*this, statement);
    }
    return true;
}

// Moves the chain as a whole or not at all. Each pair holds a generation and its new id; the marks
// are those read before the move, and they hold for the way back too, since a move stays within
// the store or within storage. An empty list succeeds.
bool CQvHealing::MoveGenerationUnit(const std::shared_ptr<CFileStore>& pStore, int64_t nApplicationId,
                                    int64_t nDirectoryId, int64_t nOldFileId, int64_t nNewFileId,
                                    const std::vector<std::pair<HealingGenInfoPtr, int64_t>>& vMoves)
{
    for (size_t n = 0; n < vMoves.size(); ++n) {
        const HealingGenInfo& gen = *vMoves[n].first;
        if (RenameGeneration(pStore, nApplicationId, nDirectoryId, nOldFileId, gen.m_nGenId, nNewFileId,
                             vMoves[n].second, gen.m_nMarks))
            continue;
        // Back, the last moved first: the old places were just left free.
        while (n-- > 0) {
            const HealingGenInfo& moved = *vMoves[n].first;
            RenameGeneration(pStore, nApplicationId, nDirectoryId, nNewFileId, vMoves[n].second, nOldFileId,
                             moved.m_nGenId, moved.m_nMarks);
        }
        return false;
    }
    return true;
}

// Called once for a unit, with one of its generations standing for the rest; the target id in the
// message is where the chain would have gone.
void CQvHealing::ReportChainKept(const HealingGenInfo& gen, int64_t nTargetFileId)
{
    CApiError error;
    SetKeyError(error, kSplitWarning, "QVERR_CHAIN_KEEPS_FILE_ID", nTargetFileId);
    error.AddErrorText(gen.m_sPath.c_str());
    AddError(error);
}

// Groups the generations by name, leaves the first group under the present file id and gives each
// further group a new one. Plain generations and library links move one by one; the chain members
// of a group move together or stay. Generation ids do not change, so no link inside a chain needs
// rewriting.
void CQvHealing::FixSplitFile(DirGenerationMap& genMap, const healing::RepairItem& item)
{
    const int64_t nApp = item.nApplicationId, nDir = item.nDirectoryId, nFile = item.nFileId;
    const std::optional<std::vector<int64_t>> genIds = genMap.Lookup(nFile);
    if (!genIds || genIds->empty())
        return;
    const std::shared_ptr<CFileStore> pStore = SplitMergeStore(m_FileStoreCache, nApp, nDir, m_bCheckLinks);

    std::vector<HealingGenInfoPtr> vGens;
    // A generation that cannot be read has no known name and stays under the old file id. Its id
    // remains in genIds, so chain links to it are still seen below.
    for (int64_t nGenId : *genIds) {
        auto pGen = std::make_shared<HealingGenInfo>();
        CApiError error;
        if (ReadGenHeader(pStore, nApp, nDir, nFile, nGenId, *pGen, error, true))
            vGens.push_back(pGen);
    }
    // Stable: generations of one name keep the map's order.
    std::stable_sort(vGens.begin(), vGens.end(), GreaterFileName);

    size_t nStart = 1;
    // Skips the group that keeps the file id. When it spans the whole list there is nothing to
    // split; an empty or single-entry list ends here too, as nStart begins at 1.
    while (nStart < vGens.size() &&
           SameFileName(vGens[nStart]->m_sName, vGens[nStart - 1]->m_sName, vGens[nStart - 1]->m_nFlags))
        ++nStart;
    if (nStart >= vGens.size())
        return;

    // Taken from the map rather than from vGens, so that it includes the generations that could
    // not be read.
    const std::set<int64_t> fileIds(genIds->begin(), genIds->end());
    bool bAnyMoved = false;
    while (nStart < vGens.size()) {
        const HealingGenInfoPtr pFirst = vGens[nStart];
        size_t nEnd = nStart + 1;
        while (nEnd < vGens.size() && SameFileName(vGens[nEnd]->m_sName, pFirst->m_sName, vGens[nEnd]->m_nFlags))
            ++nEnd;
        // The number is used up even if nothing of the group can be moved. With a maximum of 40
        // the second name gets 41 and the third 42, whatever became of the second.
        const int64_t nNewFile = ++m_nMaxFileId;

        std::vector<HealingGenInfoPtr> vMoved;
        std::vector<std::pair<HealingGenInfoPtr, int64_t>> vChain;
        std::set<int64_t> groupIds;
        for (size_t n = nStart; n < nEnd; ++n) {
            const HealingGenInfoPtr& pGen = vGens[n];
            // Collects plain generations as well as chain members, so the link test knows
            // everything that belongs to this name.
            groupIds.insert(pGen->m_nGenId);
            if (IsSplitChainMember(*pGen))
                vChain.emplace_back(pGen, pGen->m_nGenId);
            else if (RenameGeneration(pStore, nApp, nDir, nFile, pGen->m_nGenId, nNewFile, pGen->m_nGenId,
                                      pGen->m_nMarks))
                vMoved.push_back(pGen);
        }
        if (!vChain.empty()) {
            // Tested before the first chain member moves. A link that leaves the name group means
            // the chain spans two names, and splitting it would leave a delta without its base.
            if (ChainLinksCross(vGens, fileIds, groupIds))
                ReportChainKept(*vChain.front().first, nNewFile);
            else if (MoveGenerationUnit(pStore, nApp, nDir, nFile, nNewFile, vChain))
                for (const auto& move : vChain)
                    vMoved.push_back(move.first);
        }

        // vMoved holds only what really arrived, so notes and id cache do not claim generations
        // that were refused. The cache loses the old pair of ids and gains the new one; with
        // bCreate false, a directory the cache does not know is not added.
        for (const HealingGenInfoPtr& pGen : vMoved) {
            const std::string sNew = GenerationPathOf(GetEntry(), nApp, nDir, nNewFile, pGen->m_nGenId);
            CApiError note;
            SetKeyError(note, kSplitInfo, "QVERR_FIX_SPLIT_FILE");
            note.AddErrorText((pGen->m_sPath + " => " + sNew).c_str());
            AddError(note);
            UpdateIdCacheForGen(nApp, nDir, nFile, pGen->m_nGenId, true, false);
            UpdateIdCacheForGen(nApp, nDir, nNewFile, pGen->m_nGenId, false, false);
        }
        if (!vMoved.empty()) {
            bAnyMoved = true;
            // A merge waiting for this name follows it to its new file id.
            for (healing::RepairItem& pending : m_DupFileNames) {
                if (pending.nApplicationId != nApp || pending.nDirectoryId != nDir ||
                    !SameFileName(pending.sName, pFirst->m_sName, pFirst->m_nFlags))
                    continue;
                // Either side of a waiting merge may be the file just split. If file 12 was to be
                // merged under this name and the name now lives in 41, a merge still pointing at
                // 12 would handle generations of the other name.
                if (pending.nFileId == nFile)
                    pending.nFileId = nNewFile;
                if (pending.nOtherId == nFile)
                    pending.nOtherId = nNewFile;
            }
        }
        nStart = nEnd;
    }
    // One mark for the directory is enough, however many groups moved; a pass that moved nothing
    // leaves it unmarked.
    if (bAnyMoved)
        MarkDirectoryChanged(nApp, nDir);
}

// Runs in stages that depend on each other: read both files, delete source generations whose
// backup the target already holds, read the rest again, shift their ids past the target's, move
// them, then rewrite the links of the moved chain. Once bKeepChains is set it stays set, and no
// further chain member is deleted or moved.
void CQvHealing::FixMergeFile(const healing::RepairItem& item, DirGenerationMap& genMap)
{
    const int64_t nApp = item.nApplicationId, nDir = item.nDirectoryId;
    const int64_t nSource = item.nFileId, nTarget = item.nOtherId;
    const std::optional<std::vector<int64_t>> targetIds = genMap.Lookup(nTarget);
    if (!targetIds || targetIds->empty())
        return;
    const std::shared_ptr<CFileStore> pStore = SplitMergeStore(m_FileStoreCache, nApp, nDir, m_bCheckLinks);

    std::vector<HealingGenInfoPtr> vTargets;
    for (int64_t nGenId : *targetIds) {
        auto pGen = std::make_shared<HealingGenInfo>();
        CApiError error;
        // Read without the delta part, since only id and backup time are compared. A target that
        // cannot be read finds no duplicates, but its id still counts for the shift through
        // targetIds.
        if (ReadGenHeader(pStore, nApp, nDir, nTarget, nGenId, *pGen, error, false))
            vTargets.push_back(pGen);
    }
    const std::optional<std::vector<int64_t>> sourceIds = genMap.Lookup(nSource);
    if (!sourceIds || sourceIds->empty())
        return;

    // The source's generations; a chain member that cannot be read or is
    // held in the store keeps every chain member where it is.
    auto readSource = [&](int64_t nGenId, HealingGenInfoPtr& pGen) {
        pGen = std::make_shared<HealingGenInfo>();
        CApiError error;
        if (ReadGenHeader(pStore, nApp, nDir, nSource, nGenId, *pGen, error, true))
            return true;
        AddError(error);
        return false;
    };
    // One flag covers the whole file, because a member that cannot be read might link to any
    // other; plain generations are deleted or moved regardless.
    bool bKeepChains = false;
    HealingGenInfoPtr pHeld;
    std::vector<HealingGenInfoPtr> vSources;
    for (int64_t nGenId : *sourceIds) {
        HealingGenInfoPtr pGen;
        if (!readSource(nGenId, pGen)) {
            bKeepChains = true;
            continue;
        }
        if (IsSplitChainMember(*pGen) && (pGen->m_nMarks & GEN_IN_FILE_STORE) != 0) {
            bKeepChains = true;
            // The first member held in the store is remembered for the report; it never enters
            // vSources, so it is neither deleted nor moved.
            if (!pHeld)
                pHeld = pGen;
            continue;
        }
        vSources.push_back(pGen);
    }

    bool bChanged = false;
    bool bDeleted = false;
    std::vector<int64_t> vRemaining;
    for (const HealingGenInfoPtr& pGen : vSources) {
        // A backup time of 0 identifies no backup and matches nothing. A target with a negative id
        // does not make a positive source a duplicate: source 4 and target -2 of the same time
        // both remain, and 4 is moved.
        const bool bDuplicate =
            pGen->m_nBackupTime != 0 &&
            std::any_of(vTargets.begin(), vTargets.end(), [&](const HealingGenInfoPtr& pTarget) {
                return !(pTarget->m_nGenId < 0 && pGen->m_nGenId > 0) &&
                       pTarget->m_nBackupTime == pGen->m_nBackupTime;
            });
        // With chains held in place, a duplicate chain member is kept too, since deleting it could
        // take the base from a member that stays.
        if (!bDuplicate || (bKeepChains && IsSplitChainMember(*pGen))) {
            vRemaining.push_back(pGen->m_nGenId);
            continue;
        }
        // A generation that could not be deleted is left out of vRemaining, so it stays under the
        // source id and is not moved beside its duplicate.
        if (!DeleteGeneration(pStore, nApp, nDir, nSource, *pGen)) {
            // It stays: so do the chain members that may build on it.
            if (IsSplitChainMember(*pGen))
                bKeepChains = true;
            continue;
        }
        bDeleted = true;
        UpdateIdCacheForGen(nApp, nDir, nSource, pGen->m_nGenId, true, false);
        // Only generations with positive ids make the directory count as changed, here and for the
        // moves below.
        if (pGen->m_nGenId > 0)
            bChanged = true;
        CApiError error;
        SetKeyError(error, kSplitError, "QVERR_CANNOT_MERGE_FILE", nTarget);
        error.AddErrorText(pGen->m_sPath.c_str());
        AddError(error);
    }

    // A deletion rebuilt the generation built on the deleted one: read the
    // rest again for their links as they are now.
    std::vector<HealingGenInfoPtr> vMoves;
    for (int64_t nGenId : vRemaining) {
        // The search always succeeds, as vRemaining was filled from vSources.
        auto it = std::find_if(vSources.begin(), vSources.end(),
                               [&](const HealingGenInfoPtr& p) { return p->m_nGenId == nGenId; });
        HealingGenInfoPtr pGen = *it;
        // Links read before a deletion may name the deleted generation or an outdated base, and
        // writing them shifted into the moved files would revive them. One that can no longer be
        // read leaves its chain unknown, so the chain stays.
        if (bDeleted && !readSource(nGenId, pGen)) {
            bKeepChains = true;
            continue;
        }
        vMoves.push_back(pGen);
    }

    // Over every generation the target has, read or not: an id shifted
    // past them all collides with none.
    const healing::MergeShift shift = healing::MergeShift::OfTarget(*targetIds);

    std::vector<HealingGenInfoPtr> vMoved;
    std::vector<std::pair<HealingGenInfoPtr, int64_t>> vChain;
    for (const HealingGenInfoPtr& pGen : vMoves) {
        // Chain members are only collected here, with their new ids. They must wait until the list
        // is complete, because the unit moves together.
        const int64_t nNewGen = shift.Shift(pGen->m_nGenId);
        if (IsSplitChainMember(*pGen))
            vChain.emplace_back(pGen, nNewGen);
        else if (RenameGeneration(pStore, nApp, nDir, nSource, pGen->m_nGenId, nTarget, nNewGen, pGen->m_nMarks))
            vMoved.push_back(pGen);
    }
    if (!vChain.empty()) {
        // A chain held back is reported once, preferably by its store-held member, which is the
        // reason it stays.
        if (bKeepChains)
            ReportChainKept(pHeld ? *pHeld : *vChain.front().first, nTarget);
        else if (MoveGenerationUnit(pStore, nApp, nDir, nSource, nTarget, vChain))
            for (const auto& move : vChain)
                vMoved.push_back(move.first);
    } else if (pHeld) {
        ReportChainKept(*pHeld, nTarget);
    }

    for (const HealingGenInfoPtr& pGen : vMoved) {
        const int64_t nOldGen = pGen->m_nGenId;
        // Must give the same id as the shift used for the move, or the note, the cache and the
        // link rewrite would address a file that does not exist.
        const int64_t nNewGen = shift.Shift(nOldGen);
        const std::string sNew = GenerationPathOf(GetEntry(), nApp, nDir, nTarget, nNewGen);
        if (nOldGen > 0)
            bChanged = true;
        UpdateIdCacheForGen(nApp, nDir, nSource, nOldGen, true, false);
        UpdateIdCacheForGen(nApp, nDir, nTarget, nNewGen, false, false);
        CApiError note;
        SetKeyError(note, kSplitInfo, "QVERR_FIX_MERGE_FILE");
        note.AddErrorText((pGen->m_sPath + " => " + sNew).c_str());
        AddError(note);
        // Plain generations and library links are finished: their link id is no generation of this
        // file and must keep its value.
        if (!IsSplitChainMember(*pGen))
            continue;
        // The moved files still carry the source's ids in their links. With nHigh 7, a chain of 1
        // and 2 now lies at 8 and 9: the link 2 in 8 becomes 9, and the previous id 1 in 9 becomes
        // 8. A link of 0 is left alone, as shifting would turn it into 7, a generation of the
        // target.
        if (pGen->m_nLinkId != 0) {
            CApiError ignored;
            // The header is rewritten at the new path, which exists only since the unit has moved.
            SetHeaderLinkId(sNew, static_cast<int32_t>(shift.Shift(pGen->m_nLinkId)), pGen->m_nBackupTime, ignored);
        }
        if (pGen->m_nPrevGenId != 0) {
            CApiError error;
            if (!SetDeltaPreviousId(sNew, shift.Shift(pGen->m_nPrevGenId), pGen->m_nPrevBackupTime, error))
                AddError(error);
        }
    }
    if (bChanged)
        MarkDirectoryChanged(nApp, nDir);
}
