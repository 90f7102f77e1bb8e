#include "system/stores/storeditemreader.h"

#include <memory>
#include <new>
#include <vector>

#include "system/stores/clouditemrecord.h"
#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "system/stores/filestore.h"
#include "system/stores/librarylink.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/ombrixitemxml.h"
#include "system/stores/storedrecordio.h"

namespace storeditems {

bool IsMailItemKind(int nKind)
{
    return (nKind >= 13 && nKind <= 15) || nKind == 17;
}

bool IsXmlItemKind(int nKind)
{
    return nKind >= 50 && nKind <= 55;
}

bool IsCloudItemKind(int nKind)
{
    return nKind >= 56 && nKind <= 68;
}

int64_t FileTimeToUnix(uint32_t nLow, uint32_t nHigh)
{
    const auto nTicks = static_cast<int64_t>(static_cast<uint64_t>(nHigh) << 32 | nLow);
    // (ticks - 1601-to-1970 ticks) / 10^7, truncated toward zero, without the
    // subtraction (which a damaged header near the lowest value would make
    // overflow): the epoch offset is a whole number of seconds.
    constexpr int64_t kTicksPerSecond = 10000000LL;
    constexpr int64_t kEpochSeconds = 11644473600LL;
    int64_t nSeconds = nTicks / kTicksPerSecond - kEpochSeconds;
    if (nSeconds < 0 && nTicks % kTicksPerSecond > 0)
        ++nSeconds;
    return nSeconds;
}

}  // namespace storeditems

namespace {

// The path and "Load" behind the error of a record that does not parse.
bool FailLoad(CApiError& error, const std::string& sPath)
{
    extendfs::AddPathText(error, sPath.c_str());
    error.AddErrorText("Load");
    return false;
}

// The ACL block behind the name into acl (its capacity a multiple of 1024).
bool ReadAclBlock(QvDataReader& reader, const extendfs::CDataHeader& header, std::vector<unsigned char>& acl,
                  CApiError& error)
{
    const uint64_t nLength = header.aclLength;
    try {
        acl.reserve((nLength + 1023) / 1024 * 1024);
        acl.resize(nLength);
    } catch (const std::bad_alloc&) {
        extendfs::SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(nLength));
        return false;
    }
    const int64_t nRead = storeditems::ReadAll(reader, acl.data(), static_cast<int64_t>(nLength), error);
    if (nRead != static_cast<int64_t>(nLength)) {
        if (!(nRead < 0 && error.m_nNumber != 0))
            extendfs::SetExtError(error, "QVERR_SHORT_ACL_READ");
        return false;
    }
    return true;
}

// The display name from the ACL block of an item kind that has one.
bool NameFromAcl(int nKind, const extendfs::CDataHeader& header, const std::vector<unsigned char>& acl,
                 std::string& sName, CApiError& error)
{
    const auto nLength = static_cast<uint32_t>(acl.size());
    if (storeditems::IsMailItemKind(nKind)) {
        MailItemInfo mail;
        mail.WideLayout = header.auxFlag;
        if (!mail.Parse(acl.data(), nLength)) {
            extendfs::SetExtError(error, "QVERR_SHORT_MAIL_INFO_READ");
            return false;
        }
        sName = mail.Text7 + " - " + sName;
        return true;
    }
    if (storeditems::IsXmlItemKind(nKind)) {
        Ombrix::Item item;
        if (!Ombrix::LoadItemFromAclBlock(acl.data(), nLength, item)) {
            extendfs::SetExtError(error, "RODOZIRIZ_BAD_ACL_ERR");
            return false;
        }
        sName = item.ItemData.itemName + " (" + item.ItemData.itemId + ")";
        return true;
    }
    CloudItemRecord cloud;
    if (!cloud.ParseAclBlock(acl.data(), acl.size())) {
        extendfs::SetExtError(error, "QVERR_SHORT_ACL_READ");
        return false;
    }
    sName = cloud.itemname + " (" + sName + ")";
    return true;
}

void FillFromHeader(StoredItemInfo& info, const extendfs::CDataHeader& header, int64_t nStoredSize)
{
    info.firstFileTime = storeditems::FileTimeToUnix(header.fileTime1Low, header.fileTime1High);
    info.secondFileTime = storeditems::FileTimeToUnix(header.modifyTimeLow, header.modifyTimeHigh);
    info.backupTime = header.backupTime;
    info.firstSize = static_cast<int64_t>(header.fileSize);
    info.secondSize = static_cast<int64_t>(header.streamSize);
    info.storedSize = nStoredSize;
    info.flags = header.fileFlags;
    info.secondFlags = header.fileAttributes;
    info.linkId = header.libraryLinkId;
    info.compressionType = header.compressionType;
    info.encryptionType = header.encryptionType;
}

// Header, name and the item kind's ACL record of the open reader.
bool ReadItem(QvDataReader& reader, const std::string& sPath, int nItemKind, extendfs::CDataHeader& header,
              StoredItemInfo& info, CApiError& error)
{
    error.Clear();
    extendfs::InitDataHeader(header);
    header.userValue = reader.GetSize();
    if (!extendfs::ReadFileHeaderFromReader(reader, header, error))
        return storeditems::FailWithPath(error, sPath);
    std::string sName;
    if (!storeditems::ReadNameRecord(reader, header, sName, error, true))
        return storeditems::FailWithPath(error, sPath);
    FillFromHeader(info, header, reader.GetSize());
    if (storeditems::IsMailItemKind(nItemKind) || storeditems::IsXmlItemKind(nItemKind) ||
        storeditems::IsCloudItemKind(nItemKind)) {
        std::vector<unsigned char> acl;
        if (!ReadAclBlock(reader, header, acl, error))
            return storeditems::FailWithPath(error, sPath);
        if (!NameFromAcl(nItemKind, header, acl, sName, error))
            return FailLoad(error, sPath);
    }
    info.name = sName;
    return true;
}

}  // namespace

bool ReadStoredItemInfo(CFileStore* pStore, StoredItemInfo& info, CApiError& error, int64_t nAccountId,
                        int64_t nClientId, int64_t nSetId, int64_t nApplicationId, int64_t nDirectoryId,
                        int64_t nFileId, int64_t nGeneration, int nItemKind, int64_t nLocationHint,
                        bool bFollowLinks)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, nAccountId, nClientId, nSetId, nApplicationId, nDirectoryId, nFileId,
                              nGeneration);

    // The directory's file store first; a store without the entry (or not
    // open) sends the reader to the stored file.
    std::unique_ptr<QvDataReader> pReader;
    if (pStore != nullptr && pStore->IsOpen() &&
        pStore->HasEntry(nFileId, nGeneration)) {
        pReader = pStore->OpenEntry(nFileId, nGeneration, error);
        if (!pReader)
            return false;
    } else {
        pReader.reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error, nLocationHint));
        if (!pReader)
            return false;
    }

    extendfs::CDataHeader header;
    const bool bRead = ReadItem(*pReader, sPath, nItemKind, header, info, error);
    pReader.reset();
    if (!bRead)
        return false;

    if (!bFollowLinks || (header.fileFlags & extendfs::kFileFlagsLibrary) == 0)
        return true;
    const bool bFollowed =
        storeditems::FollowLibraryChain(sPath, nAccountId, nClientId, header, info.flags, error);
    info.compressionType = header.compressionType;
    info.encryptionType = header.encryptionType;
    return bFollowed;
}
