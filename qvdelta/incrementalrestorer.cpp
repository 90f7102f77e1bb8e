// The incremental restorer's Open, Close, chain walk and header step, shared
// with the file-level restorer.
#include "qvdelta/incrementalrestorer.h"

#include <algorithm>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/deltachainwalk.h"
#include "qvdelta/deltareader.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"
#include "vuv/deltachainlist.h"

namespace {
constexpr int32_t kIncrementalErrorType = 0x301;
// Header, UTF-16 name, ACL part and signature of the header piece fit this.
constexpr int64_t kIncrementalHeaderPiece = kRestoreChunk;
// The longest encoded header.
constexpr int64_t kIncrementalLongestHeader = 96;

bool IncrementalAllZero(const unsigned char* p, size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}
}  // namespace

CIncrementalDeltaRestorer::CIncrementalDeltaRestorer(CBasicPathManager* pPathManager, int64_t nBaseGeneration)
    : CGenericRestorer(pPathManager), m_nBaseGeneration(nBaseGeneration),
      m_Work(static_cast<size_t>(kRecordHeader + kMaxStoredBlock))
{
}

CIncrementalDeltaRestorer::~CIncrementalDeltaRestorer()
{
    Reset();
}

void CIncrementalDeltaRestorer::Reset()
{
    m_Chain.clear();
    m_Visited.clear();
    m_pBase.reset();
    if (m_pHolder != nullptr) {
        m_pHolder->Release();
        m_pHolder = nullptr;
    }
    m_nRecordLength = 0;
    m_nRecordDone = 0;
    m_bSameSegment = false;
    m_nRequestedPosition = -1;
    m_nBasePosition = -1;
    m_nState = kClosed;
}

void CIncrementalDeltaRestorer::Close()
{
    Reset();
}

void CIncrementalDeltaRestorer::AddContext(CApiError& error, int nLine)
{
    AddCheckpointText(error, __FILE__, nLine);
    if (!m_sPath.empty())
        error.AddErrorText(m_sPath.c_str());
}

void CIncrementalDeltaRestorer::Fail(CApiError& error, const char* pszKey, int nLine)
{
    SetKeyError(error, kIncrementalErrorType, pszKey);
    AddContext(error, nLine);
}

bool CIncrementalDeltaRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error,
                                     QvDataReaderRef* pHolder, int64_t nExtra)
{
    Reset();
    m_nEntryCounter = 0;
    if (OpenCommon(key, nOutputType, error, pHolder, nExtra))
        return true;
    Close();
    return false;
}

bool CIncrementalDeltaRestorer::OpenCommon(const StoredFileKey& key, int nOutputType, CApiError& error,
                                           QvDataReaderRef* pHolder, int64_t nExtra)
{
    m_Key = key;
    m_nOutputType = nOutputType;
    m_nExtra = nExtra;
    m_nState = kHeaderStep;
    m_nRecordLength = 0;
    m_nRecordDone = 0;
    m_sPath.clear();
    m_pPathManager->GetSetPath(m_sPath, key.nAccountId, key.nBoxId, key.nSetId, key.nApplicationId, key.nDirectoryId,
                               key.nFileId, key.nGeneration);
    if (pHolder != nullptr && pHolder->Get() != nullptr) {
        QvDataReaderRef* pTaken = pHolder->AddRef();
        if (m_pHolder != nullptr)
            m_pHolder->Release();
        m_pHolder = pTaken;
    }
    m_nTopEntries = 0;
    if (nOutputType == kRestoreBlockAccess) {
        if (m_Chain.empty() && !OpenChain(error))
            return false;
        m_nTopEntries = m_Chain.front()->m_Info.m_nEntryCount;
    }
    if (m_nBaseGeneration > 0 && !OpenBase(error))
        return false;
    m_nIndexBase = m_nTopEntries - m_nExtra;
    m_nEntryCounter = m_nIndexBase;
    return true;
}

bool CIncrementalDeltaRestorer::OpenChain(CApiError& error)
{
    auto pReader = std::make_unique<CIncrementalDeltaReader>(this, m_pPathManager->GetExtendFS(), m_nExtra);
    // The top file is checked against nothing: older generations are
    // checked against its IV (a header remembered from an earlier file
    // would refuse every other file).
    if (!pReader->Open(m_sPath, nullptr, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kIncrementalErrorType, "RODOZIRIZ_OPEN_FILE_ERR", m_sPath);
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    m_Chain.push_back(std::move(pReader));
    m_Visited.insert(m_Key.nGeneration);
    return true;
}

bool CIncrementalDeltaRestorer::OpenBase(CApiError& error)
{
    m_pBase = std::make_unique<CIncrementalDeltaRestorer>(m_pPathManager, 0);
    m_pBase->SetScanHint(m_pScanHint);
    StoredFileKey baseKey = m_Key;
    baseKey.nGeneration = m_nBaseGeneration;
    if (!m_pBase->Open(baseKey, m_nOutputType, error, nullptr, m_nExtra))
        return false;
    CIncrementalDeltaReader* pTop = GetTopDeltaReader(error);
    CIncrementalDeltaReader* pBaseTop = pTop != nullptr ? m_pBase->GetTopDeltaReader(error) : nullptr;
    if (pBaseTop == nullptr)
        return false;
    m_nTopEntries = pTop->m_Info.m_nEntryCount;
    // Files of different lengths: the caller restores the whole file.
    if (pBaseTop->m_Info.m_nEntryCount != m_nTopEntries)
        return false;

    DeltaChainList list;
    if (!BuildDeltaChainList(*m_pPathManager, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                             m_Key.nDirectoryId, m_Key.nFileId, list, error)) {
        AddContext(error, __LINE__);
        return false;
    }
    // Newest first, as the chain: position p of the list is the chain
    // position p - (the requested generation's position) while the chain
    // runs through consecutive generations, and the next marked entry is
    // the master that ends the chain.
    std::reverse(list.begin(), list.end());
    m_nRequestedPosition = FindDeltaChainEntry(list, m_Key.nGeneration);
    m_nBasePosition = FindDeltaChainEntry(list, m_nBaseGeneration);
    const int32_t nRequestedMaster = FindNextMarkedChainEntry(list, m_nRequestedPosition);
    const int32_t nBaseMaster = FindNextMarkedChainEntry(list, m_nBasePosition);
    m_bSameSegment = nRequestedMaster >= 0 && nRequestedMaster == nBaseMaster;
    return true;
}

bool CIncrementalDeltaRestorer::RequireBlockAccess(CApiError& error)
{
    if (m_nOutputType == kRestoreBlockAccess && m_nState != kClosed && !m_Chain.empty())
        return true;
    Fail(error, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS", __LINE__);
    return false;
}

CIncrementalDeltaReader* CIncrementalDeltaRestorer::GetTopDeltaReader(CApiError& error)
{
    return RequireBlockAccess(error) ? m_Chain.front().get() : nullptr;
}

CIncrementalDeltaReader* CIncrementalDeltaRestorer::LocateBlock(int64_t nEntry, int& nPosition, int64_t& nBlock,
                                                               CApiError& error)
{
    if (!RequireBlockAccess(error))
        return nullptr;
    SDeltaChainAccess access;
    access.at = [this](size_t k) -> CDeltaFileReader* { return k < m_Chain.size() ? m_Chain[k].get() : nullptr; };
    access.appendPrevious = [this](int64_t g, CApiError& err) { return OpenOlder(g, err); };
    size_t nAt = 0;
    if (!ResolveDeltaBlock(access, m_Visited, nEntry, nBlock, nAt, error))
        return nullptr;
    nPosition = static_cast<int>(nAt);
    return m_Chain[nAt].get();
}

CDeltaFileReader* CIncrementalDeltaRestorer::OpenOlder(int64_t nGeneration, CApiError& error)
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                               m_Key.nDirectoryId, m_Key.nFileId, nGeneration);
    // Every older file carries the newest one's IV (unless that is zero).
    const unsigned char* pIv = m_Chain.front()->m_DataHeader.encryptIv;
    const bool bCheckIv = !IncrementalAllZero(pIv, 16);
    auto pOlder = std::make_unique<CIncrementalDeltaReader>(this, m_pPathManager->GetExtendFS(), m_nExtra);
    if (!pOlder->Open(sPath, bCheckIv ? pIv : nullptr, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kIncrementalErrorType, "RODOZIRIZ_OPEN_FILE_ERR", sPath);
        AddCheckpointText(error, __FILE__, __LINE__);
        return nullptr;
    }
    m_Chain.push_back(std::move(pOlder));
    return m_Chain.back().get();
}

int CIncrementalDeltaRestorer::HeaderStep(unsigned char* pBuffer, CApiError& error)
{
    if (m_pHolder != nullptr && m_pHolder->Get() != nullptr) {
        if (!m_pHolder->Get()->Seek(0, 0, error)) {
            AddContext(error, __LINE__);
            return -1;
        }
    } else {
        if (m_pHolder != nullptr)
            m_pHolder->Release();
        m_pHolder = OpenStoredFile(m_Key, error);
        if (m_pHolder == nullptr) {
            AddCheckpointText(error, __FILE__, __LINE__);
            return -1;
        }
    }
    QvDataReader& reader = *m_pHolder->Get();
    if (!extendfs::ReadFileHeaderFromReader(reader, m_Header, error)) {
        AddContext(error, __LINE__);
        return -1;
    }
    if ((m_Header.fileFlags & kRestoreDeltaFlags) == 0) {
        Fail(error, "RODOZIRIZ_NO_QVDELTA_FILE_ERR", __LINE__);
        return -1;
    }
    extendfs::CDataHeader out = m_Header;
    out.fileFlags = (out.fileFlags & ~uint64_t{0x2000C000}) | 0x8000;
    if (m_nOutputType == kRestoreMetadata)
        out.fileFlags &= ~kRestoreSignatureFlag;

    const int64_t nChars = m_Header.nameLength;
    const int64_t nStored = m_Header.nameIsUnicode ? 2 * nChars : nChars;
    const bool bName = m_nOutputType == kRestoreStoredImage;
    const bool bSignature = (out.fileFlags & kRestoreSignatureFlag) != 0;
    // The ACL part: header, name, ACL and signature stay within the piece.
    const int64_t nAcl = static_cast<int64_t>(std::min<uint64_t>(m_Header.aclLength, INT32_MAX));
    const int64_t nNeed = kIncrementalLongestHeader + nAcl + 2 * nChars + kRestoreSignatureSize;
    const int64_t nAclPart = std::max<int64_t>(0, nAcl - std::max<int64_t>(0, nNeed - kIncrementalHeaderPiece));
    if (bName && kIncrementalLongestHeader + 2 * nChars > kIncrementalHeaderPiece) {
        Fail(error, "QVERR_RESTORE_BUFFER_TOO_SMALL", __LINE__);
        return -1;
    }

    const int nHeader = out.Encode(pBuffer, static_cast<int>(kIncrementalLongestHeader), false);
    if (nHeader <= 0) {
        Fail(error, "QVERR_RESTORE_BUFFER_TOO_SMALL", __LINE__);
        return -1;
    }
    std::vector<char> name(static_cast<size_t>(nStored));
    if (nStored > 0 && reader.Read(name.data(), static_cast<int32_t>(nStored), error) != nStored) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kIncrementalErrorType, "QVERR_SHORT_FILE_NAME_READ");
        AddContext(error, __LINE__);
        return -1;
    }
    std::vector<char> wide(static_cast<size_t>(2 * nChars + 2), 0);
    if (m_Header.nameIsUnicode) {
        std::memcpy(wide.data(), name.data(), name.size());
    } else {
        const std::string sNarrow(name.data(), name.size());
        str2unicode(sNarrow, wide.data(), static_cast<int>(2 * nChars), true);
    }
    m_sFileName.clear();
    unicode2str(wide.data(), m_sFileName, static_cast<int>(nChars), true);

    std::vector<unsigned char> acl(static_cast<size_t>(nAclPart));
    if (nAclPart > 0 && reader.Read(acl.data(), static_cast<int32_t>(nAclPart), error) != nAclPart) {
        if (error.m_nNumber == 0)
            SetKeyError(error, kIncrementalErrorType, "QVERR_SHORT_ACL_READ");
        AddContext(error, __LINE__);
        return -1;
    }
    m_bSignature = false;
    if (bSignature) {
        if (!reader.Seek(-kRestoreSignatureSize, 2, error)) {
            AddContext(error, __LINE__);
            return -1;
        }
        if (reader.Read(m_Signature, kRestoreSignatureSize, error) != kRestoreSignatureSize) {
            if (error.m_nNumber == 0)
                SetKeyError(error, kIncrementalErrorType, "QVERR_SHORT_DIGISIG_READ");
            AddContext(error, __LINE__);
            return -1;
        }
        m_bSignature = true;
    }

    int nOut = nHeader;
    if (bName) {
        std::memcpy(pBuffer + nOut, wide.data(), static_cast<size_t>(2 * nChars));
        nOut += static_cast<int>(2 * nChars);
    } else if (m_bSignature) {
        std::memcpy(pBuffer + nOut, m_Signature, kRestoreSignatureSize);
        nOut += kRestoreSignatureSize;
    }
    if (nAclPart > 0)
        std::memcpy(pBuffer + nOut, acl.data(), acl.size());
    nOut += static_cast<int>(nAclPart);
    // The rest of a longer ACL is not handed out.
    m_nState = nAclPart < nAcl ? kAclLeft : kBlocks;
    return nOut;
}

bool CIncrementalDeltaRestorer::PrepareRecord(CIncrementalDeltaReader& reader, int64_t nBlock, int64_t nNumber,
                                              CApiError& error)
{
    int32_t nSize = 0;
    if (!reader.m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock), nSize, error)) {
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    if (nSize < 0 || nSize > kMaxStoredBlock) {
        SetKeyError(error, kIncrementalErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", static_cast<int64_t>(nSize));
        AddCheckpointText(error, __FILE__, __LINE__);
        error.AddErrorText(reader.GetPath().c_str());
        return false;
    }
    uint8_t nType = 0;
    if (static_cast<uint64_t>(nBlock) < reader.m_Info.m_Types.GetSize() &&
        !reader.m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock), nType, error)) {
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    unsigned char* p = m_Work.data();
    p[0] = nType;
    p[1] = reader.m_DataHeader.encryptionType;
    for (int b = 0; b < 4; ++b)
        p[2 + b] = static_cast<unsigned char>(static_cast<uint32_t>(nSize) >> (8 * b));
    for (int b = 0; b < 8; ++b)
        p[6 + b] = static_cast<unsigned char>(static_cast<uint64_t>(nNumber) >> (8 * b));
    // A block that a resume skips whole is not read.
    if (m_nSkipBytes < nSize + kRestoreSeekMargin) {
        SDeltaBlockRecord record;
        record.pData = p + kRecordHeader;
        if (!reader.ReadBlock(nBlock, record, error, false)) {
            AddCheckpointText(error, __FILE__, __LINE__);
            return false;
        }
    }
    m_nRecordLength = kRecordHeader + nSize;
    m_nRecordDone = 0;
    return true;
}

int CIncrementalDeltaRestorer::CopyRecord(unsigned char* pBuffer, int nSize, bool& bDone)
{
    const int n = std::min(m_nRecordLength - m_nRecordDone, nSize);
    std::memcpy(pBuffer, m_Work.data() + m_nRecordDone, static_cast<size_t>(n));
    m_nRecordDone += n;
    bDone = m_nRecordDone == m_nRecordLength;
    if (bDone) {
        m_nRecordLength = 0;
        m_nRecordDone = 0;
    }
    return n;
}
