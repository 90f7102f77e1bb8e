/*
 * Builds the path of a stored file's part on a media disk and adds up the header bytes that its
 * record counts.
 */
#include "activity/media/mediapartfiles.h"

#include <cstdio>

#include "activity/media/mediaorderactivities.h"
#include "extendfs/dataheader.h"

namespace mediapartfiles {
namespace {

constexpr int kBucketShift = 14;
constexpr int64_t kLargestHeader = 96;
constexpr int64_t kSignatureBytes = 16;
constexpr int kLevelWithBackupTime = 8;

}  // namespace
}  // namespace mediapartfiles

std::string MediaPartDirectory(const std::string& sBufferDir, int64_t nRequestId, int64_t nDisk,
                               int64_t nApplicationId, int64_t nDirectoryId)
{
    // Four 64-bit numbers of at most 20 characters each, plus the fixed text and the final zero,
    // fit well within 128 bytes.
    char szTail[128];
    // Directory 40000 falls into bucket (40000 >> 14) + 1 = 3, so on disk 1 with application 5 the
    // tail is "/DISK001/5/3/40000". One bucket covers 16,384 consecutive directory ids.
    std::snprintf(szTail, sizeof szTail, "/DISK%03lld/%lld/%lld/%lld", static_cast<long long>(nDisk),
                  static_cast<long long>(nApplicationId),
                  static_cast<long long>((nDirectoryId >> mediapartfiles::kBucketShift) + 1),
                  static_cast<long long>(nDirectoryId));
    return MediaOrderImagePath(sBufferDir, nRequestId) + szTail;
}

std::string MediaPartFileName(const std::string& sDirectory, int64_t nFileId, int nItemLevel, int64_t nBackupTime)
{
    std::string sName = sDirectory + "/" + std::to_string(nFileId);
    // File 9 with backup time 100 is named "9.100" at level 8 and "9" at other levels.
    if (nItemLevel == mediapartfiles::kLevelWithBackupTime)
        sName += "." + std::to_string(nBackupTime);
    return sName;
}

int64_t MediaHeaderPartSize(const extendfs::CDataHeader& header)
{
    // A Unicode name takes two bytes a unit. With 10 units, an ACL of 100 bytes and a signature,
    // the result is 96 + 20 + 100 + 16 = 232.
    const int64_t nNameBytes = static_cast<int64_t>(header.nameLength) << (header.nameIsUnicode ? 1 : 0);
    int64_t nSize = mediapartfiles::kLargestHeader + nNameBytes + static_cast<int64_t>(header.aclLength);
    if ((header.fileFlags & extendfs::kFileFlagSigned) != 0)
        nSize += mediapartfiles::kSignatureBytes;
    return nSize;
}
