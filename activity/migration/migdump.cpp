// The migration dump's header and the resume file's item records.
#include "activity/migration/migdump.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "activity/migration/migbytes.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "system/streams/filestream.h"
#include "util/md5.h"

namespace migdump {
namespace {

constexpr int32_t kKeyType = 0x301;

void HeaderDigest(const unsigned char* pBuffer, unsigned char* pDigest)
{
    Md5Context context;
    Md5ContextStart(context);
    Md5ContextAdd(context, pBuffer, static_cast<uint32_t>(kHeaderDigestedBytes));
    Md5ContextFinish(pDigest, context);
}

}  // namespace
}  // namespace migdump

void DumpHeader::Write(unsigned char* pBuffer)
{
    using namespace migdump;
    PutU32(pBuffer, m_nFlags);
    PutU32(pBuffer + 4, m_nVersion);
    PutU32(pBuffer + 8, m_nBlockCount);
    PutU64(pBuffer + 12, m_nIndexOffset);
    PutU32(pBuffer + 20, m_nItemCount);
    PutU32(pBuffer + 24, m_nLibraryCount);
    PutU64(pBuffer + 28, m_nItemBytes);
    PutU64(pBuffer + 36, m_nLibraryBytes);
    HeaderDigest(pBuffer, m_HeaderDigest);
    std::memcpy(pBuffer + kHeaderDigestedBytes, m_HeaderDigest, kDigestSize);
    std::memcpy(pBuffer + kHeaderDigestedBytes + kDigestSize, m_BodyDigest, kDigestSize);
}

bool DumpHeader::Read(const unsigned char* pBuffer, CApiError& error)
{
    using namespace migdump;
    m_nFlags = GetS32(pBuffer);
    m_nVersion = GetS32(pBuffer + 4);
    m_nBlockCount = GetS32(pBuffer + 8);
    m_nIndexOffset = GetS64(pBuffer + 12);
    m_nItemCount = GetS32(pBuffer + 20);
    m_nLibraryCount = GetS32(pBuffer + 24);
    m_nItemBytes = GetS64(pBuffer + 28);
    m_nLibraryBytes = GetS64(pBuffer + 36);
    std::memcpy(m_HeaderDigest, pBuffer + kHeaderDigestedBytes, kDigestSize);
    std::memcpy(m_BodyDigest, pBuffer + kHeaderDigestedBytes + kDigestSize, kDigestSize);
    unsigned char digest[kDigestSize];
    HeaderDigest(pBuffer, digest);
    if (std::memcmp(digest, m_HeaderDigest, kDigestSize) != 0) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR");
        return false;
    }
    return true;
}

bool ReadDumpHeader(const std::string& sPath, int64_t nKind, DumpHeader& header, CApiError& error)
{
    using namespace migdump;
    unsigned char buffer[kHeaderSize] = {};
    bool bOk = true;
    {
        CQvBinaryFileStream file;
        bOk = file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error) &&
              file.Read(buffer, static_cast<uint32_t>(kHeaderSize), error);
        if (bOk && file.GetLastCount() != static_cast<int>(kHeaderSize)) {
            SetKeyError(error, kKeyType, "QVERR_SHORT_FILE_HEADER_READ");
            bOk = false;
        }
        CApiError closeError;
        file.Close(closeError);
    }
    if (bOk)
        bOk = header.Read(buffer, error);
    if (bOk && header.Kind() != nKind) {
        SetKeyError(error, kKeyType, "QVERR_EXTFS_INVALID_FILE_TYPE");
        bOk = false;
    }
    if (bOk && header.m_nVersion != kFormatVersion) {
        SetKeyError(error, kKeyType, "RODOZIRIZ_QVSYSTEM_VERSION_ERR", header.m_nVersion, kFormatVersion);
        bOk = false;
    }
    if (!bOk)
        error.AddErrorText(sPath.c_str());
    return bOk;
}

bool VerifyDumpBody(const std::string& sPath, const DumpHeader& header, CApiError& error)
{
    using namespace migdump;
    CQvBinaryFileStream file;
    bool bOk = file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error) &&
               file.Seek(static_cast<int64_t>(kHeaderSize), 0, error);
    if (bOk) {
        std::vector<unsigned char> buffer(kBodyChunk);
        Md5Context context;
        Md5ContextStart(context);
        do {
            bOk = file.Read(buffer.data(), static_cast<uint32_t>(kBodyChunk), error);
            if (bOk && file.GetLastCount() > 0)
                Md5ContextAdd(context, buffer.data(), static_cast<uint32_t>(file.GetLastCount()));
        } while (bOk && file.GetLastCount() == static_cast<int>(kBodyChunk));
        unsigned char digest[kDigestSize];
        Md5ContextFinish(digest, context);
        if (bOk && std::memcmp(digest, header.m_BodyDigest, kDigestSize) != 0) {
            SetKeyError(error, kKeyType, "RODOZIRIZ_SIGNATURE_NOT_MATCH_ERR");
            bOk = false;
        }
    }
    CApiError closeError;
    file.Close(closeError);
    if (!bOk)
        error.AddErrorText(sPath.c_str());
    return bOk;
}

int64_t DumpLanguageCode(const std::string& sLanguage)
{
    return strcasecmp(sLanguage.c_str(), "de") == 0 ? 2 : 1;
}

void WriteItemRecord(const ExportItem& item, unsigned char* pBuffer)
{
    using namespace migdump;
    const int64_t words[] = {item.m_nKind,        item.m_nAccountId,   item.m_nClientId,
                             item.m_nSetId,       item.m_nApplicationId, item.m_nDirectoryId,
                             item.m_nFileId,      item.m_nGeneration,  item.m_nLibraryId};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i)
        PutU32(pBuffer + 4 * i, words[i]);
    PutU64(pBuffer + 36, item.m_nProtectedSize);
    PutU64(pBuffer + 44, item.m_nStoredSize);
}

void ReadItemRecord(ExportItem& item, const unsigned char* pBuffer)
{
    using namespace migdump;
    item.m_nKind = GetS32(pBuffer);
    item.m_nAccountId = GetS32(pBuffer + 4);
    item.m_nClientId = GetS32(pBuffer + 8);
    item.m_nSetId = GetS32(pBuffer + 12);
    item.m_nApplicationId = GetS32(pBuffer + 16);
    item.m_nDirectoryId = GetS32(pBuffer + 20);
    item.m_nFileId = GetS32(pBuffer + 24);
    item.m_nGeneration = GetS32(pBuffer + 28);
    item.m_nLibraryId = GetS32(pBuffer + 32);
    item.m_nProtectedSize = GetS64(pBuffer + 36);
    item.m_nStoredSize = GetS64(pBuffer + 44);
    item.m_pLocation = nullptr;
}

bool ReadResumeHead(const std::string& sPath, ExportItem& item)
{
    using namespace migdump;
    unsigned char buffer[kItemRecordSize];
    CApiError error;
    CQvBinaryFileStream file;
    if (!file.Open(sPath.c_str(), CQvBinaryFileStream::OPEN_READ, error) ||
        !file.Read(buffer, static_cast<uint32_t>(kItemRecordSize), error) ||
        file.GetLastCount() != static_cast<int>(kItemRecordSize))
        return false;
    ReadItemRecord(item, buffer);
    return true;
}
