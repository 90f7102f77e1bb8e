// The preparation of one file-restore request: the stored generation the
// key names is opened (its own file, else its directory's file store),
// library links are followed, and the stored data is deciphered and
// decompressed into the request's download buffer.  Regular files are
// decoded here in chunks of at most 64 KiB through a 128 KiB output window
// (code 4: one unit of the block compressor, read whole and restored whole);
// delta-coded files block by block through a CDeltaRestorer in block-access
// mode.  The request's progress, stored and native byte counts move as it
// goes; a stop of the manager is seen before every chunk or block.
//
// Run by the manager's workers with the buffer open for writing; never
// under the manager's mutex.
#pragma once

#include <cstdint>

#include "system/filerestore/filerestoremanager.h"

class CApiError;
class CCompressionCache;
class CEncryption;
class CRestoreSpoolFile;
namespace comp {
class CCompression;
}

// The whole preparation; on success, for request types 7 and 9, one
// restore_log row.  False with the error and the generation's path appended.
bool PrepareRequestData(CFileRestoreManager& manager, const FileRestoreKey& key, SFileRestoreRequest& request,
                        CApiError& error);

// The cipher keyed for data of the header flags: 32 zero bytes for 0x21000,
// the account key for 0x80001, else the client key.  A null cipher is
// "RODOZIRIZ_INVALID_ENCRYTION_TYPE_ERR".
bool SetBlockCipherKey(CEncryption* pCipher, uint64_t nFlags, const SFileRestoreRequest& request, CApiError& error);

// The decoders behind the decipherment, writing through pCompressor's
// output window (pOutput, kDownloadOutputSize bytes) into the buffer.
constexpr int32_t kDownloadInputSize = 65536;
constexpr int32_t kDownloadOutputSize = 131072;

// Frames of LZO data: a 3-byte head (bit 7 of byte 0 stored uncompressed,
// bits 0-6 the padding count; bytes 1-2 the frame's length, little-endian,
// head and padding included), the payload, the padding.  Whole frames from
// the start of pInput are written; the bytes of a frame cut at the end are
// moved to the start and counted in nHeld.  A frame shorter than its head
// and padding is "QVERR_INVALID_DATA_LEN", a padding count above 16
// "QVERR_INVALID_DATA_PADDING".
bool DecodeFramedBlocks(char* pInput, char* pOutput, int32_t nLength, int32_t& nHeld, CCompressionCache& compressors,
                        SFileRestoreRequest& request, CApiError& error);
// One block whose first byte is its padding count (above 16, or more than
// the block holds: "QVERR_INVALID_DATA_PADDING").
bool DecodePaddedBlock(const char* pInput, int32_t nLength, comp::CCompression& compressor, const char* pOutput,
                       SFileRestoreRequest& request, CApiError& error);
// The input through the compressor into the buffer.
bool DecompressAndWrite(const char* pInput, int32_t nLength, comp::CCompression& compressor, const char* pOutput,
                        SFileRestoreRequest& request, CApiError& error);
