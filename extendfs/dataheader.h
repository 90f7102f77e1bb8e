// The data header at the head of every stored file generation (a regular
// file, a delta, a library stub, a file received from a client, a copy):
// its layout version, the compression and cipher of the data, the lengths of
// the name and ACL that follow it, the file's flags, attributes, times,
// sizes, backup time, library link and the cipher's vectors.  Backup clients
// write the same format, so every version they and older servers wrote is
// read; the server writes version 23 unless it copies a header unchanged.
//
// Byte layout (little-endian, never checksummed).  P is 8 for versions 10,
// 11, 12 and 56 and 11 for versions 22 and 23.
//   0  "QV"            2  version       3  compressionType
//   4  encryptionType  5  nameLength (1 byte when P = 8, else 2)
//   6 or 7             aclLength (2 bytes when P = 8, else 4)
//   P+0  fileFlags (4)       P+4  fileAttributes (4)
//   P+8  fileTime1 (low, high: 4 + 4)   P+16 modifyTime (low, high: 4 + 4)
//   P+24 fileSize (8)        P+32 streamSize (8)
//   P+40 backupTime (4, signed)         P+44 libraryLinkId (4, signed)
//   version 23:               P+48 headerFlags (4), P+52 encryptIv (16)
//   version 23, header flag 8: P+68 secondEncryptionType (1), P+69 secondIv (16)
// Sizes: 56 (P = 8), 59 (version 22), 79 (version 23), 96 (version 23 with
// header flag 8).  The name follows (nameLength characters, UTF-16LE when
// nameIsUnicode, else 8-bit, no terminator), then the ACL (aclLength bytes,
// enciphered with encryptionType and encryptIv), then the data stream.
#pragma once

#include <cstdint>

class CApiError;

namespace extendfs {

constexpr uint8_t kCurrentDataHeaderVersion = 23;
constexpr unsigned kLongestStoredName = 1024;        // characters
constexpr uint64_t kLargestStoredAcl = 16777216;     // bytes

// File flags (fileFlags) the stored-data code interprets; other bits are
// carried unchanged.
constexpr uint64_t kFileFlagAccountKey = 0x1;           // data enciphered with the account key
constexpr uint64_t kFileFlagCaseSensitive = 0x2;        // file names compare case-sensitively
constexpr uint64_t kFileFlagSizeFollowsStream = 0x400;  // a corrected stream size is the file size too
constexpr uint64_t kFileFlagZeroKey = 0x1000;           // data enciphered with an all-zero key
constexpr uint64_t kFileFlagSigned = 0x2000;            // the file ends with a 16-byte signature
constexpr uint64_t kFileFlagDelta = 0x4000;             // delta against the previous generation
// Delta of the second kind, set (clearing 0x4000, 0x2000 and 0x20000000)
// when a stored file is re-coded as a delta.  The same bit marks a master
// generation: the readers of the delta chain treat the two as one.
constexpr uint64_t kFileFlagMasterDelta = 0x8000;
constexpr uint64_t kFileFlagPublicLibrary = 0x20000;
constexpr uint64_t kFileFlagClientLibrary = 0x40000;
constexpr uint64_t kFileFlagAccountLibrary = 0x80000;
constexpr uint64_t kFileFlagsDelta = kFileFlagDelta | kFileFlagMasterDelta;
constexpr uint64_t kFileFlagsLibrary = kFileFlagPublicLibrary | kFileFlagClientLibrary | kFileFlagAccountLibrary;

// Header flags (headerFlags, version 23).
constexpr uint64_t kHeaderFlagSecondCipher = 8;  // the second cipher pair is stored
constexpr uint64_t kHeaderFlagNoAux = 0x10;      // clears auxFlag

// Attribute bit of a sparse file, whose stream may be shorter than its size.
constexpr uint64_t kFileAttributeSparse = 0x200;

// The decoded header: a plain value.
struct CDataHeader {
    uint8_t version = 0;
    uint8_t compressionType = 0;   // 0 none, 2 zlib, 3 and 4 block compression; 0 to 4 accepted
    uint8_t encryptionType = 0;    // 1 no cipher, 2 to 8 the data ciphers; 0 is refused
    uint16_t nameLength = 0;       // characters
    uint64_t aclLength = 0;        // bytes
    uint64_t fileFlags = 0;        // 32 bits on disk
    uint64_t fileAttributes = 0;   // 32 bits on disk
    uint32_t fileTime1Low = 0;     // file times: 100-ns ticks since 1601-01-01 UTC
    uint32_t fileTime1High = 0;
    uint32_t modifyTimeLow = 0;    // the file's modification time
    uint32_t modifyTimeHigh = 0;
    uint64_t fileSize = 0;
    uint64_t streamSize = 0;       // the backup stream, ACL included
    int64_t backupTime = 0;        // seconds; 32 bits signed on disk
    int64_t libraryLinkId = 0;     // 32 bits signed on disk
    uint64_t headerFlags = 0;      // 32 bits on disk, version 23 only
    unsigned char encryptIv[16] = {};
    uint8_t secondEncryptionType = 0;  // equal to encryptionType unless stored
    unsigned char secondIv[16] = {};   // equal to encryptIv unless stored
    int64_t userValue = 0;         // the caller's; no header operation touches it
    // Derived from the version (and header flag 0x10) by the decoder.
    bool nameIsUnicode = false;    // the name is UTF-16LE
    bool auxFlag = false;
    int deltaHeaderKind = 0;       // 0, 1 or 2: the delta header a delta of this version carries

    // version is the current one (23).
    bool IsCurrentVersion() const { return version == kCurrentDataHeaderVersion; }

    // Writes the header to pOut.  With bKeepVersion: as version, with
    // DataHeaderSize bytes and the header flags as they stand.  Without it:
    // as version 23, 96 bytes with header flag 8 when the second cipher pair
    // differs from the first in any byte, else 79 bytes with flag 8 cleared
    // (in the bytes written; the record is not changed).  Lengths are
    // written in the layout's widths without a range check; a version 12 or
    // 56 record written as 23 announces a UTF-16 name, which the caller
    // converts.  Returns the size written, or nOutSize minus the size
    // (negative) when the buffer is too small: then nothing is written.
    int Encode(unsigned char* pOut, unsigned nOutSize, bool bKeepVersion) const;
};

// Version 23, encryptionType and compressionType 0, every field from
// aclLength to secondIv zero, nameIsUnicode and auxFlag true,
// deltaHeaderKind 2; userValue untouched.  A header left with encryption
// type 0 does not decode: the caller sets it.
void InitDataHeader(CDataHeader& header);

// Bytes of the header on disk: 56 for versions 10, 11, 12 and 56; 59 for
// 22; 96 for 23 with header flag 8, else 79 (79 for any other version).
unsigned DataHeaderSize(const CDataHeader& header);

// The largest header (96): header buffers are sized with it.
unsigned MaxDataHeaderSize();

// Decodes nLength bytes into header.  Returns the header's size (56, 59,
// 79 or 96); minus the bytes still needed when the buffer is short (never
// an error: the caller reads that many more and calls again); 0 with the
// error (type 0x301) for a format error: no "QV"
// ("QVERR_INVALID_HEADER_INVALID_START"), an unknown version
// ("QVERR_INVALID_HEADER_INVALID_VERSION"), compression type 5 or more
// ("QVERR_INVALID_HEADER_COMPRESSION_TOO_LARGE"), encryption type 0 or above
// 8 ("QVERR_INVALID_HEADER_INVALID_ENCRYPTION"), a name above 1024
// characters ("RODOZIRIZ_FNAME_TOOLONG_ERR"), an ACL above 16,777,216 bytes
// ("QVERR_ACL_LENGHT_INVALID" with the length).  A buffer below 56 bytes is
// short before the magic is looked at.  Never reads beyond nLength bytes.
// The record is filled as far as decoding got, also on an error.  nLayout
// receives 0 (8-byte prefix), 1 (version 22), 2 (version 23) or 3 (version
// 23 with the second cipher pair).
int ParseDataHeader(CDataHeader& header, const unsigned char* pBytes, unsigned nLength, int& nLayout,
                    CApiError& error);

// ParseDataHeader without the layout.
int DecodeDataHeader(CDataHeader& header, const unsigned char* pBytes, unsigned nLength, CApiError& error);

}  // namespace extendfs
