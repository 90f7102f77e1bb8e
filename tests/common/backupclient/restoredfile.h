// A restored file written out as the test backup client writes it: the
// bytes decoded from the client stream the server sent (the key chosen by
// the data header's flags), then the modification time and the attributes
// from the data header.  Of the attributes only read-only has a meaning
// here: the file loses its write permissions.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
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

// One restored file written while its stream arrives: each piece is
// decoded and written as it comes, so only the decoder's state is held.
// Open, Feed as often as pieces arrive, then Finish (the time and the
// attributes) or Abort.  A stream that does not decode, a Finish before
// the stream's end and an Abort all remove the file: it is never left with
// wrong bytes and right times.  One thread at a time.
class CRestoredFileWriter {
public:
    CRestoredFileWriter(CClientCompressors& codecs, const SClientKeys& keys);
    ~CRestoredFileWriter();   // an unfinished file is removed
    CRestoredFileWriter(const CRestoredFileWriter&) = delete;
    CRestoredFileWriter& operator=(const CRestoredFileWriter&) = delete;

    // Creates (or replaces) sPath.  False with sWhy when it cannot be made.
    bool Open(const std::string& sPath, std::string& sWhy);
    // Decodes and writes the piece.  False with sWhy (the file removed).
    bool Feed(const unsigned char* p, size_t n, std::string& sWhy);
    // The stream is whole: the last bytes, the header's time and
    // attributes.  False with sWhy (the file removed).
    bool Finish(extendfs::CDataHeader& header, std::string& sWhy);
    // Removes the file (nothing when none is open).
    void Abort();

private:
    bool Fail(std::string& sWhy);
    // The decoder's call with the file as its sink.
    template <class F>
    bool Decode(F&& call);

    CClientCompressors& m_Codecs;
    const SClientKeys& m_Keys;
    std::string m_sPath;
    std::ofstream m_Out;
    std::unique_ptr<CClientStreamDecoder> m_pDecoder;
};

// The blocks of a range of a delta-coded file as the server sends them in
// block mode: the header piece (the data header, the 16-byte signature when
// bSigned, the ACL), then per block its type byte, cipher type, 32-bit
// stored size, 64-bit block number (little-endian) and the stored block.
// Each block deciphered and decompressed into blocks[number].  False with
// sWhy when a record is cut or a block does not decode.
bool DecodeBlockRecords(CClientCompressors& codecs, const SClientKeys& keys, const Bytes& stream, bool bSigned,
                        std::map<int64_t, Bytes>& blocks, std::string& sWhy);

}  // namespace backupclient
