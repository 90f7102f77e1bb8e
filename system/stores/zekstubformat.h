// The byte format of archive stub files ("_zek_timepush"): the 12-byte file
// header, the 17-byte record header and the record body, all numbers
// little-endian.  Pure functions over byte arrays; the file handling is in
// zekstub.h.
//
//   file header    "ZEKSTUB" (7 bytes), version (1 byte: 1 or 2), push time
//                  (32-bit, low bits of the seconds since 1970)
//   record header  flags (1 byte: 0x01 deleted, 0x02 block present), file id
//                  (int32 > 0), generation id (int32 > 0), body length
//                  (uint32 > 0), CRC-32 of the body (zlib, initial value 0)
//   record body    backup time (int32), file time (low uint32, high uint32),
//                  first size (int64), second size (int64), first and second
//                  reference (int32 each), name (UTF-8, zero byte), attribute
//                  word (uint32, version 2 files only), data length (uint32),
//                  block (uint32 value and 16-byte IV, flag 0x02 only), item
//                  data (data length bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/charbuffer.h"

class CApiError;

// One stub record in memory: the 32-bit numbers of the body widened (backup
// time and references sign-extended, the others zero-extended).  A record
// read without the block has block value 0 and a zero IV.
struct ZekStubRecord {
    int64_t nBackupTime = 0;
    uint64_t nFileTime = 0;  // 100-nanosecond units since 1601-01-01
    int64_t nFirstSize = 0;
    int64_t nSecondSize = 0;
    int64_t nFirstReference = 0;
    int64_t nSecondReference = 0;
    std::string sName;
    uint64_t nAttributes = 0;
    uint64_t nDataLength = 0;  // as read; a written record takes the item data's length
    uint64_t nBlockValue = 0;
    uint8_t abIV[16] = {};
    CCharBuffer ItemData;  // m_nUsedLength bytes of item data
};

namespace zekstub {

constexpr char kMagic[7] = {'Z', 'E', 'K', 'S', 'T', 'U', 'B'};
constexpr size_t kFileHeaderSize = 12;
constexpr size_t kRecordHeaderSize = 17;
constexpr uint8_t kVersion1 = 1;
constexpr uint8_t kVersion2 = 2;
constexpr uint8_t kCurrentVersion = kVersion2;
constexpr uint8_t kFlagDeleted = 0x01;
constexpr uint8_t kFlagBlock = 0x02;

struct FileHeader {
    uint8_t nVersion = kCurrentVersion;
    uint32_t nPushTime = 0;
};

struct RecordHeader {
    uint8_t nFlags = 0;
    int32_t nFileId = 0;
    int32_t nGenerationId = 0;
    uint32_t nBodyLength = 0;
    uint32_t nCrc = 0;
};

// CRC-32 of the bytes (zlib polynomial, initial value 0).
uint32_t Crc32(const void* pBytes, size_t nLength);

// Writes the 12 header bytes.
void EncodeFileHeader(const FileHeader& header, uint8_t* pOut);
// False when the magic is not "ZEKSTUB" or the version is not 1 or 2.
bool DecodeFileHeader(const uint8_t* pBytes, FileHeader& header);

void EncodeRecordHeader(const RecordHeader& header, uint8_t* pOut);
RecordHeader DecodeRecordHeader(const uint8_t* pBytes);
// File id and generation id above 0, body length not 0.
bool IsPlausibleRecordHeader(const RecordHeader& header);

// Length of the body as Append writes it (block always present): 61 bytes
// for version 1 and 65 for version 2, plus the name's and the item data's
// lengths.
uint64_t BodySize(const ZekStubRecord& record, uint8_t nVersion);
// Writes the body with the block (flag 0x02) and the item data held in
// record.ItemData; pOut holds BodySize bytes.
void EncodeBody(const ZekStubRecord& record, uint8_t nVersion, uint8_t* pOut);
// Fills the record from a body of a file of nVersion whose record flags are
// nFlags.  The CRC is not checked here.  A body that ends early, a name
// without its zero byte or item data beyond the body fail with
// "QVERR_NOT_ENOUGH_DATA" (both arguments the body length); a failed
// allocation of the item data with "QVERR_NOT_ENOUGH_MEMORY".  Bytes after
// the item data are ignored.
bool DecodeBody(const uint8_t* pBody, uint32_t nLength, uint8_t nVersion, uint8_t nFlags, ZekStubRecord& record,
                CApiError& error);

}  // namespace zekstub
