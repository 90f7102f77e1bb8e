/*
 * Reads the entry and block tables of a delta file from bytes that arrive in pieces of any size,
 * and keeps them for lookup or building. BeginRead checks the counts and arms the state, Feed
 * queues bytes until m_nRemaining reaches 0, and Interpret then turns the queue into tables.
 * AddEntry and AddBlock fill the same tables directly. Entries start in a 32-bit table and move to
 * a 64-bit one when a value or their number demands it, with m_bEntriesPromoted telling which is
 * in use.
 */
#include "qvdelta/deltainfo.h"

#include <algorithm>
#include <memory>
#include <new>

#include "qvdelta/checksum.h"
#include "qvdelta/deltainfoerrors.h"
#include "qvdelta/deltapages.h"

using namespace deltainfo;

namespace {

// a x b + c for non-negative values; false on overflow.
bool MulAdd(int64_t a, int64_t b, int64_t c, int64_t& nResult)
{
    // The product is checked before the sum, as either can overflow. After a false result nResult
    // must not be used.
    int64_t nProduct = 0;
    return !__builtin_mul_overflow(a, b, &nProduct) && !__builtin_add_overflow(nProduct, c, &nResult);
}

// Takes nCount values of nWidth bytes from the queue, a work buffer at a
// time, and hands each value's bytes to fnTake, which sets its own error
// and checkpoint when it refuses.  A queue that runs short fails at
// eReadPoint.
template <typename F>
bool TakeQueuedValues(CChunkedByteQueue& queue, int64_t nCount, size_t nWidth, ECheckpoint eReadPoint,
                      CApiError& err, F&& fnTake)
{
    std::unique_ptr<unsigned char[]> pWork(new (std::nothrow) unsigned char[kWorkBufferSize]);
    if (!pWork) {
        FailAllocation(err, kInterpretBuffer, kWorkBufferSize, nullptr);
        return false;
    }
    for (int64_t nLeft = nCount; nLeft > 0;) {
        // Rounded down to whole values, so none is split between two reads. A count of 0 skips the
        // loop and succeeds.
        const size_t nItems = static_cast<size_t>(std::min<int64_t>(nLeft, static_cast<int64_t>(kWorkBufferSize / nWidth)));
        if (!queue.Read(pWork.get(), nItems * nWidth, err)) {
            Checkpoint(err, eReadPoint);
            return false;
        }
        for (size_t i = 0; i < nItems; ++i) {
            if (!fnTake(pWork.get() + nWidth * i))
                return false;
        }
        nLeft -= static_cast<int64_t>(nItems);
    }
    return true;
}

} // namespace

CReconstructInfo::CReconstructInfo()
{
    SetFullTablePages(*this);
}

CReconstructInfo::~CReconstructInfo()
{
    Reset();
}

void CReconstructInfo::Reset()
{
    m_nEntryCount = 0;
    m_nBlockCount = 0;
    // Blocks added through AddBlock bring their checksum along, so true is the starting value.
    // Only the raw form turns it off.
    m_bChecksumsPresent = true;
    m_bEntriesPromoted = false;
    m_Entries32.Clear();
    m_Entries64.Clear();
    m_Sizes.Clear();
    m_Checksums.Clear();
    m_Types.Clear();
    SetFullTablePages(*this);
    m_Queue.Clear();
    m_nState = kIdle;
    m_nRemaining = 0;
}

bool CReconstructInfo::BeginRead(bool bCompressed, int64_t nEntries, int64_t nBlocks, bool bFileCompressed,
                                 int64_t nAvailable, CApiError& err)
{
    // The body (entries x 8 + blocks x 5) must fit 64 bits, and the least the
    // stored form takes must fit what follows the delta header.
    int64_t nBody = 0, nBlockPart = 0, nLeast = 0;
    // Example: 10 entries and 4 blocks make a body of 10 x 8 + 4 x 5 = 100. The sum itself isn't
    // used again, but its fitting here is what lets Feed and FeedStart calculate with the counts
    // without checks of their own.
    bool bOk = nEntries >= 0 && nBlocks >= 0 && MulAdd(nBlocks, 5, 0, nBlockPart) && MulAdd(nEntries, 8, nBlockPart, nBody);
    // The compressed form takes at least the start block, one checksum type byte and 4 bytes per
    // block. The length of the compressed stream isn't known yet, so FeedStart checks again. The
    // raw form takes 4 bytes per entry and 2 per block: 48 for 10 entries and 4 blocks.
    if (bOk && bCompressed)
        bOk = MulAdd(nBlocks, 4, static_cast<int64_t>(kStartSize) + 1, nLeast);
    else if (bOk)
        bOk = MulAdd(nBlocks, 2, 0, nBlockPart) && MulAdd(nEntries, 4, nBlockPart, nLeast);
    if (!bOk || nLeast > nAvailable) {
        Fail(err, kBeginCounts, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
        err.AddErrorText("Delta info counts do not fit the file");
        return false;
    }
    // Only the queue is emptied. Tables from an earlier read stay until Interpret replaces them.
    m_Queue.Clear();
    m_bInfoCompressed = bCompressed;
    m_nExpectedEntries = nEntries;
    m_nExpectedBlocks = nBlocks;
    m_bFileCompressed = bFileCompressed;
    m_nAvailable = nAvailable;
    m_nRemaining = 0;
    m_nState = kExpectStart;
    return true;
}

int64_t CReconstructInfo::Feed(const void* pData, int64_t nCount, CApiError& err)
{
    // Returns the number of bytes taken, which may be less than nCount, or -1 on an error. Once
    // the tables are complete the state is idle, and further data is left to the caller with a
    // result of 0.
    if (nCount == 0 || m_nState == kIdle)
        return 0;
    if (nCount < 0) {
        Fail(err, kFeedNegativeCount, "RODOZIRIZ_INVALID_DATA_BLOCK_ERR");
        return -1;
    }
    const auto* p = static_cast<const unsigned char*>(pData);
    if (m_nState == kExpectStart && m_bInfoCompressed)
        return FeedStart(p, nCount, err);
    if (m_nState == kExpectStart) {
        // With no entries and no blocks this is 0, and FeedBody interprets at once without taking
        // a byte. That still needs one call with a count above 0, as an empty one returned
        // earlier.
        m_nRemaining = m_nExpectedEntries * 4 + m_nExpectedBlocks * 2;  // checked by BeginRead
        m_nState = kCollecting;
        // The reservation is capped, so a large count in the header doesn't claim its full memory
        // before the bytes have come in.
        if (!m_Queue.Reserve(std::min<uint64_t>(m_nRemaining, kReserveAhead), err)) {
            Checkpoint(err, kFeedQueueBody);
            return -1;
        }
        return FeedBody(p, nCount, 0, err);
    }
    if (m_nState == kCollecting)
        return FeedBody(p, nCount, 0, err);
    Fail(err, kFeedBadState, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
    err.AddErrorText("Invalid delta info stream interpret state.");
    return -1;
}

int64_t CReconstructInfo::FeedStart(const unsigned char* p, int64_t nCount, CApiError& err)
{
    const int64_t nQueued = static_cast<int64_t>(m_Queue.Length());
    // The start block may arrive over several calls. Until it is whole, the pieces are queued and
    // reported as taken.
    if (nQueued + nCount < static_cast<int64_t>(kStartSize)) {
        if (!m_Queue.Append(p, static_cast<size_t>(nCount), err)) {
            Checkpoint(err, kFeedQueueStart);
            return -1;
        }
        return nCount;
    }
    const int64_t nMissing = static_cast<int64_t>(kStartSize) - nQueued;
    unsigned char start[kStartSize];
    if (!m_Queue.Append(p, static_cast<size_t>(nMissing), err) || !m_Queue.Read(start, kStartSize, err)) {
        Checkpoint(err, kFeedQueueStart);
        return -1;
    }
    // Layout of the start block: the decompressed size in the first 8 bytes, the compression type
    // in byte 8, and the compressed size from byte 9.
    const int64_t nDecompressed = LoadInt64(start);
    const int64_t nCompressed = LoadInt64(start + 9);
    if (start[8] != 1) {
        Fail(err, kFeedCompressionType, "RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR");
        return -1;
    }
    // The size must match the counts exactly: for 10 entries and 4 blocks only 100 is accepted.
    if (nDecompressed != m_nExpectedBlocks * 5 + m_nExpectedEntries * 8) {  // fits: BeginRead
        Fail(err, kFeedDecompressedSize, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
        err.AddErrorText("Decompressed size of delta info block is invalid");
        return -1;
    }
    // The bzip2 stream, the checksum type and the checksums must fit what
    // follows the delta header before anything is reserved for them.
    int64_t nRemaining = 0, nStored = 0;
    if (nCompressed < 0 || !MulAdd(m_nExpectedBlocks, 4, 1, nRemaining) ||
        __builtin_add_overflow(nRemaining, nCompressed, &nRemaining) ||
        __builtin_add_overflow(nRemaining, static_cast<int64_t>(kStartSize), &nStored) || nStored > m_nAvailable) {
        Fail(err, kFeedStoredSize, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
        err.AddErrorText("Compressed size of delta info block is invalid");
        return -1;
    }
    // What is still to come after the start block. Example: 4 blocks and a compressed size of 60
    // give 4 x 4 + 1 + 60 = 77 bytes.
    m_nRemaining = nRemaining;
    m_nState = kCollecting;
    m_Queue.Clear();
    // The start block was taken out of the queue to be checked, and goes back in because
    // InterpretCompressed reads it from there again.
    if (!m_Queue.Reserve(std::min<uint64_t>(nStored, kReserveAhead), err) || !m_Queue.Append(start, kStartSize, err)) {
        Checkpoint(err, kFeedQueueStart);
        return -1;
    }
    // nMissing is passed on so that the returned count covers the bytes used for the start block
    // as well.
    return FeedBody(p + nMissing, nCount - nMissing, nMissing, err);
}

int64_t CReconstructInfo::FeedBody(const unsigned char* p, int64_t nCount, int64_t nTaken, CApiError& err)
{
    // Takes no more than the tables need. Bytes after them belong to whatever follows in the file,
    // and the result tells the caller where that begins.
    const int64_t nTake = std::min(m_nRemaining, nCount);
    if (nTake > 0 && !m_Queue.Append(p, static_cast<size_t>(nTake), err)) {
        Checkpoint(err, kFeedQueueBody);
        return -1;
    }
    m_nRemaining -= nTake;
    if (m_nRemaining == 0) {
        if (!Interpret(err))
            return -1;
        m_nState = kIdle;
    }
    return nTaken + nTake;
}

bool CReconstructInfo::Interpret(CApiError& err)
{
    // The counts stay 0 until the whole queue has been interpreted, so after a failure the tables
    // may be partly filled but no entry or block is announced.
    m_nEntryCount = 0;
    m_nBlockCount = 0;
    m_bChecksumsPresent = true;
    m_bEntriesPromoted = false;
    m_Entries32.Clear();
    m_Entries64.Clear();
    m_Sizes.Clear();
    m_Checksums.Clear();
    m_Types.Clear();
    // Needs only the block count and so serves both forms. The entry table is set up later, when
    // it is known which of the two is used.
    SetBlockTablePages(*this, m_nExpectedBlocks);
    const bool bOk = m_bInfoCompressed ? InterpretCompressed(err) : InterpretRaw(err);
    m_Queue.Clear();
    if (!bOk)
        return false;
    m_nEntryCount = m_nExpectedEntries;
    m_nBlockCount = m_nExpectedBlocks;
    return true;
}

bool CReconstructInfo::InterpretCompressed(CApiError& err)
{
    if (m_nExpectedEntries >= kPromoteAt) {
        // Set before the pages, as SetEntryTablePages picks the table by this flag.
        m_bEntriesPromoted = true;
        SetEntryTablePages(*this, m_nExpectedEntries);
    } else {
        SetEntryTablePages(*this, m_nExpectedEntries);
    }
    unsigned char start[kStartSize];
    if (!m_Queue.Read(start, kStartSize, err)) {
        Checkpoint(err, kInterpretTakeStart);
        return false;
    }
    // The compressed size comes first, then the decompressed one. The stream must be used up
    // exactly, since the checksum type is the next byte read from the queue.
    if (!Decompress(LoadInt64(start + 9), LoadInt64(start), err))
        return false;
    unsigned char nChecksumType = 0;
    if (!m_Queue.Read(&nChecksumType, 1, err)) {
        Checkpoint(err, kInterpretChecksumType);
        return false;
    }
    if (nChecksumType != 1) {
        Fail(err, kInterpretChecksumType, "QVERR_STREAM_CHECKSUM_INVALID");
        err.AddErrorText("Invalid delta block checksum type");
        return false;
    }
    // The checksums stand outside the compressed stream, 4 bytes for each block in block order.
    const bool bRead = TakeQueuedValues(m_Queue, m_nExpectedBlocks, 4, kInterpretChecksums, err,
                                        [&](const unsigned char* p) {
                                            if (m_Checksums.PushBack(LoadUInt32(p), err))
                                                return true;
                                            Checkpoint(err, kInterpretTable);
                                            return false;
                                        });
    if (!bRead)
        return false;
    m_bChecksumsPresent = true;
    return true;
}

SRawEntry DecodeRawEntry(int32_t nRaw, bool bFileCompressed)
{
    SRawEntry result;
    if (nRaw >= 0) {
        // A value from 0 up names an entry of the previous generation, and only its low 28 bits
        // are used.
        result.nEntry = nRaw & 0x0FFFFFFF;
        return result;
    }
    // Widened before the sign is changed, because the negative of INT32_MIN doesn't fit 32 bits.
    // The top 4 bits of the magnitude are the kind, the low 28 the block number plus 1.
    const uint32_t nMagnitude = static_cast<uint32_t>(-static_cast<int64_t>(nRaw));
    const uint32_t nKind = nMagnitude >> 28;
    const int32_t n = static_cast<int32_t>(nMagnitude & 0x0FFFFFFF);
    // Example: -5 has kind 0 and n = 5, so the entry is -5 and the block 4, which agrees with
    // ~(-5) = 4 in ResolveDeltaBlock. Its type is 2 in a compressed file and 0 otherwise. With
    // kind 1 on top, the same block gets type 0 in both.
    result.nEntry = -n;
    if (n != 0) {
        result.nTypeBlock = n - 1;
        if (nKind == 1)
            result.nType = 0;
        else if (nKind == 0)
            result.nType = bFileCompressed ? 2 : 0;
        else
            result.nType = 3;
    }
    return result;
}

bool CReconstructInfo::InterpretRaw(CApiError& err)
{
    SetEntryTablePages(*this, m_nExpectedEntries);
    for (int64_t n = 0; n < m_nExpectedBlocks; ++n) {
        // The raw form stores neither checksums nor a type table, so both get one placeholder per
        // block. The types must exist before the entries are read, as SetAt fills them in when an
        // entry names the block. A block that no entry names keeps 255.
        if (!m_Checksums.PushBack(0, err) || !m_Types.PushBack(255, err)) {
            Checkpoint(err, kInterpretTable);
            return false;
        }
    }
    const bool bEntries = TakeQueuedValues(
        m_Queue, m_nExpectedEntries, 4, kInterpretRawEntries, err, [&](const unsigned char* p) {
            const SRawEntry entry = DecodeRawEntry(static_cast<int32_t>(LoadUInt32(p)), m_bFileCompressed);
            if (entry.nTypeBlock >= m_nExpectedBlocks) {
                // The entry names a block the file does not have.
                Fail(err, kInterpretRawBlock, "QVERR_INVALID_RECONSTRUCTION_INDEX", entry.nTypeBlock);
                return false;
            }
            // The 32-bit table is enough here: Interpret has cleared the promotion flag, and a
            // decoded entry has at most 28 bits and a sign.
            if (!m_Entries32.PushBack(entry.nEntry, err) ||
                (entry.nTypeBlock >= 0 && !m_Types.SetAt(static_cast<uint64_t>(entry.nTypeBlock), entry.nType, err))) {
                Checkpoint(err, kInterpretTable);
                return false;
            }
            return true;
        });
    if (!bEntries)
        return false;
    const bool bSizes =
        TakeQueuedValues(m_Queue, m_nExpectedBlocks, 2, kInterpretRawSizes, err, [&](const unsigned char* p) {
            // Low byte first: the bytes 0x34 0x12 give 0x1234, or 4660. A raw size can't exceed
            // 65535.
            if (m_Sizes.PushBack(p[0] | p[1] << 8, err))
                return true;
            Checkpoint(err, kInterpretTable);
            return false;
        });
    if (!bSizes)
        return false;
    // The checksums are only the zeros pushed above, so VerifyBlockChecksum must not compare with
    // them.
    m_bChecksumsPresent = false;
    return true;
}

int64_t CReconstructInfo::AddEntry(int64_t nEntry, CApiError& err)
{
    // Taken before a possible promotion, which copies the entries in order and so leaves every
    // index valid. The result is the new entry's index, or -1 on failure.
    const int64_t nIndex = m_bEntriesPromoted ? static_cast<int64_t>(m_Entries64.GetSize())
                                              : static_cast<int64_t>(m_Entries32.GetSize());
    // Entries below INT32_MIN need 64 bits as well: the 32-bit table would
    // cut them.
    if (!m_bEntriesPromoted && (nEntry >= kPromoteAt || nEntry < INT32_MIN) && !Promote(err))
        return -1;
    const bool bOk = m_bEntriesPromoted ? m_Entries64.PushBack(nEntry, err)
                                        : m_Entries32.PushBack(static_cast<int32_t>(nEntry), err);
    if (!bOk)
        return -1;
    m_nEntryCount = nIndex + 1;
    return nIndex;
}

bool CReconstructInfo::Promote(CApiError& err)
{
    const uint64_t nCount = m_Entries32.GetSize();
    for (uint64_t i = 0; i < nCount; ++i) {
        int32_t nValue = 0;
        if (!m_Entries32.GetAt(i, nValue, err) || !m_Entries64.PushBack(nValue, err)) {
            // A failed copy leaves the 32-bit table and the flag as they were, so the entries
            // remain readable and a later try starts from an empty 64-bit table.
            m_Entries64.Clear();
            return false;
        }
    }
    m_Entries32.Clear();
    m_bEntriesPromoted = true;
    return true;
}

bool CReconstructInfo::GetEntry(int64_t nIndex, int64_t& nEntry, CApiError& err)
{
    // Caught before the cast, which would turn -1 into a huge unsigned index.
    if (nIndex < 0) {
        qvvector::SetIndexError(err, static_cast<uint64_t>(nIndex), m_bEntriesPromoted ? m_Entries64.GetSize() : m_Entries32.GetSize());
        return false;
    }
    if (m_bEntriesPromoted)
        return m_Entries64.GetAt(static_cast<uint64_t>(nIndex), nEntry, err);
    int32_t nValue = 0;
    if (!m_Entries32.GetAt(static_cast<uint64_t>(nIndex), nValue, err))
        return false;
    nEntry = nValue;
    return true;
}

int64_t CReconstructInfo::AddBlock(uint32_t nChecksum, int32_t nSize, uint8_t nType, CApiError& err)
{
    const int64_t nIndex = m_nBlockCount;
    if (!m_Sizes.PushBack(nSize, err) || !m_Checksums.PushBack(nChecksum, err) || !m_Types.PushBack(nType, err))
        return -1;
    // Moves on only when all three tables have taken the block, since they share one index.
    m_nBlockCount = nIndex + 1;
    return nIndex;
}

bool CReconstructInfo::SetBlock(int64_t nIndex, uint32_t nChecksum, int32_t nSize, uint8_t nType, CApiError& err)
{
    if (nIndex < 0) {
        qvvector::SetIndexError(err, static_cast<uint64_t>(nIndex), m_Sizes.GetSize());
        return false;
    }
    const auto n = static_cast<uint64_t>(nIndex);
    return m_Sizes.SetAt(n, nSize, err) && m_Checksums.SetAt(n, nChecksum, err) && m_Types.SetAt(n, nType, err);
}

bool CReconstructInfo::VerifyBlockChecksum(int64_t nIndex, const void* pBytes, int64_t nLength)
{
    // True means that no mismatch was found, not that a comparison took place: an index without a
    // checksum passes, and so does a block of the raw form. Only a negative length, a failed
    // lookup or a different Adler-32 gives false.
    if (nIndex < 0 || static_cast<uint64_t>(nIndex) >= m_Checksums.GetSize())
        return true;
    if (nLength < 0)
        return false;
    if (!m_bChecksumsPresent)
        return true;
    uint32_t nExpected = 0;
    CApiError ignored;
    if (!m_Checksums.GetAt(static_cast<uint64_t>(nIndex), nExpected, ignored))
        return false;
    return BlockAdler32(pBytes, static_cast<size_t>(nLength)) == nExpected;
}

size_t CReconstructInfo::ReadOutput(void* pBuffer, size_t nSize)
{
    if (m_nState != kOutputReady)
        return 0;
    const size_t nCount = std::min(nSize, m_Queue.Length());
    CApiError ignored;
    if (nCount > 0 && !m_Queue.Read(pBuffer, nCount, ignored))
        return 0;
    // The output can be fetched in pieces of any size. When the last byte is out the state returns
    // to idle, so the next call gives 0.
    if (m_Queue.Length() == 0) {
        m_Queue.Clear();
        m_nState = kIdle;
    }
    return nCount;
}

void SetFullTablePages(CReconstructInfo& info)
{
    // Sets up both entry tables whatever the flag says, with -1 in the place where the other two
    // functions pass a known count.
    SetTablePage(info.m_Entries32, -1);
    SetTablePage(info.m_Entries64, -1);
    SetTablePage(info.m_Sizes, -1);
    SetTablePage(info.m_Checksums, -1);
    SetTablePage(info.m_Types, -1);
}

void SetBlockTablePages(CReconstructInfo& info, int64_t nBlocks)
{
    SetTablePage(info.m_Sizes, nBlocks);
    SetTablePage(info.m_Checksums, nBlocks);
    SetTablePage(info.m_Types, nBlocks);
}

void SetEntryTablePages(CReconstructInfo& info, int64_t nEntries)
{
    // Only the table in use is set up, so m_bEntriesPromoted has to be final before this is
    // called.
    if (info.m_bEntriesPromoted)
        SetTablePage(info.m_Entries64, nEntries);
    else
        SetTablePage(info.m_Entries32, nEntries);
}
