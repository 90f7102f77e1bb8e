// What an incoming client data file needs of the backup session that owns
// it when it closes a new generation.  The backup session sits above the
// delta-file code (it keeps the session's data files), so it implements
// this interface and hands itself to CloseBackupFile.
#pragma once

#include <cstdint>
#include <string>

class CApiError;

class IBackupSessionBookkeeping {
public:
    // The answer of RecordNewGeneration.
    struct GenerationChange {
        // Bytes the new generation adds to storage (positive) or removes
        // (zero or negative, when older generations were dropped).
        int64_t nSizeChange = 0;
        // Change of the protected size (the replaced generation's, zero or
        // negative).
        int64_t nProtectedChange = 0;
        // Change of the stored item count.
        int64_t nItemChange = 0;
        // 2 when the directory's archive stub must drop its records of this
        // file and generation; the caller then treats it as 1.
        int nState = 0;
    };

    virtual ~IBackupSessionBookkeeping() = default;

    // Records the new generation of a backed-up file: older generations,
    // master rebuild, file store, database rows.  False with error filled
    // when the generation cannot be recorded; the data file then fails its
    // close.
    virtual bool RecordNewGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                     int64_t nGeneration, const std::string& sDirectoryName,
                                     GenerationChange& change, CApiError& error) = 0;
    // The generation nGeneration of the file, which the new one replaces,
    // is to go; called after the new one was committed and recorded.
    // change.nState: 1 deleted, 2 it had no stored file (the caller then
    // drops it from the archive stub and treats it as 1), 0 kept; the sizes
    // freed (zero or negative).  False with error filled when it stays: the
    // new generation stays stored either way.  Here: nothing is deleted.
    virtual bool DropReplacedGeneration(int64_t nApplicationId, int64_t nDirectoryId, int64_t nFileId,
                                        int64_t nGeneration, GenerationChange& change, CApiError& error)
    {
        (void)nApplicationId;
        (void)nDirectoryId;
        (void)nFileId;
        (void)nGeneration;
        (void)error;
        change = GenerationChange();
        return true;
    }
    // A delta chain of the directory changed (called after a commit).
    virtual void LogDeltaChainChange(int64_t nApplicationId, int64_t nDirectoryId) = 0;
    // The master rebuild after a close asked for the session's notice.
    virtual void SetMasterRebuildNotice(int nValue) = 0;
    // The push time of the session's archiving, for its archive stubs.
    virtual int64_t ArchivePushTime() const = 0;
};
