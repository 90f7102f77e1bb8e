// What the backup session and the deletion session share when a stored
// generation goes: its removal where it is stored (the directory's file
// store or its own stored file) and its file-delete log row.  No state; the
// caller's thread.
#pragma once

#include <cstdint>
#include <string>

#include "activity/deletion/filedeletelog.h"

class CApiError;
class CFileStore;
namespace extendfs {
struct CDataHeader;
}

// The session values every file-delete log row of a session carries.
struct FileDeleteLogContext {
    int32_t nDeleteType = 0;
    int32_t nSetType = 0;
    std::string sClientNumber;
    std::string sSetName;
    std::string sUserName;
};

// The header's modification time (100-ns ticks since 1601) in seconds since
// 1970; 0 for a time before 1970.
int32_t HeaderModifySeconds(const extendfs::CDataHeader& header);

// The file-delete log row of one generation deleted now: sDirName names its
// directory, sFileName the file, the header gives the backup time, the
// modification time and the size.
FileDeleteLogRecord GenerationDeleteRecord(const FileDeleteLogContext& context, const std::string& sDirName,
                                           const std::string& sFileName, const extendfs::CDataHeader& header);

// Writes the file-delete log row of one deleted generation (deleted now):
// sDirName names its directory, sFileName the file, the header gives the
// backup time, the modification time and the size.  False with the
// database's error.
bool LogGenerationDelete(const FileDeleteLogContext& context, const std::string& sDirName,
                         const std::string& sFileName, const extendfs::CDataHeader& header, CApiError& error);

// Removes the generation: from pStore (open, may be null) when the store
// holds its entry, else its stored file at sPath (the link file with it; a
// missing file counts as removed).  False with the error
// ("QVERR_FILE_DELETE_FAILED" with the extended file system's causes for a
// stored file, the store's error and the path for an entry) when it stays.
bool RemoveStoredGeneration(CFileStore* pStore, const std::string& sPath, int64_t nFileId, int64_t nGeneration,
                            CApiError& error);
