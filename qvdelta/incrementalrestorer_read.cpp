// The incremental restorer's Read: the skip frame and the changed blocks.
#include <algorithm>

#include "qvdelta/deltareader.h"
#include "qvdelta/incrementalrestorer.h"
#include "qvlocale/keyerror.h"

int CIncrementalDeltaRestorer::Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    return SkipLoop(pBuffer, nSize, bEof, error);
}

int CIncrementalDeltaRestorer::SkipLoop(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    bEof = false;
    // The header piece goes straight into the caller's buffer.
    if (pBuffer == nullptr || nSize < kRestoreChunk) {
        SetKeyError(error, 0x301, "QVERR_RESTORE_BUFFER_TOO_SMALL", nSize, kRestoreChunk);
        AddContext(error, __LINE__);
        return -1;
    }
    while (m_nSkipBytes > 0) {
        const int nRun = Body(pBuffer, static_cast<int>(std::min<int64_t>(m_nSkipBytes, nSize)), bEof, error);
        if (nRun < 0)
            return nRun;
        if (nRun == 0 || bEof)
            return 0;
        // The header piece counts whole, even where it passes the count.
        m_nSkipBytes = std::max<int64_t>(0, m_nSkipBytes - nRun);
    }
    return Body(pBuffer, nSize, bEof, error);
}

bool CIncrementalDeltaRestorer::Unchanged(int64_t nEntry, CIncrementalDeltaReader*& pReader, int64_t& nBlock,
                                          CApiError& error, bool& bFailed)
{
    bFailed = false;
    int nPosition = 0;
    pReader = LocateBlock(nEntry, nPosition, nBlock, error);
    if (pReader == nullptr) {
        bFailed = true;
        return false;
    }
    if (m_pBase == nullptr)
        return false;
    int nBasePosition = 0;
    int64_t nBaseBlock = 0;
    CIncrementalDeltaReader* pBaseReader = m_pBase->LocateBlock(nEntry, nBasePosition, nBaseBlock, error);
    if (pBaseReader == nullptr) {
        bFailed = true;
        return false;
    }
    if (nBaseBlock != nBlock)
        return false;
    const bool bSameFile = pBaseReader->GetPath() == pReader->GetPath();
    if (!m_bSameSegment)
        return bSameFile;
    // Both chains run to the same master: the same generation lies at the
    // same distance from it.  The file itself confirms it, so a chain that
    // skips a generation never passes a changed block over.
    return nBasePosition + (m_nBasePosition - m_nRequestedPosition) == nPosition && bSameFile;
}

int CIncrementalDeltaRestorer::Body(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    if (m_nState == kHeaderStep)
        return HeaderStep(pBuffer, error);
    bool bDone = false;
    if (m_nRecordLength > 0) {
        const int n = CopyRecord(pBuffer, nSize, bDone);
        if (bDone)
            ++m_nEntryCounter;
        return n;
    }
    if (!RequireBlockAccess(error))
        return -1;
    CIncrementalDeltaReader* pReader = nullptr;
    int64_t nBlock = 0;
    bool bFailed = false;
    for (; m_nEntryCounter < m_nTopEntries; ++m_nEntryCounter) {
        if (!Unchanged(m_nEntryCounter, pReader, nBlock, error, bFailed))
            break;
    }
    if (bFailed)
        return -1;
    if (m_nEntryCounter >= m_nTopEntries) {
        bEof = true;
        return 0;
    }
    if (!PrepareRecord(*pReader, nBlock, m_nEntryCounter - m_nIndexBase, error))
        return -1;
    const int n = CopyRecord(pBuffer, nSize, bDone);
    if (bDone)
        ++m_nEntryCounter;
    return n;
}
