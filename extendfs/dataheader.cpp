#include "extendfs/dataheader.h"

#include <cstring>
#include <initializer_list>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/lecursor.h"

namespace extendfs {

namespace {

constexpr int32_t kDataHeaderErrorType = 0x301;
constexpr unsigned kShortHeader = 56;      // 8-byte prefix: versions 10, 11, 12, 56
constexpr unsigned kVersion22Header = 59;
constexpr unsigned kVersion23Header = 79;
constexpr unsigned kExtendedHeader = 96;   // version 23 with the second cipher pair
constexpr unsigned kCompressionTypes = 5;  // 0 to 4
constexpr uint8_t kLastEncryptionType = 8;

int Shortfall(unsigned nHave, unsigned nNeed)
{
    return static_cast<int>(nHave) - static_cast<int>(nNeed);
}

// The derived values of a known version; false for an unknown one.
bool SetVersionValues(CDataHeader& header)
{
    switch (header.version) {
    case 10:
        header.nameIsUnicode = true;
        header.auxFlag = true;
        header.deltaHeaderKind = 0;
        return true;
    case 11:
        header.nameIsUnicode = true;
        header.auxFlag = true;
        header.deltaHeaderKind = 1;
        return true;
    case 12:
        header.nameIsUnicode = false;
        header.auxFlag = false;
        header.deltaHeaderKind = 1;
        return true;
    case 56:
        header.nameIsUnicode = false;
        header.auxFlag = false;
        header.deltaHeaderKind = 0;
        return true;
    case 22:
    case 23:
        header.nameIsUnicode = true;
        header.auxFlag = true;
        header.deltaHeaderKind = 2;
        return true;
    default:
        return false;
    }
}

} // namespace

void InitDataHeader(CDataHeader& header)
{
    const int64_t nUserValue = header.userValue;
    header = CDataHeader();
    header.userValue = nUserValue;
    header.version = kCurrentDataHeaderVersion;
    header.nameIsUnicode = true;
    header.auxFlag = true;
    header.deltaHeaderKind = 2;
}

unsigned DataHeaderSize(const CDataHeader& header)
{
    switch (header.version) {
    case 10:
    case 11:
    case 12:
    case 56:
        return kShortHeader;
    case 22:
        return kVersion22Header;
    case 23:
        return (header.headerFlags & kHeaderFlagSecondCipher) != 0 ? kExtendedHeader : kVersion23Header;
    default:
        return kVersion23Header;
    }
}

unsigned MaxDataHeaderSize()
{
    return kExtendedHeader;
}

int CDataHeader::Encode(unsigned char* pOut, unsigned nOutSize, bool bKeepVersion) const
{
    unsigned nSize = 0;
    uint64_t nHeaderFlags = headerFlags;
    if (bKeepVersion) {
        nSize = DataHeaderSize(*this);
    } else if (secondEncryptionType != encryptionType || memcmp(secondIv, encryptIv, sizeof(encryptIv)) != 0) {
        nSize = kExtendedHeader;
        nHeaderFlags |= kHeaderFlagSecondCipher;
    } else {
        nSize = kVersion23Header;
        nHeaderFlags &= ~kHeaderFlagSecondCipher;
    }
    if (nOutSize < nSize)
        return Shortfall(nOutSize, nSize);

    // The size was checked above: no step below can run out of room.
    unsigned char* p = pOut;
    uint32_t nLeft = nSize;
    PutUInt8(p, nLeft, 'Q');
    PutUInt8(p, nLeft, 'V');
    PutUInt8(p, nLeft, bKeepVersion ? version : kCurrentDataHeaderVersion);
    PutUInt8(p, nLeft, compressionType);
    PutUInt8(p, nLeft, encryptionType);
    if (nSize == kShortHeader) {
        PutUInt8(p, nLeft, static_cast<uint8_t>(nameLength));
        PutUInt16LE(p, nLeft, static_cast<uint16_t>(aclLength));
    } else {
        PutUInt16LE(p, nLeft, nameLength);
        PutUInt32LE(p, nLeft, static_cast<uint32_t>(aclLength));
    }
    PutUInt32LE(p, nLeft, static_cast<uint32_t>(fileFlags));
    PutUInt32LE(p, nLeft, static_cast<uint32_t>(fileAttributes));
    PutUInt32LE(p, nLeft, fileTime1Low);
    PutUInt32LE(p, nLeft, fileTime1High);
    PutUInt32LE(p, nLeft, modifyTimeLow);
    PutUInt32LE(p, nLeft, modifyTimeHigh);
    PutUInt64LE(p, nLeft, fileSize);
    PutUInt64LE(p, nLeft, streamSize);
    PutUInt32LE(p, nLeft, static_cast<uint32_t>(backupTime));
    PutUInt32LE(p, nLeft, static_cast<uint32_t>(libraryLinkId));
    if (nSize >= kVersion23Header) {
        PutUInt32LE(p, nLeft, static_cast<uint32_t>(nHeaderFlags));
        memcpy(p, encryptIv, sizeof(encryptIv));
        p += sizeof(encryptIv);
        nLeft -= sizeof(encryptIv);
    }
    if (nSize == kExtendedHeader) {
        PutUInt8(p, nLeft, secondEncryptionType);
        memcpy(p, secondIv, sizeof(secondIv));
    }
    return static_cast<int>(nSize);
}

int ParseDataHeader(CDataHeader& header, const unsigned char* pBytes, unsigned nLength, int& nLayout,
                    CApiError& error)
{
    if (nLength < kShortHeader)
        return Shortfall(nLength, kShortHeader);
    header.headerFlags = 0;
    if (pBytes[0] != 'Q' || pBytes[1] != 'V') {
        SetKeyError(error, kDataHeaderErrorType, "QVERR_INVALID_HEADER_INVALID_START");
        return 0;
    }
    header.version = pBytes[2];
    if (!SetVersionValues(header)) {
        SetKeyError(error, kDataHeaderErrorType, "QVERR_INVALID_HEADER_INVALID_VERSION");
        return 0;
    }
    unsigned nSize = kShortHeader;
    nLayout = 0;
    if (header.version == 22) {
        nSize = kVersion22Header;
        nLayout = 1;
    } else if (header.version == 23) {
        nSize = kVersion23Header;
        nLayout = 2;
    } else if (header.version == 12 || header.version == 56) {
        header.headerFlags = kHeaderFlagNoAux;
    }
    if (nLength < nSize)
        return Shortfall(nLength, nSize);

    // Every read below lies inside the nSize bytes checked above (and the
    // second pair inside the 96 checked before it is read).
    const unsigned char* p = pBytes + 3;
    uint32_t nLeft = nLength - 3;
    GetUInt8(p, nLeft, header.compressionType);
    GetUInt8(p, nLeft, header.encryptionType);
    if (nLayout == 0) {
        uint8_t nName = 0;
        uint16_t nAcl = 0;
        GetUInt8(p, nLeft, nName);
        GetUInt16LE(p, nLeft, nAcl);
        header.nameLength = nName;
        header.aclLength = nAcl;
    } else {
        GetUInt16LE(p, nLeft, header.nameLength);
        GetUInt32LE(p, nLeft, header.aclLength);
    }
    GetUInt32LE(p, nLeft, header.fileFlags);
    GetUInt32LE(p, nLeft, header.fileAttributes);
    for (uint32_t* pTime : {&header.fileTime1Low, &header.fileTime1High, &header.modifyTimeLow,
                            &header.modifyTimeHigh}) {
        uint64_t nTime = 0;
        GetUInt32LE(p, nLeft, nTime);
        *pTime = static_cast<uint32_t>(nTime);
    }
    GetUInt64LE(p, nLeft, header.fileSize);
    GetUInt64LE(p, nLeft, header.streamSize);
    GetInt32LEToInt64(p, nLeft, header.backupTime);
    GetInt32LEToInt64(p, nLeft, header.libraryLinkId);
    if (header.version == 23) {
        GetUInt32LE(p, nLeft, header.headerFlags);
        GetBytes(p, nLeft, header.encryptIv, sizeof(header.encryptIv));
    } else {
        memset(header.encryptIv, 0, sizeof(header.encryptIv));
    }
    if ((header.headerFlags & kHeaderFlagSecondCipher) != 0) {
        nLayout = 3;
        if (nLength < kExtendedHeader)
            return Shortfall(nLength, kExtendedHeader);
        nSize = kExtendedHeader;
        GetUInt8(p, nLeft, header.secondEncryptionType);
        GetBytes(p, nLeft, header.secondIv, sizeof(header.secondIv));
    } else {
        header.secondEncryptionType = header.encryptionType;
        memcpy(header.secondIv, header.encryptIv, sizeof(header.secondIv));
    }
    if ((header.headerFlags & kHeaderFlagNoAux) != 0)
        header.auxFlag = false;

    if (header.compressionType >= kCompressionTypes) {
        SetKeyError(error, kDataHeaderErrorType, "QVERR_INVALID_HEADER_COMPRESSION_TOO_LARGE");
        return 0;
    }
    if (header.encryptionType == 0 || header.encryptionType > kLastEncryptionType) {
        SetKeyError(error, kDataHeaderErrorType, "QVERR_INVALID_HEADER_INVALID_ENCRYPTION");
        return 0;
    }
    if (header.nameLength > kLongestStoredName) {
        SetKeyError(error, kDataHeaderErrorType, "RODOZIRIZ_FNAME_TOOLONG_ERR");
        return 0;
    }
    if (header.aclLength > kLargestStoredAcl) {
        SetKeyError(error, kDataHeaderErrorType, "QVERR_ACL_LENGHT_INVALID", static_cast<int64_t>(header.aclLength));
        return 0;
    }
    return static_cast<int>(nSize);
}

int DecodeDataHeader(CDataHeader& header, const unsigned char* pBytes, unsigned nLength, CApiError& error)
{
    int nLayout = 0;
    return ParseDataHeader(header, pBytes, nLength, nLayout, error);
}

}  // namespace extendfs
