#include "extendfs/announceddata.h"

#include <algorithm>

#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"

namespace extendfs {

namespace {

constexpr int32_t kAnnouncedErrorType = 0x301;

bool RefuseShortFile(const std::string& sPath, CApiError& error)
{
    SetKeyError(error, kAnnouncedErrorType, "FILE_SIZE_NOT_MATCH_ERR");
    if (!sPath.empty())
        AddPathText(error, sPath.c_str());
    return false;
}

}  // namespace

uint64_t AnnouncedDataBytes(const CDataHeader& header)
{
    if ((header.fileAttributes & kFileAttributeSparse) != 0)
        return 0;
    const uint64_t nStream = header.streamSize > header.aclLength ? header.streamSize - header.aclLength : 0;
    return std::min(header.fileSize, nStream);
}

uint64_t LeastStoredDataBytes(const CDataHeader& header)
{
    const uint64_t nAnnounced = AnnouncedDataBytes(header);
    if (header.compressionType == 0)
        return nAnnounced;
    return nAnnounced > 0 ? 1 : 0;
}

bool CheckStoredDataLength(const CDataHeader& header, int64_t nStoredDataBytes, const std::string& sPath,
                           CApiError& error)
{
    // A file that ends before its data starts (inside its ACL, or with no
    // room left for its signature) is short whatever it announces.
    if (nStoredDataBytes >= 0 && static_cast<uint64_t>(nStoredDataBytes) >= LeastStoredDataBytes(header))
        return true;
    return RefuseShortFile(sPath, error);
}

}  // namespace extendfs
