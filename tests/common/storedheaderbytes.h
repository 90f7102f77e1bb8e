// Test support: the bytes of a stored file's data header and name, as the
// server and the backup clients write them (little-endian; version 12 and
// 56 with an 8-bit name, 10, 11, 22 and 23 with a UTF-16LE name; version 23
// with header flag 8 is 96 bytes, else 79); EncodedDataHeader, a header as
// the server's own encoder writes it.
#pragma once

#include <cstdint>
#include <string>

#include "extendfs/dataheader.h"

inline std::string StoredHeaderBytes(int nVersion, uint32_t nFlags, uint64_t nFileSize, const std::string& sName,
                                     uint32_t nHeaderFlags = 0)
{
    const bool bLong = nVersion == 22 || nVersion == 23;
    const bool bWide = nVersion != 12 && nVersion != 56;
    const size_t nP = bLong ? 11 : 8;
    size_t nSize = bLong ? 59 : 56;
    if (nVersion == 23)
        nSize = (nHeaderFlags & 8) != 0 ? 96 : 79;
    std::string s(nSize, '\0');
    auto put = [&s](size_t nAt, uint64_t nValue, size_t nBytes) {
        for (size_t n = 0; n < nBytes; ++n)
            s[nAt + n] = static_cast<char>((nValue >> (8 * n)) & 0xFF);
    };
    s[0] = 'Q';
    s[1] = 'V';
    s[2] = static_cast<char>(nVersion);
    s[4] = 1;  // no cipher
    put(5, sName.size(), bLong ? 2 : 1);
    put(nP, nFlags, 4);
    put(nP + 24, nFileSize, 8);
    put(nP + 32, nFileSize, 8);
    put(nP + 40, 1700000000, 4);
    if (nVersion == 23)
        put(nP + 48, nHeaderFlags, 4);
    for (char c : sName) {
        s += c;
        if (bWide)
            s += '\0';
    }
    return s;
}

// The server's default data header (extendfs::CDataHeader) with no cipher,
// nData bytes of file and of stream, backed up at nBackupTime; empty when
// it does not encode.
inline std::string EncodedDataHeader(size_t nData, int64_t nBackupTime)
{
    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.encryptionType = 1;
    header.backupTime = nBackupTime;
    header.fileSize = nData;
    header.streamSize = nData;
    unsigned char bytes[128] = {};
    const int nHeader = header.Encode(bytes, sizeof(bytes), false);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(nHeader > 0 ? nHeader : 0));
}
