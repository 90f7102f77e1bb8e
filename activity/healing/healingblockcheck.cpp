/*
 * Reads a generation's stored blocks one after another and checks them against its block index,
 * telling proven damage from a failure to read. One seek places the reader at the data; from there
 * the sizes in the index alone decide where each block ends, so blocks must be taken in index
 * order. The first failure or stop ends the pass, and one buffer serves all blocks.
 */
#include "activity/healing/healingblockcheck.h"

#include <new>
#include <vector>

#include "extendfs/binaryfile.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/stores/storedrecordio.h"

namespace healing {

namespace {

constexpr int32_t kCheckErrorType = 0x301;
constexpr size_t kFirstBuffer = 16384;
constexpr size_t kHeadroom = 1024;

// Grows the buffer in 1 KiB steps so that it holds nNeeded bytes; false
// (with the error) when the memory cannot be had.
bool GrowBlockBuffer(std::vector<unsigned char>& buffer, size_t nNeeded, CApiError& error)
{
    if (nNeeded <= buffer.size())
        return true;
    // Rounds up to whole KiB: 21024 needed bytes give 21504.
    const size_t nSize = (nNeeded + kHeadroom - 1) / kHeadroom * kHeadroom;
    try {
        buffer.resize(nSize);
    } catch (const std::bad_alloc&) {
        SetKeyError(error, kCheckErrorType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nNeeded));
        return false;
    }
    return true;
}

}  // namespace

BlockCheck VerifyStoredBlocks(QvDataReader& reader, HealingGenInfo& gen, const std::function<bool()>& stopPending,
                              CApiError& error)
{
    if (!reader.Seek(gen.m_nDataOffset, 0, error))
        return BlockCheck::Unreadable;
    std::vector<unsigned char> buffer;
    if (!GrowBlockBuffer(buffer, kFirstBuffer, error))
        return BlockCheck::Unreadable;
    // Comes after the seek, so a failed seek is Unreadable even for a generation with no blocks.
    if (gen.m_nDeltaBlocks < 1)
        return BlockCheck::Verified;

    CReconstructInfo& index = gen.m_Index;
    // Kept only for the mismatch error; the reader advances by itself. With data at 512 and sizes
    // 100, 0, 50, the third block is reported at 612.
    int64_t nOffset = gen.m_nDataOffset;
    size_t nRequested = 0;
    for (int64_t i = 0; i < gen.m_nDeltaBlocks; ++i) {
        int32_t nSize = 0;
        if (!index.m_Sizes.GetAt(static_cast<uint64_t>(i), nSize, error))
            return BlockCheck::Unreadable;
        if (nSize == 0)
            continue;
        // Must precede the cast to size_t, which would turn a negative size into a huge one.
        if (nSize < 0) {
            SetKeyError(error, kCheckErrorType, "QVERR_INVALID_DELTA_BLOCK_SIZE", static_cast<int64_t>(nSize));
            return BlockCheck::Damaged;
        }
        if (stopPending && stopPending())
            return BlockCheck::Stopped;
        const auto nBytes = static_cast<size_t>(nSize);
        // The buffer holds at least nRequested bytes once that is set, so smaller blocks need no
        // growth. A first block of 20000 bytes requests 21024.
        if (nBytes > nRequested) {
            nRequested = nBytes + kHeadroom;
            if (!GrowBlockBuffer(buffer, nRequested, error))
                return BlockCheck::Unreadable;
        }
        CApiError readError;
        const int64_t nRead = storeditems::ReadAll(reader, buffer.data(), nSize, readError);
        // A read can end short without an error of its own; the caller still gets one.
        if (nRead < nSize) {
            if (readError.m_nNumber != 0)
                error = readError;
            else
                SetKeyError(error, kCheckErrorType, "QVERR_DATA_COPY_SHORT_READ");
            return BlockCheck::Unreadable;
        }
        // The stored checksum first on its own: a page of the table that
        // cannot be read back is no mismatch.
        if (index.m_bChecksumsPresent && static_cast<uint64_t>(i) < index.m_Checksums.GetSize()) {
            uint32_t nExpected = 0;
            if (!index.m_Checksums.GetAt(static_cast<uint64_t>(i), nExpected, error))
                return BlockCheck::Unreadable;
        }
        if (!index.VerifyBlockChecksum(i, buffer.data(), nSize)) {
            SetKeyError(error, kCheckErrorType, "QVERR_DLTBLOCK_CHECKSUM_MISMATCH", i, nOffset,
                        static_cast<int64_t>(nSize));
            return BlockCheck::Damaged;
        }
        nOffset += nSize;
    }
    return BlockCheck::Verified;
}

}  // namespace healing
