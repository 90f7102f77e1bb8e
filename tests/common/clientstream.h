// Test support: a file as a backup client sends it in BackupFileW blocks:
// the version 23 stored-file header, the file's name (UTF-16LE), its ACL
// block and the data, cut into blocks of at most kMaxFileBlock bytes.
//
//   const std::string sStream = ClientStream(sData, "notes.txt", sAcl);
//   for (const std::string& sBlock : ClientStreamBlocks(sStream)) ...
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/storedfile.h"
#include "ombrixapi/records/filetransferrecords.h"

// The header's ACL length: 4 bytes little-endian at bytes 7 to 10 of a
// version 23 header; the ACL follows the name.
inline std::string ClientStream(const std::string& sData, const std::string& sName = "notes.txt",
                                const std::string& sAcl = "")
{
    std::string s = StoredHeaderBytes(23, 0, sData.size(), sName);
    for (size_t n = 0; n < 4; ++n)
        s[7 + n] = static_cast<char>((sAcl.size() >> (8 * n)) & 0xFF);
    return s + sAcl + sData;
}

// The stream's bytes [nFrom, nTo) cut into blocks of at most kMaxFileBlock.
inline std::vector<std::string> ClientStreamBlocks(const std::string& sStream, size_t nFrom = 0,
                                                   size_t nTo = std::string::npos)
{
    std::vector<std::string> blocks;
    nTo = std::min(nTo, sStream.size());
    for (size_t n = nFrom; n < nTo; n += kMaxFileBlock)
        blocks.push_back(sStream.substr(n, std::min<size_t>(kMaxFileBlock, nTo - n)));
    return blocks;
}
