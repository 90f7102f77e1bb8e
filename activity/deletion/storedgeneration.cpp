/*
 * Removes one stored generation and builds the log record that describes its deletion.
 * RemoveStoredGeneration picks between the file store's entry and the file at the path, while
 * LogGenerationDelete turns the session's context and the data header into a row and writes it
 * through g_GDPRManager. The two do not call each other, so the caller decides their order and
 * what a failure of one means for the other.
 */
#include "activity/deletion/storedgeneration.h"

#include <ctime>
#include <limits>

#include "extendfs/dataheader.h"
#include "extendfs/extfserror.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "activity/deletion/filedeletelog.h"
#include "system/stores/filestore.h"
#include "system/stores/storedpathdelete.h"

namespace {

constexpr int32_t kStoredGenerationErrorType = 0x307;
// A Windows file time (100-ns ticks since 1601) of 1970-01-01.
constexpr uint64_t kStoredGenerationEpoch = 116444736000000000ULL;
constexpr uint64_t kStoredGenerationTicks = 10000000ULL;

// Accepts 1 to 2147483647. For any other id RemoveStoredGeneration does not ask the store and goes
// to the file at the path.
bool StoredGenerationFitsKey(int64_t nId)
{
    return nId >= 1 && nId <= std::numeric_limits<int32_t>::max();
}

}  // namespace

int32_t HeaderModifySeconds(const extendfs::CDataHeader& header)
{
    // The high half is widened before the shift so that its bits land in the upper 32 and are not
    // lost.
    const uint64_t nTicks = (static_cast<uint64_t>(header.modifyTimeHigh) << 32) | header.modifyTimeLow;
    // The subtraction below is unsigned, so an earlier time would wrap round to a huge number.
    if (nTicks < kStoredGenerationEpoch)
        return 0;
    // Whole seconds, with the fraction dropped: 116444736010000000 is 10000000 ticks past the
    // epoch and gives 1.
    return static_cast<int32_t>((nTicks - kStoredGenerationEpoch) / kStoredGenerationTicks);
}

FileDeleteLogRecord GenerationDeleteRecord(const FileDeleteLogContext& context, const std::string& sDirName,
                                           const std::string& sFileName, const extendfs::CDataHeader& header)
{
    FileDeleteLogRecord record;
    // The time is taken when the record is built, not when the file goes, so build it close to the
    // deletion.
    record.delete_time = static_cast<int32_t>(std::time(nullptr));
    record.delete_type = context.nDeleteType;
    record.bset_type = context.nSetType;
    record.qvbox_snum = context.sClientNumber;
    record.bset_name = context.sSetName;
    record.dir_name = sDirName;
    record.file_name = sFileName;
    record.user_name = context.sUserName;
    record.backup_time = static_cast<int32_t>(header.backupTime);
    record.modify_time = HeaderModifySeconds(header);
    record.file_size = static_cast<int64_t>(header.fileSize);
    return record;
}

bool LogGenerationDelete(const FileDeleteLogContext& context, const std::string& sDirName,
                         const std::string& sFileName, const extendfs::CDataHeader& header, CApiError& error)
{
    return g_GDPRManager.LogFileDelete(GenerationDeleteRecord(context, sDirName, sFileName, header), error);
}

bool RemoveStoredGeneration(CFileStore* pStore, const std::string& sPath, int64_t nFileId, int64_t nGeneration,
                            CApiError& error)
{
    // The order matters: the null test protects the calls on pStore, and HasEntry is asked only of
    // an open store with ids in range.
    if (pStore != nullptr && StoredGenerationFitsKey(nFileId) && StoredGenerationFitsKey(nGeneration) && pStore->IsOpen() &&
        pStore->HasEntry(nFileId, nGeneration)) {
        if (pStore->DeleteEntry(nFileId, nGeneration, error))
            return true;
        // An entry the store holds but cannot delete ends here; the file at sPath is not tried
        // instead.
        extendfs::AddPathText(error, sPath.c_str());
        return false;
    }
    CSimpleErrorHolder failures;
    if (DeleteStoredFile(sPath, &failures))
        return true;
    // The causes are collected apart because the key error is set first and their texts are then
    // added to it.
    SetKeyError(error, kStoredGenerationErrorType, "QVERR_FILE_DELETE_FAILED", sPath);
    for (const CApiError& cause : failures.m_Errors)
        error.AddErrorText(cause.m_sText.c_str());
    return false;
}
