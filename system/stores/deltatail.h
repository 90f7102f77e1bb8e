// The tail of a delta or master generation, read backwards from the end of
// the stored file: the optional 16-byte signature (file flag 0x2000), before
// it the size word S of the delta info block (8 bytes little-endian for
// delta kind 2, else 4 bytes taken as unsigned), before that the block of S
// bytes, which begins with the delta header (16, 36 or 40 bytes for delta
// kinds 0, 1 and 2).  No state; any thread.
#pragma once

#include <cstdint>

#include "extendfs/binaryfile.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"

class CApiError;

namespace storeditems {

// Locates and decodes the delta header of the reader's file, whose data
// header is header (the caller has checked its delta bits).  On success
// rnInfoFromEnd is the distance of the info block's start from the end of
// the file and the reader stands behind the delta header.
// Failures: a failed seek keeps the reader's error; a short size word
// "QVERR_SHORT_DELTA_BLOCK_SIZE"; S negative (an 8-byte word with its top
// bit set) or above the file's size "RODOZIRIZ_INVALID_DELTA_INFO_SIZE"
// with S; a short delta header "QVERR_SHORT_DELTA_HEADER"; a header the
// decoder refuses keeps the decoder's error, or
// "RODOZIRIZ_INVALID_DELTA_HEADER" when it set none.  With bKeepOwnError
// the three keys of this function are set only when the failed read or
// decode left no error of its own.
bool ReadDeltaTail(QvDataReader& reader, const extendfs::CDataHeader& header, extendfs::CDeltaHeader& delta,
                   int64_t& rnInfoFromEnd, CApiError& error, bool bKeepOwnError);

}  // namespace storeditems
