#include "extendfs/storedfileinfo.h"

#include <climits>
#include <cstring>
#include <vector>

#include "extendfs/dataheader.h"
#include "util/lecursor.h"
#include "util/unicodeconv.h"

namespace extendfs {

namespace {

constexpr size_t kInfoUnitBytes = 2;

// The name as Serialize writes it: its UTF-16LE units followed by a 0 unit.
// Returns the number of units before the 0 unit.
int NameUnits(const std::string& sName, std::vector<char>& units)
{
    units.assign(kStoredFileInfoMaxNameUnits * kInfoUnitBytes + kInfoUnitBytes, 0);
    return str2unicode(sName, units.data(), static_cast<int>(kStoredFileInfoMaxNameUnits * kInfoUnitBytes), true);
}

void PutLow32(unsigned char*& p, uint32_t& nRemaining, int64_t nValue)
{
    PutUInt32LE(p, nRemaining, static_cast<uint32_t>(static_cast<uint64_t>(nValue)));
}

}  // namespace

void CStoredFileInfo::Init()
{
    *this = CStoredFileInfo();
}

void CStoredFileInfo::SetFromHeader(const CDataHeader& header, int64_t nFileId, int64_t nGeneration,
                                    const std::string& sName)
{
    Init();
    FileId = nFileId;
    Attributes = header.fileAttributes;
    BackupTime = header.backupTime;
    Flags = static_cast<int64_t>(header.fileFlags);
    FileSize = static_cast<int64_t>(header.fileSize);
    StreamSize = static_cast<int64_t>(header.streamSize);
    FileTimeLow = header.modifyTimeLow;
    FileTimeHigh = header.modifyTimeHigh;
    Generation = nGeneration;
    HeaderFlags = static_cast<int64_t>(header.headerFlags);
    std::memcpy(Iv, header.encryptIv, sizeof(Iv));
    Name = sName;
}

size_t CStoredFileInfo::GetSerializedSize() const
{
    std::vector<char> units;
    return kStoredFileInfoFixedSize + kInfoUnitBytes * (static_cast<size_t>(NameUnits(Name, units)) + 1);
}

size_t CStoredFileInfo::Serialize(unsigned char* pOut, size_t nSize) const
{
    std::vector<char> units;
    const size_t nUnits = static_cast<size_t>(NameUnits(Name, units));
    const size_t nTotal = kStoredFileInfoFixedSize + kInfoUnitBytes * (nUnits + 1);
    if (pOut == nullptr || nSize < nTotal)
        return 0;
    unsigned char* p = pOut;
    uint32_t nRemaining = static_cast<uint32_t>(nTotal);
    PutLow32(p, nRemaining, FileId);
    PutLow32(p, nRemaining, static_cast<int64_t>(Attributes));
    PutLow32(p, nRemaining, BackupTime);
    PutLow32(p, nRemaining, Flags);
    PutUInt64LE(p, nRemaining, static_cast<uint64_t>(FileSize));
    PutUInt64LE(p, nRemaining, static_cast<uint64_t>(StreamSize));
    PutLow32(p, nRemaining, static_cast<int64_t>(FileTimeLow));
    PutLow32(p, nRemaining, static_cast<int64_t>(FileTimeHigh));
    PutLow32(p, nRemaining, Generation);
    PutLow32(p, nRemaining, Extra1);
    PutLow32(p, nRemaining, Extra2);
    PutLow32(p, nRemaining, HeaderFlags);
    std::memcpy(p, Iv, sizeof(Iv));
    p += sizeof(Iv);
    std::memcpy(p, units.data(), kInfoUnitBytes * (nUnits + 1));
    return nTotal;
}

size_t CStoredFileInfo::Parse(const unsigned char* pBytes, size_t nLength)
{
    if (pBytes == nullptr || nLength < kStoredFileInfoFixedSize + kInfoUnitBytes)
        return 0;
    // The name's 0 unit, looked for inside the input only (a name of more
    // units than an int counts is refused too).
    size_t nUnits = 0;
    for (;;) {
        const size_t nAt = kStoredFileInfoFixedSize + kInfoUnitBytes * nUnits;
        if (nAt + kInfoUnitBytes > nLength || nUnits >= static_cast<size_t>(INT_MAX))
            return 0;
        if (pBytes[nAt] == 0 && pBytes[nAt + 1] == 0)
            break;
        ++nUnits;
    }
    CStoredFileInfo info;
    const unsigned char* p = pBytes;
    uint32_t nRemaining = static_cast<uint32_t>(kStoredFileInfoFixedSize);
    uint64_t nFileSize = 0;
    uint64_t nStreamSize = 0;
    GetInt32LEToInt64(p, nRemaining, info.FileId);
    GetUInt32LE(p, nRemaining, info.Attributes);
    GetInt32LEToInt64(p, nRemaining, info.BackupTime);
    GetInt32LEToInt64(p, nRemaining, info.Flags);
    GetUInt64LE(p, nRemaining, nFileSize);
    GetUInt64LE(p, nRemaining, nStreamSize);
    GetUInt32LE(p, nRemaining, info.FileTimeLow);
    GetUInt32LE(p, nRemaining, info.FileTimeHigh);
    GetInt32LEToInt64(p, nRemaining, info.Generation);
    GetInt32LEToInt64(p, nRemaining, info.Extra1);
    GetInt32LEToInt64(p, nRemaining, info.Extra2);
    GetInt32LEToInt64(p, nRemaining, info.HeaderFlags);
    GetBytes(p, nRemaining, info.Iv, sizeof(info.Iv));
    info.FileSize = static_cast<int64_t>(nFileSize);
    info.StreamSize = static_cast<int64_t>(nStreamSize);
    unicode2str(reinterpret_cast<const char*>(pBytes + kStoredFileInfoFixedSize), info.Name,
                static_cast<int>(nUnits), true);
    *this = std::move(info);
    return kStoredFileInfoFixedSize + kInfoUnitBytes * (nUnits + 1);
}

}  // namespace extendfs
