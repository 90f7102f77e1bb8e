// Moving and renaming a file or directory with the failure handed to an
// error holder.
#pragma once

#include <string>

class CApiErrorHolder;

// Gives the entry at sSource the path sDestination (destination first, as in
// the file API).  With bMove platformfs::FileMove (rename, or else copy and
// delete the source: a move across file systems), without it
// platformfs::FileRename (same file system only).  An existing destination
// file is replaced.  True on success; on failure the error (the system error
// with the paths, type 0x307) goes to pHolder when it is not null.  Both
// paths must be absolute: an empty or relative one is refused with
// "QVERR_PATH_NOT_ABSOLUTE" (type 0x301) and nothing is touched.
bool MoveOrRenameFile(const std::string& sDestination, const std::string& sSource,
                      CApiErrorHolder* pHolder, bool bMove);
