/*
 * Reads the headers of a file's stored generations, links those with delta information into
 * chains, and re-encodes single generations so that short chains are joined and, in fix mode,
 * overlong ones split. Data runs from the directory listing through the header reads into a list
 * of records; BuildFileChains turns a copy of that list into chains, and OptimizeChains walks
 * them, carrying the tail and length of the current run from one chain to the next.
 * ChooseMasterBase makes its own fresh listing and only picks a base, changing no file. Both
 * measure against the same cached limits, and the counters add up over the files one object
 * handles.
 */
#include "activity/optimise/fileoptimizechains.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/director/director.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/streams/stoppable.h"
#include "system/stores/headerpatch.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kOptInfoType = 0x101;
constexpr int32_t kOptWarningType = 0x201;
constexpr int32_t kOptErrorType = 0x301;
constexpr const char* kOptSource = "activity/fileoptimizeact";
// Held as a signed value because the records keep their flags in an int64_t.
constexpr int64_t kOptDeltaBits = static_cast<int64_t>(extendfs::kFileFlagsDelta);

bool OptHasDeltaInfo(int64_t nFlags)
{
    return (nFlags & kOptDeltaBits) != 0;
}

bool OptIsMaster(int64_t nFlags)
{
    return (static_cast<uint64_t>(nFlags) & extendfs::kFileFlagMasterDelta) != 0;
}

}  // namespace

bool fsort_fg_by_btime(const _tag_file_gen_info& a, const _tag_file_gen_info& b)
{
    if (a.nBackupTime != b.nBackupTime)
        return a.nBackupTime < b.nBackupTime;
    // Two generations alike in both respects compare as false either way, as a strict ordering
    // requires; the stable sort then leaves them in listing order.
    return OptHasDeltaInfo(b.nFlags) && !OptHasDeltaInfo(a.nFlags);
}

FileChains BuildFileChains(std::vector<_tag_file_gen_info> list)
{
    // The sorted order decides in which order heads are found below, and so which chains
    // OptimizeChains sees as neighbours. The list came by value, so the caller's order is
    // untouched.
    std::stable_sort(list.begin(), list.end(), fsort_fg_by_btime);
    FileChains out;
    for (const _tag_file_gen_info& e : list)
        if (OptHasDeltaInfo(e.nFlags))
            out.entries[e.nGeneration] = e;

    // One pass settles both directions, whatever order the ids come in. Say 4 names 9 as next, 9
    // is gone, and 5 names 4 as previous: at 4 the link is cleared, at 5 it is set to 5. If two
    // generations name the same previous one, the higher id is visited last and wins.
    for (auto& [g, e] : out.entries) {
        if (e.nNextLink != 0) {
            auto it = out.entries.find(e.nNextLink);
            if (it == out.entries.end() || it->second.nPreviousLink != g)
                e.nNextLink = 0;
        }
        if (e.nPreviousLink != 0) {
            auto it = out.entries.find(e.nPreviousLink);
            if (it != out.entries.end() && it->second.nNextLink != g)
                it->second.nNextLink = g;
        }
    }

    for (const _tag_file_gen_info& sorted : list) {
        auto head = out.entries.find(sorted.nGeneration);
        if (head == out.entries.end() || head->second.nPreviousLink != 0)
            continue;
        FileChainRecord chain;
        chain.nHead = chain.nTail = sorted.nGeneration;
        std::set<int64_t> seen{chain.nHead};
        // nDeltas counts links, not generations: 3, 4, 5 give tail 5 and nDeltas 2, a lone master
        // gives 0. The seen set ends the walk when a link leads back into the chain. Indexing the
        // map adds no entry, because nTail was found in it beforehand.
        for (;;) {
            const int64_t nNext = out.entries[chain.nTail].nNextLink;
            if (nNext == 0 || out.entries.count(nNext) == 0 || !seen.insert(nNext).second)
                break;
            chain.nTail = nNext;
            ++chain.nDeltas;
        }
        out.chains.push_back(chain);
    }
    return out;
}

CFileChainOptimizer::CFileChainOptimizer(IStoppableErrorHolder* pActivity, int64_t nAccountId, int64_t nClientId,
                                         int64_t nSetId)
    : m_pActivity(pActivity), m_nAccountID(nAccountId), m_nClientID(nClientId), m_nSetId(nSetId)
{
}

void CFileChainOptimizer::SetLimits(const FileChainLimits& limits)
{
    m_Limits = limits;
    m_bLimitsSet = true;
}

FileChainLimits CFileChainOptimizer::GetLimits()
{
    // Looked up on first use and then kept, so one object measures all its files by the same
    // limits. A SetLimits call made earlier suppresses the lookup.
    if (!m_bLimitsSet) {
        m_Limits.nLength = g_DeltaChainManager.GetChainLength(m_nAccountID, m_nClientID, m_nSetId);
        m_Limits.nInterval = g_DeltaChainManager.GetDeltaChainInterval(m_nAccountID, m_nClientID, m_nSetId);
        m_bLimitsSet = true;
    }
    return m_Limits;
}

bool CFileChainOptimizer::StopRequested()
{
    // Without an activity the answer is false, so nothing can stop the walks from here.
    return m_pActivity != nullptr && m_pActivity->IsStopRequested();
}

namespace {

// The error comes by value: the checkpoint and path texts go into the copy that is reported, and
// the caller's object stays as it was. Without an activity the report is dropped.
void OptReport(IStoppableErrorHolder* pActivity, CApiError error, int nLine, const std::string& sPath = std::string())
{
    AddCheckpointText(error, kOptSource, nLine);
    if (!sPath.empty())
        extendfs::AddPathText(error, sPath.c_str());
    if (pActivity)
        pActivity->AddError(error);
}

}  // namespace

bool CFileChainOptimizer::ReadGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile, bool bAll,
                                          std::vector<_tag_file_gen_info>& list, extendfs::CStorageLocation*& pHint)
{
    list.clear();
    std::unique_ptr<extendfs::CIDIterator> it = g_sPathManager.NewDirectoryIterator(
        m_pActivity, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile);
    if (!it) {
        CApiError error;
        SetKeyError(error, kOptErrorType, "QVERR_FAILED_TO_LIST_GENS", nShare, nDirectory, nFile);
        OptReport(m_pActivity, error, __LINE__);
        return false;
    }
    std::vector<int64_t> generations;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (it->Next(&nId, &nGeneration)) {
        // The location is taken from the first entry listed, even if that entry is then passed
        // over for another id or for generation 0. A hint the caller already has is kept.
        if (pHint == nullptr)
            pHint = it->GetCurrentLocation();
        if (nId == nFile && nGeneration != 0)
            generations.push_back(nGeneration);
    }
    if (!ReadGenerationHeaders(nShare, nDirectory, nFile, generations, bAll, list))
        return false;
    // A stop may have cut the iteration short, and a partial list would pass for a file with
    // missing generations. So the call fails even though the headers were read; the list is filled
    // at this point but must not be used.
    if (StopRequested()) {
        CApiError error;
        SetKeyError(error, kOptErrorType, "QVERR_OPERATION_INCOMPLETE_DUE_TO_STOP");
        OptReport(m_pActivity, error, __LINE__);
        return false;
    }
    return true;
}

bool CFileChainOptimizer::ReadGenerationHeaders(int64_t nShare, int64_t nDirectory, int64_t nFile,
                                                const std::vector<int64_t>& generations, bool bAll,
                                                std::vector<_tag_file_gen_info>& list)
{
    list.clear();
    for (int64_t g : generations) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, g);
        extendfs::CDataHeader header;
        extendfs::CDeltaHeader delta;
        CApiError error;
        // One unreadable header fails the whole call, since a gap would make the generation before
        // it look like the tail of a chain. The list keeps what was read up to that point.
        if (!ReadDeltaHeaderByPath(sPath, header, delta, error, 0)) {
            OptReport(m_pActivity, error, __LINE__);
            return false;
        }
        const int64_t nFlags = static_cast<int64_t>(header.fileFlags);
        if (!bAll && !OptHasDeltaInfo(nFlags))
            continue;
        _tag_file_gen_info e;
        e.nGeneration = g;
        e.nBackupTime = header.backupTime;
        e.nFlags = nFlags;
        // Only a delta gets a previous link. A master keeps 0 there, which is what makes it a head
        // in BuildFileChains.
        if (OptHasDeltaInfo(nFlags)) {
            e.nNextLink = header.libraryLinkId;
            if ((header.fileFlags & extendfs::kFileFlagDelta) != 0)
                e.nPreviousLink = delta.previousId;
        }
        // The IVs are compared whole later on, to decide whether one generation can be the base of
        // another.
        std::memcpy(e.iv.data(), header.encryptIv, e.iv.size());
        list.push_back(e);
    }
    return true;
}

bool CFileChainOptimizer::ListFileGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile,
                                              std::vector<_tag_file_gen_info>& list,
                                              extendfs::CStorageLocation*& pHint)
{
    return ReadGenerations(nShare, nDirectory, nFile, false, list, pHint);
}

bool CFileChainOptimizer::OptimizeGeneration(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nGeneration,
                                             int64_t nBase, int64_t& nSizeChange)
{
    // Cleared first, so that a failure leaves 0 behind; the counters below also move only after a
    // successful rewrite.
    nSizeChange = 0;
    CDeltaChainOptimizer optimizer(m_pActivity);
    SOptimizeResult result;
    CApiError error;
    if (!optimizer.OptimizeFile(m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, nGeneration, nBase,
                                error, result)) {
        OptReport(m_pActivity, error, __LINE__);
        return false;
    }
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, nGeneration);
    CApiError done;
    SetKeyError(done, kOptInfoType, "QVERR_FILE_WAS_OPTIMIZED", sPath, result.nTwinBlocks, result.nBaseBlocks,
                result.nWrittenBlocks, result.nSizeChange);
    extendfs::AddPathText(done, sPath.c_str());
    if (m_pActivity)
        m_pActivity->AddError(done);
    nSizeChange = result.nSizeChange;
    ++m_nFiles;
    // The change is signed, so the sum falls when rewritten files shrink.
    m_nBytes += result.nSizeChange;
    if (nBase == 0)
        ++m_nMasters;
    else
        ++m_nDeltas;
    return true;
}

void CFileChainOptimizer::DeleteRecycled(int64_t nShare, int64_t nDirectory, int64_t nFile,
                                         const std::vector<int64_t>& generations,
                                         const std::map<int64_t, _tag_file_gen_info>& entries, bool bCountDeltas,
                                         extendfs::CStorageLocation* pHint, int64_t& nSizeChange)
{
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    for (int64_t g : generations) {
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, g);
        extendfs::CExtendFSManager::EntryStat stat;
        CApiError statError;
        // The size has to be asked for before the deletion. A failed stat does not hold the
        // deletion back; the file's size is then just not subtracted.
        const bool bSized = pFS->GetFileStat(sPath.c_str(), stat, statError, pHint);
        // A file that could not be deleted still takes up its space, so nothing is subtracted for
        // it, and the next one is tried.
        if (!pFS->DeleteFile(sPath.c_str(), m_pActivity, pHint))
            continue;
        auto it = entries.find(g);
        // For a recycled master of 700 bytes and a recycled delta of 200, nSizeChange falls by 900
        // with bCountDeltas and by 700 without it.
        if (bSized && it != entries.end() && (OptIsMaster(it->second.nFlags) || bCountDeltas))
            nSizeChange -= stat.nSize;
    }
}

void CFileChainOptimizer::OptimizeChains(int64_t nShare, int64_t nDirectory, int64_t nFile,
                                         const std::vector<_tag_file_gen_info>& list, bool bFix, bool& bChanged,
                                         extendfs::CStorageLocation* pHint)
{
    FileChains built = BuildFileChains(list);
    std::map<int64_t, _tag_file_gen_info>& entries = built.entries;
    const FileChainLimits limits = GetLimits();
    const bool bCountDeltas = !Settings().GetBool(configid::kSizeAccounting);

    int64_t nSizeChange = 0;
    // nPreviousTail is the last generation of the chain before, nRun the length of the run that
    // ends there. They describe only the chain just handled, so a chain can join only its direct
    // predecessor in the list.
    int64_t nPreviousTail = 0;
    int64_t nRun = 0;
    for (FileChainRecord& chain : built.chains) {
        if (StopRequested())
            break;
        bool bJoined = false;
        // A tail of 0 means that no chain came before, a negative one is recycled; neither can be
        // a base. The joined head becomes a delta as well, so a join brings the run to nInterval
        // at most. With a length of 3 and an interval of 7, a run of 2 takes a chain of 4 deltas
        // (2 + 4 < 7) and grows to 7, but refuses a chain of 5.
        if (nPreviousTail > 0 && nRun < limits.nLength && nRun + chain.nDeltas < limits.nInterval) {
            // The chain's first live generation, behind the recycled ones
            // that head it.
            std::vector<int64_t> recycled;
            int64_t nLive = chain.nHead;
            bool bFound = true;
            // Recycled generations have negative ids. The size check breaks a loop of links among
            // them. A chain with recycled generations alone ends with nLive at 0 and is not
            // joined.
            while (nLive < 0) {
                auto it = entries.find(nLive);
                if (it == entries.end() || recycled.size() > entries.size()) {
                    bFound = false;
                    break;
                }
                recycled.push_back(nLive);
                nLive = it->second.nNextLink;
            }
            if (nLive == 0 || entries.count(nLive) == 0)
                bFound = false;
            // A tail of another IV cannot serve as the base: the rewrite
            // would only make the generation a master again.
            if (bFound && entries[nLive].iv != entries[nPreviousTail].iv)
                bFound = false;
            int64_t nChange = 0;
            if (bFound && OptimizeGeneration(nShare, nDirectory, nFile, nLive, nPreviousTail, nChange)) {
                nSizeChange += nChange;
                // The recycled heads leave the chain before it is added to the run. For -3, -4, 5,
                // 6 nDeltas falls from 3 to 1; behind a run of 2 this gives 2 + 1 + 1 = 4, the
                // last 1 standing for generation 5, now a delta.
                chain.nDeltas -= static_cast<int64_t>(recycled.size());
                DeleteRecycled(nShare, nDirectory, nFile, recycled, entries, bCountDeltas, pHint, nSizeChange);
                nRun += chain.nDeltas + 1;
                bJoined = true;
            }
        }
        if (!bJoined) {
            // Also reached when a rewrite was refused: the chain then starts a run of its own at
            // its full length.
            nRun = chain.nDeltas;
            if (bFix && nRun > limits.nInterval) {
                int64_t nPosition = 0;
                std::vector<int64_t> pending;
                int64_t g = chain.nHead;
                std::set<int64_t> seen;
                while (g != 0 && !StopRequested()) {
                    auto it = entries.find(g);
                    if (it == entries.end() || !seen.insert(g).second)
                        break;
                    const _tag_file_gen_info& e = it->second;
                    if (g < 0) {
                        pending.push_back(g);
                    } else {
                        // nPosition is 0 at the head and grows by one with each generation. With a
                        // length of 3 and a chain of 1 to 10, generation 5 stands at 4 and becomes
                        // a master, the count restarts, and 9 is the next: the pieces are 1 to 4,
                        // 5 to 8, and 9 to 10.
                        if (nPosition > limits.nLength) {
                            int64_t nBase = 0;
                            if (!pending.empty()) {
                                // The list is emptied at each live generation, so its first member
                                // follows a live one or heads the chain. Its previous link is
                                // therefore the live base in front of the recycled run, or 0,
                                // which makes g a master.
                                auto first = entries.find(pending.front());
                                nBase = first != entries.end() ? first->second.nPreviousLink : 0;
                            }
                            int64_t nChange = 0;
                            if (OptimizeGeneration(nShare, nDirectory, nFile, g, nBase, nChange)) {
                                nSizeChange += nChange;
                                if (!pending.empty()) {
                                    // Only the recycled generations drop out of the count, as g
                                    // still hangs on the same base: at position 6 with 2 of them
                                    // pending, g moves to position 4.
                                    nPosition -= static_cast<int64_t>(pending.size());
                                    DeleteRecycled(nShare, nDirectory, nFile, pending, entries, bCountDeltas, pHint,
                                                   nSizeChange);
                                } else {
                                    // The former base still names g as its next generation in its
                                    // stored header, although g no longer depends on it, so that
                                    // link is cleared. A failure is only reported, because the
                                    // rewrite of g is already done.
                                    if (e.nPreviousLink != 0) {
                                        std::string sBase;
                                        g_sPathManager.GetSetPath(sBase, m_nAccountID, m_nClientID, m_nSetId, nShare,
                                                                  nDirectory, nFile, e.nPreviousLink);
                                        CApiError error;
                                        if (!SetHeaderLinkId(sBase, 0, 0, error))
                                            OptReport(m_pActivity, error, __LINE__, sBase);
                                    }
                                    nPosition = 0;
                                }
                            }
                        }
                        // A live generation ends the recycled run whether or not it was
                        // re-encoded. After a refused rewrite the recycled files stay on disk,
                        // since g still needs them.
                        pending.clear();
                    }
                    ++nPosition;
                    g = e.nNextLink;
                }
                nRun = nPosition;
            }
        }
        // Neither a join nor a split changes the id of the last generation, so the tail found by
        // BuildFileChains still holds.
        nPreviousTail = chain.nTail;
    }
    // bChanged is set here but not cleared, so one flag can collect the result over several files.
    // Rewrites whose changes cancel out leave it alone.
    if (nSizeChange != 0) {
        bChanged = true;
        GetQvDirector().AddBackupSize(m_nClientID, m_nSetId, nSizeChange, 0, kOptSource, __LINE__);
    }
}

int64_t CFileChainOptimizer::ChooseMasterBase(int64_t nShare, int64_t nDirectory, int64_t nFile, int64_t nMaster,
                                              int64_t nBackupTime, const std::array<unsigned char, 16>& iv)
{
    std::vector<_tag_file_gen_info> all;
    extendfs::CStorageLocation* pHint = nullptr;
    // All generations are read, because the nearest older one may carry no delta information. In
    // that case the answer is 0, and no more distant base is tried.
    if (!ReadGenerations(nShare, nDirectory, nFile, true, all, pHint))
        return 0;
    std::map<int64_t, int64_t> nextLinks;
    std::map<int64_t, int64_t> previousLinks;
    for (const _tag_file_gen_info& e : all) {
        if (!OptHasDeltaInfo(e.nFlags))
            continue;
        if (e.nNextLink != 0)
            nextLinks[e.nGeneration] = e.nNextLink;
        if (e.nPreviousLink != 0)
            previousLinks[e.nGeneration] = e.nPreviousLink;
    }

    const _tag_file_gen_info* pCandidate = nullptr;
    for (const _tag_file_gen_info& e : all)
        if (e.nBackupTime > 0 && e.nBackupTime < nBackupTime &&
            (pCandidate == nullptr || e.nBackupTime > pCandidate->nBackupTime))
            pCandidate = &e;
    // A next link means that another generation already follows the candidate, so the master
    // cannot be attached behind it. The links are used as the headers give them, without the
    // repair of BuildFileChains.
    if (pCandidate == nullptr || !OptHasDeltaInfo(pCandidate->nFlags) || nextLinks.count(pCandidate->nGeneration) != 0)
        return 0;
    const int64_t nCandidate = pCandidate->nGeneration;

    if (pCandidate->iv != iv) {
        CApiError info;
        SetKeyError(info, kOptInfoType, "QVERR_OPT_FILE_GENS_HAVE_NO_COMPAT_IV", m_nClientID, m_nSetId, nShare,
                    nDirectory, nFile);
        OptReport(m_pActivity, info, __LINE__);
        return 0;
    }

    // nCount ends as the number of links in the chain that would result. With 1, 2, 3 ending in
    // the candidate 3, and master 4 followed by 5, the backward walk gives 3 and the forward walk
    // adds 1: 4 links for 5 generations.
    int64_t nCount = 1;
    std::set<int64_t> seen{nCandidate};
    for (int64_t g = nCandidate;;) {
        auto it = previousLinks.find(g);
        if (it == previousLinks.end())
            break;
        g = it->second;
        if (!seen.insert(g).second) {
            CApiError error;
            SetKeyError(error, kOptErrorType, "QVERR_DELTA_LINK_LOOP");
            OptReport(m_pActivity, error, __LINE__);
            return 0;
        }
        ++nCount;
    }
    // The seen set is carried over from the backward walk. It so also catches a master whose
    // followers lead into the candidate's chain, where the new base would itself depend on the
    // master.
    for (int64_t g = nMaster;;) {
        if (!seen.insert(g).second) {
            CApiError error;
            SetKeyError(error, kOptErrorType, "RODOZIRIZ_HEAL_ERROR_ID_LOOPED_DELTA_LINK");
            OptReport(m_pActivity, error, __LINE__);
            return 0;
        }
        auto it = nextLinks.find(g);
        if (it == nextLinks.end())
            break;
        g = it->second;
        ++nCount;
    }
    if (nCount > GetLimits().nInterval) {
        CApiError warning;
        SetKeyError(warning, kOptWarningType, "QVERR_DELTA_CHAIN_TOO_LONG_NO_OPTIMIZE", nMaster, nCount);
        OptReport(m_pActivity, warning, __LINE__);
        return 0;
    }
    return nCandidate;
}
