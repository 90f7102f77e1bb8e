// The checksummed block container: the extended data that some stored items
// carry in the ACL area behind their name (the serialised item-data text, the
// named values of cloud-mailbox items) instead of a plain ACL.  The payload
// is wrapped with a version word, two lengths and a CRC-32; what the payload
// means is the business of the readers that take it.
//
// Byte layout (little-endian):
//   0 version (u16, only 1 is accepted), 2 valueA (u16), 4 valueB (u16),
//   6 blockKind (u16, 0 or 1), 8 storedLength (s32), 12 payloadLength (s32),
//   16 the payload (storedLength bytes), then the CRC-32 of the payload
//   (zlib's crc32, initial value 0) in 4 bytes.
// A block occupies 20 + storedLength bytes, but the size the encoder
// requires and both sides report is storedLength + 32: the last 12 bytes of
// it are neither written nor read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace extendfs {

// The in-memory record of one block.  A copy shares the payload.
struct CChecksummedBlock {
    uint16_t version = 1;      // container version
    uint16_t valueA = 0xFFFF;  // carried unchanged
    uint16_t valueB = 0;       // carried unchanged
    uint16_t blockKind = 1;    // 0 or 1; a larger value makes the block invalid
    int64_t storedLength = 0;  // payload bytes stored (the encoder pads to a multiple of 4)
    int64_t payloadLength = 0; // meaningful payload bytes; carried as read
    // storedLength bytes; null while there is no payload.
    std::shared_ptr<const std::vector<unsigned char>> payload;
    uint32_t crc = 0;          // CRC-32 of the stored payload bytes

    // Takes nLength bytes as the payload: payloadLength nLength, storedLength
    // the next multiple of 4 (the added bytes are 0), a new payload of its
    // own and the CRC over all stored bytes.  A length whose block size
    // would not fit an int (above 2^31 - 36) is refused: false, the record
    // unchanged.
    bool SetPayload(const void* pBytes, size_t nLength);

    // Whether the CRC-32 of the stored payload equals crc (no payload: the
    // CRC of nothing, 0).
    bool VerifyCrc() const;

    // Copies the payloadLength meaningful bytes to pDestination (nSize bytes
    // of room) and returns payloadLength; with too little room returns nSize
    // minus payloadLength (negative) and copies nothing.  A payload holding
    // fewer than payloadLength bytes (a record changed by hand) gives its
    // size minus payloadLength, nothing copied.
    int64_t CopyPayload(void* pDestination, int64_t nSize) const;

    // Writes the block to pOut (nOutSize bytes of room) and returns
    // storedLength + 32; only the first 20 + storedLength bytes are written.
    // Room for fewer than storedLength + 32 bytes gives nOutSize minus that
    // (negative) and nothing is written.  A record whose payload does not
    // hold storedLength bytes, or whose storedLength is negative or too
    // large for the result, gives 0 and nothing is written; payloadLength
    // is written as it stands.
    int Encode(unsigned char* pOut, unsigned nOutSize) const;
};

// version 1, valueA 0xFFFF, valueB 0, blockKind 1, no payload.
void InitChecksummedBlock(CChecksummedBlock& block);

// Decodes a block from nCount bytes, in this order of checks:
//   fewer than 24 bytes: nCount - 24 (negative);
//   version other than 1, or blockKind above 1: 0;
//   storedLength negative, or a block size that would not fit an int: 0
//   (payloadLength is taken as it stands, whatever its value);
//   the payload and the CRC word do not fit in the input: -1;
//   the CRC-32 of the payload differs from the stored one: -2;
//   else storedLength + 32.
// Never reads beyond nCount bytes, and copies no payload before the lengths
// are checked.  The header fields of the record are filled from the bytes
// even when the block is refused; the payload and the CRC only once they fit.
int DecodeChecksummedBlock(CChecksummedBlock& block, const unsigned char* pBytes, unsigned nCount);

}  // namespace extendfs
