/*
 * Splits the removal of a generation into work done before the caller's commit and work done after
 * it. Prepare chooses between two ways: PrepareRecycle copies the generation aside and relinks its
 * neighbours, or the dependent is rebuilt and NoteBehind lists what may go later. The choice is
 * kept in m_bRecycled, and Complete and Undo branch on it, so one of them is to follow a
 * successful Prepare. m_nDone and m_nAtComplete are computed beforehand and become m_nSizeChange
 * when the outcome is known.
 */
#include "qvdelta/deltachainrelease.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/lefttemporary.h"
#include "qvlocale/keyerror.h"
#include "system/streams/stoppable.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "util/configids.h"
#include "util/settings.h"

namespace chainrelease {

constexpr int32_t kWarningType = 0x201;
constexpr int32_t kErrorType = 0x301;
constexpr const char* kSource = "activity/deltachainrelease";
constexpr int32_t kCopyBuffer = 65536;

// The error comes in by value, so the checkpoint and path text added here don't reach the caller's
// object, which may be reused for a later call. With a null activity the report is dropped, and
// the caller's return value is the only sign of failure.
void Report(IStoppableErrorHolder* pActivity, CApiError error, int nLine, const std::string& sPath = std::string())
{
    AddCheckpointText(error, kSource, nLine);
    if (!sPath.empty())
        extendfs::AddPathText(error, sPath.c_str());
    if (pActivity)
        pActivity->AddError(error);
}

bool IsNotFound(const CApiError& error)
{
    // Only ENOENT counts as "the file is not there". Any other failure of an existence check, such
    // as a denied access, leaves the answer unknown, and the callers stop on it instead of going
    // on as if the file were absent.
    return (error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT;
}

bool HasDeltaInfo(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagsDelta) != 0;
}

bool IsDelta(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagDelta) != 0;
}

bool IsMaster(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagMasterDelta) != 0;
}

// Gives the reader back on every way out of CopyToRecycled, early returns included. It must not be
// copied: each copy would call Release on the same pointer.
struct ReaderRef {
    ~ReaderRef()
    {
        if (p != nullptr)
            p->Release();
    }
    extendfs::ExtendBinaryFile* p = nullptr;
};

}  // namespace chainrelease


CDeltaChainRelease::CDeltaChainRelease(const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                                       const RecycleCreateHint& hint)
    : m_Key(key), m_pActivity(pActivity), m_Hint(hint)
{
}

// The sign of the generation is part of the name: a positive number is a live file, a negative one
// its recycled counterpart, so PathOf(-g) is where the copy of g goes.
std::string CDeltaChainRelease::PathOf(int64_t nGeneration) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                              m_Key.nDirectoryId, m_Key.nFileId, nGeneration);
    return s;
}

bool CDeltaChainRelease::Prepare(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta)
{
    // Cleared first, so that a refusal before anything has been changed reports a size change of
    // 0.
    m_nSizeChange = 0;
    const int64_t g = m_Key.nGeneration;
    if (!chainrelease::HasDeltaInfo(header)) {
        CApiError error;
        SetKeyError(error, chainrelease::kWarningType, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        chainrelease::Report(m_pActivity, error, __LINE__, PathOf(g));
        return false;
    }
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    // 1. The dependent.
    const int64_t n = header.libraryLinkId;
    bool bDependent = false;
    // A link of 0 means that no generation depends on this one. A link to a file that doesn't
    // exist is treated the same way further down: bDependent stays false and nothing is relinked
    // or rebuilt.
    if (n != 0) {
        CApiError error;
        // A generation linked to itself is refused before any write, since both ways below would
        // otherwise treat G as its own dependent.
        if (n == g) {
            SetKeyError(error, chainrelease::kErrorType, "QVERR_DELTA_LINK_LOOP");
            chainrelease::Report(m_pActivity, error, __LINE__, PathOf(n));
            return false;
        }
        bDependent = pFS->CheckExists(PathOf(n).c_str(), error);
        if (!bDependent && !chainrelease::IsNotFound(error)) {
            chainrelease::Report(m_pActivity, error, __LINE__, PathOf(n));
            return false;
        }
    }
    bool bRecycle = bDependent && Settings().GetBool(configid::kRecycling);
    if (bRecycle) {
        CApiError error;
        // If -G is taken already, the copy has no free place, so the rebuild is used instead. An
        // unclear answer stops here, while nothing has been changed.
        if (pFS->CheckExists(PathOf(-g).c_str(), error))
            bRecycle = false;
        else if (!chainrelease::IsNotFound(error)) {
            chainrelease::Report(m_pActivity, error, __LINE__, PathOf(-g));
            return false;
        }
    }
    if (bRecycle)
        return PrepareRecycle(header, delta);

    // 2. The dependent rebuilt as a master: it no longer needs G.
    if (bDependent) {
        RecycleFlags flags;
        int64_t nRebuilt = 0;
        const bool bRebuilt = recycle::ReconstructMasterFile(flags, StoredFileKey{m_Key.nAccountId, m_Key.nBoxId,
                                                                                  m_Key.nSetId, m_Key.nApplicationId,
                                                                                  m_Key.nDirectoryId, m_Key.nFileId, n},
                                                            m_pActivity, nRebuilt, m_Hint);
        // Taken over before the result is looked at, so that SizeChange() tells what the rebuild
        // reported even when Prepare returns false.
        m_nDone = nRebuilt;
        m_nSizeChange = m_nDone;
        if (!bRebuilt)
            return false;
    }
    // Emptied before the walk, because NoteBehind appends to the list and subtracts from the sum,
    // and it can return early without setting the live base.
    m_Behind.clear();
    m_nLiveBase = 0;
    m_nBehindChange = 0;
    if (chainrelease::IsDelta(header))
        NoteBehind(delta.previousId, !Settings().GetBool(configid::kSizeAccounting));
    // Example: the rebuild added 500, G's stored size is 200 and the counted files behind it take
    // 300. Then m_nBehindChange is -300 and the change after Complete is 500 - 200 - 300 = 0.
    // After Undo only the 500 would remain.
    m_nAtComplete = m_nDone - header.userValue + m_nBehindChange;
    return true;
}

// The recycled generations from nStart back to the first live one: their
// paths to delete and the stored bytes they count for.
void CDeltaChainRelease::NoteBehind(int64_t nStart, bool bCountDeltas)
{
    // Example: starting at -7, whose previous is -5, whose previous is 3, the list gets the paths
    // of -7 and -5, and the live base is 3. An early return keeps the paths found so far but
    // leaves m_nLiveBase at 0, so Complete then clears no forward link.
    int64_t nPrevious = nStart;
    std::vector<int64_t> seen;
    while (nPrevious < 0) {
        if (std::find(seen.begin(), seen.end(), nPrevious) != seen.end())
            return;   // a loop of recycled generations: the walk ends
        seen.push_back(nPrevious);
        const std::string sPath = PathOf(nPrevious);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
            chainrelease::Report(m_pActivity, error, __LINE__);
            return;
        }
        if (!chainrelease::HasDeltaInfo(header))
            return;
        // Recycled masters are subtracted in either case, recycled deltas only while size
        // accounting is off. The file goes on the delete list whether it counts or not.
        if (chainrelease::IsMaster(header) || bCountDeltas)
            m_nBehindChange -= header.userValue;
        m_Behind.push_back(sPath);
        // A file that isn't a delta has nothing behind it, so 0 ends the walk without a live base.
        nPrevious = chainrelease::IsDelta(header) ? delta.previousId : 0;
    }
    m_nLiveBase = nPrevious > 0 ? nPrevious : 0;
}

bool CDeltaChainRelease::PrepareRecycle(const extendfs::CDataHeader& header, const extendfs::CDeltaHeader& delta)
{
    const int64_t g = m_Key.nGeneration;
    const int64_t n = header.libraryLinkId;
    const std::string sDependent = PathOf(n);
    extendfs::CDataHeader nHeader;
    extendfs::CDeltaHeader nDelta;
    CApiError error;
    if (!ReadDeltaHeaderByPath(sDependent, nHeader, nDelta, error, 0)) {
        chainrelease::Report(m_pActivity, error, __LINE__);
        return false;
    }
    // The link has to hold in both directions: G names the dependent, and the dependent must be a
    // delta that names G. Otherwise relinking would change a file that isn't built on G.
    if (!chainrelease::IsDelta(nHeader) || nDelta.previousId != g) {
        SetKeyError(error, chainrelease::kErrorType, "QVERR_DELTA_BASE_NOT_LINKED");
        chainrelease::Report(m_pActivity, error, __LINE__, sDependent);
        return false;
    }
    // The stored time shows whether the dependent was made against this very G and not another
    // file with the same number. Headers without the time skip the check.
    if (nDelta.hasPreviousBackupTime && !storeditems::BackupTimeMatches(nDelta.previousBackupTime, header.backupTime)) {
        SetKeyError(error, chainrelease::kErrorType, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        chainrelease::Report(m_pActivity, error, __LINE__, sDependent);
        return false;
    }
    // G's data under -G first; G stays whole at its place until the
    // caller's commit.
    if (!CopyToRecycled(PathOf(g), PathOf(-g)))
        return false;
    // Set as soon as the copy exists, so that Undo, also when called from the failures below,
    // takes the branch that relinks and deletes -G.
    m_bRecycled = true;
    // A recycled delta stops counting once setting 13 is on; the copy at
    // -G counts as that recycled file does.
    const bool bUncounted = Settings().GetBool(configid::kSizeAccounting) && chainrelease::IsDelta(header);
    // Example with G at 400 bytes: a delta with size accounting on gives -400 after Complete, as
    // its copy doesn't count, and 0 if the copy has to stay. In the other cases the copy takes
    // over G's 400, so the change is 0, and a leftover copy counts 400.
    m_nAtComplete = bUncounted ? -header.userValue : 0;
    m_nDone = bUncounted ? 0 : header.userValue;   // the copy, should it have to stay
    // Noted before the relink is tried, so Undo writes the old link back even if that very call
    // fails.
    m_nDependent = n;
    m_nBackupTime = header.backupTime;
    m_nBase = 0;
    if (!SetDeltaPreviousId(sDependent, -g, header.backupTime, error)) {
        chainrelease::Report(m_pActivity, error, __LINE__);
        Undo();
        return false;
    }
    // A base of -G is left out because that file is now the copy itself, and the link would point
    // back at it. 0 means that there is no base.
    if (chainrelease::IsDelta(header) && delta.previousId != -g && delta.previousId != 0) {
        const std::string sBase = PathOf(delta.previousId);
        CApiError existsError;
        if (g_sPathManager.GetExtendFS()->CheckExists(sBase.c_str(), existsError)) {
            if (!SetHeaderLinkId(sBase, static_cast<int32_t>(-g), delta.previousBackupTime, error)) {
                chainrelease::Report(m_pActivity, error, __LINE__);
                Undo();
                return false;
            }
            // Noted only after the relink succeeded, unlike the dependent: Undo leaves a base
            // alone whose link wasn't changed. A base that doesn't exist is skipped without an
            // error.
            m_nBase = delta.previousId;
            m_nBasePreviousTime = delta.previousBackupTime;
        } else if (!chainrelease::IsNotFound(existsError)) {
            chainrelease::Report(m_pActivity, existsError, __LINE__, sBase);
            Undo();
            return false;
        }
    }
    m_nSizeChange = 0;
    return true;
}

bool CDeltaChainRelease::CopyToRecycled(const std::string& sFrom, const std::string& sTo)
{
    CApiError error;
    chainrelease::ReaderRef reader;
    reader.p = storeditems::OpenStoredFile(sFrom, storeditems::kOpenRead, error);
    if (reader.p == nullptr) {
        chainrelease::Report(m_pActivity, error, __LINE__, sFrom);
        return false;
    }
    long nGroup = m_Hint.nExtGroup;
    std::string sTemp;
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter(
        nGroup != 0 ? g_sPathManager.GetExtendFS()->CreateFile(sTo.c_str(), false, error, nGroup, sTemp, nullptr,
                                                               false)
                    : g_sPathManager.GetExtendFS()->CreateFile(sTo.c_str(), 0, error));
    if (!pWriter) {
        chainrelease::Report(m_pActivity, error, __LINE__, sTo);
        return false;
    }
    // Allocated without throwing, so that a lack of memory goes through the same discard path as a
    // read or write error and the started file is closed properly.
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[chainrelease::kCopyBuffer]);
    bool bOk = pBuffer != nullptr;
    if (!bOk)
        SetKeyError(error, chainrelease::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", chainrelease::kCopyBuffer);
    while (bOk) {
        // A negative count is an error and 0 is the end of the file. Only the end leaves the loop
        // with bOk still true, which is what lets the commit below run.
        const int32_t nRead = reader.p->Read(pBuffer.get(), chainrelease::kCopyBuffer, error);
        if (nRead < 0)
            bOk = false;
        else if (nRead == 0)
            break;
        else if (!pWriter->Write(pBuffer.get(), nRead, error))
            bOk = false;
    }
    if (!bOk) {
        chainrelease::Report(m_pActivity, error, __LINE__, sFrom);
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, m_pActivity);
        return false;
    }
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, m_pActivity)) {
        // A commit that failed may have left its temporary file behind, so it is removed by the
        // writer's own location and path.
        RemoveLeftTemporary(pWriter->GetLocation(), pWriter->GetTempPath());
        return false;
    }
    return true;
}

void CDeltaChainRelease::Complete()
{
    // After recycling no file needs touching: the neighbours already name -G, and only the size
    // change is taken over.
    if (!m_bRecycled) {
        extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
        // Results are not looked at. The caller's commit is done and can't be taken back, so a
        // file that can't be deleted doesn't keep the others from being tried.
        for (const std::string& sPath : m_Behind)
            pFS->DeleteFile(sPath.c_str(), m_pActivity);
        if (m_nLiveBase > 0) {
            CApiError error;
            if (!SetHeaderLinkId(PathOf(m_nLiveBase), 0, 0, error))
                chainrelease::Report(m_pActivity, error, __LINE__, PathOf(m_nLiveBase));
        }
    }
    m_Behind.clear();
    m_nSizeChange = m_nAtComplete;
}

void CDeltaChainRelease::Undo()
{
    if (!m_bRecycled) {
        // Nothing on the list has been deleted yet, so forgetting it is enough to keep those
        // generations.
        m_Behind.clear();
        m_nSizeChange = m_nDone;   // the rebuilt master stays
        return;
    }
    const int64_t g = m_Key.nGeneration;
    bool bRelinked = true;
    CApiError error;
    // Both relinks are tried even if the first fails, so that as many neighbours as possible name
    // G again.
    if (m_nBase != 0 && !SetHeaderLinkId(PathOf(m_nBase), static_cast<int32_t>(g), m_nBasePreviousTime, error)) {
        chainrelease::Report(m_pActivity, error, __LINE__);
        bRelinked = false;
    }
    if (m_nDependent != 0 && !SetDeltaPreviousId(PathOf(m_nDependent), g, m_nBackupTime, error)) {
        chainrelease::Report(m_pActivity, error, __LINE__);
        bRelinked = false;
    }
    m_bRecycled = false;
    // The order matters: -G may be deleted only once both neighbours are back on G, and the short
    // circuit sees to that. Deleting it earlier would take the data from a neighbour that still
    // points there.
    if (bRelinked && g_sPathManager.GetExtendFS()->DeleteFile(PathOf(-g).c_str(), m_pActivity)) {
        m_nSizeChange = 0;
        return;
    }
    // A neighbour may still name -G: the copy stays, and counts.
    CApiError kept;
    SetKeyError(kept, chainrelease::kWarningType, "QVERR_RECYCLE_ROLLBACK_FAILED", g, -g);
    chainrelease::Report(m_pActivity, kept, __LINE__, PathOf(-g));
    m_nSizeChange = m_nDone;
}
