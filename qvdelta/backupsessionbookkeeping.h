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
    // A delta chain of the directory changed (called after a commit).
    virtual void LogDeltaChainChange(int64_t nApplicationId, int64_t nDirectoryId) = 0;
    // The master rebuild after a close asked for the session's notice.
    virtual void SetMasterRebuildNotice(int nValue) = 0;
    // The push time of the session's archiving, for its archive stubs.
    virtual int64_t ArchivePushTime() const = 0;
};
