// The files a storage location's "tmp" folder keeps after a kill: a file
// being written there that no resume row names (resume_files,
// replication_resume: the uploads and replicated files that go on later)
// has lost its writer for good and would stay for ever.  The server's start
// removes such files (qvsystem/app: each run, before its sessions); the
// empty-trash activity's clean-up of old temporary files keeps the resumed
// ones too.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

class CApiError;

namespace extendfs {
class CExtendFSManager;
}

// The file names (last path components) of the temporary files that the
// resume rows name; false with the database's error when they cannot be
// read.
bool ReadResumedTempNames(std::set<std::string>& names, CApiError& error);

// Files last changed longer ago than this are left over; a younger one may
// still have its writer (a node sharing the storage).
constexpr int64_t kLeftTmpFileAge = 86400;

// For each location of the storage view: every regular file directly in its
// "tmp" folder last changed more than kLeftTmpFileAge seconds before tNow
// whose name no resume row's temporary file has is deleted and credited to
// the location (size and one entry); each location that lost files gets
// one event-log entry with their count ("QVERR_TMP_LEFTOVERS_REMOVED"),
// each file that could not go one with its error.  Links, directories and
// younger files stay.  When the resume rows cannot be read nothing is
// removed (the error logged).  Returns the files removed.
int64_t RemoveLeftTmpFiles(extendfs::CExtendFSManager& fs, time_t tNow);
