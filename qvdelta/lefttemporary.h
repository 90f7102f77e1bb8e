// What a failed commit of a stored-file writer may leave behind: its
// temporary file, charged to its location.
#pragma once

#include <string>

namespace extendfs {
class CStorageLocation;
}

// Deletes the temporary file a failed commit left behind (when it is still
// there) and credits its location.  Null location or empty path: nothing.
void RemoveLeftTemporary(extendfs::CStorageLocation* pLocation, const std::string& sTempPath);
