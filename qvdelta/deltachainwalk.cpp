/*
 * Follows an entry through a chain of delta files until it reaches a block with stored data. The
 * loop in ResolveDeltaBlock stays in the current file while redirects lead on, and moves one
 * position back when the entry belongs to the previous generation. Two sets keep it finite: one
 * for redirects in the current file and one, owned by the caller, for generations opened.
 */
#include "qvdelta/deltachainwalk.h"

#include "qvdelta/deltareader.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t CwkErrorType = 0x301;

// Returns false in every case, so a caller can set the error and leave in one statement.
template <typename... Args>
bool CwRefuse(CApiError& error, int nLine, const char* pszKey, const Args&... args)
{
    SetKeyError(error, CwkErrorType, pszKey, args...);
    AddCheckpointText(error, __FILE__, nLine);
    return false;
}

bool CwCheckIndex(CDeltaFileReader& reader, int64_t nIndex, CApiError& error)
{
    if (nIndex >= 0 && nIndex < reader.m_Info.m_nEntryCount)
        return true;
    CwRefuse(error, __LINE__, "QVERR_INVALID_REQUESTED_BLOCK_INDEX", nIndex);
    error.AddErrorText(reader.GetPath().c_str());
    return false;
}

}  // namespace

bool ResolveDeltaBlock(const SDeltaChainAccess& chain, std::set<int64_t>& visited, int64_t nEntry,
                       int64_t& nBlock, size_t& nPosition, CApiError& error)
{
    size_t k = 0;
    CDeltaFileReader* pReader = chain.at(0);
    if (pReader == nullptr)
        return CwRefuse(error, __LINE__, "QVERR_INVALID_INTERNAL_DELTA_STATE");
    if (!CwCheckIndex(*pReader, nEntry, error))
        return false;
    // Redirect targets met in the file being walked: a number met again
    // would send the walk round for ever.
    std::set<int64_t> redirects;
    int64_t nIndex = nEntry;
    for (;;) {
        int64_t m = 0;
        if (!pReader->m_Info.GetEntry(nIndex, m, error))
            return false;
        if (m < 0) {
            // The complement makes block 0 expressible: -1 is block 0, -5 is block 4. For a
            // negative m it can't be negative, so only the upper bound needs a check.
            const int64_t n = ~m;
            if (n >= pReader->m_Info.m_nBlockCount)
                return CwRefuse(error, __LINE__, "QVERR_INVALID_NEW_DELTA_BLOCK_INDEX", n);
            if (pReader->m_Info.m_Sizes.GetAt(static_cast<uint64_t>(n)) != 0) {
                nBlock = n;
                nPosition = k;
                return true;
            }
            // A block of size 0 stands for the entry whose index is its
            // number.
            if (!redirects.insert(n).second)
                return CwRefuse(error, __LINE__, "QVERR_DELTA_BLOCK_LOOP", n);
            nIndex = n;
            if (!CwCheckIndex(*pReader, nIndex, error))
                return false;
            continue;
        }
        CDeltaFileReader* pOlder = chain.at(k + 1);
        if (pOlder == nullptr) {
            const int64_t g = pReader->m_DeltaHeader.previousId;
            // Recorded before the file is opened, so a chain that leads back to a known generation
            // is refused instead of growing for ever. Readers already in the chain don't come this
            // way.
            if (!visited.insert(g).second)
                return CwRefuse(error, __LINE__, "QVERR_DELTA_LINK_LOOP");
            pOlder = chain.appendPrevious(g, error);
            if (pOlder == nullptr)
                return false;
        }
        ++k;
        pReader = pOlder;
        // Block numbers belong to one file, so the same number in the older file is no loop.
        redirects.clear();
        // Example: entry 2 holds 5, and entry 5 of the older file holds -4. The result is block 3
        // at position 1.
        nIndex = m;
        if (!CwCheckIndex(*pReader, nIndex, error))
            return false;
    }
}
