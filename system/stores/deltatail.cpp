#include "system/stores/deltatail.h"

#include "extendfs/extfserror.h"
#include "system/stores/storedrecordio.h"

namespace storeditems {

namespace {

// The key, unless bKeepOwnError and the failed step left an error.
void FailTail(CApiError& error, bool bKeepOwnError, bool bStepSetError, const char* pszKey)
{
    if (!(bKeepOwnError && bStepSetError))
        extendfs::SetExtError(error, pszKey);
}

}  // namespace

bool ReadDeltaTail(QvDataReader& reader, const extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                   int64_t& rnInfoFromEnd, CApiError& error, bool bKeepOwnError)
{
    const int64_t nWord = header.deltaHeaderKind == 2 ? 8 : 4;
    const int64_t nSignature = (header.fileFlags & extendfs::kFileFlagSigned) != 0 ? 16 : 0;
    if (!reader.Seek(-(nSignature + nWord), 2, error))
        return false;

    unsigned char word[8] = {};
    int64_t nRead = ReadAll(reader, word, nWord, error);
    if (nRead != nWord) {
        FailTail(error, bKeepOwnError, nRead < 0 && error.m_nNumber != 0, "QVERR_SHORT_DELTA_BLOCK_SIZE");
        return false;
    }
    uint64_t nUnsigned = 0;
    for (int64_t i = nWord - 1; i >= 0; --i)
        nUnsigned = nUnsigned << 8 | word[i];
    // A 4-byte word is unsigned; an 8-byte one is signed.
    const int64_t nInfoSize = static_cast<int64_t>(nUnsigned);
    if (nInfoSize < 0 || nInfoSize > reader.GetSize()) {
        extendfs::SetExtError(error, "RODOZIRIZ_INVALID_DELTA_INFO_SIZE", nInfoSize);
        return false;
    }

    const int64_t nFromEnd = nSignature + nWord + nInfoSize;
    if (!reader.Seek(-nFromEnd, 2, error))
        return false;
    const int nKind = header.deltaHeaderKind;
    const unsigned nHeaderSize = extendfs::DeltaHeaderSize(nKind);
    unsigned char bytes[40] = {};
    nRead = ReadAll(reader, bytes, nHeaderSize, error);
    if (nRead != static_cast<int64_t>(nHeaderSize)) {
        FailTail(error, bKeepOwnError, nRead < 0 && error.m_nNumber != 0, "QVERR_SHORT_DELTA_HEADER");
        return false;
    }
    CApiError decodeError;
    if (extendfs::DecodeDeltaHeader(delta, bytes, nHeaderSize, nKind, decodeError) <= 0) {
        if (decodeError.m_nNumber != 0)
            error = decodeError;
        else
            extendfs::SetExtError(error, "RODOZIRIZ_INVALID_DELTA_HEADER");
        return false;
    }
    rnInfoFromEnd = nFromEnd;
    return true;
}

}  // namespace storeditems
