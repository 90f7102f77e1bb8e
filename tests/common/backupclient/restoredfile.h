// A restored file written out as the test backup client writes it: the
// bytes decoded from the client stream the server sent (the key chosen by
// the data header's flags), then the modification time and the attributes
// from the data header.  Of the attributes only read-only has a meaning
// here: the file loses its write permissions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "clientcodec.h"
#include "clientstream.h"
#include "common/bytes.h"
#include "extendfs/dataheader.h"

namespace backupclient {

// Attribute bit of the data header: the file is read-only.
constexpr uint32_t kAttributeReadOnly = 0x1;

// Seconds since 1970 of a Windows file time (100-ns ticks since 1601),
// rounded down.
int64_t UnixFromWindowsFileTime(uint64_t nFileTime);
// The header's modification time in seconds since 1970.
int64_t HeaderModifyTime(const extendfs::CDataHeader& header);

// The attributes of a file on disk as the client sends them.
uint32_t FileAttributesOf(const std::string& sPath);

// Decodes the whole stream into sPath (created or replaced), then sets the
// header's time and attributes.  False with sWhy when the stream does not
// decode (a cut or damaged stream never leaves a file with wrong bytes and
// right times) or the file cannot be written.
bool WriteRestoredFile(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& stream,
                       const std::string& sPath, extendfs::CDataHeader& header, std::string& sWhy);

// The blocks of a range of a delta-coded file as the server sends them in
// block mode: the header piece (the data header, the 16-byte signature when
// bSigned, the ACL), then per block its type byte, cipher type, 32-bit
// stored size, 64-bit block number (little-endian) and the stored block.
// Each block deciphered and decompressed into blocks[number].  False with
// sWhy when a record is cut or a block does not decode.
bool DecodeBlockRecords(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& stream, bool bSigned,
                        std::map<int64_t, Bytes>& blocks, std::string& sWhy);

}  // namespace backupclient
