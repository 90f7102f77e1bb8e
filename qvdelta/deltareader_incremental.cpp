// The incremental delta reader: the shared steps with its owner's seek mode.
#include <cstring>

#include "qvdelta/deltareader.h"
#include "qvdelta/restorer.h"

CIncrementalDeltaReader::CIncrementalDeltaReader(CGenericRestorer* pOwner, extendfs::CExtendFSManager* pFS,
                                                 int64_t nBase)
    : CDeltaFileReader(pFS), m_pOwner(pOwner), m_nBase(nBase)
{
}

CIncrementalDeltaReader::~CIncrementalDeltaReader() = default;

bool CIncrementalDeltaReader::Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err)
{
    memset(m_Prefix, 0, sizeof(m_Prefix));
    return OpenFile(sPath, pExpectedIv, err, nullptr, m_Prefix);
}

bool CIncrementalDeltaReader::ReadBlock(int64_t nIndex, SDeltaBlockRecord& record, CApiError& err, bool bNoData)
{
    int64_t nStart = 0, nLength = 0;
    bool bDone = false;
    const bool bChecked = CheckBlock(nIndex, bNoData, nStart, nLength, bDone, err);
    record.nLength = nLength;
    if (!bChecked)
        return false;
    if (bDone)
        return true;
    const bool bSequential = m_pOwner != nullptr && m_pOwner->UsesSequentialReads();
    return ReadChecked(nIndex, nStart, nLength, bSequential, record.pData, err);
}
