// A regular file's data of code 4: one unit of the block compressor,
// whatever its length, read whole into memory of its own in pieces,
// deciphered as it is read and restored at once.  The validation, the
// download preparation and the native archive read it this way, each with
// its own error type, piece size, stop check and progress.  No state; any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CApiError;
class CEncryption;
class QvDataReader;

namespace comp {
class CCompression;
}

namespace extendfs {
struct CDataHeader;
}

namespace storeditems {

// The step a whole unit failed at (kNone: it did not fail); each caller
// marks its own checkpoint for each.
enum class WholeUnitStep {
    kNone,
    kTooLarge,   // longer than INT32_MAX: "RODOZIRIZ_DECOMPRESSION_ERR"
    kNoMemory,   // the unit's memory: "QVERR_NOT_ENOUGH_MEMORY" with its length
    kStopped,    // fnBeforePiece said stop (and set the error)
    kShortRead,  // a piece came back short: the reader's error, else "QVERR_SHORT_DATA_READ"
    kDecipher,   // the cipher's error
    kRestore,    // comp::DecompressWholeUnit's error
};

struct SWholeUnitRead {
    int32_t nErrorType = 0x301;  // the type of the errors set here
    // Bytes of every read but the last: a multiple of the cipher block, so
    // that the cipher chain runs on from one piece to the next.
    int32_t nPieceBytes = 65536;
    // Before each piece, with the stored offset it starts at: true stops the
    // read (the callback sets the error).  The place to report progress.
    std::function<bool(int64_t nPosition, CApiError& error)> fnBeforePiece;
    // After each piece read in full, before it is deciphered; may be empty.
    std::function<void(int32_t nBytes)> fnPieceRead;
};

// Reads the stored bytes [nDataStart, nDataEnd) from reader, which stands at
// nDataStart, deciphers them with cipher (its key and IV set) and restores
// them with compressor into plain, given room for the larger of the
// header's two size fields.
WholeUnitStep RestoreWholeUnit(QvDataReader& reader, CEncryption& cipher, comp::CCompression& compressor,
                               const extendfs::CDataHeader& header, int64_t nDataStart, int64_t nDataEnd,
                               const SWholeUnitRead& how, std::vector<char>& plain, CApiError& error);

} // namespace storeditems
