// The record of one stored file generation that the backup hands to the
// after-backup library processing: which generation, how large, when it was
// backed up, what it links to and how the client marked it.
#pragma once

#include <cstdint>

struct StoredFileRecord {
    // account, client, backup set, application, directory, file, generation
    int64_t ids[7] = {};
    // The header's first size field (the file's size).
    int64_t nSize = 0;
    // The header's backup time (seconds since 1970).
    int64_t nBackupTime = 0;
    // The library link of the header, or -1 when none is given.
    int64_t nLinkId = -1;
    // The client's attribute flags of the file (32 bits used).
    uint32_t nAttributeFlags = 0;
    // The 16 bytes the client sent behind the file's data.
    unsigned char trailer[16] = {};
    // The file's 16-byte digest.
    unsigned char digest[16] = {};
};
