#include "qvdelta/fileheaderinterpret.h"

#include <algorithm>

#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "util/unicodeconv.h"

namespace {

constexpr int32_t kInterpretErrorType = 0x301;
constexpr unsigned kInterpretFirstSize = 35;
constexpr unsigned kInterpretSecondSize = 43;

void PutInterpretLE64(unsigned char* p, uint64_t nValue)
{
    for (int n = 0; n < 8; ++n)
        p[n] = static_cast<unsigned char>(nValue >> (8 * n));
}

bool InterpretShort(CApiError& error, int64_t nShortfall)
{
    SetKeyError(error, kInterpretErrorType, "RODOZIRIZ_FAILED_INTERPRET_FILE_HEADER", nShortfall);
    AddCheckpointText(error, __FILE__, __LINE__);
    return false;
}

} // namespace

bool InterpretFileHeader(unsigned char* pBuffer, int64_t nLength, extendfs::CDataHeader& header,
                         std::string& sFileName, CApiError& error, uint32_t nAttributes, int64_t nSize)
{
    const unsigned nAvailable = static_cast<unsigned>(std::clamp<int64_t>(nLength, 0, 0x7fffffff));
    const int nHeader = extendfs::DecodeDataHeader(header, pBuffer, nAvailable, error);
    if (nHeader < 0)
        return InterpretShort(error, nHeader);
    if (nHeader == 0)
        return false;
    if (!header.IsCurrentVersion()) {
        SetKeyError(error, kInterpretErrorType, "QVERR_INVALID_HEADER_INVALID_VERSION");
        AddCheckpointText(error, __FILE__, __LINE__);
        return false;
    }
    if (nAttributes & kInterpretSetSize) {
        const uint64_t nNew = static_cast<uint64_t>(nSize);
        if (header.streamSize != nNew) {
            header.streamSize = nNew;
            PutInterpretLE64(pBuffer + kInterpretSecondSize, nNew);
        }
        if (((nAttributes & kInterpretSizeIsFileSize) || (header.fileFlags & extendfs::kFileFlagSizeFollowsStream)) &&
            header.fileSize != nNew) {
            header.fileSize = nNew;
            PutInterpretLE64(pBuffer + kInterpretFirstSize, nNew);
        }
    }
    const int64_t nNameBytes = header.nameIsUnicode ? 2 * int64_t{header.nameLength} : header.nameLength;
    if (nHeader + nNameBytes > nLength)
        return InterpretShort(error, nLength - nHeader - nNameBytes);
    const char* pName = reinterpret_cast<const char*>(pBuffer + nHeader);
    if (header.nameIsUnicode)
        unicode2str(pName, sFileName, header.nameLength, true);
    else
        sFileName.assign(pName, static_cast<size_t>(nNameBytes));
    return true;
}
