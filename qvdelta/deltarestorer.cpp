// CDeltaRestorer: Open, Read, Close and the states of the stream.
#include "qvdelta/deltarestorer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "extendfs/deltaheader.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "qvdelta/archiverecord.h"
#include "qvdelta/checksum.h"
#include "qvdelta/deltareader.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

namespace {

constexpr int32_t DrkErrorType = 0x301;
constexpr uint64_t DrkWorkBuffer = 4096;
// Room behind a block for its prefix.
constexpr uint64_t DrkBlockRoom = 104;
// Pieces of the new reconstruction info of type 1.
constexpr uint64_t DrkInfoPiece = 16384;
// Bytes of the 40-byte delta header the streams carry.
constexpr int DrkStreamDeltaKind = 2;

void DrPutLE(unsigned char* p, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>((nValue >> (8 * i)) & 0xFF);
}

bool DrAllZero(const unsigned char* p, size_t n)
{
    return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

}  // namespace

CDeltaRestorer::CDeltaRestorer(CBasicPathManager* pPathManager) : CGenericRestorer(pPathManager)
{
    m_Buffer.Reserve(DrkWorkBuffer, nullptr);
}

CDeltaRestorer::~CDeltaRestorer()
{
    Reset();
}

void CDeltaRestorer::AddContext(CApiError& error, int nLine)
{
    AddCheckpointText(error, __FILE__, nLine);
    if (!m_sPath.empty())
        error.AddErrorText(m_sPath.c_str());
}

void CDeltaRestorer::Fail(CApiError& error, const char* pszKey, int nLine)
{
    SetKeyError(error, DrkErrorType, pszKey);
    AddContext(error, nLine);
}

std::string CDeltaRestorer::PathOf(int64_t nGeneration) const
{
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, m_Key.nAccountId, m_Key.nBoxId, m_Key.nSetId, m_Key.nApplicationId,
                               m_Key.nDirectoryId, m_Key.nFileId, nGeneration);
    return sPath;
}

void CDeltaRestorer::Reset()
{
    m_Chain.clear();
    m_Info.Reset();
    m_Visited.clear();
    m_Digests.clear();
    if (m_pReaderRef != nullptr) {
        m_pReaderRef->Release();
        m_pReaderRef = nullptr;
    }
}

void CDeltaRestorer::Close()
{
    Reset();
    m_nWaiting = 0;
    m_nReadPos = 0;
    m_nState = kClosed;
}

bool CDeltaRestorer::Open(const StoredFileKey& key, int nOutputType, CApiError& error, QvDataReaderRef* pHolder,
                          int64_t /*nExtra*/)
{
    m_Key = key;
    m_nOutputType = nOutputType;
    m_nState = kHeader;
    m_nEntry = 0;
    m_nWaiting = 0;
    m_nReadPos = 0;
    m_nTotal = 0;
    m_nDataStart = 0;
    m_nInfoCount = 0;
    Reset();
    m_Head = SDeltaHead();
    m_bHeaderRead = false;
    m_sPath = PathOf(key.nGeneration);
    if (nOutputType < kRestoreStoredImage || nOutputType > kRestoreBlockAccess) {
        Fail(error, "QVERR_INVALID_FILE_OUTPUT_TYPE", __LINE__);
        Close();
        return false;
    }
    if (pHolder != nullptr)
        m_pReaderRef = pHolder->AddRef();
    if (nOutputType == kRestoreBlockAccess && !OpenChain(error)) {
        Close();
        return false;
    }
    return true;
}

bool CDeltaRestorer::SetSignatureAndSkipHeader(const unsigned char* pSignature)
{
    // Only an open restorer that has not begun its stream can skip its
    // header: a jump from any later state would restart the blocks.
    if (m_nState != kHeader)
        return false;
    std::memcpy(m_Head.signature, pSignature, kRestoreSignatureSize);
    m_Head.bSignature = true;
    m_nState = kChain;
    return true;
}

bool CDeltaRestorer::Grow(uint64_t nLength, CApiError& error)
{
    if (m_Buffer.m_nCapacity >= nLength)
        return true;
    if (m_Buffer.Reserve(nLength, &error))
        return true;
    AddContext(error, __LINE__);
    return false;
}

QvDataReader* CDeltaRestorer::HeldReader() const
{
    return m_pReaderRef != nullptr ? m_pReaderRef->Get() : nullptr;
}

bool CDeltaRestorer::OpenChain(CApiError& error)
{
    m_nDataStart = m_nTotal;
    m_Chain.clear();
    // The file is expected to carry the IV of the header just read; older
    // generations are checked against the newest file's IV.
    const unsigned char* pIv = m_bHeaderRead && !DrAllZero(m_Head.header.encryptIv, 16) ? m_Head.header.encryptIv
                                                                                        : nullptr;
    auto pReader = std::make_unique<CDeltaReader>(m_pPathManager->GetExtendFS());
    QvDataReaderRef* pHolder = HeldReader() != nullptr ? m_pReaderRef : nullptr;
    if (!pReader->Open(m_sPath, pIv, error, pHolder)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, DrkErrorType, "RODOZIRIZ_OPEN_FILE_ERR", m_sPath);
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    m_Chain.push_back(std::move(pReader));
    m_Visited.insert(m_Key.nGeneration);
    m_nEntry = 0;
    return true;
}

bool CDeltaRestorer::ResolveBlock(int64_t nEntry, int64_t& nBlock, size_t& nPosition, CApiError& error)
{
    SDeltaChainAccess access;
    access.at = [this](size_t k) -> CDeltaFileReader* { return k < m_Chain.size() ? m_Chain[k].get() : nullptr; };
    access.appendPrevious = [this](int64_t g, CApiError& err) -> CDeltaFileReader* {
        const unsigned char* pIv = m_Chain.front()->m_DataHeader.encryptIv;
        if (DrAllZero(pIv, 16))
            pIv = nullptr;
        auto pReader = std::make_unique<CDeltaReader>(m_pPathManager->GetExtendFS());
        const std::string sPath = PathOf(g);
        bool bOpen = pReader->Open(sPath, pIv, err, nullptr);
        if (!bOpen && g > 0 && err.m_nNumber == ENOENT) {
            // A generation hidden as -g whose dependant's link was not yet
            // rewritten (the deletion was cut short between the two steps).
            CApiError hiddenError;
            auto pHidden = std::make_unique<CDeltaReader>(m_pPathManager->GetExtendFS());
            if (pHidden->Open(PathOf(-g), pIv, hiddenError, nullptr)) {
                pReader = std::move(pHidden);
                err = CApiError();
                bOpen = true;
            }
        }
        if (!bOpen) {
            if (err.m_nNumber == 0)
                SetKeyError(err, DrkErrorType, "RODOZIRIZ_OPEN_FILE_ERR", sPath);
            AddCheckpointText(err, __FILE__, __LINE__);
            return nullptr;
        }
        m_Chain.push_back(std::move(pReader));
        return m_Chain.back().get();
    };
    return ResolveDeltaBlock(access, m_Visited, nEntry, nBlock, nPosition, error);
}

CDeltaReader* CDeltaRestorer::LocateBlock(int64_t nEntry, int64_t& nChainIndex, int64_t& nBlock, CApiError& error)
{
    if (m_nOutputType != kRestoreBlockAccess || m_Chain.empty()) {
        Fail(error, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS", __LINE__);
        return nullptr;
    }
    size_t nPosition = 0;
    if (!ResolveBlock(nEntry, nBlock, nPosition, error))
        return nullptr;
    nChainIndex = static_cast<int64_t>(nPosition);
    return m_Chain[nPosition].get();
}

CDeltaReader* CDeltaRestorer::GetTopDeltaReader(CApiError& error)
{
    if (m_nOutputType != kRestoreBlockAccess || m_Chain.empty()) {
        Fail(error, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS", __LINE__);
        return nullptr;
    }
    return m_Chain.front().get();
}

int64_t CDeltaRestorer::GetEntryCount() const
{
    return m_Chain.empty() ? 0 : m_Chain.front()->m_Info.m_nEntryCount;
}

int CDeltaRestorer::Consume(unsigned char* pOut, int nSize)
{
    const int32_t n = std::min<int32_t>(nSize, m_nWaiting);
    if (pOut != nullptr && m_nOutputType != kRestoreCounting)
        std::memcpy(pOut, m_Buffer.m_pData + m_nReadPos, static_cast<size_t>(n));
    m_nReadPos += n;
    m_nWaiting -= n;
    return n;
}

int CDeltaRestorer::Read(unsigned char* pBuffer, int nSize, bool& bEof, CApiError& error)
{
    bEof = false;
    if (m_nOutputType == kRestoreBlockAccess && m_nState != kClosed) {
        Fail(error, "QVERR_BLOCK_ONLY_ACCESS_SELECTED", __LINE__);
        return -1;
    }
    // The skipped bytes are discarded without being copied.
    while (m_nSkipBytes > 0) {
        if (m_nWaiting == 0) {
            if (!Refill(error))
                return -1;
            if (m_nWaiting == 0) {
                bEof = true;
                return 0;
            }
        }
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(m_nSkipBytes, m_nWaiting));
        m_nReadPos += n;
        m_nWaiting -= n;
        m_nSkipBytes -= n;
    }
    int nTotal = 0;
    while (nTotal < nSize) {
        if (m_nWaiting == 0) {
            if (!Refill(error))
                return -1;
            if (m_nWaiting == 0) {
                bEof = true;
                break;
            }
        }
        nTotal += Consume(pBuffer != nullptr ? pBuffer + nTotal : nullptr, nSize - nTotal);
    }
    return nTotal;
}

bool CDeltaRestorer::Refill(CApiError& error)
{
    m_nReadPos = 0;
    m_nWaiting = 0;
    while (m_nWaiting == 0) {
        bool bDone = true;
        switch (m_nState) {
        case kHeader:
            bDone = HeaderStep(error);
            break;
        case kAcl:
            bDone = AclStep(error);
            break;
        case kChain:
            bDone = ChainStep(error);
            break;
        case kBlocks:
            if (m_nEntry < GetEntryCount())
                bDone = BlockStep(error);
            else
                m_nState = kBlocksDone;
            break;
        case kBlocksDone:
            if (m_nOutputType == kRestoreStoredImage) {
                bDone = FinishMaster(error);
                if (bDone)
                    m_nState = kInfo;
            } else {
                m_nState = kEnd;
            }
            break;
        case kInfo:
            bDone = InfoStep(error);
            break;
        case kSignature:
            if (m_Head.bSignature) {
                std::memcpy(m_Buffer.m_pData, m_Head.signature, kRestoreSignatureSize);
                m_nWaiting = kRestoreSignatureSize;
            }
            m_nState = kEnd;
            break;
        case kEnd:
            return true;
        default:
            Fail(error, "QVERR_INVALID_INTERNAL_DELTA_STATE", __LINE__);
            return false;
        }
        if (!bDone) {
            m_nWaiting = 0;
            return false;
        }
    }
    m_nTotal += m_nWaiting;
    return true;
}

bool CDeltaRestorer::HeaderStep(CApiError& error)
{
    if (HeldReader() != nullptr) {
        if (!HeldReader()->Seek(0, 0, error)) {
            AddContext(error, __LINE__);
            return false;
        }
    } else {
        if (m_pReaderRef != nullptr) {
            m_pReaderRef->Release();
            m_pReaderRef = nullptr;
        }
        m_pReaderRef = OpenStoredFile(m_Key, error);
        if (m_pReaderRef == nullptr)
            return false;
    }
    if (!ReadDeltaHead(*HeldReader(), m_nOutputType, m_Buffer, m_Head, m_sPath, error))
        return false;
    m_bHeaderRead = true;
    m_sFileName = m_Head.sFileName;
    const bool bAclComplete = m_Head.nAclRead == m_Head.header.aclLength;
    if (m_nOutputType == kRestoreArchiveStream) {
        // The record carries the name as UTF-8 and the ACL part behind it.
        std::string record;
        AppendArchiveRecordHead(record, m_Head.header, m_Key.nFileId, m_sFileName);
        const char* pAcl = m_Buffer.m_pData + m_Head.nHeaderLength + m_Head.nNameBytes;
        record.append(pAcl, static_cast<size_t>(m_Head.nAclRead));
        if (bAclComplete)
            record.append(kArchiveRecordTrailer, '\0');
        if (!Grow(record.size(), error))
            return false;
        std::memcpy(m_Buffer.m_pData, record.data(), record.size());
        m_nWaiting = static_cast<int32_t>(record.size());
    } else {
        m_nWaiting = ArrangeDeltaHead(m_nOutputType, m_Buffer, m_Head);
    }
    m_nState = bAclComplete ? kChain : kAcl;
    return true;
}

bool CDeltaRestorer::AclStep(CApiError& error)
{
    const uint64_t nLeft = m_Head.header.aclLength - m_Head.nAclRead;
    const int32_t nChunk = static_cast<int32_t>(std::min<uint64_t>(nLeft, kRestoreChunk));
    if (!Grow(static_cast<uint64_t>(nChunk) + 32, error))
        return false;
    const int32_t nRead = HeldReader()->Read(m_Buffer.m_pData, nChunk, error);
    if (nRead != nChunk) {
        if (error.m_nNumber == 0)
            Fail(error, "QVERR_SHORT_ACL_READ", __LINE__);
        else
            AddContext(error, __LINE__);
        return false;
    }
    m_Head.nAclRead += static_cast<uint64_t>(nChunk);
    m_nWaiting = nChunk;
    if (m_Head.nAclRead < m_Head.header.aclLength)
        return true;
    if (m_nOutputType == kRestoreArchiveStream) {
        std::memset(m_Buffer.m_pData + m_nWaiting, 0, kArchiveRecordTrailer);
        m_nWaiting += static_cast<int32_t>(kArchiveRecordTrailer);
    } else if (m_nOutputType == kRestoreNamedStream && m_Head.bSignature) {
        std::memcpy(m_Buffer.m_pData + m_nWaiting, m_Head.signature, kRestoreSignatureSize);
        m_nWaiting += kRestoreSignatureSize;
    }
    m_nState = kChain;
    return true;
}

bool CDeltaRestorer::ChainStep(CApiError& error)
{
    if (m_nOutputType == kRestoreMetadata) {
        m_nState = kEnd;
        return true;
    }
    if (m_Chain.empty() && !OpenChain(error))
        return false;
    const int64_t nCount = GetEntryCount();
    if (m_nOutputType == kRestoreArchiveStream) {
        // Signature, count twice, -1 .. -count, the type bytes, the sizes.
        const int64_t nLength = 32 + 13 * nCount;
        if (nCount >= (int64_t{1} << 31) || nLength > INT32_MAX) {
            Fail(error, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR", __LINE__);
            return false;
        }
        if (!Grow(static_cast<uint64_t>(nLength), error))
            return false;
        unsigned char* p = reinterpret_cast<unsigned char*>(m_Buffer.m_pData);
        std::memcpy(p, m_Head.signature, kRestoreSignatureSize);
        DrPutLE(p + 16, static_cast<uint64_t>(nCount), 8);
        DrPutLE(p + 24, static_cast<uint64_t>(nCount), 8);
        for (int64_t i = 0; i < nCount; ++i) {
            DrPutLE(p + 32 + 8 * i, static_cast<uint64_t>(-(i + 1)), 8);
            int64_t nBlock = 0;
            size_t k = 0;
            if (!ResolveBlock(i, nBlock, k, error))
                return false;
            CReconstructInfo& info = m_Chain[k]->m_Info;
            p[32 + 8 * nCount + i] = info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
            DrPutLE(p + 32 + 9 * nCount + 4 * i, static_cast<uint32_t>(info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock))),
                  4);
        }
        m_nWaiting = static_cast<int32_t>(nLength);
    } else if (m_nOutputType == kRestoreNamedStream) {
        extendfs::CDeltaHeader header;
        extendfs::InitDeltaHeader(header);
        header.dataOffset = m_nDataStart;
        header.firstTableCount = nCount;
        header.secondTableCount = nCount;
        const int64_t nLength = 40 + nCount;
        if (nLength > INT32_MAX) {
            Fail(error, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR", __LINE__);
            return false;
        }
        if (!Grow(static_cast<uint64_t>(nLength), error))
            return false;
        unsigned char* p = reinterpret_cast<unsigned char*>(m_Buffer.m_pData);
        if (header.Encode(p, 40, DrkStreamDeltaKind) != 40) {
            Fail(error, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR", __LINE__);
            return false;
        }
        for (int64_t i = 0; i < nCount; ++i) {
            int64_t nBlock = 0;
            size_t k = 0;
            if (!ResolveBlock(i, nBlock, k, error))
                return false;
            p[40 + i] = m_Chain[k]->m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
        }
        m_nWaiting = static_cast<int32_t>(nLength);
    }
    m_nState = kBlocks;
    return true;
}

bool CDeltaRestorer::BlockStep(CApiError& error)
{
    int64_t nBlock = 0;
    size_t k = 0;
    if (!ResolveBlock(m_nEntry, nBlock, k, error))
        return false;
    if (k >= m_Chain.size()) {
        Fail(error, "QVERR_INVALID_INTERNAL_DELTA_STATE", __LINE__);
        return false;
    }
    CDeltaReader& reader = *m_Chain[k];
    const int32_t nSize = reader.m_Info.m_Sizes.GetAt(static_cast<uint64_t>(nBlock));
    if (nSize < 0) {
        SetKeyError(error, DrkErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", nSize);
        AddContext(error, __LINE__);
        return false;
    }
    if (!Grow(static_cast<uint64_t>(nSize) + DrkBlockRoom, error))
        return false;
    unsigned char* p = reinterpret_cast<unsigned char*>(m_Buffer.m_pData);
    const uint8_t nType = reader.m_Info.m_Types.GetAt(static_cast<uint64_t>(nBlock));
    int32_t nPrefix = 0;
    if (m_nOutputType == kRestoreClientStream || m_nOutputType == kRestoreCounting) {
        p[0] = nType;
        p[1] = reader.m_DataHeader.encryptionType;
        DrPutLE(p + 2, static_cast<uint32_t>(nSize), 4);
        nPrefix = 6;
    } else if (m_nOutputType == kRestoreNamedStream) {
        DrPutLE(p, static_cast<uint32_t>(nSize), 4);
        nPrefix = 4;
    }
    // Type 1 needs the bytes for its digest whatever is skipped.
    const bool bRead = m_nOutputType == kRestoreStoredImage || m_nSkipBytes < nSize + kRestoreSeekMargin;
    if (bRead && !reader.ReadBlock(nBlock, p + nPrefix, error, m_nOutputType == kRestoreCounting)) {
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    if (m_nOutputType == kRestoreStoredImage) {
        const BlockDigest digest = ComputeBlockDigest(p, static_cast<size_t>(nSize));
        auto found = m_Digests.find(digest);
        int64_t nNew = 0;
        if (found != m_Digests.end()) {
            nNew = found->second;
        } else {
            nNew = m_Info.AddBlock(BlockAdler32(p, static_cast<size_t>(nSize)), nSize, nType, error);
            if (nNew < 0) {
                AddContext(error, __LINE__);
                return false;
            }
            m_Digests.emplace(digest, nNew);
            m_nWaiting = nSize;
        }
        if (m_Info.AddEntry(~nNew, error) < 0) {
            AddContext(error, __LINE__);
            return false;
        }
    } else {
        m_nWaiting = nPrefix + nSize;
    }
    ++m_nEntry;
    return true;
}

bool CDeltaRestorer::FinishMaster(CApiError& error)
{
    extendfs::CDeltaHeader header;
    extendfs::InitDeltaHeader(header);
    header.dataOffset = m_nDataStart;
    header.firstTableCount = m_Info.m_nEntryCount;
    header.secondTableCount = m_Info.m_nBlockCount;
    if (!m_Info.Compress(error)) {
        AddContext(error, __LINE__);
        return false;
    }
    if (!Grow(DrkInfoPiece, error))
        return false;
    const int nLength = header.Encode(reinterpret_cast<unsigned char*>(m_Buffer.m_pData), 40, DrkStreamDeltaKind);
    if (nLength != 40) {
        Fail(error, "RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR", __LINE__);
        return false;
    }
    m_nWaiting = nLength;
    m_nInfoCount = nLength;
    return true;
}

bool CDeltaRestorer::InfoStep(CApiError& error)
{
    if (!Grow(DrkInfoPiece, error))
        return false;
    const size_t n = m_Info.ReadOutput(m_Buffer.m_pData, DrkInfoPiece);
    if (n > 0) {
        m_nWaiting = static_cast<int32_t>(n);
        m_nInfoCount += static_cast<int64_t>(n);
        return true;
    }
    DrPutLE(reinterpret_cast<unsigned char*>(m_Buffer.m_pData), static_cast<uint64_t>(m_nInfoCount), 8);
    m_nWaiting = 8;
    m_nState = kSignature;
    return true;
}
