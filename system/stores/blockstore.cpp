// The block-record store scheme (blockstore.h).
#include "system/stores/blockstore.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace stores {

namespace {

void PutLE32(char* p, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

uint32_t GetLE32(const char* p)
{
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    return n;
}

uint32_t Crc(const char* p, int n)
{
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

uint32_t Adler(const void* p, int32_t n)
{
    return static_cast<uint32_t>(
        adler32(adler32(0L, Z_NULL, 0), static_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// Offsets inside a record header after the state byte.
int KeyOffset(const BlockStoreLayout& layout) { return 9 + layout.nPrefixBytes; }

}  // namespace

int RecordHeaderSize(const BlockStoreLayout& layout) { return 9 + layout.nPrefixBytes + 20; }

int64_t SlotLength(const BlockStoreLayout& layout, int nBlockSize, int64_t nDataLength)
{
    const int64_t n = RecordHeaderSize(layout) + nDataLength;
    return (n + nBlockSize - 1) / nBlockSize * nBlockSize;
}

void BuildHeader(const BlockStoreLayout& layout, int nBlockSize, char* pOut, int32_t nInUse)
{
    std::memset(pOut, 0, static_cast<size_t>(nBlockSize));
    std::memcpy(pOut, layout.pHeaderMagic, static_cast<size_t>(layout.nHeaderMagicLength));
    PutLE32(pOut + layout.nVersionOffset, 1);
    PutLE32(pOut + layout.nBlockSizeOffset, static_cast<uint32_t>(nBlockSize));
    if (layout.nInUseOffset >= 0)
        PutLE32(pOut + layout.nInUseOffset, static_cast<uint32_t>(nInUse));
    PutLE32(pOut + layout.nHeaderCrcOffset, Crc(pOut, layout.nHeaderCrcOffset));
}

bool CheckHeaderBlock(const BlockStoreLayout& layout, const char* pBlock, int& rnBlockSize, CApiError& error)
{
    rnBlockSize = static_cast<int32_t>(GetLE32(pBlock + layout.nBlockSizeOffset));
    if (Crc(pBlock, layout.nHeaderCrcOffset) != GetLE32(pBlock + layout.nHeaderCrcOffset)) {
        SetKeyError(error, kStoreErrorType, "QVERR_STREAM_CHECKSUM_INVALID");
        return false;
    }
    if (std::memcmp(pBlock, layout.pHeaderMagic, static_cast<size_t>(layout.nHeaderMagicLength)) != 0 ||
        GetLE32(pBlock + layout.nVersionOffset) != 1) {
        SetKeyError(error, kStoreErrorType, "RODOZIRIZ_INVALID_FILE_ERR");
        return false;
    }
    if (rnBlockSize < kMinBlockSize || rnBlockSize > kMaxBlockSize) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", rnBlockSize);
        return false;
    }
    return true;
}

void EncodeRecordHeader(const BlockStoreLayout& layout, const BlockRecordHeader& header, char* pOut)
{
    std::memcpy(pOut, layout.pRecordMagic, 8);
    pOut[8] = static_cast<char>(header.nState);
    if (layout.nPrefixBytes != 0)
        pOut[9] = static_cast<char>(header.nPrefix);
    char* p = pOut + KeyOffset(layout);
    // Written only for keys that fit (WriteEntry, RenameEntry check them).
    PutLE32(p, static_cast<uint32_t>(static_cast<int32_t>(header.key.nFirst)));
    PutLE32(p + 4, static_cast<uint32_t>(static_cast<int32_t>(header.key.nSecond)));
    PutLE32(p + 8, static_cast<uint32_t>(header.nLength));
    PutLE32(p + 12, header.nChecksum);
    PutLE32(p + 16, Crc(pOut + 9, layout.nPrefixBytes + 16));
}

bool ParseRecordHeader(const BlockStoreLayout& layout, const char* pBytes, BlockRecordHeader& header,
                       CApiError& error)
{
    if (std::memcmp(pBytes, layout.pRecordMagic, 8) != 0) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_DATA_HEADER");
        return false;
    }
    header.nState = static_cast<uint8_t>(pBytes[8]);
    header.nPrefix = layout.nPrefixBytes != 0 ? static_cast<uint8_t>(pBytes[9]) : 0;
    const char* p = pBytes + KeyOffset(layout);
    header.key.nFirst = static_cast<int32_t>(GetLE32(p));
    header.key.nSecond = static_cast<int32_t>(GetLE32(p + 4));
    header.nLength = static_cast<int32_t>(GetLE32(p + 8));
    header.nChecksum = GetLE32(p + 12);
    if (Crc(pBytes + 9, layout.nPrefixBytes + 16) != GetLE32(p + 16)) {
        SetKeyError(error, kStoreErrorType, "QVERR_STREAM_CHECKSUM_INVALID");
        return false;
    }
    return true;
}

CBlockStoreCore::CBlockStoreCore(const BlockStoreLayout& layout)
    : m_Layout(layout), m_nBlockSize(layout.nDefaultBlockSize), m_nNewBlockSize(layout.nDefaultBlockSize)
{
}

void CBlockStoreCore::SetNewBlockSize(int nBlockSize)
{
    m_nNewBlockSize =
        nBlockSize < kMinBlockSize || nBlockSize > kMaxBlockSize ? m_Layout.nDefaultBlockSize : nBlockSize;
    if (m_pFile == nullptr)
        m_nBlockSize = m_nNewBlockSize;
}

void CBlockStoreCore::Reset()
{
    m_pFile = nullptr;
    m_nBlockSize = m_nNewBlockSize;
    m_nEndOffset = 0;
    m_nPosition = 0;
    m_FreeMap.clear();
    m_Index.clear();
    m_bDamaged = false;
    m_nLoadedInUse = 0;
    m_bFreshHeader = false;
}

void CBlockStoreCore::Checkpoint(CApiError& error, int nLine) const
{
    AddCheckpointText(error, m_Layout.pszSource, nLine);
}

bool CBlockStoreCore::SeekTo(int64_t nOffset, CApiError& error)
{
    if (nOffset == m_nPosition)
        return true;
    if (!m_pFile->Seek(nOffset, error)) {
        m_nPosition = -1;
        return false;
    }
    m_nPosition = nOffset;
    return true;
}

bool CBlockStoreCore::ReadExact(void* pBuffer, int32_t nLength, CApiError& error)
{
    const int32_t n = m_pFile->Read(pBuffer, nLength, error);
    if (n < 0) {
        m_nPosition = -1;
        return false;
    }
    m_nPosition += n;
    if (n < nLength) {
        SetKeyError(error, kStoreErrorType, "QVERR_SHORT_DATA_READ");
        return false;
    }
    return true;
}

bool CBlockStoreCore::WriteAt(int64_t nOffset, const void* pBytes, int32_t nLength, CApiError& error)
{
    if (!SeekTo(nOffset, error))
        return false;
    if (!m_pFile->Write(pBytes, nLength, error)) {
        m_nPosition = -1;  // the file's position is unknown after a partial write
        return false;
    }
    m_nPosition += nLength;
    return true;
}

bool CBlockStoreCore::Load(IBlockFile* pFile, bool bWriteHeader, CApiError& error, bool& bLogged, int32_t nNewInUse)
{
    Reset();
    m_pFile = pFile;
    m_nPosition = -1;
    bLogged = false;
    m_Work.assign(kWorkBufferSize, 0);
    if (m_pFile->GetSize() >= m_Layout.nDefaultBlockSize) {
        bool bRead = SeekTo(0, error) && ReadExact(m_Work.data(), kMinBlockSize, error);
        m_nLoadedInUse = 1;
        if (bRead && m_Layout.nInUseOffset >= 0)
            m_nLoadedInUse = static_cast<int32_t>(GetLE32(m_Work.data() + m_Layout.nInUseOffset));
        else if (bRead)
            m_nLoadedInUse = 0;
        if (!bRead || !CheckHeaderBlock(m_Layout, m_Work.data(), m_nBlockSize, error)) {
            Checkpoint(error, __LINE__);
            bLogged = true;
            m_nBlockSize = m_Layout.nDefaultBlockSize;
            m_bDamaged = true;
        }
        m_nEndOffset = m_nBlockSize;
        if (!LoadIndex(error)) {
            Checkpoint(error, __LINE__);
            bLogged = true;
            m_bDamaged = true;
        }
        return true;
    }
    if (!bWriteHeader)
        return true;  // an empty store
    BuildHeader(m_Layout, m_nBlockSize, m_Work.data(), nNewInUse);
    if (!WriteAt(0, m_Work.data(), m_nBlockSize, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    m_nLoadedInUse = nNewInUse;
    m_bFreshHeader = true;
    m_nEndOffset = m_nBlockSize;
    return true;
}

bool CBlockStoreCore::WriteHeader(int32_t nInUse, CApiError& error)
{
    BuildHeader(m_Layout, m_nBlockSize, m_Work.data(), nInUse);
    if (!WriteAt(0, m_Work.data(), m_nBlockSize, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    return true;
}

bool CBlockStoreCore::LoadIndex(CApiError& error)
{
    const int nHeader = RecordHeaderSize(m_Layout);
    const int64_t nFileSize = m_pFile->GetSize();
    int64_t nOffset = m_nEndOffset;
    for (;;) {
        if (!SeekTo(nOffset, error))
            return false;
        const int32_t n = m_pFile->Read(m_Work.data(), nHeader, error);
        if (n < 0) {
            m_nPosition = -1;
            return false;
        }
        m_nPosition += n;
        if (n < nHeader)
            return true;  // a trailing partial header is ignored
        BlockRecordHeader header;
        CApiError scratch;
        int64_t nSlot = m_nBlockSize;
        if (ParseRecordHeader(m_Layout, m_Work.data(), header, scratch) && header.nLength >= 1 &&
            header.nLength <= m_Layout.nMaxDataLength && m_Layout.pfnValidRecord(header)) {
            // A write cut short (the process killed while the kernel copied
            // the slot) leaves a whole header before data the file no longer
            // holds: that record was never completed, so it names no entry
            // and the next append takes its place; the store is rewritten at
            // close.
            if (nOffset + nHeader + header.nLength > nFileSize) {
                m_bDamaged = true;
                return true;
            }
            nSlot = SlotLength(m_Layout, m_nBlockSize, header.nLength);
            if (header.nState == 1) {
                m_FreeMap[nOffset] = static_cast<int>(nSlot);
            } else {
                m_Index[header.key] = nOffset;
            }
        } else {
            m_bDamaged = true;
        }
        nOffset += nSlot;
        m_nEndOffset = nOffset;
    }
}

void CBlockStoreCore::ListEntries(std::vector<BlockKey>& vOut) const
{
    vOut.clear();
    for (const auto& it : m_Index)
        vOut.push_back(it.first);
}

bool CBlockStoreCore::GrowWork(int64_t nLength, CApiError& error)
{
    if (static_cast<int64_t>(m_Work.size()) >= nLength)
        return true;
    try {
        m_Work.resize(static_cast<size_t>((nLength + 1023) / 1024 * 1024), 0);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kStoreErrorType, "QVERR_NOT_ENOUGH_MEMORY", nLength);
        return false;
    }
    return true;
}

bool CBlockStoreCore::ReadEntryHeader(const BlockKey& key, BlockRecordHeader& header, CApiError& error)
{
    const auto it = m_Index.find(key);
    if (it == m_Index.end()) {
        SetKeyError(error, kStoreErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        return false;
    }
    const int nHeader = RecordHeaderSize(m_Layout);
    if (!SeekTo(it->second, error) || !ReadExact(m_Work.data(), nHeader, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    if (!ParseRecordHeader(m_Layout, m_Work.data(), header, error)) {
        Checkpoint(error, __LINE__);
        m_bDamaged = true;
        return false;
    }
    if (header.nLength < 1 || header.nLength > m_Layout.nMaxDataLength) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_DATA_LEN");
        Checkpoint(error, __LINE__);
        m_bDamaged = true;
        return false;
    }
    return true;
}

bool CBlockStoreCore::ReadEntryData(const BlockRecordHeader& header, char* pBuffer, CApiError& error)
{
    if (!ReadExact(pBuffer, header.nLength, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    if (Adler(pBuffer, header.nLength) != header.nChecksum) {
        SetKeyError(error, kStoreErrorType, "QVERR_STREAM_CHECKSUM_INVALID");
        Checkpoint(error, __LINE__);
        m_bDamaged = true;
        return false;
    }
    return true;
}

int32_t CBlockStoreCore::EntryLength(const BlockKey& key)
{
    BlockRecordHeader header;
    CApiError ignored;
    return m_Index.count(key) != 0 && ReadEntryHeader(key, header, ignored) ? header.nLength : 0;
}

int32_t CBlockStoreCore::ReadEntry(const BlockKey& key, char* pBuffer, BlockRecordHeader* pHeader, CApiError& error)
{
    BlockRecordHeader header;
    if (!ReadEntryHeader(key, header, error) || !ReadEntryData(header, pBuffer, error))
        return -1;
    if (pHeader != nullptr)
        *pHeader = header;
    return header.nLength;
}

int32_t CBlockStoreCore::ReadEntry(const BlockKey& key, std::vector<char>& vOut, BlockRecordHeader* pHeader,
                                   CApiError& error)
{
    BlockRecordHeader header;
    if (!ReadEntryHeader(key, header, error))
        return -1;
    try {
        if (vOut.size() < static_cast<size_t>(header.nLength))
            vOut.resize(static_cast<size_t>(header.nLength + 1023) / 1024 * 1024);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kStoreErrorType, "QVERR_NOT_ENOUGH_MEMORY", header.nLength);
        Checkpoint(error, __LINE__);
        return -1;
    }
    if (!ReadEntryData(header, vOut.data(), error))
        return -1;
    if (pHeader != nullptr)
        *pHeader = header;
    return header.nLength;
}

bool CBlockStoreCore::ReadSlotLength(int64_t nOffset, int64_t& rnSlot, CApiError& error)
{
    const int nHeader = RecordHeaderSize(m_Layout);
    if (!SeekTo(nOffset, error) || !ReadExact(m_Work.data(), nHeader, error))
        return false;
    BlockRecordHeader header;
    rnSlot = m_nBlockSize;
    if (ParseRecordHeader(m_Layout, m_Work.data(), header, error) && header.nLength >= 1 &&
        header.nLength <= m_Layout.nMaxDataLength)
        rnSlot = SlotLength(m_Layout, m_nBlockSize, header.nLength);
    return true;
}

bool CBlockStoreCore::FreeSlot(int64_t nOffset, int64_t nSlot, CApiError& error)
{
    const char cFree = 1;
    if (!WriteAt(nOffset + 8, &cFree, 1, error))
        return false;
    m_FreeMap[nOffset] = static_cast<int>(nSlot);
    return true;
}

bool CBlockStoreCore::WriteEntry(const BlockKey& key, uint8_t nPrefix, const void* pData, int32_t nLength,
                                 CApiError& error)
{
    if (nLength < 1 || nLength > m_Layout.nMaxDataLength ||
        SlotLength(m_Layout, m_nBlockSize, nLength) > m_Layout.nMaxSlotLength) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_DATA_LEN");
        Checkpoint(error, __LINE__);
        return false;
    }
    if (!GrowWork(SlotLength(m_Layout, m_nBlockSize, nLength), error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    const int32_t nSlot = static_cast<int32_t>(SlotLength(m_Layout, m_nBlockSize, nLength));
    BlockRecordHeader header;
    header.nState = 0;
    header.nPrefix = nPrefix;
    header.key = key;
    header.nLength = nLength;
    header.nChecksum = Adler(pData, nLength);
    // A record the next scan would not take back would vanish at reopen; a
    // key the record cannot hold would name another entry.
    if (!key.FitsRecord() || (m_Layout.pfnValidRecord != nullptr && !m_Layout.pfnValidRecord(header))) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_ARG");
        Checkpoint(error, __LINE__);
        return false;
    }

    int64_t nOldOffset = -1;
    int64_t nOldSlot = 0;
    const auto it = m_Index.find(key);
    if (it != m_Index.end()) {
        nOldOffset = it->second;
        CApiError scratch;
        if (!ReadSlotLength(nOldOffset, nOldSlot, scratch)) {
            error = scratch;
            Checkpoint(error, __LINE__);
            return false;
        }
    }
    // The slot is assembled after the old header was read: both use the work buffer.
    const int nHeader = RecordHeaderSize(m_Layout);
    std::memset(m_Work.data(), 0, static_cast<size_t>(nSlot));
    EncodeRecordHeader(m_Layout, header, m_Work.data());
    std::memcpy(m_Work.data() + nHeader, pData, static_cast<size_t>(nLength));

    if (nOldOffset >= 0 && nOldSlot == nSlot) {
        if (!WriteAt(nOldOffset, m_Work.data(), nSlot, error)) {
            Checkpoint(error, __LINE__);
            return false;
        }
        return true;
    }
    int64_t nTarget = m_nEndOffset;
    bool bReused = false;
    if (m_Layout.bReuseFreeSlots) {
        for (const auto& f : m_FreeMap) {
            if (f.second == nSlot) {
                nTarget = f.first;
                bReused = true;
                break;
            }
        }
    }
    if (!WriteAt(nTarget, m_Work.data(), nSlot, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    if (bReused)
        m_FreeMap.erase(nTarget);
    else
        m_nEndOffset += nSlot;
    m_Index[key] = nTarget;
    if (nOldOffset >= 0 && !FreeSlot(nOldOffset, nOldSlot, error)) {
        // The new record lies after the old one or in a slot that was free:
        // the store is rewritten at close so the stale record cannot come back.
        m_bDamaged = true;
        Checkpoint(error, __LINE__);
        return false;
    }
    return true;
}

bool CBlockStoreCore::DeleteEntry(const BlockKey& key, CApiError& error)
{
    const auto it = m_Index.find(key);
    if (it == m_Index.end()) {
        SetKeyError(error, kStoreErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        Checkpoint(error, __LINE__);
        return false;
    }
    const int64_t nOffset = it->second;
    int64_t nSlot = 0;
    if (!ReadSlotLength(nOffset, nSlot, error) || !FreeSlot(nOffset, nSlot, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    m_Index.erase(key);
    return true;
}

bool CBlockStoreCore::RenameEntry(const BlockKey& oldKey, const BlockKey& newKey, CApiError& error)
{
    const auto it = m_Index.find(oldKey);
    if (it == m_Index.end()) {
        SetKeyError(error, kStoreErrorType, "RODOZIRIZ_RESOURCE_NOT_FOUND_ERR");
        Checkpoint(error, __LINE__);
        return false;
    }
    const int64_t nOffset = it->second;
    const int nHeader = RecordHeaderSize(m_Layout);
    BlockRecordHeader header;
    if (!SeekTo(nOffset, error) || !ReadExact(m_Work.data(), nHeader, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    if (!ParseRecordHeader(m_Layout, m_Work.data(), header, error)) {
        Checkpoint(error, __LINE__);
        m_bDamaged = true;
        return false;
    }
    if (oldKey == newKey)
        return true;
    header.key = newKey;
    if (!newKey.FitsRecord() || (m_Layout.pfnValidRecord != nullptr && !m_Layout.pfnValidRecord(header))) {
        SetKeyError(error, kStoreErrorType, "QVERR_INVALID_ARG");
        Checkpoint(error, __LINE__);
        return false;
    }
    EncodeRecordHeader(m_Layout, header, m_Work.data());
    if (!WriteAt(nOffset, m_Work.data(), nHeader, error)) {
        Checkpoint(error, __LINE__);
        return false;
    }
    m_Index.erase(oldKey);
    const auto displaced = m_Index.find(newKey);
    int64_t nDisplaced = -1;
    if (displaced != m_Index.end())
        nDisplaced = displaced->second;
    m_Index[newKey] = nOffset;
    if (nDisplaced >= 0) {
        int64_t nSlot = 0;
        if (!ReadSlotLength(nDisplaced, nSlot, error) || !FreeSlot(nDisplaced, nSlot, error)) {
            // The displaced record stays live on disk: rewrite the store at close.
            m_bDamaged = true;
            Checkpoint(error, __LINE__);
            return false;
        }
    }
    return true;
}

bool CBlockStoreCore::CopyLiveSlots(const SlotSink& sink, CApiError& error)
{
    const int nHeader = RecordHeaderSize(m_Layout);
    for (const auto& it : m_Index) {
        if (!SeekTo(it.second, error) || !ReadExact(m_Work.data(), nHeader, error)) {
            Checkpoint(error, __LINE__);
            return false;
        }
        BlockRecordHeader header;
        CApiError scratch;
        if (!ParseRecordHeader(m_Layout, m_Work.data(), header, scratch) || header.nLength < 1 ||
            header.nLength > m_Layout.nMaxDataLength)
            continue;
        const int64_t nSlot = SlotLength(m_Layout, m_nBlockSize, header.nLength);
        if (nSlot > m_Layout.nMaxSlotLength) {
            SetKeyError(error, kStoreErrorType, "QVERR_INVALID_DATA_LEN");
            Checkpoint(error, __LINE__);
            return false;
        }
        if (!GrowWork(nSlot, error)) {
            Checkpoint(error, __LINE__);
            return false;
        }
        if (!ReadExact(m_Work.data() + nHeader, static_cast<int32_t>(nSlot - nHeader), error) ||
            !sink(m_Work.data(), static_cast<int32_t>(nSlot), error)) {
            Checkpoint(error, __LINE__);
            return false;
        }
    }
    return true;
}

}  // namespace stores
