#include "activity/vdractivity/vdrdeltarestorer.h"

#include <cstring>

#include "extendfs/pathmanager.h"
#include "qvdelta/deltachainwalk.h"
#include "qvlocale/keyerror.h"

CVDRDeltaRestorer::CVDRDeltaRestorer(const unsigned char* pAccountKey, int32_t nAccountKeyKind,
                                     const unsigned char* pSetKey, int32_t nBlockExtra,
                                     CBasicPathManager* pPathManager)
    : CGenericRestorer(pPathManager), m_nBlockExtra(nBlockExtra)
{
    static const unsigned char kZero[kKeyRecordSize] = {};
    m_Keys.SetAccountKey(nAccountKeyKind, pAccountKey != nullptr ? pAccountKey : kZero, kKeyRecordSize);
    m_Keys.SetClientKey(0, pSetKey != nullptr ? pSetKey : kZero, kKeyRecordSize);
}

CVDRDeltaRestorer::~CVDRDeltaRestorer()
{
    ReleaseChain();
}

void CVDRDeltaRestorer::ReleaseChain()
{
    m_Chain.clear();
    m_Visited.clear();
    std::memset(m_ChainIv, 0, sizeof(m_ChainIv));
}

std::string CVDRDeltaRestorer::PathOf(int64_t nGeneration) const
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                               m_Key.nDirectoryId, m_Key.nFileId, nGeneration);
    return sPath;
}

bool CVDRDeltaRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef*,
                             int64_t)
{
    m_Key = key;
    m_nOutputType = nOutputType;
    m_nState = kOpened;
    ReleaseChain();
    if (nOutputType != kRestoreBlockAccess)
        return true;
    if (!OpenChain(error)) {
        Close();
        return false;
    }
    return true;
}

bool CVDRDeltaRestorer::OpenChain(CApiError& error)
{
    auto pReader = std::make_unique<CVDRDeltaReader>(this, m_pPathManager->GetExtendFS());
    const std::string sPath = PathOf(m_Key.nGeneration);
    if (!pReader->Open(sPath, nullptr, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, 0x301, "RODOZIRIZ_OPEN_FILE_ERR", sPath);
        return false;
    }
    std::memcpy(m_ChainIv, pReader->m_DataHeader.encryptIv, sizeof(m_ChainIv));
    m_Visited.insert(m_Key.nGeneration);
    m_Chain.push_back(std::move(pReader));
    return true;
}

int CVDRDeltaRestorer::Read(unsigned char*, int, bool& bEof, CApiError&)
{
    bEof = true;
    return 0;
}

void CVDRDeltaRestorer::Close()
{
    ReleaseChain();
    m_nState = kClosed;
}

CVDRDeltaReader* CVDRDeltaRestorer::GetTopDeltaReader(CApiError& error)
{
    if (m_nOutputType != kRestoreBlockAccess || m_nState != kOpened || m_Chain.empty()) {
        SetKeyError(error, 0x301, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS");
        return nullptr;
    }
    return m_Chain.front().get();
}

CVDRDeltaReader* CVDRDeltaRestorer::LocateBlock(int64_t n, int64_t& nChainLength, int64_t& nDeltaBlock,
                                                int32_t& nReaderIndex, CApiError& error)
{
    if (GetTopDeltaReader(error) == nullptr)
        return nullptr;
    SDeltaChainAccess access;
    access.at = [this](size_t k) -> CDeltaFileReader* { return k < m_Chain.size() ? m_Chain[k].get() : nullptr; };
    access.appendPrevious = [this](int64_t g, CApiError& err) -> CDeltaFileReader* {
        auto pReader = std::make_unique<CVDRDeltaReader>(this, m_pPathManager->GetExtendFS());
        const std::string sPath = PathOf(g);
        if (!pReader->Open(sPath, m_ChainIv, err)) {
            if (err.m_nNumber == 0)
                SetKeyError(err, 0x301, "RODOZIRIZ_OPEN_FILE_ERR", sPath);
            return nullptr;
        }
        m_Chain.push_back(std::move(pReader));
        return m_Chain.back().get();
    };
    size_t nPosition = 0;
    int64_t nBlock = 0;
    if (!ResolveDeltaBlock(access, m_Visited, n, nBlock, nPosition, error))
        return nullptr;
    nDeltaBlock = nBlock;
    nReaderIndex = static_cast<int32_t>(nPosition);
    nChainLength = static_cast<int64_t>(m_Chain.size());
    return m_Chain[nPosition].get();
}

std::unique_ptr<CCharBuffer> CVDRDeltaRestorer::CopyHeadBytes() const
{
    auto pCopy = std::make_unique<CCharBuffer>();
    if (m_Chain.empty())
        return pCopy;
    CApiError ignored;
    if (pCopy->Append(m_Chain.front()->GetHeadBytes(), static_cast<unsigned>(CVDRDeltaReader::kHeadSize), &ignored))
        return pCopy;
    return std::make_unique<CCharBuffer>();
}
