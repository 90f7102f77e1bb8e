// Arbitrary bytes as the delta header at the start of a delta file's
// information block.  Checked on every input: only kind 2 refuses, and
// always with an error; a short input asks for exactly the bytes missing,
// as does every prefix of a decodable header; a decoded record that its
// kind can hold encodes to a header that decodes to the same record; a
// kind 2 header whose base time needed no repair encodes back to exactly
// its bytes.
//
// Input: a control byte (its value modulo 3 is the kind), then the bytes
// (only the first 40 can matter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extendfs/deltaheader.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

using extendfs::CDeltaHeader;

[[noreturn]] void Fail(const char* pszWhat, int nResult)
{
    fprintf(stderr, "delta header: %s (result %d)\n", pszWhat, nResult);
    abort();
}

bool SameRecord(const CDeltaHeader& a, const CDeltaHeader& b)
{
    return a.dataOffset == b.dataOffset && a.firstTableCount == b.firstTableCount &&
           a.secondTableCount == b.secondTableCount && a.previousId == b.previousId &&
           a.formatVersion == b.formatVersion && a.previousBackupTime == b.previousBackupTime &&
           a.hasPreviousBackupTime == b.hasPreviousBackupTime;
}

// Whether kinds 0 and 1 hold the decoded record (else Encode refuses it
// and writes an event, which the fuzzer avoids).
bool Kind01Holds(const CDeltaHeader& h, int nKind)
{
    if (h.dataOffset >= 0x80000000LL || h.firstTableCount >= 0x80000000LL)
        return false;
    if (h.previousId >= -9999 && h.previousId <= 9999)
        return true;
    return nKind == 1 && (h.previousId == h.previousBackupTime || h.previousId == -h.previousBackupTime);
}

// Seeds: a header of each kind, written by the encoder.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CDeltaHeader header;
    extendfs::InitDeltaHeader(header);
    header.dataOffset = 0x1234;
    header.firstTableCount = 17;
    header.secondTableCount = 40;
    header.previousId = 1700000000;
    header.previousBackupTime = 1700000000;
    for (int nKind : {0, 1, 2}) {
        if (nKind == 0)
            header.previousId = 12;
        else
            header.previousId = 1700000000;
        unsigned char out[40] = {};
        const int nSize = header.Encode(out, sizeof(out), nKind);
        FuzzBytes bytes{static_cast<unsigned char>(nKind)};
        bytes.insert(bytes.end(), out, out + (nKind == 1 ? 36 : nSize));
        writer.Write("kind-" + std::to_string(nKind), bytes);
    }

    // Kind 2 with the base time an hour from the id: the repaired one, and
    // an id of -2^31, which is left as stored.
    const struct {
        const char* pszName;
        int64_t previousId, previousBackupTime;
    } shifted[] = {{"kind-2-an-hour-off", 1000000, 1003600}, {"kind-2-lowest-id-an-hour-off", INT32_MIN, 0x7FFFF1F0}};
    for (const auto& s : shifted) {
        header.previousId = s.previousId;
        header.previousBackupTime = s.previousBackupTime;
        unsigned char out[40] = {};
        const int nSize = header.EncodeKind2(out, sizeof(out));
        FuzzBytes bytes{2};
        bytes.insert(bytes.end(), out, out + nSize);
        writer.Write(s.pszName, bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    const int nKind = pData[0] % 3;
    const unsigned char* pBytes = pData + 1;
    const unsigned nLength = static_cast<unsigned>(nSize - 1 > 100 ? 100 : nSize - 1);
    const unsigned nHeader = extendfs::DeltaHeaderSize(nKind);

    CDeltaHeader header;
    extendfs::InitDeltaHeader(header);
    CApiError error;
    const int nResult = extendfs::DecodeDeltaHeader(header, pBytes, nLength, nKind, error);
    if (nResult == 0 && (nKind != 2 || error.m_nNumber == 0))
        Fail("refused by a kind without checks, or without an error", nResult);
    if (nResult < 0 && (error.m_nNumber != 0 || nLength - nResult != nHeader))
        Fail("short input with an error or asking for the wrong count", nResult);
    if (nResult > 0 && (static_cast<unsigned>(nResult) != nHeader || error.m_nNumber != 0))
        Fail("size out of line", nResult);
    if (nResult <= 0)
        return 0;

    for (unsigned nPrefix = 0; nPrefix < nHeader; ++nPrefix) {
        CDeltaHeader partial;
        CApiError partialError;
        const int nPartial = extendfs::DecodeDeltaHeader(partial, pBytes, nPrefix, nKind, partialError);
        if (nPartial != static_cast<int>(nPrefix) - static_cast<int>(nHeader) || partialError.m_nNumber != 0)
            Fail("a prefix does not ask for the missing bytes", nPartial);
    }

    if (nKind != 2 && !Kind01Holds(header, nKind))
        return 0;
    unsigned char out[40];
    memcpy(out, pBytes, nHeader);  // kind 1 keeps bytes 20 to 35
    const int nEncoded = header.Encode(out, nHeader, nKind);
    if (nEncoded != (nKind == 1 ? 20 : static_cast<int>(nHeader)))
        Fail("a record its kind holds is not written", nEncoded);
    CDeltaHeader again;
    CApiError againError;
    if (extendfs::DecodeDeltaHeader(again, out, nHeader, nKind, againError) != nResult || !SameRecord(again, header))
        Fail("the written header decodes to another record", nEncoded);
    if (nKind == 2) {
        const int32_t nStoredTime = static_cast<int32_t>(static_cast<uint32_t>(pBytes[28]) | (pBytes[29] << 8) |
                                                         (pBytes[30] << 16) | (static_cast<uint32_t>(pBytes[31]) << 24));
        if (header.previousBackupTime == nStoredTime && memcmp(out, pBytes, nHeader) != 0)
            Fail("the header does not encode back to its bytes", nEncoded);
    }
    return 0;
}
