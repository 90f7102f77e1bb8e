#include "qvdelta/cqvrecycle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvdelta/deltarestorer.h"
#include "qvdelta/lefttemporary.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/streams/stoppable.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedpathdelete.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kInfoType = 0x101;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t RcyErrorType = 0x301;
constexpr const char* kSource = "activity/cqvrecycle";
constexpr int kBufferSize = 32768;

recycle::ProgressClock g_pClock = nullptr;

int64_t Now()
{
    if (g_pClock)
        return g_pClock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Report(IStoppableErrorHolder* pActivity, CApiError error, int nLine, const std::string& sPath = std::string())
{
    AddCheckpointText(error, kSource, nLine);
    if (!sPath.empty())
        extendfs::AddPathText(error, sPath.c_str());
    if (pActivity)
        pActivity->AddError(error);
}

bool StopRequested(IStoppableErrorHolder* pActivity)
{
    return pActivity != nullptr && pActivity->IsStopRequested();
}

std::string PathOf(const StoredFileKey& key, int64_t nGeneration)
{
    std::string s;
    g_sPathManager.GetSetPath(s, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, nGeneration);
    return s;
}

std::string DirectoryOf(const StoredFileKey& key)
{
    std::string s;
    g_sPathManager.GetSetPath(s, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId);
    return s;
}

StoredFileKey WithGeneration(const StoredFileKey& key, int64_t nGeneration)
{
    StoredFileKey k = key;
    k.nGeneration = nGeneration;
    return k;
}

bool HasDeltaInfo(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagsDelta) != 0;
}
bool IsDelta(const extendfs::CDataHeader& header)
{
    return (header.fileFlags & extendfs::kFileFlagDelta) != 0;
}
bool IsMaster(int64_t nFlags)
{
    return (static_cast<uint64_t>(nFlags) & extendfs::kFileFlagMasterDelta) != 0;
}

// Whether a recycled generation still counts in the set's stored size, so
// that deleting it frees its bytes there: a master always (recycling never
// took it off), a delta only while recycled deltas keep counting
// (bCountDeltas: setting 13 off; with it on the delta was taken off when it
// was recycled).
bool RecycledStillCounts(int64_t nFlags, bool bCountDeltas)
{
    return IsMaster(nFlags) || bCountDeltas;
}

bool IsNotFound(const CApiError& error)
{
    return (error.m_nType & 0xFF) == 7 && error.m_nNumber == ENOENT;
}

// A failed re-encoding that says the generation's own data is bad (so it
// may go): a missing stored file on its chain or a message key of the
// readers that is no stop.  Everything else (a write, a commit, no space,
// a system error) is a condition of the server, not of the data.
bool IsDataFailure(const CApiError& error)
{
    if (IsNotFound(error))
        return true;
    return !IsStopInterruption(error);
}

// Where the file's directory lies (the location hint of the calls that
// follow in it); made when missing.
extendfs::CStorageLocation* ResolveDirectory(const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                                             bool& bOk)
{
    extendfs::CStorageLocation* pLocation = nullptr;
    bOk = g_sPathManager.GetExtendFS()->CreateDirectory(DirectoryOf(key).c_str(), pActivity, 0, 0, false,
                                                       &pLocation);
    return pLocation;
}

void DeletePaths(const std::vector<std::string>& paths, IStoppableErrorHolder* pActivity,
                 extendfs::CStorageLocation* pHint)
{
    for (const std::string& sPath : paths)
        g_sPathManager.GetExtendFS()->DeleteFile(sPath.c_str(), pActivity, pHint);
}

// Every generation of the file (listing order), with the directory's
// location.  False when the directory cannot be listed (reported).
bool ListGenerations(const StoredFileKey& key, IStoppableErrorHolder* pActivity, std::vector<int64_t>& generations,
                     extendfs::CStorageLocation*& pHint)
{
    generations.clear();
    pHint = nullptr;
    std::unique_ptr<extendfs::CIDIterator> it = g_sPathManager.NewDirectoryIterator(
        pActivity, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId, key.nFileId);
    if (!it)
        return false;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (it->Next(&nId, &nGeneration)) {
        if (pHint == nullptr)
            pHint = it->GetCurrentLocation();
        if (nId == key.nFileId && nGeneration != 0)
            generations.push_back(nGeneration);
    }
    return true;
}

// The entries of the listed generations that carry delta information.
// False at the first header that cannot be read (reported).
bool ReadEntries(const StoredFileKey& key, const std::vector<int64_t>& generations, IStoppableErrorHolder* pActivity,
                 GenerationChainMap& entries)
{
    for (int64_t g : generations) {
        const std::string sPath = PathOf(key, g);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
            Report(pActivity, error, __LINE__);
            return false;
        }
        if (!HasDeltaInfo(header))
            continue;
        GenerationChainEntry e;
        e.nGeneration = g;
        e.nBackupTime = header.backupTime;
        e.nFlags = static_cast<int64_t>(header.fileFlags);
        e.nNextLink = header.libraryLinkId;
        e.nPreviousLink = IsDelta(header) ? delta.previousId : 0;
        e.nProtectedSize = static_cast<int64_t>(header.fileSize);
        e.nStoredSize = header.userValue;
        entries[g] = e;
    }
    return true;
}

bool RecycleGenerationChains(RecycleFlags& flags, const StoredFileKey& key, GenerationChainMap& entries,
                             IStoppableErrorHolder* pActivity, extendfs::CStorageLocation* pHint)
{
    std::vector<GenerationChain> chains = recycle::BuildGenerationChains(entries);
    const int64_t nLength = g_DeltaChainManager.GetChainLength(key.nAccountId, key.nBoxId, key.nSetId);
    const int64_t nInterval = g_DeltaChainManager.GetDeltaChainInterval(key.nAccountId, key.nBoxId, key.nSetId);
    const bool bCountDeltas = !Settings().GetBool(configid::kSizeAccounting);

    int64_t nBase = 0;
    int64_t nRun = 0;
    int64_t nPendingNext = 0;
    int64_t nFreedStored = 0;
    int64_t nFreedProtected = 0;
    std::vector<std::string> failed;
    CDeltaChainOptimizer optimizer(pActivity);

    for (const GenerationChain& chain : chains) {
        const int64_t nLive =
            std::count_if(chain.begin(), chain.end(), [](const GenerationChainEntry& e) { return e.nGeneration > 0; });
        if (nRun >= nLength || nRun + nLive >= nInterval) {
            if (nPendingNext != 0 && nBase != 0) {
                const std::string sBase = PathOf(key, nBase);
                CApiError error;
                if (!SetHeaderLinkId(sBase, 0, 0, error))
                    Report(pActivity, error, __LINE__, sBase);
            }
            nBase = 0;
            nRun = 0;
            nPendingNext = 0;
        }
        std::vector<std::string> deletes;
        for (const GenerationChainEntry& e : chain) {
            if (e.nGeneration < 0) {
                deletes.push_back(PathOf(key, e.nGeneration));
                if (RecycledStillCounts(e.nFlags, bCountDeltas))
                    nFreedStored += e.nStoredSize;
                continue;
            }
            const bool bDelta = (static_cast<uint64_t>(e.nFlags) & extendfs::kFileFlagDelta) != 0;
            bool bKept = (nBase != 0 && e.nPreviousLink == nBase) || (nBase == 0 && e.nPreviousLink == 0 && !bDelta);
            if (!bKept) {
                CApiError error;
                SOptimizeResult result;
                if (optimizer.OptimizeFile(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId,
                                           key.nDirectoryId, key.nFileId, e.nGeneration, nBase, error, result)) {
                    nFreedStored -= result.nSizeChange;
                    bKept = true;
                } else {
                    Report(pActivity, error, __LINE__);
                    if (!IsDataFailure(error))
                        return false;  // nothing of this chain or of the failed list goes
                    failed.push_back(PathOf(key, e.nGeneration));
                    nFreedProtected += e.nProtectedSize;
                    nFreedStored += e.nStoredSize;
                }
            }
            if (bKept) {
                nBase = e.nGeneration;
                ++nRun;
                nPendingNext = e.nNextLink;
            }
        }
        DeletePaths(deletes, pActivity, pHint);
    }
    for (const std::string& sPath : failed)
        DeleteStoredPath(sPath, pActivity);
    if (!failed.empty())
        flags.bDeletedFailed = 1;
    if (nFreedStored != 0 || nFreedProtected != 0)
        GetQvDirector().SubBackupSize(key.nBoxId, key.nSetId, nFreedStored, nFreedProtected, kSource, __LINE__);
    return true;
}

bool ReconstructDependentGeneration(RecycleFlags& flags, const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                                    int64_t& nSizeChange, const RecycleCreateHint& hint)
{
    const bool bRebuilt = recycle::ReconstructMasterFile(flags, key, pActivity, nSizeChange, hint);
    if (bRebuilt || flags.bAllowPass == 0)
        return bRebuilt;
    // The fallback: the recycle pass over the whole file; the rebuild
    // still failed.
    std::vector<int64_t> generations;
    extendfs::CStorageLocation* pHint = nullptr;
    if (!ListGenerations(key, pActivity, generations, pHint))
        return false;
    GenerationChainMap entries;
    if (ReadEntries(key, generations, pActivity, entries))
        RecycleGenerationChains(flags, key, entries, pActivity, pHint);
    return false;
}

}  // namespace

bool IsStopInterruption(const CApiError& error)
{
    if (error.m_nNumber == 0 || (error.m_nType & 0xFF) != 1)
        return true;
    for (const char* pszKey :
         {"QVERR_OPTIMIZATION_INTERRUPTED", "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP", "QVERR_NOT_ENOUGH_MEMORY"}) {
        if (error.m_nNumber == CTranslatedLocalizedString(pszKey).m_nNumber)
            return true;
    }
    return false;
}

namespace recycle {

void SetProgressClock(ProgressClock pClock)
{
    g_pClock = pClock;
}

bool ReconstructMasterFile(RecycleFlags& /*flags*/, const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                           int64_t& nSizeChange, const RecycleCreateHint& hint)
{
    nSizeChange = 0;
    int64_t nLastProgress = Now();
    int64_t nInterval = kFirstProgressInterval;
    const std::string sPath = PathOf(key, key.nGeneration);

    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    CApiError error;
    if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
        Report(pActivity, error, __LINE__);
        // Only a generation that is not there has nothing to rebuild; any
        // other failure keeps the chain that still needs it.
        return IsNotFound(error);
    }
    if (!IsDelta(header)) {
        CApiError warning;
        SetKeyError(warning, kWarningType, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        Report(pActivity, warning, __LINE__, sPath);
        return true;
    }

    CDeltaRestorer restorer(&g_sPathManager);
    if (!restorer.Open(key, kRestoreStoredImage, error, nullptr, 0)) {
        Report(pActivity, error, __LINE__, sPath);
        return false;
    }
    std::unique_ptr<extendfs::CStoredFileWriter> pWriter;
    if (hint.nExtGroup != 0) {
        long nGroup = hint.nExtGroup;
        std::string sTemp;
        pWriter.reset(g_sPathManager.GetExtendFS()->CreateFile(sPath.c_str(), true, error, nGroup, sTemp, nullptr,
                                                               false));
    } else {
        pWriter.reset(g_sPathManager.GetExtendFS()->CreateFile(sPath.c_str(),
                                                               extendfs::CExtendFSManager::CREATE_REPLACE, error));
    }
    if (!pWriter) {
        restorer.Close();
        Report(pActivity, error, __LINE__, sPath);
        return false;
    }
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kBufferSize]);
    if (!pBuffer) {
        restorer.Close();
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, pActivity);
        SetKeyError(error, RcyErrorType, "QVERR_NOT_ENOUGH_MEMORY", kBufferSize);
        Report(pActivity, error, __LINE__);
        return false;
    }

    int64_t nWritten = 0;
    bool bEof = false;
    bool bOk = true;
    while (bOk && !bEof) {
        const int64_t nNow = Now();
        if (nNow - nLastProgress >= nInterval) {
            CApiError progress;
            SetKeyError(progress, kInfoType, "QVERR_MASTER_RECONSTRUCT_IN_PROGRESS", sPath, nWritten);
            if (pActivity)
                pActivity->AddError(progress);
            nLastProgress = nNow;
            nInterval = kProgressInterval;
        }
        if (StopRequested(pActivity)) {
            SetKeyError(error, RcyErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
            bOk = false;
            break;
        }
        const int nRead = restorer.Read(pBuffer.get(), kBufferSize, bEof, error);
        if (nRead < 0)
            bOk = false;
        else if (nRead > 0 && !pWriter->Write(pBuffer.get(), nRead, error))
            bOk = false;
        else
            nWritten += nRead;
    }
    restorer.Close();
    if (!bOk) {
        Report(pActivity, error, __LINE__, sPath);
        pWriter->Close(extendfs::CStoredFileWriter::CLOSE_DISCARD, pActivity);
        return false;
    }
    if (!pWriter->Close(extendfs::CStoredFileWriter::CLOSE_COMMIT, pActivity)) {
        RemoveLeftTemporary(pWriter->GetLocation(), pWriter->GetTempPath());
        return false;
    }
    nSizeChange = nWritten - header.userValue;

    // The chain behind the new master is no longer needed by it.
    const bool bCountDeltas = !Settings().GetBool(configid::kSizeAccounting);
    std::vector<std::string> deletes;
    ReleaseRecycledBases(key, delta.previousId, bCountDeltas, pActivity, deletes, nSizeChange);
    DeletePaths(deletes, pActivity, nullptr);
    return true;
}

void ReleaseRecycledBases(const StoredFileKey& key, int64_t nStart, bool bCountDeltas,
                          IStoppableErrorHolder* pActivity, std::vector<std::string>& deletes, int64_t& nSizeChange)
{
    int64_t nPrevious = nStart;
    std::vector<int64_t> seen;
    while (nPrevious < 0) {
        const std::string sPath = PathOf(key, nPrevious);
        if (std::find(seen.begin(), seen.end(), nPrevious) != seen.end()) {
            // A loop of recycled generations: the walk ends, nothing cleared.
            CApiError loop;
            SetKeyError(loop, kWarningType, "QVERR_DELTA_LINK_LOOP");
            Report(pActivity, loop, __LINE__, sPath);
            return;
        }
        seen.push_back(nPrevious);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
            Report(pActivity, error, __LINE__);
            return;
        }
        if (!HasDeltaInfo(header))
            return;
        if (RecycledStillCounts(static_cast<int64_t>(header.fileFlags), bCountDeltas))
            nSizeChange -= header.userValue;
        deletes.push_back(sPath);
        nPrevious = IsDelta(header) ? delta.previousId : 0;
    }
    if (nPrevious > 0) {
        const std::string sPath = PathOf(key, nPrevious);
        CApiError error;
        if (!SetHeaderLinkId(sPath, 0, 0, error))
            Report(pActivity, error, __LINE__, sPath);
    }
}

HideResult HideGeneration(const StoredFileKey& key, int64_t nDependent, const extendfs::CDataHeader& header,
                          const extendfs::CDeltaHeader& delta, IStoppableErrorHolder* pActivity,
                          extendfs::CStorageLocation* pHint)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const int64_t g = key.nGeneration;
    const std::string sPath = PathOf(key, g);
    const std::string sRecycled = PathOf(key, -g);
    // The dependent must name this generation as its base before anything
    // moves.
    const std::string sDependent = PathOf(key, nDependent);
    extendfs::CDataHeader nHeader;
    extendfs::CDeltaHeader nDelta;
    CApiError error;
    if (!ReadDeltaHeaderByPath(sDependent, nHeader, nDelta, error, 0)) {
        Report(pActivity, error, __LINE__);
        return HideResult::kUnchanged;
    }
    if (!IsDelta(nHeader) || nDelta.previousId != g) {
        SetKeyError(error, RcyErrorType, "QVERR_DELTA_BASE_NOT_LINKED");
        Report(pActivity, error, __LINE__, sDependent);
        return HideResult::kUnchanged;
    }
    if (nDelta.hasPreviousBackupTime && !storeditems::BackupTimeMatches(nDelta.previousBackupTime, header.backupTime)) {
        SetKeyError(error, RcyErrorType, "RODOZIRIZ_FILE_INCONSISTENT_ERR");
        Report(pActivity, error, __LINE__, sDependent);
        return HideResult::kUnchanged;
    }
    // The links are rewritten only once the move succeeded.
    if (!pFS->MoveEntry(sRecycled.c_str(), sPath.c_str(), pActivity))
        return HideResult::kUnchanged;
    // Puts the generation back under its number; reported when that fails
    // too (it then stays recycled).
    auto moveBack = [&]() {
        if (pFS->MoveEntry(sPath.c_str(), sRecycled.c_str(), pActivity))
            return HideResult::kUnchanged;
        CApiError rollback;
        SetKeyError(rollback, RcyErrorType, "QVERR_RECYCLE_ROLLBACK_FAILED", g, -g);
        Report(pActivity, rollback, __LINE__, sRecycled);
        return HideResult::kStuck;
    };
    if (!SetDeltaPreviousId(sDependent, -g, header.backupTime, error)) {
        Report(pActivity, error, __LINE__);
        return moveBack();
    }
    if (IsDelta(header) && delta.previousId != -g && delta.previousId != 0) {
        const std::string sBase = PathOf(key, delta.previousId);
        CApiError existsError;
        bool bRelinkFailed = false;
        if (pFS->CheckExists(sBase.c_str(), existsError, pHint)) {
            if (!SetHeaderLinkId(sBase, static_cast<int32_t>(-g), delta.previousBackupTime, error)) {
                Report(pActivity, error, __LINE__);
                bRelinkFailed = true;
            }
        } else if (!IsNotFound(existsError)) {
            Report(pActivity, existsError, __LINE__, sBase);
            bRelinkFailed = true;
        }
        if (bRelinkFailed) {
            CApiError relink;
            if (!SetDeltaPreviousId(sDependent, g, header.backupTime, relink))
                Report(pActivity, relink, __LINE__);
            return moveBack();
        }
    }
    return HideResult::kHidden;
}

std::vector<GenerationChain> BuildGenerationChains(GenerationChainMap& entries)
{
    std::vector<GenerationChainEntry> work;
    work.reserve(entries.size());
    for (auto& [g, e] : entries) {
        if (e.nNextLink != 0) {
            auto it = entries.find(e.nNextLink);
            if (it == entries.end() || it->second.nPreviousLink != g)
                e.nNextLink = 0;
        }
        if (e.nPreviousLink != 0) {
            auto it = entries.find(e.nPreviousLink);
            if (it == entries.end())
                e.nPreviousLink = 0;
            else if (it->second.nNextLink != g)
                it->second.nNextLink = g;
        }
    }
    for (const auto& [g, e] : entries)
        work.push_back(e);
    std::sort(work.begin(), work.end(), [](const GenerationChainEntry& a, const GenerationChainEntry& b) {
        if (a.nBackupTime != b.nBackupTime)
            return a.nBackupTime < b.nBackupTime;
        return a.nGeneration < b.nGeneration;
    });

    std::vector<GenerationChain> chains;
    auto place = [&entries](int64_t g) -> GenerationChainEntry* {
        auto it = entries.find(g);
        if (it == entries.end() || (it->second.nMarks & GenerationChainEntry::kPlaced))
            return nullptr;
        it->second.nMarks |= GenerationChainEntry::kPlaced;
        return &it->second;
    };
    for (const GenerationChainEntry& head : work) {
        const GenerationChainEntry& current = entries[head.nGeneration];
        if ((current.nMarks & GenerationChainEntry::kPlaced) || current.nPreviousLink != 0)
            continue;
        GenerationChain chain;
        GenerationChainEntry* p = place(head.nGeneration);
        while (p != nullptr) {
            chain.push_back(*p);
            p = p->nNextLink != 0 ? place(p->nNextLink) : nullptr;
        }
        chains.push_back(std::move(chain));
    }
    for (auto& [g, e] : entries) {
        if (e.nMarks & GenerationChainEntry::kPlaced)
            continue;
        e.nMarks |= GenerationChainEntry::kPlaced;
        chains.push_back(GenerationChain{e});
    }
    return chains;
}

}  // namespace recycle

bool FollowDeltaLinkChain(RecycleFlags& flags, const StoredFileKey& key, IStoppableErrorHolder* pActivity,
                          int64_t& nSizeChange, const extendfs::CDataHeader& header,
                          const extendfs::CDeltaHeader& delta, const RecycleCreateHint& hint)
{
    nSizeChange = 0;
    if (!HasDeltaInfo(header)) {
        // Not part of a chain: nothing here may delete it.
        CApiError error;
        SetKeyError(error, kWarningType, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        Report(pActivity, error, __LINE__, PathOf(key, key.nGeneration));
        return false;
    }
    bool bDirectory = false;
    extendfs::CStorageLocation* pHint = ResolveDirectory(key, pActivity, bDirectory);
    if (!bDirectory)
        return false;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    const int64_t g = key.nGeneration;
    const std::string sPath = PathOf(key, g);
    const std::string sRecycled = PathOf(key, -g);

    // 1. The dependent.
    const int64_t n = header.libraryLinkId;
    bool bDependent = false;
    if (n != 0) {
        if (n == g) {
            CApiError error;
            SetKeyError(error, RcyErrorType, "QVERR_DELTA_LINK_LOOP");
            Report(pActivity, error, __LINE__, PathOf(key, n));
            return false;
        }
        CApiError error;
        bDependent = pFS->CheckExists(PathOf(key, n).c_str(), error, pHint);
        if (!bDependent && !IsNotFound(error)) {
            // Whether a later generation needs this one is unknown: kept.
            Report(pActivity, error, __LINE__, PathOf(key, n));
            return false;
        }
    }
    bool bRecycle = bDependent && Settings().GetBool(configid::kRecycling);
    if (bRecycle) {
        CApiError error;
        if (pFS->CheckExists(sRecycled.c_str(), error, pHint))
            bRecycle = false;
        else if (!IsNotFound(error)) {
            Report(pActivity, error, __LINE__, sRecycled);
            return false;
        }
    }

    if (bRecycle) {
        // 2. Recycling.
        if (recycle::HideGeneration(key, n, header, delta, pActivity, pHint) != recycle::HideResult::kHidden)
            return false;
        if (Settings().GetBool(configid::kSizeAccounting) && IsDelta(header))
            nSizeChange -= header.userValue;
        return true;
    }

    // 3. Rebuilding the dependent as a master, then deleting.
    int64_t nChange = 0;
    if (bDependent) {
        if (!ReconstructDependentGeneration(flags, WithGeneration(key, n), pActivity, nChange, hint))
            return false;
    }
    const bool bCountDeltas = !Settings().GetBool(configid::kSizeAccounting);
    std::vector<std::string> behind;
    int64_t nBehind = 0;
    if (IsDelta(header))
        recycle::ReleaseRecycledBases(key, delta.previousId, bCountDeltas, pActivity, behind, nBehind);
    if (!pFS->DeleteFile(sPath.c_str(), pActivity, pHint)) {
        // The generation stays; only the rebuild changed the set.
        nSizeChange = nChange;
        return false;
    }
    DeletePaths(behind, pActivity, pHint);
    nSizeChange = nChange - header.userValue + nBehind;
    return true;
}

bool RecycleMasterFile(RecycleFlags& flags, const StoredFileKey& key, int64_t& nSizeOut,
                       IStoppableErrorHolder* pActivity)
{
    nSizeOut = 0;
    if (!Settings().GetBool(configid::kRecycling))
        return true;
    std::vector<int64_t> generations;
    extendfs::CStorageLocation* pHint = nullptr;
    if (!ListGenerations(key, pActivity, generations, pHint))
        return false;
    if (std::none_of(generations.begin(), generations.end(), [](int64_t g) { return g < 0; }))
        return true;
    GenerationChainMap entries;
    if (!ReadEntries(key, generations, pActivity, entries))
        return false;
    return RecycleGenerationChains(flags, key, entries, pActivity, pHint);
}

bool DeleteChainedGeneration(const StoredFileKey& key, IStoppableErrorHolder* pActivity, int64_t& nSizeChange)
{
    const std::string sPath = PathOf(key, key.nGeneration);
    extendfs::CDataHeader header;
    extendfs::CDeltaHeader delta;
    CApiError error;
    if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
        Report(pActivity, error, __LINE__);
        return false;
    }
    if (!HasDeltaInfo(header)) {
        nSizeChange -= header.userValue;
        return DeleteStoredPath(sPath, pActivity);
    }
    const bool bCountDeltas = !Settings().GetBool(configid::kSizeAccounting);
    std::vector<std::string> deletes;
    int64_t nFreed = header.userValue;

    // Walks one direction over recycled generations; the link where it
    // stops is the first live one (0 when none or the recycled one is
    // missing).  A header that cannot be read for another reason leaves
    // what lies beyond unknown: bUnread, and nothing may go.
    bool bUnread = false;
    auto walk = [&](int64_t nLink, bool bForward) {
        std::vector<int64_t> seen;
        while (nLink < 0) {
            if (std::find(seen.begin(), seen.end(), nLink) != seen.end())
                return int64_t(0);
            seen.push_back(nLink);
            const std::string sRecycled = PathOf(key, nLink);
            extendfs::CDataHeader h;
            extendfs::CDeltaHeader d;
            CApiError e;
            if (!ReadDeltaHeaderByPath(sRecycled, h, d, e, 0)) {
                Report(pActivity, e, __LINE__);
                bUnread = bUnread || !IsNotFound(e);
                return int64_t(0);
            }
            deletes.push_back(sRecycled);
            if (RecycledStillCounts(static_cast<int64_t>(h.fileFlags), bCountDeltas))
                nFreed += h.userValue;
            nLink = bForward ? h.libraryLinkId : (IsDelta(h) ? d.previousId : 0);
        }
        return nLink;
    };
    const int64_t f = walk(header.libraryLinkId, true);
    const int64_t b = walk(IsDelta(header) ? delta.previousId : 0, false);
    if (bUnread)
        return false;

    int64_t nReencoded = 0;
    if (f > 0) {
        CDeltaChainOptimizer optimizer(pActivity);
        SOptimizeResult result;
        CApiError optimizeError;
        if (optimizer.OptimizeFile(key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                                   key.nFileId, f, b, optimizeError, result)) {
            nReencoded = result.nSizeChange;
        } else {
            Report(pActivity, optimizeError, __LINE__);
            if (!IsDataFailure(optimizeError))
                return false;
        }
    } else if (b > 0) {
        const std::string sBase = PathOf(key, b);
        CApiError e;
        if (!SetHeaderLinkId(sBase, 0, 0, e))
            Report(pActivity, e, __LINE__, sBase);
    }
    nSizeChange += nReencoded;
    // The generation first: while it stays, so do the recycled generations
    // it links, and only the re-encoding changed the stored bytes.
    if (!DeleteStoredPath(sPath, pActivity))
        return false;
    DeletePaths(deletes, pActivity, nullptr);
    nSizeChange -= nFreed;
    return true;
}
