#include "system/stores/wholeunitread.h"

#include <algorithm>
#include <climits>
#include <new>

#include "api/compression.h"
#include "api/dataencryption.h"
#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace storeditems {

WholeUnitStep RestoreWholeUnit(QvDataReader& reader, CEncryption& cipher, comp::CCompression& compressor,
                               const extendfs::CDataHeader& header, int64_t nDataStart, int64_t nDataEnd,
                               const SWholeUnitRead& how, std::vector<char>& plain, CApiError& error)
{
    const int64_t nUnit = nDataEnd - nDataStart;
    if (nUnit > INT32_MAX) {
        SetKeyError(error, how.nErrorType, "RODOZIRIZ_DECOMPRESSION_ERR", "unit too large");
        return WholeUnitStep::kTooLarge;
    }
    std::vector<char> unit;
    try {
        unit.resize(static_cast<size_t>(nUnit));
    } catch (const std::bad_alloc&) {
        SetKeyError(error, how.nErrorType, "QVERR_NOT_ENOUGH_MEMORY", nUnit);
        return WholeUnitStep::kNoMemory;
    }
    for (int64_t nPosition = nDataStart; nPosition < nDataEnd;) {
        if (how.fnBeforePiece && how.fnBeforePiece(nPosition, error))
            return WholeUnitStep::kStopped;
        const int32_t nWanted = static_cast<int32_t>(std::min<int64_t>(nDataEnd - nPosition, how.nPieceBytes));
        char* pNew = unit.data() + (nPosition - nDataStart);
        const int32_t nGot = reader.Read(pNew, nWanted, error);
        if (nGot != nWanted) {
            if (nGot >= 0 || error.m_nNumber == 0)
                SetKeyError(error, how.nErrorType, "QVERR_SHORT_DATA_READ");
            return WholeUnitStep::kShortRead;
        }
        if (how.fnPieceRead)
            how.fnPieceRead(nGot);
        auto* pBytes = reinterpret_cast<unsigned char*>(pNew);
        if (!cipher.Decrypt(pBytes, pBytes, static_cast<uint32_t>(nGot), error))
            return WholeUnitStep::kDecipher;
        nPosition += nGot;
    }
    // The file's two size fields bound what the unit may restore to.
    if (!comp::DecompressWholeUnit(compressor, unit.data(), static_cast<int32_t>(nUnit),
                                   std::max(header.fileSize, header.streamSize), plain, error))
        return WholeUnitStep::kRestore;
    return WholeUnitStep::kNone;
}

} // namespace storeditems
