/*
 * Turns one joined byte stream into an SZekStreamFile in a single forward pass. ParseZekFileStream
 * moves a bounds-checked cursor over the bytes, reads the common record first, then branches on
 * the kind to take the rest. The first check that fails ends the parse with a reason and the
 * cursor position. IsRebuiltWhole works later on a parsed kind 5 result and reads nothing from the
 * stream.
 */
#include "common/zekarchiver/zekfilestream.h"

namespace zekfilestream {
namespace {

// Reads little-endian values from the stream, noting the first overrun.
class CStreamCursor {
public:
    // The cursor keeps a reference, so the stream has to outlive it.
    explicit CStreamCursor(const Bytes& stream) : m_Stream(stream) {}

    bool Take(size_t n, Bytes& out)
    {
        // A failed read leaves both the position and the output untouched, so an error reports
        // where the missing field starts.
        if (!Has(n))
            return false;
        out.assign(m_Stream.begin() + static_cast<std::ptrdiff_t>(m_nAt),
                   m_Stream.begin() + static_cast<std::ptrdiff_t>(m_nAt + n));
        m_nAt += n;
        return true;
    }
    template <class T>
    bool Le(T& value)
    {
        if (!Has(sizeof(T)))
            return false;
        uint64_t v = 0;
        // Shifting byte by byte makes the result independent of the host's byte order: 10 27 (hex)
        // in a uint16_t gives 0x2710, and eight FF bytes read into an int64_t give -1.
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<uint64_t>(m_Stream[m_nAt + i]) << (8 * i);
        value = static_cast<T>(v);
        m_nAt += sizeof(T);
        return true;
    }
    // Compares by subtraction, because m_nAt + n could wrap around for a huge length taken from
    // the stream.
    bool Has(size_t n) const { return m_nAt <= m_Stream.size() && m_Stream.size() - m_nAt >= n; }
    size_t Left() const { return m_Stream.size() - m_nAt; }
    size_t At() const { return m_nAt; }

private:
    const Bytes& m_Stream;
    size_t m_nAt = 0;
};

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string& sWhy, const std::string& sWhat, const CStreamCursor& cursor)
{
    sWhy = sWhat + " at byte " + std::to_string(cursor.At());
    return false;
}

}  // namespace
}  // namespace zekfilestream

bool SZekStreamFile::IsRebuiltWhole() const
{
    // The form needs one block per entry, so entry i must be -i - 1: three blocks need -1, -2, -3.
    // Zero entries with zero blocks also pass.
    if (nKind != 5 || nBaseRef != 0 || nPreviousTime != 0 || entries.size() != blocks.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] != -static_cast<int64_t>(i) - 1)
            return false;
    return true;
}

bool ParseZekFileStream(const Bytes& stream, SZekStreamFile& file, std::string& sWhy)
{
    using zekfilestream::Fail;
    // Clears what an earlier parse left in the object; after a failure it holds the fields read up
    // to that point.
    file = SZekStreamFile{};
    zekfilestream::CStreamCursor in(stream);
    Bytes magic, zeros1, zeros2, name;
    // A stream under three bytes fails at byte 0, a wrong magic at byte 3, since the bytes were
    // already taken.
    if (!in.Take(3, magic) || magic != Bytes{'Z', 'E', 'K'})
        return Fail(sWhy, "no \"ZEK\" record", in);
    uint32_t nNameLength = 0;
    if (!in.Le(file.nVersionByte) || !in.Take(3, zeros1) || !in.Le(file.nFileId) || !in.Le(file.nSecondFlag) ||
        !in.Take(3, zeros2) || !in.Le(nNameLength))
        return Fail(sWhy, "record cut short", in);
    if (file.nVersionByte != 2 && file.nVersionByte != 3)
        return Fail(sWhy, "version byte " + std::to_string(file.nVersionByte), in);
    if (zeros1 != Bytes(3, 0) || zeros2 != Bytes(3, 0))
        return Fail(sWhy, "padding not zero", in);
    if (!in.Take(nNameLength, name))
        return Fail(sWhy, "name cut short", in);
    file.sName.assign(name.begin(), name.end());
    if (!in.Le(file.nCompression) || !in.Le(file.nEncryption) || !in.Le(file.nAttributes) ||
        !in.Le(file.nValue15) || !in.Le(file.nBackupTime) || !in.Le(file.nFirstTimeHigh) ||
        !in.Le(file.nFirstTimeLow) || !in.Le(file.nSecondTimeHigh) || !in.Le(file.nSecondTimeLow) ||
        !in.Le(file.nFirstSize) || !in.Le(file.nSecondSize) || !in.Le(file.nKind) || !in.Le(file.nFlags) ||
        !in.Take(16, file.iv))
        return Fail(sWhy, "record cut short", in);
    // Kind 4 leaves here because its record has no access-control data; whatever remains is stored
    // data, so no leftover check is needed.
    if (file.nKind == 4) {
        if (file.nVersionByte != 2 || (file.nFlags & 8) != 0)
            return Fail(sWhy, "library file record with header flag 8", in);
        if (!in.Take(16, file.fullSignature) || !in.Le(file.nLocation) || !in.Take(16, file.signature))
            return Fail(sWhy, "library file record cut short", in);
        if (file.nLocation < 1 || file.nLocation > 3)
            return Fail(sWhy, "library location " + std::to_string(file.nLocation), in);
        in.Take(in.Left(), file.data);
        return true;
    }
    // Version byte 3 and header flag 8 must come together; either one alone is refused before the
    // extension is read.
    if ((file.nVersionByte == 3) != ((file.nFlags & 8) != 0))
        return Fail(sWhy, "version byte and header flag 8 disagree", in);
    if (file.nVersionByte == 3 && !in.Take(17, file.extension))
        return Fail(sWhy, "extension cut short", in);
    uint32_t nAclLength = 0;
    if (!in.Le(nAclLength) || !in.Take(nAclLength, file.acl))
        return Fail(sWhy, "access-control data cut short", in);
    switch (file.nKind) {
    case 1:
        if (!in.Take(16, file.signature))
            return Fail(sWhy, "signature cut short", in);
        in.Take(in.Left(), file.data);
        return true;
    case 2:
        if (!in.Le(file.nLibraryRef))
            return Fail(sWhy, "library reference cut short", in);
        break;
    case 5: {
        uint64_t nEntries = 0, nBlocks = 0;
        if (!in.Le(file.nBaseRef) || !in.Le(file.nPreviousTime) || !in.Take(16, file.signature) ||
            !in.Le(nEntries) || !in.Le(nBlocks))
            return Fail(sWhy, "delta prefix cut short", in);
        // Both counts are checked before the resizes, so a bad count cannot request huge memory.
        // An entry costs 9 bytes (8 plus its type byte), a block size 4: with 20 bytes left, 2
        // entries or 5 blocks pass. Dividing avoids overflow.
        if (nEntries > in.Left() / 9 || nBlocks > in.Left() / 4)
            return Fail(sWhy, "delta tables cut short", in);
        file.entries.resize(nEntries);
        // These reads and the type bytes after them cannot run short, as the check above covers
        // them together. The block sizes can, because the entries have used up bytes by then.
        for (int64_t& nEntry : file.entries)
            in.Le(nEntry);
        in.Take(nEntries, file.entryTypes);
        file.blockSizes.resize(nBlocks);
        for (uint32_t& nSize : file.blockSizes)
            if (!in.Le(nSize))
                return Fail(sWhy, "block sizes cut short", in);
        for (const uint32_t nSize : file.blockSizes) {
            Bytes& block = file.blocks.emplace_back();
            if (!in.Take(nSize, block))
                return Fail(sWhy, "delta block cut short", in);
        }
        break;
    }
    default:
        return Fail(sWhy, "kind " + std::to_string(file.nKind), in);
    }
    // Reached by kinds 2 and 5, whose lengths are fully determined, so extra bytes mean the stream
    // was put together wrongly.
    if (in.Left() != 0)
        return Fail(sWhy, std::to_string(in.Left()) + " bytes after the data part", in);
    return true;
}
