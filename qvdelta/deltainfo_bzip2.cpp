// The bzip2 steps of the reconstruction info: inflating the body straight
// into the tables, and deflating the tables into the compressed form.
#include <bzlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "api/eventlog.h"
#include "qvdelta/deltainfo.h"
#include "qvdelta/deltainfoerrors.h"

using namespace deltainfo;

// The bzip2 codes run from -9 to 4, so code plus 9 is the index: -5 gives text 4 ("BZ2 - Data
// magic error") and 4 gives the last, text 13. The order of the texts must follow the codes.
const char* Bzip2CodeText(int nCode)
{
    static const char* const texts[] = {
        "BZ2 - Configuration error",  "BZ2 - Output buffer full",   "BZ2 - Unexpected EOF",
        "BZ2 - I/O error",            "BZ2 - Data magic error",     "BZ2 - Data error",
        "BZ2 - Memory error",         "BZ2 - Parameter error",      "BZ2 - Sequence error",
        "BZ2 - NO ERROR (OK)",        "BZ2 - NO ERROR (RUN OK)",    "BZ2 - NO ERROR (FLUSH OK)",
        "BZ2 - NO ERROR (FINISH OK)", "BZ2 - NO ERROR (STREAM END)",
    };
    if (nCode < -9 || nCode > 4)
        return "BZ2 - Unrecognised error code";
    return texts[nCode + 9];
}

namespace {

// "RODOZIRIZ_(DE)COMPRESSION_ERR" with the code, its text and the point.
void FailBzip2(CApiError& err, ECheckpoint ePoint, const char* pszKey, int nCode)
{
    SetKeyError(err, 0x301, pszKey, static_cast<int64_t>(nCode));
    err.AddErrorText(Bzip2CodeText(nCode));
    Checkpoint(err, ePoint);
}

// A failed end of a stream that did its work: written to the event log, the
// step still succeeds.
void LogEndFailure(const char* pszKey, int nCode, ECheckpoint ePoint)
{
    // A local error object is used because the stream destructors call this on good and failed
    // paths alike: a failure already recorded for the caller must not be mixed with this one.
    CApiError logged;
    FailBzip2(logged, ePoint, pszKey, nCode);
    LogApiError(logged, "", 0, "");
}

// Takes the inflated body in pieces of any length and appends its items to
// the tables: entries x int64, then blocks x int32 sizes, then blocks type
// bytes.  An item cut between two pieces waits in a carry.
class CBodyDecoder {
public:
    // Items are appended, not placed by index, so the tables must be empty when a decode starts;
    // otherwise the new entries and blocks land behind the old ones and their indexes are shifted.
    CBodyDecoder(CReconstructInfo& info, int64_t nEntries, int64_t nBlocks)
        : m_Info(info), m_nEntries(nEntries), m_nBlocks(nBlocks)
    {
    }

    // True can also mean that part of an item waits for the next call. With one entry and one
    // block the body has 13 bytes: a piece of 10 gives the entry and leaves 2 size bytes in the
    // carry; the next 3 bytes complete the size with 2 and supply the type byte.
    bool Feed(const unsigned char* p, size_t n, CApiError& err)
    {
        while (n > 0) {
            const size_t nItem = ItemSize();
            if (nItem == 0)
                return true;  // the caller counts the body: nothing is left over
            // A started carry comes first, even when the piece holds a whole item: the front of
            // the piece belongs to the item already begun.
            if (m_nCarry > 0 || n < nItem) {
                const size_t nCopy = std::min(nItem - m_nCarry, n);
                std::copy(p, p + nCopy, m_Carry + m_nCarry);
                m_nCarry += nCopy;
                p += nCopy;
                n -= nCopy;
                if (m_nCarry < nItem)
                    return true;
                m_nCarry = 0;
                if (!TakeItem(m_Carry, err))
                    return false;
                continue;
            }
            if (!TakeItem(p, err))
                return false;
            p += nItem;
            n -= nItem;
        }
        return true;
    }

private:
    // The number of items done alone decides the section. With 3 entries and 2 blocks, items 0 to
    // 2 take 8 bytes, 3 and 4 take 4, 5 and 6 take 1, and then 0 says that the body of 34 bytes is
    // complete.
    size_t ItemSize() const
    {
        if (m_nDone < m_nEntries)
            return 8;
        if (m_nDone < m_nEntries + m_nBlocks)
            return 4;
        return m_nDone < m_nEntries + 2 * m_nBlocks ? 1 : 0;
    }

    // Expects ItemSize() readable bytes at p. The count moves on only after the item is stored,
    // since it selects the section here and in ItemSize.
    bool TakeItem(const unsigned char* p, CApiError& err)
    {
        bool bOk = true;
        if (m_nDone < m_nEntries) {
            // AddEntry chooses the table and may promote it in the middle of the body, so nothing
            // here depends on the entry width in use.
            bOk = m_Info.AddEntry(LoadInt64(p), err) >= 0;
        } else if (m_nDone < m_nEntries + m_nBlocks) {
            const auto nSize = static_cast<int32_t>(LoadUInt32(p));
            // The block offsets are later built by adding up these sizes, which relies on none
            // being negative. Returning here keeps the table checkpoint below out of this error.
            if (nSize < 0) {
                Fail(err, kInterpretBlockSize, "QVERR_INVALID_DELTA_BLOCK_SIZE", static_cast<int64_t>(nSize));
                return false;
            }
            bOk = m_Info.m_Sizes.PushBack(nSize, err);
        } else {
            bOk = m_Info.m_Types.PushBack(*p, err);
        }
        if (!bOk) {
            Checkpoint(err, kDecompressTable);
            return false;
        }
        ++m_nDone;
        return true;
    }

    CReconstructInfo& m_Info;
    const int64_t m_nEntries;
    const int64_t m_nBlocks;
    // Counts items over all three sections, not bytes.
    int64_t m_nDone = 0;
    // Eight bytes hold the longest item, an entry.
    unsigned char m_Carry[8] = {};
    size_t m_nCarry = 0;
};

// The ends of the bzip2 streams, whatever way the steps leave.
struct SDecompressStream {
    // Zeroed, the stream uses the library's own allocator and has no input, so the first pass of
    // the loop in Decompress loads a chunk.
    bz_stream stream{};
    bool bStarted = false;
    ~SDecompressStream()
    {
        // Ending a stream whose init failed would return an error code and log a failure for work
        // that never began.
        if (bStarted) {
            const int nCode = BZ2_bzDecompressEnd(&stream);
            if (nCode < 0)
                LogEndFailure("RODOZIRIZ_DECOMPRESSION_ERR", nCode, kDecompressEnd);
        }
    }
};

struct SCompressStream {
    bz_stream stream{};
    bool bStarted = false;
    ~SCompressStream()
    {
        if (bStarted) {
            const int nCode = BZ2_bzCompressEnd(&stream);
            if (nCode < 0)
                LogEndFailure("RODOZIRIZ_COMPRESSION_ERR", nCode, kCompressEnd);
        }
    }
};

} // namespace

// Takes the next nCompressed bytes from the queue. Both counts run down to 0, and the bzip2 stream
// has to end exactly there. Items reach the tables as they are inflated, so after a failure the
// tables can hold part of the body.
bool CReconstructInfo::Decompress(int64_t nCompressed, int64_t nDecompressed, CApiError& err)
{
    SDecompressStream bz;
    const int nInit = BZ2_bzDecompressInit(&bz.stream, 0, 0);
    if (nInit != BZ_OK) {
        FailBzip2(err, kDecompressInit, "RODOZIRIZ_DECOMPRESSION_ERR", nInit);
        return false;
    }
    bz.bStarted = true;
    std::unique_ptr<char[]> pOutput(new (std::nothrow) char[kBzip2BufferSize]);
    if (!pOutput) {
        FailAllocation(err, kDecompressBuffer, kBzip2BufferSize, "Failed to allocate memory for decompression output");
        return false;
    }
    std::unique_ptr<char[]> pInput(new (std::nothrow) char[kWorkBufferSize]);
    if (!pInput) {
        FailAllocation(err, kInterpretBuffer, kWorkBufferSize, nullptr);
        return false;
    }
    CBodyDecoder body(*this, m_nExpectedEntries, m_nExpectedBlocks);
    int nCode = BZ_OK;
    while (nCompressed > 0 || nDecompressed > 0) {
        // Refilled only when bzip2 has used the whole chunk, because the new one overwrites the
        // same buffer. For example, 70000 compressed bytes arrive as 32768, 32768 and 4464.
        if (bz.stream.avail_in == 0 && nCompressed > 0) {
            const size_t nTake = static_cast<size_t>(std::min<int64_t>(nCompressed, kWorkBufferSize));
            if (!m_Queue.Read(pInput.get(), nTake, err)) {
                Checkpoint(err, kDecompressTake);
                return false;
            }
            bz.stream.next_in = pInput.get();
            bz.stream.avail_in = static_cast<unsigned>(nTake);
            nCompressed -= static_cast<int64_t>(nTake);
        }
        bz.stream.next_out = pOutput.get();
        bz.stream.avail_out = static_cast<unsigned>(kBzip2BufferSize);
        nCode = BZ2_bzDecompress(&bz.stream);
        if (nCode < 0) {
            FailBzip2(err, kDecompressRun, "RODOZIRIZ_DECOMPRESSION_ERR", nCode);
            return false;
        }
        const int64_t nProduced = static_cast<int64_t>(kBzip2BufferSize - bz.stream.avail_out);
        // Tested before the decoder sees the output, so the tables take no more than the announced
        // body.
        if (nProduced > nDecompressed) {
            SetKeyError(err, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", static_cast<int64_t>(nCode));
            err.AddErrorText("Invalid compressed delta data or truncated file");
            Checkpoint(err, kDecompressTooLong);
            return false;
        }
        if (nProduced > 0) {
            // No checkpoint is added here: the decoder's failing steps have added theirs.
            if (!body.Feed(reinterpret_cast<const unsigned char*>(pOutput.get()), static_cast<size_t>(nProduced), err))
                return false;
            nDecompressed -= nProduced;
        } else if (nDecompressed > 0 && nCompressed == 0 && bz.stream.avail_in == 0) {
            // All input is used, nothing came out and body bytes are still owed. Without this exit
            // the loop would go on calling bzip2 with no input and make no progress.
            SetKeyError(err, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", static_cast<int64_t>(nCode));
            err.AddErrorText("not enough data for decompression");
            Checkpoint(err, kDecompressShort);
            return false;
        } else if (nCode == BZ_STREAM_END && nDecompressed > 0) {
            // The stream ended before the body it announced.
            SetKeyError(err, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", static_cast<int64_t>(nCode));
            err.AddErrorText("not enough data for decompression");
            Checkpoint(err, kDecompressShort);
            return false;
        }
    }
    // The last output can fill the buffer just before the end mark: one more
    // call reads the mark (and must produce nothing).
    if (nCode == BZ_OK) {
        // With both counts 0 the loop above is skipped and this call has no input. It then returns
        // BZ_OK and the test below refuses the info, since even an empty bzip2 stream has a start
        // and an end mark.
        bz.stream.next_out = pOutput.get();
        bz.stream.avail_out = static_cast<unsigned>(kBzip2BufferSize);
        nCode = BZ2_bzDecompress(&bz.stream);
        if (nCode < 0) {
            FailBzip2(err, kDecompressRun, "RODOZIRIZ_DECOMPRESSION_ERR", nCode);
            return false;
        }
        // Output at this point exceeds the announced size. Setting BZ_OK makes the next test fail
        // even if this call reached the end mark.
        if (bz.stream.avail_out != kBzip2BufferSize)
            nCode = BZ_OK;
    }
    // The stream must end exactly with the compressed bytes.
    if (nCode != BZ_STREAM_END || bz.stream.avail_in != 0) {
        SetKeyError(err, 0x301, "RODOZIRIZ_DECOMPRESSION_ERR", static_cast<int64_t>(nCode));
        err.AddErrorText("Invalid compressed delta data or truncated file");
        Checkpoint(err, kDecompressStreamEnd);
        return false;
    }
    return true;
}

// Builds the form in the queue in file order: start, bzip2 stream, checksum type, checksums. The
// counts come from the tables themselves, and the block count from the size table, so the type and
// checksum tables must be just as long.
bool CReconstructInfo::Compress(CApiError& err)
{
    const int64_t nEntries = m_bEntriesPromoted ? static_cast<int64_t>(m_Entries64.GetSize())
                                                : static_cast<int64_t>(m_Entries32.GetSize());
    const int64_t nBlocks = static_cast<int64_t>(m_Sizes.GetSize());
    const int64_t nBody = nEntries * 8 + nBlocks * 5;
    m_Queue.Clear();
    // The start goes in first with its sizes still 0, because the compressed size is known only
    // after the stream ends; it holds the 17 bytes that are overwritten later.
    unsigned char start[kStartSize] = {};
    start[8] = 1;
    // An estimate: a sixteenth of the body for the stream, 4 bytes per checksum, 17 for the start
    // and 1 for the checksum type. 1000 entries and 100 blocks have a body of 8500 bytes and
    // reserve 531 + 400 + 18 = 949.
    if (!m_Queue.Reserve(static_cast<uint64_t>(nBody / 16 + nBlocks * 4 + 18), err) ||
        !m_Queue.Append(start, kStartSize, err)) {
        Checkpoint(err, kCompressReserve);
        return false;
    }
    SCompressStream bz;
    const int nInit = BZ2_bzCompressInit(&bz.stream, 3, 0, 30);
    if (nInit != BZ_OK) {
        FailBzip2(err, kCompressInit, "RODOZIRIZ_COMPRESSION_ERR", nInit);
        return false;
    }
    bz.bStarted = true;
    std::unique_ptr<unsigned char[]> pInput(new (std::nothrow) unsigned char[kBzip2BufferSize]);
    if (!pInput) {
        FailAllocation(err, kCompressInputBuffer, kBzip2BufferSize, "Failed to allocate memory for compression input");
        return false;
    }
    std::unique_ptr<char[]> pOutput(new (std::nothrow) char[kWorkBufferSize]);
    if (!pOutput) {
        FailAllocation(err, kCompressOutputBuffer, kWorkBufferSize, "Failed to allocate memory for compression output");
        return false;
    }

    // The body item by item: entries, sizes, type bytes.
    int64_t nItem = 0;
    // Each block counts twice, once for its size and once for its type byte; the index into each
    // table is nItem less the sections before it.
    const int64_t nItems = nEntries + 2 * nBlocks;
    int64_t nCompressed = 0;
    bool bFinished = false;
    while (!bFinished) {
        size_t nFill = 0;
        // Asks for 8 free bytes whatever the item is, so no item is split between two fills.
        while (nItem < nItems && nFill + 8 <= kBzip2BufferSize) {
            if (nItem < nEntries) {
                int64_t nEntry = 0;
                if (!GetEntry(nItem, nEntry, err)) {
                    Checkpoint(err, kCompressTable);
                    return false;
                }
                StoreUInt64(pInput.get() + nFill, static_cast<uint64_t>(nEntry));
                nFill += 8;
            } else if (nItem < nEntries + nBlocks) {
                int32_t nSize = 0;
                if (!m_Sizes.GetAt(static_cast<uint64_t>(nItem - nEntries), nSize, err)) {
                    Checkpoint(err, kCompressTable);
                    return false;
                }
                // The decoder refuses a negative size, so an info written with one could not be
                // read back.
                if (nSize < 0) {
                    Fail(err, kCompressBlockSize, "QVERR_INVALID_DELTA_BLOCK_SIZE", static_cast<int64_t>(nSize));
                    return false;
                }
                StoreUInt32(pInput.get() + nFill, static_cast<uint32_t>(nSize));
                nFill += 4;
            } else {
                uint8_t nType = 0;
                if (!m_Types.GetAt(static_cast<uint64_t>(nItem - nEntries - nBlocks), nType, err)) {
                    Checkpoint(err, kCompressTable);
                    return false;
                }
                pInput[nFill++] = nType;
            }
            ++nItem;
        }
        // The fill that takes the last item finishes the stream. With empty tables that is the
        // first fill, with 0 bytes, and a valid empty stream results.
        const int nAction = nItem == nItems ? BZ_FINISH : BZ_RUN;
        bz.stream.next_in = reinterpret_cast<char*>(pInput.get());
        bz.stream.avail_in = static_cast<unsigned>(nFill);
        // One fill can need several calls, as the output buffer is smaller than the input buffer.
        // Once BZ_FINISH is given it must be repeated, with the input left alone, until
        // BZ_STREAM_END.
        for (;;) {
            bz.stream.next_out = pOutput.get();
            bz.stream.avail_out = static_cast<unsigned>(kWorkBufferSize);
            const int nCode = BZ2_bzCompress(&bz.stream, nAction);
            if (nCode < 0) {
                FailBzip2(err, kCompressRun, "RODOZIRIZ_COMPRESSION_ERR", nCode);
                return false;
            }
            const size_t nProduced = kWorkBufferSize - bz.stream.avail_out;
            if (nProduced > 0 && !m_Queue.Append(pOutput.get(), nProduced, err)) {
                Checkpoint(err, kCompressAppend);
                return false;
            }
            nCompressed += static_cast<int64_t>(nProduced);
            if (nCode == BZ_STREAM_END) {
                bFinished = true;
                break;
            }
            // Output that bzip2 still holds back comes with later calls. Another BZ_RUN without
            // input would be answered with an error.
            if (nAction == BZ_RUN && bz.stream.avail_in == 0)
                break;
        }
    }

    StoreUInt64(start, static_cast<uint64_t>(nBody));
    start[8] = 1;
    // Counts the bzip2 stream alone, without the start, the checksum type or the checksums.
    StoreUInt64(start + 9, static_cast<uint64_t>(nCompressed));
    m_Queue.Overwrite(start, 0, kStartSize);
    const unsigned char nChecksumType = 1;
    if (!m_Queue.Append(&nChecksumType, 1, err)) {
        Checkpoint(err, kCompressAppend);
        return false;
    }
    // The checksums stay uncompressed behind the stream and are queued in batches of up to 32768 /
    // 4 = 8192.
    for (int64_t nBlock = 0; nBlock < nBlocks;) {
        size_t nFill = 0;
        for (; nBlock < nBlocks && nFill + 4 <= kWorkBufferSize; ++nBlock) {
            uint32_t nChecksum = 0;
            if (!m_Checksums.GetAt(static_cast<uint64_t>(nBlock), nChecksum, err)) {
                Checkpoint(err, kCompressTable);
                return false;
            }
            StoreUInt32(reinterpret_cast<unsigned char*>(pOutput.get()) + nFill, nChecksum);
            nFill += 4;
        }
        if (!m_Queue.Append(pOutput.get(), nFill, err)) {
            Checkpoint(err, kCompressAppend);
            return false;
        }
    }
    // Set only once the whole form is queued; a step that fails above leaves the state as it was.
    m_nState = kOutputReady;
    return true;
}
