// Arbitrary bytes as the head of a stored file: the data header decoder and
// the short reader over it.  Checked on every input: a decoded header has
// the size its record gives and encodes back to exactly the bytes read; a
// refusal carries an error; every shorter prefix of a decodable header asks
// for more bytes and never fails; written as the current version it decodes
// again to the same fields.
//
// Input: the bytes (only the first 96 can matter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extendfs/dataheader.h"
#include "extendfs/storedheader.h"
#include "fuzzsupport.h"
#include "ombrixapi/apierror.h"

namespace {

using extendfs::CDataHeader;

[[noreturn]] void Fail(const char* pszWhat, int nResult)
{
    fprintf(stderr, "data header: %s (result %d)\n", pszWhat, nResult);
    abort();
}

// Seeds: a header of each version and form, written by the encoder.
void WriteSeeds(CFuzzSeedWriter& writer)
{
    CDataHeader header;
    extendfs::InitDataHeader(header);
    header.compressionType = 2;
    header.encryptionType = 6;
    header.secondEncryptionType = 6;
    header.nameLength = 5;
    header.aclLength = 0x102;
    header.fileFlags = 0x8400;
    header.fileSize = 0x123456789ULL;
    header.streamSize = 0x12345678AULL;
    header.backupTime = 1700000000;
    header.libraryLinkId = -1;
    for (unsigned n = 0; n < 16; ++n)
        header.encryptIv[n] = header.secondIv[n] = static_cast<unsigned char>(n);
    unsigned char out[96];
    for (uint8_t nVersion : {10, 11, 12, 56, 22, 23}) {
        header.version = nVersion;
        const int nSize = header.Encode(out, sizeof(out), true);
        writer.Write("version-" + std::to_string(nVersion), FuzzBytes(out, out + nSize));
    }
    header.secondEncryptionType = 7;
    const int nSize = header.Encode(out, sizeof(out), false);
    writer.Write("version-23-extended", FuzzBytes(out, out + nSize));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzInitialize(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const unsigned nLength = static_cast<unsigned>(nSize > 200 ? 200 : nSize);
    CDataHeader header;
    extendfs::InitDataHeader(header);
    int nLayout = -1;
    CApiError error;
    const int nResult = extendfs::ParseDataHeader(header, pData, nLength, nLayout, error);
    if (nResult == 0 && error.m_nNumber == 0)
        Fail("refused without an error", nResult);
    if (nResult < 0 && (error.m_nNumber != 0 || nLength - nResult > extendfs::MaxDataHeaderSize()))
        Fail("short buffer with an error or asking past the largest header", nResult);

    // The short reader gives the same answer.
    extendfs::SStoredNameRecord record;
    unsigned nNameBytes = 0;
    CApiError recordError;
    if (extendfs::DecodeStoredHeader(pData, nLength, record, nNameBytes, recordError) != nResult)
        Fail("the short reader differs", nResult);
    if (nResult <= 0)
        return 0;

    const unsigned nHeader = static_cast<unsigned>(nResult);
    if (nHeader > nLength || nHeader != extendfs::DataHeaderSize(header) || nLayout < 0 || nLayout > 3)
        Fail("size or layout out of line", nResult);
    if (record.nFileSize != header.fileSize || nNameBytes != header.nameLength * (header.nameIsUnicode ? 2u : 1u))
        Fail("the short reader's fields differ", nResult);

    unsigned char out[96];
    if (header.Encode(out, sizeof(out), true) != nResult || memcmp(out, pData, nHeader) != 0)
        Fail("the header does not encode back to its bytes", nResult);

    for (unsigned nPrefix = 0; nPrefix < nHeader; ++nPrefix) {
        CDataHeader partial;
        CApiError partialError;
        const int nPartial = extendfs::DecodeDataHeader(partial, pData, nPrefix, partialError);
        if (nPartial >= 0 || partialError.m_nNumber != 0 || nPrefix - nPartial > nHeader)
            Fail("a prefix of a decodable header does not ask for more", nPartial);
    }

    const int nCurrent = header.Encode(out, sizeof(out), false);
    CDataHeader current;
    CApiError currentError;
    if (nCurrent < 79 || extendfs::DecodeDataHeader(current, out, static_cast<unsigned>(nCurrent), currentError) != nCurrent)
        Fail("the header written as the current version does not decode", nCurrent);
    if (current.version != 23 || current.fileFlags != header.fileFlags || current.nameLength != header.nameLength ||
        current.aclLength != header.aclLength || current.backupTime != header.backupTime ||
        current.libraryLinkId != header.libraryLinkId || current.secondEncryptionType != header.secondEncryptionType ||
        memcmp(current.secondIv, header.secondIv, 16) != 0)
        Fail("the current version's fields differ", nCurrent);
    return 0;
}
