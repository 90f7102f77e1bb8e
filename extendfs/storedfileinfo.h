// CStoredFileInfo: how the synchronisation of stored data describes one
// stored file, built from the file's data header (or, for a file moved to
// the archive, from its archive stub), and its byte form.
//
// Byte form (little-endian):
//   0 FileId (s32)      4 Attributes (u32)    8 BackupTime (s32)  12 Flags (s32)
//   16 FileSize (8)     24 StreamSize (8)
//   32 FileTimeLow (u32) 36 FileTimeHigh (u32) 40 Generation (s32)
//   44 Extra1 (s32)     48 Extra2 (s32)       52 HeaderFlags (s32)
//   56 Iv (16)
//   72 Name: n UTF-16LE code units, then a 0 unit (2n + 2 bytes)
// The 32-bit fields hold the low 32 bits of their members; reading extends
// the signed ones with their sign and the unsigned ones with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace extendfs {

struct CDataHeader;

// Bytes of the byte form before the name.
constexpr size_t kStoredFileInfoFixedSize = 72;
// Most UTF-16 units of the name that Serialize writes: a longer name is
// cut there (a surrogate pair is kept whole or left out).
constexpr int kStoredFileInfoMaxNameUnits = 7575;

struct CStoredFileInfo {
    int64_t FileId = 0;        // the number that names the file in its directory
    uint64_t Attributes = 0;
    int64_t BackupTime = 0;
    int64_t Flags = 0;         // 0 for a file described from its archive stub
    int64_t FileSize = 0;
    int64_t StreamSize = 0;
    uint64_t FileTimeLow = 0;
    uint64_t FileTimeHigh = 0;
    int64_t Generation = 0;
    int64_t Extra1 = 0;        // 0, or a value of the archive stub
    int64_t Extra2 = 0;        // 0, or a value of the archive stub
    int64_t HeaderFlags = 0;
    unsigned char Iv[16] = {};
    std::string Name;          // UTF-8

    // Every member 0, the name empty.
    void Init();

    // The members a data header gives (Flags, Attributes, BackupTime, the
    // sizes, the modification time, HeaderFlags, Iv), with the file's id,
    // generation and name; Extra1 and Extra2 become 0.
    void SetFromHeader(const CDataHeader& header, int64_t nFileId, int64_t nGeneration, const std::string& sName);

    // Bytes of the byte form: 74 plus 2 per UTF-16 unit of the name as
    // Serialize writes it (a character outside the Basic Multilingual Plane
    // takes two units; the name ends at a NUL byte and after
    // kStoredFileInfoMaxNameUnits units).
    size_t GetSerializedSize() const;

    // Writes the byte form to pOut (nSize bytes of room) and returns
    // GetSerializedSize(); with less room than that returns 0 and writes
    // nothing.
    size_t Serialize(unsigned char* pOut, size_t nSize) const;

    // Reads the byte form from nLength bytes at pBytes and returns the
    // bytes it took (72 + 2n + 2).  Refused, with 0 returned and the record
    // unchanged: fewer than 74 bytes, or no 0 unit of the name within the
    // input.  Never reads past nLength bytes.
    size_t Parse(const unsigned char* pBytes, size_t nLength);
};

}  // namespace extendfs
