// Where a media writer puts a stored file on its disks, and the sizes its
// file record gives.  Below the request's image folder <buf_dir>[/]<id>:
//   DISK<nnn>/<application>/<bucket>/<directory>/<file>[.<backup time>]
// with the disk number in at least three digits, the bucket
// (directory >> 14) + 1 (an arithmetic shift), the backup time only at item
// level 8.  Every disk that holds a part of a file uses the same relative
// name.  Plain functions of their arguments.
#pragma once

#include <cstdint>
#include <string>

namespace extendfs {
struct CDataHeader;
}

// The directory of a file's part on disk nDisk.
std::string MediaPartDirectory(const std::string& sBufferDir, int64_t nRequestId, int64_t nDisk,
                               int64_t nApplicationId, int64_t nDirectoryId);
// The part file in that directory: the file id, and at item level 8 "."
// and the header's backup time.
std::string MediaPartFileName(const std::string& sDirectory, int64_t nFileId, int nItemLevel, int64_t nBackupTime);
// The header part of a file's restored output as its record counts it: the
// largest header (96), the name in bytes, the ACL stream, and 16 for a
// signature (file flag 0x2000).
int64_t MediaHeaderPartSize(const extendfs::CDataHeader& header);
