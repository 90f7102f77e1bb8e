// What a stored file's header announces of its data, and the one rule by
// which the readers of plain stored data (the regular, library and
// client-database restorers, the file-restore downloads, the validation,
// the healing's reading of a generation and of its library file) refuse a
// stored file that ends before it: such a file was cut short or damaged,
// and what it still holds is never a whole file.  A delta file keeps its
// reconstruction info at its end, so one cut short fails its delta reader's
// open (the restorers' and the standby disks' block access alike, the
// refusal naming the file); its entries are not held to the header's size
// (an entry may stand for far more than 64 KiB: the replication takes
// blocks up to 0x890000 bytes).
//
// The plain bytes a header announces are its file size, or its stream size
// less the ACL when that is smaller (a header whose sizes disagree is taken
// at its smaller word); a sparse file (attribute 0x200) announces nothing,
// its stream may be shorter than its size.
//   - Data without compression (code 0) is stored at least as long as its
//     plain bytes: the cipher and the padding only add to them.  Compressed
//     data announces only that it is not empty: the header keeps no coded
//     length (only a library file's public_files row keeps a stored size,
//     which no reader consults), so a cut is found only by a decoder
//     unpacking the data (the client's, or the server's own download),
//     never by a reader that passes the stored bytes on as they are.
//
// A refusal is "FILE_SIZE_NOT_MATCH_ERR" (type 0x301) with the stored
// file's path: a failure of that file and a proven damage of its data (it
// is no read that may pass when read again: the file's size says so).
#pragma once

#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"

class CApiError;

namespace extendfs {

// The plain bytes of data the header announces (see above).
uint64_t AnnouncedDataBytes(const CDataHeader& header);

// The least stored bytes of data (between the ACL and the signature) a
// stored file with this header holds.
uint64_t LeastStoredDataBytes(const CDataHeader& header);

// True when nStoredDataBytes (negative: the file ends before its data
// starts) is at least what the header announces; otherwise false with the
// refusal, sPath added.
bool CheckStoredDataLength(const CDataHeader& header, int64_t nStoredDataBytes, const std::string& sPath,
                           CApiError& error);

}  // namespace extendfs
