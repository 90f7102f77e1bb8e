/*
 * Builds the archive-stub record of one stored generation from the bytes of that generation
 * itself. ReadStubRecord opens a reader on the directory's store entry or on the stored file, then
 * reads header, name and item block strictly in that order from the one reader. The item type
 * picks the block, and only mail information is rewritten on the way. Each failure ends the call
 * at once with the stored path in the error, so a record counts only when the result is true.
 */
#include "activity/deletion/archivestub.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "extendfs/extfserror.h"
#include "extendfs/headerreaders.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "system/stores/filestore.h"
#include "system/stores/mailiteminfo.h"
#include "system/stores/storedrecordio.h"
#include "system/stores/zekstubformat.h"

namespace archivestub {
namespace {

// The error of a block cut short, unless the read left one of its own.
bool FailShortBlock(ItemBlock block, int64_t nRead, CApiError& error, const std::string& sPath)
{
    // A count that is short but not negative, such as 100 of 240 bytes, gets the key of its block;
    // so does a negative count that came with no error number.
    if (!(nRead < 0 && error.m_nNumber != 0)) {
        const char* pszKey = block == ItemBlock::MailInfo    ? "QVERR_SHORT_MAIL_INFO_READ"
                             : block == ItemBlock::As400Info ? "QVERR_SHORT_AS400_READ"
                                                             : "QVERR_SHORT_ACL_READ";
        extendfs::SetExtError(error, pszKey);
    }
    return storeditems::FailWithPath(error, sPath);
}

// The item information block behind the name into record.ItemData.
bool ReadItemBlock(QvDataReader& reader, const extendfs::CDataHeader& header, ItemBlock block, int64_t nFileId,
                   int64_t nGeneration, ZekStubRecord& record, CApiError& error, const std::string& sPath)
{
    CCharBuffer& data = record.ItemData;
    // Emptied first, so a directory without an item block ends with a data length of 0 even if the
    // caller's record held data before.
    data.m_nUsedLength = 0;
    if (block == ItemBlock::None)
        return true;
    const uint64_t nStored = header.aclLength;
    // The mail information is written again in a layout that may be longer
    // than the stored one.
    const uint64_t nNeeded = block == ItemBlock::MailInfo ? 2 * nStored + 64 : nStored;
    // A mail block of 300 stored bytes asks for 664, other blocks ask for just their stored
    // length.
    if (!data.Reserve(nNeeded, &error))
        return storeditems::FailWithPath(error, sPath);
    const int64_t nRead = storeditems::ReadAll(reader, data.m_pData, static_cast<int64_t>(nStored), error);
    if (nRead != static_cast<int64_t>(nStored))
        return FailShortBlock(block, nRead, error, sPath);
    // Set only after the full read, so a block cut short never counts as item data.
    data.m_nUsedLength = static_cast<uint32_t>(nStored);
    if (block != ItemBlock::MailInfo)
        return true;

    MailItemInfo mail;
    mail.WideLayout = header.auxFlag;
    // The parse reads from the record's buffer, and the new layout is built in a separate vector,
    // because it goes back into that same buffer afterwards.
    if (!mail.Parse(reinterpret_cast<const unsigned char*>(data.m_pData), static_cast<uint32_t>(nStored))) {
        extendfs::SetExtError(error, "QVERR_SHORT_MAIL_INFO_READ");
        extendfs::AddPathText(error, sPath.c_str());
        error.AddErrorText("Load");
        return false;
    }
    // Both ids must be in place before Serialize, which writes them out with the rest.
    mail.Int3 = nFileId;
    mail.Int7 = nGeneration;
    std::vector<unsigned char> serialized;
    // Running out of memory here becomes an ordinary error with the size needed, instead of an
    // exception leaving the call.
    try {
        mail.Serialize(serialized);
    } catch (const std::bad_alloc&) {
        extendfs::SetExtError(error, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(mail.GetSerializedSize()));
        return storeditems::FailWithPath(error, sPath);
    }
    // The first reservation was an estimate; this one asks for the real size before the copy.
    if (!data.Reserve(serialized.size(), &error))
        return storeditems::FailWithPath(error, sPath);
    std::copy(serialized.begin(), serialized.end(), data.m_pData);
    data.m_nUsedLength = static_cast<uint32_t>(serialized.size());
    return true;
}

}  // namespace

ItemBlock ItemBlockOf(int nItemType)
{
    switch (nItemType) {
    case 13:
    case 14:
    case 15:
    case 17:
        return ItemBlock::MailInfo;
    case 16:
        return ItemBlock::As400Info;
    case 27:
    case 30:
    case 31:
    case 32:
    case 40:
        return ItemBlock::AccessControl;
    default:
        return nItemType >= 50 && nItemType <= 68 ? ItemBlock::AccessControl : ItemBlock::None;
    }
}

bool ReadStubRecord(CFileStore* pStore, const StubSource& source, int64_t nFileId, int64_t nGeneration,
                    ZekStubRecord& record, CApiError& error, const extendfs::ScanModeInfo& scanMode)
{
    // Built before the source is chosen, since errors of a store entry name this path too.
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, source.nAccountId, source.nClientId, source.nSetId, source.nApplicationId,
                              source.nDirectoryId, nFileId, nGeneration);

    // The directory's file store first; an entry it does not hold is a
    // stored file of its own.
    std::unique_ptr<QvDataReader> pReader;
    // A null or closed store is allowed. Once the store holds the entry, a failed OpenEntry is
    // final: the stored file is not tried instead.
    if (pStore != nullptr && pStore->IsOpen() && pStore->HasEntry(nFileId, nGeneration))
        pReader = pStore->OpenEntry(nFileId, nGeneration, error);
    else
        pReader.reset(storeditems::OpenStoredFile(sPath, storeditems::kOpenRead, error, 0, scanMode));
    if (!pReader)
        return storeditems::FailWithPath(error, sPath);

    extendfs::CDataHeader header;
    extendfs::InitDataHeader(header);
    header.userValue = pReader->GetSize();
    if (!extendfs::ReadFileHeaderFromReader(*pReader, header, error))
        return storeditems::FailWithPath(error, sPath);
    // This read also moves the reader past the name, to where the item block begins.
    if (!storeditems::ReadNameRecord(*pReader, header, record.sName, error, true))
        return storeditems::FailWithPath(error, sPath);

    record.nBackupTime = header.backupTime;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
    // and low 5 give 4294967301.
    record.nFileTime = static_cast<uint64_t>(header.fileTime1High) << 32 | header.fileTime1Low;
    record.nFirstSize = static_cast<int64_t>(header.fileSize);
    record.nSecondSize = static_cast<int64_t>(header.streamSize);
    record.nAttributes = header.fileAttributes;
    record.nFirstReference = source.nArchiveJobId;
    record.nSecondReference = source.tDeleteTime;
    record.nBlockValue = 0;
    std::fill(std::begin(record.abIV), std::end(record.abIV), 0);
    if (!ReadItemBlock(*pReader, header, ItemBlockOf(source.nItemType), nFileId, nGeneration, record, error, sPath))
        return false;
    // Taken after ReadItemBlock, because rewritten mail information can differ in length from what
    // the header states.
    record.nDataLength = record.ItemData.m_nUsedLength;
    return true;
}

}  // namespace archivestub
