// The file-level restorer: a range of blocks of one generation, its chain
// kept open from one request to the next.
#include <algorithm>
#include <cstdint>

#include "qvdelta/deltareader.h"
#include "qvdelta/incrementalrestorer.h"

namespace {
bool FileLevelSameKey(const StoredFileKey& a, const StoredFileKey& b)
{
    return a.nAccountId == b.nAccountId && a.nBoxId == b.nBoxId && a.nSetId == b.nSetId &&
           a.nApplicationId == b.nApplicationId && a.nDirectoryId == b.nDirectoryId && a.nFileId == b.nFileId &&
           a.nGeneration == b.nGeneration;
}
}  // namespace

CFileLevelDeltaRestorer::CFileLevelDeltaRestorer(CBasicPathManager* pPathManager, int64_t nFirstBlock,
                                                 int64_t nBlockCount)
    : CIncrementalDeltaRestorer(pPathManager, 0), m_nRequestedFirst(nFirstBlock), m_nBlockCount(nBlockCount)
{
    m_nOutputType = 0;
}

void CFileLevelDeltaRestorer::SetBlockRange(int64_t nFirstBlock, int64_t nBlockCount)
{
    m_nRequestedFirst = nFirstBlock;
    m_nCurrentBlock = nFirstBlock;
    m_nBlockCount = nBlockCount;
    m_nOutputType = 0;
    m_bFirstRead = true;
}

bool CFileLevelDeltaRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error,
                                   QvDataReaderRef* pHolder, int64_t nExtra)
{
    // The open chain serves the same file and generation only.
    if (!m_Chain.empty() && (!FileLevelSameKey(key, m_Key) || nExtra != m_nExtra))
        Reset();
    m_nRecordLength = 0;
    m_nRecordDone = 0;
    if (!OpenCommon(key, nOutputType, error, pHolder, nExtra)) {
        Close();
        return false;
    }
    m_nCurrentBlock = m_nIndexBase;
    // The range is placed at the first read of every request.
    m_bFirstRead = true;
    return true;
}

void CFileLevelDeltaRestorer::Close()
{
    m_nRecordLength = 0;
    m_nRecordDone = 0;
    m_nState = kClosed;
}

int CFileLevelDeltaRestorer::Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    return SkipLoop(pBuffer, nSize, bEof, error);
}

int CFileLevelDeltaRestorer::Body(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    if (m_nState == kHeaderStep)
        return HeaderStep(pBuffer, error);
    if (m_bFirstRead) {
        // Entries before those of the file's data are not counted by the
        // range.
        const uint64_t nDataBlocks = m_Header.fileSize / kEntryDataSize + (m_Header.fileSize % kEntryDataSize != 0);
        m_nBlockOffset = m_nTopEntries - static_cast<int64_t>(std::min<uint64_t>(nDataBlocks, INT64_MAX / 2));
        m_nFirstBlock = m_nRequestedFirst + m_nBlockOffset;
        m_nCurrentBlock = m_nFirstBlock;
        m_bFirstRead = false;
    }
    bool bDone = false;
    if (m_nRecordLength > 0) {
        const int n = CopyRecord(pBuffer, nSize, bDone);
        if (bDone)
            ++m_nCurrentBlock;
        return n;
    }
    if (!RequireBlockAccess(error))
        return -1;
    if (m_nBlockCount <= 0 || m_nCurrentBlock - m_nFirstBlock >= m_nBlockCount) {
        bEof = true;
        return 0;
    }
    int nPosition = 0;
    int64_t nBlock = 0;
    CIncrementalDeltaReader* pReader = LocateBlock(m_nCurrentBlock, nPosition, nBlock, error);
    if (pReader == nullptr || !PrepareRecord(*pReader, nBlock, m_nCurrentBlock - m_nBlockOffset, error))
        return -1;
    const int n = CopyRecord(pBuffer, nSize, bDone);
    if (bDone)
        ++m_nCurrentBlock;
    return n;
}
