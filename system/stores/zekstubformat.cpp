/*
 * Converts stub file headers, record headers and record bodies between structs and packed
 * little-endian bytes. Encoding writes fields at fixed offsets into a buffer the caller has sized,
 * for a body with BodySize. Decoding of a body goes through a bounds-checked cursor, since its
 * lengths come from the file. The functions keep no state between calls, and the checksum and
 * plausibility tests are separate functions, so a caller has to run them itself.
 */
#include "system/stores/zekstubformat.h"

#include <zlib.h>

#include <cstring>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace zekstub {

namespace {

constexpr int32_t kErrorType = 0x301;

// Shifts make the result independent of the host's byte order and of the alignment of p: 0x0102 is
// stored as 02 01 00 00.
void PutU32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
    p[2] = static_cast<uint8_t>(n >> 16);
    p[3] = static_cast<uint8_t>(n >> 24);
}

void PutU64(uint8_t* p, uint64_t n)
{
    PutU32(p, static_cast<uint32_t>(n));
    PutU32(p + 4, static_cast<uint32_t>(n >> 32));
}

uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }

// Sequential reader over a body; every take fails once the body is used up.
class BodyCursor {
public:
    BodyCursor(const uint8_t* p, uint32_t n) : m_p(p), m_nLeft(n) {}
    // A failed take leaves both the output and the position unchanged.
    bool U32(uint32_t& n)
    {
        if (m_nLeft < 4)
            return false;
        n = GetU32(m_p);
        Skip(4);
        return true;
    }
    bool U64(uint64_t& n)
    {
        if (m_nLeft < 8)
            return false;
        n = GetU64(m_p);
        Skip(8);
        return true;
    }
    bool Bytes(void* pOut, uint32_t n)
    {
        if (m_nLeft < n)
            return false;
        memcpy(pOut, m_p, n);
        Skip(n);
        return true;
    }
    // The text up to a zero byte inside the body; the zero byte is taken too.
    bool Text(std::string& s)
    {
        const void* pZero = memchr(m_p, 0, m_nLeft);
        if (!pZero)
            return false;
        // The zero byte lies within the remaining bytes, so n + 1 can't exceed them. With the
        // three bytes 'a', 'b', 0 left, n is 2, three bytes are skipped and none remain.
        const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(pZero) - m_p);
        s.assign(reinterpret_cast<const char*>(m_p), n);
        Skip(n + 1);
        return true;
    }
    const uint8_t* Here() const { return m_p; }
    uint32_t Left() const { return m_nLeft; }
    // Does no check of its own: the caller must have compared n with the bytes left, or the
    // unsigned count wraps around.
    void Skip(uint32_t n)
    {
        m_p += n;
        m_nLeft -= n;
    }

private:
    const uint8_t* m_p;
    uint32_t m_nLeft;
};

}  // namespace

uint32_t Crc32(const void* pBytes, size_t nLength)
{
    // Asks zlib for its start value, which is also the result for an empty input.
    uLong nCrc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(pBytes);
    while (nLength > 0) {
        // zlib takes the length as a uInt, which can be narrower than size_t, so long inputs go in
        // steps of at most 1 GiB. Passing the running value on gives the same result as a single
        // pass.
        const uInt nStep = nLength > 0x40000000u ? 0x40000000u : static_cast<uInt>(nLength);
        nCrc = crc32(nCrc, p, nStep);
        p += nStep;
        nLength -= nStep;
    }
    return static_cast<uint32_t>(nCrc);
}

void EncodeFileHeader(const FileHeader& header, uint8_t* pOut)
{
    memcpy(pOut, kMagic, sizeof(kMagic));
    pOut[7] = header.nVersion;
    PutU32(pOut + 8, header.nPushTime);
}

bool DecodeFileHeader(const uint8_t* pBytes, FileHeader& header)
{
    if (memcmp(pBytes, kMagic, sizeof(kMagic)) != 0)
        return false;
    if (pBytes[7] != kVersion1 && pBytes[7] != kVersion2)
        return false;
    // The output is filled only after both checks have passed, so a refused header leaves it
    // unchanged.
    header.nVersion = pBytes[7];
    header.nPushTime = GetU32(pBytes + 8);
    return true;
}

void EncodeRecordHeader(const RecordHeader& header, uint8_t* pOut)
{
    // The fields are packed without padding, so those after the flags sit at unaligned offsets;
    // copying the struct as a whole would give a different layout.
    pOut[0] = header.nFlags;
    PutU32(pOut + 1, static_cast<uint32_t>(header.nFileId));
    PutU32(pOut + 5, static_cast<uint32_t>(header.nGenerationId));
    PutU32(pOut + 9, header.nBodyLength);
    PutU32(pOut + 13, header.nCrc);
}

RecordHeader DecodeRecordHeader(const uint8_t* pBytes)
{
    RecordHeader header;
    header.nFlags = pBytes[0];
    // A stored id with its top bit set turns negative here, and IsPlausibleRecordHeader then
    // refuses it.
    header.nFileId = static_cast<int32_t>(GetU32(pBytes + 1));
    header.nGenerationId = static_cast<int32_t>(GetU32(pBytes + 5));
    header.nBodyLength = GetU32(pBytes + 9);
    header.nCrc = GetU32(pBytes + 13);
    return header;
}

bool IsPlausibleRecordHeader(const RecordHeader& header)
{
    return header.nFileId > 0 && header.nGenerationId > 0 && header.nBodyLength != 0;
}

uint64_t BodySize(const ZekStubRecord& record, uint8_t nVersion)
{
    // The 61 bytes are 36 for the leading numbers, 1 for the name's zero byte and 24 for data
    // length, block value and IV; version 2 adds the 4-byte attribute word. A version 2 record
    // with a 5-byte name and 10 data bytes takes 65 + 5 + 10 = 80. Any change to EncodeBody's
    // layout must be made here too.
    const uint64_t nFixed = nVersion == kVersion1 ? 61 : 65;
    return nFixed + record.sName.size() + record.ItemData.m_nUsedLength;
}

// Wide fields are cut to their low 32 bits where the format has 32. The name mustn't contain a
// zero byte, because DecodeBody ends it at the first one.
void EncodeBody(const ZekStubRecord& record, uint8_t nVersion, uint8_t* pOut)
{
    uint8_t* p = pOut;
    PutU32(p, static_cast<uint32_t>(record.nBackupTime));
    PutU64(p + 4, record.nFileTime);
    PutU64(p + 12, static_cast<uint64_t>(record.nFirstSize));
    PutU64(p + 20, static_cast<uint64_t>(record.nSecondSize));
    PutU32(p + 28, static_cast<uint32_t>(record.nFirstReference));
    PutU32(p + 32, static_cast<uint32_t>(record.nSecondReference));
    p += 36;
    memcpy(p, record.sName.data(), record.sName.size());
    p += record.sName.size();
    *p++ = 0;
    if (nVersion != kVersion1) {
        PutU32(p, static_cast<uint32_t>(record.nAttributes));
        p += 4;
    }
    // The length comes from the buffer, not from nDataLength, so it matches the bytes copied
    // below.
    const uint32_t nData = record.ItemData.m_nUsedLength;
    PutU32(p, nData);
    PutU32(p + 4, static_cast<uint32_t>(record.nBlockValue));
    memcpy(p + 8, record.abIV, sizeof(record.abIV));
    p += 24;
    if (nData > 0)
        memcpy(p, record.ItemData.m_pData, nData);
}

bool DecodeBody(const uint8_t* pBody, uint32_t nLength, uint8_t nVersion, uint8_t nFlags, ZekStubRecord& record,
                CApiError& error)
{
    BodyCursor cur(pBody, nLength);
    uint32_t n32 = 0;
    uint64_t n64 = 0;
    const auto fail = [&]() {
        SetKeyError(error, kErrorType, "QVERR_NOT_ENOUGH_DATA", nLength, nLength);
        return false;
    };
    if (!cur.U32(n32))
        return fail();
    // The cast through int32_t restores the sign: stored FFFFFFFF becomes -1, not 4294967295.
    record.nBackupTime = static_cast<int32_t>(n32);
    if (!cur.U64(n64))
        return fail();
    record.nFileTime = n64;
    if (!cur.U64(n64))
        return fail();
    record.nFirstSize = static_cast<int64_t>(n64);
    if (!cur.U64(n64))
        return fail();
    record.nSecondSize = static_cast<int64_t>(n64);
    if (!cur.U32(n32))
        return fail();
    record.nFirstReference = static_cast<int32_t>(n32);
    if (!cur.U32(n32))
        return fail();
    record.nSecondReference = static_cast<int32_t>(n32);
    if (!cur.Text(record.sName))
        return fail();
    // Fields the body may lack are reset, so a record that is used again keeps no value from an
    // earlier decode.
    record.nAttributes = 0;
    if (nVersion != kVersion1) {
        if (!cur.U32(n32))
            return fail();
        record.nAttributes = n32;
    }
    uint32_t nData = 0;
    if (!cur.U32(nData))
        return fail();
    record.nDataLength = nData;
    record.nBlockValue = 0;
    memset(record.abIV, 0, sizeof(record.abIV));
    // Without the flag the item data follows the length directly; taking the block anyway would
    // consume 20 bytes of it.
    if (nFlags & kFlagBlock) {
        if (!cur.U32(n32) || !cur.Bytes(record.abIV, sizeof(record.abIV)))
            return fail();
        record.nBlockValue = n32;
    }
    // Checked before Append, so a damaged length can't cause a large allocation or a read past the
    // body. A length of 500 with 20 bytes left fails here.
    if (cur.Left() < nData)
        return fail();
    record.ItemData.m_nUsedLength = 0;
    // Append receives the error object itself, so its failure isn't overwritten with the
    // not-enough-data error.
    if (nData > 0 && !record.ItemData.Append(cur.Here(), nData, &error))
        return false;
    return true;
}

}  // namespace zekstub
