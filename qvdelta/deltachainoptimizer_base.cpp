// CDeltaChainOptimizer: construction, reports to the owner, the stop check
// and the digests of the base generation.
#include <cerrno>
#include <chrono>
#include <memory>

#include "extendfs/pathmanager.h"
#include "qvdelta/deltachainoptimizer.h"
#include "qvdelta/deltareader.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainmanager.h"
#include "system/streams/stoppable.h"

// The low byte of the type is the category. Errors set with kErrorType (0x301) have category 1 and
// so never count as system failures, and neither does ENOENT in category 7. An error number of
// zero means that nothing was reported.
bool IsSystemReadFailure(const CApiError& error)
{
    const int nCategory = error.m_nType & 0xFF;
    return error.m_nNumber != 0 && nCategory != 1 && !(nCategory == 7 && error.m_nNumber == ENOENT);
}

namespace {

// The steady clock does not jump when the system time is changed, so the report intervals hold.
int64_t DoSteadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CDeltaChainOptimizer::CDeltaChainOptimizer(IStoppableErrorHolder* pOwner) : m_pOwner(pOwner) {}

CDeltaChainOptimizer::~CDeltaChainOptimizer() = default;

// Does not convert the time of the last report, which still comes from the previous clock.
// OptimizeFile and ReadBaseSignatures call StartTimer first and so begin with a matching value.
void CDeltaChainOptimizer::SetClock(Clock pClock)
{
    m_pClock = pClock;
}

void CDeltaChainOptimizer::StartTimer()
{
    m_nLastReport = m_pClock != nullptr ? m_pClock() : DoSteadySeconds();
    m_nInterval = kFirstReportInterval;
}

// A true result also restarts the interval, so callers must report whenever they get it. Started
// at second 100, it is false at 159, true at 160 and then not true again before 460.
bool CDeltaChainOptimizer::ProgressDue()
{
    const int64_t nNow = m_pClock != nullptr ? m_pClock() : DoSteadySeconds();
    if (nNow - m_nLastReport < m_nInterval)
        return false;
    m_nLastReport = nNow;
    m_nInterval = kReportInterval;
    return true;
}

void CDeltaChainOptimizer::Report(const CApiError& error, int32_t nSeverityType)
{
    if (m_pOwner == nullptr)
        return;
    // Works on a copy, so the caller's error keeps its type. Only the bits 0x700 change: 0x307
    // reported as a warning (0x201) reaches the owner as 0x207, with the category intact.
    CApiError copy = error;
    copy.m_nType = (copy.m_nType & ~0x700) | (nSeverityType & 0x700);
    m_pOwner->AddError(copy);
}

bool CDeltaChainOptimizer::StopRequested(const std::string& sPath, CApiError& error)
{
    // Without an owner a rewrite cannot be interrupted.
    if (m_pOwner == nullptr || !m_pOwner->IsStopRequested())
        return false;
    SetKeyError(error, kErrorType, "QVERR_OPTIMIZATION_INTERRUPTED");
    AddPath(error, sPath);
    return true;
}

void CDeltaChainOptimizer::AddPath(CApiError& error, const std::string& sPath)
{
    // Several levels of calls add the path to the same error, as WriteOut and its callers may do;
    // this test keeps it from appearing twice.
    if (error.m_sText.find(" (" + sPath + ")") == std::string::npos)
        error.AddErrorText(sPath.c_str());
}

// Never shrinks the buffer, so a capacity once reached holds for the rest of the rewrite.
bool CDeltaChainOptimizer::Grow(uint64_t nLength, CApiError& error)
{
    if (m_Buffer.m_nCapacity >= nLength)
        return true;
    // CCharBuffer grows in steps of 1024 bytes and names the size it asked for.
    return m_Buffer.Reserve(nLength, &error);
}

// Walks the base's entries through the restorer, as CopyBlocks does for the generation itself, but
// keeps only digests and indexes. Besides the map it leaves m_BaseChain, which KeepBase needs
// afterwards. True with an empty map is possible and means that the base is not to be used.
bool CDeltaChainOptimizer::ReadBaseSignatures(const StoredFileKey& key, extendfs::CDataHeader& header,
                                              BlockDigestMap& baseMap, CApiError& error)
{
    StartTimer();
    m_BaseChain.clear();
    if (!Grow(kWorkBuffer, error))
        return false;
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                              key.nFileId, key.nGeneration);
    CDeltaRestorer restorer(&g_sPathManager);
    restorer.SetScanHint(&m_PathRecord);
    if (!restorer.Open(key, kRestoreBlockAccess, error, nullptr, 0)) {
        AddPath(error, sPath);
        return false;
    }
    CDeltaReader* pTop = restorer.GetTopDeltaReader(error);
    if (pTop == nullptr)
        return false;
    // Filled before the entries are read, so the IV and backup time are there even if a later
    // entry fails and the map is only partly filled.
    header = pTop->m_DataHeader;
    m_BaseChain.insert(key.nGeneration);

    const int64_t nEntries = pTop->m_Info.m_nEntryCount;
    const long nInterval = g_DeltaChainManager.GetDeltaChainInterval(key.nAccountId, key.nBoxId, key.nSetId);
    // Chain files already recorded; it starts at 1 because the base itself was inserted above.
    size_t nKnown = 1;
    for (int64_t i = 0; i < nEntries; ++i) {
        if (ProgressDue()) {
            CApiError progress;
            SetKeyError(progress, kInfoType, "QVERR_READ_SIGNATURE_IN_PROGRESS", sPath, i, nEntries);
            Report(progress, kInfoType);
        }
        if (StopRequested(sPath, error))
            return false;
        int64_t nChainIndex = 0;
        int64_t nBlock = 0;
        CDeltaReader* pReader = restorer.LocateBlock(i, nChainIndex, nBlock, error);
        if (pReader == nullptr && IsSystemReadFailure(error)) {
            AddPath(error, sPath);
            return false;
        }
        if (pReader == nullptr) {
            const CApiError cause = error;
            SetKeyError(error, kErrorType, "QVERR_FAILED_FIND_DELTA_BLOCK", i);
            AddPath(error, sPath);
            if (!cause.m_sText.empty())
                error.AddErrorText(cause.m_sText.c_str());
            return false;
        }
        // The generations the chain reached: each file names the one before.
        const size_t nChainLength = restorer.GetChainLength();
        // The reader at position n - 1 names the generation of file n. With a chain of three
        // files, readers 0 and 1 supply the two older generations; files recorded for earlier
        // entries are not visited again.
        for (; nKnown < nChainLength; ++nKnown)
            m_BaseChain.insert(restorer.GetChainReader(nKnown - 1)->m_DeltaHeader.previousId);
        // Tested after each entry, because the chain length is read anew once the block is
        // located. With an interval of 5, a chain of 5 files passes and one of 6 does not.
        // Clearing the map drops the digests gathered so far, so OptimizeFile writes a master.
        if (static_cast<int64_t>(nChainLength) > nInterval) {
            CApiError tooLong;
            SetKeyError(tooLong, kWarningType, "QVERR_DELTA_CHAIN_TOO_LONG", static_cast<int64_t>(nChainLength));
            AddPath(tooLong, sPath);
            Report(tooLong, kWarningType);
            baseMap.clear();
            return true;
        }
        const int32_t nSize = pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock));
        // Stricter than CopyBlocks, which lets an empty block through: each digest here must stand
        // for at least one byte.
        if (nSize < 1) {
            SetKeyError(error, kErrorType, "QVERR_UNEXPECTED_TWIN_BLOCK", nSize);
            AddPath(error, sPath);
            return false;
        }
        if (!Grow(static_cast<uint64_t>(nSize), error))
            return false;
        if (!pReader->ReadBlock(nBlock, m_Buffer.m_pData, error, false))
            return false;
        // Assignment lets the last entry win: if entries 2 and 9 have the same block, the map
        // holds 9. Either index leads to the same bytes.
        baseMap[ComputeBlockDigest(m_Buffer.m_pData, static_cast<size_t>(nSize))] = i;
    }
    restorer.Close();
    return true;
}
