/*
 * Converts the delta header between its stored bytes and a CDeltaHeader record, in one of three
 * layouts chosen by the caller's kind number. Decoding and encoding answer alike: a positive byte
 * count on success, the negative shortfall for a short buffer, 0 for a refusal. Encoding tests the
 * room and the values before it stores the first byte, so a refused call leaves the buffer as it
 * was. Decoding fills the record as it goes, and only kind 2 has a format number and a checksum
 * that are verified.
 */
#include "extendfs/deltaheader.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "api/eventlog.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "util/lecursor.h"

namespace extendfs {

namespace {

constexpr int32_t kDeltaHeaderErrorType = 0x301;
constexpr unsigned kKind0Size = 16;
constexpr unsigned kKind1Size = 36;
constexpr unsigned kKind2Size = 40;
constexpr unsigned kKind2Checked = 36;  // bytes the CRC covers
constexpr int64_t kLargestPlainCode = 9999;
// Read as signed 16-bit numbers the two codes are -32768 and -32767, outside -9999 to 9999, so
// neither can be mistaken for a plain id.
constexpr uint16_t kCodeSameAsTime = 0x8000;
constexpr uint16_t kCodeMinusTime = 0x8001;
constexpr int64_t kDaylightShift = 3600;

uint32_t Crc(const unsigned char* p, unsigned nLength)
{
    return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(nLength)));
}

// A value that the format cannot hold: recorded in the event log, result 0.
int RefuseEncoding()
{
    const CTranslatedLocalizedString text("RODOZIRIZ_CANNOT_SERIALIZE_DLT_HDR");
    AddEventLog(2, 1, text.m_nNumber, text.m_sText.c_str(), "", 0, "");
    return 0;
}

bool FitsUnsigned32(int64_t n) { return n >= 0 && n <= 0xFFFFFFFFLL; }
bool FitsSigned32(int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; }

}  // namespace

void InitDeltaHeader(CDeltaHeader& header)
{
    header = CDeltaHeader();
    header.formatVersion = 1;
}

unsigned DeltaHeaderSize(int nKind)
{
    switch (nKind) {
    case 0:
        return kKind0Size;
    case 1:
        return kKind1Size;
    default:
        return kKind2Size;
    }
}

int DecodeDeltaHeader(CDeltaHeader& header, const unsigned char* pBytes, unsigned nLength, int nKind,
                      CApiError& error)
{
    const unsigned nSize = DeltaHeaderSize(nKind);
    if (nLength < nSize)
        return static_cast<int>(nLength) - static_cast<int>(nSize);

    if (nKind == 0 || nKind == 1) {
        header.dataOffset = static_cast<int64_t>(LoadLE(pBytes, 4));
        header.firstTableCount = static_cast<int64_t>(LoadLE(pBytes + 4, 4));
        header.secondTableCount = static_cast<int64_t>(LoadLE(pBytes + 8, 4));
        // The cast to 16 signed bits restores negative ids: stored 0xFFFB gives -5.
        const int16_t nCode = static_cast<int16_t>(LoadLE(pBytes + 12, 2));
        header.previousId = nCode;
        header.hasPreviousBackupTime = nKind == 1;
        if (nKind == 1) {
            // The time has to be read before the code is resolved, because both special codes
            // refer to it: time 1700000000 with code 0x8001 gives previousId -1700000000. Kind 0
            // leaves previousBackupTime as the record had it.
            header.previousBackupTime = static_cast<int64_t>(LoadLE(pBytes + 16, 4));
            if (nCode == static_cast<int16_t>(kCodeMinusTime))
                header.previousId = -header.previousBackupTime;
            else if (nCode == static_cast<int16_t>(kCodeSameAsTime))
                header.previousId = header.previousBackupTime;
        }
        // A record decoded here must get formatVersion 1 before it is written as kind 2, since
        // EncodeKind2 stores the field as it stands and the decoder refuses anything but 1.
        header.formatVersion = 0;
        return static_cast<int>(nSize);
    }

    header.hasPreviousBackupTime = true;
    header.dataOffset = static_cast<int64_t>(LoadLE(pBytes, 8));
    header.firstTableCount = static_cast<int64_t>(LoadLE(pBytes + 8, 8));
    header.secondTableCount = static_cast<int64_t>(LoadLE(pBytes + 16, 8));
    header.previousId = static_cast<int32_t>(LoadLE(pBytes + 24, 4));
    header.previousBackupTime = static_cast<int32_t>(LoadLE(pBytes + 28, 4));
    // Older writers recorded the base's backup time shifted by an hour of
    // daylight saving; the id is the time the base really has.  An id of
    // -2^31 has no absolute value the header can hold: taking it would give
    // a record that cannot be written back, so it is left as stored.
    if (header.previousId != header.previousBackupTime && header.previousId != INT32_MIN &&
        std::llabs(std::llabs(header.previousId) - std::llabs(header.previousBackupTime)) == kDaylightShift)
        header.previousBackupTime = std::llabs(header.previousId);
    // The format number is tested before the checksum, so a header wrong in both reports the
    // former. By now the record already holds the unverified values.
    if (LoadLE(pBytes + 32, 4) != 1) {
        SetKeyError(error, kDeltaHeaderErrorType, "RODOZIRIZ_INVALID_DELTA_HEADER_ERR");
        return 0;
    }
    if (Crc(pBytes, kKind2Checked) != LoadLE(pBytes + 36, 4)) {
        SetKeyError(error, kDeltaHeaderErrorType, "QVERR_BAD_DELTA_HEADER_CHECKSUM");
        return 0;
    }
    header.formatVersion = 1;
    return static_cast<int>(kKind2Size);
}

int CDeltaHeader::Encode(unsigned char* pOut, unsigned nOutSize, int nKind) const
{
    if (nKind != 0 && nKind != 1)
        return EncodeKind2(pOut, nOutSize);
    const unsigned nSize = DeltaHeaderSize(nKind);
    if (nOutSize < nSize)
        return static_cast<int>(nOutSize) - static_cast<int>(nSize);

    // Read back as unsigned 32-bit values: anything else would come back
    // changed.
    if (dataOffset < 0 || dataOffset >= 0x80000000LL || firstTableCount < 0 || firstTableCount >= 0x80000000LL ||
        !FitsUnsigned32(secondTableCount))
        return RefuseEncoding();
    if (nKind == 1 && !FitsUnsigned32(previousBackupTime))
        return RefuseEncoding();

    // A plain id wins over the special codes: id and time both 500 store 500, not 0x8000. A larger
    // id needs kind 1 and a time of the same magnitude: id and time both 1700000000 store 0x8000.
    // Kind 0 has no time to refer to and refuses such an id.
    uint16_t nCode = 0;
    if (previousId >= -kLargestPlainCode && previousId <= kLargestPlainCode)
        nCode = static_cast<uint16_t>(previousId);
    else if (nKind == 1 && previousId == previousBackupTime)
        nCode = kCodeSameAsTime;
    else if (nKind == 1 && previousId == -previousBackupTime)
        nCode = kCodeMinusTime;
    else
        return RefuseEncoding();

    StoreLE(pOut, static_cast<uint64_t>(dataOffset), 4);
    StoreLE(pOut + 4, static_cast<uint64_t>(firstTableCount), 4);
    StoreLE(pOut + 8, static_cast<uint64_t>(secondTableCount), 4);
    StoreLE(pOut + 12, nCode, 2);
    const uint64_t nSum = static_cast<uint64_t>(dataOffset) + static_cast<uint64_t>(firstTableCount) +
                          static_cast<uint64_t>(secondTableCount) + nCode;
    // The check word brings the 16-bit sum to zero: offset 100, counts 2 and 3 and code 5 add up
    // to 110, so 0xFF92 is stored.
    StoreLE(pOut + 14, (0 - nSum) & 0xFFFF, 2);
    if (nKind == 0)
        return static_cast<int>(kKind0Size);
    StoreLE(pOut + 16, static_cast<uint64_t>(previousBackupTime), 4);
    // Counts the bytes stored, not the header's extent: what follows a kind 1 header starts
    // DeltaHeaderSize(1), or 36, bytes on.
    return 20;
}

int CDeltaHeader::EncodeKind2(unsigned char* pOut, unsigned nOutSize) const
{
    if (nOutSize < kKind2Size)
        return static_cast<int>(nOutSize) - static_cast<int>(kKind2Size);
    // The two 32-bit fields are read back sign-extended: a value beyond
    // them would name another base generation.
    if (!FitsSigned32(previousId) || !FitsSigned32(previousBackupTime))
        return RefuseEncoding();
    StoreLE(pOut, static_cast<uint64_t>(dataOffset), 8);
    StoreLE(pOut + 8, static_cast<uint64_t>(firstTableCount), 8);
    StoreLE(pOut + 16, static_cast<uint64_t>(secondTableCount), 8);
    StoreLE(pOut + 24, static_cast<uint64_t>(previousId), 4);
    StoreLE(pOut + 28, static_cast<uint64_t>(previousBackupTime), 4);
    StoreLE(pOut + 32, static_cast<uint32_t>(formatVersion), 4);
    // Has to be the last store, as it reads the 36 bytes back from pOut.
    StoreLE(pOut + 36, Crc(pOut, kKind2Checked), 4);
    return static_cast<int>(kKind2Size);
}

}  // namespace extendfs
