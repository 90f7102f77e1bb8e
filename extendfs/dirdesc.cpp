/*
 * Turns a directory description into bytes and back, and reads or replaces its file through the
 * bound extended file system. Loading opens the file, reads a bounded part into memory and passes
 * it to ParseFile, which checks header, length and checksum before ParseBody fills the fields.
 * Saving runs the other way: SerializeBody lays out the body, BuildFile puts the header before it,
 * and a writer commits the result. Both directions rely on the same order of fields, so a layout
 * change has to be made on both sides and in the size helpers.
 */
#include "extendfs/dirdesc.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"

namespace {

constexpr int kDirDescHeaderSize = 7;
constexpr int kDirDescHeaderSizeV3 = 11;
constexpr int kDirDescFlagsCarried = extendfs::ExtendBinaryFile::FLAG_CARRIED;

void DirDescPut(std::vector<unsigned char>& out, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        out.push_back(static_cast<unsigned char>(nValue >> (8 * i)));
}

void DirDescPut(unsigned char* pOut, uint64_t nValue, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        pOut[i] = static_cast<unsigned char>(nValue >> (8 * i));
}

uint64_t DirDescGet(const unsigned char* pIn, int nBytes)
{
    uint64_t nValue = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        nValue = (nValue << 8) | pIn[i];
    return nValue;
}

int32_t DirDescGetInt32(const unsigned char* pIn)
{
    return static_cast<int32_t>(static_cast<uint32_t>(DirDescGet(pIn, 4)));
}

// Bytes of the flags field and of the statistics block in a body.
int DirDescFlagsSize(int nVersion)
{
    return nVersion == 3 ? 4 : 1;
}
int DirDescStatsSize(int nVersion)
{
    return nVersion == 1 ? CDirStats::kShortSize : CDirStats::kLongSize;
}
// Fixed part of the body: flags, three header values, statistics, trailer.
int DirDescFixedBodySize(int nVersion)
{
    // Gives 113, 133 and 136 bytes for versions 1, 2 and 3. Version 1 shows how kMinFileSize
    // arises: 113 plus three terminators plus the 7-byte header is 123.
    return DirDescFlagsSize(nVersion) + 12 + DirDescStatsSize(nVersion) + 20;
}

void DirDescAddPath(CApiError& error, const std::string& sPath)
{
    error.AddErrorText(sPath.c_str(), false);
}

}  // namespace

int CDirStats::Encode(unsigned char* pOut, bool bLongForm) const
{
    // The values lie group by group, so the short form is not a prefix of the long one:
    // secondSizes starts at byte 32 with four categories and at byte 40 with five.
    const int nGroups = bLongForm ? 5 : 4;
    unsigned char* p = pOut;
    for (int i = 0; i < nGroups; ++i, p += 8)
        DirDescPut(p, static_cast<uint64_t>(firstSizes[i]), 8);
    for (int i = 0; i < nGroups; ++i, p += 8)
        DirDescPut(p, static_cast<uint64_t>(secondSizes[i]), 8);
    for (int i = 0; i < nGroups; ++i, p += 4)
        DirDescPut(p, static_cast<uint64_t>(counts[i]), 4);
    return bLongForm ? kLongSize : kShortSize;
}

int CDirStats::Decode(const unsigned char* pIn, bool bLongForm)
{
    const int nGroups = bLongForm ? 5 : 4;
    const unsigned char* p = pIn;
    for (int i = 0; i < nGroups; ++i, p += 8)
        firstSizes[i] = static_cast<int64_t>(DirDescGet(p, 8));
    for (int i = 0; i < nGroups; ++i, p += 8)
        secondSizes[i] = static_cast<int64_t>(DirDescGet(p, 8));
    for (int i = 0; i < nGroups; ++i, p += 4)
        counts[i] = DirDescGetInt32(p);
    return bLongForm ? kLongSize : kShortSize;
}

// The pointer is kept but not owned. The conversions to and from bytes do not use it; Load and
// Save need it non-null and alive.
CDirDesc::CDirDesc(extendfs::CExtendFSManager* pFS) : m_pFS(pFS) {}

void CDirDesc::Clear()
{
    flags = 0;
    syncTime = headerValue2 = headerValue3 = 0;
    stats = CDirStats();
    std::fill(std::begin(trailerValues), std::end(trailerValues), 0);
    text1.clear();
    text2.clear();
    text3.clear();
}

int CDirDesc::BodySize(int nVersion) const
{
    return DirDescFixedBodySize(nVersion) + static_cast<int>(text1.size() + text2.size() + text3.size()) + 3;
}

int CDirDesc::FileSize(int nVersion) const
{
    return (nVersion == 3 ? kDirDescHeaderSizeV3 : kDirDescHeaderSize) + BodySize(nVersion);
}

int CDirDesc::SerializeBody(std::vector<unsigned char>& out, int nVersion) const
{
    const size_t nStart = out.size();
    DirDescPut(out, flags & 0xFF, DirDescFlagsSize(nVersion));
    DirDescPut(out, static_cast<uint64_t>(syncTime), 4);
    DirDescPut(out, static_cast<uint64_t>(headerValue2), 4);
    DirDescPut(out, static_cast<uint64_t>(headerValue3), 4);
    unsigned char block[CDirStats::kLongSize];
    const int nStats = stats.Encode(block, nVersion != 1);
    out.insert(out.end(), block, block + nStats);
    for (int64_t nValue : trailerValues)
        DirDescPut(out, static_cast<uint64_t>(nValue), 4);
    for (const std::string* pText : {&text1, &text2, &text3}) {
        // A text must not contain a zero byte: reading would end it there and take the rest as the
        // next text.
        out.insert(out.end(), pText->begin(), pText->end());
        out.push_back(0);
    }
    return static_cast<int>(out.size() - nStart);
}

int CDirDesc::ParseBody(const unsigned char* pIn, int nLength, int nVersion)
{
    if (nVersion < 1 || nVersion > 3 || pIn == nullptr || nLength < DirDescFixedBodySize(nVersion)) {
        Clear();
        return -1;
    }
    const int nFixed = DirDescFixedBodySize(nVersion);
    const unsigned char* p = pIn;
    flags = DirDescGet(p, DirDescFlagsSize(nVersion)) & 0xFF;
    p += DirDescFlagsSize(nVersion);
    syncTime = DirDescGetInt32(p);
    headerValue2 = DirDescGetInt32(p + 4);
    headerValue3 = DirDescGetInt32(p + 8);
    p += 12;
    // Version 1 leaves the fifth category as it was, which is 0 after the Clear in ParseFile but
    // an old value when a used record is parsed directly.
    p += stats.Decode(p, nVersion != 1);
    for (int64_t& nValue : trailerValues) {
        nValue = DirDescGetInt32(p);
        p += 4;
    }
    const unsigned char* pEnd = pIn + nLength;
    // A missing terminator ends the text at pEnd and leaves p there, so the texts after it come
    // out empty: the bytes a, b, 0, c give "ab", "c" and an empty third text. Bytes after the
    // third terminator are ignored.
    for (std::string* pText : {&text1, &text2, &text3}) {
        const unsigned char* pStop = std::find(p, pEnd, 0);
        pText->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(pStop - p));
        p = pStop < pEnd ? pStop + 1 : pEnd;
    }
    return nFixed;
}

std::vector<unsigned char> CDirDesc::BuildFile(int nVersion) const
{
    std::vector<unsigned char> body;
    SerializeBody(body, nVersion);
    std::vector<unsigned char> file = {'Q', 'V', static_cast<unsigned char>(nVersion)};
    DirDescPut(file, body.size(), 4);
    if (nVersion == 3)
        DirDescPut(file, crc32(0, body.data(), static_cast<uInt>(body.size())), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool CDirDesc::ParseFile(const unsigned char* pData, size_t nSize, CApiError& error)
{
    // Clearing before the first check is what leaves the fields empty on every refusal below.
    Clear();
    if (nSize < static_cast<size_t>(kMinFileSize)) {
        extendfs::SetExtError(error, "QVERR_SHORT_DIRDESC_READ");
        return false;
    }
    const int nVersion = pData[2];
    if (pData[0] != 'Q' || pData[1] != 'V' || nVersion < 1 || nVersion > 3) {
        extendfs::SetExtError(error, "QVERR_INVALID_DIRDESC_HEADER");
        return false;
    }
    const size_t nHeader = nVersion == 3 ? kDirDescHeaderSizeV3 : kDirDescHeaderSize;
    const uint64_t nBody = DirDescGet(pData + 3, 4);
    // nSize is at least 123 here, so subtracting the header of 7 or 11 bytes cannot wrap. Because
    // Load hands over at most 32768 bytes, a version 3 body above 32757 is refused there; surplus
    // bytes behind the body are accepted.
    if (nBody > nSize - nHeader || nBody < static_cast<uint64_t>(DirDescFixedBodySize(nVersion) + 3)) {
        extendfs::SetExtError(error, "QVERR_INVALID_DIRDESC_SIZE", static_cast<int64_t>(nBody));
        return false;
    }
    if (nVersion == 3 &&
        crc32(0, pData + nHeader, static_cast<uInt>(nBody)) != static_cast<uLong>(DirDescGet(pData + 7, 4))) {
        extendfs::SetExtError(error, "QVERR_STREAM_CHECKSUM_INVALID");
        return false;
    }
    ParseBody(pData + nHeader, static_cast<int>(nBody), nVersion);
    return true;
}

bool CDirDesc::Load(const std::string& sDirectory, CApiError& error, const extendfs::ScanModeInfo& scanMode,
                    CApiErrorHolder* pHolder, extendfs::CStorageLocation* pStart)
{
    Clear();
    const std::string sPath = GetDirDescPath(sDirectory);
    const int nFlags = extendfs::ExtendBinaryFile::FLAG_READ | kDirDescFlagsCarried;
    extendfs::ExtendBinaryFile* pFile = m_pFS->OpenFile(sPath.c_str(), nFlags, error, pStart, scanMode, pHolder, 0,
                                                        false);
    if (!pFile) {
        // The first attempt's error stays when the legacy file is missing too.
        CApiError ignored;
        // The retry opens the same path, so it relies on DirDescExists having renamed a legacy
        // file to it. It passes no start location, even when pStart was given. After a successful
        // retry error may still hold the first failure, so callers must go by the return value.
        if (m_pFS->DirDescExists(sDirectory))
            pFile = m_pFS->OpenFile(sPath.c_str(), nFlags, ignored, nullptr, scanMode, pHolder, 0, false);
        if (!pFile) {
            DirDescAddPath(error, sPath);
            return false;
        }
    }
    std::vector<unsigned char> data(static_cast<size_t>(std::min<int64_t>(pFile->GetSize(), kMaxReadSize)));
    // An empty file skips the read and reaches ParseFile with length 0, which reports it as too
    // short.
    const int32_t nRead = data.empty() ? 0 : pFile->Read(data.data(), static_cast<int32_t>(data.size()), error);
    pFile->Release();
    if (nRead < 0 || !ParseFile(data.data(), static_cast<size_t>(nRead), error)) {
        DirDescAddPath(error, sPath);
        return false;
    }
    return true;
}

bool CDirDesc::Save(const std::string& sDirectory, CApiError& error) const
{
    // The new description is written beside the location's other temporary
    // files and moved into place, so a reader sees the old file or the new
    // one, never a mix.
    const std::string sPath = GetDirDescPath(sDirectory);
    const std::vector<unsigned char> file = BuildFile(3);
    long nGroup = 0;
    std::string sTempPath;
    std::unique_ptr<CStoredFileWriter> pWriter(
        m_pFS->CreateFile(sPath.c_str(), true, error, nGroup, sTempPath, nullptr, true));
    // The description is rewritten, not replaced: no old copy to the trash.
    if (pWriter)
        pWriter->SetOverwriteInPlace(true);
    // A null writer or a failed write skips the commit below, and the writer is then destroyed
    // without having been closed here.
    bool bOk = pWriter && pWriter->Write(file.data(), static_cast<int32_t>(file.size()), error);
    if (bOk) {
        // Close reports to a holder rather than to error, so its last report is copied over; with
        // none, error stays as it is.
        CSimpleErrorHolder holder;
        bOk = pWriter->Close(CStoredFileWriter::CLOSE_COMMIT, &holder);
        if (!bOk)
            error = holder.m_Errors.empty() ? error : holder.m_Errors.back();
    }
    if (!bOk)
        DirDescAddPath(error, sPath);
    return bOk;
}

std::string GetDirDescPath(const std::string& sDirectory)
{
    // "a/b" and "a/b/" both give "a/b/_dirdesc"; an empty directory gives a bare "_dirdesc" with
    // no separator in front.
    std::string sPath = sDirectory;
    if (!sPath.empty() && sPath.back() != '/')
        sPath += '/';
    return sPath + "_dirdesc";
}

std::string GetLegacyDirDescPath(const std::string& sDirectory)
{
    // Has to treat the separator as GetDirDescPath does, so that both names point into the same
    // directory.
    std::string sPath = sDirectory;
    if (!sPath.empty() && sPath.back() != '/')
        sPath += '/';
    return sPath + ":dirdesc";
}
