#include "infobytes.h"

#include <bzlib.h>
#include <zlib.h>

#include <stdexcept>

#include "lebytes.h"

namespace deltachain {

Bytes Bzip2Compress(const Bytes& plain)
{
    // One call over the whole body: bzip2's output depends on the data and
    // the block size only, not on how the input was handed over.
    unsigned nOut = static_cast<unsigned>(plain.size() + plain.size() / 100 + 1024);
    Bytes out(nOut);
    Bytes in = plain;  // the library takes a non-const, non-null source
    in.push_back(0);
    const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &nOut,
                                            reinterpret_cast<char*>(in.data()), static_cast<unsigned>(plain.size()),
                                            3, 0, 30);
    if (rc != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(nOut);
    return out;
}

bool Bzip2Decompress(const unsigned char* p, size_t nLength, size_t nExpected, Bytes& out)
{
    out.assign(nExpected + 1, 0);
    unsigned nOut = static_cast<unsigned>(out.size());
    Bytes in(p, p + nLength);
    in.push_back(0);
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &nOut,
                                              reinterpret_cast<char*>(in.data()), static_cast<unsigned>(nLength),
                                              0, 0);
    if (rc != BZ_OK || nOut != nExpected)
        return false;
    out.resize(nOut);
    return true;
}

uint32_t Adler32Of(const Bytes& bytes)
{
    return static_cast<uint32_t>(adler32(adler32(0L, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

Bytes CompressedInfoBytes(const SInfoTables& t, uint8_t nChecksumType)
{
    if (t.sizes.size() != t.types.size() || t.sizes.size() != t.checksums.size())
        throw std::invalid_argument("block tables of different lengths");
    Bytes body;
    for (int64_t e : t.entries)
        PutLE(body, static_cast<uint64_t>(e), 8);
    for (int32_t s : t.sizes)
        PutLE(body, static_cast<uint32_t>(s), 4);
    for (uint8_t b : t.types)
        body.push_back(b);
    const Bytes packed = Bzip2Compress(body);
    Bytes out;
    PutLE(out, body.size(), 8);
    out.push_back(1);
    PutLE(out, packed.size(), 8);
    Append(out, packed);
    out.push_back(nChecksumType);
    for (uint32_t c : t.checksums)
        PutLE(out, c, 4);
    return out;
}

Bytes RawInfoBytes(const SInfoTables& t)
{
    Bytes out;
    for (int64_t e : t.entries) {
        if (e >= 0) {
            if (e >= 0x10000000)
                throw std::invalid_argument("raw entry too large");
            PutLE(out, static_cast<uint64_t>(e), 4);
            continue;
        }
        const int64_t nBlock = ~e;
        if (nBlock + 1 >= 0x10000000 || static_cast<size_t>(nBlock) >= t.types.size())
            throw std::invalid_argument("raw block number out of range");
        const uint8_t nType = t.types[static_cast<size_t>(nBlock)];
        int64_t nKind = 0;
        if (nType == 0)
            nKind = 1;
        else if (nType == 3)
            nKind = 3;
        else if (nType != 2)
            throw std::invalid_argument("raw form holds types 0, 2 and 3 only");
        const int64_t v = -((nKind << 28) | (nBlock + 1));
        PutLE(out, static_cast<uint32_t>(static_cast<int32_t>(v)), 4);
    }
    for (int32_t s : t.sizes) {
        if (s < 0 || s > 0xFFFF)
            throw std::invalid_argument("raw block size out of range");
        PutLE(out, static_cast<uint32_t>(s), 2);
    }
    return out;
}

bool ReadCompressedInfo(const unsigned char* p, size_t nLength, int64_t nEntries, int64_t nBlocks,
                        SInfoTables& t, size_t& nUsed, std::string& sWhy)
{
    t = SInfoTables{};
    if (nLength < 17) {
        sWhy = "QVERR_SHORT_DELTA_IDEXES";
        return false;
    }
    const uint64_t nPlain = GetLE(p, 8);
    const uint64_t nPacked = GetLE(p + 9, 8);
    if (p[8] != 1) {
        sWhy = "RODOZIRIZ_INVALID_COMPRESSION_TYPE_ERR";
        return false;
    }
    if (nPlain != static_cast<uint64_t>(nBlocks * 5 + nEntries * 8)) {
        sWhy = "RODOZIRIZ_INVALID_DELTA_HEADER_ERR";
        return false;
    }
    const uint64_t nNeed = 17 + nPacked + 1 + static_cast<uint64_t>(nBlocks) * 4;
    if (nLength < nNeed) {
        sWhy = "QVERR_SHORT_DELTA_IDEXES";
        return false;
    }
    Bytes body;
    if (!Bzip2Decompress(p + 17, nPacked, nPlain, body)) {
        sWhy = "RODOZIRIZ_DECOMPRESSION_ERR";
        return false;
    }
    const unsigned char* q = p + 17 + nPacked;
    if (*q != 1) {
        sWhy = "QVERR_STREAM_CHECKSUM_INVALID";
        return false;
    }
    ++q;
    const unsigned char* b = body.data();
    for (int64_t i = 0; i < nEntries; ++i, b += 8)
        t.entries.push_back(static_cast<int64_t>(GetLE(b, 8)));
    for (int64_t i = 0; i < nBlocks; ++i, b += 4) {
        t.sizes.push_back(static_cast<int32_t>(GetLE(b, 4)));
        if (t.sizes.back() < 0) {
            sWhy = "QVERR_INVALID_DELTA_BLOCK_SIZE";
            return false;
        }
    }
    for (int64_t i = 0; i < nBlocks; ++i)
        t.types.push_back(*b++);
    for (int64_t i = 0; i < nBlocks; ++i, q += 4)
        t.checksums.push_back(static_cast<uint32_t>(GetLE(q, 4)));
    t.checksumsPresent = true;
    nUsed = static_cast<size_t>(nNeed);
    return true;
}

bool ReadRawInfo(const unsigned char* p, size_t nLength, int64_t nEntries, int64_t nBlocks, bool bFileCompressed,
                 SInfoTables& t, size_t& nUsed, std::string& sWhy)
{
    t = SInfoTables{};
    const uint64_t nNeed = static_cast<uint64_t>(nEntries) * 4 + static_cast<uint64_t>(nBlocks) * 2;
    if (nLength < nNeed) {
        sWhy = "QVERR_SHORT_DELTA_IDEXES";
        return false;
    }
    t.checksums.assign(static_cast<size_t>(nBlocks), 0);
    t.types.assign(static_cast<size_t>(nBlocks), 255);
    for (int64_t i = 0; i < nEntries; ++i, p += 4) {
        const int32_t v = static_cast<int32_t>(GetLE(p, 4));
        if (v >= 0) {
            t.entries.push_back(v & 0x0FFFFFFF);
            continue;
        }
        const uint32_t m = static_cast<uint32_t>(-static_cast<int64_t>(v));
        const uint32_t nKind = m >> 28;
        const int64_t n = m & 0x0FFFFFFF;
        t.entries.push_back(-n);
        if (n != 0 && n - 1 < nBlocks) {
            uint8_t nType = 3;
            if (nKind == 1)
                nType = 0;
            else if (nKind == 0)
                nType = bFileCompressed ? 2 : 0;
            t.types[static_cast<size_t>(n - 1)] = nType;
        }
    }
    for (int64_t i = 0; i < nBlocks; ++i, p += 2)
        t.sizes.push_back(static_cast<int32_t>(GetLE(p, 2)));
    t.checksumsPresent = false;
    nUsed = static_cast<size_t>(nNeed);
    return true;
}

}  // namespace deltachain
