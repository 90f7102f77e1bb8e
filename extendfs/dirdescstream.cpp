// The directory description over the enciphered file stream: copies of
// stored directories outside the storage locations.
#include <algorithm>
#include <vector>

#include "extendfs/dirdesc.h"
#include "ombrixapi/apierror.h"
#include "platform/platformfs.h"
#include "system/streams/encfilestream.h"

namespace {

constexpr unsigned kReadFlags = CQvBinaryFileStream::OPEN_READ | 0x04;
constexpr unsigned kWriteFlags = CQvBinaryFileStream::OPEN_WRITE | 0x04;

// Adds the path unless the error names it already (the stream names it when
// its header step fails).
void AddPath(CApiError& error, const std::string& sPath)
{
    if (error.m_sText.find(sPath) == std::string::npos)
        error.AddErrorText(sPath.c_str(), false);
}

}  // namespace

bool CDirDesc::LoadFromEncStream(const std::string& sDirectory, CApiError& error, const unsigned char* pKey,
                                 uint32_t nKeyLength)
{
    Clear();
    const std::string sPath = GetDirDescPath(sDirectory);
    CQvEncFileStream stream(pKey, nKeyLength);
    if (!stream.Open(sPath.c_str(), kReadFlags, error))
        return AddPath(error, sPath), false;
    const int64_t nSize = stream.GetDataSize();
    std::vector<unsigned char> data(static_cast<size_t>(std::clamp<int64_t>(nSize, 0, kMaxReadSize)));
    // The stream reads what one call of the file gives; go on until the
    // buffer is full or the file ends.
    size_t nHave = 0;
    bool bOk = true;
    while (bOk && nHave < data.size()) {
        bOk = stream.Read(data.data() + nHave, static_cast<uint32_t>(data.size() - nHave), error);
        if (bOk && stream.GetLastCount() <= 0)
            break;
        if (bOk)
            nHave += static_cast<size_t>(stream.GetLastCount());
    }
    CApiError closeError;
    if (!stream.Close(closeError) && bOk) {
        error = closeError;
        bOk = false;
    }
    if (!bOk || !ParseFile(data.data(), nHave, error)) {
        AddPath(error, sPath);
        return false;
    }
    return true;
}

bool CDirDesc::SaveToEncStream(const std::string& sDirectory, CApiError& error, const unsigned char* pKey,
                               uint32_t nKeyLength) const
{
    const std::string sPath = GetDirDescPath(sDirectory);
    const std::string sNewPath = sPath + ".new";
    const std::vector<unsigned char> file = BuildFile(3);
    CQvEncFileStream stream(pKey, nKeyLength);
    if (!stream.Open(sNewPath.c_str(), kWriteFlags, error))
        return AddPath(error, sPath), false;
    bool bOk = stream.Write(file.data(), static_cast<uint32_t>(file.size()), error);
    CApiError closeError;
    if (!stream.Close(closeError) && bOk) {
        error = closeError;
        bOk = false;
    }
    if (bOk)
        bOk = platformfs::FileRename(sPath.c_str(), sNewPath.c_str(), error);
    if (!bOk) {
        CApiError ignored;
        platformfs::FileDelete(sNewPath.c_str(), ignored);
        AddPath(error, sPath);
    }
    return bOk;
}
