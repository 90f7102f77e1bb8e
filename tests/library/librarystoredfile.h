// A stored generation as the library tests write it (a version-23 or
// version-12 header, name, ACL and plain data).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/storedfile.h"
#include "extendfs/dataheader.h"

struct StoredFile {
    int nVersion = 23;             // 12: 8-bit name, 56-byte header
    uint64_t nFlags = 0;
    std::string sName = "report.txt";
    Bytes acl;
    Bytes data;
    bool bSecondCipher = false;    // 96-byte header with a second cipher pair

    Bytes Bytes_() const
    {
        extendfs::CDataHeader h;
        extendfs::InitDataHeader(h);
        h.version = static_cast<uint8_t>(nVersion);
        h.encryptionType = 1;
        h.aclLength = acl.size();
        h.fileFlags = nFlags;
        h.fileAttributes = 0x20;
        h.fileTime1Low = 0x11223344;
        h.modifyTimeLow = 0x55667788;
        h.fileSize = data.size();
        h.streamSize = data.size() + acl.size();
        h.backupTime = 1700000000;
        for (int n = 0; n < 16; ++n)
            h.encryptIv[n] = static_cast<unsigned char>(n + 1);
        h.secondEncryptionType = h.encryptionType;
        std::memcpy(h.secondIv, h.encryptIv, 16);
        if (bSecondCipher) {
            h.headerFlags = extendfs::kHeaderFlagSecondCipher;
            h.secondEncryptionType = 7;
            std::memset(h.secondIv, 0x5A, 16);
        }
        // Flag 0x2000: a 16-byte signature follows the data.
        const Bytes signature((nFlags & 0x2000) != 0 ? 16 : 0, 0x5C);
        return StoredFileOf(h, sName, Concat(Concat(acl, data), signature));
    }
};
