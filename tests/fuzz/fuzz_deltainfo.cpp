// Arbitrary bytes as the reconstruction info at the end of a delta file, fed
// to the incremental decoder in pieces.  Checked on every input: a refusal
// carries an error; a decode that needs more takes every byte it is given
// and records nothing; a complete decode holds exactly the counts it was
// started with, takes no more than the info's bytes, and (compressed form)
// writes and decodes back to the same tables.
//
// Input: control byte (bit 0 compressed form, bit 1 stored file compressed,
// bits 2-4 the piece size), big-endian uint16 entries and uint16 blocks,
// then the info's bytes (all of them the info may use).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"
#include "qvdelta/deltainfo.h"

namespace {

[[noreturn]] void Fail(const char* pszWhat, int64_t nResult)
{
    fprintf(stderr, "delta info: %s (result %lld)\n", pszWhat, static_cast<long long>(nResult));
    abort();
}

const size_t kPieces[] = {1, 3, 16, 17, 18, 64, 4096, 1 << 20};

// Feeds everything in pieces; the bytes taken, or -1.
int64_t FeedPieces(CReconstructInfo& info, const FuzzBytes& bytes, size_t nPiece, CApiError& err)
{
    size_t nAt = 0;
    while (nAt < bytes.size()) {
        const size_t n = bytes.size() - nAt < nPiece ? bytes.size() - nAt : nPiece;
        const int64_t nTaken = info.Feed(bytes.data() + nAt, static_cast<int64_t>(n), err);
        if (nTaken < 0)
            return -1;
        if (nTaken > static_cast<int64_t>(n))
            Fail("took more than it was given", nTaken);
        nAt += static_cast<size_t>(nTaken);
        if (static_cast<size_t>(nTaken) < n)
            break;
    }
    return static_cast<int64_t>(nAt);
}

FuzzBytes Written(CReconstructInfo& info)
{
    FuzzBytes out;
    unsigned char piece[4096];
    for (size_t n; (n = info.ReadOutput(piece, sizeof(piece))) > 0;)
        out.insert(out.end(), piece, piece + n);
    return out;
}

void SameTables(CReconstructInfo& a, CReconstructInfo& b)
{
    if (a.m_nEntryCount != b.m_nEntryCount || a.m_nBlockCount != b.m_nBlockCount)
        Fail("written info decodes to other counts", b.m_nEntryCount);
    CApiError err;
    for (int64_t i = 0; i < a.m_nEntryCount; ++i) {
        int64_t x = 0, y = 0;
        if (!a.GetEntry(i, x, err) || !b.GetEntry(i, y, err) || x != y)
            Fail("written info decodes to another entry", i);
    }
    for (uint64_t i = 0; i < static_cast<uint64_t>(a.m_nBlockCount); ++i) {
        if (a.m_Sizes.GetAt(i) != b.m_Sizes.GetAt(i) || a.m_Types.GetAt(i) != b.m_Types.GetAt(i) ||
            a.m_Checksums.GetAt(i) != b.m_Checksums.GetAt(i))
            Fail("written info decodes to another block", static_cast<int64_t>(i));
    }
}

// Seeds: infos written by the encoder, and a raw one.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CApiError err;
    for (int nBlocks : {0, 1, 5}) {
        CReconstructInfo info;
        for (int i = 0; i < 2 * nBlocks + 1; ++i)
            info.AddEntry(i % 2 == 0 ? ~(i / 2 % (nBlocks + 1)) : i, err);
        for (int i = 0; i < nBlocks; ++i)
            info.AddBlock(0x10001u * static_cast<uint32_t>(i), 100 * i, static_cast<uint8_t>(i % 4), err);
        info.Compress(err);
        FuzzBytes seed = {0x01 | 0x08, 0, static_cast<unsigned char>(2 * nBlocks + 1), 0,
                          static_cast<unsigned char>(nBlocks)};
        const FuzzBytes written = Written(info);
        seed.insert(seed.end(), written.begin(), written.end());
        writer.Write("compressed-" + std::to_string(nBlocks), seed);
    }
    const FuzzBytes raw = {0x02, 0, 3, 0, 2, 5, 0, 0, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xEF,
                           10, 0, 0xFF, 0xFF};
    writer.Write("raw", raw);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nControl = input.Byte();
    const bool bCompressed = (nControl & 1) != 0;
    const int64_t nEntries = input.Uint16();
    const int64_t nBlocks = input.Uint16();
    const FuzzBytes bytes = input.Rest();

    CReconstructInfo info;
    CApiError err;
    if (!info.BeginRead(bCompressed, nEntries, nBlocks, (nControl & 2) != 0, static_cast<int64_t>(bytes.size()), err)) {
        if (err.m_nNumber == 0)
            Fail("start refused without an error", 0);
        return 0;
    }
    const int64_t nTaken = FeedPieces(info, bytes, kPieces[(nControl >> 2) & 7], err);
    if (nTaken < 0) {
        if (err.m_nNumber == 0)
            Fail("refused without an error", nTaken);
        return 0;
    }
    if (err.m_nNumber != 0)
        Fail("an error beside success", nTaken);
    if (info.GetState() != CReconstructInfo::kIdle) {
        if (nTaken != static_cast<int64_t>(bytes.size()))
            Fail("incomplete, yet bytes were left", nTaken);
        return 0;
    }
    if (info.m_nEntryCount != nEntries || info.m_nBlockCount != nBlocks ||
        info.m_Sizes.GetSize() != static_cast<uint64_t>(nBlocks) ||
        info.m_Checksums.GetSize() != static_cast<uint64_t>(nBlocks) ||
        info.m_Types.GetSize() != static_cast<uint64_t>(nBlocks))
        Fail("complete with other counts", nTaken);
    if (!bCompressed)
        return 0;

    if (!info.Compress(err))
        Fail("a decoded info does not write", 0);
    const FuzzBytes written = Written(info);
    CReconstructInfo back;
    if (!back.BeginRead(true, nEntries, nBlocks, false, static_cast<int64_t>(written.size()), err) ||
        FeedPieces(back, written, 4096, err) != static_cast<int64_t>(written.size()) ||
        back.GetState() != CReconstructInfo::kIdle)
        Fail("the written info does not decode", 0);
    // The tables of info were left as decoded by Compress.
    SameTables(info, back);
    return 0;
}
