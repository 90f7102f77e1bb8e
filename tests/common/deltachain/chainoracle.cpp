/*
 * Works out from raw file bytes what a restore should produce. ParseStoredFile decodes one file
 * and keeps the fault that stopped it; RestoreOracle follows each entry of the newest file down
 * the chain to the block holding its bytes; Stream and ArchiveStream then lay the resolved blocks
 * out in an output format. Faults in the files travel as values: failure in SParsedFile becomes
 * errorKey in SExpectedRestore. The streams are built from newest and blocks, so RestoreOracle has
 * to run first.
 */
#include "chainoracle.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "blockindex.h"
#include "chainwriter.h"
#include "lebytes.h"
#include "ombrixapi/apierror.h"

namespace deltachain {

namespace {

// The delta bits 0x4000 and 0x8000, plus 0x20000000. The master bit is set again afterwards, so
// flags 0x6000 end up as 0xA000.
constexpr uint64_t kRewriteCleared = 0x2000C000ULL;

void Fail(SParsedFile& p, const std::string& sKey, bool bKnown = true)
{
    p.failure = sKey;
    p.failureKnown = bKnown;
}

// The info-size field, the delta header and the info, as the reader's open
// takes them from the end of the file.
void ParseTail(SParsedFile& p)
{
    const Bytes& b = p.bytes;
    const size_t nSize = b.size();
    const int nKind = p.header.deltaHeaderKind;
    const size_t nWidth = nKind == 2 ? 8 : 4;
    const size_t nTail = (p.header.fileFlags & extendfs::kFileFlagSigned) ? 16 : 0;
    if (nSize < nWidth + nTail)
        return Fail(p, "seek before the start of the file", false);
    // Located backwards from the end: signature if flagged, size field, info, delta header. With
    // 1000 bytes, kind 2, a signature and nInfo 200, the field is at 976 and the delta header
    // starts at 776.
    const uint64_t nInfo = GetLE(b.data() + nSize - nWidth - nTail, nWidth);
    // The order of the two checks decides which fault is reported: in a file like that, 1001 is an
    // invalid size, while 990 fits the file but not beside the 24 trailing bytes. It also keeps
    // the sum below from overflowing.
    if (static_cast<int64_t>(nInfo) < 0 || nInfo > nSize)
        return Fail(p, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE");
    if (nInfo + nWidth + nTail > nSize)
        return Fail(p, "seek before the start of the file", false);
    const size_t nStart = nSize - nWidth - nTail - static_cast<size_t>(nInfo);
    std::string sWhy;
    if (!ReadDeltaHeaderBytes(b.data() + nStart, nSize - nStart, nKind, p.deltaHeader, sWhy))
        return Fail(p, sWhy);
    const size_t nAt = nStart + DeltaHeaderLength(nKind);
    size_t nUsed = 0;
    const bool bOk = p.deltaHeader.formatVersion == 1
                         ? ReadCompressedInfo(b.data() + nAt, nSize - nAt, p.deltaHeader.entries,
                                              p.deltaHeader.blocks, p.tables, nUsed, sWhy)
                         : ReadRawInfo(b.data() + nAt, nSize - nAt, p.deltaHeader.entries, p.deltaHeader.blocks,
                                       p.header.compressionType != 0, p.tables, nUsed, sWhy);
    if (!bOk)
        return Fail(p, sWhy);
    // Blocks lie back to back, so offsets are running sums: data at 100 with sizes 40, 0, 25 gives
    // 100, 140, 140, 165. Block n spans offsets[n] to offsets[n + 1], and the extra last element
    // serves the final block.
    p.offsets.push_back(p.deltaHeader.dataOffset);
    for (int32_t s : p.tables.sizes)
        p.offsets.push_back(p.offsets.back() + s);
}

// Narrow names are widened with a zero high byte, so 0x61 becomes 61 00; wide ones are returned as
// stored.
Bytes Utf16Name(const SParsedFile& p)
{
    if (p.header.nameIsUnicode)
        return p.name;
    Bytes out;
    for (unsigned char c : p.name) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// UTF-16LE units (no surrogate pairs in the generated names) as UTF-8.
Bytes Utf8Of(const Bytes& wide)
{
    Bytes out;
    for (size_t i = 0; i + 1 < wide.size(); i += 2) {
        const unsigned u = wide[i] | (static_cast<unsigned>(wide[i + 1]) << 8);
        if (u < 0x80) {
            out.push_back(static_cast<unsigned char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<unsigned char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<unsigned char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// Works on a copy, so the parsed header keeps its stored flags. The buffer starts at the largest
// header size and is cut to the length Encode returns.
Bytes RewrittenHeader(const SParsedFile& p, bool bClearSignature)
{
    extendfs::CDataHeader h = p.header;
    h.fileFlags = (h.fileFlags & ~kRewriteCleared) | extendfs::kFileFlagMasterDelta;
    if (bClearSignature)
        h.fileFlags &= ~extendfs::kFileFlagSigned;
    Bytes out(extendfs::MaxDataHeaderSize());
    out.resize(static_cast<size_t>(h.Encode(out.data(), static_cast<unsigned>(out.size()), false)));
    return out;
}

}  // namespace

SParsedFile ParseStoredFile(const Bytes& bytes)
{
    SParsedFile p;
    p.present = true;
    p.bytes = bytes;
    extendfs::InitDataHeader(p.header);
    CApiError err;
    const unsigned nHave = static_cast<unsigned>(std::min<size_t>(bytes.size(), extendfs::MaxDataHeaderSize()));
    const int n = extendfs::DecodeDataHeader(p.header, bytes.data(), nHave, err);
    if (n <= 0) {
        Fail(p, "data header not readable", false);
        return p;
    }
    p.headerLength = static_cast<size_t>(n);
    if ((p.header.fileFlags & extendfs::kFileFlagsDelta) == 0) {
        Fail(p, "RODOZIRIZ_NO_QVDELTA_FILE_ERR");
        return p;
    }
    // nameLength counts characters, so a wide name takes two bytes for each. Both ends are clamped
    // to the file, which gives a truncated file a short name or ACL instead of a read past its
    // end.
    const size_t nName = p.header.nameLength * (p.header.nameIsUnicode ? 2u : 1u);
    const size_t nAclAt = std::min(bytes.size(), p.headerLength + nName);
    p.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p.headerLength),
                  bytes.begin() + static_cast<std::ptrdiff_t>(nAclAt));
    const size_t nAclEnd = std::min<size_t>(bytes.size(), nAclAt + p.header.aclLength);
    p.acl.assign(bytes.begin() + static_cast<std::ptrdiff_t>(nAclAt),
                 bytes.begin() + static_cast<std::ptrdiff_t>(nAclEnd));
    if ((p.header.fileFlags & extendfs::kFileFlagSigned) && bytes.size() >= 16)
        p.signature.assign(bytes.end() - 16, bytes.end());
    ParseTail(p);
    return p;
}

std::map<int64_t, Bytes> ChainImages(const SDeltaChain& chain)
{
    // A file left out here makes the lookup in RestoreOracle fail; if a generation occurs twice,
    // the later file replaces the earlier.
    std::map<int64_t, Bytes> out;
    for (const SChainFile& f : chain.files)
        if (!f.damage.missing)
            out[f.generation] = StoredFileBytes(f);
    return out;
}

SExpectedRestore RestoreOracle(const std::map<int64_t, Bytes>& images, int64_t nGeneration)
{
    SExpectedRestore r;
    auto failWith = [&r](const SParsedFile& p) {
        r.ok = false;
        r.errorKey = p.failureKnown ? p.failure : "";
        return r;
    };
    auto it = images.find(nGeneration);
    if (it == images.end())
        return r;
    r.newest = ParseStoredFile(it->second);
    if (!r.newest.failure.empty())
        return failWith(r.newest);

    // chain[k] is the file k links back from the newest. It is shared by all entries and grows
    // only when an entry needs an older file, so a fault in a generation that no entry reaches
    // goes unreported.
    std::vector<SParsedFile> chain;
    chain.push_back(r.newest);
    std::set<int64_t> visited{nGeneration};
    std::vector<int64_t> generations{nGeneration};
    // Taken from r.newest rather than chain[0], because chain's elements move when it grows.
    const unsigned char* pIv = r.newest.header.encryptIv;
    const bool bCheckIv = std::any_of(pIv, pIv + 16, [](unsigned char c) { return c != 0; });
    auto fail = [&r](const std::string& sKey) {
        r.ok = false;
        r.errorKey = sKey;
        return r;
    };

    // Each entry is followed until a block with stored bytes is found. With entries -2, -1 and
    // block sizes 0, 40, entry 1 names block 0, which is empty and leads to entry 0, and that
    // names block 1.
    for (size_t i = 0; i < r.newest.tables.entries.size(); ++i) {
        size_t k = 0;
        int64_t nIndex = static_cast<int64_t>(i);
        std::set<int64_t> redirects;
        int64_t nBlock = -1;
        while (nBlock < 0) {
            const SInfoTables& t = chain[k].tables;
            if (nIndex < 0 || static_cast<size_t>(nIndex) >= t.entries.size())
                return fail("QVERR_INVALID_REQUESTED_BLOCK_INDEX");
            const int64_t m = t.entries[static_cast<size_t>(nIndex)];
            if (m < 0) {
                const int64_t n = ~m;
                if (static_cast<size_t>(n) >= t.sizes.size())
                    return fail("QVERR_INVALID_NEW_DELTA_BLOCK_INDEX");
                if (t.sizes[static_cast<size_t>(n)] != 0) {
                    nBlock = n;
                    break;
                }
                // Stops circles: if entry 0 is -1 and block 0 is empty, the walk returns to block
                // 0 and the second insert fails.
                if (!redirects.insert(n).second)
                    return fail("QVERR_DELTA_BLOCK_LOOP");
                nIndex = n;
                continue;
            }
            // The older file is opened on first need and kept. Its id enters visited before the
            // lookup, so a link back to an opened generation is reported as a loop, not parsed
            // again.
            if (k + 1 == chain.size()) {
                const int64_t g = chain[k].deltaHeader.previousId;
                if (!visited.insert(g).second)
                    return fail("QVERR_DELTA_LINK_LOOP");
                auto older = images.find(g);
                if (older == images.end())
                    return fail("");
                SParsedFile p = ParseStoredFile(older->second);
                if (!p.failure.empty())
                    return failWith(p);
                if (bCheckIv && std::memcmp(p.header.encryptIv, pIv, 16) != 0)
                    return fail("QVERR_DELTA_HAS_UNEXPECTED_IV");
                chain.push_back(std::move(p));
                generations.push_back(g);
            }
            ++k;
            // Block numbers belong to one file, so numbers met in the newer file must not count as
            // a loop in the older one.
            redirects.clear();
            nIndex = m;
        }
        const SParsedFile& f = chain[k];
        const size_t n = static_cast<size_t>(nBlock);
        const int64_t nStart = f.offsets[n];
        const int64_t nEnd = f.offsets[n + 1];
        // Must come before the copy, since the sizes come from the info and may reach past the end
        // of a truncated file.
        if (nEnd > static_cast<int64_t>(f.bytes.size()))
            return fail("RODOZIRIZ_DELTA_DATA_OUT_RANGE_ERR");
        SResolvedBlock block;
        block.chainIndex = k;
        block.generation = generations[k];
        block.block = nBlock;
        block.type = f.tables.types[n];
        block.encryptionType = f.header.encryptionType;
        block.stored.assign(f.bytes.begin() + nStart, f.bytes.begin() + nEnd);
        // Taken over the bytes as stored, and only when the info carries checksums. A mismatch
        // ends the restore with the earlier entries still in plain and blocks.
        if (f.tables.checksumsPresent && Adler32Of(block.stored) != f.tables.checksums[n])
            return fail("QVERR_DLTBLOCK_CHECKSUM_MISMATCH");
        Append(r.plain, block.stored);
        r.blocks.push_back(std::move(block));
    }
    r.ok = true;
    return r;
}

Bytes SExpectedRestore::Stream(int nType, const std::array<unsigned char, 16>& archiveSignature) const
{
    const SParsedFile& p = newest;
    const Bytes name = Utf16Name(p);
    Bytes out;
    switch (nType) {
    case 1: {
        out = RewrittenHeader(p, false);
        Append(out, name);
        Append(out, p.acl);
        const size_t nDataStart = out.size();
        SInfoTables t;
        BlockIndex seen;
        for (const SResolvedBlock& b : blocks) {
            // Equal bytes are written once, with the type of their first occurrence. Blocks A B A
            // give two stored blocks and entries -1, -2, -1.
            auto found = seen.find(b.stored);
            if (found == seen.end()) {
                found = seen.emplace(b.stored, static_cast<int64_t>(t.sizes.size())).first;
                t.sizes.push_back(static_cast<int32_t>(b.stored.size()));
                t.types.push_back(b.type);
                t.checksums.push_back(Adler32Of(b.stored));
                Append(out, b.stored);
            }
            t.entries.push_back(~found->second);
        }
        SDeltaHeaderFields h;
        h.dataOffset = static_cast<int64_t>(nDataStart);
        h.entries = static_cast<int64_t>(t.entries.size());
        h.blocks = static_cast<int64_t>(t.sizes.size());
        const Bytes header = DeltaHeaderBytes(h, 2);
        const Bytes info = CompressedInfoBytes(t);
        Append(out, header);
        Append(out, info);
        // Covers delta header and info together, because ParseTail steps back by this much to
        // reach the delta header.
        PutLE(out, header.size() + info.size(), 8);
        Append(out, p.signature);
        return out;
    }
    case 2:
    case 6:
        out = RewrittenHeader(p, false);
        Append(out, p.signature);
        Append(out, p.acl);
        for (const SResolvedBlock& b : blocks) {
            out.push_back(b.type);
            out.push_back(b.encryptionType);
            PutLE(out, b.stored.size(), 4);
            Append(out, b.stored);
        }
        return out;
    case 3:
        // No signature follows in this stream, so its flag goes as well.
        out = RewrittenHeader(p, true);
        Append(out, p.acl);
        return out;
    case 4: {
        out = RewrittenHeader(p, false);
        Append(out, name);
        Append(out, p.acl);
        Append(out, p.signature);
        SDeltaHeaderFields h;
        h.dataOffset = static_cast<int64_t>(out.size());
        h.entries = static_cast<int64_t>(blocks.size());
        h.blocks = h.entries;
        Append(out, DeltaHeaderBytes(h, 2));
        for (const SResolvedBlock& b : blocks)
            out.push_back(b.type);
        for (const SResolvedBlock& b : blocks) {
            PutLE(out, b.stored.size(), 4);
            Append(out, b.stored);
        }
        return out;
    }
    case 5: {
        out.assign(archiveSignature.begin(), archiveSignature.end());
        const uint64_t nCount = blocks.size();
        PutLE(out, nCount, 8);
        PutLE(out, nCount, 8);
        // Entry i, counted from 0, is ~i: every entry has its own block here, with no merging of
        // equal ones.
        for (uint64_t i = 1; i <= nCount; ++i)
            PutLE(out, static_cast<uint64_t>(-static_cast<int64_t>(i)), 8);
        for (const SResolvedBlock& b : blocks)
            out.push_back(b.type);
        for (const SResolvedBlock& b : blocks)
            PutLE(out, b.stored.size(), 4);
        for (const SResolvedBlock& b : blocks)
            Append(out, b.stored);
        return out;
    }
    default:
        return out;
    }
}

Bytes SExpectedRestore::ArchiveStream(int64_t nFileId) const
{
    const extendfs::CDataHeader& h = newest.header;
    const bool bSecond = (h.headerFlags & extendfs::kHeaderFlagSecondCipher) != 0;
    Bytes out = FromText("ZEK");
    out.push_back(bSecond ? 3 : 2);
    PutLE(out, 0, 3);
    PutLE(out, static_cast<uint64_t>(nFileId), 4);
    // The wide-ACL-text flag of the stored header.
    out.push_back(h.auxFlag ? 1 : 0);
    PutLE(out, 0, 3);
    // Both name forms go through UTF-16 first, so one conversion serves them; the length written
    // is in UTF-8 bytes, not characters.
    const Bytes narrow = Utf8Of(Utf16Name(newest));
    PutLE(out, narrow.size(), 4);
    Append(out, narrow);
    out.push_back(h.compressionType);
    out.push_back(h.encryptionType);
    PutLE(out, (h.fileFlags & ~kRewriteCleared) | extendfs::kFileFlagMasterDelta, 4);
    PutLE(out, h.fileAttributes, 4);
    PutLE(out, static_cast<uint64_t>(h.backupTime), 4);
    PutLE(out, h.fileTime1High, 4);
    PutLE(out, h.fileTime1Low, 4);
    PutLE(out, h.modifyTimeHigh, 4);
    PutLE(out, h.modifyTimeLow, 4);
    PutLE(out, h.fileSize, 8);
    PutLE(out, h.streamSize, 8);
    out.push_back(5);
    PutLE(out, h.headerFlags, 4);
    out.insert(out.end(), h.encryptIv, h.encryptIv + 16);
    if (bSecond) {
        out.push_back(h.secondEncryptionType);
        out.insert(out.end(), h.secondIv, h.secondIv + 16);
    }
    PutLE(out, newest.acl.size(), 4);
    Append(out, newest.acl);
    PutLE(out, 0, 8);
    // Stream takes exactly 16 bytes; without a stored signature they stay zero.
    std::array<unsigned char, 16> sig{};
    if (newest.signature.size() == 16)
        std::copy(newest.signature.begin(), newest.signature.end(), sig.begin());
    Append(out, Stream(5, sig));
    return out;
}

}  // namespace deltachain
