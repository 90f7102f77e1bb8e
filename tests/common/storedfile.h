// Test support: stored files as the server and the backup clients write
// them: the data header through the server's own encoder
// (extendfs::CDataHeader::Encode), the name in the layout of the header's
// version (UTF-16LE for versions 10, 11, 22 and 23, 8-bit for 12 and 56;
// ASCII names), then the body (ACL, data, signature: whatever the test puts
// after the name).  Every function gives its bytes as Bytes or as a
// std::string, as the caller asks.
//
//   extendfs::CDataHeader h = NoCipherHeader(data.size());
//   h.fileFlags = extendfs::kFileFlagSigned;
//   const Bytes stored = StoredFileOf(h, "report.txt", Concat(data, signature));
//   WriteFileBytes(Path("loc1/" + sLogical), stored);      // common/filetree.h
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/bytes.h"
#include "extendfs/checksummedblock.h"
#include "extendfs/dataheader.h"
#include "extendfs/deltaheader.h"

// The header tests start from: InitDataHeader's (version 23), no cipher on
// either pair (so that a header written as the server writes it has 79
// bytes), nFileSize bytes of file and as many of stream.
inline extendfs::CDataHeader NoCipherHeader(uint64_t nFileSize = 0)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.encryptionType = 1;
    h.secondEncryptionType = 1;
    h.fileSize = nFileSize;
    h.streamSize = nFileSize;
    return h;
}

// The header's bytes: with bKeepVersion in its own version's layout, else
// as the server writes a header (version 23, 96 bytes when the second
// cipher pair differs from the first); see CDataHeader::Encode.  Throws
// std::logic_error for a header that does not encode (a failure of the
// case that asked for it; the benchmarks link no test framework).
template <class Out = Bytes>
Out EncodeStoredHeader(const extendfs::CDataHeader& h, bool bKeepVersion = true)
{
    unsigned char bytes[128] = {};
    const int n = h.Encode(bytes, sizeof(bytes), bKeepVersion);
    if (n <= 0)
        throw std::logic_error("the data header does not encode");
    return Out(bytes, bytes + n);
}

// Whether a stored file of the layout version carries its name as UTF-16LE.
inline bool StoredNameIsWide(int nVersion) { return nVersion != 12 && nVersion != 56; }

// The name as a stored file of the version carries it (ASCII characters).
template <class Out = Bytes>
Out StoredName(const std::string& sName, int nVersion = extendfs::kCurrentDataHeaderVersion)
{
    Out out;
    for (char c : sName) {
        out.push_back(static_cast<typename Out::value_type>(c));
        if (StoredNameIsWide(nVersion))
            out.push_back(0);
    }
    return out;
}

// A stored file: the header with nameLength set to the name's characters
// (written as EncodeStoredHeader writes it; the name in the layout of the
// version written), the name, then the body.  aclLength and the sizes are
// the caller's: they may announce more or less than the body holds.
template <class Out>
Out StoredFileOf(extendfs::CDataHeader h, const std::string& sName, const Out& body, bool bKeepVersion = true)
{
    h.nameLength = static_cast<uint16_t>(sName.size());
    Out out = EncodeStoredHeader<Out>(h, bKeepVersion);
    const Out name = StoredName<Out>(sName, bKeepVersion ? h.version : extendfs::kCurrentDataHeaderVersion);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline std::string StoredFileOf(const extendfs::CDataHeader& h, const std::string& sName, const char* pszBody,
                              bool bKeepVersion = true)
{
    return StoredFileOf(h, sName, std::string(pszBody), bKeepVersion);
}

// The header and name alone.
inline Bytes StoredFileOf(const extendfs::CDataHeader& h, const std::string& sName, bool bKeepVersion = true)
{
    return StoredFileOf(h, sName, Bytes(), bKeepVersion);
}

// The header of layout nVersion (any byte, known or not; header flags for
// version 23: 8 makes it 96 bytes, else 79) with no cipher, nFlags, nFileSize
// bytes of file and of stream, backed up at 1700000000, followed by its
// name: for the readers of headers and names.
inline std::string StoredHeaderBytes(int nVersion, uint32_t nFlags, uint64_t nFileSize, const std::string& sName,
                                     uint32_t nHeaderFlags = 0)
{
    extendfs::CDataHeader h;
    extendfs::InitDataHeader(h);
    h.version = static_cast<uint8_t>(nVersion);
    h.encryptionType = 1;
    h.fileFlags = nFlags;
    h.fileSize = nFileSize;
    h.streamSize = nFileSize;
    h.backupTime = 1700000000;
    h.headerFlags = nHeaderFlags;
    return StoredFileOf(h, sName, std::string());
}

// The end of a stored file in delta-chain form as far as a header check
// reads it: a kind-2 delta header (made against nPrevious at
// nPreviousTime; no blocks, no block index) and the 8-byte little-endian
// length of what precedes it from the delta header on (48 bytes in all).
inline std::string DeltaTailBytes(int64_t nPrevious = 0, int64_t nPreviousTime = 0)
{
    extendfs::CDeltaHeader delta;
    extendfs::InitDeltaHeader(delta);
    delta.previousId = nPrevious;
    delta.previousBackupTime = nPreviousTime;
    delta.hasPreviousBackupTime = true;
    std::string s(40, '\0');
    if (delta.EncodeKind2(reinterpret_cast<unsigned char*>(s.data()), 40) != 40)
        throw std::logic_error("delta header does not encode");
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(i == 0 ? 40 : 0));
    return s;
}

// The server's default data header (InitDataHeader) with no cipher on the
// first pair, nData bytes of file and of stream, backed up at nBackupTime,
// as the server writes it (the second pair differs: 96 bytes).
inline std::string EncodedDataHeader(size_t nData, int64_t nBackupTime)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.backupTime = nBackupTime;
    header.fileSize = nData;
    header.streamSize = nData;
    return EncodeStoredHeader<std::string>(header, false);
}

// The bytes of a checksummed block (version 1, kind 1) around sPayload as
// a stored item carries it in its ACL area: 20 + the padded payload.
inline std::string ChecksummedBlockOf(const std::string& sPayload)
{
    extendfs::CChecksummedBlock block;
    extendfs::InitChecksummedBlock(block);
    if (!block.SetPayload(sPayload.data(), sPayload.size()))
        throw std::logic_error("payload too long for a checksummed block");
    std::string sBytes(static_cast<size_t>(block.storedLength) + 32, '\0');
    if (block.Encode(reinterpret_cast<unsigned char*>(sBytes.data()), static_cast<unsigned>(sBytes.size())) <= 0)
        throw std::logic_error("checksummed block does not encode");
    sBytes.resize(20 + static_cast<size_t>(block.storedLength));
    return sBytes;
}
