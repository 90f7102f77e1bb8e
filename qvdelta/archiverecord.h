// The record that opens the archive stream (output type 5) of a stored
// generation: the file's id, name, header values and ACL in the layout the
// archive sender reads.  All integers little-endian.
//
//   0  "ZEK"          3  2, or 3 when header flag 8 (second cipher pair) is set
//   4  0 (3 bytes)    7  file id (low 32 bits)
//   11 the wide-ACL-text flag (1 byte)              12 0 (3 bytes)
//   15 L: length of the UTF-8 file name (4)         19 the name (L bytes)
//   then: compression type (1), cipher type (1), file flags (4), attributes
//   (4), backup time (4), first time high (4), first time low (4),
//   modification time high (4), modification time low (4), file size (8),
//   stream size (8), 5 (1), header flags (4), IV (16), with header flag 8 the
//   second cipher type (1) and second IV (16), the ACL length (4);
//   then the ACL bytes and, once the whole ACL is written, 8 zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"

// Zero bytes that close the record after the last ACL byte.
constexpr size_t kArchiveRecordTrailer = 8;

// Appends the record up to and including the ACL length to out.  header is
// the stored header with its flags already rewritten for the stream; sName
// is the file name as UTF-8 (no terminator is written).
void AppendArchiveRecordHead(std::string& out, const extendfs::CDataHeader& header, int64_t nFileId,
                             const std::string& sName);
