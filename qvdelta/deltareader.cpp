/*
 * Opens a delta file and reads its stored blocks by index, checking each block that it reads
 * against its checksum where there is one. Opening works from both ends: the file header is read
 * at the start, then the size field near the end shows where the delta header and the
 * reconstruction info begin. The info is fed to m_Info, and its block sizes are added up into
 * m_Offsets, where block n lies between offsets n and n + 1. A read goes through CheckBlock first,
 * because ReadChecked takes the start and length as given. The data reader can be shared with
 * others, so the remembered position is compared with the real one before use.
 */
#include "qvdelta/deltareader.h"

#include <algorithm>
#include <cstring>

#include "extendfs/binaryfile.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/headerreaders.h"
#include "qvdelta/readahead.h"
#include "extendfs/readerref.h"
#include "qvlocale/keyerror.h"

namespace {

// The key with its arguments, then the path.
template <typename... Args>
void FailWithPath(CApiError& err, const std::string& sPath, const char* pszKey, const Args&... args)
{
    SetKeyError(err, 0x301, pszKey, args...);
    err.AddErrorText(sPath.c_str());
}

// The key, unless the data reader already recorded an error.
void FailUnlessRecorded(CApiError& err, const char* pszKey)
{
    // A short read at the end of the file records no error, while a failed read does; the test
    // keeps that first cause instead of replacing it with the general key.
    if (err.m_nNumber == 0)
        SetKeyError(err, 0x301, pszKey);
}

} // namespace

CDeltaFileReader::CDeltaFileReader(extendfs::CExtendFSManager* pFS) : m_pFS(pFS)
{
    // A failure to reserve is dropped here because a constructor cannot return it; OpenSteps and
    // ReadInfo reserve again and report theirs.
    CApiError ignored;
    m_Buffer.Reserve(kWorkBuffer, &ignored);
}

CDeltaFileReader::~CDeltaFileReader()
{
    Close();
}

QvDataReader* CDeltaFileReader::Reader() const
{
    return m_pHolder != nullptr ? m_pHolder->Get() : nullptr;
}

// Gives up this object's reference, whether the reader was opened here or handed in. With no
// reader left, CheckBlock refuses every index until the next open.
void CDeltaFileReader::Close()
{
    if (m_pHolder != nullptr) {
        m_pHolder->Release();
        m_pHolder = nullptr;
    }
    m_Info.Reset();
    m_Offsets.Clear();
    m_nPosition = 0;
}

bool CDeltaFileReader::OpenFile(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
                                QvDataReaderRef* pHolder, unsigned char* pPrefix)
{
    if (OpenSteps(sPath, pExpectedIv, err, pHolder, pPrefix))
        return true;
    // A header or an info that does not decode (as in a file cut short) is
    // a fault of this file: the refusal names it, whichever step it was.
    if (err.m_sText.find(sPath) == std::string::npos)
        err.AddErrorText(sPath.c_str());
    return false;
}

// Leaves the reader attached when a later step fails; the next open or Close releases it.
// BuildOffsets runs last, so a failure before it leaves the offset table empty and no block can be
// read.
bool CDeltaFileReader::OpenSteps(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
                                 QvDataReaderRef* pHolder, unsigned char* pPrefix)
{
    Close();
    m_sPath = sPath;
    extendfs::InitDeltaHeader(m_DeltaHeader);
    if (pHolder == nullptr) {
        extendfs::ExtendBinaryFile* pFile =
            m_pFS != nullptr ? m_pFS->OpenFile(sPath.c_str(), extendfs::ExtendBinaryFile::FLAG_READ, err) : nullptr;
        if (pFile == nullptr) {
            if (err.m_nNumber == 0)
                FailWithPath(err, sPath, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS");
            return false;
        }
        m_pHolder = QvDataReaderRef::Create(new QvReadAheadReader(pFile));
    } else {
        // The caller keeps its own reference; the one added here is released by Close.
        m_pHolder = pHolder->AddRef();
    }
    QvDataReader* pReader = Reader();
    if (pReader == nullptr) {
        FailWithPath(err, sPath, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS");
        return false;
    }
    // A reader handed in may stand anywhere, while the header is read from the start.
    if (pHolder != nullptr && !pReader->Seek(0, 0, err))
        return false;
    if (pPrefix != nullptr) {
        CApiError ignored;
        // pPrefix must have room for 1024 bytes. The result is ignored, so a shorter file fills
        // only part of it and the open goes on; the seek that follows returns to the header.
        pReader->Read(pPrefix, 1024, ignored);
        if (!pReader->Seek(0, 0, err))
            return false;
    }

    if (!extendfs::ReadFileHeaderFromReader(*pReader, m_DataHeader, err))
        return false;
    if ((m_DataHeader.fileFlags & (kDeltaFileFlag | kMasterFileFlag)) == 0) {
        FailWithPath(err, sPath, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        return false;
    }
    if (pExpectedIv != nullptr && memcmp(pExpectedIv, m_DataHeader.encryptIv, sizeof(m_DataHeader.encryptIv)) != 0) {
        FailWithPath(err, sPath, "QVERR_DELTA_HAS_UNEXPECTED_IV");
        return false;
    }
    if (!m_Buffer.Reserve(24, &err))
        return false;

    const int64_t nWidth = m_DataHeader.deltaHeaderKind == 2 ? 8 : 4;
    const int64_t nTail = (m_DataHeader.fileFlags & kSignatureTailFlag) != 0 ? 16 : 0;
    const int64_t nFileSize = pReader->GetSize();
    // Without this test the seek would go before the start of the file, and the subtraction below
    // could turn negative and become a huge unsigned limit.
    if (nFileSize < nWidth + nTail) {
        SetKeyError(err, 0x301, "QVERR_SHORT_DELTA_BLOCK_SIZE");
        return false;
    }
    if (!pReader->Seek(-(nWidth + nTail), 2, err))
        return false;
    unsigned char sizeField[8] = {};
    if (ReadFully(sizeField, nWidth, err) != nWidth) {
        FailUnlessRecorded(err, "QVERR_SHORT_DELTA_BLOCK_SIZE");
        return false;
    }
    // Little-endian, so the highest byte is taken first. The size covers the delta header and the
    // info: in a 1000-byte file with a 4-byte field, a 16-byte tail and the value 200, the delta
    // header starts at 1000 - 220 = 780.
    uint64_t nInfoSize = 0;
    for (int64_t i = nWidth - 1; i >= 0; --i)
        nInfoSize = nInfoSize << 8 | sizeField[i];
    // The info must lie inside the file, before the size field.
    if (nInfoSize > static_cast<uint64_t>(nFileSize - nWidth - nTail)) {
        // (A file cut short reads a size field out of its blocks.)
        FailWithPath(err, sPath, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE", static_cast<int64_t>(nInfoSize));
        return false;
    }
    return ReadInfo(nWidth + nTail + static_cast<int64_t>(nInfoSize), err);
}

// nFromEnd is the distance from the end of the file back to the delta header, with the size field
// and tail included.
bool CDeltaFileReader::ReadInfo(int64_t nFromEnd, CApiError& err)
{
    QvDataReader* pReader = Reader();
    if (!pReader->Seek(-nFromEnd, 2, err))
        return false;
    const int nKind = m_DataHeader.deltaHeaderKind;
    const unsigned nHeaderSize = extendfs::DeltaHeaderSize(nKind);
    unsigned char header[40] = {};
    const int64_t nRead = ReadFully(header, nHeaderSize, err);
    if (nRead != static_cast<int64_t>(nHeaderSize) ||
        extendfs::DecodeDeltaHeader(m_DeltaHeader, header, nHeaderSize, nKind, err) <= 0) {
        FailUnlessRecorded(err, "QVERR_SHORT_FILE_HEADER_READ");
        return false;
    }
    if (!m_Buffer.Reserve(kInfoChunk, &err))
        return false;

    // What the info may use: from behind the delta header to the end of the
    // file (the size field and the tail are left over by the decoder).
    const int64_t nAvailable = nFromEnd - static_cast<int64_t>(nHeaderSize);
    // The header has been read in full, so nAvailable is not negative, and the reader now stands
    // on the first byte of the info.
    m_Info.Reset();
    if (!m_Info.BeginRead(m_DeltaHeader.formatVersion != 0, m_DeltaHeader.firstTableCount,
                          m_DeltaHeader.secondTableCount, m_DataHeader.compressionType != 0, nAvailable, err))
        return false;
    const auto nChunk = static_cast<int32_t>(std::min<uint64_t>(m_Buffer.m_nCapacity, INT32_MAX));
    for (;;) {
        const int32_t nGot = pReader->Read(m_Buffer.m_pData, nChunk, err);
        if (nGot < 0)
            return false;
        if (nGot == 0)
            break;
        const int64_t nTaken = m_Info.Feed(m_Buffer.m_pData, nGot, err);
        if (nTaken < 0)
            return false;
        // Both tests are needed: the info may end inside the chunk, with the size field behind it,
        // or exactly with the chunk's last byte, where all bytes are taken and only the idle state
        // shows the end.
        if (nTaken < nGot || m_Info.GetState() == CReconstructInfo::kIdle)
            return BuildOffsets(err);
    }
    // Once bytes were fed, a finished info has returned from the loop, so any other state here
    // means that the file ended too early.
    if (m_Info.GetState() == CReconstructInfo::kIdle)
        return BuildOffsets(err);
    FailUnlessRecorded(err, "QVERR_SHORT_DELTA_IDEXES");
    return false;
}

// Stores one offset more than there are blocks, so that the last block has an end too. A data
// offset of 100 and sizes 10, 0 and 5 give 100, 110, 110, 115; block 1 is then empty.
bool CDeltaFileReader::BuildOffsets(CApiError& err)
{
    // The table must be empty before its page size can change.
    m_Offsets.Clear();
    const int64_t nBlocks = m_Info.m_nBlockCount;
    const uint64_t nOffsets = static_cast<uint64_t>(nBlocks) + 1;
    if (nOffsets < CQvVector<int64_t>::kPageElements)
        m_Offsets.SetPageSize((nOffsets + kOffsetPageStep - 1) / kOffsetPageStep * kOffsetPageStep);
    else
        m_Offsets.SetPageSize(CQvVector<int64_t>::kPageElements);
    int64_t nOffset = m_DeltaHeader.dataOffset;
    if (!m_Offsets.PushBack(nOffset, err))
        return false;
    for (int64_t n = 0; n < nBlocks; ++n) {
        int32_t nSize = 0;
        if (!m_Info.m_Sizes.GetAt(static_cast<uint64_t>(n), nSize, err))
            return false;
        // Sizes are never negative; a sum beyond 64 bits lies beyond any file.
        if (__builtin_add_overflow(nOffset, static_cast<int64_t>(nSize), &nOffset))
            nOffset = INT64_MAX;
        if (!m_Offsets.PushBack(nOffset, err))
            return false;
    }
    return true;
}

// Returns the bytes read: fewer than nLength at the end of the file, -1 when a read fails. Callers
// compare the result with the full length, which covers both.
int64_t CDeltaFileReader::ReadFully(void* pBuffer, int64_t nLength, CApiError& err)
{
    QvDataReader* pReader = Reader();
    int64_t nDone = 0;
    while (nDone < nLength) {
        const auto nAsk = static_cast<int32_t>(std::min<int64_t>(nLength - nDone, INT32_MAX));
        const int32_t nGot = pReader->Read(static_cast<unsigned char*>(pBuffer) + nDone, nAsk, err);
        if (nGot < 0)
            return -1;
        if (nGot == 0)
            break;
        nDone += nGot;
    }
    return nDone;
}

// True with bDone set means that there is nothing to read: the block is empty, or the caller wants
// no data and the info has no checksums to verify.
bool CDeltaFileReader::CheckBlock(int64_t nIndex, bool bNoData, int64_t& nStart, int64_t& nLength, bool& bDone,
                                  CApiError& err)
{
    bDone = false;
    nStart = nLength = 0;
    if (Reader() == nullptr) {
        FailWithPath(err, m_sPath, "QVERR_NOT_OPEN_FOR_BLOCK_ACCESS");
        return false;
    }
    // The index must lie within the header's count, the decoded count and the offsets really
    // built, since offset nIndex + 1 is read as well.
    if (nIndex < 0 || nIndex >= m_DeltaHeader.secondTableCount || nIndex >= m_Info.m_nBlockCount ||
        static_cast<uint64_t>(nIndex) + 1 >= m_Offsets.GetSize()) {
        FailWithPath(err, m_sPath, "QVERR_INVALID_RECONSTRUCTION_INDEX", nIndex);
        return false;
    }
    int64_t nEnd = 0;
    if (!m_Offsets.GetAt(static_cast<uint64_t>(nIndex) + 1, nEnd, err) ||
        !m_Offsets.GetAt(static_cast<uint64_t>(nIndex), nStart, err)) {
        err.AddErrorText(m_sPath.c_str());
        return false;
    }
    // A block before the start of the file is out of range as well.
    if (Reader()->GetSize() < nEnd || nStart < 0) {
        FailWithPath(err, m_sPath, "RODOZIRIZ_DELTA_DATA_OUT_RANGE_ERR");
        return false;
    }
    nLength = nEnd - nStart;
    if (nLength == 0) {
        bDone = true;
        return true;
    }
    if (nLength < 0) {
        FailWithPath(err, m_sPath, "QVERR_INVALID_DELTA_BLOCK_SIZE", nLength);
        return false;
    }
    bDone = bNoData && !m_Info.m_bChecksumsPresent;
    return true;
}

// The buffer needs room for nLength bytes, and it already holds the block's bytes when a checksum
// mismatch returns false.
bool CDeltaFileReader::ReadChecked(int64_t nIndex, int64_t nStart, int64_t nLength, bool bRelative, void* pBuffer,
                                   CApiError& err)
{
    QvDataReader* pReader = Reader();
    // The reader may be shared: the cached position counts only while the
    // reader still stands there.
    if (m_nPosition != 0 && pReader->GetPosition() != m_nPosition)
        m_nPosition = 0;
    // A block that starts where the last one ended needs no seek: after reading 100 to 110, a
    // start of 110 matches. A relative seek needs a known position, and 0 stands for unknown.
    if (nStart != m_nPosition) {
        const bool bSeek = bRelative && m_nPosition != 0 ? pReader->Seek(nStart - m_nPosition, 1, err)
                                                         : pReader->Seek(nStart, 0, err);
        if (!bSeek) {
            m_nPosition = 0;
            err.AddErrorText(m_sPath.c_str());
            return false;
        }
        m_nPosition = nStart;
    }
    if (ReadFully(pBuffer, nLength, err) != nLength) {
        // How far the failed read got is unknown, so the next read must seek from the start of the
        // file.
        m_nPosition = 0;
        FailUnlessRecorded(err, "RODOZIRIZ_DATA_BLOCK_READ_ERR");
        err.AddErrorText(m_sPath.c_str());
        return false;
    }
    // Moved on before the checksum test: the bytes are consumed either way, and a mismatch does
    // not upset the next read.
    m_nPosition += nLength;
    if (!m_Info.VerifyBlockChecksum(nIndex, pBuffer, nLength)) {
        FailWithPath(err, m_sPath, "QVERR_DLTBLOCK_CHECKSUM_MISMATCH", nIndex, nStart, nLength);
        return false;
    }
    return true;
}

CDeltaReader::CDeltaReader(extendfs::CExtendFSManager* pFS) : CDeltaFileReader(pFS) {}

CDeltaReader::~CDeltaReader() = default;

bool CDeltaReader::Open(const std::string& sPath, const unsigned char* pExpectedIv, CApiError& err,
                        QvDataReaderRef* pHolder)
{
    return OpenFile(sPath, pExpectedIv, err, pHolder, nullptr);
}

// Neither takes the buffer's size nor returns the block's length, so the caller must know the
// length beforehand. An empty block leaves pBuffer untouched. Even with bNoData the block is read
// into pBuffer when the info has checksums, so the buffer is needed then too.
bool CDeltaReader::ReadBlock(int64_t nIndex, void* pBuffer, CApiError& err, bool bNoData)
{
    int64_t nStart = 0, nLength = 0;
    bool bDone = false;
    if (!CheckBlock(nIndex, bNoData, nStart, nLength, bDone, err))
        return false;
    if (bDone)
        return true;
    return ReadChecked(nIndex, nStart, nLength, false, pBuffer, err);
}
